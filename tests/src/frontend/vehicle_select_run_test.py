"""The vehicle select through the real program on the synthetic image: a
saved game chooses level 8 on the map (it offers kinds 3 4 5 10, starting on
4, the second entry), strict. Its picture: backdrop 2 (picture 0 with the
swap treatment) behind everything, the title "SELECT VEHICLE!" over a
shadow in the band from y 21, both arrows (an entry on each side) bobbing at
y 32 around x 52 and 264, and the vehicles' lists under the slide camera:
each kind's coloured box, the chosen one in the middle."""
import csv
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from synthetic_image import SyntheticImageCase  # noqa: E402
from build_tree import PROGRAM  # noqa: E402
import make_image  # noqa: E402
from level_run_test import bmp_pixel  # noqa: E402

TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
VEHICLE_SELECT = 0x20000000


def widen(c):
    """A 5-bit channel as the renderer shows it."""
    return c << 3 | c >> 2


def swapped(texel):
    """The swap treatment of a 5-5-5-1 texel: r' = b x 86 >> 8, g' = min(b, 2),
    b' = r x 0.8125."""
    r, g, b = texel >> 11 & 31, texel >> 6 & 31, texel >> 1 & 31
    return widen(b * 86 >> 8), widen(min(b, 2)), widen(int(r * 0.8125))


class VehicleSelect(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = cls.tmp.name
        save = os.path.join(folder, "S.eep")
        subprocess.run(["/usr/bin/python3", TOOL, "make", save, "--name", "ANNA"], check=True, capture_output=True)
        cls.pace = os.path.join(folder, "pace.csv")
        cls.shots = os.path.join(folder, "shot")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="8", PORT_GFX_STRICT="1",
                   PORT_PACE=cls.pace, PORT_SHOT_EVERY="1")
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames", "800",
                                   "--save", save, "--screenshot", cls.shots, cls.image, "-v"],
                                  capture_output=True, text=True, env=env, timeout=600)
        with open(cls.pace, newline="") as f:
            cls.polls = [int(r["retraces"]) for r in csv.DictReader(f) if int(r["mode"], 16) == VEHICLE_SELECT]

    def shot_of(self, frame):
        """The screenshot showing the list of the mode's frame-th frame."""
        return "%s%05d.bmp" % (self.shots, self.polls[frame + 1] + 2)

    def backdrop(self, x, y):
        return swapped(make_image.backdrop_texel(0, x, y))

    def test_the_screen_runs_strict_on_level_8(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertIn("frontend: vehicle select: level 8 offers 3 4 5 10, chose 4", self.done.stderr)
        self.assertGreater(len(self.polls), 16)

    def test_backdrop_2_lies_behind_the_title_and_arrows(self):
        shot = self.shot_of(14)
        for x, y in ((5, 100), (160, 120), (300, 200), (100, 230), (160, 60), (10, 5)):
            self.assertEqual(bmp_pixel(shot, x, y), self.backdrop(x, y), (x, y))

    def test_the_title_and_both_arrows_are_drawn_over_it(self):
        # (frame, box, what): pixels of the box that differ from the backdrop.
        rows = [
            (14, (60, 21, 260, 46), "title"),
            (14, (250, 14, 310, 52), "right arrow"),
            (14, (10, 14, 70, 52), "left arrow"),
        ]
        for frame, (x0, y0, x1, y1), what in rows:
            shot = self.shot_of(frame)
            changed = [(x, y) for x in range(x0, x1, 2) for y in range(y0, y1, 2)
                       if bmp_pixel(shot, x, y) != self.backdrop(x, y)]
            self.assertGreater(len(changed), 40, what)
        # The title's face: red full, no blue, from yellow to red.
        shot = self.shot_of(14)
        faces = [bmp_pixel(shot, x, y) for x in range(60, 260) for y in range(21, 42)]
        self.assertTrue(any(r >= 240 and g >= 120 and b <= 16 for r, g, b in faces))

    def test_the_vehicles_stand_in_their_row(self):
        # The chosen kind 4 in the middle, kinds 3 and 5 (the entries before
        # and after it) toward the left and right edges, each in its box's
        # colour.
        def colour(kind):
            return tuple(widen(c >> 3) for c in make_image.MODEL_BOXES[kind][4][:3])

        shot = self.shot_of(14)
        rows = [(4, (110, 90, 210, 190)), (3, (0, 90, 80, 190)), (5, (240, 90, 320, 190))]
        for kind, (x0, y0, x1, y1) in rows:
            want = colour(kind)
            near = [(x, y) for x in range(x0, x1) for y in range(y0, y1)
                    if max(abs(a - b) for a, b in zip(bmp_pixel(shot, x, y), want)) <= 10]
            self.assertGreater(len(near), 80, kind)

    def test_the_arrows_bob(self):
        # The bob runs 0..15 and back: the right arrow's extent changes.
        def right_edge(frame):
            shot = self.shot_of(frame)
            return max((x for x in range(240, 320) for y in range(20, 45, 4)
                        if bmp_pixel(shot, x, y) != self.backdrop(x, y)), default=0)
        self.assertNotEqual(right_edge(4), right_edge(12))


if __name__ == "__main__":
    unittest.main()
