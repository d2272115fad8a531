"""Level 9 of the synthetic image: two hidden collectables on the driver's way
(z 1300 and 1600) and model 56 across it at z 1900. With the stick forward
and A tapped (PORT_AUTOSTART=3):

- both collectables are found and the level is won at model 56;
- A on the results takes the first choice, the world map, where the game is saved;
- the save's level-bits byte of level 9 (byte 84 + 9) holds both finds, 0x03
  (index 0 keeps flag 2, index 1 flag 1);
- the HUD shows the radar's disc around (58, 195) on the kind-1 level;
- a collectable section of broken records is refused by name; past two
  collectables, the first two are kept and -v says so.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

FRAMES = 5000
LEVEL_BITS = 84


def modes(pace):
    with open(pace) as f:
        rows = [int(line.split(",")[3], 16) for line in f.readlines()[1:]]
    return [m for k, m in enumerate(rows) if k == 0 or rows[k - 1] != m]


def bmp_pixel(path, x, y):
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bpp, = struct.unpack_from("<H", data, 28)
    row = (width * bpp // 8 + 3) & ~3
    sy = height - 1 - y if height > 0 else y
    at = offset + sy * row + x * bpp // 8
    b, g, r = data[at:at + 3]
    return r, g, b


class CollectablesLevel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = cls.tmp.name
        cls.image = os.path.join(tmp, "synthetic.z64")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image],
                       check=True)
        script = os.path.join(tmp, "script")
        with open(script, "w") as f:
            f.write("5 100000 0 0 80\n")
        cls.pace = os.path.join(tmp, "pace.csv")
        cls.save = os.path.join(tmp, "save.eep")
        cls.shots = os.path.join(tmp, "shot")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="3", PORT_LEVEL="9", PORT_LEVEL_SCRIPT=script,
                   PORT_PACE=cls.pace, PORT_SHOT_EVERY="50")
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", cls.save, "--frames",
                                   str(FRAMES), "--screenshot", cls.shots, cls.image],
                                  capture_output=True, text=True, env=env, timeout=600)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_both_finds_are_kept_and_the_results_are_left(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        order = modes(self.pace)
        self.assertIn(0x4, order)
        play = order.index(0x4)
        self.assertIn(0x8000000, order[play:], order)
        results = order.index(0x8000000, play)
        self.assertEqual(order[results + 1:results + 2], [0x4000], "A on the results chooses the world map")
        with open(self.save, "rb") as f:
            save = f.read()
        self.assertEqual(save[LEVEL_BITS + 9], 0x03)

    def test_the_radar_disc_shows_in_play(self):
        shots = sorted(p for p in os.listdir(self.tmp.name) if p.startswith("shot") and p.endswith(".bmp"))
        self.assertTrue(shots)
        lit = 0
        for name in shots:
            path = os.path.join(self.tmp.name, name)
            inside = bmp_pixel(path, 58, 195)
            outside = bmp_pixel(path, 58, 160)
            lit += inside != outside
        self.assertGreater(lit, 0)

    def test_broken_or_extra_records(self):
        cases = [
            ("seven bytes", {"collectables_raw": bytes(7)}, 1, "fatal: level 9: collectables: "),
            ("three records", {"collectables": [(2048, 0, 1300, 0), (2048, 0, 1600, 0), (2048, 0, 1700, 0)]}, 0,
             "collectables: level 9 lists 3, the first 2 kept"),
        ]
        for name, change, status, text in cases:
            d = dict(make_image.LEVEL_DESCRIPTIONS[9], **change)
            image = os.path.join(self.tmp.name, "bad.z64")
            with open(image, "wb") as f:
                f.write(make_image.build(levels={9: d}))
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="9")
            done = subprocess.run([PROGRAM, "-v", "--headless", "--deterministic", "--save",
                                   os.path.join(self.tmp.name, "bad.eep"), "--frames", "1800", image],
                                  capture_output=True, text=True, env=env, timeout=600)
            self.assertEqual(done.returncode, status, name)
            self.assertIn(text, done.stderr, name)


if __name__ == "__main__":
    unittest.main()
