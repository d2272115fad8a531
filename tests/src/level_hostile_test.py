"""Damaged level lists and headers, as a hostile pack would give them, on
levels 0 and 1 through `mq_harness level-draw`: each damage is skipped (exit
0, a "(skipped)" line under -v -v) or stops the run with one "fatal: level
N: ..." line (PORT_GFX_STRICT=1, or a load the set-up refuses); never a
signal or a sanitizer report.

Damage kinds: a vertex, matrix, move-memory or colour-image address out of
the memory its segment's base lies in; an address through segment 0 or an
unset segment; a segment base set by the level's own list; a list that
calls itself; a list without its end; junk words; and the header member
cut at every 4 bytes of its first 64 (a member that is not whole 8-byte
commands, or shorter than the 200-byte header). The game's own run (`mq_harness
level`) takes the list damage in levels 0 and 1 and in model 0's list: a list
without its end, a list calling itself three times, a matrix far out of the
frame, a call or vertices through segment 0, a texture load past the image
set last (a global picture of the HUD's), junk words."""
import concurrent.futures
import copy
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402

END = (0xB8000000, 0)
FAR = 0xFFFF00  # a segment offset 16 MB out: past every area a level lies in
SANITIZER = ("ERROR: AddressSanitizer", "runtime error", "Segmentation", "Aborted")


def junk(seed, count):
    rng = random.Random(seed)
    return [(rng.getrandbits(32), rng.getrandbits(32)) for _ in range(count)]


# (name, always-drawn lists, extra sub lists)
LIST_DAMAGE = [
    ("vertices far out", [[(0x04300040, 0x08000000 | FAR), END]], {}),
    ("matrix far out", [[(0x01020040, 0x08000000 | FAR), END]], {}),
    ("move memory far out", [[(0x03800010, 0x08000000 | FAR), END]], {}),
    ("colour image far out", [[(0xFF10013F, 0x08000000 | 0xFF0000), END]], {}),
    ("vertices through segment 0", [[(0x04300040, 0x00001000), END]], {}),
    ("vertices through an unset segment", [[(0x04300040, 0x05000000), END]], {}),
    ("a segment base from the list", [[(0xBC001406, 0x80123456), (0x04300040, 0x05000000), END]], {}),
    ("a list calling itself", [[("call", "always0"), END]], {}),
    ("a list without its end", [[("call", "zz_open"), END]], {"zz_open": [(0xE7000000, 0)] * 4}),
    ("junk words", [junk(1, 64) + [END]], {}),
    ("more junk words", [junk(2, 64) + [END]], {}),
]


# Damage run in the game itself (`mq_harness level`, the HUD and the
# vehicles drawn too): (name, the first layer's list, extra sub lists, the
# fault named). Model damage replaces model 0's first list: (name, list, the
# fault named); a model list the loader refuses stops with its own line.
LOAD_4096 = [(0xF5100000, 0x07000000), (0xF3000000, 0x077FF000)]  # 4096 bytes into tile 7, no image set
GAME_DAMAGE = [
    ("a list without its end", [("call", "zz_open"), END], {"zz_open": [(0xE7000000, 0)] * 4},
     "the list runs past the memory it lies in"),
    ("a list calling itself three times", [("call", "zz_self"), END], {"zz_self": [("call", "zz_self")] * 3 + [END]},
     "the task runs more than 4000000 commands"),
    ("matrix far out of the frame", [(0x01020040, 0x02FFFF00), END], {},
     "segmented address 02FFFF01 through segment 2: its 0x40 bytes lie past"),
    ("vertices through segment 0", [(0x04F00000, 0x00000590), END], {},
     "segmented address 00000591 through segment 0, which isn't set"),
    ("a texture load past the last image", LOAD_4096 + [END], {}, None),
]
MODEL_DAMAGE = [
    ("a call through segment 0", [(0x06000000, 0x00000590), END],
     "segmented address 00000591 through segment 0, which isn't set"),
    ("a list without its end", [(0xE7000000, 0)] * 4, None),
    ("a texture load past the last image", LOAD_4096 + [END], None),
    ("junk words", junk(4, 64) + [END], None),
]


