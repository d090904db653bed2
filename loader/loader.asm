; The turbo loader, assembled for the origin set by the org below, in this
; order:
;
;   decompress_to_screen, decompress and its bit readers
;   rb_exit: the reader's way out, which checks the block
;   loader_start: the driver that walks the load table (rb_fail, where a bad
;          block stops the loader, sits in room the driver leaves)
;   read_block: the turbo tape reader, with its edge routines
;   restore_byte (the last six bytes)
;   load_table, appended by the tape builder
;
; Every routine and operand sits at an address the tape builder and the
; BASIC line rely on: the build checks them, and turns the symbol file into
; the header loader_layout.h that every other user of them includes. The
; reader's loops are counted in T-states (uncontended, the image lies above
; 32767): the start values and thresholds of the edge searches are set
; against the costs noted beside the code, so no instruction on a timed path
; may change without recomputing them.

        include driver.asm              ; BANKM, kept_bits, block_flag, the image's
                                        ; place, and driver_walk

decode_table    equ 32768               ; widths, then base low, then base high
table_row       equ 52                  ; entries per row of decode_table
decode_table_end equ decode_table + 3*table_row ; one past its last byte
decompress_room equ 159                 ; the bytes before rb_exit: a decompressor
                                        ; that outgrows them makes the fill below wrap
                                        ; and the build's size check fail

        org image_origin
image_start:                            ; the first byte of the image

; ---------------------------------------------------------------------------
; Block decompressor.
;   decompress: HL = packed stream, DE = destination.
;   Out: DE one past the last byte written, HL one past the last byte taken,
;   A = 16 with Z set, IY = 0x8000 + the offset entry of the last match
;   (0x8034 without a match), IXH = the bits left; IXL untouched.
;   Uses 8 bytes of stack below the return address.
;
; The bit buffer lives in A while the stream is decoded (IXH only gets it at
; the end): the unused bits of the current bit byte from bit 7 down, then the
; marker bit. Adding A to itself gives the next bit in carry, and zero when
; only the marker was left: then the next byte is taken with adc, which shifts
; a new marker in. The table header is 26 whole bytes of nibbles, read as such.
; Every cost below is counted by packer/unpack_time.cpp, so an instruction
; changed here is changed there.

decompress_to_screen:
        ld de, 16384                    ; unpack into the display file

decompress:
        ld iy, decode_table
        xor a                           ; A = the entry's index, 0
tb_entry:
        and 15
        jr nz, tb_nibble                ; entries 0, 16, 32 and 48 start a group
        ld bc, 1                        ; the group's running base
tb_nibble:
        rra                             ; carry: an odd entry, the low nibble
        ld a, (hl)
        jr c, tb_low
        rrca                            ; an even entry: the high nibble
        rrca
        rrca
        rrca
        dec hl                          ; and the same byte again next time
tb_low:
        inc hl
        and 15
        ld (iy+0), a                    ; width
        ld (iy+table_row), c            ; base
        ld (iy+2*table_row), b
        push hl
        inc a                           ; w + 1 rounds of 31 T-states make 2^w
        sbc hl, hl                      ; 0: AND cleared the carry
        scf
tb_power:
        adc hl, hl
        dec a
        jr nz, tb_power
        add hl, bc                      ; next base = base + 2^w
        ld b, h
        ld c, l
        pop hl
        inc iy
        ld a, iyl
        cp table_row
        jr nz, tb_entry
tb_done:                                ; IY = 0x8034, the value without a match
        ld a, 0x80                      ; the bit buffer, empty after the header

dc_literal:
        ldi
dc_token:
        add a, a                        ; 1: a literal follows, 0: a match or the end
        jr nz, dc_flag
        ld a, (hl)                      ; a new bit byte
        inc hl
        adc a, a
dc_flag:
        jr c, dc_literal
        ex de, hl                       ; HL = destination, DE = stream while matching
        ld c, 0xFF
dc_count:
        inc c                           ; k = 0 bits before the next 1
        add a, a
        call z, refill
        jr nc, dc_count
        bit 4, c
        jr nz, dc_end                   ; k = 16 ends the stream
        push hl                         ; the destination
        call get_value                  ; HL = length
        push hl
        ld bc, -3
        add hl, bc                      ; carry: a length of 3 or more
        inc l                           ; Z: length 2
        ld hl, 0x1001                   ; 4 selector bits below 1: entries 16..31
        jr c, dc_selector
        ld l, 2                         ; length 2: entries 32..47
        jr z, dc_selector
        ld hl, 0x400C                   ; length 1: 2 bits below 12, entries 48..51
