# The DOS extender as a DPMI 0.9 client: where a DPMI host is present (a
# Windows DOS box, HDPMI, or a host resident under a V86 memory manager),
# the program enters protected mode through it, as a 32-bit client, and
# reaches DOS and the BIOS through int 31h: 0300h simulates a real-mode
# interrupt, 0301h calls a real-mode routine. The host reflects hardware
# interrupts and gives the memory (0501h, start.cpp); its descriptors hold
# the flat segments, based at the load address as in entry.S. CPU
# exceptions come through the host's handlers (0203h) to dos_fault. At the
# exit the program goes back to the host's own 16-bit selectors, frees its
# descriptors and ends through int 21h 4Ch in protected mode.

        .set    DOS_MODE_DPMI, 1
        .set    DOS_FAIL_ON_CRITICAL, 83
        .set    REGISTER_DWORDS, 9
        .set    FAULT_VECTORS, 15       # 0-14: what a client may hook in DPMI 0.9
        .set    FLAT_ACCESS_CODE, 0x9A  # present, code, readable (DPL added)
        .set    FLAT_ACCESS_DATA, 0x92  # present, data, writable
        .set    FLAT_EXTENDED, 0xC0     # page granular, 32-bit

        .section .text16,"ax"
        .code16
# CF clear if a DPMI host takes 32-bit clients: its entry kept.
        .globl  dpmi_present
dpmi_present:
        movw    $0x1687, %ax
        int     $0x2F
        testw   %ax, %ax
        jnz     1f
        testb   $1, %bl
        jz      1f
        movw    %di, host_entry
        movw    %es, host_entry + 2
        movw    %si, host_paragraphs
        clc
        ret
1:      stc
        ret

# The host's private data come off the top of the program's block.
        .globl  dpmi_enter
dpmi_enter:                             # DS = CS
        movw    dos_memory_end_segment, %ax
        subw    host_paragraphs, %ax
        movw    %ax, dos_memory_end_segment
        call    measure_memory
        call    dos_install_handlers
        movw    dos_memory_end_segment, %es
        movw    $1, %ax                 # a 32-bit client
        lcallw  *host_entry
        jnc     in_protected_mode
        # The host refused: real mode goes on by itself; V86 mode cannot.
        movw    host_paragraphs, %ax
        addw    %ax, dos_memory_end_segment
        call    measure_memory
        smsw    %ax
        testb   $1, %al
        jnz     in_v86
        jmp     own_switch

in_protected_mode:                      # CS, DS, SS: 16-bit selectors of the host's
        movw    %cs, host_code
        movw    %ds, host_data
        movw    %cs, %ax
        andw    $3, %ax
        shlw    $5, %ax                 # the descriptors' privilege: the client's own
        movw    %ax, privilege
        xorw    %ax, %ax                # two descriptors
        movw    $2, %cx
        int     $0x31
        jc      refused
        movw    %ax, flat_code
        movw    $0x0003, %ax            # the increment between selectors
        int     $0x31
        addw    flat_code, %ax
        movw    %ax, flat_data
        movw    flat_code, %bx
        movw    $FLAT_ACCESS_CODE, %cx
        call    set_flat
        jc      refused
        movw    flat_data, %bx
        movw    $FLAT_ACCESS_DATA, %cx
        call    set_flat
        jc      refused
        movb    $DOS_MODE_DPMI, dos_mode
        movzwl  flat_code, %eax
        pushl   %eax
        pushl   $dpmi_start
        lretl

# The host's descriptors but not a flat segment: nothing to run on.
refused:
        movw    $msg_refused, %dx
        movw    $msg_refused_end - msg_refused, %cx
        movw    $2, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C02, %ax
        int     $0x21

# BX = selector, CX = its access byte: based at the load address, 4 GiB.
set_flat:
        orw     privilege, %cx
        orb     $FLAT_EXTENDED, %ch
        movw    $0x0009, %ax
        int     $0x31
        jc      1f
        movw    $0x0007, %ax
        movw    start_image_base + 2, %cx
        movw    start_image_base, %dx
        int     $0x31
        jc      1f
        movw    $0x0008, %ax
        movw    $0xFFFF, %cx
        movw    $0xFFFF, %dx
        int     $0x31
