// The picture's aspect and margin rules, and the target choice without a
// margin.
#include "port/host/gfx_wide.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/port.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The seven cases share one rule. A negative fixed value takes width over height and keeps it
// between 4:3 and 32:9, while zero or more ignores the window. The 13343 x 10000 window gives
// 1.3343, too far from 1.3333334 for EXPECT_FLOAT_EQ, so the function must snap nearby ratios to
// 4:3 itself. A height of 0 must also come out as 4:3 and not as a division's result.
TEST(GfxWideTest, AspectFollowsTheWindowOrTheFixedValueWithinLimits)
{
    struct Case {
        const char *name;
        float fixed;
        int w, h;
        float expected;
    };
    const Case cases[] = {
        {"a 4:3 window", -1.0f, 640, 480, 1.3333334f},
        {"just above 4:3 still reads 4:3", -1.0f, 13343, 10000, 1.3333334f},
        {"a 16:9 window", -1.0f, 1280, 720, 1280.0f / 720.0f},
        {"no height", -1.0f, 640, 0, 1.3333334f},
        {"wider than 32:9", -1.0f, 5000, 1000, 3.5555556f},
        {"headless and deterministic: 0 reads 4:3", 0.0f, 1280, 720, 1.3333334f},
        {"a fixed 21:9 ignores the window", 2.3333333f, 640, 480, 2.3333333f},
    };
    for (const Case &c : cases) {
        port_settings.aspect = c.fixed;
        EXPECT_FLOAT_EQ(gfx_wide_aspect(c.w, c.h), c.expected) << c.name;
    }
    // The setting is global, so it goes back to 0, which reads 4:3 whatever the window.
    port_settings.aspect = 0.0f;
}

// At 240 rows the picture is 240 x aspect columns wide, and half of what exceeds 320 is the margin
// on one side. For 16:9 that is 426.67 - 320 = 106.67, halved to 53.33, so 53. For 32:9 it is
// 266.67, which rounds up to 267. An aspect below 4:3 would come out negative and gives 0.
TEST(GfxWideTest, MarginIsTheNearestWholeColumnCount)
{
    EXPECT_EQ(gfx_wide_margin(1.3333334f), 0);
    EXPECT_EQ(gfx_wide_margin(1.7777778f), 53);
    EXPECT_EQ(gfx_wide_margin(2.3333333f), 120);
    EXPECT_EQ(gfx_wide_margin(3.5555556f), 267);
    EXPECT_EQ(gfx_wide_margin(1.0f), 0);
}

TEST(GfxWideTest, WithoutMarginDrawsGoToTheConsoleImage)
{
    gfx_reset();
    gfx_wide_reset();
    gfx_backend_set(&gfx_null_backend);
    GfxState &s = gfx_machine.state;
    static uint8_t colour[320 * 240 * 2], depth[320 * 240 * 2];
    s.color_image = (uint64_t)(uintptr_t)colour;
    s.color_size = 2;
    s.color_width = 320;
    s.depth_image = (uint64_t)(uintptr_t)depth;
    gfx_wide_select_target();
    // A null target is how the console image stays the place to draw. The depth rows exist all the
    // same and take the colour image's width, with no offset.
    EXPECT_EQ(gfx_wide.target, nullptr);
    EXPECT_NE(gfx_wide.depth, nullptr);
    EXPECT_EQ(gfx_wide.depth_width, 320);
    EXPECT_EQ(gfx_wide.depth_offset, 0);
    s.color_width = 640;
    gfx_wide_select_target();
    EXPECT_EQ(gfx_wide.depth_width, 640);
    // A margin makes a 320-wide 16-bit image's depth rows wide.
    gfx_wide_set_margin(53);
    // The colour image is still 640 wide here, so the new margin leaves its depth rows alone. Only
    // after the width returns to 320 and the target is selected again do they become 320 + 2 x 53
    // = 426.
    EXPECT_EQ(gfx_wide.depth_width, 640);
    s.color_width = 320;
    gfx_wide_select_target();
    EXPECT_EQ(gfx_wide.depth_width, 426);
    EXPECT_EQ(gfx_wide.depth_offset, 53);
    gfx_wide_reset();
}

// Console images of 320 x 240 big-endian pixels and the wide copies made of them.
class GfxWideListTest : public ::testing::Test {
protected:
    // Both must match the margin given in SetUp, because at() and the tests' own offsets into a
    // wide picture are computed from them.
    static constexpr int M = 53, WW = 320 + 2 * 53;
    // Images 0 to 4 serve as colour images and image 5 is the depth image. The vectors are not
    // resized after this, so each data pointer can stand for a console address through a whole
    // test.
    std::vector<std::vector<uint8_t>> images = std::vector<std::vector<uint8_t>>(6, std::vector<uint8_t>(320 * 240 * 2));

    void SetUp() override
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_backend_set(&gfx_null_backend);
        // Image i is filled with 0x1001 + 0x0100 x i, so image 3 holds 0x1301 and a pixel in a
        // copy tells which image it came from.
        for (size_t i = 0; i < images.size(); i++)
            fill(i, (uint16_t)(0x1001 + 0x0100 * i));
        GfxState &s = gfx_machine.state;
        s.color_size = 2;
        s.color_width = 320;
        s.depth_image = address(5);
        gfx_wide_set_margin(M);
    }
    // The pass fields are global and some tests end with an in-between pass still set, so they are
    // cleared here for the next test.
    void TearDown() override
    {
        gfx.in_between = 0;
        gfx.pass = 0;
        gfx_wide_reset();
    }
    uint64_t address(size_t i) { return (uint64_t)(uintptr_t)images[i].data(); }
    // The high byte goes first, as in console memory. The wide copies are read as native 16-bit
    // values, so an expected 0x1001 in a copy also proves the byte order was converted.
    void fill(size_t i, uint16_t v)
    {
        for (size_t k = 0; k < images[i].size(); k += 2) {
            images[i][k] = (uint8_t)(v >> 8);
            images[i][k + 1] = (uint8_t)v;
        }
    }
    void put(size_t i, int x, int y, uint16_t v)
    {
        size_t k = ((size_t)y * 320 + x) * 2;
        images[i][k] = (uint8_t)(v >> 8);
        images[i][k + 1] = (uint8_t)v;
    }
    // Changing the state alone selects nothing: the target follows only when the select call reads
    // the new address together with the width, size and depth image already set.
    void select(size_t i)
    {
        gfx_machine.state.color_image = address(i);
        gfx_wide_select_target();
    }
    // Pixel (x, y) of a wide picture, x in game columns.
    static uint16_t at(const uint16_t *p, int x, int y) { return p[y * WW + M + x]; }
};

// Four copies are held at once. Selecting images 0 to 4 pushes out image 0, and selecting image 0
// again pushes out image 1, by then the oldest.
TEST_F(GfxWideListTest, AFifthImageDropsTheOldestCopyWhichStartsAfreshNextTime)
{
    for (size_t i = 0; i < 5; i++) {
        put(i, 17, 100 + (int)i, 0xBEEF);
        put(i, 319, 239, 0xCAFE);
        select(i);
        ASSERT_NE(gfx_wide.target, nullptr) << i;
        EXPECT_EQ(gfx_wide.target_width, WW);
        EXPECT_EQ(at(gfx_wide.target, 0, 0), 0x1001 + 0x0100 * i);
        EXPECT_EQ(at(gfx_wide.target, 17, 100 + (int)i), 0xBEEF) << "pixels keep their rows";
        EXPECT_EQ(at(gfx_wide.target, 319, 239), 0xCAFE) << "the last pixel is copied";
        EXPECT_EQ(gfx_wide.target[0], 0) << "margins start black";
        // Row 10, column 5 of the wide picture is game column -48. The console image has no such
        // pixel, so the mark can survive only in the copy itself.
        gfx_wide.target[WW * 10 + 5] = 0xFFFF;  // drawn into the left margin
    }
    int width = 0;
    EXPECT_EQ(gfx_wide_find_image(address(0), &width), nullptr);
    EXPECT_EQ(width, 0);
    for (size_t i = 1; i < 5; i++)
        EXPECT_NE(gfx_wide_find_image(address(i), &width), nullptr) << i;
    // The new fill tells a fresh copy from a kept one: a stale copy would still show 0x1001, and
    // its margin would still hold the 0xFFFF mark.
    fill(0, 0x7777);
    select(0);
    EXPECT_EQ(at(gfx_wide.target, 100, 100), 0x7777);
    EXPECT_EQ(gfx_wide.target[WW * 10 + 5], 0);
    EXPECT_EQ(gfx_wide_find_image(address(1), &width), nullptr);
}

TEST_F(GfxWideListTest, AMarginChangeDropsEveryCopy)
{
    select(0);
    select(1);
    int width = 0;
    ASSERT_NE(gfx_wide_find_image(address(0), &width), nullptr);
    EXPECT_EQ(width, WW);
    // Image 1 is the current target. The mark in its corner would still be there if the margin
    // change kept the old buffer.
    gfx_wide.target[0] = 0x2222;
    gfx_wide_set_margin(120);
    EXPECT_EQ(gfx_wide_find_image(address(0), &width), nullptr);
    // The image now set gets a fresh copy at the new width.
    ASSERT_NE(gfx_wide_find_image(address(1), &width), nullptr);
    // 320 + 2 x 120 = 560 columns.
    EXPECT_EQ(width, 560);
    EXPECT_EQ(gfx_wide.target[0], 0);
}

TEST_F(GfxWideListTest, OnlyA320Wide16BitImageThatIsNotTheDepthImageGetsACopy)
{
    struct Row {
        int width, size;
        size_t image;
        bool copy;
    };
    // Image 5 has the right width and size but is the depth image, so it is refused by address
    // alone.
    const Row rows[] = {{320, 2, 0, true}, {640, 2, 1, false}, {320, 3, 2, false}, {320, 1, 3, false},
                        {320, 2, 5, false}};
    // The game's own pass and an in-between pass (its own copies) alike.
    for (int in_between : {0, 1}) {
        // Copies from the round before would satisfy the lookups below, so each round starts empty
        // and sets its margin anew.
        gfx_wide_reset();
        gfx_wide_set_margin(M);
        gfx.in_between = in_between;
        gfx.pass = 4;
        for (const Row &r : rows) {
            gfx_machine.state.color_width = r.width;
            gfx_machine.state.color_size = r.size;
            select(r.image);
            EXPECT_EQ(gfx_wide.target != nullptr, r.copy)
                << r.width << " " << r.size << " " << r.image << " in-between " << in_between;
            int width = 0;
            const uint16_t *copy = in_between ? gfx_wide_find_pass_image(address(r.image), 4, &width)
                                              : gfx_wide_find_image(address(r.image), &width);
            EXPECT_EQ(copy != nullptr, r.copy) << r.image << " in-between " << in_between;
        }
    }
}

TEST_F(GfxWideListTest, AnInBetweenPassStartsFromTheGamePassCopyInItsOwnBuffers)
{
    select(0);
    // A margin pixel exists only in the game pass's copy, so finding it later in the in-between
    // target proves that copy was the source.
    gfx_wide.target[WW * 3 + 2] = 0x4321;  // the game pass drew into the margin
    const float *main_depth = gfx_wide.depth;
    gfx.in_between = 1;
    gfx.pass = 2;
    select(0);
    ASSERT_NE(gfx_wide.target, nullptr);
    EXPECT_EQ(gfx_wide.target[WW * 3 + 2], 0x4321);
    EXPECT_EQ(at(gfx_wide.target, 7, 7), 0x1001);
    EXPECT_NE(gfx_wide.depth, main_depth);
    EXPECT_EQ(gfx_wide.depth_width, WW);
    EXPECT_EQ(gfx_wide.depth_offset, M);
    // Written to the in-between copy only. Below, pass 2 must show 0x1111 while the game pass's
    // copy still has 0 at the same place.
    gfx_wide.target[0] = 0x1111;
    // An image without a game-pass copy starts from the console image.
    select(1);
    EXPECT_EQ(at(gfx_wide.target, 7, 7), 0x1101);
    gfx.in_between = 0;
    int width = 0;
    // The lookup is given its pass number and works with the in-between mark already cleared.
    // Passes 3 and 7, which selected nothing, and image 2, which was never selected, give null.
    const uint16_t *pass2 = gfx_wide_find_pass_image(address(0), 2, &width);
    ASSERT_NE(pass2, nullptr);
    EXPECT_EQ(width, WW);
    EXPECT_EQ(pass2[0], 0x1111);
    EXPECT_EQ(gfx_wide_find_image(address(0), &width)[0], 0) << "the game pass's copy is untouched";
    EXPECT_EQ(gfx_wide_find_pass_image(address(0), 3, &width), nullptr);
    EXPECT_EQ(gfx_wide_find_pass_image(address(0), 7, &width), nullptr);
    EXPECT_EQ(gfx_wide_find_pass_image(address(2), 2, &width), nullptr);
}

// In-between copies have the same limit of four: after five selections in pass 1, image 0 is gone
// and images 1 to 4 keep their own pixels.
TEST_F(GfxWideListTest, AFifthInBetweenImageDropsTheOldestPassCopy)
{
    gfx.in_between = 1;
    gfx.pass = 1;
    for (size_t i = 0; i < 5; i++) {
        select(i);
        ASSERT_NE(gfx_wide.target, nullptr) << i;
        EXPECT_EQ(at(gfx_wide.target, 3, 3), 0x1001 + 0x0100 * i) << i;
    }
    gfx.in_between = 0;
    int width = 0;
    EXPECT_EQ(gfx_wide_find_pass_image(address(0), 1, &width), nullptr);
    for (size_t i = 1; i < 5; i++) {
        const uint16_t *p = gfx_wide_find_pass_image(address(i), 1, &width);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(at(p, 3, 3), 0x1001 + 0x0100 * i) << i;
    }
}

TEST_F(GfxWideListTest, ATextureInsideAnImageCopiesTheMiddleColumnsBack)
{
    select(0);
    gfx_wide.target[WW * 4 + M + 6] = 0xABCD;
    // If the copy back were off by one column, this value would land in column 0 of row 4, which
    // is checked below to still hold 0x1001.
    gfx_wide.target[WW * 4 + M - 1] = 0x5555;  // margins stay in the copy
    struct Row {
        uint64_t offset;
        bool copied;
    };
    // Offset 153600 is the first byte after the image and must copy nothing. It comes first
    // because a successful copy would leave 0xABCD behind for the next check.
    const Row rows[] = {{320 * 240 * 2, false}, {0, true}};
    for (const Row &r : rows) {
        gfx_wide_copy_back(address(0) + r.offset);
        size_t k = (4 * 320 + 6) * 2;
        EXPECT_EQ(images[0][k] << 8 | images[0][k + 1], r.copied ? 0xABCD : 0x1001) << r.offset;
        k = (4 * 320) * 2;
        EXPECT_EQ(images[0][k] << 8 | images[0][k + 1], 0x1001);
    }
}

TEST_F(GfxWideListTest, AMarginClearBlackensOnlyTheBoxInsideTheCopy)
{
    select(0);
    // The box is half-open and its left edge is cut from -63 to -53. A clear writes 1 while
    // untouched margins hold 0, so rows 5 and 6 can be told from rows 4 and 7. Column 0 lies
    // outside the box and keeps its picture.
    gfx_wide_clear_margin(-M - 10, 5, 0, 7);
    EXPECT_EQ(at(gfx_wide.target, -M, 5), 1);
    EXPECT_EQ(at(gfx_wide.target, -1, 6), 1);
    EXPECT_EQ(at(gfx_wide.target, 0, 5), 0x1001);
    EXPECT_EQ(at(gfx_wide.target, -1, 7), 0);
    EXPECT_EQ(at(gfx_wide.target, -1, 4), 0);
}

TEST_F(GfxWideListTest, AMarginClearIsCutToThePicture)
{
    struct Row {
        const char *name;
        int x0, y0, x1, y1;
        int x, y;       // a pixel looked at
        uint16_t value; // what it holds after the clear
    };
    const Row rows[] = {
        {"above the picture: from row 0", 320, -4, 320 + M + 9, 2, 320, 0, 1},
        {"from row 1: row 0 stays", 320, 1, 320 + M, 2, 320, 0, 0},
        {"from row 1: row 1 cleared", 320, 1, 320 + M, 2, 320 + M - 1, 1, 1},
        {"below the picture: to row 239", 320, 236, 320 + M, 250, 321, 239, 1},
        {"to row 238: row 238 stays", 320, 236, 320 + M, 238, 321, 238, 0},
    };
    for (const Row &r : rows) {
        // A fresh copy for each row, so that a pixel cleared by one box is not mistaken for the
        // work of the next.
        gfx_wide_reset();
        gfx_wide_set_margin(M);
        select(0);
        // The first box reaches 9 columns past the right margin and 4 rows above the picture, and
        // another ends at row 250. Writing them uncut would leave the buffer or spill into
        // neighbouring rows.
        gfx_wide_clear_margin(r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(at(gfx_wide.target, r.x, r.y), r.value) << r.name;
    }
}

}  // namespace
