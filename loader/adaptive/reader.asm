; The adaptive turbo reader: one routine for every tape profile. It times the
; pilot tone and sets its sync and bit thresholds from that time, so it reads
; any profile's pulses below and a tape that runs slow or fast.
;
; The signal, as TZX turbo blocks carry it: a pilot tone, two sync pulses,
; then the flag byte, the data and the XOR checksum, most significant bit
; first, every bit two equal pulses, a zero or a one. A bit pair is read as a
; 1 when it lasts longer than half a pilot pulse, and a pulse shorter than
; three quarters of one ends the pilot: each profile's pilot puts half of it
; between a zero pair and a one pair, and its sync pulses below three
; quarters of it, whatever its lengths.
;
; read_adaptive:
;   In:  IX = destination, BC = length (0 to 65533), A = the flag byte
;        expected; interrupts disabled.
;   Out: returns only when the block came whole and good: the flag byte as
;        expected, exactly BC data bytes stored from IX up, its XOR right and
;        no signal behind the checksum byte for about a pilot pulse. HL' =
;        destination + length. Changes AF, BC, DE, HL, IX and the alternate
;        BC', DE', HL'; IY (saved on the stack) and AF' are as they were.
;   Stack: 4 bytes below its return address (it calls nothing).
;   A bad block (a wrong flag byte, a block cut short or longer, a bad XOR,
;        a pulse the reader cannot place) or SPACE ends in read_fail: a steady
;        red border, interrupts off, the machine halted for good.
;   Like the standard reader, it stores the checksum byte on the byte just
;   behind the block for a moment and puts the old byte back.
;
; Every path between two samples of the tape is counted in T-states (the
; reader lies in uncontended memory). The edge searches sample EAR once every
; sample_pass T-states; every way from the sample that saw the edge ending a
; bit to the first sample of the next bit takes bit_gap T-states, padded to
; that, so that one threshold serves every bit. The costs are checked on the
; rig: change no instruction on a timed path without counting it again.
;
; loomcheck watches: the labels below and these registers, which its model of
; the reader's decisions (loomcheck/adaptive_model.cpp) follows. Keep them
; when the reader changes, or change the model with them.
;   pilot_edge, bit_start  the count starts again (B = 0 / B = 255)
;   pilot_sampled          behind the EAR read of a pilot or sync pass; the
;                          passes so far are 0 - B (mod 256)
;   first_sampled, second_sampled  behind the EAR reads of a bit's halves;
;                          the passes so far are 255 - B
;   sync_test              A = the passes of the pulse, L = the sync
;                          threshold: fewer than L passes is the first sync
;   bit_end                B = the passes left, C = the threshold: B < C
;                          is a 1
;   read_adaptive, read_fail  the entry, and the stop after a bad block

; ---------------------------------------------------------------------------
; The profiles: a zero and a one pulse; the pilot and sync pulses follow from
; them. Pilot lengths in pulses: the first block's (for the motor and the
; level: 0.89 s of the fast pilot, 0.43 s of the digital one, behind the
; ROM's blocks that have already run the tape) and every later block's, as
; long as the reader needs to lock on.
;
; What holds the digital zero where it is (the adaptive rig test prints
; both figures): a bit's first half must be seen before the bit ends, so two
; zero pulses at 125% speed must outlast the longest way from one bit to the
; next, bit_gap, with a pass and the contention on top: the least lead there
; is 1.6 * zero - bit_gap - sample_pass - 15 T (11 T at 124). A shorter zero
; needs a shorter longest way: storing, XORing and counting a byte alone make
; the byte's end that long, wherever SPACE and the border are looked after.
;
; What holds the digital one and pilot where they are: a digital source is
; mostly a sound file of 44.1 or 48 kHz, a sample every 79.4 or 72.9 T. A
; player that rounds each pulse to whole samples makes the zero 2 samples,
; the one 3 and the pilot 10 at either rate (758 T is 9.55 and 10.4 of them),
; so the bit threshold, half the pilot as played, lies 79 T (44.1 kHz) and
; 73 T (48 kHz) from a zero pair and a one pair. A player that puts every
; edge on the sample after it keeps the pilot's mean but makes a pair whole
; samples either way: a one pair of 478 T never plays shorter than 6 samples
; of 44.1 kHz (476 T), 97 T above the threshold, nor a zero pair longer than
; 4 (317 T), 61 T below it. Played as written, the pairs stand 131 T and 99 T
; from it. With a one of 212 and a pilot of 672 the first kind of player
; made a zero pair as long as the threshold at 44.1 kHz, and the tape did not
; load.

fast_zero       equ 225
fast_one        equ 675
digital_zero    equ 124
digital_one     equ 239

; The fast profile's pilot pulse is 4 * sqrt(zero * one), so that half of it,
; where the bit threshold lies, is the geometric middle of a zero pair and a
; one pair: the tape's speed may then drift from the pilot's by the same
; ratio, sqrt(3), either way before a bit is misread (with a pilot of
; 2 * (zero + one), the arithmetic middle, a one is misread after a speed-up
; of 4:3 already).
fast_pilot      equ 1559
fast_sync1      equ fast_zero + fast_one
fast_sync2      equ fast_zero + fast_one
digital_pilot   equ 758
digital_sync1   equ digital_zero + digital_one
digital_sync2   equ digital_zero + digital_one

first_pilot_pulses equ 2000
short_pilot_pulses equ 80

; ---------------------------------------------------------------------------
; Timing. T-states from the EAR sample of one search (the T-state the port
; read latches) to the first sample of the next.

sample_pass     equ 39                  ; a pass of every edge search
pair_middle     equ 31                  ; from the sample that saw a bit's
                                        ; middle edge to the first sample for
                                        ; its end
bit_gap         equ 133                 ; the end of one bit to the next bit
lock_gap        equ 184                 ; a pulse that broke a run to the
                                        ; first of the next (187 when it was
                                        ; shorter than the one before it, 202
                                        ; when it was too short for pilot)
sum_gap         equ 202                 ; one pulse of a run to the next (205
                                        ; when it was shorter than the one
                                        ; before)
sum_pulses      equ 16                  ; pulses in a row, each near the one
                                        ; before, that make a pilot tone
sync_gap        equ 129                 ; one pilot pulse to the next in the
                                        ; search for the sync
pilot_min       equ 4                   ; passes: a shorter pulse is no pilot

; The bit threshold from the sum of sum_pulses pilot pulses. A bit is a 1
; when its end is seen after the sample that ends its count's threshold band
; (one pass wide: where the end of the bit before was seen within its pass):
;   band = [bit_gap + pair_middle + thr * sample_pass, + sample_pass)
; From the sum:
;   half a pilot pulse = (sample_pass * sum + lock_gap
;                         + (sum_pulses - 1) * sum_gap) / 32
;   thr = (sum + bit_bias) / 32, rounded down,
; which puts the band's middle nearest to half a pilot pulse. The sum starts
; at bit_bias.
bit_bias        equ 0 - ((32 * (bit_gap + pair_middle) - lock_gap - (sum_pulses - 1) * sum_gap + sample_pass / 2) / sample_pass)

; A pulse of fewer passes than sync_thr ends the pilot in the sync search.
; The search follows the pilot: H is a mean of its pulses in the search's
; passes (each new pulse weighs half) and sync_thr = H / 2 + H / 4, three
; quarters of a pilot pulse, which lies near the middle between a pilot and a
; sync pulse once sync_gap is counted in. H starts at the lock's sum / 16, a
; few passes short of a pilot pulse in this search, so sync_thr starts low and
; still well above a sync pulse. Taken once from the lock instead, sync_thr
; stops a tape whose speed rises by a third during a long first pilot (wow):
; a pilot pulse is then read as the sync.

        if sum_pulses NE 16
        .error the threshold's arithmetic divides by 32 = 2 * 16 pulses
        endif
        if ((sum_pulses * pilot_min + bit_bias) AND 8000H) NE 0
        .error the shortest run that locks on must leave the biased sum positive
        endif
        if fast_one <= fast_zero OR digital_one <= digital_zero
        .error a one must be longer than a zero
        endif

; ---------------------------------------------------------------------------

; Where the reader lies is the includer's: reader_unit.asm assembles it alone
; at reader_origin, the fast image (image.asm) sets reader_origin to where it
; includes it.

read_adaptive:
        push iy
        ld e, a                         ; E' = the flag expected, then the XOR
        push ix
        pop hl                          ; HL' = where the next byte goes
        push hl
        add hl, bc
        ld a, (hl)                      ; the byte behind the block, put back
        ld (saved_behind + 1), a        ; at the end
        pop hl
        inc bc                          ; BC' = bytes to come, the checksum's too
        exx
        ld d, 0x40                      ; the EAR bit; bit 6 of E, the line as
                                        ; last seen, is whatever it is: a wrong
                                        ; one makes a short pulse, no pilot

; The pilot tone. One edge search serves every step; IX holds the step that
; takes the pulse it timed, in A (passes). No edge for 256 passes: start over,
; unless SPACE is down.
lock_reset:
        ld iyl, 0                       ; no pulse before: the first one after
                                        ; silence began before the search did
lock_start:
        ld ix, lock_pulse
        ld c, sum_pulses                ; pulses in a row still to come
        ld hl, bit_bias                 ; their passes
pilot_edge:
        ld b, 0
pilot_pass:
        in a, (0xFE)
pilot_sampled:
        xor e
        and d
        jr nz, pilot_seen
        djnz pilot_pass
        ld a, 0x7F
        in a, (0xFE)
        rra
        jr nc, read_fail
        jr lock_reset
