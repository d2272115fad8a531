"""The title sequence on the synthetic image, through the real program without
input: mode 0x10 (grey background rising to 185 by frame 20, the two logos
from frame 81) and mode 0x20 (black), each 250 frames after its first; the
fade to black over frames 221-250. The logos' texels are the image builder's
patterns: inside the first logo's rectangle (x 26-282, y 42-74) an on block
tints the grey blue, an off block (alpha 0) leaves it grey. From frame 20 the
variant's front-end block (1: a red box, lifted and tilted towards the
camera; 2: a green box in the middle) flies in and spins: by frame 80 it
stands close, below the centre for variant 1, around it for variant 2, and
its faces change from frame to frame."""
import csv
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
import make_image  # noqa: E402
from level_run_test import bmp_pixel  # noqa: E402

RETRACES = 560
# 5-bit grey 23 (185 >> 3) as the renderer widens it: 23 << 3 | 23 >> 2.
GREY = (189, 189, 189)
BLACK = (0, 0, 0)
LOGO_X, LOGO_Y = 26, 42


def grey_at(frame):
    """Variant 1's background at a frame: min(185, 9.25 f) in 5 bits, widened."""
    v = min(185, int(9.25 * frame)) >> 3
    return (v << 3 | v >> 2,) * 3


class Title(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pace = os.path.join(cls.tmp.name, "pace.csv")
        cls.shots = os.path.join(cls.tmp.name, "shot")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_GFX_STRICT="1", PORT_PACE=cls.pace, PORT_SHOT_EVERY="1")
        env.pop("PORT_AUTOSTART", None)
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                   str(RETRACES), "--save", os.path.join(cls.tmp.name, "S"), "--screenshot",
                                   cls.shots, cls.image], capture_output=True, text=True, env=env, timeout=300)
        with open(cls.pace, newline="") as f:
            rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        # Read 1 is the boot's, made in mode 0x20 before the title starts.
        cls.boot, cls.rows = rows[:1], rows[1:]

    def shot_of(self, mode, frame):
        """The screenshot showing the list of the mode's frame-th frame (its
        list is submitted by the next frame and shown two retraces on)."""
        polls = [r for r, m in self.rows if m == mode]
        return "%s%05d.bmp" % (self.shots, polls[frame + 1] + 2)

    def test_each_variant_lasts_250_frames_after_its_first(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        modes = [m for _r, m in self.rows]
        self.assertEqual([m for _r, m in self.boot], [0x20])
        self.assertEqual(modes[0], 0x10)
        self.assertIn(modes.count(0x10), (250, 251))
        self.assertEqual(modes.count(0x20), modes.count(0x10))
        self.assertEqual(modes[modes.count(0x10) * 2], 0x2)

    def test_the_grey_rises_then_the_logos_fade_in_over_it(self):
        early = self.shot_of(0x10, 40)
        for x, y in ((5, 5), (60, 120), (300, 230), (100, 50)):
            self.assertEqual(bmp_pixel(early, x, y), GREY, (x, y))
        late = self.shot_of(0x10, 200)
        pattern_checked = 0
        for x in range(LOGO_X + 4, LOGO_X + 256, 8):
            for y in (LOGO_Y + 4, LOGO_Y + 12):
                _i, alpha = make_image.title_logo_texel(0, x - LOGO_X, y - LOGO_Y)
                rgb = bmp_pixel(late, x, y)
                if alpha:
                    self.assertNotEqual(rgb, GREY, (x, y))
                    self.assertGreater(rgb[2], rgb[0], (x, y))
                else:
                    self.assertEqual(rgb, GREY, (x, y))
                pattern_checked += 1
        self.assertEqual(pattern_checked, 64)
        for x, y in ((5, 5), (40, 120), (20, 60), (290, 60)):
            self.assertEqual(bmp_pixel(late, x, y), GREY, (x, y))

    def test_each_variant_shows_its_box_spinning_from_frame_20(self):
        # (mode, frame, point): the box's colour index and the colour
        # outside it; the model is first drawn at frame 20.
        rows = [
            (0x10, 15, (160, 170), None, grey_at(15)),
            (0x10, 150, (160, 170), 1, GREY),
            (0x10, 200, (160, 190), 1, GREY),
            (0x20, 15, (160, 120), None, BLACK),
            (0x20, 120, (160, 120), 2, BLACK),
        ]
        for mode, frame, (x, y), block, outside in rows:
            rgb = bmp_pixel(self.shot_of(mode, frame), x, y)
            if block is None:
                self.assertEqual(rgb, outside, (mode, frame))
                continue
            colour = make_image.FRONT_MODEL_COLOURS[block]
            strong = colour.index(max(colour))
            for i in range(3):
                if i != strong:
                    self.assertGreater(rgb[strong], 2 * rgb[i], (mode, frame, rgb))
        for mode in (0x10, 0x20):
            region = [(x, y) for x in range(100, 221, 10) for y in range(110, 231, 10)]
            a, b = (self.shot_of(mode, f) for f in (150, 156))
            changed = sum(bmp_pixel(a, x, y) != bmp_pixel(b, x, y) for x, y in region)
            self.assertGreater(changed, 5, hex(mode))

    def test_the_fade_ends_black_and_the_second_variant_is_black(self):
        self.assertLess(bmp_pixel(self.shot_of(0x10, 245), 5, 5)[0], 60)
        # Frame 250's list, submitted by the next mode's first frame.
        last = "%s%05d.bmp" % (self.shots, next(r for r, m in self.rows if m == 0x20) + 2)
        self.assertEqual(bmp_pixel(last, 5, 5), BLACK)
        for frame in (30, 120):
            self.assertEqual(bmp_pixel(self.shot_of(0x20, frame), 20, 20), BLACK)


if __name__ == "__main__":
    unittest.main()
