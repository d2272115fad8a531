"""The attract cycle on the synthetic image, through the real program in a
default run (headless, deterministic): every demo plays its sequence's level
for at least the frames its entries give before its fade, two runs give the
same pace file, and during demo 1 the "PRESS START" caption blinks with the
retrace count.

The expected values are read from the image's demo file, independently of
the program: the gzip member at ROM 0x6A9F10, sequences of a 12-byte head
(u16 entry count at 8, level at 10), 1024 five-byte entries (buttons u16,
repeat count), an s16 block size at 5132 and the block from 5134. Entries 0
to the count are played, each count + 1 frames; a buttons word with 0x40 or
0x80 is a method marker and takes no frame. The demo counter runs 0..8 from
the attract reset, one demo per mode-0x2 stretch (the story screens between
do not count). The caption shows while the retrace count mod 50 is 21 or
more: 29 retraces on, 21 off (a frame takes two retraces, so a run may be a
retrace longer or shorter). The mode's picture 1 lies over the caption's
band at half strength until it has slid up (mode frame 107: 60 frames still,
32 fading picture 0, 15 sliding from y 165 to 16), and the caption is drawn
under it, so the blink is read from frame 110 to the pop-up. A bad demo file (the builder's option) has each
sequence refused with its warning while the attract goes on."""
import csv
import os
import re
import struct
import subprocess
import sys
import unittest
import zlib

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from level_run_test import bmp_pixel  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")

DEMO_FILE_ROM = 0x6A9F10
DEMO_FILE_BYTES = 13536
DEMO_BLOCK_AT = 5134
ATTRACT_DEMOS = 9
MODE_ATTRACT = 0x2
# Long enough for demos 0 to 8 and the story screens between them.
RETRACES = 9500
# The fade after a demo's last entry: 0.25 s, a few frames.
FADE_FRAMES = 20
# The caption's band and the frames of demo 1 before its pop-up (frame 180),
# from the first frame after picture 1 has left the band.
BAND = (196, 222)
CAPTION_FRAMES = 175
PICTURE_GONE_FRAMES = 110
# Frames of demo 0 by which the credits image has faded in whole.
CREDITS_FADE_FRAMES = 12
LEVEL_LINE = re.compile(r"^level: (\d+): ", re.M)


def demo_sequences(image):
    """(level, frames) of each sequence of the image's demo file."""
    with open(image, "rb") as f:
        f.seek(DEMO_FILE_ROM)
        member = f.read(DEMO_FILE_BYTES)
    data = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(member)
    out = []
    at = 0
    while at + DEMO_BLOCK_AT <= len(data):
        count = struct.unpack_from(">H", data, at + 8)[0]
        level = data[at + 10]
        frames = 0
        for k in range(count + 1):
            buttons, repeat = struct.unpack_from(">HB", data, at + 12 + 5 * k)
            if not buttons & 0xC0:
                frames += repeat + 1
        out.append((level, frames))
        at += DEMO_BLOCK_AT + struct.unpack_from(">h", data, at + 5132)[0]
    return out


def run(image, pace, *options, env_extra=None, frames=RETRACES):
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_PACE=pace)
    env.update(env_extra or {})
    return subprocess.Popen([PROGRAM, "--headless", "--deterministic", "--frames", str(frames), *options, image], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)


