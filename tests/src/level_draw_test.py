"""The level's culling and layer lists against a model written here from the
rules, on the level's console layout (big-endian tables, 8-byte commands):

- culling: a pass starts when the range stack is empty (the appended cells
  sorted, ended by -1, the whole grid pushed), each step pops one range, tests it with a
  level-cell task unless the grid is 1 x 1 (no range is ever dropped here),
  appends a 1 x 1 range's cell or pushes its parts in the fixed order; a
  delay leaves that many calls idle;
- drawing: per layer the prefix, each visible single-cell record (a run of
  one group drawn from its start, then from after its prefix), the drawn
  group's multi-cell records after their prefix, the undrawn groups'
  multi-cell records, an end; the blend weight patched into the first
  primitive colour after the second texture image; the always list calls
  each always-drawn list; the groups advanced after each frame.
Bad draw tables and overlong lists stop with one fatal line.
"""
import copy
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_image  # noqa: E402
from level_setup_test import be, members  # noqa: E402


def words(header):
    return {k: v for k, v in zip(range(8, 50), be("42I", header, 32))}


def s16(v):
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def range_box(header, r):
    """The range's eight corners in whole units (16-bit arithmetic)."""
    cols, _rows, cw, cd = be("4H", header, 0)
    x0, z0, w, d = r
    at = words(header)[18]
    lo, hi = 32767, -32768
    for z in range(z0, z0 + d):
        for x in range(x0, x0 + w):
            low, high = be("2h", header, at + 4 * (z * cols + x))
            lo, hi = min(lo, low), max(hi, high)
    xa, xb, za, zb = s16(x0 * cw), s16((x0 + w) * cw), s16(z0 * cd), s16((z0 + d) * cd)
    return [(xa, lo, za), (xb, lo, za), (xb, lo, zb), (xa, lo, zb), (xa, hi, za), (xb, hi, za), (xb, hi, zb),
            (xa, hi, zb)]


def cull_model(header, steps, delay=0):
    cols, rows = be("2H", header, 0)
    cells = cols * rows
    sorted_cells, append, stack, tests, out = list(range(cells)), list(range(cells)), [], 0, []
    box = [(0, 0, 0)] * 8
    for step in range(steps):
        if delay:
            delay -= 1
        else:
            if not stack:
                sorted_cells = sorted(append)
                append = []
                stack.append((0, 0, cols, rows))
            x0, z0, w, d = stack.pop()
            if w and d:
                box = range_box(header, (x0, z0, w, d))
                if cells != 1:
                    tests += 1
                if w == 1 and d == 1:
                    append.append(z0 * cols + x0)
                else:
                    wl, dl = w // 2, d // 2
                    if wl > 0 and d >= 2:
                        stack.append((x0, z0, wl, dl))
                    if d >= 2:
                        stack.append((x0 + wl, z0, w - wl, dl))
                    if wl > 0:
                        stack.append((x0, z0 + dl, wl, d - dl))
                    stack.append((x0 + wl, z0 + dl, w - wl, d - dl))
        out.append("cull %d: stack%s sorted%s end -1 tests %d box%s" % (
            step, "".join(" (%d,%d,%d,%d)" % r for r in stack), "".join(" %d" % c for c in sorted_cells), tests,
            "".join(" (%d,%d,%d)" % v for v in box)))
    return out, sorted_cells


def marked(w0, w1):
    """A command as loaded: the data word of a matrix, move-memory, vertex or
    call command holding a segmented address (segment bits 24-27 non-zero)
    carries the mark bit 0."""
    if w0 >> 24 in (0x01, 0x03, 0x04, 0x06) and (w1 >> 24) & 0xF:
        w1 |= 1
    return [w0, w1]


