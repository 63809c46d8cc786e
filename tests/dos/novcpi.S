# NOVCPI: stays resident and makes int 67h function DE00h (is VCPI there?)
# answer "not supported", as a Windows DOS box does, with EMS and its DPMI
# host still there. Load it after the DPMI host, which needs VCPI itself.
# NOVCPI R instead leaves VCPI there but refuses DE01h (the interface for
# protected mode), as a manager short of what the call needs would.
# A real-mode .COM program (linked at 0x100). Its handler runs in the
# segment that starts at offset 0x100, where the EMM's name stands at 0Ah as
# in the manager's own device header: programs look for it at the segment
# of int 67h's vector.
        .code16
        .text
        .set    BASE, 0x100             # offset 0 of the handler's segment
        .globl  novcpi_start
novcpi_start:
        jmp     start
        .org    0x0A
        .ascii  "EMMXXXX0"
start:  movzbw  0x80, %cx               # the command tail: R anywhere in it
        movw    $0x81, %si
1:      jcxz    3f
        lodsb
        orb     $0x20, %al
        cmpb    $'r', %al
        jne     2f
        movw    $0xDE01, refused_function
2:      decw    %cx
        jmp     1b
3:      movw    $0x3567, %ax            # the EMM's vector
        int     $0x21
        movw    %bx, old_vector
        movw    %es, old_vector + 2
        pushw   %ds
        movw    %cs, %ax
        addw    $BASE / 16, %ax
        movw    %ax, %ds
        movw    $0x2567, %ax
        movw    $answer - BASE, %dx
        int     $0x21
        popw    %ds
        movw    $resident_end + 15, %dx # keep the handler, in paragraphs
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

answer:
        cmpw    %cs:refused_function - BASE, %ax
        je      1f
        ljmpw   *%cs:old_vector - BASE
1:      movb    $0x84, %ah              # "function not supported"
        iret

refused_function: .word 0xDE00
old_vector: .word 0, 0
resident_end:
