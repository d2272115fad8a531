"""The program and the host harness end to end: start-up, usage, the main loop's
clocks, fatal errors and crashes."""
import errno
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")),
                                "tests", "support"))
from build_tree import HARNESS, PROGRAM, SANITIZED  # noqa: E402

RETRACE_NS = 16666666

# The usage text lists the options in this order, then the environment.
USAGE_ORDER = [
    "ROM", "PACK", "--pack", "-v", "--headless", "--deterministic", "--replay", "--frames",
    "--screenshot", "PORT_SHOT_EVERY", "--save", "marrowquist.eep", "--renderer", "--scale",
    "--filter", "--interpolate", "--no-interpolate", "--aspect", "--widescreen", "--hud",
    "--max-pixels", "--hd-text", "--no-hd-text", "PORT_HD_TEXT=0|1|FONT", "--model-icons",
    "--no-model-icons", "PORT_MODEL_ICONS=0|1", "--free-camera", "--no-free-camera",
    "PORT_FREE_CAMERA=0|1", "PORT_CAMERA_SENS", "--display-hz", "--wav", "--video",
    "--window-size", "--no-audio", "--load-waits", "PORT_LOAD_WAITS=n64", "environment:",
    "PORT_AUTOSTART=1", "PORT_DUMP=N,...", "PORT_PACE=FILE", "PORT_PERF=N", "PORT_PACED=1",
    "PORT_ADAPT=1",
]


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    # Runs with a window open it on SDL's offscreen driver: no display here.
    env["SDL_VIDEODRIVER"] = "offscreen"
    env.update(extra)
    return env


def run(args, cwd=None, env=None, timeout=120):
    start = time.monotonic()
    done = subprocess.run(args, cwd=cwd, env=env or clean_env(), capture_output=True, text=True,
                          timeout=timeout)
    return done, time.monotonic() - start


def harness_line(scenario, retraces, virtual_ns, sleeps, jumps):
    return (f"harness: {scenario}: {retraces} retraces, virtual {virtual_ns} ns, "
            f"{sleeps} sleeps, {jumps} time jumps\n")


class StartUp(unittest.TestCase):
    def test_no_rom_in_an_empty_folder_is_fatal(self):
        with tempfile.TemporaryDirectory() as folder:
            done, _ = run([PROGRAM, "--headless"], cwd=folder)
        self.assertEqual(done.returncode, 1)
        expected = ("fatal: no ROM: no baserom.us.v11.z64 in %s; start it with your Tolvrane ROM (us.v11) or a "
                    "pack as its argument\n" % folder)
        self.assertEqual(done.stderr, expected)
        self.assertEqual(done.stdout, "")

    def test_usage_names_the_program_and_lists_the_options_in_order(self):
        done, _ = run([PROGRAM, "--no-such-option"])
        self.assertEqual(done.returncode, 2)
        lines = done.stderr.splitlines()
        self.assertEqual(lines[0], "--no-such-option: no such option")
        self.assertEqual(lines[1], "usage: %s [options] [ROM | PACK]" % PROGRAM)
        position = len(lines[0]) + 1 + len(lines[1])
        for word in USAGE_ORDER:
            found = done.stderr.find(word, position)
            self.assertNotEqual(found, -1, "%s missing or out of order" % word)
            position = found + len(word)

    def test_separate_v_options_run_and_vv_is_refused(self):
        done, _ = run([HARNESS, "idle", "-v", "-v", "--deterministic", "--frames", "1"])
        self.assertEqual(done.returncode, 0, done.stderr)
        done, _ = run([HARNESS, "idle", "-vv", "--deterministic", "--frames", "1"])
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stderr.startswith("-vv: no such option\nusage: %s [options] [ROM | PACK]\n" % HARNESS))

    def test_deterministic_runs_keep_the_display_rate_at_60(self):
        done, _ = run([HARNESS, "idle", "--deterministic", "--display-hz", "144", "--frames", "1"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "--display-hz: 144 is not used with --deterministic or --replay: the "
                                      "pictures follow the virtual retraces, 60 a second\n")

    def test_a_given_rom_path_is_loaded_even_with_a_test_boot(self):
        with tempfile.TemporaryDirectory() as folder:
            done, _ = run([HARNESS, "idle", "--deterministic", "--frames", "1", "missing.z64"], cwd=folder)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "fatal: can't open ROM missing.z64: %s\n" % os.strerror(errno.ENOENT))


