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
