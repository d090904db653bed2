; What both loader images share: the machine facts they rely on, the place
; they take, and the first steps of their driver. loader.asm and
; adaptive/image.asm include this file ahead of their code and expand
; driver_walk where their driver starts.

BANKM           equ 23388               ; copy of the last value sent to 0x7FFD
; The bits of BANKM that every block's paging keeps: the screen (bit 3), the ROM
; (bit 4) and bits 6-7. The lock bit (bit 5) is never written: the free 128K
; ROMs leave BANKM as the RAM came up (0xFF on some machines), and a set lock
; bit would freeze the paging at the first block's bank. The flags byte of a
; table entry holds 0 in bits 3-6, so the bits not kept come from it: the bank
; in bits 0-2 and 0 for the lock.
kept_bits       equ 0xD8
block_flag      equ 0xFF                ; every turbo block's flag byte

image_origin    equ 33622               ; an image's first byte
image_room      equ 412                 ; an image's bytes, the load table behind
load_table_at   equ image_origin + image_room

stack_low       equ 24537               ; the stack the loader may use, below
stack_high      equ 24575               ; BASIC's RAMTOP of 24576

; ---------------------------------------------------------------------------
; driver_walk: the driver's entry, called by the BASIC line's USR, and its
; walk of the load table from the table's end downward; each entry is
;   C3 jump.lo jump.hi, address.hi address.lo, length.hi length.lo, flags
; with the RAM bank in bits 0-2 of the flags and bit 7 set for a packed block.
; For each entry it pages the bank and reads the entry's fields. The image
; goes on behind it with A = the flags, BC = length, DE = load address and
; HL = the entry's byte 3; it reads the block and executes the entry's jump,
; which may come back to next_entry with HL as it found it.

driver_walk     macro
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
        xor (hl)                        ; BANKM's kept bits, the rest from the flags:
                                        ; the bank, and the lock bit 0
        ld (de), a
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
        endm
