"""Deterministic runs do not depend on the machine's load: level 1 played by
the autostart, twice, with busy processes beside the program, gives the same
screenshot at every retrace, the same digest and the same pace file, for
both renderers, with and without in-between pictures. OpenGL runs on Mesa's
llvmpipe, whose worker threads the busy processes slow down."""
import contextlib
import filecmp
import os
import signal
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, SANITIZED  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

BUSY = 8          # busy processes beside the runs (ctest runs this test alone)
BUSY_LIMIT = 600  # seconds a busy process lives at most, whatever happens here
RETRACES = 240 if SANITIZED else 600
CASES = (  # renderer, options (OpenGL last: where it is missing the rest is skipped)
    ("sw", ()),
    ("sw", ("--interpolate",)),
    ("gl", ()),
    ("gl", ("--interpolate",)),
)


@contextlib.contextmanager
def busy_processes(count):
    """count processes spinning on a core each; stopped (by their ids) on leaving."""
    spin = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n" % BUSY_LIMIT
    spinners = [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]
    try:
        yield
    finally:
        for p in spinners:
            p.send_signal(signal.SIGKILL)
        for p in spinners:
            p.wait()


def environment(folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="1", PORT_SHOT_EVERY="1",
               PORT_DIGEST=os.path.join(folder, "digest.txt"), PORT_PACE=os.path.join(folder, "pace.csv"),
               SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1", ASAN_OPTIONS="detect_leaks=0")
    return env


class DeterministicUnderLoad(SyntheticImageCase):
    def run_once(self, folder, renderer, options):
        os.makedirs(folder)
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", renderer, *options,
                               "--frames", str(RETRACES), "--screenshot", os.path.join(folder, "shot"), "-v",
                               self.image], cwd=folder, env=environment(folder), capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        return done.stderr

    def test_two_runs_under_load_are_identical(self):
        with busy_processes(BUSY):
            for renderer, options in CASES:
                with self.subTest(renderer=renderer, options=options), tempfile.TemporaryDirectory() as top:
                    runs = [os.path.join(top, "run%d" % n) for n in range(2)]
                    log = self.run_once(runs[0], renderer, options)
                    if renderer == "gl" and "using the software renderer" in log:
                        self.skipTest("no OpenGL 3.3 here")
                    self.run_once(runs[1], renderer, options)
                    names = sorted(os.listdir(runs[0]))
                    self.assertEqual(names, sorted(os.listdir(runs[1])))
                    shots = [n for n in names if n.startswith("shot")]
                    self.assertEqual(len(shots), RETRACES)
                    self.assertIn("digest.txt", names)
                    self.assertIn("pace.csv", names)
                    match, mismatch, errors = filecmp.cmpfiles(runs[0], runs[1], names, shallow=False)
                    self.assertEqual((mismatch, errors), ([], []))


if __name__ == "__main__":
    unittest.main()
