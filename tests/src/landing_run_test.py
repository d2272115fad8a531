"""Level 50's landing ends the level, through the program itself: level 50 of
the synthetic image by PORT_AUTOSTART=2. The set piece flies its approach
from the level start; at its end (no building to destroy on this level, so
the landing succeeds) the landing asks for the level's success, the level is
won, and a level with a set piece goes from play (0x4) to the outcome view
(0x200), where the success window for level 50 (window 35) is shown. A
dump taken there holds that window as the current one. The window closes by
itself, and the success stage then ends the level (0x8000000).
"""
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "port", "host"))
from replay_run_test import parse_dump  # noqa: E402

RETRACES = 9000
MODE_PLAY, MODE_OUTCOME, MODE_LEVEL_END = 0x4, 0x200, 0x8000000
SUCCESS_WINDOW_50 = 35


def play(image, folder, name, **variables):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="50", PORT_PACE=os.path.join(folder, name + ".csv"),
               **variables)
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--save",
                           os.path.join(folder, name + ".eep"), image], cwd=folder, capture_output=True, text=True,
                          env=env, timeout=600)
    with open(env["PORT_PACE"]) as f:
        rows = [line.split(",") for line in f.read().splitlines()[1:]]
    return done, [(int(r[0]), int(r[3], 16)) for r in rows]


class LandingRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.done, cls.reads = play(cls.image, cls.tmp.name, "first")

    def test_the_landings_end_takes_the_level_from_play_to_its_outcome(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        modes = [mode for _read, mode in self.reads]
        self.assertIn(MODE_PLAY, modes)
        last_play = len(modes) - 1 - modes[::-1].index(MODE_PLAY)
        self.assertLess(last_play, len(modes) - 1, "the level never ended")
        self.assertEqual(modes[last_play + 1], MODE_OUTCOME)

    def test_the_success_stage_ends_the_level(self):
        modes = [mode for _read, mode in self.reads]
        first_outcome = modes.index(MODE_OUTCOME)
        after = [mode for mode in modes[first_outcome:] if mode != MODE_OUTCOME]
        self.assertTrue(after, "the run stayed in the outcome view")
        self.assertEqual(after[0], MODE_LEVEL_END)

    def test_the_level_is_won_its_success_window_shown(self):
        modes = [mode for _read, mode in self.reads]
        first_outcome = next(read for read, mode in self.reads if mode == MODE_OUTCOME)
        at = first_outcome + 40
        self.assertTrue(any(read == at and mode == MODE_OUTCOME for read, mode in self.reads), modes[-5:])
        done, _reads = play(self.image, self.tmp.name, "dumped", PORT_DUMP=str(at))
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        with open(os.path.join(self.tmp.name, "game_%d.bin" % at), "rb") as f:
            entries = dict(parse_dump(f.read()))
        self.assertEqual(int.from_bytes(entries["D_8036BB18"], "little", signed=True), SUCCESS_WINDOW_50)
        self.assertEqual(int.from_bytes(entries["D_80364A90"], "little"), MODE_OUTCOME)


if __name__ == "__main__":
    unittest.main()
