"""A model of the bone animation written from its rules, for the tests:
the frame advance, the linear and spline samplers in single precision
(every step rounded through a 32-bit float, rounding half to even), the
16.16 matrix chain and the split layout. Shares the sine and cosine model of
fixed_math_test."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_math_test import add, cos12, f32, mul, sin12, sub  # noqa: E402


def rnd(x):
    return round(f32(x))  # Python rounds half to even


def trunc(x):
    return int(x)


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


# ---- the frame advance ----

class Slot:
    def __init__(self, **kw):
        self.phase = 0.0
        self.tension = 0.0
        self.loops_done = 0
        self.loop_count = 0xFFFF
        self.state = 1
        self.direction = 0
        self.end_mode = 0
        self.key = 0
        self.speed = 100
        self.interpolation = 0
        for k, v in kw.items():
            setattr(self, k, v)


def advance(slot, k, K, rate, u):
    """Returns (k, u); None for a trap."""
    S = K - 1
    delta = mul(float(slot.speed), f32(f32(rate) / 300.0))
    forever = slot.loop_count == 0xFFFF
    if slot.direction != 1:
        u = add(u, delta)
        w = trunc(u)
        k += w
        u = sub(u, float(w))
        if k >= S:
            if S <= 0:
                return None
            slot.loops_done = (slot.loops_done + k // S) & 0xFFFF
            if forever or slot.loops_done < slot.loop_count:
                if slot.end_mode == 0:
                    k %= S
                elif slot.end_mode == 1:
                    k, slot.direction, u = K - 2, 1, 1.0
                else:
                    return None
            else:
                slot.state, k, u = 0, K - 2, 1.0
                if slot.end_mode == 1:
                    slot.direction = 1
    else:
        u = sub(u, delta)
        if u <= 0.0:
            back = 1 - trunc(u)
            k -= back
            u = add(u, float(back))
        if k < 0:
            slot.loops_done += 1
            if forever or slot.loops_done < slot.loop_count:
                if slot.end_mode == 1:
                    k, slot.direction, u = 0, 0, 0.0
                elif slot.end_mode == 0:
                    if S == 0 or K == 0:
                        return None
                    k = (S - ((-k) % S)) % S
                else:
                    return None
            else:
                slot.state, k, u = 0, 0, 0.0
                slot.direction = 0 if slot.end_mode == 1 else 1
    slot.key, slot.phase = k, u
    return k, u


# ---- sampling ----

def spline_basis(t):
    t = f32(t)
    return [[-t, sub(2.0, t), sub(t, 2.0), t],
            [mul(2.0, t), sub(t, 3.0), sub(3.0, mul(2.0, t)), -t],
            [-t, 0.0, t, 0.0],
            [0.0, 1.0, 0.0, 0.0]]


def spline_keys(k, K):
    last = K - 1
    k2 = k + 1 - last if k + 1 >= last else k + 1
    k3 = k + 2 - last if k + 2 >= last else k + 2
    return [K - 2 if k == 0 else k - 1, k, k2, k3]


def spline_value(t, u, values):
    b = spline_basis(t)
    u = f32(u)
    u2 = mul(u, u)
    u3 = mul(u2, u)
    powers = [u3, u2, u, 1.0]
    v = 0.0
    for j in range(4):
        for p in range(4):
            v = add(v, mul(mul(b[p][j], float(values[j])), powers[p]))
    return v


def interpolate_angle(a, b, u):
    d = f32(float(b - a) / 16.0)
    if d < -2048.0:
        d = add(d, 4095.0)
    elif d > 2048.0:
        d = sub(d, 4095.0)
    r = add(f32(a / 16.0), mul(f32(u), d))
    if r < 0.0:
        r = add(r, 4095.0)
    elif r > 4095.0:
        r = sub(r, 4095.0)
    return rnd(mul(r, 16.0))


def pose(keys, k, u, interpolation=0, tension=0.0, K=None):
    """keys: per key nine ints (scale xyz, rotation xyz in sixteenths,
    translation xyz). Returns nine ints."""
    out = []
    if interpolation == 0:
        a, b = keys[k], keys[k + 1]
        for i in range(9):
            if 3 <= i < 6:
                out.append(interpolate_angle(a[i], b[i], u))
            else:
                out.append(a[i] + rnd(mul(float(b[i] - a[i]), f32(u))))
        return out
    ks = spline_keys(k, K)
    for i in range(9):
        out.append(rnd(spline_value(tension, u, [keys[j][i] for j in ks])))
    return out


# ---- matrices (16.16, row vectors) ----

ONE = 0x10000


def identity():
    return [[ONE if r == c else 0 for c in range(4)] for r in range(4)]


def multiply(m, a):
    """m := m x a."""
    return [[s32(sum(m[r][i] * a[i][c] for i in range(4)) >> 16) for c in range(4)] for r in range(4)]


def scale(x, y, z):
    m = identity()
    m[0][0], m[1][1], m[2][2] = x, y, z
    return m


def translate(x, y, z):
    m = identity()
    m[3][0], m[3][1], m[3][2] = x, y, z
    return m


def rotate(axis, angle):
    c, s = cos12(angle & 0xFFFF), sin12(angle & 0xFFFF)
    m = identity()
    if axis == 'x':
        m[1][1], m[1][2], m[2][1], m[2][2] = c, s, -s, c
    elif axis == 'y':
        m[0][0], m[0][2], m[2][0], m[2][2] = c, -s, s, c
    else:
        m[0][0], m[0][1], m[1][0], m[1][1] = c, s, -s, c
    return m


def bone_matrix(p, base=None, post=None):
    m = base or identity()
    if p[0:3] != [256, 256, 256]:
        m = multiply(m, scale(s32(p[0] << 8), s32(p[1] << 8), s32(p[2] << 8)))
    for i, axis in ((5, 'z'), (4, 'y'), (3, 'x')):
        if p[i] != 0:
            m = multiply(m, rotate(axis, (p[i] >> 4) & 0xFFFF))
    if p[6:9] != [0, 0, 0]:
        m = multiply(m, translate(s32(p[6] << 16), s32(p[7] << 16), s32(p[8] << 16)))
    return multiply(m, post or identity())


def split(m):
    e = [m[r][c] & 0xFFFFFFFF for r in range(4) for c in range(4)]
    words = [(e[2 * k] & 0xFFFF0000) | (e[2 * k + 1] >> 16) for k in range(8)]
    words += [((e[2 * k] << 16) & 0xFFFF0000) | (e[2 * k + 1] & 0xFFFF) for k in range(8)]
    return words


def unsplit(words):
    e = []
    for k in range(8):
        hi, lo = words[k], words[8 + k]
        e.append(s32((hi & 0xFFFF0000) | (lo >> 16)))
        e.append(s32(((hi & 0xFFFF) << 16) | (lo & 0xFFFF)))
    return [e[4 * r:4 * r + 4] for r in range(4)]


def matrix_bytes(words):
    return struct.pack("<16I", *words)
