"""Wide pictures end to end: mq_gfx_sw_scene "wide" (quads reaching past
the 4:3 frustum into both margins) drawn at 16:9 by both renderers. The
expected pixels follow from the scene's geometry: margin 53, picture 426
wide, game column x at picture column x + 53."""
import os
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
SCENE = os.path.join(BINARY_DIR, "mq_gfx_sw_scene")
MARGIN, WIDTH, HEIGHT = 53, 426, 240
RED, GREEN, BLUE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)


def expected(x, y):
    """The colour of picture pixel (x, y) by the scene's quads."""
    gx = x - MARGIN
    if 0 <= gx < 10 and 0 <= y < 10:
        return RED
    if 100 <= y < 180 and -50 <= gx < 30:
        return GREEN
    if 100 <= y < 180 and 290 <= gx < 370:
        return BLUE
    return BLACK


class Wide(unittest.TestCase):
    def shot(self, folder, renderer):
        prefix = os.path.join(folder, renderer + "-")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", PORT_GFX_STRICT="1", PORT_GL_QUANT="1",
                   LIBGL_ALWAYS_SOFTWARE="1")
        env.pop("PORT_SHOT_EVERY", None)
        result = subprocess.run([SCENE, "wide", "--headless", "--deterministic", "--widescreen", "--frames", "3",
                                 "--renderer", renderer, "--scale", "1", "--screenshot", prefix],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        path = prefix + "00003.bmp"
        self.assertEqual(os.path.getsize(path), 54 + (WIDTH * 3 + 2) * HEIGHT)
        data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True,
                              capture_output=True).stdout
        self.assertEqual(len(data), WIDTH * HEIGHT * 3)
        return data

    def test_both_renderers_draw_into_both_margins(self):
        with tempfile.TemporaryDirectory() as folder:
            pictures = {r: self.shot(folder, r) for r in ("sw", "gl")}
        for renderer, data in pictures.items():
            wrong = [(x, y) for y in range(HEIGHT) for x in range(WIDTH)
                     if tuple(data[3 * (y * WIDTH + x):3 * (y * WIDTH + x) + 3]) != expected(x, y)]
            self.assertEqual(wrong[:10], [], renderer)
        sw, gl = pictures["sw"], pictures["gl"]
        # The same picture within one 5-bit step.
        self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(sw, gl)))


if __name__ == "__main__":
    unittest.main()