1:      ret

# The end, from 16-bit code on the host's selectors: the flat descriptors
# freed, then int 21h 4Ch.
dpmi_exit16:
        movw    %cs:host_data, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    $dos_real_stack_top, %sp
        movw    $0x0001, %ax
        movw    flat_data, %bx
        int     $0x31
        movw    $0x0001, %ax
        movw    flat_code, %bx
        int     $0x31
        movb    exit_status, %al
        movb    $0x4C, %ah
        int     $0x21

        .text
        .code32
dpmi_start:
        movw    %cs:flat_data, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    stack_top, %esp
        xorl    %ebp, %ebp
        xorl    %ebx, %ebx              # the exception handlers
1:      movw    $0x0203, %ax
        movw    %cs, %cx
        leal    fault_stubs(, %ebx, 8), %edx
        int     $0x31
        incl    %ebx
        cmpl    $FAULT_VECTORS, %ebx
        jb      1b
        sti
        jmp     dos_run

# void dos_real_interrupt(int number, DosRegisters* registers), through the
# host; int 21h 4Ch ends the program from protected mode.
        .globl  dpmi_real_interrupt, dpmi_real_far_call
dpmi_real_interrupt:
        movl    8(%esp), %eax
        cmpl    $0x21, 4(%esp)
        jne     1f
        cmpb    $0x4C, 1(%eax)          # AH
        je      dpmi_exit
1:      movl    $0x0300, %eax
        movl    4(%esp), %ecx
        jmp     2f
dpmi_real_far_call:
        movl    4(%esp), %eax
        movl    %eax, call_cs_ip        # IP, then CS
        movl    $0x0301, %eax
        xorl    %ecx, %ecx
2:      pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movzbl  %cl, %ebx               # BL = the interrupt, BH = 0
        movl    24(%esp), %esi          # DosRegisters
        .set    .Lfield, 0
        .irp    register, eax, ebx, ecx, edx, esi, edi, ebp
        movl    .Lfield(%esi), %ecx
        movl    %ecx, call_\register
        .set    .Lfield, .Lfield + 4
        .endr
        .irp    register, ds, es
        movw    .Lfield(%esi), %cx
        movw    %cx, call_\register
        .set    .Lfield, .Lfield + 2
        .endr
        movw    $0x0202, call_flags     # interrupts on
        movl    $0, call_fs             # FS, GS
        movl    $0, call_sp             # SP, SS: the host's stack
        xorl    %ecx, %ecx              # no words of stack to copy
        movl    $call_edi, %edi         # ES:EDI, the call structure
        int     $0x31
        jc      3f
        # After the call: a call DOS failed through Ignore fails; Ctrl-C
        # waiting in the BIOS keyboard buffer counts as pressed (as after_real_call).
        cli
        cmpb    $0, critical_ignored
        je      4f
        movb    $0, critical_ignored
        orw     $1, call_flags
        movw    $DOS_FAIL_ON_CRITICAL, call_eax
4:      movl    $0x400, %ebx
        subl    start_image_base, %ebx  # 0040:0000
        movzwl  0x1A(%ebx), %eax
        cmpw    0x1C(%ebx), %ax
        je      5f
        cmpb    $3, (%ebx, %eax)
        jne     5f
        addw    $2, %ax
        cmpw    0x82(%ebx), %ax
        jb      6f
        movw    0x80(%ebx), %ax
6:      movw    %ax, 0x1A(%ebx)
        movb    $1, break_requested
