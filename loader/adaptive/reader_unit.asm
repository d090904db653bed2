; The adaptive reader assembled alone, at the address the rig tests load it
; at: above 32767, uncontended on the 48K and the 128K, as its counted loops
; need. The fast image includes reader.asm itself, at its own reader_origin.

reader_origin   equ 33856

        org reader_origin
        include reader.asm
