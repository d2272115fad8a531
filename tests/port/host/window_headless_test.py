"""Headless runs compose the software picture only when something reads it.
The same deterministic run on the synthetic image, once plainly headless and
once with SDL saving every presented frame (which needs every picture
composed and presented), must write byte-identical screenshots; each saved
SDL frame at a screenshot's retrace must show the same pixels (ImageMagick's
`compare`)."""
import glob
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
FRAMES = 400
EVERY = 40


def run(image, folder, *options, env_extra=None):
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_SHOT_EVERY=str(EVERY), ASAN_OPTIONS="detect_leaks=0")
    for name in ("PORT_SHOT_FROM", "SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "SDL_RENDER_DRIVER",
                 "SDL_FRAMEBUFFER_ACCELERATION", "PORT_AUTOSTART"):
        env.pop(name, None)
    env.update(env_extra or {})
    done = subprocess.run([os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(FRAMES),
                           "--screenshot", "shot", *options, image],
                          cwd=folder, capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return done


def read(path):
    with open(path, "rb") as f:
        return f.read()


class HeadlessPictures(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.plain = os.path.join(cls.tmp.name, "plain")
        cls.saved = os.path.join(cls.tmp.name, "saved")
        os.mkdir(cls.plain)
        os.mkdir(cls.saved)
        run(cls.image, cls.plain)
        run(cls.image, cls.saved, "--window-size", "320x240", env_extra={"SDL_VIDEO_OFFSCREEN_SAVE_FRAMES": "1"})
        cls.shots = ["shot%05d.bmp" % n for n in range(EVERY, FRAMES + 1, EVERY)]

    def test_screenshots_are_the_same_whether_or_not_every_picture_is_composed(self):
        self.assertEqual(sorted(f for f in os.listdir(self.plain) if f.endswith(".bmp")), self.shots)
        pictures = set()
        for name in self.shots:
            with self.subTest(shot=name):
                plain = read(os.path.join(self.plain, name))
                self.assertEqual(plain, read(os.path.join(self.saved, name)))
                pictures.add(plain)
        # The run shows more than one picture, so a shot of the wrong retrace shows.
        self.assertGreaterEqual(len(pictures), 2)

    def test_sdl_saved_frames_equal_the_screenshots(self):
        frames = glob.glob(os.path.join(self.saved, "SDL_window*-*.bmp"))
        self.assertEqual(len(frames), FRAMES)
        for n in range(EVERY, FRAMES + 1, EVERY):
            with self.subTest(retrace=n):
                (sdl,) = glob.glob(os.path.join(self.saved, "SDL_window*-%08d.bmp" % n))
                shot = os.path.join(self.saved, "shot%05d.bmp" % n)
                done = subprocess.run(["/usr/bin/compare", "-metric", "AE", shot, sdl, "null:"],
                                      capture_output=True, text=True)
                self.assertEqual(done.stderr.strip(), "0")


if __name__ == "__main__":
    unittest.main()
