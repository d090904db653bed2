#!/usr/bin/env python3
"""Writes the example game's level data, which loads into RAM bank 1 at 49152.

    make_level.py OUT

The file is made from fixed patterns, so each run writes the same bytes.
"""
import sys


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
        print("usage: make_level.py OUT")
        return 1
    with open(sys.argv[1], "wb") as f:
        f.write(level_data())
    return 0


if __name__ == "__main__":
    sys.exit(main())
