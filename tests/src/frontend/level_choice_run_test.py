"""The way into a level through the real program on the synthetic image:
a fresh save goes through the name entry (typed "ab<c1": "AC1") to the
world map; a saved game goes straight there. From the world map the
scripted presses choose PORT_LEVEL, and the mode column of the pacing file
reads the row's modes: levels 0 and 15 enter at 0x800; 6 and 11 offer a
vehicle choice (0x20000000) before the level start 0x2000; 34 offers one
vehicle, so the vehicle select is skipped. The offered kinds are the new
game's vehicles (0x1063E) and the level table's masks.
"""
import os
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

WORLD_MAP = 0x4000
# level: the mode the map chooses, the modes after the map, the -v line.
ROWS = {
    0: (0x800, [0x800, 0x4], None),
    15: (0x800, [0x800, 0x4], None),
    6: (0x20000000, [0x20000000, 0x2000, 0x4], "offers 4 5 10, chose 5"),
    11: (0x20000000, [0x20000000, 0x2000, 0x4], "offers 3 4 5 10, chose 4"),
    34: (0x20000000, [0x2000, 0x4], "offers 4, chose 4"),
}


def modes(pace):
    with open(pace) as f:
        rows = [line.strip().split(",") for line in f][1:]
    merged = []
    for row in rows:
        mode = int(row[3], 16)
        if not merged or merged[-1] != mode:
            merged.append(mode)
    return merged


class LevelChoiceRun(unittest.TestCase):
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

    def run_level(self, level, tag, frames=2400, fresh=False):
        save = os.path.join(self.dir, f"{tag}.eep")
        if not fresh:
            shutil.copy(self.saved, save)
        pace = os.path.join(self.dir, f"{tag}.csv")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(level), PORT_GFX_STRICT="1",
                   PORT_PACE=pace, PORT_TYPE="ab<c1")
        out = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(frames), "--save", save,
                              self.image, "-v"], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        return modes(pace), out.stdout + out.stderr, save, pace

    def test_each_level_enters_through_its_modes(self):
        for level, (chosen, after, offers) in ROWS.items():
            if SANITIZED and level != 6:
                continue
            with self.subTest(level=level):
                merged, log, save, _ = self.run_level(level, f"level{level}")
                self.assertIn(WORLD_MAP, merged)
                self.assertEqual(merged[merged.index(WORLD_MAP) + 1:], after)
                self.assertIn(f"frontend: world map: level {level} chosen, mode 0x{chosen:X}", log)
                lines = [line for line in log.splitlines() if line.startswith("frontend: vehicle select:")]
                self.assertEqual(lines, [f"frontend: vehicle select: level {level} {offers}"] if offers else [])
                with open(save, "rb") as a, open(self.saved, "rb") as b:
                    self.assertEqual(a.read(), b.read(), "the saved game is left as it was")

    def test_a_fresh_save_names_the_player_and_a_rerun_goes_straight_to_the_map(self):
        merged, log, save, _ = self.run_level(6, "fresh", 3000, fresh=True)
        # The boot's controller read comes in mode 0x20, before the title.
        self.assertEqual(merged, [0x20, 0x10, 0x20, 0x2, 0x40000, 0x1000000, 0x100000000000, WORLD_MAP, 0x20000000,
                                  0x2000, 0x4])
        with open(save, "rb") as f:
            first = f.read()
        self.assertEqual(first[:8], b"AC1\0\0\0\0\0")
        check = subprocess.run(["/usr/bin/python3", TOOL, "check", save], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)
        if SANITIZED:
            return
        pace = os.path.join(self.dir, "again.csv")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="6", PORT_PACE=pace)
        out = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "1200", "--save", save,
                              self.image], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        self.assertEqual(modes(pace)[:5], [0x20, 0x10, 0x20, 0x2, WORLD_MAP])
        with open(save, "rb") as f:
            self.assertEqual(f.read(), first)

    def test_two_runs_pace_alike(self):
        if SANITIZED:
            self.skipTest("one run is enough under the sanitizers")
        _, _, _, first = self.run_level(6, "pace1", 1200)
        _, _, _, second = self.run_level(6, "pace2", 1200)
        with open(first) as a, open(second) as b:
            self.assertEqual(a.read(), b.read())

    def test_a_level_outside_the_table_warns_once_and_chooses_level_0(self):
        if SANITIZED:
            self.skipTest("the table check runs in the release build")
        for value in ("75", "-1", "x"):
            with self.subTest(value=value):
                merged, log, _, _ = self.run_level(value, f"bad{value}", 1200)
                warnings = [line for line in log.splitlines() if "PORT_LEVEL" in line]
                self.assertEqual(warnings, [f"warning: PORT_LEVEL={value} is not a level 0-59; level 0 is chosen"])
                self.assertIn("frontend: world map: level 0 chosen, mode 0x800", log)


if __name__ == "__main__":
    unittest.main()
