# ERRTO FILE PROGRAM [ARGUMENTS]: runs PROGRAM (its full name, extension
# included) with its standard error going to FILE, made anew, and ends with
# PROGRAM's exit status. COMMAND.COM redirects standard output only.
# A real-mode .COM program (linked at 0x100).
        .code16
        .text
        .globl  errto_start
errto_start:
        cld
        movw    $stack_top, %sp
        movw    $program_end + 15, %bx  # keep only our own memory, for the program
        shrw    $4, %bx
        movb    $0x4A, %ah              # ES = our PSP
        int     $0x21

        movw    $0x81, %si              # the command tail
        call    skip_blanks
        movw    $error_file, %di
        call    copy_word
        call    skip_blanks
        movw    $program, %di
        call    copy_word
        cmpb    $0, error_file
        je      usage
        cmpb    $0, program
        je      usage
        movw    $tail + 1, %di          # what is left is the program's own tail
        xorw    %cx, %cx
1:      lodsb
        cmpb    $0x0D, %al
        je      2f
        stosb
        incw    %cx
        jmp     1b
2:      movb    $0x0D, (%di)
        movb    %cl, tail

        movb    $0x3C, %ah              # create the file
        xorw    %cx, %cx
        movw    $error_file, %dx
        int     $0x21
        jc      no_file
        movw    %ax, %bx
        movb    $0x46, %ah              # handle 2 becomes the file
        movw    $2, %cx
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21

        movw    %cs, parameters + 4
        movw    %cs, parameters + 8
        movw    %cs, parameters + 12
        movw    %ss, saved_ss
        movw    %sp, saved_sp
        movw    $0x4B00, %ax
        movw    $program, %dx
        movw    $parameters, %bx
        int     $0x21
        cli                             # DOS 2 loses SS:SP across EXEC
        movw    %cs:saved_ss, %ss
        movw    %cs:saved_sp, %sp
        sti
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        jc      no_run
        movb    $0x4D, %ah              # the program's status
        int     $0x21
        movb    $0x4C, %ah
        int     $0x21

usage:  movw    $msg_usage, %dx
        movw    $msg_usage_end - msg_usage, %cx
        movw    $1, %bx
        jmp     fail
no_file: movw   $msg_no_file, %dx
        movw    $msg_no_file_end - msg_no_file, %cx
        movw    $1, %bx
        jmp     fail
no_run: movw    $msg_no_run, %dx
        movw    $msg_no_run_end - msg_no_run, %cx
        movw    $2, %bx
fail:   movb    $0x40, %ah
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21

skip_blanks:
        cmpb    $' ', (%si)
        je      1f
        cmpb    $'\t', (%si)
        jne     2f
1:      incw    %si
        jmp     skip_blanks
2:      ret

# Copies up to the next blank or CR into DI, ended by a NUL.
copy_word:
        movb    (%si), %al
        cmpb    $' ', %al
        je      1f
        cmpb    $'\t', %al
        je      1f
        cmpb    $0x0D, %al
        je      1f
        stosb
        incw    %si
        jmp     copy_word
1:      movb    $0, (%di)
        ret

msg_usage: .ascii "usage: ERRTO FILE PROGRAM [ARGUMENTS]\r\n"
msg_usage_end:
msg_no_file: .ascii "ERRTO: cannot create the file\r\n"
msg_no_file_end:
msg_no_run: .ascii "ERRTO: cannot run the program\r\n"
msg_no_run_end:

        .balign 2
parameters:
        .word   0                       # the environment: ours
        .word   tail, 0                 # the command tail
        .word   0x5C, 0                 # the two FCBs: ours
        .word   0x6C, 0
saved_ss: .word 0
saved_sp: .word 0
error_file: .space 128
program: .space 128
tail:   .space 130
        .balign 2
        .space  512
stack_top:
program_end:

        .section .note.GNU-stack,"",@progbits
