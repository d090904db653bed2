; The quick stream's decompressor, for any origin: a unit that an image
; includes where it wants it (quick_unit.asm assembles it alone).
;
;   quick_decompress: HL = the first stream byte, DE = the first output byte.
;   Out: DE one past the last byte written, HL one past the last byte taken,
;   A = 0 and F = 0x42 (Z and N set), BC = 0, AF' = the bits left of the last
;   bit byte and then the marker (with the flags of the last bit read).
;   IX, IY and BC', DE', HL' are not touched. Uses 2 bytes of stack below the
;   return address. The last offset lives in the operand of quick_offset,
;   which every call sets up first.
;
; The bit buffer lives in A: the unused bits of the current bit byte from
; bit 7 down, then a marker bit. Adding A to itself gives the next bit in
; carry, and zero when only the marker was left: then the next byte is taken
; and shifted left with the marker's carry coming in as the new marker. BC is
; 0 after every LDIR, so a gamma code starts with INC C; its first bit is
; read in line, and quick_gamma reads the rest when it is a 0.

quick_decompress:
        ld bc, 0xFFFF                   ; the last offset starts as 1: -1
        ld (quick_offset + 1), bc
        inc bc
        ld a, 0x80                      ; the bit buffer, empty
quick_literals:                         ; BC = 0: a run of literals
        inc c
        add a, a
        jr z, quick_lit_fill
quick_lit_bit:
        call nc, quick_gamma
        ldir
        add a, a                        ; 0: a match at the last offset, 1: a new offset
        jr z, quick_flag_fill
quick_flag_bit:
        jr c, quick_new_offset
        inc c                           ; the length
        add a, a
        jr nz, quick_rep_bit
        ld a, (hl)
        inc hl
        rla
quick_rep_bit:
        call nc, quick_gamma
quick_copy:                             ; BC = the length
        push hl
quick_offset:
        ld hl, 0                        ; minus the last offset
        add hl, de
        ldir
        pop hl
        add a, a                        ; 0: literals, 1: a new offset
        jr z, quick_copy_fill
quick_copy_bit:
        jr nc, quick_literals
quick_new_offset:
        inc c                           ; the offset's high byte + 1, 256 the end
        add a, a
        jr z, quick_high_fill
quick_high_bit:
        call nc, quick_gamma
        ex af, af'
        xor a
        sub c                           ; minus the high byte, less one; C = 0: the end
        ret z
        ld (quick_offset + 2), a
        ld a, (hl)                      ; the offset's low byte
        inc hl
        cpl
        ld (quick_offset + 1), a
        ex af, af'
        ld c, 1                         ; the length less one
        add a, a
        jr z, quick_len_fill
quick_len_bit:
        call nc, quick_gamma
        inc bc
        jr quick_copy

; The rest of a gamma code whose last bit read was a 0: pairs of a value bit
; and a 0 to go on or a 1 to stop, into BC.
quick_gamma:
        add a, a
        jr z, quick_value_fill
quick_value_bit:
        rl c
        rl b
        add a, a
        jr z, quick_more_fill
quick_more_bit:
        jr nc, quick_gamma
        ret

; Each bit read that finds the buffer empty takes the next byte here.
quick_lit_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_lit_bit
quick_flag_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_flag_bit
quick_copy_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_copy_bit
quick_high_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_high_bit
quick_len_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_len_bit
quick_value_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_value_bit
quick_more_fill:
        ld a, (hl)
        inc hl
        rla
        jr quick_more_bit

