"""Level 42 of the synthetic image, a lap course, driven through the program
(PORT_AUTOSTART=2, PORT_LEVEL=42, a level script, the per-frame trace and
the digest): the driver stands on a kind-13 vehicle just short of the start
line and enters it at once; A (the throttle) is held from script frame 5
with the stick at x -10, which drives a circle through the start line and
the four boxes of the course.

The course as the level table gives it: area (0, 0)-(4000, 4000) cut into
2 x 2 boxes (box = 2 x (z half) + x half), start line x 1305-1505, z
1819-1859 (min <= coordinate < max), box order 0, 2, 3, 1, 4 laps, limit
1600 tenths, medal limits 610 / 700 / 1500 / 1600.

A trace line holds the state the previous frame's updates left, and the
outcome of that frame (the win request becomes levelWon at its end), so this
file's model of the lap counter runs over the traced positions line by line:
- the first start-line visit starts lap 1 with box 0 behind it; a lap is
  counted on a start-line visit after the four boxes were crossed in order
  (0 to 2, 2 to 3, 3 to 1, 1 to 0); at the fourth the win request is set.
- levelWon first shows on the line where the model wins, not before.
- The level end writes the level's time into the save: the level's limit
  less the remaining time, where the remaining time is the limit less the
  four laps' times, i.e. the level timer's ticks from the level's set-up
  (the unpaused retrace count of its introduction in the digest) to the
  winning frame's update / 6, the update reading the timer between its own
  frame's read and the next; the level's state is the medal of that time
  (game state 1: at most 700 gives 3, at most 1500 gives 2, at most 1600 1).
- Driven the other way round (stick x +10) the circle stays in boxes 0 and
  2: laps never count, and the first frame whose timer has run 1600 tenths
  (9600 ticks) raises the fail request; the level is lost (levelLost at that
  frame's end, the outcome mode 0x4000000 asked for by the next frame's
  check), without levelWon, and the save holds no time.
- Two runs give identical traces and digests.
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

LEVEL = 42
AREA = (0, 0, 4000, 4000)
START_LINE = (1305, 1819, 1505, 1859)
BOX_ORDER = (0, 2, 3, 1)
LAPS = 4
LIMIT = 1600
MEDAL_LIMITS = (610, 700, 1500, 1600)  # top, 3, 2, 1
TICKS_PER_TENTH = 6
A = 0x8000
MODE_INTRO, MODE_PLAY, MODE_OUTCOME = 0x2000, 0x4, 0x4000000
ROUND_SCRIPT = "5 100000 %x -10 0\n" % A
WRONG_WAY_SCRIPT = "5 100000 %x 10 0\n" % A
ROUND_RETRACES, WRONG_WAY_RETRACES = 6000, 12000

# Trace columns.
FRAME, KIND, X, Z, LOOP_DONE, WON = 0, 1, 3, 5, 15, 16


def lap_box(x, z):
    half_x, half_z = (AREA[2] - AREA[0]) // 2, (AREA[3] - AREA[1]) // 2
    return 2 * ((z - AREA[1]) // half_z) + (x - AREA[0]) // half_x


def on_start_line(x, z):
    return START_LINE[0] <= x < START_LINE[2] and START_LINE[1] <= z < START_LINE[3]


def lap_model(rows):
    """The index of the row whose position wins the course (None), and the
    indices of the rows that counted a lap."""
    lap, crossing, previous, counted = 0, 0, None, []
    for k, row in enumerate(rows):
        x, z = row[X] >> 5, row[Z] >> 5
        if lap == 0:
            if on_start_line(x, z):
                lap, crossing, previous = 1, 0, BOX_ORDER[0]
            continue
        box = lap_box(x, z)
        if crossing == 4:
            if on_start_line(x, z):
                counted.append(k)
                if lap >= LAPS:
                    return k, counted
                lap, crossing = lap + 1, 0
        elif previous == BOX_ORDER[crossing] and box == BOX_ORDER[(crossing + 1) % 4]:
            crossing += 1
        previous = box
    return None, counted


def medal(tenths):
    if tenths <= MEDAL_LIMITS[1]:
        return 3
    if tenths <= MEDAL_LIMITS[2]:
        return 2
    return 5 if tenths > MEDAL_LIMITS[3] else 1


def saved_level(save):
    """(state, time) of level 42 in the save file, or None."""
    done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "check", save],
                          capture_output=True, text=True)
    m = re.search(r"^level %d: state (\d+), vehicle \d+, time (\d+)" % LEVEL, done.stdout, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def level_start_ticks(digest):
    """The level timer at the level's set-up: the unpaused retrace count of
    the level's introduction (mode 0x2000)."""
    start = None
    for line in digest.splitlines():
        fields = line.split()
        if line.startswith("#") or int(fields[1], 16) != MODE_INTRO or int(fields[2]) != LEVEL:
            continue
        start = next((int(f[2:]) for f in fields if f.startswith("t=")), start)
    return start


