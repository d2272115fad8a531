"""The driver enters the kind-8 vehicle of level 2 and leaves it, through the
harness's "level" scenario (input script and per-frame trace, kind 0 on
control method 1):

- stick x -80 for 7 frames turns him to heading 980 on the spot; then stick y
  80 walks him toward the vehicle at (2600, 0, 1050). Every trace line until
  the vehicle is touched equals this file's model of the turn and the walk on
  the flat (the speed bands, friction, the advance along heading 980);
- enterRequest is 8 in the first frame in which this file's own sphere test
  finds the spheres overlapping, and 0 before: the two bounding spheres
  (centres the positions), then every collision sphere of the driver against
  every one of the vehicle, each centre its model point carried through its
  bone chain (the placement matrix built from the position and heading, and
  for the vehicle its stored bone 0 first), radii scaled by 20000 x 32 >> 16,
  overlap when the sum of the radii passes the distance. The image places
  the driver's spheres on the placement alone; on the way one pair's reach
  equals its distance exactly, and the touching pair overlaps by less than
  one unit of radius, so a test one unit off either way fails;
- in the next frame currentDigger is 8 with the vehicle's position published;
- with the stick released, Z (the leave button) puts the driver at the
  vehicle facing +z with the exit target 2000 ahead: he walks out in 20
  frames of 100 at speed 80 and then stands with speed 0.

The same holds through the program itself (PORT_AUTOSTART=2, PORT_LEVEL=2,
the same script and trace).
"""
import functools
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from animation_model import multiply, rotate, s32, scale, translate, unsplit  # noqa: E402
from fixed_math_test import cos12, sin12  # noqa: E402
from level_walk_test import (BINARY_DIR, OFFSETS, OPEN, RETRACES, SOURCE_DIR, friction, ground, rotate_point,  # noqa: E402
                             run, throttle)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

PROGRAM = os.path.join(BINARY_DIR, "marrowquist")

DRIVER = (2048 * 32, 0, 1000 * 32)
VEHICLE = (2600 * 32, 0, 1050 * 32)
TURN_FROM, TURN_FRAMES, TURN_RATE = 5, 7, 140
WALK_FROM, WALK_TO = TURN_FROM + TURN_FRAMES, 400
LEAVE_AT = 460
BUTTON_Z = 0x2000
EXIT_DISTANCE = 2000
WALK_STEP = 100
# The placement and sphere scales of the driver and the kind-8 vehicle.
SCALES = {0: 20000, 8: 13000}
VEHICLE_KIND = 8


class Walker:
    """The driver on the flat: turns on the spot with stick x, walks along
    his heading with stick y (speed bands, rolling friction 3, no slope)."""

    def __init__(self, x, y, z):
        self.x, self.y, self.z = x, y, z
        self.heading = 0
        self.speed = 0

    def update(self, stick_x, stick_y):
        if stick_x:
            turn = abs(stick_x) * TURN_RATE // 80
            self.heading = (self.heading + (turn if stick_x < 0 else -turn)) % 4096
        n = friction(max(-60, min(150, throttle(self.speed, stick_y))))
        self.speed = n
        r = self.heading % 1024
        assert self.heading < 1024, "the model walks in the first quarter only"
        self.x += (sin12(r) * n) >> 16
        self.z += (cos12(r) * n) >> 16
        heights = []
        for ox, oz in OFFSETS:
            px, pz = rotate_point(ox, oz, self.heading)
            heights.append(ground(self.x + px, self.z + pz, 0))
        self.y = (heights[1] + heights[2]) >> 1


def sphere_radius(r, kind):
    """A model radius in fine units (32-bit unsigned product)."""
    return (r * (SCALES[kind] * 32) & 0xFFFFFFFF) >> 16


def model_spheres(kind):
    """Model kind's sphere section as the image holds it: (bounding radius,
    [(point, radius, bone offsets)], the stored bone matrices' bytes; the
    placement matrix lies right after them)."""
    head, _dl = make_image.vehicle_model_image(kind)
    start, end = struct.unpack_from(">2I", head, 4)
    bones = struct.unpack_from(">I", head, 24)[0]
    stored_bytes = struct.unpack_from(">i", head, bones + 4)[0]
    stored = head[bones + 8:bones + 8 + stored_bytes]
    records = []
    p = start + 4
    while p + 12 <= end:
        x, y, z, r, _number, n = struct.unpack_from(">3h3H", head, p)
        records.append(((x, y, z), r, struct.unpack_from(">%di" % n, head, p + 12)))
        p += 12 + 4 * n
    return struct.unpack_from(">H", head, start)[0], records, stored


