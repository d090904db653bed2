#!/usr/bin/env python3
"""Degrades a tape recording (a WAV that tape2wav writes) with the faults of a worn cassette.

    degrade_wav.py [options] IN.wav OUT.wav

Faults (any mix; each one left out is not applied):
  --noise SNR_DB         white Gaussian noise, SNR_DB below the power of the square wave
  --wow DEPTH_PCT RATE   slow periodic speed change: the speed is 1 + DEPTH/100 * sin(2 pi RATE t)
  --flutter DEPTH_PCT RATE   the same, faster (10-20 Hz) and shallower; may be given with --wow
  --lowpass HZ           a low-pass whose -3 dB point is HZ: ORDER equal one-pole (RC) sections
  --order N              the low-pass's number of sections (default 1)
  --dc FRACTION          a DC offset of FRACTION of the peak, added behind the low-pass
  --dropout MS@SECONDS   silence MS milliseconds from SECONDS into the output (may be repeated)
  --dropouts COUNT:MS    COUNT dropouts of MS milliseconds in the data of every block, at
                         places drawn from the seed
  --block N              --dropouts only in the Nth block found (from 1)
  --seed N               the seed of the noise and of the dropouts' places (default 1)
  --amplitude A          the peak of the written square wave around 128 (default 64, which
                         leaves room for a DC offset and noise before the samples clip)

IN.wav is a mono recording of two levels, the lower one also being the level of its silences
(tape2wav writes 8-bit samples of 0 and 255). The faults apply in this order: the speed
changes (the tape's own time is bent, the signal read back by linear interpolation), the
dropouts (the span takes the level of silence), the low-pass, the DC offset, the noise. OUT.wav
is 8-bit mono at IN.wav's rate, 128 the middle: a reader takes a sample above 128 for high.
Peak means the square wave's amplitude, half the step between its two levels; the noise's SNR
is measured against that wave's power, the peak squared. The same options and seed give the
same file, byte for byte. A DC offset alone moves no edge: the square wave crosses the middle
in one sample either way; behind a low-pass the slow edges cross it late (rising, for a
negative offset) or early.

Blocks, for --dropouts, are found in the signal: a pilot tone of at least 256 pulses of
1950 to 2400 T-states (at 3.5 MHz), then the block's data up to the last edge before 5 ms
without one.
"""
import argparse
import array
import math
import random
import sys
import wave

CLOCK_HZ = 3500000


def read_wav(path):
    """The samples of a mono WAV scaled to -1 (its low level) and +1 (its high level), and its rate."""
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1:
            raise ValueError("%s: not a mono recording" % path)
        width, rate, frames = w.getsampwidth(), w.getframerate(), w.readframes(w.getnframes())
    if width == 1:
        raw = array.array("B", frames)
        raw = [v - 128 for v in raw]
    elif width == 2:
        raw = array.array("h")
        raw.frombytes(frames)
        if sys.byteorder == "big":
            raw.byteswap()
    else:
        raise ValueError("%s: %d-byte samples are not handled" % (path, width))
    if not raw:
        raise ValueError("%s: no samples" % path)
    lo, hi = min(raw), max(raw)
    if lo == hi:
        raise ValueError("%s: a single level, no signal" % path)
    mid, half = (lo + hi) / 2.0, (hi - lo) / 2.0
    return [(v - mid) / half for v in raw], rate


def write_wav(path, x, rate, amplitude):
    out = array.array("B", bytes(len(x)))
    for i, v in enumerate(x):
        s = int(math.floor(128.0 + amplitude * v + 0.5))
        out[i] = 0 if s < 0 else 255 if s > 255 else s
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(out.tobytes())


def bend_speed(x, rate, mods):
    """The signal as played with the speed 1 + sum(depth * sin(2 pi f t)): output time t reads
    the tape at t + sum(depth / (2 pi f) * (1 - cos(2 pi f t)))."""
    n, out = len(x), []
    last = n - 1
    terms = [(d, 2 * math.pi * f / rate, d * rate / (2 * math.pi * f)) for d, f in mods]
    i = 0
    while True:
        p = float(i)
        for d, w, k in terms:
            p += k * (1.0 - math.cos(w * i))
        if p > last:
            break
        j = int(p)
        frac = p - j
        a = x[j]
        out.append(a if frac == 0.0 or j == last else a + (x[j + 1] - a) * frac)
        i += 1
    return out


