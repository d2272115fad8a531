"""The program's sound copy on the synthetic image: a headless, deterministic
run of 6000 retraces with --wav and the interface's log.

Expectations: the WAV layout (44-byte header, RIFF size 36 + data, 4 bytes a
frame) read back by soxi; the frames the audio interface accepted (its "ai:"
lines with fewer than two buffers pending) are the file's frames; every frame
the manager builds holds ((736 - pending + 53) & ~15) samples, at least 720,
so 720 to 784 in steps of 16; the output keeps pace with the 22047.92 Hz rate
(48681812 / 2208) within 2400 frames; two runs write the same bytes.

The music: the attract mode's tune (a sine of period 50 samples at its base
key for 1 s, an octave up for 1 s, pan 64) starts with the attract mode
(PORT_PACE's mode column, 60 retraces a second); WAV time = the first "ai:"
time - 2 frames of 736 + sample / 22047.92. The title's sound effects play
up to it, so the tune is found by its 441 Hz line: none before 0.05 s ahead
of the attract mode, at half its strength within 0.15 s after it. The
first note peaks at 22048 / 50 = 441.0 Hz, the second at 881.9 Hz (a
Goertzel scan); pan 64 gives left / right = 23026 / 23313 (the pan table's
entries 63 and 64 from the cosine series).

The title's effects (PORT_SOUND_TRACE and the WAV): sound 186's key map
names sound 190 to follow 0.2 s later, 7 semitones up (551.2 Hz, then
825.8 Hz); sound 189 starts again every 6 retraces until the title's end
stops it; the other title sounds play once.

The device: with SDL's disk driver the program logs its rate, the disk file
starts with the WAV's first two buffers, and a skew of 0.5 halves the
device's rate but not the WAV's.
"""
import csv
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import SyntheticImageCase  # noqa: E402
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
AI_LINE = re.compile(r"^ai: t=([0-9.]+) ms nfifo=(\d+) left=(\d+) new=(\d+)$", re.M)
RATE = 48681812 / 2208
RETRACES = 6000


def run(image, wav, pace, sounds):
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_PACE=pace, PORT_SOUND_TRACE=sounds)
    return subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--wav", wav,
                           "-v", "-v", "-v", image], capture_output=True, text=True, env=env, timeout=600)


def power(samples, frequency):
    c = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for v in samples:
        s1, s2 = v + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2


def peak(samples, low, high):
    """The strongest frequency between low and high: 1 Hz steps, then 0.1 Hz."""
    coarse = max(range(low, high + 1), key=lambda f: power(samples, f))
    return max((coarse + k / 10.0 for k in range(-10, 11)), key=lambda f: power(samples, f))


def amplitude(samples, frequency):
    """The amplitude of a sine at frequency in samples."""
    return 2 * math.sqrt(max(power(samples, frequency), 0.0)) / len(samples)


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples))


