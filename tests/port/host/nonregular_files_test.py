"""Special files where the program expects a ROM image: a FIFO given as the
ROM, named "baserom.us.v11.z64" or kept in "rom-path.txt" ends the run with a
fatal message at once, never waiting for a writer."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")),
                                "tests", "support"))
from build_tree import PROGRAM, SANITIZED  # noqa: E402
# The promise is a second (an idle machine takes a few hundredths); a run
# that waited on the FIFO would never end. The bound leaves room for a loaded
# machine and for sanitized builds.
LIMIT_S = 15.0 if SANITIZED else 5.0


def env_for(folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env["SDL_VIDEODRIVER"] = "offscreen"
    env["XDG_DATA_HOME"] = os.path.join(folder, "data")
    env["HOME"] = folder
    # No file dialog program: an interactive start-up that finds no ROM ends.
    env["PATH"] = os.path.join(folder, "no-programs")
    return env


def run(args, folder):
    start = time.monotonic()
    done = subprocess.run([PROGRAM] + args, cwd=folder, env=env_for(folder), capture_output=True,
                          text=True, timeout=30, stdin=subprocess.DEVNULL)
    return done, time.monotonic() - start


def remember(folder, rom_path):
    prefs = os.path.join(folder, "data", "Marrowquist")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "rom-path.txt"), "w") as out:
        out.write(rom_path + "\n")


class SpecialFiles(unittest.TestCase):
    def test_a_fifo_never_holds_the_start_up(self):
        # name, arguments, set-up (folder, fifo path), what the fatal line says
        cases = [
            ("the ROM argument", lambda f: ["--headless", os.path.join(f, "rom.z64")],
             lambda f, fifo: None, "can't open ROM %s/rom.z64: it is a FIFO, not a file"),
            ("baserom.us.v11.z64", lambda f: ["--headless"],
             lambda f, fifo: os.rename(fifo, os.path.join(f, "baserom.us.v11.z64")),
             "can't open ROM baserom.us.v11.z64: it is a FIFO, not a file"),
            ("the path in rom-path.txt", lambda f: [],
             lambda f, fifo: remember(f, fifo), "no ROM"),
            ("rom-path.txt itself", lambda f: [],
             lambda f, fifo: (os.makedirs(os.path.join(f, "data", "Marrowquist")),
                              os.rename(fifo, os.path.join(f, "data", "Marrowquist",
                                                           "rom-path.txt"))),
             "no ROM"),
        ]
        for name, args, prepare, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                fifo = os.path.join(folder, "rom.z64")
                os.mkfifo(fifo)
                prepare(folder, fifo)
                arguments = args(folder)
                done, seconds = run(arguments, folder)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("fatal: " + message.replace("%s", folder), done.stderr)
                self.assertLess(seconds, LIMIT_S)

    def test_a_folder_as_the_rom_is_refused_as_before(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "rom.z64"))
            done, _ = run(["--headless", "rom.z64"], folder)
        self.assertEqual(done.returncode, 1)
        self.assertIn("fatal: can't open ROM rom.z64: it is a folder without a pack.yaml (a pack's folder holds one)\n",
                      done.stderr)


if __name__ == "__main__":
    unittest.main()
