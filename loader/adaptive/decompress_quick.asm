; The quick stream's decompressor, for any origin: a unit that an image
; includes where it wants it (quick_unit.asm assembles it alone).
;
;   quick_decompress: HL = the first stream byte, DE = the first output byte.
;   Out: DE one past the last byte written, HL one past the last byte taken,
;   A = 0 and F = 0x42 (Z and N set), BC = 0x0100, AF' = the bit buffer (the
;   bits left of the last bit byte, then the marker) with the flags of its
;   last bit. IX, IY and BC', DE', HL' are not touched. Uses 4 bytes of stack
;   below the return address (quick_gamma calls quick_fill). The last offset
;   and the stream's mode live in code the routine writes (the operand of
;   quick_offset, the opcode at quick_mode), which every call sets first.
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
        ld a, (hl)                      ; bit 7 of the first bit byte: the mode
        and 0x80
        or 0x30
        ld (quick_mode), a              ; mode 0: JR NC, mode 1: OR B
        ld a, (hl)
        inc hl
        scf
        rla                             ; the mode bit taken, the marker in

quick_literals:                         ; B = 0: a run of literals
        call quick_gamma
        ldir
        add a, a                        ; after a run: 1 a new offset,
        call z, quick_fill
        jr c, quick_new_offset
        add a, a                        ; 01 a match at the last offset, 00 a short one
        call z, quick_fill
        jr nc, quick_short
        call quick_gamma                ; the length
        jr quick_copy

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
quick_length:
        inc bc
quick_copy:                             ; BC = the length
        push hl
quick_offset:
        ld hl, 0                        ; minus the last offset
        add hl, de
        ldir
        pop hl
        add a, a                        ; after a match: 1 a new offset,
        call z, quick_fill
        jr c, quick_new_offset
; Mode 0: a 0 is a run of literals. Mode 1: 01 is a run, 00 a short match.
; The set-up makes the opcode here JR NC for mode 0, whose displacement is the
; opcode of the instruction behind it, and OR B for mode 1 (B = 0, carry 0),
; which then runs that instruction too, harmless.
quick_mode:
        db 0x30
quick_mode_next:
        cp a
        add a, a
        call z, quick_fill
        jr c, quick_literals
quick_short:                            ; B = 0: 4 offset bits o, then the length less one
        ld c, 0xF7                      ; the 0 leaves after five bits
quick_short_bit:
        add a, a
        call z, quick_fill
        ccf
        rl c
        jr c, quick_short_bit
        sra c                           ; 0xF0 + 15 - o = minus the offset; carry: length 1
        dec b
        ld (quick_offset + 1), bc
        ld bc, 1
        jr c, quick_copy
        inc c
        jr quick_copy

quick_far:                              ; the length's last bit
        ex af, af'
        add a, a
        call z, quick_fill
        rl c
        rl b
        jr quick_length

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

        if quick_literals != quick_mode_next + 1 + ((0xBF + 128) & 255) - 128
        .error The opcode behind quick_mode is not the displacement to quick_literals
        endif
