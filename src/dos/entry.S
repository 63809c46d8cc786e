# The program's MZ entry and its DOS extender.
#
# DOS starts the program in real or V86 mode. The entry checks for a 386 and
# chooses the way into protected mode: a DPMI host's (dpmi.S), else in V86
# mode a VCPI manager's (vcpi.S), else in real mode its own: it
# switches to 32-bit protected mode with flat 4 GiB segments whose base is the
# load address (so link-time offsets are the program's pointers), and calls
# dos_start. Every DOS or BIOS service is reached by switching back to real
# mode for the one call (dos_real_interrupt, dos_real_far_call). Interrupts
# are on in protected mode: each hardware interrupt is reflected to its
# real-mode handler, so that the DOS clock and resident programs go on.
# In V86 mode with neither DPMI nor VCPI the entry refuses to start. The
# real-mode side of each call (and of each reflected interrupt) is this
# file's under VCPI too, which comes into it in V86 mode.

        .set    SEL_CODE32, 0x08
        .set    SEL_DATA32, 0x10
        .set    SEL_CODE16, 0x18
        .set    SEL_DATA16, 0x20
        .set    REAL_STACK_SIZE, 4096
        .set    STATUS_REFUSED, 2
        .set    FAULT_VECTORS, 32
        .set    IDT_VECTORS, 0x78       # to the slave PIC's IRQ 8-15, at 70h-77h
        .set    SLAVE_BASE, 0x70
        .set    PIC_MASTER, 0x20
        .set    REGISTER_DWORDS, 9      # sizeof(DosRegisters) / 4
        .set    DOS_FAIL_ON_CRITICAL, 83
        .set    DOS_MODE_DPMI, 1
        .set    DOS_MODE_VCPI, 2
        .set    XMS_ENTRY, 0            # DosXms's fields
        .set    XMS_HANDLE, 4
        .set    XMS_A20, 6
        .set    XMS_A20_LOST, 7

# The data segment registers, all from the selector in AX.
        .macro  data_segments_from_ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        .endm

# From 16-bit protected mode to real mode, on at the far pointer far.
        .macro  to_real_mode far
        movw    $SEL_DATA16, %ax        # real mode keeps these 64 KiB limits
        data_segments_from_ax
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        ljmpw   *\far
        .endm

# In real mode: DS and SS the code's, on the real-mode stack and table.
        .macro  real_mode_stack
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $dos_real_stack_top, %sp
        lidtl   real_idtr
        .endm

# From real mode to 32-bit protected mode, on at target, the GDT loaded
# each time (a BIOS call may have loaded its own).
        .macro  to_protected_mode target
        lgdtl   gdtr
        lidtl   pm_idtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $SEL_CODE32, $\target
        .endm

        .section .text16,"ax"
        .code16
        .globl  dos_entry16
dos_entry16:                            # CS = SS = load segment, DS = ES = PSP
        cld
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %es, start_psp_segment
        # 8086 and 286 tell themselves apart by FLAGS bits 12-15: an 8086
        # keeps them all set, a 286 in real mode keeps them all clear.
        pushfw
        popw    %cx
        movw    %cx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      no_386
        movw    %cx, %ax
        orw     $0xF000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %cx
        popfw
        testw   $0xF000, %ax
        jz      no_386
        movzwl  start_psp_segment, %eax
        movw    %ax, %es
        movw    %es:2, %dx              # PSP:2, the first segment past our block
        movw    %dx, dos_memory_end_segment
        movw    %es:0x2C, %dx           # before a DPMI host makes it a selector
        movw    %dx, start_environment_segment
        xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        movl    %eax, start_image_base
        call    dpmi_present
        jnc     dpmi_enter              # comes back to own_switch only in real mode
        smsw    %ax
        testb   $1, %al
        jnz     in_v86_mode
        call    measure_memory
        call    dos_install_handlers
own_switch:
        movw    $gdt, %bx               # every descriptor's base is the load address
        movw    $gdt_end, %cx
        call    dos_base_descriptors
        movl    start_image_base, %eax
        leal    gdt(%eax), %edx
        movl    %edx, gdtr + 2
        call    dos_build_idt

        cli
        to_protected_mode pm_start

