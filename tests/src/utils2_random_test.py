"""The game's two random generators against a model written from their
rule: state = state x 1103515245 + 12345 (mod 2^32); f = the low 31 bits as
a single-precision float times 2^-31 (in single precision); v = a + (b - a)
x f in single precision; the draw is v + 0.5 in double precision, truncated
toward zero. The second generator starts at 637453.
"""
import os
import struct
import subprocess
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
TOOL = os.path.join(BINARY_DIR, "mq_random_draws")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def s32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def draws(state, a, b, count):
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        f = f32(f32(float(state & 0x7FFFFFFF)) * f32(2.0 ** -31))
        v = f32(f32(float(a)) + f32(f32(float(s32(b - a))) * f))
        out.append(int(v + 0.5))
    return out


CASES = [
    (0, 0, 100),
    (1, -50, 50),
    (0xDEADBEEF, 0, 1),
    (12345, -1000, -10),
    (0x7FFFFFFF, 3, 3),
    (99, 0, 4095),
    (0x80000000, -2000000, 2000000),
]


class RandomGenerators(unittest.TestCase):
    def test_draws_match_the_model(self):
        for seed, a, b in CASES:
            with self.subTest(seed=seed, a=a, b=b):
                done = subprocess.run([TOOL, str(seed), str(a), str(b), "200"], capture_output=True, text=True,
                                      check=True)
                first, second = done.stdout.splitlines()
                self.assertEqual([int(x) for x in first.split()], draws(seed, a, b, 200))
                self.assertEqual([int(x) for x in second.split()], draws(637453, a, b, 200))

    def test_draws_stay_in_range(self):
        done = subprocess.run([TOOL, "7", "-3", "9", "1000"], capture_output=True, text=True, check=True)
        for line in done.stdout.splitlines():
            values = [int(x) for x in line.split()]
            self.assertTrue(all(-3 <= v <= 9 for v in values))
            # Truncation toward zero: a negative lower bound is never drawn.
            self.assertEqual(set(values), set(range(-2, 10)))


if __name__ == "__main__":
    unittest.main()
