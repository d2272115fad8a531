"""Level 44 of the synthetic image, one of the wide-view levels, through the
program (PORT_AUTOSTART=2, PORT_LEVEL=44, an input script, the per-frame
trace and a screenshot every SHOT_EVERY retraces from SHOT_FROM on, from the software
renderer): the driver stands on the
kind-4 vehicle's spot and enters it at once; A is held from frame 1 (the
throttle, and never released, so that the start light grants no boost) and
the stick pushed right in frames TURN.

- The level's camera set-up reaches the driving: kind 4's gear rows are
  doubled at its spawn, so until the turn every line's speed equals this
  file's model of rows (-360, 0, 6), (0, 160, 6), (160, 280, 4),
  (280, 380, 2), (380, 500, 2) with traction 4, the clamp at one and a half
  times the outer bands and friction 1, and the speed passes kind 4's
  undoubled top of 250;
- the turn rate loses a third: with the stick at 80 the facing heading
  turns by 75 + 75 / -3 = 50 a frame (75 on the other levels);
- building model 186 stands at (1800, 0, 1400) and casts its square ground
  shadow (the 64 x 64 intensity-alpha texture 3969, black at alpha 14/15
  under primitive alpha 200) on level 0's red floor: a picture of the level
  holds, at the foot of the building's violet, a solid patch (at least 10 x 6
  pixels, 100 in all) of the floor's red darkened to a third or less, which
  neither the floor nor the thin tyre tracks make; the trace's building
  columns show it standing throughout.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image  # noqa: E402

LEVEL = 44
RETRACES = 1800
SHOT_EVERY = 30
SHOT_FROM = 900
TURN = (60, 69)
SCRIPT = "1 %d 8000 0 0\n%d %d 8000 80 0\n" % (TURN[0] - 1, TURN[0], TURN[1])
FLOOR_RED = (255, 0, 0)
GEAR_ROWS = [(-360, 0, 6), (0, 160, 6), (160, 280, 4), (280, 380, 2), (380, 500, 2)]
UNDOUBLED_TOP = 250
TURN_STEP = 75 + int(75 / -3)
# Trace columns.
FRAME, KIND, HEADING, SPEED = 0, 1, 6, 8
BUILDING_DESTROYED = 21


def throttle_step(speed):
    """One frame of kind 4 with the throttle full on flat ground."""
    if speed < 0:
        speed += 20
    elif speed <= GEAR_ROWS[4][1]:
        step = next((row[2] for row in GEAR_ROWS if row[0] <= speed <= row[1]), 0)
        speed = speed + 4 * step if step else speed - 6
    low = GEAR_ROWS[0][0] + (GEAR_ROWS[0][0] >> 1)
    high = GEAR_ROWS[4][1] + (GEAR_ROWS[4][1] >> 1)
    speed = max(low, min(high, speed))
    return max(speed - 1, 0) if speed >= 0 else min(speed + 1, 0)


def read_bmp(path):
    """(width, height, rows of (r, g, b) top row first) of a 24- or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    step = bits // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        line = offset + (abs(height) - 1 - y if height > 0 else y) * stride
        rows.append([(data[line + x * step + 2], data[line + x * step + 1], data[line + x * step])
                     for x in range(width)])
    return width, abs(height), rows


def largest_patch(points):
    """The largest 4-connected set among points."""
    left, best = set(points), set()
    while left:
        todo, patch = [left.pop()], set()
        while todo:
            x, y = todo.pop()
            patch.add((x, y))
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in left:
                    left.remove(n)
                    todo.append(n)
        if len(patch) > len(best):
            best = patch
    return best


class WideViewLevel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        image = make_synthetic_image(os.path.join(folder, "synthetic.z64"))
        script = os.path.join(folder, "drive.script")
        with open(script, "w") as f:
            f.write(SCRIPT)
        trace = os.path.join(folder, "drive.trace")
        cls.shots = os.path.join(folder, "shot")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(LEVEL), PORT_AUTOSTART="2", PORT_GFX_STRICT="1",
                   PORT_LEVEL_SCRIPT=script, PORT_LEVEL_TRACE=trace, PORT_SHOT_EVERY=str(SHOT_EVERY), PORT_SHOT_FROM=str(SHOT_FROM))
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                   str(RETRACES), "--save", os.path.join(folder, "save.eep"), "--screenshot",
                                   cls.shots, image], capture_output=True, text=True, env=env, timeout=300)
        with open(trace) as f:
            cls.rows = [tuple(int(v) for v in line.split(",")) for line in f.read().splitlines()]
        cls.pictures = sorted(p for p in os.listdir(folder) if p.startswith("shot"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_run_ends_well(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertTrue(self.rows)

    def driving(self):
        return [r for r in self.rows if r[KIND] == 4]

    def test_the_doubled_gear_rows_carry_the_speed_past_the_undoubled_top(self):
        rows = [r for r in self.driving() if r[FRAME] < TURN[0]]
        self.assertGreater(len(rows), 40)
        speed = 0
        for r in rows:
            speed = throttle_step(speed)
            self.assertEqual(r[SPEED], speed, "frame %d" % r[FRAME])
        self.assertGreater(max(r[SPEED] for r in rows), UNDOUBLED_TOP + 7)

    def test_the_turn_rate_loses_a_third(self):
        rows = self.driving()
        steps = [(rows[k][HEADING] - rows[k + 1][HEADING]) % 4096 for k in range(len(rows) - 1)
                 if TURN[0] <= rows[k][FRAME] < TURN[1] + 1]
        turned = [s for s in steps if s]
        self.assertGreaterEqual(len(turned), TURN[1] - TURN[0])
        self.assertEqual(set(turned), {TURN_STEP})
        before = [r[HEADING] for r in rows if r[FRAME] < TURN[0]]
        self.assertEqual(set(before), {0})

    def test_the_surface_building_casts_its_shadow(self):
        self.assertTrue(all(r[BUILDING_DESTROYED] == 0 for r in self.rows))
        shadowed = 0
        for name in self.pictures:
            _w, _h, rows = read_bmp(os.path.join(self.tmp.name, name))
            violet = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
                      if p[2] > 150 and p[0] > p[1] + 40 and p[2] > p[0]]
            if not violet or sum(row.count(FLOOR_RED) for row in rows) < len(rows) * len(rows[0]) // 2:
                continue
            dark = {(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
                    if 0 < p[0] * 3 <= FLOOR_RED[0] and p[1] == 0 and p[2] == 0}
            patch = largest_patch(dark)
            if len(patch) < 100:
                continue
            xs, ys = [x for x, _ in patch], [y for _, y in patch]
            self.assertGreaterEqual(max(xs) - min(xs), 10, name)
            self.assertGreaterEqual(max(ys) - min(ys), 6, name)
            # At the building's foot: the patch lies within 20 pixels of its violet.
            near = min(max(abs(x - vx), abs(y - vy)) for x, y in patch for vx, vy in violet)
            self.assertLessEqual(near, 20, name)
            shadowed += 1
        self.assertGreater(shadowed, 0, self.pictures)

if __name__ == "__main__":
    unittest.main()
