"""Scripted start-up presses in the real program on the synthetic image:
with PORT_AUTOSTART=2 or 3 the controller reads tap START and A by the
scheduler's retrace count, and "-v -v" prints each non-zero read as
"pad: %04X". The expectation is the schedule, computed here from each read's
retrace count and game mode in the pacing CSV: nothing below 30; START while
n mod 120 < 4; A while n mod 120 is 60 to 63; once mode 4 (a level) was seen,
only mode 3's A while n mod 120 < 4, and at the level's end and results B
on that phase once they have shown 240 retraces; back on the map after the
only level listed, nothing. The runs go from the title through the
world map into a level, so every branch of the schedule is met; PORT_LEVEL's
value is the level the world map chooses and the game loads (a whole number
0-59, else level 0 with a warning)."""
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
START, A, B = 0x1000, 0x8000, 0x4000
MODE_LEVEL, MODE_WORLD_MAP, MODE_ENTER_LEVEL = 0x4, 0x4000, 0x800
# A level's end and its results, and how long they show before B.
MODE_RESULTS_ANY = 0x8000000 | 0x80
RESULTS_SHOWN = 240
LEVEL_COUNT = 60
# Enough retraces to pass the title, the name entry and the world map and
# play a while.
RETRACES = 3000


def tap(n):
    if n < 30:
        return 0
    if n % 120 < 4:
        return START
    if 60 <= n % 120 <= 63:
        return A
    return 0


def expected_presses(rows, kind):
    """Before a level: the taps. In it: kind 3's A. At its end and results:
    B once they have shown 240 retraces, on the tap phase. Back on the map
    after the only level listed: nothing more."""
    presses, latch, finished = [], False, False
    mode_now, since = None, 0
    for retraces, mode in rows:
        if mode != mode_now:
            mode_now, since = mode, retraces
        if latch and mode & MODE_RESULTS_ANY:
            buttons = B if retraces - since >= RESULTS_SHOWN and retraces % 120 < 4 else 0
        elif latch and mode == MODE_WORLD_MAP:
            finished, buttons = True, 0
        elif finished and mode != MODE_LEVEL:
            buttons = 0
        else:
            latch = latch or mode == MODE_LEVEL
            if not latch:
                buttons = tap(retraces)
            else:
                buttons = A if kind == "3" and retraces % 120 < 4 else 0
        if buttons:
            presses.append(buttons)
    return presses


def expected_level(text):
    return int(text) if text.isdigit() and int(text) < LEVEL_COUNT else 0


class Autostart(SyntheticImageCase):
    # (PORT_AUTOSTART, PORT_LEVEL)
    RUNS = [("2", "3"), ("3", "1"), ("2", "61")]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The runs go side by side (a sanitized build takes minutes each).
        started = {run: cls.start_program({"PORT_AUTOSTART": run[0], "PORT_LEVEL": run[1]}, RETRACES, "-".join(run))
                   for run in cls.RUNS}
        cls.runs = {run: cls.finish_program(*process) for run, process in started.items()}

    @classmethod
    def start_program(cls, env_extra, frames, name):
        pace = os.path.join(cls.tmp.name, name + ".csv")
        env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
        env.update(PORT_ROM_ANY="1", PORT_PACE=pace, **env_extra)
        # The log goes to a file so that no run waits on a full pipe.
        with open(pace + ".log", "w") as log:
            process = subprocess.Popen([PROGRAM, "--headless", "--deterministic", "-v", "-v", "--frames",
                                        str(frames), "--save", os.path.join(cls.tmp.name, name + ".eep"), cls.image],
                                       stdout=subprocess.DEVNULL, stderr=log, env=env)
        return process, pace

    @classmethod
    def finish_program(cls, process, pace):
        process.wait(timeout=900)
        with open(pace + ".log") as log:
            done = subprocess.CompletedProcess(process.args, process.returncode, None, log.read())
        rows = []
        if os.path.exists(pace):
            with open(pace, newline="") as f:
                rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
        return done, rows, [int(m, 16) for m in PAD_LINE.findall(done.stderr)]

    def test_the_pad_lines_follow_the_retrace_schedule(self):
        for (kind, level), (done, rows, presses) in self.runs.items():
            with self.subTest(kind=kind, level=level):
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                modes = [mode for _, mode in rows]
                # The run reaches the world map and a level, so the latch counts.
                for mode in (MODE_WORLD_MAP, MODE_ENTER_LEVEL, MODE_LEVEL):
                    self.assertIn(mode, modes)
                first_level = modes.index(MODE_LEVEL)
                self.assertGreater(len(rows) - first_level, 500)
                expected = expected_presses(rows, kind)
                self.assertIn(START, expected)
                self.assertIn(A, expected)
                if kind == "3":
                    self.assertIn(A, expected_presses(rows[first_level:], kind))
                else:
                    self.assertEqual(expected_presses(rows[first_level:], kind), [])
                self.assertEqual(presses, expected)

    def test_the_level_value_reaches_the_world_maps_choice(self):
        for (kind, level), (done, rows, _) in self.runs.items():
            with self.subTest(kind=kind, level=level):
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                n = expected_level(level)
                chosen = re.findall(r"^frontend: world map: level (\d+) chosen", done.stderr, re.M)
                self.assertEqual(chosen, [str(n)])
                # The level loaded after the choice is that level.
                after = done.stderr[done.stderr.index("world map: level"):]
                loaded = re.findall(r"^level: (\d+): walls", after, re.M)
                self.assertTrue(loaded)
                self.assertEqual(set(loaded), {str(n)})
                warning = "warning: PORT_LEVEL=%s is not a level 0-%d; level 0 is chosen" % (level, LEVEL_COUNT - 1)
                self.assertEqual(warning in done.stderr, str(n) != level)

    def test_without_autostart_no_read_presses_anything(self):
        for value in ("", "0"):
            with self.subTest(value=value):
                done, _, presses = self.finish_program(*self.start_program({"PORT_AUTOSTART": value}, 600,
                                                                            "off" + value))
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertEqual(presses, [])


if __name__ == "__main__":
    unittest.main()
