"""The corpus and the checks shared by the gzip decoder tests
(inflate_corpus*_test.py): the inputs, members made by real tools and by
hand, and the comparison of both decoders with `gzip -dc`."""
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


def gzip_header(flags=0, extra=b"", name=b"", comment=b"", part=None):
    """A member header. With `part` given, flag 0x02 is the older multi-part
    field that the game reads: that 2-byte part number right after the fixed
    bytes; else it is RFC 1952's header CRC after the comment."""
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 0x5F000000, 0, 3)
    if flags & FHCRC and part is not None:
        head += struct.pack("<H", part)
    if flags & FEXTRA:
        head += struct.pack("<H", len(extra)) + extra
    if flags & FNAME:
        head += name + b"\0"
    if flags & FCOMMENT:
        head += comment + b"\0"
    if flags & FHCRC and part is None:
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


class InflateCorpusCase(unittest.TestCase):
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

    def check_members(self, members, stray=b"", decoders=("game", "host"), expected=None):
        """Each decoder gives what gzip -dc gives (or `expected`) for each
        (label, member); with a stray byte in front the game's decodes the
        same and the host's refuses."""
        cases = []
        for label, blob in members:
            path = self.write(label, blob)
            cases.append((path, len(blob), run("gzip", "-dc", path) if expected is None else expected, False))
            if stray:
                cases.append((self.write(label + "-stray", stray + blob), len(blob) + 1, cases[-1][2], True))
        paths = [case[0] for case in cases]
        for decoder in decoders:
            _, lines, outputs = self.decode(decoder, paths)
            for path, size, expected, strayed in cases:
                with self.subTest(member=os.path.basename(path), decoder=decoder):
                    if strayed and decoder == "host":
                        self.assertEqual(lines[path], ["member 0 refused"])
                        continue
                    self.assertEqual(lines[path], [f"member 0: input 0 to {size}, output {len(expected)} bytes"])
                    self.assertEqual(outputs[path], expected)
