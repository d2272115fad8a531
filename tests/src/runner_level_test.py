"""Level 23 of the synthetic image through the program: a corridor runner
and an orbiting box.

Building 0 stands on the level's corridor waypoint (950, 750), whose open
directions are +z and +x, and runs 5 units a frame. The driver stands at
(2330, 2130), so at each waypoint the runner prefers the axis on which the
driver is farther away, towards the driver, x on a tie: at (950, 750) +x
(1380 along x and along z); at the next waypoint, (1250, 750), +z, which
is open there (+z, +x, -x). The model below takes every step
from the level's first four waypoints (level 23: (1250, 750) +z +x -x,
(950, 750) +z +x, (1750, 750) +z +x -x, (2050, 750) +z -x) and the rule:
a waypoint counts within (c - 5, c + 5] on both axes, only the first one
in table order, and not the one visited last.

Building 1 orbits its home: the point (90, 0, 0) turned about the axis
(0.2, 0.7, 0.1) by an angle that rises 3 degrees a frame is its
displacement (within one unit per axis of the double-precision model, the
program's sums being in floats and truncated).

A waypoint at 1250 counts from x 1245 on (1250 lies in (1240, 1250]), so
the runner turns there.

The run: PORT_LEVEL=23, PORT_AUTOSTART=2, the digest, PORT_GFX_STRICT=1,
twice; both runs end with status 0 and write the same digest.
"""
import math
import os
import shutil
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from water_level_test import building_positions, from_last_still, run  # noqa: E402

RETRACES = 2100
LEVEL = 23
HOME0 = (950, 200, 750)
HOME1 = (3000, 300, 2600)
DRIVER = (2330, 2130)
SPEED = 5
ORBIT_STEP = 3
# Level 23's waypoints that the run can meet: x, z, open directions
# (1 +z, 2 -z, 4 +x, 8 -x), in table order.
WAYPOINTS = [(1250, 750, 13), (950, 750, 5), (1750, 750, 13), (2050, 750, 9)]
PZ, NZ, PX, NX = 1, 2, 4, 8
REVERSE = {PZ: NZ, NZ: PZ, PX: NX, NX: PX, 0: 0}
FALLBACK = {PZ: (PX, NX, NZ), NZ: (NX, PX, PZ), PX: (PZ, NZ, NX), NX: (NZ, PZ, PX)}
STEP = {PZ: (0, 1), NZ: (0, -1), PX: (1, 0), NX: (-1, 0)}


def choose(current, open_dirs, cx, cz):
    e, dz = DRIVER[0] - cx, DRIVER[1] - cz
    if abs(e) >= abs(dz):
        preferred = NX if e <= 0 else PX
    else:
        preferred = NZ if dz <= 0 else PZ
    usable = open_dirs & ~REVERSE[current]
    if usable & preferred:
        return preferred
    first, second, last = FALLBACK[preferred]
    for d in (first, second):
        if usable & d:
            return d
    return last


def runner_step(state):
    """One unpaused frame: (x, z, direction, last waypoint) -> the next."""
    x, z, direction, last = state
    for i, (wx, wz, open_dirs) in enumerate(WAYPOINTS):
        if x - 5 < wx <= x + 5 and z - 5 < wz <= z + 5:
            if i != last:
                last = i
                direction = choose(direction, open_dirs, x, z)
            break
    if direction:
        sx, sz = STEP[direction]
        x, z = x + sx * SPEED, z + sz * SPEED
    return (x, z, direction, last)


def orbit(angle):
    ax, ay, az = 0.2, 0.7, 0.1
    n = math.sqrt(ax * ax + ay * ay + az * az)
    ax, ay, az = ax / n, ay / n, az / n
    a = math.radians(angle)
    s, c = math.sin(a), math.cos(a)
    t = 1.0 - c
    return (90 * (ax * ax + c * (1 - ax * ax)), 90 * (ax * ay * t + az * s), 90 * (az * ax * t - ay * s))


def whole_units(positions):
    return [tuple(v // 32 for v in p) for p in positions]


class RunnerLevel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        image = os.path.join(cls.tmp, "synthetic.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
        cls.runs = [run(cls.tmp, "run%d" % k, image, LEVEL, RETRACES) for k in range(2)]
        digest = cls.runs[0][1]
        cls.b0 = from_last_still(whole_units(building_positions(digest, "b0", LEVEL)))
        cls.b1 = from_last_still(whole_units(building_positions(digest, "b1", LEVEL)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_runs_end_and_repeat_byte_for_byte(self):
        for done, _digest in self.runs:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.runs[0][1], self.runs[1][1])

    def test_the_runner_follows_the_corridor_and_turns_towards_the_driver(self):
        self.assertEqual(self.b0[0], HOME0)
        state = (HOME0[0], HOME0[2], 0, -1)
        for i, (x, y, z) in enumerate(self.b0[1:]):
            state = runner_step(state)
            self.assertEqual((x, y, z), (state[0], HOME0[1], state[1]), "line %d" % (i + 1))
        # It ran +x until the next waypoint came within 5, then turned onto
        # +z there.
        self.assertIn((1245, 200, 750 + 20 * SPEED), self.b0)
        self.assertNotIn((1250, 200, 750), self.b0)
        self.assertGreater(len(self.b0), 100)

    def test_building_1_orbits_its_home(self):
        self.assertGreater(len(self.b1), 100)
        moves = [(x - HOME1[0], y - HOME1[1], z - HOME1[2]) for x, y, z in self.b1]

        def near(angle, move):
            # The program truncates its float sums: less than a unit off,
            # and a hair more where the model sits on a whole number.
            return all(abs(m - e) < 1.01 for m, e in zip(move, orbit(angle)))

        starts = [k for k in range(0, 360, ORBIT_STEP) if all(near(k + ORBIT_STEP * i, moves[i]) for i in range(10))]
        self.assertEqual(len(starts), 1, starts)
        for i, move in enumerate(moves):
            self.assertTrue(near(starts[0] + ORBIT_STEP * i, move), "line %d: %s" % (i, move))


if __name__ == "__main__":
    unittest.main()
