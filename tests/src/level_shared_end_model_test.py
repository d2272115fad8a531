"""An image laid out by another tool: every vehicle model's entries 1 to 8
and its extra list share one end command at the end of its display-list
area, right after entry 0's list, so the blur's range (entry 0 up to entry
3) holds a single end command. The real program boots it and plays level 1
in the vehicle for 600 retraces, plainly and with PORT_GFX_STRICT=1: exit
status 0, no "fatal", no crash or sanitizer report."""
import os
import struct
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

RETRACES = 600
HEAD_WORDS = 19
END = struct.pack(">II", 0xB8000000, 0)
CRASH = ("Segmentation", "Sanitizer", "runtime error", "Aborted")


def shared_end_layout(kind, image=make_image.vehicle_model_image):
    """Model kind's two members with entry 0's list kept and every other
    entry (and the extra list) on one end command after it."""
    head, dl = image(kind)
    words = list(struct.unpack(">%dI" % HEAD_WORDS, head[:4 * HEAD_WORDS]))
    area, first_after = words[7], words[10]
    entry0 = dl[:first_after - area]
    if not entry0.endswith(END):
        raise ValueError("model %d: entry 0's list does not end with an end command" % kind)
    shared = area + len(entry0)
    words[8] = shared + len(END)
    words[10:19] = [shared] * 9
    return struct.pack(">%dI" % HEAD_WORDS, *words) + head[4 * HEAD_WORDS:], entry0 + END


def blur_range_ends(kind):
    """The end commands in [entry 0, entry 3) of model kind's laid-out lists."""
    head, dl = shared_end_layout(kind)
    words = struct.unpack(">%dI" % HEAD_WORDS, head[:4 * HEAD_WORDS])
    span = dl[words[9] - words[7]:words[12] - words[7]]
    return sum(1 for i in range(0, len(span), 8) if span[i:i + 8] == END)


def build_image(path):
    saved = make_image.vehicle_model_image
    make_image.vehicle_model_image = shared_end_layout
    try:
        data = make_image.build()
    finally:
        make_image.vehicle_model_image = saved
    with open(path, "wb") as f:
        f.write(data)


class SharedEndModels(unittest.TestCase):
    def test_the_layout_leaves_one_end_in_the_blur_range(self):
        for kind in make_image.VEHICLE_MODEL_STARTS:
            self.assertEqual(blur_range_ends(kind), 1, kind)

    def test_level_1_plays_600_retraces_plain_and_strict(self):
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "other.z64")
            build_image(image)
            for strict in ("0", "1"):
                save = os.path.join(folder, "fresh%s.eep" % strict)
                env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="1", PORT_TYPE="ab",
                           PORT_GFX_STRICT=strict)
                done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", save, "--frames",
                                       str(RETRACES), image], capture_output=True, text=True, env=env,
                                      timeout=600)
                self.assertEqual(done.returncode, 0, "strict %s: %s" % (strict, done.stderr[-2000:]))
                self.assertNotIn("fatal", done.stderr, strict)
                for crash in CRASH:
                    self.assertNotIn(crash, done.stderr, strict)


if __name__ == "__main__":
    unittest.main()
