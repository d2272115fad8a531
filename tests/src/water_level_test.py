"""Level 54 of the synthetic image through the program: its water moves the
two boxes of model 26. Building 0 follows path row 0 on the water: each
frame its (dx, dz) from home is the next step of the path (a cardinal
spline of tension 0.5 over the row's points, phase 20 a frame) and its y is
32 x the water's height at the displaced point for one wave counter that
rises by one a frame. Building 1 bobs: its y is home + 32 x truncate(20 x
sin(n / 5)) for a counter n rising by one a frame. The model below is
written from the rules in single precision. The level's start holds the
world still (the boxes wait at their first step), so the steps are counted
from the last still line.

The run: PORT_LEVEL=54, PORT_AUTOSTART=2, the digest, PORT_GFX_STRICT=1,
twice; both runs end with status 0 and write the same digest.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

RETRACES = 2100
# The level's start, play and its end's modes: the world moves in each.
MOVING_MODES = (0x2000, 0x4, 0x4000000)
LEVEL = 54
HOME0 = (2700, 258, 3400)
HOME1 = (3000, 300, 2600)
# Path row 0: the closed path's five points (the sixth repeats the first).
PATH0 = [(-260, 340), (-400, -400), (300, -460), (600, -40), (280, 440)]
SPEED0 = 20
# Level 54's water row.
X0, Z0, X1, Z1, COLUMNS, ROWS, BASE, AMP_X, AMP_Z = 1649, 1759, 3779, 5061, 20, 20, 258, 40, 33
TIME_X, TIME_Z, WAVE_X, WAVE_Z = 20.0, 14.0, 100.0, 73.0


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def sinf(v):
    return f32(math.sin(v))


def wave(y, amplitude, counter, time, at, wavelength):
    arg = f32(f32(f32(counter) / f32(time)) + f32(at / f32(wavelength)))
    return int(f32(f32(y) + f32(amplitude * sinf(arg))))


def water_height(counter, x, z):
    w = f32((X1 - X0) / f32(COLUMNS))
    d = f32((Z1 - Z0) / f32(ROWS))
    at_x = f32(f32(f32(f32(x - X0) / w) + 1.0) * w)
    at_z = f32(f32(f32(f32(z - Z0) / d) + 1.0) * d)
    y = wave(BASE, AMP_X, counter, TIME_X, at_x, WAVE_X)
    return wave(y, AMP_Z, counter, TIME_Z, at_z, WAVE_Z)


def cardinal(p0, p1, p2, p3, t, s=0.5):
    c3 = int(-s * p0 + (2 - s) * p1 + (s - 2) * p2 + s * p3)
    c2 = int(2 * s * p0 + (s - 3) * p1 + (3 - 2 * s) * p2 - s * p3)
    c1 = int(-s * p0 + s * p2)
    total = f32(f32(f32(f32(c3 * t) * t) * t) + f32(f32(c2 * t) * t))
    return int(f32(f32(total + f32(c1 * t)) + p1))


def path_step(k):
    """(dx, dz) after k frames of path row 0 (k = 0: the start)."""
    segment, phase = 0, 0
    for _ in range(k):
        phase += SPEED0
        if phase > 999:
            phase = 0
            segment = 0 if segment >= len(PATH0) - 1 else segment + 1
    t = f32(phase / 1000.0)
    points = [PATH0[(segment - 1 + j) % len(PATH0)] for j in range(4)]
    return tuple(cardinal(*(p[axis] for p in points), t) for axis in range(2))


def bob(n):
    return int(f32(20.0 * sinf(f32(n / 5.0))))


def run(folder, name, image, level=LEVEL, retraces=RETRACES):
    """Plays level from its start for retraces; (the run, its digest)."""
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(level), PORT_GFX_STRICT="1",
               PORT_DIGEST=name + ".digest")
    command = [os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(retraces),
               "--save", name + ".eep", image]
    done = subprocess.run(command, capture_output=True, text=True, env=env, cwd=folder, timeout=600)
    with open(os.path.join(folder, name + ".digest"), "rb") as f:
        return done, f.read()


def building_positions(digest, key, level=LEVEL):
    """The building's position at each of the level's controller reads
    (a digest line gives a key only when it changed), from its first."""
    out, value = [], None
    for line in digest.decode().splitlines()[1:]:
        fields = line.split()
        if int(fields[2]) != level or int(fields[1], 16) not in MOVING_MODES:
            continue
        for field in fields[4:]:
            if field.startswith(key + "="):
                value = tuple(int(v) for v in field.split("/")[1].split(","))
        if value is not None:
            out.append(value)
    return out


def from_last_still(positions):
    """From the last of the leading positions that stay as they are (the
    level's start holds the world still): then one step a line."""
    start = next(i for i in range(len(positions) - 1) if positions[i + 1] != positions[i])
    return positions[start:]


class WaterLevel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        image = os.path.join(cls.tmp, "synthetic.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
        cls.runs = [run(cls.tmp, "run%d" % k, image) for k in range(2)]
        digest = cls.runs[0][1]
        cls.b0 = from_last_still(building_positions(digest, "b0"))
        cls.b1 = from_last_still(building_positions(digest, "b1"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_runs_end_and_repeat_byte_for_byte(self):
        for done, _digest in self.runs:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.runs[0][1], self.runs[1][1])

    def test_building_0_rides_path_row_0_on_the_water(self):
        self.assertGreater(len(self.b0), 100)
        steps = [(x // 32 - HOME0[0], z // 32 - HOME0[2]) for x, _y, z in self.b0]
        for x, _y, z in self.b0:
            self.assertEqual((x % 32, z % 32), (0, 0))
        first = next(k for k in range(251) if path_step(k) == steps[0])
        for i, step in enumerate(steps):
            self.assertEqual(step, path_step(first + i), "line %d" % i)
        # The height: one wave counter, one a frame (the water moves after
        # the buildings in a frame, so a moving frame reads the counter the
        # frame before left).
        points = [(HOME0[0] + dx, HOME0[2] + dz) for dx, dz in steps][1:]
        heights = [y for _x, y, _z in self.b0][1:]
        counters = [c for c in range(3000)
                    if all(water_height(c + i, *points[i]) * 32 == heights[i] for i in range(30))]
        self.assertEqual(len(counters), 1, counters)
        for i, (x, z) in enumerate(points):
            self.assertEqual(heights[i], 32 * water_height(counters[0] + i, x, z), "line %d" % i)

    def test_building_1_bobs_over_its_home(self):
        self.assertGreater(len(self.b1), 100)
        for x, _y, z in self.b1:
            self.assertEqual((x, z), (HOME1[0] * 32, HOME1[2] * 32))
        dys = [(y - HOME1[1] * 32) for _x, y, _z in self.b1]
        for dy in dys:
            self.assertEqual(dy % 32, 0)
        starts = [n for n in range(1000) if all(32 * bob(n + i) == dys[i] for i in range(20))]
        self.assertTrue(starts, dys[:20])
        for i, dy in enumerate(dys):
            self.assertEqual(dy, 32 * bob(starts[0] + i), "line %d" % i)


if __name__ == "__main__":
    unittest.main()
