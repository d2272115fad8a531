"""Level 12 of the synthetic image driven end to end through the program
(PORT_AUTOSTART=2, PORT_LEVEL=12, a level script, the per-frame trace, the
pace file, the digest and the WAV copy): the driver stands on the kind-8
vehicle's spot and enters it at once; R is held in frames 30-49, A in
frames 60-199, and Z pressed at frame 560.

- Entering: currentDigger is 8 from frame 2. The engine loop (sound 206, a
  36-sample sine at its base key, F0 = 22047.92 / 36 Hz) sounds at 0.5 F0
  from then on and not before (a Goertzel scan of the WAV, each level frame
  placed by the pace file's sample column); the tool loop (sound 164, 735 Hz)
  only while R is held.
- The drive: until the first contact every line equals this file's model of
  kind 8's speed bands with the throttle full (rows (-180, 0, 2), (0, 80, 4),
  (80, 160, 5), (160, 250, 3), (250, 350, 2), traction 4, the clamp at one
  and a half times the outer bands, friction 1, the advance along heading 0
  by the speed); the WAV's strongest line is (0.5 + 0.03 (|speed| >> 5)) F0
  within one step.
- The first contact with model 10 (its face at z 1920) at speed s: part 1
  takes floor(floor(7 s / 16) / 2); the line shows the previous z and the
  speed s' of the line before turned round and halved; then five frames of
  friction alone (+1), then +17 a frame (the brake step 16 and friction).
- The second hit brings part 1 to 100, part 2 falls and levelPoints rises by
  1500 once.
- Leaving: after Z the driver is out and the engine line ends.
- Each parked vehicle's "v%X" digest key keeps its spawn place and speed 0.
- Two runs give identical traces, pace files, digests and WAVs.
"""
import csv
import math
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
from synthetic_image import assert_repeated_runs, make_synthetic_image  # noqa: E402

RATE = 48681812 / 2208
F0 = RATE / 36
TOOL = RATE / 30
FRAME_SAMPLES = 735
RETRACES = 3000
R_HELD, A_HELD, Z_AT = (30, 49), (60, 199), 560
SCRIPT = "%d %d 10 0 0\n%d %d 8000 0 0\n%d %d 2000 0 0\n" % (R_HELD + A_HELD + (Z_AT, Z_AT))
START = (2048 * 32, 0, 1000 * 32)
PARKED = {k: (2600 * 32, 0, (1000 + 150 * i) * 32) for i, k in enumerate((1, 3, 4, 5, 13, 14, 15))}
GEAR_ROWS = [(-180, 0, 2), (0, 80, 4), (80, 160, 5), (160, 250, 3), (250, 350, 2)]
BRAKE_STEP = 16

# Trace columns.
FRAME, KIND, X, Y, Z, HEADING, TRAVEL, SPEED = 0, 1, 3, 4, 5, 6, 7, 8
AIRBORNE = slice(9, 12)
POINTS, LOST = 14, 20
M10_DESTROYED, M10_DAMAGE1, M10_DAMAGE2, M10_FALLING1, M10_FALLING2 = 21, 22, 23, 24, 25


def throttle_step(speed):
    """One frame of kind 8 with the stick's y at 80 on flat ground."""
    if speed < 0:
        speed += BRAKE_STEP
    elif speed <= GEAR_ROWS[4][1]:
        step = next((row[2] for row in GEAR_ROWS if row[0] <= speed <= row[1]), 0)
        speed = speed + 4 * step if step else speed - 6
    low, high = GEAR_ROWS[0][0] + (GEAR_ROWS[0][0] >> 1), GEAR_ROWS[4][1] + (GEAR_ROWS[4][1] >> 1)
    speed = max(low, min(high, speed))
    return max(speed - 1, 0) if speed >= 0 else min(speed + 1, 0)


def amplitude(samples, frequency):
    """A Hann-windowed Goertzel amplitude."""
    n = len(samples)
    c = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for i, v in enumerate(samples):
        s1, s2 = v * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) + c * s1 - s2, s1
    return 4 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / n


