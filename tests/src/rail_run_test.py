"""Level 10 of the synthetic image, the rail level, through the program
(PORT_AUTOSTART=2, PORT_LEVEL=10, a level script holding A from frame 10,
the trace and the digest): kind 7 stands inside the level's change zone,
240 units from the driver, with a kind-8 vehicle on its top; a wall across
x 2900 stands ahead of it.

- The change zone puts the driver in kind 7 without a touch.
- Kind 7's z stays and its x grows by 3, 6, 9, ... (its speed bands all
  step 1: four steps a frame less friction 1).
- The rider goes with it: in every frame its x less kind 7's stays within
  32 of what it was at entering, and its z stays.
- At the first front contact with the wall the speed is -40.
- Kinds 11, 17 and 18, parked beyond the wall, stand in rows 0-2.
- Two runs are identical.

Levels 25, 29 and 35 (the same script): kind 7 carries a kind-3, -4 or -5
vehicle on its top and the driver, standing beside it, enters it by
touching it; each rider is measured on entering and put back at its kept
place after kind 7's update every frame:
- kind 7 runs on along its heading, and the rider goes with it: its x less
  kind 7's stays within 32 of what it was at entering, its z stays, and it
  stays on the top (its height above kind 7's, the same in every frame);
- its heading is the one kept (within the rounding of the top's two kept
  points, 4) and the same in every frame, its travel heading equals it,
  and its speed stays 0.
"""
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from digest_text import parse_digest, values  # noqa: E402
from synthetic_image import SyntheticImageCase, assert_repeated_runs, run_scripted_level  # noqa: E402

RETRACES = 2400
SCRIPT = "10 2000 8000 0 0\n"
KIND, SPEED = 1, 8


def run(folder, name, image, level=10):
    out = run_scripted_level(folder, name, image, level, SCRIPT, RETRACES,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_DIGEST": ".digest"})
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    out["play"] = [(frame, keys) for mode, frame, keys in parse_digest(out["PORT_DIGEST"].decode()) if mode == 0x4]
    out["entered"] = next((frame for frame, keys in out["play"] if keys.get("pv") == "7"), None)
    return out


class RailRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runs = [run(cls.tmp.name, "rail%d" % k, cls.image) for k in range(2)]
        cls.rows = cls.runs[0]["rows"]
        cls.play = cls.runs[0]["play"]

    def test_two_runs_end_and_are_identical(self):
        assert_repeated_runs(self, self.runs, ("PORT_LEVEL_TRACE", "PORT_DIGEST"))

    def entered(self):
        return next(frame for frame, keys in self.play if keys.get("pv") == "7")

    def test_the_change_zone_puts_the_driver_in_kind_7(self):
        entered = self.entered()
        self.assertLess(entered, 10)
        driver = values(dict(self.play)[entered], "v0")
        seven = values(dict(self.play)[entered], "v7")
        self.assertNotEqual((driver[0], driver[2]), (seven[0], seven[2]), "entered without standing on it")

    def test_kind_7_runs_along_its_heading_and_carries_its_rider(self):
        entered = self.entered()
        frames = [(f, k) for f, k in self.play if f >= entered]
        start7, start8 = values(frames[0][1], "v7"), values(frames[0][1], "v8")
        self.assertEqual(start7[0], make_image.RAIL_LEVEL_KIND7[0] * 32)
        offset = start8[0] - start7[0]
        xs = [values(k, "v7")[0] for _f, k in frames]
        steps = [b - a for a, b in zip(xs, xs[1:]) if b != a]
        self.assertEqual(steps[:20], [3 * (k + 1) for k in range(20)])
        for f, k in frames:
            v7, v8 = values(k, "v7"), values(k, "v8")
            self.assertEqual(v7[2], start7[2], f)
            self.assertEqual(v8[2], start8[2], f)
            self.assertLessEqual(abs((v8[0] - v7[0]) - offset), 32, f)

    def test_the_first_front_contact_bounces_back_at_40(self):
        speeds = [values(k, "v7")[5] for _f, k in self.play]
        first_back = next(k for k, s in enumerate(speeds) if s < 0)
        self.assertEqual(speeds[first_back], -40)
        self.assertGreater(speeds[first_back - 1], 0)

    def test_kinds_11_17_and_18_stand_in_their_own_rows(self):
        _frame, keys = self.play[-1]
        for row, (kind, place) in enumerate(make_image.RAIL_LEVEL_PARKED):
            x, y, z, heading, travel, speed = values(keys, "vB.%d" % row)
            self.assertEqual((x, z, heading, travel, speed), (place[0] * 32, place[2] * 32, 0, 0, 0), kind)


class RailRiders(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runs = {level: run(cls.tmp.name, "rider%d" % level, cls.image, level)
                    for level in make_image.RAIL_RIDER_LEVELS}

    def riding(self, level):
        out = self.runs[level]
        self.assertEqual(out["done"].returncode, 0, out["done"].stderr[-2000:])
        self.assertIsNotNone(out["entered"], level)
        rider = "v%d" % make_image.RAIL_RIDER_LEVELS[level]
        return [(f, values(k, "v7"), values(k, rider)) for f, k in out["play"] if f >= out["entered"]]

    def test_the_driver_enters_kind_7_by_touching_it(self):
        for level, out in self.runs.items():
            self.assertIsNotNone(out["entered"], level)
            self.assertLess(out["entered"], 10, level)

    def test_each_rider_goes_with_kind_7(self):
        for level in self.runs:
            frames = self.riding(level)
            _f, start7, start = frames[0]
            offset, lift = start[0] - start7[0], start[1] - start7[1]
            self.assertGreater(lift, 0, level)
            xs = [v7[0] for _f, v7, _v in frames]
            self.assertGreater(max(xs) - start7[0], 100 * 32, level)
            for f, v7, v in frames:
                self.assertLessEqual(abs((v[0] - v7[0]) - offset), 32, (level, f))
                self.assertEqual(v[2], start[2], (level, f))
                self.assertEqual(v[1] - v7[1], lift, (level, f))

    def test_each_rider_keeps_its_heading_and_stands(self):
        for level in self.runs:
            frames = self.riding(level)
            heading = frames[1][2][3]
            self.assertLessEqual(abs(heading - 1024), 4, level)
            for f, _v7, v in frames[1:]:
                self.assertEqual((v[3], v[4], v[5]), (heading, heading, 0), (level, f))


if __name__ == "__main__":
    unittest.main()
