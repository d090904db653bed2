#!/usr/bin/env python3
"""Writes the example game's data files into a directory.

    make_assets.py OUTDIR

OUTDIR/sprites/ gets the .SEV sprite files that tilefold turns into assembler;
OUTDIR/screen.scr is the loading screen (6912 bytes: pixels, then attributes);
OUTDIR/level.bin is the level data that loads into RAM bank 1 at 49152.

Every file is made from fixed patterns, so each run writes the same bytes.
"""
import os
import sys

# Attribute bytes: INK + 8 * PAPER + 64 * BRIGHT.
BLACK, BLUE, RED, MAGENTA, GREEN, CYAN, YELLOW, WHITE = range(8)


def attr(ink, paper=BLACK, bright=True):
    return ink + 8 * paper + (64 if bright else 0)


def cells_from_rows(rows, width, height):
    """Cuts a bitmap (a list of strings of '#' and '.') into 8x8 cells, row by row."""
    cells = []
    for cy in range(0, height, 8):
        for cx in range(0, width, 8):
            cell = []
            for y in range(cy, cy + 8):
                byte = 0
                for x in range(cx, cx + 8):
                    line = rows[y] if y < len(rows) else ""
                    if x < len(line) and line[x] == "#":
                        byte |= 0x80 >> (x - cx)
                cell.append(byte)
            cells.append(cell)
    return cells


def sev(version, mask_mode, frames, width, height):
    """A sprite file: the 14-byte header, then for every frame its cells (8 pixel
    bytes and an attribute byte each) and, when mask_mode is 2, a mask of 8 bytes a cell.
    `frames` is a list of (cells, attributes[, masks])."""
    out = bytearray(b"Sev\0\0")
    out.append(version)
    for v in (mask_mode, len(frames) - 1, width, height):
        out += bytes((v & 0xFF, v >> 8))
    for frame in frames:
        cells, attrs = frame[0], frame[1]
        for cell, a in zip(cells, attrs):
            out += bytes(cell) + bytes((a,))
        if mask_mode == 2:
            for m in frame[2]:
                out += bytes(m)
    return bytes(out)


SHIP_A = [
    ".......##.......",
    "......####......",
    "......#..#......",
    ".....######.....",
    ".....##..##.....",
    "....########....",
    "...##########...",
    "..###.####.###..",
    ".####.####.####.",
    "################",
    "##.##########.##",
    "#...########...#",
    "....##....##....",
    "....#......#....",
    "................",
    "................",
]
# The second frame differs only in its exhaust flame, so its top cells are the
# same characters as the first frame's.
SHIP_B = SHIP_A[:12] + [
    "....##....##....",
    "....#.#..#.#....",
    ".....#....#.....",
    "................",
]

ALIEN_A = [
    "..#......#......",
    "...#....#.......",
    "..########......",
    ".##.####.##.....",
    "############....",
    "#.########.#....",
    "#.#......#.#....",
    "...##..##.......",
]
ALIEN_B = [
    "..#......#......",
    "#..#....#..#....",
    "#.########.#....",
    "###.####.###....",
    "############....",
    ".##########.....",
    "..#......#......",
    ".#........#.....",
]

STAR = [
    "...#....",
    "...#....",
    ".#.#.#..",
    "..###...",
    "#######.",
    "..###...",
    ".#.#.#..",
    "...#....",
]


def write_sprites(folder):
    os.makedirs(folder, exist_ok=True)
    ship_attrs = [attr(CYAN), attr(CYAN), attr(WHITE), attr(WHITE)]
    ship = sev(6, 0, [(cells_from_rows(SHIP_A, 16, 16), ship_attrs),
                      (cells_from_rows(SHIP_B, 16, 16), ship_attrs)], 16, 16)
    # The alien has a mask after every frame (skipped by tilefold); its right
    # half is empty in both frames and carries attribute 0.
    mask = [[0xFF] * 8, [0x00] * 8]
    alien = sev(8, 2, [(cells_from_rows(ALIEN_A, 16, 8), [attr(GREEN), 0], mask),
                       (cells_from_rows(ALIEN_B, 16, 8), [attr(MAGENTA), 0], mask)], 16, 8)
    star = sev(0, 1, [(cells_from_rows(STAR, 8, 8), [attr(YELLOW)])], 8, 8)
    for name, data in (("ship.sev", ship), ("alien.sev", alien), ("star.sev", star)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def screen_offset(xbyte, y):
    """Offset in the display file of the pixel byte at column xbyte (0-31), line y (0-191)."""
    return ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | xbyte


def loading_screen():
    pixels = bytearray(6144)
    for y in range(192):
        for xb in range(32):
            byte = 0
            for bit in range(8):
                x = xb * 8 + bit
                dx, dy = x - 128, (y - 96) * 4 // 3
                ring = (dx * dx + dy * dy) // 300
                frame = x < 4 or x > 251 or y < 4 or y > 187
                if frame or (ring % 3 == 0 and 24 <= y < 168):
                    byte |= 0x80 >> bit
            pixels[screen_offset(xb, y)] = byte
    attrs = bytearray(768)
    bands = [BLUE, CYAN, GREEN, YELLOW, WHITE, YELLOW, GREEN, CYAN]
    for row in range(24):
        for col in range(32):
            if row < 3 or row > 20:
                attrs[row * 32 + col] = attr(WHITE, BLUE)
            else:
                attrs[row * 32 + col] = attr(bands[(row + col // 8) % 8], BLACK)
    return bytes(pixels + attrs)


def level_data():
    """Level data for bank 1: a list of the sprites to draw, then a 32x24 map.

    Header: the count, then per sprite: column, row, sprite number, frame.
    Sprite numbers: 0 ship, 1 alien, 2 star (the game's sprite table)."""
    placements = [(15, 18, 0, 0), (4, 3, 1, 0), (12, 3, 1, 1), (20, 3, 1, 0), (26, 5, 1, 1),
                  (2, 10, 2, 0), (29, 12, 2, 0), (8, 14, 2, 0), (23, 16, 2, 0)]
    out = bytearray((len(placements),))
    for p in placements:
        out += bytes(p)
    # The map: walls round the edge, a few platforms, the rest empty.
    for row in range(24):
        for col in range(32):
            wall = row in (0, 23) or col in (0, 31) or (row % 6 == 5 and (col // 4) % 2 == 0)
            out.append(1 if wall else 0)
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        print("usage: make_assets.py OUTDIR")
        return 1
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write_sprites(os.path.join(outdir, "sprites"))
    with open(os.path.join(outdir, "screen.scr"), "wb") as f:
        f.write(loading_screen())
    with open(os.path.join(outdir, "level.bin"), "wb") as f:
        f.write(level_data())
    return 0


if __name__ == "__main__":
    sys.exit(main())
