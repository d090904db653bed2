#!/usr/bin/env python3
"""Copies a TZX with its timing changed, to try a tape at the edges of what loads.

usage: tzxwarp.py IN.tzx OUT.tzx [--scale F] [--turbo-scale F] [--pause-after BLOCK:MS]...
                  [--lead MS]

  --scale F              every pulse and pause lasts F times as long (0.8244 is a tape at
                         121.3% of its speed); standard-speed blocks become turbo blocks of the
                         ROM's timing scaled, so their bytes and pause stay as they were
  --turbo-scale F        the same for the turbo blocks (0x11) alone, pauses kept; a 0x11 block
                         with the ROM's own pilot, sync and bit pulses (a ROM block with a
                         shortened pilot tone) is a ROM block and keeps its pulses
  --pause-after BLOCK:MS MS more pause behind block BLOCK (counted from 0), after any scaling
  --lead MS              a pause of MS ahead of the tape's first block

Only blocks 0x10 and 0x11 are changed; every other block is copied as it is.
"""
import argparse
import struct
import sys

ROM_PILOT, ROM_SYNC1, ROM_SYNC2, ROM_ZERO, ROM_ONE = 2168, 667, 735, 855, 1710


def blocks(data):
    if data[:8] != b"ZXTape!\x1a":
        sys.exit("not a TZX file")
    pos = 10
    while pos < len(data):
        bid = data[pos]
        if bid == 0x10:
            n = 5 + struct.unpack_from("<H", data, pos + 3)[0]
        elif bid == 0x11:
            n = 19 + (struct.unpack_from("<I", data, pos + 16)[0] & 0xFFFFFF)
        elif bid == 0x20:
            n = 3
        elif bid == 0x30:
            n = 2 + data[pos + 1]
        elif bid == 0x32:
            n = 3 + struct.unpack_from("<H", data, pos + 1)[0]
        else:
            sys.exit("block 0x%02x is not handled" % bid)
        yield bid, data[pos:pos + n]
        pos += n


def turbo(pilot, s1, s2, zero, one, count, used, pause, payload):
    return (bytes([0x11]) + struct.pack("<HHHHHHBH", pilot, s1, s2, zero, one, count, used, pause) +
            struct.pack("<I", len(payload))[:3] + payload)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("inp")
    ap.add_argument("out")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--turbo-scale", type=float, default=1.0)
    ap.add_argument("--pause-after", action="append", default=[])
    ap.add_argument("--lead", type=int, default=0)
    a = ap.parse_args()
    extra = {}
    for p in a.pause_after:
        b, ms = p.split(":")
        extra[int(b)] = extra.get(int(b), 0) + int(ms)
    data = open(a.inp, "rb").read()
    out = bytearray(data[:10])
    if a.lead:
        out += bytes([0x20]) + struct.pack("<H", a.lead)
    s = a.scale

    def r(v, f):
        return max(1, int(round(v * f)))

    for i, (bid, blk) in enumerate(blocks(data)):
        if bid == 0x10:
            pause, n = struct.unpack_from("<HH", blk, 1)
            payload = blk[5:5 + n]
            count = 8063 if payload and payload[0] < 128 else 3223
            pause = int(round(pause * s)) + extra.get(i, 0)
            if s == 1.0:
                out += bytes([0x10]) + struct.pack("<HH", pause, n) + payload
            else:
                out += turbo(r(ROM_PILOT, s), r(ROM_SYNC1, s), r(ROM_SYNC2, s), r(ROM_ZERO, s),
                             r(ROM_ONE, s), count, 8, pause, payload)
        elif bid == 0x11:
            pilot, s1, s2, zero, one, count, used, pause = struct.unpack_from("<HHHHHHBH", blk, 1)
            rom = (pilot, s1, s2, zero, one) == (ROM_PILOT, ROM_SYNC1, ROM_SYNC2, ROM_ZERO, ROM_ONE)
            f = s if rom else s * a.turbo_scale
            payload = blk[19:]
            pause = int(round(pause * s)) + extra.get(i, 0)
            out += turbo(r(pilot, f), r(s1, f), r(s2, f), r(zero, f), r(one, f), count, used, pause,
                         payload)
        else:
            out += blk
    open(a.out, "wb").write(out)


if __name__ == "__main__":
    main()
