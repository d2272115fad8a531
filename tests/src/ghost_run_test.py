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
  is sample i + (sample j - sample i) x f, truncated; each angle turns by
  d = j's - i's (16-bit), less 4095 above 2048, plus 4095 below -2048, v =
  i's + d x f, plus 4095 below 0, then less 4095 above 4095, truncated;
- the ghost is placed scaled, turned by the first angle about x, the third
  about z, the second about y (row vectors), then moved to the position;
- the ghost is drawn through the model matrix at the frame's ghost place
  with the primitive colour's alpha 100: translucent.
The ghost trace gives, for each level frame, the level timer as the
recording and as the ghost's pose read it, the driven model's angles as the
recording read them, and the matrix the frame's list draws the ghost with:
its translation (1/32 units) and its upper 3 x 3 (16.16).
"""
import math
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
# Half a 5-bit channel step: rounding, but not a face more or less.
HALF_STEP = 4

# Level trace columns; ghost trace columns.
FRAME, X, Y, Z, WON = 0, 3, 4, 5, 16
G_FRAME, G_MODE, G_RECORD, G_POSE, G_AX, G_AY, G_AZ, G_DRAWN, G_X, G_Y, G_Z, G_ALPHA, G_MATRIX = range(13)
TURN = 4096
# The drawn rotation against the model's, each element of the matrix divided
# by its scale: within a few 4096ths of a turn.
ROTATION_TOLERANCE = 0.01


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
    """(time, (x, y, z), (three angles)) of each sample a run records: a
    frame in play whose recording read the timer records the point the frame
    left and the driven model's angles."""
    play = [row for row in ghost_run if row[G_MODE] == MODE_PLAY and row[G_RECORD] >= 0]
    start = play[0][G_RECORD]
    return [(s16(row[G_RECORD] - start), tuple(trace_run[row[G_FRAME] + 1][c] for c in (X, Y, Z)),
             tuple(row[G_AX:G_AZ + 1])) for row in play]


def turn_between(a, b, f):
    d = s16(b - a)
    if d < -2048:
        d += 4095
    elif d > 2048:
        d -= 4095
    v = a + d * f
    if v < 0:
        v += 4095
    if v > 4095:
        v -= 4095
    return int(v)


def rotation(angles):
    """The unscaled rotation: the first angle about x, the third about z,
    the second about y, for row vectors."""
    def mul(a, b):
        return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    c = [math.cos(a * 2 * math.pi / TURN) for a in angles]
    s = [math.sin(a * 2 * math.pi / TURN) for a in angles]
    about_x = [[1, 0, 0], [0, c[0], s[0]], [0, -s[0], c[0]]]
    about_y = [[c[1], 0, -s[1]], [0, 1, 0], [s[1], 0, c[1]]]
    about_z = [[c[2], s[2], 0], [-s[2], c[2], 0], [0, 0, 1]]
    return mul(mul(about_x, about_z), about_y)


class GhostModel:
    """The replay's pose rule over a stored trail."""

    def __init__(self, samples):
        self.samples, self.index, self.start = samples, 0, None

    def opening(self, timer):
        self.start = timer
        return self.samples[0][1], self.samples[0][2]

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
        return (tuple(int(a + (b - a) * f) for a, b in zip(s[i][1], s[j][1])),
                tuple(turn_between(a, b, f) for a, b in zip(s[i][2], s[j][2])))


def expected_poses(samples, ghost_run):
    """(frame, mode, position) the model gives for each traced frame."""
    model, out = GhostModel(samples), []
    for row in ghost_run:
        if row[G_MODE] == MODE_OPENING:
            out.append((row[G_FRAME], row[G_MODE], model.opening(row[G_POSE])))
        elif row[G_MODE] == MODE_PLAY:
            out.append((row[G_FRAME], row[G_MODE], model.pose(row[G_POSE])))
    return out


def five_bits(value):
    """A channel stored in 5 bits and read back."""
    n = int(value * 31 / 255 + 0.5)
    return n << 3 | n >> 2


