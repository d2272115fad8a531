"""How a run ends and what its outputs hold then, through the real program
on the synthetic image.

- SIGINT, SIGTERM and SIGHUP in a real-time run (software and OpenGL
  renderers) end it as closing the window does: exit 0, a line naming the
  signal, and a WAV
  whose 44-byte header counts the samples written (RIFF size 36 + data, data
  = the file's size - 44) and holds at least the pace file's last
  audio_samples (what the audio interface took).
- The WAV holds every audio frame the game made for the retraces it ran, in
  a window beside busy processes as headless: from the pace file's first
  line with sound to its last, one audio frame of 720 to 789 stereo frames
  (the manager's frame sizes) every two retraces, give or take two frames,
  and at most two more after the last line. None is lost: a buffer the
  audio interface refuses while two are pending (retraces taken closer
  together to catch up) still goes to the WAV, and a thread preempted in the
  run it was woken for finishes it before the retrace, so the audio thread
  builds a frame for every two retraces however far behind the host is.
  A sanitized build runs too slowly to keep real time, so there only the
  header and the upper bounds are checked.
- A log pipe closed by its reader stops the logging, not the run; a signal
  before the first sound still leaves a whole WAV.
- PORT_LEVEL_TRACE and PORT_SOUND_TRACE on a full device (/dev/full) each
  give the warning the other outputs give, once, and the run ends with 3.
- A --video encoder (a stand-in "ffmpeg" first on the PATH) that never reads,
  or reads and never exits, is stopped after PORT_VIDEO_WAIT seconds: exit 1,
  a line saying which, and the stand-in process is gone.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, SANITIZED, without_port_variables  # noqa: E402
from busy import busy_processes  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

SMALLEST_FRAME = 720     # stereo frames in an audio frame, at least ...
LARGEST_FRAME = 789      # ... and at most
STOP_AT = 300            # retraces before the signal
HANG_GUARD = 600         # seconds: a run that takes longer is a hang, not slowness
BUSY = 4                 # busy processes beside the window run
BUSY_LIMIT = 300         # seconds a busy process lives at most, whatever happens here


def environment(**extra):
    env = without_port_variables(PORT_ROM_ANY="1", SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                                 LIBGL_ALWAYS_SOFTWARE="1", ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return env


def read_wav(path):
    """(RIFF size, data size, file size, stereo frames) of a 16-bit stereo WAV."""
    with open(path, "rb") as f:
        data = f.read()
    riff, = struct.unpack_from("<I", data, 4)
    channels, = struct.unpack_from("<H", data, 22)
    bits, = struct.unpack_from("<H", data, 34)
    size, = struct.unpack_from("<I", data, 40)
    assert data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt " and data[36:40] == b"data"
    assert (channels, bits) == (2, 16)
    return riff, size, len(data), size // 4


def read_pace(path):
    """[(retraces, audio_samples)] of the pace file's lines."""
    with open(path) as f:
        lines = f.read().splitlines()[1:]
    rows = []
    for line in lines:
        fields = line.split(",")
        if len(fields) == 5 and fields[4]:
            rows.append((int(fields[1]), int(fields[4])))
    return rows


