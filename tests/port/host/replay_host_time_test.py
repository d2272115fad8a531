"""Runs recorded on the host's clock replay to their own digest.

A recording made headless without --deterministic, and one made in a window
(under Xvfb, where xvfb-run is installed), runs on real time: the counts and
times the game reads differ from any replay's virtual time. The recording
keeps them (clock_reads.csv), so the replay's digest must be the
recording's, byte for byte, for every read the log holds. The scripted
presses reach the world map, whose star field is placed from the seed the
mode switch takes from the count, and level 0, whose frames stamp the time.
"""
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import HARNESS, PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 1200
MAP, LEVEL = 0x4000, 0x4
XVFB = shutil.which("xvfb-run")


def environment(**extra):
    env = without_port_variables(PORT_ROM_ANY="1", **extra)
    env.pop("SDL_VIDEODRIVER", None)
    return env


class HostTimeReplay(SyntheticImageCase):
    """Both recordings run at once (each on real time), then each replays."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        kinds = {"headless": ([], ["--headless"])}
        if XVFB:
            kinds["window"] = ([XVFB, "-a"], [])
        # A window's libraries (the X and D-Bus clients) keep blocks they
        # never free: the window run's leaks are not the program's.
        leaks = {"window": {"ASAN_OPTIONS": "detect_leaks=0"}}
        started = {}
        for name, (prefix, options) in kinds.items():
            folder = os.path.join(cls.tmp.name, name)
            os.makedirs(os.path.join(folder, "M"))
            started[name] = subprocess.Popen(
                prefix + [HARNESS, "record", "M", *options, "--no-audio", "--frames", str(RETRACES), "--save",
                          "a.eep", cls.image], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True,
                env=environment(PORT_AUTOSTART="2", PORT_LEVEL="0", PORT_TYPE="AB", PORT_DIGEST="a.txt",
                                **leaks.get(name, {})))
        cls.runs = {}
        for name, process in started.items():
            _, err = process.communicate(timeout=600)
            folder = os.path.join(cls.tmp.name, name)
            replayed = subprocess.run([PROGRAM, "--headless", "--replay", "M/polls.csv", "--save", "b.eep", cls.image],
                                      cwd=folder, env=environment(PORT_DIGEST="b.txt"), stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=600)
            cls.runs[name] = (process.returncode, err, replayed, folder)

    def check(self, name):
        status, err, replayed, folder = self.runs[name]
        self.assertEqual(status, 0, err[-2000:])
        self.assertEqual(replayed.returncode, 0, replayed.stderr[-2000:])
        with open(os.path.join(folder, "a.txt"), "rb") as f:
            recorded = f.read().splitlines(keepends=True)
        with open(os.path.join(folder, "b.txt"), "rb") as f:
            again = f.read().splitlines(keepends=True)
        with open(os.path.join(folder, "M", "clock_reads.csv")) as f:
            kinds = {line.split(",")[1] for line in f}
        modes = {int(line.split()[1], 16) for line in recorded[1:]}
        # Every read logs the scheduler's two retrace counts; each mode
        # switch, a seed from the count.
        self.assertLessEqual({"0", "2", "3"}, kinds)
        if LEVEL in modes:
            self.assertIn("1", kinds)
        self.assertEqual(again[:len(recorded)], recorded)
        self.assertIn(" 0 random states set,", replayed.stderr)
        # A recording too slow to reach the map shows nothing of the seed.
        if MAP not in modes:
            self.skipTest("the recording did not reach the world map in %d retraces" % RETRACES)

    def test_a_headless_recording_on_host_time(self):
        self.check("headless")

    @unittest.skipUnless(XVFB, "no xvfb-run")
    def test_a_window_recording(self):
        self.check("window")


if __name__ == "__main__":
    unittest.main()
