; The one-line BASIC program that the tape carries ahead of the loader:
;   10 BORDER NOT PI: INK NOT PI: PAPER NOT PI: CLEAR VAL "24576":
;      LOAD ""CODE: PRINT USR VAL "33792"
; Every number is NOT PI or VAL of a string, so the line holds no
; five-byte stored numbers.
        include basic_common.asm        ; line_head, clear_ramtop

        org 0
        line_head                       ; 10 BORDER, INK, PAPER NOT PI :
        clear_ramtop                    ; CLEAR VAL "24576" :
        db 0xEF, '""', 0xAF, ':'        ; LOAD ""CODE :
        db 0xF5, 0xC0, 0xB0, '"33792"'  ; PRINT USR VAL "33792"
        db 0x0D
line_end:
