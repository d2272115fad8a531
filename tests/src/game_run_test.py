"""The game booting and running on the synthetic image, headless and
deterministic: the threads it starts, the modes the pacing CSV records, the
frame timing of level and front-end modes, and strict display lists.

The expectations are the boot's and the switch's own numbers: boot 127, idle
and main 10, scheduler 13, the idle thread parked once; the first mode 0x10;
the modes that forbid in-between pictures (0xC9FD0FE79BFF80B0) swap a
finished frame at once, all others show each frame for two retraces or more.
"""
import csv
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
WATCH = os.path.join(BINARY_DIR, "mq_game_watch")
WATCH_LINE = re.compile(r"^retrace (\d+) mode ([0-9A-F]+) frame (\d+) black (\d)$", re.M)
# Modes whose entry resets the mode state (and so blanks the picture).
RESET_MODES = {0x10, 0x20, 0x2, 0x1000000000000}

FRONT_END_SWAP_MODES = 0xC9FD0FE79BFF80B0
CREATED = re.compile(r"^thread ([0-9A-F]{8}) created, pri (\d+), entry", re.M)
PARKED = re.compile(r"^thread ([0-9A-F]{8}) parked \(idle\)$", re.M)


def run(image, frames, *options, env_extra=None, program=PROGRAM):
    env = dict(os.environ, PORT_ROM_ANY="1")
    env.update(env_extra or {})
    return subprocess.run([program, "--headless", "--deterministic", "--frames", str(frames), *options, image],
                          capture_output=True, text=True, env=env, timeout=300)


def pace_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return [(int(r["poll"]), int(r["retraces"]), int(r["frames"]), int(r["mode"], 16)) for r in rows]


class GameRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pace = []
        for n in range(2):
            path = os.path.join(cls.tmp.name, "pace%d.csv" % n)
            done = run(cls.image, 1500, env_extra={"PORT_PACE": path})
            assert done.returncode == 0, done.stderr
            with open(path, "rb") as f:
                cls.pace.append(f.read())
        cls.rows = pace_rows(os.path.join(cls.tmp.name, "pace0.csv"))

    def test_boot_starts_the_threads_in_order_and_parks_idle_once(self):
        done = run(self.image, 600, "-v")
        self.assertEqual(done.returncode, 0, done.stderr)
        created = CREATED.findall(done.stderr)
        priorities = [int(p) for _key, p in created]
        # Boot, idle and main, then the scheduler and the audio thread (12)
        # from the main thread; the save thread (11) once a mode loads the
        # front end.
        self.assertEqual(priorities[:5], [127, 10, 10, 13, 12], done.stderr)
        self.assertIn("front end loaded", done.stderr)
        self.assertEqual(priorities[5], 11, done.stderr)
        parked = PARKED.findall(done.stderr)
        self.assertEqual(len(parked), 1, done.stderr)
        # The idle thread is the one that parks.
        self.assertEqual(parked[0], created[1][0])

    def test_the_first_mode_is_the_title(self):
        self.assertGreater(len(self.rows), 1)
        # Read 1 is the boot's (START held there would open the erase
        # question), made in mode 0x20; the title's reads follow.
        self.assertEqual(self.rows[0][3], 0x20)
        self.assertEqual(self.rows[1][3], 0x10)
        # The run goes on through the second title picture into the demos.
        modes = [mode for _poll, _retraces, _frames, mode in self.rows]
        self.assertIn(0x20, modes)
        self.assertIn(0x2, modes)

    def test_two_runs_give_the_same_pace_file(self):
        self.assertEqual(self.pace[0], self.pace[1])

    def test_level_frames_stay_two_retraces_and_front_end_frames_swap_at_once(self):
        level_gaps = []
        front_gaps = []
        for a, b in zip(self.rows, self.rows[1:]):
            # Consecutive frames of one mode.
            if a[3] != b[3] or b[2] != a[2] + 1:
                continue
            if a[3] & FRONT_END_SWAP_MODES:
                front_gaps.append(b[1] - a[1])
        # A level frame's read comes a retrace late when its level-cell test
        # waits for its task (the frozen RDP holds it until the retrace), so
        # level frames are measured two at a time: four retraces or more.
        for a, b in zip(self.rows, self.rows[2:]):
            if a[3] == b[3] and not a[3] & FRONT_END_SWAP_MODES and b[2] == a[2] + 2:
                level_gaps.append(b[1] - a[1])
        self.assertGreater(len(level_gaps), 5)
        self.assertGreater(len(front_gaps), 100)
        self.assertGreaterEqual(min(level_gaps), 4)
        self.assertEqual(set(front_gaps), {1})

    def test_a_modes_first_three_frames_are_black(self):
        # Long enough for the first attract demo to play out before the story screen.
        done = run(self.image, 3600, program=WATCH)
        self.assertEqual(done.returncode, 0, done.stderr)
        samples = [(int(m, 16), int(f), int(b)) for _r, m, f, b in WATCH_LINE.findall(done.stdout)]
        seen = {mode for mode, _f, _b in samples}
        self.assertTrue(RESET_MODES <= seen, seen)
        for mode, frame, black in samples:
            if mode not in RESET_MODES:
                continue
            if frame < 3:
                self.assertEqual(black, 1, (mode, frame))
            elif frame >= 4:
                self.assertEqual(black, 0, (mode, frame))

    def test_strict_display_lists_over_thousands_of_retraces(self):
        done = run(self.image, 4000, env_extra={"PORT_GFX_STRICT": "1"})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("fatal", done.stderr)


if __name__ == "__main__":
    unittest.main()