class RunEnd(SyntheticImageCase):
    def check_wav_and_pace(self, wav, pace):
        """The WAV's header counts its data, the data holds what the pace
        file last counted, and the sound kept up with the retraces."""
        riff, size, file_size, frames = read_wav(wav)
        self.assertEqual(size, file_size - 44)
        self.assertEqual(riff, 36 + size)
        rows = read_pace(pace)
        self.assertTrue(rows)
        last_retraces, last_samples = rows[-1]
        self.assertGreaterEqual(frames, last_samples)
        sounding = [row for row in rows if row[1] > 0]
        self.assertTrue(sounding, "no sound at all")
        first_retraces, first_samples = sounding[0]
        audio_frames = (last_retraces - first_retraces) / 2.0
        made = frames - first_samples
        self.assertLessEqual(made, LARGEST_FRAME * (audio_frames + 4), (sounding[0], rows[-1], frames))
        if SANITIZED:
            return
        self.assertGreater(audio_frames, 60, "too short a run to judge")
        self.assertGreaterEqual(made, SMALLEST_FRAME * (audio_frames - 2), (sounding[0], rows[-1], frames))

    def wait_for_retraces(self, process, pace, retraces):
        """Waits until the pace file reaches retraces (or the process ends)."""
        end = time.monotonic() + HANG_GUARD
        while time.monotonic() < end and process.poll() is None:
            if os.path.exists(pace):
                rows = read_pace(pace)
                if rows and rows[-1][0] >= retraces:
                    return
            time.sleep(0.1)
        self.fail("the run never reached %d retraces" % retraces)

    def test_signals_end_the_run_with_its_outputs_finished(self):
        rows = [
            ("SIGINT, software", signal.SIGINT, "sw"),
            ("SIGTERM, software", signal.SIGTERM, "sw"),
            ("SIGINT, OpenGL", signal.SIGINT, "gl"),
            ("SIGTERM, OpenGL", signal.SIGTERM, "gl"),
            ("SIGHUP, software", signal.SIGHUP, "sw"),
            ("SIGHUP, OpenGL", signal.SIGHUP, "gl"),
        ]
        for name, number, renderer in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                wav = os.path.join(folder, "run.wav")
                pace = os.path.join(folder, "pace.csv")
                stderr = os.path.join(folder, "stderr.txt")
                with open(stderr, "w") as err:
                    process = subprocess.Popen([PROGRAM, "--headless", "--renderer", renderer, "--wav", wav,
                                                self.image], env=environment(PORT_PACE=pace), cwd=folder,
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
                    try:
                        self.wait_for_retraces(process, pace, STOP_AT)
                        process.send_signal(number)
                        status = process.wait(timeout=HANG_GUARD)
                    finally:
                        if process.poll() is None:
                            process.kill()
                            process.wait()
                with open(stderr) as f:
                    log = f.read()
                if renderer == "gl" and "using the software renderer" in log:
                    self.skipTest("no OpenGL 3.3 here")
                self.assertEqual(status, 0, log[-2000:])
                self.assertIn("%s: the run ends; its outputs are finished" % number.name, log)
                self.check_wav_and_pace(wav, pace)

    def has_opengl(self):
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "gl", "--frames", "1",
                               self.image], env=environment(), stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=HANG_GUARD)
        return "using the software renderer" not in done.stderr

    def test_a_closed_log_pipe_stops_the_logging_not_the_run(self):
        for renderer in ("sw", "gl"):
            with self.subTest(renderer), tempfile.TemporaryDirectory() as folder:
                if renderer == "gl" and not self.has_opengl():
                    self.skipTest("no OpenGL 3.3 here")
                wav = os.path.join(folder, "run.wav")
                pace = os.path.join(folder, "pace.csv")
                # -v three times: a line for every audio buffer, so the
                # closed pipe is met again and again.
                process = subprocess.Popen([PROGRAM, "-v", "-v", "-v", "--headless", "--renderer", renderer, "--wav",
                                            wav, self.image], env=environment(PORT_PACE=pace), cwd=folder,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE)
                try:
                    process.stderr.readline()
                    process.stderr.close()  # as a pager that quits
                    self.wait_for_retraces(process, pace, STOP_AT)
                    self.assertIsNone(process.poll(), "the run ended when its log closed")
                    process.send_signal(signal.SIGTERM)
                    status = process.wait(timeout=HANG_GUARD)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(status, 0)
                self.check_wav_and_pace(wav, pace)

    def test_a_signal_before_the_first_sound_leaves_a_whole_wav(self):
        # The signal is sent at once and held blocked from the start, so it
        # arrives as soon as the program takes it, before any sound.
        for number in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(number.name), tempfile.TemporaryDirectory() as folder:
                wav = os.path.join(folder, "run.wav")
                process = subprocess.Popen([PROGRAM, "--headless", "--wav", wav, self.image], env=environment(),
                                           cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, text=True,
                                           preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {number}))
                process.send_signal(number)
                _out, log = process.communicate(timeout=HANG_GUARD)
                self.assertEqual(process.returncode, 0, log[-2000:])
                self.assertIn("%s: the run ends; its outputs are finished" % number.name, log)
                riff, size, file_size, _frames = read_wav(wav)
                self.assertEqual((riff, size), (36 + file_size - 44, file_size - 44))

    @unittest.skipIf(SANITIZED, "a sanitized build does not keep real time")
    def test_window_sound_under_load_keeps_up_with_the_retraces(self):
        xvfb = shutil.which("xvfb-run")
        with tempfile.TemporaryDirectory() as folder, busy_processes(BUSY, BUSY_LIMIT):
            wav = os.path.join(folder, "run.wav")
            pace = os.path.join(folder, "pace.csv")
            env = environment(PORT_PACE=pace)
            prefix = []
            if xvfb:
                env.pop("SDL_VIDEODRIVER")  # a window on the X server
                prefix = [xvfb, "-a"]
            done = subprocess.run(prefix + [PROGRAM, "--frames", str(STOP_AT), "--wav", wav, self.image], env=env,
                                  cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=HANG_GUARD)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            self.check_wav_and_pace(wav, pace)

    def test_traces_on_a_full_device_are_reported(self):
        env = environment(PORT_LEVEL_TRACE="/dev/full", PORT_SOUND_TRACE="/dev/full", PORT_AUTOSTART="2",
                          PORT_LEVEL="1")
        done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "1800", self.image], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=HANG_GUARD)
        self.assertEqual(done.returncode, 3, done.stderr[-2000:])
        for name in ("PORT_LEVEL_TRACE", "PORT_SOUND_TRACE"):
            with self.subTest(name):
                line = "warning: %s: a write to /dev/full failed (No space left on device)" % name
                self.assertEqual(done.stderr.count(line), 1, done.stderr[-2000:])

    def test_a_stuck_video_encoder_is_stopped(self):
        rows = [
            ("never reads", "exec sleep 600\n", "--video: ffmpeg took no frame for 1 s; stopped"),
            ("reads and never exits", "cat > /dev/null\nexec sleep 600\n",
             "--video: ffmpeg had not finished 1 s after its last frame; stopped"),
        ]
        for name, body, line in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                fake = os.path.join(folder, "bin")
                os.mkdir(fake)
                pid_file = os.path.join(folder, "encoder.pid")
                with open(os.path.join(fake, "ffmpeg"), "w") as f:
                    f.write("#!/bin/sh\necho $$ > '%s'\n%s" % (pid_file, body))
                os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
                env = environment(PATH=fake + os.pathsep + os.environ.get("PATH", ""), PORT_VIDEO_WAIT="1")
                done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "gl", "--frames", "30",
                                       "--video", os.path.join(folder, "run.mp4"), self.image], env=env, cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=HANG_GUARD)
                if "using the software renderer" in done.stderr:
                    self.skipTest("no OpenGL 3.3 here")
                self.assertEqual(done.returncode, 1, done.stderr[-2000:])
                self.assertIn(line, done.stderr)
                with open(pid_file) as f:
                    pid = int(f.read())
                with self.assertRaises(ProcessLookupError):
                    os.kill(pid, 0)


if __name__ == "__main__":
    unittest.main()
