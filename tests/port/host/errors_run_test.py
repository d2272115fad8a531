"""What a new user sees when something is wrong, through the real program:
a refused option or value says in one line which and why before the usage
text (exit 2); a variable the run can't take as written gets one warning
naming what is used instead; a fatal error is one line (the game threads'
table only with -v); no ROM, no display, a folder that is no pack, a pack
description with a fault and a build without the release's SHA-1 each say
what is the matter and what to do."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from build_tree import HARNESS, PROGRAM, release_sha1, without_port_variables  # noqa: E402
import make_image  # noqa: E402

NO_DISPLAY = "no display (DISPLAY and WAYLAND_DISPLAY are unset): it runs headless, as with --headless"
HOW_TO_GIVE = "start it with your Tolvrane ROM (us.v11) or a pack as its argument"


def environment(**extra):
    env = without_port_variables(SDL_VIDEODRIVER="offscreen", ASAN_OPTIONS="detect_leaks=0")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(extra)
    return env


class ErrorsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mq_errors_")
        cls.image = os.path.join(cls.folder, "image.z64")
        with open(cls.image, "wb") as f:
            f.write(make_image.build())
        with open(cls.image, "rb") as f:
            cls.image_sha1 = hashlib.sha1(f.read()).hexdigest()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_program(self, args, env=None, cwd=None, program=PROGRAM):
        return subprocess.run([program] + args, env=env or environment(), capture_output=True, text=True,
                              timeout=300, stdin=subprocess.DEVNULL, cwd=cwd or self.folder)

    def test_a_refused_option_or_value_says_which_and_why_before_the_usage(self):
        rows = [
            (["--frames", "abc"], {}, "--frames: 'abc' is not a whole number"),
            (["--scale", "-2"], {}, "--scale: '-2' is less than 0"),
            (["--scale", "17"], {}, "--scale: '17' is more than 16"),
            (["--max-pixels", "abc"], {}, "--max-pixels: 'abc' is not a whole number"),
            (["--renderer", "vulkan"], {}, "--renderer: 'vulkan' is not gl or sw"),
            (["--display-hz", "0"], {}, "--display-hz: '0' is not auto or a rate of 1 to 1000"),
            (["-vv"], {}, "-vv: no such option"),
            (["--headless", "--frames"], {}, "--frames: a value must follow it"),
            (["--headless"], {"PORT_LOAD_WAITS": "on"}, "PORT_LOAD_WAITS: 'on' is not off or n64"),
        ]
        for args, env, line in rows:
            with self.subTest(args=args, env=env):
                done = self.run_program(args, env=environment(**env))
                self.assertEqual(done.returncode, 2, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(lines[0], line)
                self.assertEqual(lines[1], "usage: %s [options] [ROM | PACK]" % PROGRAM)
                self.assertEqual(done.stdout, "")

    def test_a_variable_the_run_cant_take_warns_once_and_the_run_goes_on(self):
        rows = [
            ({"PORT_INTERP_MAX": "9"}, "warning: PORT_INTERP_MAX=9 is not a whole number 1-7; 7 is used"),
            ({"PORT_INTERP_MAX": "abc"}, "warning: PORT_INTERP_MAX=abc is not a whole number 1-7; 1 is used"),
            ({"PORT_QUEUE": "5"}, "warning: PORT_QUEUE=5 is not 0, 1 or 2; 0 is used"),
            ({"PORT_AUTOSTART": "7"}, "warning: PORT_AUTOSTART=7 is not 0, 1, 2 or 3; 1 is used"),
            ({"PORT_PACED": "1"},
             "warning: PORT_PACED=1 is not used with --deterministic or --replay: virtual time isn't paced"),
            ({"PORT_AUTOSTART": "2", "PORT_LEVEL": "1,,2"},
             "warning: PORT_LEVEL=1,,2: '' is not a level 0-59; level 0 is chosen for it"),
        ]
        for env, line in rows:
            with self.subTest(env=env):
                done = self.run_program(["--headless", "--deterministic", "--frames", "2", self.image],
                                        env=environment(PORT_ROM_ANY="1", **env))
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                warnings = [l for l in done.stderr.splitlines() if l.startswith("warning: PORT_")]
                self.assertEqual(warnings, [line])

    def test_a_fatal_error_is_one_line_and_the_thread_table_comes_with_v(self):
        # The scenario names its threads on lines of its own first.
        done = self.run_program(["threads-out-of-threads", "--deterministic"], program=HARNESS)
        self.assertEqual(done.returncode, 1)
        lines = [l for l in done.stderr.splitlines() if not l.startswith("scenario: ")]
        self.assertEqual(lines, ["fatal: out of threads"], done.stderr)
        done = self.run_program(["threads-out-of-threads", "--deterministic", "-v"], program=HARNESS)
        self.assertEqual(done.returncode, 1)
        fatal = [l for l in done.stderr.splitlines() if l.startswith("fatal: ")]
        self.assertEqual(len(fatal), 1, done.stderr)
        after = done.stderr.split(fatal[0], 1)[1].splitlines()[1:]
        # Sixteen live threads, a line each.
        self.assertEqual(len([l for l in after if l.startswith("  thread ")]), 16, done.stderr)

    def test_no_rom_says_where_it_looked_and_how_to_give_one(self):
        with tempfile.TemporaryDirectory() as empty:
            home = os.path.join(empty, "home")
            bin_folder = os.path.join(empty, "bin")
            os.mkdir(bin_folder)
            # Headless: the current folder only.
            done = self.run_program(["--headless"], cwd=empty)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr, "fatal: no ROM: no baserom.us.v11.z64 in %s; %s\n" % (empty, HOW_TO_GIVE))
            # With a window and no file chooser: the remembered path too.
            env = environment(HOME=home, XDG_DATA_HOME=os.path.join(empty, "data"), PATH=bin_folder + ":/usr/bin:/bin")
            done = self.run_program([], cwd=empty, env=env)
            self.assertEqual(done.returncode, 1)
            remembered = os.path.join(empty, "data", "Marrowquist", "rom-path.txt")
            self.assertEqual(done.stderr, "fatal: no ROM: no baserom.us.v11.z64 in %s, none remembered in %s and "
                                          "no file chooser (zenity) to ask with; %s\n" % (empty, remembered,
                                                                                          HOW_TO_GIVE))

    def test_no_display_and_no_headless_runs_headless_saying_so(self):
        env = environment(PORT_ROM_ANY="1")
        del env["SDL_VIDEODRIVER"]
        done = self.run_program(["--deterministic", "--frames", "2", self.image], env=env)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stderr.splitlines()[0], NO_DISPLAY)
        # A display named, or --headless: nothing said.
        for args, extra in ((["--headless"], {}), ([], {"DISPLAY": ":99", "SDL_VIDEODRIVER": "offscreen"})):
            with self.subTest(args=args, extra=extra):
                env2 = dict(env, **extra)
                done = self.run_program(args + ["--deterministic", "--frames", "2", self.image], env=env2)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertNotIn("no display", done.stderr)

    def test_a_folder_without_pack_yaml_says_so(self):
        with tempfile.TemporaryDirectory() as folder:
            done = self.run_program(["--headless", folder])
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr, "fatal: can't open ROM %s: it is a folder without a pack.yaml "
                                          "(a pack's folder holds one)\n" % folder)

    def test_pack_description_faults_name_their_line(self):
        rows = [
            ("version: us.v11\nrom: []\n", "pack.yaml format: missing (a number is wanted)"),
            ("format: 1\nversion: us.v11\n\trom: []\n", "pack.yaml: line 3: a tab in the indentation"),
            ("format: 1\nversion: us.v11\nformat: 2\n", "pack.yaml: line 3: the key 'format' twice"),
            ("format: x\n", "pack.yaml format: expected a number (line 1)"),
        ]
        for text, message in rows:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "pack.yaml"), "w") as f:
                    f.write(text)
                done = self.run_program(["--headless", folder])
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, "fatal: pack %s: %s\n" % (folder, message))

    def test_the_rom_check_follows_the_builds_release_sha1(self):
        release = release_sha1()
        for rom_any in (None, "1"):
            with self.subTest(rom_any=rom_any):
                env = environment() if rom_any is None else environment(PORT_ROM_ANY=rom_any)
                done = self.run_program(["--headless", "--deterministic", "--frames", "2", self.image], env=env)
                if release == "":
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertEqual(done.stderr.splitlines()[0],
                                     "this build has no release SHA-1: ROM %s is not checked" % self.image)
                elif rom_any is None:
                    self.assertEqual(done.returncode, 1)
                    self.assertIn("(sha1 %s)" % self.image_sha1, done.stderr)
                    self.assertIn("sha1 %s (PORT_ROM_ANY=1 tries it anyway)" % release, done.stderr)
                else:
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertTrue(done.stderr.startswith("warning: %s (sha1 %s)" % (self.image, self.image_sha1)))

    def test_a_release_sha1_of_the_wrong_form_stops_the_configuration(self):
        rows = [
            ("12345", False),
            ("g" * 40, False),
            ("a" * 41, False),
            ("A" * 40, True),
            ("", True),
        ]
        for value, configures in rows:
            with self.subTest(value=value), tempfile.TemporaryDirectory() as build:
                done = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", "-DMQ_TESTS=OFF",
                                       "-DMQ_BENCH=OFF", "-DMQ_RELEASE_SHA1=" + value],
                                      capture_output=True, text=True, timeout=300)
                if configures:
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                else:
                    self.assertNotEqual(done.returncode, 0)
                    # CMake folds its messages' lines.
                    self.assertIn("MQ_RELEASE_SHA1 must be 40 hexadecimal digits (or empty), not '%s'" % value,
                                  " ".join(done.stderr.split()))


if __name__ == "__main__":
    unittest.main()