# The program's memory from dos_memory_end_segment down: the end of its block
# (start_memory_end) and the top of its stack.
        .globl  measure_memory
measure_memory:
        movzwl  dos_memory_end_segment, %edx
        shll    $4, %edx
        subl    start_image_base, %edx
        movl    %edx, start_memory_end
        andl    $~15, %edx
        movl    %edx, stack_top
        movl    $dos_stack_size, start_stack_size
        ret

# The real-mode handlers of Ctrl-C, critical errors and Ctrl-Break.
        .globl  dos_install_handlers
dos_install_handlers:                   # DS = CS
        movw    $0x2523, %ax            # Ctrl-C; DOS puts the old handler back at the exit
        movw    $break_handler, %dx
        int     $0x21
        movw    $0x2524, %ax            # critical errors too (DOS puts it back as well)
        movw    $critical_handler, %dx
        int     $0x21
        # Ctrl-Break (the BIOS calls int 1Bh): DOS does not put this one back,
        # give_back does.
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        cli
        movl    %es:0x1B * 4, %eax
        movl    %eax, old_break_vector
        movw    $break_handler, %es:0x1B * 4
        movw    %cs, %es:0x1B * 4 + 2
        sti
        popw    %es
        ret

# Under a V86 memory manager, a VCPI client (vcpi.S) if it can be one.
in_v86_mode:
        call    vcpi_present
        jnc     vcpi_enter
        jmp     in_v86

# The descriptors from BX + 8 to CX based at the load address.
        .globl  dos_base_descriptors
dos_base_descriptors:
        movl    start_image_base, %eax
        addw    $8, %bx
1:      movw    %ax, 2(%bx)
        movl    %eax, %edx
        shrl    $16, %edx
        movb    %dl, 4(%bx)
        movb    %dh, 7(%bx)
        addw    $8, %bx
        cmpw    %cx, %bx
        jb      1b
        ret

# The protected-mode IDT: exceptions, and the PICs' interrupts reflected.
        .globl  dos_build_idt
dos_build_idt:
        movl    start_image_base, %eax
        leal    idt(%eax), %edx
        movl    %edx, pm_idtr + 2
        movw    $idt, %di               # interrupt gates to fault_stubs + 8 * vector
        movl    $fault_stubs, %edx
        movw    $FAULT_VECTORS, %cx
        call    set_gates
        movw    $idt + SLAVE_BASE * 8, %di
        movl    $slave_stubs, %edx
        movw    $8, %cx
        call    set_gates
        movw    %cs, real_far + 2
        movw    %cs, reflect_far + 2
        ret

# CX interrupt gates from DI on, to the stubs from EDX on, 8 bytes apart.
set_gates:
        movw    %dx, (%di)
        movw    $SEL_CODE32, 2(%di)
        movw    $0x8E00, 4(%di)         # present, ring 0, 32-bit interrupt gate
        movl    %edx, %eax
        shrl    $16, %eax
        movw    %ax, 6(%di)
        addw    $8, %di
        addl    $8, %edx
        loop    set_gates
        ret

no_386: movw    $msg_no_386, %dx
        movw    $msg_no_386_end - msg_no_386, %cx
        jmp     refuse
in_v86: movw    $msg_v86, %dx
        movw    $msg_v86_end - msg_v86, %cx   # and on into dos_refuse
# Refuses to run: gives back what was taken, then the message DS:DX of CX
# bytes on standard error and the exit.
        .globl  dos_refuse
dos_refuse:
refuse: pushw   %dx
        pushw   %cx
        call    give_back               # int 1Bh and XMS, if a refused entry took them
        popw    %cx
        popw    %dx
        movw    $2, %bx                 # standard error, DS:DX = message
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C00 + STATUS_REFUSED, %ax
        int     $0x21

# Ctrl-C (DOS calls int 23h during a call) and Ctrl-Break (int 1Bh): the
# call goes on, and the program ends itself after it, giving back what it
# holds (XMS).
        .globl  break_handler, critical_handler