def run(folder, name, image, script, retraces):
    out = run_scripted_level(folder, name, image, LEVEL, script, retraces,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_DIGEST": ".digest"})
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    out["frames"] = digest_frames(out["PORT_DIGEST"].decode(), LEVEL)
    out["start"] = level_start_ticks(out["PORT_DIGEST"].decode())
    out["save"] = saved_level(os.path.join(folder, name + ".eep"))
    return out


class LapCourse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.rounds = [run(cls.tmp.name, "round%d" % k, image, ROUND_SCRIPT, ROUND_RETRACES) for k in range(2)]
        cls.wrong = run(cls.tmp.name, "wrong", image, WRONG_WAY_SCRIPT, WRONG_WAY_RETRACES)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def play_rows(self, out):
        return [row for row in out["rows"] if row[LOOP_DONE] == 0]

    def test_runs_end_well_and_repeat(self):
        for out in self.rounds + [self.wrong]:
            self.assertEqual(out["done"].returncode, 0, out["done"].stderr[-2000:])
        for key in ("PORT_LEVEL_TRACE", "PORT_DIGEST"):
            self.assertEqual(self.rounds[0][key], self.rounds[1][key], key)

    def test_the_fourth_lap_wins_on_the_start_line(self):
        rows = self.rounds[0]["rows"]
        self.assertEqual(rows[10][KIND], 13, "the driver is in the vehicle")
        win, counted = lap_model(rows)
        self.assertIsNotNone(win, "the circle drives four laps")
        self.assertEqual(len(counted), LAPS)
        first_won = next(k for k, row in enumerate(rows) if row[WON])
        self.assertEqual(first_won, win, "frame %d" % rows[win][FRAME])
        self.assertEqual(rows[-1][LOOP_DONE], MODE_OUTCOME)

    def test_the_level_end_saves_the_four_laps_time_and_its_medal(self):
        out = self.rounds[0]
        rows, frames, start = out["rows"], out["frames"], out["start"]
        win, _ = lap_model(rows)
        # The winning frame's update reads the timer between its own read and the next.
        frame = rows[win][FRAME] - 1
        times = {(int(frames[f]["t"]) - start) // TICKS_PER_TENTH for f in (frame, frame + 1)}
        self.assertIsNotNone(out["save"])
        state, time = out["save"]
        self.assertIn(time, times)
        self.assertLess(time, LIMIT)
        self.assertEqual(state, medal(time))

    def test_the_wrong_way_counts_no_lap_and_the_clock_runs_out(self):
        rows, frames = self.wrong["rows"], self.wrong["frames"]
        self.assertIsNone(lap_model(rows)[0])
        self.assertTrue(any(on_start_line(row[X] >> 5, row[Z] >> 5) for row in rows), "lap 1 starts")
        boxes = {lap_box(row[X] >> 5, row[Z] >> 5) for row in rows}
        self.assertEqual(boxes, {0, 2})
        self.assertFalse(any(row[WON] for row in rows))
        self.assertEqual(rows[-1][LOOP_DONE], MODE_OUTCOME)
        # The frame that finds no time left sets the fail request, which becomes
        # levelLost at its end; the next frame's check asks for the outcome mode.
        failed = rows[-1][FRAME] - 2
        ticks = {f: int(frames[f]["t"]) - self.wrong["start"] for f in (failed - 1, failed)}
        self.assertLess(ticks[failed - 1], LIMIT * TICKS_PER_TENTH)
        self.assertGreaterEqual(ticks[failed], LIMIT * TICKS_PER_TENTH)
        self.assertIsNone(self.wrong["save"])


if __name__ == "__main__":
    unittest.main()