def seen_through(behind):
    """One channel of a white face at the ghost's alpha over a stored one."""
    a = GHOST_ALPHA / 255
    return five_bits(255 * a + behind * (1 - a))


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
        for frame, mode, (position, angles) in expected:
            row = drawn[(frame, mode)]
            where = "run %d frame %d mode %x" % (run, frame, mode)
            self.assertEqual(row[G_DRAWN], 1, where)
            self.assertEqual(row[G_ALPHA], GHOST_ALPHA, where)
            for axis, (got, want) in enumerate(zip(row[G_X:G_Z + 1], position)):
                self.assertLessEqual(abs(got - want), 1, "%s axis %d: %d, not %d" % (where, axis, got, want))
            matrix = row[G_MATRIX:G_MATRIX + 9]
            scale = math.sqrt(sum(v * v for v in matrix[:3]))
            want = rotation(angles)
            for k, got in enumerate(matrix):
                self.assertLess(abs(got / scale - want[k // 3][k % 3]), ROTATION_TOLERANCE,
                                "%s element %d, angles %s" % (where, k, angles))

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
        self.assertEqual(tuple(last[G_X:G_Z + 1]), self.samples[0][-1][1])

    def test_a_slower_run_does_not_replace_the_ghost(self):
        first, second = run_ticks(self.ghost[0]), run_ticks(self.ghost[1])
        # Well over a tenth of a second slower, whatever the rounding of the
        # level's time.
        self.assertGreater(second, first + 10 * TICKS_PER_TENTH)
        self.assert_ghost_follows(3, self.samples[0])
        # Run 2's trail would have put the ghost elsewhere.
        other = expected_poses(self.samples[1], self.ghost[2])
        drawn = {(row[G_FRAME], row[G_MODE]): tuple(row[G_X:G_Z + 1]) for row in self.ghost[2]}
        self.assertTrue(any(abs(drawn[(f, m)][2] - p[0][2]) > 100 for f, m, p in other))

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
        # Its white seen through: the box's near and far faces both blend
        # white at alpha 100 over what lies behind, in 5-bit channels.
        for x, y in changed:
            want = tuple(seen_through(seen_through(c)) for c in plain[y][x])
            for got, expected in zip(ghost[y][x], want):
                self.assertLessEqual(abs(got - expected), HALF_STEP, (x, y, ghost[y][x], want))


# A first run of more frames than a buffer's 3276 samples overruns: its time
# becomes the best, but it is no ghost. The next run, faster, is kept, and
# the third shows it.
OVERRUN_THROTTLE_FROM = {1: 1900, 2: 5, 3: 35}
OVERRUN_RETRACES = 20000
GHOST_SAMPLES = 3276


class GhostOverrun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        image = make_synthetic_image(os.path.join(folder, "synthetic.z64"))
        scripts = []
        for run, frame in sorted(OVERRUN_THROTTLE_FROM.items()):
            path = os.path.join(folder, "run%d.script" % run)
            with open(path, "w") as f:
                f.write("%d 100000 %x -10 0\n" % (frame, A))
            scripts.append(path)
        outputs = {k: os.path.join(folder, "overrun." + k) for k in ("trace", "ghost")}
        env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
        env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(LEVEL), PORT_RESULTS="again,again",
                   PORT_LEVEL_SCRIPT=",".join(scripts), PORT_LEVEL_TRACE=outputs["trace"],
                   PORT_GHOST_TRACE=outputs["ghost"])
        cls.done = subprocess.run([program(), "--headless", "--deterministic", "--frames", str(OVERRUN_RETRACES),
                                   "--save", os.path.join(folder, "overrun.eep"), image],
                                  capture_output=True, text=True, env=env, timeout=600)
        with open(outputs["ghost"]) as f:
            cls.ghost = split_ghost_runs(f.read())
        with open(outputs["trace"]) as f:
            cls.trace = split_trace_runs(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_an_overrun_run_is_no_ghost_but_its_time_is_the_best(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertEqual(len(self.ghost), 3)
        for run, rows in enumerate(self.trace, 1):
            self.assertEqual(rows[max(rows)][WON], 1, "run %d is won" % run)
        play = [row for row in self.ghost[0] if row[G_MODE] == MODE_PLAY]
        self.assertGreater(len(play), GHOST_SAMPLES)
        self.assertFalse(any(row[G_DRAWN] for row in self.ghost[1]), "the overrun run is no ghost")
        # Run 2 is faster than the best time run 1 left, so it is kept.
        self.assertLess(run_ticks(self.ghost[1]), run_ticks(self.ghost[0]))
        samples = recorded_samples(self.ghost[1], self.trace[1])
        expected = expected_poses(samples, self.ghost[2])
        drawn = {(row[G_FRAME], row[G_MODE]): row for row in self.ghost[2]}
        self.assertGreater(len(expected), 1000)
        for frame, mode, (position, _angles) in expected:
            row = drawn[(frame, mode)]
            self.assertEqual(row[G_DRAWN], 1, frame)
            for got, want in zip(row[G_X:G_Z + 1], position):
                self.assertLessEqual(abs(got - want), 1, "frame %d mode %x" % (frame, mode))


if __name__ == "__main__":
    unittest.main()
