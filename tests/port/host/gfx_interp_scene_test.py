"""Frame interpolation end to end: mq_gfx_sw_scene "moving" (a white quad,
rows 40..80, and a red texture rectangle, rows 120..140, both 40 wide at
x = 20 + step x frame; a new game frame every 2 retraces on two alternating
framebuffers) with a screenshot at every retrace. At 60 Hz each frame has
one in-between picture at t = 0.5, shown at the frame's first retrace."""
import os
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
SCENE = os.path.join(BINARY_DIR, "mq_gfx_sw_scene")
WIDTH, HEIGHT = 320, 240
FRAMES = 12


def run(folder, renderer, interpolate, step=10, extra_env=None):
    """The run's exit text and its pictures, retrace 1 first."""
    tag = "%s-%s-%d-%s-" % (renderer, interpolate, step, "".join(sorted(extra_env or {})))
    prefix = os.path.join(folder, tag)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", PORT_GFX_STRICT="1", PORT_GL_QUANT="1",
               LIBGL_ALWAYS_SOFTWARE="1", PORT_SHOT_EVERY="1", MQ_SCENE_STEP=str(step))
    env.update(extra_env or {})
    result = subprocess.run([SCENE, "moving", "-v", "--headless", "--deterministic", "--" + interpolate,
                             "--frames", str(FRAMES), "--renderer", renderer, "--scale", "1",
                             "--screenshot", prefix], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    pictures = []
    for n in range(1, FRAMES + 1):
        path = "%s%05d.bmp" % (prefix, n)
        pictures.append(subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True,
                                       capture_output=True).stdout)
    return result.stderr, pictures


def left_edge(picture, row, channel):
    """The first column whose channel is lit on a row, or None."""
    for x in range(WIDTH):
        if picture[3 * (row * WIDTH + x) + channel] > 200:
            return x
    return None


def quad_edge(picture):
    return left_edge(picture, 60, 2)  # white: the only blue


def rect_edge(picture):
    return left_edge(picture, 130, 0)


