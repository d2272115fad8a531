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


def run_scripted_level(folder, name, image, level, script, retraces, outputs, save=None):
    """The real program, headless and deterministic, on image: straight into
    level `level` (PORT_AUTOSTART=2) with the level script whose text is
    script, for retraces retraces, on the save file save (else a fresh
    folder/name.eep). outputs maps each output variable (PORT_LEVEL_TRACE,
    PORT_DIGEST, ...) to its file's suffix. Returns {"done": the finished
    process, variable: the output's bytes}."""
    program = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "marrowquist")
    paths = {v: os.path.join(folder, name + suffix) for v, suffix in outputs.items()}
    script_path = os.path.join(folder, name + ".script")
    with open(script_path, "w") as f:
        f.write(script)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(level), PORT_LEVEL_SCRIPT=script_path, **paths)
    done = subprocess.run([program, "--headless", "--deterministic", "--frames", str(retraces), "--save",
                           save or os.path.join(folder, name + ".eep"), image], capture_output=True, text=True,
                          env=env, timeout=600)
    out = {"done": done}
    for v, path in paths.items():
        with open(path, "rb") as f:
            out[v] = f.read()
    return out
