#!/usr/bin/env python3
"""tape_time.py's block times and tzxwarp.py's turbo scaling, against tzxlist (libspectrum's
reader) on the example's three tapes.

    tape_time_test.py EXAMPLE_DIR

EXAMPLE_DIR holds the tapes examples/build.sh writes (game.tzx, game_fast.tzx,
game_digital.tzx, standard.tzx).
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import tape_time  # noqa: E402

TZXWARP = os.path.join(HERE, "..", "..", "scripts", "tzxwarp.py")
EXAMPLE = None
TAPES = ("game.tzx", "game_fast.tzx", "game_digital.tzx", "standard.tzx")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tzxlist(path):
    """Per block tzxlist's duration (s) and its pulses (pilot, sync1, sync2, zero, one) when it
    lists them; and the total."""
    out = subprocess.run(["tzxlist", path], capture_output=True, text=True, check=True).stdout
    blocks = []
    for text in out.split("--= Block #")[1:]:
        d = float(re.search(r"Block duration: ([\d.]+) sec", text).group(1))
        p = re.search(r"pilot pulses of (\d+) tstates\s+Sync pulses of (\d+) and (\d+) tstates"
                      r"\s+Data bits are (\d+) \(reset\) and (\d+) \(set\)", text)
        blocks.append((d, tuple(int(v) for v in p.groups()) if p else None))
    total = re.search(r"Total tape duration: ([\d.]+) sec", out)
    return blocks, float(total.group(1)) if total else None


class BlockTimes(unittest.TestCase):
    def test_each_block_lasts_as_tzxlist_says(self):
        for name in TAPES:
            path = os.path.join(EXAMPLE, name)
            with self.subTest(tape=name):
                listed, _ = tzxlist(path)
                spans = tape_time.block_spans(read(path))
                self.assertEqual(len(spans), len(listed))
                for (bid, f, data, start, first, last, end), (d, _) in zip(spans, listed):
                    self.assertLess(start, first)
                    self.assertLess(first, last)
                    self.assertLessEqual(last, end)
                    self.assertAlmostEqual((end - start) / tape_time.CLOCK, d, delta=0.006)

    def test_rom_blocks_are_those_of_the_roms_pulses(self):
        rom = (2168, 667, 735, 855, 1710)  # the ROM's SAVE timing
        for name in TAPES:
            path = os.path.join(EXAMPLE, name)
            with self.subTest(tape=name):
                listed, _ = tzxlist(path)
                blocks = list(tape_time.tzx_blocks(read(path)))
                kinds = [tape_time.is_rom_block(*b) for b in blocks]
                self.assertEqual(kinds, [p is None or p == rom for _, p in listed])
                # Every tape starts with the BASIC program's header and data at ROM speed;
                # only standard.tzx has no turbo block.
                self.assertEqual(kinds[:2], [True, True])
                self.assertEqual(all(kinds), name == "standard.tzx")


class TurboScale(unittest.TestCase):
    def test_turbo_pulses_scaled_rom_blocks_kept(self):
        for name in ("game.tzx", "game_fast.tzx"):
            path = os.path.join(EXAMPLE, name)
            with self.subTest(tape=name), tempfile.TemporaryDirectory() as work:
                out = os.path.join(work, "warped.tzx")
                subprocess.run([sys.executable, TZXWARP, path, out, "--turbo-scale", "0.8"],
                               check=True)
                before, _ = tzxlist(path)
                after, _ = tzxlist(out)
                self.assertEqual(len(before), len(after))
                for (_, p), (_, q), b in zip(before, after,
                                             tape_time.tzx_blocks(read(path))):
                    if tape_time.is_rom_block(*b):
                        self.assertEqual(p, q)
                    else:
                        self.assertEqual(q, tuple(max(1, round(v * 0.8)) for v in p))


if __name__ == "__main__":
    EXAMPLE = sys.argv.pop(1)
    unittest.main()
