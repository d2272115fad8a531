"""The way from the title to the world map on the synthetic image, through the
real program with the scripted presses (PORT_AUTOSTART=2) and a typed name
(PORT_TYPE): the title's two variants, the attract, the start without a
controller pak (EEPROM), the name entry, the name accepted, the opening
sequence, the world map. The save holds the typed name (8 bytes, "<" a
delete) and passes tools/save_tool.py's check; a second run on it goes
straight to the world map and leaves it as it was; two runs give identical
pace files."""
import csv
import filecmp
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

RETRACES = 1500
ROUTE = [0x10, 0x20, 0x2, 0x40000, 0x1000000, 0x100000000000, 0x4000]


class Route(SyntheticImageCase):
    def run_program(self, name, typed, save):
        pace = os.path.join(self.tmp.name, name + ".csv")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_TYPE=typed, PORT_GFX_STRICT="1",
                   PORT_PACE=pace)
        env.pop("PORT_LEVEL", None)
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--save", save,
                               self.image], capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        with open(pace, newline="") as f:
            modes = [int(r["mode"], 16) for r in csv.DictReader(f)]
        changes = [m for i, m in enumerate(modes) if i == 0 or modes[i - 1] != m]
        return changes, pace

    def in_order(self, changes, route):
        at = 0
        for mode in changes:
            if at < len(route) and mode == route[at]:
                at += 1
        return at == len(route)

    def test_a_new_save_goes_through_the_name_entry_and_a_second_run_straight_to_the_map(self):
        save = os.path.join(self.tmp.name, "S")
        changes, pace = self.run_program("first", "ab<c1", save)
        self.assertTrue(self.in_order(changes, ROUTE), [hex(m) for m in changes])
        # The boot's controller read comes in mode 0x20, before the title.
        self.assertEqual(changes[:4], [0x20, 0x10, 0x20, 0x2])
        with open(save, "rb") as f:
            first = f.read()
        self.assertEqual(first[:8], b"AC1\0\0\0\0\0")
        check = subprocess.run([sys.executable, TOOL, "check", save], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        again, _ = self.run_program("again", "ab<c1", save)
        self.assertIn(0x4000, again)
        self.assertNotIn(0x40000, again)
        with open(save, "rb") as f:
            self.assertEqual(f.read(), first)

        twin = os.path.join(self.tmp.name, "T")
        _, twin_pace = self.run_program("twin", "ab<c1", twin)
        self.assertTrue(filecmp.cmp(pace, twin_pace, shallow=False))

    def test_a_name_stops_at_seven_letters(self):
        save = os.path.join(self.tmp.name, "L")
        changes, _ = self.run_program("long", "abcdefghi", save)
        self.assertIn(0x4000, changes)
        with open(save, "rb") as f:
            self.assertEqual(f.read(8), b"ABCDEFG\0")


if __name__ == "__main__":
    unittest.main()
