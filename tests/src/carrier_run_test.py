"""Level 17 of the synthetic image, the carrier level, through the program
(PORT_AUTOSTART=2, PORT_LEVEL=17, a save whose player has seen the game's
opening (game state 1), a level script, the trace, the digest and the pace
file). The digest's "vFE" is the transport (object 254), "vFF" the carrier.

- The introduction: the modes run 0x800, 0x1, 0x1000, then play (0x4); 0x1
  comes within two frames of the transport first being within 30000 of the
  carrier (level 17's zoom distance), never earlier; at 0x1000 the
  transport stands exactly over the driver's start.
- Run A: the script drives kind 8 (A) into model 10, which stands across
  the carrier's path, then turns it off the path. Part 1 reaches 100 at the
  second hit. The carrier's speed runs 14, 21, ... 63 (record 40, then the
  level's zone of 64 from z 4097; friction 1). The frame that starts with
  its z 1200 x 32 past its start (the distance is measured before the
  frame's move) ends with the level won, and play ends.
- Run B, no input: the carrier stops at the building's face; that frame
  ends play without a win, and the carrier never moves again. Once it is
  gone (after its smoke) its shock rings grow while the level is over and
  bring the building down.
- Two runs of each are identical.
- A carrier record with path length 0 stops the program with "fatal:
  level 17: carrier record: ...", exit 1.
"""
import math
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from digest_text import parse_digest, values  # noqa: E402
from synthetic_image import SyntheticImageCase, run_scripted_level  # noqa: E402

RETRACES = 4000
SCRIPT_A = "10 200 8000 0 0\n201 260 8000 -80 0\n"
MODE_PLAY, MODE_INTRO, MODE_LEVEL_ENTRY, MODE_INTRO_C = 0x4, 0x1, 0x800, 0x1000
MODE_REPLAY = 0x40
START = tuple(v * 32 for v in make_image.CARRIER_LEVEL_START)
SPEED, X, Z = 8, 3, 5
LEVEL_WON, LOOP_DONE = 16, 15
DAMAGE1 = 22
_, CARRIER_X, CARRIER_Z, _, CARRIER_PATH = make_image.CARRIER_LEVEL_RECORD
FACE_Z = (make_image.CARRIER_LEVEL_BUILDING[2] - 80) * 32


def make_save(path):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "make", path, "--set",
                    "145=1"], check=True, capture_output=True)


def run(folder, name, image, script):
    save = os.path.join(folder, name + ".eep")
    make_save(save)
    out = run_scripted_level(folder, name, image, 17, script, RETRACES,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_PACE": ".pace", "PORT_DIGEST": ".digest"}, save)
    out["reads"] = parse_digest(out["PORT_DIGEST"].decode())
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    return out


class CarrierRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.a = [run(cls.tmp.name, "a%d" % k, cls.image, SCRIPT_A) for k in range(2)]
        cls.b = [run(cls.tmp.name, "b%d" % k, cls.image, "") for k in range(2)]

    def test_runs_end_and_repeat_exactly(self):
        for pair in (self.a, self.b):
            for r in pair:
                self.assertEqual(r["done"].returncode, 0, r["done"].stderr[-2000:])
            for key in ("PORT_LEVEL_TRACE", "PORT_PACE", "PORT_DIGEST"):
                self.assertEqual(pair[0][key], pair[1][key], key)

    def test_the_introduction(self):
        reads = self.a[0]["reads"]
        modes = []
        for mode, _frame, _keys in reads:
            if not modes or modes[-1] != mode:
                modes.append(mode)
        entry = modes.index(MODE_LEVEL_ENTRY)
        self.assertEqual(modes[entry:entry + 4], [MODE_LEVEL_ENTRY, MODE_INTRO, MODE_INTRO_C, MODE_PLAY])
        near = None
        for k, (mode, _frame, keys) in enumerate(reads):
            if mode == MODE_LEVEL_ENTRY and "vFE" in keys:
                t, c = values(keys, "vFE"), values(keys, "vFF")
                if near is None and round(math.hypot(t[0] - c[0], t[2] - c[2])) <= 30000:
                    near = k
        first_intro = next(k for k, (mode, _f, _k) in enumerate(reads) if mode == MODE_INTRO)
        self.assertIsNotNone(near)
        self.assertGreater(first_intro, near)
        self.assertLessEqual(first_intro - near, 2)
        at_c = next(keys for mode, _f, keys in reads if mode == MODE_INTRO_C)
        t = values(at_c, "vFE")
        self.assertEqual((t[0], t[2]), (START[0], START[2]))

    def play_reads(self, r):
        first = next(k for k, (mode, _f, _k) in enumerate(r["reads"]) if mode == MODE_PLAY)
        out = []
        for mode, frame, keys in r["reads"][first:]:
            if mode != MODE_PLAY:
                out.append((mode, frame, keys))
                break
            out.append((mode, frame, keys))
        return out

    def test_run_a_wins_when_the_path_is_covered(self):
        rows = self.a[0]["rows"]
        hits = [r[DAMAGE1] for r in rows if r[DAMAGE1]]
        self.assertEqual(len(set(hits)), 2)
        self.assertEqual(hits[-1], 100)
        play = self.play_reads(self.a[0])
        speeds = [values(keys, "vFF")[5] for _m, _f, keys in play]
        self.assertEqual(speeds[:9], [14, 21, 28, 35, 42, 49, 56, 63, 63])
        self.assertTrue(all(s == 63 for s in speeds[8:]))
        end_z = CARRIER_Z * 32 + CARRIER_PATH * 32
        past = next(k for k, (_m, _f, keys) in enumerate(play) if values(keys, "vFF")[2] >= end_z)
        self.assertEqual(past, len(play) - 2, "play ends in the frame after the one that covers the path")
        self.assertNotEqual(play[-1][0], MODE_PLAY)
        self.assertEqual(rows[-1][LEVEL_WON], 1)
        for _m, _f, keys in play:
            self.assertEqual(values(keys, "vFF")[0], CARRIER_X * 32)

    def test_run_a_releases_the_buildings_bonus_items_and_sends_the_transport(self):
        play = self.play_reads(self.a[0])
        items = [keys["bi"] for _m, _f, keys in play if "bi" in keys]
        self.assertTrue(items, "no bonus item released")
        first = [tuple(int(v) for v in item.split(":")[1].split(",")) for item in items[0].split(";")]
        x, y, z = make_image.CARRIER_LEVEL_BUILDING
        self.assertEqual(first, [(x, y, z, 5)] * make_image.BONUS_ITEMS_PER_BUILDING)
        self.assertEqual(values(play[-1][2], "st")[2], make_image.BONUS_ITEMS_PER_BUILDING)
        states = {int(item.split(",")[-1]) for text in items for item in text.split(";")}
        self.assertIn(1, states, "an item waits at its spot")
        self.assertIn(2, states, "the transport is sent to one")

    def test_run_b_is_lost_at_the_face_and_the_carrier_stays(self):
        r = self.b[0]
        play = self.play_reads(r)
        self.assertNotEqual(play[-1][0], MODE_PLAY)
        self.assertEqual(r["rows"][-1][LEVEL_WON], 0)
        self.assertNotEqual(r["rows"][-1][LOOP_DONE], 0)
        stopped = values(play[-1][2], "vFF")
        self.assertLess(stopped[2], FACE_Z)
        self.assertGreater(stopped[2], FACE_Z - 2000)
        self.assertGreater(stopped[2], values(play[-2][2], "vFF")[2])
        # Through the outcome view that follows (until its replay starts).
        last_play = r["reads"].index(play[-1])
        outcome = [keys for mode, _f, keys in r["reads"][last_play:] if mode == play[-1][0]]
        self.assertGreater(len(outcome), 100)
        self.assertEqual({values(keys, "vFF")[:3] for keys in outcome}, {stopped[:3]})

    def test_run_b_once_the_carrier_is_gone_its_shock_rings_bring_down_the_building(self):
        # The carrier is gone 18 frames after its smoke starts; then the
        # first ring's radius, trunc((0.001 + 0.06 k) x 283) whole units
        # after k frames, reaches the building it stopped at and destroys
        # it. Only while the level is over, never in play.
        reads = self.b[0]["reads"]
        first = next(k for k, (mode, _f, _k) in enumerate(reads) if mode == MODE_PLAY)
        down = next((k for k in range(first, len(reads)) if reads[k][2]["b0"].startswith("1/")), None)
        self.assertIsNotNone(down, "the building stays up")
        mode = reads[down][0]
        self.assertNotIn(mode, (MODE_PLAY, MODE_REPLAY))
        over = down
        while reads[over - 1][0] == mode:
            over -= 1
        for _m, _f, keys in reads[first:over]:
            self.assertTrue(keys["b0"].endswith("/0000"), keys["b0"])
        carrier = values(reads[over][2], "vFF")
        x, y, z = make_image.CARRIER_LEVEL_BUILDING
        reach = round(math.dist((carrier[0] / 32, carrier[1] / 32, carrier[2] / 32), (x, y, z)))
        rings = next(k for k in range(1, 100) if int((0.001 + 0.06 * k) * 283) >= reach)
        self.assertGreaterEqual(down - over, 18 + rings - 1)


class CarrierRecord(unittest.TestCase):
    def test_a_path_length_of_0_is_fatal(self):
        saved = make_image.LEVEL_DESCRIPTIONS[17]
        with tempfile.TemporaryDirectory() as folder:
            try:
                level = dict(saved)
                level["carrier"] = make_image.CARRIER_LEVEL_RECORD[:4] + (0,)
                make_image.LEVEL_DESCRIPTIONS[17] = level
                image = os.path.join(folder, "bad.z64")
                with open(image, "wb") as f:
                    f.write(make_image.build())
            finally:
                make_image.LEVEL_DESCRIPTIONS[17] = saved
            save = os.path.join(folder, "s.eep")
            make_save(save)
            env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
            env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="17")
            done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "2000", "--save", save, image],
                                  capture_output=True, text=True, env=env, timeout=600)
            self.assertEqual(done.returncode, 1, done.stderr[-2000:])
            self.assertIn("fatal: level 17: carrier record: path length 0", done.stderr)
            self.assertNotIn("Segmentation", done.stderr)


if __name__ == "__main__":
    unittest.main()
