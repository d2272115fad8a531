"""Replay, digest and dumps end to end on the synthetic image.

A live run is recorded by the harness's recorder (the game's own boot and
main loop), then replayed by the program: the replay must repeat the
recorded run's digest and pacing lines, match every log read, quit 600 reads
after the log's end and be byte-identical from run to run. Game dumps are
parsed by the format's own rules: an 85-byte header line, then 153 entries of
"name size\\n" and size bytes, 3,407,120 bytes in all.
"""
import csv
import os
import re
import struct
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import HARNESS, PROGRAM, SANITIZED, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

DUMP_HEADER = b'# marrowquist game dump 1: "name size\\n" and size bytes, a region or a variable each\n'
DUMP_SIZE = 3407120
DUMP_ENTRIES = 153
SUMMARY = re.compile(r"^replay: (\d+) reads, (\d+) of the log's (\d+) matched \((\d+) skipped\), (\d+) without a match, "
                     r"(\d+) retraces given anyway, (\d+) random states set, .*, (\d+) modes forced$", re.M)


def parse_dump(data):
    """The dump's entries as (name, bytes), checking the format as it goes."""
    assert data.startswith(DUMP_HEADER), data[:100]
    assert len(DUMP_HEADER) == 85
    pos = len(DUMP_HEADER)
    entries = []
    while pos < len(data):
        end = data.index(b"\n", pos)
        name, size = data[pos:end].decode("ascii").split(" ")
        assert re.fullmatch(r"D_[0-9A-F]{8}", name), name
        size = int(size)
        pos = end + 1
        entries.append((name, data[pos:pos + size]))
        assert len(entries[-1][1]) == size
        pos += size
    return entries


def run(args, cwd, env_extra, timeout=600):
    env = without_port_variables(PORT_ROM_ANY="1")
    env.update(env_extra)
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


