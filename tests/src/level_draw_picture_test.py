"""Level 0 on screen under a fixed camera: `mq_harness level-draw` culls and
draws the level each frame and sends a frame list of the level frame's head,
camera and layer steps, drawn by the software renderer in strict mode.

The expected picture is projected here with this file's own look-at and
perspective code: every pixel whose surroundings 4 pixels away all see one
floor quad has exactly that quad's texture colour for the frame shown (5-bit
channels widened to 8 bits); every pixel whose surroundings all miss the
floor quads (above the horizon or past their far edges: the renderer keeps
geometry past the far plane) has the level's fill colour. The texture a quad shows follows its texture group: the
group's frame counter advances after each frame; a frame above 0 names the
group's texture in the first texture image; a blended group names the next
frame's texture in the second (none at its last frame); the last image named
is the one loaded. The run is the harness's default one (30 frames in 60
retraces, a picture at each retrace); cell 0's colour is seen to change every
period of its group.
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_image  # noqa: E402
from level_floor_test import read_bmp, rgb  # noqa: E402

# The harness's camera.
EYE = (1024.0, 400.0, -800.0)
AT = (1024.0, -100.0, 1024.0)
FIELD_OF_VIEW = 45.0
ASPECT = 4.0 / 3.0
FILL = rgb(0x0001)
WIDTH, HEIGHT = 320, 240
MARGIN = 4
# The harness's default run: 30 frames, two retraces each, in 60 retraces.
FRAMES = 30
RETRACES = 60
BLACK_FRAMES = 3

# Floor quad k is drawn by this piece; the records name its group.
QUAD_PIECES = {0: "a", 1: "b", 2: "c", 3: "m1"}


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(sum(x * x for x in a))
    return tuple(x / n for x in a)


FORWARD = unit(sub(AT, EYE))
SIDE = unit(cross(FORWARD, (0.0, 1.0, 0.0)))
UP = cross(SIDE, FORWARD)
TAN = math.tan(math.radians(FIELD_OF_VIEW) / 2)


def floor_hit(x, y):
    """The floor point (x, z) and its view depth seen through screen point
    (x, y), or None above the horizon."""
    nx = (x - WIDTH / 2) / (WIDTH / 2)
    ny = (HEIGHT / 2 - y) / (HEIGHT / 2)
    d = tuple(f + s * nx * TAN * ASPECT + u * ny * TAN for f, s, u in zip(FORWARD, SIDE, UP))
    if d[1] >= 0:
        return None
    depth = (make_image.FLOOR_HEIGHT - EYE[1]) / d[1]
    return EYE[0] + depth * d[0], EYE[2] + depth * d[2], depth


def quad_at(x, z):
    """The floor quad seen at (x, z): the last drawn of those holding it
    (quad 4, far inside quad 3, is drawn after it), or "fill"."""
    floor = make_image.SYNTHETIC_LEVEL["floor"]
    for k in reversed(range(len(floor))):
        xs = [c[0] for c in floor[k]]
        zs = [c[2] for c in floor[k]]
        if min(xs) <= x <= max(xs) and min(zs) <= z <= max(zs):
            return k
    return "fill"


def classify(px, py):
    """A quad number, "fill", or None (too near an edge)."""
    seen = set()
    for dx in (-MARGIN, 0, MARGIN):
        for dy in (-MARGIN, 0, MARGIN):
            hit = floor_hit(px + 0.5 + dx, py + 0.5 + dy)
            seen.add("fill" if hit is None else quad_at(hit[0], hit[1]))
    return seen.pop() if len(seen) == 1 else None


class Groups:
    """The level's texture groups, advanced a frame at a time."""

    def __init__(self, level):
        self.groups = {g[0]: {"indices": list(g[1]), "n": len(g[1]) + 1, "frame": g[2], "blend": g[3],
                              "period": g[5], "counter": g[6]} for g in level["texture_groups"]}

    def shown(self, commands, gid):
        images = [w1 for w0, w1 in commands if w0 >> 24 == 0xFD]
        g = self.groups.get(gid)
        if g:
            if g["frame"] > 0:
                images[0] = g["indices"][g["frame"] - 1]
            if g["blend"] and len(images) >= 2 and g["frame"] + 1 < g["n"]:
                images[1] = g["indices"][g["frame"]]
        return images[-1]

    def advance(self):
        for g in self.groups.values():
            g["counter"] += 1
            if g["counter"] == g["period"]:
                g["counter"] = 0
                g["frame"] = g["frame"] + 1 if g["frame"] + 1 < g["n"] else 0


