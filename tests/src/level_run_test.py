"""A level played from its start on the synthetic image: the harness's
"level" scenario boots the game and, at the title's first frame, chooses
PORT_LEVEL and asks for mode 0x2000 as the world map would. Headless,
deterministic, strict display lists, paced, 1200 retraces:

- 0x2000 chains into 0x4 at once (no pacing line in 0x2000);
- in 0x4 one line a frame, frames counted from 1 (again from 1 once an
  opening hint's pause is lifted), each frame shown for two retraces or more;
- the screenshot's pixel (160, 239), the last row, lies below the sky (which
  covers at most 240 rows, the fill starting on its last): the level's
  fill colour, a 5-5-5-1 pair whose 5-bit parts widen to 8 bits as
  (v << 3) | (v >> 2): 0x1051 for level 15, 0xD55F for level 13.
"""
import csv
import os
import struct
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
RETRACES = 1200


def rgb_of_5551(word):
    parts = ((word >> 11) & 31, (word >> 6) & 31, (word >> 1) & 31)
    return tuple((v << 3) | (v >> 2) for v in parts)


def bmp_pixel(path, x, y):
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) & ~3
    at = offset + (height - 1 - y) * row + x * 3
    b, g, r = data[at:at + 3]
    return (r, g, b)


class LevelRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runs = {}
        for level in (15, 13):
            pace = os.path.join(cls.tmp.name, "pace%d.csv" % level)
            shots = os.path.join(cls.tmp.name, "level%d_" % level)
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(level), PORT_AUTOSTART="2",
                       PORT_GFX_STRICT="1", PORT_PACE=pace, PORT_SHOT_EVERY=str(RETRACES))
            done = subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--frames", str(RETRACES),
                                   "--screenshot", shots, cls.image], capture_output=True, text=True, env=env,
                                  timeout=300)
            with open(pace, newline="") as f:
                rows = [(int(r["retraces"]), int(r["frames"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
            cls.runs[level] = (done, rows, "%s%05d.bmp" % (shots, RETRACES))

    def test_the_run_ends_in_order(self):
        for level, (done, _rows, _shot) in self.runs.items():
            self.assertEqual(done.returncode, 0, "level %d: %s" % (level, done.stderr[-2000:]))
            self.assertIn("harness: level: %d retraces" % RETRACES, done.stdout)

    def test_the_level_start_chains_into_play(self):
        for level, (_done, rows, _shot) in self.runs.items():
            modes = [mode for _r, _f, mode in rows]
            self.assertNotIn(0x2000, modes, level)
            self.assertEqual(modes[-1], 0x4, level)
            first = modes.index(0x4)
            self.assertEqual(set(modes[first:]), {0x4}, level)

    def test_one_line_a_frame_from_frame_1_two_retraces_or_more_apart(self):
        for level, (_done, rows, _shot) in self.runs.items():
            play = [(r, f) for r, f, mode in rows if mode == 0x4]
            self.assertGreater(len(play), 500, level)
            frames = [f for _r, f in play]
            # A level whose opening hint pauses play counts again from 1 once
            # the hint has closed and the pause is lifted.
            restart = frames.index(1, 1) if 1 in frames[1:] else len(frames)
            self.assertEqual(frames[:restart], list(range(1, restart + 1)), level)
            self.assertEqual(frames[restart:], list(range(1, len(frames) - restart + 1)), level)
            gaps = [b[0] - a[0] for a, b in zip(play, play[1:])]
            self.assertGreaterEqual(min(gaps), 2, level)

    def test_below_a_sky_of_no_rows_the_level_fill_shows(self):
        expected = {15: rgb_of_5551(0x1051), 13: rgb_of_5551(0xD55F)}
        self.assertEqual(expected[15], (16, 8, 66))
        for level, (_done, _rows, shot) in self.runs.items():
            self.assertEqual(bmp_pixel(shot, 160, 239), expected[level], level)


if __name__ == "__main__":
    unittest.main()
