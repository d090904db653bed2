#!/usr/bin/env python3
"""Sweeps a tape's speed and prints where it loads: its turbo blocks alone scaled, and the whole
tape scaled.

    speed_window.py [--loomcheck PATH] [--fuse PATH] [--machines 48,128] [--speeds LIST]
                    [--modes turbo,whole] [--no-loomcheck] [--jobs N] [--markdown FILE]
                    --until ADDR --expect FILE@ADDR... TAPE.tzx

A speed is a percentage of the tape's own speed: at 125% every pulse lasts 100/125 of its
T-states. For the "turbo" mode tzxwarp.py (beside this script) scales the turbo blocks' pulses
alone (the ROM's blocks, a shortened pilot tone of the ROM's pulses included, and every pause
stay as written); for the "whole" mode every pulse and pause is scaled: loomcheck plays the tape
with --speed, Fuse plays tzxwarp.py's copy with --scale.

loomcheck's verdict is its exit status ("Loaded", the jump to ADDR reached, at every phase of
the frame). With --fuse, the same tapes are also played in Fuse through a program that takes
spectrum-run's options and --exact (spectrum-run-ext): it loads when it stops at ADDR and every
--expect file's bytes are in memory at their address there. Fuse plays a TZX's T-states one for
one on the 128K too, so there its tape runs 1.34% faster than loomcheck's, which plays in real
time. --no-loomcheck leaves loomcheck out (Fuse alone judges).

Prints a Markdown table, one row a speed, one column a machine and judge: "loads", or "fails"
(for Fuse with the PC where it stopped).
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import tape_judges

HERE = os.path.dirname(os.path.abspath(__file__))
TZXWARP = os.path.join(HERE, "tzxwarp.py")
SPEEDS = [70, 75, 80, 85, 90, 95, 100, 105, 110, 115, 120, 125, 130]


def warp(tape, out, mode, speed):
    factor = "%.6f" % (100.0 / speed)
    opt = "--turbo-scale" if mode == "turbo" else "--scale"
    subprocess.run([sys.executable, TZXWARP, tape, out, opt, factor], check=True)


def loomcheck(path, tape, machine, until, speed=None):
    cmd = [path, "--machine", str(machine), "--until", str(until), tape]
    if speed is not None:
        cmd[1:1] = ["--speed", "%g" % speed]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return "loads" if r.returncode == 0 else "fails"


def fuse(path, tape, machine, until, expect):
    loaded, _, how = tape_judges.fuse_verdict(path, tape, machine, until, expect)
    return "loads" if loaded else "fails (%s)" % how


def main(argv):
    p = tape_judges.parser("speed_window.py", __doc__)
    p.add_argument("--fuse")
    p.add_argument("--no-loomcheck", action="store_true")
    p.add_argument("--machines", default="48,128")
    p.add_argument("--speeds", default=",".join(str(s) for s in SPEEDS))
    p.add_argument("--modes", default="turbo,whole")
    tape_judges.add_until_expect(p, until_required=True)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--markdown")
    a = p.parse_args(argv)
    machines = [int(m) for m in a.machines.split(",")]
    speeds = [float(s) for s in a.speeds.split(",")]
    modes = a.modes.split(",")
    if any(m not in ("turbo", "whole") for m in modes):
        p.error("--modes: turbo and whole")
    expect = tape_judges.expected(a.expect)

    results = {}
    with tempfile.TemporaryDirectory(prefix="speed_window") as work, \
            concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        jobs = {}
        for mode in modes:
            for s in speeds:
                warped = os.path.join(work, "%s-%g.tzx" % (mode, s))
                warp(a.tape, warped, mode, s)
                for m in machines:
                    # loomcheck runs its 32 phases at once, so one at a time; Fuse beside it.
                    if a.no_loomcheck:
                        pass
                    elif mode == "whole":
                        results[mode, s, m, "loomcheck"] = loomcheck(a.loomcheck, a.tape, m,
                                                                     a.until, s)
                    else:
                        results[mode, s, m, "loomcheck"] = loomcheck(a.loomcheck, warped, m,
                                                                     a.until)
                    if a.fuse:
                        jobs[mode, s, m, "Fuse"] = pool.submit(fuse, a.fuse, warped, m, a.until,
                                                               expect)
        for k, j in jobs.items():
            results[k] = j.result()

    judges = ([] if a.no_loomcheck else ["loomcheck"]) + (["Fuse"] if a.fuse else [])
    cols = [(m, j) for m in machines for j in judges]
    out = []
    for mode in modes:
        out += ["%s: %s" % (os.path.basename(a.tape), "the turbo blocks alone scaled"
                            if mode == "turbo" else "every pulse and pause scaled"), "",
                "| speed | " + " | ".join("%s %dK" % (j, m) for m, j in cols) + " |",
                "|---|" + "---|" * len(cols)]
        for s in speeds:
            out.append("| %g%% | " % s + " | ".join(results[mode, s, m, j] for m, j in cols)
                       + " |")
        for m, j in cols:
            ok = [s for s in speeds if results[mode, s, m, j] == "loads"]
            out.append("")
            out.append("%s %dK: %s" % (j, m, window(speeds, ok)))
        out.append("")
    tape_judges.report("\n".join(out) + "\n", a.markdown)
    return 0


def window(speeds, ok):
    """The unbroken run of loading speeds around 100%, as "from A% to B%"."""
    if 100 not in ok:
        return "does not load at 100%"
    i = speeds.index(100)
    lo = hi = i
    while lo > 0 and speeds[lo - 1] in ok:
        lo -= 1
    while hi + 1 < len(speeds) and speeds[hi + 1] in ok:
        hi += 1
    return "loads from %g%% to %g%% of the speeds tried" % (speeds[lo], speeds[hi])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
