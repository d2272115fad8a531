#!/usr/bin/env python3
"""Makes a resource pack of the synthetic image's content (tools/make_image.py).

    python3 tools/make_pack.py PACK [--zip] [--unpacked] [--code no] [--image OUT] [--damage KIND]
    python3 tools/make_pack.py -h | --help

PACK is the folder to write (with --zip: the zip file, the folder inside it
named after it). The pack carries every segment make_image.py writes: the
textures as PNG pictures, the sequences, the code modules and the tables in
their pack forms, and each compressed segment (gzip members, LZSS streams) as
the bytes make_image.py made, so the program rebuilds make_image.py's image
byte for byte.

--unpacked carries the compressed segments as their contents instead (the
levels as level files, the models, the sound banks, the static block and the
globe), which the program compresses while it builds the image; that image
differs from make_image.py's in those segments' bytes.

--image OUT writes the image the pack must rebuild: the same content placed
by the layout rules in this script (with --unpacked or --code no, the gzip
members and LZSS streams made by mq_deflate from the build folder, "build"
beside this script's folder unless MQ_BINARY_DIR names another).

--code no leaves the code modules' copies out (the program then rebuilds the
front end from the pack's modules). --damage KIND breaks an unpacked pack in
one way (DAMAGE lists them with the one fatal line the program prints for
each, "P" standing for the pack's path).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_image as mi  # noqa: E402
import rom_segments  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RELEASE = "us.v11"
EMPTY = "raw/empty.bin"
GZIP_LEVEL, GZIP_LEVEL_TIGHT = 6, 9
RAM_BASE = mi.RAM_BASE

# KIND -> the fatal line the program prints for the damaged pack.
DAMAGE = {
    "no-rom": "pack P: pack.yaml: rom: a list of {name, file}",
    "format-2": "pack P: pack.yaml: format 2; this port reads format 1",
    "us.v10": "pack P: made from us.v10's ROM; this port is built for us.v11",
    "module-edge": "pack P: pack.yaml: module hd_code doesn't fit",
    "module-wrap": "pack P: pack.yaml: module hd_code doesn't fit",
    "data-negative": "pack P: modules/hd_code.data.bin: 0x%X bytes at 0xFFFFFFF0, past hd_code's 0x%X",
    "zip-missing": "pack P: textures/002.png is missing (or the zip is damaged there)",
    "zip-crc": "pack P: textures/002.png is missing (or the zip is damaged there)",
    "textures-4095": "pack P: textures/textures.yaml: 4095 entries, want 4096",
    "png-96x32": "pack P: textures/002.png: 96x32, textures.yaml has 64x32 (or a multiple, for a higher resolution)",
    "png-30000": "pack P: textures/002.png: 30000x30000, more than 4096 a side",
    "level-grown": "pack P: level_00_dl (and what comes with it) ends at 0x%X, past level_01 at 0x4ACFC0: an edited "
                   "asset has to fit in the room the original had (docs/ASSETS.md, \"The pack\")",
    "kind-zip": "pack P: layout.yaml: init_us_v11 has an unknown kind zip",
    "align-0": "pack P: level_00_dl: align 0, not a power of two up to 0x800000",
    "align-3": "pack P: level_00_dl: align 3, not a power of two up to 0x800000",
    "entries-757": "pack P: layout.yaml: more than 756 segments",
    "unk0-5": "pack P: levels/level_00.yaml: header unk0 (line %d): 1 numbers, want 2",
    "h-70000": "pack P: levels/level_00.yaml: bounds40 (line %d): 70000 is out of range (0 to 65535)",
    "pad-g": "pack P: textures.yaml entry 004: 'g' in hex",
}


# ---- Small writers ----


def png_bytes(width, height, rgba):
    """An 8-bit RGBA PNG, every row with filter 0."""
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def texels_to_rgba(kind, texels):
    """Texels of a layout as RGBA pixels that convert back to the same texels."""
    out = bytearray()
    if kind in (1, 4):
        for i in range(0, len(texels), 2):
            t = texels[i] << 8 | texels[i + 1]
            out += bytes([(t >> 11) << 3, ((t >> 6) & 31) << 3, ((t >> 1) & 31) << 3, 255 if t & 1 else 0])
    elif kind in (2, 5):
        out += texels
    elif kind == 3:
        for i in range(0, len(texels), 2):
            out += bytes([texels[i]] * 3 + [texels[i + 1]])
    else:
        for b in texels:
            out += bytes([(b >> 4) * 17] * 3 + [(b & 15) * 17])
    return bytes(out)


def scale_up(rgba, width, height, k):
    """Each pixel as a k x k block."""
    out = bytearray()
    for y in range(height):
        row = b"".join(rgba[(y * width + x) * 4:(y * width + x) * 4 + 4] * k for x in range(width))
        out += row * k
    return bytes(out)


def hexstr(data):
    return data.hex()


def flow(mapping):
    """A YAML flow mapping of scalars (values written as given)."""
    return "{" + ", ".join("%s: %s" % (k, v) for k, v in mapping.items()) + "}"


def numbers(values):
    return "[" + ", ".join(str(v) for v in values) + "]"


# ---- The pack's content ----

def module_files():
    """(pack.yaml modules, data rows, {member: bytes}) for both code modules."""
    modules, data, files = [], [], {}
    for name, (offset, text_size, data_size) in mi.MODULES.items():
        modules.append(dict(name=name, base="0x%X" % offset, size="0x%X" % (text_size + data_size),
                            text="0x%X" % text_size))
        text = mi.code_bytes(len(name), text_size)
        files["modules/%s.text.bin" % name] = text
        files["modules/%s.data.bin" % name] = mi.module_data(name)
        data.append(dict(module=name, offset=0, file="modules/%s.text.bin" % name))
        data.append(dict(module=name, offset="0x%X" % text_size, file="modules/%s.data.bin" % name))
    return modules, data, files


def segment_members(table):
    """Every gzip row of the image builder -> (stored name, input bytes):
    the levels' two members (each its level_description, as the image
    builder makes them), the building models, the vehicle models and the
    front-end blocks."""
    out = {}
    number = 0
    for i, (_start, _end, cls, name) in enumerate(table):
        if cls == 4:
            header, dl = mi.level_members(mi.level_description(number))
            out[name] = (name, header)
            out[table[i + 1][3]] = (table[i + 1][3], dl)
            number += 1
    for name, data in {**mi.BUILDING_MODELS, **mi.model_members(), **mi.icon_model_members(),
                       **mi.front_model_members()}.items():
        out[name] = (name, data)
    return out


# ---- Level files: a level's header member as header fields and sections ----

LEVEL_HEADER_SIZE = 200
LEVEL_FIELDS = [("unk0", 0x00, "HH"), ("unk4", 0x04, "HH"), ("unk8", 0x08, "HH"), ("unkC", 0x0C, "HH"),
                ("unk10", 0x10, "HH"), ("unk14", 0x14, "HH"), ("gravity", 0x18, "i"), ("unk1C", 0x1C, "I"),
                ("unkC4", 0xC4, "I")]
# key, header offset, record layout, triangle layout
LEVEL_SECTIONS = [
    ("ammoBoxes", 0x20, "hhhh", None), ("collisionFixes", 0x24, "hhhhhhhhhh", None), ("commPoint", 0x28, "hhhh", None),
    ("animTextures", 0x2C, None, None), ("terrain", 0x30, None, "hhhhhhhhhBB"), ("rdus", 0x34, "hhh", None),
    ("tntCrates", 0x38, "hhhBBHH", None), ("blocks", 0x3C, None, None), ("bounds40", 0x40, "HHHHH", None),
    ("bounds44", 0x44, "HHHHH", None), ("unk48", 0x48, "I", None), ("levelBounds", 0x4C, "HHHH", None),
    ("vehicles", 0x50, "Bhhhh", None), ("carrier", 0x54, "BhhhhB", None), ("unk58", 0x58, "hhhh", None),
    ("buildings", 0x5C, "hhhHBBHH", None), ("unk60", 0x60, None, None), ("unk64", 0x64, None, None),
    ("trainStops", 0x68, None, None), ("collisionXZ", 0x6C, None, "hhhhhhhhhHBB"),
    ("playerCollisionXZ", 0x70, None, "hhhhhhhhhHBB"), ("unk74", 0x74, None, None),
] + [("unkA0_%d" % i, 0xA0 + 4 * i, None, None) for i in range(9)]
LETTERS = {"B": "B", "b": "b", "H": "H", "h": "h", "i": "i"}


def unpack_numbers(layout, data):
    return list(struct.unpack(">" + "".join(LETTERS.get(c, "I") for c in layout), data))


def layout_width(layout):
    return struct.calcsize(">" + "".join(LETTERS.get(c, "I") for c in layout))


def parse_groups(data, layout):
    """The section as groups of triangles, or None when it is not one."""
    width, at, groups = layout_width(layout), 0, []
    while at < len(data):
        if at + 4 > len(data):
            return None
        past = struct.unpack(">I", data[at:at + 4])[0]
        if past < at + 4 or past > len(data) or (past - at - 4) % width:
            return None
        groups.append([unpack_numbers(layout, data[p:p + width]) for p in range(at + 4, past, width)])
        at = past
    return groups


def level_file(blob, display_name):
    """(level file text, display bytes) that rebuild the header member
    exactly, or None when its sections do not lie in order behind the
    header."""
    if len(blob) < LEVEL_HEADER_SIZE:
        return None
    starts = [struct.unpack(">I", blob[o:o + 4])[0] for _key, o, _r, _t in LEVEL_SECTIONS]
    ends = starts[1:] + [len(blob)]
    if starts[0] < LEVEL_HEADER_SIZE or any(e < s for s, e in zip(starts, ends)):
        return None
    lines = ["display: %s" % display_name, "header:"]
    for key, offset, layout in LEVEL_FIELDS:
        lines.append("  %s: %s" % (key, numbers(unpack_numbers(layout, blob[offset:offset + layout_width(layout)]))))
    lists = [struct.unpack(">I", blob[0x78 + 4 * k:0x7C + 4 * k])[0] - len(blob) for k in range(10)]
    lines.append("  displayLists: %s" % numbers(lists))
    lines.append("sections:")
    for (key, _offset, records, triangles), start, end in zip(LEVEL_SECTIONS, starts, ends):
        data = blob[start:end]
        groups = parse_groups(data, triangles) if triangles and data else None
        if not data:
            lines.append("  %s: {hex: ~}" % key)
        elif records and len(data) % layout_width(records) == 0:
            w = layout_width(records)
            lines.append("  %s:" % key)
            lines.append("    records:")
            lines += ["      - " + numbers(unpack_numbers(records, data[p:p + w])) for p in range(0, len(data), w)]
        elif groups is not None:
            lines.append("  %s:" % key)
            lines.append("    groups:")
            for group in groups:
                lines.append("      - [%s]" % ", ".join(numbers(t) for t in group))
        else:
            lines.append("  %s: {hex: %s}" % (key, hexstr(data)))
    return "\n".join(lines) + "\n", blob[LEVEL_HEADER_SIZE:starts[0]]


def level_damage(text, damage):
    """The level file with one damaged value: unk0 as a single number, or the
    first number of bounds40's first record out of its range."""
    lines = text.splitlines()
    if damage == "unk0-5":
        lines = ["  unk0: 5" if line.startswith("  unk0:") else line for line in lines]
    if damage == "h-70000":
        at = lines.index("  bounds40:") + 2
        lines[at] = "      - [70000" + lines[at][lines[at].index(","):]
    return "\n".join(lines) + "\n"


