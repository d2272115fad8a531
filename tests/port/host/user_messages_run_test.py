"""What a user meets at the command line, through the real program: every
variable the README lists takes its good values and is refused (or warned
about) beyond its rule, naming itself; messages say what is wrong in the
user's terms; a window run without -v prints only what the user must know;
the save's lock is taken before the game runs and left nowhere after."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from build_tree import HARNESS, PROGRAM, without_port_variables  # noqa: E402
from file_locks import holds_lock  # noqa: E402
import make_image  # noqa: E402

SAVE_TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
USAGE = "usage: %s [options] [ROM | PACK]" % PROGRAM

# Every variable of the README's table: values taken without a word, values
# refused at start-up (the line before the usage text) and values warned
# about with what is used instead. The companion variables a row needs come
# after the value.
TAKEN, REFUSED, WARNED = "taken", "refused", "warned"
VARIABLES = [
    ("PORT_ROM_ANY", "1", TAKEN, None, {}),
    ("PORT_PACED", "0", TAKEN, None, {}),
    ("PORT_PACED", "1", WARNED,
     "warning: PORT_PACED=1 is not used with --deterministic or --replay: virtual time isn't paced", {}),
    ("PORT_QUEUE", "2", TAKEN, None, {}),
    ("PORT_QUEUE", "5", WARNED, "warning: PORT_QUEUE=5 is not 0, 1 or 2; 0 is used", {}),
    ("PORT_ADAPT", "1", TAKEN, None, {}),
    ("PORT_INTERP_MAX", "3", TAKEN, None, {}),
    ("PORT_INTERP_MAX", "9", WARNED, "warning: PORT_INTERP_MAX=9 is not a whole number 1-7; 7 is used", {}),
    ("PORT_PERF", "2", TAKEN, None, {}),
    ("PORT_PERF", "abc", REFUSED, "PORT_PERF: 'abc' is not a whole number", {}),
    ("PORT_PERF", "-2", REFUSED, "PORT_PERF: '-2' is less than 0", {}),
    ("PORT_HD_TEXT", "0", TAKEN, None, {}),
    ("PORT_HD_TEXT_WEIGHT", "1.5", TAKEN, None, {}),
    ("PORT_HD_TEXT_WEIGHT", "abc", REFUSED, "PORT_HD_TEXT_WEIGHT: 'abc' is not a decimal number", {}),
    ("PORT_HD_TEXT_WEIGHT", "0.2", REFUSED, "PORT_HD_TEXT_WEIGHT: '0.2' is less than 0.25", {}),
    ("PORT_MODEL_ICONS", "1", TAKEN, None, {}),
    ("PORT_MODEL_ICONS", "x", REFUSED, "PORT_MODEL_ICONS: 'x' is not 0 or 1", {}),
    ("PORT_FREE_CAMERA", "0", TAKEN, None, {}),
    ("PORT_FREE_CAMERA", "2", REFUSED, "PORT_FREE_CAMERA: '2' is not 0 or 1", {}),
    ("PORT_CAMERA_SENS", "0.5", TAKEN, None, {}),
    ("PORT_CAMERA_SENS", "abc", REFUSED, "PORT_CAMERA_SENS: 'abc' is not a decimal number", {}),
    ("PORT_CAMERA_SENS", "11", REFUSED, "PORT_CAMERA_SENS: '11' is more than 10", {}),
    ("PORT_LOAD_WAITS", "n64", TAKEN, None, {}),
    ("PORT_LOAD_WAITS", "on", REFUSED, "PORT_LOAD_WAITS: 'on' is not off or n64", {}),
    ("PORT_SHOT_EVERY", "5", TAKEN, None, {}),
    ("PORT_SHOT_EVERY", "abc", REFUSED, "PORT_SHOT_EVERY: 'abc' is not a whole number", {}),
    ("PORT_SHOT_EVERY", "0", REFUSED, "PORT_SHOT_EVERY: '0' is less than 1", {}),
    ("PORT_SHOT_EVERY", "-5", REFUSED, "PORT_SHOT_EVERY: '-5' is less than 1", {}),
    ("PORT_SHOT_EVERY", "1e308", REFUSED, "PORT_SHOT_EVERY: '1e308' is not a whole number", {}),
    ("PORT_SHOT_FROM", "3", TAKEN, None, {}),
    ("PORT_SHOT_FROM", "-1", REFUSED, "PORT_SHOT_FROM: '-1' is less than 0", {}),
    ("PORT_AUTOSTART", "2", TAKEN, None, {}),
    ("PORT_AUTOSTART", "7", WARNED, "warning: PORT_AUTOSTART=7 is not 0, 1, 2 or 3; 1 is used", {}),
    ("PORT_LEVEL", "1", TAKEN, None, {"PORT_AUTOSTART": "2"}),
    ("PORT_LEVEL", "1,,2", WARNED, "warning: PORT_LEVEL=1,,2: '' is not a level 0-59; level 0 is chosen for it",
     {"PORT_AUTOSTART": "2"}),
    ("PORT_RESULTS", "again,map", TAKEN, None, {"PORT_AUTOSTART": "2"}),
    ("PORT_RESULTS", "again,replay", WARNED, "warning: PORT_RESULTS=again,replay: 'replay' is not again or map; map is "
     "used for it", {"PORT_AUTOSTART": "2"}),
    ("PORT_TYPE", "ab<c", TAKEN, None, {}),
    ("PORT_PACE", "{folder}/pace.csv", TAKEN, None, {}),
    ("PORT_DUMP", "1,2", TAKEN, None, {}),
    ("PORT_DUMP", "abc", REFUSED,
     "PORT_DUMP: 'abc' is not a list of whole numbers 0 to 4294967295 separated by commas", {}),
    ("PORT_DRAW", "1", TAKEN, None, {}),
    ("PORT_PACK_DUMP", "{folder}/pack.z64", TAKEN, None, {}),
    ("PORT_AUDIO_SKEW", "2", TAKEN, None, {}),
    ("PORT_AUDIO_SKEW", "abc", REFUSED, "PORT_AUDIO_SKEW: 'abc' is not a decimal number", {}),
    ("PORT_AUDIO_SKEW", "-1", REFUSED, "PORT_AUDIO_SKEW: '-1' is less than 0.25", {}),
    ("PORT_AUDIO_SKEW", "1e308", REFUSED, "PORT_AUDIO_SKEW: '1e308' is not a decimal number", {}),
]


def environment(**extra):
    env = without_port_variables(SDL_VIDEODRIVER="offscreen", ASAN_OPTIONS="detect_leaks=0", PORT_ROM_ANY="1")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(extra)
    return env


def readme_variables():
    """The variables named in the README's "Variables" table."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Variables\n", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| `PORT_")]
    return {name for row in rows for name in re.findall(r"`(PORT_[A-Z0-9_]+)", row.split(" | ")[0])}


