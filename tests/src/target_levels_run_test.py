"""The target levels of the synthetic image driven through the program
(PORT_AUTOSTART=2, a level script, the per-frame trace and the digest):
levels 31 and 58 hold level 18's charge (the driver starts in kind 2's
place and enters it at once; a save with kind 2's control-mode bit makes
the stick's y its throttle; the stick is held at y 80 from frame 5 and L
from frame 25), with model 12 the level's only target.

- Level 31 destroys the named buildings (kind 32): the path counter counts
  the targets, and the frame the charge destroys the target (total 1) wins:
  levelWon first shows on the trace line that first shows the building
  destroyed. The level end saves the level's time, its limit less the
  remaining time frozen at the win: the level timer's ticks from the
  level's set-up to the winning frame's update / 6; the level's state is the
  medal of that time (limits 210 / 300 / 400 / 700: at most 300 gives 3, at
  most 400 gives 2, at most 700 1, above it 5).
- Level 58 is a main level (kind 1). With game state 11 (record byte 145)
  the world map makes it a level against the clock (kind 128): the target's
  fall sets the all-targets-down flag and that wins it, in the same frame,
  and the level end saves its time and medal (limits 220 / 360 / 450 / 500;
  the top medal only above game state 11) with vehicle 0, where level 31
  writes the vehicle chosen for it into the record's vehicle byte of the
  level (record byte 146 + level, 7 in the save before the run; its vehicle
  mask 0x200 allows kind 9 alone, where level 58's, 0x4, allows kind 2).
- With game state 10 level 58 stays a main level: the same charge destroys
  the target, but nothing is won and no time is saved.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image, run_scripted_level  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from explosives_run_test import digest_frames  # noqa: E402
from lap_course_run_test import level_start_ticks  # noqa: E402

RETRACES = 2400
L_BUTTON = 0x0020
SCRIPT = "5 24 0 0 80\n25 100000 %x 0 80\n" % L_BUTTON
KIND2_METHOD_BYTE = 243  # the low byte of record word 240 (big-endian): bit 2
GAME_STATE_BYTE = 145
VEHICLE_BYTES = 146  # + level: the vehicle of the level's best time
EARLIER_VEHICLE = 7  # level 31's in the save before the run
TIMED_FORM_STATE = 11
TICKS_PER_TENTH = 6

# name -> (level, game state, medal limits top / 3 / 2 / 1)
CASES = {
    "kind32": (31, 0, (210, 300, 400, 700)),
    "kind128": (58, TIMED_FORM_STATE, (220, 360, 450, 500)),
    "kind1": (58, TIMED_FORM_STATE - 1, None),
}
VEHICLE_MASKS = {31: 0x200, 58: 0x4}

# Trace columns.
FRAME, WON, ALL_TARGETS, LOST, DESTROYED = 0, 16, 18, 20, 21


def medal(limits, tenths, game_state):
    if tenths <= limits[0] and game_state > TIMED_FORM_STATE:
        return 4
    if tenths <= limits[1]:
        return 3
    if tenths <= limits[2]:
        return 2
    return 5 if tenths > limits[3] else 1


def saved_level(save, level):
    """(state, vehicle, time) of the level in the save file, or None."""
    done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "check", save],
                          capture_output=True, text=True)
    m = re.search(r"^level %d: state (\d+), vehicle (\d+), time (\d+)" % level, done.stdout, re.M)
    return tuple(int(v) for v in m.groups()) if m else None


def run(folder, name, image, level, game_state):
    save = os.path.join(folder, name + ".eep")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "make", save,
                    "--set", "%d=4" % KIND2_METHOD_BYTE, "--set", "%d=%d" % (GAME_STATE_BYTE, game_state),
                    "--set", "%d=%d" % (VEHICLE_BYTES + 31, EARLIER_VEHICLE)],
                   check=True, capture_output=True)
    out = run_scripted_level(folder, name, image, level, SCRIPT, RETRACES,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_DIGEST": ".digest"}, save=save)
    digest = out["PORT_DIGEST"].decode()
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    out["frames"] = digest_frames(digest, level)
    out["start"] = level_start_ticks(digest, level)
    out["save"] = saved_level(save, level)
    return out


class TargetLevels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = {name: run(cls.tmp.name, name, image, level, state) for name, (level, state, _) in CASES.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def destroyed_at(self, rows):
        return next(k for k, row in enumerate(rows) if row[DESTROYED])

    def test_runs_end_well(self):
        for name, out in self.runs.items():
            self.assertEqual(out["done"].returncode, 0, name + out["done"].stderr[-2000:])

    def test_destroying_the_target_wins_in_its_frame(self):
        for name in ("kind32", "kind128"):
            with self.subTest(name):
                rows = self.runs[name]["rows"]
                k = self.destroyed_at(rows)
                self.assertEqual(rows[k - 1][WON], 0)
                self.assertEqual(rows[k][WON], 1, "frame %d" % rows[k][FRAME])
                self.assertFalse(any(row[LOST] for row in rows))

    def test_the_level_end_saves_the_time_and_its_medal(self):
        for name in ("kind32", "kind128"):
            with self.subTest(name):
                level, game_state, limits = CASES[name]
                out = self.runs[name]
                rows, frames, start = out["rows"], out["frames"], out["start"]
                # The winning frame's update reads the timer between its own read and the next.
                frame = rows[self.destroyed_at(rows)][FRAME] - 1
                times = {(int(frames[f]["t"]) - start) // TICKS_PER_TENTH for f in (frame, frame + 1)}
                self.assertIsNotNone(out["save"])
                state, vehicle, time = out["save"]
                self.assertIn(time, times)
                self.assertEqual(state, medal(limits, time, game_state))
                if name == "kind128":
                    self.assertEqual(vehicle, 0, "no vehicle on a level against the clock")
                else:
                    self.assertTrue(VEHICLE_MASKS[level] >> vehicle & 1, "the vehicle chosen, one the level allows")
                    self.assertNotEqual(vehicle, EARLIER_VEHICLE)

    def test_a_main_level_is_not_won_by_its_target(self):
        rows = self.runs["kind1"]["rows"]
        k = self.destroyed_at(rows)
        self.assertEqual(rows[k][ALL_TARGETS], 1)
        self.assertFalse(any(row[WON] for row in rows))
        self.assertIsNone(self.runs["kind1"]["save"])


if __name__ == "__main__":
    unittest.main()
