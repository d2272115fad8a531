"""The synthetic resource pack in its unpacked form (the program compresses
the levels, models, banks, static block and globe) through the real program:
the image it builds equals the reference image that make_pack.py places by its
own model (from a folder, a zip and without the code), the game runs the same
from each, an edited texture is reported, and each damaged pack stops with its
one line.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MAKE_PACK = os.path.join(SOURCE_DIR, "tools", "make_pack.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
import make_pack  # noqa: E402
from build_tree import BINARY_DIR, PROGRAM, release_sha1  # noqa: E402

# A build given the release's SHA-1 finds that no synthetic image is the
# release's; one without it cannot tell, and marks only replaced textures.
RELEASE = release_sha1()
DIFFERS = ", the ROM image differs from the ROM" if RELEASE else ""

FRAMES = 3000


def make(path, *options):
    env = dict(os.environ, MQ_BINARY_DIR=os.path.abspath(BINARY_DIR))
    subprocess.run([sys.executable, MAKE_PACK, path, *options], check=True, env=env)


def run(path, *options, env_extra=None, frames=1):
    env = dict(os.environ, PORT_ROM_ANY="1")
    env.pop("PORT_PACK_DUMP", None)
    env.update(env_extra or {})
    return subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(frames), *options, path],
                          capture_output=True, text=True, env=env, timeout=600)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def png_pixels(data):
    """The RGBA pixels of a PNG that make_pack wrote (8-bit RGBA, filter 0)."""
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        if tag == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    rows = [raw[y * (1 + 4 * width) + 1:(y + 1) * (1 + 4 * width)] for y in range(height)]
    return width, height, bytearray(b"".join(rows))


class SyntheticPack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        cls.folder = os.path.join(t, "pack")
        cls.zip = os.path.join(t, "pack.zip")
        cls.codeless = os.path.join(t, "codeless")
        cls.reference = os.path.join(t, "reference.z64")
        cls.reference_codeless = os.path.join(t, "reference_codeless.z64")
        make(cls.folder, "--unpacked", "--image", cls.reference)
        make(cls.zip, "--unpacked", "--zip")
        make(cls.codeless, "--unpacked", "--code", "no", "--image", cls.reference_codeless)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def dump(self, pack, *options):
        target = os.path.join(self.tmp.name, "dump.z64")
        if os.path.exists(target):
            os.remove(target)
        done = run(pack, "-v", *options, env_extra={"PORT_PACK_DUMP": target})
        self.assertEqual(done.returncode, 0, done.stderr)
        return read(target), done.stderr

    def test_the_packs_rebuild_the_reference_image(self):
        reference = read(self.reference)
        self.assertEqual(len(reference), 0x800000)
        for pack, want, line in ((self.folder, reference, "edited: "), (self.zip, reference, "edited: "),
                                 (self.codeless, read(self.reference_codeless), "without the code: ")):
            with self.subTest(pack=pack):
                image, log = self.dump(pack)
                self.assertTrue(image == want, "the dump differs from the reference image")
                replaced = "pack %s: %s0 textures replaced%s\n" % (pack, line, DIFFERS)
                self.assertEqual(replaced in log, bool(RELEASE), log)
                self.assertIn("pack %s: the ROM image made in " % pack, log)
                self.assertIn(" ms (edited)\n" if RELEASE else " ms (not checked: this build has no release SHA-1)\n",
                              log)
                self.assertIn(", from the pack, ", log)
        self.assertNotEqual(read(self.reference_codeless), reference)

    def test_an_image_runs_its_modules_from_the_rom(self):
        done = run(self.reference, "-v")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(", from the ROM, ", done.stderr)
        self.assertNotIn("pack ", done.stderr)

    def test_the_game_runs_alike_from_the_image_and_each_pack(self):
        results = []
        for n, path in enumerate((self.reference, self.folder, self.zip, self.codeless)):
            out = os.path.join(self.tmp.name, "run%d" % n)
            os.makedirs(out, exist_ok=True)
            done = run(path, "--screenshot", os.path.join(out, "s"), frames=FRAMES,
                       env_extra={"PORT_SHOT_EVERY": "300", "PORT_PACE": os.path.join(out, "pace.csv")})
            self.assertEqual(done.returncode, 0, done.stderr)
            shots = sorted(f for f in os.listdir(out) if f.endswith(".bmp"))
            self.assertGreaterEqual(len(shots), 5)
            results.append((read(os.path.join(out, "pace.csv")),
                            [(f, hashlib.sha1(read(os.path.join(out, f))).hexdigest()) for f in shots]))
        for n in range(1, len(results)):
            self.assertEqual(results[n][0], results[0][0], "pace of run %d" % n)
            self.assertEqual(results[n][1], results[0][1], "screenshots of run %d" % n)

    def test_an_edited_texture_is_replaced_and_reported(self):
        edited = os.path.join(self.tmp.name, "edited")
        make(edited, "--unpacked")
        name = os.path.join(edited, "textures", "002.png")
        width, height, pixels = png_pixels(read(name))
        self.assertEqual((width, height), (16, 8), "the twice-size picture")
        for y in (2, 3):
            for x in (4, 5):
                pixels[(y * width + x) * 4:(y * width + x) * 4 + 4] = b"\xff\x00\xff\xff"
        with open(name, "wb") as f:
            f.write(make_pack.png_bytes(width, height, bytes(pixels)))
        image, log = self.dump(edited)
        self.assertTrue(image == read(self.reference), "the compressed bytes are kept")
        self.assertIn("pack %s: edited: 1 textures replaced%s\n" % (edited, DIFFERS), log)
        self.assertIn(" ms (edited)\n", log)

    def test_each_damaged_pack_stops_with_its_line(self):
        data_length = len(make_pack.mi.module_data("hd_code"))
        module_size = make_pack.mi.MODULES["hd_code"][1] + data_length
        for kind, line in make_pack.DAMAGE.items():
            with self.subTest(kind=kind):
                zipped = kind.startswith("zip-")
                path = os.path.join(self.tmp.name, "damaged" + (".zip" if zipped else ""))
                make(path, "--damage", kind, *(["--zip"] if zipped else []))
                target = os.path.join(self.tmp.name, "damaged.z64")
                if os.path.exists(target):
                    os.remove(target)
                done = run(path, env_extra={"PORT_PACK_DUMP": target})
                self.assertEqual(done.returncode, 1, done.stderr)
                if kind == "data-negative":
                    line = line % (data_length, module_size)
                elif kind == "level-grown":
                    line = line % self.grown_end()
                elif kind in ("unk0-5", "h-70000"):
                    line = line % self.level_line(kind)
                self.assertEqual(done.stderr, "fatal: " + line.replace("pack P", "pack " + path) + "\n")
                self.assertFalse(os.path.exists(target), "no dump")

    def grown_end(self):
        """Where level_00_dl ends when its member has the damaged bytes."""
        files = make_pack.pack_files(True, "level-grown")
        with tempfile.TemporaryDirectory() as tmp:
            blob = make_pack.segment_members(make_pack.rom_segments.rows())["level_00"][1]
            level = make_pack.gzip_member(blob, "level_00", 0, 6, tmp)
            if len(level) > 0x4A9F30 - 0x4A5660:
                level = make_pack.gzip_member(blob, "level_00", 0, 9, tmp)
            dl = make_pack.gzip_member(files["gz/level_00_dl.bin"], "level_00_dl", 0, 6, tmp)
            if len(dl) > 0x4ACFC0 - 0x4A9F30:
                dl = make_pack.gzip_member(files["gz/level_00_dl.bin"], "level_00_dl", 0, 9, tmp)
        return 0x4A5660 + len(level) + len(dl)

    @staticmethod
    def level_line(kind):
        """The 1-based line of the damaged value in the level file."""
        text = make_pack.pack_files(True, kind)["levels/level_00.yaml"].decode().splitlines()
        needle = "  unk0: 5" if kind == "unk0-5" else "70000"
        return next(i + 1 for i, line in enumerate(text) if needle in line)


if __name__ == "__main__":
    unittest.main()