break_handler:
        movb    $1, %cs:break_requested
        iret

# A disk error (drive not ready, a bad sector) fails the call, which then
# returns error 83, instead of asking "Abort, Retry, Fail?" on the console,
# where a run with its output in a file would wait for an answer unseen. AH
# says which answers DOS takes: where Fail is not one, Ignore, and the call
# is failed after it all the same; where only Retry and Abort are, Abort,
# after giving back the XMS block and A20, for DOS ends the program inside
# the call. DI's low byte is the error, for the message.
        .set    CRITICAL_FAIL_ALLOWED, 0x08
        .set    CRITICAL_IGNORE_ALLOWED, 0x20
critical_handler:
        pushw   %ax
        movw    %di, %ax
        movb    %al, %cs:dos_critical_error
        popw    %ax
        testb   $CRITICAL_FAIL_ALLOWED, %ah
        jz      1f
        movb    $3, %al
        iret
1:      testb   $CRITICAL_IGNORE_ALLOWED, %ah
        jz      2f
        movb    $1, %cs:critical_ignored
        movb    $0, %al
        iret
2:      pushaw
        pushw   %ds
        pushw   %cs
        popw    %ds
        call    give_back
        popw    %ds
        popaw
        movb    $2, %al
        iret

# Gives back, once, what DOS does not at the exit: the int 1Bh vector, the
# XMS block, the VCPI manager's pages and A20. A far routine for dos_give_back, a near one inside.
        .globl  dos_give_back
dos_give_back:
        pushw   %ds
        pushw   %cs
        popw    %ds
        call    give_back
        popw    %ds
        lretw
give_back:                              # DS = CS
        pushfw
        cli
        movl    old_break_vector, %eax
        testl   %eax, %eax
        jz      1f
        pushw   %es
        xorw    %bx, %bx
        movw    %bx, %es
        movl    %eax, %es:0x1B * 4
        popw    %es
        movl    $0, old_break_vector
1:      popfw
        cmpw    $0, dos_xms + XMS_HANDLE
        je      2f
        movb    $0x0D, %ah              # unlock, then free
        movw    dos_xms + XMS_HANDLE, %dx
        lcallw  *dos_xms + XMS_ENTRY
        movb    $0x0A, %ah
        movw    dos_xms + XMS_HANDLE, %dx
        lcallw  *dos_xms + XMS_ENTRY
        movw    $0, dos_xms + XMS_HANDLE
2:      movw    dos_vcpi_page_count, %cx  # the VCPI manager's pages (vcpi.S)
        jcxz    5f
        pushw   %es
        movl    dos_vcpi_heap_tables, %eax
        shrl    $4, %eax
        movw    %ax, %es
        movw    dos_vcpi_first_page, %bx
        shlw    $2, %bx
4:      movl    %es:(%bx), %edx         # each page's physical address, from its entry
        andw    $0xF000, %dx
        pushw   %cx
        movw    $0xDE05, %ax
        int     $0x67
        popw    %cx
        addw    $4, %bx
        loop    4b
        popw    %es
        movw    $0, dos_vcpi_page_count
5:      cmpb    $0, dos_xms + XMS_A20
        je      3f
        movb    $0, dos_xms + XMS_A20
        movb    $0x06, %ah              # local disable: as before the program's enable
        lcallw  *dos_xms + XMS_ENTRY
3:      ret

# After each real-mode call, before the heap (above 1 MiB) can be touched
# again: a call that DOS failed through Ignore fails; Ctrl-C waiting in the
# BIOS keyboard buffer counts as pressed (DOS looks for it only during
# console I/O, with BREAK=OFF, and not at all when output goes to a file);
# and A20, which a resident program or DOS=HIGH may have switched off, is on
# again, or dos_xms.a20_lost says it could not be.
after_real_call:                        # DS = CS, interrupts off
        cmpb    $0, critical_ignored
        je      1f
        movb    $0, critical_ignored
        orw     $1, real_registers + 32
        movw    $DOS_FAIL_ON_CRITICAL, real_registers + 0
