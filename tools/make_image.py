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
- the static display list as an LZSS stream (10-bit ring) of an empty list:
  its 16-byte head of zeros and one end-list command;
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


STATIC_BLOCK_BITS = 10


def static_block_data():
    """The static display list: its 16-byte head and an end-list command."""
    return bytes(16) + struct.pack(">II", G_ENDDL, 0)


def static_block(size):
    stream = lzss_stream(static_block_data(), STATIC_BLOCK_BITS)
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


# ---- Pack-format content: textures, sequences, a backdrop, building models,
# ---- the model table and level 0's sections. The resource-pack builder
# ---- (tools/make_pack.py) remakes these from the same functions.

TEXTURE_TABLE_START = 0x4CE0
TEXTURE_COUNT = 4096
TEXTURE_ALIGN = 8
TEXTURE_GAP_BYTE = 0xA5  # alignment gaps between textures hold this byte
# Bytes a literal decodes to, and bytes a texel takes, by texture type 1..6.
TEXTURE_UNIT = {1: 2, 2: 4, 3: 2, 4: 4, 5: 4, 6: 2}
TEXEL_SIZE = {1: 2, 2: 4, 3: 2, 4: 2, 5: 4, 6: 1}


def texture_palette_entry(palette, index):
    if 2 * index + 2 > len(palette):
        return 0
    return palette[2 * index] << 8 | palette[2 * index + 1]


