#!/usr/bin/python3
"""Writes inflate_long_codes.h: a gzip member whose last block is a dynamic
block of long codes, built bit by bit from RFC 1951 and RFC 1952.

The first block (fixed codes) writes 33 KB of history made of random
literals and copies, so that the second block can reach 32768 bytes back.
The second block's literal/length code gives 14 and 15 bits to the
literals, the length symbols 280..285 (up to 5 extra bits) and the end of
block that it uses most, and its distance code gives 15 bits to symbols 28
and 29 (13 extra bits): a literal, a length and a distance then take up to
15 + 15 + 5 + 15 + 13 = 63 bits. Those sequences come at every bit offset
within a byte, for every pair of literal and length code lengths.

  inflate_long_codes.py [OUT.h]   (default: beside this script)
"""
import os
import random
import struct
import sys
import zlib

# RFC 1951 3.2.5: base and extra bits of length symbols 257..285 and
# distance symbols 0..29.
LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258]
LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
             257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
             8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
              7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13]
# RFC 1951 3.2.7: order of the code length code's lengths.
CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
END = 256

# The second block's literal/length code: a complete code (Kraft sum 1).
SHORT_SYMBOLS = {ord('e'): 1, ord('t'): 2, ord('a'): 3, ord('o'): 4, ord('i'): 5, ord('n'): 6,
                 257: 7, ord('s'): 8, 266: 9, ord('h'): 10, 0x00: 12}
LONG_LITERALS_14 = [0x80, 0xC3, 0xFE, 0x11]
LONG_LITERALS_15 = [0xFF, 0x01, 0x5A, 0xA5, 0x7F]
LONG_LENGTHS = {281: 14, 282: 14, 285: 14, 280: 14, 283: 15, 284: 15}
# The distance code: symbols 0..6 take 1..7 bits, 21..27 take 8..14, 28
# and 29 take 15.
DIST_LENGTHS = {**{s: s + 1 for s in range(7)}, **{s: s - 13 for s in range(21, 28)}, 28: 15, 29: 15}


def lit_lengths():
    lengths = [0] * 286
    for sym, n in SHORT_SYMBOLS.items():
        lengths[sym] = n
    for sym in LONG_LITERALS_14:
        lengths[sym] = 14
    for sym in LONG_LITERALS_15:
        lengths[sym] = 15
    for sym, n in LONG_LENGTHS.items():
        lengths[sym] = n
    lengths[END] = 15
    return lengths


def dist_lengths():
    lengths = [0] * 30
    for sym, n in DIST_LENGTHS.items():
        lengths[sym] = n
    return lengths


def canonical(lengths):
    """RFC 1951 3.2.2: the code of each symbol (None for length 0)."""
    count = [0] * 16
    for n in lengths:
        count[n] += 1
    count[0] = 0
    assert sum(c << (15 - n) for n, c in enumerate(count) if n) == 1 << 15, "not a complete code"
    code, next_code = 0, [0] * 16
    for n in range(1, 16):
        code = (code + count[n - 1]) << 1
        next_code[n] = code
    codes = []
    for n in lengths:
        codes.append((next_code[n], n) if n else None)
        if n:
            next_code[n] += 1
    return codes


class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.used = 0  # bits used in the last byte, 0 for none

    def position(self):
        return len(self.data) * 8 - ((8 - self.used) & 7)

    def bits(self, value, n):
        """Data elements: least significant bit first."""
        for i in range(n):
            if not self.used:
                self.data.append(0)
            self.data[-1] |= ((value >> i) & 1) << self.used
            self.used = (self.used + 1) & 7

    def code(self, code):
        """Huffman codes: most significant bit first."""
        value, n = code
        for i in range(n - 1, -1, -1):
            self.bits((value >> i) & 1, 1)


def fixed_code(sym):
    """RFC 1951 3.2.6: the fixed literal/length code."""
    if sym < 144:
        return 0x30 + sym, 8
    if sym < 256:
        return 0x190 + sym - 144, 9
    if sym < 280:
        return sym - 256, 7
    return 0xC0 + sym - 280, 8


def length_symbol(length):
    for i in range(len(LENGTH_BASE) - 1, -1, -1):
        if LENGTH_BASE[i] <= length:
            return 257 + i, length - LENGTH_BASE[i]
    raise ValueError(length)


def dist_symbol(distance):
    for i in range(len(DIST_BASE) - 1, -1, -1):
        if DIST_BASE[i] <= distance:
            return i, distance - DIST_BASE[i]
    raise ValueError(distance)


class Member:
    """The deflate bits and, beside them, the bytes they decode to."""

    def __init__(self):
        self.w = BitWriter()
        self.out = bytearray()

    def literal(self, sym, code):
        self.w.code(code(sym))
        self.out.append(sym)

    def match(self, length, distance, lcode, dcode, lsym=None):
        assert 3 <= length <= 258 and 1 <= distance <= min(len(self.out), 32768)
        sym, extra = length_symbol(length) if lsym is None else (lsym, length - LENGTH_BASE[lsym - 257])
        assert 0 <= extra < 1 << LENGTH_EXTRA[sym - 257]
        self.w.code(lcode(sym))
        self.w.bits(extra, LENGTH_EXTRA[sym - 257])
        dsym, dextra = dist_symbol(distance)
        self.w.code(dcode(dsym))
        self.w.bits(dextra, DIST_EXTRA[dsym])
        for _ in range(length):
            self.out.append(self.out[-distance])


