"""The pointer on the world map through the real program on the synthetic
image: clicks away from every window take a saved game to the map; there a
40-pixel drag to the right turns the globe (the "ui: map:" lines of -v -v
show the camera's longitude following the grab, the latitude kept), and
the tour of PORT_MAPCHECK=all clicks from level to level, each click
reaching its level.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
MAKE_IMAGE = os.path.join(SOURCE_DIR, "tools", "make_image.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, SANITIZED  # noqa: E402

# Left clicks in a corner (no entry, no level there) from read 40 to 120:
# A on the title and the player select, until the map is reached.
TO_THE_MAP = [f"{r}:d:10:10,{r + 1}:u:10:10" for r in range(40, 140, 20)]
CAMERA = re.compile(r"ui: map: selected (\d+), camera (-?[\d.]+) (-?[\d.]+), globe (\d)")


class MapPointerRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.image = os.path.join(cls.dir, "image.z64")
        subprocess.run(["/usr/bin/python3", MAKE_IMAGE, cls.image], check=True, capture_output=True)
        cls.saved = os.path.join(cls.dir, "saved.eep")
        subprocess.run(["/usr/bin/python3", TOOL, "make", cls.saved, "--name", "ANNA"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def run_map(self, tag, frames, pointer, extra_env=(), verbose=()):
        save = os.path.join(self.dir, f"{tag}.eep")
        shutil.copy(self.saved, save)
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_POINTER=",".join(pointer), **dict(extra_env))
        out = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(frames), "--save", save,
                              self.image, *verbose], env=env, capture_output=True, text=True, timeout=900)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        return out.stderr

    def test_a_drag_turns_the_globe(self):
        drag = ["300:d:160:120"] + [f"{300 + k}:m:{160 + 4 * k}:120" for k in range(1, 11)] + ["311:u:200:120"]
        log = self.run_map("drag", 700, TO_THE_MAP + drag, verbose=("-v", "-v"))
        lines = [(float(m[2]), float(m[3]), int(m[4])) for m in CAMERA.finditer(log)]
        before = [lon for lon, _lat, grab in lines if grab == 0]
        after = [(lon, lat) for lon, lat, grab in lines if grab == 1]
        self.assertTrue(before and after, log[-2000:])
        self.assertAlmostEqual(before[-1], 0.0, delta=0.5, msg="at rest over site 0")
        # Dragged right: the globe turns with the pointer, the camera's
        # longitude falls and settles where the grab holds it.
        self.assertLess(after[-1][0], -20.0)
        self.assertAlmostEqual(after[-1][0], after[-2][0], delta=1.0)
        self.assertAlmostEqual(after[-1][1], 0.0, delta=0.5)

    def test_the_tour_clicks_from_level_to_level(self):
        if SANITIZED:
            self.skipTest("the tour runs in the release build")
        log = self.run_map("tour", 6000, TO_THE_MAP, extra_env={"PORT_MAPCHECK": "all"}.items())
        clicks = re.findall(r"mapcheck: from \d+: click (\d+) at", log)
        reached = re.findall(r"mapcheck: (\d+) reached", log)
        self.assertGreaterEqual(len(clicks), 20, log[-2000:])
        self.assertGreaterEqual(len(reached), len(clicks) - 1)
        self.assertNotIn("NOT reached", log)
        self.assertNotIn("NOT clickable", log)


if __name__ == "__main__":
    unittest.main()
