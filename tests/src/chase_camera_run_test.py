"""The chase camera follows the driven digger, through the program itself:
level 1 of the synthetic image by PORT_AUTOSTART=2 (the driver walks off the
platform onto building model 10 and on to the switch building).

- At every read of the level the digest's followed point (key p) is the
  position the level trace gives for that frame: what the driver published
  in the frame before.
- The followed point starts at the spawn list's start point (2048, 300,
  1000 whole units) and moves as he walks.
- While he walks, consecutive pictures of the level differ (the camera and
  the world move under it), and a level picture is no single colour.
- Building model 10 (a red part under a green one) is in view while he
  walks up to it: both colours show in level pictures, each a part of the
  picture (under a quarter), not one surface filling it.
- The switch building (model 56, cyan, a hue nothing else in the level has)
  comes into view as he walks on toward it.
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 2400
SHOT_EVERY = 20
MODE_PLAY = 0x4
START = (2048 * 32, 300 * 32, 1000 * 32)
LINE = re.compile(r"^(\d+) ([0-9A-F]+) (-?\d+) (\d+)( \*)?(.*)$")


def digest_reads(data):
    """Per digest line: (retraces, mode, level frame, followed point or None),
    keys carried over from earlier lines where unchanged."""
    keys = {}
    out = []
    for line in data.splitlines()[1:]:
        m = LINE.match(line)
        if m.group(5):
            keys = {}
        for item in m.group(6).split():
            name, value = item.split("=", 1)
            if value == "~":
                keys.pop(name, None)
            else:
                keys[name] = value
        point = tuple(int(v) for v in keys["p"].split(",")) if "p" in keys else None
        out.append((int(keys["clk"]), int(m.group(2), 16), int(m.group(4)), point))
    return out


def hue_shares(pixels):
    """Shares of the picture's pixels whose red, or green, is at least 60 and
    more than twice each other channel, and of those whose green and blue
    are both at least 60 and more than twice the red: cyan (BMP pixels are
    blue, green, red)."""
    red = green = cyan = 0
    count = len(pixels) // 3
    for i in range(0, 3 * count, 3):
        b, g, r = pixels[i], pixels[i + 1], pixels[i + 2]
        if r >= 60 and r > 2 * g and r > 2 * b:
            red += 1
        elif g >= 60 and g > 2 * r and g > 2 * b:
            green += 1
        elif g >= 60 and b >= 60 and g > 2 * r and b > 2 * r:
            cyan += 1
    return red / count, green / count, cyan / count


def bmp_pixels(data):
    """The pixel bytes of a 24-bit BMP (rows as stored)."""
    offset = int.from_bytes(data[10:14], "little")
    return data[offset:]


class ChaseCameraRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = cls.tmp.name
        env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
        env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="1", PORT_SHOT_EVERY=str(SHOT_EVERY),
                   PORT_LEVEL_TRACE=os.path.join(folder, "trace.csv"), PORT_DIGEST=os.path.join(folder, "digest"))
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--save",
                                   os.path.join(folder, "save.eep"), "--screenshot", os.path.join(folder, "shot"),
                                   cls.image], cwd=folder, capture_output=True, text=True, env=env, timeout=900)
        with open(os.path.join(folder, "trace.csv")) as f:
            cls.trace = [[int(v) for v in line.split(",")] for line in f]
        with open(os.path.join(folder, "digest")) as f:
            cls.reads = digest_reads(f.read())
        cls.folder = folder

    def test_the_run_ends_well(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])

    def test_the_digests_point_is_the_traced_position_at_every_level_read(self):
        traced = {}
        for row in self.trace:
            traced.setdefault(row[0], tuple(row[3:6]))
        compared = 0
        for _clk, mode, frame, point in self.reads:
            if mode != MODE_PLAY:
                continue
            self.assertIn(frame, traced)
            self.assertEqual(point, traced[frame], "level frame %d" % frame)
            compared += 1
        self.assertGreater(compared, 300)

    def test_the_followed_point_starts_at_the_start_point_and_moves(self):
        points = [point for _clk, mode, _frame, point in self.reads if mode == MODE_PLAY]
        self.assertEqual(points[0], START)
        self.assertGreater(len(set(points)), 100)

    def test_consecutive_level_pictures_differ_while_he_walks(self):
        def read_at(retrace):
            best = None
            for read in self.reads:
                if read[0] <= retrace:
                    best = read
            return best

        shots = sorted(n for n in os.listdir(self.folder) if n.startswith("shot") and n.endswith(".bmp"))
        compared = 0
        previous = None
        for name in shots:
            number = int(name[4:9])
            read = read_at(number)
            with open(os.path.join(self.folder, name), "rb") as f:
                pixels = bmp_pixels(f.read())
            if read and read[1] == MODE_PLAY:
                self.assertGreater(len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3 * 97))), 3, name)
                if previous and previous[0] and previous[0][3] != read[3]:
                    self.assertNotEqual(previous[1], pixels, name)
                    compared += 1
            previous = (read if read and read[1] == MODE_PLAY else None, pixels)
        self.assertGreater(compared, 10)

    def level_shares(self):
        """(picture name, hue shares) of each picture taken in the level."""
        shots = sorted(n for n in os.listdir(self.folder) if n.startswith("shot") and n.endswith(".bmp"))
        out = []
        for name in shots:
            number = int(name[4:9])
            modes = [read[1] for read in self.reads if read[0] <= number]
            if not modes or modes[-1] != MODE_PLAY:
                continue
            with open(os.path.join(self.folder, name), "rb") as f:
                out.append((name, hue_shares(bmp_pixels(f.read()))))
        return out

    def test_building_10_is_in_view_in_proportion(self):
        seen = 0
        for name, (red, green, _cyan) in self.level_shares():
            self.assertLess(red, 0.25, name)
            self.assertLess(green, 0.25, name)
            # The radar's red line alone is well under 0.3%.
            if red > 0.003 and green > 0.003:
                seen += 1
        self.assertGreaterEqual(seen, 5)

    def test_the_switch_building_comes_into_view(self):
        shares = self.level_shares()
        seen = [name for name, (_red, _green, cyan) in shares if cyan > 0.01]
        self.assertGreaterEqual(len(seen), 10, seen)
        # Not there from the start: he walks toward it.
        self.assertLess(shares[0][1][2], 0.01, shares[0][0])


if __name__ == "__main__":
    unittest.main()
