; The quick decompressor assembled alone, at the address where the fast
; loader's image holds it: the standard image's origin, in uncontended memory.
; The build checks the address of quick_decompress and that the unit stays
; within 128 bytes.

quick_origin    equ 33622

        org quick_origin
        include decompress_quick.asm
quick_end:                              ; one past the unit's last byte
