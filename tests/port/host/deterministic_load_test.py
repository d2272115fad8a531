"""Deterministic runs do not depend on the machine's load: level 1 played by
the autostart, twice, with busy processes beside the program (one a core),
gives the same screenshot at every retrace in the level, the same digest
and the same pace file, for both renderers, with and without in-between
pictures. The eight runs go at once, so they load the machine too. A run
held to one core gives the same pictures, WAV and digest as one on every
core, whatever number of drawing threads it ends up using. OpenGL
runs on Mesa's llvmpipe, whose worker threads the load slows down. The
sanitizer build, slower by far, plays the front end only."""
import concurrent.futures
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, SANITIZED, without_port_variables  # noqa: E402
from busy import busy_processes  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

BUSY = 8          # busy processes beside the runs (ctest runs this test alone)
BUSY_LIMIT = 600  # seconds a busy process lives at most, whatever happens here
# Level 1 starts about retrace 1630: pictures of every retrace from 1500.
RETRACES = 300 if SANITIZED else 2100
SHOT_FROM = 1 if SANITIZED else 1500
MODE_PLAY = 0x4
CASES = (  # renderer, options (OpenGL last: where it is missing the rest is skipped)
    ("sw", ()),
    ("sw", ("--interpolate",)),
    ("gl", ()),
    ("gl", ("--interpolate",)),
)


def environment(folder):
    return without_port_variables(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="1", PORT_SHOT_EVERY="1",
                                  PORT_SHOT_FROM=str(SHOT_FROM), PORT_DIGEST=os.path.join(folder, "digest.txt"),
                                  PORT_PACE=os.path.join(folder, "pace.csv"), SDL_VIDEODRIVER="offscreen",
                                  LIBGL_ALWAYS_SOFTWARE="1", ASAN_OPTIONS="detect_leaks=0")


class DeterministicUnderLoad(SyntheticImageCase):
    def run_once(self, folder, renderer, options, prefix=()):
        os.makedirs(folder)
        done = subprocess.run([*prefix, PROGRAM, "--headless", "--deterministic", "--renderer", renderer, *options,
                               "--frames", str(RETRACES), "--screenshot", os.path.join(folder, "shot"), "-v",
                               self.image], cwd=folder, env=environment(folder), capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        return done.stderr

    def test_two_runs_under_load_are_identical(self):
        with tempfile.TemporaryDirectory() as top, busy_processes(BUSY, BUSY_LIMIT):
            folders = {case: [os.path.join(top, "case%d-run%d" % (c, n)) for n in range(2)]
                       for c, case in enumerate(CASES)}
            with concurrent.futures.ThreadPoolExecutor(max_workers=2 * len(CASES)) as pool:
                logs = {(case, n): pool.submit(self.run_once, folders[case][n], *case)
                        for case in CASES for n in range(2)}
                logs = {key: future.result() for key, future in logs.items()}
            for case in CASES:
                renderer, options = case
                with self.subTest(renderer=renderer, options=options):
                    if renderer == "gl" and "using the software renderer" in logs[(case, 0)]:
                        self.skipTest("no OpenGL 3.3 here")
                    runs = folders[case]
                    names = sorted(os.listdir(runs[0]))
                    self.assertEqual(names, sorted(os.listdir(runs[1])))
                    shots = [n for n in names if n.startswith("shot")]
                    self.assertGreaterEqual(len(shots), RETRACES - SHOT_FROM)
                    self.assertIn("digest.txt", names)
                    self.assertIn("pace.csv", names)
                    if not SANITIZED:
                        with open(os.path.join(runs[0], "pace.csv")) as f:
                            modes = {int(line.split(",")[3], 16) for line in f.read().splitlines()[1:]}
                        self.assertIn(MODE_PLAY, modes, "level 1 is played")
                    match, mismatch, errors = filecmp.cmpfiles(runs[0], runs[1], names, shallow=False)
                    self.assertEqual((mismatch, errors), ([], []))

    def test_one_core_and_every_core_are_identical(self):
        taskset = shutil.which("taskset")
        if taskset is None:
            self.skipTest("no taskset here")
        with tempfile.TemporaryDirectory() as top:
            runs = [os.path.join(top, name) for name in ("one-core", "every-core")]
            options = ("--wav", "run.wav")
            with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                one = pool.submit(self.run_once, runs[0], "sw", options, (taskset, "-c", "0"))
                every = pool.submit(self.run_once, runs[1], "sw", options)
                one.result(), every.result()
            names = sorted(os.listdir(runs[0]))
            self.assertEqual(names, sorted(os.listdir(runs[1])))
            for name in ("run.wav", "digest.txt", "pace.csv"):
                self.assertIn(name, names)
            self.assertGreaterEqual(len([n for n in names if n.startswith("shot")]), RETRACES - SHOT_FROM)
            match, mismatch, errors = filecmp.cmpfiles(runs[0], runs[1], names, shallow=False)
            self.assertEqual((mismatch, errors), ([], []))


if __name__ == "__main__":
    unittest.main()
