# The DOS extender as a VCPI client: under a V86 memory manager (EMM386,
# JEMMEX) without a DPMI host, the manager's VCPI interface (int 67h,
# DExxh) switches between V86 mode and the program's own protected mode,
# with its own GDT, IDT, TSS and page tables: the first 4 MiB as the
# manager maps them (DE01h), and the heap's XMS block mapped from 4 MiB on
# (start.cpp), then as many of the manager's own pages (DE04h) as it gives.
# DOS and BIOS calls and hardware interrupts go to V86 mode
# through the manager (a far call with AX=DE0Ch) and come back through int
# 67h DE0Ch; what runs there is entry.S's, as in real mode.

        .set    DOS_MODE_VCPI, 2
        .set    SEL_CODE32, 0x08
        .set    SEL_TSS, 0x28
        .set    SEL_SERVER, 0x30        # the manager's three descriptors
        .set    SEL_ZERO_BASED, 0x48    # flat data based at 0, for the switch to V86 mode
        .set    GDT_ENTRIES, 10
        .set    PAGES, 10               # directory, table 0, the heap's tables
        .set    HEAP_TABLES, PAGES - 2
        .set    PAGING_PARAGRAPHS, (PAGES + 1) * 256  # with a page to align them
        .set    PAGE_PRESENT_WRITABLE_USER, 7
        .set    V86_FLAGS, 0x0002       # interrupts off until the call turns them on

        .section .text16,"ax"
        .code16
# CF clear if an EMM is there with VCPI, and the PICs where the BIOS put
# them (the IDT's stubs expect IRQ 0-7 at 08h and 8-15 at 70h).
        .globl  vcpi_present
vcpi_present:
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        movw    %es:0x67 * 4 + 2, %ax   # the EMM's device header, at its vector's segment
        testw   %ax, %ax
        jz      1f
        movw    %ax, %es
        cmpl    $0x584D4D45, %es:0x0A   # "EMMX"
        jne     1f
        cmpl    $0x30585858, %es:0x0E   # "XXX0"
        jne     1f
        popw    %es
        movw    $0xDE00, %ax
        int     $0x67
        testb   %ah, %ah
        jnz     2f
        movw    $0xDE0A, %ax
        int     $0x67
        testb   %ah, %ah
        jnz     2f
        cmpw    $0x08, %bx
        jne     2f
        cmpw    $0x70, %cx
        jne     2f
        clc
        ret
1:      popw    %es
2:      stc
        ret

# The page directory and tables come off the top of the program's block.
        .globl  vcpi_enter
vcpi_enter:                             # DS = CS
        movw    dos_memory_end_segment, %ax
        subw    $PAGING_PARAGRAPHS - 0xFF, %ax
        andw    $0xFF00, %ax
        movw    %ax, paging_segment
        movw    %ax, dos_memory_end_segment
        call    measure_memory
        pushw   %es
        movw    paging_segment, %es
        xorw    %di, %di
        xorw    %ax, %ax
        movw    $PAGES * 2048, %cx
        rep stosw
        popw    %es
        call    dos_install_handlers

        pushw   %es                     # DE01h fills table 0 and the three descriptors
        movw    paging_segment, %ax
        addw    $0x100, %ax
        movw    %ax, %es
        xorw    %di, %di
        movw    $vcpi_gdt + SEL_SERVER, %si
        movw    $0xDE01, %ax
        int     $0x67
        popw    %es
        testb   %ah, %ah
        jnz     refused
        movl    %ebx, server_entry

        xorw    %si, %si                # each page's physical address: DE06h
1:      movw    paging_segment, %cx
        shrw    $8, %cx
        addw    %si, %cx
        movw    $0xDE06, %ax
        int     $0x67
        testb   %ah, %ah
        jnz     refused
        testw   %si, %si
        jnz     2f
        movl    %edx, switch_cr3        # page 0, the directory
        jmp     3f
2:      pushw   %es
        movw    paging_segment, %es
        movw    %si, %bx
        decw    %bx
        shlw    $2, %bx
        orl     $PAGE_PRESENT_WRITABLE_USER, %edx
        movl    %edx, %es:(%bx)         # directory entry SI - 1
        popw    %es
