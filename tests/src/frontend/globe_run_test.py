"""The world map through the real program on the synthetic image: a saved
game goes to the map (PORT_AUTOSTART=2), and a picture taken while it
browses shows the globe's faces in their colours around the middle (lit
from the marker at the current site), the site's name band from y 18 and a
vehicle icon of the site's level at (174, 192). A globe block that unpacks
4 bytes short is fatal, naming the globe.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from build_tree import PROGRAM, SANITIZED  # noqa: E402
import make_image  # noqa: E402

WORLD_MAP = 0x4000


def rgb555(colour):
    return ((colour >> 11) & 31, (colour >> 6) & 31, (colour >> 1) & 31)


def read_bmp(path):
    """(width, height, rows of (r, g, b) 8-bit), top row first."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, 18)
    step = bits // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        row_at = offset + (abs(height) - 1 - y if height > 0 else y) * stride
        rows.append([(data[row_at + x * step + 2], data[row_at + x * step + 1], data[row_at + x * step])
                     for x in range(width)])
    return width, abs(height), rows


def face_hue(pixel):
    """The face colour index a lit texel matches by its hue (channels on and
    off), or None."""
    on = tuple(1 if c > 48 else 0 for c in pixel)
    for index, colour in enumerate(make_image.GLOBE_FACE_COLOURS):
        r, g, b = rgb555(colour)
        if on == (1 if r > 8 else 0, 1 if g > 8 else 0, 1 if b > 8 else 0):
            return index
    return None


class GlobeRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.image = os.path.join(cls.dir, "image.z64")
        with open(cls.image, "wb") as f:
            f.write(make_image.build())
        cls.saved = os.path.join(cls.dir, "saved.eep")
        subprocess.run(["/usr/bin/python3", TOOL, "make", cls.saved, "--name", "ANNA"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def run_map(self, image, tag, frames):
        save = os.path.join(self.dir, f"{tag}.eep")
        shutil.copy(self.saved, save)
        shots = os.path.join(self.dir, tag)
        os.makedirs(shots, exist_ok=True)
        pace = os.path.join(self.dir, f"{tag}.csv")
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_GFX_STRICT="1", PORT_AUTOSTART="2", PORT_LEVEL="0",
                   PORT_PACE=pace, PORT_SHOT_EVERY="5")
        out = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(frames), "--save", save,
                              "--screenshot", os.path.join(shots, "s"), "--renderer", "sw", image],
                             env=env, capture_output=True, text=True, timeout=600)
        pictures = {int(n[1:6]): os.path.join(shots, n) for n in os.listdir(shots)}
        return out, pictures, pace

    def test_the_map_shows_the_globe_the_name_and_the_icon(self):
        out, pictures, pace = self.run_map(self.image, "map", 900)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        with open(pace) as f:
            rows = [line.strip().split(",") for line in f][1:]
        on_map = [int(r[1]) for r in rows if int(r[3], 16) == WORLD_MAP]
        self.assertTrue(on_map, "the run reaches the map")
        # Browsing: past the zoom (27 frames) and the label's fade-in, before
        # the tap that picks a site.
        shown = sorted(n for n in pictures if on_map[0] + 60 <= n <= on_map[-1] - 10)
        self.assertTrue(shown)
        _, _, rows = read_bmp(pictures[shown[0]])
        middle = [rows[y][x] for y in range(110, 150, 4) for x in range(140, 180, 4)]
        hues = {face_hue(p) for p in middle if max(p) > 48}
        hues.discard(None)
        self.assertTrue(hues, "globe texels in a face colour around the middle")
        # The name band and the icon, somewhere in the browsing pictures (the
        # label fades in, and a picked site starts the map's exit).
        bands, icon_pixels = [], []
        for n in shown:
            _, _, rows = read_bmp(pictures[n])
            bands.append([rows[y][x] for y in range(18, 46) for x in range(110, 210)])
            icon_pixels.append(rows[200][180])
        self.assertTrue(any(any(p[0] > 200 and p[1] > 200 and p[2] > 200 for p in band) for band in bands),
                        "the name's white top")
        self.assertTrue(any(any(p[2] > 150 and p[0] < 100 for p in band) for band in bands),
                        "the name shading to blue")
        icons = [tuple(c << 3 | c >> 2 for c in rgb555(make_image.map_texture_colour(2 * k))) for k in range(19)]
        self.assertTrue(any(any(max(abs(a - b) for a, b in zip(pixel, icon)) <= 8 for icon in icons)
                            for pixel in icon_pixels), f"a vehicle icon at (174, 192): {icon_pixels}")

    def test_a_short_globe_block_is_fatal(self):
        if SANITIZED:
            self.skipTest("the release build checks the block")
        start, end = next((s, e) for s, e, _c, n in make_image.rom_segments.rows() if n == "globe")
        image = bytearray(make_image.build())
        short = make_image.globe_block()[:-4]
        image[start:end] = make_image.globe_row(end - start, short)
        path = os.path.join(self.dir, "short.z64")
        with open(path, "wb") as f:
            f.write(image)
        out, _, _ = self.run_map(path, "short", 900)
        self.assertEqual(out.returncode, 1)
        self.assertIn("fatal: globe: ", out.stderr)


if __name__ == "__main__":
    unittest.main()
