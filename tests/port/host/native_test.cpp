/*
 * Checks the table of ROM segments, the lookups built on it, and the conversion of big-endian data
 * to the host's order. The table cases walk every row and compare the lookups with it, and the
 * engine cases convert small buffers and count the messages. The message count is shared state, so
 * native_reset comes before each conversion.
 */
#include "port/host/native.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(NativeTable, BisectionFindsTheRowHoldingEachAddress)
{
    const RomSegment *rows = native_segments();
    ASSERT_EQ(native_segment_count(), 756u);
    for (size_t i = 0; i < native_segment_count(); ++i) {
        const RomSegment &row = rows[i];
        EXPECT_EQ(native_find_segment(row.start), &row) << row.name;
        // A row's end is exclusive, so its last address is end - 1.
        EXPECT_EQ(native_find_segment(row.end - 1), &row) << row.name;
        EXPECT_EQ(native_find_segment_named(row.name), &row) << row.name;
    }
    EXPECT_EQ(native_find_segment(0x800000), nullptr);
    EXPECT_EQ(native_find_segment(0xFFFFFFFF), nullptr);
    EXPECT_EQ(native_find_segment_named("no_such_row"), nullptr);
    EXPECT_EQ(native_find_segment_named(""), nullptr);
}

TEST(NativeTable, LevelFilesAreTheirTwoRows)
{
    int level = 0;
    const RomSegment *rows = native_segments();
    for (size_t i = 0; i < native_segment_count(); ++i) {
        if (rows[i].asset_class != ASSET_LEVEL_HEADER)
            continue;
        // A level's header row must be followed directly by its display list, because the level's
        // length runs from the start of the one to the end of the other.
        ASSERT_EQ(rows[i + 1].asset_class, ASSET_DISPLAY_LIST);
        EXPECT_EQ(native_level_rom_start(level), rows[i].start);
        EXPECT_EQ(native_level_rom_length(level), rows[i + 1].end - rows[i].start);
        ++level;
    }
    EXPECT_EQ(level, 60);
    EXPECT_EQ(native_level_rom_start(0), 0x4A5660u);
    EXPECT_EQ(native_level_rom_start(59) + native_level_rom_length(59), 0x66C900u);
    // A level number outside 0 to 59 gives 0.
    EXPECT_EQ(native_level_rom_start(60), 0u);
    EXPECT_EQ(native_level_rom_length(-1), 0u);
}

TEST(NativeBones, FirstBoneRecordFollowsTheBoneCountOnAFourByteBoundary)
{
    struct Case {
        uint32_t anim;
        uint32_t keys;
        uint32_t want;
    };
    // K at anim, K rates, the bone count at anim + K + 1, then padding.
    const Case cases[] = {{0, 1, 4}, {0, 2, 4}, {0, 3, 8}, {1, 2, 8}, {0x40, 0, 0x44}, {0x41, 1, 0x44}, {2, 5, 12}};
    // For {2, 5} the bone count is at 2 + 5 + 1 = 8, and the next byte, 9, rounds up to 12.
    for (const Case &c : cases)
        EXPECT_EQ(native_first_bone_record(c.anim, c.keys), c.want) << c.anim << " " << c.keys;
}

TEST(NativeEngine, ArrayReportsTheFirstFieldPastTheEnd)
{
    native_reset();
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    testing::internal::CaptureStderr();
    // Three records of 4 bytes need 12, but there are 10: the third record's halfword at 8 still
    // fits and is swapped, and its byte at 10 is reported.
    native_convert_array(data, 4, 3, 10, "hb");
    std::string err = testing::internal::GetCapturedStderr();
    const uint8_t want[10] = {2, 1, 3, 4, 6, 5, 7, 8, 10, 9};
    EXPECT_EQ(memcmp(data, want, 10), 0);
    EXPECT_NE(err.find("conversion past the end (+0xA, 0x1 bytes)"), std::string::npos) << err;
    EXPECT_EQ(native_message_count(), 1u);
}

TEST(NativeEngine, BufferRecordsStopAtTheLastWholeRecord)
{
    native_reset();
    uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    // One whole word fits in 7 bytes; the 3 left over stay as they are, without a message.
    native_convert_buffer(data, 7, "w");
    const uint8_t want[7] = {4, 3, 2, 1, 5, 6, 7};
    EXPECT_EQ(memcmp(data, want, 7), 0);
    EXPECT_EQ(native_message_count(), 0u);
}

}  // namespace
