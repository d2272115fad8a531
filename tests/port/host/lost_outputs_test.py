"""Outputs that cannot be written whole, through the real program on the
synthetic image: each output (the WAV, the pace file, the digest, the level
trace, screenshots from both renderers, the video) written to a full device
(/dev/full), to a file-size limit (RLIMIT_FSIZE in the child) and, where a
small tmpfs can be mounted, to a full disk. Each is reported naming its
file, the run finishes its own work and ends with status 3 (the video: its
encoder's reason and status 1), and no file is left that looks whole and is
not: a WAV's header counts the bytes in the file, a picture is whole or
absent.
"""
import contextlib
import glob
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

LOST = 3
ROOM_BYTES = 8192            # what the full tmpfs leaves free
BMP_BYTES = 54 + 320 * 240 * 3


def environment(**extra):
    env = without_port_variables(PORT_ROM_ANY="1", SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                                 LIBGL_ALWAYS_SOFTWARE="1", ASAN_OPTIONS="detect_leaks=0",
                                 PORT_AUTOSTART="2", PORT_LEVEL="1")
    env.update(extra)
    return env


def wav_fields(path):
    """(RIFF size, data size, file size) of the WAV at path."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt " and data[36:40] == b"data", data[:44]
    return struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 40)[0], len(data)


# (name, renderer, retraces, the file-size limit in bytes, how the target is
# given, the warning's start). The target is a path (a prefix for
# screenshots). The level trace has lines from the level on (retrace 1150).
# Each limit lies below what the run writes and above a header. The WAV's
# limit is not on a whole sample frame: the file keeps the frames before it.
WAV_LIMIT = 20002
OUTPUTS = [
    ("wav", "sw", 1500, WAV_LIMIT, lambda t: (["--wav", t], {}), "warning: wav: "),
    ("pace", "sw", 1500, 2000, lambda t: ([], {"PORT_PACE": t}), "warning: PORT_PACE: "),
    ("digest", "sw", 1500, 2000, lambda t: ([], {"PORT_DIGEST": t}), "warning: digest: "),
    ("level trace", "sw", 1500, 2000, lambda t: ([], {"PORT_LEVEL_TRACE": t}), "warning: PORT_LEVEL_TRACE: "),
    ("software screenshots", "sw", 1500, 20000, lambda t: (["--screenshot", t], {"PORT_SHOT_EVERY": "7"}),
     "warning: screenshot: "),
    ("OpenGL screenshots", "gl", 300, 20000, lambda t: (["--screenshot", t], {"PORT_SHOT_EVERY": "7"}),
     "warning: screenshot: "),
    ("video", "gl", 300, 2000, lambda t: (["--video", t + ".mp4"], {}), "video: ffmpeg: "),
]


class LostOutputs(SyntheticImageCase):
    def run_program(self, renderer, frames, args, env, folder, limit=None):
        def child():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", renderer, "--frames",
                               str(frames), "--save", os.path.join(folder, "run.eep")] + args + [self.image],
                              env=environment(**env), cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300, preexec_fn=child)

    def check_run(self, name, done, warning, target, on_disk=None):
        log = done.stderr
        if name.startswith("OpenGL") or name == "video":
            if "using the software renderer" in log:
                self.skipTest("no OpenGL 3.3 here")
        self.assertNotIn("Sanitizer", log)
        if name == "video":
            # The encoder's errors are told; it stops (a fatal line), or ends
            # after them and the run ends as having lost the video.
            self.assertIn(warning, log)
            if done.returncode == 1:
                self.assertIn("fatal: --video: ffmpeg stopped", log)
            else:
                self.assertEqual(done.returncode, LOST, log[-2000:])
                self.assertIn("warning: --video: ffmpeg reported errors (above): %s.mp4 may be incomplete" % target,
                              log)
            return
        self.assertEqual(done.returncode, LOST, log[-2000:])
        self.assertIn(warning, log)
        self.assertIn(target, log[log.index(warning):].splitlines()[0])
        self.assertIn("the run lost", log)
        if name == "wav" and on_disk is not None:
            # A file cut by the failure is kept, its header counting only the
            # whole sample frames that reached the disk before it, not the
            # frames the run went on to count.
            riff, data, size = wav_fields(target)
            self.assertEqual((riff, data), (36 + size - 44, size - 44))
            self.assertLessEqual(size, on_disk)
            self.assertEqual(data % 4, 0)
            self.assertIn("holds the sound only up to the failed write (%d bytes of samples)" % data, log)
            return riff, data, size
        if name.endswith("screenshots"):
            kept = sorted(glob.glob(glob.escape(target) + "*.bmp"))
            for path in kept:
                self.assertEqual(os.path.getsize(path), BMP_BYTES, path)
            self.assertEqual(log.count("saved "), len(kept))

    def test_a_full_device(self):
        for name, renderer, frames, _limit, given, warning in OUTPUTS:
            # A prefix naming a device is refused (below); the video's name
            # gets ".mp4".
            if name.endswith("screenshots") or name == "video":
                continue
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                target = "/dev/full"
                args, env = given(target)
                done = self.run_program(renderer, frames, args, env, folder)
                self.check_run(name, done, warning, target)

    def test_a_file_size_limit(self):
        for name, renderer, frames, limit, given, warning in OUTPUTS:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                target = os.path.join(folder, "out")
                args, env = given(target)
                done = self.run_program(renderer, frames, args, env, folder, limit=limit)
                if name == "wav":
                    # The kernel writes up to the limit exactly.
                    self.assertEqual(self.check_run(name, done, warning, target, on_disk=limit),
                                     (36 + 19956, 19956, 44 + 19956))
                else:
                    self.check_run(name, done, warning, target)

    @contextlib.contextmanager
    def full_disk(self):
        """A small tmpfs (skipped where none can be mounted); fill(room)
        fills it up to `room` free bytes and empties it when done."""
        mount = tempfile.mkdtemp(prefix="mq_full_")
        try:
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                              capture_output=True).returncode != 0:
                self.skipTest("no tmpfs can be mounted here")
            try:
                yield mount
            finally:
                subprocess.run(["umount", mount], capture_output=True)
        finally:
            shutil.rmtree(mount, ignore_errors=True)

    @contextlib.contextmanager
    def filled(self, mount, room):
        try:
            filler = os.open(os.path.join(mount, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while True:
                    os.write(filler, b"\xA5" * 4096)
            except OSError:
                pass
            size = os.lseek(filler, 0, os.SEEK_CUR)
            os.ftruncate(filler, max(0, size - room))
            os.close(filler)
            yield
        finally:
            for entry in os.listdir(mount):
                os.remove(os.path.join(mount, entry))

    def test_a_full_disk(self):
        with self.full_disk() as mount:
            for name, renderer, frames, _limit, given, warning in OUTPUTS:
                with self.subTest(name), tempfile.TemporaryDirectory() as folder, self.filled(mount, ROOM_BYTES):
                    target = os.path.join(mount, "out")
                    args, env = given(target)
                    done = self.run_program(renderer, frames, args, env, folder)
                    self.check_run(name, done, warning, target, on_disk=ROOM_BYTES if name == "wav" else None)

    def test_a_wav_without_room_for_its_header_is_removed(self):
        with self.full_disk() as mount, tempfile.TemporaryDirectory() as folder, self.filled(mount, 0):
            target = os.path.join(mount, "out.wav")
            done = self.run_program("sw", 300, ["--wav", target], {}, folder)
            self.assertEqual(done.returncode, LOST, done.stderr[-2000:])
            self.assertIn("warning: wav: %s could not be finished (the failed write left less than its header); "
                          "it is removed" % target, done.stderr)
            self.assertFalse(os.path.exists(target))

    def test_a_prefix_naming_a_device_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            before = set(os.listdir("/dev"))
            done = self.run_program("sw", 30, ["--screenshot", "/dev/full"], {"PORT_SHOT_EVERY": "7"}, folder)
            self.assertEqual(done.returncode, 1, done.stderr[-2000:])
            self.assertIn("fatal: screenshot: /dev/full is a device", done.stderr)
            self.assertEqual(set(os.listdir("/dev")) - before, set())

    def test_a_save_that_cannot_be_written(self):
        # A save path that is a folder is refused; the game's saves are then
        # lost, and the status says so.
        with tempfile.TemporaryDirectory() as folder:
            save = os.path.join(folder, "saves")
            os.mkdir(save)
            done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", "1500", "--save", save,
                                   self.image], env=environment(PORT_TYPE="ab"), cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
            self.assertIn("save %s: a folder, not a regular file" % save, done.stderr)
            self.assertEqual(done.returncode, LOST, done.stderr[-2000:])
            self.assertEqual(os.listdir(save), [])


if __name__ == "__main__":
    unittest.main()
