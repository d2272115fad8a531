"""The credits through the real game: level 49 played from the title. Its
lines scroll up from the bottom once the mode has run 396 frames; each line
is queued in its palette entry's two colours and centred on x 160, 106 or
213 by its flags. The image's level is grey and its HUD white, so the
strongly coloured pixels of a picture are the credits' glyphs; their rows
stand about their line's centre (the lines of the stand-in data are
centred on x 160). Entered this way the level does not run the credits'
start, so the lines stand from y 0 until the scroll begins."""
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase, run_level_shots  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from level_run_test import bmp_pixel  # noqa: E402

SHOT_EVERY = 100
RETRACES = 1400


# The radar of a kind-1 level stands in the lower left (its disc about
# (58, 195)); the credits text is read outside it.
RADAR_BOX = (20, 160, 100, 235)


def coloured_rows(shot):
    """Row -> the x of its strongly coloured pixels, outside the radar."""
    rows = {}
    for y in range(240):
        for x in range(320):
            if RADAR_BOX[0] <= x < RADAR_BOX[2] and RADAR_BOX[1] <= y < RADAR_BOX[3]:
                continue
            r, g, b = bmp_pixel(shot, x, y)
            if max(r, g, b) - min(r, g, b) >= 100:
                rows.setdefault(y, []).append(x)
    return rows


class CreditsRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.done, cls.pace, cls.shots = run_level_shots(HARNESS, cls.image, cls.tmp.name, 49, RETRACES, SHOT_EVERY)

    def shot(self, retrace):
        return "%s%05d.bmp" % (self.shots, retrace)

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])

    def test_the_screen_moves_with_the_scroll(self):
        self.assertNotEqual(coloured_rows(self.shot(500)), coloured_rows(self.shot(RETRACES)))

    def test_the_scrolled_lines_show_centred_on_160(self):
        for retrace in (500, RETRACES):
            rows = coloured_rows(self.shot(retrace))
            self.assertGreater(len(rows), 40, "too few rows of credits text at %d" % retrace)
            # Lines of several lengths about one centre; a row cut by the
            # screen's edge shows only some of its glyphs' blocks.
            left = min(min(xs) for xs in rows.values())
            right = max(max(xs) for xs in rows.values())
            # The centring counts 0.6 glyph widths a character; proportional
            # glyphs take a little less, so a line stands a few pixels left.
            self.assertLess(abs((left + right) / 2 - 155), 10, (retrace, left, right))
            for y, xs in rows.items():
                self.assertLess(abs((min(xs) + max(xs)) / 2 - 160), 30, (retrace, y, min(xs), max(xs)))


if __name__ == "__main__":
    unittest.main()
