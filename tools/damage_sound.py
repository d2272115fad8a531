#!/usr/bin/env python3
"""Makes damaged copies of the synthetic image's sound data: the two bank
files, their sample tables and the sequence file, cut, with counts past
their end, offsets out of range and loops that never advance.

    python3 tools/damage_sound.py IMAGE OUT_FOLDER

IMAGE is the synthetic image (tools/make_image.py); OUT_FOLDER gets one
image a damage, named after it, and a list.txt of their names. A test may
import the module and use DAMAGE and damaged() instead.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_image as mi  # noqa: E402
import rom_segments  # noqa: E402

SEGMENTS = {name: (start, end) for start, end, _cls, name in rom_segments.rows()}
FAR = 0x7FFFFFF0  # an offset far past any file and the image


BANK_FILES = {}


def bank_file(name):
    if not BANK_FILES:
        BANK_FILES.update((ctl, made[1]) for ctl, made in mi.bank_files().items())
    return bytearray(BANK_FILES[name])


def put(data, at, fmt, *values):
    struct.pack_into(">" + fmt, data, at, *values)
    return data


def first_bank(data):
    return struct.unpack_from(">I", data, 4)[0]


def first_instrument(data):
    bank = first_bank(data)
    return struct.unpack_from(">I", data, bank + 12)[0]


def first_sound(data):
    inst = first_instrument(data)
    return struct.unpack_from(">I", data, inst + 16)[0]


def first_wave(data):
    return struct.unpack_from(">I", data, first_sound(data) + 8)[0]


def first_wave_with(data, field):
    """The first wave of the first instrument whose word at field (12: its
    loop, 16: its ADPCM book) is set: (wave, that word)."""
    inst = first_instrument(data)
    count = struct.unpack_from(">H", data, inst + 14)[0]
    for i in range(count):
        sound = struct.unpack_from(">I", data, inst + 16 + 4 * i)[0]
        wave = struct.unpack_from(">I", data, sound + 8)[0]
        value = struct.unpack_from(">I", data, wave + field)[0]
        if value:
            return wave, value
    raise ValueError("no wave with a word at +%d" % field)


def first_looped_wave(data):
    """The first wave with a loop record: (wave, loop)."""
    return first_wave_with(data, 12)


def first_book(data):
    return first_wave_with(data, 16)[1]


# Bank damage: (name, function of the unpacked bank file -> damaged file).
BANK_DAMAGE = [
    ("cut to its first 3 bytes", lambda d: d[:3]),
    ("cut in half", lambda d: d[:len(d) // 2]),
    ("not a bank file", lambda d: put(d, 0, "2s", b"XX")),
    ("a bank count past the end", lambda d: put(d, 2, "H", 0x7FFF)),
    ("a bank offset out of range", lambda d: put(d, 4, "I", FAR)),
    ("an instrument count past the end", lambda d: put(d, first_bank(d), "H", 0xFFFF)),
    ("an instrument offset out of range", lambda d: put(d, first_bank(d) + 12, "I", FAR)),
    ("a sound count past the end", lambda d: put(d, first_instrument(d) + 14, "H", 0xFFFF)),
    ("a sound offset out of range", lambda d: put(d, first_instrument(d) + 16, "I", FAR)),
    ("a wave past its sample table", lambda d: put(d, first_wave(d), "I", FAR)),
    ("a wave of a negative length", lambda d: put(d, first_wave(d) + 4, "i", -0x10000)),
    ("a wave of a huge length", lambda d: put(d, first_wave(d) + 4, "i", 0x7FFFFFF0)),
    ("a loop ending before it starts", lambda d: put(d, first_looped_wave(d)[1], "ii", 3000, 10)),
    ("a loop past its wave", lambda d: put(d, first_looped_wave(d)[1], "ii", 0x7FFFFF00, 0x7FFFFFF0)),
    ("a book of a huge order", lambda d: put(d, first_book(d), "ii", 0x7FFFFFFF, 0x7FFFFFFF)),
    ("a bank pointing at itself", lambda d: put(d, first_bank(d) + 12, "I", first_bank(d))),
]


def sequence_file():
    return bytearray(mi.sequences_blob())  # the tunes are made once, at import


def every_entry(d, field, value):
    count = struct.unpack_from(">H", d, 2)[0]
    for i in range(count):
        put(d, 4 + 8 * i + field, "I", value)
    return d


def every_tune(tune_image):
    """The sequence file with each tune replaced by tune_image."""
    return bytearray(mi.sequences_blob([bytes(tune_image)] * mi.TUNE_COUNT))


def tune_without_time():
    t = mi.Track().loop_start(0).mark("top").note(0, 0, 60, 100, 0).loop_end(0, 0xFF, "top").end()
    return mi.sequence_image([t], 96)


def tune_of_junk():
    state, junk = 99991, bytearray()
    for _ in range(400):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        junk.append((state >> 16) & 0xFF)
    return struct.pack(">16II", 68, *([0] * 15), 96) + bytes(junk)


# Sequence damage: (name, function of the sequence file -> damaged file).
SEQUENCE_DAMAGE = [
    ("a sequence count past the end", lambda d: put(d, 2, "H", 0x7FFF)),
    ("a negative sequence count", lambda d: put(d, 2, "H", 0x8000)),
    ("sequences longer than the buffer", lambda d: every_entry(d, 4, mi.SEQUENCE_MAX * 64)),
    ("sequence offsets out of range", lambda d: every_entry(d, 0, FAR)),
    ("track offsets past the sequence", lambda d: every_tune(struct.pack(">16II", *([0xFFF0] * 16), 96))),
    ("a division of 0", lambda d: every_tune(mi.sequence_image([mi.Track().note(0, 0, 60, 100, 96).end(0)], 0))),
    ("a loop without time", lambda d: every_tune(tune_without_time())),
    ("tracks of junk", lambda d: every_tune(tune_of_junk())),
    ("cut to its count", lambda d: d[:4]),
]


def packed_segment(name, data):
    start, end = SEGMENTS[name]
    packed = mi.lzss_stream(bytes(data), mi.BANK_RING_BITS)
    if len(packed) > end - start:
        raise ValueError("%s: the damaged bank packs to 0x%X bytes, more than 0x%X" % (name, len(packed),
                                                                                   end - start))
    return packed + bytes(end - start - len(packed))


def plain_segment(name, data):
    start, end = SEGMENTS[name]
    if len(data) > end - start:
        raise ValueError("%s: 0x%X bytes, more than 0x%X" % (name, len(data), end - start))
    return bytes(data) + bytes(end - start - len(data))


def damages():
    """Every damage: (its name, {segment: its damaged bytes})."""
    out = []
    for ctl in ("music_ctl", "sfx_ctl"):
        for name, damage in BANK_DAMAGE:
            out.append(("%s: %s" % (ctl, name), {ctl: packed_segment(ctl, damage(bank_file(ctl)))}))
        start, end = SEGMENTS[ctl]
        out.append(("%s: a packed stream of ones" % ctl, {ctl: b"\xff" * (end - start)}))
    for tbl in ("music_tbl", "sfx_tbl"):
        start, end = SEGMENTS[tbl]
        out.append(("%s: a sample table of ones" % tbl, {tbl: b"\xff" * (end - start)}))
    for name, damage in SEQUENCE_DAMAGE:
        out.append(("sequences: %s" % name, {"sequences": plain_segment("sequences", damage(sequence_file()))}))
    return out


def damaged(image, segments):
    """image with segments ({name: bytes}) put in their places."""
    out = bytearray(image)
    for name, data in segments.items():
        start, end = SEGMENTS[name]
        out[start:end] = data
    return bytes(out)


def file_name(name):
    return "".join(c if c.isalnum() else "_" for c in name).strip("_") + ".z64"


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        image = f.read()
    os.makedirs(argv[2], exist_ok=True)
    names = []
    for name, segments in damages():
        with open(os.path.join(argv[2], file_name(name)), "wb") as f:
            f.write(damaged(image, segments))
        names.append("%s\t%s" % (file_name(name), name))
    with open(os.path.join(argv[2], "list.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
