"""What the tape sweeps (speed_window.py and audio_faults.py) share: their command line's common
part (the tape, loomcheck's path, the Fuse judge's --until and --expect), the expected files'
bytes, Fuse's verdict through spectrum-run-ext, and the writing of the report."""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LOOMCHECK = os.path.join(HERE, "..", "build", "loomcheck", "loomcheck")


def parser(prog, doc):
    """A parser whose help is `doc` as written, with the tape and --loomcheck."""
    p = argparse.ArgumentParser(prog=prog, description=doc,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("tape")
    p.add_argument("--loomcheck", default=LOOMCHECK)
    return p


def add_until_expect(p, until_required):
    p.add_argument("--until", type=int, required=until_required)
    p.add_argument("--expect", action="append", default=[], metavar="FILE@ADDR")


def expected(specs):
    """(bytes, address) of every --expect FILE@ADDR."""
    out = []
    for e in specs:
        name, at = e.rsplit("@", 1)
        out.append((open(name, "rb").read(), int(at, 0)))
    return out


def fuse_verdict(path, tape, machine, until, expect):
    """(whole tape loaded, the ROM's blocks loaded, a word on how it ended) of a Fuse run: loaded
    when it stops at `until` with every expected file's bytes in place; the ROM's blocks count
    as loaded when the run ends outside the ROM (in the loader's stop after a bad block, or in
    the program)."""
    cmd = [path, "--exact", "--machine", str(machine), "--tape", tape, "--until", str(until)]
    for data, at in expect:
        cmd += ["--dump", "%d:%d" % (at, len(data))]
    r = subprocess.run(cmd, capture_output=True, text=True)
    pc = re.findall(r"PC=([0-9A-Fa-f]{4})", r.stdout)
    if r.returncode != 0 or not re.search(r"^REACHED", r.stdout, re.M):
        if not pc:
            return False, False, "status %d" % r.returncode
        return False, int(pc[-1], 16) >= 0x4000, "PC=%s" % pc[-1].upper()
    got = dump_bytes(r.stdout)
    for data, at in expect:
        if [got.get(at + i) for i in range(len(data))] != list(data):
            return False, True, "bytes differ at %d" % at
    return True, True, ""


def dump_bytes(text):
    """{address: byte} of every dump line `ADDR: XX XX ...` (hexadecimal)."""
    got = {}
    for m in re.finditer(r"^([0-9A-F]{4}): ((?:[0-9A-F]{2} ?)+)$", text, re.M):
        at = int(m.group(1), 16)
        for i, b in enumerate(m.group(2).split()):
            got[at + i] = int(b, 16)
    return got


def report(text, markdown):
    """The report on standard output, and into the file `markdown` when one is named."""
    sys.stdout.write(text)
    if markdown:
        with open(markdown, "w") as f:
            f.write(text)
