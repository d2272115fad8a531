"""Bank files through alBnkfNew and audio_bank_get (mq_audio_bank): a table
of fixtures built here, each with the records it must yield or the exact
fatal message it must stop with."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", ".")
BINARY = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_audio_bank")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402

ENV = (0, 1000, 2000, 127, 100)
KEYS = (0, 127, 0, 127, 60, 0)
RAW = {"base": 0x100, "length": 2000, "type": 1, "loop": (10, 900, -1)}
BOOK = (2, 2, list(range(-16, 16)))
ADPCM = {"base": 0x900, "length": 900, "type": 0, "loop": None, "book": BOOK}


def sound(wave, pan=64):
    return {"envelope": ENV, "key_map": KEYS, "wave": wave, "pan": pan, "volume": 120}


def instrument(*sounds):
    return {"volume": 100, "pan": 64, "priority": 5, "bend": 200, "sounds": list(sounds)}


def run(data, *banks, sample=0x3539A0):
    with tempfile.NamedTemporaryFile(suffix=".ctl", delete=False) as f:
        f.write(data)
    try:
        r = subprocess.run([BINARY, f.name, hex(sample), *map(str, banks)], capture_output=True)
    finally:
        os.unlink(f.name)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def fatal(reason, offset, size):
    return "fatal: libaudio: the bank file at offset 0x%X: %s (the file has 0x%X bytes)\n" % (offset, reason, size)


class Banks(unittest.TestCase):
    def test_valid_files(self):
        shared = instrument(sound(RAW), sound(ADPCM, 10))
        two_banks = make_image.bank_file([{"rate": 22050, "instruments": [shared]},
                                          {"rate": 16000, "instruments": [None, shared]}])
        code, out, err = run(two_banks, 0, 1)
        self.assertEqual(code, 0, err)
        banks = re.findall(r"^bank (\d+): (\d+) 1 0 (\d+) percussion - instruments (.*)$", out, re.M)
        self.assertEqual(banks, [("0", "22050", "1", "0"), ("1", "16000", "2", "- 0")])
        self.assertEqual(len(re.findall(r"^instrument ", out, re.M)), 1)
        self.assertRegex(out, r"(?m)^instrument 0: 100 64 5 1 200 sounds 1 2$")
        waves = re.findall(r"^wave \d+: (-?\d+) (\d+) (\d) 1 loop (\S+) book (\S+)$", out, re.M)
        self.assertEqual(len(waves), 2)
        self.assertEqual(waves[0][:3], (str(0x3539A0 + 0x100), "2000", "1"))
        self.assertEqual(waves[1][:3], (str(0x3539A0 + 0x900), "900", "0"))
        self.assertNotEqual(waves[0][3], "-")
        self.assertEqual(waves[0][4], "-")
        self.assertEqual((waves[1][3] == "-", waves[1][4] == "-"), (True, False))

    def test_fatal_files(self):
        one = make_image.bank_file([{"rate": 1, "instruments": [instrument(sound(RAW))]}])
        bad_revision = b"B2" + one[2:]
        list_past = bytes.fromhex("42310002") + one[4:8]
        zero_sound = bytearray(one)
        bank = int.from_bytes(one[4:8], "big")
        inst = int.from_bytes(one[bank + 12:bank + 16], "big")
        zero_sound[inst + 16:inst + 20] = bytes(4)
        adpcm = make_image.bank_file([{"rate": 1, "instruments": [instrument(sound(ADPCM))]}])
        odd_wave = bytearray(one)
        snd = int.from_bytes(one[inst + 16:inst + 20], "big")
        odd_wave[snd + 8:snd + 12] = (int.from_bytes(one[snd + 8:snd + 12], "big") + 2).to_bytes(4, "big")
        rows = [
            ("the bank list past the file's end", list_past, [0],
             fatal("the bank list past the file's end", 0, 8)),
            ("a sound offset of 0", bytes(zero_sound), [0], fatal("a sound out of the file", 0, len(one))),
            ("book with 63 coefficient bytes", adpcm[:-1], [0],
             fatal("an ADPCM book past the file's end", len(adpcm) - 72, len(adpcm) - 1)),
            ("wave table off its alignment", bytes(odd_wave), [0],
             fatal("a wave table out of the file", int.from_bytes(one[snd + 8:snd + 12], "big") + 2, len(one))),
            ("bank 1 of a one-bank file", one, [0, 1], "fatal: libaudio: bank 1 of a bank file with 1\n"),
            ("a file without the revision", bad_revision, [0],
             "fatal: libaudio: a bank of a file alBnkfNew didn't take (not a bank file)\n"),
        ]
        for what, data, banks, message in rows:
            code, _out, err = run(data, *banks)
            self.assertEqual(code, 1, what)
            self.assertIn(message, err, what)
            self.assertEqual(err.count("fatal:"), 1, what)

    def test_book_with_64_coefficient_bytes_passes(self):
        adpcm = make_image.bank_file([{"rate": 1, "instruments": [instrument(sound(ADPCM))]}])
        code, out, err = run(adpcm, 0)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^wave 2: \d+ 900 0 1 loop - book \+%X$" % (len(adpcm) - 72))


if __name__ == "__main__":
    unittest.main()
