"""The OpenGL renderer end to end on Mesa's llvmpipe: the scenes of
mq_gfx_sw_scene drawn by both renderers, the program's start-up on the
synthetic image, the internal resolution, screenshots (ImageMagick reads
them, and compares them with the X screen under xvfb-run) and --video
(ffprobe and ffmpeg read the file). Nothing here needs a display: headless
runs use SDL's offscreen driver, the window test starts its own X server."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SCENE = os.path.join(BINARY_DIR, "mq_gfx_sw_scene")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
CONVERT = "/usr/bin/convert"
W, H = 320, 240
SCENES = ("corners", "triangle", "depth", "filter-point", "filter-smooth", "lod", "blend", "copy")


def rgb(path):
    """The picture's RGB bytes, and its width and height, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                          text=True).stdout.split()
    data = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return data, int(size[0]), int(size[1])


def environment(**extra):
    env = dict(os.environ)
    for name in ("PORT_SHOT_EVERY", "PORT_SHOT_FROM", "PORT_GL_QUANT", "PORT_GL_READBACK", "PORT_GL_PROGS",
                 "DISPLAY", "PORT_ADAPT"):
        env.pop(name, None)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    env["LIBGL_ALWAYS_SOFTWARE"] = "1"  # llvmpipe on any machine
    env.update(extra)
    return env


class GlCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def run_scene(self, scene, *options, env=None, cwd=None, expect=0):
        result = subprocess.run([SCENE, scene, "--headless", "--deterministic", *options],
                                env=env or environment(PORT_GFX_STRICT="1"), cwd=cwd or self.dir,
                                capture_output=True, text=True, timeout=300)
        if expect is not None:
            self.assertEqual(result.returncode, expect, result.stderr[-3000:])
        return result

    def shot(self, scene, renderer, *options, env=None):
        prefix = os.path.join(self.dir, "%s-%s-" % (scene, renderer))
        self.run_scene(scene, "--frames", "3", "--renderer", renderer, "--screenshot", prefix, *options, env=env)
        return prefix + "00003.bmp"


class Parity(GlCase):
    def test_every_scene_but_noise_agrees_with_the_software_renderer(self):
        env = environment(PORT_GFX_STRICT="1", PORT_GL_QUANT="1")
        for scene in SCENES:
            with self.subTest(scene=scene):
                sw, sw_w, sw_h = rgb(self.shot(scene, "sw", env=env))
                gl, gl_w, gl_h = rgb(self.shot(scene, "gl", "--scale", "1", env=env))
                self.assertEqual((gl_w, gl_h), (W, H))
                self.assertEqual((sw_w, sw_h), (W, H))
                agree = sum(1 for i in range(0, len(sw), 3)
                            if max(abs(sw[i + k] - gl[i + k]) for k in range(3)) <= 8)
                self.assertGreaterEqual(agree / (W * H), 0.99, scene)

    def test_corner_markers_are_exact(self):
        data, _, _ = rgb(self.shot("corners", "gl", "--scale", "1",
                                   env=environment(PORT_GFX_STRICT="1", PORT_GL_QUANT="1")))
        markers = {(0, 0): (255, 0, 0), (W - 10, 0): (0, 255, 0), (0, H - 10): (0, 0, 255),
                   (W - 10, H - 10): (255, 255, 0)}
        for (x0, y0), colour in markers.items():
            for x, y in ((x0, y0), (x0 + 9, y0), (x0, y0 + 9), (x0 + 9, y0 + 9)):
                i = 3 * (y * W + x)
                self.assertEqual(tuple(data[i:i + 3]), colour, (x, y))
        for x, y in ((10, 10), (W - 11, H - 11), (W // 2, H // 2)):
            i = 3 * (y * W + x)
            self.assertEqual(tuple(data[i:i + 3]), (0, 0, 0), (x, y))


class Resolution(GlCase):
    def test_internal_resolution_from_the_window_and_the_pixel_limit(self):
        rows = [((), "2130x1200"), (("--max-pixels", "1300000"), "1278x720")]
        for extra, expected in rows:
            with self.subTest(expected=expected):
                r = self.run_scene("corners", "--frames", "2", "--renderer", "gl", "--aspect", "window",
                                   "--window-size", "1920x1080", "-v", *extra)
                self.assertIn("gl: internal resolution %s\n" % expected, r.stderr)

    def test_wide_screenshot_rows_are_padded(self):
        path = self.shot("corners", "gl", "--widescreen", "--scale", "1")
        # 426 pixels of 3 bytes and 2 pad bytes a row, 240 rows, 54 header bytes.
        self.assertEqual(os.path.getsize(path), 54 + (426 * 3 + 2) * 240)
        self.assertEqual(os.path.getsize(path), 307254)
        _, w, h = rgb(path)
        self.assertEqual((w, h), (426, 240))


class Program(GlCase):
    @classmethod
    def setUpClass(cls):
        cls.image_dir = tempfile.TemporaryDirectory()
        cls.image = os.path.join(cls.image_dir.name, "synthetic.z64")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.image_dir.cleanup()

    def run_program(self, *options, env):
        return subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "gl", *options, self.image],
                              env=env, cwd=self.dir, capture_output=True, text=True, timeout=600)

    def test_the_synthetic_image_runs_on_llvmpipe(self):
        r = self.run_program("--frames", "3000", "-v", env=environment(PORT_ROM_ANY="1", PORT_GFX_STRICT="1"))
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertRegex(r.stderr, r"(?m)^gl: llvmpipe .*, .*$")
        self.assertNotIn("using the software renderer", r.stderr)

    def test_the_built_in_keys_are_compiled_in_order(self):
        progs = os.path.join(self.dir, "progs.txt")
        r = self.run_program("--frames", "300", env=environment(PORT_ROM_ANY="1", PORT_GL_PROGS=progs))
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        with open(progs) as f:
            lines = f.read().splitlines()
        given = [
            "0x000000, 0x00000000, 0x00000000, 3, 0, 0, 0, 0, 1",
            "0xFFFFFF, 0xFFFE793C, 0x00440000, 0, 0, 0, 0, 0, 0",
            "0x119623, 0xFF2FFFFF, 0x00504000, 0, 1, 0, 0, 1, 2",
            "0x26A004, 0x1FFC93FC, 0x00110000, 1, 1, 1, 1, 1, 0",
        ]
        at = [lines.index(g) for g in given]
        self.assertEqual(at, sorted(at))
        self.assertEqual(len(lines), len(set(lines)))


