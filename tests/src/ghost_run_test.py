"""The ghost vehicle of a lap course driven through the program: level 42 of
the synthetic image (PORT_AUTOSTART=2) played four times in one run, each
from its own level script, with the per-frame level trace, the ghost trace
and the digest:
- run 1 (stick x -10, throttle from frame 5) is entered from the world map
  and won; its results screen plays the level again (PORT_RESULTS "again":
  the play-again entry, then the vehicle select);
- run 2 (throttle from frame 65) is played again the same way, and won
  later than run 1;
- run 3 (throttle from frame 35) is left for the map;
- run 4 (the same script as run 3) is entered again from the world map: the
  level is completed, so its results are shown first, and play again goes
  through the vehicle select without the keep-ghost flag.

The model of the ghost, from its rules:
- every frame of a kind-2 level in play records a sample: the followed
  point (the level trace's x, y, z that the frame left, on the next line)
  and the level timer read then less the timer at the first sample, in 16
  bits;
- a level entered through its opening with the keep-ghost flag keeps the
  stored ghost; a level entered fresh starts with none (best time 393209),
  so the first won run is always kept, and later runs only when their time
  is not above the best;
- with a stored ghost, its pose during the opening (mode 0x2000) is sample
  0 and the replay's clock starts at the timer read then; in play, with c
  = timer - start, the current sample index moves on while it is below
  count - 2 and c is outside [its time, the next one's), j = index + 1 moves
  on while below count - 2 and c is past sample j's time, f = (c - time i) /
  (time j - time i) while j stayed below count - 2, else 1, and the position
  is sample i + (sample j - sample i) x f, truncated;
- the ghost is drawn through the model matrix at the frame's ghost place
  with the primitive colour's alpha 100: translucent.
The ghost trace gives, for each level frame, the level timer as the
recording and as the ghost's pose read it and the translation of the matrix
the frame's list draws the ghost with (in 1/32 units).
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from lap_course_run_test import read_bmp  # noqa: E402

A = 0x8000
LEVEL = 42
MODE_PLAY, MODE_OPENING, MODE_RESULTS_AFTER_PLAY = 0x4, 0x2000, 0x8000000
MODE_VEHICLE_SELECT, MODE_WORLD_MAP, MODE_RESULTS_SHOWN = 0x20000000, 0x4000, 0x80
TICKS_PER_TENTH = 6
GHOST_ALPHA = 100
# Throttle from these level frames, the stick at x -10: the same circle.
THROTTLE_FROM = {1: 5, 2: 65, 3: 35, 4: 35}
RESULTS = "again,again,map,again"
RETRACES = 18000
# The frame of run 3 (and 4) whose picture is compared: the ghost some 120
# units ahead of the vehicle, clear of it.
PICTURE_FRAME = 50
# The ghost box seen from the chase camera fits in this many pixels a side.
GHOST_BOX_PIXELS = 40

# Level trace columns; ghost trace columns.
FRAME, X, Y, Z, WON = 0, 3, 4, 5, 16
G_FRAME, G_MODE, G_RECORD, G_POSE, G_DRAWN, G_X, G_Y, G_Z, G_ALPHA = range(9)


def script_text(run):
    return "%d 100000 %x -10 0\n" % (THROTTLE_FROM[run], A)


def environment(folder):
    scripts = []
    for run in sorted(THROTTLE_FROM):
        path = os.path.join(folder, "run%d.script" % run)
        with open(path, "w") as f:
            f.write(script_text(run))
        scripts.append(path)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="%d,%d" % (LEVEL, LEVEL), PORT_RESULTS=RESULTS,
               PORT_LEVEL_SCRIPT=",".join(scripts))
    return env


def program():
    return os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "marrowquist")


def play(folder, image, name, retraces, extra, screenshot=False):
    env = environment(folder)
    env.update(extra)
    prefix = os.path.join(folder, name)
    args = [program(), "--headless", "--deterministic", "--frames", str(retraces), "--save", prefix + ".eep"]
    if screenshot:
        args += ["--screenshot", prefix]
    return subprocess.run(args + [image], capture_output=True, text=True, env=env, timeout=600)


def split_ghost_runs(text):
    """The ghost trace's lines (as numbers) of each level run, a run
    starting at its opening."""
    runs, mode = [], None
    for line in text.splitlines():
        row = line.split(",")
        values = [int(row[0]), int(row[1], 16)] + [int(v) for v in row[2:]]
        if values[G_MODE] == MODE_OPENING and mode != MODE_OPENING:
            runs.append([])
        mode = values[G_MODE]
        runs[-1].append(values)
    return runs


def split_trace_runs(text):
    """The level trace's rows of each run by frame (frames restart at 0)."""
    runs, last = [], None
    for line in text.splitlines():
        row = [int(v) for v in line.split(",")[:WON + 1]]
        if last is None or row[FRAME] < last:
            runs.append({})
        runs[-1][row[FRAME]] = row
        last = row[FRAME]
    return runs


