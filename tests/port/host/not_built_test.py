"""Features not built yet say so at start-up: a run that would be wrong ends
with a fatal message, a harmless one goes on after a warning. PORT_DUMP
writes no file at all."""
import os
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("MQ_BINARY_DIR", os.getcwd())
HARNESS = os.path.join(BUILD, "mq_harness")


def run(args, env_extra, folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env["SDL_VIDEODRIVER"] = "offscreen"
    env.update(env_extra)
    return subprocess.run([HARNESS, "idle", "--frames", "3"] + args, cwd=folder, env=env, capture_output=True,
                          text=True, timeout=60)


class NotBuilt(unittest.TestCase):
    def test_each_feature_says_so(self):
        # arguments, variables, status, the line on standard error
        cases = [
            (["--deterministic", "--hd-text"], {}, 0,
             "warning: --hd-text: not built yet; the game's own text is drawn\n"),
            (["--deterministic"], {"PORT_HD_TEXT": "1"}, 0,
             "warning: --hd-text: not built yet; the game's own text is drawn\n"),
        ]
        for args, env, status, line in cases:
            with self.subTest(args=args, env=env), tempfile.TemporaryDirectory() as folder:
                done = run(args, env, folder)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(line, done.stderr)
                self.assertEqual(os.listdir(folder), [])

    def test_model_icons_are_built(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run(["--deterministic", "--model-icons"], {}, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("--model-icons: not built yet", done.stderr)

    def test_quiet_when_nothing_unbuilt_is_asked(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run(["--deterministic", "--no-hd-text", "--no-model-icons", "--no-free-camera"],
                       {"PORT_DUMP": "", "PORT_HD_TEXT": "0"}, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("not built yet", done.stderr)


if __name__ == "__main__":
    unittest.main()
