// Backdrops: the three colour treatments, the load's size checks and the
// numbers that load nothing.
#include "src/frontend/backdrop.h"

#include "port/host/pool.h"
#include "src/load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint16_t fill = 0;
uint32_t unpacked = BACKDROP_BYTES;

class Backdrops : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        load_reset();
        backdrop_reset();
        fill = 0xF83F;
        unpacked = BACKDROP_BYTES;
        // Every load gives `unpacked` bytes of big-endian `fill` texels.
        load_set_stand_in([](uint32_t, uint8_t *destination, uint32_t *size, int32_t, int32_t, int32_t) {
            for (uint32_t i = 0; i + 1 < unpacked; i += 2) {
                destination[i] = static_cast<uint8_t>(fill >> 8);
                destination[i + 1] = static_cast<uint8_t>(fill);
            }
            *size = unpacked;
        });
    }
    void TearDown() override { load_reset(); }
};

TEST_F(Backdrops, TreatmentsRewriteEachTexel)
{
    const struct {
        uint16_t texel, swap, warm;
    } rows[] = {
        {0xF83F, 0x50B3, 0xF8CF},
        {0x8421, 0x289B, 0xA0C9},
        {0x4A52, 0x188F, 0x58C5},
        {0x07C1, 0x0001, 0x0001},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(backdrop_treat(row.texel, 0), row.texel | 1) << std::hex << row.texel;
        EXPECT_EQ(backdrop_treat(row.texel, 1), row.swap) << std::hex << row.texel;
        EXPECT_EQ(backdrop_treat(row.texel, 2), row.warm) << std::hex << row.texel;
    }
}

TEST_F(Backdrops, EachNumberLoadsItsTreatmentAndMovesThePool)
{
    const struct {
        int32_t n;
        uint16_t texel;
    } rows[] = {{1, 0xF83F}, {2, 0x50B3}, {3, 0xF8CF}, {4, 0xF83F}, {6, 0x50B3}, {7, 0xF8CF}, {8, 0x50B3}, {9, 0xF8CF}};
    for (const auto &row : rows) {
        uint8_t *top = pool_top();
        uint8_t *picture = backdrop_load(row.n);
        ASSERT_EQ(picture, top);
        EXPECT_EQ(pool_top(), top + BACKDROP_BYTES);
        for (uint32_t at : {0u, BACKDROP_BYTES / 2, BACKDROP_BYTES - 2})
            EXPECT_EQ(picture[at] << 8 | picture[at + 1], row.texel) << row.n << " " << at;
        EXPECT_EQ(backdrop.picture, picture);
    }
}

TEST_F(Backdrops, NumbersOutsideOneToNineLoadNothing)
{
    for (int32_t n : {0, 10, -1}) {
        uint8_t *top = pool_top();
        EXPECT_EQ(backdrop_load(n), nullptr);
        EXPECT_EQ(pool_top(), top);
        EXPECT_EQ(backdrop.number, n);
        int32_t count = 0;
        GfxCommand list[4];
        EXPECT_EQ(draw_backdrop(list, &count), list);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(Backdrops, TheBackdropIsDrawnAsSeventyFiveTiles)
{
    backdrop_load(1);
    std::vector<GfxCommand> list(2048);
    int32_t count = 0;
    GfxCommand *end = draw_backdrop(list.data(), &count);
    EXPECT_EQ(count, end - list.data());
    int32_t rectangles = 0;
    for (GfxCommand *c = list.data(); c < end; c++)
        rectangles += ((c->w0 >> 24) & 0xFF) == 0xE4;
    EXPECT_EQ(rectangles, 75);
}

TEST_F(Backdrops, APictureOfAnotherSizeIsFatal)
{
    unpacked = BACKDROP_BYTES - 2;
    EXPECT_EXIT(backdrop_load(1), testing::ExitedWithCode(1), "fatal: backdrop 1: .*153600");
    unpacked = 4 * PORTRAIT_BYTES - 2;
    EXPECT_EXIT(story_screen_load(0), testing::ExitedWithCode(1), "fatal: portraits: .*153600");
}

} // namespace
