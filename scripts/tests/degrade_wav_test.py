#!/usr/bin/env python3
"""degrade_wav.py's faults on small generated square waves, against what the physics of each
fault says: a one- or two-pole low-pass and a DC offset move the edges by the step response's
crossing time, a dropout silences its span, noise has the power its SNR names, wow and flutter
move the edges where the integrated speed puts them, and the seed makes the file.

    degrade_wav_test.py DEGRADE_WAV.py
"""
import math
import os
import subprocess
import sys
import tempfile
import unittest
import wave

SCRIPT = None
RATE = 44100
AMPLITUDE = 64  # degrade_wav.py's default peak around 128


def write_wav(path, samples, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(samples))


def read_wav(path):
    with wave.open(path, "rb") as w:
        return list(w.readframes(w.getnframes()))


def square(half, count):
    """A wave as tape2wav writes one: low 0, high 255, HALF samples each level, from low."""
    out = []
    for k in range(count):
        out += [255 if k % 2 else 0] * half
    return out


def edges(samples):
    """(index, rising) of every sample that a reader takes for a new level (high: above 128)."""
    return [(i, samples[i] > 128) for i in range(1, len(samples))
            if (samples[i] > 128) != (samples[i - 1] > 128)]


class Degrade(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.n = 0

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, samples, *args):
        self.n += 1
        src = os.path.join(self.tmp.name, "in%d.wav" % self.n)
        dst = os.path.join(self.tmp.name, "out%d.wav" % self.n)
        write_wav(src, samples)
        subprocess.run([sys.executable, SCRIPT, *args, src, dst], check=True)
        return read_wav(dst)

    def test_no_fault_keeps_every_edge_and_dc_alone_moves_none(self):
        wave_in = square(40, 20)
        plain = self.run_script(wave_in)
        self.assertEqual(set(plain), {128 - AMPLITUDE, 128 + AMPLITUDE})
        self.assertEqual(edges(plain), edges(wave_in))
        for dc in ("-0.6", "0.6"):
            self.assertEqual(edges(self.run_script(wave_in, "--dc", dc)), edges(wave_in))

    def test_lowpass_then_dc_moves_edges_by_the_step_response(self):
        # The step response of N equal RC sections is the Erlang CDF: 1 - e^-x sum x^k/k!, x =
        # t/RC. A step from -1 to +1 crosses -DC when that CDF reaches (1 - DC) / 2.
        def crossing(level, order):
            lo, hi = 0.0, 50.0
            for _ in range(100):
                x = (lo + hi) / 2
                cdf = 1 - math.exp(-x) * sum(x ** k / math.factorial(k) for k in range(order))
                lo, hi = (x, hi) if cdf < level else (lo, x)
            return lo

        wave_in = square(80, 12)
        for order, hz, dc in ((1, 4000, -0.6), (1, 6000, 0.4), (2, 4000, -0.6), (2, 6000, 0.3)):
            with self.subTest(order=order, hz=hz, dc=dc):
                out = self.run_script(wave_in, "--lowpass", str(hz), "--order", str(order),
                                      "--dc", str(dc))
                # Each section's corner puts the row's -3 dB point at hz:
                # (1 + (hz/fc)^2)^-order = 1/2.
                rc = 1 / (2 * math.pi * hz / math.sqrt(2 ** (1 / order) - 1)) * RATE
                got, want = edges(out), edges(wave_in)
                self.assertEqual([r for _, r in got], [r for _, r in want])
                for (i, rising), (k, _) in zip(got, want):
                    level = (1 - dc) / 2 if rising else (1 + dc) / 2
                    # The filter sees the new level from sample k on: the crossing comes
                    # between the sample before it and this one.
                    late = crossing(level, order) * rc
                    self.assertLessEqual(abs(i - (k - 1 + late)), 1.0, (i, k, late))

    def test_dropout_silences_its_span(self):
        wave_in = square(10, 200)
        plain = self.run_script(wave_in)
        out = self.run_script(wave_in, "--dropout", "3@0.01", "--dropout", "0.5@0.04")
        spans = [(441, 441 + 132), (1764, 1764 + 22)]
        for i, (a, b) in enumerate(zip(plain, out)):
            inside = any(s <= i < e for s, e in spans)
            self.assertEqual(b, 128 - AMPLITUDE if inside else a, i)

    def test_noise_has_the_power_of_its_snr(self):
        wave_in = square(25, 3000)
        plain = self.run_script(wave_in)
        for snr in (10.0, 20.0):
            with self.subTest(snr=snr):
                out = self.run_script(wave_in, "--noise", str(snr))
                diff = [(b - a) / AMPLITUDE for a, b in zip(plain, out)]
                mean = sum(diff) / len(diff)
                power = sum(d * d for d in diff) / len(diff)
                self.assertLess(abs(mean), 0.01)
                self.assertLess(abs(10 * math.log10(1 / power) - snr), 0.2)

    def test_wow_and_flutter_move_edges_where_the_speed_takes_them(self):
        half = 20
        wave_in = square(half, 4410)  # 2 s
        for args, mods in ((("--wow", "10", "2"), [(0.10, 2.0)]),
                           (("--wow", "5", "1", "--flutter", "2", "15"), [(0.05, 1.0), (0.02, 15.0)])):
            with self.subTest(args=args):
                out = self.run_script(wave_in, *args)
                # Tape read by the output sample n: the speed integrated in small steps.
                step = 0.01
                pos, t, read = 0.0, 0.0, []
                for n in range(len(out)):
                    while t < n:
                        mid = (t + step / 2) / RATE
                        pos += step * (1 + sum(d * math.sin(2 * math.pi * f * mid)
                                               for d, f in mods))
                        t += step
                    read.append(pos)
                got = edges(out)
                self.assertGreater(len(got), 4000)
                for i, _ in got:
                    # The tape's edge at a multiple of half lies between the samples read
                    # before and at it (linear interpolation crosses halfway).
                    edge = round(read[i] / half) * half - 0.5
                    self.assertLessEqual(read[i - 1] - 0.02, edge, i)
                    self.assertLessEqual(edge, read[i] + 0.02, i)

    def test_dropouts_land_in_the_data_of_each_block_and_follow_the_seed(self):
        # A block as tape2wav writes one at 44.1 kHz: 300 pilot pulses of 2168 T-states (27
        # samples), two sync pulses, 2000 data pulses of 11 or 22 samples, then silence.
        block = square(27, 300) + [255] * 8 + [0] * 9
        for k in range(2000):
            block += [255 if k % 2 == 0 else 0] * (11 if (k // 2) % 3 else 22)
        first, end = 300 * 27 + 17, None
        end = len(block)
        wave_in = block + [0] * 4000
        out = self.run_script(wave_in, "--dropouts", "3:1", "--seed", "7")
        low = 128 - AMPLITUDE
        runs, i = [], 0
        while i < len(out):
            j = i
            while j < len(out) and out[j] == low:
                j += 1
            if j - i >= 44 and j < end:
                runs.append((i, j))
            i = j + 1
        self.assertTrue(1 <= len(runs) <= 3, runs)
        for a, b in runs:
            self.assertTrue(first <= a and b <= end + 22, (a, b))
        self.assertEqual(out, self.run_script(wave_in, "--dropouts", "3:1", "--seed", "7"))
        self.assertNotEqual(out, self.run_script(wave_in, "--dropouts", "3:1", "--seed", "8"))
        # --block picks one block of two: the other keeps every sample.
        plain = self.run_script(wave_in + block)
        second = self.run_script(wave_in + block, "--dropouts", "3:1", "--block", "2")
        self.assertEqual(second[:len(wave_in)], plain[:len(wave_in)])
        self.assertNotEqual(second[len(wave_in):], plain[len(wave_in):])
        noisy = self.run_script(wave_in, "--noise", "15", "--seed", "7")
        self.assertEqual(noisy, self.run_script(wave_in, "--noise", "15", "--seed", "7"))
        self.assertNotEqual(noisy, self.run_script(wave_in, "--noise", "15", "--seed", "8"))

    def test_bad_options_are_refused(self):
        for args in (["--wow", "100", "1"], ["--lowpass", "0"], ["--dropout", "3"],
                     ["--order", "0"]):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, SCRIPT, *args, "a.wav", "b.wav"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 2)
                self.assertIn("usage: degrade_wav.py", r.stderr)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