def run(folder, name, image):
    paths = {v: os.path.join(folder, name + suffix) for v, suffix in
             (("PORT_LEVEL_TRACE", ".trace"), ("PORT_PACE", ".pace"), ("PORT_DIGEST", ".digest"))}
    script = os.path.join(folder, "drive.script")
    with open(script, "w") as f:
        f.write(SCRIPT)
    wav = os.path.join(folder, name + ".wav")
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="12", PORT_LEVEL_SCRIPT=script, **paths)
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--wav", wav,
                           "--save", os.path.join(folder, name + ".eep"), image],
                          capture_output=True, text=True, env=env, timeout=600)
    out = {"done": done}
    for v, path in list(paths.items()) + [("wav", wav)]:
        with open(path, "rb") as f:
            out[v] = f.read()
    return out


class LevelDrive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = [run(cls.tmp.name, "drive%d" % k, image) for k in range(2)]
        first = cls.runs[0]
        cls.rows = [tuple(int(v) for v in line.split(",")) for line in first["PORT_LEVEL_TRACE"].decode().splitlines()]
        pace = list(csv.DictReader(first["PORT_PACE"].decode().splitlines()))
        # The k-th controller read in mode 0x4 is the k-th trace line.
        cls.at = [int(r["audio_samples"]) for r in pace if int(r["mode"], 16) == 0x4]
        data = first["wav"][44:]
        cls.left = struct.unpack("<%dh" % (len(data) // 2), data)[0::2]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def frame_samples(self, frame):
        k = next(i for i, row in enumerate(self.rows) if row[FRAME] == frame)
        return self.left[self.at[k]:self.at[k] + 2 * FRAME_SAMPLES]

    def test_two_runs_end_and_are_identical(self):
        assert_repeated_runs(self, self.runs, ("PORT_LEVEL_TRACE", "PORT_PACE", "PORT_DIGEST", "wav"))

    def entered(self):
        return next(k for k, row in enumerate(self.rows) if row[KIND] == 8)

    def left_at(self):
        return next(k for k, row in enumerate(self.rows) if row[FRAME] > Z_AT and row[KIND] == 0)

    def test_entering_at_once_starts_the_engine_line(self):
        e = self.entered()
        self.assertEqual(self.rows[e][FRAME], 2)
        self.assertEqual(self.rows[e - 1][2], 8, "the request comes first")
        loud = amplitude(self.frame_samples(10), F0 / 2)
        self.assertGreater(loud, 4000)
        self.assertLess(amplitude(self.frame_samples(0), F0 / 2), loud / 20)
        for frame in range(2, 29):
            self.assertGreater(amplitude(self.frame_samples(frame), F0 / 2), loud / 2, frame)

    def test_the_tool_loop_sounds_while_r_is_held(self):
        loud = amplitude(self.frame_samples(40), TOOL)
        self.assertGreater(loud, 4000)
        for frame in range(2, 120):
            level = amplitude(self.frame_samples(frame), TOOL)
            if R_HELD[0] + 2 <= frame <= R_HELD[1]:
                self.assertGreater(level, loud / 2, frame)
            elif frame < R_HELD[0] - 1 or frame > R_HELD[1] + 4:
                self.assertLess(level, loud / 20, frame)

    def first_contact(self):
        return next(k for k, row in enumerate(self.rows) if row[M10_DAMAGE1] != 0)

    def test_the_drive_follows_the_model_until_the_first_contact(self):
        e, c = self.entered(), self.first_contact()
        x, y, z = START
        speed = 0
        for k in range(e + 1, c):
            row = self.rows[k]
            if A_HELD[0] < row[FRAME] <= A_HELD[1] + 1:
                speed = throttle_step(speed)
                z += speed
            self.assertEqual(row[X:AIRBORNE.stop], (x, y, z, 0, 0, speed, 0, 0, 0), "frame %d" % row[FRAME])
        self.assertGreater(speed, 340)
        # The strongest line in the engine's range is the speed's pitch.
        for k in range(e + 1, c, 7):
            row = self.rows[k]
            if R_HELD[0] - 2 <= row[FRAME] <= R_HELD[1] + 6:
                continue
            samples = self.frame_samples(row[FRAME])
            spectrum = [(amplitude(samples, f), f) for f in range(250, 700, 2)]
            expected = (0.5 + 0.03 * (abs(row[SPEED]) >> 5)) * F0
            # One step, plus half the scan's 2 Hz grid.
            self.assertLessEqual(abs(max(spectrum)[1] - expected), 0.03 * F0 + 1, "frame %d" % row[FRAME])

    def test_the_first_contact_puts_the_vehicle_back_and_rebounds_it(self):
        c = self.first_contact()
        before, row = self.rows[c - 1], self.rows[c]
        s = throttle_step(before[SPEED])
        self.assertEqual(row[M10_DAMAGE1], (7 * s // 16) // 2)
        self.assertEqual(row[Z], before[Z])
        self.assertEqual(row[SPEED], (-before[SPEED]) >> 1)
        for k in range(1, 6):
            self.assertEqual(self.rows[c + k][SPEED], row[SPEED] + k, "friction frame %d" % k)
            self.assertEqual(self.rows[c + k][Z], self.rows[c + k - 1][Z] + self.rows[c + k][SPEED])
        k = c + 6
        while self.rows[k][SPEED] < 0:
            self.assertEqual(self.rows[k][SPEED], self.rows[k - 1][SPEED] + BRAKE_STEP + 1, self.rows[k][FRAME])
            k += 1
        self.assertGreater(k, c + 8)

    def test_the_second_hit_destroys_the_building_once(self):
        c = self.first_contact()
        second = next(k for k in range(c + 1, len(self.rows)) if self.rows[k][M10_DAMAGE1] != self.rows[c][M10_DAMAGE1])
        self.assertTrue(all(r[M10_DAMAGE1] == self.rows[c][M10_DAMAGE1] for r in self.rows[c:second]))
        self.assertEqual(self.rows[second][M10_DAMAGE1], 100)
        self.assertTrue(any(r[M10_FALLING2] != 0 for r in self.rows[second:second + 3]))
        self.assertEqual(self.rows[-1][M10_DAMAGE2], 100)
        points = [r[POINTS] for r in self.rows]
        self.assertEqual(points[second - 1], 0)
        self.assertEqual(set(points[second:]), {1500})
        self.assertEqual({r[LOST] for r in self.rows}, {0})

    def test_leaving_ends_the_engine_line(self):
        out = self.left_at()
        self.assertEqual(self.rows[out][FRAME], Z_AT + 1)
        self.assertEqual(self.rows[out - 1][SPEED], 0)
        loud = amplitude(self.frame_samples(Z_AT - 5), F0 / 2)
        self.assertGreater(loud, 4000)
        for k in range(out + 3, len(self.rows) - 2, 3):
            self.assertLess(amplitude(self.frame_samples(self.rows[k][FRAME]), F0 / 2), loud / 20,
                            self.rows[k][FRAME])

    def test_parked_vehicles_keep_their_place(self):
        seen = {k: 0 for k in PARKED}
        for line in self.runs[0]["PORT_DIGEST"].decode().splitlines()[1:]:
            fields = line.split()
            if int(fields[1], 16) != 0x4 or fields[2] != "12":
                continue
            for item in fields[4:]:
                name, _, value = item.partition("=")
                if name.startswith("v") and len(name) == 2 and int(name[1], 16) in PARKED:
                    kind = int(name[1], 16)
                    self.assertEqual(value, "%d,%d,%d,0,0,0" % PARKED[kind], line[:40])
                    seen[kind] += 1
        self.assertTrue(all(seen.values()), seen)


if __name__ == "__main__":
    unittest.main()
