#!/usr/bin/env python3
"""Native conversion cases: big-endian assets as the ROM holds them and the
native (little-endian) bytes and messages expected after conversion, checked
through build/mq_native_convert.

Expected bytes are built record by record with struct: each field is written
big-endian into the input and, when the asset's class converts it,
little-endian into the expectation."""
import os
import struct
import subprocess
import sys

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY = os.environ.get("MQ_BINARY_DIR", os.getcwd())
TOOL = os.path.join(BINARY, "mq_native_convert")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import rom_segments  # noqa: E402

ROWS = {name: (start, end, cls) for start, end, cls, name in rom_segments.rows(os.path.join(SOURCE, "data", "rom_segments.csv"))}
FAILURES = []

WIDTH = {"b": 1, "h": 2, "w": 4, "d": 8}
FORMAT = {"b": "B", "h": "H", "w": "I", "d": "Q"}


class Asset:
    """An asset being built: the stored (big-endian) bytes and the expected
    native bytes, kept side by side."""

    def __init__(self):
        self.be = bytearray()
        self.le = bytearray()

    def __len__(self):
        return len(self.be)

    def fields(self, layout, values, convert=True):
        assert len(layout) == len(values), (layout, values)
        for letter, value in zip(layout, values):
            fmt = FORMAT[letter]
            self.be += struct.pack(">" + fmt, value)
            self.le += struct.pack(("<" if convert else ">") + fmt, value)
        return self

    def raw(self, data):
        self.be += data
        self.le += data
        return self

    def pad_to(self, offset, byte=0xA5):
        assert len(self) <= offset, (len(self), offset)
        return self.raw(bytes([byte]) * (offset - len(self)))

    def put_word(self, offset, value, convert=True):
        self.be[offset:offset + 4] = struct.pack(">I", value)
        self.le[offset:offset + 4] = struct.pack("<I" if convert else ">I", value)


def seq(n, start=1):
    """Distinct values whose byte order shows (no palindromes)."""
    return [(start + i) * 0x0101 + 0x1200 for i in range(n)]


def seqw(n, start=1):
    return [(start + i) * 0x01010101 + 0x12345600 for i in range(n)]


def layout_values(layout, start=1):
    out = []
    for i, letter in enumerate(layout):
        if letter == "b":
            out.append((start + i) & 0xFF)
        elif letter == "h":
            out.append(0x1200 + ((start + i) * 0x0101) % 0xEE00)
        else:
            out.append(0x12345600 + (start + i) * 0x01010101 % 0xFFFFFF)
    return out


def record(asset, layout, start=1, convert=True):
    return asset.fields(layout, layout_values(layout, start), convert)


def gzip_header(name, extra=None, skip_byte=False):
    flags = 0x08 if name is not None else 0
    if extra is not None:
        flags |= 0x04
    head = bytes([0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3])
    if extra is not None:
        head += struct.pack("<H", len(extra)) + extra
    if name is not None:
        head += name.encode() + b"\0"
    return (b"\0" if skip_byte else b"") + head


