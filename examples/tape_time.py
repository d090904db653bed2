#!/usr/bin/env python3
"""Compares the playing time of a tape with that of the same files on a
standard-speed tape without compression.

    tape_time.py TAPE.tzx STANDARD.tzx FILE:ADDRESS...
    tape_time.py --blocks TAPE.tzx...

Writes STANDARD.tzx: the tape's first two blocks (the BASIC program and its
header), then for every FILE a code header (for its load address) and a data
block at the ROM's standard timing, uncompressed. Prints the playing time of both tapes, counted from the
pulse lengths and pauses of their blocks. With --blocks, prints each tape's blocks one by
one, with their times, pauses included.
"""
import os
import re
import sys


def loader_constants(path=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "loader",
                                       "turbo_timing.h")):
    """The plain numbers of the loader's hand-written constants, as {namespace: {name: value}}."""
    spaces, space = {}, None
    for line in open(path):
        m = re.match(r"\s*namespace (\w+) \{", line)
        if m:
            space = spaces.setdefault(m.group(1), {})
            continue
        m = re.match(r"\s*constexpr \w+ (\w+) = (\d+);", line)
        if m and space is not None:
            space[m.group(1)] = int(m.group(2))
    return spaces


CONSTANTS = loader_constants()
ROM = CONSTANTS["rom_timing"]
CLOCK = CONSTANTS["turbo_timing"]["clock_hz"]


def block_time(pilot, pilot_count, sync1, sync2, zero, one, data, used_bits, pause_ms):
    """T-states of one data block: pilot, sync, two pulses a bit, pause."""
    t = pilot * pilot_count + sync1 + sync2
    for i, byte in enumerate(data):
        bits = used_bits if i == len(data) - 1 else 8
        for b in range(bits):
            t += 2 * (one if byte & (0x80 >> b) else zero)
    return t + pause_ms * CLOCK // 1000


def tzx_blocks(tzx):
    """Yields (id, head fields, data) for the blocks 0x10 and 0x11 of a TZX file."""
    if tzx[:8] != b"ZXTape!\x1a":
        raise ValueError("not a TZX file")
    pos = 10
    while pos < len(tzx):
        bid = tzx[pos]
        if bid == 0x10:
            pause = tzx[pos + 1] | tzx[pos + 2] << 8
            n = tzx[pos + 3] | tzx[pos + 4] << 8
            data = tzx[pos + 5:pos + 5 + n]
            yield bid, {"pause": pause}, data
            pos += 5 + n
        elif bid == 0x11:
            h = tzx[pos + 1:pos + 19]
            w = lambda o: h[o] | h[o + 1] << 8
            n = h[15] | h[16] << 8 | h[17] << 16
            data = tzx[pos + 19:pos + 19 + n]
            yield bid, {"pilot": w(0), "sync1": w(2), "sync2": w(4), "zero": w(6), "one": w(8),
                        "pilot_count": w(10), "used_bits": h[12], "pause": w(13)}, data
            pos += 19 + n
        else:
            raise ValueError("block 0x%02X not handled" % bid)


def pulses(bid, f, data):
    """A block's (pilot, pilot count, sync1, sync2, zero, one, used bits): a standard-speed
    block's from the ROM's timing."""
    if bid == 0x10:
        pilots = ROM["header_pilot_count"] if data[0] < 128 else ROM["data_pilot_count"]
        return (ROM["pilot_pulse"], pilots, ROM["sync1_pulse"], ROM["sync2_pulse"],
                ROM["zero_pulse"], ROM["one_pulse"], 8)
    return (f["pilot"], f["pilot_count"], f["sync1"], f["sync2"], f["zero"], f["one"],
            f["used_bits"])


def is_rom_block(bid, f, data):
    """Whether the ROM's LD-BYTES reads the block: a standard-speed block, or a turbo block
    with the ROM's own pilot, sync and bit pulses (a shortened pilot tone is still the ROM's)."""
    p = pulses(bid, f, data)
    return p[0] == ROM["pilot_pulse"] and p[2:6] == (ROM["sync1_pulse"], ROM["sync2_pulse"],
                                                      ROM["zero_pulse"], ROM["one_pulse"])


