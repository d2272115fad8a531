"""The synthetic world for script tests: one image a test class shares, in a
folder of its own that goes when the class is done."""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def make_synthetic_image(path):
    """Builds the synthetic image at path; returns path."""
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), path], check=True,
                   capture_output=True)
    return path


class SyntheticImageCase(unittest.TestCase):
    """cls.tmp: the class's folder; cls.image: the synthetic image in it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


def run_level_shots(harness, image, folder, level, retraces, shot_every, **env_extra):
    """The harness's "level" scenario on image: level `level` from the title,
    strict, the software renderer, `retraces` retraces, a screenshot every
    `shot_every` (folder/shotNNNNN.bmp) and the controller reads' pace in
    folder/pace.csv. Returns (the finished process, the pace file, the
    screenshots' prefix)."""
    pace = os.path.join(folder, "pace.csv")
    shots = os.path.join(folder, "shot")
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(level), PORT_AUTOSTART="2", PORT_GFX_STRICT="1",
               PORT_PACE=pace, PORT_SHOT_EVERY=str(shot_every), **env_extra)
    done = subprocess.run([harness, "level", "--headless", "--deterministic", "--renderer", "sw", "--frames",
                           str(retraces), "--screenshot", shots, image],
                          capture_output=True, text=True, env=env, timeout=300)
    return done, pace, shots


def assert_repeated_runs(case, runs, keys):
    """Each of runs (dicts holding the finished process at "done" and the
    outputs by name) ended with status 0, and every run's outputs named in
    keys equal the first run's."""
    for r in runs:
        case.assertEqual(r["done"].returncode, 0, r["done"].stderr[-2000:])
    for key in keys:
        for r in runs[1:]:
            case.assertEqual(runs[0][key], r[key], key)
