"""The SDK maths through mq_gu_dump against a model written here in plain
Python: doubles where the routines work in double, every single-precision
operation rounded to float32 (exact for + - * / and sqrt of float32 values)."""
import math
import os
import random
import struct
import subprocess
import sys
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
TOOL = os.path.join(BINARY_DIR, "mq_gu_dump")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def hexf(x):
    return "%08X" % bits(x)


INV_PI = float.fromhex("0x1.45f306dc9c883p-2")
PI_HIGH = float.fromhex("0x1.921fb5p+1")
PI_LOW = float.fromhex("0x1.110b4611a6263p-25")
P1 = float.fromhex("-0x1.55554bc83656dp-3")
P2 = float.fromhex("0x1.110ed3804c2a0p-7")
P3 = float.fromhex("-0x1.9f6ffeea56814p-13")
P4 = float.fromhex("0x1.5dbdf0e314bfep-19")
NAN_BITS = 0x7F810000


def round_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def poly(d):
    s = d * d
    return d + d * s * (((P4 * s + P3) * s + P2) * s + P1)


def model_sinf(x):
    """Returns the result's bits."""
    e = (bits(x) >> 22) & 0x1FF
    if e < 230:
        return bits(x)
    if e < 255:
        return bits(f32(poly(x)))
    if e < 310:
        n = round_away(x * INV_PI)
        d = x - n * PI_HIGH - n * PI_LOW
        r = f32(poly(d))
        return bits(-r if n % 2 else r)
    return NAN_BITS if math.isnan(x) else 0


def model_fcos(x):
    if bits(x) & 0x7FFFFFFF >= 0x4D800000:
        return NAN_BITS if math.isnan(x) else 0
    a = abs(x)
    n = round_away(a * INV_PI + 0.5)
    m = n - 0.5
    d = a - m * PI_HIGH - m * PI_LOW
    r = f32(poly(d))
    return bits(-r if n % 2 else r)


def fs(x):
    return from_bits(model_sinf(x))


def fc(x):
    return from_bits(model_fcos(x))


# Single-precision operations.
def add(a, b): return f32(a + b)
def sub(a, b): return f32(a - b)
def mul(a, b): return f32(a * b)
def div(a, b): return f32(a / b) if b != 0 else f32(math.copysign(math.inf, a) * math.copysign(1, b))
def sqrtf(a): return f32(math.sqrt(a))
def neg(a): return -a


def identity():
    return [[1.0 if i == j else 0.0 for j in range(4)] for i in range(4)]


def m_ortho(l, r, b, t, n, f, s):
    m = identity()
    m[0][0] = div(2.0, sub(r, l))
    m[1][1] = div(2.0, sub(t, b))
    m[2][2] = div(-2.0, sub(f, n))
    m[3][0] = div(neg(add(r, l)), sub(r, l))
    m[3][1] = div(neg(add(t, b)), sub(t, b))
    m[3][2] = div(neg(add(f, n)), sub(f, n))
    m[3][3] = 1.0
    return [[mul(v, s) for v in row] for row in m]


def m_perspective(fovy, aspect, near, far, scale):
    f = div(f32(fovy * (3.1415926 / 180.0)), 2.0)
    cot = div(fc(f), fs(f))
    m = identity()
    m[0][0] = div(cot, aspect)
    m[1][1] = cot
    m[2][2] = div(add(near, far), sub(near, far))
    m[2][3] = -1.0
    m[3][2] = div(mul(mul(2.0, near), far), sub(near, far))
    m[3][3] = 0.0
    m = [[mul(v, scale) for v in row] for row in m]
    total = add(near, far)
    if total <= 2.0:
        norm = 0xFFFF
    else:
        norm = int(131072.0 / total) or 1
    return m, norm


def normalize(x, y, z):
    k = div(1.0, sqrtf(add(add(mul(x, x), mul(y, y)), mul(z, z))))
    return mul(x, k), mul(y, k), mul(z, k)


def dot(a, b):
    return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]))


