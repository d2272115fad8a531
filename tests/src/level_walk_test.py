"""The driver walks on level 2 of the synthetic image: the harness's "level"
scenario with PORT_LEVEL=2, an input script (stick y 80 from frame 5) and the
per-frame trace (frame, currentDigger, enterRequest, x, y, z, heading,
travelHeading, speed, the airborne bytes, the deflection window), kind 0 on
control method 1 (stick y the throttle, stick x the turn).

- Until the first wall contact (the window no longer open) every trace line
  equals this file's model of the driver's move, written from the rules: the
  speed bands, friction, slope, the advance and the ground step on the
  level's terrain (flat at y 0 to z 1200, a ramp to y 50 at z 1400, flat);
- for 600 frames more: z short of the wall at z 1600, no point airborne, y =
  (ground under point 1 + ground under point 2) >> 1, |speed| <= 150;
- two runs give byte-identical traces and PORT_PACE files.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_math_test import cos12, sin12  # noqa: E402

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
RETRACES = 2400
WALK_FROM = 5
WALL_Z = 1600 * 32
OPEN = (0, 4095)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def round_even(x):
    return int(round(x))


# The level's terrain (whole units): two triangles a strip, as the image has them.
STRIPS = [(0, 0, 1200, 0), (1200, 0, 1400, 50), (1400, 50, 4096, 50)]
TERRAIN = [t for z0, y0, z1, y1 in STRIPS
           for t in (((0, y0, z0), (4096, y0, z0), (0, y1, z1)), ((4096, y0, z0), (4096, y1, z1), (0, y1, z1)))]
TERRAIN = [tuple(tuple(32 * c for c in v) for v in t) for t in TERRAIN]
NO_HEIGHT = 99999999


def point_in(x, z, t):
    (x1, _, z1), (x2, _, z2), (x3, _, z3) = t
    if not (min(x1, x2, x3) <= x <= max(x1, x2, x3) and min(z1, z2, z3) <= z <= max(z1, z2, z3)):
        return False
    ax, az, bx, bz, cx, cz = map(float, (x1, z1, x2, z2, x3, z3))
    u = f32(f32(f32(f32(bx + cx) / 2.0) + ax) / 2.0)
    v = f32(f32(f32(f32(bz + cz) / 2.0) + az) / 2.0)

    def cross(ax, az, bx, bz, px, pz):
        return f32(f32(f32(bx - ax) * f32(pz - az)) - f32(f32(bz - az) * f32(px - ax)))

    def same(p, i):
        return p == 0.0 or (p > 0 and i > 0) or (p < 0 and i < 0)

    return all(same(cross(a[0], a[1], b[0], b[1], float(x), float(z)), cross(a[0], a[1], b[0], b[1], u, v))
               for a, b in (((ax, az), (bx, bz)), ((ax, az), (cx, cz)), ((bx, bz), (cx, cz))))


def plane_height(x, z, t):
    (x1, y1, z1), (x2, y2, z2), (x3, y3, z3) = t
    d = (x1 - x3) * (z1 - z2) - (z1 - z3) * (x1 - x2)
    if d == 0:
        return -9999999
    a = (z1 - z3) * (y1 - y2) - (z1 - z2) * (y1 - y3)
    b = (x1 - x2) * (y1 - y3) - (x1 - x3) * (y1 - y2)
    n = a * x + b * z - 1000 * d - (a * x2 + b * z2 + d * y2)
    return round_even(abs(n / (2000.0 * d)) * 2000.0) - 1000


def ground(x, z, ref):
    """The terrain's nearest height to ref + 120 under (x, z); ref when none."""
    r = ref + 120
    best = NO_HEIGHT
    for t in TERRAIN:
        if point_in(x, z, t):
            h = plane_height(x, z, t)
            if abs(r - h) <= abs(r - best):
                best = h
    return max(ref if best == NO_HEIGHT else best, 0)


OFFSETS = [(30, 30), (-30, 30), (30, -30)]


def rotate_point(x, z, a):
    c, s = cos12(a), sin12(a)
    return ((x * c) >> 16) + ((z * s) >> 16), ((z * c) >> 16) - ((x * s) >> 16)
GEARS = [(-40, 0, 2), (0, 40, 2), (40, 60, 2), (60, 80, 2), (80, 100, 2)]


def throttle(speed, stick_y):
    """The speed after the stick's throttle: inside the reach of stick_y, the
    speed's band step four times, or -6 outside every band."""
    if stick_y > 0 and 0 <= speed <= GEARS[4][1] * stick_y // 80:
        step = next((step for lo, hi, step in GEARS if lo <= speed <= hi), None)
        return speed + (4 * step if step else -6)
    return speed


def friction(speed):
    """The speed after the ground's friction of 3 a frame, towards 0."""
    return min(speed + 3, 0) if speed < 0 else max(speed - 3, 0)
GRAVITY = f32(-2.0 * 4.0)


