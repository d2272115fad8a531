"""Watching a run does not change it: level 1 of the synthetic image played by
PORT_AUTOSTART=2 (the driver walks onto the building, rams it down and wins
at the switch building), once with no diagnostic output and once with each
of them. Every run gives the same pictures, and every run with a pace file
the same pace file, byte for byte; the pace file's mode goes from 0x4 to 0x8
(the level is won) in each.
"""
import concurrent.futures
import glob
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 3000
SHOT_EVERY = 60
MODE_PLAY, MODE_OUTCOME = 0x4, 0x8

# Each diagnostic output: a name, its options and its variables (a value
# "{dir}" names a file in the run's own folder).
DIAGNOSTICS = [
    ("level trace", [], {"PORT_LEVEL_TRACE": "{dir}/trace.csv"}),
    ("digest", [], {"PORT_DIGEST": "{dir}/digest.txt"}),
    ("dumps", [], {"PORT_DUMP": "100,1500"}),
    ("-v", ["-v"], {}),
    ("-v -v", ["-v", "-v"], {}),
    ("graphics log", [], {"PORT_GFXLOG": "1"}),
    ("pool log", [], {"PORT_POOL_LOG": "1"}),
    ("performance report", [], {"PORT_PERF": "1"}),
    ("replay trace", [], {"PORT_REPLAY_TRACE": "1,3000"}),
    ("sound trace", [], {"PORT_SOUND_TRACE": "{dir}/sounds.csv"}),
    ("all at once", ["-v", "-v"], {"PORT_LEVEL_TRACE": "{dir}/trace.csv", "PORT_DIGEST": "{dir}/digest.txt",
                                   "PORT_DUMP": "200", "PORT_GFXLOG": "1", "PORT_POOL_LOG": "1",
                                   "PORT_PERF": "1", "PORT_REPLAY_TRACE": "1,3000",
                                   "PORT_SOUND_TRACE": "{dir}/sounds.csv"}),
]


def play(image, folder, options, variables, pace=True):
    """Level 1 by PORT_AUTOSTART=2 in folder (its own save, its cwd);
    returns (the process, the pace file's bytes or None, the pictures)."""
    os.makedirs(folder)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="1", PORT_SHOT_EVERY=str(SHOT_EVERY))
    if pace:
        env["PORT_PACE"] = os.path.join(folder, "pace.csv")
    env.update({k: v.format(dir=folder) for k, v in variables.items()})
    done = subprocess.run([PROGRAM, *options, "--headless", "--deterministic", "--frames", str(RETRACES),
                           "--save", os.path.join(folder, "save.eep"), "--screenshot",
                           os.path.join(folder, "shot"), image],
                          cwd=folder, capture_output=True, text=True, env=env, timeout=900)
    paced = None
    if pace and done.returncode == 0:
        with open(env["PORT_PACE"], "rb") as f:
            paced = f.read()
    shots = []
    for path in sorted(glob.glob(os.path.join(folder, "shot*.bmp"))):
        with open(path, "rb") as f:
            shots.append((os.path.basename(path), f.read()))
    return done, paced, shots


class DiagnosticsRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        jobs = [("plain", [], {}, True), ("no pace file", [], {}, False)]
        jobs += [(name, options, variables, True) for name, options, variables in DIAGNOSTICS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {name: pool.submit(play, cls.image, os.path.join(cls.tmp.name, "run%d" % i), options,
                                         variables, pace)
                       for i, (name, options, variables, pace) in enumerate(jobs)}
            cls.runs = {name: future.result() for name, future in futures.items()}

    def test_the_plain_run_wins_level_1_and_takes_pictures_of_it(self):
        done, pace, shots = self.runs["plain"]
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        modes = [int(line.split(",")[3], 16) for line in pace.decode().splitlines()[1:]]
        self.assertIn(MODE_PLAY, modes)
        first_after = modes[len(modes) - 1 - modes[::-1].index(MODE_PLAY) + 1]
        self.assertEqual(first_after, MODE_OUTCOME)
        self.assertEqual(len(shots), RETRACES // SHOT_EVERY)

    def test_each_diagnostic_leaves_the_run_as_it_was(self):
        _done, pace, shots = self.runs["plain"]
        for name, _options, _variables in DIAGNOSTICS:
            with self.subTest(name):
                done, other_pace, other_shots = self.runs[name]
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertEqual(other_pace, pace)
                self.assertEqual([n for n, _ in other_shots], [n for n, _ in shots])
                for (shot, data), (_, other) in zip(shots, other_shots):
                    self.assertEqual(other, data, shot)

    def test_the_pace_file_leaves_the_pictures_as_they_were(self):
        _done, _pace, shots = self.runs["plain"]
        done, _none, bare_shots = self.runs["no pace file"]
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(bare_shots, shots)

    def test_the_diagnostics_wrote_their_outputs(self):
        # Each diagnostic did its work (a diagnostic that wrote nothing would
        # pass the comparison trivially).
        folder = {name: os.path.join(self.tmp.name, "run%d" % (i + 2)) for i, (name, _o, _v) in
                  enumerate(DIAGNOSTICS)}
        self.assertGreater(os.path.getsize(os.path.join(folder["level trace"], "trace.csv")), 0)
        self.assertGreater(os.path.getsize(os.path.join(folder["digest"], "digest.txt")), 0)
        self.assertTrue(os.path.exists(os.path.join(folder["dumps"], "game_100.bin")))
        self.assertTrue(os.path.exists(os.path.join(folder["dumps"], "game_1500.bin")))
        self.assertIn("threads:", self.runs["-v"][0].stderr)
        self.assertIn("pool:", self.runs["pool log"][0].stderr)
        self.assertIn("perf:", self.runs["performance report"][0].stderr)
        self.assertGreater(os.path.getsize(os.path.join(folder["sound trace"], "sounds.csv")), 0)


if __name__ == "__main__":
    unittest.main()