5:      sti
        movl    24(%esp), %edi          # back into DosRegisters
        .set    .Lfield, 0
        .irp    register, eax, ebx, ecx, edx, esi, edi, ebp
        movl    call_\register, %ecx
        movl    %ecx, .Lfield(%edi)
        .set    .Lfield, .Lfield + 4
        .endr
        .irp    register, ds, es, flags
        movw    call_\register, %cx
        movw    %cx, .Lfield(%edi)
        .set    .Lfield, .Lfield + 2
        .endr
        cmpb    $0, break_requested
        je      7f
        movb    $0, break_requested
        call    dos_break
7:      popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
3:      popl    %edi                    # the host could not make the call
        popl    %esi
        popl    %ebx
        popl    %ebp
        movl    8(%esp), %eax
        orw     $1, 32(%eax)
        movw    $1, (%eax)              # DOS's "invalid function"
        ret

# void dos_dpmi(DosRegisters* registers): int 31h with EAX-EDI as given (DS
# and ES stay the flat segment); the registers and FLAGS come back.
        .globl  dos_dpmi
dos_dpmi:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %ebp
        pushl   %ebp
        movl    0(%ebp), %eax
        movl    4(%ebp), %ebx
        movl    8(%ebp), %ecx
        movl    12(%ebp), %edx
        movl    16(%ebp), %esi
        movl    20(%ebp), %edi
        int     $0x31
        pushfl
        movl    4(%esp), %ebp
        movl    %eax, 0(%ebp)
        popl    %eax
        movw    %ax, 32(%ebp)
        movl    %ebx, 4(%ebp)
        movl    %ecx, 8(%ebp)
        movl    %edx, 12(%ebp)
        movl    %esi, 16(%ebp)
        movl    %edi, 20(%ebp)
        popl    %ebp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

dpmi_exit:
        movb    (%eax), %al
        movb    %al, exit_status
        cli
        movzwl  host_code, %eax
        pushl   %eax
        pushl   $dpmi_exit16
        lretl

# A CPU exception, from the host (DPMI 0.9's frame: the host's return
# address, the error code, EIP, CS, EFLAGS, ESP, SS; the vector pushed by
# the stub): the client goes on at fault_landing, on its own stack.
        .balign 8
fault_stubs:
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14
        .balign 8
        pushl   $\n
        jmp     fault_frame
        .endr
fault_frame:
        pushl   %ds
        pushl   %eax
        movw    %cs:flat_data, %ax
        movw    %ax, %ds
        movl    8(%esp), %eax
        movl    %eax, fault_vector
        movl    20(%esp), %eax
        movl    %eax, fault_error
        movl    24(%esp), %eax
        movl    %eax, fault_eip
        movl    $fault_landing, 24(%esp)
        movl    stack_top, %eax
        movl    %eax, 36(%esp)
        movzwl  flat_data, %eax
        movl    %eax, 40(%esp)
        popl    %eax
        popl    %ds
        addl    $4, %esp
        lret
fault_landing:
        movw    %cs:flat_data, %ax
        movw    %ax, %ds
        movw    %ax, %es
        subl    $4, %esp
        pushl   fault_error
        pushl   fault_eip
        pushl   fault_vector
        call    dos_fault
        hlt

        .section .data16,"aw"
        .balign 4
host_entry: .long 0
        .balign 4
call_edi: .long 0                       # DPMI's real-mode call structure
call_esi: .long 0
call_ebp: .long 0
        .long   0
call_ebx: .long 0
call_edx: .long 0
call_ecx: .long 0
call_eax: .long 0
call_flags: .word 0
call_es: .word  0
call_ds: .word  0
call_fs: .word  0, 0                    # FS, GS
call_cs_ip: .word 0, 0                  # IP, CS
call_sp: .word  0, 0                    # SP, SS
fault_vector: .long 0
fault_error: .long 0
fault_eip: .long 0
host_paragraphs: .word 0
host_code: .word 0
host_data: .word 0
flat_code: .word 0
flat_data: .word 0
privilege: .word 0
exit_status: .byte 0
msg_refused: .ascii "the DPMI host gave no flat segments\r\n"
msg_refused_end:

        .section .note.GNU-stack,"",@progbits
