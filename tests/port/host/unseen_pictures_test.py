"""A headless run whose pictures no one can see draws nothing, and nothing
else changes. Over the attract demo's first levels (3D, drawn in software
when drawing), a deterministic run with -v -v, a WAV copy, a pace file and a
digest gives the same standard output and error (host times aside; every
run without address randomisation), pace file, digest and WAV copy as the
same run drawing (PORT_DRAW=1) and as a run with a screenshot at its last
retrace (its "saved" line aside).
A movie recorded by the harness is the same six files drawing or not, and
its replay gives the same output, pace file and digest drawing or not."""
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import HARNESS, PROGRAM, SANITIZED  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 1500 if SANITIZED else 6000
MOVIE_RETRACES = 1000 if SANITIZED else 3000
# Modelled DP nanoseconds a covered pixel costs, times 30: a full picture
# takes longer than a retrace.
RDP_SCALE = 20
# Host times vary from run to run; addresses are the same from run to run
# with the address space not randomised (setarch -R).
HOST_TIME = re.compile(r"\b[0-9]+\.[0-9]+ ms\b")
SAME_ADDRESSES = ["setarch", "-R"] if shutil.which("setarch") else []
STATS = re.compile(r"^tris (\d+) rastered (\d+) pixels tested (\d+) inside (\d+) covered (\d+) over (\d+) tasks$", re.M)
MOVIE_FILES = ("polls.csv", "counter_reads.csv", "audio_reads.csv", "save_starts.csv", "switches.csv",
               "checkpoints.csv")


def environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PORT_") and k != "SDL_VIDEO_OFFSCREEN_SAVE_FRAMES"}
    env.update(PORT_ROM_ANY="1", **extra)
    return env


def start(args, folder, **extra):
    return subprocess.Popen(SAME_ADDRESSES + args, cwd=folder, env=environment(**extra), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(process):
    out, err = process.communicate(timeout=900)
    return process.returncode, out, err


def masked(err):
    return HOST_TIME.sub("(time) ms", err.decode())


class UnseenPictures(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = cls.tmp.name
        started = {}
        for name, extra, options in (("skip", {}, []), ("draw", {"PORT_DRAW": "1"}, []),
                                     ("shot", {}, ["--screenshot", "shot"])):
            os.mkdir(os.path.join(cls.dir, name))
            started[name] = start([PROGRAM, "--headless", "--deterministic", "-v", "-v", "--frames", str(RETRACES),
                                   "--wav", "sound.wav", *options, cls.image], os.path.join(cls.dir, name),
                                  PORT_PACE="pace.csv", PORT_DIGEST="digest.txt", **extra)
            os.makedirs(os.path.join(cls.dir, "movie-" + name, "M"))
            started["movie-" + name] = start([HARNESS, "record", "M", "--headless", "--deterministic", "--frames",
                                              str(MOVIE_RETRACES), cls.image], os.path.join(cls.dir, "movie-" + name),
                                             PORT_AUTOSTART="1", **extra)
        # The modelled DP time (PORT_RDP_SCALE) counts covered pixels: without
        # -v nothing is drawn, yet the count, and so the pacing, stays.
        for name, extra in (("scaled-skip", {}), ("scaled-draw", {"PORT_DRAW": "1"})):
            os.mkdir(os.path.join(cls.dir, name))
            started[name] = start([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), cls.image],
                                  os.path.join(cls.dir, name), PORT_PACE="pace.csv", PORT_DIGEST="digest.txt",
                                  PORT_RDP_SCALE=str(RDP_SCALE), **extra)
        cls.runs = {name: finish(p) for name, p in started.items()}
        # Both replays play the movie recorded without drawing.
        movie = os.path.join(cls.dir, "movie-skip", "M", "polls.csv")
        started = {}
        for name, extra in (("replay-skip", {}), ("replay-draw", {"PORT_DRAW": "1"})):
            os.mkdir(os.path.join(cls.dir, name))
            started[name] = start([PROGRAM, "--headless", "--replay", movie, "-v", cls.image],
                                  os.path.join(cls.dir, name), PORT_PACE="pace.csv", PORT_DIGEST="digest.txt",
                                  **extra)
        cls.runs.update({name: finish(p) for name, p in started.items()})

    def read(self, *path):
        with open(os.path.join(self.dir, *path), "rb") as f:
            return f.read()

    def test_every_run_ends_well(self):
        for name, (status, _, err) in self.runs.items():
            self.assertEqual(status, 0, "%s: %s" % (name, err[-2000:]))

    def test_the_runs_draw_the_3d_levels(self):
        # The counts are the same drawing or not (compared below); here they
        # show that the demo's levels were reached.
        stats = STATS.search(self.runs["draw"][2].decode())
        self.assertIsNotNone(stats)
        tris, rastered, tested, inside = (int(v) for v in stats.groups()[:4])
        self.assertGreater(tris, 10000)
        self.assertGreater(inside, 1000000)
        self.assertGreaterEqual(tested, inside)
        self.assertIn(b"level: ", self.runs["draw"][2])

    def test_not_drawing_changes_no_output(self):
        for other in ("draw", "shot"):
            self.assertEqual(self.runs["skip"][1], self.runs[other][1], other)
            for name in ("pace.csv", "digest.txt", "sound.wav"):
                self.assertEqual(self.read("skip", name), self.read(other, name), "%s %s" % (other, name))
        self.assertEqual(masked(self.runs["skip"][2]), masked(self.runs["draw"][2]))
        shot = "shot%05d.bmp" % RETRACES
        self.assertTrue(os.path.exists(os.path.join(self.dir, "shot", shot)))
        self.assertEqual(masked(self.runs["skip"][2]), masked(self.runs["shot"][2]).replace("saved %s\n" % shot, ""))
        self.assertGreater(len(self.read("skip", "pace.csv").splitlines()), RETRACES // 2)

    def test_the_modelled_dp_time_is_the_same_drawing_or_not(self):
        for name in ("pace.csv", "digest.txt"):
            self.assertEqual(self.read("scaled-skip", name), self.read("scaled-draw", name), name)
        self.assertEqual(self.runs["scaled-skip"][1:], self.runs["scaled-draw"][1:])
        # The scale is large enough that the delay moves the pacing.
        self.assertNotEqual(self.read("scaled-skip", "pace.csv"), self.read("skip", "pace.csv"))

    def test_a_movie_and_its_replay_are_the_same_drawing_or_not(self):
        for name in MOVIE_FILES:
            self.assertEqual(self.read("movie-skip", "M", name), self.read("movie-draw", "M", name), name)
        self.assertEqual(self.runs["movie-skip"][1:], self.runs["movie-draw"][1:])
        for name in ("pace.csv", "digest.txt"):
            self.assertEqual(self.read("replay-skip", name), self.read("replay-draw", name), name)
        self.assertEqual(self.runs["replay-skip"][1], self.runs["replay-draw"][1])
        self.assertEqual(masked(self.runs["replay-skip"][2]), masked(self.runs["replay-draw"][2]))
        self.assertIn("of the log's", masked(self.runs["replay-skip"][2]))


if __name__ == "__main__":
    unittest.main()
