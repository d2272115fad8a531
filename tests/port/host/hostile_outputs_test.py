"""Outputs that fail, numbers that are not whole and special files, through
the real program on the synthetic image: each gives its message (a fatal
line at start, or one warning naming the file at the first failed write),
a bad number the usage text and exit 2, and a FIFO or a device where a file
is refused, never waited on (a run that waits is stopped by its time-out
and fails)."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from build_tree import PROGRAM, without_port_variables  # noqa: E402
import make_image  # noqa: E402

def environment(**extra):
    env = without_port_variables(PORT_ROM_ANY="1", SDL_VIDEODRIVER="offscreen", ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return env


class HostileOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mq_outputs_")
        cls.image = os.path.join(cls.folder, "image.z64")
        with open(cls.image, "wb") as f:
            f.write(make_image.build())
        cls.fifo = os.path.join(cls.folder, "fifo")
        os.mkfifo(cls.fifo)
        cls.read_only = os.path.join(cls.folder, "read-only")
        os.mkdir(cls.read_only)
        os.chmod(cls.read_only, stat.S_IRUSR | stat.S_IXUSR)

    @classmethod
    def tearDownClass(cls):
        os.chmod(cls.read_only, stat.S_IRWXU)
        shutil.rmtree(cls.folder)

    def run_program(self, args, env=None, frames=30):
        return subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(frames)] + args +
                              [self.image], env=environment(**(env or {})), capture_output=True, text=True,
                              timeout=120, stdin=subprocess.DEVNULL, cwd=self.folder)

    def test_outputs_that_fail_are_reported(self):
        missing = os.path.join(self.folder, "no-such-folder")
        rows = [
            ("screenshot into a missing folder", ["--screenshot", missing + "/shot"], {}, 1,
             "fatal: screenshot: the folder %s/ can't be used (No such file or directory)" % missing),
            ("screenshot into a read-only folder", ["--screenshot", self.read_only + "/shot"], {}, 1,
             "fatal: screenshot: the folder %s/ can't be written" % self.read_only),
            ("wav to a full device", ["--wav", "/dev/full"], {}, 3,
             "warning: wav: a write to /dev/full failed (No space left on device)"),
            ("digest to a full device", [], {"PORT_DIGEST": "/dev/full"}, 3,
             "warning: digest: a write to /dev/full failed (No space left on device)"),
            ("wav into a missing folder", ["--wav", missing + "/a.wav"], {}, 1,
             "fatal: wav: can't write %s/a.wav (No such file or directory)" % missing),
            ("digest into a missing folder", [], {"PORT_DIGEST": missing + "/d"}, 1,
             "fatal: digest: can't write %s/d (No such file or directory)" % missing),
            ("pace file into a read-only folder", [], {"PORT_PACE": self.read_only + "/pace.csv"}, 1,
             "fatal: PORT_PACE: can't write %s/pace.csv" % self.read_only),
        ]
        for name, args, env, status, line in rows:
            with self.subTest(name):
                if os.geteuid() == 0 and "read-only" in name:
                    continue  # root writes anywhere
                done = self.run_program(args, env, frames=600)
                self.assertEqual(done.returncode, status, done.stderr[-2000:])
                self.assertIn(line, done.stderr)
                self.assertEqual(done.stderr.count("a write to"), 1 if status == 3 else 0, done.stderr[-2000:])

    def test_numbers_are_read_whole(self):
        for value in ("abc", "", "4294967297", "12x", "-1", " 5"):
            with self.subTest(value=value):
                done = subprocess.run([PROGRAM, "--headless", "--frames", value, self.image], env=environment(),
                                      capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 2, done.stderr[-500:])
                self.assertIn("usage:", done.stderr)

    def test_level_script_lines_are_checked(self):
        rows = [
            ("a stick of 128", "0 10 0 128 0\n", "line 1: a stick value outside -128..127"),
            ("a stick of -129", "0 10 0 0 0\n11 20 0 0 -129\n", "line 2: a stick value outside -128..127"),
            ("a line that does not scan", "0 10 0 0 0\n\n5 x 0 0 0\n", "line 3 doesn't scan"),
            ("a line with more", "0 10 0 0 0 7\n", "line 1 doesn't scan"),
        ]
        for name, text, line in rows:
            with self.subTest(name):
                path = os.path.join(self.folder, "script.txt")
                with open(path, "w") as f:
                    f.write(text)
                done = self.run_program([], {"PORT_LEVEL_SCRIPT": path})
                self.assertEqual(done.returncode, 1, done.stderr[-2000:])
                self.assertIn("fatal: level script: %s: %s" % (path, line), done.stderr)

    def test_special_files_are_refused_at_once(self):
        movie = os.path.join(self.folder, "movie")
        os.makedirs(movie, exist_ok=True)
        with open(os.path.join(movie, "polls.csv"), "w") as f:
            f.write("1,0,1,0,4,0\n")
        companion = os.path.join(movie, "switches.csv")
        if not os.path.exists(companion):
            os.mkfifo(companion)
        font_fifo = os.path.join(self.folder, "font.ttf")
        if not os.path.exists(font_fifo):
            os.mkfifo(font_fifo)
        rows = [
            ("--replay /dev/zero", ["--replay", "/dev/zero"], {}, 1, "fatal: replay: /dev/zero is a device, not a file"),
            ("a replay companion FIFO", ["--replay", os.path.join(movie, "polls.csv")], {}, 1,
             "fatal: replay: %s is a FIFO, not a file" % companion),
            ("PORT_LEVEL_SCRIPT a FIFO", [], {"PORT_LEVEL_SCRIPT": self.fifo}, 1,
             "fatal: level script: %s is a FIFO, not a file" % self.fifo),
            ("PORT_HD_TEXT a FIFO", ["--renderer", "gl"], {"PORT_HD_TEXT": font_fifo}, 0,
             "hd-text: %s is a FIFO, not a font file; using the built-in font" % font_fifo),
        ]
        for name, args, env, status, line in rows:
            with self.subTest(name):
                done = self.run_program(args, env)
                self.assertEqual(done.returncode, status, done.stderr[-2000:])
                self.assertIn(line, done.stderr)

    def test_pack_special_files_and_links_outside(self):
        pack = os.path.join(self.folder, "pack")
        if not os.path.exists(pack):
            subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_pack.py"), pack],
                           check=True, capture_output=True, timeout=300)
        members = sorted(name for name in os.listdir(pack) if name != "pack.yaml" and
                         os.path.isfile(os.path.join(pack, name)))
        self.assertTrue(members)
        outside = os.path.join(self.folder, "outside.bin")
        with open(outside, "wb") as f:
            f.write(b"not the pack's")
        cases = [
            ("pack.yaml a FIFO", "pack.yaml", "fifo", "pack.yaml is a FIFO, not a file"),
            ("a member linked outside", members[0], "link", "leads outside the pack's folder"),
        ]
        for name, member, kind, line in cases:
            with self.subTest(name):
                path = os.path.join(pack, member)
                saved = path + ".saved"
                os.rename(path, saved)
                try:
                    if kind == "fifo":
                        os.mkfifo(path)
                    else:
                        os.symlink(outside, path)
                    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "5", pack],
                                          env=environment(), capture_output=True, text=True, timeout=60,
                                          stdin=subprocess.DEVNULL)
                    self.assertNotEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertIn(line, done.stderr)
                finally:
                    os.remove(path)
                    os.rename(saved, path)


if __name__ == "__main__":
    unittest.main()
