# VECTOR: prints where int 1Bh (Ctrl-Break) points, "int 1Bh: SSSS:OOOO",
# so that a session can tell whether a program left it pointing into memory
# it no longer holds.
# A real-mode .COM program (linked at 0x100).
        .code16
        .text
        .globl  vector_start
vector_start:
        movw    $0x351B, %ax            # ES:BX
        int     $0x21
        movw    %es, %ax
        movw    $text + 9, %di
        call    hex4
        movw    %bx, %ax
        movw    $text + 14, %di
        call    hex4
        movw    $0x4000, %ax            # to standard output
        movw    $1, %bx
        movw    $text_end - text, %cx
        movw    $text, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

# AX as four hex digits at DS:DI.
hex4:   movw    $4, %cx
1:      rolw    $4, %ax
        movb    %al, %dl
        andb    $0x0F, %dl
        addb    $'0', %dl
        cmpb    $'9', %dl
        jbe     2f
        addb    $7, %dl
2:      movb    %dl, (%di)
        incw    %di
        loop    1b
        ret

text:   .ascii  "int 1Bh: 0000:0000\r\n"
text_end:
