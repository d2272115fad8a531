// The level image's header check on a hand-made image: a 264-byte header
// member (the header, then sections from 200) and four display-list commands
// to 328. Each case breaks one rule by one step and names the fault.
#include "src/level_image.h"

#include "src/level_frame.h"
#include "src/load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The display-list member runs from kMember to kSize: 328 - 264 = 64 bytes, four 16-byte commands.
constexpr uint32_t kMember = 264, kSize = 328;

struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0);
    // Header word k lies at byte 4 * k, in the host's byte order.
    void word(int k, uint32_t v) { memcpy(bytes.data() + 4 * k, &v, 4); }
    // levelFile gets pointers into bytes, so the image must outlive the check and bytes must not
    // be resized after this call. The parameter moves the border between the two members without
    // touching the data.
    void use(uint32_t member = kMember)
    {
        levelFile = {bytes.data(), bytes.data() + member, bytes.data() + bytes.size()};
    }
};

// Sections: 16 one 10-byte record, 19 eight bytes, 20 one 9-byte record, 21
// nine bytes, 22 one 8-byte record; the lists from 264, the layers at 280.
Image valid_image()
{
    Image m;
    LevelHeader h = {};
    // A wall cell size of 0 is refused, while grid sizes left at 0 pass. The header is copied in
    // before the words because the copy would overwrite them.
    h.wallCellWidth = h.wallCellDepth = 32;
    memcpy(m.bytes.data(), &h, sizeof h);
    // A section ends where the next word's section starts: word 16 at 200 and word 17 at 210 give
    // section 16 its ten bytes.
    const uint32_t words[][2] = {{16, 200}, {17, 210}, {18, 210}, {19, 210}, {20, 218}, {21, 227},
                                 {22, 236}, {23, 244}, {30, 264}, {33, 328}, {34, 264}, {35, 264}};
    for (int k = 8; k <= 15; k++)
        m.word(k, 200);
    for (int k = 24; k <= 29; k++)
        m.word(k, 244);
    for (int k = 40; k <= 48; k++)
        m.word(k, kMember);
    for (int k : {31, 32})
        m.word(k, 264);
    // 280 is 264 + 16, the second command, so the area can start later than 264 and still hold the
    // layers.
    for (int k = 36; k <= 39; k++)
        m.word(k, 280);
    for (const auto &w : words)
        m.word((int)w[0], w[1]);
    return m;
}

class LevelImage : public ::testing::Test {
protected:
    // The expected messages begin with this number, as in "level 7: ammoBoxes".
    void SetUp() override { levelno = 7; }
    // The test's image is already destroyed here, so the pointers into it are dropped.
    void TearDown() override { levelFile = {}; }
};

TEST_F(LevelImage, AValidHeaderPasses)
{
    Image m = valid_image();
    m.use();
    // A refusal exits the program, so returning from this call is the pass.
    check_level_header(m.bytes.data());
    SUCCEED();
}

TEST_F(LevelImage, EachBrokenRuleIsNamed)
{
    const struct {
        const char *what;
        // The second change sets up the rest of a case. With word 21 at 228, word 20 moves to 219
        // so that section 20 keeps nine bytes and only section 21, now eight, is short.
        uint32_t k1, v1, k2, v2; // header words changed (k 0: none)
        // A regular expression searched for in the error output, hence the escaped brackets. Where
        // a row breaks two rules it also fixes which is reported first: with word 30 at 280 and
        // word 39 at 264, word 31 lies before the area too, but word 39 is named.
        const char *message;
    } cases[] = {
        {"a section before the sections", 8, 199, 0, 0, "level 7: ammoBoxes: header word 8 \\(0xC7\\): outside the header member"},
        {"a section past the member", 29, 265, 0, 0, "unk74: header word 29 \\(0x109\\): outside the header member"},
        {"a table past the member", 48, 265, 0, 0, "header word 48 .*outside the header member"},
        {"a list before its member", 30, 256, 0, 0, "header word 30 .*outside the display-list member"},
        {"a list past the image", 33, 336, 0, 0, "header word 33 .*outside the display-list member"},
        {"a list between commands", 31, 272, 32, 272, "header word 31 .*not on a display-list command"},
        {"sections out of order", 10, 210, 0, 0, "header word 10 .*the section ends before it starts"},
        {"section 22 past 23", 22, 245, 0, 0, "header word 22 .*the section ends before it starts"},
        {"table 41 past 42", 42, 263, 41, 264, "header word 41 .*the section ends before it starts"},
        {"a layer before the area", 30, 296, 0, 0, "header word 36 .*the layer list lies outside the display-list area"},
        {"layer 39 before the area", 30, 280, 39, 264, "header word 39 .*the layer list lies outside the display-list area"},
        {"a list before the area", 30, 280, 0, 0, "header word 31 .*the list lies outside the display-list area"},
        {"section 19 one byte short", 19, 211, 0, 0, "header word 19 .*the section is shorter than its record"},
        {"section 21 one byte short", 21, 228, 20, 219, "header word 21 .*the section is shorter than its record"},
    };
    for (const auto &c : cases) {
        Image m = valid_image();
        if (c.k1)
            m.word((int)c.k1, c.v1);
        if (c.k2)
            m.word((int)c.k2, c.v2);
        m.use();
        // The check runs in a child process, so its exit does not end the loop.
        EXPECT_EXIT(check_level_header(m.bytes.data()), testing::ExitedWithCode(1), c.message) << c.what;
    }
}

