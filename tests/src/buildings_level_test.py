"""Level 1 of the synthetic image through the program: its two buildings
load (model 10, two parts of four collision triangles each, and model 56),
the frames draw them with strict display lists, and a model 10 with
toughness 0, 17 parts, or a support or group display-list record past its
section stops the level load with a fatal error naming level and model (the
harness, and the program itself on its way from the title into level 1).
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402


def run_level_1(image, retraces=300):
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="1", PORT_AUTOSTART="2", PORT_GFX_STRICT="1")
    return subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--frames", str(retraces), "-v",
                           image], capture_output=True, text=True, env=env, timeout=300)


def head(field, value):
    """A model change: one field of the model's head."""
    def change(model, header):
        h = list(model["head"])
        h[field] = value
        model["head"] = tuple(h)
        return make_image.building_model_image(model)[0]
    return change


def changed_model_10(change):
    model = dict(make_image.BUILDING_MODEL_10)
    header, _dl = make_image.building_model_image(model)
    return {"model_010": change(model, header)}


class BuildingsLevel(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def build(self, models=None):
        saved = dict(make_image.BUILDING_MODELS)
        try:
            make_image.BUILDING_MODELS.update(models or {})
            path = os.path.join(self.tmp.name, "synthetic.z64")
            with open(path, "wb") as f:
                f.write(make_image.build())
        finally:
            make_image.BUILDING_MODELS.clear()
            make_image.BUILDING_MODELS.update(saved)
        return path

    def test_level_1_loads_and_draws_its_buildings(self):
        done = run_level_1(self.build())
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        parts = len(make_image.MODEL10_PARTS) + len(make_image.MODEL56_PARTS)
        self.assertIn("buildings: level 1: 2 buildings, %d collision triangles, 0 bonus items" % (4 * parts),
                      done.stderr)

    def test_bytes_after_the_last_whole_collision_triangle_are_left_alone(self):
        """Model 10's collision section one byte short of its last 25-byte
        record (or with bytes after it): the whole records load."""
        def collision_end(delta):
            def change(model, header):
                header = bytearray(header)
                at = 16 + 4 * (19 - 4)
                end = struct.unpack_from(">I", header, at)[0]
                struct.pack_into(">I", header, at, end + delta)
                return bytes(header)
            return change

        parts = len(make_image.MODEL10_PARTS) + len(make_image.MODEL56_PARTS)
        for delta, triangles in ((-1, 4 * parts - 1), (-24, 4 * parts - 1), (-26, 4 * parts - 2)):
            with self.subTest(delta=delta):
                done = run_level_1(self.build(changed_model_10(collision_end(delta))), retraces=200)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertIn("buildings: level 1: 2 buildings, %d collision triangles" % triangles, done.stderr)
                self.assertIn("after the last whole collision triangle left alone", done.stderr)

    def test_bad_models_are_refused_at_the_level_load(self):
        def section_byte(word, offset, value):
            def change(model, header):
                at = struct.unpack_from(">I", header, 16 + 4 * (word - 4))[0]
                header = bytearray(header)
                header[at + offset] = value
                return bytes(header)
            return change

        cases = [
            ("toughness 0", head(2, 0)),
            ("more than 16 parts", head(0, 17)),
            # The support record's supporter count runs past its section.
            ("a support record runs past its section", section_byte(17, 2, 40)),
            # The first GroupDls record claims 200 conditions.
            ("a group display-list record runs past its section", section_byte(14, 3, 200)),
        ]
        for what, change in cases:
            with self.subTest(what):
                done = run_level_1(self.build(changed_model_10(change)), retraces=200)
                self.assertEqual(done.returncode, 1, done.stderr[-2000:])
                self.assertIn("fatal: level 1: building model 10: " + what, done.stderr)

    def test_texture_groups_load_whole_or_are_refused(self):
        """Model 10 with two texture groups, the last ending its section
        exactly: a group is 12 bytes and 4 a frame (the first id, count,
        frame, mode, blend flag, blend, two values, the further ids)."""
        two_frames = ([701, 702], 0, 2, 0, 0, 10, 20)   # by view angle, 10 to 20
        one_frame = ([700], 0, 0, 0, 0, 4, 0)           # timed, period 4

        def groups(*rows):
            def change(model, header):
                return make_image.building_model_image(dict(model, texture_groups=list(rows)))[0]
            return change

        def last_group_byte(offset, value):
            def change(model, header):
                header = bytearray(groups(two_frames, one_frame)(model, header))
                at = struct.unpack_from(">I", header, 16 + 4 * (10 - 4))[0] + 20
                header[at + offset] = value
                return bytes(header)
            return change

        cases = [
            ("whole", groups(two_frames, one_frame), None),
            ("a wrapping angle span", groups(([701], 0, 2, 0, 0, 4000, 10), one_frame), None),
            ("no frames", last_group_byte(4, 0), "a texture group of 0 frames"),
            ("two frames in 16 bytes", last_group_byte(4, 2), "a texture group runs past its section"),
            ("a timed group of period 0", groups(two_frames, ([700], 0, 0, 0, 0, 0, 0)),
             "a texture group with a period of 0"),
            ("a flickering group of period 0", groups(two_frames, ([700], 0, 1, 0, 0, 0, 9)),
             "a texture group with a period of 0"),
            ("an angle span of 0", groups(([701, 702], 0, 2, 0, 0, 10, 10), one_frame),
             "a texture group with an angle span of 0"),
            ("a wrapping angle span of 0", groups(([701, 702], 0, 2, 0, 0, 4095, 0), one_frame),
             "a texture group with an angle span of 0"),
        ]
        for what, change, refusal in cases:
            with self.subTest(what):
                done = run_level_1(self.build(changed_model_10(change)), retraces=200)
                if refusal is None:
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertIn("buildings: level 1: 2 buildings", done.stderr)
                else:
                    self.assertEqual(done.returncode, 1, done.stderr[-2000:])
                    self.assertIn("fatal: level 1: building model 10: " + refusal, done.stderr)

    def test_model_36_is_tough_2_on_level_49_only(self):
        """Model 36, stored with toughness 255 (left out of the building
        count), placed on levels 48 and 49: on level 49 it counts (toughness
        2), so the digest's building total ("of", first field) is 1 there and
        0 on level 48."""
        names = {k: make_image.MODEL_TABLE_ENTRIES[k] for k in (36, 37)}
        levels = {k: make_image.LEVEL_DESCRIPTIONS.get(k) for k in (48, 49)}
        level = make_image.building_level(make_image.MINIMAL_LEVEL)
        level["buildings"] = [(1148, 0, 1900, 36, 0, 0, 0, 0)]
        head, dl = make_image.building_model_image(make_image.BUILDING_MODEL_56)
        try:
            make_image.MODEL_TABLE_ENTRIES[36], make_image.MODEL_TABLE_ENTRIES[37] = "model_036", "model_037"
            make_image.LEVEL_DESCRIPTIONS[48] = make_image.LEVEL_DESCRIPTIONS[49] = level
            image = self.build({"model_036": head, "model_036_dl": dl, "model_037": make_image.MODEL_DISPLAY_LIST})
        finally:
            make_image.MODEL_TABLE_ENTRIES[36], make_image.MODEL_TABLE_ENTRIES[37] = names[36], names[37]
            for k, d in levels.items():
                if d is None:
                    make_image.LEVEL_DESCRIPTIONS.pop(k, None)
                else:
                    make_image.LEVEL_DESCRIPTIONS[k] = d
        for number, total in ((49, "1"), (48, "0")):
            with self.subTest(level=number):
                digest = os.path.join(self.tmp.name, "level%d.digest" % number)
                env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL=str(number), PORT_AUTOSTART="2",
                           PORT_DIGEST=digest)
                done = subprocess.run([HARNESS, "level", "--headless", "--deterministic", "--frames", "200", "-v",
                                       image], capture_output=True, text=True, env=env, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertIn("buildings: level %d: 1 buildings" % number, done.stderr)
                totals = set()
                with open(digest) as f:
                    for line in f:
                        for field in line.split():
                            if field.startswith("of="):
                                totals.add(field[3:].split(",")[0])
                self.assertEqual(totals, {total})

    def test_the_program_refuses_toughness_0_at_the_level_load(self):
        image = self.build(changed_model_10(head(2, 0)))
        env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="1", PORT_AUTOSTART="2")
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "2400", "--save",
                               os.path.join(self.tmp.name, "fresh.eep"), image],
                              capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(done.returncode, 1, done.stderr[-2000:])
        self.assertIn("fatal: level 1: building model 10: toughness 0", done.stderr)


if __name__ == "__main__":
    unittest.main()
