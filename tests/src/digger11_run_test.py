"""Kinds 11, 17 and 18 (the three rows of one module) through the program,
on levels 32, 39 and 51 of the synthetic image: the driver stands on the
vehicle's spot and enters it at once; A (the throttle) is held in script
frames 5-120 with the stick pushed sideways (x 80, -80 and 40), L in frames
60-90, then nothing.

- The stick's x changes nothing: x, the heading and the travel heading stay
  those of the spawn (heading 0), every frame.
- Speed: the five bands (-180, 0, 1), (0, 80, 1), (80, 140, 1), (140, 190,
  1), (190, 250, 1) with the throttle full (traction 4 on the ground: +4 a
  frame; a speed above 250 is left as it is), the clamp at [-270, 375],
  rolling friction 1; z advances by the speed along heading 0. The model
  here is followed to frame 400, past the stop.
- The engine loop 114 starts on the frame the vehicle is entered, the
  extra loop 113 on the first frame L is held; no other kind's loops play.
- No run is won, lost or ends badly.
- Level 32's two members are stored blocks (no compression): the level
  reaches the game through the inflater's stored-block copy, and plays as
  above only if that copy is whole.
"""
import os
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from vehicle_kinds_run_test import run, FRAME, KIND, X, Y, Z, HEADING, TRAVEL, SPEED, WON, LOST  # noqa: E402

A, L = 0x8000, 0x0020
A_HELD, L_HELD, CHECKED_TO = (5, 120), (60, 90), 400
LEVELS = {32: (11, 80), 39: (17, -80), 51: (18, 40)}  # level -> (kind, stick x)
BANDS = [(-180, 0, 1), (0, 80, 1), (80, 140, 1), (140, 190, 1), (190, 250, 1)]
TRACTION, BRAKE_STEP, FRICTION = 4, 6, 1
CLAMP = (-270, 375)
ENGINE_LOOP, EXTRA_LOOP = 114, 113
OTHER_LOOPS = {54, 140, 5, 206, 123, 13, 84, 118, 11, 143, 32, 33}
START = (2048 * 32, 0, 1000 * 32)


def script(stick_x):
    rows = [(A_HELD[0], L_HELD[0] - 1, A), (L_HELD[0], L_HELD[1], A | L), (L_HELD[1] + 1, A_HELD[1], A)]
    return "".join("%d %d %x %d 0\n" % (first, last, buttons, stick_x) for first, last, buttons in rows)


def drive(frames):
    """(frame, speed, z) after each update of frames."""
    speed, z, out = 0, START[2], []
    for f in frames:
        if A_HELD[0] <= f <= A_HELD[1]:
            if speed < 0:
                speed += BRAKE_STEP
            elif speed <= BANDS[4][1]:
                step = next((row[2] for row in BANDS if row[0] <= speed <= row[1]), 0)
                speed = speed + TRACTION * step if step else speed - 6
        speed = max(CLAMP[0], min(CLAMP[1], speed))
        speed = max(speed - FRICTION, 0) if speed >= 0 else min(speed + FRICTION, 0)
        z += speed
        out.append((f, speed, z))
    return out


class Digger11Run(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = {level: run(cls.tmp.name, level, image, script(stick_x))
                    for level, (_kind, stick_x) in LEVELS.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def entered(self, level):
        return next(k for k, r in enumerate(self.runs[level]["rows"]) if r[KIND] == LEVELS[level][0])

    def test_each_run_ends_well_and_is_neither_won_nor_lost(self):
        for level, out in self.runs.items():
            self.assertEqual(out["result"].returncode, 0, (level, out["result"].stderr[-2000:]))
            self.assertEqual({(r[WON], r[LOST]) for r in out["rows"]}, {(0, 0)}, level)

    def test_the_drive_follows_the_bands_and_ignores_the_stick(self):
        for level, (kind, _stick_x) in LEVELS.items():
            trace = self.runs[level]["rows"]
            e = self.entered(level)
            self.assertLess(trace[e][FRAME], A_HELD[0], level)
            self.assertEqual(trace[e][SPEED], 0, level)
            by_frame = {r[FRAME]: r for r in trace[e:]}
            expected = drive(range(trace[e][FRAME], CHECKED_TO))
            for f, speed, z in expected:
                row = by_frame[f + 1]
                self.assertEqual((row[KIND], row[X], row[Y], row[Z], row[HEADING], row[TRAVEL], row[SPEED]),
                                 (kind, START[0], 0, z, 0, 0, speed), (level, kind, f))
            # The throttle reached the top band and the vehicle rolled to a stop.
            self.assertEqual(max(s for _f, s, _z in expected), BANDS[4][1] + TRACTION - FRICTION)
            self.assertEqual(expected[-1][1], 0)

    def test_the_engine_loop_starts_on_entering_and_the_extra_loop_on_l(self):
        for level, (kind, _stick_x) in LEVELS.items():
            sounds = self.runs[level]["sounds"]
            entered = self.runs[level]["rows"][self.entered(level)][FRAME] - 1
            self.assertIn((entered, ENGINE_LOOP), sounds, (level, kind, sounds[:10]))
            self.assertEqual([f for f, s in sounds if s == EXTRA_LOOP][:1], [L_HELD[0]], (level, kind))
            self.assertEqual(OTHER_LOOPS & {s for _f, s in sounds}, set(), (level, kind))


if __name__ == "__main__":
    unittest.main()
