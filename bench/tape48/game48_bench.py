#!/usr/bin/env python3
"""A 48K game's tape: a loading screen and 39,666 bytes of real Z80 code, text and graphics
from files that Debian packages install, built with tapeloom and timed from PLAY to the game's
jump on the emulated 48K and 128K.

    game48_bench.py [--build BUILD_DIR] [--results RESULTS.md] [--audio] [--work DIR]

BUILD_DIR is the kit's build folder (default: build/ at the top of the source tree). The
tape, its files and its template go to DIR (default BUILD_DIR/game48). Prints the figures as
Markdown; --results writes them to that file too, and --audio adds the table of
scripts/audio_faults.py for the tape (some minutes).

The blocks, in the order of the template:

1. the loading screen, packed, into the display file: Fuse's keyboard picture
   (fuse-emulator-common);
2. text, packed, at 24576 up to the decompressor's work table: the first 8192 bytes of the
   GPL version 3 (base-files' common licences);
3. the game, plain, above the loader's load table up to 65534, as a game must load what has no
   room to be staged: a 3-byte entry (di; jr $), the OpenSE BASIC ROM (opense-basic: Z80 code
   and its character set), Fuse's widget font (graphics) and the MSX1 C-BIOS main ROM's first
   bytes (cbios: Z80 code). The loader jumps to its first byte.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import tape_time  # noqa: E402

CLOCK = tape_time.CLOCK
SCREEN = ("/usr/share/fuse/keyboard.scr", "fuse-emulator-common")
TEXT = ("/usr/share/common-licenses/GPL-3", "base-files")
ROM = ("/usr/share/spectrum-roms/opense.rom", "opense-basic")
FONT = ("/usr/share/fuse/fuse.font", "fuse-emulator-common")
CBIOS = ("/usr/share/cbios/cbios_main_msx1.rom", "cbios")

TEXT_AT, TEXT_LEN = 24576, 8192  # up to the work table at 32768
GAME_AT, GAME_END = 34034 + 8 * 3, 65534  # behind the load table of three entries
ENTRY = bytes((0xF3, 0x18, 0xFE))  # di; jr $


def source(item):
    path, package = item
    try:
        return open(path, "rb").read()
    except OSError as e:
        sys.exit("game48_bench.py: %s (Debian's %s): %s" % (path, package, e.strerror))


def run(cmd, cwd, env=None):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("game48_bench.py: %s failed\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def main(argv):
    p = argparse.ArgumentParser(prog="game48_bench.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--results")
    p.add_argument("--audio", action="store_true")
    p.add_argument("--work")
    a = p.parse_args(argv)
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, "game48"))
    os.makedirs(work, exist_ok=True)
    tapeloom = os.path.join(build, "tapeloom", "tapeloom")
    loomcheck = os.path.join(build, "loomcheck", "loomcheck")
    packer = os.path.join(build, "packer")

    screen = source(SCREEN)
    text = source(TEXT)[:TEXT_LEN]
    rom, font, cbios = source(ROM), source(FONT), source(CBIOS)
    game = ENTRY + rom + font
    game += cbios[:GAME_END + 1 - GAME_AT - len(game)]
    files = [("screen.scr", screen, 16384, 1, 0), ("text.bin", text, TEXT_AT, 1, 0),
             ("game.bin", game, GAME_AT, 0, GAME_AT)]
    for name, data, *_ in files:
        open(os.path.join(work, name), "wb").write(data)
    with open(os.path.join(work, "game48.tpl"), "w") as t:
        t.write("# made by game48_bench.py\n%d\n" % len(files))
        for name, data, at, packed, jump in files:
            t.write("%s %d 0 %d %d\n" % (name, at, packed, jump))

    env = dict(os.environ, PACKER=os.path.join(packer, "loompack"),
               PATH=packer + os.pathsep + os.environ.get("PATH", ""))
    log = run([tapeloom, "-i", "game48.tpl", "-o", "game48.tzx", "-n", "GAME48"], work, env)
    tzx = open(os.path.join(work, "game48.tzx"), "rb").read()
    std = tape_time.standard_tape(tzx, ["%s:%d" % (os.path.join(work, n), at)
                                        for n, _, at, _, _ in files])
    open(os.path.join(work, "standard.tzx"), "wb").write(std)

    jumps, blocks = {}, list(tape_time.tzx_blocks(tzx))
    for machine in (48, 128):
        out = run([loomcheck, "--machine", str(machine), "--dump", "%d:16" % GAME_AT,
                   "game48.tzx"], work)
        m = re.search(r"Last jump reached: (\d+) at ([\d.]+) s of tape", out)
        if not m or int(m.group(1)) != GAME_AT or not out.rstrip().endswith("Loaded"):
            sys.exit("game48_bench.py: the tape does not load on the %dK\n%s" % (machine, out))
        jumps[machine] = float(m.group(2))

    real = sum(len(d) for _, d, *_ in files) - len(ENTRY)
    md = ["# 48K game tape benchmark", "",
          "Made by `bench/tape48/game48_bench.py`: a 48K game's tape of a loading screen and "
          "%d bytes of real files (%d with the screen) from Debian packages, built by tapeloom "
          "with loompack, timed on loomcheck's emulated Spectrum (contention counted) from PLAY "
          "to the loader's jump into the game at %d." % (real - len(screen), real, GAME_AT), "",
          "| block | file (Debian package) | bytes | on tape |", "|---|---|---:|---:|"]
    turbo = [d for bid, _, d in blocks if bid == 0x11]
    pieces = [
        ("%s (%s)" % (SCREEN[0], SCREEN[1]), "screen.scr at 16384, packed"),
        ("first %d bytes of %s (%s)" % (TEXT_LEN, TEXT[0], TEXT[1]), "text.bin at %d, packed"
         % TEXT_AT),
        ("3-byte entry (di; jr $), %s (%s), %s (%s), first %d bytes of %s (%s)"
         % (ROM[0], ROM[1], FONT[0], FONT[1], len(game) - len(ENTRY) - len(rom) - len(font),
            CBIOS[0], CBIOS[1]), "game.bin at %d..%d, plain" % (GAME_AT, GAME_AT + len(game) - 1)),
    ]
    for (what, where), (name, data, *_), on_tape in zip(pieces, files, turbo):
        md.append("| %s | %s | %d | %d |" % (where, what, len(data), len(on_tape) - 2))
    slow = [l for l in log.splitlines() if "unpacks in up to" in l]
    if slow:
        md += ["", "tapeloom's lines for the pauses behind the packed blocks:", "", "```"] + slow + [
            "```", ""]
    else:
        md += ["", "Every packed block unpacks within the standard pause behind it: tapeloom "
               "lengthens none.", ""]
    md += ["| figure | standard | fast | digital |", "|---|---:|---:|---:|",
           "| tape length (s) | %.2f | | |" % (tape_time.tzx_time(tzx) / CLOCK),
           "| PLAY to the game's jump, loomcheck 48K (s) | %.2f | | |" % jumps[48],
           "| PLAY to the game's jump, loomcheck 128K (s) | %.2f | | |" % jumps[128],
           "",
           "A standard-speed tape of the same three files, without compression (the BASIC "
           "blocks, then a ROM header and data block for each file, as `examples/tape_time.py` "
           "makes it): %.2f s." % (tape_time.tzx_time(std) / CLOCK), ""]
    if a.audio:
        table = run([sys.executable, os.path.join(ROOT, "scripts", "audio_faults.py"),
                     "--loomcheck", loomcheck, "game48.tzx"], work)
        md += ["## Audio faults, standard profile", "", table]
    text = "\n".join(md) + "\n"
    sys.stdout.write(text)
    if a.results:
        open(a.results, "w").write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
