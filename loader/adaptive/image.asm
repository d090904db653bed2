; The fast loader image: the driver of the standard image, walking the same
; load table the same way, over the adaptive reader and the quick
; decompressor. It takes only memory that the standard loader takes while it
; loads, in two parts:
;
;   low part, 32768..32923, the standard decompressor's work table (the quick
;        decompressor needs none): quick_decompress;
;   main part, 33622..34033, the standard image's place: loader_start (the
;        driver, the BASIC line's USR call), then the adaptive reader;
;   load_table from 34034, as behind the standard image.
;
; Both parts lie above 32767, uncontended on the 48K and the 128K, as the
; reader's counted loops need. The binary spans 32768..34033 with the gap
; between the parts filled with zeros; whatever puts the image in memory
; (the tape's BASIC line) copies the two parts to their places, and the gap
; stays free for the blocks.
;
; The driver, entered at loader_start by a USR call: walks the load table from
; its end downward, every entry
;   C3 jump.lo jump.hi, address.hi address.lo, length.hi length.lo, flags
; with the RAM bank in bits 0-2 of the flags and bit 7 set for a packed block.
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
; The reader is reader.asm as it is, through a copy whose origin line the
; build turns into a comment (place_reader.cmake): reader_origin is set here.

BANKM           equ 23388               ; copy of the last value sent to 0x7FFD
kept_bits       equ 0xD8                ; BANKM's bits that every entry keeps:
                                        ; the screen, the ROM, bits 6-7; the
                                        ; lock bit 5 is never written
block_flag      equ 0xFF                ; every turbo block's flag byte

low_origin      equ 32768               ; the standard decompressor's work table
low_room        equ 156
main_origin     equ 33622               ; the standard image's place
main_room       equ 412
load_table_at   equ main_origin + main_room

stack_low       equ 24537               ; the stack the loader may use, below
stack_high      equ 24575               ; BASIC's RAMTOP of 24576

; ---------------------------------------------------------------------------
        org low_origin
low_start:
        include decompress_quick.asm
low_end:
        if low_end - low_start > low_room
        .error the low part outgrows the work table's place
        endif

; ---------------------------------------------------------------------------
        org main_origin
image_start:

loader_start:
        di
table_end_operand equ $ + 1
        ld hl, load_table               ; table end, set by the tape builder
next_entry:
        dec hl                          ; the entry's flags
        ld de, BANKM
        ld a, (de)
        xor (hl)
        and kept_bits
        xor (hl)                        ; BANKM's kept bits, the bank from the
        ld (de), a                      ; flags, the lock bit 0
        ld bc, 0x7FFD
        out (c), a
        ld a, (hl)
        dec hl
        ld c, (hl)                      ; BC = length
        dec hl
        ld b, (hl)
        dec hl
        ld e, (hl)                      ; DE = load address
        dec hl
        ld d, (hl)                      ; HL = the entry's byte 3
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
        include reader_placed.asm
image_end:
        if image_end > load_table_at
        .error the main part outgrows the standard image's place
        endif
        ds load_table_at - image_end, 0 ; free

load_table:
        if load_table != load_table_at
        .error the load table must start behind the standard image
        endif
        if loader_start != main_origin OR quick_decompress != low_origin
        .error an entry point moved
        endif
