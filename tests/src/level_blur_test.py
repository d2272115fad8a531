"""The camera-trail blur end to end, through the program on level 14 of the
synthetic image with the software renderer in strict mode: the driver
enters the kind-5 vehicle he stands on at once; A is held in level frames
10-89 and the stick pushed right (x 80) in frames 50-69, so the vehicle
slides for a while (the trace's travel heading lags its heading).

The level draws nothing but its fill colour, the red box of model 5 and
the HUD, so every other colour in a picture comes from the blur's passes:
the fill colour moved toward the box's red by a pass's alpha (10-40 of 255:
4-16 %), or by several where passes overlap. Checked:

- the pictures before the slide hold no such colour;
- while it slides they do, moved from the fill colour toward red
  or toward a darker red where filtered edge texels mix red with the
  image's clear black; the faintest is a single pass's 4 % (within the 5-bit
  channels' step) and many lie within a single pass's 4-16 % (where passes
  overlap they stack);
- from six frames after the slide on (the six passes fade out one a frame;
  the pictures show each frame's list two frames later) there are none
  again;
- the run passes PORT_GFX_STRICT=1.

The pictures are matched to level frames through the pace file (a line per
controller read: its retrace and the mode's frame count) of a first run
without pictures; the second run, the same on virtual time, takes the
pictures of level frames 20-130 only."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from build_tree import PROGRAM  # noqa: E402
from level_floor_test import read_bmp  # noqa: E402

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402

LEVEL = 14
BUTTON_A = 0x8000
SCRIPT = [(10, 49, BUTTON_A, 0, 0), (50, 69, BUTTON_A, 80, 0), (70, 89, BUTTON_A, 0, 0)]
RETRACES = 2400
PLAY_MODE = 0x4
RED = make_image.MODEL5_RED[:3]
PASSES = 6
# The radar disc around (58, 195), radius 24, with a margin: x0, y0, x1, y1.
RADAR = (30, 167, 86, 223)
# A list built in level frame f is drawn in frame f + 1 and shown at the
# retrace after that.
PICTURE_LAG = 2
CHANNEL_STEP = 8  # 5-bit channels widened to 8 bits


def fraction(pixel, fill):
    """How far pixel's green lies from the fill's toward red's (none)."""
    return (fill[1] - pixel[1]) / float(fill[1] - RED[1])


class LevelBlur(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = cls.tmp.name
        image = os.path.join(tmp, "synthetic.z64")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "make_image.py"), image], check=True)
        script = os.path.join(tmp, "blur.script")
        with open(script, "w") as f:
            f.write("".join("%d %d %x %d %d\n" % line for line in SCRIPT))
        trace, pace = os.path.join(tmp, "blur.trace"), os.path.join(tmp, "blur.pace")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(LEVEL), PORT_LEVEL_SCRIPT=script,
                   PORT_LEVEL_TRACE=trace, PORT_PACE=pace, PORT_GFX_STRICT="1")

        def run(frames, *options):
            return subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                   str(frames), "--save", os.path.join(tmp, "save.eep"), *options, image],
                                  capture_output=True, text=True, env=env, timeout=600)

        cls.first = run(RETRACES)
        with open(trace) as f:
            cls.trace = [[int(v) for v in line.split(",")] for line in f.read().splitlines()]
        with open(pace) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
        # The retrace of each play-mode frame count.
        cls.retrace_of = {}
        for row in rows:
            if int(row[3], 16) == PLAY_MODE:
                cls.retrace_of.setdefault(int(row[2]), int(row[1]))
        os.remove(os.path.join(tmp, "save.eep"))
        env.update(PORT_SHOT_EVERY="1", PORT_SHOT_FROM=str(cls.retrace_of.get(20, 0)))
        cls.done = run(cls.retrace_of.get(130, RETRACES), "--screenshot", os.path.join(tmp, "shot"))
        cls.last_shot = cls.retrace_of.get(130, RETRACES)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def picture(self, retrace):
        return read_bmp(os.path.join(self.tmp.name, "shot%05d.bmp" % retrace))

    def blur_fractions(self, retrace, fill):
        """The tints of the picture's pixels that the passes moved from the
        fill toward red: no less red, less green and blue. (Filtered edge
        texels mix the red with the image's clear black, so a pixel may move
        toward a darker red.) The radar's square, whose needle is red, is
        left out."""
        out = []
        for y, row in enumerate(self.picture(retrace)):
            for x, p in enumerate(row):
                if RADAR[0] <= x <= RADAR[2] and RADAR[1] <= y <= RADAR[3]:
                    continue
                if p == RED or p[0] < fill[0] or p[1] >= fill[1] or p[2] >= fill[2]:
                    continue
                out.append(fraction(p, fill))
        return out

    def test_the_run_ends_cleanly_in_strict_mode(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr[-2000:])
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertNotIn("gfx (PORT_GFX_STRICT)", self.done.stderr)

    def test_the_blur_shows_only_around_the_slide(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertTrue(all(line[1] == 5 for line in self.trace[5:100]), "the driver entered kind 5")
        sliding = [line[0] for line in self.trace if line[0] >= 10 and line[6] != line[7]]
        self.assertTrue(sliding, "the vehicle slides")
        first, last = sliding[0], sliding[-1]
        self.assertTrue(50 <= first < last <= 100, (first, last))
        start = self.retrace_of[first]
        quiet = self.retrace_of[last + PASSES + PICTURE_LAG]
        before = self.retrace_of[20]
        # The fill colour: the first picture's commonest colour.
        counts = {}
        for row in self.picture(before):
            for p in row:
                counts[p] = counts.get(p, 0) + 1
        fill = max(counts, key=counts.get)
        for retrace in range(before, start + 1):
            self.assertEqual(self.blur_fractions(retrace, fill), [], "before the slide, picture %d" % retrace)
        seen = []
        for retrace in range(start + 1, quiet):
            seen += self.blur_fractions(retrace, fill)
        self.assertTrue(any(RED in row for row in self.picture(start)), "the vehicle is in view")
        self.assertTrue(seen, "no blur while sliding")
        self.assertAlmostEqual(min(seen), 10 / 255.0, delta=CHANNEL_STEP / 148.0)
        single = [a for a in seen if 0.04 - 0.03 <= a <= 40 / 255.0 + 0.03]
        self.assertGreater(len(single), 100)
        for retrace in range(quiet, self.last_shot + 1):
            self.assertEqual(self.blur_fractions(retrace, fill), [], "after the slide, picture %d" % retrace)


if __name__ == "__main__":
    unittest.main()