3:      incw    %si
        cmpw    $PAGES, %si
        jb      1b

        movw    $vcpi_gdt, %bx          # the flat and 16-bit descriptors, as entry.S's
        movw    $vcpi_gdt + SEL_TSS, %cx
        call    dos_base_descriptors
        movl    start_image_base, %eax
        leal    tss(%eax), %edx
        movw    %dx, vcpi_gdt + SEL_TSS + 2
        shrl    $16, %edx
        movb    %dl, vcpi_gdt + SEL_TSS + 4
        movb    %dh, vcpi_gdt + SEL_TSS + 7
        leal    vcpi_gdt(%eax), %edx
        movl    %edx, vcpi_gdtr + 2
        leal    vcpi_gdtr(%eax), %edx
        movl    %edx, switch_gdtr
        leal    pm_idtr(%eax), %edx
        movl    %edx, switch_idtr
        movzwl  paging_segment, %edx    # the heap's tables, from page 2 on
        shll    $4, %edx
        addl    $0x2000, %edx
        movl    %edx, dos_vcpi_heap_tables
        shrl    $4, %eax
        movl    %eax, v86_segment
        call    dos_build_idt
        movb    $DOS_MODE_VCPI, dos_mode
        movl    $pm_start, switch_eip
        jmp     to_protected_mode

refused:                                # Ctrl-Break's vector is taken by now
        movw    $msg_refused, %dx
        movw    $msg_refused_end - msg_refused, %cx
        jmp     dos_refuse

# Into protected mode at switch_eip. The TSS must not be marked busy, as
# the manager loads TR from it.
to_protected_mode:                      # DS = CS
        andb    $~2, vcpi_gdt + SEL_TSS + 5
        cli
        movl    start_image_base, %esi
        addl    $switch_record, %esi
        movw    $0xDE0C, %ax
        int     $0x67                   # does not come back

# In V86 mode for a call (dos_real_interrupt) or an interrupt (reflect): the
# same as in real mode, then back.
call_in_v86:
        jmp     dos_real_call_body
        .globl  vcpi_back_in_pm
vcpi_back_in_pm:
        movl    $back_in_pm, switch_eip
        jmp     to_protected_mode
reflect_in_v86:
        jmp     dos_reflect_body
        .globl  vcpi_reflect_back
vcpi_reflect_back:
        movl    $reflect_back, switch_eip
        jmp     to_protected_mode

        .text
        .code32
# From protected mode (interrupts off) to V86 mode at EDX, on the real stack.
        .globl  vcpi_to_real, vcpi_reflect
vcpi_to_real:
        movl    $call_in_v86, %edx
        jmp     1f
vcpi_reflect:
        movl    $reflect_in_v86, %edx
1:      movl    %esp, %eax              # the stack and data at base 0, as a
        addl    start_image_base, %eax  # manager may take ESP as linear
        movw    $SEL_ZERO_BASED, %cx
        movw    %cx, %ss
        movl    %eax, %esp
        movw    %cx, %ds
        movw    %cx, %es
        movl    %cs:v86_segment, %eax
        pushl   %eax                    # GS
        pushl   %eax                    # FS
        pushl   %eax                    # DS
        pushl   %eax                    # ES
        pushl   %eax                    # SS
        pushl   $dos_real_stack_top     # ESP
        pushl   $V86_FLAGS
        pushl   %eax                    # CS
        pushl   %edx                    # EIP
        movl    $0xDE0C, %eax
        lcall   *%cs:server_entry

        .section .data16,"aw"
        .balign 8
vcpi_gdt:
        .quad   0
        .quad   0x00CF9A000000FFFF      # 08: code, 32-bit, 4 GiB
        .quad   0x00CF92000000FFFF      # 10: data, 32-bit, 4 GiB
        .quad   0x00009A000000FFFF      # 18: code, 16-bit, 64 KiB
        .quad   0x000092000000FFFF      # 20: data, 16-bit, 64 KiB
        .quad   0x0000890000000067      # 28: the TSS, 32-bit, available
        .quad   0, 0, 0                 # 30-40: the manager's
        .quad   0x00CF92000000FFFF      # 48: data, 32-bit, 4 GiB from 0
        .balign 4
        .word   0
vcpi_gdtr: .word GDT_ENTRIES * 8 - 1
        .long   0
        .balign 4
switch_record:                          # for int 67h DE0Ch from V86 mode
switch_cr3: .long 0
switch_gdtr: .long 0                    # linear addresses of the GDTR and IDTR values
switch_idtr: .long 0
        .word   0                       # LDTR
        .word   SEL_TSS
switch_eip: .long 0
        .word   SEL_CODE32
        .balign 4
server_entry: .long 0                   # offset, then selector
        .word   SEL_SERVER
        .balign 4
v86_segment: .long 0
        .globl  dos_vcpi_heap_tables
dos_vcpi_heap_tables: .long 0           # linear address of the heap's page tables
        .globl  dos_vcpi_first_page, dos_vcpi_page_count
dos_vcpi_first_page: .word 0            # the heap's pages from the manager (DE04h):
dos_vcpi_page_count: .word 0            # where in those tables, how many
paging_segment: .word 0
        .balign 4
tss:    .space  0x66
        .word   0x68                    # no I/O permission map
msg_refused: .ascii "the VCPI server refused the program\r\n"
msg_refused_end:

        .section .note.GNU-stack,"",@progbits