CODE_ROWS = ["hd_code_text_us_v11", "hd_code_data_us_v11", "hd_front_end_text_us_v11", "hd_front_end_data_us_v11"]


def rom_rows(code):
    """The rows pack.yaml's rom: supplies: the header (a file, so only with
    the code) and the boot code (a fill)."""
    return ["header", "boot"] if code else ["boot"]


def textures_files(damage):
    """(textures.yaml text, {member: bytes})."""
    textures = mi.synthetic_textures()
    _segment, _rows, pads = mi.texture_layout(textures)
    files = {}
    lines = []
    for k in range(mi.TEXTURE_COUNT):
        if damage == "textures-4095" and k == mi.TEXTURE_COUNT - 1:
            break
        if k not in textures:
            lines.append("- {i: %d, slot: %s}" % (k, numbers(mi.SLOT_ROWS.get(k, [0, 0]))))
            continue
        entry = textures[k]
        kind = entry["type"]
        item = {"i": k, "type": kind}
        if kind == 0:
            files["textures/%03X.bin" % k] = entry["stored"]
        else:
            if entry["lut"] is not None:
                item["lut"] = entry["lut"]
            sizes = [list(s) for s in entry["png"]]
            texels, rest = mi.texture_texels(entry, textures)
            at = 0
            for p, (w, h) in enumerate(sizes):
                n = w * h * mi.TEXEL_SIZE[kind]
                rgba = texels_to_rgba(kind, texels[at:at + n])
                at += n
                k_scale = entry["scale"] if p == 0 else 1
                member = "textures/%03X.png" % k if len(sizes) == 1 else "textures/%03X.%d.png" % (k, p)
                files[member] = png_bytes(w * k_scale, h * k_scale, scale_up(rgba, w, h, k_scale))
            if damage == "png-96x32" and k == 2:
                sizes[0] = [64, 32]
                files["textures/002.png"] = png_bytes(96, 32, bytes(96 * 32 * 4))
            if damage == "png-30000" and k == 2:
                files["textures/002.png"] = png_header_only(30000, 30000)
            item["png"] = "[" + ", ".join(numbers(s) for s in sizes) + "]"
            if rest:
                files["textures/%03X.rest.bin" % k] = rest
            files["textures/%03X.tolv" % k] = entry["stored"]
        if k in pads:
            pad = hexstr(bytes([mi.TEXTURE_GAP_BYTE]) * pads[k])
            if damage == "pad-g" and k == 3:
                pad = "g" + pad[1:]
            item["pad"] = pad
        lines.append("- " + flow(item))
    return "\n".join(lines) + "\n", files


