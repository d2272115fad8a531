"""Level 5 of a synthetic image of its own through the program: a block pushed into
a required slot, then the switch (PORT_AUTOSTART=2, PORT_LEVEL=5, a save
whose player has seen the game's opening, a level script, the trace, the
digest and the sound trace).

The level has the carrier (creeping at speed 1, far from its path's end),
so the switch wins only with every required slot filled. The script drives
the kind-8 vehicle straight ahead for frames 10-45: it pushes the kind-2
block into slot A (kind 2, required); Z at frame 260 leaves the vehicle and
the stick walks the driver into the switch building.

- The first frame that leaves the block within 40 units (kind 2's snap
  radius, 3-D, whole units) of slot A's centre turns it towards the centre;
  from then on each frame brings it nearer on both axes along the line to
  the centre, until it stands on it.
- The drop, from the block's first frame on the slot's centre: y = start +
  t (bounce - 4 t), frame by frame; below the slot's floor (its y less 960)
  it lands on the floor and bounces with half of |bounce + 4 - 8 t| while
  that is above 19, else it settles. From 960 above the floor it lands at
  drop times 16, 16, 8 and 4 (bounces 62, 31, 14; settled at the fourth).
  Sound 12 sounds at the three bounces, sound 100 on the arrival.
- Run A: the driver on foot meets the switch: that frame's trace line holds
  levelWon 1, the pause request and the requested mode 0x200.
- Run B, the same script on an image whose slot B (kind 1, no block of its
  kind) is required too: the same lines up to that frame, and no win.
- Two runs of A are identical.
"""
import math
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase, run_scripted_level  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from carrier_run_test import make_save  # noqa: E402
from explosives_run_test import digest_frames  # noqa: E402

LEVEL = make_image.SLOT_LEVEL
RETRACES = 3000
SCRIPT = "10 45 8000 0 0\n260 261 2000 0 0\n300 700 0 0 80\n"
DEPTH = 960
SNAP_RADIUS = 40  # kind 2's, whole units
SETTLE = 19
MODE_OUTCOME = 0x200
KIND, REQUESTED, LEVEL_WON, PAUSE = 1, 15, 16, 17
SOUND_ARRIVE, SOUND_BOUNCE = 100, 12


def drop(start, floor):
    """(y, settled) of each frame from the block's arrival on the centre,
    and the frames (from the arrival) on which it lands."""
    out, landings, bounce, t = [], [], 0, 0
    while True:
        y = start + t * (bounce - 4 * t)
        if y >= floor:
            out.append((y, 0))
            t += 1
            continue
        landings.append(len(out))
        v = abs(bounce + 4 - 8 * t)
        if v > SETTLE:
            out.append((floor, 0))
            bounce, t, start = v // 2, 0, floor
            continue
        out.append((floor, 1))
        return out, landings