def pace_rows(path):
    """Rows the pace file at path has so far (0 before it is made)."""
    try:
        with open(path, encoding="utf-8") as f:
            return len(f.read().splitlines())
    except FileNotFoundError:
        return 0


class UserRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mq_user_")
        cls.image = os.path.join(cls.folder, "image.z64")
        with open(cls.image, "wb") as f:
            f.write(make_image.build())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_program(self, args, env=None, program=PROGRAM, timeout=300):
        return subprocess.run([program] + args, env=env or environment(), capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL, cwd=self.folder)

    def fresh_folder(self, name):
        path = os.path.join(self.folder, name)
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
        return path


class Variables(UserRuns):
    def test_the_table_holds_every_variable_the_readme_lists(self):
        self.assertEqual({row[0] for row in VARIABLES}, readme_variables())

    def test_each_variable_takes_its_values_and_names_itself_beyond_its_rule(self):
        for name, value, verdict, line, companions in VARIABLES:
            with self.subTest(name=name, value=value):
                folder = self.fresh_folder("variable")
                value = value.format(folder=folder)
                env = environment(**companions, **{name: value})
                done = self.run_program(["--headless", "--deterministic", "--frames", "3",
                                         "--save", os.path.join(folder, "save.eep"), self.image], env=env)
                lines = done.stderr.splitlines()
                if verdict == REFUSED:
                    self.assertEqual(done.returncode, 2, done.stderr[-2000:])
                    self.assertEqual(lines[:2], [line, USAGE])
                    continue
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                said = [l for l in lines if name + "=" in l or name + ":" in l]
                self.assertEqual(said, [line] if verdict == WARNED else [], done.stderr[-2000:])

    def test_pictures_come_every_n_presents_from_the_first_one_named(self):
        folder = self.fresh_folder("shots")
        env = environment(PORT_SHOT_EVERY="4", PORT_SHOT_FROM="5")
        done = self.run_program(["--headless", "--deterministic", "--frames", "13", "--save",
                                 os.path.join(folder, "save.eep"), "--screenshot", os.path.join(folder, "s"),
                                 self.image], env=env)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        # Every 4th from the 5th on, and the one at --frames.
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.endswith(".bmp")),
                         ["s00008.bmp", "s00012.bmp", "s00013.bmp"])

    def test_option_values_past_their_rule_are_refused(self):
        rows = [
            (["--window-size", "640x480garbage"],
             "--window-size: '640x480garbage' is not WxH with both sides whole numbers 1 to 16384"),
            (["--aspect", "1e40:1"], "--aspect: '1e40:1' is not window, W:H or a number, the ratio 0.1 to 10"),
            (["--frames", "-1"], "--frames: '-1' is less than 0"),
        ]
        for args, line in rows:
            with self.subTest(args=args):
                done = self.run_program(["--headless"] + args + [self.image])
                self.assertEqual(done.returncode, 2, done.stderr[-2000:])
                self.assertEqual(done.stderr.splitlines()[:2], [line, USAGE])


