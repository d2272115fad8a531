"""The real program on the synthetic world, a new game played into level 1:
it writes the new game's record, saves after the level, and saves again
after the results. The file only changes when a save is finished (its
temporary file synced, renamed over the save, the folder synced), so strace
kills it at each of those calls of both saves (the moment before the call,
so every state the folder passes through is left once), and the run also
ends (as a kill would leave the disk: nothing is written at the end) at
frames inside the saves' writes. Each leaves no file before the first save
is finished and the last finished save after it (checked by
tools/save_tool.py, which computes the checks on its own); the next run
says nothing of a damaged save and clears the temporary file. Runs sharing
one save: the one that finds it taken says so in one line and never writes
it. A save in a folder the run may not write is reported once, and the run
ends with status 3."""
import concurrent.futures
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, SANITIZED  # noqa: E402
from file_locks import holds_lock  # noqa: E402
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
# The second save ends by retrace 2300; no third one starts before 3200.
FRAMES = 2600
# Enough for the game to read the save at boot.
READ_FRAMES = 900
# How far before each save is finished a run ends: the last is inside the
# new game's record.
ENDS_BEFORE = (1, 2, 4, 8, 16, 32, 64, 128, 256)
STRACE = shutil.which("strace")


def run_env():
    # The leak checker of a sanitized build cannot run under strace (ptrace).
    return dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="1", PORT_TYPE="ab",
                ASAN_OPTIONS="detect_leaks=0")


def program(save, image, frames=FRAMES):
    return [PROGRAM, "--headless", "--deterministic", "--frames", str(frames), "--save", save, image]


def good(path):
    if not os.path.exists(path):
        return False
    done = subprocess.run(["/usr/bin/python3", TOOL, "check", path], capture_output=True, text=True, timeout=60)
    return done.returncode == 0 and "name: 'AB'" in done.stdout


def save_calls(trace, folder):
    """The save's fsync and rename calls in order, as (call, its number among
    the run's calls of that name): the only ones the program makes."""
    calls, counts = [], {}
    with open(trace, encoding="utf-8") as f:
        for line in f:
            for name in ("fsync", "rename"):
                if line.split(None, 1)[-1].startswith(name + "("):
                    counts[name] = counts.get(name, 0) + 1
                    if folder in line:
                        calls.append((name, counts[name]))
    return calls


