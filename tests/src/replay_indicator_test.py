"""The action replay's indicator on the synthetic image, through the real
game: the harness's "level" scenario plays level 15 (a kind-1 level) and
asks for the action replay after 60 frames of play. In the replay the
indicator (the image's replay picture, a 32 x 32 solid magenta) blinks at
(24, 18), the place kind-1 levels show it, 28 retraces of 40 while no
window is up and no fade runs (161 retraces into the replay the level kind's
window opens and hides it); it never shows in play."""
import csv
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

SHOT_EVERY = 10
RETRACES = 900
PLAY_MODE, REPLAY_MODE = 0x4, 0x40
# The picture's top left corner and size on the screen.
LEFT, TOP, SIZE = 24, 18, 32


def magenta(rgb):
    r, g, b = rgb
    return r >= 240 and g <= 16 and b >= 240


class ReplayIndicator(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.done, cls.pace, cls.shots = run_level_shots(HARNESS, cls.image, cls.tmp.name, 15, RETRACES, SHOT_EVERY,
                                                        HARNESS_REPLAY_AFTER="60")

    def shots_in(self, mode):
        """The screenshots taken while every list shown since the last shot
        was built in mode (a list shows from two retraces after its frame)."""
        with open(self.pace, newline="") as f:
            modes = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        out = []
        for shot in range(SHOT_EVERY, RETRACES, SHOT_EVERY):
            built = [m for r, m in modes if shot - SHOT_EVERY - 2 <= r <= shot - 2]
            path = "%s%05d.bmp" % (self.shots, shot)
            if built and all(m == mode for m in built) and os.path.exists(path):
                out.append(path)
        return out

    def test_the_indicator_blinks_in_the_replay_only(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertIn("the action replay asked for", self.done.stdout + self.done.stderr)
        centre = (LEFT + SIZE // 2, TOP + SIZE // 2)
        play = self.shots_in(PLAY_MODE)
        replay = self.shots_in(REPLAY_MODE)
        self.assertGreater(len(play), 3)
        self.assertGreater(len(replay), 10)
        for path in play:
            self.assertFalse(magenta(bmp_pixel(path, *centre)), path)
        shown = [path for path in replay if magenta(bmp_pixel(path, *centre))]
        # It blinks: a shot without it between two with it.
        self.assertTrue(any(replay[k] not in shown and replay[k - 1] in shown and replay[k + 1] in shown
                            for k in range(1, len(replay) - 1)))
        # The window that opens later hides it for good.
        self.assertNotIn(replay[-1], shown)
        for path in shown:
            for x, y in ((LEFT, TOP), (LEFT + SIZE - 1, TOP), (LEFT, TOP + SIZE - 1),
                         (LEFT + SIZE - 1, TOP + SIZE - 1)):
                self.assertTrue(magenta(bmp_pixel(path, x, y)), (path, x, y))
            for x, y in ((LEFT - 1, TOP + 1), (LEFT + SIZE, TOP + 1), (LEFT + 1, TOP - 1)):
                self.assertFalse(magenta(bmp_pixel(path, x, y)), (path, x, y))


if __name__ == "__main__":
    unittest.main()