class Messages(UserRuns):
    def test_each_message_says_what_is_wrong_in_the_users_terms(self):
        folder = self.fresh_folder("messages")
        big = os.path.join(folder, "big.z64")
        with open(big, "wb") as f:
            f.truncate(64 * 1024 * 1024 + 1)
        cut = os.path.join(folder, "cut.z64")
        with open(self.image, "rb") as f:
            head = f.read(7 * 1024 * 1024)
        with open(cut, "wb") as f:
            f.write(head)
        empty = os.path.join(folder, "empty")
        os.mkdir(empty)
        font = os.path.join(folder, "font.ttf")
        save = os.path.join(folder, "save.eep")
        run = ["--headless", "--deterministic", "--frames", "2", "--save", save]
        rows = [
            (["--scale", "-2", self.image], 2, "--scale: '-2' is less than 0"),
            (run + [big], 1, "fatal: ROM %s: it is 67108865 bytes, more than the 64 MB (67108864 bytes) the "
                             "largest N64 cartridge holds" % big),
            (run + ["--pack", empty], 1, "fatal: --pack %s: the folder holds no pack.yaml, so it is no unpacked "
                                         "pack" % empty),
            (run + ["--renderer", "sw", "--hd-text", font, self.image], 0,
             "hd-text: %s is not used: the software renderer draws the game's own text (HD text needs "
             "--renderer gl)" % font),
            (["--headless", "--deterministic", "--display-hz", "30", "--frames", "2", "--save", save, self.image], 0,
             "--display-hz: 30 is not used with --deterministic or --replay: the pictures follow the virtual "
             "retraces, 60 a second"),
        ]
        for args, status, line in rows:
            with self.subTest(args=args):
                done = self.run_program(args)
                self.assertEqual(done.returncode, status, done.stderr[-2000:])
                self.assertIn(line, done.stderr.splitlines(), done.stderr[-2000:])

    def test_an_image_cut_short_is_said_to_be_cut(self):
        folder = self.fresh_folder("cut")
        cut = os.path.join(folder, "cut.z64")
        with open(self.image, "rb") as f:
            head = f.read(7 * 1024 * 1024)
        with open(cut, "wb") as f:
            f.write(head)
        done = self.run_program(["--headless", "--deterministic", "--frames", "2", "--save",
                                 os.path.join(folder, "save.eep"), cut])
        self.assertEqual(done.returncode, 1, done.stderr[-2000:])
        fatal = done.stderr.splitlines()[-1]
        self.assertRegex(fatal, r"^fatal: the ROM image is 7340032 bytes, too short to hold the game's code \(its "
                                r"module \w+ ends at byte (\d+)\): is the file cut short\?$")
        self.assertGreater(int(re.search(r"ends at byte (\d+)", fatal).group(1)), 7340032)

    def test_the_save_tool_says_a_folder_is_no_save(self):
        folder = self.fresh_folder("save_tool")
        done = subprocess.run(["/usr/bin/python3", SAVE_TOOL, "check", folder], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(done.stderr, "save_tool: can't read %s: it is a folder, not a save file\n" % folder)
        self.assertEqual(done.stdout, "")

    def test_a_recording_into_a_missing_folder_says_the_folder_is_missing(self):
        missing = os.path.join(self.folder, "no-such-folder")
        done = self.run_program(["record", missing, "--headless", "--deterministic", "--frames", "2", self.image],
                                program=HARNESS)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "fatal: record: the folder %s does not exist; make it first\n" % missing)