def expected_textures(level, frames):
    """Per frame, quad -> texture index."""
    piece_group = {}
    for kind in ("draw_single", "draw_multi"):
        for group, _cells, piece in level[kind][0]:
            piece_group[piece] = group
    groups = Groups(level)
    out = []
    for _ in range(frames):
        out.append({k: groups.shown(level["pieces"][p][1], piece_group[p]) for k, p in QUAD_PIECES.items()})
        groups.advance()
    return out


class LevelDrawPicture(unittest.TestCase):
    def test_floor_quads_and_fill_match_the_projection(self):
        level = make_image.SYNTHETIC_LEVEL
        textures = expected_textures(level, FRAMES)
        regions = {}
        for py in range(HEIGHT):
            for px in range(WIDTH):
                c = classify(px, py)
                if c in QUAD_PIECES or c == "fill":
                    regions.setdefault(c, []).append((px, py))
        # The camera sees all four quads well inside the picture, and fill.
        for c in (0, 1, 2, 3, "fill"):
            self.assertGreater(len(regions.get(c, [])), 400, c)
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "draw.z64")
            with open(image, "wb") as f:
                f.write(make_image.build())
            env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="0", PORT_GFX_STRICT="1", PORT_SHOT_EVERY="1")
            result = subprocess.run([HARNESS, "level-draw", "--headless", "--deterministic", "--renderer", "sw",
                                     "--frames", str(RETRACES), "--screenshot", os.path.join(folder, "s_"),
                                     image], capture_output=True, text=True, env=env, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            done = [int(r) for r in re.findall(r"level-draw: frame \d+ done at retrace (\d+)", result.stderr)]
            self.assertGreaterEqual(len(done), FRAMES - 2, result.stderr[-2000:])
            # A level mode's frame shows from the second retrace after its
            # task ends, for two retraces; the mode's first frames are black.
            shown = [k for k in range(BLACK_FRAMES, len(done)) if done[k] + 2 <= RETRACES]
            self.assertGreaterEqual(len(shown), 24)
            shown_colours = {k: set() for k in QUAD_PIECES}
            sequence = []
            probe = regions[0][len(regions[0]) // 2]
            for k in shown:
                shot = os.path.join(folder, "s_%05d.bmp" % (done[k] + 2))
                rows = read_bmp(shot)
                for c, pixels in regions.items():
                    want = FILL if c == "fill" else rgb(make_image.LEVEL_TEXTURES[textures[k][c]][1])
                    wrong = [(px, py, rows[py][px]) for px, py in pixels if rows[py][px] != want]
                    with self.subTest(frame=k, region=c):
                        self.assertEqual(wrong[:5], [])
                    if c != "fill":
                        shown_colours[c].add(want)
                sequence.append(rows[probe[1]][probe[0]])
            # The animated cells alternate their group's two colours; the
            # blended group walks its three frames.
            self.assertEqual(len(shown_colours[0]), 2)
            self.assertEqual(len(shown_colours[2]), 3)
            # Cell 0's group (one image besides the base, period 2) holds
            # each colour for two frames and then changes.
            period = next(g[5] for g in level["texture_groups"] if g[0] == 2)
            changes = [i for i in range(1, len(sequence)) if sequence[i] != sequence[i - 1]]
            self.assertGreater(len(changes), 5)
            self.assertEqual({b - a for a, b in zip(changes, changes[1:])}, {period})
            self.assertEqual(set(sequence[::2 * period]), {sequence[0]})


if __name__ == "__main__":
    unittest.main()
