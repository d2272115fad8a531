#!/usr/bin/env python3
"""Builds a synthetic ROM image: 8 MB in the console's byte order (z64), laid
out by the ROM segment table (data/rom_segments.csv), so that the program
boots as far as its built subsystems go without the real game.

    python3 tools/make_image.py [--bad-demo-file] OUT.z64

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
  (the viewport), a set-up list of four commands and an end, and a lone end (the
  level frames' set-up calls at widened offsets 0x10 and 0x60);
- each of the 60 levels as its two gzip members filling their rows, built
  from a description (see Levels below): level 0 a small level with walls,
  wall kinds, triggers, floors, lights, zones, spawns and the switch building
  that wins it; the others a
  minimal valid level (1 x 1 grids, empty sections, lists that end at once);
- the two sound banks (music_ctl, sfx_ctl) as LZSS-packed bank files with
  their samples in music_tbl and sfx_tbl: raw and ADPCM waves (coded by
  tools/vadpcm.py), loops, percussion, sounds split by key and velocity, and
  an effects instrument with a sound for every effect id;
- the pack-format content (see Pack-format content below): a texture of each
  type 0-6 with a palette, a table row without data, a tail, a twice-size
  picture and A5 alignment gaps, with the texture table; a sequence file of
  three entries; a 16 x 8 backdrop as a 13-bit LZSS stream; two building
  models (the first a building Model) and the model table. tools/make_pack.py
  makes a pack of it all;
- a VehicleModel for every id of the model table (see Models below);
- the demo file ("attract", 14 sequences), the credits image and the two
  mode pictures (see Results and progress below); --bad-demo-file writes a
  demo file whose sequences each fail one check instead;
- the two title logos (see Title logos below).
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
import math
import functools

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rom_segments  # noqa: E402
import vadpcm  # noqa: E402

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


# The sky's two vertex sets (row 37): a strip across the 1280 x 960 quarter-
# pixel screen, upper corners at y 0 (the lower ones' y, and every s and t,
# are written by the sky's drawing), white.
SKY_VERTEX_ROW = 37
SKY_VERTICES = [(0, 0), (1279, 0), (0, 0), (1279, 0)] * 2


def sky_vertices_bytes():
    return b"".join(struct.pack(">hhhHhh4B", x, y, -10, 0, 0, 0, 255, 255, 255, 255) for x, y in SKY_VERTICES)


# The camera-trail blur's band (row 42): six quads of four, each showing one
# 120 x 15 strip of the blur image: corners top left, bottom left, bottom
# right, top right (the positions are written when the blur starts), white.
BLUR_VERTEX_ROW = 42
BLUR_STRIP = (120, 15)


def blur_vertices_bytes():
    w, h = BLUR_STRIP
    corners = [(0, 0), (0, h), (w, h), (w, 0)]
    return b"".join(struct.pack(">hhhHhh4B", 0, 0, -100, 0, s << 5, t << 5, 255, 255, 255, 255)
                    for _strip in range(6) for s, t in corners)

# The radar's quads: the blips' templates (row 49 the carrier's, red; row
# 50 the target's, green; placed at run time), then row 51: the disc on the
# screen around (58, 195), radius 24; the needle and the sweep around their
# own origin (their matrices place them); the rest unused.
RADAR_BLIP_ROWS = {49: (240, 32, 32, 255), 50: (32, 240, 32, 255)}
RADAR_VERTEX_ROW = 51
RADAR_DISC = [(34, 171, 0, 0), (82, 171, 1536, 0), (82, 219, 1536, 1536), (34, 219, 0, 1536)]
RADAR_NEEDLE = [(-1, 0, 0, 0), (1, 0, 32, 0), (1, -22, 32, 704), (-1, -22, 0, 704)]
RADAR_SWEEP = [(0, 0, 0, 0), (0, -24, 0, 992), (10, -22, 992, 0), (17, -17, 992, 992)]
# Colours kept off the pure primaries and white, so that no picture of a
# kind-1 level takes an effect's exact colour from them.
RADAR_DISC_COLOUR, RADAR_NEEDLE_COLOUR, RADAR_SWEEP_COLOUR = (200, 200, 200, 255), (240, 64, 64, 255), (64, 240, 64, 255)


# The radar's pictures (rows 45, 46 and 48, IA 16-bit): solid dark grey,
# opaque.
RADAR_PICTURE_ROWS = (45, 46, 48)
RADAR_PICTURE_TEXEL = b"\x60\xff"


def radar_vertices_bytes(row):
    if row in RADAR_BLIP_ROWS:
        return struct.pack(">hhhHhh4B", 0, 0, -10, 0, 0, 0, *RADAR_BLIP_ROWS[row]) * 4
    out = b"".join(struct.pack(">hhhHhh4B", x, y, -10, 0, s, t, *colour)
                   for quad, colour in ((RADAR_DISC, RADAR_DISC_COLOUR), (RADAR_NEEDLE, RADAR_NEEDLE_COLOUR),
                                        (RADAR_SWEEP, RADAR_SWEEP_COLOUR))
                   for x, y, s, t in quad)
    return out + bytes(0x180 - len(out))


# The bonus items' billboard (row 0): a 30 x 60 upright quad on the item's
# foot, its 16 x 40 picture across it, white.
BONUS_BILLBOARD_ROW = 0
BONUS_BILLBOARD = [(-15, 0, 0, 1280), (15, 0, 512, 1280), (15, 60, 512, 0), (-15, 60, 0, 0)]


def bonus_billboard_bytes():
    return b"".join(struct.pack(">hhhHhh4B", x, y, 0, 0, s, t, 255, 255, 255, 255) for x, y, s, t in BONUS_BILLBOARD)


# The shell (row 61, drawn by row 60's three vertex loads at vertices 0, 16
# and 30, two triangles on the first four of each): three crossed squares of
# 80 units around the shell's origin, across, upright along and flat along
# its flight; row 60 draws them in the primitive colour.
SHELL_VERTEX_ROW = 61
SHELL_QUADS = {0: [(-40, -40, 0), (40, -40, 0), (40, 40, 0), (-40, 40, 0)],
               16: [(0, -40, -60), (0, -40, 60), (0, 40, 60), (0, 40, -60)],
               30: [(-40, 0, -60), (40, 0, -60), (40, 0, 60), (-40, 0, 60)]}


def shell_vertices_bytes():
    corners = [(0, 0, 0)] * (ASSETS[SHELL_VERTEX_ROW][1] // 16)
    for first, quad in SHELL_QUADS.items():
        corners[first:first + 4] = quad
    return b"".join(struct.pack(">hhhHhh4B", x, y, z, 0, 0, 0, 255, 255, 255, 255) for x, y, z in corners)


def asset_bytes(row):
    """A row's bytes as the module holds them (the console's layout)."""
    _source, length, kind = ASSETS[row]
    if row == BONUS_BILLBOARD_ROW:
        return bonus_billboard_bytes()
    if row == SKY_VERTEX_ROW:
        return sky_vertices_bytes()
    if row == BLUR_VERTEX_ROW:
        return blur_vertices_bytes()
    if row == SHELL_VERTEX_ROW:
        return shell_vertices_bytes()
    if row in RADAR_BLIP_ROWS or row == RADAR_VERTEX_ROW:
        return radar_vertices_bytes(row)
    if row in RADAR_PICTURE_ROWS:
        return RADAR_PICTURE_TEXEL * (length // 2)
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


def gzip_member(data, name, size, level=9):
    """One gzip member of exactly size bytes: FNAME, a comment padding the
    header, raw deflate data (zlib's level: 0 gives stored blocks), CRC-32
    and length."""
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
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
# The static display list's set-up lists, which level frames call at
# segment 1 + 0x10 and + 0x60 of the widened block (16-byte commands after
# the 16-byte head): four set-up commands and an end, then a lone end. The
# head is the viewport (s16 scale x, y, z, 0, translation x, y, z, 0 in
# quarter pixels): the whole 320 x 240 screen.
STATIC_VIEWPORT = (640, 480, 511, 0, 640, 480, 511, 0)
STATIC_SETUP_LIST = [
    (0x03800010, 0x01000000),   # the viewport from the head (segment 1 + 0)
    (0xB6000000, 0xFFFFFFFF),   # clear every geometry mode
    (0xBA001402, 0),            # cycle type: one cycle
    (0xED000000, 0x005003C0),   # scissor (0, 0)-(320, 240)
    (G_ENDDL, 0),
]
# The second list sets the screen's viewport from the block's head (segment
# 1 + 0, left as it is by the widening): scale and translation 640, 480, 511
# in quarter pixels, a 320 x 240 view.
STATIC_VIEWPORT = (640, 480, 511, 0, 640, 480, 511, 0)
STATIC_SECOND_LIST = [(0x03800010, 0x01000000), (G_ENDDL, 0)]


def static_block_data():
    """The static display list: its 16-byte head (the viewport), then the
    set-up list (at widened offset 0x10) and the second list (at widened
    offset 0x60)."""
    words = STATIC_SETUP_LIST + STATIC_SECOND_LIST
    return struct.pack(">8h", *STATIC_VIEWPORT) + b"".join(struct.pack(">II", a, b) for a, b in words)


def static_block(size):
    stream = lzss_stream(static_block_data(), STATIC_BLOCK_BITS)
    return stream + bytes(size - len(stream))


def header(size):
    """The z64 header: magic word, clock rate, entry point, title."""
    out = struct.pack(">IIII", 0x80371240, 0x0000000F, 0x80000400, 0x00001449)
    out += bytes(16) + b"MARROWQUIST SYNTHETIC"[:20].ljust(20) + bytes(7) + b"SYNT" + b"\x00"
    return out + bytes(size - len(out))


# ---- Levels ----
#
# A level is built from a plain description (a dict) into its two members in
# the console's layout: the 200-byte header and its sections (big-endian;
# the header words are offsets from the header's first byte), then the
# display list (8-byte commands). Level 0, the attract demo's, gets
# SYNTHETIC_LEVEL; every other level MINIMAL_LEVEL. Tests copy a description,
# change it, and build an image from it with build(levels={...}).

G_CALL = 0x06
G_SETGEOMETRYMODE = 0xB7000000
G_SETOTHERMODE_L_RENDER = 0xB900031D  # shift 3, 29 bits: the render mode
G_RDPSETOTHERMODE = 0xEF000CF0


def tri(v0, v1, v2):
    """Three (x, y, z) vertices in whole units."""
    return (v0, v1, v2)


G_SETCOMBINE_TEXEL0 = 0xFCFFFFFF  # with 0xFFFCF279: colour and alpha from texel 0 alone
G_TEXTURE_ON = 0xBB000001
LEVEL_VERTICES_AT = 200  # the floor vertices follow the 200-byte header
FLOOR_HEIGHT = -100  # below the spawns, so that a camera at their height sees it


def floor_quad(x0, z0, x1, z1):
    """A floor quad: four (x, y, z) corners in whole units."""
    return [(x, FLOOR_HEIGHT, z) for z in (z0, z1) for x in (x0, x1)]


def texture_load(index):
    """A 32 x 32 16-bit texture named by directory index into TMEM through
    tile 7, then render tile 0 over it."""
    return [(G_SETTIMG_RGBA16_32, index), (0xF5100000, 0x07000000), (0xE6000000, 0), (0xF3000000, 0x073FF100),
            (G_RDPPIPESYNC, 0), (0xF5101000, 0), (0xF2000000, 0x0007C07C)]


def quad_commands(k):
    """Loads floor quad k's four vertices through segment 8, draws its two
    triangles."""
    return [((G_VTX << 24) | (3 << 20) | 64, 0x08000000 + LEVEL_VERTICES_AT + 64 * k),
            (G_TRI1 << 24, 0x00000A14), (G_TRI1 << 24, 0x000A1E14)]


# A wall triangle: vertices, angle, solid side, event byte.
def wall(v, angle, side, event):
    return {"v": v, "angle": angle, "side": side, "event": event}


SYNTHETIC_LEVEL = {
    "object_grid": (2, 2, 1024, 1024),
    "terrain_grid": (2, 2, 1024, 1024),
    "wall_grid": (2, 2, 1024, 1024),
    "gravity": -40,
    "layer_mode": 0,
    # Per terrain cell, its triangles (nine s16, surface, spare).
    "terrain": [[(0, 0, 0, 1024, 0, 0, 0, 0, 1024, 1, 0)], [], [], []],
    "heights": [(0, 100), (0, 200), (-50, 50), (0, 0)],
    "bounds": (0, 0, 2048, 2048),
    # Per layer, per wall cell, its triangles.
    "walls": [
        [[wall(tri((10, 0, 10), (500, 0, 10), (10, 80, 10)), 1024, 1, 0),
          wall(tri((500, 0, 10), (500, 0, 900), (500, 80, 10)), 2048, 0, 7)],
         [],
         [wall(tri((100, 0, 1100), (900, 0, 1100), (100, 60, 1100)), 3072, 1, 2)],
         []],
        [[],
         [wall(tri((1100, 0, 50), (1900, 0, 50), (1100, 90, 50)), 512, 0, 0)],
         [],
         [wall(tri((1200, 0, 1200), (1800, 0, 1800), (1200, 70, 1200)), 100, 1, 9)]],
    ],
    # Wall kinds: id, keys, triangles (vertices, angle).
    "wall_kinds": [
        (3, [1, 2, 3, 4, 5, 6, 7], [(tri((0, 0, 0), (64, 0, 0), (0, 64, 0)), 256),
                                    (tri((64, 0, 0), (64, 0, 64), (64, 64, 0)), 768)]),
        (5, [9], [(tri((300, 0, 300), (400, 0, 300), (300, 50, 300)), 4095)]),
    ],
    # Trigger records: owner, mode, pairs or floor triangles (+ range word),
    # triangles (vertices, angle, key), extra bytes.
    "triggers": [
        {"owner": 10, "mode": 1, "pairs": [(1, 0), (2, 1)],
         "tris": [(tri((0, 0, 0), (32, 0, 0), (0, 32, 0)), 10, 21),
                  (tri((32, 0, 0), (32, 0, 32), (32, 32, 0)), 20, 22)],
         "extra": [9, 8]},
        {"owner": 11, "mode": 0, "floor": [((0, 0), (100, 0), (0, -100))], "range": 0x01020304,
         "tris": [(tri((5, 5, 5), (40, 5, 5), (5, 40, 5)), 30, 22)],
         "extra": []},
    ],
    # Floor groups: the matrix buffer size, then groups (corners, ten
    # matrix offsets, triangles: nine s16 and a surface byte).
    "floor_size": 128,
    "floor_groups": [
        {"corners": [(0, 0), (100, 0), (0, 100), (100, 100)], "offsets": [0, 64] + [0] * 8,
         "tris": [((0, 10, 0, 100, 10, 0, 0, 10, 100), 3)]},
        {"corners": [(200, 200), (300, 200), (200, 300), (300, 300)], "offsets": [64] * 10,
         "tris": [((200, 20, 200, 300, 20, 200, 200, 20, 300), 1),
                  ((300, 20, 200, 300, 20, 300, 200, 20, 300), 2)]},
    ],
    "ambient": 100,
    # Light zones: x, y, z, radius, mode, keys, building code, light value.
    "lights": [(1000, 50, 1000, 300, 1, [4, 5], 0, 200),
               (1500, 0, 500, 100, 0, [], 3, 0)],
    # Zone rectangles: x lo, z lo, x hi, z hi, value.
    "player_zones": [(0, 0, 1000, 1000, 0), (1100, 1100, 1500, 1500, 3000)],
    "object254_zones": [(0, 0, 2048, 2048, 10)],
    # Carrier: flag, x, z, heading, path length.
    "carrier": (0, 0, 0, 0, 0),
    # Spawn records: kind, x, y, z, heading.
    "spawns": [(0, 1000, 0, 1000, 0), (8, 1000, 0, 1000, 2048)],
    # Display lists as (w0, w1) pairs; a call names its target list by name.
    "always": [[(G_RDPPIPESYNC, 0), (G_ENDDL, 0)]],
    # The prefix: one cycle, point sampling, texel 0 alone, texturing on.
    "prefix": [(G_SETGEOMETRYMODE, 0x00000204), (G_SETOTHERMODE_L_RENDER, 0x00552048),
               (0xB900021A, 0x00000040), (G_RDPSETOTHERMODE, 0x00000000), (G_SETCOMBINE_TEXEL0, 0xFFFCF279),
               (G_TEXTURE_ON, 0x80008000)],
    "layers": [[("call", "sub"), (G_ENDDL, 0)], [(G_ENDDL, 0)], [(G_ENDDL, 0)], [(G_ENDDL, 0)]],
    "subs": {"sub": [(G_SETOTHERMODE_L_RENDER, 0x00442078), (G_RDPPIPESYNC, 0), (G_ENDDL, 0)]},
    # Texture groups: id, frame texture indices (frames 1 to n-1), frame,
    # blend flag, blend weight, period, counter.
    "texture_groups": [(2, [700], 0, 0, 0, 2, 0), (3, [701, 702], 1, 1, 0x40, 3, 1)],
    # Floor quads (whole units, at [200, word 8), loaded through segment 8):
    # one per object cell tiling the plane far past the grid (cell c = row x
    # cols + column), and a small far one.
    "floor": [floor_quad(-30000, -30000, 1024, 1024), floor_quad(1024, -30000, 30000, 1024),
              floor_quad(-30000, 1024, 1024, 30000), floor_quad(1024, 1024, 30000, 30000),
              floor_quad(29000, 29000, 29100, 29100)],
    # Draw pieces: (commands of the texture prefix, commands); the last
    # command of a piece is its own (no end-of-list). Each loads its 32 x 32
    # texture, then draws its floor quad (vertex group k).
    "pieces": {
        "a": (8, texture_load(0x0A) + [(0xFA000000, 0x11111100)] + quad_commands(0)),
        "b": (8, texture_load(0x0A) + [(0xFA000000, 0x11111100)] + quad_commands(1)),
        "c": (9, [(G_SETTIMG_RGBA16_32, 0x0B)] + texture_load(0x0C) + [(0xFA000000, 0x22222200)] +
              quad_commands(2)),
        "m1": (8, texture_load(0x0A) + [(0xFA000000, 0x11111100), (G_SETOTHERMODE_L_RENDER, 0x00112048)] +
               quad_commands(3)),
        "m2": (7, texture_load(0x0D) + quad_commands(4)),
    },
    # Draw records by layer: (texture group, cell or cells, piece), sorted
    # by group.
    "draw_single": {0: [(2, 0, "a"), (2, 1, "b"), (3, 2, "c")]},
    "draw_multi": {0: [(2, [0, 3], "m1"), (5, [1, 2], "m2")]},
}

MINIMAL_LEVEL = {
    "object_grid": (1, 1, 1024, 1024),
    "terrain_grid": (1, 1, 1024, 1024),
    "wall_grid": (1, 1, 1024, 1024),
    "gravity": 0,
    "layer_mode": 0,
    "terrain": [[]],
    "heights": [(0, 0)],
    "bounds": (0, 0, 1024, 1024),
    "walls": [[[]], [[]]],
    "wall_kinds": [],
    "triggers": [],
    "floor_size": 0,
    "floor_groups": [],
    "ambient": None,
    "lights": [],
    "player_zones": [],
    "object254_zones": [],
    "carrier": (0, 0, 0, 0, 0),
    "spawns": [],
    "always": [],
    "prefix": [],
    "layers": [[(G_ENDDL, 0)]] * 4,
    "subs": {},
}


# ---- Level 2, the walk level: its walls and model triggers ----

def walk_level_collision(d):
    """Level 2's collision data on a copy of a description: one wall cell
    over the level; a layer-1 wall across the whole width at z 1600 that
    turns a digger heading 0 back; a layer-2 wall and a wall kind of key 8,
    both off the walk along x 2048; a trigger of owner 8 on its slot 0 at
    key 1 (one trigger triangle, its own triangle 1 as the extra byte) and
    a ground trigger of owner 8 with its range word (hi << 16) | lo."""
    d = dict(d)
    d["wall_grid"] = (1, 1, 4096, 4096)
    d["walls"] = [
        [[wall(tri((0, 0, 1600), (4096, 0, 1600), (0, 200, 1600)), 2048, 1, 0),
          wall(tri((4096, 0, 1600), (4096, 200, 1600), (0, 200, 1600)), 2048, 1, 0)]],
        [[wall(tri((3500, 0, 500), (3900, 0, 500), (3500, 100, 500)), 0, 0, 0)]],
    ]
    d["wall_kinds"] = [(1, [8], [(tri((600, 0, 800), (900, 0, 800), (600, 100, 800)), 0)])]
    d["triggers"] = [
        {"owner": 8, "mode": 1, "pairs": [(0, 1)],
         "tris": [(tri((3000, 0, 300), (3100, 0, 300), (3000, 100, 300)), 0, 1)],
         "extra": [1]},
        {"owner": 8, "mode": 0, "floor": [((2900, 200), (3300, 200), (2900, 600))], "range": (3000 << 16) | 1000,
         "tris": [(tri((3200, 0, 300), (3300, 0, 300), (3200, 100, 300)), 0, 2)],
         "extra": []},
    ]
    return d


def walk_level_ground(d):
    """Level 2's ground and diggers on a copy of a description: terrain at y
    0 up to z 1200, a ramp to y 50 at z 1400, then flat, across the whole
    width (one 4096-unit cell); the driver (kind 0) at (2048, 0, 1000)
    heading 0 and a kind-8 vehicle at (2600, 0, 1050); bounds 100-3996, a
    small negative physics base, a light zone listing key 0. Its kind is 1,
    so the driver may leave a vehicle there."""
    d = dict(d)
    d["terrain_grid"] = (1, 1, 4096, 4096)
    strips = [(0, 0, 1200, 0), (1200, 0, 1400, 50), (1400, 50, 4096, 50)]
    d["terrain"] = [[t for z0, y0, z1, y1 in strips
                     for t in ((0, y0, z0, 4096, y0, z0, 0, y1, z1, 1, 0),
                               (4096, y0, z0, 4096, y1, z1, 0, y1, z1, 1, 0))]]
    d["spawns"] = [(0, 2048, 0, 1000, 0), (8, 2600, 0, 1050, 0)]
    d["bounds"] = (100, 100, 3996, 3996)
    d["gravity"] = -2
    d["ambient"] = 90
    d["lights"] = [(2048, 0, 1000, 4000, 1, [0], 0, 180)]
    return d


WALK_LEVEL = walk_level_ground(walk_level_collision(MINIMAL_LEVEL))

# The levels that differ from the minimal one.
LEVEL_DESCRIPTIONS = {0: SYNTHETIC_LEVEL, 2: WALK_LEVEL}  # level 1: with the building models below


def level_description(number):
    return LEVEL_DESCRIPTIONS.get(number, MINIMAL_LEVEL)

def _h(*values):
    return struct.pack(">%dh" % len(values), *values)


def _tri_bytes(v):
    return _h(*(c for vertex in v for c in vertex))


def _sections(d):
    """The header's sections, by header word, in the console's layout."""
    sec = {k: b"" for k in range(8, 30)}
    sec[11] = b"".join(struct.pack(">iBBBBHH", gid, len(frames) + 1, frame, blend, weight, period, counter) +
                       b"".join(struct.pack(">I", f) for f in frames)
                       for gid, frames, frame, blend, weight, period, counter in d.get("texture_groups", []))
    out = bytearray()
    for cell in d["terrain"]:
        body = b"".join(_h(*t[:9]) + bytes(t[9:11]) for t in cell)
        out += struct.pack(">I", len(out) + 4 + len(body)) + body
    sec[12] = bytes(out)
    sec[16] = b"".join(_h(*z) for z in d["player_zones"])
    sec[17] = b"".join(_h(*z) for z in d["object254_zones"])
    sec[18] = b"".join(_h(*h) for h in d["heights"])
    sec[19] = _h(*d["bounds"])
    sec[20] = b"".join(bytes([k]) + _h(x, y, z, a) for k, x, y, z, a in d["spawns"])
    flag, x, z, heading, length = d["carrier"]
    sec[21] = bytes([flag]) + _h(x, z, heading, length)
    sec[13] = d["rdus_raw"] if "rdus_raw" in d else b"".join(_h(*b) for b in d.get("rdus", []))
    sec[8] = b"".join(_h(*q) for q in d.get("pickups", []))
    sec[14] = b"".join(struct.pack(">hhhBBHH", *e) for e in d.get("explosives", []))
    sec[15] = d.get("blocks_raw", b"")
    sec[10] = d["collectables_raw"] if "collectables_raw" in d else b"".join(_h(*c) for c in d.get("collectables", []))
    sec[23] = b"".join(struct.pack(">hhhhBBHH", *b) for b in d.get("buildings", []))
    sec[22] = b"".join(struct.pack(">hBBBBBB", *r) for r in d.get("hints", []))
    lights = b"" if d["ambient"] is None else bytes([d["ambient"]])
    for x, y, z, r, mode, keys, building, light in d["lights"]:
        lights += struct.pack(">HHHH", x, y, z, r) + bytes([mode, len(keys)] + keys + [building, light])
    sec[24] = lights
    kinds = b""
    for kid, keys, tris in d["wall_kinds"]:
        kinds += bytes([kid, len(keys)] + keys + [len(tris)])
        kinds += b"".join(_tri_bytes(v) + struct.pack(">H", a) for v, a in tris)
    sec[25] = kinds
    triggers = b""
    for t in d["triggers"]:
        if t["mode"]:
            triggers += bytes([t["owner"], t["mode"], len(t["pairs"])]) + bytes(b for p in t["pairs"] for b in p)
        else:
            triggers += bytes([t["owner"], 0, len(t["floor"])])
            triggers += b"".join(_h(*(c for point in f for c in point)) for f in t["floor"])
            triggers += struct.pack(">I", t["range"])
        triggers += bytes([len(t["tris"])])
        triggers += b"".join(_tri_bytes(v) + struct.pack(">H", a) + bytes([key]) for v, a, key in t["tris"])
        triggers += bytes([len(t["extra"])] + t["extra"])
    sec[26] = triggers
    for layer, word in ((0, 27), (1, 28)):
        out = bytearray()
        for cell in d["walls"][layer]:
            body = b"".join(_tri_bytes(w["v"]) + struct.pack(">H", w["angle"]) + bytes([w["side"], w["event"]])
                            for w in cell)
            out += struct.pack(">I", len(out) + 4 + len(body)) + body
        sec[word] = bytes(out)
    floor = struct.pack(">I", d["floor_size"])
    for i, g in enumerate(d["floor_groups"]):
        head_at = len(floor)
        size = 44 + 68 * len(g["tris"])
        link = 0xFFFF if i == len(d["floor_groups"]) - 1 else head_at + size
        head = struct.pack(">H", link) + b"".join(_h(*c) for c in g["corners"]) + bytes(2)
        head += struct.pack(">10H", *g["offsets"]) + struct.pack(">i", len(g["tris"]))
        floor += head + b"".join(_h(*t[0]) + bytes([t[1], 0]) + floor_points(t) for t in g["tris"])
    sec[29] = floor
    return sec


def floor_points(t):
    """A floor triangle's three segment keys and offsets (0 without keys)."""
    keys = t[2] if len(t) > 2 else (0, 0, 0)
    return b"".join(struct.pack(">I3i", key, 0, 0, 0) for key in keys)


def _display_list(d, base):
    """The display-list member and the offsets (from the header's first
    byte, base being the header member's length) of words 30-39."""
    lists = []  # (name, commands)
    for i, lst in enumerate(d["always"]):
        lists.append(("always%d" % i, lst))
    lists.append(("prefix", d["prefix"]))
    for i, lst in enumerate(d["layers"]):
        lists.append(("layer%d" % i, lst))
    lists += sorted(d["subs"].items())
    lists += [(name, commands) for name, (_prefix, commands) in sorted(d.get("pieces", {}).items())]
    at, offset = {}, 0
    for name, lst in lists:
        at[name] = offset
        offset += 8 * len(lst)
    out = bytearray()
    for name, lst in lists:
        for command in lst:
            if command[0] == "call":
                out += struct.pack(">II", G_CALL << 24, at[command[1]])
            else:
                out += struct.pack(">II", *command)
    always_end = at["prefix"]
    words = {30: base, 31: base, 32: base + always_end, 33: base + len(out),
             34: base + at["prefix"], 35: base + at["layer0"]}
    for i in range(4):
        words[36 + i] = base + at["layer%d" % i]
    pieces = {name: (base + at[name], base + at[name] + 8 * prefix, base + at[name] + 8 * len(commands))
              for name, (prefix, commands) in d.get("pieces", {}).items()}
    return bytes(out), words, pieces


def _draw_tables(d, pieces=None):
    """The eight draw tables (words 40-47), by layer: single-cell records,
    then multi-cell ones; pieces maps a piece to its (start, after, end)."""
    tables = []
    for kind in ("draw_single", "draw_multi"):
        for layer in range(4):
            out = b""
            for group, cells, piece in d.get(kind, {}).get(layer, []):
                start, after, end = (pieces or {}).get(piece, (0, 0, 0))
                out += struct.pack(">IIIi", start, after, end, group)
                if kind == "draw_single":
                    out += struct.pack(">i", cells)
                else:
                    out += struct.pack(">i", len(cells)) + b"".join(struct.pack(">i", c) for c in cells)
            tables.append(out)
    return tables


def level_members(d):
    """A level description -> (header member, display-list member)."""
    sec = _sections(d)
    words = {}
    body = bytearray(b"".join(_h(x, y, z, 0, 0, 0) + bytes([255, 255, 255, 255])
                             for quad in d.get("floor", []) for x, y, z in quad))
    for k in range(8, 30):
        words[k] = 200 + len(body)
        body += sec[k]
    sizes = [len(t) for t in _draw_tables(d)]
    for i, k in enumerate(range(40, 48)):
        words[k] = 200 + len(body) + sum(sizes[:i])
    end = 200 + len(body) + sum(sizes)
    words[48] = end
    base = end + (-end % 16)
    dl, dl_words, pieces = _display_list(d, base)
    words.update(dl_words)
    body += b"".join(_draw_tables(d, pieces))
    body += bytes(base - end)
    head = struct.pack(">12H", *(v & 0xFFFF for v in d["object_grid"] + d["terrain_grid"] + d["wall_grid"]))
    head += struct.pack(">i", d["gravity"]) + bytes([d["layer_mode"], 0, 0, 0])
    head += b"".join(struct.pack(">I", words.get(k, 0)) for k in range(8, 50))
    return head + bytes(body), dl


# Levels whose members are stored, not compressed: the kind-11 level.
STORED_LEVELS = (32,)


def level_member(name, data, level=9):
    """A level's header or display-list member, for its segment."""
    return lambda size: gzip_member(data, name, size, level)


def level_segments(table, levels=None):
    """The level rows of the segment table (a class-4 header row and the
    display-list row after it) -> their member builders. levels maps a level
    number to its description, or to its two members as bytes (others: their
    level_description)."""
    levels = levels or {}
    out = {}
    number = 0
    for i, (_start, _end, cls, name) in enumerate(table[:-1]):
        if cls == 4:
            d = levels.get(number, level_description(number))
            header_member, dl_member = d if isinstance(d, tuple) else level_members(d)
            dl_name = table[i + 1][3]
            packing = 0 if number in STORED_LEVELS else 9
            out[name] = level_member(name, header_member, packing)
            out[dl_name] = level_member(dl_name, dl_member, packing)
            number += 1
    return out


# ---- Level textures: the solid textures the level lists name, placed in the
# ---- texture directory with the pack-format content below ----

def solid_texture_stream(kind, texel, units):
    """A solid texture's stored bytes: one literal token, then back-references
    of one unit (at most 31 units each) until units are written. Kind 1 takes
    a 16-bit RGBA 5551 texel whose green lowest bit is 0, kind 3 two 7-bit
    texels as a byte pair (each doubled by the decoder)."""
    if kind == 1:
        assert not texel & 0x40
        token = (texel >> 8) << 7 | ((texel >> 7) & 1) << 6 | (texel & 0x3F)
    else:
        token = (texel >> 8) << 8 | (texel & 0x7F)
    words = [token]
    left = units - 1
    while left:
        n = min(31, left)
        words.append(0x8000 | 2 << 5 | n)
        left -= n
    return b"".join(struct.pack(">H", w) for w in words)


# Directory index -> (type, texel, units): 32 x 32 texels each (type 3
# holds two texels a unit).
LEVEL_TEXTURES = {
    10: (1, 0xF801, 1024),   # red
    11: (3, 0x2050, 512),
    12: (1, 0x0781, 1024),   # green
    13: (1, 0x003F, 1024),   # blue
    700: (1, 0xFFBF, 1024),  # yellow-white (the first group's frame 1)
    701: (1, 0x8421, 1024),  # grey (the blended group's frames)
    702: (1, 0x4211, 1024),
}


# ---- Models: a VehicleModel for every id of the model table, in its two
# ---- segment rows (the header member "vehicle_NN", the display-list member
# ---- "vehicle_NN_dl"), and a building Model ----
#
# A VehicleModel's header member: 19 big-endian offset words (from the
# image's first byte), then model points, spheres, the collision-triangle
# source, the animation table and its animation, vertices and bone data;
# the display-list member holds the area (8-byte commands): entry 0's list,
# one end per entry 1-8, the extra list's end. Models 0 and 8 name a texture
# in their area; every model is loadable, as a level may spawn any kind.

# Model id -> the ROM start of its header member (its image runs to the end
# of the display-list member after it).
VEHICLE_MODEL_STARTS = {
    0: 0x491E00, 1: 0x4929D0, 2: 0x494390, 3: 0x490AC0, 4: 0x496AD0, 5: 0x497AF0, 6: 0x49AD20,
    7: 0x49B630, 8: 0x49BCE0, 9: 0x49C480, 10: 0x49E8E0, 11: 0x49F7A0, 13: 0x49FF70, 14: 0x4A0720,
    15: 0x4A1000, 16: 0x4A1690, 150: 0x4903C0, 152: 0x48FE90, 253: 0x4A4120, 254: 0x4989E0, 255: 0x499690,
}
# Textured models -> the texture their area names.
MODEL_TEXTURE = {0: 600, 8: 601, 4: 602}
# Directory index -> (type, texel, units), as LEVEL_TEXTURES.
MODEL_TEXTURES = {600: (1, 0xFF81, 1024), 601: (1, 0x07BF, 1024), 602: (1, 0xFFBF, 1024)}
# Kind 4 (the vehicle the lap courses' vehicle select offers first) loads its
# white texture and draws its box with texturing on, still coloured by the
# shade alone: a ghost of it, whose combine takes the texel, shows white.
G_SETTIMG = 0xFD10001F
TEXTURED_BOX_KIND = 4
VEHICLE_HEAD_WORDS = 19
MODEL_VERTEX_ALIGN = 8
BONE_BUFFER_BYTES = 128
# The identity in the split layout: integer halves, then zero fractions.
N64_IDENTITY = struct.pack(">8I", 0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0, 0x00000001) + bytes(32)


def model_textures():
    """The models' solid 32 x 32 textures as texture entries."""
    return solid_textures(MODEL_TEXTURES)


def vehicle_model_parts(kind):
    """The sections of model kind's header member after its head, as
    (header word, bytes); words 1-6 start where their section does."""
    # Models 0 and 8 keep their point on bone 0; the others' point and
    # sphere ride on the placement matrix (right after the stored identity),
    # so they stand where the model is placed.
    chain = 0 if kind in ANIMATED_MODELS else len(N64_IDENTITY)
    points = _h(0, 10, 0) + struct.pack(">HI", 1, chain)
    spheres = struct.pack(">HH", 100, 0) + _h(0, 20, 0) + struct.pack(">HHHI", 50, 1, 1, chain)
    triangles = struct.pack(">HH", 0, 0)
    animations = struct.pack(">32H", *[64] * 32) + bytes([2, 1, 1, 0])
    vertices = b"".join(_h(x, 0, z, 0, s, t) + bytes([255, 255, 255, 255])
                        for x, z, s, t in ((-50, -50, 0, 0), (50, -50, 1024, 0), (50, 50, 1024, 1024),
                                           (-50, 50, 0, 1024)))
    if kind in MODEL_BOXES:
        vertices += model_box_vertices(kind)
    bones = struct.pack(">Ii", BONE_BUFFER_BYTES, len(N64_IDENTITY)) + N64_IDENTITY
    parts = [(0, points), (1, spheres), (3, triangles), (4, animations), (5, vertices), (6, bones)]
    return level_object_model_parts(kind, animated_model_parts(kind, parts))


# ---- Bone animation, spheres and collision triangles of models 0 and 8 ----
#
# Model 0's bone buffer: bone A's matrix at 0, bone B's at 64, then each
# bone's base and post matrices (16.16 words): A at 128 and 192, B at 256
# and 320; identities after the stored 384 bytes up to 512. Its animations:
# slot 0 two keys (played once by the caller), slot 1 a nine-key walk of
# both bones with varying rates, slots 2-4 idles; the other slots name the
# first idle. Model 8's bone 0 is a stored translation (10, 0, 20), carrying
# its two collision triangles and its sphere.

ANIMATED_BONE_BUFFER_BYTES = 512
ANIMATED_MODELS = (0, 8)
MODEL8_SETUP = (1,)  # models with model 8's spheres, bones and triangles


def _mtx16(rows):
    return struct.pack(">16i", *(v for row in rows for v in row))


def _identity16():
    return [[0x10000 if r == c else 0 for c in range(4)] for r in range(4)]


def _split(rows):
    """A 16.16 matrix in the console's split layout (big-endian words)."""
    e = [v & 0xFFFFFFFF for row in rows for v in row]
    hi = [(e[2 * k] & 0xFFFF0000) | (e[2 * k + 1] >> 16) for k in range(8)]
    lo = [((e[2 * k] << 16) & 0xFFFF0000) | (e[2 * k + 1] & 0xFFFF) for k in range(8)]
    return struct.pack(">16I", *(hi + lo))


def model0_bones():
    """(stored matrices, buffer size) of model 0: A's post turns by 512 about
    y (cos = sin = 46341), B's base lifts by 40."""
    post_a = _identity16()
    post_a[0][0], post_a[0][2], post_a[2][0], post_a[2][2] = 46341, -46341, 46341, 46341
    base_b = _identity16()
    base_b[3][1] = 40 << 16
    stored = (_split(_identity16()) * 2 + _mtx16(_identity16()) + _mtx16(post_a) + _mtx16(base_b) +
              _mtx16(_identity16()))
    return stored, ANIMATED_BONE_BUFFER_BYTES


# Keys: scale x, y, z (256 = 1), rotation x, y, z (sixteenths of a 12-bit
# angle, as s16), translation x, y, z.
def _walk_keys_a(k):
    rz = [0, 4800, 9600, 0, -1536, 1600, 0, 3200, 0][k]
    return (256 + 16 * k, 256, 256 - 8 * k, 160 * 16 * k, -90 * 16 * k, rz, 5 * k, 10 - k, 2 * k)


def _walk_keys_b(k):
    return (256, 256 + 10 * k, 256, 0, 200 * 16 * k, 0, 0, 3 * k, -k)


REST_KEY = (256, 256, 256, 0, 0, 0, 0, 0, 0)
MODEL0_ANIMATIONS = [
    # (rates, [(matrix offset, base offset, keys)])
    ([5, 5], [(0, 128, [REST_KEY, (256, 256, 256, 1024 * 16, 0, 0, 0, 0, 0)])]),
    ([2, 3, 5, 8, 6, 4, 3, 7, 2], [(0, 128, [_walk_keys_a(k) for k in range(9)]),
                                   (64, 256, [_walk_keys_b(k) for k in range(9)])]),
    ([1, 1], [(0, 128, [REST_KEY, (256, 256, 256, 0, 0, 64, 0, 1, 0)])]),
    ([2, 2, 2], [(64, 256, [REST_KEY, (256, 264, 256, 0, 0, 0, 0, 0, 0), REST_KEY])]),
    ([3, 1], [(0, 128, [REST_KEY, (256, 256, 256, 0, 32 * 16, 0, 0, 0, 2)])]),
]


def animation_blob(start, rates, bones):
    """One animation at image offset start: K, the rates, N, padding to the
    first bone record ((start + K + 5) & ~3), then the records."""
    k = len(rates)
    out = bytearray([k] + list(rates) + [len(bones)])
    out += bytes(((start + k + 5) & ~3) - start - len(out))
    for matrix, base, keys in bones:
        out += struct.pack(">ii", matrix, base)
        out += b"".join(_h(*key) + bytes(2) for key in keys)
    return bytes(out)


def animation_table(table_at, animations, slots=32):
    """The 32 u16 offsets (from table_at) and the animations after them;
    slots past the list name the third animation (the first idle)."""
    body = bytearray()
    offsets = []
    for rates, bones in animations:
        at = table_at + 2 * slots + len(body)
        offsets.append(at - table_at)
        body += animation_blob(at, rates, bones)
    offsets += [offsets[min(2, len(offsets) - 1)]] * (slots - len(offsets))
    return struct.pack(">%dH" % slots, *offsets) + bytes(body)


def animated_model_parts(kind, parts):
    """Models 0 and 8 get their spheres, triangle source, animations and bone
    data (model 1 takes model 8's); the others keep theirs."""
    if kind not in ANIMATED_MODELS + MODEL8_SETUP:
        return parts
    sections = dict(parts)
    if kind == 0:
        # Bounding radius 300; three spheres on the placement matrix alone
        # (right after the stored ones), a pose no animation moves: their
        # centres follow from the position and heading only. On level 2's
        # walk to the vehicle the far third one passes the vehicle's sphere
        # at exactly its reach (the vehicle's sphere at its scale of 13000),
        # and the second one then overlaps it by less than one unit of radius.
        stored, size = model0_bones()
        place = len(stored)
        sections[1] = (struct.pack(">HH", 300, 0) + _h(0, 20, 0) + struct.pack(">HHHi", 100, 1, 1, place) +
                       _h(-1, 16, 26) + struct.pack(">HHHi", 80, 2, 1, place) +
                       _h(-130, 24, 240) + struct.pack(">HHHi", 34, 3, 1, place))
        table_at = 4 * VEHICLE_HEAD_WORDS + sum(len(sections[w]) for w in (0, 1, 3))
        sections[4] = animation_table(table_at, MODEL0_ANIMATIONS)
        sections[6] = struct.pack(">Ii", size, len(stored)) + stored
    else:
        translation = _identity16()
        translation[3][0], translation[3][2] = 10 << 16, 20 << 16
        # One sphere on bone 0, its chain ending at the placement matrix
        # (right after the stored one), so the sphere stands at the vehicle.
        sections[1] = struct.pack(">HH", 100, 0) + _h(3, 20, 3) + struct.pack(">HHHii", 50, 1, 2, 0, 64)
        sections[3] = (struct.pack(">HHi", 2, 1, 0) +
                       _h(0, 0, 0, 100, 0, 0, 0, 80, 0) + bytes(2) +
                       _h(100, 0, 0, 100, 80, 50, 0, 80, 0) + bytes(2))
        sections[6] = struct.pack(">Ii", BONE_BUFFER_BYTES, 64) + _split(translation)
    return [(word, sections[word]) for word, _data in parts]

# ---- Model 5: a red box the camera-trail blur can copy ----
#
# Entry 0 of model 5 draws a red vertex-coloured box (its eight corners after
# the four textured vertices of the vertex section, segment 6) through the
# placement matrix (segment 7, right after the 64 stored bytes) as an opaque
# anti-aliased z-buffered surface, whose render word the blur copy changes.

MODEL5 = 5
MODEL5_BOX = (45, 40, 50)  # half width, height, half length (model units)
MODEL5_BOX_AT = 64  # the box's first vertex, bytes into the vertex section
MODEL5_RENDER_WORD = 0x00552078
MODEL5_RED = (255, 0, 0, 255)


# Every vehicle kind's entry 0 draws such a box in a colour of its own
# through its placement matrix (right after its stored bones), so the
# vehicle select shows each vehicle's shape; model 150, the collectable, a
# small gold one centred on bone 0 (the results screen turns it by that bone).
# Kind -> (half width, bottom, top, half length, colour, matrix offset or
# None for the placement).
COLLECTABLE_MODEL = 150
MODEL_BOXES = {
    MODEL5: (MODEL5_BOX[0], 0, MODEL5_BOX[1], MODEL5_BOX[2], MODEL5_RED, None),
    COLLECTABLE_MODEL: (6, -6, 6, 6, (255, 215, 0, 255), 0),
}
VEHICLE_BOX_COLOURS = {
    0: (40, 160, 220), 1: (220, 140, 40), 2: (120, 200, 60), 3: (200, 80, 200), 4: (60, 200, 180),
    6: (180, 180, 60), 7: (90, 110, 230), 8: (230, 110, 120), 9: (150, 90, 40), 10: (60, 140, 90),
    11: (170, 130, 220), 13: (100, 180, 230), 14: (210, 170, 120), 15: (130, 60, 160), 16: (80, 200, 120),
}
for _kind, _rgb in VEHICLE_BOX_COLOURS.items():
    MODEL_BOXES[_kind] = (45, 0, 40, 50, _rgb + (255,), None)
# Kinds 17 and 18 are read from kind 11's image.
MODEL_BOXES[17] = MODEL_BOXES[18] = MODEL_BOXES[11]


def model_box_vertices(kind):
    """The box's corners: index = 4 y + 2 z + x (each 0 low, 1 high)."""
    hx, bottom, top, hz, colour, _matrix = MODEL_BOXES[kind]
    return b"".join(_h(x, y, z, 0, 0, 0) + bytes(colour)
                    for y in (bottom, top) for z in (-hz, hz) for x in (-hx, hx))


def model_box_matrix(kind):
    """The offset in segment 7 of the matrix kind's box is drawn through."""
    matrix = MODEL_BOXES[kind][5]
    if matrix is not None:
        return matrix
    bones = dict(vehicle_model_parts(kind))[6]
    return struct.unpack(">i", bones[4:8])[0]


def model_box_list(kind):
    """Entry 0's list: the matrix pushed, shade-only state, the eight
    corners, the six faces, the matrix popped."""
    tri = lambda a, b, c: (0xBF000000, (a * 10) << 16 | (b * 10) << 8 | c * 10)  # noqa: E731
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    triangles = [t for a, b, c, d in faces for t in (tri(a, b, c), tri(a, c, d))]
    return ([(G_RDPPIPESYNC, 0), (0x01040040, 0x07000000 + model_box_matrix(kind)), (G_SETGEOMETRYMODE, 0x205),
             (0xBA001402, 0), (G_SETOTHERMODE_L_RENDER, MODEL5_RENDER_WORD), G_SETCOMBINE_SHADE, G_TEXTURE_OFF,
             (0x04700080, 0x06000000 + MODEL5_BOX_AT)] + triangles +
            [(0xBD000000, 0), (G_RDPPIPESYNC, 0), (G_ENDDL, 0)])

# ---- The mounts' and level objects' models ----
# Models 7 and 11 carry a top in their triangle source; model 7 has three
# spheres, r 50 each, bounding radius 250. Model 253 has points 1-6.
# Model 10 (the gun vehicle) has its barrels' points on the placement
# matrix: 1 and 3 the muzzles, 2 and 4 the breeches behind them, level.
# Model 254 keeps its one point; its slot 4 (the hoist) is an animation of
# two keys at rates 60 that moves no bone. Model 255 has points 1 and 2,
# both on the placement matrix.
TRANSPORT_HOIST_RATES = (60, 60)
GUN_MODEL = 10
GUN_MODEL_POINTS = [(-20, 160, 50), (-20, 160, 20), (20, 160, 50), (20, 160, 20)]


def mount_top(chain):
    """Two triangles over x -100..100, z -200..200, at y 40 behind rising
    to 44 in front (a flat model triangle has no side to push from)."""
    a, b, c, d = (-100, 40, -200), (100, 40, -200), (100, 44, 200), (-100, 44, 200)
    return struct.pack(">HHi", 2, 1, chain) + _h(*(a + b + c)) + bytes(2) + _h(*(a + c + d)) + bytes(2)


def level_object_model_parts(kind, parts):
    if kind not in (7, 11, 17, 18, 253, 254, 255, GUN_MODEL):
        return parts
    sections = dict(parts)
    chain = len(N64_IDENTITY)
    if kind in (7, 11, 17, 18):
        sections[3] = mount_top(chain)
    if kind == 7:
        # Spheres 1-3: middle, back and front, on the placement matrix.
        sections[1] = struct.pack(">HH", 250, 0) + b"".join(
            _h(0, 20, z) + struct.pack(">HHHi", 50, n, 1, chain) for n, z in ((1, 0), (2, -150), (3, 150)))
    elif kind == 254:
        offsets = [64] * 32
        offsets[4] = 68
        sections[4] = (struct.pack(">32H", *offsets) + bytes([2, 1, 1, 0]) +
                       bytes([len(TRANSPORT_HOIST_RATES)] + list(TRANSPORT_HOIST_RATES) + [0]))
    elif kind == 253:
        # Points 1-3, the wheels, low under the body; points 4-6, the engines.
        points = [(0, -400, 200), (-150, -350, -100), (150, -300, -100), (-200, 0, 0), (200, 0, 0), (0, 50, -300)]
        sections[0] = b"".join(_h(*p) + struct.pack(">HI", 1, chain) for p in points)
    elif kind == 255:
        sections[0] = (_h(0, 10, 0) + struct.pack(">HI", 1, chain) + _h(0, 60, -40) + struct.pack(">HI", 1, chain))
    elif kind == GUN_MODEL:
        sections[0] = b"".join(_h(*p) + struct.pack(">HI", 1, chain) for p in GUN_MODEL_POINTS)
    return [(word, sections[word]) for word, _data in parts]


def vehicle_model_lists(kind):
    """Entry 0's list, entries 1-8's lists and the extra list, as (w0, w1)
    commands."""
    first = [(G_RDPPIPESYNC, 0), (G_ENDDL, 0)]
    if kind in MODEL_BOXES:
        first = model_box_list(kind)
    if kind == TEXTURED_BOX_KIND:
        first = texture_load(MODEL_TEXTURE[kind])[1:] + [(G_TEXTURE_ON, 0x80008000) if c == G_TEXTURE_OFF else c
                                                         for c in first]
    if kind in MODEL_TEXTURE:
        first = [(G_SETTIMG, MODEL_TEXTURE[kind])] + first
    return [first] + [[(G_ENDDL, 0)] for _ in range(8)] + [[(G_ENDDL, 0)]]


def vehicle_model_image(kind):
    """Model kind's (header member, display-list member) in the console's
    layout."""
    words = [0] * VEHICLE_HEAD_WORDS
    body = bytearray()
    for word, data in vehicle_model_parts(kind):
        if word == 5:
            body += bytes(-(4 * VEHICLE_HEAD_WORDS + len(body)) % MODEL_VERTEX_ALIGN)
        words[word] = 4 * VEHICLE_HEAD_WORDS + len(body)
        body += data
        if word == 1:
            words[2] = 4 * VEHICLE_HEAD_WORDS + len(body)
    body += bytes(-(4 * VEHICLE_HEAD_WORDS + len(body)) % 16)
    head_length = 4 * VEHICLE_HEAD_WORDS + len(body)
    lists = vehicle_model_lists(kind)
    at = head_length
    entries = []
    for lst in lists:
        entries.append(at)
        at += 8 * len(lst)
    words[7], words[8] = head_length, at
    words[9:18] = entries[:9]
    words[18] = entries[9]
    dl = b"".join(struct.pack(">II", *c) for lst in lists for c in lst)
    return struct.pack(">%dI" % VEHICLE_HEAD_WORDS, *words) + bytes(body), dl


# The building Model (model_000): its fields by section, in the console's
# layout (big-endian; the collision triangles stay big-endian when loaded).
BUILDING_MODEL = {
    "head": (2, 300, 10, 3, 0, 1, 500, 0, 0xFF, 0),  # parts, radius, toughness, debris scale, bonus items,
                                                      # topple, points, spare, unbreakable part, motion type
    "vertices": [(-100, 0, -100, 0, 0, 0), (100, 0, -100, 0, 1024, 0), (100, 200, 100, 0, 1024, 1024)],
    "box": [(-100, 0, -100), (100, 0, -100), (100, 0, 100), (-100, 0, 100)],
    "rect": (-100, -100, 100, 100),
    "part_triangles": [((-100, 0, -100, 100, 0, -100, 100, 200, 100), 0, 0),
                       ((-100, 0, 100, 100, 0, 100, 100, 200, -100), 1, 0)],
    "pivots": [(0, 50, 0), (10, 60, -10)],
    "debris": [(1000, 2000, -3000, 400)],   # x, y, z (s32) and the height at bytes 40-43
    "debris2": [(-32, 64, 96, 128)],
    "heights": [150, 250],
    "tops": [200, 300],
    "collision": [((-100, 0, -100, 100, 0, -100, 100, 200, 100), 7), ((1, 2, 3, 4, 5, 6, 7, 8, 9), 9)],
    "list": [(G_SETTIMG, 10), (G_RDPPIPESYNC, 0), (G_ENDDL, 0)],
}
MODEL_HEAD_BYTES = 80


def building_model_sections(d, endian=">"):
    """The header member's sections after the head, by the header word that
    starts each, in order (empty ones included)."""
    def h(*v):
        return struct.pack(endian + "%dh" % len(v), *v)
    debris = lambda rows: b"".join(struct.pack(endian + "3i", x, y, z) + bytes(28) + struct.pack(endian + "i", ht)
                                   + bytes(12) for x, y, z, ht in rows)  # noqa: E731
    return [
        (None, b"".join(h(*v[:6]) + bytes(v[6] if len(v) > 6 else (255, 255, 255, 255)) for v in d["vertices"])),
        (7, b"".join(h(*c) for c in d["box"])),
        (8, h(*d["rect"])),
        (9, b"".join(h(*v) + bytes([part, gone]) for v, part, gone in d["part_triangles"])),
        (10, b"".join(struct.pack(endian + "IBBBBIHH", ids[0], len(ids), frame, mode, blend, word, first, second) +
                      struct.pack(endian + "%dI" % (len(ids) - 1), *ids[1:])
                      for ids, frame, mode, blend, word, first, second in d.get("texture_groups", []))),
        (11, b"".join(h(*p) + bytes(2) for p in d["pivots"])),
        (12, d.get("debris_raw") or debris(d["debris"])),
        (13, d.get("debris2_raw") or debris(d["debris2"])),
        (14, d.get("group_dls", b"")),
        (15, h(*d["heights"])),
        (16, h(*d["tops"])),
        (17, b"".join(bytes([part, threshold, len(by)] + [b for pair in by for b in pair])
                      for part, threshold, by in d.get("supports", []))),
        (18, b"".join(_h(*v) + bytes([key]) + bytes(6) for v, key in d["collision"]) +
         b"".join(_tri_bytes(v) + struct.pack(">H", angle) + bytes(tags) for v, angle, tags in d.get("collision25", []))),
    ]


def building_model_image(d=None):
    """The building Model's (header member, display-list member). A model
    with "groups" gets its GroupDls records from them: (conditions, list-1
    commands, list-2 commands), the lists placed after its static list."""
    d = d or BUILDING_MODEL
    if "groups" in d:
        d = with_group_dls(d)
    words = {}
    body = bytearray()
    for word, data in building_model_sections(d):
        if word is not None:
            words[word] = MODEL_HEAD_BYTES + len(body)
        body += data
    words[19] = MODEL_HEAD_BYTES + len(body)
    body += bytes(-(MODEL_HEAD_BYTES + len(body)) % 16)
    head_length = MODEL_HEAD_BYTES + len(body)
    words[4] = head_length
    words[5] = words[6] = head_length + 8 * len(d["list"])
    head = struct.pack(">HHBBBBiBBH", *d["head"]) + struct.pack(">16I", *(words[k] for k in range(4, 20)))
    lists = d["list"] + [c for _conditions, l1, l2 in d.get("groups", []) for c in l1 + l2]
    if "groups" in d:
        head_member = head + bytes(body)
        head_member = head_member[:words[14]] + group_dls_bytes(d["groups"], head_length + 8 * len(d["list"])) + \
            head_member[words[14] + len(d["group_dls"]):]
        return head_member, b"".join(struct.pack(">II", *c) for c in lists)
    return head + bytes(body), b"".join(struct.pack(">II", *c) for c in lists)


def group_dls_bytes(groups, first):
    """GroupDls records: condition count, conditions (part, sense,
    threshold), the four list offsets; the lists follow one another from
    offset first (8-byte commands)."""
    out, at = b"", first
    for conditions, l1, l2 in groups:
        out += struct.pack(">I", len(conditions)) + b"".join(struct.pack(">HBB", *c) for c in conditions)
        out += struct.pack(">4I", at, at + 8 * len(l1), at + 8 * len(l1), at + 8 * len(l1) + 8 * len(l2))
        at += 8 * len(l1) + 8 * len(l2)
    return out


def with_group_dls(d):
    """d with GroupDls bytes of the right size (offsets filled in later)."""
    d = dict(d)
    d["group_dls"] = group_dls_bytes(d["groups"], 0)
    return d


# ---- Buildings of level 1: model 10 (two parts) and model 56 (the switch) ----

G_SETCOMBINE_SHADE = (0xFCFFFFFF, 0xFFFE793C)  # colour and alpha from the vertex shade
G_TEXTURE_OFF = (0xBB000000, 0)
BUILDING_STATIC_LIST = [(G_RDPPIPESYNC, 0), G_TEXTURE_OFF, G_SETCOMBINE_SHADE, (G_SETOTHERMODE_L_RENDER, 0x00552078)]
BOX_FACES = [(0, 1, 2), (0, 2, 3), (4, 6, 5), (4, 7, 6), (0, 4, 5), (0, 5, 1),
             (1, 5, 6), (1, 6, 2), (2, 6, 7), (2, 7, 3), (3, 7, 4), (3, 4, 0)]


def box_corners(x0, y0, z0, x1, y1, z1):
    """A box's eight corners: the bottom four (z0 side first), then the top."""
    return [(x, y, z) for y in (y0, y1) for x, z in ((x0, z0), (x1, z0), (x1, z1), (x0, z1))]


def box_commands(first_vertex):
    """Loads a box's eight vertices through segment 9, draws its faces."""
    commands = [((G_VTX << 24) | (7 << 20) | 128, 0x09000000 + MODEL_HEAD_BYTES + 16 * first_vertex)]
    return commands + [(G_TRI1 << 24, a * 10 << 16 | b * 10 << 8 | c * 10) for a, b, c in BOX_FACES]


def box_collision(corners, part, linked=0):
    """A box's front face (toward -z, turning heading 0 back) and its top as
    25-byte collision records: deflecting, both sides responding."""
    c = corners
    tags = lambda: (1, part, 1, linked, 1)  # noqa: E731  solid side, owner part, deflect, linked, source
    return [((c[0], c[1], c[5]), 2048, tags()), ((c[0], c[5], c[4]), 2048, tags()),
            ((c[4], c[5], c[6]), 0, tags()), ((c[4], c[6], c[7]), 0, tags())]


def building_model(head, parts, groups, supports=(), heights=None, tops=None, pivots=None):
    """A building Model description from its boxes (one a part)."""
    vertices, part_triangles, collision = [], [], []
    for i, (corners, colour) in enumerate(parts):
        vertices += [(x, y, z, 0, 0, 0, colour) for x, y, z in corners]
        c = corners
        part_triangles.append((c[4] + c[5] + c[6], i + 1, 0))
        collision += box_collision(corners, i + 1)
    xs = [v[0] for v in vertices]
    zs = [v[2] for v in vertices]
    return {
        "head": head,
        "vertices": vertices,
        "box": [(min(xs), 0, min(zs)), (max(xs), 0, min(zs)), (max(xs), 0, max(zs)), (min(xs), 0, max(zs))],
        "rect": (min(xs), min(zs), max(xs), max(zs)),
        "part_triangles": part_triangles,
        "pivots": pivots or [(0, c[0][1], 0) for c, _colour in parts],
        "debris": [], "debris2": [],
        "heights": heights or [c[4][1] - c[0][1] for c, _colour in parts],
        "tops": tops or [c[4][1] for c, _colour in parts],
        "collision": [],
        "collision25": collision,
        "supports": list(supports),
        "list": BUILDING_STATIC_LIST,
        "groups": groups,
    }


# Model 10: part 1 a low slab (y 0-30), part 2 a slab resting on its far
# half (y 30-60), needing part 1 (threshold 5, weight 10). Toughness 2,
# 1500 points; in no table of the contact. The intact record draws both.
MODEL10_PARTS = [(box_corners(-100, 0, -80, 100, 30, 80), (200, 60, 40, 255)),
                 (box_corners(-100, 30, 0, 100, 60, 80), (60, 200, 40, 255))]
BUILDING_MODEL_10 = building_model(
    (2, 150, 2, 0, 0, 0, 1500, 0, 0, 0), MODEL10_PARTS,
    [([(1, 0, 99), (2, 0, 99)], box_commands(0) + box_commands(8), []),
     ([(1, 0, 99)], box_commands(0), []),
     ([(2, 0, 99)], box_commands(8), [])],
    supports=[(2, 5, [(1, 10)])])
# Model 56: one box across the path. Toughness 255: no count takes it. Cyan,
# a hue no other surface of level 1 (nor its sky) has, so pictures show it.
MODEL56_PARTS = [(box_corners(-300, 0, -20, 300, 100, 20), (40, 200, 220, 255))]
BUILDING_MODEL_56 = building_model(
    (1, 320, 255, 0, 0, 0, 0, 0, 0, 0), MODEL56_PARTS, [([(1, 0, 100)], box_commands(0), [])])

# Level 1: a platform at y 300 up to z 1400, the ground at 0 beyond, physics
# base -2 (the driver falls off the edge). The driver at (2048, 300, 1000)
# facing heading 3584: the way the stick's forward walks him under the
# level's fixed camera (yaw 135), so a scripted walk on either control
# method takes one path. Model 10 just past the edge on that path, its top
# below the platform and placed so that the falling driver meets part 1
# first; model 56 across the path at z 1900. No carrier.
BUILDING_LEVEL_MODELS = {10: BUILDING_MODEL_10, 56: BUILDING_MODEL_56}


def building_level(d):
    d = dict(d)
    d["object_grid"] = (4, 4, 1024, 1024)
    d["terrain_grid"] = (1, 1, 4096, 4096)
    d["heights"] = [(0, 300)] * 16
    d["bounds"] = (0, 0, 4096, 4096)
    d["terrain"] = [[(0, 300, 0, 4096, 300, 0, 0, 300, 1400, 1, 0), (4096, 300, 0, 4096, 300, 1400, 0, 300, 1400, 1, 0),
                     (0, 0, 1400, 4096, 0, 1400, 0, 0, 4096, 1, 0), (4096, 0, 1400, 4096, 0, 4096, 0, 0, 4096, 1, 0)]]
    d["spawns"] = [(0, 2048, 300, 1000, 3584)]
    d["gravity"] = -2  # the physics base: the driver falls off the platform's edge
    # Buildings: x, y, z, model, target flag, bonus items, motion type and parameter.
    d["buildings"] = [(1574, 0, 1514, 10, 0, 0, 0, 0), (1148, 0, 1900, 56, 0, 0, 0, 0)]
    # One player zone over the whole level: the chase camera's eye 150 units up.
    d["player_zones"] = [(0, 0, 4096, 4096, 150)]
    return d


BUILDING_LEVEL = building_level(MINIMAL_LEVEL)
LEVEL_DESCRIPTIONS[1] = BUILDING_LEVEL

# Level 0, the level a new game opens, is won by the keys alone: the driver
# enters the kind-8 vehicle beside him at once; Space leaves it, and walking
# forward (heading 3583 under the fixed camera: towards -x, +z) he meets the
# switch building (model 56) standing across the way at z 1700, past level
# 0's own walls and behind the attract demos' cameras, and wins.
LEVEL0_SWITCH_BUILDING = (350, 0, 1700, 56, 0, 0, 0, 0)
SYNTHETIC_LEVEL["buildings"] = [LEVEL0_SWITCH_BUILDING]

# Level 12, the drive level: level 1's grids over flat ground at y 0, bounds
# 100-3996, physics base -2. The driver and a kind-8 vehicle stand together
# at (2048, 0, 1000) facing +z (he enters it at once); model 10 stands ahead
# at (2048, 0, 2000), its near face at z 1920. Kinds 1, 3, 4, 5, 13, 14 and
# 15 stand parked off the way at x 2600, 150 apart from z 1000.
DRIVE_LEVEL_START = (2048, 0, 1000)
DRIVE_LEVEL_PARKED = [(kind, 2600, 0, 1000 + 150 * k, 0) for k, kind in enumerate((1, 3, 4, 5, 13, 14, 15))]


def drive_level(d):
    d = building_level(d)
    d["heights"] = [(0, 100)] * 16
    d["bounds"] = (100, 100, 3996, 3996)
    d["terrain"] = [[(0, 0, 0, 4096, 0, 0, 0, 0, 4096, 1, 0), (4096, 0, 0, 4096, 0, 4096, 0, 0, 4096, 1, 0)]]
    d["spawns"] = [(0,) + DRIVE_LEVEL_START + (0,), (8,) + DRIVE_LEVEL_START + (0,)] + DRIVE_LEVEL_PARKED
    d["buildings"] = [(2048, 0, 2000, 10, 0, 0, 0, 0)]
    return d


LEVEL_DESCRIPTIONS[12] = drive_level(MINIMAL_LEVEL)


# ---- Level 8, the RDU hunt (kind 16: 85 RDUs in 800 tenths) ----

RDU_LEVEL_BEACONS = 85


def flat_objective_level(d, driver):
    """A copy of a description with flat ground at y 0 (one 4096 cell), a
    4 x 4 object grid of 1024, bounds 100-3996, no carrier and the driver
    (kind 0) at driver, heading 0."""
    d = dict(d)
    d["object_grid"] = (4, 4, 1024, 1024)
    d["terrain_grid"] = (1, 1, 4096, 4096)
    d["heights"] = [(0, 0)] * 16
    d["terrain"] = [[(0, 0, 0, 4096, 0, 0, 0, 0, 4096, 1, 0), (4096, 0, 0, 4096, 0, 4096, 0, 0, 4096, 1, 0)]]
    d["bounds"] = (100, 100, 3996, 3996)
    d["carrier"] = (0, 0, 0, 0, 0)
    d["spawns"] = [(0,) + tuple(driver) + (0,)]
    return d


def rdu_level(d):
    """Level 8: the driver at (2048, 0, 1000) alone; beacon i at (2048, 0,
    1100 + 20 i); building model 10, a target, at (2400, 0, 1800)."""
    d = flat_objective_level(d, (2048, 0, 1000))
    d["rdus"] = [(2048, 0, 1100 + 20 * i) for i in range(RDU_LEVEL_BEACONS)]
    d["buildings"] = [(2400, 0, 1800, 10, 1, 0, 0, 0)]
    return d


LEVEL_DESCRIPTIONS[8] = rdu_level(MINIMAL_LEVEL)


# ---- Level 17, the carrier level ----
# 8 x 8 object cells of 1024 over flat ground at y 675 (one 8192-unit
# terrain cell), bounds 100-8092, one object-254 zone of height 800 over the
# whole level. The carrier (record speed 40) starts at (1800, 6769) heading
# 0 with a path of 1200; the driver and a kind-8 vehicle stand together at
# (1850, 675, 5880) heading 0; building model 10 stands across the carrier's
# path at (1850, 675, 7569).
CARRIER_LEVEL_START = (1850, 675, 5880)
CARRIER_LEVEL_RECORD = (40, 1800, 6769, 0, 1200)
CARRIER_LEVEL_BUILDING = (1850, 675, 7569)


def carrier_level(d):
    d = dict(d)
    d["object_grid"] = (8, 8, 1024, 1024)
    d["terrain_grid"] = (1, 1, 8192, 8192)
    d["heights"] = [(0, 700)] * 64
    d["terrain"] = [[(0, 675, 0, 8192, 675, 0, 0, 675, 8192, 1, 0),
                     (8192, 675, 0, 8192, 675, 8192, 0, 675, 8192, 1, 0)]]
    d["bounds"] = (100, 100, 8092, 8092)
    d["gravity"] = -2
    d["object254_zones"] = [(0, 0, 8192, 8192, 800)]
    d["carrier"] = CARRIER_LEVEL_RECORD
    d["spawns"] = [(0,) + CARRIER_LEVEL_START + (0,), (8,) + CARRIER_LEVEL_START + (0,)]
    d["buildings"] = [CARRIER_LEVEL_BUILDING + (10, 0, 0, 0, 0)]
    d["player_zones"] = [(0, 0, 8192, 8192, 150)]
    return d


LEVEL_DESCRIPTIONS[17] = carrier_level(MINIMAL_LEVEL)


# ---- Level 10, the rail level ----
# Level 1's grids over flat ground at y 0, bounds 100-3996. The driver at
# (2600, 0, 3150); kind 7 at (2600, 0, 3390) heading 1024, inside the change
# zone and 240 units from the driver; kind 8 on its top at (2600, 9, 3390)
# heading 1024; a wall across x 2900 that turns heading 1024 back; kinds
# 11, 17 and 18 parked beyond it at x 3300.
RAIL_LEVEL_DRIVER = (2600, 0, 3150)
RAIL_LEVEL_KIND7 = (2600, 0, 3390)
RAIL_LEVEL_RIDER = (2600, 9, 3390)
RAIL_LEVEL_WALL_X = 2900
# Kinds 11, 17 and 18 parked beyond the wall, heading 0.
RAIL_LEVEL_PARKED = [(11, (3300, 0, 1000)), (17, (3300, 0, 2000)), (18, (3300, 0, 3000))]


def rail_level(d):
    d = drive_level(d)
    d["buildings"] = []
    d["spawns"] = ([(0,) + RAIL_LEVEL_DRIVER + (0,), (7,) + RAIL_LEVEL_KIND7 + (1024,), (8,) + RAIL_LEVEL_RIDER + (1024,)] +
                   [(kind,) + place + (0,) for kind, place in RAIL_LEVEL_PARKED])
    d["wall_grid"] = (1, 1, 4096, 4096)
    x = RAIL_LEVEL_WALL_X
    d["walls"] = [[[wall(tri((x, 0, 0), (x, 0, 4096), (x, 200, 0)), 3072, 1, 0),
                    wall(tri((x, 0, 4096), (x, 200, 4096), (x, 200, 0)), 3072, 1, 0)]], [[]]]
    return d


LEVEL_DESCRIPTIONS[10] = rail_level(MINIMAL_LEVEL)

# Levels 25, 29 and 35: the rail level's kind 7 with a kind-3, -4 or -5
# vehicle on its top in place of the kind-8 one and no parked mounts; the
# driver stands beside kind 7 (these levels have no change zone), so he
# enters it by walking into it along +z.
RAIL_RIDER_LEVELS = {25: 3, 29: 4, 35: 5}
RAIL_RIDER_DRIVER = (2600, 0, 3300)


def rail_rider_level(d, kind):
    d = rail_level(d)
    d["spawns"] = [(0,) + RAIL_RIDER_DRIVER + (0,), (7,) + RAIL_LEVEL_KIND7 + (1024,),
                   (kind,) + RAIL_LEVEL_RIDER + (1024,)]
    return d


for _level, _kind in RAIL_RIDER_LEVELS.items():
    LEVEL_DESCRIPTIONS[_level] = rail_rider_level(MINIMAL_LEVEL, _kind)

# ---- Level 9, two hidden collectables; level 33, a token ----

COLLECTABLE_LEVEL_FINDS = [(2048, 0, 1300), (2048, 0, 1600)]
TOKEN_LEVEL_GROUND = 163


def collectable_level(d):
    """Level 9 (kind 1): the driver at (2048, 0, 1000); the collectables at
    z 1300 and 1600 on his way (fourth value 0); model 56 across it at z
    1900."""
    d = flat_objective_level(d, (2048, 0, 1000))
    d["collectables"] = [c + (0,) for c in COLLECTABLE_LEVEL_FINDS]
    d["buildings"] = [(2048, 0, 1900, 56, 0, 0, 0, 0)]
    return d


def token_level(d):
    """Level 33 (kind 1): flat ground at y 163, the driver at (1085, 163,
    2200) walking toward the token's place (1085, 163, 2423); model 56 across
    the way at z 2700."""
    g = TOKEN_LEVEL_GROUND
    d = flat_objective_level(d, (1085, g, 2200))
    d["heights"] = [(g, g)] * 16
    d["terrain"] = [[(0, g, 0, 4096, g, 0, 0, g, 4096, 1, 0), (4096, g, 0, 4096, g, 4096, 0, g, 4096, 1, 0)]]
    d["buildings"] = [(1085, g, 2700, 56, 0, 0, 0, 0)]
    return d


LEVEL_DESCRIPTIONS[9] = collectable_level(MINIMAL_LEVEL)
LEVEL_DESCRIPTIONS[33] = token_level(MINIMAL_LEVEL)


# ---- The controller panel (row hud_panel, 4464 bytes): the 80 x 20 16-bit
# panel, a checker of 4 x 4 blocks in two opaque colours with a one-pixel
# opaque white frame; at 3200 the 8 x 6 knob (light grey), at 3296 the 16 x 3
# shoulders (left half red, right half blue), at 3392 the 16 x 16 Z (green),
# the rest zero. ----

HUD_PANEL_SIZE = (80, 20)
HUD_PANEL_COLOURS = (0x4211, 0x7BDF)  # 5-5-5-1 texels, alpha bit set
HUD_PANEL_FRAME = 0xFFFF


def hud_panel_texel(x, y):
    w, h = HUD_PANEL_SIZE
    if x in (0, w - 1) or y in (0, h - 1):
        return HUD_PANEL_FRAME
    return HUD_PANEL_COLOURS[(x // 4 + y // 4) % 2]


def hud_panel_bytes(size):
    w, h = HUD_PANEL_SIZE
    out = b"".join(struct.pack(">H", hud_panel_texel(x, y)) for y in range(h) for x in range(w))
    out += struct.pack(">H", 0xDEF7) * (8 * 6)
    out += b"".join(struct.pack(">H", 0xF801 if x < 8 else 0x003F) for _y in range(3) for x in range(16))
    out += struct.pack(">H", 0x07C1) * (16 * 16)
    return out + bytes(size - len(out))


def hud_panel_segments():
    return {"hud_panel": hud_panel_bytes}


# ---- The objectives HUD: counter pictures and the start light ----
# The counter sprite sets' pictures (32 x 32 16-bit): the buildings' (2610)
# and the RDUs' two frames (2611, 2612), each a solid opaque colour.
HUD_COUNTER_TEXTURES = {2610: 0xFF81, 2611: 0x07BF, 2612: 0x05BF}

# The start light: five gzip members of a 64 x 64 16-bit picture each, a
# solid colour apiece, filling row start_light (23280 bytes).
START_LIGHT_BYTES = 23280
START_LIGHT_COLOURS = (0xF801, 0xFD41, 0xFFC1, 0x07C1, 0x003F)


# The hint panel's five picture sequences (40 x 40 16-bit): one solid
# colour per sequence type (an id two types share keeps the first's).
HINT_SEQUENCES = [
    (0x0781, list(range(2031, 2044))),
    (0xF801, list(range(2009, 2022)) + [1927, 1928] + list(range(1932, 1938))),
    (0x003F, [1375, 1376, 1377, 1378, 1379, 1383] + list(range(1627, 1635)) + list(range(1900, 1906)) + [2028]),
    (0xFF81, list(range(2222, 2239))),
    (0xF83F, list(range(2273, 2293))),
]


def hint_textures():
    out = {}
    for texel, ids in HINT_SEQUENCES:
        for index in ids:
            if index not in out:
                stored = solid_texture_stream(1, texel, 40 * 40)
                out[index] = dict(type=1, stored=stored, png=[[40, 40]], lut=None, rest=b"", scale=1)
    return out


def solid16_textures(table):
    """Index -> 16-bit texel: solid 32 x 32 textures of kind 1."""
    out = {}
    for index, texel in table.items():
        stored = solid_texture_stream(1, texel, 32 * 32)
        out[index] = dict(type=1, stored=stored, png=[[32, 32]], lut=None, rest=b"", scale=1)
    return out


def hud_counter_textures():
    return solid16_textures(HUD_COUNTER_TEXTURES)


def start_light_pictures():
    """The five pictures' texels (big-endian 16-bit)."""
    return [struct.pack(">H", colour) * (64 * 64) for colour in START_LIGHT_COLOURS]


def start_light_bytes():
    members = b""
    share = START_LIGHT_BYTES // 5
    for i, picture in enumerate(start_light_pictures()):
        members += gzip_member(picture, "light%d" % (i + 1), share if i < 4 else START_LIGHT_BYTES - 4 * share)
    return members


def objective_segments():
    """Row start_light: the five members fill it."""
    return {"start_light": lambda size: start_light_bytes()}


def blur_level(d):
    """Level 14, the blur level: level 12's ground, with the driver and a
    kind-5 vehicle at its start (he enters it at once) and nothing else."""
    d = drive_level(d)
    d["spawns"] = [(0,) + DRIVE_LEVEL_START + (0,), (5,) + DRIVE_LEVEL_START + (0,)]
    d["buildings"] = []
    return d


LEVEL_DESCRIPTIONS[14] = blur_level(MINIMAL_LEVEL)


def model_members():
    """Segment name -> its member's bytes, for every VehicleModel's two
    members."""
    rows = rom_segments.rows()
    by_start = {start: i for i, (start, _end, _cls, _name) in enumerate(rows)}
    out = {}
    for kind, start in VEHICLE_MODEL_STARTS.items():
        i = by_start[start]
        out[rows[i][3]], out[rows[i + 1][3]] = vehicle_model_image(kind)
    return out


def model_segments():
    """Segment name -> its maker, for every VehicleModel's two members."""
    return {name: level_member(name, data) for name, data in model_members().items()}


# ---- Pack-format content: textures, sequences, a backdrop, building models,
# ---- and the model table. The resource-pack builder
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
# The palettes of the other two sizes a paletted texture may look for:
# texture 9, 128 bytes (64 entries), and texture 14, 256 bytes (128).
PALETTE_128 = b"".join(struct.pack(">H", ((i * 7 + 3) & 31) << 10 | ((i * 13 + 1) & 31) << 5 | ((i * 5 + 2) & 31))
                       for i in range(64))
PALETTE_256 = b"".join(struct.pack(">H", ((i * 11 + 5) & 31) << 10 | ((i * 3 + 7) & 31) << 5 | ((i * 17 + 4) & 31))
                       for i in range(128))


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
        9: dict(type=0, stored=PALETTE_128, png=[], lut=None, rest=b"", scale=1),
        14: dict(type=0, stored=PALETTE_256, png=[], lut=None, rest=b"", scale=1),
        # 128 stored bytes that are no palette (type 1), just before texture 16.
        15: dict(type=1, png=[[8, 8]], lut=None, rest=b"", scale=1,
                 stored=texture_words(*[(i * 0x0A5B) & 0x7FFF for i in range(64)])),
        # Type 4 through the 128-byte palette: first entries 63, 0, 32, 7 and
        # second entries 5, 62, 40, 63, each with its own alpha bit.
        16: dict(type=4, png=[[4, 2]], lut=9, rest=b"", scale=1,
                 stored=texture_words(63 << 9 | 1 << 8 | 5 << 1, 62 << 1 | 1, 32 << 9 | 1 << 8 | 40 << 1 | 1,
                                      7 << 9 | 63 << 1)),
        # Type 5 through the 256-byte palette: entries 127, 64, 0, 100.
        17: dict(type=5, png=[[4, 1]], lut=14, rest=b"", scale=1,
                 stored=texture_words(127 << 4 | 15, 64 << 4 | 3, 0 << 4 | 8, 100 << 4)),
        **level_textures(),
        **font_textures(),
        **sky_and_overlay_textures(),
        **replay_sprite_textures(),
        **medal_textures(),
        **player_info_textures(),
        **hud_counter_textures(),
        **hint_textures(),
        **model_textures(),
        **effect_textures(),
        **level_feature_textures(),
        **explosive_textures(),
        **shadow_textures(),
        **map_textures(),
    }


def level_textures():
    """The level's solid 32 x 32 textures as texture entries."""
    return solid_textures(LEVEL_TEXTURES)


def solid_textures(table):
    """Directory index -> (type, texel, units) as texture entries."""
    out = {}
    for index, (kind, texel, units) in table.items():
        stored = solid_texture_stream(kind, texel, units)
        height = units * TEXTURE_UNIT[kind] // (32 * TEXEL_SIZE[kind])
        out[index] = dict(type=kind, stored=stored, png=[[32, height]], lut=None, rest=b"", scale=1)
    return out


# ---- The synthetic font: glyph textures 3457-3469 and 3916-3966 ----
# Each glyph is a 32 x 32 picture of 4-bit intensity in 8 x 8-texel blocks:
# the outer block columns blank, the middle 2 x 4 blocks on or off by a
# pattern of 8 bits unique to the glyph (bit 2 x row + column, row 0 the
# picture's first 8 rows) and never the same read top to bottom.

FONT_GLYPHS = list(range(3457, 3470)) + list(range(3916, 3967))
FONT_TYPE6_GLYPHS = (3457, 3961, 3966)  # stored packed (type 6); the rest raw
FONT_ON = {0: 15, 6: 14}                # an on texel (type 6 keeps 3 bits a nibble)


def font_pattern_symmetric(bits):
    rows = [(bits >> (2 * r)) & 3 for r in range(4)]
    return rows == rows[::-1]


def font_patterns():
    """Glyph code -> its 8-bit block pattern."""
    patterns = [b for b in range(1, 256) if not font_pattern_symmetric(b)]
    return dict(zip(FONT_GLYPHS, patterns))


FONT_PATTERNS = font_patterns()


def font_block_on(pattern, block_row, block_column):
    """Whether block (row 0-3, column 0-3) of a glyph is on."""
    if block_column in (0, 3):
        return False
    return bool(pattern >> (2 * block_row + block_column - 1) & 1)


# Two glyphs are drawn otherwise: 3930 shows the three letters D, E, L (each
# one 8-connected piece, two blank columns apart) and 3965 a solid block.
# Picture rows run from the glyph's bottom line up, so the letters' top line
# (the first string) is row FONT_LETTERS_TOP.
FONT_LETTERS_CODE = 3930
FONT_BLOCK_CODE = 3965
FONT_LETTERS_TOP = 23
FONT_LETTERS = [
    "..######...#######..##..........",
    "..######...#######..##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..######...##..........",
    "..##...##..######...##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..##...##..##.......##..........",
    "..######...#######..########....",
    "..######...#######..########....",
]
FONT_BLOCK = (6, 26)  # the block's first and past-last column and row


def font_texel_on(code, x, y):
    """Whether texel (x, y) of a glyph's picture is on (y = 0 the first row)."""
    if code == FONT_LETTERS_CODE:
        line = FONT_LETTERS_TOP - y
        return 0 <= line < len(FONT_LETTERS) and FONT_LETTERS[line][x] == "#"
    if code == FONT_BLOCK_CODE:
        return FONT_BLOCK[0] <= x < FONT_BLOCK[1] and FONT_BLOCK[0] <= y < FONT_BLOCK[1]
    return font_block_on(FONT_PATTERNS[code], y // 8, x // 8)


def font_picture(code, on=15):
    """The glyph's 512 decoded bytes: rows of 16 bytes, the first texel of a
    byte in its high nibble."""
    out = bytearray()
    for y in range(32):
        for x in range(0, 32, 2):
            hi = on if font_texel_on(code, x, y) else 0
            lo = on if font_texel_on(code, x + 1, y) else 0
            out.append(hi << 4 | lo)
    return bytes(out)


def font_textures():
    """The glyphs as texture entries."""
    out = {}
    for code in FONT_GLYPHS:
        if code in FONT_TYPE6_GLYPHS:
            picture = font_picture(code, FONT_ON[6])
            # A type-6 word holds two bytes, each as two 3-bit fields (x 2).
            words = [(picture[i] >> 5) << 11 | ((picture[i] >> 1) & 7) << 8 | (picture[i + 1] >> 5) << 3
                     | ((picture[i + 1] >> 1) & 7) for i in range(0, len(picture), 2)]
            out[code] = dict(type=6, stored=texture_words(*words), png=[[32, 16]], lut=None, rest=None, scale=1)
        else:
            out[code] = dict(type=0, stored=font_picture(code), png=[], lut=None, rest=b"", scale=1)
    return out


# ---- The sky's and the vehicle overlays' textures: solid 16-bit colours ----
# (kind 1), none of them white. Directory index -> (texel, width, height).
SKY_AND_OVERLAY_TEXTURES = {
    1335: (0x5A9F, 32, 32),  # sky, levels of the first pair
    1649: (0x7B9F, 32, 32),
    1317: (0xFC01, 32, 32),  # sky, levels of the second pair
    1648: (0x0BBF, 32, 32),
    1888: (0x8401, 40, 40),  # the gauge
    2454: (0x0781, 32, 32),  # the first counter
    2456: (0xF801, 32, 32),  # the second counter
}


def sky_and_overlay_textures():
    out = {}
    for index, (texel, width, height) in SKY_AND_OVERLAY_TEXTURES.items():
        stored = solid_texture_stream(1, texel, width * height)
        out[index] = dict(type=1, stored=stored, png=[[width, height]], lut=None, rest=b"", scale=1)
    return out


# ---- The action replay's indicator: one 32 x 32 16-bit sprite picture ----
# (kind 1) in a solid opaque magenta that no other texture uses; the game's
# replay sprite set (a placeholder row) names this id.
REPLAY_SPRITE_TEXTURE = 2601
REPLAY_SPRITE_TEXEL = 0xF83F


def replay_sprite_textures():
    stored = solid_texture_stream(1, REPLAY_SPRITE_TEXEL, 32 * 32)
    return {REPLAY_SPRITE_TEXTURE: dict(type=1, stored=stored, png=[[32, 32]], lut=None, rest=b"", scale=1)}


# ---- The medal banner's pictures: four medals and the banner frame, each
# a 32 x 32 16-bit picture (kind 1) in a solid colour no other texture uses;
# the game's medal rows (placeholders) name these ids.
MEDAL_TEXTURES = {2700: 0xCB01, 2701: 0x8C21, 2702: 0xFE81, 2703: 0x0739, 2704: 0x2A15}


def medal_textures():
    out = {}
    for index, texel in MEDAL_TEXTURES.items():
        stored = solid_texture_stream(1, texel, 32 * 32)
        out[index] = dict(type=1, stored=stored, png=[[32, 32]], lut=None, rest=b"", scale=1)
    return out


# ---- The player screens' strip star: a 32 x 32 16-bit picture in a solid
# colour no other texture uses (the strip's medals are the banner's).
PLAYER_INFO_STAR_TEXTURE, PLAYER_INFO_STAR_TEXEL = 2705, 0xFD01


def player_info_textures():
    stored = solid_texture_stream(1, PLAYER_INFO_STAR_TEXEL, 32 * 32)
    return {PLAYER_INFO_STAR_TEXTURE: dict(type=1, stored=stored, png=[[32, 32]], lut=None, rest=b"", scale=1)}


# Table rows without data: id -> [length, type].
SLOT_ROWS = {8: [16, 1]}


def texture_palette(entry, textures=None):
    """The stored bytes of the palette a texture names (none: empty)."""
    if entry["lut"] is None:
        return b""
    return (textures if textures is not None else synthetic_textures())[entry["lut"]]["stored"]


def texture_texels(entry, textures=None):
    """(the pictures' texels, the tail) of a texture with data."""
    palette = texture_palette(entry, textures)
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


# ---- Sequences: the music's 66 compressed MIDI sequences ----
#
# A sequence image: 16 big-endian track offsets (0 = none) and the division,
# then the tracks. A track is a variable-length delta, an event, a delta, and
# so on; a note-on carries its duration; 0xFF starts a meta event (0x51
# tempo, 0x2E loop start, 0x2D loop end, 0x2F track end). Stored bytes: 0xFE
# 0xFE is one 0xFE; 0xFE hi lo n repeats n stored bytes from (hi << 8 | lo)
# before the code.
TUNE_COUNT = 66
SEQUENCE_MAX = 8622
ATTRACT_TUNE = 17
SINE_INSTRUMENT = 3   # the music bank's raw sine of period 50 samples
SINE_KEY = 60         # its base key


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Track:
    """A track's bytes before the byte codes; mark() names a place."""

    def __init__(self):
        self.data = bytearray()
        self.marks = {}

    def ev(self, delta, *event):
        self.data += vlq(delta) + bytes(event)
        return self

    def note(self, delta, channel, key, velocity, duration):
        self.data += vlq(delta) + bytes([0x90 | channel, key, velocity]) + vlq(duration)
        return self

    def tempo(self, delta, us_per_beat):
        return self.ev(delta, 0xFF, 0x51, us_per_beat >> 16 & 0xFF, us_per_beat >> 8 & 0xFF, us_per_beat & 0xFF)

    def mark(self, name):
        self.marks[name] = len(self.data)
        return self

    def loop_start(self, delta):
        return self.ev(delta, 0xFF, 0x2E, 0, 0)

    def loop_end(self, delta, count, back_to):
        """Jumps back to mark back_to (a delta's first byte) count more times (0xFF: for ever)."""
        self.ev(delta, 0xFF, 0x2D)
        at = len(self.data)
        self.data += bytes([count, count]) + struct.pack(">I", at + 6 - self.marks[back_to])
        return self

    def end(self, delta=0):
        return self.ev(delta, 0xFF, 0x2F)


def store_track(raw, references=False):
    """raw's stored form: 0xFE doubled; with references, repeats of 5 or more
    bytes that need no escape become back-references. Loop distances count
    stored bytes, so tracks with loops are stored without references."""
    out = bytearray()
    i = 0
    while i < len(raw):
        best, at = 0, 0
        if references:
            for length in range(min(255, len(raw) - i), 4, -1):
                piece = bytes(raw[i:i + length])
                if 0xFE in piece:
                    continue
                found = bytes(out).rfind(piece)
                if found >= 0 and len(out) - found < 0xFE00 and (len(out) - found) >> 8 != 0xFE:
                    best, at = length, found
                    break
        if best:
            back = len(out) - at
            out += bytes([0xFE, back >> 8, back & 0xFF, best])
            i += best
            continue
        out += b"\xfe\xfe" if raw[i] == 0xFE else bytes([raw[i]])
        i += 1
    return bytes(out)


def sequence_image(tracks, division, references=False):
    """tracks: up to 16 Track objects (None for an empty slot)."""
    body = bytearray()
    offsets = []
    for track in list(tracks) + [None] * (16 - len(tracks)):
        if track is None:
            offsets.append(0)
            continue
        offsets.append(68 + len(body))
        body += store_track(track.data, references)
    return struct.pack(">16II", *offsets, division) + bytes(body)


def attract_tune():
    """A raw sine (period 50 samples) at its base key for 1 s, then an octave up
    for 1 s, pan 64, no effect mix, looping for ever (96 ticks a beat at
    500000 us a beat: 192 ticks a second)."""
    t = Track().tempo(0, 500000).ev(0, 0xC0, SINE_INSTRUMENT).loop_start(0)
    t.mark("top").note(0, 0, SINE_KEY, 127, 192).note(192, 0, SINE_KEY + 12, 127, 192)
    t.loop_end(192, 0xFF, "top").end()
    return sequence_image([t], 96)


def counted_loop_tune():
    """Two notes played three times (a loop count of 2), then the end."""
    t = Track().loop_start(0).mark("top").note(0, 0, 48, 100, 24).note(24, 0, 50, 100, 24)
    t.loop_end(24, 2, "top").end(0)
    return sequence_image([t], 48)


def tempo_and_running_status_tune():
    """Tempo changes in the middle of notes, and note-ons in running status
    (later ones without their status byte; velocity 0 ends a held note)."""
    t = Track().tempo(0, 400000)
    t.data += vlq(0) + bytes([0x90, 60, 90]) + vlq(96)
    t.data += vlq(24) + bytes([64, 90]) + vlq(0)
    t.data += vlq(24) + bytes([64, 0]) + vlq(0)
    t.tempo(12, 250000).note(12, 0, 72, 80, 96).tempo(48, 600000).end(96)
    return sequence_image([t], 96)


def pedal_bend_program_tune():
    """Sustain pedal, a velocity-0 note-off under it, a pitch bend, program
    changes, controllers (volume, pan, effect mix), a duration whose coding
    holds 0xFE."""
    t = Track().ev(0, 0xB0, 64, 127).note(0, 0, 62, 100, 0).note(48, 0, 62, 0, 0)
    t.ev(48, 0xB0, 64, 0).ev(0, 0xE0, 0x00, 0x50).ev(0, 0xB0, 7, 100).ev(0, 0xB0, 10, 30)
    t.ev(0, 0xB0, 91, 40).ev(0, 0xC0, 1).note(0, 0, 70, 110, 48).ev(48, 0xC0, 0)
    t.note(0, 0, 40, 100, 0x7E << 7 | 0x10)
    t.end(0x7E << 7 | 0x20)
    return sequence_image([t], 96)


def percussion_tune():
    """Channel 9 plays the bank's percussion; a second track plays a melody
    built of repeats (stored with back-references)."""
    drums = Track()
    for i in range(8):
        drums.note(0 if i == 0 else 24, 9, (36, 38, 42, 38)[i % 4], 120, 12)
    drums.end(24)
    melody = Track()
    for i in range(6):
        melody.note(0 if i == 0 else 32, 1, 60 + (i % 3) * 2, 90, 30)
    melody.end(32)
    return sequence_image([drums, None, melody], 96, references=True)


TUNE_MAKERS = [counted_loop_tune, tempo_and_running_status_tune, pedal_bend_program_tune, percussion_tune]


def tunes():
    """The 66 sequences: tune 17 the attract mode's, the others cycling
    through the makers above."""
    out = []
    for n in range(TUNE_COUNT):
        image = attract_tune() if n == ATTRACT_TUNE else TUNE_MAKERS[n % len(TUNE_MAKERS)]()
        if len(image) > SEQUENCE_MAX:
            raise ValueError("tune %d: %d bytes, more than %d" % (n, len(image), SEQUENCE_MAX))
        out.append(image)
    return out


# The sequence file: "S1", the count and (offset, length) rows, then the
# sequences; the padding after the first is 5A bytes (its pad), after the
# others zeros.
SEQUENCES = tunes()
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
            data += bytes([pad_bytes[min(i, len(pad_bytes) - 1)]]) * gap
    return bytes(table + data)


def sequences_bytes(size):
    blob = sequences_blob()
    return blob + bytes(size - len(blob))


# The backdrops: three 320 x 240 RGBA 5551 pictures, each an LZSS stream
# with a 13-bit ring. Backdrop 1 (picture_05) is a known ramp: r = x / 10 and
# b = 31 - x / 10 across, g = y * 32 / 240 down, so every value 0-31 of each
# channel occurs; pictures 06 and 07 are bands of colours used nowhere else.
BACKDROP_SEGMENTS = ("picture_05", "picture_06", "picture_07")
BACKDROP_SIZE = (320, 240)
BACKDROP_BITS = 13


def backdrop_texel(picture, x, y):
    if picture == 0:
        r, g, b = x // 10, y * 32 // 240, 31 - x // 10
    elif picture == 1:
        r, g, b = 4, 20 + (y // 60), 28 - (x // 80)
    else:
        r, g, b = 26 - (y // 60), 6, 12 + (x // 80)
    return r << 11 | g << 6 | b << 1 | 1


@functools.lru_cache(maxsize=None)
def backdrop_texels(picture=0):
    w, h = BACKDROP_SIZE
    return b"".join(struct.pack(">H", backdrop_texel(picture, x, y)) for y in range(h) for x in range(w))


def lzss_pack(data, ring_bits, distances=(2, 4, 640)):
    """An LZSS stream that copies from a few fixed distances back (the row
    above, the texel before) where at least 3 bytes repeat, else literals."""
    mask = (1 << ring_bits) - 1
    longest = (1 << (16 - ring_bits)) + 2
    bits = []
    i = 0
    while i < len(data):
        best, best_from = 0, 0
        for d in distances:
            j = i - d
            if j < 0 or d > mask or (1 + j) & mask == 0:
                continue
            n = 0
            while n < longest and i + n < len(data) and data[j + n] == data[i + n]:
                n += 1
            if n > best:
                best, best_from = n, j
        if best >= 3:
            offset = (1 + best_from) & mask
            bits.append("0" + format(offset, "0%db" % ring_bits) + format(best - 3, "0%db" % (16 - ring_bits)))
            i += best
        else:
            bits.append("1" + format(data[i], "08b"))
            i += 1
    text = "".join(bits) + "0" * (1 + ring_bits)
    text += "0" * (-len(text) % 8)
    return int(text, 2).to_bytes(len(text) // 8, "big")


# The story screens' portraits: four 160 x 120 RGBA 5551 pictures one after
# the other, each a solid colour of its own, as one LZSS-13 stream.
PORTRAIT_SEGMENT = "portraits"
PORTRAIT_SIZE = (160, 120)
PORTRAIT_COLOURS = (0xF805, 0x07C1, 0x003F, 0xFFC1)


def portraits_texels():
    w, h = PORTRAIT_SIZE
    return b"".join(struct.pack(">H", colour) * (w * h) for colour in PORTRAIT_COLOURS)


def portraits_bytes(size):
    stream = lzss_pack(portraits_texels(), BACKDROP_BITS, distances=(2,))
    if len(stream) > size:
        raise SystemExit("portraits: %d bytes do not fit in %d" % (len(stream), size))
    return stream + bytes(size - len(stream))


def backdrop_maker(picture):
    def make(size):
        stream = lzss_pack(backdrop_texels(picture), BACKDROP_BITS)
        if len(stream) > size:
            raise SystemExit("backdrop %d: %d bytes do not fit in %d" % (picture, len(stream), size))
        return stream + bytes(size - len(stream))
    return make


# Two building models (each a model member and its display-list member), the
# first the building Model below, the second plain bytes with a pipe sync and
# the end; and the model table: entries 0 and 1 name them, the rest the end of
# the last segment (so model 1's range runs to it).
MODEL_DISPLAY_LIST = struct.pack(">IIII", G_RDPPIPESYNC, 0, G_ENDDL, 0)
BUILDING_MODELS = {
    "model_000": building_model_image()[0],
    "model_000_dl": building_model_image()[1],
    "model_001": bytes(range(0x60, 0x90)),
    "model_001_dl": MODEL_DISPLAY_LIST,
    "model_010": building_model_image(BUILDING_MODEL_10)[0],
    "model_010_dl": building_model_image(BUILDING_MODEL_10)[1],
    "model_056": building_model_image(BUILDING_MODEL_56)[0],
    "model_056_dl": building_model_image(BUILDING_MODEL_56)[1],
    # Where models 10 and 56 end (never loaded).
    "model_011": MODEL_DISPLAY_LIST,
    "model_057": MODEL_DISPLAY_LIST,
}
# Entries 100-103 are the model icons' models (104 ends the last of them).
ICON_TABLE_FIRST = 100
MODEL_TABLE_ENTRIES = (["model_000", "model_001"] + [None] * (ICON_TABLE_FIRST - 2)
                       + ["model_002", "model_003", "model_004", "model_005", "model_006"]
                       + [None] * (512 - ICON_TABLE_FIRST - 5))
for _m in (10, 56):
    MODEL_TABLE_ENTRIES[_m] = "model_%03d" % _m
    MODEL_TABLE_ENTRIES[_m + 1] = "model_%03d" % (_m + 1)
MODEL_TABLE_END_OF = "model_277_dl"


# ---- Level 4: debris, effects and particles ----
#
# Level 1's layout with a gap in the platform that a flat bridge (floor
# group 1) spans, model 20 (A, model 10's slabs with debris templates) where
# level 1 has model 10, and model 22 (B, generated debris) within the reach
# of A's area-damage template. The effect rows and particles the templates
# start have textures of colours used nowhere else.

EFFECT_ORANGE = (248, 128, 0, 255)
EFFECT_CYAN = (0, 248, 248, 255)
PARTICLE_VIOLET = (128, 0, 248, 255)
DEBRIS_FLOOR = -65536000


def debris_template(part, threshold, kind, scale, at=(0, 30, 0), delay=0, radius=0, strength=0,
                    floor=DEBRIS_FLOOR, depth=0):
    """A 56-byte debris template (big-endian): position in 1/65536 units
    from whole units, scale 16.16, no motion."""
    x, y, z = (c * 65536 for c in at)
    return (struct.pack(">4i", x, y, z, scale) + bytes(24) + struct.pack(">i", floor) +
            struct.pack(">HHBBBBBB", delay, radius, strength, kind, part, threshold, 0, depth) + bytes(2))


def with_templates(d, debris, landing):
    """A building model description whose template sections hold raw
    56-byte templates."""
    d = dict(d)
    d["debris_raw"], d["debris2_raw"] = b"".join(debris), b"".join(landing)
    return d


BUILDING_MODEL_20 = with_templates(
    building_model((2, 150, 2, 0, 0, 0, 1500, 0, 0, 0), MODEL10_PARTS,
                   [([(1, 0, 99), (2, 0, 99)], box_commands(0) + box_commands(8), []),
                    ([(1, 0, 99)], box_commands(0), []),
                    ([(2, 0, 99)], box_commands(8), [])],
                   supports=[(2, 5, [(1, 10)])]),
    [debris_template(1, 50, 20, 0x40000, at=(0, 60, 0)),
     debris_template(1, 100, 9, 0x30000, delay=10, radius=400, strength=25),
     debris_template(1, 100, 0, 0x20000)],
    [debris_template(2, 0, 8, 0x20000)])
BUILDING_MODEL_22 = building_model(
    (2, 150, 2, 3, 0, 0, 800, 0, 0, 0), MODEL10_PARTS,
    [([(1, 0, 99), (2, 0, 99)], box_commands(0) + box_commands(8), []),
     ([(1, 0, 99)], box_commands(0), []),
     ([(2, 0, 99)], box_commands(8), [])],
    supports=[(2, 5, [(1, 10)])])

BRIDGE_X0, BRIDGE_X1, BRIDGE_Z0, BRIDGE_STEP = 1500, 2300, 1100, 25


def bridge_group():
    """Floor group 1: cross lines z = 1100 + 25k (k 0-8) at y 300, two
    triangles between each pair; line k keyed 64k, the end lines 0."""
    key = lambda k: 0 if k in (0, 8) else 64 * k  # noqa: E731
    tris = []
    for k in range(8):
        z0, z1 = BRIDGE_Z0 + BRIDGE_STEP * k, BRIDGE_Z0 + BRIDGE_STEP * (k + 1)
        tris.append(((BRIDGE_X0, 300, z0, BRIDGE_X1, 300, z0, BRIDGE_X0, 300, z1), 1, (key(k), key(k), key(k + 1))))
        tris.append(((BRIDGE_X1, 300, z0, BRIDGE_X1, 300, z1, BRIDGE_X0, 300, z1), 1,
                     (key(k), key(k + 1), key(k + 1))))
    return {"corners": [(1500, 1100), (1500, 1300), (2300, 1300), (2300, 1100)],
            "offsets": [64 * n for n in range(1, 8)] + [0, 0, 0], "tris": tris}


def effects_level(d):
    d = building_level(d)
    d["object_grid"] = (1, 1, 8192, 8192)
    d["heights"] = [(0, 300)]
    quad = lambda x0, z0, x1, z1, y: [(x0, y, z0, x1, y, z0, x0, y, z1, 1, 0),  # noqa: E731
                                      (x1, y, z0, x1, y, z1, x0, y, z1, 1, 0)]
    d["terrain"] = [quad(0, 0, 4096, 1100, 300) + quad(0, 1100, 1500, 1300, 300) + quad(1500, 1100, 2300, 1300, 0) +
                    quad(2300, 1100, 4096, 1300, 300) + quad(0, 1300, 4096, 1400, 300) +
                    quad(0, 1400, 4096, 4096, 0)]
    d["floor_size"] = 512
    d["floor_groups"] = [bridge_group()]
    d["buildings"] = [(1574, 0, 1514, 20, 0, 0, 0, 0), (1900, 0, 1650, 22, 0, 0, 0, 0),
                      (1148, 0, 1900, 56, 0, 0, 0, 0)]
    return d


EFFECTS_LEVEL = effects_level(MINIMAL_LEVEL)
LEVEL_DESCRIPTIONS[4] = EFFECTS_LEVEL
for _m, _model in ((20, BUILDING_MODEL_20), (22, BUILDING_MODEL_22)):
    BUILDING_MODELS["model_%03d" % _m], BUILDING_MODELS["model_%03d_dl" % _m] = building_model_image(_model)
    BUILDING_MODELS["model_%03d" % (_m + 1)] = MODEL_DISPLAY_LIST
    MODEL_TABLE_ENTRIES[_m] = "model_%03d" % _m
    MODEL_TABLE_ENTRIES[_m + 1] = "model_%03d" % (_m + 1)


# ---- Level 54: the water ----
#
# Kind 32, flat ground at y 200 in one object cell, the driver at (1500,
# 200, 1500). Model 26, a 40-unit box, stands twice: moving along path row
# 0 on the water (motion type 3, parameter 0) from (2700, 258, 3400), and
# bobbing (type 1, parameter 20) at (3000, 300, 2600). Both are targets
# (toughness 2), so the level's path counter does not end it at once.

WATER_LEVEL = 54
MODEL26_PARTS = [(box_corners(-20, 0, -20, 20, 40, 20), (40, 220, 220, 255))]
BUILDING_MODEL_26 = building_model(
    (1, 40, 2, 0, 0, 0, 500, 0, 0, 0), MODEL26_PARTS, [([(1, 0, 100)], box_commands(0), [])])
WATER_LEVEL_PLACEMENTS = [(2700, 258, 3400, 26, 1, 0, 3, 0), (3000, 300, 2600, 26, 1, 0, 1, 20)]


def water_level(d):
    d = dict(d)
    d["object_grid"] = (1, 1, 8192, 8192)
    d["terrain_grid"] = (1, 1, 8192, 8192)
    d["heights"] = [(0, 400)]
    d["bounds"] = (0, 0, 8191, 8191)
    d["terrain"] = [[(0, 200, 0, 8191, 200, 0, 0, 200, 8191, 1, 0),
                     (8191, 200, 0, 8191, 200, 8191, 0, 200, 8191, 1, 0)]]
    d["spawns"] = [(0, 1500, 200, 1500, 0)]
    d["gravity"] = -2
    d["player_zones"] = [(0, 0, 8191, 8191, 150)]
    d["buildings"] = list(WATER_LEVEL_PLACEMENTS)
    return d


LEVEL_DESCRIPTIONS[WATER_LEVEL] = water_level(MINIMAL_LEVEL)
BUILDING_MODELS["model_026"], BUILDING_MODELS["model_026_dl"] = building_model_image(BUILDING_MODEL_26)
BUILDING_MODELS["model_027"] = MODEL_DISPLAY_LIST
MODEL_TABLE_ENTRIES[26] = "model_026"
MODEL_TABLE_ENTRIES[27] = "model_027"

# ---- Level 23: a corridor runner ----
#
# Kind 64, flat ground at y 200 in one object cell, the driver standing at
# (2330, 200, 2130). Model 26 stands on the level's corridor waypoint (950,
# 750) running at 5 units a frame (motion type 4, parameter 5), and orbits
# (type 2, 3 degrees a frame) at (3000, 300, 2600).

RUNNER_LEVEL = 23
RUNNER_LEVEL_PLACEMENTS = [(950, 200, 750, 26, 0, 0, 4, 5), (3000, 300, 2600, 26, 0, 0, 2, 3)]


def runner_level(d):
    d = water_level(d)
    d["spawns"] = [(0, 2330, 200, 2130, 0)]
    d["buildings"] = list(RUNNER_LEVEL_PLACEMENTS)
    return d


LEVEL_DESCRIPTIONS[RUNNER_LEVEL] = runner_level(MINIMAL_LEVEL)

# ---- Level 24: a delayed turn ----
#
# The runner level's ground and driver. Model 28, a 40-unit-high arm from
# its origin 80 units along +x (20 wide), stands at (2330, 200, 2700),
# turning about y once its delay has run (motion type 5, parameter 1201
# retraces), in a green no other surface of the level has.

TURN_LEVEL = 24
TURN_LEVEL_DELAY = 1201
TURN_LEVEL_PLACEMENT = (2330, 200, 2700, 28, 0, 0, 5, TURN_LEVEL_DELAY)
TURN_ARM_COLOUR = (20, 240, 120, 255)
MODEL28_PARTS = [(box_corners(0, 0, -10, 80, 40, 10), TURN_ARM_COLOUR)]
BUILDING_MODEL_28 = building_model(
    (1, 80, 2, 0, 0, 0, 500, 0, 0, 0), MODEL28_PARTS, [([(1, 0, 100)], box_commands(0), [])])


def turn_level(d):
    d = runner_level(d)
    d["buildings"] = [TURN_LEVEL_PLACEMENT]
    return d


LEVEL_DESCRIPTIONS[TURN_LEVEL] = turn_level(MINIMAL_LEVEL)
for _m, _model in ((28, BUILDING_MODEL_28),):
    BUILDING_MODELS["model_%03d" % _m], BUILDING_MODELS["model_%03d_dl" % _m] = building_model_image(_model)
    BUILDING_MODELS["model_%03d" % (_m + 1)] = MODEL_DISPLAY_LIST
    MODEL_TABLE_ENTRIES[_m] = "model_%03d" % _m
    MODEL_TABLE_ENTRIES[_m + 1] = "model_%03d" % (_m + 1)

# ---- Bonus items on level 17 ----
# The carrier level's building releases four bonus items when its first part
# falls.
BONUS_ITEMS_PER_BUILDING = 4


def bonus_items_on_carrier_level():
    LEVEL_DESCRIPTIONS[17]["buildings"] = [CARRIER_LEVEL_BUILDING + (10, 0, BONUS_ITEMS_PER_BUILDING, 0, 0)]


bonus_items_on_carrier_level()

# The level features' textures: solid 16-bit colours no other texture uses.
# The water blends 1610, 1587 and 1588; 1350 is the trigger objects', 2712
# the vehicle overlay's.
LEVEL_FEATURE_TEXTURES = {
    1610: 0x0C1D,
    1587: 0x0E9B,
    1588: 0x109F,
    1350: 0xA2A9,
    2712: 0xD6B5,
}


def level_feature_textures():
    return solid16_textures(LEVEL_FEATURE_TEXTURES)

# ---- Levels 18 and 16: the special vehicles ----
#
# Level 18 (the charge): level 12's grids and flat ground; the driver and
# kind 2 at (2048, 0, 1000) facing +z; model 12, one box part (x +-200, y
# 0-60, z +-40; toughness 1, 800 points) at (2048, 0, 1450), its near face
# at z 1410; kind 16 parked at (2400, 0, 1000) and kind 6 at (2400, 0, 1300).
CHARGE_LEVEL_START = (2048, 0, 1000)
MODEL12_PARTS = [(box_corners(-200, 0, -40, 200, 60, 40), (220, 120, 40, 255))]
BUILDING_MODEL_12 = building_model(
    (1, 220, 1, 0, 0, 0, 800, 0, 0, 0), MODEL12_PARTS, [([(1, 0, 99)], box_commands(0), [])])


def charge_level(d):
    d = drive_level(d)
    d["spawns"] = [(0,) + CHARGE_LEVEL_START + (0,), (2,) + CHARGE_LEVEL_START + (0,),
                   (16, 2400, 0, 1000, 0), (6, 2400, 0, 1300, 0)]
    d["buildings"] = [(2048, 0, 1450, 12, 0, 0, 0, 0)]
    return d


LEVEL_DESCRIPTIONS[18] = charge_level(MINIMAL_LEVEL)
for _m, _model in ((12, BUILDING_MODEL_12),):
    BUILDING_MODELS["model_%03d" % _m], BUILDING_MODELS["model_%03d_dl" % _m] = building_model_image(_model)
    BUILDING_MODELS["model_%03d" % (_m + 1)] = MODEL_DISPLAY_LIST
    MODEL_TABLE_ENTRIES[_m] = "model_%03d" % _m
    MODEL_TABLE_ENTRIES[_m + 1] = "model_%03d" % (_m + 1)

# Levels 31 and 58: level 18 with model 30 in model 12's place: model 12
# with toughness 2, so that the building lists count it, made the level's
# only target. Level 31 destroys the named buildings (kind 32); level 58 is
# a main level, played against the clock (kind 128) from game state 11 on.
TARGET_CHARGE_LEVELS = (31, 58)
TARGET_MODEL = 30
TARGET_TOUGHNESS = 2
BUILDING_MODEL_30 = building_model(
    (1, 220, TARGET_TOUGHNESS, 0, 0, 0, 800, 0, 0, 0), MODEL12_PARTS, [([(1, 0, 99)], box_commands(0), [])])
BUILDING_MODELS["model_030"], BUILDING_MODELS["model_030_dl"] = building_model_image(BUILDING_MODEL_30)
BUILDING_MODELS["model_031"] = MODEL_DISPLAY_LIST
MODEL_TABLE_ENTRIES[TARGET_MODEL] = "model_030"
MODEL_TABLE_ENTRIES[TARGET_MODEL + 1] = "model_031"


def target_charge_level(d):
    d = charge_level(d)
    d["buildings"] = [(2048, 0, 1450, TARGET_MODEL, 1, 0, 0, 0)]
    return d


for _level in TARGET_CHARGE_LEVELS:
    LEVEL_DESCRIPTIONS[_level] = target_charge_level(MINIMAL_LEVEL)

# Level 16 (thrust and stomp): the same grids and ground; the driver and
# kind 9 at (2048, 0, 1000); kind 10 parked at (2400, 0, 1000). Its level
# row's height band is 180-800.


def thrust_level(d):
    d = drive_level(d)
    d["spawns"] = [(0,) + CHARGE_LEVEL_START + (0,), (9,) + CHARGE_LEVEL_START + (0,), (10, 2400, 0, 1000, 0)]
    d["buildings"] = []
    return d


LEVEL_DESCRIPTIONS[16] = thrust_level(MINIMAL_LEVEL)


# ---- Level 5: a toppling building and a collapsing one ----
#
# Level 1's platform, spawn and walk; where level 1 has model 10, two
# buildings meet along x 1576, both in the falling driver's reach:
# - model 14 (T, topple flag) on the +x side, nearer the camera: part 1 a
#   magenta slab (x 0 to 200, y 0-30, height 30: the lowest part, so it
#   topples about its pivot (0, 0, 0) on the seam), part 2 a green block on
#   its far end (x 150 to 200, y 30-180, height 150: out of the driver's
#   reach while he falls; it
#   falls for 19 frames, 30000 x 18 x 18 being under 150 x 65536), needing
#   part 1 (threshold 5, weight 10), and part 3 a grey post on the seam end
#   of part 1 (x 0 to 40, y 30-100, height 70), the first thing the driver
#   meets: it goes down without toppling, not being the lowest part. Its
#   intact record names part 2 first, so part 1's only own record is its
#   slab.
# - model 183 (C, a collapse kind, no topple flag) on the -x side, placed at
#   y 10: one yellow slab (x -100 to 0, y 0-60, top 60 in the model, 70 as
#   placed), its list opening with the shade combiner and render mode that
#   the dust swaps.
# Colours no other surface of the level has; no switch building (the
# level is not won).
TOPPLE_LEVEL = 5
TOPPLE_LEVEL_SEAM = (1576, 0, 1514)
TOPPLE_LEVEL_EYE = 600
COLLAPSE_LEVEL_Y = 10
TOPPLE_MODEL, COLLAPSE_MODEL = 14, 183
MODEL14_PARTS = [(box_corners(0, 0, -80, 200, 30, 80), (220, 40, 200, 255)),
                 (box_corners(150, 30, -80, 200, 180, 80), (40, 200, 60, 255)),
                 (box_corners(0, 30, -80, 40, 100, 80), (150, 150, 150, 255))]
BUILDING_MODEL_14 = building_model(
    (3, 290, 2, 0, 0, 1, 1200, 0, 0, 0), MODEL14_PARTS,
    [([(2, 0, 99), (1, 0, 99), (3, 0, 99)], box_commands(0) + box_commands(8) + box_commands(16), []),
     ([(1, 0, 99)], box_commands(0), []),
     ([(2, 0, 99)], box_commands(8), []),
     ([(3, 0, 99)], box_commands(16), [])],
    supports=[(2, 5, [(1, 10)])], pivots=[(0, 0, 0), (175, 30, 0), (20, 30, 0)])
MODEL183_PARTS = [(box_corners(-100, 0, -80, 0, 60, 80), (230, 210, 30, 255))]
BUILDING_MODEL_183 = building_model(
    (1, 150, 2, 0, 0, 0, 700, 0, 0, 0), MODEL183_PARTS,
    [([(1, 0, 99)], [G_SETCOMBINE_SHADE, (G_SETOTHERMODE_L_RENDER, 0x00552078)] + box_commands(0), [])])


def topple_level(d):
    d = building_level(d)
    x, _y, z = TOPPLE_LEVEL_SEAM
    d["buildings"] = [(x, 0, z, TOPPLE_MODEL, 0, 0, 0, 0), (x, COLLAPSE_LEVEL_Y, z, COLLAPSE_MODEL, 0, 0, 0, 0)]
    d["player_zones"] = [(0, 0, 4096, 4096, TOPPLE_LEVEL_EYE)]
    return d


LEVEL_DESCRIPTIONS[TOPPLE_LEVEL] = topple_level(MINIMAL_LEVEL)
for _m, _model in ((TOPPLE_MODEL, BUILDING_MODEL_14), (COLLAPSE_MODEL, BUILDING_MODEL_183)):
    BUILDING_MODELS["model_%03d" % _m], BUILDING_MODELS["model_%03d_dl" % _m] = building_model_image(_model)
    BUILDING_MODELS["model_%03d" % (_m + 1)] = MODEL_DISPLAY_LIST
    MODEL_TABLE_ENTRIES[_m] = "model_%03d" % _m
    MODEL_TABLE_ENTRIES[_m + 1] = "model_%03d" % (_m + 1)


def raw_texture(colour, side):
    """A raw 32-bit texture of one colour."""
    return dict(type=0, stored=bytes(colour) * (side * side), png=[], lut=None, rest=b"", scale=1)


def effect_textures():
    """Effect row 19 (orange) and row 8 (cyan), palettes included, and the
    particles' pictures (violet)."""
    out = {}
    for index in range(1366, 1373):
        out[index] = raw_texture(EFFECT_ORANGE, 32)
    for index in list(range(1353, 1362)) + [1365]:
        out[index] = raw_texture(EFFECT_CYAN, 32)
    for index in range(1977, 1987):
        out[index] = raw_texture(PARTICLE_VIOLET, 8)
    for index in range(2000, 2005):
        out[index] = raw_texture(PARTICLE_VIOLET, 16)
    out[FLAME_PALETTE] = dict(type=0, stored=FLAME_PALETTE_BYTES, png=[], lut=None, rest=b"", scale=1)
    for index in FLAME_FRAMES:
        out[index] = flame_frame()
    return out


# Kind 3's boost flame (effect row 16): its palette 1962 holds 128 entries
# (256 bytes); its frames 1963-1972 are 32 x 32 type-5 textures of one
# texel, entry 100 at alpha 15.
FLAME_PALETTE, FLAME_FRAMES, FLAME_ENTRY = 1962, range(1963, 1973), 100
FLAME_PALETTE_BYTES = b"".join(struct.pack(">H", (31 << 10 | 20 << 5 | 3) if i == FLAME_ENTRY else (i * 37) & 0x7FFF)
                               for i in range(128))


def flame_frame():
    units = 32 * 32
    words = [FLAME_ENTRY << 4 | 15]
    left = units - 1
    while left:
        n = min(31, left)
        words.append(back_reference(5, 1, n))
        left -= n
    return dict(type=5, stored=texture_words(*words), png=[[32, 32]], lut=FLAME_PALETTE, rest=b"", scale=1)


# ---- Level 3: an explosive, an ammunition pickup and a block ----
#
# Flat ground at y 0 in one object cell; the driver at (2048, 0, 1000)
# heading 0 and a kind-1 vehicle at (2048, 0, 1400) (model 1 with model 8's
# sphere, so the walking driver enters it at z 1360). Explosive E (kind 0,
# fuse 1 s, radius 300, strength 300) just past the vehicle: its pass
# reaches the vehicle's sphere (at scale 20000 or 7000), not the walking
# driver's; a kind-1 pickup 78 units from the vehicle; model 24 (T: model 10's
# slabs, no support, toughness 2, 2000 points) within E's area; a block of
# kind 0 and a slot of kind 0 (two triangles, not required) off the walk.
# Their textures are solid 16-bit colours no other texture uses.

EXPLOSIVE_TEXTURES = {1798: (1, 0xF829, 1024), 1799: (1, 0xA03F, 1024), 1002: (1, 0x5501, 1024),
                      1003: (1, 0x0295, 1024), 2453: (1, 0xC611, 256), 2455: (1, 0x4631, 256),
                      1164: (1, 0x8231, 2048)}
EXPLOSIVE_LEVEL_E = (2050, 0, 1430, 0, 1, 300, 300)
EXPLOSIVE_LEVEL_PICKUP = (1980, 0, 1440, 1)
EXPLOSIVE_LEVEL_T = (2350, 0, 1500)
BUILDING_MODEL_24 = building_model((2, 150, 2, 0, 0, 0, 2000, 0, 0, 0), MODEL10_PARTS,
                                   [([(1, 0, 99), (2, 0, 99)], box_commands(0) + box_commands(8), []),
                                    ([(1, 0, 99)], box_commands(0), []),
                                    ([(2, 0, 99)], box_commands(8), [])])


def explosive_textures():
    return solid_textures(EXPLOSIVE_TEXTURES)


def blocks_section(blocks, slots):
    """The second explosives family's section: blocks (x, y, z, kind), then
    slots (x, y, z, kind, required, triangles as (three corners, angle))."""
    out = _h(len(blocks)) + b"".join(_h(x, y, z) + bytes([kind, 0]) for x, y, z, kind in blocks)
    out += _h(len(slots))
    for x, y, z, kind, required, triangles in slots:
        out += _h(x, y, z) + bytes([kind, len(triangles)]) + _h(required)
        out += b"".join(_tri_bytes(v) + struct.pack(">H", a) + bytes([0, 0]) for v, a in triangles)
    return out


def explosive_level(d):
    d = flat_objective_level(d, (2048, 0, 1000))
    d["object_grid"] = (1, 1, 4096, 4096)
    d["heights"] = [(0, 0)]
    d["spawns"] = d["spawns"] + [(1, 2048, 0, 1400, 0)]
    d["explosives"] = [EXPLOSIVE_LEVEL_E]
    d["pickups"] = [EXPLOSIVE_LEVEL_PICKUP]
    d["buildings"] = [EXPLOSIVE_LEVEL_T + (24, 0, 0, 0, 0)]
    slot = [(tri((1660, 0, 1660), (1740, 0, 1660), (1660, 0, 1740)), 0),
            (tri((1740, 0, 1660), (1740, 0, 1740), (1660, 0, 1740)), 0)]
    d["blocks_raw"] = blocks_section([(1700, 0, 1200, 0)], [(1700, 0, 1700, 0, 0, slot)])
    return d


LEVEL_DESCRIPTIONS[3] = explosive_level(MINIMAL_LEVEL)
BUILDING_MODELS["model_024"], BUILDING_MODELS["model_024_dl"] = building_model_image(BUILDING_MODEL_24)
BUILDING_MODELS["model_025"] = MODEL_DISPLAY_LIST
MODEL_TABLE_ENTRIES[24] = "model_024"
MODEL_TABLE_ENTRIES[25] = "model_025"

# ---- Blocks into slots (level 5 of an image of its own) ----
#
# Level 5 of the default image holds the toppling buildings; the slots
# run test builds its image with build(levels={SLOT_LEVEL: ...}).
# The carrier level's ground with a carrier (SLOT_LEVEL_CARRIER: flag 1, a
# path of 3000) that barely creeps, so that the switch wins only with every required
# slot filled. The driver and a kind-8 vehicle stand together at
# SLOT_LEVEL_START heading 0 (he enters it at once); a block of kind 2
# stands 160 units ahead on the way, and slot A (kind 2, required, two flat
# triangles 80 units square) 280 units ahead; slot B (kind 1, not required)
# lies off the way. The switch building (model 56) stands across the way at
# z 5900.

SLOT_LEVEL = 5
SLOT_LEVEL_START = (2339, 675, 5156)
SLOT_LEVEL_CARRIER = (1, 2289, 6045, 0, 3000)
SLOT_LEVEL_BLOCK = (2339, 675, 5316, 2)
SLOT_LEVEL_SLOT_A = (2339, 675, 5436, 2)
SLOT_LEVEL_SLOT_B = (3089, 675, 4476, 1)
SLOT_LEVEL_SWITCH = (2339, 675, 5900)


def slot_triangles(x, y, z):
    """A slot's two flat triangles, 80 units square round (x, z)."""
    return [(tri((x - 40, y, z - 40), (x + 40, y, z - 40), (x - 40, y, z + 40)), 0),
            (tri((x + 40, y, z - 40), (x + 40, y, z + 40), (x - 40, y, z + 40)), 0)]


def slot_level(d, b_required=0):
    d = carrier_level(d)
    d["carrier"] = SLOT_LEVEL_CARRIER
    d["spawns"] = [(0,) + SLOT_LEVEL_START + (0,), (8,) + SLOT_LEVEL_START + (0,)]
    d["buildings"] = [SLOT_LEVEL_SWITCH + (56, 0, 0, 0, 0)]
    slots = [SLOT_LEVEL_SLOT_A[:4] + (1, slot_triangles(*SLOT_LEVEL_SLOT_A[:3])),
             SLOT_LEVEL_SLOT_B[:4] + (b_required, slot_triangles(*SLOT_LEVEL_SLOT_B[:3]))]
    d["blocks_raw"] = blocks_section([SLOT_LEVEL_BLOCK], slots)
    return d




# ---- Level 13: the gun vehicle fires at a building ----
#
# Flat ground at y 0 as level 3's; the driver and kind 10 stand together at
# (2048, 0, 1000) heading 0 (he enters it at once); a kind-0 pickup (for
# kind 10) 50 units behind them; model 12's box part (toughness 1, 800
# points) ahead at (2048, 0, 1200), its near face at z 1160, not a target.
GUN_LEVEL = 13
GUN_LEVEL_START = (2048, 0, 1000)
GUN_LEVEL_PICKUP = (2048, 0, 950, 0)
GUN_LEVEL_BUILDING = (2048, 0, 1200)


def gun_level(d):
    d = flat_objective_level(d, GUN_LEVEL_START)
    d["object_grid"] = (1, 1, 4096, 4096)
    d["heights"] = [(0, 0)]
    d["spawns"] = d["spawns"] + [(10,) + GUN_LEVEL_START + (0,)]
    d["pickups"] = [GUN_LEVEL_PICKUP]
    d["buildings"] = [GUN_LEVEL_BUILDING + (12, 0, 0, 0, 0)]
    return d


LEVEL_DESCRIPTIONS[GUN_LEVEL] = gun_level(MINIMAL_LEVEL)


# ---- Level 44, a wide-view level ----
# Level 44 (one of the wide-view levels): flat ground at y 0 as the drive
# level with level 0's drawn floor, the driver standing on a kind-4 vehicle's spot at (2048, 0, 1000)
# facing +z (he enters it at once), and building model 186, which stands on
# a surface and casts the square ground shadow (texture 3969), off the way
# at (1800, 0, 1400). Model 186 is one 60-unit box, toughness 2, 700 points,
# in a violet no other surface of the level has.
WIDE_LEVEL = 44
WIDE_LEVEL_START = (2048, 0, 1000)
WIDE_LEVEL_SHADOWED = (1800, 0, 1400)
SHADOW_TEXTURE = 3969
SHADOW_TEXEL = 0x0707  # a type-6 literal: intensity 0, alpha 14 in both texels
MODEL186_PARTS = [(box_corners(-30, 0, -30, 30, 60, 30), (150, 60, 230, 255))]
BUILDING_MODEL_186 = building_model((1, 60, 2, 0, 0, 0, 700, 0, 0, 0), MODEL186_PARTS,
                                    [([(1, 0, 100)], box_commands(0), [])])


def shadow_textures():
    """The buildings' 64 x 64 ground shadow: 8-bit intensity-alpha texels,
    stored as one literal and back-references of one unit."""
    units = 64 * 64 // TEXTURE_UNIT[6]
    words = [SHADOW_TEXEL]
    left = units - 1
    while left:
        n = min(31, left)
        words.append(0x8000 | 2 << 5 | n)
        left -= n
    return {SHADOW_TEXTURE: dict(type=6, stored=texture_words(*words), png=[[64, 64]], lut=None, rest=b"",
                                 scale=1)}


def wide_level(d):
    d = drive_level(d)
    # Level 0's drawn floor (its quads, pieces and draw records) on a 2 x 2
    # object grid, so that the pictures show the ground the shadow darkens.
    for key in ("always", "prefix", "layers", "subs", "texture_groups", "floor", "pieces", "draw_single",
                "draw_multi"):
        d[key] = SYNTHETIC_LEVEL[key]
    d["object_grid"] = (2, 2, 2048, 2048)
    d["heights"] = [(0, 100)] * 4
    d["spawns"] = [(0,) + WIDE_LEVEL_START + (0,), (4,) + WIDE_LEVEL_START + (0,)]
    d["buildings"] = [WIDE_LEVEL_SHADOWED + (186, 0, 0, 0, 0)]
    return d


LEVEL_DESCRIPTIONS[WIDE_LEVEL] = wide_level(MINIMAL_LEVEL)
BUILDING_MODELS["model_186"], BUILDING_MODELS["model_186_dl"] = building_model_image(BUILDING_MODEL_186)
BUILDING_MODELS["model_187"] = MODEL_DISPLAY_LIST
MODEL_TABLE_ENTRIES[186] = "model_186"
MODEL_TABLE_ENTRIES[187] = "model_187"

# ---- Levels 19-22, 27, 28, 32, 39 and 51: one vehicle each ----
# Level 12's grids and flat ground without its buildings; the driver and the
# level's vehicle stand together at (2048, 0, 1000) facing +z (he enters it
# at once), with nothing on the way up to the far bound. Levels 32, 39 and
# 51 hold kinds 11, 17 and 18, the three rows of one module. Level 19's kind 1
# has its ammunition box (pickup kind 1) 50 units behind; level 41's kind 16
# has model 12 (level 18's box) ahead at z 1450; level 26 holds kind 6.
# Levels 21 and 22 have a wall kind of key 5 across the way (at z 2900 and
# 3500): a wall to kind 5, a line that kind 13 crosses. Levels 26 and 57
# hold kind 6 with a ground trigger of owner 6 (range 1000-3000, which
# heading 0 lies outside) whose trigger triangle stands across kind 6's
# spot: level 26's ground triangle holds the spot (the triangle is switched
# off), level 57's does not (it stands).
VEHICLE_LEVEL_START = (2048, 0, 1000)
VEHICLE_LEVELS = {19: 1, 20: 3, 21: 5, 22: 13, 27: 14, 28: 15, 41: 16, 26: 6, 57: 6, 32: 11, 39: 17, 51: 18}
VEHICLE_LEVEL_PICKUP = (2048, 0, 950, 1)
VEHICLE_LEVEL_BOX = (2048, 0, 1450, 12, 0, 0, 0, 0)
VEHICLE_LEVEL_WALL_KIND = {5: 2900, 13: 3500}


def wall_kind_across(z, keys):
    """Wall kind 3 of the keys across the whole width at z."""
    return (3, keys, [(tri((0, 0, z), (4096, 0, z), (0, 200, z)), 2048),
                      (tri((4096, 0, z), (4096, 200, z), (0, 200, z)), 2048)])


VEHICLE_LEVEL_TRIGGER_FLOORS = {26: ((1800, 800), (2400, 800), (1800, 1400)),
                                57: ((100, 100), (300, 100), (100, 300))}


def trigger_across_start(floor):
    """A ground trigger of owner 6 and its triangle through the start."""
    x, _y, z = VEHICLE_LEVEL_START
    return {"owner": 6, "mode": 0, "floor": [floor], "range": (3000 << 16) | 1000,
            "tris": [(tri((x - 150, 0, z), (x + 150, 0, z), (x - 150, 100, z)), 2048, 1)], "extra": []}


def vehicle_level(d, kind, level=None):
    d = drive_level(d)
    d["spawns"] = [(0,) + VEHICLE_LEVEL_START + (0,), (kind,) + VEHICLE_LEVEL_START + (0,)]
    d["buildings"] = []
    if kind == 1:
        d["pickups"] = [VEHICLE_LEVEL_PICKUP]
    if kind == 16:
        d["buildings"] = [VEHICLE_LEVEL_BOX]
    if kind in VEHICLE_LEVEL_WALL_KIND:
        d["wall_kinds"] = [wall_kind_across(VEHICLE_LEVEL_WALL_KIND[kind], [5])]
    if level in VEHICLE_LEVEL_TRIGGER_FLOORS:
        d["triggers"] = [trigger_across_start(VEHICLE_LEVEL_TRIGGER_FLOORS[level])]
    return d


for _level, _kind in VEHICLE_LEVELS.items():
    LEVEL_DESCRIPTIONS[_level] = vehicle_level(MINIMAL_LEVEL, _kind, _level)

# ---- Levels 42 and 11, the lap courses (4 laps each) ----
# Level 42: level 12's grids and flat ground without its buildings; the
# driver and a kind-13 vehicle stand together just short of the start line,
# facing +z, with the whole course area (0-4000 on both axes) open around
# them. Level 11: the same pair on flat ground of 16384 x 16384 (8 x 8
# object cells of 2048) that holds its course area (13000 x 10600), facing
# +x a little before its start line.
LAP_LEVEL = 42
LAP_LEVEL_START = (1405, 0, 1700)
WIDE_LAP_LEVEL = 11
WIDE_LAP_LEVEL_START = (6650, 0, 4344)
WIDE_LAP_GROUND = 16384


def lap_level(d, start, heading):
    d = drive_level(d)
    d["spawns"] = [(0,) + start + (heading,), (13,) + start + (heading,)]
    d["buildings"] = []
    return d


def wide_lap_level(d):
    d = lap_level(d, WIDE_LAP_LEVEL_START, 1024)
    cells = WIDE_LAP_GROUND // 2048
    d["object_grid"] = (cells, cells, 2048, 2048)
    d["terrain_grid"] = (1, 1, WIDE_LAP_GROUND, WIDE_LAP_GROUND)
    d["heights"] = [(0, 100)] * (cells * cells)
    g = WIDE_LAP_GROUND
    d["terrain"] = [[(0, 0, 0, g, 0, 0, 0, 0, g, 1, 0), (g, 0, 0, g, 0, g, 0, 0, g, 1, 0)]]
    d["bounds"] = (100, 100, g - 100, g - 100)
    d["player_zones"] = [(0, 0, g, g, 150)]
    return d


LEVEL_DESCRIPTIONS[LAP_LEVEL] = lap_level(MINIMAL_LEVEL, LAP_LEVEL_START, 0)
LEVEL_DESCRIPTIONS[WIDE_LAP_LEVEL] = wide_lap_level(MINIMAL_LEVEL)

# ---- Model icons: three "model_table" models (entries 100-102), a malformed
# ---- entry (103), two named pairs for the named rows and the world map's
# ---- chopper ----
#
# A model-table model is two gzip members one after the other: the first is
# the header (u32 at 0x10 p, where the second member's data starts; 0x18 m,
# the end of the first command range [p, m); 0x1C e, the end of the vertices
# from 80; 0x38 t, the range table: n, n words, then two more ranges a, b and
# c, d); the second lands at p. Vertices address through segment 9.

SHADE_ONLY = (0xFCFFFFFF, 0xFFFE793C)
TEXEL_SHADE = (0xFC121824, 0xFF33FFFF)
ICON_TEXTURE_TYPE0 = 0   # texture ids the models name (type 0 and type 4)
ICON_TEXTURE_TYPE4 = 16  # through the 128-byte palette, texture 9
# Texture 0's 16 bytes loaded into TMEM as 4 x 2 RGBA 16-bit texels (tile 7
# loads a block, tile 0 draws it, texturing on), so the model changes TMEM
# and draws from it as a game model does.
ICON_TEXTURE_TYPE0_LOAD = [(0xF5100000, 0x07000000), (0xE6000000, 0), (0xF3000000, 0x07007800),
                           (0xE7000000, 0), (0xF5100200, 0), (0xF2000000, 0x0000C004),
                           (0xBB000001, 0xFFFFFFFF)]


def icon_box_vertices(half):
    """The 8 corners of a box (x half 0, y half 1, z half 2), 16-byte
    console vertices, white."""
    out = b""
    for k in range(8):
        x, y, z = [(half[j] if k >> j & 1 else -half[j]) for j in range(3)]
        out += struct.pack(">hhhHhh", x, y + half[1], z, 0, 0, 0) + bytes([255, 255, 255, 255])
    return out


def icon_box_triangles(first=0):
    """Four triangles over the 8 corner slots (each slot used)."""
    tri = lambda a, b, c: (0xBF000000, (a * 10) << 16 | (b * 10) << 8 | c * 10)  # noqa: E731
    return [tri(first + 0, first + 1, first + 3), tri(first + 0, first + 3, first + 2),
            tri(first + 4, first + 5, first + 7), tri(first + 4, first + 7, first + 6)]


def commands_bytes(commands):
    return b"".join(struct.pack(">II", w0, w1) for w0, w1 in commands)


def icon_table_model(header_fill, vertices, first_range, extra_ranges, p_extra=0):
    """(first member, second member) of a model-table model. With
    header_fill the vertices follow the 80-byte header in the first member
    and the commands [p, m) fill the second; without it the first member is
    the 80-byte header alone, p = 80, m = 0 and the vertices, then the two
    extra ranges, fill the second."""
    header = bytearray(80)
    if header_fill:
        e = 80 + len(vertices)
        p = e + p_extra
        body = commands_bytes(first_range)
        m = p + len(body)
        ranges_at = len(body)
        a = b = c = d = 0
        rest = b""
        for k, commands in enumerate(extra_ranges):
            chunk = commands_bytes(commands)
            start = p + ranges_at + len(rest)
            rest += chunk
            if k == 0:
                a, b = start, start + len(chunk)
            else:
                c, d = start, start + len(chunk)
        second = body + rest
        t = p + len(second)
        second += struct.pack(">IIIIIII", 2, 0, 0, a, b, c, d)
        first = header + vertices + bytes(p_extra)
    else:
        p = 80
        e = 80 + len(vertices)
        m = 0
        second = bytearray(vertices)
        spans = []
        for commands in extra_ranges:
            chunk = commands_bytes(commands)
            spans.append((p + len(second), p + len(second) + len(chunk)))
            second += chunk
        while len(spans) < 2:
            spans.append((0, 0))
        t = p + len(second)
        second += struct.pack(">IIIII", 0, spans[0][0], spans[0][1], spans[1][0], spans[1][1])
        first = header
        second = bytes(second)
    first = bytearray(first)
    struct.pack_into(">I", first, 0x10, p)
    struct.pack_into(">I", first, 0x18, m)
    struct.pack_into(">I", first, 0x1C, e)
    struct.pack_into(">I", first, 0x38, t)
    return bytes(first), bytes(second)


def icon_table_models():
    """Entry -> (first member, second member)."""
    load8 = (0x04700080, 0x09000000)
    tex0 = (0xFD100000 | 3, ICON_TEXTURE_TYPE0)
    tex4 = (0xFD480000 | 7, ICON_TEXTURE_TYPE4)
    # Entry 100: the 80-byte first member; a type-0 texture loaded, then in its
    # second range a shade-only triangle (left out: room for the render mode
    # the translucent list adds) and a cycle-type command.
    a = icon_table_model(False, icon_box_vertices((30, 20, 40)), [],
                         [[TEXEL_SHADE, tex0] + ICON_TEXTURE_TYPE0_LOAD + [load8] + icon_box_triangles(),
                          [SHADE_ONLY, icon_box_triangles()[0], TEXEL_SHADE,
                           (0xBA001402, 0x100000), (0xB900031D, 0x00552078), (0xEF000CF0, 0x00504240)]])
    # Entry 101: vertices in the first member; the type-4 texture.
    b = icon_table_model(True, icon_box_vertices((50, 10, 20)), [TEXEL_SHADE, tex4, load8] + icon_box_triangles(),
                         [[(G_RDPPIPESYNC, 0)], []], p_extra=8)
    # Entry 102: every triangle under the shade-only combine (no used vertex
    # after the scan), one outlier vertex; the type-4 texture again.
    verts = icon_box_vertices((10, 10, 10)) + struct.pack(">hhhHhh", 90, 5, -70, 0, 0, 0) + bytes([255] * 4)
    c = icon_table_model(True, verts, [tex4, SHADE_ONLY, (0x04800090, 0x09000000)] + icon_box_triangles(),
                         [[], []])
    # Entry 103: malformed, its vertex end below the header's 80 bytes.
    bad = bytearray(a[0])
    struct.pack_into(">I", bad, 0x1C, 16)
    return {100: a, 101: b, 102: c, 103: (bytes(bad), a[1])}


ICON_TABLE_SEGMENTS = {100: "model_002", 101: "model_003", 102: "model_004", 103: "model_005"}


def icon_named_model(vertices, parts, matrices, area, pivots=b"", animation=None):
    """(header member, "_dl" member) of a named model: the header (0x10 the
    animation table, 0x14 vertex start, 0x18 vertex end, 0x1C first command,
    0x20 end, 0x24 and 0x2C the two parts' lists), vertices at 0x40, then
    the matrix area size, the matrix byte count, the matrices and the
    pivots, then the animation table; parts are command lists."""
    vs = 0x40
    ve = vs + len(vertices)
    body = struct.pack(">II", area, len(matrices)) + matrices + pivots
    anim_at = ve + len(body)
    anim = animation(anim_at) if animation else b""
    length = anim_at + len(anim)
    first = (length + 15) & ~15
    dl = b""
    starts = []
    for commands in parts:
        starts.append(first + len(dl))
        dl += commands_bytes(commands)
    header = bytearray(vs)
    struct.pack_into(">IIIIIIII", header, 0x10, anim_at if animation else 0, vs, ve, first, first + len(dl),
                     starts[0], 0, starts[1])
    return bytes(header) + vertices + body + anim, dl


def split_matrix(rows):
    """A 4 x 4 matrix (floats) in the console's split 16.16 layout."""
    fixed = [int(round(v * 65536)) & 0xFFFFFFFF for row in rows for v in row]
    ints = [(fixed[2 * j] & 0xFFFF0000) | (fixed[2 * j + 1] >> 16) for j in range(8)]
    fracs = [(fixed[2 * j] << 16 & 0xFFFF0000) | (fixed[2 * j + 1] & 0xFFFF) for j in range(8)]
    return struct.pack(">16I", *(ints + fracs))


IDENTITY_ROWS = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
# The chopper's animation: part 1 (the rotor) has 3 keys turning about y
# from 30000 to -30000 and back; parts 0, 2, 3, 4 one key each.
CHOPPER_ROTOR_KEYS = [(256, 256, 256, 0, 30000, 0, 0, 0, 0, 0), (256, 256, 256, 0, -30000, 0, 0, 0, 0, 0),
                      (256, 256, 256, 0, 0, 0, 0, 0, 0, 0)]
CHOPPER_STILL_KEY = (256, 256, 256, 0, 0, 0, 0, 4, 0, 0)
CHOPPER_PIVOTS_AT = 128  # the pivots follow the two stored matrices


def chopper_animation(at):
    def record(keys, dest):
        c = len(keys)
        head = bytes([c]) + bytes(c) + bytes([1])
        head += bytes(-len(head) % 4)
        node = struct.pack(">II", dest, CHOPPER_PIVOTS_AT) + b"".join(struct.pack(">10h", *k) for k in keys)
        return head + node
    records = [record([CHOPPER_STILL_KEY], 0), record(CHOPPER_ROTOR_KEYS, 64), record([CHOPPER_STILL_KEY], 128),
               record([CHOPPER_STILL_KEY], 192), record([CHOPPER_STILL_KEY], 256)]
    table = bytearray(64)
    out = b""
    for k, r in enumerate(records):
        struct.pack_into(">H", table, 2 * k, 64 + len(out))
        out += r
    return bytes(table) + out


def chopper_parts():
    body = [(0x01040040, 0x07000000), (0x04700080, 0x06000000)] + icon_box_triangles() + [(0xBD000000, 0),
                                                                                          (G_ENDDL, 0)]
    rotor = [(0x01040040, 0x07000040), (0x04300040, 0x06000000)] + [(0xBF000000, 0 << 16 | 10 << 8 | 20),
                                                                     (0xBD000000, 0), (G_ENDDL, 0)]
    return [body, rotor]


def icon_named_models():
    """Segment name -> member bytes, for the chopper and the two named pairs."""
    out = {}
    mats = split_matrix(IDENTITY_ROWS) + split_matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 8, 0, 1]])
    pivot_words = b"".join(struct.pack(">i", int(v * 65536)) for row in IDENTITY_ROWS for v in row)
    chopper = icon_named_model(icon_box_vertices((20, 10, 35)), chopper_parts(), mats, 320,
                               pivots=pivot_words * 2, animation=chopper_animation)
    out["chopper"], out["chopper_dl"] = chopper
    for name, half in (("icon_model_a", (40, 15, 25)), ("icon_model_b", (15, 30, 15))):
        parts = [[(0x04700080, 0x06000000)] + icon_box_triangles() + [(G_ENDDL, 0)],
                 [(0x01040040, 0x07000000), (0xBD000000, 0), (G_ENDDL, 0)]]
        out[name], out[name + "_dl"] = icon_named_model(icon_box_vertices(half), parts, split_matrix(IDENTITY_ROWS), 64)
    return out


def icon_model_members():
    """Segment name -> member bytes, for every model-icon segment."""
    out = dict(icon_named_models())
    for entry, (first, second) in icon_table_models().items():
        name = ICON_TABLE_SEGMENTS[entry]
        out[name], out[name + "_dl"] = first, second
    return out


def icon_model_segments():
    return {name: level_member(name, data) for name, data in icon_model_members().items()}


def model_table_bytes_for(starts, end_of_end, table_start):
    """The 512 offsets from where the named segments start (by name) and
    where end_of ends."""
    out = bytearray()
    for name in MODEL_TABLE_ENTRIES:
        out += struct.pack(">I", (starts[name] if name else end_of_end) - table_start)
    return bytes(out)


def model_table_bytes(size):
    by_name = {name: (start, end) for start, end, _cls, name in rom_segments.rows()}
    starts = {name: by_name[name][0] for name in MODEL_TABLE_ENTRIES if name}
    out = model_table_bytes_for(starts, by_name[MODEL_TABLE_END_OF][1], by_name["model_table"][0])
    return out + bytes(size - len(out))


def pack_format_segments():
    """Segment name -> its maker, for the content above."""
    out = {
        "texture_table": texture_table_bytes,
        "textures": textures_bytes,
        "sequences": sequences_bytes,
        **{name: backdrop_maker(k) for k, name in enumerate(BACKDROP_SEGMENTS)},
        PORTRAIT_SEGMENT: portraits_bytes,
        "model_table": model_table_bytes,
    }
    for name, data in BUILDING_MODELS.items():
        out[name] = level_member(name, data)
    return out


# ---- Audio banks ----
#
# Bank files in the console's layout ("B1", big-endian offsets from the
# file's start). Objects are Python records; one object named twice is laid
# out once, so shared instruments, sounds, envelopes, key maps and wave
# tables stay shared. Every record starts on a multiple of 4.


class BankWriter:
    def __init__(self):
        self.out = bytearray()
        self.placed = {}

    def reserve(self, n):
        at = len(self.out)
        self.out += bytes((n + 3) & ~3)
        return at

    def put(self, at, fmt, *values):
        struct.pack_into(">" + fmt, self.out, at, *values)

    def envelope(self, env):
        """env: (attack, decay, release microseconds, attack volume, decay volume)."""
        if id(env) not in self.placed:
            at = self.placed[id(env)] = self.reserve(16)
            self.put(at, "iiiBB", *env)
        return self.placed[id(env)]

    def key_map(self, km):
        """km: six bytes, the last signed; the music player reads them as
        (velocity min, max, key min, max, key base, detune), the effect
        player with its own meaning (see _sfx_bank)."""
        if id(km) not in self.placed:
            at = self.placed[id(km)] = self.reserve(6)
            self.put(at, "BBBBBb", *km)
        return self.placed[id(km)]

    def wave(self, w):
        """w: {"base", "length", "type" (0 ADPCM, 1 raw), "loop": (start, end,
        count[, 16 state samples]) or None, "book": (order, predictors,
        coefficients) or None}."""
        if id(w) in self.placed:
            return self.placed[id(w)]
        at = self.placed[id(w)] = self.reserve(20)
        loop = book = 0
        if w.get("loop") is not None:
            lp = w["loop"]
            loop = self.reserve(44 if w["type"] == 0 else 12)
            self.put(loop, "iii", *lp[:3])
            if w["type"] == 0:
                self.put(loop + 12, "16h", *lp[3])
        if w.get("book") is not None:
            order, predictors, coefficients = w["book"]
            book = self.reserve(8 + 2 * len(coefficients))
            self.put(book, "ii%dh" % len(coefficients), order, predictors, *coefficients)
        self.put(at, "IiBBxxII", w["base"], w["length"], w["type"], 0, loop, book)
        return at

    def sound(self, snd):
        """snd: {"envelope", "key_map", "wave", "pan", "volume"}."""
        if id(snd) in self.placed:
            return self.placed[id(snd)]
        at = self.placed[id(snd)] = self.reserve(16)
        self.put(at, "IIIBBB", self.envelope(snd["envelope"]), self.key_map(snd["key_map"]),
                 self.wave(snd["wave"]), snd["pan"], snd["volume"], 0)
        return at

    def instrument(self, inst):
        """inst: {"volume", "pan", "priority", "bend", "sounds": [sound]}."""
        if inst is None:
            return 0
        if id(inst) in self.placed:
            return self.placed[id(inst)]
        sounds = inst["sounds"]
        at = self.placed[id(inst)] = self.reserve(16 + 4 * len(sounds))
        offsets = [self.sound(snd) for snd in sounds]
        self.put(at, "BbBB8BhH%dI" % len(sounds), inst["volume"], inst["pan"], inst["priority"], 0,
                 *([0] * 8), inst["bend"], len(sounds), *offsets)
        return at

    def bank(self, bank):
        """bank: {"rate", "percussion": instrument or None, "instruments": [instrument or None]}."""
        if bank is None:
            return 0
        if id(bank) in self.placed:
            return self.placed[id(bank)]
        instruments = bank["instruments"]
        at = self.placed[id(bank)] = self.reserve(12 + 4 * len(instruments))
        percussion = self.instrument(bank.get("percussion"))
        offsets = [self.instrument(inst) for inst in instruments]
        self.put(at, "HBBiI%dI" % len(instruments), len(instruments), 0, 0, bank["rate"], percussion, *offsets)
        return at


def bank_file(banks):
    """A bank file holding banks (a list of bank records or None)."""
    writer = BankWriter()
    writer.reserve(4 + 4 * len(banks))
    writer.put(0, "2sH", b"B1", len(banks))
    for i, bank in enumerate(banks):
        writer.put(4 + 4 * i, "I", writer.bank(bank))
    return bytes(writer.out)


# The image's two banks. Sample data go in music_tbl and sfx_tbl (wave
# table bases are offsets into them); the bank files in music_ctl and
# sfx_ctl, packed as the loader's LZSS with a 2^13-byte ring and padded.
BANK_RING_BITS = 13
SFX_SOUND_COUNT = 228  # the effects' ids run 0-227


def _sine(n, period, amplitude):
    return [int(round(amplitude * math.sin(2 * math.pi * i / period))) for i in range(n)]


def _raw(samples):
    return struct.pack(">%dh" % len(samples), *samples)


class SampleData:
    """A sample table being filled: waves appended 16-byte aligned."""

    def __init__(self):
        self.data = bytearray()

    def raw(self, samples, loop=None):
        base = len(self.data)
        self.data += _raw(samples)
        self.data += bytes(-len(self.data) % 16)
        return {"base": base, "length": 2 * len(samples), "type": 1, "loop": loop}

    def adpcm(self, samples, loop=None):
        """loop: (start, end, count); its state is the decoded frame holding start."""
        book, coded, decoded = vadpcm.encode(samples)
        base = len(self.data)
        self.data += coded
        self.data += bytes(-len(self.data) % 16)
        if loop is not None:
            first = loop[0] & ~15
            loop = tuple(loop) + (decoded[first:first + 16],)
        return {"base": base, "length": len(coded), "type": 0, "loop": loop, "book": book}


def _music_bank():
    table = SampleData()
    saw = table.raw([((i * 164) % 32768) - 16384 for i in range(4000)], (1000, 3000, -1))
    drum = table.raw([int(20000 * math.exp(-i / 300.0)) * (1 if (i // 7) % 2 else -1) for i in range(2000)])
    tone = table.adpcm(_sine(3200, 50.0, 18000), (1030, 3200, -1))
    high = table.adpcm(_sine(1600, 25.0, 15000))
    soft, sharp = (1000, 200000, 100000, 127, 100), (0, 50000, 20000, 127, 90)
    low_keys, high_keys = (0, 127, 0, 59, 48, 0), (0, 127, 60, 127, 72, 0)
    quiet, loud = (0, 63, 0, 127, 60, 0), (64, 127, 0, 127, 60, 0)

    def snd(env, keys, wave, pan=64):
        return {"envelope": env, "key_map": keys, "wave": wave, "pan": pan, "volume": 110}

    by_key = {"volume": 100, "pan": 64, "priority": 5, "bend": 200,
              "sounds": [snd(soft, low_keys, saw), snd(soft, high_keys, tone)]}
    by_velocity = {"volume": 90, "pan": 40, "priority": 5, "bend": 100,
                   "sounds": [snd(sharp, quiet, tone, 30), snd(sharp, loud, high, 90)]}
    percussion = {"volume": 127, "pan": 64, "priority": 6, "bend": 0,
                  "sounds": [snd(sharp, (0, 127, 36, 36, 36, 0), drum), snd(sharp, (0, 127, 38, 38, 38, 0), high),
                             snd(sharp, (0, 127, 42, 42, 42, 0), saw)]}
    bank = {"rate": 22050, "percussion": percussion, "instruments": [by_key, by_velocity, None, _sine_instrument(table)]}
    return [bank], bytes(table.data)


def _sine_instrument(table):
    """The attract tune's instrument: a raw sine of period 50 samples looping
    on whole periods, its base key SINE_KEY, full volume, centred, a steady
    envelope with a short release."""
    wave = table.raw(_sine(5000, 50.0, 30000), (1000, 4000, -1))
    steady = (0, 1000000, 5000, 127, 127)
    sound = {"envelope": steady, "key_map": (0, 127, 0, 127, SINE_KEY, 0), "wave": wave, "pan": 64, "volume": 127}
    return {"volume": 127, "pan": 64, "priority": 5, "bend": 200, "sounds": [sound]}


# The engine loop of kind 8 (sound 206) and its tool loop (164): raw sines
# of 36 and 30 samples a period played at their base key, so at 22050 Hz
# 612.5 Hz and 735 Hz; a decay of -1 keeps them until they are stopped.
ENGINE_LOOP_PERIODS = {206: 36, 164: 30}
LOOPING_ENVELOPE = (0, -1, 20000, 127, 127)
# The sound player's reading of the key map: no chained sound, no start
# delay, category 0, no flags (no slide, no chain, not privileged), base
# key 60, no detune.
ENGINE_LOOP_KEY_MAP = (0, 0, 0, 0, 60, 0)
# The title's sounds (186 and 187 in its first variant, 189 and 184 in its
# second), each held and stopped at the title's end: 186 is followed by 190
# a fifth up, 1/5 s later; 187 is an ambient effect (category 5); 189
# starts again every 1/10 s until it is stopped (a repeat is only taken
# while the sound before it still plays, so its delay is shorter than
# the sound).
TITLE_KEY_MAPS = {186: (190, 0, 0, 0, 60, 0), 190: (0, 6, 0, 0, 67, 0), 187: (0, 0, 5, 0, 60, 0),
                  189: (0, 3, 0, 0x10, 60, 0)}


def _sfx_bank():
    table = SampleData()
    rnd_state = 12345
    noise = []
    for i in range(2000):
        rnd_state = (rnd_state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(int(((rnd_state >> 8) % 40000 - 20000) * (1.0 - i / 2000.0)))
    waves = [table.raw(noise), table.raw(_sine(1200, 40.0, 16000), (200, 1200, -1)),
             table.adpcm([int(12000 * math.sin(i * i / 9000.0)) for i in range(1600)]),
             table.adpcm(_sine(1024, 32.0, 14000), (256, 1024, -1))]
    envelopes = [(0, 100000, 50000, 127, 110), (5000, 400000, 200000, 120, 80)]
    # The effect player's key map: follow-up id, start delay (1/30 s),
    # category and follow-up high bits, flags and effect base, key, detune.
    # Ordinary effects start at once, play once, category 0, no flags; one
    # in three has an effect base of 2.
    key_maps = [(0, 0, 0, 0, 60, 0), (0, 0, 0, 2, 48, 0), (0, 0, 0, 0, 72, -10)]
    sounds = [{"envelope": envelopes[i % 2], "key_map": key_maps[i % 3], "wave": waves[i % 4],
               "pan": (i * 37) % 128, "volume": 80 + i % 48} for i in range(SFX_SOUND_COUNT)]
    for sound_id, key_map in TITLE_KEY_MAPS.items():
        sounds[sound_id - 1] = dict(sounds[sound_id - 1], key_map=key_map)
    for sound_id, period in ENGINE_LOOP_PERIODS.items():
        wave = table.raw(_sine(40 * period, float(period), 16000), (4 * period, 40 * period, -1))
        sounds[sound_id - 1] = {"envelope": LOOPING_ENVELOPE, "key_map": ENGINE_LOOP_KEY_MAP, "wave": wave,
                                "pan": 64, "volume": 127}
    bank = {"rate": 22050, "percussion": None,
            "instruments": [{"volume": 127, "pan": 64, "priority": 5, "bend": 0, "sounds": sounds}]}
    return [bank], bytes(table.data)


def bank_segments():
    """The four sound rows: packed bank files and their sample tables."""
    out = {}
    for ctl, tbl, make in (("music_ctl", "music_tbl", _music_bank), ("sfx_ctl", "sfx_tbl", _sfx_bank)):
        banks, samples = make()
        packed = lzss_stream(bank_file(banks), BANK_RING_BITS)

        def ctl_bytes(size, packed=packed, ctl=ctl):
            if len(packed) > size:
                raise ValueError("%s: the packed bank needs 0x%X bytes" % (ctl, len(packed)))
            return packed + bytes(size - len(packed))

        def tbl_bytes(size, samples=samples, tbl=tbl):
            if len(samples) > size:
                raise ValueError("%s: the samples need 0x%X bytes" % (tbl, len(samples)))
            return samples + bytes(size - len(samples))
        out[ctl], out[tbl] = ctl_bytes, tbl_bytes
    return out


def bank_files():
    """The two bank files unpacked, with their banks: {name: (banks, file)}."""
    return {"music_ctl": (_music_bank()[0], bank_file(_music_bank()[0])),
            "sfx_ctl": (_sfx_bank()[0], bank_file(_sfx_bank()[0]))}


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


# ---- Results and progress: the demo file, the credits image, the mode
# pictures ----
#
# The demo file ("attract", one gzip member of at most 13536 bytes): 14
# sequences one after another, each a 12-byte head (s16 opening length, six
# unread bytes, u16 entry count, level, vehicle kind), 1024 five-byte entries
# (buttons big-endian, repeat count, stick x, stick y), an s16 block size and
# the vehicle block. The entry count written is the last index played.

DEMO_FILE_ROM = 0x6A9F10
DEMO_FILE_BYTES = 13536
DEMO_ENTRIES = 1024
DEMO_BLOCK_BYTES = 178
DEMO_LEVELS = [0, 0, 15, 13, 0, 15, 13, 0, 15, 55, 28, 53, 7, 19]
DEMO_OPENING = 40
BUTTON_A, BUTTON_B, METHOD_MARKER = 0x8000, 0x4000, 0x0080


def demo_entries(n):
    """Sequence n's entries as (buttons, frames, stick x, stick y): idle, A,
    a method marker, B held past 255 frames (two entries), idle."""
    runs = [(0, 10 + 5 * n, 0, 0), (BUTTON_A, 20, 10, 0), (METHOD_MARKER, 1, 0, 0),
            (BUTTON_B, 256, 0, 20), (BUTTON_B, 44, 0, 20), (0, 10, 0, 0)]
    return runs


def demo_sequence(n, level=None, kind=0, count=None, block_size=DEMO_BLOCK_BYTES, opening=DEMO_OPENING,
                  byte161=None):
    entries = demo_entries(n)
    body = bytearray()
    for buttons, frames, x, y in entries:
        body += struct.pack(">HBbb", buttons, frames - 1, x, y)
    body += bytes(DEMO_ENTRIES * 5 - len(body))
    count = len(entries) - 1 if count is None else count
    level = DEMO_LEVELS[n] if level is None else level
    head = struct.pack(">hHIHBB", opening, 0, 0, count, level, kind)
    block = bytearray((n + i) & 0xFF for i in range(max(block_size, 0)))
    if byte161 is not None:
        block[161] = byte161
    return head + bytes(body) + struct.pack(">h", block_size) + block


def demo_file(bad=False):
    if bad:
        return (demo_sequence(0, count=2000) + demo_sequence(1, level=200) + demo_sequence(2, kind=40) +
                demo_sequence(3, kind=2, byte161=7) + demo_sequence(4, block_size=-5))
    # The attract level's sequences carry no vehicle block: the driver starts
    # where the level places him, not at a made-up state's place (a place out
    # of bounds respawns him under a cloud in front of the camera).
    return b"".join(demo_sequence(n, block_size=0 if DEMO_LEVELS[n] == 0 else DEMO_BLOCK_BYTES)
                    for n in range(len(DEMO_LEVELS)))


def attract_bytes(size, bad=False):
    member = gzip_member(demo_file(bad), "attract.us.v11", DEMO_FILE_BYTES)
    return member + bytes(size - len(member))


# The credits image: 64 x 32 RGBA16 texels, a gzip member in picture_04.
# Its first 20 columns are clear, so the controller panel drawn under it in
# attract demo 0 still shows.
CREDITS_ROM = 0x48FA70
CREDITS_CLEAR_COLUMNS = 20


def credits_image():
    return b"".join(struct.pack(">H", (((y // 8) * 8 + 7) << 11) | (31 << 6) | (20 << 1) |
                                (1 if x >= CREDITS_CLEAR_COLUMNS else 0))
                    for y in range(32) for x in range(64))


def credits_bytes(size):
    return gzip_member(credits_image(), "credits.us.v11", size)


# The mode pictures: picture 0 (156 x 155 texels) at picture_00's start,
# 11808 bytes read; picture 1 (280 x 62) at 0x489E70, 22320 bytes read.
MODE_PICTURE_ROM = (0x487050, 0x489E70)
MODE_PICTURE_SIZE = ((156, 155), (280, 62))


def mode_picture(which):
    w, h = MODE_PICTURE_SIZE[which]
    return b"".join(struct.pack(">H", 0xF801 if (x // 8 + y // 8 + which) % 2 else 0xFFFF)
                    for y in range(h) for x in range(w))


def mode_picture0_bytes(size):
    return gzip_member(mode_picture(0), "mode_picture_0.us.v11", size)


def mode_picture1_bytes(size):
    """picture_01's segment with picture 1's member at 0x489E70."""
    at = MODE_PICTURE_ROM[1] - 0x4892D8
    member = gzip_member(mode_picture(1), "mode_picture_1.us.v11", size - at)
    return bytes(at) + member


def results_segments(bad_demo=False):
    return {
        "attract": lambda size: attract_bytes(size, bad_demo),
        "picture_04": credits_bytes,
        "picture_00": mode_picture0_bytes,
        "picture_01": mode_picture1_bytes,
    }


# ---- Title logos: two gzip members in picture_03, the IA 8-bit 256 x 32
# logo at 0x48F5A0 (0x3D0 bytes read) and the IA 16-bit 40 x 24 one at
# 0x48F970 (0x100 bytes read). ----

PICTURE_03_ROM = 0x48D7E8
TITLE_LOGO_ROM = ((0x48F5A0, 0x3D0), (0x48F970, 0x100))
TITLE_LOGO_SIZE = ((256, 32), (40, 24))


def title_logo_texel(which, x, y):
    """A logo texel as (intensity, alpha), each 0-255: 8 x 8 blocks, on in a
    checker, off blocks see-through."""
    on = (x // 8 + y // 8 + which) % 2 == 0
    return (255, 255) if on else (64, 0)


def title_logo(which):
    w, h = TITLE_LOGO_SIZE[which]
    out = bytearray()
    for y in range(h):
        for x in range(w):
            i, a = title_logo_texel(which, x, y)
            out += bytes([(i & 0xF0) | (a >> 4)]) if which == 0 else bytes([i, a])
    return bytes(out)


def title_logo_bytes(size):
    """picture_03's segment: zeros, then the two logo members."""
    out = bytearray(size)
    for which, (rom, length) in enumerate(TITLE_LOGO_ROM):
        at = rom - PICTURE_03_ROM
        out[at:at + length] = gzip_member(title_logo(which), "title_logo_%d.us.v11" % which, length)
    return bytes(out)


def title_segments():
    return {"picture_03": title_logo_bytes}


# ---- The front-end blocks (front_model_0-2: the promotion's and the two
# ---- title variants' models): each a header member and a display-list
# ---- member, a box of the block's colour
#
# The header (big-endian) holds at 0x14 the offset of the data segment 6
# points to (the box's eight vertices), at 0x1C the display list's offset
# (the header's length) and at 0x20 the end of its textured commands (the
# list's end: it names no texture). The list multiplies in segment 7 (the
# spin), loads the vertices and draws the twelve triangles, shaded, without
# lighting: each corner keeps the block's colour at its own brightness.
FRONT_MODEL_COLOURS = ((255, 200, 0), (230, 30, 30), (30, 200, 60))
FRONT_MODEL_HALF = 60
FRONT_MODEL_DATA = 0x30
# Corner k: x, y, z sign by bits 0, 1, 2; its brightness in eighths.
FRONT_MODEL_BRIGHTNESS = (4, 5, 6, 8, 3, 4, 5, 7)
FRONT_MODEL_FACES = ((0, 1, 3, 2), (4, 5, 7, 6), (0, 1, 5, 4), (2, 3, 7, 6), (0, 2, 6, 4), (1, 3, 7, 5))
G_SETGEOMETRYMODE = 0xB7000000
G_CLEARGEOMETRYMODE = 0xB6000000
G_SETCOMBINE_SHADE = (0xFCFFFFFF, 0xFFFE793C)
G_MTX_MUL_SEGMENT7 = (0x01000040, 0x07000000)


def front_model_vertex(block, k):
    h = FRONT_MODEL_HALF
    x, y, z = (h if k & 1 else -h), (h if k & 2 else -h), (h if k & 4 else -h)
    r, g, b = (c * FRONT_MODEL_BRIGHTNESS[k] // 8 for c in FRONT_MODEL_COLOURS[block])
    return x, y, z, r, g, b


def front_model_commands():
    commands = [(G_RDPPIPESYNC, 0), (G_CLEARGEOMETRYMODE, 0xFFFFFFFF), (G_SETGEOMETRYMODE, 0x205),
                G_SETCOMBINE_SHADE, G_MTX_MUL_SEGMENT7, ((G_VTX << 24) | (7 << 20) | 128, 0x06000000)]
    for a, b, c, d in FRONT_MODEL_FACES:
        commands.append((G_TRI1 << 24, a * 10 << 16 | b * 10 << 8 | c * 10))
        commands.append((G_TRI1 << 24, a * 10 << 16 | c * 10 << 8 | d * 10))
    return commands + [(G_ENDDL, 0)]


def front_model_members():
    """Segment name -> its member's bytes, for the three blocks."""
    out = {}
    for block in range(3):
        vertices = b"".join(struct.pack(">hhhHhh4B", x, y, z, 0, 0, 0, r, g, b, 255)
                            for x, y, z, r, g, b in (front_model_vertex(block, k) for k in range(8)))
        dl = b"".join(struct.pack(">II", *c) for c in front_model_commands())
        length = FRONT_MODEL_DATA + len(vertices)
        words = [0] * 9
        words[5], words[7], words[8] = FRONT_MODEL_DATA, length, length + len(dl)
        head = struct.pack(">9I", *words) + bytes(FRONT_MODEL_DATA - 36)
        out["front_model_%d" % block] = head + vertices
        out["front_model_%d_dl" % block] = dl
    return out


def front_model_segments():
    return {name: level_member(name, data) for name, data in front_model_members().items()}


# ---- The world map: row globe, the globe's pictures as one LZSS stream
# ---- (13-bit ring), and the map's textures ----
#
# The stream unpacks to 273072 bytes: six faces of 49 quads (840 bytes each:
# five texture levels of 17, 9, 5, 3 and 2 texels square, RGBA 5551, then 24
# unused bytes), every quad of face f in colour f; then three 16 x 16 RGBA
# 5551 star pictures, three 32 x 32 RGBA 8888 marker frames, two 64 x 64 IA
# 8-bit body pictures and the 32 x 32 RGBA 8888 root picture, each one solid
# colour of its own.
GLOBE_BITS = 13
GLOBE_QUAD_LEVELS = (17, 9, 5, 3, 2)
GLOBE_QUAD_BYTES = 840
GLOBE_FACE_COLOURS = (0xF801, 0x07C1, 0x003F, 0xFFC1, 0x07FF, 0xFC01)
GLOBE_STAR_COLOURS = (0xFFFF, 0xC63F, 0xFFB1)
GLOBE_MARKER_COLOURS = ((255, 255, 0, 255), (255, 200, 0, 255), (255, 150, 0, 255))
GLOBE_BODY_TEXELS = (0xFF, 0xCF)
GLOBE_ROOT_COLOUR = (255, 255, 200, 255)


def globe_quad(colour):
    texels = sum(n * n for n in GLOBE_QUAD_LEVELS)
    data = struct.pack(">H", colour) * texels
    return data + bytes(GLOBE_QUAD_BYTES - len(data))


def globe_block():
    """The globe's pictures unpacked (273072 bytes)."""
    out = b"".join(globe_quad(colour) * 49 for colour in GLOBE_FACE_COLOURS)
    out += b"".join(struct.pack(">H", c) * 256 for c in GLOBE_STAR_COLOURS)
    out += b"".join(bytes(c) * 1024 for c in GLOBE_MARKER_COLOURS)
    out += b"".join(bytes([t]) * 4096 for t in GLOBE_BODY_TEXELS)
    out += bytes(GLOBE_ROOT_COLOUR) * 1024
    return out


def lzss_pack(data, ring_bits, distances=(1, 2, 4, 840)):
    """An LZSS stream of data: a back-reference where one of distances
    repeats at least three bytes, else a literal; ended by a zero offset."""
    mask = (1 << ring_bits) - 1
    length_bits = 16 - ring_bits
    longest = (1 << length_bits) + 2
    out = bytearray()
    acc = count = 0

    def put(value, width):
        nonlocal acc, count
        acc = acc << width | value
        count += width
        while count >= 8:
            count -= 8
            out.append(acc >> count & 0xFF)
        acc &= (1 << count) - 1

    i = 0
    while i < len(data):
        best = best_d = 0
        for d in distances:
            if d > i or (1 + i - d) & mask == 0:
                continue
            k = 0
            while k < longest and i + k < len(data) and data[i + k] == data[i + k - d]:
                k += 1
            if k > best:
                best, best_d = k, d
        if best >= 3:
            put(0, 1)
            put((1 + i - best_d) & mask, ring_bits)
            put(best - 3, length_bits)
            i += best
        else:
            put(1, 1)
            put(data[i], 8)
            i += 1
    put(0, 1 + ring_bits)
    if count:
        put(0, 8 - count)
    return bytes(out)


def globe_row(size, data=None):
    stream = lzss_pack(globe_block() if data is None else data, GLOBE_BITS)
    return stream + bytes(size - len(stream))


# Map textures (32 x 32, kind 1, one colour each): the vehicle icons
# 2304-2341 (two pieces for each of the 19 kinds), the nine site-icon
# classes 2342-2350 and the token marker 2351.
MAP_ICON_FIRST = 2304
MAP_CLASS_FIRST = 2342
MAP_TOKEN_TEXTURE = 2351


def map_texture_colour(k):
    return ((k * 5 + 3) % 32) << 11 | ((k * 11 + 7) % 16) * 2 << 6 | ((k * 17 + 3) % 32) << 1 | 1


def map_textures():
    out = {}
    for index in range(MAP_ICON_FIRST, MAP_TOKEN_TEXTURE + 1):
        stored = solid_texture_stream(1, map_texture_colour(index - MAP_ICON_FIRST), 32 * 32)
        out[index] = dict(type=1, stored=stored, png=[[32, 32]], lut=None, rest=b"", scale=1)
    return out


def globe_segments():
    return {"globe": globe_row}


def segment_makers(table=None, levels=None, bad_demo=False):
    """Every segment the image holds -> the function making its bytes (given
    the segment's size). Rows not named here are zeros. The pack tool reads
    this too, so a row added here is carried by the pack as well."""
    table = table if table is not None else rom_segments.rows()
    return {**SEGMENTS, **level_segments(list(table), levels), **bank_segments(),
            **pack_format_segments(), **results_segments(bad_demo), **model_segments(),
            **icon_model_segments(), **title_segments(), **objective_segments(),
            **hud_panel_segments(), **globe_segments(), **front_model_segments()}


def build(table=None, levels=None, bad_demo=False):
    table = table if table is not None else rom_segments.rows()
    image = bytearray(ROM_SIZE)
    by_name = {name: (start, end) for start, end, _cls, name in table}
    for name, make in segment_makers(table, levels, bad_demo).items():
        start, end = by_name[name]
        data = make(end - start)
        if len(data) != end - start:
            raise ValueError("%s: 0x%X bytes for a segment of 0x%X" % (name, len(data), end - start))
        image[start:end] = data
    return bytes(image)


def main(argv):
    bad_demo = "--bad-demo-file" in argv
    argv = [a for a in argv if a != "--bad-demo-file"]
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    image = build(bad_demo=bad_demo)
    tmp = argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(image)
    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
