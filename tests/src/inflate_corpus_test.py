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
    text = " ".join(rng.choice(words) for _ in range(25000)).encode()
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

    def decode(self, decoder, paths, *options):
        """Runs one decoder on the files; gives its status and each file's
        report lines (without the file's name) and output."""
        result = subprocess.run([TOOL, decoder, "--out", ".out", *options, *paths], capture_output=True)
        lines = {path: [] for path in paths}
        for line in result.stderr.decode().splitlines():
            path, _, rest = line.partition(": ")
            lines[path].append(rest)
        outputs = {}
        for path in paths:
            with open(path + ".out", "rb") as f:
                outputs[path] = f.read()
        return result.returncode, lines, outputs

    def check_members(self, members, stray=b""):
        """Both decoders give what gzip -dc gives for each (label, member);
        with a stray byte in front the game's decodes the same and the host's
        refuses."""
        cases = []
        for label, blob in members:
            path = self.write(label, blob)
            cases.append((path, len(blob), run("gzip", "-dc", path), False))
            if stray:
                cases.append((self.write(label + "-stray", stray + blob), len(blob) + 1, cases[-1][2], True))
        paths = [case[0] for case in cases]
        for decoder in ("game", "host"):
            _, lines, outputs = self.decode(decoder, paths)
            for path, size, expected, strayed in cases:
                with self.subTest(member=os.path.basename(path), decoder=decoder):
                    if strayed and decoder == "host":
                        self.assertEqual(lines[path], ["member 0 refused"])
                        continue
                    self.assertEqual(lines[path], [f"member 0: input 0 to {size}, output {len(expected)} bytes"])
                    self.assertEqual(outputs[path], expected)

    def test_gzip_levels(self):
        for level in range(1, 10):
            self.check_members(
                [(f"gzip{level}-{name}", run("gzip", "-c", "-n", f"-{level}", path))
                 for name, path in self.paths.items()],
                stray=b"\x00" if level == 9 else b"")

    def test_gzip_with_name(self):
        members = [(f"gzipN-{name}", run("gzip", "-c", "-N", path)) for name, path in self.paths.items()]
        for _, blob in members:
            self.assertTrue(blob[3] & FNAME)
        self.check_members(members, stray=b"\x8b")

    def test_busybox_gzip(self):
        self.check_members([(f"busybox-{name}", run("busybox", "gzip", "-c", path))
                            for name, path in self.paths.items()])

    def test_pigz(self):
        # Small blocks: several deflate blocks with empty stored ones between.
        self.check_members([(f"pigz-{name}", run("pigz", "-c", "-b", "32", path))
                            for name, path in self.paths.items()])
        self.check_members([(f"pigz9-{name}", run("pigz", "-c", "-9", path))
                            for name, path in self.paths.items()])

    def test_zopfli(self):
        self.check_members([(f"zopfli-{name}", run("zopfli", "-c", "--i1", path))
                            for name, path in self.paths.items()])

    def test_python_zlib_strategies(self):
        cases = [
            ("stored", 0, zlib.Z_DEFAULT_STRATEGY),
            ("fixed", 6, zlib.Z_FIXED),
            ("huffman", 6, zlib.Z_HUFFMAN_ONLY),
            ("rle", 9, zlib.Z_RLE),
        ]
        self.check_members(
            [(f"zlib-{label}-{name}", member(data, level, strategy))
             for label, level, strategy in cases for name, data in self.inputs.items()],
            stray=b"\x1e")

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
        self.check_members([(f"header-{label}", member(data, 6, **header)) for label, header in cases],
                           stray=b"\x00")

    def test_two_members_back_to_back(self):
        first = run("gzip", "-c", "-N", "-6", self.paths["text"])
        second = member(self.inputs["noise"], 1, flags=FNAME | FCOMMENT, name=b"b", comment=b"c")
        path = self.write("two", first + second)
        expected = run("gzip", "-dc", path)
        for decoder in ("game", "host"):
            with self.subTest(decoder=decoder):
                status, lines, outputs = self.decode(decoder, [path])
                self.assertEqual(status, 0, lines)
                self.assertEqual(outputs[path], expected)
                self.assertEqual(lines[path], [
                    f"member 0: input 0 to {len(first)}, output {len(self.inputs['text'])} bytes",
                    f"member 1: input {len(first)} to {len(first) + len(second)}, "
                    f"output {len(self.inputs['noise'])} bytes",
                ])

    def test_cut_member_is_refused(self):
        blob = run("gzip", "-c", "-n", "-9", self.paths["text"])
        paths = [self.write(f"cut{cut}", blob[:-cut]) for cut in (1, 4, 8, len(blob) // 2)]
        for decoder in ("game", "host"):
            status, lines, _ = self.decode(decoder, paths)
            self.assertEqual(status, 1)
            for path in paths:
                with self.subTest(member=os.path.basename(path), decoder=decoder):
                    self.assertEqual(len(lines[path]), 1)
                    self.assertTrue(lines[path][0].startswith("member 0 refused"), lines[path])

    def test_output_room_is_a_bound(self):
        data = self.inputs["text"]
        path = self.write("room", run("gzip", "-c", "-n", self.paths["text"]))
        for decoder in ("game", "host"):
            for room, ok in ((len(data), True), (len(data) - 1, False)):
                with self.subTest(decoder=decoder, room=room):
                    status, _, outputs = self.decode(decoder, [path], "--room", str(room))
                    self.assertEqual(status, 0 if ok else 1)
                    if ok:
                        self.assertEqual(outputs[path], data)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
