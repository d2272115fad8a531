"""Level 8 of the synthetic image, the RDU hunt (kind 16: 85 RDUs within 800
tenths): the driver walks up the line of 85 beacons (x 2048, z 1100 + 20 i)
with the stick forward from level frame 5.

- the level status's rt rises to 85 as the rule run over the traced walk
  says (within reach, only in the walker's object cell); the digest's "of" ends
  with the beacon total 85 and "rdu" reads 85 and one hex digit per four
  beacons, all collected (21 digits F and a last 1);
- the driver on foot reaches 60 units: play ends (the last beacon taken)
  on the frame the walk comes within 60 units of z 1100 + 20 x 84;
- the pace goes from 0x4 to 0x4000000 (the outcome) and then 0x8000000;
- a beacon section with bytes after its last whole 6-byte record plays.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

BEACONS = 85
REACH = 60
FRAMES = 4600


def digest_values(path, key):
    """The key's value at each digest line (carried over where unchanged)."""
    values, last = [], None
    with open(path) as f:
        for line in f:
            for field in line.split():
                if field.startswith(key + "="):
                    last = field[len(key) + 1:]
            values.append(last)
    return values


def model_rises(trace):
    """The collected count's rises frame by frame, from the traced walk."""
    taken, rises = set(), []
    with open(trace) as f:
        for line in f:
            v = [int(x) for x in line.split(",")]
            x, y, z = v[3] >> 5, v[4] >> 5, v[5] >> 5
            cell = (x // 1024 + z // 1024 * 4) & 0xFF
            now = 0
            for i in range(BEACONS):
                bz = 1100 + 20 * i
                if i in taken or (2048 // 1024 + bz // 1024 * 4) & 0xFF != cell:
                    continue
                if int(((x - 2048) ** 2 + y ** 2 + (z - bz) ** 2) ** 0.5) < REACH:
                    taken.add(i)
                    now += 1
            if now:
                rises.append(now)
    return rises


def run(tmp, image, name, frames=FRAMES):
    script = os.path.join(tmp, "script")
    with open(script, "w") as f:
        f.write("5 100000 0 0 80\n")
    files = {k: os.path.join(tmp, name + "." + k) for k in ("digest", "pace", "trace")}
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="8", PORT_LEVEL_SCRIPT=script,
               PORT_DIGEST=files["digest"], PORT_PACE=files["pace"], PORT_LEVEL_TRACE=files["trace"])
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--save", os.path.join(tmp, name + ".eep"),
                           "--frames", str(frames), image], capture_output=True, text=True, env=env, timeout=600)
    return done, files


class RduLevel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image = os.path.join(cls.tmp.name, "synthetic.z64")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_image.py"), cls.image],
                       check=True)
        cls.done, cls.files = run(cls.tmp.name, cls.image, "hunt")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_beacon_counts_once_and_the_digest_shows_them(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        sts = digest_values(self.files["digest"], "st")
        fcs = digest_values(self.files["digest"], "fc")
        rows = [(int(fc), int(st.split(",")[3])) for fc, st in zip(fcs, sts) if fc and st]
        rts = [rt for _fc, rt in rows]
        self.assertEqual(max(rts), BEACONS)
        # The rises follow the rule run over the traced walk: a beacon is
        # taken closer than the reach and only from its own object cell
        # (1024-unit cells), so several go at once where the walk enters a
        # cell.
        end = rts.index(BEACONS)
        rises = [b - a for a, b in zip(rts[:end], rts[1:end + 1]) if b != a]
        self.assertEqual(rises, model_rises(self.files["trace"]))
        self.assertEqual(max(rts), BEACONS)
        self.assertTrue(digest_values(self.files["digest"], "of")[-1].endswith(",%d" % BEACONS))
        self.assertEqual(digest_values(self.files["digest"], "rdu")[-1], "85:" + "F" * 21 + "1")

    def test_the_driver_collects_within_its_reach(self):
        with open(self.files["trace"]) as f:
            zs = [int(line.split(",")[5]) >> 5 for line in f]
        # Play ends within two frames of the last beacon, taken as soon as
        # the walk (about three units a frame) comes closer than the reach.
        last = 1100 + 20 * (BEACONS - 1)
        self.assertGreater(zs[-1], last - REACH)
        self.assertLessEqual(zs[-1], last - REACH + 3 * 4)

    def test_the_win_shows_the_outcome_then_the_results(self):
        with open(self.files["pace"]) as f:
            modes = [int(line.split(",")[3], 16) for line in f.readlines()[1:]]
        order = [m for k, m in enumerate(modes) if k == 0 or modes[k - 1] != m]
        self.assertIn(0x4, order)
        play = order.index(0x4)
        self.assertEqual(order[play + 1:play + 3], [0x4000000, 0x8000000])

    def test_a_beacon_section_with_a_partial_record_plays(self):
        """One whole 6-byte record and a padding byte: one beacon, no fatal."""
        d = dict(make_image.LEVEL_DESCRIPTIONS[8])
        d["rdus_raw"] = bytes(7)
        image = os.path.join(self.tmp.name, "padded.z64")
        with open(image, "wb") as f:
            f.write(make_image.build(levels={8: d}))
        done, _files = run(self.tmp.name, image, "padded", frames=3000)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertNotIn("fatal", done.stderr)


if __name__ == "__main__":
    unittest.main()
