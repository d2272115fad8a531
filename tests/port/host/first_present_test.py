"""The first presented picture's timing line: once a run, in each renderer,
only with PORT_PERF (never in the plain -v log, which two runs give byte for
byte), after every line of the start-up and before the run's end."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")),
                                "tests", "support"))
from build_tree import PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

LINE = re.compile(r"^first picture presented: (\d+\.\d) ms of processor time, (\d+\.\d) ms after the start-up began$",
                  re.M)


class FirstPresentLine(SyntheticImageCase):
    def test_the_line_comes_once_with_port_perf_in_each_renderer(self):
        rows = [
            # options, PORT_PERF, lines expected
            (["-v", "--headless", "--frames", "3"], "1", 1),
            (["-v", "--headless", "--renderer", "sw", "--frames", "1"], "1", 1),
            (["--headless", "--frames", "3"], "1", 1),
            (["-v", "--headless", "--frames", "3"], None, 0),
            (["-v", "--headless", "--renderer", "gl", "--frames", "3"], "1", 1),
            (["-v", "--headless", "--renderer", "gl", "--frames", "3"], None, 0),
        ]
        for options, perf, count in rows:
            with self.subTest(options=options, perf=perf):
                env = without_port_variables(PORT_ROM_ANY="1", SDL_VIDEODRIVER="offscreen")
                if perf:
                    env["PORT_PERF"] = perf
                done = subprocess.run([PROGRAM, "--deterministic"] + options + [self.image], cwd=self.tmp.name,
                                      env=env, capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                found = LINE.findall(done.stderr)
                self.assertEqual(len(found), count, done.stderr[-2000:])
                self.assertNotIn("first picture", LINE.sub("", done.stderr))
                for cpu, wall in found:
                    self.assertGreater(float(cpu), 0.0)
                    self.assertGreaterEqual(float(wall), 0.0)
                if count and "-v" in options:
                    # The boot's lines come before it, the end's statistics after.
                    line = LINE.search(done.stderr).start()
                    self.assertLess(done.stderr.index("front end loaded"), line)
                    self.assertGreater(done.stderr.index("gfx opcode counts"), line)


if __name__ == "__main__":
    unittest.main()
