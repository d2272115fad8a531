"""A pop-up window's text is drawn textured, through the real game: level 15
is played from the title, START at its level frame 40 opens the pause menu
(window 0: 256 x 208 at (32, 16), its centre at the screen's (160, 120)),
whose first line the placeholder data gives: "CONTINUE", 20 x 20 glyphs,
colour 0, from 60 left of and 70 above the window's centre. Each glyph's
middle blocks are read at their centres (placed from the character table's
bearings and the quad's texel mapping): the blocks that the image builder's
font pattern turns on show the text's colour, the others show what lies
under the text. A glyph drawn untextured fills its whole quad with the text
colour."""
import csv
import os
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
RETRACES = 600
START_FRAME = 40
SIZE = 20.0
LEFT, TOP = -60.0, -70.0  # the line's place in the window, about its centre
CENTRE = (160, 120)       # the window's centre on the screen


def glyph(c):
    """(glyph code, bearing) of an upper-case letter, as the character table
    gives them."""
    if "A" <= c <= "D":
        return 3926 + ord(c) - ord("A"), 0.21
    bearing = {"I": 0.27, "M": 0.05, "W": 0.05}.get(c, 0.21)
    return 3931 + ord(c) - ord("E"), bearing


def quads(text, x, width):
    """(character, truncated left edge) of each quad, walking forward with
    proportional spacing as the text queue does."""
    out = []
    for c in text:
        b = glyph(c)[1] * width
        x -= b
        out.append((c, int(x)))
        x += width - b
    return out


class PauseText(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        script = os.path.join(cls.tmp.name, "pause.script")
        with open(script, "w") as f:
            f.write("%d %d 1000 0 0\n" % (START_FRAME, START_FRAME))
        cls.done, cls.pace, cls.shots = run_level_shots(HARNESS, cls.image, cls.tmp.name, 15, RETRACES, SHOT_EVERY,
                                                        PORT_LEVEL_SCRIPT=script)

    def shot_after_start(self, retraces):
        with open(self.pace, newline="") as f:
            rows = [(int(r["retraces"]), int(r["frames"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        start = next(r for r, n, mode in rows if mode == 0x4 and n >= START_FRAME)
        shot = (start + retraces + SHOT_EVERY - 1) // SHOT_EVERY * SHOT_EVERY
        return "%s%05d.bmp" % (self.shots, shot)

    def test_the_pause_lines_glyphs_show_their_patterns(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        # The window has opened (40 retraces) well before.
        shot = self.shot_after_start(120)
        patterns = make_image.font_patterns()
        checked = 0
        for c, left in quads("CONTINUE", LEFT, SIZE):
            pattern = patterns[glyph(c)[0]]
            on, off = [], []
            for row in range(4):
                for column in (1, 2):
                    x = CENTRE[0] + int(left + (8 * column + 4) * SIZE / 31)
                    y = CENTRE[1] + int(TOP + (31 - (8 * row + 4)) * SIZE / 31)
                    (on if make_image.font_block_on(pattern, row, column) else off).append((bmp_pixel(shot, x, y),
                                                                                           row, x, y))
            self.assertTrue(on and off, c)
            # Colour 0 runs from white at the top to (160, 160, 160): the on
            # blocks are a light grey (within the picture's 5-bit steps); the
            # off blocks show the darker level under the text.
            for rgb, row, x, y in on:
                self.assertTrue(min(rgb) >= 150 and max(rgb) - min(rgb) <= 16, (c, row, x, y, rgb))
            for rgb, row, x, y in off:
                self.assertLess(max(rgb), 150, (c, row, x, y, rgb))
                checked += 1
        self.assertGreater(checked, 8)


if __name__ == "__main__":
    unittest.main()
