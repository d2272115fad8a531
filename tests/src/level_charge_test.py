"""Level 18 of the synthetic image driven end to end (PORT_AUTOSTART=2,
PORT_LEVEL=18, a level script and the per-frame trace): the driver starts
in kind 2's place and enters it at once; a save with kind 2's control-mode
bit set (record word 240) makes the stick's y its throttle. The stick is
held at y 80 from frame 5 and L from frame 25.

- The walk: every line until the charge equals this file's model of kind 2
  (bands (-100, 0, 4), four of (0, 160, 4), traction 4, no clamp, friction
  3, the advance along heading 0 by the speed).
- The charge: from the first frame L is held at a speed of 150 or more,
  byte 161 goes 1, then 2; while it runs the published speed is 443 (446
  held, less the friction) and the height stays 0.
- The strike: in the frame the run meets model 12 (toughness 1) its part
  reaches 100 and the building is destroyed, levelPoints rising by 800 once;
  the next line shows 218 (443 halved, less the friction) and byte 161 3,
  then 4, then 0.
- Two runs give identical traces.

With model 12 made unbreakable (toughness 255, an image of its own) the run
meets a standing part: the part stays whole, the touch ends the charge, and
in the frame of the touch the building pass's narrowed window is answered:
the travel heading turns into the window of the box's front face (angle
2048, so 1024 to 3072), the speed loses 3, and the walker never passes that
face (z 1410).
"""
import copy
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

RETRACES = 2400
STICK_FROM, L_FROM = 5, 25
L_BUTTON = 0x0020
SCRIPT = "%d %d 0 0 80\n%d 100000 %x 0 80\n" % (STICK_FROM, L_FROM - 1, L_FROM, L_BUTTON)
START = (2048 * 32, 0, 1000 * 32)
KIND2_METHOD_BYTE = 243  # the low byte of record word 240 (big-endian): bit 2
ROWS = [(-100, 0, 4)] + [(0, 160, 4)] * 4
FRICTION = 3
CHARGE_HELD = 446
POINTS_OF_MODEL_12 = 800

# Trace columns.
FRAME, KIND, X, Y, Z, HEADING, TRAVEL, SPEED = 0, 1, 3, 4, 5, 6, 7, 8
POINTS, BYTE161 = 14, 19
DESTROYED, DAMAGE = 21, 22
UNBREAKABLE = 255
SLOW_AFTER_HIT = 3
NEAR_FACE_Z = (1450 - 40) * 32
FACE_WINDOW = (2048 - 1024, 2048 + 1024)


def standing_box_image(path):
    """The synthetic image with model 12 unbreakable."""
    model = copy.deepcopy(make_image.BUILDING_MODEL_12)
    model["head"] = model["head"][:2] + (UNBREAKABLE,) + model["head"][3:]
    kept = make_image.BUILDING_MODELS["model_012"], make_image.BUILDING_MODELS["model_012_dl"]
    make_image.BUILDING_MODELS["model_012"], make_image.BUILDING_MODELS["model_012_dl"] = \
        make_image.building_model_image(model)
    try:
        image = make_image.build()
    finally:
        make_image.BUILDING_MODELS["model_012"], make_image.BUILDING_MODELS["model_012_dl"] = kept
    with open(path, "wb") as f:
        f.write(image)
    return path


def walk_step(speed):
    """One frame of kind 2 with the throttle at 80 on flat ground."""
    if speed <= ROWS[4][1]:
        step = next((row[2] for row in ROWS if row[0] <= speed <= row[1]), 0)
        speed = speed + 4 * step if step else speed - 6
    return max(speed - FRICTION, 0)


def run(folder, name, image):
    script = os.path.join(folder, "charge.script")
    with open(script, "w") as f:
        f.write(SCRIPT)
    save = os.path.join(folder, name + ".eep")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "make", save,
                    "--set", "%d=4" % KIND2_METHOD_BYTE], check=True, capture_output=True)
    trace = os.path.join(folder, name + ".trace")
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="18", PORT_LEVEL_SCRIPT=script,
               PORT_LEVEL_TRACE=trace)
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--save", save,
                           image], capture_output=True, text=True, env=env, timeout=600)
    with open(trace, "rb") as f:
        return done, f.read()


