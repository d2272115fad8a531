"""Thread scenarios run by the harness (the real start-up and main loop) on
virtual time.

Each scenario's trace at -v -v -v -v ("run KEY pri P at MS" lines and the
scenario's own notes) must equal the timeline worked out by hand below, with
each key replaced by the thread's name. Two runs must give the same bytes.
"""
import os
import re
import signal
import subprocess
import sys
import unittest

BINARY = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_harness")
TRACE_OPTIONS = ["--headless", "--deterministic", "--frames", "5", "-v", "-v", "-v", "-v"]

# Timelines by hand. Virtual time starts at 0 and only jumps to deadlines; a
# thread takes no virtual time. 1 ms is 46875 counts (the count runs at 3/64
# of the nanoseconds), so a timer of n ms is due at exactly n.000.
TIMELINES = {
    # A, B, C (10) and D (20) start in that order. D runs first, arms a 1 ms
    # timer and waits; A, B, C run in start order and each waits on its own
    # queue. At 1 ms D sends to C, A, B in that order (no preemption: they
    # are lower) and ends; they then run in the order they were readied.
    "threads-fifo": [
        "run D pri 20 at 0.000",
        "run A pri 10 at 0.000",
        "run B pri 10 at 0.000",
        "run C pri 10 at 0.000",
        "run D pri 20 at 1.000",
        "run C pri 10 at 1.000",
        "scenario: C got 3",
        "run A pri 10 at 1.000",
        "scenario: A got 1",
        "run B pri 10 at 1.000",
        "scenario: B got 2",
    ],
    # A starts H (20): the preemption check sends A back with a new place in
    # the ready order, behind B, which was readied at start after A.
    "threads-preempt": [
        "run A pri 10 at 0.000",
        "scenario: A starts H",
        "run H pri 20 at 0.000",
        "scenario: H runs",
        "run B pri 10 at 0.000",
        "scenario: B runs",
        "run A pri 10 at 0.000",
        "scenario: A continues",
    ],
    # S (12) arms a 1 ms timer, finds its queue empty and spins: L (10) is
    # held back for the rest of tick 0 although nothing else can run, so time
    # jumps to the timer. Its delivery moves the tick on; S runs first (12),
    # finds the message and ends; only then L runs.
    "threads-spin": [
        "run S pri 12 at 0.000",
        "run S pri 12 at 1.000",
        "scenario: S done after 1 turns",
        "run L pri 10 at 1.000",
        "scenario: L runs",
    ],
    # R (12) waits on an empty queue; S's send wakes it, and the preemption
    # check at the end of the send runs R before the send returns.
    "threads-wake": [
        "run R pri 12 at 0.000",
        "run S pri 10 at 0.000",
        "scenario: S sends",
        "run R pri 12 at 0.000",
        "scenario: R got 5",
        "run S pri 10 at 0.000",
        "scenario: S send returned",
    ],
    # Start order R (10), X (11), W (11), Y (10): X arms 3 ms and waits, W
    # blocks sending to a full queue, R blocks receiving from an empty one, Y
    # arms 5 ms and waits. At 3 ms X sends: R wakes then (after X ends). At
    # 5 ms Y receives from the full queue: W wakes and, being higher, stores
    # its message before Y's receive returns.
    "threads-block": [
        "run X pri 11 at 0.000",
        "run W pri 11 at 0.000",
        "scenario: W sends to the full queue",
        "run R pri 10 at 0.000",
        "run Y pri 10 at 0.000",
        "run X pri 11 at 3.000",
        "scenario: X sends",
        "run R pri 10 at 3.000",
        "scenario: R got 7",
        "run Y pri 10 at 5.000",
        "scenario: Y receives",
        "run W pri 11 at 5.000",
        "scenario: W sent",
        "run Y pri 10 at 5.000",
        "scenario: Y got 6",
    ],
    # A periodic timer of 46875000 counts armed at count 0 is delivered at
    # k x 46875000 counts: k x 1000 ms of virtual time.
    "threads-periodic": [
        "run T pri 10 at 0.000",
        "run T pri 10 at 1000.000",
        "scenario: T tick 1 at count 46875000",
        "run T pri 10 at 2000.000",
        "scenario: T tick 2 at count 93750000",
        "run T pri 10 at 3000.000",
        "scenario: T tick 3 at count 140625000",
    ],
    # A 2 ms timer is armed first, then a DMA of 749992 bytes, whose
    # completion is due 749992 / 8 + 1 = 93750 counts (2 ms) later, at the
    # same count; delivery takes the DMA ring before the timers, so the
    # completion is the first message.
    "threads-dma-order": [
        "run D pri 10 at 0.000",
        "run D pri 10 at 2.000",
        "scenario: D got the DMA completion",
        "scenario: D got the timer",
    ],
    # I parks itself with priority 0 and is never chosen again although the
    # watcher's timers move the tick on three times.
    "threads-park": [
        "run I pri 10 at 0.000",
        "scenario: I parks",
        "run V pri 5 at 0.000",
        "run V pri 5 at 10.000",
        "run V pri 5 at 20.000",
        "run V pri 5 at 30.000",
        "scenario: V dumps",
    ],
}

