"""The features once announced as not built run quietly: no "not built yet"
line, status 0, and no file left behind (PORT_DUMP empty writes none)."""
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
    def test_features_run_without_a_notice(self):
        # arguments, variables
        cases = [
            (["--deterministic", "--hd-text"], {}),
            (["--deterministic"], {"PORT_HD_TEXT": "1"}),
            (["--deterministic", "--model-icons"], {}),
            (["--deterministic"], {"PORT_MODEL_ICONS": "1"}),
            (["--deterministic", "--no-hd-text", "--no-model-icons", "--no-free-camera"],
             {"PORT_DUMP": "", "PORT_HD_TEXT": "0"}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env), tempfile.TemporaryDirectory() as folder:
                done = run(args, env, folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("not built yet", done.stderr)
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
