#include "port/host/pack_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> lzss(const std::string &text, int bits)
{
    size_t length = 777;
    uint8_t *out = pack_lzss(reinterpret_cast<const uint8_t *>(text.data()), text.size(), bits, &length);
    EXPECT_NE(out, nullptr) << bits;
    std::vector<uint8_t> result(out, out + length);
    std::free(out);
    return result;
}

// Packs a string of '0'/'1' (other characters ignored) most significant
// bit first, zero-filled to a whole byte.
std::vector<uint8_t> bits_of(const char *text)
{
    std::vector<uint8_t> out;
    int count = 0;
    for (const char *p = text; *p; p++) {
        if (*p != '0' && *p != '1') continue;
        if (count % 8 == 0) out.push_back(0);
        if (*p == '1') out.back() |= uint8_t(0x80 >> (count % 8));
        count++;
    }
    return out;
}

TEST(PackLzss, EmptyInputIsTheEndMarkerPaddedToEvenLength)
{
    for (int bits : {9, 10, 13, 15}) EXPECT_EQ(lzss("", bits), std::vector<uint8_t>(2, 0)) << bits;
}

TEST(PackLzss, BitCountsWithoutRoomForTheLookAheadAreRefused)
{
    const uint8_t data[] = {1, 2, 3};
    for (int bits : {0, 1, 8, 16, 17}) {
        size_t length = 5;
        EXPECT_EQ(pack_lzss(data, sizeof data, bits, &length), nullptr) << bits;
        EXPECT_EQ(length, 0u) << bits;
    }
}

TEST(PackLzss, KnownStreams)
{
    struct Case {
        const char *input;
        int bits;
        const char *stream;
    };
    const Case cases[] = {
        // A literal, then a copy of three from position 1 that reads its own bytes.
        {"AAAA", 10, "1 01000001  0 0000000001 000000  0 0000000000  000 00000000"},
        {"AAAA", 13, "1 01000001  0 0000000000001 000  0 0000000000000  00000000"},
        // Two bytes: literals only; the first byte sits at ring position 1.
        {"AB", 10, "1 01000001  1 01000010  0 0000000000  000"},
        // A copy of four from two bytes back, overlapping what it writes.
        {"ABABAB", 10, "1 01000001  1 01000010  0 0000000001 000001  0 0000000000  00"},
    };
    for (const Case &c : cases) EXPECT_EQ(lzss(c.input, c.bits), bits_of(c.stream)) << c.input << " " << c.bits;
}

TEST(PackGzipMember, HeaderNameAndDeflateData)
{
    std::vector<uint8_t> out = {0xEE};
    const uint8_t abc[] = {'a', 'b', 'c'};
    pack_gzip_member(abc, 3, "x.bin", 0x11223344, 6, out);
    const std::vector<uint8_t> expect = {0xEE, 0x1F, 0x8B, 0x08, 0x08, 0x44, 0x33, 0x22, 0x11, 0x00, 0x03,
                                         'x',  '.',  'b',  'i',  'n',  0x00, 0x4B, 0x4C, 0x4A, 0x06, 0x00,
                                         0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(out, expect);
}

TEST(PackGzipMemberDeathTest, ALevelOutsideOneToNineStopsWithTheName)
{
    std::vector<uint8_t> out;
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EXIT(pack_gzip_member(abc, 3, "front_end.bin", 0, 10, out), testing::ExitedWithCode(1),
                "fatal: pack: front_end.bin: deflate failed");
}

}  // namespace
