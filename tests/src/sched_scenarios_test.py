"""The scheduler thread with scripted clients, run by the harness (the real
start-up and main loop) on virtual time.

Expectations are worked out from the scheduler's rules:
- a retrace is 16666666 ns; the count is ns x 3 / 64;
- a level mode (0x4) swaps a frame finished one retrace after the previous
  swap at the following retrace, so each picture stays at least two
  retraces; a front-end mode (0x10) swaps at once;
- the DP is frozen from a swap until the retrace that shows the new picture,
  and graphics tasks started meanwhile wait for the unfreeze;
- the VI shows the current framebuffer at a retrace unless the screen is
  blank; the scheduler un-blanks it at the DP-done of the frame submitted
  with modeFrameCount 3;
- the audio client (rate 2) has its tasks taken at even retraces, and the
  audio timer of 280000 counts is armed there while the audio list holds a
  task; a yield request with a graphics task on the RSP starts the audio
  task when that graphics task's SP-done arrives.
"""
import os
import re
import subprocess
import unittest

BINARY = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_harness")
RETRACES = 20
FRAMES = 8
OPTIONS = ["--headless", "--deterministic", "--frames", str(RETRACES)]
RETRACE_NS = 16666666
AUDIO_TIMER = 280000

OBSERVED = re.compile(r"^scenario: O 666 at retrace (\d+): current (\w+) next (\w+) black (\d) frozen (\d)$")
FRAME_DONE = re.compile(r"^scenario: M frame (\d+) done at retrace (\d+)$")
TIMER = re.compile(r"^scenario: A timer at count (\d+)$")
AUDIO_DONE = re.compile(r"^scenario: A task (\d+) done at count (\d+), retrace (\d+)$")


def count_at_retrace(n):
    return n * RETRACE_NS * 3 // 64


def run(scenario):
    result = subprocess.run([BINARY, scenario] + OPTIONS, capture_output=True)
    return result.returncode, result.stderr.decode()


def matches(pattern, text):
    return [m.groups() for m in map(pattern.match, text.splitlines()) if m]


def observations(text):
    return [(int(r), cur, nxt, int(black), int(frozen)) for r, cur, nxt, black, frozen in matches(OBSERVED, text)]


def frame_of_retrace(obs):
    """The frame shown at each observed retrace: a new picture is the next
    frame (consecutive frames use the other framebuffer)."""
    frames, frame, last = [], -1, "none"
    for _, cur, _, _, _ in obs:
        if cur != last and cur != "none":
            frame += 1
        last = cur
        frames.append(frame)
    return frames


def run_lengths(frames):
    lengths = {}
    for f in frames:
        if f >= 0:
            lengths[f] = lengths.get(f, 0) + 1
    return lengths


class SchedulerFrames(unittest.TestCase):
    def check_common(self, scenario):
        code, text = run(scenario)
        self.assertEqual(code, 0, text[-2000:])
        obs = observations(text)
        # One retrace message 666 per retrace to the retrace client.
        self.assertEqual([o[0] for o in obs], list(range(1, RETRACES)))
        # Frozen exactly while a swapped picture is not yet on screen.
        for r, cur, nxt, _, frozen in obs:
            self.assertEqual(frozen, int(cur != nxt), "retrace %d" % r)
        return text, obs

    def test_level_mode_shows_each_frame_for_two_retraces(self):
        text, obs = self.check_common("sched-level")
        # Frame k runs at the unfreeze of retrace 2k, finishes one retrace
        # after the last swap, and is swapped (with its done message) at 2k+1.
        done = [(int(k), int(r)) for k, r in matches(FRAME_DONE, text)]
        self.assertEqual(done, [(k, 2 * k + 1) for k in range(FRAMES)])
        lengths = run_lengths(frame_of_retrace(obs))
        self.assertEqual(sorted(lengths), list(range(FRAMES)))
        for frame in range(FRAMES - 1):
            self.assertEqual(lengths[frame], 2, "frame %d" % frame)

    def test_front_end_mode_swaps_a_finished_frame_at_once(self):
        text, obs = self.check_common("sched-front-end")
        # Each frame is held by the freeze until the retrace that shows the
        # previous one, then finishes and is swapped in the same retrace.
        done = [(int(k), int(r)) for k, r in matches(FRAME_DONE, text)]
        self.assertEqual(done, [(k, k) for k in range(FRAMES)])
        lengths = run_lengths(frame_of_retrace(obs))
        for frame in range(FRAMES - 1):
            self.assertEqual(lengths[frame], 1, "frame %d" % frame)

    def test_a_modes_first_frames_stay_black(self):
        for scenario in ("sched-level", "sched-front-end"):
            with self.subTest(scenario=scenario):
                _, obs = self.check_common(scenario)
                frames = frame_of_retrace(obs)
                blank_before = 1  # the scheduler blanks the screen when created
                first_of = {}
                for (r, cur, _, black, _), frame in zip(obs, frames):
                    shown = cur != "none" and not blank_before
                    if frame in (0, 1):
                        self.assertFalse(shown, "frame %d shown at retrace %d" % (frame, r))
                    if frame == 2 and frame not in first_of:
                        self.assertFalse(shown, "frame 2 shown at its first retrace %d" % r)
                    if frame >= 3:
                        self.assertTrue(shown, "frame %d blank at retrace %d" % (frame, r))
                    if scenario == "sched-front-end" and frame == 2:
                        self.assertFalse(shown)
                    first_of.setdefault(frame, r)
                    blank_before = black

    def test_two_runs_give_the_same_notes(self):
        for scenario in ("sched-level", "sched-front-end", "sched-audio", "sched-yield"):
            with self.subTest(scenario=scenario):
                first, second = run(scenario), run(scenario)
                notes = lambda text: [l for l in text.splitlines() if l.startswith("scenario: ") and " is " not in l]
                self.assertTrue(notes(first[1]))
                self.assertEqual(notes(first[1]), notes(second[1]))


class SchedulerAudio(unittest.TestCase):
    # Task k is sent right after task k-1 finished (or at 0): an odd retrace
    # puts it back, the next even one (2k + 2) takes it and arms the timer.
    TIMERS = [count_at_retrace(2 * k + 2) + AUDIO_TIMER for k in range(3)]

    def audio_run(self, scenario):
        """The audio tasks' (index, done count, done retrace), after checking
        the timers; with the audio list empty no timer is armed any more."""
        code, text = run(scenario)
        self.assertEqual(code, 0, text[-2000:])
        self.assertEqual([int(c) for (c,) in matches(TIMER, text)], self.TIMERS)
        self.assertNotIn("unexpected message", text)
        return text, [tuple(map(int, g)) for g in matches(AUDIO_DONE, text)]

    def test_audio_tasks_are_taken_at_even_retraces_and_paced_by_the_timer(self):
        # The yield request starts the task on the idle RSP at once.
        _, done = self.audio_run("sched-audio")
        self.assertEqual(done, [(k, self.TIMERS[k], 2 * k + 2) for k in range(3)])

    def test_a_yield_request_waits_for_the_graphics_tasks_sp_done(self):
        # At the timer a frame task is held by the freeze (it is the current
        # RSP task): it is marked for yielding, runs at the next retrace's
        # unfreeze, and its SP-done starts the audio task.
        text, done = self.audio_run("sched-yield")
        self.assertEqual(done, [(k, count_at_retrace(2 * k + 3), 2 * k + 3) for k in range(3)])
        frames = [(int(k), int(r)) for k, r in matches(FRAME_DONE, text)]
        self.assertEqual(frames, [(k, k) for k in range(FRAMES)])


if __name__ == "__main__":
    unittest.main()