FRAMES = {"threads-periodic": "200"}

LEGEND = re.compile(r"^scenario: thread (\S+) is ([0-9A-F]{8})$")
RUN = re.compile(r"^run ([0-9A-F]{8}) (pri -?\d+ at \d+\.\d{3})$")


def run(scenario, options, env=None):
    options = list(options)
    if scenario in FRAMES:
        options[options.index("--frames") + 1] = FRAMES[scenario]
    return subprocess.run([BINARY, scenario] + options, capture_output=True, env=env)


def names_of(stderr):
    names = {}
    for line in stderr.decode().splitlines():
        m = LEGEND.match(line)
        if m:
            names[m.group(2)] = m.group(1)
    return names


def trace_of(stderr):
    """The run lines (keys replaced by names) and the scenario's notes."""
    names = names_of(stderr)
    trace = []
    for line in stderr.decode().splitlines():
        m = RUN.match(line)
        if m:
            trace.append("run %s %s" % (names.get(m.group(1), m.group(1)), m.group(2)))
        elif line.startswith("scenario: ") and not LEGEND.match(line):
            trace.append(line)
    return trace


def raw_trace_of(stderr):
    return [line for line in stderr.splitlines() if line.startswith(b"run ")]


def table_line(key, priority, state, current):
    return "  thread %s pri %3d %-8s wait (nil)%s" % (key, priority, state, " (current)" if current else "")


def aslr_can_be_turned_off():
    try:
        return subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode == 0
    except OSError:
        return False


class ThreadScenarios(unittest.TestCase):
    def test_traces_follow_the_hand_worked_timelines(self):
        for scenario, expected in TIMELINES.items():
            with self.subTest(scenario=scenario):
                result = run(scenario, TRACE_OPTIONS)
                self.assertEqual(result.returncode, 0, result.stderr.decode()[-2000:])
                self.assertEqual(trace_of(result.stderr), expected)

    def test_two_runs_give_the_same_trace_bytes(self):
        for scenario in TIMELINES:
            with self.subTest(scenario=scenario):
                first = run(scenario, TRACE_OPTIONS)
                second = run(scenario, TRACE_OPTIONS)
                self.assertTrue(raw_trace_of(first.stderr))
                self.assertEqual(raw_trace_of(first.stderr), raw_trace_of(second.stderr))

    @unittest.skipUnless(aslr_can_be_turned_off(), "setarch -R is not permitted here")
    def test_two_runs_give_the_same_log_bytes_with_a_fixed_layout(self):
        for scenario in TIMELINES:
            with self.subTest(scenario=scenario):
                outputs = [subprocess.run(["setarch", "-R", BINARY, scenario] + TRACE_OPTIONS,
                                          capture_output=True) for _ in range(2)]
                self.assertEqual(outputs[0].stderr, outputs[1].stderr)
                self.assertEqual(outputs[0].returncode, 0)

    def test_back_end_is_named_at_level_one(self):
        result = run("threads-wake", ["--headless", "--deterministic", "--frames", "1", "-v"])
        self.assertEqual(result.stderr.decode().splitlines()[0], "threads: ucontext")

    def test_parked_thread_shows_parked_in_the_table(self):
        result = run("threads-park", TRACE_OPTIONS)
        names = {v: k for k, v in names_of(result.stderr).items()}
        lines = result.stderr.decode().splitlines()
        self.assertIn("thread %s parked (idle)" % names["I"], lines)
        dumped = lines[lines.index("scenario: V dumps") + 1:][:2]
        self.assertEqual(dumped, [table_line(names["I"], 0, "parked", False),
                                  table_line(names["V"], 5, "runnable", True)])

    def test_seventeenth_live_thread_is_fatal_with_the_table(self):
        # The table follows the fatal line with -v.
        result = run("threads-out-of-threads", ["--headless", "--deterministic", "--frames", "5", "-v"])
        self.assertEqual(result.returncode, 1)
        names = {v: k for k, v in names_of(result.stderr).items()}
        expected = ["fatal: out of threads", table_line(names["B"], 127, "runnable", True)]
        expected += [table_line(names["T%d" % i], 1, "stopped", False) for i in range(1, 16)]
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[lines.index("fatal: out of threads"):], expected)

    def test_crashes_inside_a_thread_reach_the_crash_handler(self):
        for scenario in ("threads-crash", "threads-stack-overflow"):
            with self.subTest(scenario=scenario):
                result = run(scenario, ["--headless", "--deterministic", "--frames", "5"])
                self.assertEqual(result.returncode, -signal.SIGSEGV, result.stderr.decode()[-2000:])
                self.assertIn("crash: signal %d\n" % signal.SIGSEGV, result.stderr.decode())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
