"""Level 1 of the synthetic image played to its end: the driver walks off the
platform (y 300, up to z 1400) along heading 3584, falls onto model 10 and
rams it, walks on into the switch building (model 56) and wins.

Through `mq_harness level` (PORT_LEVEL=1, PORT_AUTOSTART=2, an input script
of stick y 80 from frame 5, kind 0 on control method 1) with the per-frame
trace and its building columns:
- until the platform's edge every line equals this file's model of the walk
  on flat ground (the speed bands, friction, the advance along the heading);
- in the one frame the driver first touches model 10, airborne: part 1 at
  100 (the ram rule), part 2 falling, the building destroyed, levelPoints up
  by its 1500 points, once and for the rest of the run; the switch building
  takes no damage; all_targets_destroyed is 1 throughout (no target);
- the run's last play frame ends with loop_done 8, levelWon and the pause
  request, and the PORT_PACE mode column goes from 0x4 straight to 0x8;
- two runs give byte-identical traces and pace files.

Through the program itself (PORT_AUTOSTART=2 holds the stick forward on the
default control method): the gameplay digest's levelPoints key goes from 0 to
1500 once in mode 0x4, the pace file's mode goes from 0x4 to 0x8, and two
runs give byte-identical digests and pace files. Each run starts from a fresh
save of its own.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixed_math_test import cos12, sin12  # noqa: E402
from level_walk_test import friction, throttle  # noqa: E402

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
HARNESS_RETRACES = 1200
PROGRAM_RETRACES = 2800
WALK_FROM = 5
START = (2048 * 32, 300 * 32, 1000 * 32)
HEADING = 3584
EDGE_Z = 1400 * 32
POINTS = 1500
OPEN = (0, 4095)
MODE_PLAY, MODE_OUTCOME = 0x4, 0x8

# Trace columns.
FRAME, X, Y, Z, HEAD, TRAVEL, SPEED = 0, 3, 4, 5, 6, 7, 8
AIRBORNE = slice(9, 12)
WINDOW = slice(12, 14)
POINTS_COL, LOOP_DONE, WON, PAUSE, ALL_TARGETS, BYTE161, LOST = 14, 15, 16, 17, 18, 19, 20
# Model 10 (two parts): destroyed, damage 1-2, falling 1-2; model 56: destroyed, damage, falling.
M10_DESTROYED, M10_DAMAGE1, M10_DAMAGE2, M10_FALLING1, M10_FALLING2 = 21, 22, 23, 24, 25
M56 = slice(26, 29)


class FlatWalk:
    """The driver's walk with the stick's y on flat ground (no slope)."""

    def __init__(self):
        self.x, self.y, self.z = START
        self.speed = 0

    def update(self, stick_y):
        n = friction(max(-60, min(150, throttle(self.speed, stick_y))))
        self.speed = n
        # Heading 3584: quarter 3072-4095, r = 512: x -= cos, z += sin.
        r = HEADING % 1024
        self.x -= (cos12(r) * n) >> 16
        self.z += (sin12(r) * n) >> 16


def make_image(folder):
    image = os.path.join(folder, "synthetic.z64")
    if not os.path.exists(image):
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_image.py"), image], check=True)
    return image


def pace_modes(data):
    return [int(line.split(",")[3], 16) for line in data.decode().splitlines()[1:]]


def run_and_read(folder, name, command, variables, files):
    """Runs command on a fresh image and save; returns its result and the
    bytes of each file named by variables (PORT_* -> suffix)."""
    image = make_image(folder)
    paths = {v: os.path.join(folder, name + suffix) for v, suffix in files}
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="1", PORT_AUTOSTART="2", PORT_GFX_STRICT="1",
               **variables, **paths)
    done = subprocess.run(command + ["--headless", "--deterministic", "--save", os.path.join(folder, name + ".eep"),
                                     image], capture_output=True, text=True, env=env, timeout=600)
    out = [done]
    for v, _suffix in files:
        with open(paths[v], "rb") as f:
            out.append(f.read())
    return tuple(out)


def harness_run(folder, name):
    """(result, trace, pace) of the scripted walk."""
    script = os.path.join(folder, "walk.script")
    with open(script, "w") as f:
        f.write("%d 100000 0 0 80\n" % WALK_FROM)
    return run_and_read(folder, name, [HARNESS, "level", "--frames", str(HARNESS_RETRACES)],
                        {"PORT_LEVEL_SCRIPT": script}, [("PORT_LEVEL_TRACE", ".trace"), ("PORT_PACE", ".pace")])


def program_run(folder, name):
    """(result, digest, pace) of the program's own run."""
    return run_and_read(folder, name, [PROGRAM, "--frames", str(PROGRAM_RETRACES)], {},
                        [("PORT_DIGEST", ".digest"), ("PORT_PACE", ".pace")])


