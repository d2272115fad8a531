"""In-between passes leave the game alone: on the synthetic image the
PORT_PACE files of runs with and without --interpolate are byte-identical,
on both renderers: the program's own run of 3000 retraces, and a level
(mode 0x4, where in-between passes do run) through the harness."""
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())


class Pace(SyntheticImageCase):
    def pace(self, program, renderer, mode, *args, **env):
        path = os.path.join(self.tmp.name, "%s-%s-%s.csv" % (os.path.basename(program), renderer, mode))
        environment = dict(os.environ, PORT_ROM_ANY="1", PORT_GFX_STRICT="1", PORT_PACE=path,
                           LIBGL_ALWAYS_SOFTWARE="1", ASAN_OPTIONS="detect_leaks=0", **env)
        result = subprocess.run([os.path.join(BINARY_DIR, program), *args, "--headless", "--deterministic",
                                 "--renderer", renderer, "--" + mode, self.image],
                                env=environment, capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        with open(path, "rb") as f:
            return f.read(), result.stderr

    def test_the_program_paces_alike(self):
        for renderer in ("sw", "gl"):
            plain, _ = self.pace("marrowquist", renderer, "no-interpolate", "--frames", "3000")
            mixed, _ = self.pace("marrowquist", renderer, "interpolate", "--frames", "3000")
            self.assertGreater(len(plain), 0)
            self.assertEqual(plain, mixed, renderer)

    def test_a_level_with_in_between_passes_paces_alike(self):
        for renderer in ("sw", "gl"):
            level = dict(PORT_LEVEL="15", PORT_AUTOSTART="2")
            plain, _ = self.pace("mq_harness", renderer, "no-interpolate", "level", "--frames", "1200", **level)
            mixed, text = self.pace("mq_harness", renderer, "interpolate", "level", "-v", "--frames", "1200",
                                    **level)
            self.assertEqual(plain, mixed, renderer)
            first = [l for l in text.splitlines() if l.startswith("interpolate: ")][0]
            self.assertNotRegex(first, r"^interpolate: 0 in-between passes", renderer)


if __name__ == "__main__":
    unittest.main()
