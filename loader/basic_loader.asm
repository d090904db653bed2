; The one-line BASIC program that the tape carries ahead of the loader:
;   10 BORDER NOT PI: INK NOT PI: PAPER NOT PI: CLEAR VAL "24576":
;      LOAD ""CODE: PRINT USR VAL "33792"
; Every number is NOT PI or VAL of a string, so the line holds no
; five-byte stored numbers.
        org 0
        db 0x00, 0x0A                   ; line 10, high byte first
        dw line_end - line_body         ; length of the rest, low byte first
line_body:
        db 0xE7, 0xC3, 0xA7, ':'        ; BORDER NOT PI :
        db 0xD9, 0xC3, 0xA7, ':'        ; INK NOT PI :
        db 0xDA, 0xC3, 0xA7, ':'        ; PAPER NOT PI :
        db 0xFD, 0xB0, '"24576"', ':'   ; CLEAR VAL "24576" :
        db 0xEF, '""', 0xAF, ':'        ; LOAD ""CODE :
        db 0xF5, 0xC0, 0xB0, '"33792"'  ; PRINT USR VAL "33792"
        db 0x0D
line_end:
