; The fast loader image: the driver of the standard image, walking the same
; load table the same way, over the adaptive reader and the quick
; decompressor. It takes the standard image's place and nothing more: its 412
; bytes from 33622 to 34033, with the load table from 34034 as behind the
; standard image, in this order:
;
;   quick_decompress (at the address quick_unit.asm assembles it for)
;   loader_start: the driver, called by the BASIC line's USR
;   read_adaptive: the adaptive reader
;   free bytes, then load_table, appended by the tape builder
;
; While it loads it uses no more memory than that, the table, and the stack
; below BASIC's RAMTOP of 24576 (at most 16 bytes below the stack pointer it
; is called with); the standard decompressor's work table at 32768 stays free,
; as the quick decompressor needs none. The image lies above 32767,
; uncontended on the 48K and the 128K, as the reader's counted loops need.
;
; The driver, entered at loader_start by a USR call, walks the load table as
; the standard image's does (driver_walk, ../driver.asm).
; For each entry it pages the bank (BANKM's kept bits, never the lock bit),
; reads the entry's block with the adaptive reader (exactly its length, flag
; byte block_flag), unpacks a packed one with the quick decompressor, and
; executes the entry's own jump. A packed block is loaded over the table from
; the entry's byte 3, as in the standard image. A bad block or SPACE stops in
; the reader's read_fail: red border, interrupts off, halted.
;
; At an entry's jump: interrupts off; SP as at loader_start; HL = the entry's
; first byte; the entry's bank paged and BANKM holding it; IY as the USR caller
; left it (neither the reader nor the decompressor changes it); DE one past
; the last unpacked byte after a packed block, the load address after a plain
; one; the alternate registers and AF' as the reader and the decompressor
; left them. Jumping back to next_entry with HL and SP as found goes on with
; the next entry.
;
; The reader is reader.asm as it is, included at reader_origin, which is set
; here to the driver's end.

        include driver.asm              ; BANKM, kept_bits, block_flag, the
                                        ; image's place, the stack's limits and
                                        ; driver_walk

        org image_origin
image_start:
        include decompress_quick.asm
decompress_end:

        driver_walk
        push hl
        push de
        rla                             ; carry: packed, loaded from byte 3
        push af
        jr c, dr_packed
        ex de, hl                       ; plain: to the load address
dr_packed:
        push hl
        pop ix
        ld a, block_flag
        call read_adaptive              ; returns only with the block good
dr_loaded:
        pop af
        pop de                          ; the load address
        pop hl                          ; the entry's byte 3: the packed data
        push hl
        call c, quick_decompress
        pop hl
        dec hl
        dec hl
        dec hl
        jp (hl)                         ; the entry's own jump
driver_end:

reader_origin   equ $
        include reader.asm
image_end:
        if image_end > load_table_at
        .error the image outgrows the standard image's place
        endif
        ds load_table_at - image_end, 0 ; free

load_table:
        if load_table != load_table_at
        .error the load table must start behind the standard image
        endif
        if quick_decompress != image_origin
        .error the quick decompressor is not where quick_unit.asm puts it
        endif
