"""The lap courses of the synthetic image driven through the program
(PORT_AUTOSTART=2, PORT_LEVEL, a level script, the per-frame trace and the
digest): on each the driver stands on a kind-13 vehicle a little before the
start line and enters it at once; A (the throttle) is held from script
frame 5 and the stick turns it round a circle through the start line and
the four boxes of the course.

The courses as the level table gives them (box = 2 x (z half) + x half; a
point is on the start line when min <= coordinate < max):
- level 42: area (0, 0)-(4000, 4000), start line x 1305-1505, z 1819-1859,
  box order 0, 2, 3, 1, 4 laps, medal limits 610 / 700 / 1500 / 1600 (the
  last the limit); driven facing +z with the stick at x -10 throughout.
- level 11: area (0, 0)-(13000, 10600), start line x 6764-6884, z
  4334-4354, box order 1, 3, 2, 0, 4 laps, limits 950 / 1200 / 1400 / 1800;
  driven facing +x, straight to frame 60, then with the stick at x +10 on
  three frames of every five: a wider circle whose top (z 6367) stays below
  half the area's width, so that only the area's own depth puts it in boxes
  2 and 3.

A trace line holds the state the previous frame's updates left, and the
outcome of that frame (the win request becomes levelWon at its end), so this
file's model of the lap counter runs over the traced positions line by line:
- the first start-line visit starts lap 1 with the order's first box behind
  it; a lap is counted on a start-line visit after the four boxes were
  crossed in the order (for level 42 0 to 2, 2 to 3, 3 to 1, 1 to 0); at the
  fourth the win request is set.
- levelWon first shows on the line where the model wins, not before.
- The level end writes the level's time into the save: the level's limit
  less the remaining time, where the remaining time is the limit less the
  four laps' times, i.e. the level timer's ticks from the level's set-up
  (the unpaused retrace count of its introduction in the digest) to the
  winning frame's update / 6, the update reading the timer between its own
  frame's read and the next; the level's state is the medal of that time
  (game state 1: at most the medal-3 limit gives 3, at most the medal-2
  limit 2, at most the last limit 1).
- Level 42 driven the other way round (stick x +10): the circle stays in
  boxes 0 and 2, laps never count, and the first frame whose timer has run 1600 tenths
  (9600 ticks) raises the fail request; the level is lost (levelLost at that
  frame's end, the outcome mode 0x4000000 asked for by the next frame's
  check), without levelWon, and the save holds no time.
- The HUD in the middle of level 42's third lap (a picture of the same run
  taken at that frame's retrace): lap lines at y 18 x lap, 20 pixels high,
  the lap being driven (3) white, the best finished lap red (lap 2: lap 1
  also counts the time before the first crossing), the other grey; the
  time text below them at y 20 + 18 x 3, yellow with more than 10 seconds
  left; nothing in a fourth lap's place.
- Two runs of level 42 give identical traces and digests.
"""
import collections
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image, run_scripted_level  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from explosives_run_test import digest_frames  # noqa: E402

A = 0x8000
MODE_INTRO, MODE_PLAY, MODE_OUTCOME = 0x2000, 0x4, 0x4000000
TICKS_PER_TENTH = 6


def wide_circle_script():
    """Straight to frame 60, then the stick at x +10 on three frames of five."""
    lines = ["5 60 %x 0 0" % A]
    lines += ["%d %d %x %d 0" % (f, f, A, 10 if f % 5 in (1, 2, 3) else 0) for f in range(61, 4000)]
    return "\n".join(lines) + "\n"


class Course:
    def __init__(self, level, area, start_line, box_order, laps, limits, script, retraces):
        self.level, self.area, self.start_line, self.box_order = level, area, start_line, box_order
        self.laps, self.limits, self.script, self.retraces = laps, limits, script, retraces
        self.limit = limits[3]


COURSES = [
    Course(42, (0, 0, 4000, 4000), (1305, 1819, 1505, 1859), (0, 2, 3, 1), 4, (610, 700, 1500, 1600),
           "5 100000 %x -10 0\n" % A, 6000),
    Course(11, (0, 0, 13000, 10600), (6764, 4334, 6884, 4354), (1, 3, 2, 0), 4, (950, 1200, 1400, 1800),
           wide_circle_script(), 8500),
]
WRONG_WAY_SCRIPT, WRONG_WAY_RETRACES = "5 100000 %x 10 0\n" % A, 12000

# Trace columns.
FRAME, KIND, X, Z, LOOP_DONE, WON, LOST = 0, 1, 3, 5, 15, 16, 20


