"""Models through `mq_harness models` and the program on the synthetic image.
Expected values are worked here from the image's own model descriptions
(tools/make_image.py): a model image is its header member then its display
list at twice its console length (16-byte commands), the offsets into the
list moved by the same rule, the pool top rounded up to 8 after it; an
instance's copy of the area lies at the pool top, its entry points at the
same distances from its start; a building model moves field by field with
16-bit sums on its s16 fields and 32-bit sums on its s32 ones."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402
import rom_segments  # noqa: E402

TEXTURE_BYTES = 32 * 32 * 2  # a model's solid 16-bit texture


def s16(v):
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def s32(v):
    return ((v + 0x80000000) & 0xFFFFFFFF) - 0x80000000


def run(program, args, env, image=None):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "models.z64")
        with open(path, "wb") as f:
            f.write(image if image is not None else make_image.build())
        full = dict(os.environ, PORT_ROM_ANY="1", **env)
        return subprocess.run([program] + args + ["--headless", "--deterministic", path], capture_output=True,
                              text=True, env=full, timeout=300)


def harness(env, image=None):
    result = run(HARNESS, ["models", "--frames", "2"], env, image)
    lines = [line[len("models: "):] for line in result.stderr.splitlines() if line.startswith("models: ")]
    return result, lines


def widened(kind):
    """Model kind's words after loading, its image length and its area."""
    head, dl = make_image.vehicle_model_image(kind)
    h = len(head)
    words = list(struct.unpack_from(">19I", head))
    words[7:] = [v if v < h else h + 2 * (v - h) for v in words[7:]]
    return words, h + 2 * len(dl)


