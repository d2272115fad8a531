"""HUD placement end to end: mq_gfx_sw_scene "hud" at 16:9 (margin 53,
picture 426 wide, game column x at picture column x + 53). The expected
pixels follow from the scene's pieces and the placement rules: a piece
centred at c moves -53 for c <= 112, +53 for c >= 208, else (c - 160) x 53 / 48;
texture rectangles land at floor(x + shift); triangles cover the pixels whose
centres lie inside them."""
import math
import os
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
SCENE = os.path.join(BINARY_DIR, "mq_gfx_sw_scene")
MARGIN, WIDTH, HEIGHT = 53, 426, 240
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
GREY, YELLOW, CYAN, BLACK = (132, 132, 132), (255, 255, 0), (0, 255, 255), (0, 0, 0)


def shift(centre):
    if centre <= 112:
        return -MARGIN
    if centre >= 208:
        return MARGIN
    return (centre - 160) * MARGIN / 48


def expected_picture(edges):
    """{(x, y): colour} of every non-black picture pixel."""
    out = {}

    def rect(x0, y0, x1, y1, centre, colour, moves=True):
        s = math.floor(x0 + shift(centre)) - x0 if edges and moves else 0
        for y in range(y0, y1):
            for x in range(x0 + s, x1 + s):
                out[(x + MARGIN, y)] = colour

    def span(left, right, y0, y1, colour):
        """Pixels whose centres lie in [left, right] x [y0, y1]."""
        for y in range(y0, y1):
            for x in range(math.ceil(left - 0.5), math.floor(right - 0.5) + 1):
                out[(x + MARGIN, y)] = colour

    for _ in range(252):
        rect(96, 200, 104, 210, 100.5, GREY)
    rect(20, 20, 40, 30, 40.5, RED)
    rect(40, 20, 60, 30, 40.5, RED)
    rect(150, 50, 169, 60, 160, GREEN)
    rect(174, 80, 193, 90, 184, BLUE)
    rect(30, 110, 50, 120, 40.5, WHITE, moves=False)  # the 257th
    span(-MARGIN, 320 + MARGIN, 220, 240, YELLOW)
    line = shift((150 + 182) / 2) if edges else 0
    for x in (150, 158, 166, 174):
        span(x + line, x + 8 + line, 130, 138, CYAN)
    lone = shift((194 + 202) / 2) if edges else 0
    span(194 + lone, 202 + lone, 130, 138, CYAN)
    return out


def mismatches(data, picture):
    wrong = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            got = tuple(data[3 * (y * WIDTH + x):3 * (y * WIDTH + x) + 3])
            if got != picture.get((x, y), BLACK):
                wrong.append((x, y, got))
    return wrong


class Hud(unittest.TestCase):
    def shot(self, folder, renderer, *extra, mode=None):
        prefix = os.path.join(folder, renderer + "-")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", PORT_GFX_STRICT="1", PORT_GL_QUANT="1",
                   LIBGL_ALWAYS_SOFTWARE="1")
        env.pop("PORT_SHOT_EVERY", None)
        if mode:
            env["MQ_SCENE_MODE"] = mode
        result = subprocess.run([SCENE, "hud", "--headless", "--deterministic", "--widescreen", "--frames", "3",
                                 "--renderer", renderer, "--scale", "1", "--screenshot", prefix, *extra],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        path = prefix + "00003.bmp"
        self.assertEqual(os.path.getsize(path), 307254)
        data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True,
                              capture_output=True).stdout
        self.assertEqual(len(data), WIDTH * HEIGHT * 3)
        return data

    def test_pieces_keep_to_the_edges(self):
        with tempfile.TemporaryDirectory() as folder:
            data = self.shot(folder, "sw")
        self.assertEqual(mismatches(data, expected_picture(True))[:10], [])

    def test_nothing_moves_at_the_centre_or_in_a_mode_with_two_bits(self):
        with tempfile.TemporaryDirectory() as folder:
            centre = self.shot(folder, "sw", "--hud", "centre")
            two_bits = self.shot(folder, "sw", mode="5")
        self.assertEqual(mismatches(centre, expected_picture(False))[:10], [])
        self.assertEqual(mismatches(two_bits, expected_picture(False))[:10], [])

    def test_opengl_places_the_same_pieces(self):
        with tempfile.TemporaryDirectory() as folder:
            data = self.shot(folder, "gl")
        self.assertEqual(mismatches(data, expected_picture(True))[:10], [])

if __name__ == "__main__":
    unittest.main()
