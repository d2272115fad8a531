"""Scripted start-up presses in the real program on the synthetic image:
with PORT_AUTOSTART=2 or 3 the controller reads tap START and A by the
scheduler's retrace count, and "-v -v" prints each non-zero read as
"pad: %04X". The expectation is the schedule, computed here from each read's
retrace count and game mode in the pacing CSV: nothing below 30; START while
n mod 120 < 4; A while n mod 120 is 60 to 63; once mode 4 (a level) was seen,
only mode 3's A while n mod 120 < 4."""
import csv
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
PAD_LINE = re.compile(r"^pad: ([0-9A-F]{4})$", re.M)
START, A = 0x1000, 0x8000


def tap(n):
    if n < 30:
        return 0
    if n % 120 < 4:
        return START
    if 60 <= n % 120 <= 63:
        return A
    return 0


def expected_presses(rows, kind):
    presses, latch = [], False
    for retraces, mode in rows:
        latch = latch or mode == 4
        if not latch:
            buttons = tap(retraces)
        else:
            buttons = A if kind == "3" and retraces % 120 < 4 else 0
        if buttons:
            presses.append(buttons)
    return presses


class Autostart(SyntheticImageCase):
    def run_program(self, env_extra, frames=1500):
        pace = os.path.join(self.tmp.name, "pace.csv")
        env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
        env.update(PORT_ROM_ANY="1", PORT_PACE=pace, **env_extra)
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "-v", "-v", "--frames", str(frames),
                               self.image], capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        with open(pace, newline="") as f:
            rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        presses = [int(m, 16) for m in PAD_LINE.findall(done.stderr)]
        return rows, presses

    def test_the_pad_lines_follow_the_retrace_schedule(self):
        for kind in ("2", "3"):
            with self.subTest(kind=kind):
                rows, presses = self.run_program({"PORT_AUTOSTART": kind, "PORT_LEVEL": "3"})
                self.assertGreater(len(rows), 100)
                expected = expected_presses(rows, kind)
                self.assertIn(START, expected)
                self.assertIn(A, expected)
                self.assertEqual(presses, expected)

    def test_without_autostart_no_read_presses_anything(self):
        for value in ("", "0"):
            with self.subTest(value=value):
                _, presses = self.run_program({"PORT_AUTOSTART": value}, frames=600)
                self.assertEqual(presses, [])


if __name__ == "__main__":
    unittest.main()
