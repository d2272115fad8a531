"""The controller panel in attract demo 0 of the synthetic image: once slid in
(alpha 255) it stands at (24, 85)-(103, 104), and its pixels away from the
lit pieces (the stick's knob at its top left, the buttons) are the synthetic
panel picture's texels: a white frame around a checker of 4 x 4 blocks.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

SHOT = 900  # a retrace well inside demo 0, the panel fully in
LEFT, TOP = 24, 85


def widen(texel):
    parts = ((texel >> 11) & 31, (texel >> 6) & 31, (texel >> 1) & 31)
    return tuple((v << 3) | (v >> 2) for v in parts)


def bmp_pixel(data, x, y):
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) & ~3
    at = offset + (height - 1 - y) * row + x * 3
    b, g, r = data[at:at + 3]
    return r, g, b


class HudPanelRun(unittest.TestCase):
    def test_the_panel_shows_the_synthetic_picture(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "synthetic.z64")
            with open(image, "wb") as f:
                f.write(make_image.build())
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_SHOT_EVERY="1", PORT_SHOT_FROM=str(SHOT))
            done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(SHOT), "--save",
                                   os.path.join(tmp, "s.eep"), "--screenshot", os.path.join(tmp, "p"), image],
                                  capture_output=True, text=True, env=env, timeout=600)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            with open(os.path.join(tmp, "p%05d.bmp" % SHOT), "rb") as f:
                data = f.read()
        w, h = make_image.HUD_PANEL_SIZE
        # Below the knob's rows; left of the lit buttons' columns.
        for y in range(8, h):
            for x in range(0, 14):
                self.assertEqual(bmp_pixel(data, LEFT + x, TOP + y), widen(make_image.hud_panel_texel(x, y)), (x, y))
        for y in range(0, h):
            self.assertEqual(bmp_pixel(data, LEFT + w - 1, TOP + y), widen(make_image.HUD_PANEL_FRAME), y)


if __name__ == "__main__":
    unittest.main()
