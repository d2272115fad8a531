#!/usr/bin/env python3
"""Builds a synthetic ROM image: 8 MB in the console's byte order (z64), laid
out by the ROM segment table (data/rom_segments.csv), so that the program
boots as far as its built subsystems go without the real game.

    python3 tools/make_image.py OUT.z64

Its SHA-1 is not the supported release's: run it with PORT_ROM_ANY=1.

What it holds:
- the header (the z64 magic word and a title saying what the image is);
- both code modules, hd_code and hd_front_end, each as a text and a data gzip
  member filling its segment exactly (a comment field pads the header), so
  that the game's loader finds the data member right behind the text member;
  the front end's text inflates to 0x21040 bytes, its data to its
  0x8E50-byte initialised-data window;
- in the modules' data, a recognisable pattern at each of the boot fill's 72
  asset sources (ASSETS below): plain rows a numbered byte pattern, vertex
  rows valid vertices, display-list rows valid lists whose patched commands
  load the rows the fill points them at;
- the static display list as an LZSS stream (10-bit ring): its 16-byte head
  of zeros, a set-up list of four commands and an end, and a lone end (the
  level frames' set-up calls at widened offsets 0x10 and 0x60);
- each of the 60 levels as its two gzip members filling their rows: a
  200-byte header of zeros and a display list of a pipe sync and an end.
Every other byte is zero.

Extending it: SEGMENTS maps a segment name to the function that makes its
bytes (one function per kind of segment); a later subsystem adds its rows
there, and the module data builders take further fixed data by module offset.
Other tools and tests import it for ASSETS, PATCHES and the pattern functions.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rom_segments  # noqa: E402

ROM_SIZE = 0x800000

# The module image of the boot fill: console RAM addresses less 0x80000000.
MODULE_IMAGE_SIZE = 0x400000
RAM_BASE = 0x80000000
MODULES = {
    # name: (offset in the module image, text bytes, data bytes)
    "hd_code": (0x2447C0, 0xA5740, 0x17200),
    "hd_front_end": (0x1E7000, 0x21040, 0x8E50),
}

# Row kinds of the boot fill.
PLAIN, VERTICES, DISPLAY_LIST = 0, 1, 2


def _run(count, source, step, length, kind):
    return [(source + step * i, length, kind) for i in range(count)]


# The boot fill's asset rows in order: (source offset, length, kind).
ASSETS = (
    _run(1, 0x2E9FB0, 0, 0x40, VERTICES)          # 0 bonus-item billboard
    + _run(31, 0x2E9FF0, 0x500, 0x500, PLAIN)     # 1-31 bonus-item pictures
    + [(0x2F97B0, 0x100, VERTICES),                  # 32 pop-up window vertices
       (0x2F98B0, 0x80, DISPLAY_LIST),               # 33 pop-up window list
       (0x2F99C0, 0x40, VERTICES)]                   # 34 beacon vertices
    + _run(2, 0x2F9A00, 0x400, 0x400, PLAIN)     # 35-36 beacon pictures
    + [(0x2FA820, 0x80, VERTICES),                   # 37 sky backdrop
       (0x2FA8B0, 0x80, VERTICES),                   # 38 full-screen overlay
       (0x2FA940, 0x400, PLAIN),                     # 39 target marker picture
       (0x2FAD50, 0x1000, PLAIN),                    # 40 hint panel picture
       (0x2FBD50, 0x80, VERTICES),                   # 41 hint panel vertices
       (0x2FBEE0, 0x180, VERTICES),                  # 42 blur vertices
       (0x2FC528, 0x40, VERTICES),                   # 43 trigger objects
       (0x2FC568, 0x40, VERTICES),                   # 44 flash overlay
       (0x2FC5B0, 0x100, PLAIN),                     # 45 radar picture data
       (0x2FC6B0, 0x800, PLAIN),                     # 46 radar picture
       (0x2FCEB0, 0x800, PLAIN),                     # 47 target arrow picture
       (0x2FD6B0, 0x100, PLAIN)]                     # 48 radar picture data
    + _run(2, 0x2FD7B0, 0x40, 0x40, VERTICES)    # 49-50 radar quads
    + [(0x2FD830, 0x180, VERTICES),                  # 51 radar vertices
       (0x2FD9B8, 0xA0, VERTICES),                   # 52 target arrow model
       (0x2FDA80, 0x40, VERTICES),                   # 53 particles
       (0x2FDC08, 0x140, DISPLAY_LIST),              # 54 explosive list 1
       (0x2FDD48, 0x140, VERTICES),                  # 55 its vertices
       (0x2FDE98, 0x140, DISPLAY_LIST),              # 56 explosive list 2
       (0x2FDFD8, 0x140, VERTICES),                  # 57 its vertices
       (0x2FE128, 0x140, DISPLAY_LIST),              # 58 explosive list 3
       (0x2FE268, 0x140, VERTICES),                  # 59 its vertices
       (0x2FE3C0, 0x280, DISPLAY_LIST),              # 60 projectile list
       (0x2FE640, 0x320, VERTICES),                  # 61 projectile vertices
       (0x2FF738, 0x800, PLAIN),                     # 62 shock-ring picture
       (0x2FFF38, 0xB30, VERTICES),                  # 63 shock-ring vertices
       (0x300A68, 0x5D8, DISPLAY_LIST),              # 64 shock-ring list
       (0x208380, 0x80, VERTICES),                   # 65 player-select vertices
       (0x208400, 0x48, DISPLAY_LIST)]               # 66 player-select list
    + _run(5, 0x2084F0, 0xB38, 0xAB8, PLAIN)     # 67-71 front-end data blocks
)
assert len(ASSETS) == 72

# The fill's patch rows: (list row, command, target row, byte offset).
PATCHES = [
    (33, 0, 32, 0), (54, 0, 55, 0), (56, 0, 57, 0), (58, 0, 57, 0),
    (60, 0, 61, 0), (60, 14, 61, 0x100), (60, 24, 61, 0x1E0),
    (64, 9, 62, 0), (66, 0, 65, 0),
]

# Display-list words.
G_VTX = 0x04
G_TRI1 = 0xBF
G_ENDDL = 0xB8000000
G_RDPPIPESYNC = 0xE7000000
G_SETTIMG_RGBA16_32 = 0xFD10001F  # RGBA, 16-bit texels, 32 wide


def plain_pattern(row, length):
    """A row's plain bytes: "P", the row, the length, then a byte run that no
    other row repeats."""
    head = bytes([0x50, row, (length >> 8) & 0xFF, length & 0xFF])
    return (head + bytes((row * 37 + i) & 0xFF for i in range(4, length)))[:length]


def vertex(row, k):
    """Vertex k of a row, as the six 16-bit fields and the 4 colour bytes."""
    return ((row * 100 + k) & 0x7FFF, -(row * 100 + k), k * 3 - 100, 0, k << 5, row << 5,
            (row, k & 0xFF, 0x80, 0xFF))


def vertices_bytes(row, length):
    out = bytearray()
    for k in range(length // 16):
        x, y, z, flag, s, t, colour = vertex(row, k)
        out += struct.pack(">hhhHhh4B", x, y, z, flag, s, t, *colour)
    return bytes(out)


def display_list_commands(row, length):
    """A row's list as (w0, w1) pairs: the patched commands load what the fill
    points them at (by the target's console address, segment 0), each vertex
    load is followed by two triangles, pipe syncs fill the rest, the last
    command ends the list."""
    count = length // 8
    commands = [(G_RDPPIPESYNC, 0)] * count
    for list_row, command, target, offset in PATCHES:
        if list_row != row:
            continue
        source, target_length, kind = ASSETS[target]
        address = RAM_BASE + source + offset
        if kind == VERTICES:
            n = min(16, (target_length - offset) // 16)
            commands[command] = ((G_VTX << 24) | ((n - 1) << 20) | (n * 16), address)
            for i, tri in enumerate(((0, 1, 2), (0, 2, 3))):
                if command + 1 + i < count - 1:
                    commands[command + 1 + i] = (G_TRI1 << 24, tri[0] * 10 << 16 | tri[1] * 10 << 8 | tri[2] * 10)
        else:
            commands[command] = (G_SETTIMG_RGBA16_32, address)
    commands[count - 1] = (G_ENDDL, 0)
    return commands


def asset_bytes(row):
    """A row's bytes as the module holds them (the console's layout)."""
    _source, length, kind = ASSETS[row]
    if kind == PLAIN:
        return plain_pattern(row, length)
    if kind == VERTICES:
        return vertices_bytes(row, length)
    out = b"".join(struct.pack(">II", w0, w1) for w0, w1 in display_list_commands(row, length))
    return out + bytes(length - len(out))


def code_bytes(module, length):
    """A module's text: one small fake routine after another (stack frame,
    a load of the routine's number, return), so it compresses well."""
    out = bytearray()
    routine = 0
    while len(out) < length:
        words = (0x27BDFFE8, 0xAFBF0014, 0x3C040000 | (routine & 0xFFFF), 0x0C000000 | module,
                 0x00000000, 0x8FBF0014, 0x03E00008, 0x27BD0018)
        out += struct.pack(">8I", *words)
        routine += 1
    return bytes(out[:length])