dc_selector:                            ; B = 0xFF, more than the selector's bits
        call gv_bit                     ; the bit above the selector ends it in
                                        ; carry; then HL = offset
        ex de, hl                       ; HL = stream, DE = offset
        pop bc                          ; length
        ex (sp), hl                     ; HL = destination, stream kept on the stack
        push hl
        sbc hl, de                      ; the bytes to repeat (carry clear)
        pop de
        ldir
        pop hl
        jr dc_token
dc_end:
        ex de, hl
        ld ixh, a
        ld a, c
        cp a                            ; A = 16, Z set
        ret

; get_value: C = table index. Out: HL = base + w bits, IYL = the index,
; BC = the base. Entered at gv_bit with a bit set above n bits of HL (and B
; above n), it reads those n bits and goes on with get_value for the index they
; make: the bit that leaves HL falls through into gv_selected.
gv_bit:
        add a, a
        call z, refill
        adc hl, hl
        jr nc, gv_next
gv_selected:
        ld c, l
get_value:
        ld iyl, c
        ld b, (iy+0)
        ld hl, 0
        inc b
gv_next:
        djnz gv_bit
        ld c, (iy+table_row)
        ld b, (iy+2*table_row)
        add hl, bc
        ret

; refill: the next bit byte from DE, its bit 7 in carry and a new marker in.
refill:
        ld a, (de)
        inc de
        adc a, a
        ret

decompress_end:                         ; the rest of its room is free
        ds image_start + decompress_room - decompress_end, 0

; ---------------------------------------------------------------------------
; The reader's way out: every return of read_block comes here. A block loaded
; whole leaves IX one past the checksum byte's place (B'C', set by read_block)
; and H, the XOR of every byte read, 0. Anything else (a block cut short, a
; wrong flag byte, SPACE before the block is whole, a bad checksum) stops the loader at rb_fail. A good
; load goes on through restore_byte, which puts the byte behind the block back
; at IX - 1 and returns to the driver. Only IXL is compared: a block cut short
; by a multiple of 256 bytes gets through only if its XOR is also 0. H'L' is
; never touched, so a program may still return to BASIC.
rb_exit:
        ld a, ixl
        exx
        xor c
        exx
        or h
        jr nz, rb_fail
        jp restore_byte

; ---------------------------------------------------------------------------
; Loader driver, entered by the BASIC line's USR call: driver_walk (driver.asm)
; pages each entry's bank and reads its fields, then the block is read, a
; packed one unpacked, and the entry's own jump taken.

        driver_walk
        rla                             ; carry: packed
        push hl
        push af
        push de
        jr c, dr_packed                 ; packed data goes over the table from byte 3,
        ld h, d                         ; plain data to the load address
        ld l, e
dr_packed:
        push hl
        push hl
        pop ix
        jr dr_read

; The loader stops here for good when a block did not load: a steady red
; border, interrupts off, nothing jumped to or unpacked, the paging as the
; driver left it.
rb_fail:
        ld a, 2
        out (0xFE), a
        halt

dr_read:
        call read_block                 ; DE = load address serves as the budget
dr_loaded:                              ; the reader's return point
        pop hl
        pop de
        pop af
        call c, decompress
        pop hl
        dec hl
        dec hl
        dec hl
        jp (hl)                         ; the entry's own jump

; ---------------------------------------------------------------------------
; Turbo tape reader. IX = destination, BC = length, DE = byte budget.
; Out: IX one past the last byte stored; carry set only when the budget ran
; out with the XOR of all bytes read 0; H = that XOR. Every way out returns
; through rb_exit, which lets only a complete load go on, through restore_byte.
; Changes AF, BC, DE, HL, AF' and B'C'.
;
; Edge searches count 59 T-state passes in B. From the return of one edge
; routine to the entry of the next wait_edge (calls included):
;   two edges of a pair 5, bits of a byte 77, byte stored 173, after the flag
;   byte 154, second sync to the flag byte 87, leader pairs 82, sync search
;   edges 54, leader to sync search 60, first sync to the second 42.

read_block:
        push ix
        pop hl
        add hl, bc
        ld a, (hl)                      ; the byte behind the block
        ld (restore_byte+1), a
        inc hl                          ; B'C' = one past it: where IX ends
        push hl                         ; after a complete load, for the way
        exx                             ; out
        pop bc
        exx
        or block_flag                   ; A' = flag expected, Z' clear: pending
        if block_flag != 0xFF
        .error the OR above gives the flag byte only when it is 0xFF
        endif
        ex af, af'
        ld a, 0x0F                      ; white border, MIC on
        out (0xFE), a
        ld hl, rb_exit                  ; every return of the reader goes there
        push hl
        in a, (0xFE)
        and 0x40
        rra
        or 0x02                         ; C = level in bit 5, red
        ld c, a
        cp a
