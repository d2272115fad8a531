"""The window and the VI end to end, driven through mq_harness (the real
start-up and main loop with scripted game threads). Screenshots of a
framebuffer whose corners have their own colours are read back with `file`
and ImageMagick; SDL's own capture of the offscreen window is a second,
separate look at the composition and its orientation."""
import glob
import os
import re
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
HARNESS = os.path.join(BINARY_DIR, "mq_harness")

# The harness's 5-bit corner colours: 8 x 8 squares, the rest (0, 0, 31).
CORNERS_5 = {
    "top-left": (1, 2, 3),
    "top-right": (31, 16, 5),
    "bottom-left": (10, 20, 30),
    "bottom-right": (17, 9, 28),
}
BACKGROUND_5 = (0, 0, 31)
CORNER_SIZE = 8


def expand(colour):
    """The 5-to-8-bit expansion: the top bits repeated below."""
    return tuple((c << 3) | (c >> 2) for c in colour)


def pixel(path, x, y):
    """The 8-bit red, green and blue of one pixel, as ImageMagick reads it."""
    text = subprocess.run(["/usr/bin/convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                          check=True, capture_output=True, text=True).stdout
    match = re.search(r"#([0-9A-Fa-f]{6})", text)
    value = int(match.group(1), 16)
    return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


def size_of(path):
    out = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


class HarnessCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.env = dict(os.environ)
        for name in ("PORT_SHOT_EVERY", "PORT_SHOT_FROM", "SDL_VIDEO_OFFSCREEN_SAVE_FRAMES",
                     "SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION", "PORT_AUTOSTART"):
            self.env.pop(name, None)
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"

    def tearDown(self):
        self.folder.cleanup()

    def run_harness(self, *args, env=None, scenario="vi-corners"):
        result = subprocess.run([HARNESS, scenario, "--headless", "--deterministic", *args], cwd=self.dir,
                                env=env or self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result


class Screenshot(HarnessCase):
    def check_corners(self, path, width, height, scale):
        edge = CORNER_SIZE * scale
        points = {
            "top-left": (0, 0),
            "top-right": (width - 1, 0),
            "bottom-left": (0, height - 1),
            "bottom-right": (width - 1, height - 1),
        }
        for name, (x, y) in points.items():
            with self.subTest(corner=name):
                self.assertEqual(pixel(path, x, y), expand(CORNERS_5[name]))
        # The corner squares end where they should: not flipped, not shifted.
        self.assertEqual(pixel(path, edge - 1, edge - 1), expand(CORNERS_5["top-left"]))
        self.assertEqual(pixel(path, edge, edge), expand(BACKGROUND_5))
        self.assertEqual(pixel(path, width // 2, height // 2), expand(BACKGROUND_5))

    def test_frames_3_writes_exactly_the_third_picture(self):
        result = self.run_harness("--frames", "3", "--screenshot", os.path.join(self.dir, "P"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["P00003.bmp"])
        path = os.path.join(self.dir, "P00003.bmp")
        self.assertIn("saved %s\n" % path, result.stderr)
        self.assertEqual(os.path.getsize(path), 230454)
        described = subprocess.run(["file", path], check=True, capture_output=True, text=True).stdout
        self.assertIn("PC bitmap", described)
        self.assertIn("320 x 240 x 24", described)
        self.assertEqual(size_of(path), (320, 240))
        self.check_corners(path, 320, 240, 1)

    def test_shot_every_counts_from_shot_from(self):
        env = dict(self.env, PORT_SHOT_EVERY="2", PORT_SHOT_FROM="4")
        self.run_harness("--frames", "7", "--screenshot", os.path.join(self.dir, "s"), env=env)
        self.assertEqual(sorted(os.listdir(self.dir)), ["s00004.bmp", "s00006.bmp", "s00007.bmp"])

    def test_sdl_capture_shows_the_same_corners(self):
        # SDL's software renderer on the offscreen driver's own framebuffer,
        # which SDL saves at every present: 640 x 480, the picture doubled.
        env = dict(self.env, SDL_RENDER_DRIVER="software", SDL_FRAMEBUFFER_ACCELERATION="0",
                   SDL_VIDEO_OFFSCREEN_SAVE_FRAMES="1")
        self.run_harness("--frames", "3", env=env)
        frames = sorted(glob.glob(os.path.join(self.dir, "SDL_window*.bmp")))
        self.assertEqual(len(frames), 3)
        last = frames[-1]
        self.assertEqual(size_of(last), (640, 480))
        self.check_corners(last, 640, 480, 2)


class ViEvents(HarnessCase):
    def test_a_retrace_count_of_two_sends_every_second_retrace(self):
        result = self.run_harness("--frames", "10", scenario="vi-events")
        counts = [int(m) for m in re.findall(r"scenario: V got 29A at count (\d+)", result.stderr)]
        # A retrace is 16666666 ns; the count runs at 3/64 of the nanoseconds.
        # The tenth retrace ends the run before the VI sees it.
        self.assertEqual(counts, [k * 16666666 * 3 // 64 for k in (2, 4, 6, 8)])


if __name__ == "__main__":
    unittest.main()