def lowpass(x, rate, hz, order):
    """ORDER one-pole sections in a row, each an RC whose step response it follows exactly at
    the samples; each section's corner is set so that the whole row is 3 dB down at HZ."""
    corner = hz / math.sqrt(2.0 ** (1.0 / order) - 1.0)
    alpha = 1.0 - math.exp(-2.0 * math.pi * corner / rate)
    for _ in range(order):
        y = x[0]
        out = []
        for v in x:
            y += alpha * (v - y)
            out.append(y)
        x = out
    return x


def find_blocks(x, rate):
    """(first, end) sample spans of the blocks' data: behind each pilot tone, up to the last
    edge before a gap of 5 ms."""
    edges = [i for i in range(1, len(x)) if (x[i] > 0) != (x[i - 1] > 0)]
    lo, hi = 1950.0 * rate / CLOCK_HZ, 2400.0 * rate / CLOCK_HZ
    gap = 0.005 * rate
    spans, k = [], 0
    while k + 1 < len(edges):
        run = k
        while run + 1 < len(edges) and lo <= edges[run + 1] - edges[run] <= hi:
            run += 1
        if run - k >= 256:
            first = run + 2  # the two sync pulses
            end = first
            while end + 1 < len(edges) and edges[end + 1] - edges[end] < gap:
                end += 1
            if end > first:
                spans.append((edges[first], edges[end]))
            k = end
        else:
            k = run + 1
    return spans


def drop(x, first, length):
    for i in range(max(first, 0), min(first + length, len(x))):
        x[i] = -1.0


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="degrade_wav.py", usage="%(prog)s [options] IN.wav OUT.wav",
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter, add_help=True)
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--noise", type=float, metavar="SNR_DB")
    p.add_argument("--wow", type=float, nargs=2, metavar=("DEPTH_PCT", "RATE"))
    p.add_argument("--flutter", type=float, nargs=2, metavar=("DEPTH_PCT", "RATE"))
    p.add_argument("--lowpass", type=float, metavar="HZ")
    p.add_argument("--order", type=int, default=1)
    p.add_argument("--dc", type=float, metavar="FRACTION")
    p.add_argument("--dropout", action="append", default=[], metavar="MS@SECONDS")
    p.add_argument("--dropouts", metavar="COUNT:MS")
    p.add_argument("--block", type=int)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--amplitude", type=float, default=64.0)
    a = p.parse_args(argv)
    for name in ("wow", "flutter"):
        v = getattr(a, name)
        if v and (not 0 <= v[0] < 100 or v[1] <= 0):
            p.error("--%s: the depth lies in 0 to 100 and the rate above 0" % name)
    if a.lowpass is not None and a.lowpass <= 0:
        p.error("--lowpass: the corner lies above 0 Hz")
    if a.order < 1:
        p.error("--order: at least 1")
    if not 0 < a.amplitude <= 127:
        p.error("--amplitude: above 0, at most 127")
    try:
        a.dropout = [(float(ms), float(at)) for ms, at in (d.split("@") for d in a.dropout)]
        if a.dropouts:
            count, ms = a.dropouts.split(":")
            a.dropouts = (int(count), float(ms))
    except ValueError:
        p.error("--dropout is MS@SECONDS and --dropouts COUNT:MS")
    return a


def main(argv):
    a = parse_args(argv)
    x, rate = read_wav(a.input)
    mods = [(v[0] / 100.0, v[1]) for v in (a.wow, a.flutter) if v and v[0] > 0]
    if mods:
        x = bend_speed(x, rate, mods)
    for ms, at in a.dropout:
        drop(x, int(round(at * rate)), int(round(ms * rate / 1000.0)))
    if a.dropouts:
        count, ms = a.dropouts
        length = int(round(ms * rate / 1000.0))
        rng = random.Random("dropouts %d" % a.seed)
        blocks = find_blocks(x, rate)
        if a.block is not None:
            if not 1 <= a.block <= len(blocks):
                raise ValueError("--block %d: the recording has %d blocks" % (a.block, len(blocks)))
            blocks = [blocks[a.block - 1]]
        for first, end in blocks:
            for _ in range(count):
                drop(x, rng.randrange(first, max(first + 1, end - length)), length)
    if a.lowpass:
        x = lowpass(x, rate, a.lowpass, a.order)
    if a.dc:
        x = [v + a.dc for v in x]
    if a.noise is not None:
        sigma = 10.0 ** (-a.noise / 20.0)
        g = random.Random("noise %d" % a.seed).gauss
        x = [v + g(0.0, sigma) for v in x]
    write_wav(a.output, x, rate, a.amplitude)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError, EOFError, wave.Error) as e:
        print("degrade_wav.py: %s" % e, file=sys.stderr)
        sys.exit(1)
