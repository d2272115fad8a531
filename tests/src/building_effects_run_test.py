"""Level 5 of the synthetic image through the program: the driver walks off
the platform as on level 1 and, falling, rams the two buildings that meet
under him: part 3 of model 14 (T, the topple flag; a post of height 70),
model 183 (C, a collapse kind, one part, top 60) and then T's part 1 (its
lowest part, height 30; part 2, of height 150, rests on it).

The runs: PORT_LEVEL=5, PORT_AUTOSTART=2, a script of stick y 80 from frame
5, the level trace (whose tail holds the two toppling slots, the four dust
timers and the collapse) and a picture at every retrace from 1500 on. A
trace line holds what the frames before it left; C is the first line with
C's part at 100, S the first with T's part 1 at 100. Expected values come
from the buildings' rules:
- T's part 3 goes down first and topples not (it is not T's lowest part);
- the toppling slot (T): from line S, part 2 falling, drawn at the angles 1,
  17, 48, 94, 155, 231, 322, 428, 549, 685, 836 (its tilt), then five times
  at 1002 (tilt + speed, the over-limit count 1 to 5), and in its
  seventeenth frame it ends (active 0, cooldown 3) undrawn; the second slot
  stays idle; part 2 lands at fall time 19 (30000 t t reaching 150 x 65536),
  and from then on, with no part falling, the slots no longer move on (the
  cooldown stays at 1);
- no dust for T; C's one cloud from line C at alpha 235, 215, ..., 15, then
  gone;
- the collapse (C): from line C its depth 16, 48, 96, ... (the step growing
  by 16) while below its part top x 32 less its y (C stands at y 10, its
  top at 60 + 10: 70 x 32 - 320), the shaking flag set; in the frame it
  reaches 1920 it ends (cooldown 3, then 2, 1, 0), the flag clear;
- the level's points rise by C's 700 in line C and by T's 1200 in line S;
- pictures: against a control image with T's topple flag cleared the
  pictures are the same until part 3 goes down, differ from line S in every
  line the toppling slot is drawn and are the same again from the line it
  ends; against one with C under model 182 (no collapse kind) they differ in
  every line the collapse sinks and are the same before and after. A line's
  picture is the one presented two retraces after its read;
- two runs give identical traces, pace files and pictures.
"""
import copy
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

LEVEL = 5
RETRACES = 1800
SHOTS_FROM = 1500
WALK_FROM = 5
MODE_PLAY = 0x4
TOPPLE_ANGLES = [1, 17, 48, 94, 155, 231, 322, 428, 549, 685, 836]
OVER_LIMIT_ANGLE, OVER_LIMIT_DRAWS = 1002, 5
COOLDOWN = 3
DUST_ALPHAS = list(range(235, 0, -20))
C_TOP, C_Y = 60, 10
PART2_HEIGHT = 150
C_POINTS, T_POINTS = 700, 1200
PLAIN_MODEL = 182

# Trace columns: T (model 14) destroyed, three damages, three falling
# values; C (model 183) destroyed, damage, falling; 16 effect slots, debris
# and particles; then the buildings' effects.
POINTS = 14
T_DAMAGE1, T_DAMAGE2, T_DAMAGE3, T_FALLING2 = 22, 23, 24, 26
C_DAMAGE = 29
TOPPLE = [slice(49, 54), slice(54, 59)]  # active, tilt, speed, over-limit, cooldown
DUST = slice(59, 63)
COLLAPSE_ACTIVE, COLLAPSE_DEPTH, COLLAPSE_COOLDOWN, SHAKING = 63, 64, 65, 66
LINE_LENGTH = 67


