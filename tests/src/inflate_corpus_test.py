"""Both gzip decoders against a corpus made by real tools.

The game's inflate (kiunzip) and the host's member decoder must give, byte for
byte, what `gzip -dc` gives for members written by gzip -N, busybox gzip, pigz
and Python's zlib (stored, fixed-only and Huffman-only), and for hand-made
headers with every optional field. Two members back to back decode with two
calls, the second starting where the first ended. gzip's nine levels and
zopfli have test files of their own, so that ctest runs the three at once.
"""
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from inflate_corpus import FCOMMENT, FEXTRA, FHCRC, FNAME, FTEXT, InflateCorpusCase, member, run  # noqa: E402


class InflateCorpusTest(InflateCorpusCase):
    def test_gzip_with_name(self):
        members = [(f"gzipN-{name}", run("gzip", "-c", "-N", path)) for name, path in self.paths.items()]
        for _, blob in members:
            self.assertTrue(blob[3] & FNAME)
        self.check_members(members, stray=b"\x8b")

    def test_busybox_gzip(self):
        self.check_members([(f"busybox-{name}", run("busybox", "gzip", "-c", path))
                            for name, path in self.paths.items()])

    def test_pigz(self):
        # Small blocks: several deflate blocks with empty stored ones between.
        self.check_members([(f"pigz-{name}", run("pigz", "-c", "-b", "32", path))
                            for name, path in self.paths.items()])
        self.check_members([(f"pigz9-{name}", run("pigz", "-c", "-9", path))
                            for name, path in self.paths.items()])

    def test_python_zlib_strategies(self):
        cases = [
            ("stored", 0, zlib.Z_DEFAULT_STRATEGY),
            ("fixed", 6, zlib.Z_FIXED),
            ("huffman", 6, zlib.Z_HUFFMAN_ONLY),
            ("rle", 9, zlib.Z_RLE),
        ]
        self.check_members(
            [(f"zlib-{label}-{name}", member(data, level, strategy))
             for label, level, strategy in cases for name, data in self.inputs.items()],
            stray=b"\x1e")

    def test_hand_made_headers(self):
        data = self.inputs["mixed"]
        cases = [
            ("fname", dict(flags=FNAME, name=b"mixed.bin")),
            ("fcomment", dict(flags=FCOMMENT, comment=b"a comment")),
            ("fextra", dict(flags=FEXTRA, extra=b"AP\x04\x00wxyz")),
            ("fextra-empty", dict(flags=FEXTRA, extra=b"")),
            ("fhcrc", dict(flags=FHCRC)),
            ("ftext", dict(flags=FTEXT)),
        ]
        self.check_members([(f"header-{label}", member(data, 6, **header)) for label, header in cases],
                           stray=b"\x00")
        every = dict(flags=FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT,
                     extra=b"\x00" * 300, name=b"n", comment=b"c" * 1000)
        self.check_members([("header-all", member(data, 6, **every))], decoders=("host",))

    def test_game_reads_the_part_number_first(self):
        """Flag 0x02 is, for the game, a part number right after the fixed
        bytes, ahead of the extra field, name and comment."""
        data = self.inputs["mixed"]
        cases = [
            ("alone", dict(flags=FHCRC)),
            ("extra", dict(flags=FHCRC | FEXTRA, extra=b"AP\x04\x00wxyz")),
            ("name-comment", dict(flags=FHCRC | FNAME | FCOMMENT, name=b"mixed.bin", comment=b"a comment")),
            ("all", dict(flags=FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT,
                         extra=b"\x00" * 300, name=b"n", comment=b"c" * 1000)),
        ]
        self.check_members([(f"part-{label}", member(data, 6, part=0x0403, **header)) for label, header in cases],
                           stray=b"\x00", decoders=("game",), expected=data)

    def test_two_members_back_to_back(self):
        first = run("gzip", "-c", "-N", "-6", self.paths["text"])
        second = member(self.inputs["noise"], 1, flags=FNAME | FCOMMENT, name=b"b", comment=b"c")
        path = self.write("two", first + second)
        expected = run("gzip", "-dc", path)
        for decoder in ("game", "host"):
            with self.subTest(decoder=decoder):
                status, lines, outputs = self.decode(decoder, [path])
                self.assertEqual(status, 0, lines)
                self.assertEqual(outputs[path], expected)
                self.assertEqual(lines[path], [
                    f"member 0: input 0 to {len(first)}, output {len(self.inputs['text'])} bytes",
                    f"member 1: input {len(first)} to {len(first) + len(second)}, "
                    f"output {len(self.inputs['noise'])} bytes",
                ])

    def test_cut_member(self):
        """The game's decoder refuses a member cut anywhere; the host's counts
        the 8 trailer bytes without reading them, so a cut inside the trailer
        still decodes whole and its member ends where the uncut one does."""
        blob = run("gzip", "-c", "-n", "-9", self.paths["text"])
        cuts = (1, 4, 8, 9, len(blob) // 2)
        paths = {cut: self.write(f"cut{cut}", blob[:-cut]) for cut in cuts}
        status, lines, _ = self.decode("game", list(paths.values()))
        self.assertEqual(status, 1)
        for cut, path in paths.items():
            with self.subTest(cut=cut, decoder="game"):
                self.assertEqual(len(lines[path]), 1)
                self.assertTrue(lines[path][0].startswith("member 0 refused"), lines[path])
        for cut, path in paths.items():
            with self.subTest(cut=cut, decoder="host"):
                status, lines, outputs = self.decode("host", [path])
                if cut <= 8:
                    self.assertEqual(status, 0, lines)
                    self.assertEqual(outputs[path], self.inputs["text"])
                    self.assertEqual(lines[path], [
                        f"member 0: input 0 to {len(blob)}, output {len(self.inputs['text'])} bytes"])
                else:
                    self.assertEqual(status, 1)
                    self.assertEqual(len(lines[path]), 1)
                    self.assertTrue(lines[path][0].startswith("member 0 refused"), lines[path])

    def test_output_room_is_a_bound(self):
        data = self.inputs["text"]
        path = self.write("room", run("gzip", "-c", "-n", self.paths["text"]))
        for decoder in ("game", "host"):
            for room, ok in ((len(data), True), (len(data) - 1, False)):
                with self.subTest(decoder=decoder, room=room):
                    status, _, outputs = self.decode(decoder, [path], "--room", str(room))
                    self.assertEqual(status, 0 if ok else 1)
                    if ok:
                        self.assertEqual(outputs[path], data)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