def run(folder, name, image):
    save = os.path.join(folder, name + ".eep")
    make_save(save)
    out = run_scripted_level(folder, name, image, LEVEL, SCRIPT, RETRACES,
                             {"PORT_LEVEL_TRACE": ".trace", "PORT_DIGEST": ".digest", "PORT_SOUND_TRACE": ".sounds"},
                             save)
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    out["blocks"] = {f: tuple(int(v) for v in d["blk"].split(","))
                     for f, d in digest_frames(out["PORT_DIGEST"].decode(), LEVEL).items() if "blk" in d}
    out["sounds"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_SOUND_TRACE"].decode().splitlines()]
    return out


class SlotsRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        image_a, image_b = (os.path.join(cls.tmp.name, name) for name in ("a.z64", "b.z64"))
        for path, b_required in ((image_a, 0), (image_b, 1)):
            with open(path, "wb") as f:
                f.write(make_image.build(levels={LEVEL: make_image.level_members(
                    make_image.slot_level(make_image.MINIMAL_LEVEL, b_required=b_required))}))
        cls.a = [run(cls.tmp.name, "a%d" % k, image_a) for k in range(2)]
        cls.b = run(cls.tmp.name, "b", image_b)
        slot = make_image.SLOT_LEVEL_SLOT_A
        cls.centre = (slot[0] * 32, slot[2] * 32)
        cls.floor = slot[1] * 32 - DEPTH

    def test_runs_end_and_repeat_exactly(self):
        for r in self.a + [self.b]:
            self.assertEqual(r["done"].returncode, 0, r["done"].stderr[-2000:])
        for key in ("PORT_LEVEL_TRACE", "PORT_DIGEST", "PORT_SOUND_TRACE"):
            self.assertEqual(self.a[0][key], self.a[1][key], key)

    def arrival(self, r):
        blocks = r["blocks"]
        return next(f for f in sorted(blocks) if (blocks[f][0], blocks[f][2]) == self.centre)

    def test_the_block_drops_into_the_slot_with_its_bounces(self):
        blocks = self.a[0]["blocks"]
        first = self.arrival(self.a[0])
        start = blocks[first][1]
        self.assertEqual(start, self.floor + DEPTH)
        expected, landings = drop(start, self.floor)
        self.assertEqual(landings, [16, 33, 42, 47])
        for t, (y, settled) in enumerate(expected):
            self.assertEqual(blocks[first + t], (self.centre[0], y, self.centre[1], settled), "drop frame %d" % t)
        last = max(blocks)
        self.assertGreater(last, first + len(expected) + 100)
        for f in range(first + len(expected), last + 1):
            self.assertEqual(blocks[f], (self.centre[0], self.floor, self.centre[1], 1), f)
        for f in range(min(blocks), first):
            self.assertEqual(blocks[f][3], 0, f)

    def test_within_the_snap_radius_the_block_heads_for_the_centre(self):
        blocks = self.a[0]["blocks"]
        first = self.arrival(self.a[0])
        slot = make_image.SLOT_LEVEL_SLOT_A

        def units_away(f):
            x, y, z, _s = blocks[f]
            return math.dist((x // 32, y // 32, z // 32), slot[:3])

        frames = sorted(f for f in blocks if f <= first)
        snap = next(f for f in frames if units_away(f) <= SNAP_RADIUS)
        self.assertGreater(units_away(frames[frames.index(snap) - 1]), SNAP_RADIUS)
        self.assertGreater(first - snap, 3)
        cx, cz = self.centre
        for f in range(snap, first + 1):
            (x0, _y0, z0, _s0), (x1, _y1, z1, _s1) = blocks[f - 1], blocks[f]
            self.assertLess(abs(cx - x1), abs(cx - x0), f)
            self.assertLess(abs(cz - z1), abs(cz - z0), f)
            if f > snap:
                # On the line from where it was to the centre (the step is
                # truncated to whole fine units on each axis).
                off = abs((cx - x0) * (z1 - z0) - (cz - z0) * (x1 - x0)) / math.hypot(cx - x0, cz - z0)
                self.assertLessEqual(off, 2, f)

    def test_the_bounces_and_the_arrival_sound(self):
        sounds = self.a[0]["sounds"]
        arrive = min(f for f, s in sounds if s == SOUND_ARRIVE)
        bounces = [f - arrive for f, s in sounds if s == SOUND_BOUNCE]
        self.assertEqual(bounces, [16, 33, 42])

    def test_the_switch_wins_only_with_every_required_slot_filled(self):
        rows_a, rows_b = self.a[0]["rows"], self.b["rows"]
        won = next(k for k, row in enumerate(rows_a) if row[LEVEL_WON])
        self.assertEqual(rows_a[won][KIND], 0)
        self.assertEqual(rows_a[won][LEVEL_WON:PAUSE + 1], (1, 1))
        self.assertEqual(rows_a[won][REQUESTED], MODE_OUTCOME)
        self.assertGreater(won, self.arrival(self.a[0]) + 47)
        self.assertEqual(rows_a[:won], rows_b[:won])
        self.assertEqual(rows_b[won][KIND], 0)
        self.assertGreater(len(rows_b), won + 100)
        for row in rows_b:
            self.assertEqual((row[LEVEL_WON], row[REQUESTED]), (0, 0), row[0])
        # B's block settled too: only its other required slot is missing.
        self.assertEqual(self.b["blocks"][max(self.b["blocks"])], (self.centre[0], self.floor, self.centre[1], 1))


if __name__ == "__main__":
    unittest.main()
