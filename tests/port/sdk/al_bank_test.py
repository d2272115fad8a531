"""Bank files through alBnkfNew and audio_bank_get (mq_audio_bank): a table
of fixtures built here, each with the records it must yield or the exact
fatal message it must stop with."""
import os
import re
import struct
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
    return ("fatal: libaudio: the music bank file at offset 0x%X: %s (the file has 0x%X bytes)\n" %
            (offset, reason, size))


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


# Each object's size in a hand-laid file, equal to the bytes alBnkfNew needs
# left at its offset: a second bank and instrument with nothing in them, so
# that they can lie last with exactly their headers.
NEEDS = {"bank0": 20, "bank1": 12, "instA": 20, "instB": 16, "sound": 16, "envelope": 16, "keymap": 6,
         "wave": 20, "loop": 12, "book": 8, "adpcm_loop": 44}
REASONS = {"bank0": "a bank's instruments past the file's end", "bank1": "a bank out of the file",
           "instA": "an instrument's sounds past the file's end", "instB": "an instrument out of the file",
           "sound": "a sound out of the file", "envelope": "an envelope out of the file",
           "keymap": "a key map out of the file", "wave": "a wave table out of the file",
           "loop": "a loop out of the file", "book": "an ADPCM book out of the file",
           "adpcm_loop": "an ADPCM loop out of the file"}


def laid_file(adpcm, last, trim=0):
    """A two-bank file with its objects in a fixed order except last, which
    ends the file with trim bytes cut off. The key map lies at an odd offset
    (key maps need no alignment). Returns (bytes, offsets)."""
    names = ["bank0", "bank1", "instA", "instB", "sound", "envelope", "keymap", "wave"]
    names += ["book", "adpcm_loop"] if adpcm else ["loop"]
    names.remove(last)
    names.append(last)
    at, pos = {}, 12
    for name in names:
        pos += 1 if name == "keymap" else -pos % 4
        at[name] = pos
        pos += NEEDS[name]
    out = bytearray(pos)
    struct.pack_into(">2sHII", out, 0, b"B1", 2, at["bank0"], at["bank1"])
    struct.pack_into(">HBBiIII", out, at["bank0"], 2, 0, 7, 22050, 0, at["instA"], at["instB"])
    struct.pack_into(">HBBiI", out, at["bank1"], 0, 0, 0, 16000, 0)
    struct.pack_into(">BbBB8BhHI", out, at["instA"], 100, 64, 5, 0, *range(8), 200, 1, at["sound"])
    struct.pack_into(">BbBB8BhH", out, at["instB"], 90, 10, 4, 0, *range(8), 300, 0)
    struct.pack_into(">IIIBBB", out, at["sound"], at["envelope"], at["keymap"], at["wave"], 70, 110, 0)
    struct.pack_into(">iiiBB", out, at["envelope"], 0, 1000, 2000, 127, 100)
    struct.pack_into(">6B", out, at["keymap"], 0, 127, 0, 127, 60, 0)
    if adpcm:
        struct.pack_into(">IiBBxxII", out, at["wave"], 0x10, 900, 0, 0, at["adpcm_loop"], at["book"])
        struct.pack_into(">ii", out, at["book"], 0, 0)
        struct.pack_into(">iii16h", out, at["adpcm_loop"], 0, 100, -1, *range(16))
    else:
        struct.pack_into(">IiBBxxI", out, at["wave"], 0x12340, 2000, 1, 0, at["loop"])
        struct.pack_into(">iii", out, at["loop"], 10, 900, -1)
    return bytes(out[:len(out) - trim]), at


class Bounds(unittest.TestCase):
    def test_every_object_may_end_the_file_exactly(self):
        rows = [(name, name in ("book", "adpcm_loop")) for name in NEEDS]
        for name, adpcm in rows:
            with self.subTest(name):
                data, at = laid_file(adpcm, name)
                self.assertEqual(len(data), at[name] + NEEDS[name])
                code, out, err = run(data, 0, 1)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, r"(?m)^bank 0: 22050 1 7 2 percussion - instruments 0 1$")
                self.assertRegex(out, r"(?m)^bank 1: 16000 1 0 0 percussion - instruments$")
                self.assertRegex(out, r"(?m)^instrument 0: 100 64 5 1 200 sounds 2$")
                self.assertRegex(out, r"(?m)^instrument 1: 90 10 4 1 300 sounds$")
                self.assertRegex(out, r"(?m)^sound 2: envelope \+%X key_map \+%X wave 3 70 110 1$"
                                 % (at["envelope"], at["keymap"]))
                loop = at["adpcm_loop"] if adpcm else at["loop"]
                book = "+%X" % at["book"] if adpcm else "-"
                wave = (0x3539A0 + 0x10, 900, 0) if adpcm else (0x3539A0 + 0x12340, 2000, 1)
                self.assertRegex(out, r"(?m)^wave 3: %d %d %d 1 loop \+%X book %s$"
                                 % (wave + (loop, re.escape(book))))

    def test_one_byte_short_is_fatal(self):
        for name in NEEDS:
            with self.subTest(name):
                data, at = laid_file(name in ("book", "adpcm_loop"), name, trim=1)
                code, _out, err = run(data, 0, 1)
                self.assertEqual(code, 1, name)
                self.assertIn(fatal(REASONS[name], at[name], len(data)), err)

    def test_record_index_holds_2730_records(self):
        rows = [(2730, 0, None), (2731, 1, "fatal: libaudio: the music bank file has more than 2730 records")]
        for count, want_code, message in rows:
            with self.subTest(count):
                data = bytearray(struct.pack(">2sH", b"B1", count))
                first = 4 + 4 * count
                data += b"".join(struct.pack(">I", first + 12 * i) for i in range(count))
                data += b"".join(struct.pack(">HBBiI", 0, 0, 0, 1000 + i, 0) for i in range(count))
                code, out, err = run(bytes(data), count - 1)
                self.assertEqual(code, want_code, err)
                if message:
                    self.assertIn(message, err)
                else:
                    self.assertIn("bank %d: %d 1 0 0 percussion - instruments\n" % (count - 1, 1000 + count - 1),
                                  out)


if __name__ == "__main__":
    unittest.main()