def history_block(m, rng):
    """A fixed-code block of random literals and copies, past 32768 bytes."""
    m.w.bits(0, 1)
    m.w.bits(1, 2)
    for _ in range(600):
        m.literal(rng.randrange(256), fixed_code)
    while len(m.out) < 33000:
        for _ in range(rng.randrange(3)):
            m.literal(rng.randrange(256), fixed_code)
        m.match(rng.randint(3, 258), rng.randint(1, min(len(m.out), 32768)), fixed_code, lambda s: (s, 5))
    m.w.code(fixed_code(END))


def long_code_block(m, rng, groups):
    """The dynamic block; returns, for each literal that starts a fast
    sequence (after a match or two literals), its bit offset within a byte and
    the code lengths of the literal and the length."""
    lit, dist = lit_lengths(), dist_lengths()
    lcodes, dcodes = canonical(lit), canonical(dist)
    lcode, dcode = (lambda s: lcodes[s]), (lambda s: dcodes[s])
    w = m.w
    w.bits(1, 1)
    w.bits(2, 2)
    w.bits(len(lit) - 257, 5)
    w.bits(len(dist) - 1, 5)
    w.bits(19 - 4, 4)
    # Code length code: symbols 0..15 four bits each, 16..18 unused.
    cl = [4] * 16 + [0] * 3
    for sym in CL_ORDER:
        w.bits(cl[sym], 3)
    clcodes = canonical(cl)
    for n in lit + dist:
        w.code(clcodes[n])

    long_literals = LONG_LITERALS_14 + LONG_LITERALS_15
    long_lengths = [s for s in LONG_LENGTHS if LENGTH_EXTRA[s - 257] == 5]
    starts = []

    def far_match(sym=None):
        sym = rng.choice(long_lengths) if sym is None else sym
        top = 31 if sym != 284 else 30  # 284 + 31 would be 258, past the symbol's range
        extra = rng.choice([0, top, rng.randint(0, top)])
        dsym = rng.choice([28, 29])
        dextra = rng.choice([0, 8191, rng.randrange(8192)])
        m.match(LENGTH_BASE[sym - 257] + extra, DIST_BASE[dsym] + dextra, lcode, dcode, sym)
        return sym

    def sequence(literal):
        at = w.position()
        m.literal(literal, lcode)
        sym = far_match()
        starts.append((at % 8, lit[literal], lit[sym]))

    for _ in range(groups):
        kind = rng.random()
        if kind < 0.6:
            sequence(rng.choice(long_literals))
        elif kind < 0.7:
            m.literal(rng.choice(long_literals), lcode)
            m.literal(rng.choice(long_literals), lcode)
            sequence(rng.choice(long_literals))
        elif kind < 0.8:
            m.literal(ord(rng.choice("etaoinsh")), lcode)
            far_match()
        elif kind < 0.9:
            far_match()
        elif kind < 0.95:
            m.literal(rng.choice(long_literals), lcode)
            m.match(258, DIST_BASE[27] + rng.randrange(4096), lcode, dcode, 285)
        else:
            m.literal(rng.choice(long_literals), lcode)
            m.match(rng.choice([3, 13, 14]), rng.randint(1, 8), lcode, dcode)
    for literal in LONG_LITERALS_15[:3]:
        sequence(literal)
    w.code(lcode(END))
    return starts


def build(seed=12, groups=400):
    rng = random.Random(seed)
    m = Member()
    history_block(m, rng)
    history = len(m.out)
    starts = long_code_block(m, rng, groups)
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, 0, 0, 0, 3)
    trailer = struct.pack("<II", zlib.crc32(m.out), len(m.out))
    return head + bytes(m.w.data) + trailer, bytes(m.out), history, starts


def check_coverage(starts):
    """Each pair of literal and length code lengths at each bit offset."""
    seen = {(at, a, b) for at, a, b in starts}
    for a in (14, 15):
        for b in (14, 15):
            for at in range(8):
                assert (at, a, b) in seen, f"no {a}-bit literal and {b}-bit length at bit {at}"


def header_text():
    member, out, history, starts = build()
    check_coverage(starts)
    assert zlib.decompress(member, 31) == out
    lines = [
        "// Written by tests/src/inflate_long_codes.py; run it to remake this file.",
        "// A gzip member of two blocks: fixed-code history, then a dynamic block",
        "// whose literals, lengths and far distances take 14- and 15-bit codes.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        f"constexpr size_t kLongCodesHistory = {history};  // bytes the first block writes",
        f"constexpr size_t kLongCodesSize = {len(out)};",
        f"constexpr uint32_t kLongCodesCrc = 0x{zlib.crc32(out):08X};",
        f"constexpr size_t kLongCodesSequences = {len(starts)};",
        "const uint8_t kLongCodesMember[] = {",
    ]
    for i in range(0, len(member), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in member[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "inflate_long_codes.h")
    with open(path, "w") as f:
        f.write(header_text())


if __name__ == "__main__":
    main()
