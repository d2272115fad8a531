"""make_pack.py's pack against make_image.py's image, through the real program:
the image the program rebuilds from the pack (folder and zip) is make_image.py's
byte for byte, and the scripted first run (title, name entry, world map, level
1, its results, the world map again, level 2) plays from each pack form, the
unpacked one included. Also the tools' command lines: make_pack.py's help
writes nothing, relative paths work from another folder, a folder that is no
pack is never replaced, and save_tool.py names a file it cannot read.
"""
import csv
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY_DIR = os.path.abspath(os.environ.get("MQ_BINARY_DIR", "build"))
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
MAKE_PACK = os.path.join(SOURCE_DIR, "tools", "make_pack.py")
MAKE_IMAGE = os.path.join(SOURCE_DIR, "tools", "make_image.py")
SAVE_TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")

# The scripted run: START/A taps, the name typed, levels 1 and 2 chosen.
RUN_FRAMES = 3200
RUN_ENV = {"PORT_ROM_ANY": "1", "PORT_AUTOSTART": "2", "PORT_LEVEL": "1,2", "PORT_TYPE": "ab<c1"}
# The game's modes of the screens it passes, in order.
TITLE, NAME_ENTRY, WORLD_MAP, LEVEL, RESULTS = 0x10, 0x40000, 0x4000, 0x4, 0x8000000
SCREENS = [TITLE, NAME_ENTRY, WORLD_MAP, LEVEL, RESULTS, WORLD_MAP, LEVEL]


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_") and k != "MQ_BINARY_DIR"}
    env.update(extra)
    return env


def read(path):
    with open(path, "rb") as f:
        return f.read()


def screens(pace):
    """The named screens the run passed, in order, from its pace file's modes."""
    out = []
    with open(pace, newline="") as f:
        for row in csv.DictReader(f):
            mode = int(row["mode"], 16)
            if mode in SCREENS and (not out or out[-1] != mode):
                out.append(mode)
            elif mode not in SCREENS and out and out[-1] is not None:
                out.append(None)
    return [m for m in out if m is not None]


def tool(cwd, script, *args, env=None):
    return subprocess.run([sys.executable, script, *args], cwd=cwd, capture_output=True, text=True,
                          env=env or clean_env(), timeout=600)


class PackRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        # Relative paths from a folder outside the repository, no build folder named.
        made = [tool(t, MAKE_IMAGE, "image.z64"), tool(t, MAKE_PACK, "pack", "--image", "reference.z64"),
                tool(t, MAKE_PACK, "pack.zip", "--zip"), tool(t, MAKE_PACK, "unpacked.zip", "--zip", "--unpacked")]
        for done in made:
            assert done.returncode == 0, done.stderr
        cls.image = read(os.path.join(t, "image.z64"))
        cls.runs = {}
        for form in ("pack", "pack.zip", "unpacked.zip"):
            out = os.path.join(t, "run-" + form)
            os.makedirs(out)
            env = clean_env(PORT_PACK_DUMP=os.path.join(out, "dump.z64"), PORT_PACE=os.path.join(out, "pace.csv"),
                            **RUN_ENV)
            done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RUN_FRAMES),
                                   "--save", os.path.join(out, "save.eep"), form], cwd=t, capture_output=True,
                                  text=True, env=env, timeout=600)
            cls.runs[form] = (done, out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_pack_rebuilds_the_image_builders_image(self):
        self.assertEqual(len(self.image), 0x800000)
        self.assertTrue(read(os.path.join(self.tmp.name, "reference.z64")) == self.image,
                        "--image writes make_image.py's image")
        for form in ("pack", "pack.zip"):
            with self.subTest(form=form):
                done, out = self.runs[form]
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(read(os.path.join(out, "dump.z64")) == self.image, "the rebuilt image differs")

    def test_the_first_run_plays_from_each_pack_form(self):
        for form, (done, out) in self.runs.items():
            with self.subTest(form=form):
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("fatal", done.stderr)
                self.assertEqual(screens(os.path.join(out, "pace.csv")), SCREENS)

    def test_the_unpacked_pack_carries_the_contents(self):
        unpacked = read(os.path.join(self.runs["unpacked.zip"][1], "dump.z64"))
        self.assertEqual(len(unpacked), 0x800000)
        self.assertNotEqual(unpacked, self.image, "the program compressed the contents itself")

    def test_command_lines(self):
        help_text = "python3 tools/make_pack.py PACK"
        rows = [
            # (script, arguments, exit status, text on stdout, text on stderr)
            (MAKE_PACK, ["-h"], 0, help_text, ""),
            (MAKE_PACK, ["--help"], 0, help_text, ""),
            (MAKE_PACK, ["out", "--help"], 0, help_text, ""),
            (MAKE_PACK, ["--bogus", "out"], 2, "", "make_pack.py: unknown option --bogus\n"),
            (MAKE_PACK, ["out", "--code"], 2, "", "make_pack.py: --code needs a value\n"),
            (MAKE_PACK, ["a", "b"], 2, "", "make_pack.py: one PACK path, not 2\n"),
            (MAKE_PACK, ["keep"], 1, "", "make_pack.py: keep is a folder holding other files than a pack; "
                                         "not replaced\n"),
            (MAKE_PACK, ["out", "--unpacked", "--image", "out.z64"], 1, "",
             "make_pack.py: --image needs /nowhere/mq_deflate (build the project, or name the build folder "
             "in MQ_BINARY_DIR)\n"),
            (SAVE_TOOL, ["check", "missing.eep"], 3, "", "save_tool: can't read missing.eep: No such file or "
                                                         "directory\n"),
            (SAVE_TOOL, ["check", "keep/note.txt/save.eep"], 3, "",
             "save_tool: can't read keep/note.txt/save.eep: Not a directory\n"),
        ]
        for script, args, status, stdout, stderr in rows:
            with self.subTest(args=args):
                with tempfile.TemporaryDirectory() as cwd:
                    os.mkdir(os.path.join(cwd, "keep"))
                    with open(os.path.join(cwd, "keep", "note.txt"), "w") as f:
                        f.write("mine\n")
                    done = tool(cwd, script, *args, env=clean_env(MQ_BINARY_DIR="/nowhere"))
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertIn(stdout, done.stdout)
                    if stderr:
                        self.assertTrue(done.stderr.startswith(stderr), done.stderr)
                    else:
                        self.assertEqual(done.stderr, "")
                    self.assertEqual(sorted(os.listdir(cwd)), ["keep"], "nothing written")
                    self.assertEqual(os.listdir(os.path.join(cwd, "keep")), ["note.txt"])
                    self.assertEqual(read(os.path.join(cwd, "keep", "note.txt")), b"mine\n")


if __name__ == "__main__":
    unittest.main()
