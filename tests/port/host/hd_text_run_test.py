"""HD text through the real program on the synthetic image: the font
messages at start-up and after the distance fields, and the level's "$0"
drawn by OpenGL at --scale 4 from the replacement pictures (the pixels that
change lie inside the text's quads, and the glyphs are logged)."""
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
CONVERT = "/usr/bin/convert"
CANT = "hd-text: can't read %s; using the built-in font\n"
NOT_FONT = "hd-text: %s: refused: no font signature; text stays as it is\n"
SCALE = 4
# The level's "$0": two 20 x 20 quads from y 18, drawn backward from x 280
# with their bearings (the "0" at 285, the "$" at 274), in 320 x 240.
TEXT_AREA = (274, 18, 306, 39)  # the quads reach their far edges


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1",
               ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return env


def rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                          text=True).stdout.split()
    data = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return data, int(size[0]), int(size[1])


class HdTextRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = cls.tmp.name

    def run_program(self, *options, frames=60):
        # HD text is drawn by the OpenGL renderer only.
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "gl", *options, "-v",
                               "--frames", str(frames),
                               self.image], cwd=self.dir, env=environment(), capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        return done.stderr

    def test_an_unreadable_font_falls_back_and_the_summary_names_it(self):
        log = self.run_program("--hd-text", "missing.ttf")
        self.assertIn(CANT % "missing.ttf", log)
        self.assertEqual(len(re.findall(r"^hd-text: missing\.ttf, distance fields in \d+ ms$", log, re.M)), 1, log)
        self.assertNotIn("refused", log)

    def test_data_that_is_no_font_leaves_the_text_alone(self):
        with open(os.path.join(self.dir, "bad.ttf"), "w") as f:
            f.write("this is text, not a font\n")
        collection = b"ttcf" + bytes([0, 3, 0, 0]) + bytes([0, 0, 0, 1, 0, 0, 0, 16]) + bytes(64)
        with open(os.path.join(self.dir, "v3.ttc"), "wb") as f:
            f.write(collection)
        for name in ("bad.ttf", "v3.ttc"):
            with self.subTest(font=name):
                log = self.run_program("--hd-text", name)
                self.assertIn(NOT_FONT % name, log)
                self.assertNotIn("distance fields", log)
                self.assertNotIn("can't read", log)

    def level_shot(self, hd_option):
        prefix = os.path.join(self.dir, "level%s-" % hd_option)
        env = environment(PORT_LEVEL="15", PORT_AUTOSTART="2", PORT_GFX_STRICT="1")
        done = subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--renderer", "gl", "--scale",
                               str(SCALE), hd_option, "-v", "--frames", "200", "--screenshot", prefix, self.image],
                              cwd=self.dir, env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        return done.stderr, rgb(prefix + "00200.bmp")

    def test_opengl_draws_the_glyphs_from_their_replacements(self):
        log, (hd, w, h) = self.level_shot("--hd-text")
        plain_log, (plain, pw, ph) = self.level_shot("--no-hd-text")
        self.assertEqual((w, h), (320 * SCALE, 240 * SCALE))
        self.assertEqual((pw, ph), (w, h))
        for character in "$0":
            self.assertRegex(log, r"hd-text: glyph '%s': box " % re.escape(character))
        self.assertNotIn("hd-text:", plain_log)
        changed = [(i // 3 % w, i // 3 // w) for i in range(0, len(hd), 3) if hd[i:i + 3] != plain[i:i + 3]]
        self.assertGreater(len(changed), 400, "the glyphs are drawn from other pictures")
        x0, y0, x1, y1 = (v * SCALE for v in TEXT_AREA)
        outside = [(x, y) for x, y in changed if not (x0 <= x < x1 and y0 <= y < y1)]
        self.assertEqual(outside, [], "only the text changes")


if __name__ == "__main__":
    unittest.main()
