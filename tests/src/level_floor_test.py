"""The synthetic level seen in the program: `mq_harness level` sends the game
from the title into level 0 (PORT_LEVEL=0, PORT_AUTOSTART=2), drawn by the
software renderer in strict mode. Level 0's floor quads tile the plane far
past its grid below the camera, so once the level runs, the bottom 20 rows of
each picture are the colours of the textures its draw pieces and texture
groups name (5-bit channels widened as the renderer's 8-bit output), and the
top row shows none of them. Cells of texture group 2 alternate between the
group's two frames. The program's own attract mode plays its level-0 demos
over the same floor: in each demo, after its black frames and until its
playback (the frames its demo-file entries give) ends, every picture's bottom
rows are floor (the 13 below the mode's picture 1, which lies over rows 165
to 226 until it slides up), and no picture of the mode has floor in its top
row."""
import csv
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attract_run_test import attract_stretches, demo_sequences  # noqa: E402

SHOT_EVERY = 100
RETRACES = 800
FIRST_LEVEL_SHOT = 200  # the level runs well before this retrace
# The attract mode's floor rows: below picture 1 (y 165, 62 rows).
ATTRACT_FLOOR_ROWS = 240 - (165 + 62)
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
ATTRACT_MODE = 0x2
# Demos 0 and 1, both of level 0, and the story screen after demo 1.
ATTRACT_RETRACES = 2000
ATTRACT_SHOT_EVERY = 4
BLACK_FRAMES = 3  # a level mode's first frames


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


def edge_rows(path, count=20):
    """The top row and the bottom `count` rows' pixels of a 24-bit picture,
    each as 3 bytes (blue, green, red)."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3

    def row(y):
        at = offset + (height - 1 - y) * stride
        return [data[at + 3 * x:at + 3 * x + 3] for x in range(width)]
    return row(0), [p for y in range(height - count, height) for p in row(y)]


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
        # The demo walks the driver out of the level's bounds: his respawn
        # starts effect row 19 at size 1000000 where he lands, a cloud that
        # fills the picture for its lifetime.
        r, g, b, _a = make_image.EFFECT_ORANGE
        cloud = (b, g, r)

        def near(p, c):
            return all(abs(x - y) <= 8 for x, y in zip(p, c))
        textures = floor_textures(make_image.SYNTHETIC_LEVEL)
        colours = {bytes((b, g, r)) for r, g, b in (rgb(texel) for _kind, texel, _units in textures.values())}
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "attract.z64")
            with open(image, "wb") as f:
                f.write(make_image.build())
            sequences = demo_sequences(image)
            pace = os.path.join(folder, "pace.csv")
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_GFX_STRICT="1", PORT_PACE=pace,
                       PORT_SHOT_EVERY=str(ATTRACT_SHOT_EVERY))
            result = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames",
                                     str(ATTRACT_RETRACES), "--save", os.path.join(folder, "attract.eep"),
                                     "--screenshot", os.path.join(folder, "s"), image],
                                    capture_output=True, text=True, env=env, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            # The mode and its frame count at each retrace, from the
            # controller reads.
            with open(pace, newline="") as f:
                reads = [(int(r["retraces"]), int(r["frames"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
            stretches = [s for s in attract_stretches(pace) if s[2]]
            # A stretch ends where the mode changes or the next demo starts.
            starts = [first for first, _l, _c in stretches]
            ends = [min([r for r, _f, m in reads if r > first and m != ATTRACT_MODE] + starts[n + 1:n + 2])
                    for n, first in enumerate(starts)]
            checked = 0
            for n, ((first, _last, _complete), end) in enumerate(zip(stretches, ends)):
                level, playback = sequences[n]
                self.assertEqual(level, 0)
                black = floor = clouded = 0
                for retrace in range(first - first % ATTRACT_SHOT_EVERY + ATTRACT_SHOT_EVERY, end, ATTRACT_SHOT_EVERY):
                    frame = max(read for read in reads if read[0] <= retrace)[1]
                    top, bottom = edge_rows(os.path.join(folder, "s%05d.bmp" % retrace), ATTRACT_FLOOR_ROWS)
                    with self.subTest(demo=n, retrace=retrace, frame=frame):
                        self.assertFalse(any(p in colours for p in top))
                        if frame > playback:
                            continue  # the demo's fade
                        if not floor and frame <= BLACK_FRAMES + 2 and set(top + bottom) == {bytes(3)}:
                            black += 1
                            continue
                        if sum(1 for p in bottom if near(p, cloud)) >= len(bottom) // 2:
                            clouded += 1  # a respawn's cloud (effect row 19) over the camera
                            continue
                        self.assertGreaterEqual(sum(1 for p in bottom if p in colours), 0.95 * len(bottom))
                        floor += 1
                self.assertGreater(black, 0, n)
                self.assertGreater(floor + clouded, playback // ATTRACT_SHOT_EVERY, n)
                self.assertGreater(floor, 2 * clouded, n)
                checked += 1
            self.assertGreaterEqual(checked, 2)


if __name__ == "__main__":
    unittest.main()