def draw_model(header, dl, frames, visible):
    w = words(header)
    base = len(header)
    commands = [marked(*be("II", dl, 8 * k)) for k in range(len(dl) // 8)]

    def index(offset):
        return (offset - base) // 8

    groups = []
    p = w[11]
    while p < w[12]:
        gid, n, frame, blend, weight, period, counter = be("iBBBBHH", header, p)
        groups.append({"id": gid, "n": n, "frame": frame, "blend": blend, "weight": weight, "period": period,
                       "counter": counter, "indices": list(be("%dI" % (n - 1), header, p + 12)) if n > 1 else []})
        p += 8 + 4 * n

    def group(gid):
        return next((g for g in groups if g["id"] == gid), None)

    def needs_patch(gid):
        g = group(gid)
        return g is not None and (g["frame"] > 0 or g["blend"])

    def patch(copied, gid):
        # The harness names a loaded texture's address by its index: frame f
        # shows the group's texture f, a blend the next one in the second
        # texture image (none past the last frame), then the weight.
        g = group(gid)
        images = [i for i, c in enumerate(copied) if c[0] >> 24 == 0xFD]
        if not images:
            return
        if g["frame"] > 0:
            copied[images[0]][1] = g["indices"][g["frame"] - 1]
        if not g["blend"] or len(images) < 2:
            return
        if g["frame"] + 1 < g["n"]:
            copied[images[1]][1] = g["indices"][g["frame"]]
        for c in copied[images[1] + 1:]:
            if c[0] >> 24 == 0xFA:
                c[0] |= g["weight"]
                return

    out = []
    for frame in range(frames):
        for layer in range(4):
            lst = [list(c) for c in commands[index(w[34]):index(w[35])]]
            singles = [be("IIIii", header, r) for r in range(w[40 + layer], w[41 + layer], 20)]
            multis, r = [], w[44 + layer]
            while r < w[45 + layer]:
                start, after, end, gid, k = be("IIIii", header, r)
                multis.append((start, after, end, gid, list(be("%di" % k, header, r + 20))))
                r += 20 + 4 * k
            drawn, i = [], 0
            while i < len(singles):
                start, after, end, gid, cell = singles[i]
                if cell not in visible:
                    i += 1
                    continue
                drawn.append(gid)
                copied = [list(c) for c in commands[index(start):index(end)]]
                if needs_patch(gid):
                    patch(copied, gid)
                lst += copied
                i += 1
                while i < len(singles) and singles[i][3] == gid:
                    if singles[i][4] in visible:
                        lst += [list(c) for c in commands[index(singles[i][1]):index(singles[i][2])]]
                    i += 1
                for m in multis:
                    if m[3] > gid:
                        break
                    if m[3] == gid and any(c in visible for c in m[4]):
                        lst += [list(c) for c in commands[index(m[1]):index(m[2])]]
            previous = None
            for m in multis:
                if not any(c in visible for c in m[4]) or m[3] in drawn:
                    continue
                if previous == m[3]:
                    lst += [list(c) for c in commands[index(m[1]):index(m[2])]]
                else:
                    copied = [list(c) for c in commands[index(m[0]):index(m[2])]]
                    if needs_patch(m[3]):
                        patch(copied, m[3])
                    lst += copied
                previous = m[3]
            lst.append([0xB8000000, 0])
            for k, (w0, w1) in enumerate(lst):
                out.append("frame %d layer%d %d %08X %08X" % (frame, layer, k, w0, w1))
        k, start = 0, index(w[31])
        for j in range(index(w[31]), index(w[32])):
            if commands[j][0] == 0xB8000000:
                out.append("frame %d always %d call +%d" % (frame, k, start - index(w[30])))
                k, start = k + 1, j + 1
        out.append("frame %d always %d B8000000 00000000" % (frame, k))
        for g in groups:
            g["counter"] = (g["counter"] + 1) & 0xFFFF
            if g["counter"] == g["period"]:
                g["counter"] = 0
                g["frame"] = g["frame"] + 1 if g["frame"] + 1 < g["n"] else 0
            if g["blend"]:
                g["weight"] = g["counter"] * 255 // g["period"]
    return out


def run(levels, level, env=None):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "draw.z64")
        image = make_image.build(levels=levels)
        with open(path, "wb") as f:
            f.write(image)
        full = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(level))
        full.update(env or {})
        result = subprocess.run([HARNESS, "level-draw-lists", "--headless", "--deterministic", "--frames", "2",
                                 path], capture_output=True, text=True, env=full, timeout=120)
    lines = [line[len("level-draw: "):] for line in result.stderr.splitlines() if line.startswith("level-draw: ")]
    return result.returncode, lines, result.stderr, image