def digest_modes_and_clocks(text):
    """The digest's modes in order (each once per stretch) and, for each run
    of the level, the retrace count of each frame in play."""
    modes, clocks, mode = [], [], None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        fields = line.split()
        now, frame = int(fields[1], 16), int(fields[3])
        if now != mode:
            modes.append(now)
            if now == MODE_OPENING:
                clocks.append({})
        mode = now
        if now == MODE_PLAY:
            keys = dict(pair.split("=", 1) for pair in fields[4:] if "=" in pair)
            if "clk" in keys:
                clocks[-1][frame] = int(keys["clk"])
    return modes, clocks


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def recorded_samples(ghost_run, trace_run):
    """(time, x, y, z) of each sample a run records: a frame in play whose
    recording read the timer records the point the frame left."""
    play = [row for row in ghost_run if row[G_MODE] == MODE_PLAY and row[G_RECORD] >= 0]
    start = play[0][G_RECORD]
    return [(s16(row[G_RECORD] - start),) + tuple(trace_run[row[G_FRAME] + 1][c] for c in (X, Y, Z))
            for row in play]


class GhostModel:
    """The replay's pose rule over a stored trail."""

    def __init__(self, samples):
        self.samples, self.index, self.start = samples, 0, None

    def opening(self, timer):
        self.start = timer
        return self.samples[0][1:]

    def pose(self, timer):
        s, count = self.samples, len(self.samples)
        c = timer - self.start
        i = self.index
        while i < count - 2 and not (s[i][0] <= c < s[i + 1][0]):
            i += 1
        self.index = i
        j = i + 1
        while j < count - 2 and c > s[j][0]:
            j += 1
        f = (c - s[i][0]) / (s[j][0] - s[i][0]) if j < count - 2 else 1.0
        return tuple(int(a + (b - a) * f) for a, b in zip(s[i][1:], s[j][1:]))


def expected_poses(samples, ghost_run):
    """(frame, mode, position) the model gives for each traced frame."""
    model, out = GhostModel(samples), []
    for row in ghost_run:
        if row[G_MODE] == MODE_OPENING:
            out.append((row[G_FRAME], row[G_MODE], model.opening(row[G_POSE])))
        elif row[G_MODE] == MODE_PLAY:
            out.append((row[G_FRAME], row[G_MODE], model.pose(row[G_POSE])))
    return out


def run_ticks(ghost_run):
    """The level timer's ticks from a run's first frame in play to its last."""
    play = [row[G_RECORD] for row in ghost_run if row[G_MODE] == MODE_PLAY and row[G_RECORD] >= 0]
    return play[-1] - play[0]


class GhostRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        cls.image = make_synthetic_image(os.path.join(folder, "synthetic.z64"))
        outputs = {k: os.path.join(folder, "whole." + k) for k in ("trace", "ghost", "digest")}
        cls.done = play(folder, cls.image, "whole", RETRACES,
                        {"PORT_LEVEL_TRACE": outputs["trace"], "PORT_GHOST_TRACE": outputs["ghost"],
                         "PORT_DIGEST": outputs["digest"]})
        texts = {}
        for key, path in outputs.items():
            with open(path) as f:
                texts[key] = f.read()
        cls.ghost = split_ghost_runs(texts["ghost"])
        cls.trace = split_trace_runs(texts["trace"])
        cls.modes, cls.clocks = digest_modes_and_clocks(texts["digest"])
        cls.samples = [recorded_samples(g, t) for g, t in zip(cls.ghost, cls.trace)]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_ghost_follows(self, run, samples):
        rows = self.ghost[run - 1]
        expected = expected_poses(samples, rows)
        self.assertGreater(len(expected), 1000)
        drawn = {(row[G_FRAME], row[G_MODE]): row for row in rows}
        for frame, mode, position in expected:
            row = drawn[(frame, mode)]
            where = "run %d frame %d mode %x" % (run, frame, mode)
            self.assertEqual(row[G_DRAWN], 1, where)
            self.assertEqual(row[G_ALPHA], GHOST_ALPHA, where)
            for axis, (got, want) in enumerate(zip(row[G_X:G_Z + 1], position)):
                self.assertLessEqual(abs(got - want), 1, "%s axis %d: %d, not %d" % (where, axis, got, want))

    def test_the_runs_play_again_through_the_vehicle_select(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertEqual(len(self.ghost), 4)
        self.assertEqual(len(self.trace), 4)
        for run, rows in enumerate(self.trace, 1):
            last = rows[max(rows)]
            self.assertEqual(last[WON], 1, "run %d is won" % run)
        # The results after play lead to the vehicle select and straight into
        # the opening twice; the third leaves for the map, whose completed
        # level shows its results first.
        ends = [k for k, mode in enumerate(self.modes) if mode == MODE_RESULTS_AFTER_PLAY]
        self.assertEqual(len(ends), 4)
        for k in ends[:2]:
            self.assertEqual(self.modes[k + 1:k + 3], [MODE_VEHICLE_SELECT, MODE_OPENING])
        self.assertEqual(self.modes[ends[2] + 1], MODE_WORLD_MAP)
        fourth = self.modes[ends[2]:ends[3]]
        shown = fourth.index(MODE_RESULTS_SHOWN)
        self.assertEqual(fourth[shown + 1:shown + 3], [MODE_VEHICLE_SELECT, MODE_OPENING])

    def test_every_frame_in_play_records_a_sample(self):
        for run, rows in enumerate(self.ghost, 1):
            play = [row for row in rows if row[G_MODE] == MODE_PLAY]
            self.assertTrue(all(row[G_RECORD] >= 0 for row in play), "run %d" % run)
            times = [s[0] for s in self.samples[run - 1]]
            self.assertEqual(times[0], 0)
            self.assertTrue(all(b > a for a, b in zip(times, times[1:])), "run %d: times rise" % run)
            self.assertLess(len(times), 3276, "no overrun")

    def test_the_first_run_shows_no_ghost(self):
        rows = self.ghost[0]
        self.assertFalse(any(row[G_DRAWN] for row in rows))
        self.assertFalse(any(row[G_POSE] >= 0 for row in rows), "no pose is asked for")

    def test_played_again_the_ghost_follows_the_first_run_by_the_level_timer(self):
        self.assert_ghost_follows(2, self.samples[0])
        # It waits at the first run's last point once that run is over.
        last = self.ghost[1][-1]
        self.assertGreater(len(self.ghost[1]), len(self.ghost[0]))
        self.assertEqual(tuple(last[G_X:G_Z + 1]), self.samples[0][-1][1:])

    def test_a_slower_run_does_not_replace_the_ghost(self):
        first, second = run_ticks(self.ghost[0]), run_ticks(self.ghost[1])
        # Well over a tenth of a second slower, whatever the rounding of the
        # level's time.
        self.assertGreater(second, first + 10 * TICKS_PER_TENTH)
        self.assert_ghost_follows(3, self.samples[0])
        # Run 2's trail would have put the ghost elsewhere.
        other = expected_poses(self.samples[1], self.ghost[2])
        drawn = {(row[G_FRAME], row[G_MODE]): tuple(row[G_X:G_Z + 1]) for row in self.ghost[2]}
        self.assertTrue(any(abs(drawn[(f, m)][2] - p[2]) > 100 for f, m, p in other))

    def test_a_level_entered_from_the_map_has_no_ghost(self):
        rows = self.ghost[3]
        self.assertGreater(len(rows), 1000)
        self.assertFalse(any(row[G_DRAWN] for row in rows))
        self.assertFalse(any(row[G_POSE] >= 0 for row in rows))

    def test_the_picture_differs_from_the_fresh_run_only_at_the_ghost(self):
        # Runs 3 and 4 drive alike: the same points and the same timer steps.
        third, fourth = self.trace[2], self.trace[3]
        self.assertEqual(third, fourth)
        shots = []
        for run in (3, 4):
            retrace = self.clocks[run - 1][PICTURE_FRAME]
            name = "shot%d_" % run
            done = play(self.tmp.name, self.image, name, retrace, {}, screenshot=True)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            shots.append(read_bmp(os.path.join(self.tmp.name, "%s%05d.bmp" % (name, retrace))))
        ghost, plain = shots
        changed = [(x, y) for y, row in enumerate(ghost) for x, pixel in enumerate(row) if pixel != plain[y][x]]
        self.assertGreater(len(changed), 50, "the ghost is seen")
        xs, ys = [p[0] for p in changed], [p[1] for p in changed]
        self.assertLess(max(xs) - min(xs), GHOST_BOX_PIXELS)
        self.assertLess(max(ys) - min(ys), GHOST_BOX_PIXELS)
        # Its white, seen through: lighter than what lies behind, short of white.
        for x, y in changed:
            r, g, b = ghost[y][x]
            self.assertTrue(r == g == b, (x, y, ghost[y][x]))
            self.assertGreater(r, max(plain[y][x]))
            self.assertLess(r, 255)


if __name__ == "__main__":
    unittest.main()