1:      pushw   %es
        movw    $0x40, %ax
        movw    %ax, %es
        movw    %es:0x1A, %bx           # the buffer's head and tail, from 0040h
        cmpw    %es:0x1C, %bx
        je      3f
        cmpb    $3, %es:(%bx)           # ASCII 3: Ctrl-C
        jne     3f
        addw    $2, %bx
        cmpw    %es:0x82, %bx           # the buffer's end...
        jb      2f
        movw    %es:0x80, %bx           # ...wraps to its start
2:      movw    %bx, %es:0x1A
        movb    $1, break_requested
3:      popw    %es
        cmpb    $0, dos_xms + XMS_A20
        je      4f
        call    a20_is_on
        jnz     4f
        movb    $0x06, %ah              # the count back to 0 and up again,
        lcallw  *dos_xms + XMS_ENTRY    # which switches A20 on
        movb    $0x05, %ah
        lcallw  *dos_xms + XMS_ENTRY
        cli
        call    a20_is_on
        jnz     4f
        movb    $1, dos_xms + XMS_A20_LOST
4:      ret

# ZF clear if A20 is on: 0000:0080 and FFFF:0090 are one dword without it.
a20_is_on:
        pushw   %ds
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %ds
        decw    %ax
        movw    %ax, %es
        movl    0x80, %eax
        cmpl    %es:0x90, %eax
        jne     1f
        notl    0x80                    # the same by chance? Not after a change
        movl    0x80, %eax
        cmpl    %es:0x90, %eax
        notl    0x80                    # (NOT keeps the flags)
1:      popw    %es
        popw    %ds
        ret

        .code32
pm_start:
        movw    $SEL_DATA32, %ax
        data_segments_from_ax
        movl    stack_top, %esp
        xorl    %ebp, %ebp
        sti
        .globl  dos_run
dos_run:                                # flat segments, the stack set
        # DOS does not clear the memory past the loaded image.
        movl    $dos_bss_start, %edi
        movl    $dos_bss_end, %ecx
        subl    %edi, %ecx
        shrl    $2, %ecx
        xorl    %eax, %eax
        rep stosl
        subl    $12, %esp               # keep the calls' arguments 16-byte aligned
        pushl   $start_info
        call    dos_start               # returns the DosArguments record
        addl    $16, %esp
        subl    $8, %esp
        pushl   4(%eax)                 # argv
        pushl   (%eax)                  # argc
        call    main
        addl    $16, %esp
        subl    $12, %esp
        pushl   %eax
        call    dos_finish
        hlt

# void dos_real_interrupt(int number, DosRegisters* registers)
# void dos_real_far_call(std::uint32_t segment_offset, DosRegisters* registers)
        .globl  dos_real_interrupt, dos_real_far_call
dos_real_far_call:
        cmpb    $DOS_MODE_DPMI, dos_mode
        je      dpmi_real_far_call
        movl    4(%esp), %eax
        movl    %eax, real_vector
        movb    $1, real_far_call
        jmp     1f
dos_real_interrupt:
        cmpb    $DOS_MODE_DPMI, dos_mode
        je      dpmi_real_interrupt
        movzbl  4(%esp), %eax
        movw    %ax, real_number
        movb    $0, real_far_call
1:      pushfl                          # no interrupt to reflect during the switches
        cli
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    28(%esp), %esi
        movl    $real_registers, %edi
        movl    $REGISTER_DWORDS, %ecx
        rep movsl
        movl    %esp, pm_esp
        cmpb    $DOS_MODE_VCPI, dos_mode
        je      vcpi_to_real
        ljmpl   $SEL_CODE16, $to_real

        .code16
to_real:
        to_real_mode real_far
in_real:
        real_mode_stack
        .globl  dos_real_call_body
dos_real_call_body:                     # V86 mode (vcpi.S) comes in here
        xorw    %ax, %ax
        movw    %ax, %fs
        movw    %ax, %gs
        cmpb    $0, real_far_call
        jne     1f
        movw    real_number, %bx    # an interrupt's vector, from the real-mode table
        shlw    $2, %bx
        movl    %fs:(%bx), %eax
        movl    %eax, real_vector