def grid_level(cols, rows):
    d = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
    d["object_grid"] = (cols, rows, 512, 512)
    d["heights"] = [(i, 10 * i) for i in range(cols * rows)]
    return d


def layered_level():
    """The synthetic level's records spread over layers 1 to 3, and two
    always-drawn lists."""
    d = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
    d["draw_single"] = {1: [(2, 0, "a"), (2, 1, "b")], 2: [(3, 2, "c")]}
    d["draw_multi"] = {1: [(2, [0, 3], "m1")], 3: [(5, [1, 2], "m2")]}
    d["always"] = [[(make_image.G_RDPPIPESYNC, 0), (make_image.G_ENDDL, 0)],
                   [(make_image.G_RDPPIPESYNC, 0), (make_image.G_RDPPIPESYNC, 0), (make_image.G_ENDDL, 0)]]
    return d


class LevelDraw(unittest.TestCase):
    def check(self, levels, level, steps, frames, delay=0):
        env = {"HARNESS_CULL_STEPS": str(steps), "HARNESS_DRAW_FRAMES": str(frames),
               "HARNESS_CULL_DELAY": str(delay)}
        code, lines, log, image = run(levels, level, env)
        self.assertEqual(code, 0, log[-3000:])
        header, dl = members(image, level)
        culls, visible = cull_model(header, steps, delay)
        self.assertEqual([line for line in lines if line.startswith("cull")], culls)
        self.assertEqual([line for line in lines if line.startswith("frame")], draw_model(header, dl, frames,
                                                                                        set(visible)))
        return lines

    def test_grids(self):
        for name, levels, level, steps in (("2 x 2", None, 0, 12), ("3 x 3", {0: grid_level(3, 3)}, 0, 30),
                                           ("3 x 2", {0: grid_level(3, 2)}, 0, 20),
                                           ("1 x 1", {14: make_image.MINIMAL_LEVEL}, 14, 4),
                                           ("layers 1 to 3", {0: layered_level()}, 0, 12)):
            with self.subTest(name):
                lines = self.check(levels, level, steps, 4)
                for line in lines:
                    if line.startswith("cull"):
                        cells = [int(c) for c in line.split(" sorted")[1].split(" end")[0].split()]
                        self.assertEqual(cells, sorted(set(cells)), line)
                if name == "1 x 1":
                    self.assertTrue(lines[0].startswith("cull 0: stack sorted 0 end -1 tests 0 box (0,0,0) (1024,0,0) (1024,0,1024)"))

    def test_delay_leaves_calls_idle(self):
        lines = self.check(None, 0, 6, 1, delay=3)
        self.assertIn("tests 0 box", lines[2])
        self.assertIn("tests 1 box", lines[3])

    def test_draw_order_and_patches(self):
        lines = self.check(None, 0, 0, 3)
        layer0 = [line.split(" ", 4)[4] for line in lines if line.startswith("frame 0 layer0 ")]
        # Prefix (6), group 2 from its start (texture load, colour, cell 0's
        # quad through segment 8 + 200), its second record after its prefix
        # (cell 1's quad at + 264), its multi-cell record after its prefix
        # (a render mode, then + 392), group 3 with its frame 1 and 2 textures (701, 702) and the
        # blend weight (cell 2, + 328), the undrawn group 5 from its start
        # (+ 456), the end. Vertex addresses carry the segmented mark.
        load = ["F5100000 07000000", "E6000000 00000000", "F3000000 073FF100", "E7000000 00000000",
                "F5101000 00000000", "F2000000 0007C07C"]
        quad = ["BF000000 00000A14", "BF000000 000A1E14"]
        self.assertEqual(layer0[6:], (
            ["FD10001F 0000000A"] + load + ["FA000000 11111100", "04300040 080000C9"] + quad +
            ["04300040 08000109"] + quad + ["B900031D 00112048", "04300040 08000189"] + quad +
            ["FD10001F 000002BD", "FD10001F 000002BE"] + load + ["FA000040 22222200", "04300040 08000149"] + quad +
            ["FD10001F 0000000D"] + load + ["04300040 080001C9"] + quad + ["B8000000 00000000"]))
        self.assertIn("frame 1 layer0 32 FA0000AA 22222200", lines)  # counter 2 of 3: 2 x 255 / 3