def module_data(name):
    """A module's data: zeros with every asset row whose source lies in it."""
    offset, text_size, data_size = MODULES[name]
    start = offset + text_size
    out = bytearray(data_size)
    for row, (source, length, _kind) in enumerate(ASSETS):
        if start <= source and source + length <= start + data_size:
            out[source - start:source - start + length] = asset_bytes(row)
    return bytes(out)


def gzip_member(data, name, size):
    """One gzip member of exactly size bytes: FNAME, a comment padding the
    header, raw deflate data, CRC-32 and length."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = packer.compress(data) + packer.flush()
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    fixed = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, 0x08 | 0x10, 0, 2, 3) + name.encode("ascii") + b"\0"
    pad = size - len(fixed) - len(body) - len(trailer) - 1
    if pad < 0:
        raise ValueError("%s: the member needs 0x%X bytes, its segment has 0x%X" % (name, size - pad, size))
    comment = (b"synthetic image padding " * (pad // 24 + 1))[:pad] + b"\0"
    return fixed + comment + body + trailer


def module_member(name, part):
    """A code module's text or data member, for its segment."""
    _offset, text_size, _data_size = MODULES[name]
    data = code_bytes(len(name), text_size) if part == "text" else module_data(name)
    return lambda size: gzip_member(data, "%s_%s.us.v11" % (name, part), size)