def png_header_only(width, height):
    """A PNG that states a size and holds no picture."""
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


def sequences_files():
    files, lines = {}, []
    for i, data in enumerate(mi.SEQUENCES):
        files["sequences/seq%d.bin" % i] = data
        item = {"file": "seq%d.bin" % i}
        if i == 0:
            base = 4 + 8 * len(mi.SEQUENCES)
            gap = -(base + len(data)) % 4
            item["pad"] = hexstr(bytes([mi.SEQUENCE_PAD_BYTE]) * gap)
        lines.append("- " + flow(item))
    files["sequences/sequences.yaml"] = ("\n".join(lines) + "\n").encode()
    return files


# The segments whose pack forms rebuild make_image.py's bytes, by kind.
TABLE_KINDS = {"texture_table": {}, "textures": {}, "sequences": {"dir": "sequences"},
               "model_table": {"end_of": mi.MODEL_TABLE_END_OF}}


def unpacked_entry(name, members, files):
    """A compressed segment's entry carrying its contents, or None when the
    segment has no content form here."""
    if "audio/%s.bank" % name in files:
        return dict(name=name, kind="lzss", bits=mi.BANK_RING_BITS, file="audio/%s.bank" % name)
    if "audio/%s.bin" % name in files:
        return dict(name=name, kind="raw", file="audio/%s.bin" % name)
    if name == "static_data":
        return dict(name=name, kind="lzss", bits=mi.STATIC_BLOCK_BITS, file="static/static_data.bin")
    if name == "globe":
        return dict(name=name, kind="lzss", bits=mi.GLOBE_BITS, file="globe/globe.bin")
    if name in members and "levels/%s.yaml" % name in files:
        return dict(name=name, kind="level", file="levels/%s.yaml" % name, gzname=name, mtime=0)
    if name in members:
        return dict(name=name, kind="gzip", file="gz/%s.bin" % name, gzname=members[name][0], mtime=0)
    return None


