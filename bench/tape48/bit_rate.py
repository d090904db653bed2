#!/usr/bin/env python3
"""Bit rates of the turbo profiles over real data.

The real pieces of the packer bench (files that Debian packages install), as they are and packed
in the quick format as the fast tapes carry them, played at each adaptive profile's pulse lengths
(every bit two equal pulses, a zero or a one; the pulses come from the reader's symbol file).
Prints the bits a second of every piece and over all of them, as Markdown tables.

  bit_rate.py --build BUILD_DIR
"""
import argparse
import os
import subprocess
import sys
import tempfile

CLOCK = 3_500_000

# The packer bench's real pieces (bench/packer/pack_bench.cpp): name, path, offset, size.
PIECE_MAX = 16384
ROM = "/usr/share/spectrum-roms/opense.rom"
PIECES = [
    ("rom_code", ROM, 0, 0x3D00),
    ("rom_font", ROM, 0x3D00, 768),
    ("text_gpl3", "/usr/share/common-licenses/GPL-3", 0, PIECE_MAX),
    ("text_apache", "/usr/share/common-licenses/Apache-2.0", 0, PIECE_MAX),
    ("screen_keyboard", "/usr/share/fuse/keyboard.scr", 0, 6912),
    ("png_keyboard", "/usr/share/fuse/keyboard.png", 0, PIECE_MAX),
    ("png_icon", "/usr/share/icons/hicolor/128x128/apps/fuse.png", 0, PIECE_MAX),
]


def symbols(path):
    table = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[1] == "EQU":
                table[parts[0]] = int(parts[2].rstrip("H"), 16)
    return table


def packed(loompack, data):
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.bin")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run([loompack, "--format", "quick", "raw", "-c", "-o", out, src], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def table(title, pieces, profiles):
    print(f"{title}\n")
    print("| piece | bytes | ones | " + " | ".join(
        f"{p} ({z}/{o} T) bit/s" for p, z, o in profiles) + " |")
    print("|---|---:|---:|" + "---:|" * len(profiles))
    total_bits = total_ones = 0

    def rates(bits, ones):
        return [bits * CLOCK / (2 * (z * (bits - ones) + o * ones)) for _, z, o in profiles]

    for name, data in pieces:
        bits = 8 * len(data)
        ones = sum(bin(b).count("1") for b in data)
        total_bits += bits
        total_ones += ones
        print(f"| {name} | {len(data)} | {ones / bits:.1%} | " +
              " | ".join(f"{r:,.0f}" for r in rates(bits, ones)) + " |")
    if total_bits:
        print(f"| all | {total_bits // 8} | {total_ones / total_bits:.1%} | " +
              " | ".join(f"{r:,.0f}" for r in rates(total_bits, total_ones)) + " |")
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the build directory")
    args = ap.parse_args()
    sym = symbols(os.path.join(args.build, "loader", "adaptive_reader.sym"))
    loompack = os.path.join(args.build, "packer", "loompack")
    profiles = [(p, sym[p + "_zero"], sym[p + "_one"]) for p in ("fast", "digital")]

    raw = []
    for name, path, offset, size in PIECES:
        if not os.path.exists(path):
            print(f"{name}: skipped, {path} is missing", file=sys.stderr)
            continue
        with open(path, "rb") as f:
            f.seek(offset)
            raw.append((name, f.read(size)))
    table("The pieces as they are", raw, profiles)
    table("The pieces packed in the quick format, as the fast tapes carry them",
          [(name, packed(loompack, data)) for name, data in raw], profiles)


if __name__ == "__main__":
    main()