class Models(unittest.TestCase):
    def test_loaded_and_placed(self):
        result, lines = harness({"HARNESS_MODELS": "0,8,11,17", "HARNESS_MODEL_INDEX": "8"})
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        models = [line.split() for line in lines if line.startswith("model ")]
        instances = [line.split() for line in lines if line.startswith("instance ")]
        self.assertEqual([int(m[1]) for m in models], [0, 8, 11, 17])
        textures_loaded = set()
        for m, inst in zip(models, instances):
            kind = int(m[1])
            at, was, top = int(m[3][1:]), int(m[6][1:-1]), int(m[8][1:])
            words, length = widened(kind)
            self.assertEqual([int(w) for w in m[10:]], words, kind)
            self.assertEqual(at, was, kind)
            texture = make_image.MODEL_TEXTURE.get(kind)
            extra = TEXTURE_BYTES if texture is not None and texture not in textures_loaded else 0
            textures_loaded.add(texture)
            self.assertEqual(top, at + (length + 7) // 8 * 8 + extra, kind)
            copy, copy_was, copy_top = int(inst[4][1:]), int(inst[7][1:-1]), int(inst[9][1:])
            self.assertEqual(copy, top)
            self.assertEqual(copy_was, top)
            self.assertEqual(copy_top, copy + words[8] - words[7])
            pairs = [tuple(int(x) for x in e.split("/")) for e in inst[11:]]
            self.assertEqual([p[0] for p in pairs], words[9:18])
            self.assertEqual([p[1] for p in pairs], [copy + w - words[9] for w in words[9:18]])
        # 11 and 17 share one image: the same words, two copies.
        self.assertEqual(models[2][10:], models[3][10:])
        index = next(line.split() for line in lines if line.startswith("index "))
        self.assertEqual([int(w) for w in index[10:]], widened(8)[0])

    def test_building_moved(self):
        d = make_image.BUILDING_MODEL
        head, dl = make_image.building_model_image()
        h = len(head)
        move = (5, 32700, -300)
        for motion in (0, 3):
            with self.subTest(motion=motion):
                result, lines = harness({"HARNESS_MODELS": "", "HARNESS_BUILDING": "0", "HARNESS_MOTION": str(motion),
                                         "HARNESS_MOVE": "%d,%d,%d" % move})
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                got = bytes.fromhex(next(line for line in lines if line.startswith("building ")).split()[1])
                self.assertEqual(got, self.expected_building(d, head, h, move, motion))

    @staticmethod
    def expected_building(d, head, h, move, motion):
        dx, dy, dz = move
        t = dict(d)

        def p3(v):
            return tuple(s16(c + o) for c, o in zip(v, (dx, dy, dz)))
        if motion == 0:
            t["vertices"] = [p3(v[:3]) + tuple(v[3:]) for v in d["vertices"]]
        t["box"] = [p3(c) for c in d["box"]]
        x0, z0, x1, z1 = d["rect"]
        t["rect"] = (s16(x0 + dx), s16(z0 + dz), s16(x1 + dx), s16(z1 + dz))
        t["part_triangles"] = [(p3(v[0:3]) + p3(v[3:6]) + p3(v[6:9]), part, gone)
                               for v, part, gone in d["part_triangles"]]
        t["pivots"] = [p3(p) for p in d["pivots"]]
        # Templates are in 1/65536 units: the move counts 65536 a unit.
        m = lambda v, dv: s32(v + 65536 * dv)  # noqa: E731
        t["debris"] = [(m(x, dx), m(y, dy), m(z, dz), m(ht, dy)) for x, y, z, ht in d["debris"]]
        t["debris2"] = [(m(x, dx), m(y, dy), m(z, dz), m(ht, dy)) for x, y, z, ht in d["debris2"]]
        t["tops"] = [s16(v + dy) for v in d["tops"]]
        t["collision"] = [(p3(v[0:3]) + p3(v[3:6]) + p3(v[6:9]), key) for v, key in d["collision"]]
        words = list(struct.unpack_from(">16I", head, 16))
        words[0:3] = [v if v < h else h + 2 * (v - h) for v in words[0:3]]
        fields = list(d["head"])
        fields[9] = motion
        out = struct.pack("<HHBBBBiBBH", *fields) + struct.pack("<16I", *words)
        body = b"".join(data for _word, data in make_image.building_model_sections(t, "<"))
        return out + body + bytes(h - len(out) - len(body))

    def test_refusals(self):
        rows = {name: (start, end) for start, end, _cls, name in rom_segments.rows()}
        past_scratch = rows[make_image.MODEL_TABLE_END_OF][1] - rows["model_001"][0]
        head, dl = make_image.vehicle_model_image(8)
        bad = bytearray(head)
        struct.pack_into(">I", bad, 4 * 5, 0xFFFF)
        image = bytearray(make_image.build())
        start, end = rows["vehicle_12"]
        image[start:end] = make_image.gzip_member(bytes(bad), "vehicle_12", end - start)
        result = run(PROGRAM, ["--frames", "2500"], {}, bytes(image))
        fatal = [line for line in result.stderr.splitlines() if line.startswith("fatal:")]
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertEqual(fatal, ["fatal: model 8: header word 5 (0xFFFF) is outside the header member"])
        for env, line in (({"HARNESS_MODELS": "12"}, "fatal: model 12: no such model"),
                          ({"HARNESS_MODELS": "", "HARNESS_MODEL_INDEX": "0"}, "fatal: model index 0: no such model"),
                          ({"HARNESS_MODELS": "", "HARNESS_BUILDING": "511"},
                           "fatal: building model 511: outside the index (0 to 510)"),
                          ({"HARNESS_MODELS": "", "HARNESS_BUILDING": "1"},
                           "fatal: building model 1: 0x%X stored bytes (the scratch area holds 0x2A90)" % past_scratch),
                          ({"HARNESS_MODELS": "", "HARNESS_BUILDING": "2"},
                           "fatal: building model 2: its ROM range 787F40-787F40 is empty")):
            with self.subTest(line=line):
                result, _lines = harness(env)
                self.assertEqual(result.returncode, 1, result.stderr[-2000:])
                self.assertEqual([x for x in result.stderr.splitlines() if x.startswith("fatal:")], [line])

    def refused(self, name, data, env, line):
        """The harness on the image with segment name's member remade from data
        stops on the one fatal line."""
        rows = {n: (start, end) for start, end, _cls, n in rom_segments.rows()}
        start, end = rows[name]
        image = bytearray(IMAGE)
        image[start:end] = make_image.gzip_member(bytes(data), name, end - start)
        result, _lines = harness(env, bytes(image))
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertEqual([x for x in result.stderr.splitlines() if x.startswith("fatal:")], [line])

    def test_vehicle_header_refusals(self):
        # Model 8's header member then its list; words 7-18 into the list
        # move to their command's place when the list is widened.
        head, dl = make_image.vehicle_model_image(8)
        h = len(head)
        words = struct.unpack_from(">19I", head)
        area_end, last_entry = words[8], max(words[9:19])

        def native(k, v):
            return v if k < 7 or v < h else h + 16 * ((v - h) // 8)
        outside_head, outside_list = "is outside the header member", "is outside the display list"
        backwards = "ends its section before it starts"
        # (changed console words, the word named, why)
        rows = (({0: 75}, 0, outside_head), ({6: h + 1}, 6, outside_head), ({3: 4 * 19 - 1}, 3, outside_head),
                ({0: words[1] + 2}, 1, backwards), ({2: words[1] - 1}, 2, backwards),
                ({5: words[6] + 1}, 6, backwards),
                ({7: h + 16, 9: h + 16, 8: h + 8}, 8, backwards),
                ({9: h + 8}, 9, "is not the display-list area's start"),
                ({8: last_entry, 12: last_entry + 8}, 12, "is past the display-list area"),
                ({8: last_entry - 8, 18: last_entry}, 18, "is past the display-list area"),
                ({7: h + 8, 9: h + 8, 10: h, 11: h + 8}, 10, backwards),
                ({7: h + 8, 9: h + 8, 17: h}, 17, backwards),
                ({18: area_end + 8}, 18, outside_list), ({12: h - 8}, 12, outside_list))
        for changes, k, why in rows:
            with self.subTest(changes=changes):
                bad = bytearray(head)
                for word, value in changes.items():
                    struct.pack_into(">I", bad, 4 * word, value)
                value = native(k, changes.get(k, words[k]))
                self.refused("vehicle_12", bad, {"HARNESS_MODELS": "8"},
                             "fatal: model 8: header word %d (0x%X) %s" % (k, value, why))
        with self.subTest(header=72):
            self.refused("vehicle_12", head[:72], {"HARNESS_MODELS": "8"},
                         "fatal: model 8: a header of 72 bytes (at least 76)")

    def test_building_header_refusals(self):
        # Building model 0: words 4-6 lie in its list, widened like a model's.
        head, dl = make_image.building_model_image()
        h = len(head)
        words = dict(zip(range(4, 20), struct.unpack_from(">16I", head, 16)))

        def native(k, v):
            return v if k > 6 or v < h else h + 16 * ((v - h) // 8)
        outside_head, outside_list = "is outside the header member", "is outside the display list"
        backwards = "ends its section before it starts"
        rows = (({7: 79}, 7, outside_head), ({19: h + 1}, 19, outside_head), ({4: h - 8}, 4, outside_list),
                ({6: h + len(dl) + 8}, 6, outside_list),
                ({4: h + 8, 5: h}, 5, backwards), ({6: words[5] - 8}, 6, backwards),
                ({9: words[10] + 1}, 10, backwards), ({13: words[14] + 1}, 14, backwards),
                ({16: words[17] + 1}, 17, backwards), ({18: words[19] + 1}, 19, backwards),
                ({7: h - 23}, 7, "leaves no room for the footprint box"),
                ({8: h - 7}, 8, "leaves no room for the footprint rectangle"))
        for changes, k, why in rows:
            with self.subTest(changes=changes):
                bad = bytearray(head)
                for word, value in changes.items():
                    struct.pack_into(">I", bad, 16 + 4 * (word - 4), value)
                value = native(k, changes.get(k, words[k]))
                self.refused("model_000", bad, {"HARNESS_MODELS": "", "HARNESS_BUILDING": "0"},
                             "fatal: building model 0: header word %d (0x%X) %s" % (k, value, why))

    def test_building_index_refusals(self):
        # Model 0 runs from the index's word 0 to its word 1 (big-endian in
        # the ROM), both from the index's place.
        index = 0x6EC4C0
        first = struct.unpack_from(">I", IMAGE, index)[0]
        rows = ((0, "fatal: building model 0: its ROM range %06X-%06X does not lie in the ROM" % (index + first, index)),
                (0xFFFFFFFF, "fatal: building model 0: its ROM range does not lie in the ROM"),
                (len(IMAGE) - index + 1, "fatal: building model 0: its ROM range %06X-%06X does not lie in the ROM"
                 % (index + first, len(IMAGE) + 1)))
        for end, line in rows:
            with self.subTest(end=end):
                image = bytearray(IMAGE)
                struct.pack_into(">I", image, index + 4, end)
                result, _lines = harness({"HARNESS_MODELS": "", "HARNESS_BUILDING": "0"}, bytes(image))
                self.assertEqual(result.returncode, 1, result.stderr[-2000:])
                self.assertEqual([x for x in result.stderr.splitlines() if x.startswith("fatal:")], [line])


IMAGE = make_image.build()

if __name__ == "__main__":
    unittest.main()