def image_with(models, buildings=None):
    """The synthetic image with make_image's building models (name -> (model
    description, table entry)) and level 5's buildings replaced."""
    saved = dict(make_image.BUILDING_MODELS), list(make_image.MODEL_TABLE_ENTRIES)
    saved_level = make_image.LEVEL_DESCRIPTIONS[LEVEL]
    try:
        for number, model in models.items():
            name = "model_%03d" % number
            make_image.BUILDING_MODELS[name], make_image.BUILDING_MODELS[name + "_dl"] = \
                make_image.building_model_image(model)
            make_image.MODEL_TABLE_ENTRIES[number] = name
            make_image.MODEL_TABLE_ENTRIES[number + 1] = "model_%03d" % (number + 1)
        if buildings is not None:
            make_image.LEVEL_DESCRIPTIONS[LEVEL] = dict(saved_level, buildings=buildings)
        return make_image.build()
    finally:
        make_image.BUILDING_MODELS.clear()
        make_image.BUILDING_MODELS.update(saved[0])
        make_image.MODEL_TABLE_ENTRIES[:] = saved[1]
        make_image.LEVEL_DESCRIPTIONS[LEVEL] = saved_level


def no_topple_image():
    model = copy.deepcopy(make_image.BUILDING_MODEL_14)
    model["head"] = model["head"][:5] + (0,) + model["head"][6:]
    return image_with({make_image.TOPPLE_MODEL: model})


def no_collapse_image():
    buildings = [b if b[3] != make_image.COLLAPSE_MODEL else b[:3] + (PLAIN_MODEL,) + b[4:]
                 for b in make_image.LEVEL_DESCRIPTIONS[LEVEL]["buildings"]]
    return image_with({PLAIN_MODEL: make_image.BUILDING_MODEL_183}, buildings)


def run(folder, name, image_bytes):
    image = os.path.join(folder, name + ".z64")
    with open(image, "wb") as f:
        f.write(image_bytes)
    with open(os.path.join(folder, "walk"), "w") as f:
        f.write("%d 100000 0 0 80\n" % WALK_FROM)
    files = {"PORT_LEVEL_TRACE": name + ".trace", "PORT_PACE": name + ".pace"}
    os.makedirs(os.path.join(folder, name))
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(LEVEL), PORT_GFX_STRICT="1",
               PORT_LEVEL_SCRIPT="walk", PORT_SHOT_EVERY="1", PORT_SHOT_FROM=str(SHOTS_FROM), **files)
    done = subprocess.run([os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(RETRACES),
                           "--save", name + ".eep", "--screenshot", os.path.join(name, "p"), image],
                          capture_output=True, text=True, env=env, cwd=folder, timeout=600)
    out = {"done": done, "folder": os.path.join(folder, name)}
    for key, path in files.items():
        with open(os.path.join(folder, path), "rb") as f:
            out[key] = f.read()
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].decode().splitlines()]
    pace = [line.split(",") for line in out["PORT_PACE"].decode().splitlines()[1:]]
    out["read_retrace"] = [int(r[1]) for r in pace if int(r[3], 16) == MODE_PLAY]
    return out


def picture(r, line):
    with open(os.path.join(r["folder"], "p%05d.bmp" % (r["read_retrace"][line] + 2)), "rb") as f:
        return f.read()


class BuildingEffectsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        image = make_image.build()
        cls.runs = [run(cls.tmp, "run%d" % k, image) for k in range(2)]
        cls.no_topple = run(cls.tmp, "no_topple", no_topple_image())
        cls.no_collapse = run(cls.tmp, "no_collapse", no_collapse_image())
        cls.rows = cls.runs[0]["rows"]
        cls.c = next(k for k, r in enumerate(cls.rows) if r[C_DAMAGE] == 100)
        cls.s = next(k for k, r in enumerate(cls.rows) if r[T_DAMAGE1] == 100)
        cls.post = next(k for k, r in enumerate(cls.rows) if r[T_DAMAGE3] == 100)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_every_run_ends_and_two_runs_repeat_byte_for_byte(self):
        for r in self.runs + [self.no_topple, self.no_collapse]:
            self.assertEqual(r["done"].returncode, 0, r["done"].stderr[-2000:])
        for key in ("PORT_LEVEL_TRACE", "PORT_PACE"):
            self.assertEqual(self.runs[0][key], self.runs[1][key], key)
        names = sorted(os.listdir(self.runs[0]["folder"]))
        self.assertEqual(names, sorted(os.listdir(self.runs[1]["folder"])))
        self.assertGreater(len(names), 250)
        for name in names:
            with open(os.path.join(self.runs[0]["folder"], name), "rb") as a, \
                    open(os.path.join(self.runs[1]["folder"], name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual({len(r) for r in self.rows}, {LINE_LENGTH})

    def test_the_lowest_part_topples_by_the_angles_then_five_times_at_1002_and_ends_in_frame_17(self):
        rows, s = self.rows, self.s
        # Part 3, not the lowest, went down before, toppling not.
        self.assertLess(self.post, self.c)
        self.assertLess(self.c, s)
        # Part 1 goes down while part 2 stands, which then falls.
        self.assertEqual(rows[s][T_DAMAGE2], 0)
        self.assertNotEqual(rows[s][T_FALLING2], 0)
        for r in rows[:s]:
            self.assertEqual(r[TOPPLE[0]], (0, 0, 0, 0, 0), r[0])
        drawn = []
        for k in range(len(TOPPLE_ANGLES) + OVER_LIMIT_DRAWS):
            active, tilt, speed, over, cooldown = rows[s + k][TOPPLE[0]]
            self.assertEqual((active, cooldown), (1, 0), k)
            self.assertNotEqual(rows[s + k][T_FALLING2], 0, k)
            if k < len(TOPPLE_ANGLES):
                self.assertEqual(over, 0, k)
            else:
                self.assertEqual(over, k - len(TOPPLE_ANGLES) + 1, k)
            drawn.append(tilt if over == 0 else tilt + speed)
        self.assertEqual(drawn, TOPPLE_ANGLES + [OVER_LIMIT_ANGLE] * OVER_LIMIT_DRAWS)
        end = s + len(TOPPLE_ANGLES) + OVER_LIMIT_DRAWS
        self.assertEqual(rows[end][TOPPLE[0]][0], 0)
        self.assertEqual(rows[end][TOPPLE[0]][4], COOLDOWN)
        self.assertEqual(rows[end + 1][TOPPLE[0]][4], COOLDOWN - 1)
        for r in rows[end:]:
            self.assertEqual(r[TOPPLE[0]][0], 0, r[0])
        # The slots move on only in frames in which some part falls: the
        # cooldown stops where it stands once part 2 has landed.
        landed = next(k for k in range(s, len(rows)) if rows[k][T_FALLING2] == 0)
        self.assertEqual(rows[landed][TOPPLE[0]][4], COOLDOWN - (landed - end))
        self.assertGreater(rows[landed][TOPPLE[0]][4], 0)
        for r in rows[landed:]:
            self.assertEqual(r[TOPPLE[0]][4], rows[landed][TOPPLE[0]][4], r[0])
        for r in rows:
            self.assertEqual(r[TOPPLE[1]], (0, 0, 0, 0, 0), r[0])

    def test_the_resting_part_falls_until_it_has_dropped_its_height(self):
        rows, s = self.rows, self.s
        landing = next(t for t in range(1, 100) if 30000 * t * t >= PART2_HEIGHT * 65536)
        for t in range(1, landing):
            self.assertNotEqual(rows[s + t - 1][T_FALLING2], 0, t)
            self.assertEqual(rows[s + t - 1][T_DAMAGE2], 0, t)
        self.assertEqual((rows[s + landing - 1][T_FALLING2], rows[s + landing - 1][T_DAMAGE2]), (0, 100))

    def test_only_the_building_without_the_topple_flag_raises_dust(self):
        rows, c = self.rows, self.c
        self.assertLess(c, self.s)
        for r in rows[:c]:
            self.assertEqual(r[DUST], (0, 0, 0, 0), r[0])
        for k, alpha in enumerate(DUST_ALPHAS):
            self.assertEqual(rows[c + k][DUST], (alpha, 0, 0, 0), k)
        for r in rows[c + len(DUST_ALPHAS):]:
            self.assertEqual(r[DUST], (0, 0, 0, 0), r[0])
        # Without the flag each of T's parts that goes down gets a cloud of
        # its own (part 3's, C's, part 1's in slot order) and none topples.
        control = self.no_topple["rows"]
        self.assertEqual(control[self.s][DUST], (DUST_ALPHAS[self.s - self.post], DUST_ALPHAS[self.s - c],
                                                 DUST_ALPHAS[0], 0))
        for r in control:
            self.assertEqual(r[TOPPLE[0]][0], 0, r[0])

    def test_the_collapse_sinks_by_growing_steps_to_the_part_top_shaking(self):
        rows, c = self.rows, self.c
        # The part top moved with C to its place, less C's height there.
        target = (C_TOP + C_Y) * 32 - C_Y * 32
        for r in rows[:c]:
            self.assertEqual(r[COLLAPSE_ACTIVE:SHAKING + 1], (0, 0, 0, 0), r[0])
        depth, step, k = 0, 0, 0
        while True:
            step += 16
            depth += step
            row = rows[c + k]
            if depth >= target:
                break
            self.assertEqual(row[COLLAPSE_ACTIVE:SHAKING + 1], (1, depth, 0, 1), k)
            k += 1
        self.assertEqual(depth, target)
        self.assertEqual(k, 14)
        for n, cooldown in enumerate((COOLDOWN, 2, 1, 0, 0)):
            self.assertEqual(rows[c + k + n][COLLAPSE_ACTIVE:SHAKING + 1], (0, depth, cooldown, 0), n)
        # C under a number of no collapse kind goes down without sinking.
        for r in self.no_collapse["rows"]:
            self.assertEqual(r[COLLAPSE_ACTIVE], 0, r[0])
        self.assertEqual(self.no_collapse["rows"][c][C_DAMAGE], 100)

    def test_the_points_of_both_buildings_count_once(self):
        rows, c, s = self.rows, self.c, self.s
        self.assertEqual([r[POINTS] for r in rows[:c]], [0] * c)
        self.assertEqual({r[POINTS] for r in rows[c:s]}, {C_POINTS})
        self.assertEqual({r[POINTS] for r in rows[s:]}, {C_POINTS + T_POINTS})

    def effect_lines(self, control, column, start):
        """Lines whose pictures differ from the control's and lines in which
        the effect (its active flag in column) runs, from start to past the
        effect's end; the lines with pictures before the first part goes
        down are the same."""
        main = self.runs[0]
        first = next(k for k, t in enumerate(main["read_retrace"]) if t + 2 >= SHOTS_FROM)
        for line in range(first, self.post):
            self.assertEqual(picture(main, line), picture(control, line), line)
        differing = [line for line in range(start, self.s + 30) if picture(main, line) != picture(control, line)]
        active = [line for line in range(start, self.s + 30) if self.rows[line][column] == 1]
        return differing, active

    def test_the_pictures_show_the_toppling_part_exactly_while_it_is_drawn(self):
        self.assertEqual(self.no_topple["read_retrace"], self.runs[0]["read_retrace"])
        # (Before S the control's cloud of part 3 differs too.)
        differing, active = self.effect_lines(self.no_topple, TOPPLE[0].start, self.s)
        self.assertEqual(len(active), len(TOPPLE_ANGLES) + OVER_LIMIT_DRAWS)
        self.assertEqual(differing, active)

    def test_the_pictures_show_the_sinking_part_exactly_while_it_sinks(self):
        self.assertEqual(self.no_collapse["read_retrace"], self.runs[0]["read_retrace"])
        differing, active = self.effect_lines(self.no_collapse, COLLAPSE_ACTIVE, self.post)
        self.assertEqual(len(active), 14)
        self.assertEqual(differing, active)


if __name__ == "__main__":
    unittest.main()