def texture_literal(kind, t, palette):
    """One literal word of a compressed texture to the bytes it decodes to."""
    if kind == 1:
        return bytes([(t >> 7) & 0xFF, (t & 0x3F) | ((t >> 6) & 1) << 7])
    if kind == 2:
        return bytes([((t >> 11) & 15) << 4, ((t >> 7) & 15) << 4, ((t >> 3) & 15) << 4, (t & 7) << 5])
    if kind == 3:
        return bytes([((t >> 8) & 0x7F) << 1, (t & 0x7F) << 1])
    if kind == 4:
        first = (texture_palette_entry(palette, (t >> 9) & 0x3F) << 1 | (t >> 8) & 1) & 0xFFFF
        second = (texture_palette_entry(palette, (t >> 1) & 0x7F) << 1 | t & 1) & 0xFFFF
        return struct.pack(">HH", first, second)
    if kind == 5:
        v = texture_palette_entry(palette, (t >> 4) & 0x7FF)
        return bytes([((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3, (t & 15) << 4])
    return bytes([((t >> 11) & 7) << 5 | ((t >> 8) & 7) << 1, ((t >> 3) & 7) << 5 | (t & 7) << 1])


def texture_decode(kind, stored, palette=b""):
    """The texels a compressed texture decodes to (None for a bad stream)."""
    out = bytearray()
    unit = TEXTURE_UNIT[kind]
    for i in range(0, len(stored) - 1, 2):
        t = stored[i] << 8 | stored[i + 1]
        if not t & 0x8000:
            out += texture_literal(kind, t, palette)
            continue
        count = (t & 31) * unit
        distance = ((t >> 5) & 0x3FF) * (unit // 2)
        if count == 0:
            continue
        if distance == 0 or distance > len(out):
            return None
        for _ in range(count):
            out.append(out[-distance])
    return bytes(out)


def texture_words(*words):
    return b"".join(struct.pack(">H", w) for w in words)


def back_reference(kind, units, count):
    """A back-reference word: count units from units back."""
    return 0x8000 | (units * TEXTURE_UNIT[kind] // (TEXTURE_UNIT[kind] // 2)) << 5 | count


# The palette (texture 1): 32 entries of 15-bit colour.
TEXTURE_PALETTE = b"".join(struct.pack(">H", (i * 3 & 31) << 10 | (i * 5 & 31) << 5 | (i * 7 & 31)) for i in range(32))


def synthetic_textures():
    """The textures with data, by id: dict(type, stored, png (list of
    [w, h]), lut, rest (bytes appended to the pictures' texels), scale (the
    first picture's high-resolution multiple)). Every other id is a table row
    without data: SLOT_ROWS, else [0, 0]."""
    return {
        0: dict(type=0, stored=bytes(range(0x10, 0x20)), png=[], lut=None, rest=b"", scale=1),
        1: dict(type=0, stored=TEXTURE_PALETTE, png=[], lut=None, rest=b"", scale=1),
        2: dict(type=1, png=[[8, 4]], lut=None, rest=b"", scale=2,
                stored=texture_words(*[(i * 0x1D3) & 0x7FFF for i in range(16)], back_reference(1, 16, 16))),
        3: dict(type=2, png=[[4, 2], [4, 2]], lut=None, rest=b"", scale=1,
                stored=texture_words(*[(i * 0x2E7 + 0x111) & 0x7FFF for i in range(12)], back_reference(2, 8, 4))),
        4: dict(type=3, png=[[8, 1]], lut=None, rest=b"", scale=1,
                stored=texture_words(0x7F40, 0x007F, 0x091A, 0x5566, 0x8104)),
        5: dict(type=4, png=[[8, 2]], lut=1, rest=b"", scale=1,
                stored=texture_words(*[((i * 5) % 32) << 9 | (i & 1) << 8 | ((i * 11) % 32) << 1 | (i >> 1) & 1
                                       for i in range(8)])),
        6: dict(type=5, png=[[4, 2]], lut=1, rest=b"", scale=1,
                stored=texture_words(*[((i * 7) % 32) << 4 | (i * 3) & 15 for i in range(8)])),
        7: dict(type=6, png=[[8, 2]], lut=None, rest=None, scale=1,
                stored=texture_words(*[(i * 0x0923) & 0x3F3F for i in range(10)])),
    }


# Table rows without data: id -> [length, type].
SLOT_ROWS = {8: [16, 1]}


def texture_texels(entry):
    """(the pictures' texels, the tail) of a texture with data."""
    palette = TEXTURE_PALETTE if entry["lut"] == 1 else b""
    texels = texture_decode(entry["type"], entry["stored"], palette)
    pictures = sum(w * h * TEXEL_SIZE[entry["type"]] for w, h in entry["png"])
    return texels[:pictures], texels[pictures:]


def texture_layout(textures=None):
    """The textures segment from its link start: (its bytes, the 4096 table
    rows as (offset, length, type), the gaps as (id of the entry whose pad
    fills it, gap length))."""
    textures = textures if textures is not None else synthetic_textures()
    segment_start = 0xCCE0
    out = bytearray()
    rows = []
    pads = {}
    last = None
    for k in range(TEXTURE_COUNT):
        cur = segment_start + len(out)
        aligned = (cur + TEXTURE_ALIGN - 1) & -TEXTURE_ALIGN
        if k not in textures:
            length, kind = SLOT_ROWS.get(k, [0, 0])
            rows.append((aligned - TEXTURE_TABLE_START, length, kind))
            continue
        gap = aligned - cur
        if gap:
            out += bytes([TEXTURE_GAP_BYTE]) * gap
            pads[last] = gap
        stored = textures[k]["stored"]
        rows.append((aligned - TEXTURE_TABLE_START, len(stored), textures[k]["type"]))
        out += stored
        last = k
    return bytes(out), rows, pads


def texture_table_bytes(size):
    _segment, rows, _pads = texture_layout()
    out = b"".join(struct.pack(">IHH", *row) for row in rows)
    return out + bytes(size - len(out))


def textures_bytes(size):
    segment, _rows, _pads = texture_layout()
    return segment + bytes(size - len(segment))


# The sequence file: three entries; the padding after the first is 5A bytes
# (its pad), after the second zeros.
SEQUENCES = [bytes(range(1, 11)), bytes(range(0x40, 0x47)), bytes(range(0x80, 0x8C))]
SEQUENCE_PAD_BYTE = 0x5A


def sequences_blob(entries=None, pad_bytes=(SEQUENCE_PAD_BYTE, 0)):
    entries = entries if entries is not None else SEQUENCES
    table = bytearray(b"S1" + struct.pack(">H", len(entries)))
    data = bytearray()
    base = 4 + 8 * len(entries)
    for i, entry in enumerate(entries):
        table += struct.pack(">II", base + len(data), len(entry))
        data += entry
        if i + 1 < len(entries):
            gap = -(base + len(data)) % 4
            data += bytes([pad_bytes[i % len(pad_bytes)]]) * gap
    return bytes(table + data)


def sequences_bytes(size):
    blob = sequences_blob()
    return blob + bytes(size - len(blob))


# A backdrop picture as an LZSS stream with a 13-bit ring: 16 x 8 texels of
# RGBA 5551.
BACKDROP_SEGMENT = "picture_05"
BACKDROP_SIZE = (16, 8)
BACKDROP_BITS = 13


def backdrop_texels():
    w, h = BACKDROP_SIZE
    out = bytearray()
    for y in range(h):
        for x in range(w):
            out += struct.pack(">H", (x * 2 & 31) << 11 | (y * 4 & 31) << 6 | ((x + y) & 31) << 1 | (x & 1))
    return bytes(out)


def backdrop_bytes(size):
    stream = lzss_stream(backdrop_texels(), BACKDROP_BITS)
    return stream + bytes(size - len(stream))


# Two building models (each a model member and its display-list member),
# and the model table: entries 0 and 1 name them, the rest end of the last.
BUILDING_MODELS = {
    "model_000": bytes(range(0x20, 0x60)),
    "model_000_dl": LEVEL_DISPLAY_LIST,
    "model_001": bytes(range(0x60, 0x90)),
    "model_001_dl": LEVEL_DISPLAY_LIST,
}
MODEL_TABLE_ENTRIES = ["model_000", "model_001"] + [None] * 510
MODEL_TABLE_END_OF = "model_277_dl"


def model_table_bytes_for(starts, end_of_end, table_start):
    """The 512 offsets from where the named segments start (by name) and
    where end_of ends."""
    out = bytearray()
    for name in MODEL_TABLE_ENTRIES:
        out += struct.pack(">I", (starts[name] if name else end_of_end) - table_start)
    return bytes(out)


def model_table_bytes(size):
    by_name = {name: (start, end) for start, end, _cls, name in rom_segments.rows()}
    starts = {name: by_name[name][0] for name in BUILDING_MODELS}
    out = model_table_bytes_for(starts, by_name[MODEL_TABLE_END_OF][1], by_name["model_table"][0])
    return out + bytes(size - len(out))


# Level 0: vertices, two ammo boxes, terrain in two groups (one triangle,
# none), one collision group, one building; every other section empty. The
# header's fields are 0; displayLists all point at the blob's end.
LEVEL0 = {
    "vertices": [(0, 0, 0, 0, 0, 0, 255, 255, 255, 255), (100, 0, 100, 0, 32, 32, 255, 0, 0, 255)],
    "records": {
        "ammoBoxes": [[10, 0, 20, 1], [-30, 5, 40, 2]],
        "buildings": [[100, 0, -100, 3, 1, 2, 0, 7]],
    },
    "groups": {
        "terrain": [[[0, 0, 0, 100, 0, 0, 0, 0, 100, 4, 1]], []],
        "collisionXZ": [[[0, 0, 0, 10, 0, 0, 0, 0, 10, 300, 5, 6]]],
    },
}
LEVEL_RECORD_LAYOUTS = {"ammoBoxes": "hhhh", "buildings": "hhhHBBHH"}
LEVEL_TRIANGLE_LAYOUTS = {"terrain": "hhhhhhhhhBB", "collisionXZ": "hhhhhhhhhHBB"}
LEVEL_SECTIONS = [
    ("ammoBoxes", 0x20), ("collisionFixes", 0x24), ("commPoint", 0x28), ("animTextures", 0x2C), ("terrain", 0x30),
    ("rdus", 0x34), ("tntCrates", 0x38), ("blocks", 0x3C), ("bounds40", 0x40), ("bounds44", 0x44), ("unk48", 0x48),
    ("levelBounds", 0x4C), ("vehicles", 0x50), ("carrier", 0x54), ("unk58", 0x58), ("buildings", 0x5C),
    ("unk60", 0x60), ("unk64", 0x64), ("trainStops", 0x68), ("collisionXZ", 0x6C), ("playerCollisionXZ", 0x70),
    ("unk74", 0x74)] + [("unkA0_%d" % i, 0xA0 + 4 * i) for i in range(9)]
LAYOUT_FORMATS = {"B": "B", "b": "b", "H": "H", "h": "h", "i": "i"}


def pack_numbers(layout, numbers):
    return b"".join(struct.pack(">" + LAYOUT_FORMATS.get(c, "I"), n) for c, n in zip(layout, numbers))


def level0_display():
    return b"".join(struct.pack(">hhhhhhBBBB", *v) for v in LEVEL0["vertices"])


def level0_section(key):
    if key in LEVEL0["records"]:
        return b"".join(pack_numbers(LEVEL_RECORD_LAYOUTS[key], r) for r in LEVEL0["records"][key])
    if key in LEVEL0["groups"]:
        out = bytearray()
        for group in LEVEL0["groups"][key]:
            body = b"".join(pack_numbers(LEVEL_TRIANGLE_LAYOUTS[key], t) for t in group)
            out += struct.pack(">I", len(out) + 4 + len(body)) + body
        return bytes(out)
    return b""


def level0_blob():
    display = level0_display()
    sections = [level0_section(key) for key, _offset in LEVEL_SECTIONS]
    header = bytearray(200)
    at = 200 + len(display)
    for (key, offset), data in zip(LEVEL_SECTIONS, sections):
        header[offset:offset + 4] = struct.pack(">I", at)
        at += len(data)
    for k in range(10):
        header[0x78 + 4 * k:0x7C + 4 * k] = struct.pack(">I", at)
    return bytes(header) + display + b"".join(sections)


def pack_format_segments():
    """Segment name -> its maker, for the content above."""
    out = {
        "texture_table": texture_table_bytes,
        "textures": textures_bytes,
        "sequences": sequences_bytes,
        BACKDROP_SEGMENT: backdrop_bytes,
        "model_table": model_table_bytes,
        "level_00": level_member("level_00", level0_blob()),
    }
    for name, data in BUILDING_MODELS.items():
        out[name] = level_member(name, data)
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
    for name, make in {**SEGMENTS, **level_segments(list(table)), **pack_format_segments()}.items():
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