// Record sections with bytes after their last whole record (a tool's
// padding) pass: their readers take whole records only.
TEST_F(LevelImage, PartialRecordsAfterTheWholeOnesPass)
{
    // Word 17 at 209 leaves section 16 nine bytes and section 17 one; word 21 at 226 leaves
    // section 20 eight; word 22 at 237 leaves section 22 seven. None of these holds a whole
    // record.
    const struct {
        const char *what;
        uint32_t k1, v1, k2, v2;
    } rows[] = {
        {"parts of 10-byte records in words 16 and 17", 17, 209, 0, 0},
        {"part of a 9-byte record in word 20", 21, 226, 0, 0},
        {"part of an 8-byte record in word 22", 22, 237, 0, 0},
    };
    for (const auto &r : rows) {
        Image m = valid_image();
        m.word((int)r.k1, r.v1);
        if (r.k2)
            m.word((int)r.k2, r.v2);
        m.use();
        check_level_header(m.bytes.data());
    }
    SUCCEED();
}

TEST_F(LevelImage, TheMemberAndTheGridsAreChecked)
{
    Image m = valid_image();
    m.use(192);
    EXPECT_EXIT(check_level_header(m.bytes.data()), testing::ExitedWithCode(1),
                "the header member holds 0xC0 bytes, less than its 0xC8");
    // 328 - 268 = 60 bytes of display lists, which is seven 8-byte units and four bytes over.
    m.use(268);
    EXPECT_EXIT(check_level_header(m.bytes.data()), testing::ExitedWithCode(1), "not whole 8-byte commands");
    m.use();
    // 256 bytes of the member still follow this pointer, more than 0xC8, yet it is refused: the
    // header has to be the member's start.
    EXPECT_EXIT(check_level_header(m.bytes.data() + 8), testing::ExitedWithCode(1), "less than its 0xC8");
    const struct {
        size_t at; // byte of the header
        int16_t value;
        const char *message;
    } grids[] = {
        {8, -1, "a negative grid size \\(terrain -1 x 0"},
        {10, -1, "a negative grid size \\(terrain 0 x -1"},
        {16, -1, "a negative grid size .*walls -1 x 0"},
        {18, -1, "a negative grid size .*walls 0 x -1"},
        {20, 0, "a wall cell of size 0 \\(wallCellWidth 0"},
        {22, 0, "a wall cell of size 0 .*wallCellDepth 0"},
    };
    for (const auto &g : grids) {
        // A fresh image per row keeps an earlier bad field from being reported instead.
        Image n = valid_image();
        memcpy(n.bytes.data() + g.at, &g.value, 2);
        n.use();
        EXPECT_EXIT(check_level_header(n.bytes.data()), testing::ExitedWithCode(1), g.message) << g.at;
    }
}

TEST_F(LevelImage, SectionsNamesAndNeeds)
{
    Image m = valid_image();
    m.use();
    const uint8_t *h = m.bytes.data();
    const struct {
        int k;
        // Offsets from the header. The end is the next word as it stands, so section 39 ends at
        // 264, before its start at 280. Section 30 is an exception: word 31 holds 264, but it ends
        // at 328.
        uint32_t start, end;
        const char *name;
    } sections[] = {
        {8, 200, 200, "ammoBoxes"}, {16, 200, 210, "bounds40"}, {29, 244, kMember, "unk74"},
        {30, 264, 328, "displayLists"}, {31, 264, 264, "displayLists"}, {39, 280, kMember, "displayLists"},
        {40, kMember, kMember, "unkA0_0"}, {47, kMember, kMember, "unkA0_7"},
    };
    for (const auto &s : sections) {
        const LevelSection l = level_section(h, s.k);
        EXPECT_EQ(l.start - h, s.start) << s.k;
        EXPECT_EQ(l.end - h, s.end) << s.k;
        EXPECT_EQ(l.word, s.k);
        EXPECT_STREQ(level_section_name(s.k), s.name) << s.k;
    }
    // Words 40 to 48 are numbered from 0 in their names, 48 - 40 = 8; the words tested on either
    // side of the sections, 7 and 49, give "header".
    EXPECT_STREQ(level_section_name(48), "unkA0_8");
    EXPECT_STREQ(level_section_name(7), "header");
    EXPECT_STREQ(level_section_name(49), "header");
    const LevelSection s = level_section(h, 16);
    level_need(s, h + 200, 10, "x");
    // Needing no bytes exactly at the section's end is allowed; one byte further, at 211, even
    // that is refused below.
    level_need(s, h + 210, 0, "x");
    level_need(s, h + 205, 5, "x");
    EXPECT_EXIT(level_need(s, h + 200, 11, "the record"), testing::ExitedWithCode(1),
                "level 7: bounds40: \\+0xC8: the record");
    EXPECT_EXIT(level_need(s, h + 211, 0, "past"), testing::ExitedWithCode(1), "\\+0xD3: past");
    // The one byte needed ends at 200, where the section starts, so this shows the start is
    // checked as well as the end.
    EXPECT_EXIT(level_need(s, h + 199, 1, "before"), testing::ExitedWithCode(1), "\\+0xC7: before");
    const uint8_t be[2] = {0xFF, 0xFE};
    EXPECT_EQ(level_be_s16(be), -2);
    EXPECT_EQ(level_be_u16(be), 0xFFFEu);
}

} // namespace
