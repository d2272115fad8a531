"""The member of 14- and 15-bit codes (inflate_long_codes.h): the file is
what its generator writes, zlib and `gzip -dc` decode it to the bytes the
generator meant, and both gzip decoders give the same bytes."""
import os
import sys
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inflate_long_codes  # noqa: E402
from inflate_corpus import InflateCorpusCase  # noqa: E402


class LongCodesTest(InflateCorpusCase):
    def test_header_is_the_generators(self):
        with open(os.path.join(HERE, "inflate_long_codes.h")) as f:
            self.assertEqual(f.read(), inflate_long_codes.header_text())

    def test_zlib_decodes_the_meant_bytes(self):
        member, out, history, starts = inflate_long_codes.build()
        self.assertEqual(zlib.decompress(member, 31), out)
        raw = zlib.decompressobj(-15)
        self.assertEqual(raw.decompress(member[10:]), out)
        self.assertEqual(len(raw.unused_data), 8)
        self.assertGreaterEqual(history, 32768)
        inflate_long_codes.check_coverage(starts)

    def test_both_decoders(self):
        member = inflate_long_codes.build()[0]
        self.check_members([("long-codes", member)], stray=b"\x00")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
