#!/usr/bin/env python3
"""A 48K game's tape: a loading screen and 40,348 bytes of real Z80 code, text and graphics
from files that Debian packages install, built with tapeloom in every profile from one template
and timed from PLAY to the game's jump on the emulated 48K and 128K, side by side.

    game48_bench.py [--build BUILD_DIR] [--results RESULTS.md] [--profiles standard,fast,...]
                    [--audio] [--work DIR]

BUILD_DIR is the kit's build folder (default: build/ at the top of the source tree). The
tapes, their files and the template go to DIR (default BUILD_DIR/game48): game48.tzx for the
standard profile, game48_fast.tzx and game48_digital.tzx for the others, standard.tzx for the
same files at the ROM's own speed without compression. Prints the figures as Markdown;
--results writes them to that file too, and --audio adds the table of scripts/audio_faults.py
for every tape (many minutes).

The blocks, in the order of the template (the load table then holds 5 entries, 34034..34073):

1. the loading screen, packed, into the display file: Fuse's keyboard picture
   (fuse-emulator-common);
2. text, packed, at 24576 up to the decompressor's work table: the first 8192 bytes of the
   GPL version 3 (base-files' common licences);
3. more text, packed, into the 697 bytes between the work table and the loader image
   (32924..33620): the GPL's next bytes;
4. the game's upper code, graphics and messages, packed, unpacked high (46074..65535) from
   where the loader stages it over the load table: the OpenSE BASIC ROM from byte 11997 on (Z80
   code and its character set), the MSX1 C-BIOS logo ROM (cbios: Z80 code and the logo's
   graphics), Fuse's three bitmap icons (graphics), the first 3000 bytes of the C-BIOS main ROM
   (Z80 code; in both C-BIOS ROMs the runs of 64 or more equal bytes, their padding, are left
   out) and the GPL's next bytes up to 65535;
5. the game itself, plain, loaded last straight above the load table (34074..46073) over the
   staged bytes of block 4, as a game must load what has no room left to be staged: a 3-byte
   entry (di; jr $) and the OpenSE BASIC ROM's first 11997 bytes. The loader jumps to its
   first byte.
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
CBIOS_MAIN = ("/usr/share/cbios/cbios_main_msx1.rom", "cbios")
CBIOS_LOGO = ("/usr/share/cbios/cbios_logo_msx1.rom", "cbios")
ICONS = [("/usr/share/fuse/%s.bmp" % n, "fuse-emulator-common")
         for n in ("cassette", "microdrive", "plus3disk")]

ENTRIES = 5
TABLE_END = 34034 + 8 * ENTRIES  # the load table of the five entries ends here
TEXT_AT, TEXT_LEN = 24576, 8192  # up to the work table at 32768
NOTES_AT, NOTES_END = 32924, 33620  # between the work table and the loader image
GAME_AT, GAME_LEN = TABLE_END, 12000
HIGH_AT = GAME_AT + GAME_LEN  # up to 65535
CBIOS_MAIN_LEN = 3000  # of the C-BIOS main ROM's code in the upper block; text fills the rest
ENTRY = bytes((0xF3, 0x18, 0xFE))  # di; jr $
PROFILES = ("standard", "fast", "digital")


def source(item):
    path, package = item
    try:
        return open(path, "rb").read()
    except OSError as e:
        sys.exit("game48_bench.py: %s (Debian's %s): %s" % (path, package, e.strerror))


def without_padding(data, run=64):
    """The bytes with every run of `run` or more equal bytes (a ROM's padding) left out."""
    out, i = bytearray(), 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        if j - i < run:
            out += data[i:j]
        i = j
    return bytes(out)


def run(cmd, cwd, env=None, check=True):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        sys.exit("game48_bench.py: %s failed\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r


def files():
    """(name, bytes, address, packed, jump, what) of every block, in template order."""
    screen, text, rom = source(SCREEN), source(TEXT), source(ROM)
    cut = GAME_LEN - len(ENTRY)
    notes_end = TEXT_LEN + NOTES_END + 1 - NOTES_AT
    notes = text[TEXT_LEN:notes_end]
    high = rom[cut:] + without_padding(source(CBIOS_LOGO))
    for icon in ICONS:
        high += source(icon)
    high += without_padding(source(CBIOS_MAIN))[:CBIOS_MAIN_LEN]
    text_at = notes_end
    text_end = text_at + 65536 - HIGH_AT - len(high)
    high += text[text_at:text_end]
    return [
        ("screen.scr", screen, 16384, 1, 0, "%s (%s)" % SCREEN),
        ("text.bin", text[:TEXT_LEN], TEXT_AT, 1, 0,
         "first %d bytes of %s (%s)" % (TEXT_LEN, TEXT[0], TEXT[1])),
        ("notes.bin", notes, NOTES_AT, 1, 0, "bytes %d..%d of %s" % (
            TEXT_LEN, TEXT_LEN + len(notes) - 1, TEXT[0])),
        ("high.bin", high, HIGH_AT, 1, 0,
         "%s from byte %d on; %s without its padding; %s (%s); the first %d bytes of %s "
         "without its padding (%s); bytes %d..%d of %s" % (
             ROM[0], cut, CBIOS_LOGO[0], ", ".join(i[0] for i in ICONS), ICONS[0][1],
             CBIOS_MAIN_LEN, CBIOS_MAIN[0], CBIOS_MAIN[1], text_at, text_end - 1, TEXT[0])),
        ("game.bin", ENTRY + rom[:cut], GAME_AT, 0, GAME_AT,
         "3-byte entry (di; jr $), first %d bytes of %s (%s)" % (cut, ROM[0], ROM[1])),
    ]


def tape_name(profile):
    return "game48.tzx" if profile == "standard" else "game48_%s.tzx" % profile


def build_tape(tapeloom, profile, work, env):
    """Writes the profile's tape; None when this tapeloom has no such profile."""
    cmd = [tapeloom, "-i", "game48.tpl", "-o", tape_name(profile), "-n", "GAME48"]
    if profile != "standard":
        cmd += ["-p", profile]
    r = run(cmd, work, env, check=False)
    if r.returncode != 0:
        if profile != "standard" and "-p" in r.stdout.split("Usage")[0]:
            return None
        sys.exit("game48_bench.py: %s failed\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def check(loomcheck, tape, machine, work):
    """The time of the game's jump in seconds of tape, or loomcheck's last line when it is not
    "Loaded"."""
    r = run([loomcheck, "--machine", str(machine), "--dump", "%d:16" % GAME_AT, tape], work,
            check=False)
    m = re.search(r"Last jump reached: (\d+) at ([\d.]+) s of tape", r.stdout)
    if r.returncode == 0 and m and int(m.group(1)) == GAME_AT:
        return float(m.group(2)), None
    last = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else r.stderr.strip()
    return None, last


def main(argv):
    p = argparse.ArgumentParser(prog="game48_bench.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--results")
    p.add_argument("--profiles", default=",".join(PROFILES))
    p.add_argument("--audio", action="store_true")
    p.add_argument("--work")
    a = p.parse_args(argv)
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, "game48"))
    os.makedirs(work, exist_ok=True)
    tapeloom = os.path.join(build, "tapeloom", "tapeloom")
    loomcheck = os.path.join(build, "loomcheck", "loomcheck")
    packer = os.path.join(build, "packer")
    wanted = a.profiles.split(",")
    if "standard" not in wanted or any(w not in PROFILES for w in wanted):
        p.error("--profiles: standard and any of fast, digital")

    blocks = files()
    for name, data, *_ in blocks:
        open(os.path.join(work, name), "wb").write(data)
    with open(os.path.join(work, "game48.tpl"), "w") as t:
        t.write("# made by game48_bench.py\n%d\n" % len(blocks))
        for name, data, at, packed, jump, _ in blocks:
            t.write("%s %d 0 %d %d\n" % (name, at, packed, jump))

    env = dict(os.environ, PACKER=os.path.join(packer, "loompack"),
               PATH=packer + os.pathsep + os.environ.get("PATH", ""))
    tapes, logs = {}, {}
    for profile in wanted:
        log = build_tape(tapeloom, profile, work, env)
        if log is None:
            continue
        logs[profile] = log
        tapes[profile] = open(os.path.join(work, tape_name(profile)), "rb").read()
    std = tape_time.standard_tape(tapes["standard"], ["%s:%d" % (os.path.join(work, n), at)
                                                      for n, _, at, *_ in blocks])
    open(os.path.join(work, "standard.tzx"), "wb").write(std)

    jumps = {(pr, m): check(loomcheck, tape_name(pr), m, work) for pr in tapes for m in (48, 128)}
    shown = [pr for pr in PROFILES if pr in tapes]

    real = sum(len(d) for _, d, *_ in blocks) - len(ENTRY)
    md = ["# 48K game tape benchmark", "",
          "Made by `bench/tape48/game48_bench.py`: a 48K game's tape of a loading screen and "
          "%d bytes of real files (%d with the screen) from Debian packages, built by tapeloom "
          "with loompack from one template in each profile, timed on loomcheck's emulated "
          "Spectrum (contention counted, the verdict over 32 phases of the frame) from PLAY to "
          "the loader's jump into the game at %d." % (real - len(blocks[0][1]), real, GAME_AT),
          "", "| block | file (Debian package) | bytes | " +
          " | ".join("on tape, %s" % pr for pr in shown) + " |",
          "|---|---|---:|" + "---:|" * len(shown)]
    turbo = {pr: [d for bid, f, d in tape_time.tzx_blocks(tapes[pr])
                  if not tape_time.is_rom_block(bid, f, d)] for pr in shown}
    for i, (name, data, at, packed, jump, what) in enumerate(blocks):
        where = "%s at %d..%d, %s" % (name, at, at + len(data) - 1,
                                      "packed" if packed else "plain")
        md.append("| %s | %s | %d | %s |" % (where, what, len(data), " | ".join(
            "%d" % (len(turbo[pr][i]) - 2) for pr in shown)))
    md.append("| **all five** | | **%d** | %s |" % (sum(len(d) for _, d, *_ in blocks), " | ".join(
        "**%d**" % sum(len(b) - 2 for b in turbo[pr]) for pr in shown)))
    md.append("")
    for pr in shown:
        slow = [ln for ln in logs[pr].splitlines() if "unpacks in up to" in ln]
        if slow:
            md += ["tapeloom's lines for the pauses behind the packed blocks, %s:" % pr, "",
                   "```"] + slow + ["```", ""]

    def cell(pr, m):
        t, why = jumps[pr, m]
        return "%.2f" % t if t is not None else "fails: %s" % why

    spans = {pr: tape_time.block_spans(tapes[pr]) for pr in shown}
    md += ["| figure | " + " | ".join(shown) + " |", "|---|" + "---:|" * len(shown),
           "| ROM-speed blocks | " + " | ".join(
               "%d" % sum(tape_time.is_rom_block(*b[:3]) for b in spans[pr]) for pr in shown)
           + " |",
           "| turbo blocks | " + " | ".join("%d" % len(turbo[pr]) for pr in shown) + " |",
           "| tape length (s) | " + " | ".join(
               "%.2f" % (tape_time.tzx_time(tapes[pr]) / CLOCK) for pr in shown) + " |",
           "| end of the last block's data on tape (s) | " + " | ".join(
               "%.2f" % (spans[pr][-1][5] / CLOCK) for pr in shown) + " |",
           "| PLAY to the game's jump, loomcheck 48K (s) | " + " | ".join(
               cell(pr, 48) for pr in shown) + " |",
           "| PLAY to the game's jump, loomcheck 128K (s) | " + " | ".join(
               cell(pr, 128) for pr in shown) + " |"]
    if "fast" in shown and jumps["standard", 48][0] and jumps["fast", 48][0]:
        md.append("| that against the standard profile's, 48K | " + " | ".join(
            "%.3f" % (jumps[pr, 48][0] / jumps["standard", 48][0]) if jumps[pr, 48][0] else ""
            for pr in shown) + " |")
    md += ["",
           "A standard-speed tape of the same five files, without compression (the standard "
           "tape's BASIC blocks, then a ROM header and data block for each file, as "
           "`examples/tape_time.py` makes it): %.2f s." % (tape_time.tzx_time(std) / CLOCK), ""]
    if a.audio:
        for pr in shown:
            table = run([sys.executable, os.path.join(ROOT, "scripts", "audio_faults.py"),
                         "--loomcheck", loomcheck, tape_name(pr)], work).stdout
            md += ["## Audio faults, %s profile" % pr, "", table]
    text = "\n".join(md) + "\n"
    sys.stdout.write(text)
    if a.results:
        open(a.results, "w").write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
