; The example game: paints the map and draws the sprites that the level data
; in RAM bank 1 holds, then animates the ship's exhaust on the frame interrupt.
;
; The loader jumps to `start` with interrupts disabled, the stack below 24576
; and IY as the unpacker left it.

        org 24576

BANKM   equ 23388               ; copy of the last value written to port 0x7FFD
LEVEL   equ 49152               ; the level data, loaded into RAM bank 1
LEVEL_BANK equ 1              ; its RAM bank
ROM_48K equ 0x10                ; port 0x7FFD bit 4: the 48K BASIC ROM at 0
ERR_NR  equ 23610               ; where the ROM's interrupt routine wants IY

; The main loop runs on the frame interrupt in IM 1, on the 48K BASIC ROM's
; routine at 0x0038, so the paging below puts that ROM in itself instead of
; keeping the ROM bit of BANKM. With the free 128K ROMs, a stub in ROM 0 pages
; the BASIC ROM in and nothing ever sets BANKM: its ROM bit is 0, and keeping
; it would put the stub at 0x0038, where it has no interrupt routine.
start:
        ld a, (BANKM)           ; keep the screen and lock bits
        and 0xE8
        or ROM_48K | LEVEL_BANK
        ld (BANKM), a
        ld bc, 0x7FFD
        out (c), a

        ld hl, 16384            ; clear the pixels of the loading screen
        ld de, 16385
        ld bc, 6143
        ld (hl), 0
        ldir
        ld a, (LEVEL)           ; the map follows the sprite list: 4 bytes a sprite
        add a, a
        add a, a
        inc a
        ld l, a
        ld h, LEVEL / 256
        ld de, 0x5800           ; one attribute a map cell: walls blue, the rest black
        ld bc, 768
paint_map:
        ld a, (hl)
        or a
        ld a, 0x07
        jr z, paint_cell
        ld a, 0x48
paint_cell:
        ld (de), a
        inc hl
        inc de
        dec bc
        ld a, b
        or c
        jr nz, paint_map

        ld ix, LEVEL + 1        ; the sprite list: column, row, sprite, frame
        ld a, (LEVEL)
        ld b, a
draw_all:
        push bc
        ld c, (ix + 0)
        ld b, (ix + 1)
        ld a, (ix + 2)
        ld e, (ix + 3)
        call draw_sprite
        ld de, 4
        add ix, de
        pop bc
        djnz draw_all

        ld iy, ERR_NR
        im 1
        ei
main_loop:
        halt
        ld hl, ticks
        inc (hl)
        ld a, (hl)
        and 15
        jr nz, main_loop
ship_turn:
        ld a, (ship_frame)      ; every 16 frames: the ship's other frame
        xor 1
        ld (ship_frame), a
        ld e, a
        ld a, (LEVEL + 1)
        ld c, a
        ld a, (LEVEL + 2)
        ld b, a
        xor a                   ; sprite 0, the ship
        call draw_sprite
        jr main_loop

; Draws frame E of sprite A with its top left cell at column C, row B.
draw_sprite:
        ld (sprite_col), bc
        ld l, a                 ; HL = sprite_table + 5 * A
        ld h, 0
        ld b, h
        ld c, l
        add hl, hl
        add hl, hl
        add hl, bc
        ld bc, sprite_table
        add hl, bc
        ld c, (hl)              ; BC = the sprite's first frame
        inc hl
        ld b, (hl)
        inc hl
        ld a, (hl)
        ld (sprite_w), a
        inc hl
        ld a, (hl)
        ld (sprite_h), a
        inc hl
        ld l, (hl)              ; HL = bytes of one frame
        ld h, 0
        ex de, hl               ; DE = frame size, L = frame number
        ld a, l
        ld h, b
        ld l, c
        or a
        jr z, frame_found
skip_frame:
        add hl, de
        dec a
        jr nz, skip_frame
frame_found:                    ; HL = the frame's cell records
        ld bc, (sprite_col)     ; C = column, B = row
        ld a, (sprite_h)
        ld d, a
draw_row:
        push bc
        ld a, (sprite_w)
        ld e, a
draw_col:
        ld a, (hl)              ; cell record: attribute, address of 8 bytes
        inc hl
        push de
        ld e, (hl)
        inc hl
        ld d, (hl)
        inc hl
        push af
        ld a, d
        or e
        jr z, empty_cell
        pop af
        call draw_cell
        jr cell_done
empty_cell:
        pop af
cell_done:
        pop de
        inc c
        dec e
        jr nz, draw_col
        pop bc
        inc b
        dec d
        jr nz, draw_row
        ret

; Draws the 8 bytes at DE in the character cell at column C, row B, with
; attribute A. Keeps BC and HL.
draw_cell:
        push hl
        push af
        ld a, b                 ; H = 0x40 + the row's third, L = row in third, column
        and 0x18
        or 0x40
        ld h, a
        ld a, b
        and 7
        rrca
        rrca
        rrca
        or c
        ld l, a
        push bc
        ld b, 8
cell_line:
        ld a, (de)
        ld (hl), a
        inc de
        inc h
        djnz cell_line
        pop bc
        ld l, b                 ; HL = 0x5800 + 32 * row + column
        ld h, 0
        add hl, hl
        add hl, hl
        add hl, hl
        add hl, hl
        add hl, hl
        ld a, c
        or l
        ld l, a
        ld a, h
        or 0x58
        ld h, a
        pop af
        ld (hl), a
        pop hl
        ret

; Sprite table: first frame, width and height in cells, bytes of one frame
; (3 bytes a cell: attribute and character address).
sprite_table:
        dw ship
        db 2, 2, 2 * 2 * 3
        dw alien
        db 2, 1, 2 * 1 * 3
        dw star
        db 1, 1, 1 * 1 * 3

ticks:          db 0
ship_frame:     db 0
sprite_col:     db 0
sprite_row:     db 0
sprite_w:       db 0
sprite_h:       db 0

        include "labels.asm"
        include "data.asm"
game_end:
