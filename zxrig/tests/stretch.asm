; A stretch of code timed in contended memory, for the rig's contention tests.
;
; Code, data and stack lie in 0x4000-0x7FFF; on the 128K the IY accesses and 0xC000.. go to bank 7.
; With the IR register in contended memory (I = 0x40) it runs two loops over the instruction
; families (memory, internal and port cycles, block instructions, index forms, branches) across
; the display of three frames, then waits in HALT for an IM 2 interrupt whose vector and handler
; lie in contended memory.
;
; Timed in Fuse 1.6 (OpenSE BASIC; the tape made by pasmo --tzxbas, played with real edges):
; the T-states from `sync` to `looped` and from `sync` to `done`, both runs starting `sync` at
; the frame T-state the test gives. The part before `sync` clears the data areas, then EI; HALT
; lines the code up with the frame.
        org 0x6000
start:  di
        ld sp, 0x7f00
        ; clear the data areas (0x7000-0x73ff) and bank 7's first bytes on the 128K
        ld hl, 0x7000
        ld de, 0x7001
        ld bc, 0x03ff
        ld (hl), 0
        ldir
        ld a, 0x17
        ld bc, 0x7ffd
        out (c), a
        ld hl, 0xc000
        ld de, 0xc001
        ld bc, 0x00ff
        ld (hl), 0
        ldir
        ld a, 0x10
        out (c), a
        im 1
        ei
        halt
sync:   di
        ld sp, 0x7f00
        ld a, 0x17
        ld bc, 0x7ffd
        out (c), a              ; 128K: bank 7 at 0xC000
        ld a, 0x40
        ld i, a                 ; IR in contended memory
        ld iy, 0xc000
        ld ix, 0x7000
        ld e, 4
outer:  ld d, 0x10
inner:  ld hl, 0x7000
        ld (hl), d
        inc (hl)
        ld a, (hl)
        add a, (hl)
        ld bc, 0x0008
        push de
        ld de, 0x7100
        ldir
        pop de
        ld hl, 0x7100
        ld bc, 0x0010
        ld a, 0xaa
        cpir
        inc hl
        dec hl
        inc sp
        dec sp
        push hl
        ex (sp), hl
        pop hl
        call subr
        ld a, (ix+5)
        ld (ix+6), a
        inc (ix+7)
        rlc (ix+8)
        bit 1, (ix+9)
        set 2, (iy+3)
        res 2, (iy+3)
        ld (iy+4), 0x5a
        ld a, (iy+4)
        ld hl, 0xc010
        inc (hl)
        rld
        rrd
        ld a, 0x7f
        in a, (0xfe)
        ld bc, 0x7ffe
        in a, (c)
        ld bc, 0x00fe
        in a, (c)
        ld b, 0x40
        in a, (c)
        ld hl, 0x7200
        ld bc, 0x03fe
        inir
        ld hl, 0x7200
        ld bc, 0x02ff
        otir
        ld bc, 0x7fff
        out (c), a
        ld a, 7
        out (0xfe), a
        add hl, de
        adc hl, bc
        sbc hl, de
        ld a, r
        ex af, af'
        exx
        exx
        ex af, af'
        ld (0x7300), hl
        ld hl, (0x7300)
        ld (0x7302), bc
        ld bc, (0x7302)
        ld sp, hl
        ld sp, 0x7efe
        ld a, (0x7304)
        ld (0x7305), a
        ld bc, 0x7306
        ld a, (bc)
        ld (bc), a
        ex de, hl
        ex de, hl
        neg
        cpl
        scf
        ccf
        jr c, no1               ; not taken (carry clear after ccf)
        jr no1
no1:    ld b, 3
djl:    djnz djl
        nop
djl2:   push ix
        pop iy
        ld iy, 0xc000
        ex (sp), ix
        dec d
        jp nz, inner
        dec e
        jp nz, outer
        ; the interrupt: IM 2 through 0x40FF with the handler in contended memory
        ; a second loop: branches, the decrementing block instructions, more index forms
        ld a, 40
        ld (0x7f90), a
loop2:  ld hl, 0x7120
        ld de, 0x7220
        ld bc, 0x0006
        lddr
        ld hl, 0x7120
        ld bc, 0x0005
        ld a, 0xbb
        cpdr
        ld hl, 0x7250
        ld bc, 0x04fe
        indr
        ld hl, 0x7250
        ld bc, 0x03ff
        otdr
        ld a, i
        ld (ix+10), 0x33
        dec (ix+10)
        sra (ix+11)
        res 7, (iy+12)
        ld (iy+13), a
        push iy
        ex (sp), iy
        pop iy
        ld iy, 0xc000
        ld hl, jp_back
        jp (hl)
jp_back:
        xor a                   ; Z set, C clear
        call z, subr            ; taken
        call nz, subr           ; not taken
        call c, subr            ; not taken
        jr z, j1                ; taken
        nop
j1:     jr nz, j1               ; not taken
        jp z, j2                ; taken
j2:     jp nz, j2               ; not taken
        call retz               ; RET Z taken inside
        call retnz              ; RET NZ not taken, then RET
        ld a, 1
        or a
        jr nz, j3               ; taken
j3:     ld hl, 0xc100
        ld (hl), 0x12
        inc (hl)
        dec (hl)
        ld a, (hl)
        ld b, 2
        ld c, 0x11
        ld a, 0x22
        ld hl, 0x7f80
        ex (sp), hl
        ex (sp), hl
        ld (0x7f82), sp
        ld sp, (0x7f82)
        ld ix, (0x7f82)
        ld ix, 0x7000
        ld hl, 0x7f90
        dec (hl)
        jp nz, loop2
looped: ld hl, handler
        ld (0x40ff), hl
        im 2
        ei
        halt
subr:   ret
retz:   xor a
        ret z
        ret
retnz:  xor a
        ret nz
        ret

        org 0x7e00
handler:
        ld a, 0x3f
        ld i, a
        ld a, 0x10
        ld bc, 0x7ffd
        out (c), a
        di
done:   nop
        jr done
        end start
