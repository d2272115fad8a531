"""Both gzip decoders against a corpus made by real tools.

The game's inflate (kiunzip) and the host's member decoder must give, byte for
byte, what `gzip -dc` gives for members written by gzip, busybox gzip, pigz,
zopfli and Python's zlib (stored, fixed-only and Huffman-only), and for
hand-made headers with every optional field. Two members back to back decode
with two calls, the second starting where the first ended.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
TOOL = os.path.join(BINARY_DIR, "mq_inflate")

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 0x01, 0x02, 0x04, 0x08, 0x10


def sample_inputs():
    """Inputs that give stored, fixed and dynamic blocks, long matches and
    several blocks per member."""
    rng = random.Random(10)
    words = [
        "the", "digger", "crane", "wall", "tower", "smash", "level", "bonus",
        "time", "truck", "demolition", "rubble", "brick", "concrete", "site",
    ]
    text = " ".join(rng.choice(words) for _ in range(60000)).encode()
    noise = bytes(rng.getrandbits(8) for _ in range(70000))
    runs = b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 300) for _ in range(3000))
    mixed = b"".join(
        noise[i:i + 500] + text[i:i + 3000] for i in range(0, 60000, 3000)
    )
    return {
        "empty": b"",
        "one": b"x",
        "text": text,
        "noise": noise,
        "runs": runs,
        "mixed": mixed,
    }


def gzip_header(flags=0, extra=b"", name=b"", comment=b""):
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 0x5F000000, 0, 3)
    if flags & FEXTRA:
        head += struct.pack("<H", len(extra)) + extra
    if flags & FNAME:
        head += name + b"\0"
    if flags & FCOMMENT:
        head += comment + b"\0"
    if flags & FHCRC:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    return head


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def member(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, **header):
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return gzip_header(**header) + raw_deflate(data, level, strategy) + trailer


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


class InflateCorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.inputs = sample_inputs()
        cls.paths = {}
        for name, data in cls.inputs.items():
            path = os.path.join(cls.tmp.name, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.paths[name] = path

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, label, blob):
        path = os.path.join(self.tmp.name, label + ".gz")
        with open(path, "wb") as f:
            f.write(blob)
        return path

    def decode(self, decoder, path):
        result = subprocess.run([TOOL, decoder, path], capture_output=True)
        lines = result.stderr.decode().splitlines()
        return result.returncode, result.stdout, lines

    def check_member(self, label, blob, stray=b""):
        """Both decoders give what gzip -dc gives; the game's also with a
        stray byte in front, which the host's refuses."""
        expected = run("gzip", "-dc", self.write(label, blob))
        for decoder in ("game", "host"):
            with self.subTest(label=label, decoder=decoder):
                status, out, lines = self.decode(decoder, self.write(label, blob))
                self.assertEqual(status, 0, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertEqual(lines[0], f"member 0: input 0 to {len(blob)}, output {len(expected)} bytes")
                self.assertEqual(out, expected)
        if stray:
            path = self.write(label + "-stray", stray + blob)
            with self.subTest(label=label, decoder="game", stray=stray):
                status, out, lines = self.decode("game", path)
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines, [f"member 0: input 0 to {len(blob) + 1}, output {len(expected)} bytes"])
                self.assertEqual(out, expected)
            with self.subTest(label=label, decoder="host", stray=stray):
                status, _, _ = self.decode("host", path)
                self.assertEqual(status, 1)

    def test_gzip_levels(self):
        for name, path in self.paths.items():
            for level in range(1, 10):
                blob = run("gzip", "-c", "-n", f"-{level}", path)
                self.check_member(f"gzip{level}-{name}", blob, stray=b"\x00" if level == 9 else b"")

    def test_gzip_with_name(self):
        for name, path in self.paths.items():
            blob = run("gzip", "-c", "-N", path)
            self.assertTrue(blob[3] & FNAME)
            self.check_member(f"gzipN-{name}", blob, stray=b"\x8b")

    def test_busybox_gzip(self):
        for name, path in self.paths.items():
            self.check_member(f"busybox-{name}", run("busybox", "gzip", "-c", path))

    def test_pigz(self):
        for name, path in self.paths.items():
            # Small blocks: several deflate blocks with empty stored ones between.
            self.check_member(f"pigz-{name}", run("pigz", "-c", "-b", "32", path))
            self.check_member(f"pigz11-{name}", run("pigz", "-c", "-11", path))

    def test_zopfli(self):
        for name, path in self.paths.items():
            self.check_member(f"zopfli-{name}", run("zopfli", "-c", "--i5", path))

    def test_python_zlib_strategies(self):
        cases = [
            ("stored", 0, zlib.Z_DEFAULT_STRATEGY),
            ("fixed", 6, zlib.Z_FIXED),
            ("huffman", 6, zlib.Z_HUFFMAN_ONLY),
            ("rle", 9, zlib.Z_RLE),
        ]
        for label, level, strategy in cases:
            for name, data in self.inputs.items():
                self.check_member(f"zlib-{label}-{name}", member(data, level, strategy), stray=b"\x1e")

    def test_hand_made_headers(self):
        data = self.inputs["mixed"]
        cases = [
            ("fname", dict(flags=FNAME, name=b"mixed.bin")),
            ("fcomment", dict(flags=FCOMMENT, comment=b"a comment")),
            ("fextra", dict(flags=FEXTRA, extra=b"AP\x04\x00wxyz")),
            ("fextra-empty", dict(flags=FEXTRA, extra=b"")),
            ("fhcrc", dict(flags=FHCRC)),
            ("ftext", dict(flags=FTEXT)),
            ("all", dict(flags=FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT,
                         extra=b"\x00" * 300, name=b"n", comment=b"c" * 1000)),
        ]
        for label, header in cases:
            self.check_member(f"header-{label}", member(data, 6, **header), stray=b"\x00")

    def test_two_members_back_to_back(self):
        first = run("gzip", "-c", "-N", "-6", self.paths["text"])
        second = member(self.inputs["noise"], 1, flags=FNAME | FCOMMENT, name=b"b", comment=b"c")
        path = self.write("two", first + second)
        expected = run("gzip", "-dc", path)
        for decoder in ("game", "host"):
            with self.subTest(decoder=decoder):
                status, out, lines = self.decode(decoder, path)
                self.assertEqual(status, 0, lines)
                self.assertEqual(out, expected)
                self.assertEqual(lines, [
                    f"member 0: input 0 to {len(first)}, output {len(self.inputs['text'])} bytes",
                    f"member 1: input {len(first)} to {len(first) + len(second)}, "
                    f"output {len(self.inputs['noise'])} bytes",
                ])

    def test_cut_member_is_refused(self):
        blob = run("gzip", "-c", "-n", "-9", self.paths["text"])
        for cut in (1, 4, 8, len(blob) // 2):
            path = self.write(f"cut{cut}", blob[:-cut])
            for decoder in ("game", "host"):
                with self.subTest(cut=cut, decoder=decoder):
                    status, out, lines = self.decode(decoder, path)
                    self.assertEqual(status, 1, lines)
                    self.assertTrue(lines[-1].startswith("member 0 refused"), lines)

    def test_output_room_is_a_bound(self):
        data = self.inputs["text"]
        path = self.write("room", run("gzip", "-c", "-n", self.paths["text"]))
        for decoder in ("game", "host"):
            for room, ok in ((len(data), True), (len(data) - 1, False)):
                with self.subTest(decoder=decoder, room=room):
                    result = subprocess.run([TOOL, decoder, path, "--room", str(room)], capture_output=True)
                    self.assertEqual(result.returncode, 0 if ok else 1)
                    if ok:
                        self.assertEqual(result.stdout, data)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
