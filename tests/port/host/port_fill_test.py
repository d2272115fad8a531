"""The boot fill on the synthetic image: the program's start-up for the log
and the fatal paths, mq_fill for the filled arrays.

The expected arrays are worked out here from the image itself: the modules
are inflated with Python's gzip, each row's bytes taken from its source and
turned native by the fill's rules (vertices: six big-endian 16-bit fields,
then 4 bytes as they stand; display lists: 8-byte big-endian commands
widened to two 64-bit words, address operands with a segment number marked,
the patch rows pointing at their targets' arrays).
"""
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
TOOL = os.path.join(BINARY_DIR, "mq_fill")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
import rom_segments  # noqa: E402

SEGMENTS = {name: (start, end) for start, end, _cls, name in rom_segments.rows()}
LOG_LINE = re.compile(r"^the ROM's assets: 72 in (\d+) bytes, from the ROM, \d+\.\d ms$", re.M)


def run_fill(image_path, *extra):
    env = dict(os.environ, PORT_ROM_ANY="1")
    return subprocess.run([TOOL, "-v", image_path, *extra], capture_output=True, text=True, env=env)


def run_program(image_path):
    env = dict(os.environ, PORT_ROM_ANY="1")
    return subprocess.run([PROGRAM, "-v", "--headless", "--frames", "1", image_path], capture_output=True,
                          text=True, env=env, timeout=120)


def module_image(image):
    """The 4 MB module image rebuilt with Python's gzip."""
    out = bytearray(0x400000)
    for name, offset in (("hd_code", 0x2447C0), ("hd_front_end", 0x1E7000)):
        at = offset
        for part in ("text", "data"):
            start, end = SEGMENTS["%s_%s_us_v11" % (name, part)]
            data = gzip.decompress(image[start:end])
            out[at:at + len(data)] = data
            at += len(data)
    return bytes(out)


