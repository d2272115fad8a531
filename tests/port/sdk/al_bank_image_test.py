"""The synthetic image's two sound banks, end to end: packed by
tools/make_image.py, read by the real loader (LZSS with a 2^13-byte ring),
converted and loaded by alBnkfNew inside the program's start-up
(mq_harness audio-banks); every sound must carry what the image builder
put there, shared objects shared."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", ".")
HARNESS = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_harness")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_image  # noqa: E402
import rom_segments  # noqa: E402

LINE = re.compile(r"^scenario: B (\w+) sound (-?\d+)\.(\d+): wave (\S+) (\d) (-?\d+) (\d+) loop (-?\d+) (-?\d+) "
                  r"(-?\d+) (-?\d+) book (-?\d+) (-?\d+) (-?\d+) keys (\d+) (\d+) (\d+) (\d+) (\d+) "
                  r"env (\d+) (-?\d+) (\d+)$", re.M)


class ImageBanks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        image = os.path.join(cls.dir.name, "banks.z64")
        with open(image, "wb") as f:
            f.write(make_image.build())
        r = subprocess.run([HARNESS, "audio-banks", "--headless", "--deterministic", "--frames", "2", image],
                           capture_output=True, env=dict(os.environ, PORT_ROM_ANY="1"))
        cls.code, cls.log = r.returncode, r.stderr.decode(errors="replace")
        cls.rows = {start_name[3]: start_name[0] for start_name in rom_segments.rows()}

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_every_sound_as_built(self):
        self.assertEqual(self.code, 0, self.log[-2000:])
        got = LINE.findall(self.log)
        files = make_image.bank_files()
        for name, tbl in (("music_ctl", "music_tbl"), ("sfx_ctl", "sfx_tbl")):
            banks, data = files[name]
            self.assertRegex(self.log, r"scenario: B %s size %d rate 22050 instruments %d\n"
                             % (name, len(data), len(banks[0]["instruments"])))
            bank = banks[0]
            pointers = {}
            rows = [g for g in got if g[0] == name]
            expected = []
            for i, inst in [(-1, bank["percussion"])] + list(enumerate(bank["instruments"])):
                if inst is None:
                    continue
                for k, snd in enumerate(inst["sounds"]):
                    expected.append((i, k, snd))
            self.assertEqual(len(rows), len(expected), name)
            for row, (i, k, snd) in zip(rows, expected):
                self.assertEqual((int(row[1]), int(row[2])), (i, k))
                w = snd["wave"]
                pointers.setdefault(row[3], id(w))
                self.assertEqual(pointers[row[3]], id(w), "one record per shared wave table")
                self.assertEqual((int(row[4]), int(row[5]), int(row[6])),
                                 (w["type"], self.rows[tbl] + w["base"], w["length"]))
                loop = w.get("loop")
                if loop:
                    self.assertEqual((int(row[7]), int(row[8]), int(row[9])), loop[:3])
                    if w["type"] == 0:
                        self.assertEqual(int(row[10]), loop[3][3])
                else:
                    self.assertEqual((int(row[7]), int(row[8]), int(row[9])), (-1, -1, 0))
                if w["type"] == 0:
                    self.assertEqual((int(row[11]), int(row[12]), int(row[13])),
                                     (w["book"][0], w["book"][1], w["book"][2][5]))
                km = snd["key_map"]
                self.assertEqual(tuple(int(v) for v in row[14:19]), km[:5])
                env = snd["envelope"]
                self.assertEqual(tuple(int(v) for v in row[19:22]), (env[0], env[1], env[4]))
            if name == "sfx_ctl":
                self.assertGreaterEqual(len(rows), 228)
                self.assertEqual(len(pointers), len({id(snd["wave"]) for _i, _k, snd in expected}))


if __name__ == "__main__":
    unittest.main()