class Moving(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.runs = {}
        for renderer in ("sw", "gl"):
            for mode in ("interpolate", "no-interpolate"):
                cls.runs[(renderer, mode)] = run(cls.folder.name, renderer, mode)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_retraces_alternate_in_between_and_own_pictures(self):
        for renderer in ("sw", "gl"):
            _, own = self.runs[(renderer, "no-interpolate")]
            _, mixed = self.runs[(renderer, "interpolate")]
            # The first frame appears at retrace 2; retrace 1 has no picture.
            self.assertIsNone(quad_edge(own[0]))
            for n in range(2, FRAMES + 1):
                frame = (n - 2) // 2
                if n % 2 == 1:
                    # The frame's second retrace: its own picture, the same bytes.
                    self.assertEqual(mixed[n - 1], own[n - 1], "%s retrace %d" % (renderer, n))
                    self.assertEqual(quad_edge(mixed[n - 1]), 20 + 10 * frame)
                elif frame > 0:
                    # Its first retrace: half-way from the previous own picture.
                    previous = quad_edge(mixed[n - 2])
                    self.assertEqual(quad_edge(mixed[n - 1]), previous + 5, "%s retrace %d" % (renderer, n))
                    self.assertEqual(rect_edge(mixed[n - 1]), rect_edge(mixed[n - 2]) + 5)
                    self.assertNotEqual(mixed[n - 1], own[n - 1])

    def test_opengl_pictures_equal_the_software_ones(self):
        _, sw = self.runs[("sw", "interpolate")]
        _, gl = self.runs[("gl", "interpolate")]
        for n in range(FRAMES):
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(sw[n], gl[n])), "retrace %d" % (n + 1))

    def test_opengl_replay_draws_what_the_list_draws(self):
        _, replayed = self.runs[("gl", "interpolate")]
        with tempfile.TemporaryDirectory() as folder:
            text, full = run(folder, "gl", "interpolate", extra_env={"PORT_INTERP_REPLAY": "0"})
        self.assertIn("interpolate: 0 in-between passes replayed from the first pass's record, %d run in full"
                      % (FRAMES // 2), text)
        for n in range(FRAMES):
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(replayed[n], full[n])), "retrace %d" % (n + 1))

    def test_opengl_replay_loads_each_frames_texture(self):
        # The rectangle's texture alternates by frame: a replay that loaded
        # the wrong texture (or none) would show the previous frame's.
        with tempfile.TemporaryDirectory() as folder:
            _, replayed = run(folder, "gl", "interpolate", extra_env={"MQ_SCENE_TEXTURED": "1"})
            text, full = run(folder, "gl", "interpolate",
                             extra_env={"MQ_SCENE_TEXTURED": "1", "PORT_INTERP_REPLAY": "0"})
        self.assertIn("interpolate: 0 in-between passes replayed", text)
        for n in range(FRAMES):
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(replayed[n], full[n])), "retrace %d" % (n + 1))
        # In-between pictures (even retraces from the second frame on) show
        # the frame's own texture: green-blue (0, 25, 10) in odd frames, red (25, 5, 0) in even ones.
        for n in range(4, FRAMES + 1, 2):
            frame = (n - 2) // 2
            x = 20 + 10 * frame - 5 + 20
            pixel = replayed[n - 1][3 * (130 * WIDTH + x):3 * (130 * WIDTH + x) + 3]
            self.assertEqual(pixel[1] > pixel[0], frame % 2 == 1, "retrace %d: %s" % (n, list(pixel)))

    def test_a_rectangle_moving_65_px_is_drawn_where_it_is_now(self):
        with tempfile.TemporaryDirectory() as folder:
            _, pictures = run(folder, "sw", "interpolate", step=65)
        for n in range(4, FRAMES + 1, 2):
            frame = (n - 2) // 2
            if 20 + 65 * frame + 40 > WIDTH:
                break
            x = 20 + 65 * frame
            self.assertEqual(rect_edge(pictures[n - 1]), x, "retrace %d" % n)
            # The quad blends unless a corner moved more than a quarter of
            # its distance from the clip-space origin.
            corners = [(dx, y) for dx in (0, 40) for y in (40, 80)]
            too_far = any(65 * 65 > max((x + dx) ** 2 + y * y + 1, (x - 65 + dx) ** 2 + y * y + 1) / 16
                          for dx, y in corners)
            # Blended, its left edge lies at x - 32.5, the centre of pixel x - 33
            # (edges count as inside).
            self.assertEqual(quad_edge(pictures[n - 1]), x if too_far else x - 33, "retrace %d" % n)

    def test_exit_lines_count_the_frames(self):
        # One game frame every 2 retraces from retrace 2: FRAMES / 2 frames,
        # each with one in-between pass, a vertex load, a fill and a texture
        # rectangle; the first frame has nothing to blend with.
        frames = FRAMES // 2
        for renderer in ("sw", "gl"):
            text, _ = self.runs[(renderer, "interpolate")]
            lines = [l for l in text.splitlines() if l.startswith("interpolate:")]
            self.assertEqual(lines[0], "interpolate: %d in-between passes for %d frames; of %d vertex loads, %d "
                             "blended with the previous frame's, 1 without a match there, 0 vertices (of %d) in "
                             "loads that moved too far" % (frames, frames, frames, frames - 1, 4 * frames))
            replayed = frames if renderer == "gl" else 0
            self.assertEqual(lines[1], "interpolate: %d in-between passes replayed from the first pass's "
                             "record, %d run in full" % (replayed, frames - replayed))
            self.assertEqual(lines[2], "interpolate: %d rectangles in in-between passes, %d moved, 0 moved too far"
                             % (2 * frames, frames - 1))
            no = self.runs[(renderer, "no-interpolate")][0]
            self.assertNotIn("interpolate:", no)


if __name__ == "__main__":
    unittest.main()
