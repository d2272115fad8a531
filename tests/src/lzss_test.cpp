#include "src/lzss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs '0'/'1' characters (others ignored) most significant bit first,
// zero-filled to a whole byte.
std::vector<uint8_t> bits_of(const std::string &text)
{
    std::vector<uint8_t> out;
    int count = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (count % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(0x80 >> (count % 8));
        count++;
    }
    return out;
}

std::string literal(uint8_t byte)
{
    std::string s = "1";
    for (int i = 7; i >= 0; i--) s += (byte >> i) & 1 ? '1' : '0';
    return s;
}

std::string field(unsigned value, int width)
{
    std::string s;
    for (int i = width - 1; i >= 0; i--) s += (value >> i) & 1 ? '1' : '0';
    return s;
}

struct Decoded {
    int32_t status;
    std::vector<uint8_t> out;
    long consumed;  // input position returned, from the buffer's start
};

// Decodes stream placed at offset `at` of an even-aligned buffer, followed by
// `spare` zero bytes of input, into `room` bytes, with a ring full of `fill`.
Decoded decode(const std::vector<uint8_t> &stream, int n, size_t room, uint8_t fill = 0xA5, size_t at = 0,
               size_t spare = 2)
{
    alignas(16) static uint8_t input[1 << 16];
    std::copy(stream.begin(), stream.end(), input + at);
    std::fill(input + at + stream.size(), input + at + stream.size() + spare, 0);
    std::vector<uint8_t> ring(size_t(1) << (n >= 1 && n <= 15 ? n : 1), fill);
    std::vector<uint8_t> out(room + 1, 0xEE);
    uint8_t *end = nullptr;
    int32_t status = 99;
    uint8_t *after = lzss_decode(input + at, input + at + stream.size() + spare, out.data(), out.data() + room, ring.data(),
                                 n, &end, &status);
    Decoded d{status, {}, -1};
    if (status == LZSS_OK) {
        d.out.assign(out.data(), end);
        d.consumed = after - input;
    } else {
        EXPECT_EQ(after, nullptr);
    }
    EXPECT_EQ(out[room], 0xEE) << "wrote past the room";
    return d;
}

TEST(Lzss, ZeroOffsetAloneEndsAtTheNextEvenPosition)
{
    struct Case {
        int n;
        size_t at;
        long consumed;
    };
    // 1 + n bits make two bytes; the position after them is raised to even.
    const Case cases[] = {{10, 0, 2}, {13, 0, 2}, {10, 1, 4}, {13, 3, 6}, {15, 0, 2}, {1, 0, 2}};
    for (const Case &c : cases) {
        Decoded d = decode(bits_of("0" + field(0, c.n)), c.n, 16, 0xA5, c.at);
        EXPECT_EQ(d.status, LZSS_OK) << c.n;
        EXPECT_TRUE(d.out.empty()) << c.n;
        EXPECT_EQ(d.consumed, c.consumed) << c.n << " at " << c.at;
    }
}

TEST(Lzss, TheEvenPositionStopsAtTheInputsEnd)
{
    // Ends on an odd position with no byte after it: the input's end.
    Decoded d = decode(bits_of("0" + field(0, 10)), 10, 16, 0xA5, 1, 0);
    EXPECT_EQ(d.status, LZSS_OK);
    EXPECT_EQ(d.consumed, 3);
}

TEST(Lzss, CopyReadsTheBytesItWrites)
{
    // Literal A, then offset 1, length 0 (three bytes): AAAA.
    Decoded d = decode(bits_of(literal('A') + "0" + field(1, 10) + field(0, 6) + "0" + field(0, 10)), 10, 4);
    EXPECT_EQ(d.status, LZSS_OK);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "AAAA");
    EXPECT_EQ(d.consumed, 6);
}

TEST(Lzss, ItemsCrossByteBoundaries)
{
    // Three literals: each after the first takes its high bits from one
    // byte and its low bits from the next; the 13-bit copy spans three bytes.
    std::string s = literal(0xF0) + literal(0x0F) + literal(0x5A) + "0" + field(2, 13) + field(7, 3) + "0" + field(0, 13);
    Decoded d = decode(bits_of(s), 13, 64);
    EXPECT_EQ(d.status, LZSS_OK);
    const std::vector<uint8_t> expect = {0xF0, 0x0F, 0x5A, 0x0F, 0x5A, 0x0F, 0x5A, 0x0F, 0x5A, 0x0F, 0x5A, 0x0F, 0x5A};
    EXPECT_EQ(d.out, expect);
    EXPECT_EQ(d.consumed, 8);
}

