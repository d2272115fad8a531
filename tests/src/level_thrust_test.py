"""Level 16 of the synthetic image driven end to end (PORT_AUTOSTART=2,
PORT_LEVEL=16, a level script, the per-frame trace and the digest): the
driver starts in kind 9's place and enters it at once; R is held in script
frames 20-59, B pressed at 75 and Z at 200 and 320. A script frame's pad is
the one the next traced update reads.

- The thrust: while R acts, y equals this file's model (each push restarts
  the point at the rise of its last air step plus m, m being 30 at or below
  the low mark 180 x 32 and falling to 0 at the high mark 800 x 32; from
  the ground the push is 30; the air step of gravity -2: start + round(-2
  t^2) + t v), and byte 161 is 1.
- After B: 4, the dive, the landing (0), and 5 thirty still frames later.
- The first Z stands it up (byte 161 0) with the driver inside; it does not
  sit down again while it stands up, and the second Z puts him out
  (currentDigger 0).
- The parked kind 10's "vA" digest key never changes.
- Two runs give identical traces and digests.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import assert_repeated_runs, make_synthetic_image  # noqa: E402

RETRACES = 2000
R_HELD, B_AT, Z_AT = (20, 59), 75, (200, 320)
LAG = 1
SCRIPT = "%d %d 10 0 0\n%d %d 4000 0 0\n%d %d 2000 0 0\n%d %d 2000 0 0\n" % (
    R_HELD + (B_AT, B_AT) + (Z_AT[0], Z_AT[0]) + (Z_AT[1], Z_AT[1]))
LOW, HIGH = 180 * 32, 800 * 32
GRAVITY = -2
PUSH = 30
REST_FRAMES = 30

FRAME, KIND, Y = 0, 1, 4
AIRBORNE = slice(9, 12)
BYTE161 = 19


def push(y):
    if y <= LOW:
        return PUSH
    return PUSH - (y - LOW) * PUSH // (HIGH - LOW)


def fall(t, v):
    return round(GRAVITY * t * t) + t * v


def run(folder, name, image):
    script = os.path.join(folder, "thrust.script")
    with open(script, "w") as f:
        f.write(SCRIPT)
    save = os.path.join(folder, name + ".eep")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "make", save], check=True,
                   capture_output=True)
    paths = {"PORT_LEVEL_TRACE": os.path.join(folder, name + ".trace"),
             "PORT_DIGEST": os.path.join(folder, name + ".digest")}
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="16", PORT_LEVEL_SCRIPT=script, **paths)
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--save", save,
                           image], capture_output=True, text=True, env=env, timeout=600)
    out = {"done": done}
    for key, path in paths.items():
        with open(path, "rb") as f:
            out[key] = f.read()
    return out


class LevelThrust(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = [run(cls.tmp.name, "thrust%d" % k, image) for k in range(2)]
        cls.rows = [tuple(int(v) for v in line.split(","))
                    for line in cls.runs[0]["PORT_LEVEL_TRACE"].decode().splitlines()]
        cls.at = {row[FRAME]: k for k, row in enumerate(cls.rows)}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_runs_end_and_are_identical(self):
        assert_repeated_runs(self, self.runs, ("PORT_LEVEL_TRACE", "PORT_DIGEST"))

    def test_the_thrust_follows_the_model(self):
        self.assertEqual(self.rows[self.at[R_HELD[0]]][KIND], 9)
        y = start = v = t = 0
        air = False
        for frame in range(R_HELD[0] + LAG, R_HELD[1] + LAG + 1):
            if y <= HIGH:
                v = fall(t, v) - fall(t - 1, v) + push(y) if air else PUSH
                air, start, t = True, y, 1
            else:
                t += 1
            y = max(start + fall(t, v), 0)
            row = self.rows[self.at[frame]]
            self.assertEqual(row[Y], y, "frame %d" % frame)
            self.assertEqual(row[BYTE161], 1, "frame %d" % frame)
            self.assertEqual(row[AIRBORNE], (1, 1, 1))
        self.assertGreater(y, LOW)

    def states_from(self, frame):
        seen = []
        for row in self.rows[self.at[frame]:]:
            if not seen or seen[-1][0] != row[BYTE161]:
                seen.append((row[BYTE161], row[FRAME]))
        return seen

    def test_b_stomps_lands_and_it_sits_thirty_frames_later(self):
        self.assertEqual(self.rows[self.at[B_AT + LAG - 1]][BYTE161], 1)
        seen = self.states_from(B_AT + LAG)
        self.assertEqual([s for s, _f in seen[:3]], [4, 0, 5])
        self.assertEqual(seen[0][1], B_AT + LAG)
        landed = self.rows[self.at[seen[1][1]]]
        self.assertEqual(landed[Y], 0)
        self.assertEqual(landed[AIRBORNE], (0, 0, 0))
        # The landing frame is the first of the thirty still frames.
        self.assertEqual(seen[2][1] - seen[1][1], REST_FRAMES - 1)

    def test_the_first_z_stands_it_up_and_the_second_lets_the_driver_out(self):
        first, second = (self.rows[self.at[z + LAG]] for z in Z_AT)
        self.assertEqual(self.rows[self.at[Z_AT[0]]][BYTE161], 5)
        self.assertEqual(first[KIND], 9)
        self.assertEqual(first[BYTE161], 0)
        self.assertEqual(self.rows[self.at[Z_AT[1]]][KIND], 9)
        self.assertEqual(second[KIND], 0)

    def test_the_parked_gun_vehicle_never_moves(self):
        values = set()
        for line in self.runs[0]["PORT_DIGEST"].decode().splitlines():
            for word in line.split():
                if word.startswith("vA="):
                    values.add(word)
        self.assertEqual(values, {"vA=%d,0,%d,0,0,0" % (2400 * 32, 1000 * 32)})


if __name__ == "__main__":
    unittest.main()
