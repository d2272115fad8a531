"""Level 3 of the synthetic image through the program: the driver walks into
the kind-1 vehicle; entering it collects the ammunition pickup beside it and
lights explosive E, whose one-second fuse runs out; the bang's area damage
brings model 24 (T) down.

The run: PORT_LEVEL=3, PORT_AUTOSTART=2, a script of stick y 80 from frame 5,
PORT_GFX_STRICT=1, the level trace, the sound trace, the digest, the pace file
and a picture at every retrace from 1850 on, twice. E is the first trace line
with currentDigger 1. A trace line holds the state its frame's read found,
so the sounds of what frame n's update did carry frame n - 1 (the digest of
level frame n holds the same state as line n).
- sounds of E: 112 (the pickup) and 115 (the fuse); the digest of E:
  ammo=0,10, box=1:1, tnt=1,65600,0,45760,60;
- the fuse reads 60 - k at E + k; at E + 60 tnt's active flag is 0 and the
  bang's sound 16 plays; orange smoke (effect row 19) in the pictures of
  E + 60 to E + 65 (2000 pixels or more) and not in the ten before;
- E's colour (texture 1798 at blink 0) in the picture of E, none from E + 61;
- T's two parts reach 100 between E + 66 and E + 85, levelPoints rises by
  2000, once;
- both runs byte-identical.

With 21 explosive records the level is refused: "fatal: level 3: tntCrates:
..." and exit status 1.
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

RETRACES = 2200
SHOTS_FROM = 1300
WALK_FROM = 5
MODE_PLAY = 0x4
DIGGER, POINTS = 1, 14
T_PART1, T_PART2 = 22, 23
# Colours as the pictures hold them (5 bits a channel widened to 8), BGR.
ORANGE = bytes([0, 132, 255])
E_COLOUR = bytes([165, 0, 255])  # texture 1798, 0xF829


def widened(texel):
    c = [(texel >> 11) & 31, (texel >> 6) & 31, (texel >> 1) & 31]
    return bytes((v << 3 | v >> 2) for v in reversed(c))


def run(folder, name, image, pictures=True):
    files = {"PORT_LEVEL_TRACE": name + ".trace", "PORT_SOUND_TRACE": name + ".sounds", "PORT_PACE": name + ".pace",
             "PORT_DIGEST": name + ".digest"}
    with open(os.path.join(folder, "walk"), "w") as f:
        f.write("%d 100000 0 0 80\n" % WALK_FROM)
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="3", PORT_GFX_STRICT="1",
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


def digest_frames(text, level_played=3):
    """The digest's keys by level frame of a level in play (the last read of
    each frame)."""
    state, frames = {}, {}
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        fields = line.split()
        mode, level, frame, keys = int(fields[1], 16), int(fields[2]), int(fields[3]), fields[4:]
        if keys and keys[0] == "*":
            state, keys = {}, keys[1:]
        for pair in keys:
            key, value = pair.split("=", 1)
            if value == "~":
                state.pop(key, None)
            else:
                state[key] = value
        if mode == MODE_PLAY and level == level_played:
            frames[frame] = dict(state)
    return frames


def colour_count(path, colour):
    with open(path, "rb") as f:
        data = f.read()
    return data[struct.unpack_from("<I", data, 10)[0]:].count(colour)


class ExplosivesRun(unittest.TestCase):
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
        cls.digest = digest_frames(first["PORT_DIGEST"].decode())
        pace = [line.split(",") for line in first["PORT_PACE"].decode().splitlines()[1:]]
        cls.read_retrace = [int(r[1]) for r in pace if int(r[3], 16) == MODE_PLAY]
        cls.e = next(k for k, r in enumerate(cls.rows) if r[DIGGER] == 1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def sounds_of(self, line):
        return {s for f, s in self.sounds if f == line - 1}

    def picture(self, line, colour):
        path = os.path.join(self.tmp, "run0", "p%05d.bmp" % (self.read_retrace[line] + 2))
        return colour_count(path, colour)

    def test_both_runs_end_and_repeat_byte_for_byte(self):
        for r in self.runs:
            self.assertEqual(r["result"].returncode, 0, r["result"].stderr[-2000:])
        for key in ("PORT_LEVEL_TRACE", "PORT_SOUND_TRACE", "PORT_PACE", "PORT_DIGEST"):
            self.assertEqual(self.runs[0][key], self.runs[1][key], key)
        names = sorted(os.listdir(os.path.join(self.tmp, "run0")))
        self.assertEqual(names, sorted(os.listdir(os.path.join(self.tmp, "run1"))))
        self.assertGreater(len(names), 300)
        for name in names:
            with open(os.path.join(self.tmp, "run0", name), "rb") as a, \
                    open(os.path.join(self.tmp, "run1", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_entering_collects_the_pickup_and_lights_the_fuse(self):
        e = self.e
        self.assertTrue({112, 115} <= self.sounds_of(e), self.sounds_of(e))
        for line in range(e):
            self.assertFalse({112, 115} & self.sounds_of(line), line)
        d = self.digest[e]
        self.assertEqual(d["ammo"], "0,10")
        self.assertEqual(d["box"], "1:1")
        self.assertEqual(d["tnt"], "1,65600,0,45760,60")
        self.assertEqual(self.digest[e - 2]["box"], "1:0")

    def test_the_fuse_runs_out_in_sixty_frames(self):
        e = self.e
        # The driven vehicle may nudge the charge: its place is not checked
        # after the first frame, only its fuse.
        def lit_and_fuse(line):
            fields = self.digest[line]["tnt"].split(",")
            return fields[0], fields[4]
        for k in range(60):
            self.assertEqual(lit_and_fuse(e + k), ("1", str(60 - k)), k)
        self.assertEqual(lit_and_fuse(e + 60), ("0", "0"))
        self.assertIn(16, self.sounds_of(e + 60))
        self.assertNotIn(16, {s for f, s in self.sounds if f < e + 59})

    def test_pictures_show_e_then_its_smoke(self):
        e = self.e
        self.assertGreater(self.picture(e, E_COLOUR), 0)
        for line in range(e + 61, e + 70):
            self.assertEqual(self.picture(line, E_COLOUR), 0, line)
        for line in range(e + 60, e + 66):
            self.assertGreaterEqual(self.picture(line, ORANGE), 2000, line)
        # (a few shaded pixels of T come near the smoke's colour)
        for line in range(e + 50, e + 60):
            self.assertLess(self.picture(line, ORANGE), 100, line)

    def test_the_bang_brings_t_down_once(self):
        e = self.e
        self.assertEqual((self.rows[e + 66][T_PART1], self.rows[e + 66][T_PART2]), (0, 0))
        self.assertEqual((self.rows[e + 85][T_PART1], self.rows[e + 85][T_PART2]), (100, 100))
        points = [r[POINTS] for r in self.rows]
        rises = [b - a for a, b in zip(points, points[1:]) if b != a]
        self.assertEqual(rises, [2000])

    def test_the_colours_are_the_images(self):
        self.assertEqual(widened(make_image.EXPLOSIVE_TEXTURES[1798][1]), E_COLOUR)
        self.assertEqual(glob.glob(os.path.join(self.tmp, "run0", "*.txt")), [])


class ExplosivesRefused(unittest.TestCase):
    def test_21_explosives_are_fatal(self):
        tmp = tempfile.mkdtemp()
        saved = make_image.LEVEL_DESCRIPTIONS[3]
        try:
            level = dict(saved)
            level["explosives"] = [make_image.EXPLOSIVE_LEVEL_E] * 21
            make_image.LEVEL_DESCRIPTIONS[3] = level
            data = make_image.build()
        finally:
            make_image.LEVEL_DESCRIPTIONS[3] = saved
        try:
            image = os.path.join(tmp, "bad.z64")
            with open(image, "wb") as f:
                f.write(data)
            result = run(tmp, "bad", image, pictures=False)["result"]
            self.assertEqual(result.returncode, 1, result.stderr[-2000:])
            fatal = [line for line in result.stderr.splitlines() if line.startswith("fatal: ")]
            self.assertEqual(len(fatal), 1, result.stderr[-2000:])
            self.assertTrue(fatal[0].startswith("fatal: level 3: tntCrates: "), fatal[0])
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()
