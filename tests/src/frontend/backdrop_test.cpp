// Backdrops: the three colour treatments, the load's size checks and the
// numbers that load nothing.
#include "src/frontend/backdrop.h"

#include "port/host/pool.h"
#include "port/host/pack_layout.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/tazzo.h"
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

// Copy mode takes the lower-right corner inclusive (x + 63, y + 15); the
// darkened bonus summary draws in one-cycle mode to (x + 64, y + 16).
TEST_F(Backdrops, TheBackdropIsDrawnAsSeventyFiveTiles)
{
    const struct {
        uint64_t mode;
        uint32_t reach;  // the corner's distance in x; y's is reach / 4
    } rows[] = {{0x4000, 63}, {0x4000000000000ull, 64}};
    load(1);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reach);
        game_mode = row.mode;
        std::vector<GfxCommand> list(2048);
        int32_t count = 0;
        GfxCommand *end = draw_backdrop(list.data(), &count);
        EXPECT_EQ(count, end - list.data());
        std::vector<GfxCommand> rectangles;
        for (GfxCommand *c = list.data(); c < end; c++) {
            if (((c->w0 >> 24) & 0xFF) == 0xE4)
                rectangles.push_back(*c);
        }
        ASSERT_EQ(rectangles.size(), 75u);
        for (uint32_t i = 0; i < 75; i++) {
            const uint32_t x = 64 * (i % 5), y = 16 * (i / 5);
            const uint32_t down = row.reach == 63 ? 15 : 16;
            EXPECT_EQ(rectangles[i].w0, 0xE4000000u | (x + row.reach) * 4 << 12 | (y + down) * 4) << i;
            EXPECT_EQ(rectangles[i].w1, x * 4 << 12 | y * 4) << i;
        }
    }
    game_mode = 0;
}

// Each number reads its picture's ROM range, end - start bytes.
TEST_F(Backdrops, EachNumberReadsItsPicturesRange)
{
    static uint32_t rom = 0, size = 0;
    load_set_stand_in([](uint32_t at, uint8_t *destination, uint32_t *bytes, int32_t, int32_t, int32_t) {
        rom = at;
        size = *bytes;
        memset(destination, 0, BACKDROP_BYTES);
        *bytes = BACKDROP_BYTES;
    });
    const struct {
        int32_t n;
        uint32_t start, end;
    } rows[] = {
        {1, 0x6AD3F0, 0x6BF2F0}, {2, 0x6AD3F0, 0x6BF2F0}, {3, 0x6AD3F0, 0x6BF2F0},
        {4, 0x6BF2F0, 0x6D3D30}, {5, 0x6D3D30, 0x6E8980}, {6, 0x6D3D30, 0x6E8980},
        {7, 0x6BF2F0, 0x6D3D30}, {8, 0x6BF2F0, 0x6D3D30}, {9, 0x6D3D30, 0x6E8980},
    };
    uint8_t *top = pool_top();
    for (const auto &row : rows) {
        pool_set_top(top);
        rom = size = 0;
        backdrop_load(row.n);
        EXPECT_EQ(rom, row.start) << row.n;
        EXPECT_EQ(size, row.end - row.start) << row.n;
    }
    load_set_stand_in(nullptr);
}

// The story portrait's steps while its window is up, and while it closes:
// flicker state 2 adds 24 to the static, state 3 takes 32 off, the
// brightness being 255 - static; closing takes 6 off the brightness, the
// static following it (255 - brightness from 128 on).
TEST_F(Backdrops, TheStoryPortraitFlickersAndFadesAsItsWindowCloses)
{
    drive_with_dma([] { story_screen_load(1); });
    const struct {
        int state;
        uint8_t flicker, brightness, staticLevel;
        uint8_t brightnessAfter, staticAfter;
    } rows[] = {
        {TAZZO_WAITING, 2, 155, 100, 131, 124},
        {TAZZO_WAITING, 3, 155, 100, 187, 68},
        {TAZZO_CLOSING, 1, 200, 0, 194, 61},
        {TAZZO_CLOSING, 1, 134, 0, 128, 127},
        {TAZZO_CLOSING, 1, 133, 0, 127, 127},
        {TAZZO_CLOSING, 1, 5, 0, 0, 0},
    };
    std::vector<GfxCommand> list(1024);
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.brightness));
        tazzoState = row.state;
        backdrop.flicker = row.flicker;
        backdrop.brightness = row.brightness;
        backdrop.staticLevel = row.staticLevel;
        draw_story_screen(list.data());
        EXPECT_EQ(backdrop.brightness, row.brightnessAfter);
        EXPECT_EQ(backdrop.staticLevel, row.staticAfter);
    }
    tazzoState = TAZZO_OFF;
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