class Driver:
    """The driver's move on heading 0 with the stick's y."""

    def __init__(self, x, z):
        self.x, self.z = x, z
        self.heights = [[ground(x + ox, z + oz, 0)] * 3 for ox, oz in OFFSETS]
        self.y = (self.heights[1][0] + self.heights[2][0]) >> 1
        self.speed = 0
        self.slope = 0.0

    def update(self, stick_y):
        s = throttle(self.speed, stick_y)
        self.speed = s
        if s != 0:
            self.slope = f32(float(self.heights[0][0] - self.heights[0][1]) / float(s))
        s = max(-60, min(150, s))
        a = self.heights[1][0] - self.heights[2][0]
        b = self.heights[0][0] - self.heights[2][0]
        dh = a if abs(a) > abs(b) else b
        n = s + round_even(f32(f32(dh / 60.0) * -4.0))
        n = friction(n)
        self.speed = n
        e = abs(self.slope)
        dist = f32(n / f32(2.0 * e)) if e >= 1.0 else f32(n * f32(1.0 - f32(e / 2.0)))
        d = 0 if n == 0 else round_even(dist)
        self.z += (65536 * d) >> 16
        new = []
        for i, (ox, oz) in enumerate(OFFSETS):
            f, l = self.heights[i][0], self.heights[i][1]
            o = ground(self.x + ox, self.z + oz, f)
            predicted = f + min(f - l, 576) + round_even(GRAVITY)
            assert predicted - 30 < o, "the model's walk never leaves the ground"
            new.append(o)
        for i in range(3):
            self.heights[i] = [new[i]] + self.heights[i][:2]
        self.y = ((new[1] + new[2]) & 0xFFFFFFFF) >> 1


def run(tmp, name, script):
    image = os.path.join(tmp, "synthetic.z64")
    if not os.path.exists(image):
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_image.py"), image], check=True)
    script_path = os.path.join(tmp, name + ".script")
    with open(script_path, "w") as f:
        f.write("".join("%d %d %x %d %d\n" % line for line in script))
    trace = os.path.join(tmp, name + ".trace")
    pace = os.path.join(tmp, name + ".pace")
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="2", PORT_AUTOSTART="2", PORT_PACE=pace,
               PORT_LEVEL_SCRIPT=script_path, PORT_LEVEL_TRACE=trace)
    done = subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--frames", str(RETRACES), image],
                          capture_output=True, text=True, env=env, timeout=600)
    with open(trace, "rb") as f:
        trace_bytes = f.read()
    with open(pace, "rb") as f:
        pace_bytes = f.read()
    rows = [tuple(int(v) for v in line.split(",")) for line in trace_bytes.decode().splitlines()]
    return done, rows, trace_bytes, pace_bytes


class LevelWalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        script = [(WALK_FROM, 100000, 0, 0, 80)]
        cls.walks = [run(cls.tmp.name, "walk%d" % k, script) for k in range(2)]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_runs_end_and_repeat_byte_for_byte(self):
        for done, _rows, _t, _p in self.walks:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.walks[0][2], self.walks[1][2])
        self.assertEqual(self.walks[0][3], self.walks[1][3])

    def test_the_walk_follows_the_model_until_the_wall(self):
        _done, rows, _t, _p = self.walks[0]
        self.assertTrue(rows, "no trace lines")
        first = rows[0]
        self.assertEqual(first[1:3], (0, 0))
        driver = Driver(2048 * 32, 1000 * 32)
        compared = 0
        touched = None
        for k, row in enumerate(rows):
            frame = row[0]
            if k > 0:
                # The line at a frame's start holds the last frame's update.
                driver.update(80 if rows[k - 1][0] >= WALK_FROM else 0)
            if (row[12], row[13]) != OPEN:
                touched = k
                break
            expected = (0, 0, driver.x, driver.y, driver.z, 0, 0, driver.speed, 0, 0, 0)
            if k == 0:
                # Before the first update: the place the last spawn published,
                # the kind-8 vehicle's (its spawn runs one update).
                expected = (0, 0, 2600 * 32, 0, 1050 * 32, 0, 0, 0, 0, 0, 0)
            self.assertEqual(row[1:12], expected, "frame %d" % frame)
            compared += 1
        self.assertIsNotNone(touched, "the walk never reached the wall")
        self.assertGreater(compared, 150)
        # The ramp was climbed on the way.
        self.assertEqual(rows[touched - 1][4], 50 * 32)

    def test_after_the_wall_the_driver_stays_short_of_it_on_the_ground(self):
        _done, rows, _t, _p = self.walks[0]
        touched = next(k for k, row in enumerate(rows) if (row[12], row[13]) != OPEN)
        after = rows[touched:touched + 600]
        self.assertEqual(len(after), 600)
        for row in after:
            frame, x, y, z, speed = row[0], row[3], row[4], row[5], row[8]
            self.assertLess(z, WALL_Z, frame)
            self.assertEqual(row[9:12], (0, 0, 0), frame)
            self.assertLessEqual(abs(speed), 150, frame)
            self.assertEqual(row[6] & 4095, row[6], frame)
            p1 = rotate_point(*OFFSETS[1], row[6])
            p2 = rotate_point(*OFFSETS[2], row[6])
            g1 = ground(x + p1[0], z + p1[1], y)
            g2 = ground(x + p2[0], z + p2[1], y)
            self.assertEqual(y, (g1 + g2) >> 1, frame)


if __name__ == "__main__":
    unittest.main()
