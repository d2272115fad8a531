"""The level's textures through the program on the synthetic image: the
attract demo's level loads the textures its lists name, and a texture that
does not fit its directory row or its buffers stops the program with one
fatal line naming it (exit 1). Rows are read and altered here from the
image's own bytes (big-endian rows of offset, packed length, type)."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

TABLE = 0x4CE0
# Frames until the attract demo has set up its level (with room to spare).
FRAMES = 2500


def row(image, i):
    return struct.unpack_from(">IHH", image, TABLE + 8 * i)


def set_row(image, i, offset, packed, kind):
    struct.pack_into(">IHH", image, TABLE + 8 * i, offset, packed, kind)


def run(image):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image.z64")
        with open(path, "wb") as f:
            f.write(image)
        env = dict(os.environ, PORT_ROM_ANY="1")
        return subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(FRAMES), "-v", path],
                              capture_output=True, text=True, env=env, timeout=300)


class LevelTextures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = make_image.build()

    def test_the_demo_level_loads_its_textures(self):
        result = run(self.image)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertIn("level: 0:", result.stderr)
        self.assertNotIn("fatal", result.stderr)

    def test_refused_textures(self):
        offset, packed, kind = row(self.image, 10)
        cases = []
        longer = bytearray(self.image)
        set_row(longer, 10, offset, 5000, kind)
        cases.append(("packed length 5000", longer, "fatal: texture 10: a packed length of 5000 bytes (at most 4096)"))
        stored = bytearray(self.image)
        set_row(stored, 11, offset + 4104, *row(self.image, 11)[1:])
        cases.append(("4104 stored bytes", stored, "fatal: texture 10: 4104 stored bytes (at most 4100)"))
        inverted = bytearray(self.image)
        set_row(inverted, 11, offset - 8, *row(self.image, 11)[1:])
        cases.append(("stored bytes inverted", inverted,
                      "fatal: texture 10: stored bytes end at +0x%X, before they start at +0x%X" % (offset - 8, offset)))
        backwards = bytearray(self.image)
        struct.pack_into(">H", backwards, TABLE + offset, 0x8000 | 2 << 5 | 1)
        cases.append(("a back-reference first", backwards,
                      "fatal: texture 10: a back-reference before the texels written"))
        for what, image, message in cases:
            with self.subTest(what):
                result = run(bytes(image))
                self.assertEqual(result.returncode, 1)
                fatal = [line for line in result.stderr.splitlines() if line.startswith("fatal:")]
                self.assertEqual(fatal, [message])


if __name__ == "__main__":
    unittest.main()