1:      movl    real_registers + 4, %ebx
        movl    real_registers + 8, %ecx
        movl    real_registers + 12, %edx
        movl    real_registers + 16, %esi
        movl    real_registers + 20, %edi
        movl    real_registers + 24, %ebp
        movw    real_registers + 30, %es
        pushw   real_registers + 28
        movl    real_registers + 0, %eax
        popw    %ds
        sti
        cmpb    $0, %cs:real_far_call
        jne     2f
        pushfw                          # INT n: FLAGS, then a far call through its vector
2:      lcallw  *%cs:real_vector
        cli
        movl    %eax, %cs:real_registers + 0
        movl    %ebx, %cs:real_registers + 4
        movl    %ecx, %cs:real_registers + 8
        movl    %edx, %cs:real_registers + 12
        movl    %esi, %cs:real_registers + 16
        movl    %edi, %cs:real_registers + 20
        movl    %ebp, %cs:real_registers + 24
        movw    %ds, %cs:real_registers + 28
        movw    %es, %cs:real_registers + 30
        pushfw
        popw    %cs:real_registers + 32
        movw    %cs, %ax
        movw    %ax, %ds
        call    after_real_call
        cmpb    $DOS_MODE_VCPI, dos_mode
        je      vcpi_back_in_pm
        to_protected_mode back_in_pm

        .code32
        .globl  back_in_pm
back_in_pm:
        movw    $SEL_DATA32, %ax
        data_segments_from_ax
        movl    pm_esp, %esp
        movl    $real_registers, %esi
        movl    28(%esp), %edi
        movl    $REGISTER_DWORDS, %ecx
        rep movsl
        cmpb    $0, dos_xms + XMS_A20_LOST
        je      2f
        call    dos_a20_lost
2:      cmpb    $0, break_requested
        je      1f
        movb    $0, break_requested
        call    dos_break
1:      popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        popfl
        ret

# A hardware interrupt in protected mode (vector on the stack, interrupts
# off): its real-mode handler runs, as if the interrupt had come there.
# No call's switch is under way (those keep interrupts off), so the real
# stack is free.
reflect:
        pushal
        pushl   %ds
        pushl   %es
        pushl   %fs
        pushl   %gs
        movw    $SEL_DATA32, %ax
        movw    %ax, %ds
        movl    48(%esp), %eax
        movw    %ax, reflect_number
        movl    %esp, reflect_esp
        cmpb    $DOS_MODE_VCPI, dos_mode
        je      vcpi_reflect
        ljmpl   $SEL_CODE16, $reflect_to_real

        .code16
reflect_to_real:
        to_real_mode reflect_far
reflect_in_real:
        real_mode_stack
        .globl  dos_reflect_body
dos_reflect_body:                       # V86 mode (vcpi.S) comes in here
        xorw    %ax, %ax
        movw    %ax, %fs
        movw    reflect_number, %bx
        shlw    $2, %bx
        pushfw                          # as INT n: FLAGS (interrupts off), a far call
        lcallw  *%fs:(%bx)
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        cmpb    $DOS_MODE_VCPI, dos_mode
        je      vcpi_reflect_back
        to_protected_mode reflect_back

        .code32
        .globl  reflect_back, pm_start, pm_idtr
reflect_back:
        movw    $SEL_DATA32, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movl    reflect_esp, %esp
        popl    %gs
        popl    %fs
        popl    %es
        popl    %ds
        popal
        addl    $4, %esp                # the vector
        iret

# Vectors 8-15 are both CPU exceptions and the master PIC's IRQ 0-7 (DOS
# leaves the PIC where the BIOS put it): the PIC's in-service register
# tells an interrupt from an exception.
irq_or_fault:
        pushl   %eax
        pushl   %ecx
        movb    $0x0B, %al              # OCW3: read the in-service register
        outb    %al, $PIC_MASTER
        inb     $PIC_MASTER, %al
        movb    8(%esp), %cl
        subb    $8, %cl
        shrb    %cl, %al
        movb    %al, %ch
        movb    $0x0A, %al              # back to the request register, as the BIOS reads it
        outb    %al, $PIC_MASTER
        testb   $1, %ch
        popl    %ecx
        popl    %eax
        jnz     reflect
        jmp     fault_common