rb_break:
        ret nz                          ; SPACE
rb_search:
        call wait_edge
        jr nc, rb_break
        ld hl, 0x0415                   ; about one second of pilot: from the
                                        ; first edge to the next wait_two_edges
                                        ; 3,496,436 to 3,499,751 T-states, by
                                        ; the count left in B
rb_settle:
        djnz rb_settle
        dec hl
        ld a, h
        or l
        jr nz, rb_settle
        call wait_two_edges             ; B = 0
        jr nc, rb_break
rb_leader:                              ; H = pairs accepted, from 0
        ld b, 0x9C                      ; 156: a pair times out at pass 100, so
        call wait_two_edges             ; pilot pulses up to 3,172 T-states pass
        jr nc, rb_break
        ld a, 0xC6                      ; accepted if B > 198, 43 passes or more:
        cp b                            ; pilot pulses from 1,520 T-states
        jr nc, rb_search                ; a short pair: start over
        inc h
        jr nz, rb_leader
rb_sync:
        ld b, 0xC9                      ; 201: an edge times out at pass 55
        call wait_edge
        jr nc, rb_break
rb_sync_test:                           ; a count of 0xD4 or more: pilot
        ld a, b
        cp 0xD4                         ; B >= 212 is pilot: a pulse of 852
        jr nc, rb_sync                  ; T-states or less always ends the pilot,
                                        ; one of 911 or more never does
        call wait_edge                  ; the end of the second sync pulse: the
                                        ; count runs on, so it may last up to at
                                        ; least 2,846 T-states
        ret nc
        ld a, c
        xor 0x03
        ld c, a
        ld h, 0                         ; XOR of the bytes read
        ld b, 0x80                      ; 128, as for every bit inside a byte
        jr rb_byte
rb_got_byte:
        ex af, af'
        jr z, rb_store
        sub l                           ; the flag byte: must match,
        ret nz
        ex af, af'                      ; then A' = 0, Z' set
        jr rb_next
rb_store:
        ld (ix+0), l
        inc ix
        dec de
        ex af, af'
rb_next:
        ld b, 0x82                      ; 130 for the first bit of a byte after
                                        ; the flag byte: time-out at pass 126
rb_byte:
        ld l, 0x01                      ; marker bit
rb_bit:
        call wait_two_edges
        ret nc                          ; the end of the signal, or SPACE
rb_bit_test:                            ; a count of 0x93 or more: 1
        ld a, 0x92                      ; 1 if B > 146: a pair of 1,560 T-states
        cp b                            ; or less reads 0, of 1,619 or more 1
                                        ; (the first bit of a byte: from 41
                                        ; lower, first data byte, to 10 higher,
                                        ; flag byte); carry: a long pair, 1
        rl l
        ld b, 0x80                      ; 128: a pair times out at pass 128,
                                        ; after 128 x 59 T-states of passes
        jr nc, rb_bit
        ld a, h
        xor l
        ld h, a
        ld a, d
        or e
        jr nz, rb_got_byte
        ld a, h                         ; budget used up: carry when the XOR is 0
        cp 1
        ret

; wait_two_edges: wait_edge twice, the count running on; stops at a failure.
wait_two_edges:
        call wait_edge
        ret nc
; wait_edge: B = pass counter, C = line state. Carry set: an edge, B = count.
; Carry clear: Z set = time-out (B wrapped), Z clear = SPACE.
wait_edge:
        ld a, 9                         ; 150 T-states to the first pass
we_delay:
        dec a
        jr nz, we_delay
        and a
we_pass:                                ; 59 T-states a pass
        inc b
        ret z
        ld a, 0x7F
        in a, (0xFE)
we_sampled:                             ; B = this pass's count
        rra
        ret nc
        xor c
        and 0x20
        jr z, we_pass
        ld a, r                         ; new colour: the old XOR R bits 0-2
        and 0x07
        or 0x28                         ; flip the level and MIC bits
        xor c
        ld c, a
        and 0x0F
        out (0xFE), a
        scf
        ret

; restore_byte: puts the byte saved from behind the block back at IX - 1,
; which is right only after a complete load: rb_exit comes here for nothing
; else. The operand is the reader's saved copy.
restore_byte:
saved_byte      equ $ + 1
        ld a, 0                         ; the saved byte
        ld (ix-1), a
        ret

load_table:
        if load_table != load_table_at
        .error the image does not fill its room exactly
        endif
