"""The real program on the synthetic world, a new game played into level 1:
it writes the new game's record, saves after the level, and saves again
after the results. strace kills it at each rename of those two saves (the
moment before the rename, so every state the folder passes through is left
once). Once the first save is finished, each kill leaves a good save in the
file or its copy (checked by tools/save_tool.py, which computes the checks
on its own), and the next run reads it back. Runs sharing one save: the one
that finds it taken says so in one line and never writes it. A save in a
folder the run may not write is reported once."""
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
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")
# The second save ends by retrace 2300; no third one starts before 3200.
FRAMES = 2600
# The new game's record: its 32 blocks (no semaphore, so not yet a save).
NEW_GAME_WRITES = 32
# A save: the semaphore (in progress), the best time, the record's 32
# blocks, the semaphore (complete).
SAVE_WRITES = 35
# Enough for the game to read the save at boot.
READ_FRAMES = 900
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


def renames(trace, save):
    with open(trace, encoding="utf-8") as f:
        return sum(1 for line in f if "rename(" in line and line.rstrip().endswith("= 0") and save in line)


def holds_lock(pid, path):
    try:
        inode = os.stat(path).st_ino
    except FileNotFoundError:
        return False
    with open("/proc/locks", encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if "FLOCK" in fields and str(pid) in fields and any(
                    field.endswith(":%d" % inode) for field in fields):
                return True
    return False


def kill_run(folder, image, point):
    """Runs a fresh game in folder, killed before its point-th rename."""
    save = os.path.join(folder, "save.eep")
    args = [STRACE, "-f", "-o", "/dev/null", "-e", "trace=rename",
            "-e", "inject=rename:signal=SIGKILL:when=%d" % point] + program(save, image)
    subprocess.run(args, env=run_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return save


@unittest.skipIf(STRACE is None, "strace is not installed")
class SaveKillPoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image = os.path.join(cls.tmp.name, "synthetic.z64")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image],
                       check=True, capture_output=True, timeout=300)
        # The uninterrupted run: how many renames the two saves make.
        folder = os.path.join(cls.tmp.name, "whole")
        os.mkdir(folder)
        save = os.path.join(folder, "save.eep")
        trace = os.path.join(cls.tmp.name, "whole.trace")
        subprocess.run([STRACE, "-f", "-o", trace, "-e", "trace=rename"] + program(save, cls.image),
                       env=run_env(), capture_output=True, check=True, timeout=300)
        cls.whole_save = save
        cls.points = renames(trace, folder)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def next_run(self, save):
        """A short run that only reads the save (the game reads it at boot)."""
        done = subprocess.run(program(save, self.image, READ_FRAMES), env=run_env(), capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return done.stderr

    def test_each_kill_leaves_the_last_good_save(self):
        self.assertTrue(good(self.whole_save))
        first_saved = NEW_GAME_WRITES + SAVE_WRITES
        # The second save keeps the first as the copy before it starts: one
        # rename more.
        self.assertEqual(self.points, first_saved + 1 + SAVE_WRITES)
        # The points the next run reads back from (below), each rename of the
        # saves beside them; a sanitized build, many times slower, takes only
        # the first.
        read_back = (1, NEW_GAME_WRITES, NEW_GAME_WRITES + 1, first_saved, first_saved + 1, first_saved + 2,
                     first_saved + 20, self.points)
        chosen = list(read_back) if SANITIZED else (
            [1, NEW_GAME_WRITES // 2, NEW_GAME_WRITES] + list(range(NEW_GAME_WRITES + 1, self.points + 1)))
        folders = []
        for point in chosen:
            folder = os.path.join(self.tmp.name, "kill%d" % point)
            os.mkdir(folder)
            folders.append((point, folder))
        workers = max(1, min(4, (os.cpu_count() or 1) // 2))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            saves = dict(zip(chosen, pool.map(lambda pf: kill_run(pf[1], self.image, pf[0]), folders)))
        for point, save in saves.items():
            with self.subTest(point=point):
                names = os.listdir(os.path.dirname(save))
                # From the rename after the first save's last one on, a good
                # save is left; before it there is none to keep.
                self.assertEqual(good(save) or good(save + ".bak"), point > first_saved, names)
                # The rename not made leaves its temporary file, nothing more.
                self.assertEqual(len([name for name in names if name.endswith(".tmp")]), 1, names)
                self.assertFalse(any(".bak." in name and not name.endswith(".tmp") for name in names), names)
        # The next run reads the good save back (restoring the copy when the
        # file is cut short) and clears the temporary file the kill left:
        # kills in the new game's record, at the start and the end of each
        # save, inside the second, and at the copy's rename.
        for point in read_back:
            with self.subTest(next_run=point):
                save = saves[point]
                folder = os.path.dirname(save)
                file_good = good(save)
                log = self.next_run(save)
                self.assertEqual([name for name in os.listdir(folder) if name.endswith(".tmp")], [])
                if point > first_saved:
                    self.assertNotIn("reads as damaged (", log)
                    restored = "the last good save, kept in %s.bak, is restored" % save
                    self.assertEqual(restored in log, not file_good, log[-2000:])
                else:
                    self.assertNotIn("is restored", log)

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

        done = subprocess.run(program(save, self.image), env=run_env(), capture_output=True, text=True,
                              timeout=300, preexec_fn=as_nobody)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stderr.count("save %s: can't write (Permission denied)" % save), 1,
                         done.stderr[-3000:])
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