def attract_stretches(pace):
    """(first retrace, last mode frame, complete) of each mode-0x2 stretch:
    a new stretch starts where the mode changes or its frame count drops."""
    with open(pace, newline="") as f:
        rows = [(int(r["retraces"]), int(r["frames"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
    stretches = []
    previous = None
    for retrace, frame, mode in rows:
        new = previous is None or mode != previous[1] or frame < previous[0]
        if new and stretches and stretches[-1][2] is None:
            stretches[-1][2] = True
        if mode == MODE_ATTRACT:
            if new:
                stretches.append([retrace, frame, None])
            stretches[-1][1] = frame
        previous = (frame, mode)
    return [(s[0], s[1], bool(s[2])) for s in stretches]


def white_in_band(path):
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) & ~3
    white = b"\xff\xff\xff"
    for y in range(BAND[0], BAND[1] + 1):
        at = offset + (height - 1 - y) * row
        line = data[at:at + width * 3]
        if any(line[3 * x:3 * x + 3] == white for x in range(width)):
            return True
    return False


class AttractRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.paces = [os.path.join(cls.tmp.name, "pace%d.csv" % n) for n in range(2)]
        runs = [run(cls.image, pace, "-v", "--save", pace + ".eep") for pace in cls.paces]
        cls.logs = [r.communicate(timeout=600)[1] for r in runs]
        cls.codes = [r.returncode for r in runs]
        cls.sequences = demo_sequences(cls.image)
        cls.stretches = attract_stretches(cls.paces[0])

    def test_the_runs_end_cleanly_and_give_the_same_pace_file(self):
        self.assertEqual(self.codes, [0, 0], self.logs[0][-2000:])
        with open(self.paces[0], "rb") as a, open(self.paces[1], "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_every_demo_plays_its_level_for_its_frames_before_its_fade(self):
        self.assertGreaterEqual(len(self.sequences), ATTRACT_DEMOS)
        complete = [s for s in self.stretches if s[2]]
        self.assertGreaterEqual(len(complete), ATTRACT_DEMOS, self.stretches)
        for n in range(ATTRACT_DEMOS):
            _start, last_frame, _complete = self.stretches[n]
            frames = self.sequences[n][1]
            self.assertGreaterEqual(last_frame, frames, n)
            self.assertLessEqual(last_frame, frames + FADE_FRAMES, n)
        # Each demo sets its sequence's level up (one set-up per demo).
        levels = [int(n) for n in LEVEL_LINE.findall(self.logs[0])]
        self.assertEqual(levels[:ATTRACT_DEMOS], [level for level, _frames in self.sequences[:ATTRACT_DEMOS]])

    def test_press_start_blinks_during_demo_1(self):
        start = self.stretches[1][0]
        first = start + 2 * PICTURE_GONE_FRAMES
        shots = os.path.join(self.tmp.name, "shot")
        done = run(self.image, os.path.join(self.tmp.name, "pace_shots.csv"), "--renderer", "sw",
                   "--screenshot", shots, "--save", shots + ".eep", frames=start + 2 * CAPTION_FRAMES,
                   env_extra={"PORT_SHOT_EVERY": "1", "PORT_SHOT_FROM": str(first)})
        _out, err = done.communicate(timeout=600)
        self.assertEqual(done.returncode, 0, err[-2000:])
        runs = []
        for retrace in range(first, start + 2 * CAPTION_FRAMES):
            on = white_in_band("%s%05d.bmp" % (shots, retrace))
            if runs and runs[-1][0] == on:
                runs[-1][1] += 1
            else:
                runs.append([on, 1, retrace])
        # It blinks all through: no run, even one cut by the range, is long.
        self.assertLessEqual(max(length for _shown, length, _start in runs), 30, runs)
        # Whole runs only: not the first and last, cut by the range.
        whole = runs[1:-1]
        on = [length for shown, length, _start in whole if shown]
        off = [length for shown, length, _start in whole if not shown]
        # 130 retraces hold two whole periods of 50.
        self.assertGreaterEqual(len(on), 2, runs)
        self.assertGreaterEqual(len(off), 2, runs)
        for length in on:
            self.assertIn(length, (28, 29, 30), runs)
        for length in off:
            self.assertIn(length, (20, 21, 22), runs)
        # Locked to the retrace count: every run of a kind starts at the
        # same point of the 50-retrace cycle, give or take a frame.
        for shown in (True, False):
            phases = sorted(start % 50 for kind, _length, start in whole if kind == shown)
            self.assertLessEqual(phases[-1] - phases[0], 2, runs)

    def test_demo_0_fades_the_credits_image_in_over_the_scene(self):
        # The image: 64 x 32 texels, red (row // 8) * 8 + 7, green 31, blue 20
        # in five bits, its first 20 columns clear, drawn four times its size
        # from (32, 56); its alpha is the fade: 0, then 64 more a frame while
        # at most 190, then 255.
        start = self.stretches[0][0]
        last = start + 2 * CREDITS_FADE_FRAMES
        shots = os.path.join(self.tmp.name, "credits")
        done = run(self.image, os.path.join(self.tmp.name, "pace_credits.csv"), "--renderer", "sw",
                   "--screenshot", shots, "--save", shots + ".eep", frames=last,
                   env_extra={"PORT_SHOT_EVERY": "1", "PORT_SHOT_FROM": str(start)})
        _out, err = done.communicate(timeout=600)
        self.assertEqual(done.returncode, 0, err[-2000:])

        def expand(v):
            return (v << 3) | (v >> 2)

        final = "%s%05d.bmp" % (shots, last)
        for band in range(4):
            y = 56 + 32 * band + 16
            for x in (112, 160, 287):
                self.assertEqual(bmp_pixel(final, x, y), (expand(8 * band + 7), 255, expand(20)), (x, y))
            # Its clear columns and the rows above it show the scene.
            self.assertNotEqual(bmp_pixel(final, 111, y), (expand(8 * band + 7), 255, expand(20)), y)
        self.assertNotEqual(bmp_pixel(final, 160, 55), (expand(7), 255, expand(20)))
        # At one point: the scene, three steps of growing strength, then the
        # image whole and held.
        seen = []
        for retrace in range(start, last + 1):
            pixel = bmp_pixel("%s%05d.bmp" % (shots, retrace), 160, 168)
            if not seen or seen[-1] != pixel:
                seen.append(pixel)
        self.assertEqual(seen[-1], (255, 255, expand(20)), seen)
        steps = seen[-4:-1]
        self.assertEqual(len(steps), 3, seen)
        greens = [g for _r, g, _b in seen[-5:]]
        self.assertEqual(greens, sorted(set(greens)), seen)

    def test_a_bad_demo_file_is_refused_sequence_by_sequence_and_the_attract_goes_on(self):
        # The builder's bad file: entry count 2000, level 200, kind 40, a
        # kind-2 block whose action byte (161) is 7, block size -5; demos 5
        # on lie past that block.
        bad = os.path.join(self.tmp.name, "bad.z64")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), "--bad-demo-file", bad],
                       check=True)
        pace = os.path.join(self.tmp.name, "pace_bad.csv")
        done = run(bad, pace, "--save", pace + ".eep", frames=4000, env_extra={"PORT_GFX_STRICT": "1"})
        _out, err = done.communicate(timeout=600)
        self.assertEqual(done.returncode, 0, err[-2000:])
        self.assertNotIn("fatal", err)
        checks = ["more than 1024 entries", "a level number of 60 or more", "a vehicle kind above 18",
                  "the vehicle block's action byte (161) is out of range",
                  "a vehicle block size outside the file", "a vehicle block size outside the file"]
        for n, check in enumerate(checks):
            self.assertIn("demo file: sequence %d refused: %s\n" % (n, check), err)
        # Each refused demo is over at once: the cycle reaches demo 4.
        stretches = attract_stretches(pace)
        self.assertGreaterEqual(len(stretches), 5, stretches)
        for _start, last_frame, _complete in stretches[:5]:
            self.assertLess(last_frame, FADE_FRAMES, stretches)


if __name__ == "__main__":
    unittest.main()
