"""The driver's walk on level 2 of the synthetic image through the program
(PORT_AUTOSTART=2, PORT_LEVEL=2, a level script with the stick at y 80 in
frames 5-150, then nothing; the trace and the sound trace). A trace line
holds the state its frame's read found, so frame f's update shows on line
f + 1; a sound carries the frame whose update played it.

- Setting off blends into the walk first: no footstep in the frame he sets
  off; the first one comes while he still moves.
- The walk's footsteps alternate, sound 20 at key 2 first, then 21 at key 6;
  at least four are heard on the way.
- Setting off made him walking, so once the stick is released he coasts to
  a stop: on level ground each frame takes 8 (the coast) and then the
  driver's friction of 3 off the speed, never past 0.
- Standing, he plays no footstep.
- Two runs are identical.
- On level 49 (given level 2's description in an image of its own) he
  walks and stops exactly as on level 2, but no footstep sounds there.
"""
import os
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import assert_repeated_runs, make_synthetic_image, run_scripted_level  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

RETRACES = 1700
LEVEL = 2
QUIET_LEVEL = 49
COMPARED_FRAMES = 250
WALK = (5, 150)
FOOTSTEPS = (20, 21)
COAST, FRICTION = 8, 3
STANDING_WATCHED = 100


def toward_zero(speed, step):
    return max(speed - step, 0) if speed > 0 else min(speed + step, 0)


def run(folder, name, image, level=LEVEL):
    out = run_scripted_level(folder, name, image, level, "%d %d 0 0 80\n" % WALK, RETRACES,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_SOUND_TRACE": ".sounds"})
    for v in ("PORT_LEVEL_TRACE", "PORT_SOUND_TRACE"):
        out[v] = out[v].decode()
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].splitlines()]
    sounds = [tuple(int(v) for v in line.split(",")) for line in out["PORT_SOUND_TRACE"].splitlines()]
    out["steps"] = [(frame, sound) for frame, sound in sounds if sound in FOOTSTEPS]
    return out


class Footsteps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = [run(cls.tmp.name, "walk%d" % k, image) for k in range(2)]
        quiet_image = os.path.join(cls.tmp.name, "quiet.z64")
        with open(quiet_image, "wb") as f:
            f.write(make_image.build(levels={QUIET_LEVEL: make_image.level_description(LEVEL)}))
        cls.quiet = run(cls.tmp.name, "quiet", quiet_image, QUIET_LEVEL)
        cls.rows = cls.runs[0]["rows"]
        cls.steps = cls.runs[0]["steps"]
        # Frame f's update: speed, y as line f + 1 shows them.
        cls.after = {row[0] - 1: (row[8], row[4]) for row in cls.rows}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_runs_end_and_are_identical(self):
        assert_repeated_runs(self, self.runs, ("PORT_LEVEL_TRACE", "PORT_SOUND_TRACE"))

    def set_off(self):
        return next(f for f in sorted(self.after) if f >= WALK[0] and self.after[f][0] != 0)

    def test_the_footsteps_alternate_once_the_setting_off_blend_is_done(self):
        set_off = self.set_off()
        self.assertGreaterEqual(len(self.steps), 4, self.steps)
        self.assertEqual([s for _f, s in self.steps], [FOOTSTEPS[k % 2] for k in range(len(self.steps))])
        first = self.steps[0][0]
        self.assertGreater(first, set_off)
        self.assertNotEqual(self.after[first][0], 0)
        for frame, _sound in self.steps:
            self.assertLessEqual(frame, WALK[1] + 1, frame)

    def test_released_he_coasts_to_a_stop_by_eleven_a_frame(self):
        frame = WALK[1] + 1
        speed = self.after[WALK[1]][0]
        self.assertGreater(speed, 2 * (COAST + FRICTION))
        coasted = 0
        while speed != 0:
            expected = toward_zero(toward_zero(speed, COAST), FRICTION)
            now, y = self.after[frame]
            if y == self.after[frame - 1][1]:
                self.assertEqual(now, expected, frame)
                coasted += 1
            speed = now
            frame += 1
        self.assertGreater(coasted, 3)
        for f in range(frame, frame + STANDING_WATCHED):
            self.assertEqual(self.after[f][0], 0, f)
        self.assertFalse([s for s in self.steps if s[0] >= frame], self.steps)

    def test_on_level_49_he_walks_the_same_without_footsteps(self):
        self.assertEqual(self.quiet["done"].returncode, 0, self.quiet["done"].stderr[-2000:])
        walk = [row[:9] for row in self.rows[:COMPARED_FRAMES]]
        quiet = [row[:9] for row in self.quiet["rows"][:COMPARED_FRAMES]]
        self.assertEqual(len(walk), COMPARED_FRAMES)
        self.assertEqual(quiet, walk)
        self.assertEqual(self.quiet["steps"], [])


if __name__ == "__main__":
    unittest.main()
