"""Level 50's set piece through the program (PORT_AUTOSTART=2, PORT_LEVEL=50,
-v): the aircraft's wheels (model points 1, 2 and 3, lowest first) touch
down once each, in that order, and the landing's event 2 (the gear) comes
once; the program logs each as "setpiece: point %d down" and "setpiece:
event %d"."""
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

RETRACES = 9000


class SetPieceRun(SyntheticImageCase):
    def test_points_touch_down_once_in_order_and_the_gear_event_comes_once(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
        env.update(PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL="50")
        done = subprocess.run([PROGRAM, "-v", "--headless", "--deterministic", "--frames", str(RETRACES), "--save",
                               os.path.join(self.tmp.name, "s.eep"), self.image], cwd=self.tmp.name,
                              capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        lines = [line for line in (done.stdout + done.stderr).splitlines() if line.startswith("setpiece:")]
        points = [int(m.group(1)) for m in (re.match(r"setpiece: point (\d) down$", line) for line in lines) if m]
        events = [int(m.group(1)) for m in (re.match(r"setpiece: event (\d+)$", line) for line in lines) if m]
        self.assertEqual(points, [1, 2, 3])
        self.assertEqual(events.count(2), 1)


if __name__ == "__main__":
    unittest.main()