class LevelCharge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = [run(cls.tmp.name, "charge%d" % k, image) for k in range(2)]
        cls.rows = [tuple(int(v) for v in line.split(",")) for line in cls.runs[0][1].decode().splitlines()]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_runs_end_and_are_identical(self):
        for done, _trace in self.runs:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.runs[0][1], self.runs[1][1])

    def charge_start(self):
        return next(k for k, row in enumerate(self.rows) if row[BYTE161] == 1)

    def contact(self):
        return next(k for k, row in enumerate(self.rows) if row[DAMAGE] != 0)

    def test_the_driver_enters_kind_2_and_walks_as_the_model_says(self):
        entered = next(k for k, row in enumerate(self.rows) if row[KIND] == 2)
        self.assertLess(self.rows[entered][FRAME], STICK_FROM)
        x, y, z = START
        speed = 0
        for k in range(entered + 1, self.charge_start()):
            row = self.rows[k]
            if row[FRAME] > STICK_FROM:
                speed = walk_step(speed)
                z += speed
            self.assertEqual(row[X:SPEED + 1], (x, y, z, 0, 0, speed), "frame %d" % row[FRAME])
            self.assertEqual(row[KIND], 2)
        self.assertGreaterEqual(speed, 150)

    def test_the_charge_winds_up_runs_at_443_and_stays_level(self):
        c = self.charge_start()
        self.assertGreaterEqual(self.rows[c][FRAME], L_FROM)
        self.assertGreaterEqual(self.rows[c - 1][SPEED], 150 - 16 + FRICTION)
        k = c + 1
        states = [1]
        while self.rows[k][BYTE161] in (1, 2):
            if states[-1] != self.rows[k][BYTE161]:
                states.append(self.rows[k][BYTE161])
            self.assertEqual(self.rows[k][SPEED], CHARGE_HELD - FRICTION, "frame %d" % self.rows[k][FRAME])
            self.assertEqual(self.rows[k][Y], 0)
            self.assertEqual(self.rows[k][X], START[0])
            k += 1
        self.assertEqual(states, [1, 2])
        self.assertEqual(k, self.contact() + 1, "the run ends in the building")

    def test_the_run_breaks_through_and_strikes(self):
        c = self.contact()
        row, after = self.rows[c], self.rows[c + 1]
        self.assertEqual(self.rows[c - 1][BYTE161], 2)
        self.assertEqual(row[DAMAGE], 100)
        self.assertEqual(row[DESTROYED], 1)
        self.assertEqual(row[POINTS] - self.rows[c - 1][POINTS], POINTS_OF_MODEL_12)
        self.assertEqual(self.rows[-1][POINTS], row[POINTS], "once")
        self.assertEqual(after[SPEED], ((CHARGE_HELD - FRICTION) >> 1) - FRICTION)
        self.assertEqual(after[BYTE161], 3)
        seen = []
        for r in self.rows[c + 1:]:
            if not seen or seen[-1] != r[BYTE161]:
                seen.append(r[BYTE161])
        self.assertEqual(seen[:3], [3, 4, 0])


class ChargeIntoAStandingPart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = standing_box_image(os.path.join(cls.tmp.name, "standing.z64"))
        cls.done, trace = run(cls.tmp.name, "standing", image)
        cls.rows = [tuple(int(v) for v in line.split(",")) for line in trace.decode().splitlines()]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def touch(self):
        """The frame whose touch ends the run (byte 161 goes from 2 to 0)."""
        return next(k for k in range(1, len(self.rows))
                    if self.rows[k - 1][BYTE161] == 2 and self.rows[k][BYTE161] == 0) - 1

    def test_the_part_stands_and_the_touch_ends_the_charge(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        for row in self.rows:
            self.assertEqual(row[DESTROYED], 0, "frame %d" % row[FRAME])
            self.assertLess(row[DAMAGE], 100, "frame %d" % row[FRAME])
        # 446 held, less the friction, less 3 for the hit it answers.
        self.assertEqual(self.rows[self.touch()][SPEED], CHARGE_HELD - FRICTION - SLOW_AFTER_HIT)

    def test_the_touch_turns_the_travel_into_the_faces_window_in_its_frame(self):
        row = self.rows[self.touch()]
        self.assertEqual(self.rows[self.touch() - 1][TRAVEL], 0)
        self.assertGreaterEqual(row[TRAVEL], FACE_WINDOW[0], "frame %d" % row[FRAME])
        self.assertLessEqual(row[TRAVEL], FACE_WINDOW[1], "frame %d" % row[FRAME])

    def test_the_walker_never_passes_the_standing_face(self):
        for row in self.rows:
            self.assertLess(row[Z], NEAR_FACE_Z, "frame %d" % row[FRAME])


if __name__ == "__main__":
    unittest.main()