class MainLoop(unittest.TestCase):
    def test_deterministic_retraces_jump_virtual_time_and_never_sleep(self):
        done, seconds = run([HARNESS, "idle", "--deterministic", "--frames", "1200"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, harness_line("idle", 1200, 1200 * RETRACE_NS, 0, 1200))
        # No sleep at all (above) is the contract; the wall-clock bound only
        # shows the run is not paced to the 20 s these retraces take in real
        # time, with room for a loaded machine and the sanitizers.
        self.assertLess(seconds, 15.0)

    def test_host_timers_bound_the_virtual_time_jumps(self):
        done, _ = run([HARNESS, "host-events", "--deterministic", "--frames", "3"])
        self.assertEqual(done.returncode, 0, done.stderr)
        # Three retraces and the two timers' due times (1 ms and 20 ms).
        self.assertEqual(done.stdout, harness_line("host-events", 3, 3 * RETRACE_NS, 0, 5))

    def test_headless_real_time_runs_at_the_retrace_rate(self):
        done, seconds = run([HARNESS, "idle", "--headless", "--frames", "120"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("harness: idle: 120 retraces, "), done.stdout)
        # 120 retraces take two seconds; the loop never takes one early. The
        # upper bound only catches a loop that stalls.
        self.assertGreaterEqual(seconds, 120 * RETRACE_NS / 1e9 - 0.01)
        self.assertLess(seconds, 20.0)

    def test_perf_reports_every_n_retraces(self):
        done, _ = run([HARNESS, "idle", "--deterministic", "--frames", "5"], env=clean_env(PORT_PERF="2"))
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [l for l in done.stderr.splitlines() if l.startswith("perf: ")]
        self.assertEqual(len(lines), 2, done.stderr)
        self.assertTrue(lines[0].startswith("perf: to retrace 2, 2 in "))
        self.assertTrue(lines[1].startswith("perf: to retrace 4, 2 in "))
        self.assertIn("; queue off, 0 presents, 0 after their slot", lines[1])


class Failures(unittest.TestCase):
    def test_fatal_error_prints_and_exits_one(self):
        done, _ = run([HARNESS, "fatal", "--deterministic"])
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "fatal: harness: fatal at boot\n")
        self.assertEqual(done.stdout, "")

    def test_crash_prints_the_signal_and_dies_by_it(self):
        with tempfile.TemporaryDirectory() as folder:
            done, _ = run([HARNESS, "crash", "--deterministic"], cwd=folder)
            self.assertEqual(done.returncode, -signal.SIGSEGV)
            self.assertIn("crash: signal %d\n" % signal.SIGSEGV, done.stderr)
            self.assertFalse(os.path.exists(os.path.join(folder, "game_crash.bin")))
            done, _ = run([HARNESS, "crash", "--deterministic"], cwd=folder, env=clean_env(PORT_DUMP=""))
            self.assertEqual(done.returncode, -signal.SIGSEGV)
            self.assertTrue(os.path.exists(os.path.join(folder, "game_crash.bin")))

    @unittest.skipIf(SANITIZED, "the sanitizers report stack overflows themselves")
    def test_a_stack_overflow_reaches_the_crash_handler(self):
        done, _ = run([HARNESS, "stack-overflow", "--deterministic"])
        self.assertEqual(done.returncode, -signal.SIGSEGV)
        self.assertIn("crash: signal %d\n" % signal.SIGSEGV, done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
