"""Damaged sound data through the real program: the synthetic image with its
bank files, sample tables or sequence file damaged (tools/damage_sound.py:
cut, counts past the end, offsets out of range, loops without time). Each
run ends within its time, with no signal and no sanitizer report: status 0,
or status 1 with one fatal line naming the damaged file. A bank whose
records lie out of its file, or a sequence table of more entries than the
game has, cannot be played and must be refused."""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from build_tree import PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402
import damage_sound  # noqa: E402

SANITIZED = os.environ.get("MQ_SANITIZE", "OFF").upper() in ("1", "ON", "TRUE", "YES", "Y")
FRAMES = 300 if SANITIZED else 900
SIGNS = ("Sanitizer", "runtime error", "Segmentation", "Aborted")

# Damage that leaves nothing to play: each must end 1. (the damage's name
# ends with, the words its fatal line holds)
REFUSED = [
    ("cut to its first 3 bytes", "not a bank file"),
    ("cut in half", "out of the file"),
    ("not a bank file", "not a bank file"),
    ("a bank count past the end", "the bank list past the file's end"),
    ("a bank offset out of range", "a bank out of the file"),
    ("an instrument count past the end", "a bank's instruments past the file's end"),
    ("an instrument offset out of range", "an instrument out of the file"),
    ("a sound count past the end", "an instrument's sounds past the file's end"),
    ("a sound offset out of range", "a sound out of the file"),
    ("a book of a huge order", "an ADPCM book past the file's end"),
    ("a packed stream of ones", "the LZSS stream at ROM"),
    ("a sequence count past the end", "the sequence table at ROM 0x44F5C0: 32767 entries"),
    ("a negative sequence count", "the sequence table at ROM 0x44F5C0: a negative count of entries (-32768)"),
    ("sequences longer than the buffer", "the sequence table at ROM 0x44F5C0: sequence 0 is"),
]
# Where a fatal line must point: the bank file, the packed stream's place
# in the image, or the sequence table.
NAMED = ("libaudio: the music bank file", "libaudio: the effects bank file", "libaudio: a bank of a file",
         "LZSS stream at ROM", "the sequence table at ROM")
# A bank file's fatal line names the bank its damage is in.
BANK_NAMES = {"music_ctl": "music bank file", "sfx_ctl": "effects bank file"}


# The WAV is cut into this many windows, each measured by its share of
# samples that are not zero. The music fills every window from its start
# (a share above MUSIC_SHARE: only a few samples at its zero crossings are
# 0); the effects before it sound in bursts with gaps between them (a share
# above EFFECT_SHARE), a repeating one too.
WINDOWS = 12
MUSIC_SHARE = 0.99
EFFECT_SHARE = 0.02
# The side of the sound each damage is in: effects or music.
SIDES = {"sfx_ctl": "effects", "sfx_tbl": "effects", "music_ctl": "music", "music_tbl": "music",
         "sequences": "music"}


def sounding_windows(path):
    """The share of non-zero samples in each of WINDOWS windows of the WAV at path."""
    with open(path, "rb") as f:
        data = f.read()[44:]
    samples = [data[k:k + 2] != b"\0\0" for k in range(0, len(data) - 1, 2)]
    size = len(samples) // WINDOWS
    return [sum(samples[k * size:(k + 1) * size]) / max(size, 1) for k in range(WINDOWS)]


def music_start(shares):
    """The first window from which every window holds the music, or WINDOWS."""
    start = WINDOWS
    while start > 0 and shares[start - 1] > MUSIC_SHARE:
        start -= 1
    return start


class SoundDamage(SyntheticImageCase):
    def run_one(self, folder, index, name, segments):
        path = os.path.join(folder, "damaged%02d.z64" % index)
        with open(self.pristine_path, "rb") as f:
            image = f.read()
        with open(path, "wb") as f:
            f.write(damage_sound.damaged(image, segments) if segments else image)
        try:
            done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(FRAMES), "--wav",
                                   path + ".wav", "--save", path + ".eep", path],
                                  env=without_port_variables(PORT_ROM_ANY="1", SDL_AUDIODRIVER="dummy"),
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        except subprocess.TimeoutExpired:
            return name, None, "", None
        finally:
            os.remove(path)
        sounding = None
        if done.returncode == 0:
            sounding = sounding_windows(path + ".wav")
        return name, done.returncode, done.stderr, sounding

    def test_damaged_sound_data(self):
        self.pristine_path = self.image
        cases = damage_sound.damages()
        self.assertGreaterEqual(len(cases), 40)
        with tempfile.TemporaryDirectory() as folder, concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(lambda item: self.run_one(folder, item[0], *item[1]),
                                 enumerate(cases + [("pristine", {})])))
        pristine = runs.pop()
        self.assertEqual(pristine[1], 0, pristine[2][-2000:])
        music = music_start(pristine[3])
        effects = [k for k in range(music) if pristine[3][k] > EFFECT_SHARE]
        # The undamaged run has both sides to keep: effects, and unless
        # the run is cut short for the sanitizer, the music.
        self.assertGreaterEqual(len(effects), 2, pristine[3])
        if not SANITIZED:
            self.assertLessEqual(music, WINDOWS - 3, pristine[3])
        for name, status, log, sounding in runs:
            with self.subTest(name):
                self.assertIsNotNone(status, "no end within its time")
                for sign in SIGNS:
                    self.assertNotIn(sign, log)
                self.assertIn(status, (0, 1), log[-2000:])
                fatal = [line for line in log.splitlines() if line.startswith("fatal:")]
                if status == 1:
                    self.assertEqual(len(fatal), 1, log[-2000:])
                    self.assertTrue(any(place in fatal[0] for place in NAMED), fatal[0])
                else:
                    self.assertEqual(fatal, [])
                    # Damage that plays on leaves the other side playing
                    # as the undamaged run has it: damaged effects keep the
                    # music in every window it holds; damaged music keeps
                    # the effects' bursts before the music starts.
                    if SIDES[name.split(":")[0]] == "effects":
                        for k in range(music, WINDOWS):
                            self.assertGreater(sounding[k], 0.5, (k, sounding, pristine[3]))
                    else:
                        for k in effects:
                            self.assertGreater(sounding[k], pristine[3][k] / 2, (k, sounding, pristine[3]))
                for tail, words in REFUSED:
                    if name.endswith(": " + tail):
                        self.assertEqual(status, 1, log[-2000:])
                        self.assertIn(words, fatal[0])
                bank = name.split(":")[0]
                if status == 1 and fatal[0].startswith("fatal: libaudio: the "):
                    self.assertIn("libaudio: the %s " % BANK_NAMES[bank], fatal[0])


if __name__ == "__main__":
    unittest.main()