def layout_entries(table, damage, code, files, unpacked):
    """The layout's entries in ROM order: dicts of the keys to write. Every
    segment make_image.py makes is carried: in a pack form of its own where
    one rebuilds its bytes (or, unpacked, its contents), else as its bytes
    (rom/NAME.bin)."""
    members = segment_members(table) if unpacked else {}
    entries = []
    for _start, _end, _cls, name in table:
        if name in rom_rows(code):
            continue
        e = unpacked_entry(name, members, files) if unpacked else None
        if name == "header":
            e = dict(name=name, kind="raw", file="rom/header.bin")
        elif name in CODE_ROWS:
            e = dict(name=name, kind="copy", file="rom/%s.bin" % name)
        elif name in TABLE_KINDS:
            e = dict(name=name, kind=name, **TABLE_KINDS[name])
        elif e is None:
            e = dict(name=name, kind="raw", file="rom/%s.bin" % name if "rom/%s.bin" % name in files else EMPTY)
        entries.append(e)
    if damage == "kind-zip":
        entries[0]["kind"] = "zip"
    if damage in ("align-0", "align-3"):
        for e in entries:
            if e["name"] == "level_00_dl":
                e["align"] = int(damage[-1])
    while damage == "entries-757" and len(entries) < 757:
        entries.append(dict(name="trailer", kind="raw", file=EMPTY))
    return entries


