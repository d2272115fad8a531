"""The saves end to end: the save thread on a --save file across separate
processes (the harness's "saves" scenario and the real program), checked
with tools/save_tool.py, which computes the check bytes on its own with
crcmod from docs/save-format.md.

Expected values come from the save format: the record at 0-255, level L's
best time at 256 + 4 L with its check half (time XOR the mask), the
semaphore at 504; a new game is "NEW GAME", vehicles 0x1063E, check bytes
D7 00 00 00; in the note image level 3's times at 352 (entry 4 = vehicle 4)
and its level save (number 3) at 2368.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
MAKE_IMAGE = os.path.join(SOURCE_DIR, "tools", "make_image.py")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import save_tool  # noqa: E402

CONSTANTS = save_tool.constants()
MASK = int.from_bytes(CONSTANTS["BEST_TIME_MASK"], "big")
NAME_ENTRY = 0x40000
WORLD_MAP = 0x4000


def harness(run, path):
    env = dict(os.environ, HARNESS_SAVE_RUN=str(run))
    out = subprocess.run([HARNESS, "saves", "--headless", "--deterministic", "--frames", "30", "--save", path],
                         env=env, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise AssertionError(f"harness run {run} failed: {out.stderr}")
    return out.stderr


def tool(*args):
    return subprocess.run(["/usr/bin/python3", TOOL, *args], capture_output=True, text=True, timeout=60)


def scenario_bytes(log, what):
    match = re.search(rf"^scenario: {what} ([0-9A-F]+)$", log, re.M)
    return bytes.fromhex(match.group(1))


def times_checks(block):
    """The check bytes of a times block held in the machine's (little-endian)
    order: the CRC runs over its big-endian bytes."""
    native = bytearray(block)
    native[28:32] = bytes(4)
    big = b"".join(int.from_bytes(native[i:i + 2], "little").to_bytes(2, "big") for i in range(0, 32, 2))
    return bytes([save_tool.crc8(big), 0, 0, 0])


def save_checks(block):
    data = bytearray(block)
    data[60:64] = bytes(4)
    return bytes([save_tool.crc8(bytes(data[0:32])), save_tool.crc8(bytes(data[32:64])), 0, 0])


class SaveRoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="mq_saves_")
        cls.first = os.path.join(cls.dir, "first.eep")
        cls.log1 = harness(1, cls.first)
        with open(cls.first, "rb") as f:
            cls.saved = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_first_run_makes_a_new_game_and_saves_it(self):
        self.assertIn("scenario: command 6 replied 451458", self.log1)
        self.assertIn("scenario: saved", self.log1)
        checked = tool("check", self.first)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("name: 'ANNA'", checked.stdout)
        self.assertIn("semaphore: complete", checked.stdout)
        self.assertIn(f"level 3: state 2, vehicle 4, time 456 at offset 268, check half {456 ^ MASK} at offset 270",
                      checked.stdout)
        self.assertEqual(self.saved[268:272], (456).to_bytes(2, "big") + (456 ^ MASK).to_bytes(2, "big"))
        self.assertEqual(self.saved[504:512], CONSTANTS["SEMAPHORE_COMPLETE"])

    def test_second_run_restores_the_note_image(self):
        path = os.path.join(self.dir, "second.eep")
        shutil.copy(self.first, path)
        log = harness(2, path)
        self.assertIn("scenario: command 6 replied 0", log)
        self.assertIn("scenario: restore replied 0", log)
        self.assertIn("scenario: name ANNA last level 3", log)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.saved)
        self.assertFalse(os.path.exists(path + ".bak"), "a run that writes nothing keeps no copy")
        times = scenario_bytes(log, "level 3 times")
        self.assertEqual(int.from_bytes(times[8:10], "little"), 456)
        self.assertEqual(times[28:32], times_checks(times))
        blank = scenario_bytes(log, "level 3 save")
        self.assertEqual(blank[0:8], CONSTANTS["LEVEL_SAVE_BLANK"][::-1])
        self.assertEqual(blank[60:64], save_checks(blank))

    def test_damaged_files_start_a_new_game_and_keep_the_old_file(self):
        """A damaged file without a good copy starts a new game and is kept as
        .bak; one beside a good .bak is restored. A save stopped before it is
        finished never reaches the file."""
        stopped = os.path.join(self.dir, "stopped.eep")
        shutil.copy(self.first, stopped)
        self.assertIn("scenario: stopped", harness(3, stopped))
        with open(stopped, "rb") as f:
            self.assertEqual(f.read(), self.saved)
        self.assertFalse(os.path.exists(stopped + ".bak"))
        beside = os.path.join(self.dir, "beside_a_good_copy.eep")
        made = tool("make", beside, "--from", self.first, "--semaphore", "progress")
        self.assertEqual(made.returncode, 0, made.stderr)
        shutil.copy(self.first, beside + ".bak")
        cases = {
            "a flipped record byte": ["--flip", "20"],
            "a flipped check half": ["--flip", "270"],
            "a semaphore in progress": ["--semaphore", "progress"],
        }
        files = {"a save cut short beside a good copy": beside}
        for name, extra in cases.items():
            path = os.path.join(self.dir, name.replace(" ", "_") + ".eep")
            made = tool("make", path, "--from", self.first, "--semaphore", "none", *extra)
            self.assertEqual(made.returncode, 0, made.stderr)
            files[name] = path
        image = os.path.join(self.dir, "synthetic.z64")
        subprocess.run(["/usr/bin/python3", MAKE_IMAGE, image], check=True, capture_output=True)
        for name, path in files.items():
            with self.subTest(name):
                self.assertEqual(tool("check", path).returncode, 1)
                with open(path, "rb") as f:
                    old = f.read()
                good_copy = os.path.exists(path + ".bak") and tool("check", path + ".bak").returncode == 0
                digest = path + ".digest"
                env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="1", PORT_TYPE="new", PORT_DIGEST=digest)
                out = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "1500", "--save", path,
                                      image], env=env, capture_output=True, text=True, timeout=300)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn("reads as damaged", out.stderr)
                with open(digest) as f:
                    modes = [int(line.split()[1], 16) for line in f if not line.startswith("#")]
                if good_copy:
                    # The good copy is restored and stays; a write would
                    # number the damaged file beside it.
                    self.assertIn("the last good save, kept in %s.bak, is restored" % path, out.stderr)
                    self.assertNotIn("reads as damaged (", out.stderr)
                    self.assertNotIn(NAME_ENTRY, modes)
                    self.assertIn(WORLD_MAP, modes)
                    with open(path + ".bak", "rb") as f:
                        self.assertEqual(f.read(), self.saved)
                    if os.path.exists(path + ".bak.1"):
                        with open(path + ".bak.1", "rb") as f:
                            self.assertEqual(f.read(), old)
                    continue
                # The new game's name is typed, accepted and written; the
                # world map follows.
                self.assertIn(NAME_ENTRY, modes)
                self.assertGreater(modes.index(WORLD_MAP), modes.index(NAME_ENTRY))
                with open(path + ".bak", "rb") as f:
                    self.assertEqual(f.read(), old)
                with open(path, "rb") as f:
                    new = f.read()
                self.assertEqual(new[0:8], b"NEW\0\0\0\0\0")
                self.assertEqual(new[8:16], bytes(8))
                self.assertEqual(new[16:20], bytes([0x00, 0x01, 0x06, 0x3E]))
                self.assertEqual(new[252:256], save_tool.record_checks(new))
                self.assertEqual(new[504:512], CONSTANTS["SEMAPHORE_COMPLETE"])

    def test_hostile_values_with_valid_checks_are_put_in_range(self):
        path = os.path.join(self.dir, "hostile.eep")
        sets = ["8=200", "12=255", "145=99", "144=0xFF"]
        sets += [f"{24 + level}=0xFF" for level in range(60)]
        sets += [f"{146 + level}=77" for level in range(60)]
        made = tool("make", path, "--name", "ABCDEFGH", *sum((["--set", s] for s in sets), []))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(tool("check", path).returncode, 0)
        log = harness(2, path)
        self.assertIn("scenario: command 6 replied 0", log)
        self.assertIn("out of range", log)
        self.assertIn("scenario: name ABCDEFGH last level 0 stars 30 game state 13 tokens 63", log)
        self.assertEqual(scenario_bytes(log, "states"), bytes(60))
        self.assertEqual(scenario_bytes(log, "vehicles"), bytes([16] * 60))

    def test_wrong_size_and_missing_checks(self):
        short = os.path.join(self.dir, "short.eep")
        with open(short, "wb") as f:
            f.write(bytes(100))
        self.assertEqual(tool("check", short).returncode, 2)
        path = os.path.join(self.dir, "bad_record.eep")
        tool("make", path, "--from", self.first, "--semaphore", "none", "--flip", "253")
        checked = tool("check", path)
        self.assertEqual(checked.returncode, 1)
        self.assertIn("damaged: record check bytes", checked.stdout)


if __name__ == "__main__":
    unittest.main()
