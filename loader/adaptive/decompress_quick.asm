; The quick stream's decompressor, for any origin: a unit that an image
; includes where it wants it (quick_unit.asm assembles it alone).
;
;   quick_decompress: HL = the first stream byte, DE = the first output byte.
;   Out: DE one past the last byte written, HL one past the last byte taken,
;   A = 0 and F = 0x42 (Z and N set), BC = 0x0100, AF' = the bit buffer (the
;   bits left of the last bit byte, then the marker) with the flags of its
;   last bit. IX, IY and BC', DE', HL' are not touched. Uses 4 bytes of stack
;   below the return address (quick_gamma calls quick_fill). The last offset
;   lives in code the routine writes (the operand of quick_offset), which
;   every call sets first.
;
; The bit buffer lives in A: the unused bits of the current bit byte from
; bit 7 down, then a marker bit. Adding A to itself gives the next bit in
; carry, and zero when only the marker was left: then quick_fill takes the
; next byte and shifts it left with the marker's carry coming in as the new
; marker. B is 0 after every LDIR and after the high part of an offset, which
; quick_gamma relies on.
; Every cost below is counted by packer/quick_unpack_time.cpp, so an
; instruction changed here is changed there.

quick_decompress:
        ld bc, 0xFFFF                   ; the last offset starts as 1: -1
        ld (quick_offset + 1), bc
        inc b                           ; B = 0
        ld a, 0x80                      ; the marker alone: no bit left

quick_literals:                         ; B = 0: a run of literals
        call quick_gamma
        ldir
        add a, a                        ; after a run: 1 a new offset,
        call z, quick_fill
        jr c, quick_new_offset
        call quick_gamma                ; 0 a match at the last offset: its length

quick_copy:                             ; BC = the length
        push hl
quick_offset:
        ld hl, 0                        ; minus the last offset
        add hl, de
        ldir
        pop hl
        add a, a                        ; after a match: 1 a new offset, 0 a run
        call z, quick_fill
        jr nc, quick_literals

quick_new_offset:                       ; B = 0
        call quick_gamma                ; h, the offset's high part + 1; 256 the end
        ex af, af'
        xor a
        sub c                           ; -h, the high byte of minus the offset; 0: the end
        ret z
        ld (quick_offset + 2), a
        cp 0xF9                         ; carry: a high part of 8 or more, far
        ld a, (hl)                      ; the offset's low byte
        inc hl
        cpl
        ld (quick_offset + 1), a
        ex af, af'                      ; the far flag kept in F'
        call quick_gamma                ; the length less one (or its half, far)
        ex af, af'
        jr c, quick_far
        ex af, af'
        inc bc
        jr quick_copy

quick_far:                              ; the length's last bit
        ex af, af'
        add a, a
        call z, quick_fill
        rl c
        rl b
        inc bc
        jr quick_copy

; A gamma code into BC (B is 0): a 1 ends it, a 0 brings the value's next
; bit.
quick_gamma:
        ld c, 1
quick_gamma_bit:
        add a, a
        call z, quick_fill
        ret c
        add a, a
        call z, quick_fill
        rl c
        rl b
        jr quick_gamma_bit

quick_fill:                             ; the next bit byte, its bit 7 in carry
        ld a, (hl)
        inc hl
        rla
        ret
