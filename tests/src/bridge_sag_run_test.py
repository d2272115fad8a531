"""Level 4's bridge sags under the driver, through the program.

The run: PORT_LEVEL=4, PORT_AUTOSTART=2, a script of stick y 80 from frame
5 (the driver walks over the bridge, floor group 1 between z 1100 and 1300,
falls onto A and the level is won as before), the level trace,
PORT_GFX_STRICT=1, twice.

The model, written from the rules: the driver (weight 0.3) at fraction t
along the span (z from 1100 to 1300; the crossing rounded half away from
zero) loads it by 0.3 x 2t (t up to 0.5, else 2(1 - t)) x 0xA00000; inner
line k of the bridge's nine cross lines sinks by truncate(-sin(k x 3.14159
/ 8) x load) / 2048 fine units, the end lines stay, and the floor between
two lines is a straight slope. The load comes from the position the trace
line before shows (the frame's move reads the floor the previous frame
bent). On the bridge the driver's y is within 1 of the model's floor, and
its lowest is within 32 of 9600 - 1536.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

RETRACES = 2800
WALK_FROM = 5
X, Y, Z = 3, 4, 5
LOOP_DONE, WON = 15, 16
BRIDGE = (1500 * 32, 2300 * 32, 1100 * 32, 1300 * 32)
DECK = 300 * 32
SCALE = 0xA00000
DRIVER_WEIGHT = 0.3


def run(folder, name, image):
    with open(os.path.join(folder, "walk"), "w") as f:
        f.write("%d 100000 0 0 80\n" % WALK_FROM)
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="4", PORT_GFX_STRICT="1",
               PORT_LEVEL_SCRIPT="walk", PORT_LEVEL_TRACE=name + ".trace")
    command = [os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(RETRACES),
               "--save", name + ".eep", image]
    done = subprocess.run(command, capture_output=True, text=True, env=env, cwd=folder, timeout=600)
    path = os.path.join(folder, name + ".trace")
    trace = open(path, "rb").read() if os.path.exists(path) else b""
    return done, trace


def on_bridge(row):
    return BRIDGE[0] <= row[X] <= BRIDGE[1] and BRIDGE[2] <= row[Z] <= BRIDGE[3]


def line_offsets(z):
    """The nine cross lines' offsets (fine units) with the driver at z."""
    if not BRIDGE[2] < z < BRIDGE[3]:
        return [0] * 9
    t = (int(z + 0.5) - BRIDGE[2]) / (BRIDGE[3] - BRIDGE[2])
    load = SCALE * DRIVER_WEIGHT * (2 * t if t <= 0.5 else 2 * (1 - t))
    return [0] + [int(int(-math.sin(k * 3.14159 / 8) * load) / 2048) for k in range(1, 8)] + [0]


def floor_at(z, offsets):
    u = (z / 32 - 1100) / 25
    k = min(int(u), 7)
    return DECK + offsets[k] + (offsets[k + 1] - offsets[k]) * (u - k)


class BridgeSag(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        image = os.path.join(cls.tmp, "synthetic.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
        cls.runs = [run(cls.tmp, "run%d" % k, image) for k in range(2)]
        cls.rows = [tuple(int(v) for v in line.split(",")) for line in cls.runs[0][1].decode().splitlines()]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_runs_end_and_repeat_byte_for_byte(self):
        for done, _trace in self.runs:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(self.runs[0][1], self.runs[1][1])

    def test_the_driver_walks_the_sagging_deck(self):
        pairs = [(self.rows[n - 1], self.rows[n]) for n in range(1, len(self.rows))
                 if on_bridge(self.rows[n]) and on_bridge(self.rows[n - 1])]
        self.assertGreater(len(pairs), 50)
        for before, row in pairs:
            self.assertLessEqual(abs(row[Y] - floor_at(row[Z], line_offsets(before[Z]))), 1, row)
        lowest = min(row[Y] for _before, row in pairs)
        self.assertLessEqual(abs(lowest - (DECK - 1536)), 32)

    def test_the_level_is_still_won(self):
        self.assertEqual(self.rows[-1][LOOP_DONE], 8)
        self.assertEqual(self.rows[-1][WON], 1)


if __name__ == "__main__":
    unittest.main()
