#include "port/host/pack.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct CrcCase {
    const char *text;
    uint32_t crc;
};

// Published check values of the standard CRC-32.
const CrcCase kCrcCases[] = {
    {"", 0x00000000u},
    {"a", 0xE8B7BE43u},
    {"123456789", 0xCBF43926u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

TEST(PackCrc32, MatchesPublishedCheckValues)
{
    for (const CrcCase &c : kCrcCases) EXPECT_EQ(pack_crc32(c.text, strlen(c.text)), c.crc) << c.text;
}

TEST(PackCrc32, CoversEveryByteValue)
{
    uint8_t bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = uint8_t(i);
    // zlib.crc32(bytes(range(256)))
    EXPECT_EQ(pack_crc32(bytes, sizeof bytes), 0x29058C73u);
}

TEST(PackClose, AcceptsNull)
{
    pack_close(nullptr);
}

TEST(PackOpen, ZeroCapacityWritesNoMessage)
{
    char message[4] = {'x', 'y', 'z', 0};
    EXPECT_EQ(pack_open("/nonexistent/pack.zip", message, 0), nullptr);
    EXPECT_STREQ(message, "xyz");
    char full[64];
    EXPECT_EQ(pack_open("/nonexistent/pack.zip", full, sizeof full), nullptr);
    EXPECT_STREQ(full, "can't read /nonexistent/pack.zip");
}

}  // namespace