def lzss_stream(data, ring_bits):
    """An LZSS stream of literals only, ended by a zero offset: flag 1 and
    eight bits per byte, most significant bit first."""
    bits = []
    for byte in data:
        bits.append(1)
        bits += [(byte >> (7 - i)) & 1 for i in range(8)]
    bits += [0] * (1 + ring_bits)
    bits += [0] * (-len(bits) % 8)
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


# The static display list's set-up lists, which level frames call at
# segment 1 + 0x10 and + 0x60 of the widened block (16-byte commands after
# the 16-byte head): four set-up commands and an end, then a lone end.
STATIC_SETUP_LIST = [
    (G_RDPPIPESYNC, 0),
    (0xB6000000, 0xFFFFFFFF),   # clear every geometry mode
    (0xBA001402, 0),            # cycle type: one cycle
    (0xED000000, 0x005003C0),   # scissor (0, 0)-(320, 240)
    (G_ENDDL, 0),
]
STATIC_SECOND_LIST = [(G_ENDDL, 0)]


def static_block(size):
    """The static display list: its 16-byte head, then the set-up list (at
    widened offset 0x10) and the second list (at widened offset 0x60)."""
    words = STATIC_SETUP_LIST + STATIC_SECOND_LIST
    stream = lzss_stream(bytes(16) + b"".join(struct.pack(">II", a, b) for a, b in words), 10)
    return stream + bytes(size - len(stream))


def header(size):
    """The z64 header: magic word, clock rate, entry point, title."""
    out = struct.pack(">IIII", 0x80371240, 0x0000000F, 0x80000400, 0x00001449)
    out += bytes(16) + b"MARROWQUIST SYNTHETIC"[:20].ljust(20) + bytes(7) + b"SYNT" + b"\x00"
    return out + bytes(size - len(out))


def level_member(name, data):
    """A level's header or display-list member, for its segment."""
    return lambda size: gzip_member(data, name, size)


# A level: a header of zeros (layer mode 0, no sections) and a display list
# of a pipe sync and an end-list command.
LEVEL_HEADER = bytes(200)
LEVEL_DISPLAY_LIST = struct.pack(">IIII", 0xE7000000, 0, G_ENDDL, 0)


def level_segments(table):
    """The level rows of the segment table (a class-4 header row and the
    display-list row after it) -> their member builders."""
    out = {}
    for i, (_start, _end, cls, name) in enumerate(table[:-1]):
        if cls == 4:
            dl_name = table[i + 1][3]
            out[name] = level_member(name, LEVEL_HEADER)
            out[dl_name] = level_member(dl_name, LEVEL_DISPLAY_LIST)
    return out


# What goes where: segment name -> the function making its bytes (given the
# segment's size). The levels' rows are added from the table by build().
SEGMENTS = {
    "header": header,
    "static_data": static_block,
    "hd_code_text_us_v11": module_member("hd_code", "text"),
    "hd_code_data_us_v11": module_member("hd_code", "data"),
    "hd_front_end_text_us_v11": module_member("hd_front_end", "text"),
    "hd_front_end_data_us_v11": module_member("hd_front_end", "data"),
}


def build(table=None):
    table = table if table is not None else rom_segments.rows()
    image = bytearray(ROM_SIZE)
    by_name = {name: (start, end) for start, end, _cls, name in table}
    for name, make in {**SEGMENTS, **level_segments(list(table))}.items():
        start, end = by_name[name]
        data = make(end - start)
        if len(data) != end - start:
            raise ValueError("%s: 0x%X bytes for a segment of 0x%X" % (name, len(data), end - start))
        image[start:end] = data
    return bytes(image)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    image = build()
    tmp = argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(image)
    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
