"""The README's walkthroughs of the synthetic world, run as printed.

Each row of the table under "What the synthetic world holds" gives the
variables of a scripted run and what happens; the run is made with exactly
those variables (headless, deterministic) and the level trace shows whether
it happens: the points and the win the row names, or the vehicle kind the
driver enters. A row this test does not know fails, so no walkthrough is
printed untested.
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 2600
# The level trace's fields: the driven digger kind, the level's points, the win.
DIGGER, POINTS, WON = 1, 14, 16

# The printed variables: (points and a win, or None; the kind the driver enters, or None).
EXPECTED = {
    "PORT_AUTOSTART=2 PORT_LEVEL=1": ((1500, 1), None),
    "PORT_AUTOSTART=2 PORT_LEVEL=4": ((2300, 1), None),
    "PORT_AUTOSTART=2 PORT_LEVEL=12": (None, 8),
    "PORT_AUTOSTART=2 PORT_LEVEL=13": (None, 10),
    "PORT_AUTOSTART=2 PORT_LEVEL=16": (None, 9),
    "PORT_AUTOSTART=2 PORT_LEVEL=18": (None, 2),
}


def readme_rows():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    section = text.split("## What the synthetic world holds", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `(PORT_[^`]*)` \| ([^|]*) \|$", section, re.M)


class ReadmeWalkthroughs(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rows = readme_rows()
        started = []
        for k, (variables, _) in enumerate(cls.rows):
            trace = os.path.join(cls.tmp.name, "trace%d.txt" % k)
            env = without_port_variables(PORT_ROM_ANY="1", PORT_LEVEL_TRACE=trace)
            env.update(v.split("=", 1) for v in variables.split())
            started.append((variables, trace, subprocess.Popen(
                [PROGRAM, "--headless", "--deterministic", "--frames", str(RETRACES), "--save",
                 os.path.join(cls.tmp.name, "save%d.eep" % k), cls.image], env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)))
        cls.runs = {}
        for variables, trace, process in started:
            _, err = process.communicate(timeout=600)
            with open(trace) as f:
                lines = [line.split(",") for line in f]
            cls.runs[variables] = (process.returncode, err, lines)

    def test_every_printed_walkthrough_is_known_here(self):
        self.assertEqual(sorted(v for v, _ in self.rows), sorted(EXPECTED))

    def test_each_walkthrough_happens_as_printed(self):
        for variables, (won, kind) in EXPECTED.items():
            with self.subTest(variables):
                status, err, lines = self.runs[variables]
                self.assertEqual(status, 0, err[-2000:])
                self.assertTrue(lines, "no level frame")
                if won:
                    points, flag = won
                    self.assertEqual((int(lines[-1][POINTS]), int(lines[-1][WON])), (points, flag))
                    self.assertIn("%d points" % points, dict(self.rows)[variables])
                if kind is not None:
                    self.assertIn(str(kind), {line[DIGGER] for line in lines})
                    self.assertRegex(dict(self.rows)[variables], r"kind[ -]%d\b" % kind)


if __name__ == "__main__":
    unittest.main()
