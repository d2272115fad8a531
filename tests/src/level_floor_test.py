"""The synthetic level seen in the program: `mq_harness level` sends the game
from the title into level 0 (PORT_LEVEL=0, PORT_AUTOSTART=2), drawn by the
software renderer in strict mode. Level 0's floor quads tile the plane far
past its grid below the camera, so once the level runs, the bottom 20 rows of
each picture are the colours of the textures its draw pieces and texture
groups name (5-bit channels widened as the renderer's 8-bit output), and the
top row shows none of them. Cells of texture group 2 alternate between the
group's two frames. The program's own attract mode plays its level-0 demos
over the same floor: after each demo's black frames the bottom rows are
floor for a run of pictures, and no picture of the mode has floor in its top
row."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402

SHOT_EVERY = 100
RETRACES = 800
FIRST_LEVEL_SHOT = 200  # the level runs well before this retrace
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
ATTRACT_MODE = 0x2
ATTRACT_RETRACES = 2400
ATTRACT_SHOT_EVERY = 20
FLOOR_RUN = 8  # pictures in a row (160 retraces) of one level-0 demo


def rgb(texel):
    """A 16-bit RGBA 5551 texel as the renderer's 8-bit channels."""
    return tuple((c << 3) | (c >> 2) for c in ((texel >> 11) & 31, (texel >> 6) & 31, (texel >> 1) & 31))


def floor_textures(d):
    named = {w1 for _prefix, commands in d["pieces"].values() for w0, w1 in commands if w0 >> 24 == 0xFD}
    named |= {f for group in d["texture_groups"] for f in group[1]}
    return {i: make_image.LEVEL_TEXTURES[i] for i in named if make_image.LEVEL_TEXTURES[i][0] == 1}


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bpp = struct.unpack_from("<H", data, 28)[0] // 8
    stride = (width * bpp + 3) & ~3
    rows = []
    for y in range(abs(height)):
        at = offset + ((abs(height) - 1 - y) if height > 0 else y) * stride
        rows.append([(data[at + bpp * x + 2], data[at + bpp * x + 1], data[at + bpp * x]) for x in range(width)])
    return rows


class LevelFloor(unittest.TestCase):
    def test_the_floor_fills_the_bottom_rows(self):
        textures = floor_textures(make_image.SYNTHETIC_LEVEL)
        colours = {rgb(texel) for _kind, texel, _units in textures.values()}
        group2 = make_image.SYNTHETIC_LEVEL["texture_groups"][0]
        self.assertEqual(group2[0], 2)
        group2_colours = {rgb(make_image.LEVEL_TEXTURES[i][1]) for i in [0x0A] + group2[1]}
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "floor.z64")
            with open(image, "wb") as f:
                f.write(make_image.build())
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="0", PORT_AUTOSTART="2", PORT_GFX_STRICT="1",
                       PORT_SHOT_EVERY=str(SHOT_EVERY))
            result = subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                     str(RETRACES), "--screenshot", os.path.join(folder, "s"), image],
                                    capture_output=True, text=True, env=env, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            dominant = set()
            for retrace in range(FIRST_LEVEL_SHOT, RETRACES + 1, SHOT_EVERY):
                rows = read_bmp(os.path.join(folder, "s%05d.bmp" % retrace))
                bottom = [p for row in rows[-20:] for p in row]
                floor = sum(1 for p in bottom if p in colours)
                with self.subTest(retrace=retrace):
                    self.assertGreaterEqual(floor, 0.95 * len(bottom))
                    self.assertFalse(any(p in colours for p in rows[0]))
                dominant.add(max(colours, key=lambda c: sum(1 for p in bottom if p == c)))
            self.assertEqual(dominant & group2_colours, group2_colours)

    def test_the_attract_demo_shows_the_floor(self):
        textures = floor_textures(make_image.SYNTHETIC_LEVEL)
        colours = {rgb(texel) for _kind, texel, _units in textures.values()}
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "attract.z64")
            with open(image, "wb") as f:
                f.write(make_image.build())
            pace = os.path.join(folder, "pace.csv")
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_GFX_STRICT="1", PORT_PACE=pace,
                       PORT_SHOT_EVERY=str(ATTRACT_SHOT_EVERY))
            result = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                     str(ATTRACT_RETRACES), "--screenshot", os.path.join(folder, "s"), image],
                                    capture_output=True, text=True, env=env, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            # The mode at each retrace, from the controller reads.
            modes = []
            with open(pace) as f:
                next(f)
                for line in f:
                    fields = line.split(",")
                    modes.append((int(fields[1]), int(fields[3], 16)))
            def mode_at(retrace):
                return max((m for m in modes if m[0] <= retrace), default=(0, 0))[1]
            run, longest, shots = 0, 0, 0
            for retrace in range(ATTRACT_SHOT_EVERY, ATTRACT_RETRACES + 1, ATTRACT_SHOT_EVERY):
                if mode_at(retrace) != ATTRACT_MODE:
                    run = 0
                    continue
                shots += 1
                rows = read_bmp(os.path.join(folder, "s%05d.bmp" % retrace))
                with self.subTest(retrace=retrace):
                    self.assertFalse(any(p in colours for p in rows[0]))
                bottom = [p for row in rows[-20:] for p in row]
                floor = sum(1 for p in bottom if p in colours) >= 0.95 * len(bottom)
                run = run + 1 if floor else 0
                longest = max(longest, run)
            self.assertGreater(shots, 40)
            self.assertGreaterEqual(longest, FLOOR_RUN)


if __name__ == "__main__":
    unittest.main()