def block_spans(tzx):
    """Per block (id, fields, data, start, data start, data end, end) in T-states from the
    tape's start: the block's pilot, its first data pulse, the end of its last data pulse, the
    end of its pause."""
    t, out = 0, []
    for bid, f, data in tzx_blocks(tzx):
        pilot, count, s1, s2, zero, one, used = pulses(bid, f, data)
        start = t
        first = t + pilot * count + s1 + s2
        whole = block_time(pilot, count, s1, s2, zero, one, data, used, f["pause"])
        end = t + whole
        out.append((bid, f, data, start, first, end - f["pause"] * CLOCK // 1000, end))
        t = end
    return out


def tzx_time(tzx):
    return sum(block_time(*pulses(bid, f, data)[:6], data, pulses(bid, f, data)[6], f["pause"])
               for bid, f, data in tzx_blocks(tzx))


def rom_block(flag, body, pause=1000):
    data = bytes((flag,)) + body
    check = 0
    for b in data:
        check ^= b
    data += bytes((check,))
    return bytes((0x10, pause & 0xFF, pause >> 8, len(data) & 0xFF, len(data) >> 8)) + data


def standard_tape(tzx, files):
    out = bytearray(b"ZXTape!\x1a\x01\x14")
    blocks = list(tzx_blocks(tzx))
    for bid, f, data in blocks[:2]:  # the BASIC program's header and contents
        out += rom_block(data[0], data[1:-1], f["pause"])
    for item in files:
        name, address = item.rsplit(":", 1)
        address = int(address, 0)
        body = open(name, "rb").read()
        label = os.path.basename(name)[:10].ljust(10).encode()
        n = len(body)
        header = bytes((3,)) + label + bytes((n & 0xFF, n >> 8, address & 0xFF, address >> 8,
                                               0, 0x80))
        out += rom_block(0x00, header) + rom_block(0xFF, body)
    return bytes(out)


def print_blocks(path):
    """Each block's kind, bytes and time (its pause included), then the whole tape's time."""
    tzx = open(path, "rb").read()
    print("%s:" % os.path.basename(path))
    for i, (bid, f, data, start, first, last, end) in enumerate(block_spans(tzx)):
        kind = "ROM speed" if is_rom_block(bid, f, data) else "turbo"
        what = ("header" if data[0] == 0 else "data") if kind == "ROM speed" else "flag %d" % data[0]
        print("  block %d: %s %s, %d bytes, pilot %d x %d T, pause %d ms: %.2f s" % (
            i + 1, kind, what, len(data), pulses(bid, f, data)[0], pulses(bid, f, data)[1],
            f["pause"], (end - start) / CLOCK))
    print("  whole tape: %.2f s; the last block's data ends at %.2f s" % (
        tzx_time(tzx) / CLOCK, block_spans(tzx)[-1][5] / CLOCK))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--blocks":
        for path in sys.argv[2:]:
            print_blocks(path)
        return 0
    if len(sys.argv) < 4:
        print("usage: tape_time.py TAPE.tzx STANDARD.tzx FILE:ADDRESS...\n"
              "       tape_time.py --blocks TAPE.tzx...")
        return 1
    tzx = open(sys.argv[1], "rb").read()
    std = standard_tape(tzx, sys.argv[3:])
    open(sys.argv[2], "wb").write(std)
    ours, theirs = tzx_time(tzx), tzx_time(std)
    print("%s: %.2f s (%d T-states)" % (os.path.basename(sys.argv[1]), ours / CLOCK, ours))
    print("%s: %.2f s (%d T-states)" % (os.path.basename(sys.argv[2]), theirs / CLOCK, theirs))
    print("ratio: %.2f" % (theirs / ours))
    return 0


if __name__ == "__main__":
    sys.exit(main())
