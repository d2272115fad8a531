"""The pack's texture codec against a model written here from the texture
format: the decoder (the image builder's, also written from the format) on
random streams, and this encoder on random texels of every type; and the
game's own decoder against the pack's on every synthetic texture.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
TOOL = os.path.join(BINARY_DIR, "mq_pack_texture")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_image  # noqa: E402

UNIT = make_image.TEXTURE_UNIT


def entry(palette, i):
    return palette[2 * i] << 8 | palette[2 * i + 1] if 2 * i + 2 <= len(palette) else 0


def nearest(palette, limit, r, g, b):
    count = max(1, min(limit, len(palette) // 2))
    best, best_d = 0, None
    for i in range(count):
        e = entry(palette, i)
        d = (((e >> 10) & 31) - r) ** 2 + (((e >> 5) & 31) - g) ** 2 + ((e & 31) - b) ** 2
        if best_d is None or d < best_d:
            best, best_d = i, d
        if d == 0:
            break
    return best


def literal(kind, u, palette):
    if kind == 1:
        t = u[0] << 8 | u[1]
        return ((t >> 7) & 0x1FF) << 6 | (t & 0x3F)
    if kind == 2:
        return (u[0] >> 4) << 11 | (u[1] >> 4) << 7 | (u[2] >> 4) << 3 | u[3] >> 5
    if kind == 3:
        return (u[0] >> 1) << 8 | u[1] >> 1
    if kind == 4:
        a, b = u[0] << 8 | u[1], u[2] << 8 | u[3]
        i = nearest(palette, 64, a >> 11, (a >> 6) & 31, (a >> 1) & 31)
        j = nearest(palette, 128, b >> 11, (b >> 6) & 31, (b >> 1) & 31)
        return i << 9 | (a & 1) << 8 | j << 1 | (b & 1)
    if kind == 5:
        return nearest(palette, 2048, u[0] >> 3, u[1] >> 3, u[2] >> 3) << 4 | u[3] >> 4
    return (u[0] >> 5) << 11 | ((u[0] >> 1) & 7) << 8 | (u[1] >> 5) << 3 | ((u[1] >> 1) & 7)


def encode(kind, texels, palette):
    unit = UNIT[kind]
    count = len(texels) // unit
    literals = [literal(kind, texels[v * unit:(v + 1) * unit], palette) for v in range(count)]
    seen = [make_image.texture_literal(kind, t, palette) for t in literals]
    out = bytearray()
    v = 0
    while v < count:
        best, best_d = 0, 0
        for d in range(min(v, 511), 0, -1):
            run = 0
            while run < 31 and v + run < count and seen[v + run] == seen[v + run - d]:
                run += 1
            if run > best:
                best, best_d = run, d
            if best == 31:
                break
        if best >= 2:
            out += struct.pack(">H", 0x8000 | (best_d * 2) << 5 | best)
            v += best
        else:
            out += struct.pack(">H", literals[v])
            v += 1
    return bytes(out)


class TextureCodec(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def tool(self, op, kind, data, palette):
        paths = [os.path.join(self.tmp.name, n) for n in ("in", "pal", "out")]
        for path, content in zip(paths, (data, palette)):
            with open(path, "wb") as f:
                f.write(content)
        if os.path.exists(paths[2]):
            os.remove(paths[2])
        done = subprocess.run([TOOL, op, str(kind), *paths], capture_output=True)
        if done.returncode != 0:
            return None
        with open(paths[2], "rb") as f:
            return f.read()

    def test_decoding_random_streams(self):
        rng = random.Random(7)
        palette = bytes(rng.randrange(256) for _ in range(2 * 100))
        for case in range(120):
            kind = 1 + case % 6
            words = []
            for _ in range(rng.randrange(1, 40)):
                if rng.random() < 0.3:
                    words.append(0x8000 | rng.randrange(0, 12) << 5 | rng.randrange(32))
                else:
                    words.append(rng.randrange(0x8000))
            stream = b"".join(struct.pack(">H", w) for w in words) + bytes(rng.randrange(2))
            want = make_image.texture_decode(kind, stream, palette)
            self.assertEqual(self.tool("unpack", kind, stream, palette), want, (kind, stream.hex()))

    def test_encoding_random_texels(self):
        rng = random.Random(11)
        palette = bytes(rng.randrange(256) for _ in range(2 * 150))
        for case in range(48):
            kind = 1 + case % 6
            # Few distinct units, so that runs are found at many distances.
            units = [bytes(rng.randrange(256) for _ in range(UNIT[kind])) for _ in range(rng.randrange(1, 6))]
            texels = b"".join(rng.choice(units) for _ in range(rng.randrange(0, 400))) + bytes(rng.randrange(3))
            want = encode(kind, texels, palette)
            got = self.tool("pack", kind, texels, palette)
            self.assertEqual(got, want, kind)
            self.assertEqual(self.tool("unpack", kind, got, palette) if got else None,
                             make_image.texture_decode(kind, want, palette) if want else None)

    def test_the_games_decoder_agrees_on_every_synthetic_texture(self):
        # The stored streams of the synthetic image (a pack's .tolv files) and
        # the encoder's streams for their texels (a pack's PNGs without one).
        kinds = set()
        textures = make_image.synthetic_textures()
        sizes = set()
        for index, entry in sorted(textures.items()):
            kind = entry["type"]
            if kind == 0:
                continue
            kinds.add(kind)
            palette = make_image.texture_palette(entry, textures)
            if kind in (4, 5):
                sizes.add(len(palette))
            texels = make_image.texture_decode(kind, entry["stored"], palette)
            encoded = self.tool("pack", kind, texels, palette)
            for what, stream in (("stored", entry["stored"]), ("encoded", encoded)):
                want = make_image.texture_decode(kind, stream, palette)
                self.assertEqual(want, texels, (index, what))
                self.assertEqual(self.tool("unpack", kind, stream, palette), want, (index, what))
                self.assertEqual(self.tool("game", kind, stream, palette), want, (index, what))
        self.assertEqual(kinds, {1, 2, 3, 4, 5, 6})
        self.assertEqual(sizes, {64, 128, 256})


if __name__ == "__main__":
    unittest.main()