def kill_run(folder, image, call, when):
    """Runs a fresh game in folder, killed before its when-th call."""
    save = os.path.join(folder, "save.eep")
    args = [STRACE, "-f", "-o", "/dev/null", "-e", "trace=%s" % call,
            "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, when)] + program(save, image)
    subprocess.run(args, env=run_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return save


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipIf(STRACE is None, "strace is not installed")
class SaveKillPoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image = os.path.join(cls.tmp.name, "synthetic.z64")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image],
                       check=True, capture_output=True, timeout=300)
        # The uninterrupted run: the calls that put the two saves on disk.
        folder = os.path.join(cls.tmp.name, "whole")
        os.mkdir(folder)
        save = os.path.join(folder, "save.eep")
        trace = os.path.join(cls.tmp.name, "whole.trace")
        subprocess.run([STRACE, "-f", "-y", "-o", trace, "-e", "trace=rename,fsync"] + program(save, cls.image),
                       env=run_env(), capture_output=True, check=True, timeout=300)
        cls.whole_save = save
        cls.calls = save_calls(trace, folder)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def next_run(self, save):
        """A short run that only reads the save (the game reads it at boot)."""
        done = subprocess.run(program(save, self.image, READ_FRAMES), env=run_env(), capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return done.stderr

    def check_left(self, save, saves_done, first):
        """What a run cut short leaves: no file before the first save is
        finished, then the first save, then the second; never a copy."""
        names = os.listdir(os.path.dirname(save))
        self.assertFalse(any(".bak" in name for name in names), names)
        if saves_done == 0:
            self.assertFalse(os.path.exists(save), names)
        else:
            self.assertTrue(good(save), names)
            self.assertEqual(read_bytes(save), first if saves_done == 1 else read_bytes(self.whole_save))
        # The next run reads it without a word of damage, clears what the
        # kill left, and writes nothing before it has a save to write.
        log = self.next_run(save)
        self.assertNotIn("damaged", log)
        self.assertNotIn("is restored", log)
        self.assertEqual([name for name in os.listdir(os.path.dirname(save)) if name.endswith(".tmp")], [])
        self.assertEqual(os.path.exists(save), saves_done > 0)

    def test_each_kill_leaves_the_last_finished_save(self):
        self.assertTrue(good(self.whole_save))
        # Each save: the temporary file synced, the rename, the folder synced.
        self.assertEqual([call for call, _ in self.calls], ["fsync", "rename", "fsync"] * 2)
        # A kill before a save's rename leaves its temporary file; before
        # the folder's sync, nothing more than the save.
        points = []
        for index, (call, when) in enumerate(self.calls):
            points.append((call, when, index // 3 + int(index % 3 == 2), int(index % 3 != 2)))
        # A sanitized build, many times slower, takes the first save's calls
        # and the second's rename.
        chosen = [p for p in points if p[2] == 0 or p[0] == "rename"] if SANITIZED else points
        folders = []
        for call, when, _, _ in chosen:
            folder = os.path.join(self.tmp.name, "kill-%s%d" % (call, when))
            os.mkdir(folder)
            folders.append((call, when, folder))
        workers = max(1, min(4, (os.cpu_count() or 1) // 2))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            saves = list(pool.map(lambda p: kill_run(p[2], self.image, p[0], p[1]), folders))
        # The first save as the kill before the second's rename leaves it.
        first = None
        for (call, when, saves_done, _), save in zip(chosen, saves):
            if saves_done == 1 and call == "rename":
                first = read_bytes(save)
        self.assertIsNotNone(first)
        self.assertNotEqual(first, read_bytes(self.whole_save))
        for (call, when, saves_done, temporary), save in zip(chosen, saves):
            with self.subTest(call=call, when=when):
                names = os.listdir(os.path.dirname(save))
                self.assertEqual(len([name for name in names if name.endswith(".tmp")]), temporary, names)
                self.check_left(save, saves_done, first)

    def ends_at(self, frames):
        folder = tempfile.mkdtemp(prefix="end%d-" % frames, dir=self.tmp.name)
        save = os.path.join(folder, "save.eep")
        done = subprocess.run(program(save, self.image, frames), env=run_env(), capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return save

    def first_frames(self, finished, low, high):
        """The fewest frames after which finished(save) holds (low: it does
        not; high: it does)."""
        while high - low > 1:
            middle = (low + high) // 2
            if finished(self.ends_at(middle)):
                high = middle
            else:
                low = middle
        return high

    def test_a_run_that_ends_inside_a_save_leaves_the_last_finished_save(self):
        if SANITIZED:
            self.skipTest("the kills above take a sample in a sanitized build")
        whole = read_bytes(self.whole_save)
        first_at = self.first_frames(os.path.exists, 0, FRAMES)
        second_at = self.first_frames(lambda save: os.path.exists(save) and read_bytes(save) == whole,
                                      first_at, FRAMES)
        first_save = self.ends_at(first_at)
        self.assertTrue(good(first_save))
        first = read_bytes(first_save)
        for finished_at, saves_done in ((first_at, 0), (second_at, 1)):
            for before in ENDS_BEFORE:
                frames = finished_at - before
                if saves_done and frames <= first_at:
                    continue
                with self.subTest(frames=frames):
                    self.check_left(self.ends_at(frames), saves_done, first)

    def test_a_save_another_run_holds_is_never_written(self):
        folder = os.path.join(self.tmp.name, "held")
        os.mkdir(folder)
        save = os.path.join(folder, "save.eep")
        shutil.copy(self.whole_save, save)
        with open(self.whole_save, "rb") as f:
            before = f.read()
        with open(save + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            done = subprocess.run(program(save, self.image), env=run_env(), capture_output=True, text=True,
                                  timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        line = "save %s: in use by another run: this run reads it but never writes it\n" % save
        self.assertEqual(done.stderr.count(line), 1, done.stderr[-2000:])
        self.assertEqual(done.stderr.count("save %s:" % save), 1, done.stderr[-2000:])
        with open(save, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(folder)), ["save.eep", "save.eep.lock"])

    def test_two_runs_on_one_save(self):
        folder = os.path.join(self.tmp.name, "two")
        os.mkdir(folder)
        save = os.path.join(folder, "save.eep")
        trace = os.path.join(folder, "..", "two.trace")
        first = subprocess.Popen(program(save, self.image), env=run_env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        # Starts the second once the first holds the save (its lock listed
        # by the kernel; probing it could take it from the first).
        held = False
        while not held and first.poll() is None:
            held = holds_lock(first.pid, save + ".lock")
            time.sleep(0.01)
        self.assertTrue(held, "the first run ended before it took the save")
        # The first is held still (its lock with it) while the second runs
        # whole, so a first run that ends quickly cannot free the save early.
        os.kill(first.pid, signal.SIGSTOP)
        try:
            second = subprocess.run([STRACE, "-f", "-o", trace, "-e", "trace=rename,unlink,unlinkat"] +
                                    program(save, self.image), env=run_env(), capture_output=True, text=True,
                                    timeout=300)
        finally:
            os.kill(first.pid, signal.SIGCONT)
        _, first_log = first.communicate(timeout=300)
        self.assertEqual(first.returncode, 0, first_log[-2000:])
        self.assertEqual(second.returncode, 0, second.stderr[-2000:])
        self.assertIn("save %s: in use by another run: this run reads it but never writes it\n" % save,
                      second.stderr)
        self.assertNotIn("in use", first_log)
        # The second renamed or removed nothing beside the save.
        with open(trace, encoding="utf-8") as f:
            self.assertEqual([line for line in f if folder in line], [])
        self.assertTrue(good(save))
        self.assertFalse(any(".bak." in name for name in os.listdir(folder)), os.listdir(folder))

    def test_a_save_in_a_read_only_folder_is_reported_once(self):
        folder = os.path.join(self.tmp.name, "read-only")
        os.mkdir(folder)
        os.chmod(folder, 0o555)
        os.chmod(self.tmp.name, 0o755)
        save = os.path.join(folder, "save.eep")

        def as_nobody():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        # The run may not reach the build tree (a clone in a private folder),
        # so it starts a copy of the program from the test's own folder.
        command = program(save, self.image)
        if os.geteuid() == 0:
            command[0] = os.path.join(self.tmp.name, "marrowquist")
            shutil.copy(PROGRAM, command[0])
        done = subprocess.run(command, env=run_env(), capture_output=True, text=True,
                              timeout=300, preexec_fn=as_nobody)
        # The run's saves are lost: it finishes and says so in its status.
        self.assertEqual(done.returncode, 3, done.stderr[-2000:])
        self.assertEqual(done.stderr.count("save %s: can't write (Permission denied)" % save), 1,
                         done.stderr[-3000:])
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