class ReplayRun(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = cls.tmp.name
        cls.frames = 1500 if SANITIZED else 3000
        os.mkdir(os.path.join(cls.dir, "M"))
        cls.record = run([HARNESS, "record", "M", "--headless", "--deterministic", "--frames", str(cls.frames),
                          cls.image], cls.dir,
                         {"PORT_DIGEST": "a.txt", "PORT_PACE": "a.csv", "PORT_AUTOSTART": "1"})
        cls.replays = []
        # Each replay starts from a fresh save, as the recording did (the
        # recording's own save would take the front end another way).
        for name in "bc":
            cls.replays.append(run([PROGRAM, "--headless", "--replay", "M/polls.csv", "--save", name + ".eep",
                                    cls.image], cls.dir,
                                   {"PORT_DIGEST": name + ".txt", "PORT_PACE": name + ".csv",
                                    "PORT_REPLAY_VR4300_ROUNDING": "1"}))

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_the_recording_writes_the_six_files(self):
        self.assertEqual(self.record.returncode, 0, self.record.stderr)
        for name in ("polls.csv", "counter_reads.csv", "audio_reads.csv", "save_starts.csv", "switches.csv",
                     "checkpoints.csv"):
            self.assertTrue(os.path.exists(os.path.join(self.dir, "M", name)), name)
        with open(os.path.join(self.dir, "M", "polls.csv")) as f:
            rows = [line.rstrip("\n").split(",") for line in f]
        self.assertGreater(len(rows), 1000)
        self.assertEqual([int(r[0]) for r in rows], list(range(1, len(rows) + 1)))
        self.assertTrue(all(len(r) == 10 for r in rows))
        # The keys' own addresses: the fades', the master switch's, the level
        # frame's, the pop-up windows' (state and typing), the sprites', the
        # front-end frame loop's, the name entry's, the world map's (its rules
        # and its marker's frames) and the objectives' reads.
        with open(os.path.join(self.dir, "M", "counter_reads.csv")) as f:
            addresses = {line.split(",")[1] for line in f}
        self.assertLessEqual(addresses, {"80275270", "80274BF0", "80244930", "802475D8", "8026BCE0", "8026F004",
                                         "80272ED8", "80274B40", "801FE990", "801EAA7C", "801F8980", "80262320",
                                         "80262840", "801FC5B8"})
        self.assertTrue(addresses)

    def test_the_replay_repeats_the_recorded_run(self):
        for done in self.replays:
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        for name in ("txt", "csv"):
            a = self.read("a." + name).splitlines(keepends=True)
            b = self.read("b." + name).splitlines(keepends=True)
            self.assertGreater(len(a), 1000)
            self.assertEqual(b[:len(a)], a, name)

    def test_the_summary_matches_every_read_and_quits_600_after(self):
        with open(os.path.join(self.dir, "M", "polls.csv")) as f:
            n = sum(1 for _ in f)
        summary = SUMMARY.search(self.replays[0].stderr)
        self.assertIsNotNone(summary, self.replays[0].stderr[-2000:])
        reads, matched, log_reads, skipped, unmatched, given, random_set, forced = map(int, summary.groups())
        self.assertEqual((matched, log_reads, skipped), (n, n, 0))
        self.assertEqual((random_set, forced), (0, 0))
        self.assertIn("%d of the log's %d matched (0 skipped)" % (n, n), self.replays[0].stderr)
        self.assertEqual(reads, n + 600)
        self.assertEqual(unmatched, 600)

    def test_a_second_replay_is_byte_identical(self):
        for name in ("txt", "csv"):
            self.assertEqual(self.read("b." + name), self.read("c." + name))

    def test_a_replay_against_another_save_ends_promptly_naming_the_log(self):
        # The recording started from an empty save; the replay's own save now
        # holds the player the run made, so the front end goes another way at
        # the name entry and the run can never follow the log there.
        with open(os.path.join(self.dir, "M", "polls.csv")) as f:
            modes = {line.split(",")[4] for line in f}
        if "40000" not in modes:
            self.skipTest("the recording stops before the name entry")
        with open(os.path.join(self.dir, "b.eep"), "rb") as f:
            save = f.read()
        self.assertEqual(len(save), 512)
        with open(os.path.join(self.dir, "other.eep"), "wb") as f:
            f.write(save)
        done = run([PROGRAM, "--headless", "--replay", "M/polls.csv", "--save", "other.eep", self.image], self.dir,
                   {}, timeout=300)
        self.assertEqual(done.returncode, 1, done.stderr[-2000:])
        self.assertRegex(done.stderr, r"fatal: replay: M/polls\.csv: the run cannot follow the log: its read \d+ "
                                      r"\(mode [0-9A-F]{16}\) was forced 2 times")
        self.assertEqual(done.stderr.count("forced at the log's read"), 1)
        self.assertEqual(self.read("other.eep"), save)

    def test_dumps_at_listed_reads(self):
        out = os.path.join(self.dir, "dumps")
        os.makedirs(out, exist_ok=True)
        done = run([PROGRAM, "--headless", "--deterministic", "--frames", "200", self.image], out,
                   {"PORT_DUMP": "5,9", "PORT_PACE": "pace.csv"})
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "pace.csv"), newline="") as f:
            modes = {int(r["poll"]): int(r["mode"], 16) for r in csv.DictReader(f)}
        for read in (5, 9):
            with open(os.path.join(out, "game_%d.bin" % read), "rb") as f:
                data = f.read()
            self.assertEqual(len(data), DUMP_SIZE)
            entries = parse_dump(data)
            self.assertEqual(len(entries), DUMP_ENTRIES)
            names = [name for name, _ in entries]
            self.assertEqual(len(set(names)), DUMP_ENTRIES)
            self.assertEqual(names[:5], ["D_80000400", "D_8004B400", "D_803FF600", "D_803FFFF8", "D_803FFFFC"])
            sizes = dict((name, len(body)) for name, body in entries)
            self.assertEqual((sizes["D_80315440"], sizes["D_803156F8"], sizes["D_8004B400"]), (872, 514592, 2496768))
            self.assertEqual(struct.unpack("<Q", dict(entries)["D_80364A90"])[0], modes[read])
        self.assertFalse(os.path.exists(os.path.join(out, "game_6.bin")))

    def test_a_crash_writes_a_dump(self):
        out = os.path.join(self.dir, "crash")
        os.makedirs(out, exist_ok=True)
        done = run([HARNESS, "crash", "--headless", "--deterministic"], out, {"PORT_DUMP": "1"})
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("crash: signal 11", done.stderr)
        with open(os.path.join(out, "game_crash.bin"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), DUMP_SIZE)
        self.assertEqual(len(parse_dump(data)), DUMP_ENTRIES)

    def test_the_scripted_pointer_clicks_at_its_read(self):
        # A press at read 30 and a release at read 31 on the title: one A at read 31.
        pointer = {"PORT_POINTER": "30:d:100:100,31:u:100:100"}
        done = run([PROGRAM, "--headless", "--deterministic", "--frames", "300", "-v", "-v", self.image], self.dir,
                   pointer)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(re.findall(r"^pad: [0-9A-F]{4}$", done.stderr, re.M), ["pad: 8000"])
        os.makedirs(os.path.join(self.dir, "P"), exist_ok=True)
        done = run([HARNESS, "record", "P", "--headless", "--deterministic", "--frames", "300", self.image],
                   self.dir, pointer)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        with open(os.path.join(self.dir, "P", "polls.csv")) as f:
            pressed = [int(line.split(",")[0]) for line in f if int(line.split(",")[5], 16) != 0]
        self.assertEqual(pressed, [31])


if __name__ == "__main__":
    unittest.main()
