"""SDL is loaded when first used: a headless run on the software renderer never
loads it (the dynamic loader's own trace, LD_DEBUG=files, shows what it loads);
a run that needs it loads it; a missing or unfit library gives a message naming
it (a run with a window stops, a headless one goes on without SDL)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.abspath(os.path.join(BINARY_DIR, "marrowquist"))
LIBRARY = "libSDL2-2.0.so.0"


class SdlLoad(SyntheticImageCase):
    def run_program(self, *options, env_extra=None):
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        env = dict(os.environ, PORT_ROM_ANY="1", ASAN_OPTIONS="detect_leaks=0", SDL_VIDEODRIVER="offscreen",
                   SDL_AUDIODRIVER="dummy")
        for name in ("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "LD_DEBUG", "LD_LIBRARY_PATH"):
            env.pop(name, None)
        env.update(env_extra or {})
        return subprocess.run([PROGRAM, "--frames", "2", *options, self.image], cwd=folder, capture_output=True,
                              text=True, env=env, timeout=300)

    def fake_library_folder(self, source):
        """A folder whose LIBRARY is `source`'s bytes (None: not a library at all)."""
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        target = os.path.join(folder, LIBRARY)
        if source is None:
            with open(target, "w") as f:
                f.write("not a library\n")
        else:
            shutil.copyfile(source, target)
        return folder

    def test_only_runs_that_need_sdl_load_it(self):
        cases = [
            ("headless, software", ["--headless", "--deterministic"], {}, False),
            ("headless, SDL saves its frames", ["--headless", "--deterministic"],
             {"SDL_VIDEO_OFFSCREEN_SAVE_FRAMES": "1"}, True),
            ("a window", ["--deterministic", "--renderer", "sw", "--no-audio"], {}, True),
        ]
        for name, options, env, loaded in cases:
            with self.subTest(name):
                done = self.run_program(*options, env_extra=dict(env, LD_DEBUG="files"))
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertEqual(("file=" + LIBRARY) in done.stderr, loaded)

    def test_an_unfit_library_is_named(self):
        zlib = "/lib/x86_64-linux-gnu/libz.so.1"
        cases = [
            ("not a library", None, "fatal: cannot load " + LIBRARY + " ("),
            ("a library without SDL's calls", zlib, "fatal: " + LIBRARY + " lacks SDL_"),
        ]
        for name, source, message in cases:
            with self.subTest(name):
                env = {"LD_LIBRARY_PATH": self.fake_library_folder(source)}
                done = self.run_program("--deterministic", "--renderer", "sw", "--no-audio", env_extra=env)
                self.assertEqual(done.returncode, 1, done.stderr[-2000:])
                self.assertIn(message, done.stderr)
                # Headless, the run goes on without SDL, saying why.
                done = self.run_program("--headless", "--deterministic", "--renderer", "gl", "--screenshot", "s",
                                        env_extra=env)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertIn("headless without SDL (" + message[len("fatal: "):], done.stderr)


if __name__ == "__main__":
    unittest.main()