def lap_box(course, x, z):
    area = course.area
    half_x, half_z = (area[2] - area[0]) // 2, (area[3] - area[1]) // 2
    return 2 * ((z - area[1]) // half_z) + (x - area[0]) // half_x


def on_start_line(course, x, z):
    line = course.start_line
    return line[0] <= x < line[2] and line[1] <= z < line[3]


def lap_model(course, rows):
    """The index of the row whose position wins the course (None), and the
    indices of the rows that counted a lap."""
    order = course.box_order
    lap, crossing, previous, counted = 0, 0, None, []
    for k, row in enumerate(rows):
        x, z = row[X] >> 5, row[Z] >> 5
        if lap == 0:
            if on_start_line(course, x, z):
                lap, crossing, previous = 1, 0, order[0]
            continue
        box = lap_box(course, x, z)
        if crossing == 4:
            if on_start_line(course, x, z):
                counted.append(k)
                if lap >= course.laps:
                    return k, counted
                lap, crossing = lap + 1, 0
        elif previous == order[crossing] and box == order[(crossing + 1) % 4]:
            crossing += 1
        previous = box
    return None, counted


def medal(course, tenths):
    if tenths <= course.limits[1]:
        return 3
    if tenths <= course.limits[2]:
        return 2
    return 5 if tenths > course.limits[3] else 1


def saved_level(save, level):
    """(state, time) of the level in the save file, or None."""
    done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "check", save],
                          capture_output=True, text=True)
    m = re.search(r"^level %d: state (\d+), vehicle \d+, time (\d+)" % level, done.stdout, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def level_start_ticks(digest, level):
    """The level timer at the level's set-up: the unpaused retrace count of
    the level's introduction (mode 0x2000)."""
    start = None
    for line in digest.splitlines():
        fields = line.split()
        if line.startswith("#") or int(fields[1], 16) != MODE_INTRO or int(fields[2]) != level:
            continue
        start = next((int(f[2:]) for f in fields if f.startswith("t=")), start)
    return start


def run(folder, name, image, level, script, retraces):
    out = run_scripted_level(folder, name, image, level, script, retraces,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_DIGEST": ".digest"})
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    out["frames"] = digest_frames(out["PORT_DIGEST"].decode(), level)
    out["start"] = level_start_ticks(out["PORT_DIGEST"].decode(), level)
    out["save"] = saved_level(os.path.join(folder, name + ".eep"), level)
    return out


def read_bmp(path):
    """Rows of (r, g, b) pixels of a 24-bit picture."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        at = offset + ((abs(height) - 1 - y) if height > 0 else y) * stride
        rows.append([(data[at + 3 * x + 2], data[at + 3 * x + 1], data[at + 3 * x]) for x in range(width)])
    return rows


def hue(pixel):
    """The HUD text colour a lit pixel shows (the picture keeps 5 bits a
    channel; a white glyph's edges shade to grey), or None for a dark one
    and for the vehicle's blue."""
    r, g, b = pixel
    if max(pixel) < 100:
        return None
    if r == g == b:
        return "white" if r >= 200 else "grey"
    if g == b == 0:
        return "red"
    if r == g and b == 0:
        return "yellow"
    return None


def band_hue(picture, top, height, width=160):
    """The hue most pixels show in rows top..top+height-1, x 0 to width - 1
    (None when none is lit)."""
    counts = collections.Counter(hue(p) for row in picture[top:top + height] for p in row[:width])
    counts.pop(None, None)
    return counts.most_common(1)[0][0] if counts else None


def shoot(folder, name, image, level, script, retrace):
    """The picture a run of the same script presents at retrace."""
    program = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "marrowquist")
    script_path = os.path.join(folder, name + ".script")
    with open(script_path, "w") as f:
        f.write(script)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(level), PORT_LEVEL_SCRIPT=script_path)
    prefix = os.path.join(folder, name)
    done = subprocess.run([program, "--headless", "--deterministic", "--frames", str(retrace), "--save",
                           prefix + ".eep", "--screenshot", prefix, image], capture_output=True, text=True,
                          env=env, timeout=600)
    return done, "%s%05d.bmp" % (prefix, retrace)


class LapCourse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.rounds = {c.level: [run(cls.tmp.name, "round%d_%d" % (c.level, k), image, c.level, c.script, c.retraces)
                                for k in range(2 if c is COURSES[0] else 1)] for c in COURSES}
        cls.wrong = run(cls.tmp.name, "wrong", image, COURSES[0].level, WRONG_WAY_SCRIPT, WRONG_WAY_RETRACES)
        c = COURSES[0]
        first = cls.rounds[c.level][0]
        _, counted = lap_model(c, first["rows"])
        cls.lap_frames = [first["rows"][k][FRAME] for k in counted]
        cls.mid_third = (cls.lap_frames[1] + cls.lap_frames[2]) // 2
        cls.shot = shoot(cls.tmp.name, "third", image, c.level, c.script, int(first["frames"][cls.mid_third]["clk"]))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_runs_end_well_and_repeat(self):
        for out in [o for runs in self.rounds.values() for o in runs] + [self.wrong]:
            self.assertEqual(out["done"].returncode, 0, out["done"].stderr[-2000:])
        first, second = self.rounds[COURSES[0].level]
        for key in ("PORT_LEVEL_TRACE", "PORT_DIGEST"):
            self.assertEqual(first[key], second[key], key)

    def test_the_last_lap_wins_on_the_start_line(self):
        for c in COURSES:
            with self.subTest(level=c.level):
                rows = self.rounds[c.level][0]["rows"]
                self.assertEqual(rows[10][KIND], 13, "the driver is in the vehicle")
                win, counted = lap_model(c, rows)
                self.assertIsNotNone(win, "the circle drives every lap")
                self.assertEqual(len(counted), c.laps)
                first_won = next(k for k, row in enumerate(rows) if row[WON])
                self.assertEqual(first_won, win, "frame %d" % rows[win][FRAME])
                self.assertEqual(rows[-1][LOOP_DONE], MODE_OUTCOME)

    def test_the_wide_circle_lies_between_the_two_half_lines(self):
        c = next(c for c in COURSES if c.level == 11)
        top = max(row[Z] >> 5 for row in self.rounds[c.level][0]["rows"])
        self.assertGreater(top, c.area[3] // 2)
        self.assertLess(top, c.area[2] // 2)

    def test_the_level_end_saves_the_laps_time_and_its_medal(self):
        for c in COURSES:
            with self.subTest(level=c.level):
                out = self.rounds[c.level][0]
                rows, frames, start = out["rows"], out["frames"], out["start"]
                win, _ = lap_model(c, rows)
                # The winning frame's update reads the timer between its own read and the next.
                frame = rows[win][FRAME] - 1
                times = {(int(frames[f]["t"]) - start) // TICKS_PER_TENTH for f in (frame, frame + 1)}
                self.assertIsNotNone(out["save"])
                state, time = out["save"]
                self.assertIn(time, times)
                self.assertLess(time, c.limit)
                self.assertEqual(state, medal(c, time))

    def test_the_third_laps_hud_colours_the_lines_and_the_time(self):
        c = COURSES[0]
        done, path = self.shot
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        frames, start = self.rounds[c.level][0]["frames"], self.rounds[c.level][0]["start"]
        # A lap is counted in the frame before the line that shows it counted.
        elapsed = [(int(frames[f - 1]["t"]) - start) // TICKS_PER_TENTH for f in self.lap_frames[:2]]
        laps = [elapsed[0], elapsed[1] - elapsed[0]]
        self.assertGreater(laps[0], laps[1] + 10, "lap 1 counts the run-up")
        best = 1 + laps.index(min(laps))
        picture = read_bmp(path)
        expected = {1: "grey", 2: "grey", 3: "white"}
        expected[best] = "red"
        # Each line's band less its top two rows, where the line above it ends.
        for lap, colour in expected.items():
            self.assertEqual(band_hue(picture, 18 * lap + 2, 16), colour, "lap %d" % lap)
        self.assertEqual(band_hue(picture, 20 + 18 * 3 + 2, 16), "yellow")
        self.assertIsNone(band_hue(picture, 20 + 18 * 3 + 18, 40), "no fourth lap line")

    def test_the_wrong_way_counts_no_lap_and_the_clock_runs_out(self):
        c = COURSES[0]
        rows, frames = self.wrong["rows"], self.wrong["frames"]
        self.assertIsNone(lap_model(c, rows)[0])
        self.assertTrue(any(on_start_line(c, row[X] >> 5, row[Z] >> 5) for row in rows), "lap 1 starts")
        boxes = {lap_box(c, row[X] >> 5, row[Z] >> 5) for row in rows}
        self.assertEqual(boxes, {0, 2})
        self.assertFalse(any(row[WON] for row in rows))
        self.assertEqual(rows[-1][LOOP_DONE], MODE_OUTCOME)
        # The frame that finds no time left sets the fail request, which becomes
        # levelLost at its end; the next frame's check asks for the outcome mode.
        failed = rows[-1][FRAME] - 2
        ticks = {f: int(frames[f]["t"]) - self.wrong["start"] for f in (failed - 1, failed)}
        self.assertLess(ticks[failed - 1], c.limit * TICKS_PER_TENTH)
        self.assertGreaterEqual(ticks[failed], c.limit * TICKS_PER_TENTH)
        lost = next(row[FRAME] for row in rows if row[LOST])
        self.assertEqual(lost, failed + 1)
        self.assertIsNone(self.wrong["save"])


if __name__ == "__main__":
    unittest.main()
