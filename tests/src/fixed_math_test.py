"""The fixed-point trigonometry against a model written from its rules, in
single precision emulated by rounding every step through a 32-bit float
(exact for +, - and * of floats): sine and cosine by the folded series,
rounded half to even; the arcsine interpolated on floor(asin(i/1024) turns)
with the fine end table; the arctangent at the known rows.
"""
import math
import os
import struct
import subprocess
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
TOOL = os.path.join(BINARY_DIR, "mq_fixed_math_dump")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


TWO_PI = f32(6.2831854820251465)
PI = f32(3.1415927410125732)
HALF_PI = f32(1.5707963705062866)
STEP = f32(0.0015339808305725455)
C2, C6, C24, C120, C720, C5040, C40320 = (f32(1 / n) for n in (2, 6, 24, 120, 720, 5040, 40320))


def mul(a, b):
    return f32(a * b)


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def reduce(a):
    d = abs(mul(float(a & 0xFFF), STEP))
    while d > TWO_PI:
        d = sub(d, TWO_PI)
    return d


def fold(d):
    c = sub(TWO_PI, d) if d > PI else d
    return (sub(PI, c), True) if c > HALF_PI else (c, False)


def to_int(v):
    return round(mul(v, 65536.0))  # Python rounds half to even


def cos12(a):
    e, past = fold(reduce(a))
    x2 = mul(e, e)
    x4 = mul(x2, x2)
    inner = sub(add(mul(x4, C24), sub(1.0, mul(x2, C2))), mul(mul(x2, x4), C720))
    v = add(mul(mul(x4, x4), C40320), inner)
    return to_int(-v if past else v)


def sin12(a):
    d = reduce(a)
    f, _ = fold(d)
    x2 = mul(f, f)
    x4 = mul(x2, x2)
    v = mul(sub(add(mul(x4, C120), sub(1.0, mul(x2, C6))), mul(mul(x2, x4), C5040)), f)
    return to_int(-v if d > PI else v)


ASIN = [math.floor(math.asin(i / 1024) / (2 * math.pi) * 65536) for i in range(1025)]
ASIN_FINE = [
    15923, 15926, 15930, 15934, 15937, 15941, 15945, 15949, 15953, 15957, 15961, 15965, 15969,
    15973, 15977, 15981, 15985, 15990, 15994, 15998, 16003, 16007, 16012, 16016, 16021, 16025,
    16030, 16035, 16040, 16045, 16050, 16055, 16060, 16065, 16071, 16076, 16082, 16087, 16093,
    16099, 16105, 16111, 16117, 16124, 16130, 16137, 16144, 16151, 16159, 16166, 16174, 16182,
    16191, 16200, 16209, 16219, 16230, 16241, 16254, 16267, 16283, 16301, 16325, 16383,
]


def asin_fraction(f):
    if f >= 65472:
        return ASIN_FINE[f & 63]
    i = f >> 6
    return ASIN[i] + (((ASIN[i + 1] - ASIN[i]) * (f & 63)) >> 6)


# Ratios whose results follow from the table's known rows alone.
ATAN_KNOWN = [(0, 0), (0x100, 40), (0x200, 81), (0x1000, 650), (0x8000, 4831), (0x10000, 8186),
              (0x20000, 11543), (0x30000, 13024), (0x3FF00, 13823), (0x40000, 13823),
              (0x400FF, 13825), (0xFFFFFFFF, 13825), (0x3FF80, 13824)]


class FixedMathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run([TOOL] + [hex(r) for r, _ in ATAN_KNOWN], check=True,
                             capture_output=True, text=True).stdout
        cls.got = {}
        for line in out.splitlines():
            name, arg, value = line.split()
            cls.got[(name, int(arg))] = int(value)

    def test_series_reference_points(self):
        # Hand-checked values: the series' own truncation shows at a quarter turn.
        cases = [("cos", 0, 65536), ("sin", 0, 0), ("cos", 1, 65536), ("sin", 1, 101),
                 ("cos", 100, 64766), ("sin", 100, 10014), ("cos", 512, 46341),
                 ("sin", 512, 46341), ("cos", 1024, 2), ("sin", 1024, 65526),
                 ("cos", 2048, -65536), ("cos", 3072, -2), ("sin", 3072, -65526),
                 ("cos", 4096, 65536), ("sin", 4097, 101)]
        for name, a, want in cases:
            with self.subTest(name=name, angle=a):
                self.assertEqual(self.got[(name, a)], want)

    def test_every_angle_matches_the_model(self):
        for a in range(4098):
            self.assertEqual(self.got[("cos", a)], cos12(a), "cos12(%d)" % a)
            self.assertEqual(self.got[("sin", a)], sin12(a), "sin12(%d)" % a)

    def test_every_fraction_matches_the_model(self):
        for f in range(65537):
            self.assertEqual(self.got[("asin", f)], asin_fraction(f), "asin_fraction(%d)" % f)
        for f, want in [(0, 0), (64, 10), (65535, 16383), (65471, 15920), (65472, 15923),
                        (65536, 15923)]:
            self.assertEqual(self.got[("asin", f)], want, "asin_fraction(%d)" % f)

    def test_atan_at_known_rows(self):
        for r, want in ATAN_KNOWN:
            self.assertEqual(self.got[("atan", r)], want, "atan_ratio(%#x)" % r)


if __name__ == "__main__":
    unittest.main()