TEST(Lzss, CopyAcrossTheRingsWrapReadsOnlyWrittenPositions)
{
    // 1023 literals fill positions 1-1023; a copy from 1023 then writes
    // position 0 before it reads it.
    std::string s;
    for (int i = 0; i < 1023; i++) s += literal(uint8_t(i * 7));
    s += "0" + field(1023, 10) + field(0, 6) + "0" + field(0, 10);
    Decoded d = decode(bits_of(s), 10, 1026);
    ASSERT_EQ(d.status, LZSS_OK);
    ASSERT_EQ(d.out.size(), 1026u);
    uint8_t last = uint8_t(1022 * 7);
    EXPECT_EQ(d.out[1023], last);
    EXPECT_EQ(d.out[1024], last);
    EXPECT_EQ(d.out[1025], last);
}

TEST(Lzss, TheRingsFormerContentsNeverReachTheOutput)
{
    std::string s = literal('x') + literal('y') + "0" + field(1, 10) + field(5, 6) + "0" + field(0, 10);
    Decoded a = decode(bits_of(s), 10, 100, 0x00);
    Decoded b = decode(bits_of(s), 10, 100, 0xFF);
    EXPECT_EQ(a.status, LZSS_OK);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(std::string(a.out.begin(), a.out.end()), "xyxyxyxyxy");
}

TEST(Lzss, BadStreamsAreRefused)
{
    struct Case {
        const char *what;
        std::string bits;
        int n;
        size_t room;
        int32_t status;
    };
    const std::string end10 = "0" + field(0, 10);
    const Case cases[] = {
        {"copy before any byte", "0" + field(1, 10) + field(0, 6) + end10, 10, 100, LZSS_BAD_OFFSET},
        {"copy from a position not yet written", literal('A') + "0" + field(2, 10) + field(0, 6) + end10, 10, 100,
         LZSS_BAD_OFFSET},
        {"copy from position 0 before the wrap", literal('A') + "0" + field(1023, 10) + field(0, 6) + end10, 10, 100,
         LZSS_BAD_OFFSET},
        {"copy that outgrows the room", literal('A') + "0" + field(1, 10) + field(0, 6) + end10, 10, 3,
         LZSS_OUTPUT_FULL},
        {"literal past the room", literal('A') + literal('B') + end10, 10, 1, LZSS_OUTPUT_FULL},
        {"no end marker", literal('A') + literal('B'), 10, 100, LZSS_INPUT_SHORT},
        {"empty input", "", 10, 100, LZSS_INPUT_SHORT},
        {"end marker cut short", literal('A') + "0" + field(0, 4), 10, 100, LZSS_INPUT_SHORT},
        {"ring bits 0", end10, 0, 100, LZSS_BAD_BITS},
        {"ring bits 16", end10, 16, 100, LZSS_BAD_BITS},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> stream = bits_of(c.bits);
        if (c.status == LZSS_INPUT_SHORT && !stream.empty()) {
            // Cut right after the last meaningful bit's byte.
            stream.resize((c.bits.size() + 7) / 8);
        }
        Decoded d = decode(stream, c.n, c.room, 0xA5, 0, c.status == LZSS_INPUT_SHORT ? 0 : 2);
        EXPECT_EQ(d.status, c.status) << c.what;
        EXPECT_STRNE(lzss_status_text(c.status), lzss_status_text(LZSS_OK)) << c.what;
    }
}

TEST(Lzss, DecodeIntoMovesBothCursorsAcrossTwoStreams)
{
    // Stream 1: "AB" (29 bits, 4 bytes); stream 2 at the next even position.
    std::vector<uint8_t> input = bits_of(literal('A') + literal('B') + "0" + field(0, 10));
    input.push_back(0);  // even padding is already there; one spare byte more
    input.push_back(0);
    std::vector<uint8_t> second = bits_of(literal('C') + "0" + field(0, 13));
    input.resize(4);
    input.insert(input.end(), second.begin(), second.end());
    std::vector<uint8_t> ring(1 << 13, 0x77);
    std::vector<uint8_t> out(8, 0);
    uint8_t *in = input.data();
    uint8_t *o = out.data();
    ASSERT_EQ(lzss_decode_into(&in, input.data() + input.size(), &o, out.data() + out.size(), ring.data(), 10),
              LZSS_OK);
    EXPECT_EQ(in, input.data() + 4);
    EXPECT_EQ(o, out.data() + 2);
    ASSERT_EQ(lzss_decode_into(&in, input.data() + input.size(), &o, out.data() + out.size(), ring.data(), 13),
              LZSS_OK);
    EXPECT_EQ(in, input.data() + input.size());
    EXPECT_EQ(std::string(out.data(), o), "ABC");
    // A refusal leaves both cursors where they were.
    uint8_t *in_before = in;
    uint8_t *o_before = o;
    EXPECT_EQ(lzss_decode_into(&in, input.data() + input.size(), &o, out.data() + out.size(), ring.data(), 13),
              LZSS_INPUT_SHORT);
    EXPECT_EQ(in, in_before);
    EXPECT_EQ(o, o_before);
}

}  // namespace