def layout_yaml(entries):
    lines = ["version: %s" % RELEASE, "segments:"]
    for e in entries:
        if e["kind"] == "model_table":
            lines.append("  - name: model_table")
            lines.append("    kind: model_table")
            lines.append("    end_of: %s" % e["end_of"])
            lines.append("    entries:")
            for name in mi.MODEL_TABLE_ENTRIES:
                lines.append("      - %s" % (name if name else "~"))
            continue
        lines.append("  - " + flow(e))
    return "\n".join(lines) + "\n"


def zero_rows(table):
    """Rows carried as zeros of their whole size: the model table's last row
    and the row it floats behind, as the table's empty entries point at its
    end."""
    names = [r[3] for r in table]
    at = names.index(mi.MODEL_TABLE_END_OF)
    rows = names[at - 1:at + 1] if names[at].endswith("_dl") else names[at:at + 1]
    return {name: bytes for name in rows}


def pack_files(code, damage, unpacked=False):
    """{member: bytes} of the whole pack (a damaged pack is an unpacked one)."""
    return pack_contents(code, damage, unpacked)[0]


def pack_contents(code, damage, unpacked):
    """({member: bytes}, layout entries) of the whole pack."""
    unpacked = unpacked or damage is not None
    table = rom_segments.rows()
    files = {EMPTY: b""}
    modules, data, module_members = module_files()
    files.update(module_members)
    if damage == "module-edge":
        modules[0].update(base="0x3FF000", size="0x1001", text=0)
    if damage == "module-wrap":
        modules[0].update(base="0xFFFFF000", size="0x2000", text=0)
    if damage == "data-negative":
        data[1]["offset"] = -16
    pack = ["format: %d" % (2 if damage == "format-2" else 1),
            "version: %s" % ("us.v10" if damage == "us.v10" else RELEASE)]
    if not code:
        pack.append("code: no")
    pack.append("modules:")
    pack += ["  - " + flow(m) for m in modules]
    pack.append("data:")
    pack += ["  - " + flow(d) for d in data]
    if damage != "no-rom":
        pack.append("rom:")
        if code:
            pack.append("  - {name: header, file: rom/header.bin}")
        pack.append("  - {name: boot, fill: 0x100}")
    files["pack.yaml"] = ("\n".join(pack) + "\n").encode()

    by_name = {name: (start, end) for start, end, _cls, name in table}
    for name, make in {**zero_rows(table), **mi.segment_makers(table)}.items():
        start, end = by_name[name]
        if name in CODE_ROWS and not code or name in TABLE_KINDS:
            continue
        files["rom/%s.bin" % name] = make(end - start)
    if unpacked:
        files.update(unpacked_files(table, damage))
    yaml_text, texture_members = textures_files(damage)
    files["textures/textures.yaml"] = yaml_text.encode()
    files.update(texture_members)
    files.update(sequences_files())
    entries = layout_entries(table, damage, code, files, unpacked)
    used = {e.get("file") for e in entries}
    for name in [m for m in files if m.startswith("rom/") and m not in used and m != "rom/header.bin"]:
        del files[name]
    files["layout.yaml"] = layout_yaml(entries).encode()
    return files, entries


