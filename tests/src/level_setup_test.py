"""The level set-up read back. The synthetic image's level members are
inflated here and their console layouts read independently (big-endian
header words and sections, 8-byte display-list commands): the lines the
harness prints for every built record (walls with vertices in collision
units, angle, side, event and owner; wall kinds; trigger records and their
model triangles, a shared key built once; terrain cells; floor triangles;
light zones; path-blocker outlines; spawns scaled to fine units; the start
kind and view; the relocated display lists; the zone queries) must equal
the ones computed here. Then the rules as a table of level variants, the
refusal of corrupted images, and the program's own "level: " line at -v.
"""
import copy
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402
import rom_segments  # noqa: E402

# Start-view rows by digger kind: distance, height, third.
START_VIEWS = [(3400, 0, 0), (3400, 300, 0), (4200, 3000, 2000), (3400, 1000, 0), (3000, 1000, 0),
               (3400, 300, 0), (6000, 9000, 5000), (3000, 0, 0), (3000, 1000, 0), (3400, 600, 1000),
               (3400, 1000, 0), (3000, 0, 0), (0, 0, 0), (3000, 1000, 0), (3000, 1000, 0),
               (3000, 1000, 0), (2000, -1000, 600), (3000, 0, 0), (3000, 0, 0)]
# Path blockers: x, y, z (fine units), half size, level.
BLOCKERS = [(189728, 6080, 162784, 60, 14), (189664, 6080, 175104, 60, 14), (189664, 6080, 188768, 60, 14),
            (167424, 7232, 151008, 50, 29), (167424, 4800, 260416, 60, 29)]


def be(fmt, data, at):
    return struct.unpack_from(">" + fmt, data, at)


def members(image, level):
    rows = rom_segments.rows()
    headers = [i for i, row in enumerate(rows) if row[2] == 4]
    start = rows[headers[level]][0]
    d = zlib.decompressobj(31)
    header = d.decompress(image[start:start + 0x100000])
    d2 = zlib.decompressobj(31)
    dl = d2.decompress(d.unused_data)
    return header, dl


def triangle(rec, at, scale=8):
    return [tuple(v * scale for v in be("3h", rec, at + 6 * i)) for i in range(3)]


