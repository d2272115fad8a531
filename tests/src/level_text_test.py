"""The level's points text on the synthetic image, through the real game:
the harness's "level" scenario plays level 15 (a kind-1 level), whose list
draws "$" and the points (0) backward from x 280 at y 18, 20 x 20, white,
proportional. The glyph pictures are the image builder's font patterns; each
glyph's middle blocks are checked at their centres, placed here from the
character table's bearings and the quad's texel mapping (texel 31 at y and
at x + 20, so 31 texels over 20 pixels). A strict run of 4000 retraces ends
cleanly."""
import csv
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase, run_level_shots  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
from level_run_test import bmp_pixel  # noqa: E402

SHOT_EVERY = 10
RETRACES = 400
# Character -> (glyph code, bearing) for the two characters drawn.
GLYPHS = {"$": (3958, 0.21), "0": (3916, 0.25)}


def quads(text, x, width):
    """(character, truncated left edge) of each quad, walking backward with
    proportional spacing as the text queue does."""
    out = []
    for c in reversed(text):
        b = GLYPHS[c][1] * width
        x += b
        out.append((c, int(x)))
        x -= width - b
    return out


class LevelText(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.done, cls.pace, cls.shots = run_level_shots(HARNESS, cls.image, cls.tmp.name, 15, RETRACES, SHOT_EVERY)

    def shot_after_frame(self, frame):
        with open(self.pace, newline="") as f:
            rows = [(int(r["retraces"]), int(r["frames"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        retrace = next(r for r, n, mode in rows if mode == 0x4 and n >= frame)
        # The list built in that frame is shown from two retraces on.
        shot = (retrace + 2 + SHOT_EVERY - 1) // SHOT_EVERY * SHOT_EVERY
        return "%s%05d.bmp" % (self.shots, shot)

    def test_the_points_glyphs_show_their_patterns(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        shot = self.shot_after_frame(40)
        patterns = make_image.font_patterns()
        checked = 0
        for c, left in quads("$0", 280.0, 20.0):
            pattern = patterns[GLYPHS[c][0]]
            for row in range(4):
                for column in (1, 2):
                    # Texel (8 column + 4, 8 row + 4); s = 31/20 per pixel from
                    # the left edge, t = 31 at y 18 falling 31/20 per pixel.
                    x = int(left + (8 * column + 4) * 20 / 31)
                    y = int(18 + (31 - (8 * row + 4)) * 20 / 31)
                    on = make_image.font_block_on(pattern, row, column)
                    rgb = bmp_pixel(shot, x, y)
                    if on:
                        self.assertEqual(rgb, (255, 255, 255), (c, row, column, x, y))
                    else:
                        self.assertNotEqual(rgb, (255, 255, 255), (c, row, column, x, y))
                    checked += 1
        self.assertEqual(checked, 16)

    def test_a_strict_run_of_4000_retraces_ends_cleanly(self):
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="15", PORT_AUTOSTART="2", PORT_GFX_STRICT="1")
        done = subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--frames", "4000", self.image],
                              capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])


if __name__ == "__main__":
    unittest.main()
