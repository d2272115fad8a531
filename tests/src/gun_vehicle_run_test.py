"""Level 13 of the synthetic image through the program: the driver enters
the kind-10 gun vehicle at once, its ammunition pickup behind him gives 10
shells, and R held in script frames 30-60 fires at the box building ahead.

The run: PORT_LEVEL=13, PORT_AUTOSTART=2, the script, PORT_GFX_STRICT=1, the
level trace, the sound trace, the digest, the pace file and pictures. G is
the first trace line with currentDigger 10; a trace line holds the state its
frame's read found, so what frame n's update did shows on line n + 1 and its
sounds carry frame n.
- Ammunition: 10 from G on; each shot (sound 3) takes one, a shot every six
  frames while R is held (a gap of 5 frames between shots): shots at 30, 36,
  ..., 60 leave 4.
- While the first shell flies its trail (effect row 20) starts every frame;
  it bursts (row 19, sound 16) on the frame its strike takes the box's one
  part (toughness 1, strength 420) to damage 100: the building falls and
  levelPoints rises by its 800 points, once.
- The shell is drawn in its primitive colour, red = its brightness (green and
  blue 0) from its second frame on: brightness 255 at launch less 25 a
  frame, so the pictures after a shot show 205, 180, 155, 130, 105 (widened
  from 5 bits: 206, 181, 156, 132, 107), each on the picture after the one
  before; none of them (at most a few stray pixels of the building's shading)
  before the first shot.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from explosives_run_test import digest_frames  # noqa: E402

RETRACES = 1360
SHOTS_FROM = 1100
R_HELD = (30, 60)
MODE_PLAY = 0x4
DIGGER, POINTS = 1, 14
DESTROYED, DAMAGE = 21, 22
EFFECTS = slice(24, 40)
FIRE, BURST = 3, 16
TRAIL_ROW, BURST_ROW = 20, 19
SHELL_STRENGTH, TOUGHNESS, BUILDING_POINTS = 420, 1, 800


def widened(value):
    v = value >> 3
    return v << 3 | v >> 2


# The shell's brightness on the pictures from its second frame on.
BRIGHTNESS = [255 - 25 * k for k in range(2, 7)]
SHELL_REDS = [widened(b) for b in BRIGHTNESS]


def run(folder):
    script = os.path.join(folder, "gun.script")
    with open(script, "w") as f:
        f.write("%d %d 10 0 0\n" % R_HELD)
    save = os.path.join(folder, "gun.eep")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "make", save], check=True,
                   capture_output=True)
    files = {"PORT_LEVEL_TRACE": "gun.trace", "PORT_SOUND_TRACE": "gun.sounds", "PORT_PACE": "gun.pace",
             "PORT_DIGEST": "gun.digest"}
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="13", PORT_GFX_STRICT="1",
               PORT_LEVEL_SCRIPT=script, PORT_SHOT_EVERY="1", PORT_SHOT_FROM=str(SHOTS_FROM), **files)
    os.makedirs(os.path.join(folder, "p"), exist_ok=True)
    image = make_synthetic_image(os.path.join(folder, "synthetic.z64"))
    done = subprocess.run([os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(RETRACES),
                           "--save", save, "--screenshot", os.path.join("p", "p"), image],
                          capture_output=True, text=True, env=env, cwd=folder, timeout=900)
    out = {"result": done}
    for key, path in files.items():
        with open(os.path.join(folder, path), "rb") as f:
            out[key] = f.read().decode()
    return out


def digest_ammunition(text):
    """Kind 10's ammunition by level frame of level 13 in play."""
    return {frame: int(keys["ammo"].split(",")[0])
            for frame, keys in digest_frames(text, 13).items() if "ammo" in keys}


def shell_reds(path):
    """The picture's pixels of pure red (green and blue 0) by red value."""
    with open(path, "rb") as f:
        data = f.read()
    pixels = data[struct.unpack_from("<I", data, 10)[0]:]
    counts = {}
    for red in SHELL_REDS:
        counts[red] = pixels.count(bytes([0, 0, red]))
    return counts


class GunVehicleRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = run(cls.tmp.name)
        cls.rows = [tuple(int(v) for v in line.split(",")) for line in cls.out["PORT_LEVEL_TRACE"].splitlines()]
        cls.sounds = [tuple(int(v) for v in line.split(",")) for line in cls.out["PORT_SOUND_TRACE"].splitlines()]
        pace = [line.split(",") for line in cls.out["PORT_PACE"].splitlines()[1:]]
        cls.read_retrace = [int(r[1]) for r in pace if int(r[3], 16) == MODE_PLAY]
        cls.g = next(k for k, r in enumerate(cls.rows) if r[DIGGER] == 10)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def frame_of(self, line):
        return self.rows[line][0]

    def line_of(self, frame):
        return next(k for k in range(self.g, len(self.rows)) if self.rows[k][0] == frame)

    def sound_frames(self, sound):
        return [f for f, s in self.sounds if s == sound]

    def test_the_run_ends_well(self):
        self.assertEqual(self.out["result"].returncode, 0, self.out["result"].stderr[-2000:])

    def test_each_shot_takes_one_of_the_pickups_ten(self):
        shots = [f for f in self.sound_frames(FIRE) if R_HELD[0] <= f <= R_HELD[1]]
        self.assertEqual(shots, list(range(R_HELD[0], R_HELD[1] + 1, 6)))
        ammunition = digest_ammunition(self.out["PORT_DIGEST"])
        self.assertEqual(ammunition[R_HELD[0]], 10)
        for k, shot in enumerate(shots):
            self.assertEqual(ammunition[shot + 1], 10 - (k + 1), shot)
        self.assertEqual(ammunition[R_HELD[1] + 10], 10 - len(shots))

    def test_the_first_shell_trails_then_bursts_on_the_part_it_takes(self):
        burst = self.sound_frames(BURST)[0]
        self.assertGreater(burst, R_HELD[0])
        hit = self.line_of(burst + 1)
        for line in range(self.line_of(R_HELD[0] + 1), hit):
            effects = self.rows[line][EFFECTS]
            self.assertIn(TRAIL_ROW, effects, line)
            self.assertNotIn(BURST_ROW, effects, line)
            self.assertEqual(self.rows[line][DAMAGE], 0, line)
        self.assertIn(BURST_ROW, self.rows[hit][EFFECTS])
        self.assertEqual(self.rows[hit][DAMAGE], min(SHELL_STRENGTH // TOUGHNESS, 100))
        self.assertEqual(self.rows[hit][DESTROYED], 1)
        points = [r[POINTS] for r in self.rows[self.g:]]
        self.assertEqual(points[0], 0)
        self.assertEqual(sorted(set(points)), [0, BUILDING_POINTS])
        self.assertEqual(self.rows[hit][POINTS], BUILDING_POINTS)
        self.assertEqual(self.rows[hit - 1][POINTS], 0)

    def picture(self, line):
        return os.path.join(self.tmp.name, "p", "p%05d.bmp" % (self.read_retrace[line] + 2))

    def test_the_shell_darkens_on_its_pictures(self):
        fire = self.line_of(R_HELD[0] + 1)
        for line in range(fire - 8, fire):
            self.assertLess(max(shell_reds(self.picture(line)).values()), 20, line)
        first = next(k for k in range(fire, fire + 4) if shell_reds(self.picture(k))[SHELL_REDS[0]] > 100)
        for k, red in enumerate(SHELL_REDS):
            counts = shell_reds(self.picture(first + k))
            self.assertGreater(counts[red], 100, (k, counts))
            for other in SHELL_REDS:
                if other != red:
                    self.assertLess(counts[other], 100, (k, counts))


if __name__ == "__main__":
    unittest.main()