def m_lookat(eye, at, up):
    look = [sub(at[i], eye[i]) for i in range(3)]
    k = div(-1.0, sqrtf(dot(look, look)))
    look = [mul(v, k) for v in look]
    right = normalize(sub(mul(up[1], look[2]), mul(up[2], look[1])),
                      sub(mul(up[2], look[0]), mul(up[0], look[2])),
                      sub(mul(up[0], look[1]), mul(up[1], look[0])))
    up2 = normalize(sub(mul(look[1], right[2]), mul(look[2], right[1])),
                    sub(mul(look[2], right[0]), mul(look[0], right[2])),
                    sub(mul(look[0], right[1]), mul(look[1], right[0])))
    m = [[0.0] * 4 for _ in range(4)]
    for i in range(3):
        m[i][0], m[i][1], m[i][2], m[i][3] = right[i], up2[i], look[i], 0.0
    m[3] = [neg(dot(eye, right)), neg(dot(eye, up2)), neg(dot(eye, look)), 1.0]
    return m, right, up2


def light_bytes(right, up):
    out = bytearray()
    for colour, direction in (((0, 0, 0), right), ((0, 0x80, 0), up)):
        out += bytes(colour) + b"\0" + bytes(colour) + b"\0"
        out += bytes(int(min(mul(v, 128.0), 127.0)) & 0xFF for v in direction)
        out += b"\xEE"  # the direction pad is not written
        out += b"\xEE" * 4  # each light fills 16 bytes; the rest is not written
    return out.hex().upper()


def m_rotate(angle, x, y, z):
    x, y, z = normalize(x, y, z)
    a = mul(angle, f32(0.017453292))
    s, c = fs(a), fc(a)
    t = sub(1.0, c)
    m = identity()
    m[0][0] = add(mul(x, x), mul(c, sub(1.0, mul(x, x))))
    m[1][1] = add(mul(y, y), mul(c, sub(1.0, mul(y, y))))
    m[2][2] = add(mul(z, z), mul(c, sub(1.0, mul(z, z))))
    m[0][1] = add(mul(mul(x, y), t), mul(z, s))
    m[1][0] = sub(mul(mul(x, y), t), mul(z, s))
    m[1][2] = add(mul(mul(y, z), t), mul(x, s))
    m[2][1] = sub(mul(mul(y, z), t), mul(x, s))
    m[2][0] = add(mul(mul(z, x), t), mul(y, s))
    m[0][2] = sub(mul(mul(z, x), t), mul(y, s))
    return m


def m_cat(a, b):
    return [[add(add(add(add(0.0, mul(a[i][0], b[0][j])), mul(a[i][1], b[1][j])),
                     mul(a[i][2], b[2][j])), mul(a[i][3], b[3][j])) for j in range(4)]
            for i in range(4)]


def m_xfm(m, x, y, z):
    return [add(add(add(mul(m[0][c], x), mul(m[1][c], y)), mul(m[2][c], z)), m[3][c])
            for c in range(3)]


def fixed(v):
    """s15.16, truncated toward zero."""
    return int(mul(v, 65536.0)) & 0xFFFFFFFF


def m_f2l(m):
    flat = [v for row in m for v in row]
    words = [0] * 16
    for k in range(8):
        a, b = fixed(flat[2 * k]), fixed(flat[2 * k + 1])
        words[k] = (a & 0xFFFF0000) | (b >> 16)
        words[8 + k] = ((a << 16) & 0xFFFFFFFF) | (b & 0xFFFF)
    return words


def signed(w):
    return w - (1 << 32) if w & 0x80000000 else w


def m_l2f(words):
    flat = []
    for k in range(8):
        flat.append(f32(signed((words[k] & 0xFFFF0000) | (words[8 + k] >> 16))) / 65536.0)
        flat.append(f32(signed(((words[k] << 16) & 0xFFFFFFFF) | (words[8 + k] & 0xFFFF))) / 65536.0)
    return [flat[i * 4:i * 4 + 4] for i in range(4)]


def mhex(m):
    return [hexf(v) for row in m for v in row]


def whex(words):
    return ["%08X" % w for w in words]


class GuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rng = random.Random(1)

    def run_tool(self, commands):
        text = "".join(" ".join(str(p) for p in command) + "\n" for command in commands)
        result = subprocess.run([TOOL], input=text, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), len(commands))
        return [line.split()[1:] for line in lines]

    def assertRows(self, commands, expected):
        for command, got, want in zip(commands, self.run_tool(commands), expected):
            self.assertEqual(got, want, " ".join(str(p) for p in command))

    def f(self, lo, hi):
        return f32(self.rng.uniform(lo, hi))

    def test_sine_table_entries_and_quadrants(self):
        table = [math.floor(32767 * math.sin(i * math.pi / 2046)) for i in range(1024)]
        for i, value in ((0, 0), (1, 50), (2, 100), (13, 654), (256, 12551), (512, 23187),
                         (1020, 32766), (1022, 32766), (1023, 32767)):
            self.assertEqual(table[i], value)
        commands = [("sins", i << 4) for i in range(1024)]
        self.assertRows(commands, [[str(v)] for v in table])

        def quadrant(angle):
            i = (angle >> 4) & 0x3FF
            if angle & 0x4000:
                i = 1023 - i
            return -table[i] if angle & 0x8000 else table[i]
        angles = [0, 0x4000, 0x8000, 0xC000, 0x3FFF, 0x7FFF, 0xFFFF] + \
                 [self.rng.randrange(0x10000) for _ in range(500)]
        commands = [("sins", a) for a in angles] + [("coss", a) for a in angles]
        expected = [[str(quadrant(a))] for a in angles] + \
                   [[str(quadrant((a + 0x4000) & 0xFFFF))] for a in angles]
        self.assertRows(commands, expected)
        self.assertEqual(self.run_tool([("sins", 0x4000), ("sins", 0xC000), ("coss", 0),
                                        ("sins", 0x8000)]),
                         [["32767"], ["-32767"], ["32767"], ["0"]])

    def test_sinf_and_fcos_bit_for_bit(self):
        values = [0.0, -0.0, 1e-8, -1e-8, 2.0 ** -12, 2.0 ** -13, 0.5, 1.0, 1.4999999, 1.5, 2.0,
                  3.1415927, -3.1415927, 100.0, 12345.678, 2.0 ** 27, 2.0 ** 28 - 16, 2.0 ** 28,
                  3e8, -3e8, math.inf, -math.inf, math.nan]
        values += [self.rng.uniform(-10, 10) for _ in range(2000)]
        values += [self.rng.uniform(-1e6, 1e6) for _ in range(500)]
        values += [math.ldexp(1.0, self.rng.randrange(-30, 30)) * self.rng.choice((1, -1))
                   for _ in range(200)]
        values = [f32(v) for v in values]
        commands = [("sinf", hexf(v)) for v in values] + [("fcos", hexf(v)) for v in values]
        expected = [["%08X" % model_sinf(v)] for v in values] + \
                   [["%08X" % model_fcos(v)] for v in values]
        self.assertRows(commands, expected)

    def test_sinf_and_fcos_edge_values(self):
        rows = self.run_tool([("sinf", hexf(1e-8)), ("sinf", hexf(3e8)), ("fcos", "7FC00000"),
                              ("sinf", "7FC00000"), ("fcos", hexf(0.0)), ("sinf", hexf(f32(math.pi / 2)))])
        self.assertEqual(rows[0], [hexf(1e-8)])
        self.assertEqual(rows[1], ["00000000"])
        self.assertEqual(rows[2], ["7F810000"])
        self.assertEqual(rows[3], ["7F810000"])
        self.assertEqual(rows[4], [hexf(1.0)])
        self.assertAlmostEqual(from_bits(int(rows[5][0], 16)), 1.0, places=6)

    def builder_cases(self):
        """(command, float arguments, expected float matrix, extra fields)."""
        cases = [("ident", [], identity(), [])]
        for _ in range(40):
            x, y, z = self.f(-500, 500), self.f(-500, 500), self.f(-500, 500)
            m = identity()
            m[3][0], m[3][1], m[3][2] = x, y, z
            cases.append(("translate", [x, y, z], m, []))
            m = identity()
            m[0][0], m[1][1], m[2][2] = x, y, z
            cases.append(("scale", [x, y, z], m, []))
            v = [self.f(-300, -1), self.f(1, 300), self.f(-240, -1), self.f(1, 240),
                 self.f(1, 50), self.f(100, 5000), self.f(0.1, 4)]
            cases.append(("ortho", v, m_ortho(*v), []))
            v = [self.f(10, 120), self.f(0.5, 2.5), self.f(0.5, 50), self.f(100, 20000), self.f(0.5, 2)]
            m, norm = m_perspective(*v)
            cases.append(("perspective", v, m, [str(norm)]))
            v = [self.f(-720, 720)] + [self.f(-2, 2) for _ in range(3)]
            cases.append(("rotate", v, m_rotate(*v), []))
            eye = [self.f(-3000, 3000) for _ in range(3)]
            at = [self.f(-3000, 3000) for _ in range(3)]
            up = [self.f(-0.3, 0.3), f32(1.0), self.f(-0.3, 0.3)]
            m, right, up2 = m_lookat(eye, at, up)
            cases.append(("lookat", eye + at + up, m, []))
            cases.append(("lookatreflect", eye + at + up, m, [light_bytes(right, up2)]))
        return cases

    def test_float_builders(self):
        cases = self.builder_cases()
        commands = [(name, *[hexf(v) for v in args]) for name, args, _, _ in cases]
        self.assertRows(commands, [mhex(m) + extra for _, _, m, extra in cases])

    def test_fixed_point_builders_convert_the_float_matrix(self):
        cases = [c for c in self.builder_cases()]
        commands = [(name + "_l", *[hexf(v) for v in args]) for name, args, _, _ in cases]
        self.assertRows(commands, [whex(m_f2l(m)) + extra for _, _, m, extra in cases])

    def test_perspective_norm(self):
        cases = [((1.0, 1.0), "65535"), ((10.0, 1000.0), "129"), ((0.5, 1.5), "65535"),
                 ((1.0, 1.5), "52428"), ((100000.0, 100000.0), "1")]
        commands = [("perspective", hexf(45.0), hexf(1.0), hexf(n), hexf(f), hexf(1.0))
                    for (n, f), _ in cases]
        rows = self.run_tool(commands)
        for row, (_, norm) in zip(rows, cases):
            self.assertEqual(row[16], norm)

    def test_cat_xfm_and_conversions(self):
        def rand_matrix():
            return [[self.f(-8, 8) for _ in range(4)] for _ in range(4)]
        commands, expected = [], []
        for _ in range(50):
            a, b = rand_matrix(), rand_matrix()
            args = mhex(a) + mhex(b)
            for name in ("cat", "cat_into_a", "cat_into_b"):
                commands.append((name, *args))
                expected.append(mhex(m_cat(a, b)))
            x, y, z = self.f(-100, 100), self.f(-100, 100), self.f(-100, 100)
            commands.append(("xfm", *mhex(a), hexf(x), hexf(y), hexf(z)))
            expected.append([hexf(v) for v in m_xfm(a, x, y, z)])
            commands.append(("f2l", *mhex(a)))
            expected.append(whex(m_f2l(a)))
            words = m_f2l(a)
            commands.append(("l2f", *whex(words)))
            expected.append(mhex(m_l2f(words)))
            wb = m_f2l(b)
            commands.append(("catl", *whex(words), *whex(wb)))
            expected.append(whex(m_f2l(m_cat(m_l2f(words), m_l2f(wb)))))
            commands.append(("xfml", *whex(words), hexf(x), hexf(y), hexf(z)))
            expected.append([hexf(v) for v in m_xfm(m_l2f(words), x, y, z)])
        self.assertRows(commands, expected)

    def test_split_layout_of_one_element(self):
        m = identity()
        m[0][0] = -1.5
        m[0][1] = 2.25
        rows = self.run_tool([("f2l", *mhex(m))])
        words = [int(w, 16) for w in rows[0]]
        self.assertEqual(words[0], 0xFFFE0002)   # integer halves of -1.5 and 2.25
        self.assertEqual(words[8], 0x80004000)   # their fraction halves
        back = self.run_tool([("l2f", *rows[0])])[0]
        self.assertEqual(back[:2], [hexf(-1.5), hexf(2.25)])

    def test_rotation_quarter_turn(self):
        got = [from_bits(int(w, 16)) for w in self.run_tool([("rotate", hexf(90.0), hexf(0.0),
                                                               hexf(0.0), hexf(2.0))])[0]]
        # A quarter turn about z takes the row vector (1, 0, 0) to (0, 1, 0).
        self.assertAlmostEqual(got[0], 0.0, places=6)
        self.assertAlmostEqual(got[1], 1.0, places=6)
        self.assertAlmostEqual(got[4], -1.0, places=6)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