def trace_rows(data):
    return [tuple(int(v) for v in line.split(",")) for line in data.decode().splitlines()]


class BuildingsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.walks = [harness_run(cls.tmp.name, "walk%d" % k) for k in range(2)]
        cls.programs = [program_run(cls.tmp.name, "program%d" % k) for k in range(2)]
        cls.rows = trace_rows(cls.walks[0][1])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_pair_of_runs_ends_and_repeats_byte_for_byte(self):
        for runs in (self.walks, self.programs):
            for run in runs:
                self.assertEqual(run[0].returncode, 0, run[0].stderr[-2000:])
            self.assertEqual(runs[0][1:], runs[1][1:])

    def test_the_walk_follows_the_model_to_the_edge(self):
        rows = self.rows
        walk = FlatWalk()
        compared = 0
        for k, row in enumerate(rows):
            if k > 0:
                walk.update(80 if rows[k - 1][FRAME] >= WALK_FROM else 0)
            if walk.z + 64 >= EDGE_Z:
                break
            expected = (walk.x, walk.y, walk.z, HEADING, HEADING, walk.speed, 0, 0, 0) + OPEN
            self.assertEqual(row[X:WINDOW.stop], expected, "frame %d" % row[FRAME])
            compared += 1
        self.assertGreater(compared, 150)

    def test_model_10_falls_in_the_frame_the_falling_driver_touches_it(self):
        rows = self.rows
        hit = next(k for k, row in enumerate(rows) if row[M10_DAMAGE1] != 0)
        before, row = rows[hit - 1], rows[hit]
        # Airborne, above the ground, when the pass ran.
        self.assertIn(1, row[AIRBORNE])
        self.assertGreater(row[Y], 0)
        self.assertEqual(row[M10_DAMAGE1], 100)
        self.assertEqual(row[M10_DAMAGE2], 0)
        self.assertEqual(row[M10_FALLING1], 0)
        self.assertNotEqual(row[M10_FALLING2], 0)
        self.assertEqual(row[M10_DESTROYED], 1)
        self.assertEqual(row[POINTS_COL], before[POINTS_COL] + POINTS)
        for r in rows[:hit]:
            self.assertEqual(r[POINTS_COL], 0, r[FRAME])
            self.assertEqual(r[M10_DESTROYED:M10_FALLING2 + 1], (0,) * 5, r[FRAME])
        for r in rows[hit:]:
            self.assertEqual(r[POINTS_COL], POINTS, r[FRAME])
            self.assertEqual(r[M10_DESTROYED], 1, r[FRAME])
        for r in rows:
            self.assertEqual(r[ALL_TARGETS], 1, r[FRAME])
            self.assertEqual(r[M56], (0, 0, 0), r[FRAME])

    def test_the_switch_building_wins_the_level(self):
        rows = self.rows
        last = rows[-1]
        for r in rows[:-1]:
            self.assertEqual((r[LOOP_DONE], r[WON]), (0, 0), r[FRAME])
        self.assertEqual(last[FRAME], rows[-2][FRAME] + 1)
        self.assertEqual((last[LOOP_DONE], last[WON], last[PAUSE]), (MODE_OUTCOME, 1, 1))
        self.assertNotEqual(last[WINDOW], OPEN)  # it touched the switch building's face
        modes = pace_modes(self.walks[0][2])
        end = len(modes) - 1 - modes[::-1].index(MODE_PLAY)
        self.assertEqual(modes[end + 1], MODE_OUTCOME)

    def test_the_program_plays_the_same_level_to_its_end(self):
        _done, digest, pace = self.programs[0]
        points = []
        for line in digest.decode().splitlines():
            found = re.search(r" dmg=(\d+)", line)
            if found:
                mode = int(line.split()[1], 16)
                points.append((mode, int(found.group(1))))
        changes = [p for k, p in enumerate(points) if k == 0 or p[1] != points[k - 1][1]]
        self.assertEqual([p for _m, p in changes], [0, POINTS], points)
        self.assertEqual(changes[1][0], MODE_PLAY)
        modes = pace_modes(pace)
        self.assertIn(MODE_PLAY, modes)
        end = len(modes) - 1 - modes[::-1].index(MODE_PLAY)
        self.assertEqual(modes[end + 1], MODE_OUTCOME)


if __name__ == "__main__":
    unittest.main()