def description(level, always, subs):
    d = copy.deepcopy(make_image.level_description(level))
    d["always"] = always
    d["subs"] = dict(d["subs"], **subs)
    return d


def run(members, level, strict):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "hostile.z64")
        with open(path, "wb") as f:
            f.write(make_image.build(levels={level: members}))
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(level))
        if strict:
            env["PORT_GFX_STRICT"] = "1"
        done = subprocess.run([HARNESS, "level-draw", "-v", "-v", "--headless", "--deterministic", "--frames", "30",
                               path], capture_output=True, text=True, env=env, timeout=300)
    return done.returncode, done.stderr


def run_game(image, level, strict, frames=90):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "hostile.z64")
        with open(path, "wb") as f:
            f.write(image)
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(level))
        if strict:
            env["PORT_GFX_STRICT"] = "1"
        done = subprocess.run([HARNESS, "level", "-v", "-v", "--headless", "--deterministic", "--frames",
                               str(frames), path], capture_output=True, text=True, env=env, timeout=600)
    return done.returncode, done.stderr


def model0_damaged(first):
    """The image with model 0's first list replaced."""
    lists = make_image.vehicle_model_lists
    make_image.vehicle_model_lists = lambda kind: [first] + lists(kind)[1:] if kind == 0 else lists(kind)
    try:
        return make_image.build()
    finally:
        make_image.vehicle_model_lists = lists