def placement(x, y, z, heading, kind):
    """The world matrix (16.16): scale, pitch 0, roll 0, the heading about y,
    then the position in whole units."""
    m = scale(SCALES[kind], SCALES[kind], SCALES[kind])
    for axis, angle in (("x", 0), ("z", 0), ("y", heading)):
        m = multiply(m, rotate(axis, angle))
    return multiply(m, translate(x << 11, y << 11, z << 11))


def carry(point, chain, matrices):
    """A model point through its bone chain (the accumulator times each next
    matrix); x takes only the integer half of the x translation; fine units."""
    m = matrices[chain[0]]
    for offset in chain[1:]:
        m = multiply(m, matrices[offset])
    x, y, z = point

    def column(c):
        return x * m[0][c] + y * m[1][c] + z * m[2][c]
    return (s32(column(0) + (m[3][0] & ~0xFFFF)) >> 11, s32(column(1) + m[3][1]) >> 11,
            s32(column(2) + m[3][2]) >> 11)


def placed_spheres(kind, position, heading, own_bones):
    """(bounding sphere, collision spheres) of model kind placed at position
    with heading, each as (centre, radius). own_bones: whether chains may
    use the stored matrices (a standing model whose bones nothing animates)."""
    bound, records, stored = model_spheres(kind)
    matrices = {len(stored): placement(*position, heading, kind)}
    if own_bones:
        for at in range(0, len(stored), 64):
            matrices[at] = unsplit(list(struct.unpack_from(">16I", stored, at)))
    spheres = []
    for point, r, chain in records:
        assert all(at in matrices for at in chain), "model %d: a sphere rides on an animated bone" % kind
        spheres.append((carry(point, chain, matrices), sphere_radius(r, kind)))
    return (tuple(position), sphere_radius(bound, kind)), spheres


def reach_minus_distance(a, b):
    """(r1 + r2)^2 - distance^2 of two spheres: positive when they overlap."""
    (p, rp), (q, rq) = a, b
    return (rp + rq) ** 2 - sum((p[i] - q[i]) ** 2 for i in range(3))


def sphere_test(walker, vehicle):
    """The driver's check against the vehicle (its sphere divisor 1): None
    while the bounding spheres stay apart, else per pair of collision spheres
    (reach^2 - distance^2, reach); a positive first value is an overlap."""
    bound, spheres = placed_spheres(0, (walker.x, walker.y, walker.z), walker.heading, False)
    vehicle_bound, vehicle_spheres = vehicle
    if reach_minus_distance(bound, vehicle_bound) <= 0:
        return None
    return [(reach_minus_distance(p, q), p[1] + q[1]) for p in spheres for q in vehicle_spheres]


def walk_script(walk_to):
    return [(TURN_FROM, WALK_FROM - 1, 0, -80, 0), (WALK_FROM, walk_to, 0, 0, 80), (LEAVE_AT, LEAVE_AT, BUTTON_Z, 0, 0)]


def pad_in(lines, frame):
    for first, last, _buttons, x, y in lines:
        if first <= frame <= last:
            return x, y
    return 0, 0


@functools.lru_cache(maxsize=None)
def entering_frame():
    """The frame whose line first shows the spheres overlapping, by the
    model with the stick held forward (frame k's line holds frame k - 1's
    update)."""
    vehicle = placed_spheres(VEHICLE_KIND, VEHICLE, 0, True)
    walker = Walker(*DRIVER)
    lines = walk_script(WALK_TO)
    for frame in range(1, WALK_TO):
        walker.update(*pad_in(lines, frame - 1))
        if any(v > 0 for v, _reach in sphere_test(walker, vehicle) or []):
            return frame
    raise AssertionError("the model never touches the vehicle")


def script():
    """The walk ends before the frame the driver enters in, so the vehicle
    stands while he is in it."""
    return walk_script(entering_frame() - 1)


def pad_of(frame):
    return pad_in(script(), frame)


