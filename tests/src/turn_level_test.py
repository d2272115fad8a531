"""Level 24 of the synthetic image through the program: a delayed turn.

Building 0 (model 28, an arm along +x) stands at (2330, 200, 2700) with
motion type 5 and a delay of 1201 retraces. Its motion state (in the game
dumps' building records: counter, angle, flag from byte 68) holds:

In play a frame reads the controller, then draws at the same retrace
count (the pace file's), so:

- the start time is the delay plus the retrace count of the first frame
  that draws the building, the first frame of the level's start (mode
  0x2000), after the last read of the mode before it;
- the angle at a read is the number of frames before it whose retrace
  count passed the start time, at most 90: 0 until then, one more a frame,
  and 90 from then on (a delay of 1201 puts a frame's count on the start
  time itself, which does not pass it);
- no displacement: the published position is the base on every read.

The run: PORT_LEVEL=24, PORT_AUTOSTART=2, the digest and the pace file,
3500 retraces (the delay ends in play); game dumps at chosen reads. Three
runs with the same input write the same digest.
"""
import os
import struct
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from water_level_test import building_positions  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 3500
LEVEL = make_image.TURN_LEVEL
DELAY = make_image.TURN_LEVEL_DELAY
TURN_END = 90
MODE_PLAY, MODE_LEVEL_START = 0x4, 0x2000
BUILDINGS = "D_803F4030"
MOTION_STATE = 68  # the building record's motion state: counter, angle, flag


def run(folder, name, image, dumps=()):
    """(the run, its digest, its pace rows (read, retraces, mode))."""
    os.makedirs(os.path.join(folder, name), exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(LEVEL), PORT_GFX_STRICT="1",
               PORT_DIGEST="digest", PORT_PACE="pace")
    if dumps:
        env["PORT_DUMP"] = ",".join(str(n) for n in dumps)
    done = subprocess.run([os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(RETRACES),
                           "--save", "run.eep", image], capture_output=True, text=True, env=env,
                          cwd=os.path.join(folder, name), timeout=600)
    with open(os.path.join(folder, name, "digest"), "rb") as f:
        digest = f.read()
    with open(os.path.join(folder, name, "pace")) as f:
        pace = [(int(r[0]), int(r[1]), int(r[3], 16)) for r in (line.split(",") for line in f.read().splitlines()[1:])]
    return done, digest, pace


def dump_entry(path, name):
    """The bytes of a game dump's entry."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"\n") + 1
    while at < len(data):
        end = data.index(b"\n", at)
        entry, size = data[at:end].decode().split(" ")
        if entry == name:
            return data[end + 1:end + 1 + int(size)]
        at = end + 1 + int(size)
    raise KeyError(name)


def motion_state(folder, read):
    return struct.unpack_from("<iii", dump_entry(os.path.join(folder, "game_%d.bin" % read), BUILDINGS),
                              MOTION_STATE)


class TurnLevel(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder, image = cls.tmp.name, cls.image
        cls.first = run(folder, "first", image)
        pace = cls.first[2]
        cls.retrace = {read: retraces for read, retraces, _mode in pace}
        cls.play = [read for read, _r, mode in pace if mode == MODE_PLAY]
        first_start = next(k for k, (_read, _r, mode) in enumerate(pace) if mode == MODE_LEVEL_START)
        cls.level_start, cls.before_start = pace[first_start][1], pace[first_start - 1][1]
        cls.second = run(folder, "second", image, [cls.play[0], cls.play[-1]])
        cls.start = motion_state(os.path.join(folder, "second"), cls.play[0])[0]
        passed = next(k for k, read in enumerate(cls.play) if cls.retrace[read] > cls.start)
        cls.window = cls.play[passed - 2:passed + 4] + cls.play[passed + 86:passed + 96]
        cls.third = run(folder, "third", image, cls.window)
        cls.angles = {read: motion_state(os.path.join(folder, "third"), read)[1] for read in cls.window}

    def test_the_runs_end_and_repeat_byte_for_byte(self):
        for done, _digest, _pace in (self.first, self.second, self.third):
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.first[1], self.second[1])
        self.assertEqual(self.first[1], self.third[1])

    def test_the_start_time_is_the_delay_after_the_first_drawn_frame(self):
        self.assertGreater(self.start - DELAY, self.before_start)
        self.assertLess(self.start - DELAY, self.level_start)
        self.assertGreater(self.start, self.retrace[self.play[0]])

    def test_the_angle_rises_by_one_a_frame_to_90_once_the_start_has_passed(self):
        for read in self.window:
            turned = [m for m in self.play if m < read and self.retrace[m] > self.start]
            self.assertEqual(self.angles[read], min(TURN_END, len(turned)), "read %d" % read)
        self.assertIn(0, self.angles.values())
        self.assertIn(1, self.angles.values())
        self.assertEqual(self.angles[self.window[-1]], TURN_END)
        self.assertIn(TURN_END - 1, self.angles.values())
        self.assertEqual(motion_state(os.path.join(self.tmp.name, "second"), self.play[-1])[1], TURN_END)

    def test_the_turn_leaves_the_position_at_its_base(self):
        x, y, z = make_image.TURN_LEVEL_PLACEMENT[:3]
        positions = building_positions(self.first[1], "b0", LEVEL)
        self.assertGreater(len(positions), 500)
        self.assertEqual(set(positions), {(x * 32, y * 32, z * 32)})


if __name__ == "__main__":
    unittest.main()