pilot_seen:
        ld a, e
        xor d
        ld e, a
        xor a
        sub b
        jp (ix)

; Lock on: sum_pulses pulses in a row, each at least pilot_min passes and
; within half (and 4 passes) of the one before (IYL): a tone whose
; high and low halves differ (a DC offset on a cassette) is still a tone, the
; more so as the passes leave out the way between two searches. HL sums them.
lock_pulse:
        ld b, a
        ld a, iyl
        srl a
        add a, 4
        ld iyh, a                       ; how far from the pulse before
        ld a, b
        sub iyl
        jr nc, lock_near
        neg
lock_near:
        cp iyh                          ; carry: near enough
        ld iyl, b
        jr nc, lock_start
        ld a, b
        cp pilot_min
        jr c, lock_start
        add a, l
        ld l, a
        adc a, h
        sub l
        ld h, a
        dec c
        jr nz, pilot_edge

; The thresholds from HL: C for the bits, 255 - thr; L = sync_thr. The
; pulse running meanwhile is not timed.
        add hl, hl
        add hl, hl
        add hl, hl                      ; H = thr
        ld a, h
        cpl
        ld c, a
        add hl, hl
        ld a, h                         ; sum / 16, the mean's start
        ld ix, sync_pulse
        jr sync_mean

; The first sync pulse is short; the second may have any length.
sync_pulse:
        ld ix, sync_test
        jr pilot_edge
sync_test:
        cp l                            ; carry: short, the first sync pulse
        jr c, sync_first
        add a, h
        rra                             ; (the pulse + H) / 2
sync_mean:
        ld h, a
        srl a
        ld l, a
        srl a
        add a, l
        ld l, a                         ; sync_thr = H / 2 + H / 4
        jr pilot_edge
sync_first:
        ld ix, sync_end
        jr pilot_edge
sync_end:                               ; the line now is the one every bit
        ld a, e                         ; starts and ends with: E = that line,
        xor d                           ; D = the other
        ld d, a
        ld h, 0x40
        ld ix, got_flag
        ld l, 1
        ret c                           ; never taken (the XOR cleared carry):
        ret c                           ; pad to bit_gap
        ret c
        jr bit_start

read_fail:                              ; a bad block or SPACE: stop for good
        ld a, 2
        out (0xFE), a                   ; red
        di
        halt

; A bit: bits 2 to 8 of a byte start here, with SPACE looked at and the border
; set from the bits read so far.
next_bit:
        ld a, 0x7F
        in a, (0xFE)
        rra
        jr nc, read_fail
        ld a, l
        and 0x07
        out (0xFE), a                   ; the border; MIC and speaker bits 0
        nop
        nop
        jp bit_start

; The flag byte read: it must be the one expected, which E' holds.
got_flag:
        ld a, l
        exx
        cp e
        exx
        jr nz, read_fail
        ld ix, got_byte
        ld l, 1
        ret nz                          ; never taken: pad to bit_gap
        jr bit_start

; A data byte (or the checksum, the last byte) read: store it, XOR it.
got_byte:
        ld a, l
        exx
        ld (hl), a
        xor e
        ld e, a
        inc hl
        dec bc
        ld a, b
        or c
        exx
        ld l, 1
        jr z, read_end
bit_start:
        ld b, 255
; The two halves of a bit. B counts the passes down from 255 across both; C
; is the threshold. The first half lasts until the line leaves E, the second
; until it leaves D.
bit_first:
        in a, (0xFE)
first_sampled:
        xor e
        and h
        jr nz, bit_second
        djnz bit_first
        jr read_fail                    ; no edge: the block was cut short
bit_second:
        in a, (0xFE)
second_sampled:
        xor d
        and h
        jr nz, bit_end
        djnz bit_second
        jr read_fail
bit_end:
        ld a, b
        cp c                            ; carry: B < C, a long pair, 1
        rl l
        jp nc, next_bit                 ; the marker bit not out yet
        jp (ix)

; The checksum byte is in: the XOR of all must be 0 and nothing may follow
; for about a pilot pulse (twice thr passes and 4 more).
read_end:
        exx
        ld a, e
        dec hl
saved_behind:
        ld (hl), 0                      ; the byte behind the block, as it was
        exx
        or a
        jr nz, read_fail
        ld a, c
        cpl
        add a, a
        add a, 4
        ld b, a
quiet_pass:
        in a, (0xFE)
        xor e
        and h
        jr nz, read_fail                ; a longer block
        djnz quiet_pass
        pop iy
        ret

reader_end:

        if reader_end - reader_origin > 257
        .error the reader outgrew its 257 bytes
        endif
        if reader_origin < 32768
        .error the reader's counted paths need uncontended memory
        endif