def native_row(modules, row, addresses):
    source, length, kind = make_image.ASSETS[row]
    raw = modules[source:source + length]
    if kind == make_image.PLAIN:
        return raw
    if kind == make_image.VERTICES:
        return b"".join(struct.pack("<hhhHhh", *struct.unpack(">hhhHhh", raw[i:i + 12])) + raw[i + 12:i + 16]
                        for i in range(0, length, 16))
    commands = []
    for i in range(0, length // 8 * 8, 8):
        w0, w1 = struct.unpack(">II", raw[i:i + 8])
        if (w0 >> 24) & 0xFD in (0x01, 0x04) and (w1 >> 24) & 0xF:
            w1 |= 1
        commands.append([w0, w1])
    for list_row, command, target, offset in make_image.PATCHES:
        if list_row == row:
            commands[command][1] = addresses[target] + offset
    return b"".join(struct.pack("<QQ", *c) for c in commands)


def read_dump(path):
    rows = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        address, length = struct.unpack_from("<QI", data, at)
        at += 12
        rows.append((address, data[at:at + length]))
        at += length
    return rows


class BootFill(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image_path = os.path.join(cls.tmp.name, "synthetic.z64")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image_path],
                       check=True)
        with open(cls.image_path, "rb") as f:
            cls.image = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def variant(self, name, image):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(image)
        return path

    def replaced(self, image, segment, data):
        start, end = SEGMENTS[segment]
        self.assertLessEqual(len(data), end - start)
        return image[:start] + data + bytes(end - start - len(data)) + image[end:]

    def test_the_image_is_8_mb_in_z64_order_with_whole_members(self):
        self.assertEqual(len(self.image), 0x800000)
        self.assertEqual(self.image[:4], b"\x80\x37\x12\x40")
        start, _ = SEGMENTS["hd_front_end_text_us_v11"]
        _, end = SEGMENTS["hd_front_end_data_us_v11"]
        # The game's loader reads the two front-end members back to back.
        both = gzip.decompress(self.image[start:end])
        self.assertEqual(len(both), 0x21040 + 0x8E50)
        # gzip itself agrees: every member fills its segment.
        for name in ("hd_code_text_us_v11", "hd_code_data_us_v11", "hd_front_end_text_us_v11",
                     "hd_front_end_data_us_v11"):
            s, e = SEGMENTS[name]
            out = subprocess.run(["gzip", "-dc"], input=self.image[s:e], capture_output=True)
            self.assertEqual(out.returncode, 0, name)

    def test_the_static_block_holds_the_two_set_up_lists(self):
        start, end = SEGMENTS["static_data"]
        stream = self.image[start:end]
        bits = "".join(format(b, "08b") for b in stream)
        out, at = bytearray(), 0
        while bits[at] == "1":
            out.append(int(bits[at + 1:at + 9], 2))
            at += 9
        self.assertEqual(bits[at:at + 11], "0" * 11)  # flag 0, offset 0: the end
        # Widened, command k lands at 0x10 + 16 k: the set-up list's four
        # commands at 0x10-0x40, its end at 0x50, the second list at 0x60: the
        # viewport (a move of the head, 640 480 511 0 twice) and an end.
        self.assertEqual(len(out), 16 + 7 * 8)
        self.assertEqual(struct.unpack(">8h", bytes(out[:16])), (640, 480, 511, 0) * 2)
        opcodes = [out[16 + 8 * k] for k in range(7)]
        self.assertEqual(opcodes[4:], [0xB8, 0x03, 0xB8])
        self.assertNotIn(0xB8, opcodes[:4])
        self.assertEqual(struct.unpack(">II", bytes(out[16 + 40:16 + 48])), (0x03800010, 0x01000000))

    def test_start_up_logs_the_fill(self):
        result = run_program(self.image_path)
        self.assertEqual(result.returncode, 0, result.stderr)
        match = LOG_LINE.search(result.stderr)
        self.assertIsNotNone(match, result.stderr)
        self.assertEqual(int(match.group(1)), sum(length for _s, length, _k in make_image.ASSETS))

    def test_fill_fills_every_row_native(self):
        dump = os.path.join(self.tmp.name, "fill.bin")
        result = run_fill(self.image_path, "--dump", dump)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, LOG_LINE)

        rows = read_dump(dump)
        self.assertEqual(len(rows), 72)
        addresses = [address for address, _ in rows]
        modules = module_image(self.image)
        for row, (_address, got) in enumerate(rows):
            self.assertEqual(got, native_row(modules, row, addresses), "row %d" % row)

        # The patterns are the builder's, recognisable in place.
        self.assertEqual(rows[5][1][:2], b"P\x05")
        self.assertEqual(rows[71][1][:2], b"P\x47")
        x, y = struct.unpack_from("<hh", rows[65][1], 16)
        self.assertEqual((x, y), (6501, -6501))  # vertex 1 of row 65
        w0, w1 = struct.unpack_from("<QQ", rows[66][1], 0)
        self.assertEqual(w0 >> 24, 0x04)
        self.assertEqual(w1, addresses[65])  # the player-select list loads its vertices

    def test_short_image_stops_at_hd_front_end(self):
        path = self.variant("short.z64", self.image[:0x7F9BD0])
        result = run_program(path)
        self.assertEqual(result.returncode, 1)
        # The image's length, and where hd_front_end's data ends.
        line = ("fatal: the ROM image is %d bytes, too short to hold the game's code (its module hd_front_end "
                "ends at byte %d): is the file cut short?\n" % (0x7F9BD0, SEGMENTS["hd_front_end_data_us_v11"][1]))
        self.assertTrue(result.stderr.endswith(line), result.stderr)
        self.assertNotIn("the ROM's assets", result.stderr)

        # hd_code comes first: the same short image with a broken hd_code stops there.
        broken = self.replaced(self.image[:0x7F9BD0], "hd_code_data_us_v11", b"\x1f\x8b\x08\x00" + bytes(20))
        result = run_program(self.variant("short_broken.z64", broken))
        self.assertTrue(result.stderr.endswith("fatal: can't inflate hd_code from the ROM\n"), result.stderr)

    def test_members_that_do_not_inflate_into_the_image_are_fatal(self):
        # A data member longer than the room left in the module image.
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        huge = bytes(0x1F8000)
        body = packer.compress(huge) + packer.flush()
        member = b"\x1f\x8b\x08\x00" + bytes(6) + body + struct.pack("<II", zlib.crc32(huge), len(huge))
        cases = [
            ("front_end_overflow.z64", "hd_front_end_data_us_v11", member, "hd_front_end"),
            ("code_text_zero.z64", "hd_code_text_us_v11", b"", "hd_code"),
            ("front_end_method.z64", "hd_front_end_text_us_v11", b"\x1f\x8b\x07\x00" + bytes(30), "hd_front_end"),
        ]
        for name, segment, data, module in cases:
            with self.subTest(name):
                result = run_program(self.variant(name, self.replaced(self.image, segment, data)))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.endswith("fatal: can't inflate %s from the ROM\n" % module),
                                result.stderr)
                self.assertNotIn("ERROR: AddressSanitizer", result.stderr)


if __name__ == "__main__":
    unittest.main()
