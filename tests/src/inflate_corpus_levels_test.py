"""Both gzip decoders against gzip's members at each of its nine levels
(with a stray byte in front at level 9), byte for byte against `gzip -dc`."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from inflate_corpus import InflateCorpusCase, run  # noqa: E402


class InflateCorpusTest(InflateCorpusCase):
    def test_gzip_levels(self):
        for level in range(1, 10):
            self.check_members(
                [(f"gzip{level}-{name}", run("gzip", "-c", "-n", f"-{level}", path))
                 for name, path in self.paths.items()],
                stray=b"\x00" if level == 9 else b"")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