@unittest.skipUnless(shutil.which("xvfb-run"), "no xvfb-run")
class Noise(UserRuns):
    def window_run(self, *extra):
        folder = self.fresh_folder("noise")
        env = environment(LIBGL_ALWAYS_SOFTWARE="1")
        del env["SDL_VIDEODRIVER"]
        return self.run_program(["-a", PROGRAM, *extra, "--frames", "90", "--save",
                                 os.path.join(folder, "save.eep"), self.image], env=env, program="xvfb-run")

    def test_a_window_run_without_v_prints_no_statistics_or_probes(self):
        done = self.window_run()
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        for noise in ("ALSA lib", "--display-hz:", "interpolate:"):
            self.assertNotIn(noise, done.stderr)
        done = self.window_run("-v")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        for line in ("--display-hz: ", "interpolate: "):
            self.assertIn("\n" + line, "\n" + done.stderr)


class SaveLock(UserRuns):
    def test_a_second_run_on_a_save_in_use_never_writes_it(self):
        folder = self.fresh_folder("lock")
        save = os.path.join(folder, "save.eep")
        env = environment()
        first = subprocess.Popen([PROGRAM, "--frames", "0", "--save", save, self.image], env=env, cwd=folder,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)
        try:
            deadline = time.monotonic() + 120
            while not holds_lock(first.pid, save + ".lock") and first.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertTrue(holds_lock(first.pid, save + ".lock"), "the first run never locked its save")
            # Not stopped: it plays on and never writes the save (what it says at
            # its first read is the save tests' to check).
            second = self.run_program(["--frames", "30", "--save", save, self.image], env=env)
            self.assertEqual(second.returncode, 0, second.stderr[-2000:])
            self.assertNotIn("fatal", second.stderr)
            self.assertTrue(holds_lock(first.pid, save + ".lock"), "the second run took the first's lock")
        finally:
            first.send_signal(signal.SIGTERM)
            _, log = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, log[-2000:])
        self.assertFalse(os.path.exists(save + ".lock"), os.listdir(folder))

    def test_no_lock_is_left_after_a_run_and_none_is_made_beside_what_is_no_file(self):
        folder = self.fresh_folder("lock-left")
        save = os.path.join(folder, "save.eep")
        done = self.run_program(["--headless", "--deterministic", "--frames", "2", "--save", save, self.image])
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertNotIn("save.eep.lock", os.listdir(folder))
        inner = os.path.join(folder, "a-folder")
        os.mkdir(inner)
        # Looked at while the run plays (a lock is removed when the run
        # ends): a regular save is locked from the start, what is no file
        # never gets a lock beside it.
        for target, locked in ((save, True), (inner, False), ("/dev/null", False)):
            with self.subTest(target=target):
                pace = os.path.join(folder, "pace.csv")
                if os.path.exists(pace):
                    os.remove(pace)
                run = subprocess.Popen([PROGRAM, "--headless", "--frames", "0", "--save", target, self.image],
                                       env=environment(PORT_PACE=pace), cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                try:
                    deadline = time.monotonic() + 120
                    while run.poll() is None and time.monotonic() < deadline and pace_rows(pace) <= 10:
                        time.sleep(0.01)
                    self.assertIsNone(run.poll(), "the run ended by itself")
                    self.assertEqual(holds_lock(run.pid, target + ".lock"), locked)
                    self.assertEqual(os.path.exists(target + ".lock"), locked)
                finally:
                    run.send_signal(signal.SIGTERM)
                    _, log = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, log[-2000:])
                self.assertFalse(os.path.exists(target + ".lock"))

if __name__ == "__main__":
    unittest.main(verbosity=2)
