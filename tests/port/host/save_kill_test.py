"""A save killed at 20 moments spread over the game's save, over a good
save: after each kill a good save (the old one or the new) is at PATH or
PATH.bak (checked by tools/save_tool.py, which computes the checks on its
own), and the next run reads a good save: the file itself, or the copy
restored with a message naming it."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
KILLS = 20


def saves_run(run, path):
    env = dict(os.environ, HARNESS_SAVE_RUN=str(run))
    return [HARNESS, "saves", "--headless", "--deterministic", "--frames", "30", "--save", path], env


def good(path):
    if not os.path.exists(path):
        return False
    return subprocess.run(["/usr/bin/python3", TOOL, "check", path], capture_output=True, timeout=60).returncode == 0


class SaveKill(unittest.TestCase):
    def test_a_killed_save_leaves_a_good_one(self):
        with tempfile.TemporaryDirectory() as folder:
            first = os.path.join(folder, "first.eep")
            args, env = saves_run(1, first)
            start = time.monotonic()
            subprocess.run(args, env=env, capture_output=True, check=True, timeout=120)
            whole = time.monotonic() - start
            self.assertTrue(good(first))
            rng = random.Random(49)
            path = os.path.join(folder, "save.eep")
            for kill in range(KILLS):
                with self.subTest(kill=kill):
                    for name in os.listdir(folder):
                        if name.startswith("save.eep"):
                            os.remove(os.path.join(folder, name))
                    shutil.copy(first, path)
                    args, env = saves_run(1, path)
                    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(whole * (kill + rng.random()) / KILLS)
                    process.kill()
                    process.wait(timeout=60)
                    self.assertTrue(good(path) or good(path + ".bak"), os.listdir(folder))
                    # The next run reads a good save.
                    args, env = saves_run(2, path)
                    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertNotIn("reads as damaged (", done.stderr)
                    if not good(path):
                        self.assertIn("the last good save, kept in %s.bak, is restored" % path, done.stderr)
                    self.assertTrue(good(path) or good(path + ".bak"))


if __name__ == "__main__":
    unittest.main()