def run_program(tmp):
    """The same script through the program; its trace's rows."""
    image = os.path.join(tmp, "synthetic.z64")
    script_path = os.path.join(tmp, "vehicle.script")
    trace = os.path.join(tmp, "program.trace")
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_LEVEL="2", PORT_AUTOSTART="2", PORT_LEVEL_SCRIPT=script_path,
               PORT_LEVEL_TRACE=trace)
    # A fresh save; the way to the level (title, attract demos, world map)
    # takes more retraces than the harness's direct start.
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", os.path.join(tmp, "fresh.eep"),
                           "--frames", str(2 * RETRACES), image],
                          capture_output=True, text=True, env=env, timeout=900)
    with open(trace) as f:
        rows = [tuple(int(v) for v in line.split(",")) for line in f.read().splitlines()]
    return done, rows


class VehicleCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        harness, harness_rows, _t, _p = run(cls.tmp.name, "vehicle", script())
        cls.runs = [(harness, harness_rows), run_program(cls.tmp.name)]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_runs_end(self):
        for done, _rows in self.runs:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])

    def test_turn_walk_and_enter(self):
        for _done, rows in self.runs:
            with self.subTest(run=_done.args[0]):
                self.turn_walk_and_enter(rows)

    def test_leave_and_walk_out(self):
        for _done, rows in self.runs:
            with self.subTest(run=_done.args[0]):
                self.leave_and_walk_out(rows)

    def turn_walk_and_enter(self, rows):
        self.assertTrue(rows, "no trace lines")
        vehicle = placed_spheres(VEHICLE_KIND, VEHICLE, 0, True)
        walker = Walker(*DRIVER)
        entered = bounds_met = None
        ties = 0
        for k, row in enumerate(rows):
            if k > 0:
                walker.update(*pad_of(rows[k - 1][0]))
            if rows[k - 1][0] == WALK_FROM - 1 and k > 0:
                self.assertEqual(walker.heading, 980)
            pairs = sphere_test(walker, vehicle) or []
            if pairs and bounds_met is None:
                bounds_met = k
            overlaps = [(v, reach) for v, reach in pairs if v > 0]
            if overlaps:
                self.assertEqual(row[2], 8, "frame %d: the spheres overlap" % row[0])
                # The touch's response has turned and slowed him already.
                self.assertEqual((row[1],) + row[3:6], (0, walker.x, walker.y, walker.z), "frame %d" % row[0])
                # Less than one unit of radius: a reach one shorter misses.
                self.assertTrue(all(v <= 2 * reach - 1 for v, reach in overlaps), overlaps)
                entered = k
                break
            self.assertEqual(row[2], 0, "frame %d: no spheres overlap" % row[0])
            expected = (0, walker.x, walker.y, walker.z, walker.heading, walker.heading, walker.speed, 0, 0, 0)
            if k == 0:
                # Before the first update: the place the vehicle's spawn published.
                expected = (0,) + VEHICLE + (0, 0, 0, 0, 0, 0)
            self.assertEqual((row[1],) + row[3:12], expected, "frame %d" % row[0])
            self.assertEqual((row[12], row[13]), OPEN, "frame %d" % row[0])
            ties += sum(v == 0 for v, _reach in pairs)
        self.assertIsNotNone(entered, "the driver never touched the vehicle")
        self.assertGreater(rows[entered][0], WALK_FROM)
        # The bounds alone meet long before, and on the way a pair's reach
        # equals its distance (no overlap): a test that differs by one unit
        # either way enters on another frame.
        self.assertLess(bounds_met, entered - 20)
        self.assertEqual(ties, 1)
        following = rows[entered + 1]
        self.assertEqual(following[1:6], (8, 8) + VEHICLE)
        self.assertEqual(following[8], 0)

    def leave_and_walk_out(self, rows):
        self.assertGreater(rows[-1][0] if rows else 0, LEAVE_AT + 80, "the trace ends too early")
        at = next(k for k, row in enumerate(rows) if row[0] == LEAVE_AT)
        self.assertEqual(rows[at][1:6], (8, 8) + VEHICLE, "in the vehicle when Z is pressed")
        x, y, z = VEHICLE
        for k in range(1, 21):
            row = rows[at + k]
            speed = 0 if k == 20 else 80
            self.assertEqual((row[1],) + row[3:9], (0, x, y, z + WALK_STEP * k, 0, 0, speed), "step %d" % k)
        self.assertEqual(z + WALK_STEP * 20, z + EXIT_DISTANCE)
        for row in rows[at + 21:at + 81]:
            self.assertEqual((row[1],) + row[3:9], (0, x, y, z + EXIT_DISTANCE, 0, 0, 0), "frame %d" % row[0])


if __name__ == "__main__":
    unittest.main()