class Start(GlCase):
    def test_depth_clamping_is_off_only_when_the_switch_begins_with_0(self):
        for value, off in (("0", True), ("00", True), ("1", False), ("", False), ("x0", False)):
            with self.subTest(value=value):
                r = self.run_scene("corners", "--frames", "1", "--renderer", "gl",
                                   env=environment(PORT_GL_DEPTH_CLAMP=value))
                self.assertEqual("gl: no depth clamp: clipped at the far plane\n" in r.stderr, off, r.stderr)


def psnr(a, b):
    out = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    text = out.stderr.strip().split()[0]
    return float("inf") if text == "inf" else float(text)


class Video(GlCase):
    def probe(self, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", path],
                             check=True, capture_output=True, text=True).stdout.strip()
        codec, width, height, frames = out.split(",")
        return codec, int(width), int(height), int(frames)

    def test_an_odd_window_gives_even_frames_one_a_retrace(self):
        out = os.path.join(self.dir, "out.mp4")
        r = self.run_scene("corners", "--renderer", "gl", "--frames", "120", "--video", out,
                           "--window-size", "641x481")
        self.assertEqual(self.probe(out), ("h264", 640, 480, 120))
        self.assertIn("video: 120 frames\n", r.stderr)

    def test_the_last_frame_matches_the_screenshot(self):
        out = os.path.join(self.dir, "out.mp4")
        prefix = os.path.join(self.dir, "shot-")
        self.run_scene("corners", "--renderer", "gl", "--frames", "60", "--video", out, "--window-size", "640x480",
                       "--scale", "2", "--screenshot", prefix)
        frame = os.path.join(self.dir, "frame.png")
        subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-vf", r"select=eq(n\,59)", "-vframes", "1", frame],
                       check=True)
        self.assertGreaterEqual(psnr(frame, prefix + "00060.bmp"), 35.0)

    def test_a_path_is_one_word_and_gets_exactly_its_name(self):
        for name in ("-a b'c.mp4", "x:y.mp4"):
            with self.subTest(name=name):
                folder = tempfile.mkdtemp(dir=self.dir)
                self.run_scene("corners", "--renderer", "gl", "--frames", "10", "--video", name, cwd=folder)
                self.assertEqual(os.listdir(folder), [name])
                self.assertEqual(self.probe(os.path.join(folder, name))[3], 10)

    def stand_in(self, body):
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        path = os.path.join(bin_dir, "ffmpeg")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return bin_dir

    def test_no_ffmpeg_on_the_path_is_fatal(self):
        env = environment(PATH=os.path.join(self.dir, "empty"))
        r = self.run_scene("corners", "--renderer", "gl", "--frames", "10", "--video", "out.mp4", env=env,
                           expect=1)
        self.assertIn("fatal: --video: can't run ffmpeg\n", r.stderr)

    def test_an_encoder_that_fails_is_fatal_and_claims_no_frames(self):
        rows = [("exit 3\n", "(exit status 3)"),
                ("cat > /dev/null\nexit 3\n", "(exit status 3)"),
                ("kill -9 $$\n", "(signal 9)")]
        for body, status in rows:
            with self.subTest(body=body):
                env = environment(PATH=self.stand_in(body) + os.pathsep + "/usr/bin:/bin")
                r = self.run_scene("corners", "--renderer", "gl", "--frames", "120", "--video", "out.mp4", env=env,
                                   expect=None)
                self.assertEqual(r.returncode, 1, r.stderr[-2000:])
                self.assertIn("fatal: --video: ffmpeg stopped %s\n" % status, r.stderr)
                self.assertNotRegex(r.stderr, r"video: \d+ frames")


class Window(GlCase):
    def test_the_x_screen_shows_exactly_the_screenshot(self):
        script = os.path.join(self.dir, "window.sh")
        prefix = os.path.join(self.dir, "x-")
        root = os.path.join(self.dir, "root.png")
        with open(script, "w") as f:
            f.write("""set -e
"$1" corners --frames 100000 --renderer gl --window-size 640x480 --scale 2 --screenshot "$2" --no-audio &
pid=$!
for i in $(seq 1 600); do [ -f "$2"00120.bmp ] && break; sleep 0.1; done
sleep 0.3
import -window root "$3"
kill $pid
wait $pid || true
""")
        env = environment(PORT_SHOT_EVERY="10")
        subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 640x480x24", "bash", script, SCENE, prefix, root],
                       env=env, cwd=self.dir, check=True, capture_output=True, timeout=300)
        shot = prefix + "00120.bmp"
        screen, w, h = rgb(root)
        picture, pw, ph = rgb(shot)
        self.assertEqual((w, h, pw, ph), (640, 480, 640, 480))
        self.assertEqual(screen, picture)
        self.assertNotEqual(picture, bytes(len(picture)))


if __name__ == "__main__":
    unittest.main()