def major_axis(v):
    a = [v[0][c] - v[1][c] for c in range(3)]
    b = [v[0][c] - v[2][c] for c in range(3)]
    n = (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
    ax, ay, az = (abs(c) for c in n)
    return 0 if az >= ay and az >= ax else (1 if ay >= ax else 2)


MOUNT_KINDS = (7, 11, 17, 18)

def tri_line(head, v, angle, side, event, owner, tag, key, source):
    pts = " ".join("(%d,%d,%d)" % p for p in v)
    return "%s %s angle %d side %d event %d owner %d tag %d key %d source %d axis %d" % (
        head, pts, angle, side, event, owner, tag, key, source, major_axis(v))


def with_bytes(head, values):
    return head + "".join(" %d" % b for b in values)


def expected_lines(header, dl, level_kind, vehicle, loop_done=4, demo=0, save=False, free_camera=False,
                   player=(0, 0), start_kind=0, landing=False):
    """Every line the harness prints, from the console layouts alone."""
    grids = be("4H2h2H2h2H", header, 0)
    gravity, = be("i", header, 24)
    layer_mode = header[28]
    w = {k: v for k, v in zip(range(8, 50), be("42I", header, 32))}
    out = ["grids %d %d %d %d / %d %d %d %d / %d %d %d %d base %.1f class %d" % (
        grids[0], grids[1], grids[2] * 32, grids[3] * 32, grids[4], grids[5], grids[6] * 32, grids[7] * 32,
        grids[8], grids[9], grids[10] * 32, grids[11] * 32, float(gravity), layer_mode)]
    out.append("bounds %d %d %d %d" % be("4h", header, w[19]))
    cells = grids[8] * grids[9]
    for layer, word in ((1, 27), (2, 28)):
        block = w[word]
        for cell in range(cells):
            end = w[word] + be("I", header, block)[0]
            for r in range(block + 4, end, 22):
                v = triangle(header, r)
                out.append(tri_line("wall %d cell %d" % (layer, cell), v, be("H", header, r + 18)[0],
                                    header[r + 20], header[r + 21], cells - cell, 0, 0, 0))
            block = end
    p, i = w[25], 0
    while p < w[26]:
        kid, nkeys = header[p], header[p + 1]
        keys = list(header[p + 2:p + 2 + nkeys])
        m = header[p + 2 + nkeys]
        out.append(with_bytes("kind %d id %d tris %d keys" % (i, kid, m), keys))
        r = p + 3 + nkeys
        for j in range(m):
            out.append(tri_line("kind triangle", triangle(header, r), be("H", header, r + 18)[0], 0, 0, 0,
                                m - 1 - j, 0, 1))
            r += 20
        p, i = r, i + 1
    p, i, model, built_keys = w[26], 0, [], set()
    while p < w[27]:
        owner, mode, count = header[p], header[p + 1], header[p + 2]
        q = p + 3
        if mode:
            data = list(header[q:q + 2 * count])
            q += 2 * count
        else:
            data = []
            for k in range(6 * count):
                data += list(struct.pack("<i", be("h", header, q + 2 * k)[0] * 32))
            data += list(header[q + 12 * count:q + 12 * count + 4][::-1])  # the range word, native
            q += 12 * count + 4
        t = header[q]
        keys = []
        for j in range(t):
            r = q + 1 + 21 * j
            key = header[r + 20]
            keys.append(key)
            if key not in built_keys:
                built_keys.add(key)
                model.append(tri_line("model triangle", triangle(header, r), be("H", header, r + 18)[0], 0, 0, 0,
                                      t - j, key, 1))
        e = q + 1 + 21 * t
        extra = list(header[e + 1:e + 1 + header[e]])
        out.append(with_bytes("trigger %d owner %d mode %d count %d keys" % (i, owner, mode, count), keys))
        out.append(with_bytes("trigger extra", extra))
        out.append(with_bytes("trigger data", data))
        p, i = e + 1 + header[e], i + 1
    out += model
    rec = w[12]
    for cell in range(grids[4] * grids[5]):
        nxt = w[12] + be("I", header, rec)[0]
        out.append("terrain cell %d triangles %d" % (cell, (nxt - rec - 4) // 20))
        rec = nxt
    size, = be("I", header, w[29])
    out.append("floor buffers %d" % size)
    if size:
        g = w[29] + 4
        while True:
            link, = be("H", header, g)
            m, = be("i", header, g + 40)
            for k in range(m):
                r = g + 44 + 68 * k
                v = [tuple(c * 32 for c in be("3h", header, r + 6 * n)) for n in range(3)]
                out.append("floor %s surface %d" % (" ".join("(%d,%d,%d)" % x for x in v), header[r + 18]))
            g += 44 + 68 * m
            if link == 0xFFFF:
                break
    p = w[24]
    ambient = header[p] if p < w[25] else 0
    out.append("ambient %d" % ambient)
    p += 1
    while p < w[25]:
        x, y, z, radius = be("4H", header, p)
        mode, n = header[p + 8], header[p + 9]
        keys = list(header[p + 10:p + 10 + n])
        out.append(with_bytes("light %d %d %d %d mode %d building %d light %d active 1 keys" % (
            x * 32, y * 32, z * 32, radius * 32, mode, header[p + 10 + n], header[p + 11 + n]), keys))
        p += 12 + n
    for x, y, z, h, level in BLOCKERS:
        cx, cy, cz = x >> 5, (y & 0xFFFFFFFF) >> 5, z >> 5
        corners = [(cx - h, cy, cz - h), (cx + h, cy, cz - h), (cx - h, cy, cz + h), (cx + h, cy, cz + h)]
        out.append("blocker level %d %s" % (level, " ".join("(%d,%d,%d)" % c for c in corners)))
    own = level_kind in (1, 128)
    spawns = [header[r:r + 9] for r in range(w[20], w[21], 9)]
    carrier = header[w[21]:w[21] + 9]
    flag = carrier[0]
    cx, cz, heading, length = be("4h", carrier, 1)
    lines, present = [], [0, 0, 0]

    def carrier_rule():
        if flag:
            lines.append("spawn carrier %d at %d 0 %d heading %d length %d" % (flag, cx * 32, cz * 32, heading,
                                                                              length * 32))
            present[0] = 1

    def object254_rule():
        if flag and level_kind != 0x80:
            # Model 254's one point on one bone: s16 x, y, z, u16 count, s32 offset.
            lines.append("spawn object254 254 points 12 bytes")
            present[2] = 1

    kind_flag = 0
    if loop_done == 0x80:
        object254_rule()
    else:
        start = next((s for s in spawns if s[0] == 0), None)
        if start is not None:
            for s in spawns:
                if s[0] != 0 and s[1:7] == start[1:7]:
                    start_kind = s[0] if own else vehicle
        # Each kind's instance, as its last spawn record placed it (the
        # variants spawn on the floor, where a spawn's first update leaves
        # a digger), listed by kind.
        placed = {}
        for s in spawns:
            kind = vehicle if s[0] == 1 and not own else s[0]
            kind_flag |= kind in (6, 7, 11, 17, 18)
            x, y, z, h = be("4h", s, 1)
            placed[kind] = "spawn digger %d at %d %d %d heading %d length 0" % (kind, x * 32, y * 32, z * 32,
                                                                               h & 0xFFFF)
        lines.extend(placed[kind] for kind in sorted(placed))
        if loop_done == 2:
            if demo == 0:
                carrier_rule()
        else:
            if not save:
                carrier_rule()
                if landing:
                    present[1] = 1
            object254_rule()
    out += lines
    view = START_VIEWS[start_kind]
    out.append("start kind %d view %d %d %d" % (start_kind, view[0], view[1], view[2]))
    out.append("present carrier %d setpiece %d object254 %d kind flag %d" % (present[0], present[1], present[2],
                                                                            kind_flag))
    out.append("hints %d bytes beacons %d" % (w[23] - w[22], (w[14] - w[13]) // 6))
    # Display lists: the console commands, from word 30 on, widened in
    # place; calls from word 36 on name their target command.
    base = len(header)
    commands = [be("II", dl, 8 * k) for k in range(len(dl) // 8)]
    first = (w[30] - base) // 8
    relocated = (w[36] - base) // 8
    prefix = range((w[34] - base) // 8, (w[35] - base) // 8)
    patched = set(prefix) if free_camera else set()
    if free_camera:
        def walk(k, depth):
            while commands[k][0] >> 24 != 0xB8:
                patched.add(k)
                if commands[k][0] >> 24 == 0x06 and depth > 0:
                    walk(first + commands[k][1] // 8, depth - 1)
                k += 1
        walk(relocated, 2)
        # Each record of the first layer's draw tables, over its commands.
        for r in range(w[40], w[41], 20):
            start, _after, end = be("3I", header, r)
            patched.update(range((start - base) // 8, (end - base) // 8))
        r = w[44]
        while r < w[45]:
            start, _after, end, _group, k = be("3Iii", header, r)
            patched.update(range((start - base) // 8, (end - base) // 8))
            r += 20 + 4 * k
    for k in range(first, (w[33] - base) // 8):
        w0, w1 = commands[k]
        op = w0 >> 24
        if op == 0x06 and k >= relocated:
            out.append("list %d call +%d" % (k - first, w1 // 8))
            continue
        if k in patched:
            if op == 0xB7:
                w1 |= 1
            elif (op == 0xB9 and (w0 >> 8) & 0xFF == 3) or op == 0xEF:
                w1 |= 0x30
        if op in (0x01, 0x03, 0x04) and (w1 >> 24) & 0xF:
            w1 |= 1  # a loaded segmented address carries the mark bit
        out.append("list %d %08X %08X" % (k - first, w0, w1))
    px, pz = ((player[0] & 0xFFFFFFFF) >> 5, (player[1] & 0xFFFFFFFF) >> 5)
    best = -1
    for r in range(w[16], w[17], 10):
        x0, z0, x1, z1, value = be("5h", header, r)
        if x0 <= px and z0 <= pz and px <= x1 and pz <= z1:
            best = max(best, value)
    height = (best * 32 + view[1]) if best != 3000 else 0
    height = ((height + 0x8000) & 0xFFFF) - 0x8000
    best254 = -1
    for r in range(w[17], w[18], 10):
        x0, z0, x1, z1, value = be("5h", header, r)
        if x0 <= 0 <= x1 and z0 <= 0 <= z1:
            best254 = max(best254, value)
    out.append("zone height %d zone3000 %d object254 zone %d" % (height, int(best == 3000), best254 * 32))
    return out


class Image:
    """A synthetic image with level 0 replaced, in a temporary folder."""

    def __init__(self, level0=None):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "level.z64")
        self.bytes = make_image.build(levels=None if level0 is None else {0: level0})
        with open(self.path, "wb") as f:
            f.write(self.bytes)

    def close(self):
        self.dir.cleanup()


def harness(image, env=None, options=()):
    full = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="0", HARNESS_LEVEL_KIND="1")
    full.update(env or {})
    result = subprocess.run([HARNESS, "level-setup", "--headless", "--deterministic", "--frames", "2",
                             *options, image.path], capture_output=True, text=True, env=full, timeout=120)
    lines = [line[len("level-setup: "):] for line in result.stderr.splitlines() if line.startswith("level-setup: ")]
    return result.returncode, lines, result.stderr


def variant(change):
    d = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
    change(d)
    return d


class LevelReadBack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = Image()
        cls.header, cls.dl = members(cls.image.bytes, 0)

    @classmethod
    def tearDownClass(cls):
        cls.image.close()

    def check(self, image, header, dl, env, options=(), **rules):
        code, lines, log = harness(image, env, options)
        self.assertEqual(code, 0, log[-3000:])
        self.assertEqual(lines, expected_lines(header, dl, **rules))
        return lines

    def test_synthetic_level_reads_back(self):
        lines = self.check(self.image, self.header, self.dl, {"HARNESS_LEVEL_KIND": "1"}, level_kind=1,
                           vehicle=1)
        # The level holds what it was made to hold.
        self.assertEqual(sum(line.startswith("wall 1 ") for line in lines), 3)
        self.assertEqual(sum(line.startswith("wall 2 ") for line in lines), 2)
        self.assertIn("start kind 8 view 3000 1000 0", lines)
        self.assertIn("list 8 call +13", lines)

    def test_player_positions_and_zones(self):
        for x, z in ((0, 0), (600 * 32, 600 * 32), (1200 * 32, 1200 * 32), (5000 * 32, 0), (-32, 0),
                     (1000 * 32, 1000 * 32), (1100 * 32, 1100 * 32), (1000 * 32 + 31, 1000 * 32 + 31)):
            with self.subTest(x=x, z=z):
                self.check(self.image, self.header, self.dl,
                           {"HARNESS_PLAYER_X": str(x), "HARNESS_PLAYER_Z": str(z)},
                           level_kind=1, vehicle=1, player=(x, z))

    def test_a_replayed_ghosts_model_is_loaded_translucent(self):
        # The ghost's own copy of its kind's model: the box list's render
        # mode 00552078 becomes 005049D8 and its shade combine the ghost's.
        for kind in (3, 15):
            with self.subTest(kind=kind):
                code, lines, log = harness(self.image, {"HARNESS_GHOST_KIND": str(kind)})
                self.assertEqual(code, 0, log[-2000:])
                words = [tuple(line.split()[3:5]) for line in lines if line.startswith("ghost list ")]
                self.assertGreater(len(words), 10)
                self.assertEqual(words[-1], ("B8000000", "00000000"))
                self.assertIn(("B900031D", "005049D8"), words)
                self.assertNotIn(("B900031D", "00552078"), words)
                self.assertIn(("FC119623", "FF2FFFFF"), words)
                self.assertNotIn(("FCFFFFFF", "FFFE793C"), words)

    def test_blockers_of_level_14(self):
        code, lines, log = harness(self.image, {"PORT_LEVEL": "14"})
        self.assertEqual(code, 0, log[-2000:])
        self.assertIn("blocker level 14 (5869,190,5027) (5989,190,5027) (5869,190,5147) (5989,190,5147)", lines)
        header, dl = members(self.image.bytes, 14)
        self.assertEqual(lines, expected_lines(header, dl, level_kind=1, vehicle=1))


class LevelRules(unittest.TestCase):
    """Each row: a level variant, the set-up's inputs, and what must follow."""

    def run_variant(self, d, env, options=(), **rules):
        image = Image(d)
        try:
            header, dl = members(image.bytes, 0)
            code, lines, log = harness(image, env, options)
            self.assertEqual(code, 0, log[-3000:])
            # A mount (kinds 7, 11, 17, 18) appends its two top triangles to
            # the model triangles when it spawns.
            mounts = sum(int(line.split()[2]) in MOUNT_KINDS for line in lines if line.startswith("spawn digger "))
            at = [k for k, line in enumerate(lines) if line.startswith("model triangle ")]
            tops = at[len(at) - 2 * mounts:] if mounts else []
            self.assertEqual(len(tops), 2 * mounts)
            lines = [line for k, line in enumerate(lines) if k not in tops]
            self.assertEqual(lines, expected_lines(header, dl, **rules))
            return lines
        finally:
            image.close()

    def test_variants(self):
        with_carrier = lambda d: d.update(carrier=(1, 100, 200, 1024, 50))  # noqa: E731
        rows = [
            # (name, change, env, options, rules, lines that must be there, lines that must not)
            ("one group, link 0xFFFF", lambda d: d.update(floor_groups=d["floor_groups"][:1]), {}, (), {},
             ["floor (0,320,0) (3200,320,0) (0,320,3200) surface 3"], []),
            ("shared trigger key", lambda d: None, {}, (), {},
             ["trigger 1 owner 11 mode 0 count 1 keys 22"], []),
            ("free camera off", lambda d: None, {}, ("--no-free-camera",), {"free_camera": False},
             ["list 2 B7000000 00000204", "list 13 B900031D 00442078"], []),
            ("free camera on", lambda d: None, {}, ("--free-camera",), {"free_camera": True},
             ["list 2 B7000000 00000205", "list 3 B900031D 00552078", "list 4 B900021A 00000040",
              "list 5 EF000CF0 00000030", "list 13 B900031D 00442078", "list 58 B900031D 00112078"], []),
            ("results screen", with_carrier, {"HARNESS_LOOP_DONE": "0x80"}, (), {"loop_done": 0x80},
             ["spawn object254 254 points 12 bytes"], ["spawn digger"]),
            ("results of a 0x80 level", with_carrier, {"HARNESS_LOOP_DONE": "0x80", "HARNESS_LEVEL_KIND": "128"},
             (), {"loop_done": 0x80, "level_kind": 128}, [], ["spawn object254", "spawn digger"]),
            ("demo 0", with_carrier, {"HARNESS_LOOP_DONE": "2"}, (), {"loop_done": 2},
             ["spawn carrier 1 at 3200 0 6400 heading 1024 length 1600"], ["spawn object254"]),
            ("demo 1", with_carrier, {"HARNESS_LOOP_DONE": "2", "HARNESS_DEMO_INDEX": "1"}, (),
             {"loop_done": 2, "demo": 1}, [], ["spawn carrier", "spawn object254"]),
            ("play", with_carrier, {}, (), {},
             ["spawn carrier 1 at 3200 0 6400 heading 1024 length 1600",
              "spawn object254 254 points 12 bytes",
              "present carrier 1 setpiece 0 object254 1 kind flag 0"], []),
            ("resumed", with_carrier, {"HARNESS_SAVE": "1"}, (), {"save": True},
             ["spawn object254 254 points 12 bytes"], ["spawn carrier"]),
            ("start point without a vehicle", lambda d: d.update(spawns=[(0, 1000, 0, 1000, 0),
                                                                          (3, 1001, 0, 1000, 0)]), {}, (), {},
             ["start kind 0 view 3400 0 0"], []),
            ("two vehicles at the start", lambda d: d.update(spawns=[(0, 1000, 0, 1000, 0), (3, 1000, 0, 1000, 0),
                                                                      (9, 1000, 0, 1000, 5)]), {}, (), {},
             ["start kind 9 view 3400 600 1000"], []),
            ("chosen vehicle outside main levels", lambda d: d.update(spawns=[(0, 1000, 0, 1000, 0),
                                                                               (1, 1000, 0, 1000, 0)]),
             {"HARNESS_LEVEL_KIND": "4", "HARNESS_VEHICLE": "7"}, (), {"level_kind": 4, "vehicle": 7},
             ["start kind 7 view 3000 0 0", "spawn digger 7 at 32000 0 32000 heading 0 length 0",
              "present carrier 0 setpiece 0 object254 0 kind flag 1"], []),
            # Hint records (word 22 to 23) and beacons (word 13 to 14) are kept
            # from their own sections, not the buildings' after them.
            ("hints and beacons", lambda d: d.update(rdus=[(100, 0, 100), (300, 0, 200)],
                                                     hints=[(500, 1, 0, 1, 7, 0, 0), (900, 2, 1, 2, 8, 0, 0)],
                                                     buildings=[(1574, 0, 1514, 10, 0, 0, 0, 0)]),
             {}, (), {}, ["hints 16 bytes beacons 2"], []),
            ("no kind-0 record", lambda d: d.update(spawns=[(3, 1000, 0, 1000, 0)]), {}, (), {},
             ["start kind 0 view 3400 0 0"], []),
            # The player inside two zones: the higher value wins whichever comes first.
            ("overlapping zones", lambda d: d.update(player_zones=[(0, 200, 1000, 1000, 100), (0, 0, 1000, 1000, 50)]),
             {"HARNESS_PLAYER_X": str(300 * 32), "HARNESS_PLAYER_Z": str(300 * 32)}, (),
             {"player": (300 * 32, 300 * 32)}, ["zone height 4200 zone3000 0 object254 zone 320"], []),
        ]
        for name, change, env, options, rules, must, must_not in rows:
            with self.subTest(name):
                args = {"level_kind": 1, "vehicle": 1}
                args.update(rules)
                lines = self.run_variant(variant(change), env, options, **args)
                for line in must:
                    self.assertIn(line, lines)
                for start in must_not:
                    self.assertFalse([line for line in lines if line.startswith(start)], start)
        # The shared key's triangle is built once.
        lines = self.run_variant(variant(lambda d: None), {}, level_kind=1, vehicle=1)
        self.assertEqual(sum("key 22 source 1" in line for line in lines if line.startswith("model")), 1)

    def test_start_view_of_every_kind(self):
        for kind in [k for k in range(1, 19) if k != 12]:
            with self.subTest(kind=kind):
                lines = self.run_variant(variant(lambda d: d.update(spawns=[(0, 5, 0, 7, 0), (kind, 5, 0, 7, 1)])),
                                         {}, level_kind=1, vehicle=1)
                self.assertIn("start kind %d view %d %d %d" % ((kind,) + START_VIEWS[kind]), lines)

    def test_wall_kind_room(self):
        fatal = "fatal: level 0: more walls or kinds than D_803BD310 has room for"
        eight_keys = lambda d: d["wall_kinds"].__setitem__(0, (3, list(range(1, 9)), d["wall_kinds"][0][2]))  # noqa
        eight_kinds = lambda d: d.update(wall_kinds=[(i, [i], []) for i in range(8)])  # noqa: E731
        nine_kinds = lambda d: d.update(wall_kinds=[(i, [i], []) for i in range(9)])  # noqa: E731
        for name, change, ok in (("8 keys", eight_keys, False), ("8 kinds", eight_kinds, True),
                                 ("9 kinds", nine_kinds, False)):
            with self.subTest(name):
                image = Image(variant(change))
                try:
                    code, lines, log = harness(image)
                finally:
                    image.close()
                if ok:
                    self.assertEqual(code, 0, log[-2000:])
                    self.assertIn("kind 7 id 7 tris 0 keys 7", lines)
                else:
                    self.assertEqual(code, 1)
                    self.assertEqual(re.findall(r"^fatal: .*$", log, re.M), [fatal])


def corrupt_header_word(word, value):
    def change(header, dl):
        header = bytearray(header)
        struct.pack_into(">I", header, 4 * word, value)
        return bytes(header), dl
    return change


def corrupt_first_wall_block(header, dl):
    header = bytearray(header)
    at, = struct.unpack_from(">I", header, 4 * 27)
    struct.pack_into(">I", header, at, 0x7FFF0000)
    return bytes(header), dl


def corrupt_call_target(header, dl):
    dl = bytearray(dl)
    for k in range(0, len(dl), 8):
        if dl[k] == 0x06:
            struct.pack_into(">I", dl, k + 4, 0x100000)
    return header, bytes(dl)


class LevelRefusals(unittest.TestCase):
    def test_corrupted_images_stop_with_one_fatal_line(self):
        nine_tris = lambda d: d["triggers"][0].update(  # noqa: E731
            tris=[(make_image.tri((0, 0, 0), (1, 0, 0), (0, 1, 0)), 0, 30 + i) for i in range(9)])
        sixteen_keys = lambda d: d.update(lights=[(1, 1, 1, 1, 1, list(range(16)), 0, 0)])  # noqa: E731
        rows = [
            ("a header word past the image", corrupt_header_word(20, 0x7FFFFFF0), None,
             r"vehicles: header word 20 \(0x7FFFFFF0\): outside the header member"),
            ("a section inside the header", corrupt_header_word(8, 199), None,
             r"ammoBoxes: header word 8 \(0xC7\): outside the header member"),
            ("a wall block past its layer", corrupt_first_wall_block, None,
             r"collisionXZ: \+0x[0-9A-F]+: a wall block ends outside its layer"),
            ("9 trigger triangles", None, nine_tris,
             r"trainStops: \+0x[0-9A-F]+: more trigger triangles than a trigger record holds \(8\)"),
            ("16 light keys", None, sixteen_keys,
             r"unk60: \+0x[0-9A-F]+: more keys than a light zone holds \(15\)"),
            ("a call target outside the area", corrupt_call_target, None,
             r"displayLists: \+0x[0-9A-F]+: a call's target is not a command of the display-list area"),
        ]
        for name, bytes_change, description_change, message in rows:
            with self.subTest(name):
                d = variant(description_change or (lambda d: None))
                level0 = make_image.level_members(d)
                if bytes_change:
                    level0 = bytes_change(*level0)
                image = Image(level0)
                try:
                    code, _lines, log = harness(image)
                finally:
                    image.close()
                self.assertEqual(code, 1, log[-2000:])
                fatals = re.findall(r"^fatal: .*$", log, re.M)
                self.assertEqual(len(fatals), 1, log[-2000:])
                self.assertRegex(fatals[0], r"^fatal: level 0: " + message + "$")
                self.assertNotIn("ERROR: AddressSanitizer", log)
                self.assertNotIn("runtime error", log)


class PaddedSections(unittest.TestCase):
    def test_bytes_after_the_last_whole_record_are_left_alone(self):
        """Another tool's padding after a record section's last whole record:
        the level is set up from its whole records, no fatal line."""
        rows = [("a spawn section", 20, 1), ("a spawn section", 20, 8), ("the player zones", 16, 9),
                ("the hint records", 22, 7)]
        for name, word, pad in rows:
            with self.subTest(name, pad=pad):
                sections = make_image._sections

                def padded(d, word=word, pad=pad):
                    sec = sections(d)
                    sec[word] += bytes(pad)
                    return sec
                make_image._sections = padded
                try:
                    image = Image(make_image.level_members(variant(lambda d: None)))
                finally:
                    make_image._sections = sections
                try:
                    code, lines, log = harness(image, options=("-v",))
                finally:
                    image.close()
                self.assertEqual(code, 0, log[-2000:])
                self.assertNotIn("fatal", log)
                self.assertIn("after the last whole", log)
                self.assertNotIn("ERROR: AddressSanitizer", log)
                self.assertNotIn("runtime error", log)


class ProgramRun(unittest.TestCase):
    def test_attract_demo_prints_the_level_counts(self):
        image = Image()
        try:
            env = dict(os.environ, PORT_ROM_ANY="1")
            result = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "3000", "-v",
                                     image.path], capture_output=True, text=True, env=env, timeout=300)
        finally:
            image.close()
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        counts = re.findall(r"^level: .*$", result.stderr, re.M)
        self.assertTrue(counts, result.stderr[-2000:])
        d = make_image.SYNTHETIC_LEVEL
        keys = {key for t in d["triggers"] for _v, _a, key in t["tris"]}
        want = ("level: 0: walls %d + %d, wall kinds %d (%d triangles), triggers %d, model triangles %d, "
                "terrain cells %d, floor triangles %d, light zones %d, spawns %d") % (
            sum(len(c) for c in d["walls"][0]), sum(len(c) for c in d["walls"][1]), len(d["wall_kinds"]),
            sum(len(t) for _i, _k, t in d["wall_kinds"]), len(d["triggers"]), len(keys),
            len(d["terrain"]), sum(len(g["tris"]) for g in d["floor_groups"]), len(d["lights"]), len(d["spawns"]))
        self.assertEqual(counts[0], want)

    def test_attract_demo_refuses_a_corrupted_level(self):
        image = Image(corrupt_first_wall_block(*make_image.level_members(make_image.SYNTHETIC_LEVEL)))
        try:
            env = dict(os.environ, PORT_ROM_ANY="1")
            result = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "3000", image.path],
                                    capture_output=True, text=True, env=env, timeout=300)
        finally:
            image.close()
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        fatals = re.findall(r"^fatal: .*$", result.stderr, re.M)
        self.assertEqual(len(fatals), 1, result.stderr[-2000:])
        self.assertRegex(fatals[0], r"^fatal: level 0: collisionXZ: \+0x[0-9A-F]+: a wall block ends outside its layer$")


if __name__ == "__main__":
    unittest.main()
