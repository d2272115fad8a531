"""The program's sound copy on the synthetic image: a headless, deterministic
run of 6000 retraces with --wav and the interface's log.

Expectations: the WAV layout (44-byte header, RIFF size 36 + data, 4 bytes a
frame) read back by soxi; the frames the audio interface accepted (its "ai:"
lines with fewer than two buffers pending) are the file's frames; every frame
the manager builds holds ((736 - pending + 53) & ~15) samples, at least 720,
so 720 to 784 in steps of 16; the output keeps pace with the 22047.92 Hz rate
(48681812 / 2208) within 2400 frames; two runs write the same bytes.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
AI_LINE = re.compile(r"^ai: t=([0-9.]+) ms nfifo=(\d+) left=(\d+) new=(\d+)$", re.M)
RATE = 48681812 / 2208
RETRACES = 6000


def run(image, wav):
    env = dict(os.environ, PORT_ROM_ANY="1")
    return subprocess.run([PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--wav", wav,
                           "-v", "-v", "-v", image], capture_output=True, text=True, env=env, timeout=600)


class AudioWav(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image = os.path.join(cls.tmp.name, "synthetic.z64")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image], check=True)
        cls.wavs = []
        for n in range(2):
            wav = os.path.join(cls.tmp.name, "run%d.wav" % n)
            done = run(cls.image, wav)
            assert done.returncode == 0, done.stderr[-2000:]
            cls.wavs.append(wav)
            if n == 0:
                cls.log = done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_header_and_layout(self):
        with open(self.wavs[0], "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(data[8:16], b"WAVEfmt ")
        riff, = struct.unpack_from("<I", data, 4)
        data_size, = struct.unpack_from("<I", data, 40)
        self.assertEqual(data[36:40], b"data")
        self.assertEqual(riff, 36 + data_size)
        self.assertEqual(len(data), 44 + data_size)
        if shutil.which("soxi"):
            info = {}
            for key, flag in (("rate", "-r"), ("channels", "-c"), ("bits", "-b"), ("samples", "-s")):
                info[key] = int(subprocess.run(["soxi", flag, self.wavs[0]], capture_output=True, text=True,
                                               check=True).stdout)
            self.assertEqual((info["rate"], info["channels"], info["bits"]), (22048, 2, 16))
            self.assertEqual(data_size, 4 * info["samples"])

    def test_accepted_buffers_are_the_file(self):
        lines = [(float(t), int(n), int(new)) for t, n, _, new in AI_LINE.findall(self.log)]
        accepted = [(t, new) for t, n, new in lines if n < 2]
        self.assertGreater(len(accepted), 100)
        with open(self.wavs[0], "rb") as f:
            data_size, = struct.unpack_from("<I", f.read(44), 40)
        self.assertEqual(sum(new for _, new in accepted), data_size // 4)
        self.assertEqual({new for _, new in accepted} - {720, 736, 752, 768, 784}, set())
        # The last buffer still plays after its line: compare the frames before it.
        span = (accepted[-1][0] - accepted[0][0]) / 1000
        before_last = sum(new for _, new in accepted[:-1])
        self.assertLess(abs(before_last - span * RATE), 2400, (before_last, span))

    def test_runs_are_identical(self):
        with open(self.wavs[0], "rb") as a, open(self.wavs[1], "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
