"""The ROM file's byte orders, check messages and choice, driven through
mq_rom_check. Expected digests come from sha1sum/hashlib, the other byte
orders from dd and objcopy."""
import hashlib
import os
import random
import re
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import BINARY_DIR, release_sha1  # noqa: E402

TOOL = os.path.join(BINARY_DIR, "mq_rom_check")
HEADER_REASON = "it has Tolvrane (USA) v1.1's header but other contents"
OTHER_REASON = "it isn't Tolvrane (USA) v1.1"
NO_ROM = ("no ROM: start it with your Tolvrane ROM (us.v11) as its argument, "
          "or pick the ROM when it asks")
# The release SHA-1 of a build configured with one: no image here has it.
CONFIGURED = "0123456789abcdef0123456789abcdef01234567"


def z64_image(size=64, ident=b"KZRW", version=1, fill=0):
    data = bytearray([fill & 0xFF] * size)
    data[0:4] = bytes([0x80, 0x37, 0x12, 0x40])
    if size >= 0x40:
        data[0x3B:0x3F] = ident
        data[0x3F] = version
    for i in range(4, min(size, 0x3B)):
        data[i] = (i * 7 + fill) & 0xFF
    return bytes(data)


class RomTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.env = dict(os.environ)
        self.env.pop("PORT_ROM_ANY", None)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["HOME"] = os.path.join(self.dir, "home")
        self.env["XDG_DATA_HOME"] = os.path.join(self.dir, "data")
        # No dialog program unless a test puts one there.
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.env["PATH"] = self.bin + ":/usr/bin:/bin"
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_tool(self, *args, env=None):
        return subprocess.run([TOOL, *args], env=env or self.env, cwd=self.dir,
                              capture_output=True, text=True, timeout=60)

    def sha1sum(self, path):
        out = subprocess.run(["sha1sum", path], capture_output=True, text=True, check=True)
        return out.stdout.split()[0]


class ByteOrderTest(RomTestCase):
    def test_three_orders_end_with_the_same_fatal_message(self):
        z64 = self.write("game.z64", z64_image())
        v64 = self.path("game.v64")
        n64 = self.path("game.n64")
        subprocess.run(["dd", f"if={z64}", f"of={v64}", "conv=swab", "status=none"], check=True)
        subprocess.run(["objcopy", "-I", "binary", "-O", "binary", "--reverse-bytes=4", z64, n64],
                       check=True)
        with open(v64, "rb") as f:
            self.assertEqual(f.read(4), bytes([0x37, 0x80, 0x40, 0x12]))
        with open(n64, "rb") as f:
            self.assertEqual(f.read(4), bytes([0x40, 0x12, 0x37, 0x80]))
        digest = self.sha1sum(z64)
        for path in (z64, v64, n64):
            with self.subTest(path=path):
                result = self.run_tool("--expect-sha1", CONFIGURED, path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(
                    result.stderr,
                    f"fatal: {path} (sha1 {digest}): {HEADER_REASON}; this port is built for "
                    f"Tolvrane (USA) v1.1, sha1 {CONFIGURED} (PORT_ROM_ANY=1 tries it anyway)\n")

    def test_reason_depends_on_id_and_version(self):
        cases = [
            (b"KZRW", 1, HEADER_REASON),
            (b"KZRW", 0, OTHER_REASON),
            (b"KZRE", 1, OTHER_REASON),
            (b"NZRW", 1, OTHER_REASON),
        ]
        for ident, version, reason in cases:
            with self.subTest(ident=ident, version=version):
                path = self.write("r.z64", z64_image(ident=ident, version=version))
                result = self.run_tool("--expect-sha1", CONFIGURED, path)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"(sha1 {self.sha1sum(path)}): {reason}; ", result.stderr)

    def test_odd_length_v64_keeps_its_last_byte(self):
        z64 = z64_image(size=65, fill=0x5A)
        swapped = bytearray(z64)
        for i in range(0, 64, 2):
            swapped[i], swapped[i + 1] = z64[i + 1], z64[i]
        path = self.write("odd.v64", bytes(swapped))
        digest = hashlib.sha1(z64).hexdigest()
        result = self.run_tool("--expect-sha1", digest, path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "loaded 65 bytes\n")

    def test_n64_trailing_bytes_stay(self):
        z64 = z64_image(size=70, fill=0x11)
        reversed_words = bytearray(z64)
        for i in range(0, 68, 4):
            reversed_words[i:i + 4] = z64[i:i + 4][::-1]
        path = self.write("tail.n64", bytes(reversed_words))
        result = self.run_tool("--expect-sha1", hashlib.sha1(z64).hexdigest(), path)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_large_images_in_every_order_hash_as_their_z64_bytes(self):
        # Read a piece at a time and hashed as the pieces come in: sizes
        # around and past a piece, odd tails included.
        rng = random.Random(7)
        for size in (512 * 1024 + 3, 3 * 512 * 1024 + 66, 8 * 1024 * 1024 + 1):
            body = bytes(rng.getrandbits(8) for _ in range(1024)) * (size // 1024 + 1)
            z64 = z64_image(size=64) + body[:size - 64]
            whole_pairs, whole_words = size // 2 * 2, size // 4 * 4
            v64 = bytearray(z64)
            v64[0:whole_pairs:2], v64[1:whole_pairs:2] = z64[1:whole_pairs:2], z64[0:whole_pairs:2]
            n64 = bytearray(z64)
            for k in range(4):
                n64[k:whole_words:4] = z64[3 - k:whole_words:4]
            digest = hashlib.sha1(z64).hexdigest()
            for name, data in (("big.z64", z64), ("big.v64", bytes(v64)), ("big.n64", bytes(n64))):
                with self.subTest(size=size, name=name):
                    path = self.write(name, data)
                    result = self.run_tool("--expect-sha1", digest, path)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, f"loaded {size} bytes\n")