def unpacked_files(table, damage):
    """The compressed segments' contents: level files, gzip members' inputs,
    the sound banks, the static block and the globe."""
    by_name = {name: (start, end) for start, end, _cls, name in table}
    files = {}
    for name, (_stored, blob) in segment_members(table).items():
        made = level_file(blob, "%s.display.bin" % name) if table[[r[3] for r in table].index(name)][2] == 4 else None
        if made:
            text, display = made
            files["levels/%s.yaml" % name] = (level_damage(text, damage) if name == "level_00" else text).encode()
            files["levels/%s.display.bin" % name] = display
    for name, (_stored, content) in segment_members(table).items():
        if "levels/%s.yaml" % name not in files:
            files["gz/%s.bin" % name] = content
    if damage == "level-grown":
        # Bytes that do not compress: the member outgrows the level's room.
        files["gz/level_00_dl.bin"] = random.Random(1).randbytes(40000)
    # The sound banks: the bank files (LZSS in the ROM) and their sample
    # tables, without the zeros behind them.
    banks = mi.bank_files()
    for name, (_banks, bank) in banks.items():
        files["audio/%s.bank" % name] = bank
    for name, make in mi.bank_segments().items():
        if name not in banks:
            start, end = by_name[name]
            files["audio/%s.bin" % name] = make(end - start).rstrip(b"\0")
    files["static/static_data.bin"] = mi.static_block_data()
    files["globe/globe.bin"] = mi.globe_block()
    return files


def check_folder(folder):
    """A folder there already is replaced only when it is an earlier pack (it
    holds pack.yaml) or empty."""
    if os.path.lexists(folder):
        if not os.path.isdir(folder) or os.path.islink(folder):
            raise Refused("%s is there and is not a folder; not replaced" % folder)
        if os.listdir(folder) and not os.path.isfile(os.path.join(folder, "pack.yaml")):
            raise Refused("%s is a folder holding other files than a pack; not replaced" % folder)


def write_folder(folder, files):
    check_folder(folder)
    if os.path.lexists(folder):
        shutil.rmtree(folder)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def write_zip(path, files, damage):
    top = os.path.splitext(os.path.basename(path))[0]
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in sorted(files.items()):
            if damage == "zip-missing" and name == "textures/002.png":
                continue
            z.writestr(top + "/" + name, data)
    if damage == "zip-crc":
        with open(path + ".tmp", "r+b") as f:
            blob = bytearray(f.read())
            at = blob.find((top + "/textures/002.png").encode())
            header = blob.rfind(b"PK\x03\x04", 0, at)
            blob[header + 14] ^= 0xFF  # the local header's CRC-32
            central = blob.find((top + "/textures/002.png").encode(), at + 1)
            entry = blob.rfind(b"PK\x01\x02", 0, central)
            blob[entry + 16] ^= 0xFF  # and the central directory's
            f.seek(0)
            f.write(blob)
    os.replace(path + ".tmp", path)


# ---- The reference image: the layout placed by its rules ----

class Refused(Exception):
    """A request the tool turns down with one line."""


def tool(*args):
    binary = os.path.join(os.environ.get("MQ_BINARY_DIR", os.path.join(ROOT, "build")), "mq_deflate")
    if not os.access(binary, os.X_OK):
        raise Refused("--image needs %s (build the project, or name the build folder in MQ_BINARY_DIR)"
                      % os.path.normpath(binary))
    if subprocess.run([binary, *map(str, args)]).returncode != 0:
        raise Refused("%s %s failed" % (os.path.normpath(binary), " ".join(map(str, args[:2]))))


def gzip_member(data, name, mtime, level, tmp):
    src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
    with open(src, "wb") as f:
        f.write(data)
    tool("--member", name, mtime, "-%d" % level, src, dst)
    with open(dst, "rb") as f:
        return f.read()


def lzss(data, bits, tmp):
    src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
    with open(src, "wb") as f:
        f.write(data)
    tool("--lzss", bits, src, dst)
    with open(dst, "rb") as f:
        return f.read()


