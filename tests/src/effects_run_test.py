"""Level 4 of the synthetic image through the program: the driver walks over
the bridge, falls onto model 20 (A) as on level 1, and A's debris templates,
B's generated debris, the sprite effects, the particles and their sounds
follow; the level is still won at the switch building.

The run: PORT_LEVEL=4, PORT_AUTOSTART=2, a script of stick y 80 from frame 5,
the level trace (with its effect-slot rows, busy debris slots and live
particles), the sound trace, the pace file and a picture at every retrace
from 1600 on, twice. F is the first trace line with A's part 1 at 100. A
trace line holds the state its frame's read found, so what frame n's update
did shows in line n + 1 and its sounds carry frame n: a sound of line F's
state carries F - 1. Frame n's picture is the one presented two retraces
after its read.
- line F: effect rows 19 (T1) and 0 (T3) live, one debris slot busy (T2),
  particles live; sounds 17 and 18;
- line F + 8: A's part 2 has landed, row 8 (T4) live, sound 69;
- line F + 10: T2's row 8 started (sound 69), no debris slot busy;
- lines F + 10 to F + 29: B's two parts reach 100, levelPoints rises by 800
  once;
- up to F + 40, a generated piece's sound (16, 17, 18, 22, 24, 64 or 67);
- pictures: frames F to F + 5 hold at least 2000 orange pixels, F + 10 to
  F + 15 at least 2000 cyan ones, violet ones in the burst's first 20 frames,
  none of the three before F;
- the last line: loop_done 8 and levelWon; both runs byte-identical.

With T1's stored kind 40 the level is refused: "fatal: ..." naming level 4
and building model 20, exit status 1.
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

RETRACES = 2800
SHOTS_FROM = 1600
WALK_FROM = 5
MODE_PLAY = 0x4
# Trace columns: after the driven vehicle's byte 161 and levelLost, model 20
# (A), model 22 (B), model 56 each destroyed, two (one) damages, two (one)
# falling values; then 16 effect slots, debris, particles.
POINTS, LOOP_DONE, WON = 14, 15, 16
A_PART1, A_PART2, A_FALLING2 = 22, 23, 25
B_PART1, B_PART2 = 27, 28
EFFECTS = slice(34, 50)
DEBRIS, PARTICLES = 50, 51
# Colours as the pictures hold them (5 bits a channel widened to 8), BGR.
ORANGE, CYAN, VIOLET = bytes([0, 132, 255]), bytes([255, 255, 0]), bytes([255, 0, 132])
GENERATED_SOUNDS = {16, 17, 18, 22, 24, 64, 67}


def run(folder, name, image, pictures=True):
    files = {"PORT_LEVEL_TRACE": name + ".trace", "PORT_SOUND_TRACE": name + ".sounds", "PORT_PACE": name + ".pace"}
    with open(os.path.join(folder, "walk"), "w") as f:
        f.write("%d 100000 0 0 80\n" % WALK_FROM)
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="4", PORT_GFX_STRICT="1",
               PORT_LEVEL_SCRIPT="walk", **files)
    command = [os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(RETRACES),
               "--save", name + ".eep"]
    if pictures:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        env.update(PORT_SHOT_EVERY="1", PORT_SHOT_FROM=str(SHOTS_FROM))
        command += ["--screenshot", os.path.join(name, "p")]
    done = subprocess.run(command + [image], capture_output=True, text=True, env=env, cwd=folder, timeout=600)
    out = {"result": done}
    for key, path in files.items():
        path = os.path.join(folder, path)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[key] = f.read()
    return out


def colour_counts(path):
    with open(path, "rb") as f:
        data = f.read()
    pixels = data[struct.unpack_from("<I", data, 10)[0]:]
    # Whole pixels only: a colour's bytes may also run across two pixels.
    whole = [pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3)]
    return tuple(whole.count(c) for c in (ORANGE, CYAN, VIOLET))


class EffectsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.image = os.path.join(cls.tmp, "synthetic.z64")
        with open(cls.image, "wb") as f:
            f.write(make_image.build())
        cls.runs = [run(cls.tmp, "run%d" % k, cls.image) for k in range(2)]
        first = cls.runs[0]
        cls.rows = [tuple(int(v) for v in line.split(",")) for line in first["PORT_LEVEL_TRACE"].decode().splitlines()]
        cls.sounds = [tuple(int(v) for v in line.split(",")) for line in first["PORT_SOUND_TRACE"].decode().splitlines()]
        pace = [line.split(",") for line in first["PORT_PACE"].decode().splitlines()[1:]]
        cls.read_retrace = [int(r[1]) for r in pace if int(r[3], 16) == MODE_PLAY]
        cls.f = next(k for k, r in enumerate(cls.rows) if r[A_PART1] == 100)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def row(self, n):
        return self.rows[n]

    def sounds_at(self, frame):
        return {s for f, s in self.sounds if f == frame}

    def picture(self, frame):
        path = os.path.join(self.tmp, "run0", "p%05d.bmp" % (self.read_retrace[frame] + 2))
        return colour_counts(path)

    def test_both_runs_end_and_repeat_byte_for_byte(self):
        for r in self.runs:
            self.assertEqual(r["result"].returncode, 0, r["result"].stderr[-2000:])
        for key in ("PORT_LEVEL_TRACE", "PORT_SOUND_TRACE", "PORT_PACE"):
            self.assertEqual(self.runs[0][key], self.runs[1][key], key)
        names = sorted(os.listdir(os.path.join(self.tmp, "run0")))
        self.assertEqual(names, sorted(os.listdir(os.path.join(self.tmp, "run1"))))
        self.assertGreater(len(names), 1000)
        for name in names:
            with open(os.path.join(self.tmp, "run0", name), "rb") as a, \
                    open(os.path.join(self.tmp, "run1", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_frame_f_starts_t1_and_t3_holds_t2_and_bursts(self):
        f = self.f
        self.assertEqual(self.row(f - 1)[A_PART1], 0)
        live = self.row(f)[EFFECTS]
        self.assertIn(19, live)
        self.assertIn(0, live)
        self.assertEqual(self.row(f)[DEBRIS], 1)
        self.assertGreater(self.row(f)[PARTICLES], 0)
        self.assertTrue({17, 18} <= self.sounds_at(f - 1), self.sounds_at(f - 1))
        for k in range(f):
            self.assertEqual(self.row(k)[EFFECTS], (-1,) * 16, "line %d" % k)

    def test_part_2_lands_at_f_plus_8_and_t2_starts_at_f_plus_10(self):
        f = self.f
        self.assertEqual(self.row(f + 7)[A_FALLING2] != 0, True)
        self.assertEqual((self.row(f + 8)[A_PART2], self.row(f + 8)[A_FALLING2]), (100, 0))
        self.assertIn(8, self.row(f + 8)[EFFECTS])
        self.assertIn(69, self.sounds_at(f + 7))
        self.assertEqual(self.row(f + 9)[DEBRIS], 1)
        self.assertEqual(self.row(f + 10)[DEBRIS], 0)
        self.assertEqual(self.row(f + 10)[EFFECTS].count(8), 2)
        self.assertIn(69, self.sounds_at(f + 9))

    def test_b_goes_down_once_between_f_plus_10_and_f_plus_29(self):
        f = self.f
        self.assertEqual((self.row(f + 10)[B_PART1], self.row(f + 10)[B_PART2]), (0, 0))
        self.assertEqual((self.row(f + 29)[B_PART1], self.row(f + 29)[B_PART2]), (100, 100))
        points = [r[POINTS] for r in self.rows]
        self.assertEqual(points[f + 10], 1500)
        self.assertEqual(points[f + 29], 2300)
        rises = [b - a for a, b in zip(points, points[1:]) if b != a]
        self.assertEqual(rises, [1500, 800])
        generated = {s for frame, s in self.sounds if f + 9 <= frame <= f + 40} & GENERATED_SOUNDS
        self.assertTrue(generated, self.sounds)

    def test_pictures_show_the_effects_colours_in_their_frames(self):
        f = self.f
        for n in range(f, f + 6):
            self.assertGreaterEqual(self.picture(n)[0], 2000, "frame %d" % n)
        for n in range(f + 10, f + 16):
            self.assertGreaterEqual(self.picture(n)[1], 2000, "frame %d" % n)
        # The burst while it is near (its particles later spread out of view).
        for n in range(f, f + 20):
            if self.row(n)[PARTICLES] > 0 and self.row(n + 1)[PARTICLES] > 0:
                self.assertGreater(self.picture(n)[2], 0, "frame %d" % n)
        before = self.read_retrace[f] + 2
        for path in sorted(glob.glob(os.path.join(self.tmp, "run0", "p*.bmp"))):
            if int(os.path.basename(path)[1:6]) < before:
                self.assertEqual(colour_counts(path), (0, 0, 0), path)

    def test_the_level_is_still_won(self):
        last = self.rows[-1]
        self.assertEqual((last[LOOP_DONE], last[WON]), (8, 1))


class EffectsRefused(unittest.TestCase):
    def test_a_template_kind_past_27_is_fatal(self):
        tmp = tempfile.mkdtemp()
        try:
            model = dict(make_image.BUILDING_MODEL_20)
            templates = bytearray(model["debris_raw"])
            templates[49] = 40
            model["debris_raw"] = bytes(templates)
            saved = dict(make_image.BUILDING_MODELS)
            head, dl = make_image.building_model_image(model)
            make_image.BUILDING_MODELS["model_020"], make_image.BUILDING_MODELS["model_020_dl"] = head, dl
            try:
                data = make_image.build()
            finally:
                make_image.BUILDING_MODELS.clear()
                make_image.BUILDING_MODELS.update(saved)
            image = os.path.join(tmp, "bad.z64")
            with open(image, "wb") as f:
                f.write(data)
            out = run(tmp, "bad", image, pictures=False)
            result = out["result"]
            self.assertEqual(result.returncode, 1, result.stderr[-2000:])
            fatal = [line for line in result.stderr.splitlines() if line.startswith("fatal: ")]
            self.assertEqual(len(fatal), 1, result.stderr[-2000:])
            self.assertIn("level 4", fatal[0])
            self.assertIn("building model 20", fatal[0])
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()
