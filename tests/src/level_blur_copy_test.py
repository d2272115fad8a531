"""A model whose blur range (its lists from entry 0 up to entry 3) holds one
end command instead of one for each of its three lists (entries 0 and 1
without their ends, as another tool may lay lists out) plays the level to the
end of the run through the real program on a level whose kind is not the
main one (every placed model gets a blur copy there), as the same image with
model 8's own lists does: exit status 0, no "fatal", no crash or sanitizer
report."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from build_tree import PROGRAM  # noqa: E402

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402

LEVEL = 7  # a level of kind 4
RETRACES = 2400


def one_end_lists(kind, lists=make_image.vehicle_model_lists):
    """Model 8's entries 0 and 1 without their end commands."""
    out = lists(kind)
    if kind == 8:
        out = [[c for c in lst if c[0] != make_image.G_ENDDL] or [(make_image.G_RDPPIPESYNC, 0)]
               for lst in out[:2]] + out[2:]
    return out


def run(folder, bad):
    saved_level = make_image.LEVEL_DESCRIPTIONS.get(LEVEL)
    saved_lists = make_image.vehicle_model_lists
    try:
        level = dict(make_image.LEVEL_DESCRIPTIONS[14])
        level["spawns"] = [(0, 2048, 0, 1000, 0), (8, 2600, 0, 1000, 0)]
        make_image.LEVEL_DESCRIPTIONS[LEVEL] = level
        if bad:
            make_image.vehicle_model_lists = one_end_lists
        image = os.path.join(folder, "copy.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
    finally:
        make_image.vehicle_model_lists = saved_lists
        if saved_level is None:
            del make_image.LEVEL_DESCRIPTIONS[LEVEL]
        else:
            make_image.LEVEL_DESCRIPTIONS[LEVEL] = saved_level
    save = os.path.join(folder, "fresh.eep")
    if os.path.exists(save):
        os.remove(save)
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(LEVEL), PORT_AUTOSTART="2")
    return subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", save, "--frames", str(RETRACES),
                           image], capture_output=True, text=True, env=env, timeout=600)


class BlurCopy(unittest.TestCase):
    def test_one_end_command_in_the_blur_range_plays(self):
        with tempfile.TemporaryDirectory() as folder:
            for bad in (True, False):
                done = run(folder, bad)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertNotIn("fatal", done.stderr)
                self.assertNotIn("Segmentation", done.stderr)
                self.assertNotIn("Sanitizer", done.stderr)


if __name__ == "__main__":
    unittest.main()
