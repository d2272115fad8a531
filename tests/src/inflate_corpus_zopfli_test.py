"""Both gzip decoders against zopfli's members, byte for byte against
`gzip -dc`."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from inflate_corpus import InflateCorpusCase, run  # noqa: E402


class InflateCorpusTest(InflateCorpusCase):
    def test_zopfli(self):
        self.check_members([(f"zopfli-{name}", run("zopfli", "-c", "--i1", path))
                            for name, path in self.paths.items()])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