class CheckTest(RomTestCase):
    def test_files_that_are_not_n64_roms(self):
        cases = {
            "short.z64": z64_image()[:63],
            "empty.z64": b"",
            "unknown.z64": b"\x12\x34\x56\x78" + bytes(60),
        }
        for name, data in cases.items():
            with self.subTest(name=name):
                path = self.write(name, data)
                result = self.run_tool(path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"fatal: {path} is not an N64 ROM\n")

    def test_size_limit_is_64_megabytes(self):
        for size, loads in ((0x4000000, True), (0x4000001, False)):
            with self.subTest(size=size):
                path = self.path("big.z64")
                with open(path, "wb") as f:
                    f.write(z64_image())
                    f.truncate(size)
                env = dict(self.env, PORT_ROM_ANY="1")
                result = self.run_tool(path, env=env)
                if loads:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, f"loaded {size} bytes\n")
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, f"fatal: ROM {path}: it is {size} bytes, more than the 64 MB "
                                                    "(67108864 bytes) the largest N64 cartridge holds\n")
                os.remove(path)

    def test_missing_file_and_folder_cannot_open(self):
        missing = self.path("missing.z64")
        result = self.run_tool(missing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"fatal: can't open ROM {missing}: No such file or directory\n")
        folder = self.path("folder.z64")
        os.mkdir(folder)
        result = self.run_tool(folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"fatal: can't open ROM {folder}: it is a folder without a pack.yaml "
                                        "(a pack's folder holds one)\n")

    def test_rom_any_warns_and_goes_on(self):
        path = self.write("game.z64", z64_image())
        digest = self.sha1sum(path)
        cases = [("1", True), ("2", True), ("0", False), ("yes", False), ("", False)]
        for value, runs in cases:
            with self.subTest(value=value):
                env = dict(self.env, PORT_ROM_ANY=value)
                result = self.run_tool("--expect-sha1", CONFIGURED, path, env=env)
                if runs:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(
                        result.stderr,
                        f"warning: {path} (sha1 {digest}): {HEADER_REASON}; "
                        f"this port is built for sha1 {CONFIGURED}\n")
                    self.assertEqual(result.stdout, "loaded 64 bytes\n")
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("(PORT_ROM_ANY=1 tries it anyway)", result.stderr)

    def test_without_a_release_sha1_every_rom_runs_unchecked(self):
        # PORT_ROM_ANY changes nothing; a file that is no N64 ROM is still refused.
        path = self.write("game.z64", z64_image(ident=b"NZRW"))
        for value in (None, "1", "0"):
            with self.subTest(rom_any=value):
                env = dict(self.env) if value is None else dict(self.env, PORT_ROM_ANY=value)
                result = self.run_tool("--expect-sha1", "", path, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, f"this build has no release SHA-1: ROM {path} is not checked\n")
                self.assertEqual(result.stdout, "loaded 64 bytes\n")
        short = self.write("short.z64", z64_image()[:63])
        result = self.run_tool("--expect-sha1", "", short)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"fatal: {short} is not an N64 ROM\n")

    def test_the_build_checks_by_its_configured_sha1(self):
        path = self.write("game.z64", z64_image())
        result = self.run_tool(path)
        if release_sha1() == "":
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, f"this build has no release SHA-1: ROM {path} is not checked\n")
        else:
            self.assertEqual(result.returncode, 1)
            self.assertIn(f"sha1 {release_sha1()} (PORT_ROM_ANY=1 tries it anyway)", result.stderr)

    def test_release_digest_is_accepted_silently(self):
        image = z64_image(size=4096, fill=3)
        path = self.write("release.z64", image)
        result = self.run_tool("--expect-sha1", hashlib.sha1(image).hexdigest(), path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout, "loaded 4096 bytes\n")

    def test_sha1_matches_hashlib_around_block_boundaries(self):
        # One run of the tool for every file (a line each, in order), with
        # the chosen core and with the portable one.
        lengths = list(range(0, 130)) + [1000, 4095, 4096, 4097, 100003]
        expected, paths = [], []
        for length in lengths:
            data = bytes((i * 131 + length) & 0xFF for i in range(length))
            paths.append(self.write("bytes%d.bin" % length, data))
            expected.append(hashlib.sha1(data).hexdigest())
        for core in ([], ["--portable"]):
            with self.subTest(core=core):
                result = self.run_tool(*core, "--sha1", *paths)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split("\n")[:-1], expected)


