; The fast tape's one block at ROM speed: a BASIC program of one line, with
; the fast loader image and its load table behind it, where the ROM's LOAD
; puts a program's variables:
;   10 BORDER NOT PI: INK NOT PI: PAPER NOT PI:
;      RANDOMIZE USR (PEEK VAL "23627" + VAL "256" * PEEK VAL "23628"):
;      CLEAR VAL "24576": RANDOMIZE USR VAL "33722"
; The first USR calls the mover, the first byte behind the line (VARS, 23627,
; points there wherever the ROM put the program). The mover copies the
; image and the table to where they run and returns; the CLEAR
; then gives that room back along with the variables, so the program block
; may carry a table of any length; and the second USR starts the driver as
; the standard line does. Every number is NOT PI or VAL of a string, so the
; line holds no five-byte stored numbers.
;
; This source assembles the line and the mover. Behind the mover the tape
; builder puts the image (image_start..load_table, with the table end operand
; set) and the load table. The program's header gives the line's length (program_length) as
; the program's and the whole block's as the data length.
;
; The mover, entered by USR with BC = its own address: copies the image and
; the table to image_start, as many bytes as the table end operand in its
; copy says. It leaves IY, the alternate
; registers and the interrupts as BASIC has them.

        include fast_image.sym          ; the image's addresses: pasmo's symbol
                                        ; file is assembler source
        include basic_common.asm        ; line_head, clear_ramtop

        org 0
line_start:
        line_head                       ; 10 BORDER, INK, PAPER NOT PI :
        db 0xF9, 0xC0, '('              ; RANDOMIZE USR (
        db 0xBE, 0xB0, '"23627"', '+'   ; PEEK VAL "23627" +
        db 0xB0, '"256"', '*'           ; VAL "256" *
        db 0xBE, 0xB0, '"23628"', ')'   ; PEEK VAL "23628" )
        db ':'
        clear_ramtop                    ; CLEAR VAL "24576" :
        db 0xF9, 0xC0, 0xB0, '"33722"'  ; RANDOMIZE USR VAL "33722"
        db 0x0D
line_end:
program_length  equ line_end - line_start

mover:
        ld hl, mover_end - mover
        add hl, bc                      ; the image's copy
        push hl
        ld bc, table_end_operand - image_start
        add hl, bc
        ld a, (hl)
        inc hl
        ld h, (hl)
        ld l, a                         ; the table's end
        ld bc, 0x10000 - image_start
        add hl, bc                      ; the image's bytes and the table's
        ld b, h
        ld c, l
        pop hl
        ld de, image_start
        ldir
        ret
mover_end:

        if loader_start != 33722
        .error the line's second USR call is not the driver's entry
        endif
        if stack_high + 1 != 24576
        .error the CLEAR in the line is not the loader's stack top
        endif
