"""The synthetic world played by key presses alone, as the README prints it.

The README's scripted-keys command is taken from its code block and run as
printed (only the program's and the image's paths are this build's), with
the pacing CSV and the digest watching. The run must pass the title, the
name entry and the world map, win level 0 (the only level a new game
opens), show its results and come back to the map, where the level the
keys fly to, 19, is open and entered. No PORT_AUTOSTART, PORT_LEVEL or
PORT_TYPE is set.
"""
import csv
import os
import shlex
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from build_tree import PROGRAM, without_port_variables  # noqa: E402
from synthetic_image import SyntheticImageCase  # noqa: E402

TITLE, NAME, MAP, LEVEL, WON, RESULTS = 0x10, 0x40000, 0x4000, 0x4, 0x8, 0x8000000


def readme_command(marker):
    """The README's indented code block holding marker, its continued lines joined, as words."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("    ") and marker in line:
            text = ""
            while lines[i].startswith("    "):
                text += lines[i][4:]
                if not text.endswith("\\"):
                    break
                text = text[:-1]
                i += 1
            return shlex.split(text)
    raise AssertionError("the README prints no command with " + marker)


def split_command(words):
    """(variables, program, arguments) of a printed command."""
    env = {}
    while "=" in words[0] and not words[0].startswith("-"):
        name, value = words[0].split("=", 1)
        env[name] = value
        words = words[1:]
    return env, words[0], words[1:]


def digest_rows(path):
    """(poll, mode, level, line) of each digest line."""
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            poll, mode, level = line.split()[:3]
            rows.append((int(poll), int(mode, 16), int(level), line))
    return rows


class HandPlay(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env, program, args = split_command(readme_command("PORT_KEYS="))
        cls.program, cls.args = program, args
        args = [cls.image if a == "build/synthetic.z64" else a for a in args]
        env = without_port_variables(**cls.env)
        env.update(PORT_PACE="pace.csv", PORT_DIGEST="digest.txt")
        cls.done = subprocess.run([os.path.abspath(PROGRAM)] + args, cwd=cls.tmp.name, env=env, capture_output=True, text=True,
                                  timeout=600)
        with open(os.path.join(cls.tmp.name, "pace.csv"), newline="") as f:
            cls.modes = [int(r["mode"], 16) for r in csv.DictReader(f)]
        cls.digest = digest_rows(os.path.join(cls.tmp.name, "digest.txt"))

    def test_the_printed_command_is_keys_alone(self):
        self.assertEqual(self.program, "build/marrowquist")
        self.assertEqual(set(self.env), {"PORT_ROM_ANY", "PORT_KEYS"})
        self.assertIn("--deterministic", self.args)
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        self.assertNotIn("PORT_KEYS:", self.done.stderr)

    def test_the_screens_follow_in_order(self):
        spans = [m for k, m in enumerate(self.modes) if k == 0 or self.modes[k - 1] != m]
        wanted = [TITLE, NAME, MAP, LEVEL, WON, RESULTS, MAP]
        at = 0
        for mode in spans:
            if at < len(wanted) and mode == wanted[at]:
                at += 1
        self.assertEqual(at, len(wanted), [hex(m) for m in spans])

    def test_level_0_is_won_and_the_next_level_entered(self):
        played = [(poll, level) for poll, mode, level, _ in self.digest if mode == LEVEL]
        self.assertTrue(played)
        self.assertEqual({level for _, level in played}, {0})
        won = [poll for poll, mode, _, _ in self.digest if mode == WON]
        self.assertTrue(won)
        after = [r for r in self.digest if r[0] > won[-1]]
        # Level 0's state byte (the first two digits of med=) is a completed
        # level's, 1 to 5, from the results on.
        states = [line.split("med=")[1][:2] for _, _, _, line in after if "med=" in line]
        self.assertTrue(states)
        self.assertTrue(all(1 <= int(s, 16) <= 5 for s in states), states)
        # Back on the map, the keys fly to level 19, opened by the win, and
        # Return enters it.
        self.assertIn(MAP, [mode for _, mode, _, _ in after])
        self.assertEqual([level for _, _, level, _ in after if level != 0][:1], [19])


if __name__ == "__main__":
    unittest.main()
