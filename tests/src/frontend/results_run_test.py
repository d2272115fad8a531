"""Level 1's results end to end on the synthetic image, from a fresh save:
the level is won (mode 0x8), its results shown (0x8000000) and left for the
world map (0x4000), where the save is written.

Expected values: level 1 has one building and no beacons, so its share is
100 % and its medal 3 (above 99 %); a first completion pays 3 units and the
medal 3 more (6); its points are the building's 1500; the best time is the
level's time in tenths (the digest's "tc") with its check half, time XOR the
mask. The results picture: backdrop 1, the image builder's ramp (r = x / 10,
g = y * 32 / 240, b = 31 - r), and the two medal banners at (92, 104) and
(168, 104), each the banner picture with medal 3's picture 16 to its right
(the builder's colours 0x2A15 and 0xFE81)."""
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
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
import save_tool  # noqa: E402
from level_run_test import bmp_pixel  # noqa: E402

MASK = int.from_bytes(save_tool.constants()["BEST_TIME_MASK"], "big")
LEVEL_DONE, RESULTS, WORLD_MAP = 0x8, 0x8000000, 0x4000


def widen(v):
    return v << 3 | v >> 2


def texel_rgb(t):
    return (widen(t >> 11), widen(t >> 6 & 31), widen(t >> 1 & 31))


def ramp(x, y):
    r, g = x // 10, y * 32 // 240
    return (widen(r), widen(g), widen(31 - r))


def play_level_one(image, save, pace, frames, env_extra=None, args=()):
    """Level 1 played from save (strict); returns the run and its modes in
    the order they came."""
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="3", PORT_LEVEL="1", PORT_GFX_STRICT="1",
               PORT_PACE=pace, **(env_extra or {}))
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames", str(frames),
                           "--save", save, image, *args], capture_output=True, text=True, env=env, timeout=300)
    modes = []
    if os.path.exists(pace):
        with open(pace, newline="") as f:
            modes = [int(r["mode"], 16) for r in csv.DictReader(f)]
    return done, [m for k, m in enumerate(modes) if k == 0 or modes[k - 1] != m]


class ResultsRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.tmp.name
        cls.save = os.path.join(d, "S.eep")
        cls.pace = os.path.join(d, "pace.csv")
        cls.shots = os.path.join(d, "shot")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="3", PORT_LEVEL="1", PORT_GFX_STRICT="1",
                   PORT_PACE=cls.pace, PORT_SHOT_EVERY="1", PORT_SHOT_FROM="2300")
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames", "2900",
                                   "--save", cls.save, "--screenshot", cls.shots, cls.image],
                                  capture_output=True, text=True, env=env, timeout=300)
        with open(cls.pace, newline="") as f:
            cls.rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        with open(cls.save, "rb") as f:
            cls.saved = f.read()

    def order(self):
        modes = [m for _r, m in self.rows]
        return [m for k, m in enumerate(modes) if k == 0 or modes[k - 1] != m]

    def test_the_win_leads_through_the_results_to_the_map(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        order = self.order()
        done = order.index(LEVEL_DONE)
        self.assertEqual(order[done:done + 3], [LEVEL_DONE, RESULTS, WORLD_MAP])

    def test_the_save_holds_the_medal_units_points_and_best_time(self):
        s = self.saved
        self.assertEqual(s[24 + 1], 3)
        self.assertEqual(int.from_bytes(s[10:12], "big"), 6)
        self.assertEqual(int.from_bytes(s[20:24], "big"), 1500)
        # The level's time: its play's retraces in tenths of a second (six a
        # tenth), give or take the two at each end.
        play = [r for r, m in self.rows if m == 0x4]
        tc = int.from_bytes(s[260:262], "big")
        self.assertLessEqual(abs(6 * tc - (play[-1] - play[0])), 12)
        self.assertGreater(tc, 0)
        self.assertEqual(int.from_bytes(s[262:264], "big"), tc ^ MASK)
        check = subprocess.run(["/usr/bin/python3", TOOL, "check", self.save], capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_the_results_show_backdrop_one_and_two_banners(self):
        shown = [r for r, m in self.rows if m == RESULTS]
        shot = "%s%05d.bmp" % (self.shots, shown[-2])
        for x, y in [(5, 5), (315, 5), (5, 100), (315, 235)]:
            self.assertEqual(bmp_pixel(shot, x, y), ramp(x, y), (x, y))
        banner, gold = texel_rgb(0x2A15), texel_rgb(0xFE81)
        self.assertEqual(bmp_pixel(shot, 89, 107), banner)
        self.assertEqual(bmp_pixel(shot, 120, 107), gold)
        self.assertEqual(bmp_pixel(shot, 166, 135), banner)
        self.assertEqual(bmp_pixel(shot, 200, 135), gold)


class BestTimesRun(SyntheticImageCase):
    """A scripted click on the results window's "BEST TIMES" entry (the
    window's first entry, 16-pixel text at (-60, -20) from the centre of the
    256 x 160 window at the corner (0, 0): its box from x 60, y 52) opens the
    best times: one group, its first row "1ST", the player's name padded to
    seven and the saved best time as MM:SS.T."""

    def test_a_click_on_the_entry_opens_the_best_times(self):
        d = self.tmp.name
        save = os.path.join(d, "B.eep")
        pace = os.path.join(d, "bpace.csv")
        done, order = play_level_one(self.image, save, pace, 2950, {"PORT_POINTER": "1700:d:100:60,1701:u:100:60"},
                                     ("-v",))
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        shown = order.index(RESULTS)
        self.assertEqual(order[shown:shown + 4], [RESULTS, 0x40000000000, RESULTS, WORLD_MAP])
        rows = [line for line in done.stderr.splitlines() if line.startswith("frontend: best times:")]
        with open(save, "rb") as f:
            s = f.read()
        name = s[0:8].split(b"\0")[0].decode()
        tc = int.from_bytes(s[260:262], "big")
        self.assertGreater(tc, 0)
        time = "%02d:%02d.%d" % (tc // 600, tc // 10 % 60, tc % 10)
        self.assertEqual(rows, ['frontend: best times: group 0 row 0 "1ST %-7s %s"' % (name, time)])


class PromotionRun(SyntheticImageCase):
    """From a save with 10 units (level 1 open), level 1's medal 3 brings 6
    more: 16 make a star, so the promotion screen comes before the results."""

    def test_the_promotion_comes_before_the_results_and_the_star_is_saved(self):
        d = self.tmp.name
        save = os.path.join(d, "P.eep")
        pace = os.path.join(d, "ppace.csv")
        made = subprocess.run(["/usr/bin/python3", TOOL, "make", save, "--name", "AB", "--level", "1:8:0:0",
                               "--set", "11=10", "--set", "17=1", "--set", "18=6", "--set", "19=62"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        done, order = play_level_one(self.image, save, pace, 2600)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        won = order.index(LEVEL_DONE)
        self.assertEqual(order[won:won + 4], [LEVEL_DONE, 0x40000000, RESULTS, WORLD_MAP])
        with open(save, "rb") as f:
            s = f.read()
        self.assertEqual(s[12], 1)
        self.assertEqual(int.from_bytes(s[10:12], "big"), 16)


if __name__ == "__main__":
    unittest.main()
