"""Every level file loads through the ROM loader: a synthetic image carries,
at each level's rows of the segment table (data/rom_segments.csv, read
here), a header member and a display-list member made with Python's zlib.
The harness loads levels 0-59 at -v -v and the log must show

- the PI reads of each level: its header row's start, the combined length of
  its two rows, in whole pieces of 0x4000 bytes then the remainder, each
  waited for (size / 8 + 1 counts apiece);
- the header member converted as a LevelHeader (class 4), the list as a
  display list (class 1);
- the size returned: the header and the widened list (16-byte commands in
  place of 8-byte ones) together.
"""
import os
import re
import struct
import subprocess
import tempfile
import unittest
import zlib

SOURCE = os.environ.get("MQ_SOURCE_DIR", ".")
BINARY = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_harness")
PIECE = 0x4000
HEADER = bytes(range(200))
DISPLAY_LIST = bytes.fromhex("E700000000000000" "B800000000000000")


def segment_rows():
    rows = []
    with open(os.path.join(SOURCE, "data", "rom_segments.csv")) as f:
        for line in f:
            if line.startswith("#") or line.startswith("start") or not line.strip():
                continue
            start, end, cls, name = line.strip().split(",")
            rows.append((int(start, 16), int(end, 16), int(cls), name))
    return rows


def level_rows(rows):
    return [(rows[i], rows[i + 1]) for i, row in enumerate(rows) if row[2] == 4]


def gzip_member(name, payload):
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflate.compress(payload) + deflate.flush()
    head = b"\x1f\x8b\x08\x08" + struct.pack("<I", 0) + b"\x00\x03" + name.encode() + b"\x00"
    return head + body + struct.pack("<II", zlib.crc32(payload), len(payload))


class LevelFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.levels = level_rows(segment_rows())
        image = bytearray(0x800000)
        image[0:4] = bytes.fromhex("80371240")
        for header, display_list in cls.levels:
            blob = gzip_member(header[3], HEADER) + gzip_member(display_list[3], DISPLAY_LIST)
            image[header[0]:header[0] + len(blob)] = blob
        cls.dir = tempfile.TemporaryDirectory()
        path = os.path.join(cls.dir.name, "levels.z64")
        with open(path, "wb") as f:
            f.write(image)
        env = dict(os.environ, PORT_ROM_ANY="1")
        result = subprocess.run([BINARY, "load-levels", "--headless", "--deterministic", "--frames", "2",
                                 "-v", "-v", path], capture_output=True, env=env)
        cls.code = result.returncode
        cls.log = result.stderr.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_sixty_levels_in_the_table(self):
        self.assertEqual(len(self.levels), 60)
        self.assertEqual(self.code, 0, self.log[-2000:])

    def test_each_level_is_read_in_pieces_from_its_rows(self):
        reads = [(int(a, 16), int(n, 16)) for a, n in re.findall(r"^pi: rom ([0-9A-F]+) -> \S+ \(([0-9A-F]+)\)$",
                                                                     self.log, re.M)]
        expected = []
        for header, display_list in self.levels:
            start, length = header[0], display_list[1] - header[0]
            expected += [(start + at, min(PIECE, length - at)) for at in range(0, length, PIECE)]
        self.assertEqual(reads, expected)

    def test_each_level_converts_its_members_and_returns_their_widened_size(self):
        conversions = re.findall(r"^load: gzip (\w+) \(class (\d+)\)", self.log, re.M)
        expected = []
        for header, display_list in self.levels:
            expected += [(header[3], "4"), (display_list[3], "1")]
        self.assertEqual(conversions, expected)
        notes = [tuple(map(int, m)) for m in re.findall(r"^scenario: L level (\d+) size (\d+) in (\d+) counts$",
                                                        self.log, re.M)]
        want = []
        for level, (header, display_list) in enumerate(self.levels):
            length = display_list[1] - header[0]
            counts = sum(min(PIECE, length - at) // 8 + 1 for at in range(0, length, PIECE))
            want.append((level, len(HEADER) + 2 * len(DISPLAY_LIST), counts))
        self.assertEqual(notes, want)


if __name__ == "__main__":
    unittest.main()
