"""Generated option and variable sets, run through the host harness's idle
scenario (the real option and variable reading, no game): every set either
runs (0), stops with one fatal line (1) or is refused with the usage text (2);
none crashes, trips a sanitizer or hangs. The sets come from a fixed seed, so
a failing one is found again by its number."""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")),
                                "tests", "support"))
from build_tree import HARNESS, SANITIZED, without_port_variables  # noqa: E402

SETS = 12 if SANITIZED else 40
SEED = 76

NUMBERS = ["0", "1", "7", "60", "1000", "1001", "-1", "2147483647", "2147483648", "1e308", "-1e308", "nan", "inf",
           "0x10", " 5", "5 ", "12x", "", "abc", "4294967297"]
VALUES = {
    "--frames": ["1", "2", "3", "0x3", "-1", "3abc", ""],
    "--scale": NUMBERS,
    "--max-pixels": NUMBERS,
    "--display-hz": NUMBERS + ["auto"],
    "--renderer": ["sw", "gl", "GL", "", "software"],
    "--filter": ["n64", "point", "bilinear", "nearest", ""],
    "--aspect": ["window", "4:3", "16:9", "1e40:1", "0:1", "1:0", "21:9x", "2.5", "-1:1", "x"],
    "--hud": ["edges", "centre", "center", "middle"],
    "--window-size": ["640x480", "640x480garbage", "0x480", "1x1", "99999999x2", "x480", "640x"],
    "--load-waits": ["off", "n64", "on"],
}
FLAGS = ["-v", "--deterministic", "--interpolate", "--no-interpolate", "--widescreen", "--no-hd-text",
         "--model-icons", "--no-model-icons", "--free-camera", "--no-free-camera", "--no-audio", "-vv", "--bogus"]
VARIABLES = {
    "PORT_QUEUE": ["0", "1", "2", "5", "x", ""],
    "PORT_INTERP_MAX": ["1", "4", "9", "-1", "1e308"],
    "PORT_SHOT_EVERY": NUMBERS,
    "PORT_SHOT_FROM": NUMBERS,
    "PORT_AUDIO_SKEW": NUMBERS + ["0.5"],
    "PORT_CAMERA_SENS": NUMBERS + ["0.2"],
    "PORT_PACED": ["0", "1", "2"],
    "PORT_LOAD_WAITS": ["off", "n64", "x"],
    "PORT_HD_TEXT": ["0", "1", "/nonexistent.ttf"],
    "PORT_MODEL_ICONS": ["0", "1", "2"],
    "PORT_FREE_CAMERA": ["0", "1", "2"],
}


def generated(rng):
    """(arguments, variables) of one set: a few options, a few variables."""
    args = []
    for _ in range(rng.randrange(1, 5)):
        if rng.random() < 0.7:
            option = rng.choice(sorted(VALUES))
            args += [option, rng.choice(VALUES[option])]
        else:
            args.append(rng.choice(FLAGS))
    variables = {}
    for _ in range(rng.randrange(0, 4)):
        name = rng.choice(sorted(VARIABLES))
        variables[name] = rng.choice(VARIABLES[name])
    return args, variables


class GeneratedOptions(unittest.TestCase):
    def test_generated_sets(self):
        rng = random.Random(SEED)
        with tempfile.TemporaryDirectory() as folder:
            for number in range(SETS):
                args, variables = generated(rng)
                with self.subTest(number=number, args=args, variables=variables):
                    env = without_port_variables(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                                                 LIBGL_ALWAYS_SOFTWARE="1", ASAN_OPTIONS="detect_leaks=0",
                                                 **variables)
                    # The harness's own --frames comes last: every set ends.
                    done = subprocess.run([HARNESS, "idle", "--headless", "--save", "run.eep"] + args +
                                          ["--frames", "2"], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                          capture_output=True, text=True, timeout=120)
                    log = done.stderr
                    self.assertNotIn("Sanitizer", log)
                    self.assertNotIn("runtime error", log)
                    self.assertNotIn("crash:", log)
                    self.assertIn(done.returncode, (0, 1, 2), log[-2000:])
                    if done.returncode == 2:
                        self.assertIn("usage: ", log)
                    if done.returncode == 1:
                        self.assertEqual(sum(line.startswith("fatal: ") for line in log.splitlines()), 1, log)


if __name__ == "__main__":
    unittest.main()
