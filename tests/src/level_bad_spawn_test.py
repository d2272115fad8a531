"""A level whose spawn list holds a record of kind 12 (no such digger) stops
the program at the level's set-up with the engine's trap, through the real
program (PORT_AUTOSTART=2, PORT_LEVEL=2): "fatal: the engine trapped:
syscall at 802A380C" on standard error, exit status 1, no crash. The same
image without that record plays the level to the end of the run."""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
RETRACES = 2400
TRAP = "fatal: the engine trapped: syscall at 802A380C"


def run_level_2(folder, spawns):
    saved = make_image.LEVEL_DESCRIPTIONS[2]
    try:
        level = dict(saved)
        level["spawns"] = spawns
        make_image.LEVEL_DESCRIPTIONS[2] = level
        image = os.path.join(folder, "spawns.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
    finally:
        make_image.LEVEL_DESCRIPTIONS[2] = saved
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="2", PORT_AUTOSTART="2")
    save = os.path.join(folder, "fresh.eep")
    if os.path.exists(save):
        os.remove(save)
    return subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", save,
                           "--frames", str(RETRACES), image],
                          capture_output=True, text=True, env=env, timeout=600)


class BadSpawn(unittest.TestCase):
    def test_kind_12_traps_and_the_good_list_plays(self):
        good = make_image.LEVEL_DESCRIPTIONS[2]["spawns"]
        rows = [
            (good + [(12, 3000, 0, 2000, 0)], 1),
            ([good[0], (12, 3000, 0, 2000, 0), good[1]], 1),
            (good, 0),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for spawns, status in rows:
                done = run_level_2(folder, spawns)
                self.assertEqual(done.returncode, status, (spawns, done.stderr[-2000:]))
                if status:
                    self.assertIn(TRAP, done.stderr)
                    self.assertNotIn("Segmentation", done.stderr)
                else:
                    self.assertNotIn("fatal:", done.stderr)


if __name__ == "__main__":
    unittest.main()
