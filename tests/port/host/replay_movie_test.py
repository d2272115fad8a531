"""A scripted run recorded and replayed, then damaged movies.

The recording plays into level 1 with the scripted start-up presses and
types the name "AB" (PORT_AUTOSTART=2 PORT_LEVEL=1 PORT_TYPE=ab); what the
controller read set in the game besides the pad (the level, the wheel's
angle, the flying letter) is in the movie, so the replay matches every read
and ends with the recording's save bytes and digest. A damaged switches file
is refused at load naming its line; with the checkpoints damaged or missing,
a replay that cannot follow its log (another save than the recording's) ends
with an error naming the log's line instead of running for ever. Every run
is bounded by a timeout: a hang fails the test.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import HARNESS, PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

FRAMES = 3000
LEVEL = 1
WHEEL_ORIGIN = 0x7FFF
WHEEL_STEP = 1986
WHEEL_SLOTS = 33
SUMMARY = re.compile(r"^replay: (\d+) reads, (\d+) of the log's (\d+) matched \((\d+) skipped\), .*, (\d+) modes forced$",
                     re.M)
FATAL = re.compile(r"^fatal: .*$", re.M)


def run(args, cwd, env_extra, timeout=180):
    env = without_port_variables(PORT_ROM_ANY="1")
    env.update(env_extra)
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def lines_of(path):
    with open(path) as f:
        return f.read().splitlines()


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))


# switches.csv damage: (what, edit of the rows, the line refused). Each edit
# returns the damaged file's text and the 1-based line that must be named.
def wrong_read(rows):
    # The first switch's mode put at a read the log shows another mode after.
    read = rows[0].split(",")[0]
    return [read + ",1"] + rows[1:], 1


def shuffled(rows):
    # Two rows of different reads swapped: the first read that falls.
    i = next(k for k in range(1, len(rows)) if rows[k].split(",")[0] != rows[0].split(",")[0])
    j = next(k for k in range(i + 1, len(rows)) if int(rows[k].split(",")[0]) > int(rows[i].split(",")[0]))
    rows = list(rows)
    rows[i], rows[j] = rows[j], rows[i]
    reads = [int(r.split(",")[0]) for r in rows]
    return rows, next(k for k in range(1, len(reads)) if reads[k] < reads[k - 1]) + 1


def cut(rows):
    # The file cut inside its last mode, leaving its first digit.
    read, mode = rows[-1].split(",")
    return rows[:-1] + [read + "," + mode[0]], len(rows)


def float_mode(rows):
    return ["1,1.5"] + rows, 1


SWITCH_DAMAGE = [("a known mode at the wrong read", wrong_read), ("shuffled rows", shuffled),
                 ("a cut row", cut), ("a float row", float_mode)]

# checkpoints.csv damage: the file's text, or None for no file.
CHECKPOINT_DAMAGE = [("empty", lambda text: ""), ("junk", lambda text: "junk\n1,4,ZZ\n\x00\x01\n"),
                     ("cut", lambda text: text[:len(text) // 3]), ("missing", lambda text: None)]


# polls.csv and switches.csv damage that still loads: (what, file, edit of
# the rows). The replay either follows the whole log or ends with one fatal
# line naming the log's line where the run left it.
def first_mode(rows):
    fields = rows[0].split(",")
    other = next(r.split(",")[4] for r in rows if r.split(",")[4] != fields[4])
    fields[4] = other
    return [",".join(fields)] + rows[1:]


def first_frame(rows):
    fields = rows[0].split(",")
    fields[3] = str(int(fields[3]) + 7)
    return [",".join(fields)] + rows[1:]


def middle_switch_lost(rows):
    del rows[len(rows) // 2]
    return rows


STRAY_DAMAGE = [("the first read in another mode", "polls.csv", first_mode),
                ("the first read at another frame", "polls.csv", first_frame),
                ("a middle switch lost", "switches.csv", middle_switch_lost)]


class ReplayMovie(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = cls.tmp.name
        os.mkdir(os.path.join(cls.dir, "M"))
        cls.record = run([HARNESS, "record", "M", "--headless", "--deterministic", "--frames", str(FRAMES),
                          "--save", "a.eep", cls.image], cls.dir,
                         {"PORT_AUTOSTART": "2", "PORT_LEVEL": str(LEVEL), "PORT_TYPE": "ab", "PORT_DIGEST": "a.txt"})
        cls.replay = run([PROGRAM, "--headless", "--replay", "M/polls.csv", "--save", "b.eep", cls.image], cls.dir,
                         {"PORT_DIGEST": "b.txt"})

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def damaged_movie(self, name, file, text):
        """A copy of the movie with one file replaced (None: removed)."""
        folder = self.path(name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.path("M"), folder)
        target = os.path.join(folder, file)
        if text is None:
            os.remove(target)
        else:
            with open(target, "w") as f:
                f.write(text)
        return folder

    def assert_one_fatal_line(self, done, pattern):
        self.assertEqual(done.returncode, 1, done.stderr[-2000:])
        self.assertNotIn("Sanitizer", done.stderr)
        self.assertNotIn("crash:", done.stderr)
        fatal = FATAL.findall(done.stderr)
        self.assertEqual(len(fatal), 1, done.stderr[-2000:])
        self.assertRegex(fatal[0], pattern)
        return fatal[0]

    def test_the_recording_holds_what_the_read_set(self):
        self.assertEqual(self.record.returncode, 0, self.record.stderr[-2000:])
        rows = [line.split(",") for line in lines_of(self.path("M/pad_sets.csv"))]
        polls = len(lines_of(self.path("M/polls.csv")))
        self.assertTrue(all(len(r) == 3 and 1 <= int(r[0]) <= polls for r in rows), rows[:5])
        kinds = {}
        for read, kind, value in rows:
            kinds.setdefault(int(kind), []).append(int(value, 16))
        # The scripted level, and only it, on the way into the level.
        self.assertTrue(kinds.get(0))
        self.assertEqual(set(kinds[0]), {LEVEL})
        # One wheel turn a typed letter (A, then B), each onto a slot's angle.
        angles = {(WHEEL_ORIGIN - i * WHEEL_STEP) & 0xFFFF for i in range(WHEEL_SLOTS)}
        self.assertEqual(len(kinds.get(1, [])), 2, kinds.get(1))
        self.assertEqual(len(set(kinds[1])), 2)
        self.assertLessEqual(set(kinds[1]), angles)
        # The flights hurried: the four values each time.
        self.assertTrue(kinds.get(2))
        self.assertEqual(len(kinds[2]), len(kinds[3]))
        self.assertEqual(len(kinds[2]), len(kinds[5]))

    def test_the_replay_repeats_the_save_and_the_digest(self):
        self.assertEqual(self.replay.returncode, 0, self.replay.stderr[-2000:])
        polls = len(lines_of(self.path("M/polls.csv")))
        summary = SUMMARY.search(self.replay.stderr)
        self.assertIsNotNone(summary, self.replay.stderr[-2000:])
        reads, matched, log_reads, skipped, forced = map(int, summary.groups())
        self.assertEqual((matched, log_reads, skipped, forced), (polls, polls, 0, 0))
        save = self.read("a.eep")
        self.assertEqual(len(save), 512)
        self.assertNotEqual(save, bytes(512))
        self.assertEqual(self.read("b.eep"), save)
        a = self.read("a.txt").splitlines(keepends=True)
        b = self.read("b.txt").splitlines(keepends=True)
        self.assertGreater(len(a), 1000)
        self.assertEqual(b[:len(a)], a)

    def test_a_damaged_switch_file_is_refused_naming_its_line(self):
        rows = lines_of(self.path("M/switches.csv"))
        self.assertGreater(len(rows), 3)
        for k, (what, damage) in enumerate(SWITCH_DAMAGE):
            with self.subTest(what):
                lines, refused = damage(rows)
                name = "S%d" % k
                self.damaged_movie(name, "switches.csv", "".join(line + "\n" for line in lines))
                done = run([PROGRAM, "--headless", "--replay", name + "/polls.csv", "--save", name + ".eep",
                            self.image], self.dir, {})
                self.assert_one_fatal_line(done, r"^fatal: %s/switches\.csv: line %d: " % (name, refused))

    def test_a_run_that_leaves_its_log_ends_naming_the_line(self):
        polls = lines_of(self.path("M/polls.csv"))
        for k, (what, file, damage) in enumerate(STRAY_DAMAGE):
            with self.subTest(what):
                name = "D%d" % k
                rows = damage(lines_of(self.path("M/" + file)))
                self.damaged_movie(name, file, "".join(line + "\n" for line in rows))
                done = run([PROGRAM, "--headless", "--replay", name + "/polls.csv", "--save", name + ".eep",
                            self.image], self.dir, {})
                summary = SUMMARY.search(done.stderr)
                if done.returncode == 0:
                    self.assertIsNotNone(summary, done.stderr[-2000:])
                    _reads, matched, log_reads, skipped, _forced = map(int, summary.groups())
                    self.assertEqual((matched, log_reads, skipped), (len(polls), len(polls), 0))
                    continue
                line = self.assert_one_fatal_line(
                    done, r"^fatal: (replay: )?%s/polls\.csv: line \d+: " % name)
                number = int(re.search(r"line (\d+): ", line).group(1))
                # A damaged first read is where the run leaves the log.
                if file == "polls.csv":
                    self.assertEqual(number, 1, line)
                self.assertLessEqual(number, len(polls))

    def test_a_lost_run_without_good_checkpoints_ends_naming_the_logs_line(self):
        # The replay's own save holds the player the run made: the front end
        # takes another way and the run can never follow the log.
        self.assertEqual(self.replay.returncode, 0)
        polls = lines_of(self.path("M/polls.csv"))
        with open(self.path("M/checkpoints.csv")) as f:
            checkpoints = f.read()
        for k, (what, damage) in enumerate(CHECKPOINT_DAMAGE):
            with self.subTest(what):
                name = "C%d" % k
                self.damaged_movie(name, "checkpoints.csv", damage(checkpoints))
                shutil.copy(self.path("b.eep"), self.path(name + ".eep"))
                done = run([PROGRAM, "--headless", "--replay", name + "/polls.csv", "--save", name + ".eep",
                            self.image], self.dir, {})
                line = self.assert_one_fatal_line(
                    done, r"^fatal: replay: %s/polls\.csv: line \d+: the run cannot follow the log: 600 " % name)
                # The line named is the read it names, as the log has it.
                found = re.search(r"line (\d+): .*the log's read (\d+) in mode ([0-9A-F]{16}) frame (\d+)\)$", line)
                self.assertIsNotNone(found, line)
                number, read, mode, frame = found.groups()
                row = polls[int(number) - 1].split(",")
                self.assertEqual((row[0], int(row[4], 16), row[3]), (read, int(mode, 16), frame))


if __name__ == "__main__":
    unittest.main()
