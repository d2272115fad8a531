"""Level 33 of the synthetic image: ground at y 163, the driver at (1085, 163,
2200), the level's token at (1085, 163, 2423) and model 56 across the way at
z 2700. Started from the vehicle select with the stick forward and A tapped
(PORT_AUTOSTART=3):

- the token is collected: the pace goes 0x4, the token scene 0x1000000000,
  back to 0x4 once its window has closed, then the win (0x8) and the results,
  which A leaves for the world map, where the game is saved;
- the save's token byte (144) holds the token of level 33 (bit 2) and the
  save passes save_tool.py check.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")

FRAMES = 3000
TOKEN_BYTE = 144


class TokenLevel(unittest.TestCase):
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
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="3", PORT_LEVEL="33", PORT_LEVEL_SCRIPT=script,
                   PORT_PACE=cls.pace)
        cls.done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", cls.save, "--frames",
                                   str(FRAMES), cls.image], capture_output=True, text=True, env=env, timeout=600)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_token_scene_comes_and_goes_before_the_win(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        with open(self.pace) as f:
            rows = [int(line.split(",")[3], 16) for line in f.readlines()[1:]]
        order = [m for k, m in enumerate(rows) if k == 0 or rows[k - 1] != m]
        play = order.index(0x4)
        self.assertEqual(order[play:play + 6], [0x4, 0x1000000000, 0x4, 0x8, 0x8000000, 0x4000], order)

    def test_the_token_is_saved(self):
        with open(self.save, "rb") as f:
            save = f.read()
        self.assertEqual(save[TOKEN_BYTE], 0x04)
        check = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "check",
                                self.save], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    unittest.main()