class HostileLevels(unittest.TestCase):
    def check(self, name, level, outcome, strict):
        code, log = outcome
        tail = log[-3000:]
        for text in SANITIZER:
            self.assertNotIn(text, log, (name, level, strict, tail))
        self.assertIn(code, (0, 1), (name, level, strict, tail))
        fatals = re.findall(r"^fatal: .*$", log, re.M)
        if code == 1:
            self.assertEqual(len(fatals), 1, (name, level, tail))
            self.assertTrue(fatals[0].startswith("fatal: level %d: " % level), (name, fatals[0]))
        else:
            self.assertEqual(fatals, [], (name, level, tail))
        return code, fatals

    def test_damaged_lists_are_skipped_or_fatal(self):
        cases = [(name, level, strict, description(level, always, subs))
                 for name, always, subs in LIST_DAMAGE for level in (0, 1) for strict in (False, True)]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            outcomes = list(pool.map(lambda c: run(make_image.level_members(c[3]), c[1], c[2]), cases))
        for (name, level, strict, _d), outcome in zip(cases, outcomes):
            with self.subTest(name, level=level, strict=strict):
                code, _fatals = self.check(name, level, outcome, strict)
                if not strict and name.startswith(("vertices", "matrix", "move", "colour", "a segment")):
                    # The fault is skipped, and said so under -v -v.
                    self.assertEqual(code, 0, outcome[1][-2000:])
                    self.assertIn("(skipped)", outcome[1])
                if strict and name.startswith(("vertices", "matrix", "move", "colour", "a segment")):
                    self.assertEqual(code, 1, outcome[1][-2000:])
                    self.assertIn("gfx (PORT_GFX_STRICT)", outcome[1])

    def test_far_addresses_name_their_fault(self):
        rows = [
            ("vertices far out", 0, "segmented address 08FFFF01 through segment 8: its 0x40 bytes lie past"),
            ("matrix far out", 1, "segmented address 08FFFF01 through segment 8: its 0x40 bytes lie past"),
            ("move memory far out", 0, "segmented address 08FFFF01 through segment 8: its 0x10 bytes lie past"),
            ("colour image far out", 1, "segmented address 08FF0001 through segment 8: its 0x25800 bytes lie past"),
            ("vertices through segment 0", 0, "segmented address 00001001 through segment 0, which isn't set"),
            ("a segment base from the list", 1, "segment 5's base 80123457 came from a loaded list"),
        ]
        damage = {name: (always, subs) for name, always, subs in LIST_DAMAGE}
        for name, level, text in rows:
            with self.subTest(name):
                always, subs = damage[name]
                code, log = run(make_image.level_members(description(level, always, subs)), level, True)
                _code, fatals = self.check(name, level, (code, log), True)
                self.assertEqual(code, 1, log[-2000:])
                self.assertIn(text, fatals[0])

    def test_damaged_lists_in_the_game(self):
        """Each damage of the table, in levels 0 and 1 and in model 0 (the
        driver's vehicle of levels 0 and 1), in the game's own run: skipped
        and said so under -v -v, or one "fatal: level N: ..." line naming
        the fault in strict mode."""
        cases = []
        for name, layer, subs, text in GAME_DAMAGE:
            for level in (0, 1):
                d = description(level, make_image.level_description(level)["always"], subs)
                d["layers"] = [layer] + d["layers"][1:]
                image = make_image.build(levels={level: make_image.level_members(d)})
                cases += [("level " + name, level, strict, text, image) for strict in (False, True)]
        for name, first, text in MODEL_DAMAGE:
            image = model0_damaged(first)
            cases += [("model 0 " + name, level, strict, text, image) for level in (0, 1) for strict in (False, True)]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            outcomes = list(pool.map(lambda c: run_game(c[4], c[1], c[2]), cases))
        for (name, level, strict, text, _image), outcome in zip(cases, outcomes):
            with self.subTest(name, level=level, strict=strict):
                code, log = outcome
                for sanitizer in SANITIZER:
                    self.assertNotIn(sanitizer, log, (name, log[-3000:]))
                self.assertIn(code, (0, 1), log[-3000:])
                fatals = re.findall(r"^fatal: .*$", log, re.M)
                self.assertEqual(len(fatals), code, log[-3000:])
                if name.startswith("level"):
                    # The level's own faults: skipped, or fatal naming the level.
                    if not strict:
                        self.assertEqual(code, 0, log[-3000:])
                    elif code:
                        self.assertTrue(fatals[0].startswith("fatal: level %d: gfx (PORT_GFX_STRICT): " % level),
                                        fatals[0])
                if text and strict:
                    self.assertEqual(code, 1, log[-2000:])
                    self.assertIn("gfx (PORT_GFX_STRICT): " + text, fatals[0])
                elif text:
                    self.assertEqual(code, 0, log[-2000:])
                    self.assertIn("gfx: " + text, log)

    def test_header_cut_at_every_4_bytes(self):
        """The header member cut to each 4-byte length of its first 64 (less
        than the header), and cut short at its end by each multiple of 4 up to
        64: a member that is not whole 8-byte commands is named as such."""
        cases = []
        for level in (0, 1):
            header, dl = make_image.level_members(make_image.level_description(level))
            cases += [(level, cut, (header[:cut], dl)) for cut in range(0, 64, 4)]
            cases += [(level, len(header) - short, (header[:len(header) - short], dl)) for short in range(4, 68, 4)]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            outcomes = list(pool.map(lambda c: run(c[2], c[0], False), cases))
        for (level, cut, _members), outcome in zip(cases, outcomes):
            with self.subTest(level=level, cut=cut):
                code, fatals = self.check("cut", level, outcome, False)
                if cut < 200 or cut % 8:
                    self.assertEqual(code, 1, outcome[1][-2000:])
                if cut < 200:
                    self.assertEqual(fatals[0], "fatal: level %d: header: the header member holds 0x%X bytes, less "
                                     "than its 0xC8" % (level, cut))
                elif cut % 8:
                    self.assertEqual(fatals[0], "fatal: level %d: header: the header member holds 0x%X bytes, not "
                                     "whole 8-byte commands" % (level, cut))

    def test_wall_cell_of_size_0(self):
        for field, grid in (("wallCellWidth", (1, 1, 0, 1024)), ("wallCellDepth", (1, 1, 1024, 0))):
            with self.subTest(field):
                d = copy.deepcopy(make_image.level_description(1))
                d["wall_grid"] = grid
                code, log = run(make_image.level_members(d), 1, False)
                _code, fatals = self.check(field, 1, (code, log), False)
                self.assertEqual(code, 1, log[-2000:])
                self.assertIn("level 1: header: a wall cell of size 0", fatals[0])
                self.assertIn("%s 0" % field, fatals[0])


if __name__ == "__main__":
    unittest.main()