# CPU exceptions: dos_fault(vector, eip, error_code) on a fresh stack.
        .balign 8
fault_stubs:
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        .balign 8
        pushl   $\n
        .if     \n == 15                # reserved: IRQ 7 only, also a spurious one
        jmp     reflect                 # (which sets no in-service bit)
        .elseif \n >= 8 && \n <= 14
        jmp     irq_or_fault
        .else
        jmp     fault_common
        .endif
        .endr
        .balign 8
slave_stubs:                            # IRQ 8-15
        .irp    n, 0x70,0x71,0x72,0x73,0x74,0x75,0x76,0x77
        .balign 8
        pushl   $\n
        jmp     reflect
        .endr
fault_common:
        movw    $SEL_DATA32, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        popl    %eax                    # vector
        xorl    %edx, %edx
        cmpl    $8, %eax                # 8, 10-14 and 17 push an error code below EIP
        je      1f
        cmpl    $17, %eax
        je      1f
        cmpl    $10, %eax
        jb      2f
        cmpl    $14, %eax
        ja      2f
1:      popl    %edx
2:      popl    %ecx                    # EIP
        movl    stack_top, %esp
        subl    $4, %esp
        pushl   %edx
        pushl   %ecx
        pushl   %eax
        call    dos_fault
        hlt

        .section .data16,"aw"
        .balign 8
gdt:    .quad   0
        .quad   0x00CF9A000000FFFF      # 08: code, 32-bit, 4 GiB
        .quad   0x00CF92000000FFFF      # 10: data, 32-bit, 4 GiB
        .quad   0x00009A000000FFFF      # 18: code, 16-bit, 64 KiB
        .quad   0x000092000000FFFF      # 20: data, 16-bit, 64 KiB
gdt_end:
        .balign 4
        .word   0
gdtr:   .word   gdt_end - gdt - 1
        .long   0
        .balign 4
        .word   0
pm_idtr: .word  IDT_VECTORS * 8 - 1
        .long   0
        .balign 4
        .word   0
real_idtr: .word 0x3FF
        .long   0
        .balign 4
real_far: .word in_real, 0
reflect_far: .word reflect_in_real, 0
reflect_esp: .long 0
reflect_number: .word 0
real_vector: .long 0
pm_esp: .long   0
        .globl  stack_top, break_requested, critical_ignored, start_info, start_image_base
        .globl  dos_mode, dos_memory_end_segment, own_switch, in_v86
stack_top: .long 0
dos_memory_end_segment: .word 0
dos_mode: .byte 0                       # DosMode
real_number: .word 0
real_far_call: .byte 0
break_requested: .byte 0
critical_ignored: .byte 0
        .globl  dos_critical_error
dos_critical_error: .byte 0xFF          # int 24h's code of the last one (0xFF: none)
        .balign 4
old_break_vector: .long 0
        .globl  dos_xms
dos_xms:                                # DosXms
        .long   0
        .word   0
        .byte   0, 0
        .balign 4
real_registers: .space REGISTER_DWORDS * 4
        .balign 4
start_info:                             # DosStartInfo
start_image_base: .long 0
start_memory_end: .long 0
start_stack_size: .long 0
start_psp_segment: .word 0
start_environment_segment: .word 0
msg_no_386: .ascii "needs a 386 or later processor\r\n"
msg_no_386_end:
msg_v86: .ascii "needs real mode: run it without EMM386 or Windows\r\n"
msg_v86_end:
        .balign 8
idt:    .space  IDT_VECTORS * 8
        .balign 16
real_stack: .space REAL_STACK_SIZE
        .globl  dos_real_stack_top
dos_real_stack_top:

        .section .note.GNU-stack,"",@progbits
