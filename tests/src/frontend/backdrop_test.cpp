// Backdrops: the three colour treatments, the load's size checks and the
// numbers that load nothing.
#include "src/frontend/backdrop.h"

#include "port/host/pool.h"
#include "port/host/pack_layout.h"
#include "src/load.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

uint16_t fill = 0;
uint32_t unpacked = BACKDROP_BYTES;

constexpr uint32_t kPictureRows[] = {0x6AD3F0, 0x6BF2F0, 0x6D3D30, 0x68B550};

class Backdrops : public RomImageTest {
protected:
    void SetUp() override
    {
        RomImageTest::SetUp();
        install_image();
        backdrop_reset();
        fill = 0xF83F;
        unpacked = BACKDROP_BYTES;
        put_pictures();
    }

    // Every picture row holds an LZSS stream of `unpacked` bytes of
    // big-endian `fill` texels.
    void put_pictures()
    {
        std::vector<uint8_t> picture(unpacked);
        for (uint32_t i = 0; i + 1 < unpacked; i += 2) {
            picture[i] = static_cast<uint8_t>(fill >> 8);
            picture[i + 1] = static_cast<uint8_t>(fill);
        }
        size_t length = 0;
        uint8_t *stream = pack_lzss(picture.data(), picture.size(), 13, &length);
        ASSERT_NE(stream, nullptr);
        for (uint32_t rom : kPictureRows)
            memcpy(image_ + rom, stream, length);
        free(stream);
    }

    uint8_t *load(int32_t n)
    {
        uint8_t *picture = nullptr;
        drive_with_dma([&] { picture = backdrop_load(n); });
        return picture;
    }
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
        uint8_t *picture = load(row.n);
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
        EXPECT_EQ(load(n), nullptr);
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
    load(1);
    std::vector<GfxCommand> list(2048);
    int32_t count = 0;
    GfxCommand *end = draw_backdrop(list.data(), &count);
    EXPECT_EQ(count, end - list.data());
    int32_t rectangles = 0;
    for (GfxCommand *c = list.data(); c < end; c++)
        rectangles += ((c->w0 >> 24) & 0xFF) == 0xE4;
    EXPECT_EQ(rectangles, 75);
}

// A block of another tool that unpacks to another size still shows: a
// shorter picture is made up with clear texels, a longer one keeps its first
// 320 x 240 (or four 160 x 120) texels; the pool top passes the pictures.
TEST_F(Backdrops, APictureOfAnotherSizeIsFittedToItsTexels)
{
    const struct {
        bool portraits;
        uint32_t size;
        uint32_t top;      // the pool top's move
        uint32_t lastFill; // the last byte offset of a fill texel + 1
    } rows[] = {
        {false, BACKDROP_BYTES - 2, BACKDROP_BYTES, BACKDROP_BYTES - 2},
        {false, 2, BACKDROP_BYTES, 2},
        {false, 0, BACKDROP_BYTES, 0},
        {false, BACKDROP_BYTES + 64, BACKDROP_BYTES, BACKDROP_BYTES},
        {true, 4 * PORTRAIT_BYTES - 2, 4 * PORTRAIT_BYTES, 4 * PORTRAIT_BYTES - 2},
        {true, 4 * PORTRAIT_BYTES + 4, 4 * PORTRAIT_BYTES + 16, 4 * PORTRAIT_BYTES},
    };
    for (const auto &row : rows) {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        backdrop_reset();
        uint8_t *top = pool_top();
        memset(top, 0x5A, 4 * PORTRAIT_BYTES + 64);
        fill = 0x8421;
        unpacked = row.size;
        put_pictures();
        uint8_t *picture;
        if (row.portraits) {
            drive_with_dma([] { story_screen_load(0); });
            picture = backdrop.portraits;
        } else {
            picture = load(4); // no treatment
        }
        ASSERT_EQ(picture, top) << row.size;
        EXPECT_EQ(pool_top(), top + row.top) << row.size;
        const uint32_t want = row.portraits ? 4 * PORTRAIT_BYTES : BACKDROP_BYTES;
        std::vector<std::pair<uint32_t, uint32_t>> texels = {{want - 2, row.lastFill == want ? 0x8421u : 0u}};
        if (row.lastFill >= 2)
            texels.push_back({row.lastFill - 2, 0x8421u});
        if (row.lastFill < want)
            texels.push_back({row.lastFill, 0u});
        for (const auto &[at, texel] : texels)
            EXPECT_EQ(uint32_t(picture[at] << 8 | picture[at + 1]), texel) << row.size << " " << at;
    }
}

} // namespace
