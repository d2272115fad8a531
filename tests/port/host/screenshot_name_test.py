"""Screenshot names are never cut: a prefix whose file name cannot exist is
a usage error, and a long one that can is written under its whole name."""
import os
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("MQ_BINARY_DIR", os.getcwd())
HARNESS = os.path.join(BUILD, "mq_harness")
NAME_MAX = 255
SUFFIX = len("00002.bmp")


def shoot(prefix, folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    return subprocess.run([HARNESS, "idle", "--headless", "--deterministic", "--frames", "2",
                           "--screenshot", prefix], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=60)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, names in os.walk(folder) for f in names)


class ScreenshotNames(unittest.TestCase):
    def test_prefixes(self):
        # name, folders before the prefix (each 200 characters), the prefix's last part length, refused
        cases = [
            ("600 characters", 0, 600, True),
            ("one past the longest file name", 0, NAME_MAX - SUFFIX + 1, True),
            ("the longest file name", 0, NAME_MAX - SUFFIX, False),
            ("a 200-character name three folders deep (over 800 in all)", 3, 200, False),
        ]
        for name, depth, length, refused in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                parts = ["d%d" % i + "f" * 198 for i in range(depth)]
                if parts:
                    os.makedirs(os.path.join(folder, *parts))
                prefix = os.path.join(*parts, "p" * length) if parts else "p" * length
                done = shoot(prefix, folder)
                if refused:
                    self.assertEqual(done.returncode, 2)
                    lines = done.stderr.splitlines()
                    self.assertEqual(lines[0], "--screenshot: '%s' is too long for a file name" % prefix)
                    self.assertTrue(lines[1].startswith("usage: "))
                    self.assertEqual(files_under(folder), [])
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    whole = prefix + "00002.bmp"
                    self.assertIn("saved %s\n" % whole, done.stderr)
                    self.assertEqual(files_under(folder), [whole])


if __name__ == "__main__":
    unittest.main()