class AudioWav(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wavs = []
        for n in range(2):
            wav = os.path.join(cls.tmp.name, "run%d.wav" % n)
            pace = os.path.join(cls.tmp.name, "pace%d.csv" % n)
            sounds = os.path.join(cls.tmp.name, "sounds%d.csv" % n)
            done = run(cls.image, wav, pace, sounds)
            assert done.returncode == 0, done.stderr[-2000:]
            cls.wavs.append(wav)
            if n == 0:
                cls.log = done.stdout + done.stderr
                cls.pace = pace
                cls.sounds = sounds

    def test_header_and_layout(self):
        with open(self.wavs[0], "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(data[8:16], b"WAVEfmt ")
        riff, = struct.unpack_from("<I", data, 4)
        data_size, = struct.unpack_from("<I", data, 40)
        self.assertEqual(data[36:40], b"data")
        self.assertEqual(riff, 36 + data_size)
        self.assertEqual(len(data), 44 + data_size)
        if shutil.which("soxi"):
            info = {}
            for key, flag in (("rate", "-r"), ("channels", "-c"), ("bits", "-b"), ("samples", "-s")):
                info[key] = int(subprocess.run(["soxi", flag, self.wavs[0]], capture_output=True, text=True,
                                               check=True).stdout)
            self.assertEqual((info["rate"], info["channels"], info["bits"]), (22048, 2, 16))
            self.assertEqual(data_size, 4 * info["samples"])

    def test_accepted_buffers_are_the_file(self):
        lines = [(float(t), int(n), int(new)) for t, n, _, new in AI_LINE.findall(self.log)]
        accepted = [(t, new) for t, n, new in lines if n < 2]
        self.assertGreater(len(accepted), 100)
        with open(self.wavs[0], "rb") as f:
            data_size, = struct.unpack_from("<I", f.read(44), 40)
        self.assertEqual(sum(new for _, new in accepted), data_size // 4)
        self.assertEqual({new for _, new in accepted} - {720, 736, 752, 768, 784}, set())
        # The last buffer still plays after its line: compare the frames before it.
        span = (accepted[-1][0] - accepted[0][0]) / 1000
        before_last = sum(new for _, new in accepted[:-1])
        self.assertLess(abs(before_last - span * RATE), 2400, (before_last, span))

    def samples(self):
        with open(self.wavs[0], "rb") as f:
            data = f.read()[44:]
        values = struct.unpack("<%dh" % (len(data) // 2), data)
        return values[0::2], values[1::2]

    def test_attract_tune(self):
        with open(self.pace) as f:
            rows = list(csv.DictReader(f))
        attract = next(int(r["retraces"]) for r in rows if int(r["mode"], 16) == 0x2) / 60.0
        first_ai = float(AI_LINE.search(self.log).group(1)) / 1000
        left, right = self.samples()

        def sample_at(seconds):
            return int((seconds - first_ai) * RATE + 2 * 736)

        def seconds_at(sample):
            return first_ai - 2 * 736 / RATE + sample / RATE

        # The title's sound effects play up to the attract mode, so the
        # file is not silent before it: the tune is told by its 441 Hz line
        # (windows of 25 ms, 11 periods), compared with the first note's.
        width = 551
        note = amplitude(left[sample_at(attract + 0.3):sample_at(attract + 0.3) + width], 441.0)
        self.assertGreater(note, 8000)
        quiet_until = sample_at(attract - 0.05)
        louder = [seconds_at(i) for i in range(0, quiet_until - width, width)
                  if amplitude(left[i:i + width], 441.0) > note / 5]
        self.assertEqual(louder[:3], [], "the tune sounds before the attract mode")
        onset = next(i for i in range(quiet_until, len(left), 110)
                     if amplitude(left[i:i + width], 441.0) > note / 2)
        start = seconds_at(onset)
        self.assertGreaterEqual(start, attract - 0.05)
        self.assertLessEqual(start, attract + 0.15)
        first = sample_at(attract)

        def window(a, b):
            return left[first + int(a * RATE):first + int(b * RATE)]

        self.assertAlmostEqual(peak(window(0.2, 0.7), 400, 480), 441.0, delta=1.0)
        self.assertAlmostEqual(peak(window(1.2, 1.7), 840, 920), 881.9, delta=2.0)
        a, b = first + int(0.2 * RATE), first + int(0.7 * RATE)
        ratio = rms(left[a:b]) / rms(right[a:b])
        self.assertAlmostEqual(ratio, 23026 / 23313, delta=0.003 * 23026 / 23313)

    def test_title_layer_follows_its_first_sound(self):
        # The title's first variant (mode 0x10) plays sound 186 at its frame
        # 20 (one frame a retrace): a 40-sample sine at its base key, so
        # 22047.92 / 40 = 551.2 Hz. Its key map names sound 190 to follow
        # with a delay of 6 x 33333 us: the same sine 7 semitones up,
        # 551.2 x 2^(7/12) = 825.8 Hz, 0.2 s after the first.
        with open(self.pace) as f:
            rows = list(csv.DictReader(f))
        title = next(int(r["retraces"]) for r in rows if int(r["mode"], 16) == 0x10)
        first_ai = float(AI_LINE.search(self.log).group(1)) / 1000
        left, right = self.samples()
        mono = [a + b for a, b in zip(left, right)]
        width = 551

        def seconds_at(sample):
            return first_ai - 2 * 736 / RATE + sample / RATE

        def onset(frequency, level):
            return next(seconds_at(i) for i in range(0, len(mono) - width, 110)
                        if amplitude(mono[i:i + width], frequency) > level)

        expected = (title + 20) / 60.0
        base = onset(551.2, 2000)
        self.assertGreaterEqual(base, expected - 0.05)
        self.assertLessEqual(base, expected + 0.15)
        layer = onset(825.8, 2000)
        self.assertGreaterEqual(layer, base + 0.2 - 0.05, (base, layer))
        self.assertLessEqual(layer, base + 0.2 + 0.05, (base, layer))

    def test_title_repeat_ends_with_the_title(self):
        # Sound 189 (the second variant's first, at its frame 20) asks to
        # be started again every 3 x 33333 + 1 us, 6 retraces, until the
        # title's end (frame 250) stops it; 186, 187 and 184 play once.
        with open(self.sounds) as f:
            rows = [tuple(int(v) for v in line.split(",")) for line in f if line.strip()]
        end = next(k for k, (_, sound) in enumerate(rows) if sound not in (186, 187, 189, 184))
        title = rows[:end]
        self.assertEqual([r for r in title if r[1] != 189], [(20, 186), (75, 187), (75, 184)])
        repeats = [frame for frame, sound in title if sound == 189]
        self.assertEqual(repeats[0], 20)
        self.assertGreaterEqual(repeats[-1], 250 - 7)
        self.assertLess(repeats[-1], 250)
        steps = {b - a for a, b in zip(repeats, repeats[1:])}
        self.assertEqual(steps - {6, 7}, set(), steps)
        self.assertNotIn(189, [sound for _, sound in rows[end:]])

    def test_runs_are_identical(self):
        with open(self.wavs[0], "rb") as a, open(self.wavs[1], "rb") as b:
            self.assertEqual(a.read(), b.read())


class AudioDevice(unittest.TestCase):
    """The SDL queued device through SDL's disk driver, paced in real time."""

    def run_device(self, tmp, skew=None):
        wav, disk = os.path.join(tmp, "d.wav"), os.path.join(tmp, "disk.raw")
        env = dict(os.environ, PORT_ROM_ANY="1", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=disk,
                   SDL_VIDEODRIVER="offscreen", PORT_PACED="1")
        if skew:
            env["PORT_AUDIO_SKEW"] = skew
        done = subprocess.run([PROGRAM, "--frames", "90", "--renderer", "sw", "--wav", wav, "-v", self.image],
                              capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        with open(wav, "rb") as f:
            wav_data = f.read()
        with open(disk, "rb") as f:
            disk_data = f.read()
        return done.stdout + done.stderr, wav_data, disk_data

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.image = os.path.join(self.tmp.name, "synthetic.z64")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), self.image], check=True)

    def tearDown(self):
        self.tmp.cleanup()

    def test_disk_driver(self):
        log, wav, disk = self.run_device(self.tmp.name)
        self.assertIn("audio: 22048 Hz", log)
        self.assertEqual(struct.unpack_from("<I", wav, 24)[0], 22048)
        buffers = [int(n) for t, k, _, n in AI_LINE.findall(log) if int(k) < 2][:2]
        first_two = 4 * sum(buffers) if buffers else 4 * 2 * 784
        self.assertGreaterEqual(len(wav) - 44, first_two)
        self.assertEqual(disk[:first_two], wav[44:44 + first_two])

    def test_skew_halves_the_device_rate_only(self):
        log, wav, _ = self.run_device(self.tmp.name, "0.5")
        self.assertIn("audio: 11024 Hz", log)
        self.assertEqual(struct.unpack_from("<I", wav, 24)[0], 22048)


if __name__ == "__main__":
    unittest.main()
