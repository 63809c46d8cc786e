# NOVCPI: stays resident and makes int 67h function DE00h (is VCPI there?)
# answer "not supported", as a Windows DOS box does, with EMS and its DPMI
# host still there. Load it after the DPMI host, which needs VCPI itself.
# A real-mode .COM program (linked at 0x100).
        .code16
        .text
        .globl  novcpi_start
novcpi_start:
        movw    $0x3567, %ax            # the EMM's vector
        int     $0x21
        movw    %bx, old_vector
        movw    %es, old_vector + 2
        movw    $0x2567, %ax
        movw    $answer, %dx
        int     $0x21
        movw    $resident_end + 15, %dx # keep the handler, in paragraphs
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

answer:
        cmpw    $0xDE00, %ax
        je      1f
        ljmpw   *%cs:old_vector
1:      movb    $0x84, %ah              # "function not supported"
        iret

old_vector: .word 0, 0
resident_end:
