"""Bone animation and collision on the synthetic image, in process through
`mq_harness level-collision` (level 2 loaded): model 0's walk animated 60
frames on alternating parities, a sphere against level 2's wall at z 1600,
and model 8's collision triangles; then the program refusing a model 0 whose
walk claims bone records past its image. Expected values come from models
written from the rules: tests/src/animation_model.py (advance, samplers,
16.16 chain, split layout) and, here, the wall response and the triangle
angle, each from the image's own descriptions (tools/make_image.py)."""
import math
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_image  # noqa: E402
import rom_segments  # noqa: E402
from animation_model import Slot, add, advance, bone_matrix, f32, mul, pose, split, sub  # noqa: E402
from fixed_math_test import asin_fraction  # noqa: E402

FRAMES = (1, 30, 60)
SPHERE = (16384, 80, 12740, 100)  # collision units: x 2048, z 1600 - 7.5 whole units


def run(program, args, env, image):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "collision.z64")
        with open(path, "wb") as f:
            f.write(image)
        full = dict(os.environ, PORT_ROM_ANY="1", **env)
        return subprocess.run([program] + args + ["--headless", "--deterministic", path], capture_output=True,
                              text=True, env=full, timeout=300)


def walk_expected():
    """(key, phase, the two bones' 32 split words) at each printed frame."""
    rates, bones = make_image.MODEL0_ANIMATIONS[1]
    stored, _size = make_image.model0_bones()

    def stored_matrix(at):
        values = struct.unpack_from(">16i", stored, at)
        return [list(values[4 * r:4 * r + 4]) for r in range(4)]
    slot = Slot(speed=100)
    out = {}
    for frame in range(1, max(FRAMES) + 1):
        k = slot.key
        rate = add(float(rates[k]), mul(sub(float(rates[k + 1]), float(rates[k])), slot.phase))
        k, u = advance(slot, k, len(rates), rate, slot.phase)
        words = []
        for _matrix, base, keys in bones:
            words += split(bone_matrix(pose(keys, k, u), stored_matrix(base), stored_matrix(base + 64)))
        if frame in FRAMES:
            out[frame] = (k, u, words)
    return out


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def window_expected(sphere):
    """The window after the sphere touches level 2's first layer-1 wall
    (one-sided: only from its solid side)."""
    w = make_image.WALK_LEVEL["walls"][0][0][0]
    v = [[c * 8 for c in p] for p in w["v"]]
    n = cross([v[0][c] - v[1][c] for c in range(3)], [v[0][c] - v[2][c] for c in range(3)])
    plane = -sum(v[1][c] * n[c] for c in range(3))
    s = sum(sphere[c] * n[c] for c in range(3)) + plane
    front = s > 0 if plane > 0 else s < 0
    if front != (w["side"] != 0):
        return 0, 4095
    a, b = (w["angle"] - 1024, w["angle"] + 1024) if front else (w["angle"] + 1024, w["angle"] - 1024)
    return tuple(x + 4095 if x < 0 else x - 4095 if x >= 4096 else x for x in (a, b))


def triangle_angle(p):
    """Angle and solid side of a triangle in whole units."""
    a = [p[1][c] - p[0][c] for c in range(3)]
    b = [p[2][c] - p[0][c] for c in range(3)]
    n = cross(a, b)
    rx, ry, rz = -n[0], -n[1], -n[2]
    h = round(f32(math.sqrt(f32(rx * rx + rz * rz))))
    f = asin_fraction((abs(rx) << 16) // h) >> 4
    if rx >= 0:
        angle = f if rz >= 0 else 2048 - f
    else:
        angle = f + 2048 if rz < 0 else 4095 - f
    length = f32(math.sqrt(f32(rx * rx + ry * ry + rz * rz)))
    test = [p[0][i] + round(f32(f32(f32(r) / length) * 100.0)) for i, r in enumerate((rx, ry, rz))]
    d = -sum(n[c] * p[0][c] for c in range(3))
    at_test = sum(n[c] * test[c] for c in range(3)) + d
    if (at_test <= 0 <= d) or (at_test > 0 and d <= 0):
        return (angle + 2047 if angle < 2048 else angle - 2048), 1
    return angle, 0


def model8_triangles():
    """Model 8's two triangles carried by its bone 0 (a translation by
    (10, 0, 20) whole units), in collision units, with angle and side."""
    head, _dl = make_image.vehicle_model_image(8)
    source = struct.unpack_from(">I", head, 12)[0]
    count, n = struct.unpack_from(">HH", head, source)
    out = []
    for t in range(count):
        raw = struct.unpack_from(">9h", head, source + 4 + 4 * n + 20 * t)
        whole = [(raw[3 * i] + 10, raw[3 * i + 1], raw[3 * i + 2] + 20) for i in range(3)]
        angle, side = triangle_angle(whole)
        out.append(([c * 8 for point in whole for c in point], angle, side))
    return out


class LevelCollision(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = make_image.build()
        result = run(HARNESS, ["level-collision", "--frames", "2"], {"PORT_LEVEL": "2"}, cls.image)
        cls.result = result
        cls.lines = [line[len("level-collision: "):] for line in result.stderr.splitlines()
                     if line.startswith("level-collision: ")]

    def test_walk_matrices(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr[-2000:])
        want = walk_expected()
        got = {int(f[1]): f for f in (line.split() for line in self.lines if line.startswith("frame "))}
        self.assertEqual(sorted(got), list(FRAMES))
        for frame in FRAMES:
            k, u, words = want[frame]
            f = got[frame]
            self.assertEqual(int(f[3]), k, frame)
            self.assertAlmostEqual(float(f[5]), u, delta=1e-6, msg=frame)
            self.assertEqual([int(w, 16) for w in f[7:]], words, frame)

    def test_sphere_against_the_wall(self):
        line = next(line for line in self.lines if line.startswith("window "))
        f = line.split()
        self.assertEqual((int(f[1]), int(f[2])), window_expected(SPHERE))
        self.assertEqual((int(f[1]), int(f[2])), (1024, 3072))  # heading 0 is blocked
        self.assertEqual(f[4], "1")

    def test_model8_triangles(self):
        rows = [line.split() for line in self.lines if line.startswith("triangle ")]
        own = [r for r in rows if r[2] == "8"]
        triggers = [r for r in rows if r[2] == "0"]
        self.assertEqual([r[4] for r in triggers], ["1", "2"])
        self.assertTrue(all(r[-1] == "1" for r in rows), rows)  # no trigger holds at (0, 0)
        want = model8_triangles()
        self.assertEqual(len(own), len(want))
        for number, (r, (vertices, angle, side)) in enumerate(zip(own, want), 1):
            self.assertEqual(int(r[4]), number)
            got = [int(c) for point in r[5:8] for c in point.strip("()").split(",")]
            self.assertEqual(got, vertices, number)
            self.assertEqual((int(r[9]), int(r[11]), int(r[13])), (angle, side, 1), number)

    def test_walk_with_records_past_the_model_is_refused(self):
        rows = rom_segments.rows()
        index = next(i for i, row in enumerate(rows) if row[0] == make_image.VEHICLE_MODEL_STARTS[0])
        start, end, _cls, name = rows[index]
        head = bytearray(make_image.vehicle_model_image(0)[0])
        table = struct.unpack_from(">I", head, 16)[0]
        walk = table + struct.unpack_from(">H", head, table + 2)[0]
        head[walk + head[walk] + 1] = 255  # the walk's bone count
        image = bytearray(self.image)
        image[start:end] = make_image.gzip_member(bytes(head), name, end - start)
        result = run(PROGRAM, ["--frames", "2500"], {}, bytes(image))
        fatal = [line for line in result.stderr.splitlines() if line.startswith("fatal:")]
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertEqual(fatal, ["fatal: model 0: animation 1: its 255 bone records leave the model image"])


if __name__ == "__main__":
    unittest.main()