class ChooseTest(RomTestCase):
    def setUp(self):
        super().setUp()
        self.pref = os.path.join(self.env["XDG_DATA_HOME"], "Marrowquist")
        self.old_pref = os.path.join(self.env["XDG_DATA_HOME"], "Tolvrane")
        self.good_image = z64_image(size=128, fill=9)
        self.good = self.write("good.z64", self.good_image)
        self.bad = self.write("bad.z64", z64_image(size=128, fill=10))
        self.expect = hashlib.sha1(self.good_image).hexdigest()

    def choose(self, path, interactive=True):
        args = ["--expect-sha1", self.expect, "--choose"]
        if interactive:
            args.append("--interactive")
        return self.run_tool(*args, path)

    def fake_dialog(self, answers):
        """Installs a zenity that logs its arguments and answers each file
        dialog with the next path ("" cancels)."""
        log = self.path("dialog.log")
        answer_file = self.path("answers")
        with open(answer_file, "w") as f:
            f.write("".join(a + "\n" for a in answers))
        script = os.path.join(self.bin, "zenity")
        with open(script, "w") as f:
            f.write(f"""#!/bin/sh
printf '%s\\n' "$*" >> '{log}'
case "$1" in --error) exit 0 ;; esac
answer=$(head -n 1 '{answer_file}')
sed -i 1d '{answer_file}'
[ -n "$answer" ] || exit 1
printf '%s\\n' "$answer"
""")
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        return log

    def read_log(self, log):
        with open(log) as f:
            return f.read().splitlines()

    def test_default_file_that_opens_is_used_without_the_preference_folder(self):
        result = self.choose(self.good)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"chosen {self.good}\nloaded 128 bytes\n")
        self.assertFalse(os.path.exists(self.pref))

    def test_not_interactive_keeps_the_missing_path(self):
        missing = self.path("baserom.us.v11.z64")
        result = self.choose(missing, interactive=False)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(f"chosen {missing}\n"))
        self.assertIn(f"can't open ROM {missing}", result.stderr)

    def test_remembered_path_with_crlf_is_used(self):
        os.makedirs(self.pref)
        with open(os.path.join(self.pref, "rom-path.txt"), "wb") as f:
            f.write(self.good.encode() + b"\r\n")
        log = self.fake_dialog([])
        result = self.choose(self.path("missing.z64"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"chosen {self.good}\nsave {self.pref}/marrowquist.eep\n"
                                        f"loaded 128 bytes\n")
        self.assertFalse(os.path.exists(log))

    def test_no_dialog_program_ends_the_run(self):
        result = self.choose("missing.z64")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"fatal: no ROM: no missing.z64 in {self.dir}, none remembered in "
                                        f"{self.pref}/rom-path.txt and no file chooser (zenity) to ask with; "
                                        "start it with your Tolvrane ROM (us.v11) or a pack as its argument\n")

    def test_dialog_choice_is_checked_then_remembered(self):
        os.makedirs(self.pref)
        with open(os.path.join(self.pref, "rom-path.txt"), "w") as f:
            f.write(self.bad + "\n")
        log = self.fake_dialog([self.bad, self.good])
        result = self.choose(self.path("missing.z64"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(f"chosen {self.good}\n"))
        with open(os.path.join(self.pref, "rom-path.txt")) as f:
            self.assertEqual(f.read(), self.good + "\n")
        calls = self.read_log(log)
        self.assertEqual(len(calls), 3)
        self.assertTrue(calls[0].startswith("--file-selection --title=Choose your Tolvrane ROM "
                                            "(us.v11, .z64, .v64 or .n64) --file-filter=N64 ROMs "
                                            "(*.z64;*.v64;*.n64) | *.z64 *.v64 *.n64"))
        self.assertEqual(calls[1],
                         "--error --no-markup --title=Marrowquist --text=That isn't the Tolvrane "
                         f"ROM this port is for (us.v11, sha1 {self.expect}). Choose another.")
        self.assertEqual(calls[2], calls[0])

    def test_cancel_after_a_wrong_choice_ends_the_run(self):
        log = self.fake_dialog([self.bad, ""])
        result = self.choose(self.path("missing.z64"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"fatal: {NO_ROM}\n")
        self.assertEqual(len(self.read_log(log)), 3)
        self.assertFalse(os.path.exists(os.path.join(self.pref, "rom-path.txt")))

    def test_old_folder_files_are_migrated(self):
        os.makedirs(self.old_pref)
        with open(os.path.join(self.old_pref, "rom-path.txt"), "w") as f:
            f.write(self.good + "\n")
        save = bytes(range(256)) * 2
        with open(os.path.join(self.old_pref, "tolvrane.eep"), "wb") as f:
            f.write(save)
        result = self.choose(self.path("missing.z64"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(f"chosen {self.good}\nsave {self.pref}/marrowquist.eep\n"))
        with open(os.path.join(self.pref, "marrowquist.eep"), "rb") as f:
            self.assertEqual(f.read(), save)

    def test_migration_never_overwrites_new_files(self):
        os.makedirs(self.old_pref)
        os.makedirs(self.pref)
        with open(os.path.join(self.old_pref, "rom-path.txt"), "w") as f:
            f.write(self.bad + "\n")
        with open(os.path.join(self.old_pref, "tolvrane.eep"), "wb") as f:
            f.write(b"old")
        with open(os.path.join(self.pref, "rom-path.txt"), "w") as f:
            f.write(self.good + "\n")
        with open(os.path.join(self.pref, "marrowquist.eep"), "wb") as f:
            f.write(b"new")
        result = self.choose(self.path("missing.z64"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(f"chosen {self.good}\n"))
        with open(os.path.join(self.pref, "marrowquist.eep"), "rb") as f:
            self.assertEqual(f.read(), b"new")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
