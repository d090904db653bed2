; The statements both tapes' BASIC lines share, as macros: basic_loader.asm
; and adaptive/basic_line.asm include this file and expand them in place.

; line_head: line 10's number and length, then BORDER, INK and PAPER black.
; The line ends at line_end, after its 0x0D.
line_head       macro
        db 0x00, 0x0A                   ; line 10, high byte first
        dw line_end - line_body         ; length of the rest, low byte first
line_body:
        db 0xE7, 0xC3, 0xA7, ':'        ; BORDER NOT PI :
        db 0xD9, 0xC3, 0xA7, ':'        ; INK NOT PI :
        db 0xDA, 0xC3, 0xA7, ':'        ; PAPER NOT PI :
        endm

; clear_ramtop: RAMTOP one above the loader's stack, which both images use
; up to stack_high.
clear_ramtop    macro
        db 0xFD, 0xB0, '"24576"', ':'   ; CLEAR VAL "24576" :
        endm