def run_tool(lines, verbose=0):
    proc = subprocess.run([TOOL] + ["-v"] * verbose, input="".join(lines), capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("mq_native_convert failed (%d): %s" % (proc.returncode, proc.stderr))
    out = proc.stdout.splitlines()
    return out, proc.stderr


def request(kind, first, data):
    return "%s %s %s\n" % (kind, first, data.hex() if data else "-")


def check(title, kind, first, asset, expected_class=None, messages=(), context=None, verbose=0):
    out, err = run_tool([request(kind, first, bytes(asset.be))], verbose)
    cls, _member, _out, data = out[0].split(" ")
    got = bytes.fromhex(data) if data != "-" else b""
    problems = []
    if got != bytes(asset.le):
        diff = [i for i in range(min(len(got), len(asset.le))) if got[i] != asset.le[i]]
        problems.append("bytes differ first at +0x%X (got %s, want %s)" % (
            diff[0] if diff else len(got), got[diff[0]:diff[0] + 8].hex() if diff else "", bytes(asset.le[diff[0]:diff[0] + 8]).hex() if diff else ""))
    if expected_class is not None and cls != str(expected_class):
        problems.append("class %s, want %s" % (cls, expected_class))
    want = "".join("native: %s: %s\n" % (context, m) for m in messages)
    if verbose == 0 and err != want:
        problems.append("messages %r, want %r" % (err, want))
    if problems:
        FAILURES.append("%s: %s" % (title, "; ".join(problems)))
    return out, err


# ---- Gzip names (the class comes from the member's name) ----

def display_list(words, tail=b""):
    a = Asset()
    a.fields("w" * len(words), words)
    return a.raw(tail)


def gzip_cases():
    dl = display_list(seqw(5), b"\x01\x02\x03")
    check("a _dl member is class 1", "gzip", gzip_header("vehicle_00_dl").hex(), dl, 1)
    check("a _dl name not in the table is class 1", "gzip", gzip_header("nowhere_dl").hex(), display_list(seqw(3)), 1)
    check("the name stops at its first dot", "gzip", gzip_header("level_03_dl.bin").hex(), display_list(seqw(2)), 1)
    check("the name follows the extra field", "gzip", gzip_header("level_03_dl", extra=b"xyz").hex(), display_list(seqw(2)), 1)
    check("a member starting one byte late", "gzip", gzip_header("model_000_dl", skip_byte=True).hex(), display_list(seqw(2)), 1)
    plain = Asset().raw(bytes(range(32)))
    check("a plain row converts nothing", "gzip", gzip_header("textures").hex(), plain, 0)
    check("an unknown name converts nothing", "gzip", gzip_header("no_such_asset").hex(), Asset().raw(bytes(range(16))), 0)
    short = Asset().raw(b"\x01\x02\x03")
    check("a display list shorter than a word", "gzip", gzip_header("vehicle_00_dl").hex(), short, 1)
    # A member without a name: nothing converted, logged as gzip@ and its address.
    nameless = Asset().raw(bytes(range(8)))
    out, err = check("a member without a name converts nothing", "gzip", gzip_header(None).hex(), nameless, 0, verbose=2)
    member = out[0].split(" ")[1]
    want = "load: gzip gzip@%s (class 0) -> %s (8)\n" % (member, out[0].split(" ")[2])
    if err != want:
        FAILURES.append("nameless member log %r, want %r" % (err, want))


# ---- Class 2: VehicleModel ----

def vehicle_model(parts_overrun=False, spheres_overrun=False, source_after_table=False):
    a = Asset()
    header_at = 0
    a.raw(bytes(76))  # the 19 header words, filled in at the end
    offsets = [0] * 19
    # [word 0, word 1): parts, a head "hhhh" then L words (L = last field).
    offsets[0] = len(a)
    for i, longs in enumerate((2, 0, 1)):
        a.fields("hhhh", seq(3, 10 * i) + [longs])
        a.fields("w" * longs, seqw(longs, 10 * i))
    if parts_overrun:
        a.fields("hhhh", [1, 2, 3, 5], convert=False)
        a.raw(bytes(8))  # 2 of the 5 words announced
    # [word 1, word 2): "hh", then heads "hhhhhh" and L words.
    offsets[1] = len(a)
    a.fields("hh", [0x0102, 0x0304])
    for i, longs in enumerate((1, 3)):
        a.fields("hhhhhh", seq(5, 20 + i) + [longs])
        a.fields("w" * longs, seqw(longs, 20 + i))
    if spheres_overrun:
        a.fields("hhhhhh", seq(5, 40) + [9], convert=False)
        a.raw(bytes(4))
    # [word 2, word 3): count c = 2, L = 1 word, then c 20-byte records and one more left alone.
    offsets[2] = len(a)
    a.fields("hh", [2, 1]).fields("w", seqw(1, 30))
    record(a, "hhhhhhhhhbb", 31)
    record(a, "hhhhhhhhhbb", 32)
    record(a, "hhhhhhhhhbb", 33, convert=False)
    # [word 3, word 4): c = 1, L = 0 (or, laid out by another tool, after
    # the animations, where its count alone bounds it).
    if not source_after_table:
        offsets[3] = len(a)
        a.fields("hh", [1, 0])
        record(a, "hhhhhhhhhbb", 34)
    # Animation table at word 4: 32 offsets from word 4, two distinct.
    offsets[4] = table = len(a)
    first = 64
    a.fields("h" * 32, [first, 0] * 16)
    # Animation at table + 64: K = 2 keys, rates, N = 2 bones, padded to
    # (A + K + 5) & ~3, then N records of 2 words and 20K bytes of halves.
    anim = table + first
    a.fields("b", [2], convert=False).raw(b"\x05\x06").fields("b", [2], convert=False)
    a.pad_to((anim + 2 + 5) & ~3)
    for bone in range(2):
        a.fields("ww", seqw(2, 50 + bone)).fields("h" * 20, seq(20, 60 + bone))
    # Animation two: K = 1, N = 1; it starts on a multiple of 4 so that its
    # padding ends at A + 4 (not at the multiple of 4 after A + 6).
    a.pad_to((len(a) + 3) & ~3)
    second = len(a) - table
    for i in range(1, 32, 2):
        a.be[table + 2 * i:table + 2 * i + 2] = struct.pack(">H", second)
        a.le[table + 2 * i:table + 2 * i + 2] = struct.pack("<H", second)
    a.fields("b", [1], convert=False).raw(b"\x07").fields("b", [1], convert=False).raw(b"\x00")
    assert len(a) == ((table + second + 1 + 5) & ~3)
    a.fields("ww", seqw(2, 70)).fields("h" * 10, seq(10, 71))
    if source_after_table:
        offsets[3] = len(a)
        a.fields("hh", [1, 0])
        record(a, "hhhhhhhhhbb", 34)
        record(a, "hhhhhhhhhbb", 35, convert=False)
    # [word 5, word 6): 16-byte vertices.
    offsets[5] = len(a)
    record(a, "hhhhhhbbbb", 80)
    record(a, "hhhhhhbbbb", 81)
    # [word 6, word 7): whole words, the 2 bytes left over stay.
    offsets[6] = len(a)
    a.fields("www", seqw(3, 90)).raw(b"\x0A\x0B")
    end = len(a)
    # Words 7-18 point into the display list that follows.
    for k in range(7, 19):
        offsets[k] = end + 16 * (k - 7)
    for k, v in enumerate(offsets):
        a.put_word(header_at + 4 * k, v)
    return a


def vehicle_cases():
    check("VehicleModel: every section", "gzip", gzip_header("vehicle_03").hex(), vehicle_model(), 2)
    check("VehicleModel: a collision-triangle source after the animation table", "gzip",
          gzip_header("vehicle_03").hex(), vehicle_model(source_after_table=True), 2)
    a = vehicle_model(parts_overrun=True)
    # The offending record's 8 bytes of words end the parts section.
    first_bad = struct.unpack(">I", bytes(a.be[4:8]))[0] - 8
    check("VehicleModel: a part record past its section", "gzip", gzip_header("vehicle_03").hex(), a, 2,
          ["parts: record past its section at +0x%X" % first_bad], "vehicle_03")
    a = vehicle_model(spheres_overrun=True)
    bad = struct.unpack(">I", bytes(a.be[8:12]))[0] - 4
    check("VehicleModel: a sphere record past its section", "gzip", gzip_header("vehicle_03").hex(), a, 2,
          ["0x04: record past its section at +0x%X" % bad], "vehicle_03")
    short = Asset().fields("wwwww", seqw(5)).raw(b"\x01\x02")
    check("VehicleModel: a short header", "gzip", gzip_header("vehicle_03").hex(), short, 2,
          ["conversion past the end (+0x0, 0x4C bytes)"], "vehicle_03")


# ---- Class 3: Model ----

def model():
    a = Asset()
    a.fields("hhbbbbwbbh", layout_values("hhbbbbwbbh", 1))
    a.raw(bytes(64))
    offsets = [0] * 20
    a.pad_to(80)
    record(a, "hhhhhhbbbb", 2)
    record(a, "hhhhhhbbbb", 3)
    offsets[7] = len(a)
    record(a, "hhh", 4)
    record(a, "hhh", 5)
    offsets[8] = len(a)
    record(a, "h", 6)
    offsets[9] = len(a)
    record(a, "hhhhhhhhhbb", 7)
    # Texture groups: a 16-byte head "wbbbbwhh" with its count n at +4; n - 1
    # words from +16 when n >= 2; next at +12 + 4n (+16 when n is 0).
    offsets[10] = len(a)
    a.fields("wbbbbwhh", [0x11223344, 3, 1, 2, 3, 0x55667788, 0x99AA, 0xBBCC]).fields("ww", seqw(2, 8))
    a.fields("wbbbbwhh", [0x01020304, 1, 0, 0, 0, 0x05060708, 0x090A, 0x0B0C])
    a.fields("wbbbbwhh", [0x0D0E0F10, 0, 0, 0, 0, 0x11121314, 0x1516, 0x1718])
    offsets[11] = len(a)
    record(a, "hhhbb", 9)
    offsets[12] = len(a)
    record(a, "wwwwwwwwwwwhhbbbbbbbb", 10)
    offsets[13] = len(a)
    record(a, "wwwwwwwwwwwhhbbbbbbbb", 11)
    record(a, "wwwwwwwwwwwhhbbbbbbbb", 12)
    # GroupDls: a count word n, n "hbb", four words; next at R + 20 + 4n.
    offsets[14] = len(a)
    a.fields("w", [2]).fields("hbbhbb", [0x1234, 1, 2, 0x5678, 3, 4]).fields("wwww", seqw(4, 13))
    a.fields("w", [0]).fields("wwww", seqw(4, 14))
    offsets[15] = len(a)
    record(a, "h", 15)
    record(a, "h", 16)
    offsets[16] = len(a)
    record(a, "h", 17)
    offsets[17] = len(a)
    a.raw(b"\x01\x02\x03\x04\x05")  # support records: not converted
    offsets[18] = len(a)
    a.raw(bytes(range(25)))
    offsets[19] = len(a)
    end = len(a)
    for k in (4, 5, 6):
        offsets[k] = end + 8 * k
    for k in range(4, 20):
        a.put_word(4 * k, offsets[k])
    return a


def model_cases():
    check("Model: every section", "gzip", gzip_header("model_010").hex(), model(), 3)
    a = Asset().fields("hhbbbbwbbh", layout_values("hhbbbbwbbh", 3)).fields("wwwww", seqw(5)).raw(b"\x01\x02\x03")
    check("Model: shorter than its header", "gzip", gzip_header("model_010").hex(), a, 3,
          ["conversion past the end (+0x10, 0x40 bytes)"], "model_010")


# ---- Class 4: LevelHeader ----

def level(bad_group=False):
    a = Asset()
    a.fields("hhhhhhhhhhhhww", layout_values("hhhhhhhhhhhhww", 1))
    a.raw(bytes(168))
    w = [0] * 50
    record(a, "hhhhhhbbbb", 2)  # [200, word 8): vertices
    simple = {8: "hhhh", 9: "hhhhhhhhhh", 10: "hhhh", 13: "hhh", 14: "hhhbbhh", 16: "hhhhh",
              17: "hhhhh", 18: "hh", 19: "hhhh", 22: "hbbbbbb", 23: "hhhhbbhh"}
    for k in range(8, 30):
        w[k] = len(a)
        if k in simple:
            record(a, simple[k], 10 * k)
            record(a, simple[k], 10 * k + 1)
            a.raw(b"\x77")  # a partial record stays
        elif k == 11:
            # Animated textures: head "wbbbbhh", count n at +4, n - 1 words from +12.
            a.fields("wbbbbhh", [0x01020304, 3, 9, 9, 9, 0x0506, 0x0708]).fields("ww", seqw(2, 5))
            a.fields("wbbbbhh", [0x11121314, 0, 9, 9, 9, 0x1516, 0x1718])
            a.fields("wbbbbhh", [0x21222324, 1, 9, 9, 9, 0x2526, 0x2728])
        elif k == 12:
            # Terrain groups: a word v (the group's end from the section start).
            start = len(a)
            a.fields("w", [4 + 40])
            record(a, "hhhhhhhhhbb", 1)
            record(a, "hhhhhhhhhbb", 2)
            if bad_group:
                a.fields("w", [len(a) - start])  # ends where it starts: backwards
                a.raw(bytes(20))
            else:
                a.fields("w", [len(a) - start + 4 + 20])
                record(a, "hhhhhhhhhbb", 3)
        elif k == 15:
            a.fields("h", [2])
            record(a, "hhhh", 1)
            record(a, "hhhh", 2)
            a.fields("h", [2])
            a.fields("hhhbbh", [0x1111, 0x2222, 0x3333, 4, 1, 0x5555]).raw(bytes(range(22)))
            a.fields("hhhbbh", [0x6666, 0x7777, 0x8888, 9, 0, 0x9999])
        elif k == 20:
            a.raw(bytes(range(18)))  # spawn list: stays
        elif k == 21:
            a.raw(bytes(range(9)))
        elif k in (24, 25):
            a.raw(bytes(range(k)))
        elif k == 26:
            # Trigger chain: mode a at +1, count b at +2.
            a.raw(b"\x01\x01\x02").raw(b"\xAA\xBB\xCC\xDD")  # a != 0: 2b bytes
            a.raw(b"\x01").raw(bytes(21)).raw(b"\x02\x10\x11")
            a.raw(b"\x02\x00\x01").raw(bytes(range(12))).fields("w", [0x0A0B0C0D])
            a.raw(b"\x00").raw(b"\x00")
        elif k in (27, 28):
            start = len(a)
            a.fields("w", [4 + 7]).raw(bytes(range(7)))
            a.fields("w", [len(a) - start + 4]).raw(b"")
        elif k == 29:
            # Floor groups up to word 40: count, records of 40 bytes of halves,
            # a word m and m 68-byte sub-records; 0xFFFF first ends the list.
            a.fields("w", [1])
            a.fields("h" * 20, [0x0102] + seq(19, 3)).fields("w", [1])
            record(a, "hhhhhhhhhbbwwwwwwwwwwww", 4)
            a.fields("h" * 20, [0xFFFF] + seq(19, 5)).fields("w", [0])
            a.raw(bytes(range(44)))  # after the last record: stays
    for k in range(40, 49):
        w[k] = len(a)
        a.fields("w" * (k - 39), seqw(k - 39, k))
        if k < 48:
            a.raw(b"\x01\x02")  # left over bytes stay
    end = len(a)
    for k in range(30, 40):
        w[k] = end + 0x40 * (k - 29)
    w[49] = 0xC0DEC0DE
    for k in range(8, 50):
        a.put_word(4 * k, w[k])
    return a


def level_cases():
    check("LevelHeader: every section", "gzip", gzip_header("level_07").hex(), level(), 4)
    a = level(bad_group=True)
    w12 = struct.unpack(">I", bytes(a.be[48:52]))[0]
    check("LevelHeader: a group ending before its own start", "gzip", gzip_header("level_07").hex(), a, 4,
          ["a group ends outside its section at +0x%X" % (w12 + 44)], "level_07")


# ---- Class 10: the demo file ----

def demo(block, convert_block):
    a = Asset()
    record(a, "hhbbbbhbb", len(block) % 7)
    a.raw(bytes((i * 13) & 0xFF for i in range(5120)))
    a.fields("h", [len(block)])
    if convert_block:
        b = Asset()
        b.fields("w" * 19, seqw(19)).fields("hh", seq(2)).fields("bb", [1, 2]).fields("h" * 34, seq(34, 3))
        b.raw(bytes(range(16))).fields("www", seqw(3, 30))
        b.raw(bytes(len(block) - len(b)))
        a.be += b.be
        a.le += b.le
    else:
        a.raw(block)
    if len(a) % 2:
        a.raw(b"\xFE")
    return a


def demo_cases():
    a = Asset()
    for part in (demo(bytes(181), True), demo(bytes(range(100)), False), demo(bytes(178), True)):
        a.be += part.be
        a.le += part.le
    check("demo file: three demos, a 100-byte vehicle block stays", "gzip", gzip_header("attract").hex(), a, 10)
    check("demo file: shorter than a demo", "gzip", gzip_header("attract").hex(), Asset().raw(bytes(5133)), 10)


# ---- PI reads: texture table, model table, sequence file ----

def rom_cases():
    tt = ROWS["texture_table"][0]
    a = Asset()
    for i in range(3):
        record(a, "whh", i)
    a.raw(b"\x01\x02\x03")
    check("texture table from a record's start", "rom", "%X" % tt, a)
    b = Asset()
    for i in range(2):
        record(b, "whh", i)
    check("texture table from the second record", "rom", "%X" % (tt + 8), b)
    c = Asset().raw(bytes(range(16)))
    check("texture table from 4 bytes into a record", "rom", "%X" % (tt + 4), c, None,
          ["the texture table from +0x4"], "rom:texture_table")
    mt = ROWS["model_table"][0]
    check("model table: whole words", "rom", "%X" % mt, Asset().fields("wwww", seqw(4)).raw(b"\x01\x02"))
    seq_start = ROWS["sequences"][0]
    check("sequence file header", "rom", "%X" % seq_start, Asset().fields("hh", [1, 40]).fields("www", seqw(3)).raw(b"\x09\x08"))
    check("sequence file header, 4 bytes", "rom", "%X" % seq_start, Asset().fields("hh", [1, 40]))
    check("sequence of 40 bytes: all words", "rom", "%X" % (seq_start + 0x100), Asset().fields("w" * 10, seqw(10)))
    check("sequence of 200 bytes: the first 68", "rom", "%X" % (seq_start + 0x100),
          Asset().fields("w" * 17, seqw(17)).raw(bytes(range(132))))
    check("a plain row is not converted", "rom", "%X" % ROWS["textures"][0], Asset().raw(bytes(range(12))))
    # A read running on past the model table's end converts only the table's bytes.
    mt_end = ROWS["model_table"][1]
    check("a read past its row converts only its row", "rom", "%X" % (mt_end - 8),
          Asset().fields("ww", seqw(2)).raw(bytes(range(8))))


# ---- LZSS: static display list, bank files ----

def lzss_cases():
    sd = ROWS["static_data"][0]
    a = Asset().fields("h" * 8, seq(8)).fields("w" * 5, seqw(5)).raw(b"\x01")
    check("static display list", "lzss", "%X" % (0xB0000000 | sd), a, 9)
    check("an address no row holds", "lzss", "%X" % 0x900000, Asset().raw(bytes(range(12))), 0)
    check("a plain row by LZSS", "lzss", "%X" % ROWS["music_tbl"][0], Asset().raw(bytes(range(12))), 0)


def bank_file(instrument_overrun=False, book_overrun=False):
    a = Asset()
    a.raw(b"B1").fields("h", [1], convert=False)
    a.fields("w", [0], convert=False)  # bank 0's offset, set below
    a.raw(bytes(4))
    bank = len(a)
    a.put_word(4, bank, convert=False)
    a.fields("h", [2], convert=False).raw(bytes(6))
    a.fields("w", [0], convert=False)  # no percussion
    slots = len(a)
    a.fields("ww", [0, 0], convert=False)
    # Instrument 0: two sounds sharing one envelope.
    inst0 = len(a)
    a.raw(bytes(14)).fields("h", [2], convert=False)
    snd_slots = len(a)
    a.fields("ww", [0, 0], convert=False)
    snd0 = len(a)
    a.fields("www", [0, 0, 0], convert=False).raw(bytes(4))
    snd1 = len(a)
    a.fields("www", [0, 0, 0], convert=False).raw(bytes(4))
    env = len(a)
    a.fields("wwwbbbb", [0x01020304, 0x05060708, 0x090A0B0C, 1, 2, 3, 4])
    keymap = len(a)
    a.raw(bytes(range(6)))
    # ADPCM wave table (type 0) with a loop and a book.
    wave0 = len(a)
    a.raw(bytes(8)).fields("b", [0], convert=False).raw(bytes(3)).fields("ww", [0, 0], convert=False)
    loop0 = len(a)
    a.fields("wwwhhhhhhhhhhhhhhhh", layout_values("wwwhhhhhhhhhhhhhhhh", 5))
    book0 = len(a)
    order, predictors = (2, 2) if not book_overrun else (2, 200)
    a.fields("ww", [order, predictors])
    if not book_overrun:
        a.fields("h" * (order * predictors * 8), seq(order * predictors * 8))
    else:
        a.raw(bytes(range(40)))
    # A raw wave table (type 1) with a loop of three words.
    wave1 = len(a)
    a.raw(bytes(8)).fields("b", [1], convert=False).raw(bytes(3)).fields("ww", [0, 0], convert=False)
    loop1 = len(a)
    a.fields("www", seqw(3, 7))
    # Instrument 1 points at sound 0 again (already visited) and at its own sound.
    inst1 = len(a)
    count1 = 2 if not instrument_overrun else 40
    a.raw(bytes(14)).fields("h", [count1], convert=False)
    inst1_slots = len(a)
    a.fields("ww", [snd0, 0], convert=False)
    snd2 = len(a)
    a.fields("www", [env, 0, wave1], convert=False).raw(bytes(4))
    a.put_word(inst1_slots + 4, snd2, convert=False)
    a.put_word(slots, inst0, convert=False)
    a.put_word(slots + 4, inst1, convert=False)
    a.put_word(snd_slots, snd0, convert=False)
    a.put_word(snd_slots + 4, snd1, convert=False)
    a.put_word(snd0, env, convert=False)
    a.put_word(snd0 + 4, keymap, convert=False)
    a.put_word(snd0 + 8, wave0, convert=False)
    a.put_word(snd1, env, convert=False)
    a.put_word(snd1 + 8, wave1, convert=False)
    a.put_word(wave0 + 12, loop0, convert=False)
    a.put_word(wave0 + 16, book0, convert=False)
    a.put_word(wave1 + 12, loop1, convert=False)
    if instrument_overrun:
        # Sound 2 and the wave table's loop stay as stored.
        a.le[snd2:] = a.be[snd2:]
    return a, inst1, book0


def many_sounds_bank(count):
    """One instrument of count sounds, each with its own envelope, and one more
    sound sharing the last envelope, first seen after 4096 other records:
    every envelope is converted exactly once."""
    a = Asset()
    a.raw(b"B1").fields("h", [1], convert=False).fields("w", [12], convert=False).raw(bytes(4))
    a.fields("h", [1], convert=False).raw(bytes(6)).fields("w", [0], convert=False)
    a.fields("w", [len(a) + 4], convert=False)
    inst = len(a)
    a.raw(bytes(14)).fields("h", [count + 1], convert=False)
    slots = len(a)
    a.raw(bytes(4 * (count + 1)))
    sounds = []
    for i in range(count):
        sounds.append(len(a))
        a.fields("www", [0, 0, 0], convert=False).raw(bytes(4))
    envs = []
    for i in range(count):
        envs.append(len(a))
        a.fields("wwwbbbb", [0x01000000 + i, 0x02000000 + i, 0x03000000 + i, 1, 2, 3, 4])
    shared = len(a)
    a.fields("www", [0, 0, 0], convert=False).raw(bytes(4))
    for i in range(count):
        a.put_word(slots + 4 * i, sounds[i], convert=False)
        a.put_word(sounds[i], envs[i], convert=False)
    a.put_word(slots + 4 * count, shared, convert=False)
    a.put_word(shared, envs[-1], convert=False)
    assert inst and 2 + 2 * count > 4096
    return a


def bank_cases():
    ctl = "%X" % ROWS["music_ctl"][0]
    a, _inst1, _book = bank_file()
    check("bank file: shared envelope, loops and book once each", "lzss", ctl, a, 7)
    a, inst1, _book = bank_file(instrument_overrun=True)
    check("bank file: an instrument past the end", "lzss", ctl, a, 7,
          ["an instrument past the end at +0x%X" % inst1], "lzss:music_ctl")
    a, _inst1, book = bank_file(book_overrun=True)
    check("bank file: an ADPCM book past the end", "lzss", ctl, a, 7,
          ["an ADPCM book past the end at +0x%X" % book], "lzss:music_ctl")
    not_bank = Asset().raw(b"B2" + bytes(range(30)))
    check("a file not starting with B1 stays", "lzss", "%X" % ROWS["sfx_ctl"][0], not_bank, 7)
    check("bank file: more than 4096 records, each converted once", "lzss", ctl, many_sounds_bank(2100), 7)


# ---- EEPROM field widths ----

def eeprom_cases():
    a = Asset().raw(b"\x01\x02").fields("h", [0x0A0B]).raw(b"\x0C\x0D\x0E\x0F").fields("ww", [0x10111213, 0x14151617])
    check("EEPROM bytes 8-23", "eeprom", "8", a)
    check("EEPROM bytes 18-21: the word at 20 does not fit", "eeprom", "12", Asset().raw(b"\x12\x13\x14\x15"))
    check("EEPROM 16-bit area", "eeprom", "100", Asset().fields("hhhh", seq(4)))
    b = Asset().raw(bytes(range(8))).fields("d", [0x0102030405060708]).raw(bytes(range(8)))
    check("EEPROM tail: one 64-bit field at 504", "eeprom", "1F0", b)
    check("EEPROM word at 240", "eeprom", "F0", Asset().fields("w", [0x01020304]).raw(b"\x05\x06\x07\x08"))


# ---- The message limit ----

def message_limit_case():
    tt = ROWS["texture_table"][0]
    lines = [request("rom", "%X" % (tt + 4), bytes(8)) for _ in range(51)]
    out, err = run_tool(lines)
    printed = err.count("native: rom:texture_table: the texture table from +0x4\n")
    if printed != 50 or err.count("\n") != 50:
        FAILURES.append("message limit: %d lines printed, want 50" % err.count("\n"))
    if out[-1] != "messages 51":
        FAILURES.append("message limit: counted %s, want 51" % out[-1])


def main():
    if not os.path.exists(TOOL):
        print("missing %s" % TOOL, file=sys.stderr)
        return 1
    for cases in (gzip_cases, vehicle_cases, model_cases, level_cases, demo_cases, rom_cases, lzss_cases,
                  bank_cases, eeprom_cases, message_limit_case):
        cases()
    for f in FAILURES:
        print("FAIL " + f, file=sys.stderr)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
