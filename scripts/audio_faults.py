#!/usr/bin/env python3
"""Plays a tape's recordings, degraded by each fault at a ladder of levels, into loomcheck.

    audio_faults.py [--loomcheck PATH] [--rates 44100,48000] [--machines 48,128]
                    [--faults NAME,...] [--jobs N] [--markdown FILE]
                    [--fuse PATH --until ADDR --expect FILE@ADDR...] TAPE.tzx

Makes TAPE's WAV at every rate with tape2wav (Debian's fuse-emulator-utils), degrades it with
degrade_wav.py (beside this script) by every fault at every level of its ladder, from the mildest
on, and plays each WAV in loomcheck on every machine. Prints a Markdown table, and writes it to
FILE with --markdown: for each fault and each rate and machine, the worst level at which the whole
tape loads (loomcheck says "Loaded"), then the worst level at which the ROM's own blocks load
(the ROM-speed blocks, which carry the BASIC line and the loader: loomcheck saw the loader
start). The worst level is the last of the unbroken run of levels that load from the mildest on;
a "*" marks a cell where a harsher level beyond the first failure loads again (dropouts fall at
random places); "none" says the mildest level already fails. Below the table, every level at
which the ROM's blocks load and the whole tape does not is listed with the commands that make
its WAV: for a tape that is to load wherever the ROM does, each is a failure to look into.

With --fuse, Fuse judges in place of loomcheck, through a program that takes spectrum-run's
options and --exact and plays WAVs (spectrum-run-ext): the whole tape loads when the run stops
at ADDR with every --expect file's bytes in memory at its address; the ROM's blocks load when
the run ends outside the ROM (in the loader's stop after a bad block, say).

The faults (degrade_wav.py's options; the seed is always 1):
  noise     white noise, SNR in dB
  wow       wow at 1 Hz, depth in %
  flutter   flutter at 15 Hz, depth in %
  lowpass   a one-pole low-pass alone, its corner in Hz
  lp6k-     a 6 kHz low-pass, then a negative DC offset (fraction of the peak)
  lp6k+     a 6 kHz low-pass, then a positive DC offset
  lp4k-     a 4 kHz low-pass, then a negative DC offset
  lp4k+     a 4 kHz low-pass, then a positive DC offset
  dropouts  one dropout in the data of one block, its length in ms: a tape for each block, the
            place drawn from a seed of the block's number within the middle 80% of the block's
            data (found from the TZX's pulses, scaled to the WAV's length); the whole tape counts
            as loading at a length when every one of these tapes loads, the ROM's blocks when the
            ROM loads its blocks with the dropout in each of them
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import tape_time  # noqa: E402  (the TZX's blocks, for the dropouts)
import tape_judges  # noqa: E402
DEGRADE = os.path.join(HERE, "degrade_wav.py")
DC = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]

# name, what the level is, levels from the mildest, degrade_wav.py's options for a level
FAULTS = [
    ("noise", "SNR (dB)", [30, 24, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 6],
     lambda v: ["--noise", str(v)]),
    ("wow", "depth at 1 Hz (%)", [2, 5, 8, 10, 12, 14, 16, 18, 20, 25, 30],
     lambda v: ["--wow", str(v), "1"]),
    ("flutter", "depth at 15 Hz (%)", [1, 2, 4, 6, 8, 10, 12, 15, 20, 25, 30, 40],
     lambda v: ["--flutter", str(v), "15"]),
    ("lowpass", "one-pole corner (Hz)", [8000, 6000, 4000, 3000, 2000, 1500, 1000, 700, 500,
                                     400, 300, 200],
     lambda v: ["--lowpass", str(v)]),
    ("lp6k-", "DC behind 6 kHz (of the peak)", [-v for v in DC],
     lambda v: ["--lowpass", "6000", "--dc", str(v)]),
    ("lp6k+", "DC behind 6 kHz (of the peak)", DC,
     lambda v: ["--lowpass", "6000", "--dc", str(v)]),
    ("lp4k-", "DC behind 4 kHz (of the peak)", [-v for v in DC],
     lambda v: ["--lowpass", "4000", "--dc", str(v)]),
    ("lp4k+", "DC behind 4 kHz (of the peak)", DC,
     lambda v: ["--lowpass", "4000", "--dc", str(v)]),
    ("dropouts", "one in a block, length (ms)", [0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1, 2],
     lambda v, at: ["--dropout", "%s@%.6f" % (v, at)]),
]


def dropout_places(tzx, clean):
    """Per block of the TZX, the second of the WAV at which its dropout starts: drawn from a seed
    of the block's number (from 1) within the middle 80% of the block's data, the tape's time
    scaled to the WAV's length (tape2wav's rounding to whole samples stretches it a little)."""
    with wave.open(clean, "rb") as w:
        length = w.getnframes() / w.getframerate()
    scale = length / (tape_time.tzx_time(tzx) / tape_time.CLOCK)
    places = []
    for n, (_, _, _, _, first, last, _) in enumerate(tape_time.block_spans(tzx), 1):
        f = random.Random(n).uniform(0.1, 0.9)
        places.append((first + f * (last - first)) / tape_time.CLOCK * scale)
    return places


def play(args, wav, machine):
    """(whole tape loaded, the ROM's blocks loaded) as loomcheck, or Fuse, reports them."""
    if args.fuse:
        return tape_judges.fuse_verdict(args.fuse, wav, machine, args.until, args.expected)[:2]
    r = subprocess.run([args.loomcheck, "--machine", str(machine), wav], capture_output=True,
                       text=True)
    return r.returncode == 0, "The loader was never started" not in r.stdout


def fault_named(faults, name):
    return next(f for f in faults if f[0] == name)


def options(fault, level, place=None):
    return [] if not fault else fault[3](level) if place is None else fault[3](level, place)


def trial(args, work, rate, clean, fault, level, block=None, place=None):
    wav = os.path.join(work, "%d-%s-%s-%s.wav" % (rate, fault[0] if fault else "clean", level,
                                                  block))
    subprocess.run([sys.executable, DEGRADE, *options(fault, level, place), clean, wav],
                   check=True)
    try:
        return {m: play(args, wav, m) for m in args.machines}
    finally:
        os.remove(wav)


def worst(levels, results, which):
    """The last level of the unbroken run that loads, and whether a later one loads again."""
    ok = [results[v][which] for v in levels]
    run = 0
    while run < len(ok) and ok[run]:
        run += 1
    cell = "none" if run == 0 else "%g" % levels[run - 1]
    return cell + ("*" if any(ok[run:]) else "")


def main(argv):
    p = tape_judges.parser("audio_faults.py", __doc__)
    p.add_argument("--rates", default="44100,48000")
    p.add_argument("--machines", default="48,128")
    p.add_argument("--faults", default=",".join(f[0] for f in FAULTS))
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--markdown")
    p.add_argument("--fuse")
    tape_judges.add_until_expect(p, until_required=False)
    args = p.parse_args(argv)
    if args.fuse and args.until is None:
        p.error("--fuse needs --until")
    args.expected = tape_judges.expected(args.expect)
    args.rates = [int(r) for r in args.rates.split(",")]
    args.machines = [int(m) for m in args.machines.split(",")]
    faults = [f for f in FAULTS if f[0] in args.faults.split(",")]
    if len(faults) != len(args.faults.split(",")):
        p.error("--faults: names are " + ", ".join(f[0] for f in FAULTS))

    tzx = open(args.tape, "rb").read()
    blocks = list(tape_time.tzx_blocks(tzx))
    places = {}
    with tempfile.TemporaryDirectory(prefix="audio_faults") as work:
        clean, jobs = {}, {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for rate in args.rates:
                clean[rate] = os.path.join(work, "clean-%d.wav" % rate)
                subprocess.run(["tape2wav", "-r", str(rate), args.tape, clean[rate]], check=True,
                               stdout=subprocess.DEVNULL)
                places[rate] = dropout_places(tzx, clean[rate])
                jobs[rate, None, None] = pool.submit(trial, args, work, rate, clean[rate], None,
                                                     None)
                for f in faults:
                    for v in f[2]:
                        if f[0] != "dropouts":
                            jobs[rate, f[0], v] = pool.submit(trial, args, work, rate,
                                                              clean[rate], f, v)
                            continue
                        for b in range(1, len(blocks) + 1):
                            jobs[rate, f[0], v, b] = pool.submit(trial, args, work, rate,
                                                                 clean[rate], f, v, b,
                                                                 places[rate][b - 1])
            results = {k: j.result() for k, j in jobs.items()}
        # A dropout in each block in turn: the whole tape loads with every one of them, the ROM's
        # blocks with the dropout in each ROM block.
        for rate in args.rates:
            for v in (FAULTS[-1][2] if "dropouts" in [f[0] for f in faults] else []):
                trials = [results[rate, "dropouts", v, b + 1] for b in range(len(blocks))]
                rom = [t for t, b in zip(trials, blocks) if tape_time.is_rom_block(*b)]
                results[rate, "dropouts", v] = {
                    m: (all(t[m][0] for t in trials), all(t[m][1] for t in rom))
                    for m in args.machines}

    cols = [(r, m) for r in args.rates for m in args.machines]
    out = ["Tape `%s`: the worst level at which the whole tape loads / at which the ROM's own "
           "blocks (the ROM-speed blocks: BASIC line and loader) load, on %s, from `tape2wav` "
           "WAVs degraded by `degrade_wav.py` (seed 1)." % (
               os.path.basename(args.tape), "Fuse" if args.fuse else "loomcheck"), ""]
    for r in args.rates:
        out.append("Undegraded at %d Hz: %s." % (r, ", ".join(
            "%dK %s" % (m, "loads" if results[r, None, None][m][0] else "FAILS")
            for m in args.machines)))
    out += ["", "| fault | level | ladder | " + " | ".join(
        "%.1f kHz %dK" % (r / 1000, m) for r, m in cols) + " |",
        "|---|---|---|" + "---|" * len(cols)]
    for name, what, levels, _ in faults:
        cells = []
        for r, m in cols:
            res = {v: results[r, name, v][m] for v in levels}
            cells.append("%s / %s" % (worst(levels, res, 0), worst(levels, res, 1)))
        out.append("| %s | %s | %g to %g | %s |" % (name, what, levels[0], levels[-1],
                                                   " | ".join(cells)))
    # Every level where the ROM loads its blocks and the tape fails all the same.
    short = []
    for name, what, levels, fault in faults:
        for v in levels:
            where = [(r, m) for r, m in cols
                     if results[r, name, v][m][1] and not results[r, name, v][m][0]]
            if where:
                short.append((fault_named(faults, name), v, where))
    if short:
        out += ["", "Levels at which the ROM's blocks load and the whole tape does not (make the "
                "WAV with `tape2wav -r RATE TAPE clean.wav`, then `degrade_wav.py OPTIONS "
                "clean.wav OUT.wav`):", ""]
        for fault, v, where in short:
            if fault[0] == "dropouts":
                out.append("- dropouts %g: " % v + "; ".join("%.1f kHz %dK: %s" % (r / 1000, m, ", ".join(
                    "block %d `%s`" % (b, " ".join(options(fault, v, places[r][b - 1])))
                    for b in range(1, len(blocks) + 1)
                    if results[r, "dropouts", v, b][m][1] and not results[r, "dropouts", v, b][m][0]))
                    for r, m in where))
                continue
            out.append("- %s %g, at %s: `%s`" % (fault[0], v, ", ".join(
                "%.1f kHz %dK" % (r / 1000, m) for r, m in where), " ".join(options(fault, v))))
    tape_judges.report("\n".join(out) + "\n", args.markdown)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
