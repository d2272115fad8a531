/*
 * Checks the pack's checksum, its opening and closing, its segment lookup and its member reads
 * against fixed expected values. The checksum and lookup tests need no pack, while the read test
 * builds a folder on disk, opens it, reads one member at several sizes and closes it. Failed calls
 * are checked for their outputs too: variables are preset to values that a miss or refusal must
 * leave as they were.
 */
#include "port/host/pack.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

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
    // The strings above are plain ASCII, so bytes from 0x80 up, which a signed char would
    // sign-extend, are covered only here.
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
    // Three letters and a terminator fill the array, so even a lone terminator written at index 0
    // would make the comparison below fail.
    char message[4] = {'x', 'y', 'z', 0};
    EXPECT_EQ(pack_open("/nonexistent/pack.zip", message, 0), nullptr);
    EXPECT_STREQ(message, "xyz");
    char full[64];
    EXPECT_EQ(pack_open("/nonexistent/pack.zip", full, sizeof full), nullptr);
    EXPECT_STREQ(full, "can't read /nonexistent/pack.zip");
}

}  // namespace

TEST(PackFindSegment, NormalisesTheNameAndFindsItsRow)
{
    struct Case {
        const char *name;
        int found;
        uint32_t start;
        uint32_t end;
    };
    const Case cases[] = {
        {"hd_code_text.us.v11", 1, 0x787FD0, 0x7D73B4},
        {"hd_front_end_data.us.v11", 1, 0x7F63A1, 0x7F9BDD},
        {"hd-front-end data us v11", 1, 0x7F63A1, 0x7F9BDD},
        {"static_data", 1, 0x787F40, 0x787FD0},
        {"7E3AC7", 1, 0x7E3AC7, 0x7E3AD0},   // a leading digit gets a '_' in front
        {"_7E3AC7", 1, 0x7E3AC7, 0x7E3AD0},
        {"HD_CODE_TEXT_US_V11", 0, 0, 0},    // case-sensitive
        {"hd_code", 0, 0, 0},                // exact, not a prefix
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh zeros for each case keep an earlier row's range from showing up in a miss, which
        // expects 0 and 0.
        uint32_t start = 0, end = 0;
        EXPECT_EQ(pack_find_segment(c.name, &start, &end), c.found);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

TEST(PackFindSegment, ALongNameIsCutNotOverrun)
{
    // The leading digit also gets its '_' in front, so the normalised name is longer than the 1001
    // characters given.
    std::string name = "9" + std::string(1000, '.');
    uint32_t start = 1, end = 1;
    EXPECT_EQ(pack_find_segment(name.c_str(), &start, &end), 0);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 1u);
}

namespace {

// The limit itself is accepted: 67108864 bytes are read, 67108865 are refused.
struct MemberSizeCase {
    uint64_t size;
    bool read;
};

// A zip member's limit, 64 MB, holds for a folder's member too.
const MemberSizeCase kMemberSizes[] = {
    {(64u << 20) - 1, true},
    {64u << 20, true},
    {(64u << 20) + 1, false},
    {uint64_t(2000) << 20, false},
};

TEST(PackRead, AFolderMemberPastTheZipLimitIsRefused)
{
    const std::string folder = TempFolders::make("mq_pack_sizes_");
    ASSERT_FALSE(folder.empty());
    FILE *yaml = fopen((folder + "/pack.yaml").c_str(), "wb");
    ASSERT_NE(yaml, nullptr);
    fputs("a: 1\n", yaml);
    fclose(yaml);
    const std::string member = folder + "/level.bin";
    FILE *level = fopen(member.c_str(), "wb");
    ASSERT_NE(level, nullptr);
    fclose(level);
    char message[256];
    Pack *pack = pack_open(folder.c_str(), message, sizeof message);
    ASSERT_NE(pack, nullptr) << message;
    // The pack stays open while the member's file is resized, so pack_read has to go by the size
    // at the time of the call, not the empty file present at pack_open.
    for (const MemberSizeCase &c : kMemberSizes) {
        // Sparse: nothing is written, and a refusal reads nothing.
        ASSERT_EQ(truncate(member.c_str(), off_t(c.size)), 0);
        size_t size = 7;
        uint8_t *bytes = pack_read(pack, "level.bin", &size);
        EXPECT_EQ(bytes != nullptr, c.read) << c.size;
        if (bytes) {
            EXPECT_EQ(size, c.size);
            // One zero byte follows the contents and is not counted in the size.
            EXPECT_EQ(bytes[size], 0);
        } else {
            EXPECT_EQ(size, 7u);
        }
        // The caller owns the buffer; after a refusal this frees null, which does nothing.
        free(bytes);
    }
    pack_close(pack);
}

}  // namespace
