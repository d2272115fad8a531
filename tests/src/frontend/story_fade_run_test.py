"""The story screen's end on the synthetic image, through the real program
without input: after the first attract demos the story screen (mode
0x1000000000000) shows its window, then fades to black over 30 retraces
before the attract cycle goes on. In the pictures (one a retrace) the
fade is seen as a run of pictures from the last full one to the first
black one: the brightest pixel never rises, the picture's total falls each
retrace, and the run spans 29 or 30 retraces (the picture lags the list by
up to one). A story that cut to black would show no such run."""
import csv
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

MODE_STORY = 0x1000000000000
RETRACES = 2300
SHOTS_FROM = 1900  # before the story screen starts
FADE_RETRACES = 30


def picture_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[int.from_bytes(data[10:14], "little"):]


class StoryFade(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = cls.tmp.name
        cls.pace = os.path.join(folder, "pace.csv")
        cls.shots = os.path.join(folder, "shot")
        env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
        env.update(PORT_ROM_ANY="1", PORT_PACE=cls.pace, PORT_SHOT_EVERY="1", PORT_SHOT_FROM=str(SHOTS_FROM))
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                   str(RETRACES), "--save", os.path.join(folder, "S"), "--screenshot", cls.shots,
                                   cls.image], capture_output=True, text=True, env=env, timeout=600)
        with open(cls.pace, newline="") as f:
            cls.rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]

    def picture(self, retrace):
        path = "%s%05d.bmp" % (self.shots, retrace)
        return picture_bytes(path) if os.path.exists(path) else None

    def test_the_story_ends_in_a_30_retrace_fade(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        story = [r for r, m in self.rows if m == MODE_STORY]
        self.assertTrue(story, "no story screen")
        first, last = story[0], story[-1]
        self.assertGreater(first, SHOTS_FROM)
        # The story's pictures, shown up to two retraces after its last read.
        shots = [(n, self.picture(n)) for n in range(first, last + 4)]
        shots = [(n, p) for n, p in shots if p is not None]
        full = max(max(p) for _n, p in shots)
        last_full = max(n for n, p in shots if max(p) == full)
        black = next(n for n, p in shots if n > last_full and max(p) == 0)
        fade = [(n, p) for n, p in shots if last_full <= n <= black]
        self.assertIn(black - last_full, (FADE_RETRACES - 1, FADE_RETRACES))
        for (n0, p0), (n1, p1) in zip(fade, fade[1:]):
            self.assertLessEqual(max(p1), max(p0), n1)
            self.assertLess(sum(p1), sum(p0), n1)


if __name__ == "__main__":
    unittest.main()
