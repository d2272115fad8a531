"""Level 24 of the synthetic image through the program: a delayed turn.

Building 0 (model 28, an arm along +x) stands at (2330, 200, 2330) with
motion type 5 and a delay of 1200 retraces: it turns about y in place once
the delay has run, with no displacement, so its published position stays
its base on every read of the level, play included.

The run: PORT_LEVEL=24, PORT_AUTOSTART=2, the digest, PORT_GFX_STRICT=1,
3000 retraces (the delay ends in play), twice; both runs end with status 0
and write the same digest.
"""
import os
import shutil
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from water_level_test import building_positions, run  # noqa: E402

RETRACES = 3000
LEVEL = make_image.TURN_LEVEL


class TurnLevel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        image = os.path.join(cls.tmp, "synthetic.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
        cls.runs = [run(cls.tmp, "run%d" % k, image, LEVEL, RETRACES) for k in range(2)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_runs_end_and_repeat_byte_for_byte(self):
        for done, _digest in self.runs:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.runs[0][1], self.runs[1][1])

    def test_the_turn_leaves_the_position_at_its_base(self):
        x, y, z = make_image.TURN_LEVEL_PLACEMENT[:3]
        positions = building_positions(self.runs[0][1], "b0", LEVEL)
        self.assertGreater(len(positions), 500)
        self.assertEqual(set(positions), {(x * 32, y * 32, z * 32)})
        self.assertEqual(make_image.TURN_LEVEL_PLACEMENT[6:], (5, 1200))


if __name__ == "__main__":
    unittest.main()
