; Placeholder image: every entry point at its fixed address, no code yet.
        org 33622
decompress_to_screen:
        ld de, 16384
decompress:
        ds 33748 - $
get_value:
        ds 33767 - $
get_bits:
        ds 33781 - $
get_bit:
        ds 33792 - $
loader_start:
        di
        ld hl, 34034
next_entry:
        ds 33853 - $
read_block:
        ds 33991 - $
wait_two_edges:
        ds 33995 - $
wait_edge:
        ds 34028 - $
restore_byte:
        ld a, 0
        ld (ix-1), a
        ret