def reference_image(code, unpacked=False):
    table = rom_segments.rows()
    by_name = {name: (start, end) for start, end, _cls, name in table}
    files, entries = pack_contents(code, None, unpacked)
    image = bytearray(mi.ROM_SIZE)
    if code:
        start, end = by_name["header"]
        header = files["rom/header.bin"]
        image[start:start + len(header)] = header
    placed = {}
    cur = 0
    model_table_placed = False
    with tempfile.TemporaryDirectory() as tmp:
        members = segment_members(table)
        for e in entries:
            name, kind = e["name"], e["kind"]
            link_start, link_end = by_name[name]
            floats = (len(name) >= 4 and name.endswith("_dl")) or (model_table_placed and kind == "gzip")
            start = (cur + e.get("align", 1) - 1) & -e.get("align", 1) if floats else link_start
            assert start >= cur, name
            if kind in ("copy", "raw"):
                data = files.get(e["file"], bytes(link_end - link_start) if kind == "copy" and not code else None)
            elif kind == "texture_table":
                data = bytes(0x8000)
            elif kind == "model_table":
                data = bytes(0x800)
                model_table_placed = True
            elif kind in ("gzip", "level"):
                content = members[name][1] if kind == "level" else files[e["file"]]
                data = gzip_member(content, e["gzname"], e["mtime"], GZIP_LEVEL, tmp)
                if len(data) > link_end - link_start:
                    data = gzip_member(content, e["gzname"], e["mtime"], GZIP_LEVEL_TIGHT, tmp)
            elif kind == "lzss":
                data = lzss(files[e["file"]], e["bits"], tmp)
            elif kind == "lzss_image":
                data = lzss(mi.backdrop_texels(), e["bits"], tmp)
            elif kind == "sequences":
                data = mi.sequences_blob()
            elif kind == "textures":
                data, _rows, _pads = mi.texture_layout()
            image[start:start + len(data)] = data
            placed[name] = (start, start + len(data))
            cur = start + len(data)
        table_start = by_name["model_table"][0]
        starts = {name: placed[name][0] for name in mi.MODEL_TABLE_ENTRIES if name}
        image[table_start:table_start + 0x800] = mi.model_table_bytes_for(
            starts, placed[mi.MODEL_TABLE_END_OF][1], table_start)
        if not code:
            text_start = by_name["hd_front_end_text_us_v11"][0]
            offset, text_size, data_size = mi.MODULES["hd_front_end"]
            members = (gzip_member(bytes(text_size), "hd_front_end_text.raw", 0, GZIP_LEVEL, tmp)
                       + gzip_member(mi.module_data("hd_front_end"), "hd_front_end_data.raw", 0, GZIP_LEVEL, tmp))
            image[text_start:text_start + len(members)] = members
    # The texture table's rows replace what its segment placed (zeros).
    _data, rows, _pads = mi.texture_layout()
    table_start = by_name["texture_table"][0]
    image[table_start:table_start + 0x8000] = b"".join(struct.pack(">IHH", *r) for r in rows)
    return bytes(image)


USAGE = __doc__.split("\n\n", 1)[1]


def main(argv):
    args = argv[1:]
    if any(a in ("-h", "--help") for a in args):
        print(USAGE, end="")
        print("damage kinds: " + ", ".join(DAMAGE))
        return 0
    options = {"--image": None, "--code": "yes", "--damage": None}
    switches = {"--zip": False, "--unpacked": False}
    positional = []
    wrong = None
    while args:
        a = args.pop(0)
        if a in options and args:
            options[a] = args.pop(0)
        elif a in switches:
            switches[a] = True
        elif a.startswith("-") and a != "-":
            wrong = wrong or ("%s needs a value" % a if a in options else "unknown option %s" % a)
        else:
            positional.append(a)
    if not wrong and len(positional) != 1:
        wrong = "one PACK path, not %d" % len(positional)
    if not wrong and options["--code"] not in ("yes", "no"):
        wrong = "--code takes yes or no, not %s" % options["--code"]
    if not wrong and options["--damage"] is not None and options["--damage"] not in DAMAGE:
        wrong = "no damage kind %s" % options["--damage"]
    if wrong:
        print("make_pack.py: %s" % wrong, file=sys.stderr)
        print(USAGE.split("\n\n", 1)[0], file=sys.stderr)
        print("(make_pack.py --help tells more)", file=sys.stderr)
        return 2
    code = options["--code"] == "yes"
    try:
        if not switches["--zip"]:
            check_folder(positional[0])
        image = reference_image(code, switches["--unpacked"]) if options["--image"] else None
        files = pack_files(code, options["--damage"], switches["--unpacked"])
        if switches["--zip"]:
            write_zip(positional[0], files, options["--damage"])
        else:
            write_folder(positional[0], files)
    except (Refused, OSError) as e:
        print("make_pack.py: %s" % (e if isinstance(e, Refused) else "%s: %s" % (e.filename, e.strerror)),
              file=sys.stderr)
        return 1
    if image is not None:
        with open(options["--image"] + ".tmp", "wb") as f:
            f.write(image)
        os.replace(options["--image"] + ".tmp", options["--image"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