class DrawRefusals(unittest.TestCase):
    def test_bad_tables_and_overlong_lists(self):
        disordered = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
        disordered["pieces"]["a"] = (12, disordered["pieces"]["a"][1])  # its prefix ends after the piece
        past_area = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
        past_area["pieces"]["m2"] = (11, past_area["pieces"]["m2"][1])  # the last piece: past the area
        long10 = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
        long10["pieces"]["a"] = (1, [(0xBF000000, k) for k in range(47)])  # 4 + 47 + ... > 50
        blended = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
        blended["texture_groups"][1] = (3, [701, 702], 1, 1, 0x40, 0, 1)
        bad_cell = copy.deepcopy(make_image.SYNTHETIC_LEVEL)
        bad_cell["draw_single"][0][0] = (2, 4, "a")
        big_grid = grid_level(10, 10)
        bad_last_multi = layered_level()
        bad_last_multi["draw_multi"][3] = [(5, [1, 4], "m2")]
        rows = [
            ("a draw record out of order", {0: disordered}, 0,
             r"fatal: level 0: unkA0_0: \+0x[0-9A-F]+: a draw record's command ranges are out of order"),
            ("a draw record past the area", {0: past_area}, 0,
             r"fatal: level 0: unkA0_4: \+0x[0-9A-F]+: a draw record's commands lie outside the display-list area"),
            ("51 layer commands on level 10", {10: long10}, 10,
             r"fatal: level 10: layer 0 list needs more than 50 commands"),
            ("a blended group with period 0", {0: blended}, 0,
             r"fatal: level 0: animTextures: \+0x[0-9A-F]+: a blended texture group with period 0"),
            ("a cell outside the grid", {0: bad_cell}, 0,
             r"fatal: level 0: unkA0_0: \+0x[0-9A-F]+: a draw record names a cell outside the grid"),
            ("a cell outside the grid in layer 3's multi-cell table", {0: bad_last_multi}, 0,
             r"fatal: level 0: unkA0_7: \+0x[0-9A-F]+: a draw record names a cell outside the grid"),
            ("a grid of 100 cells", {0: big_grid}, 0,
             r"fatal: level 0: header: an object grid of 100 cells \(at most 99\)"),
        ]
        for name, levels, level, message in rows:
            with self.subTest(name):
                code, _lines, log, _image = run(levels, level, {"HARNESS_CULL_STEPS": "0"})
                self.assertEqual(code, 1, log[-2000:])
                fatals = re.findall(r"^fatal: .*$", log, re.M)
                self.assertEqual(len(fatals), 1, log[-2000:])
                self.assertRegex(fatals[0], "^" + message + "$")
                self.assertNotIn("ERROR: AddressSanitizer", log)
                self.assertNotIn("runtime error", log)


if __name__ == "__main__":
    unittest.main()
