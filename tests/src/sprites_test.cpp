// Sprites: blinking by the retrace count, slots not loaded, the drop
// shadow's offset, clipping at the left edge, and a set's texture ids.
#include "src/sprites.h"

#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"

#include "port/host/pool.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint8_t pieces[2][2048];

void one_slot(uint8_t piece_count, uint8_t flags)
{
    sprites = SpriteState{};
    sprites.slots[0] = SpriteSlot{{pieces[0], pieces[1]}, piece_count, flags, 1.0f, {}};
    sprites.next = 1;
}

TEST(Sprites, ABlinkingSpriteShows28RetracesOf40)
{
    master_switch_reset();
    one_slot(1, 0);
    int shown = 0;
    for (uint32_t r = 1000; r < 1080; r++) {
        scheduler.retraceCount = r;
        GfxCommand list[64];
        shown += draw_blinking_sprite(list, 0, 100, 100) != list;
    }
    EXPECT_EQ(shown, 56);
    scheduler.retraceCount = 1027; // 1027 % 40 = 27: shown
    GfxCommand list[64];
    EXPECT_NE(draw_blinking_sprite(list, 0, 100, 100), list);
    scheduler.retraceCount = 1028;
    EXPECT_EQ(draw_blinking_sprite(list, 0, 100, 100), list);
}

TEST(Sprites, SlotsNotLoadedDrawNothing)
{
    one_slot(1, 0);
    GfxCommand list[64];
    EXPECT_EQ(draw_sprite(list, 1, 0, 0, 255, 0, 1.0f), list);
    EXPECT_EQ(draw_sprite(list, SPRITE_NONE, 0, 0, 255, 0, 1.0f), list);
    EXPECT_NE(draw_sprite(list, 0, 0, 0, 255, 0, 1.0f), list);
}

TEST(Sprites, TheShadowIsOffsetAndTheLeftEdgeIsClipped)
{
    master_switch_reset();
    game_mode = 0x4;
    one_slot(1, 0);
    GfxCommand list[64];
    // Flag 1: shadow at (x - 3, y + 3) (o = 2 x 1 + 1 piece), sprite at (x, y).
    GfxCommand *end = draw_sprite(list, 0, 100, 50, 255, 1, 1.0f);
    std::vector<GfxCommand> rects;
    for (GfxCommand *c = list; c < end; c++) {
        if ((c->w0 >> 24) == 0xE4)
            rects.push_back(*c);
    }
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].w1, (97u * 4) << 12 | 53u * 4);
    EXPECT_EQ(rects[0].w0 & 0xFFFFFF, (129u * 4) << 12 | 85u * 4);
    EXPECT_EQ(rects[1].w1, (100u * 4) << 12 | 50u * 4);
    // Without flags the sprite itself is drawn at (x - 3, y + 3); at x -7 it
    // is clipped at 0 and its texture starts 10 texels in.
    end = draw_sprite(list, 0, -7, 50, 255, 0, 1.0f);
    GfxCommand *rect = nullptr;
    for (GfxCommand *c = list; c < end; c++) {
        if ((c->w0 >> 24) == 0xE4)
            rect = c;
    }
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->w1, 0u << 12 | 53u * 4);
    EXPECT_EQ(rect[1].w1 >> 16, 10u * 32);
    EXPECT_EQ(rect[2].w1 >> 16, 1024u);
}

TEST(Sprites, QuadSlotsDrawFourVerticesAPassInThisParitysArea)
{
    master_switch_reset();
    game_mode = 0x4;
    alignas(16) static uint8_t areas[2][2][128];
    sprites = SpriteState{};
    sprites.slots[0] = SpriteSlot{{pieces[0], pieces[1]}, 2, SPRITE_QUAD | SPRITE_T_OFFSET, 1.0f,
                                  {{areas[0][0], areas[0][1]}, {areas[1][0], areas[1][1]}}};
    sprites.next = 1;
    struct Case {
        uint8_t parity;
        float scale;
        uint64_t filter;
    } cases[] = {{0, 1.0f, 0}, {1, 2.0f, 0x2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parity);
        frameParity = c.parity;
        memset(areas, 0, sizeof areas);
        GfxCommand list[96];
        GfxCommand *end = draw_sprite(list, 0, 100, 50, 255, 1, c.scale);
        EXPECT_EQ(list[1].w0, 0xBA000C02u);
        EXPECT_EQ(list[1].w1, c.filter);
        std::vector<uint64_t> loads;
        int triangles = 0;
        for (GfxCommand *k = list; k < end; k++) {
            EXPECT_NE(k->w0 >> 24, 0xE4u) << "no rectangles";
            if (k->w0 == 0x04300040)
                loads.push_back(k->w1);
            triangles += (k->w0 >> 24) == 0xBF;
        }
        // Per piece: the shadow (vertices 4-7), then the sprite (0-3).
        const uint8_t *a0 = areas[c.parity][0], *a1 = areas[c.parity][1];
        const std::vector<uint64_t> want = {reinterpret_cast<uintptr_t>(a0 + 64), reinterpret_cast<uintptr_t>(a0),
                                            reinterpret_cast<uintptr_t>(a1 + 64), reinterpret_cast<uintptr_t>(a1)};
        EXPECT_EQ(loads, want);
        EXPECT_EQ(triangles, 8);
        // o = 2 x scale + 2 pieces; piece 1 starts 32 x scale to the right;
        // t starts at 2 pieces x 32 texels (10.5: 2048).
        const int16_t size = static_cast<int16_t>(32 * c.scale);
        const int16_t o = static_cast<int16_t>(2 * c.scale + 2);
        const int16_t want_xy[4][4] = {{100, 50, static_cast<int16_t>(100 - o), static_cast<int16_t>(50 + o)},
                                       {static_cast<int16_t>(100 + size), 50,
                                        static_cast<int16_t>(100 - o + size), static_cast<int16_t>(50 + o)},
                                       {static_cast<int16_t>(100 + size), static_cast<int16_t>(50 + size),
                                        static_cast<int16_t>(100 - o + size), static_cast<int16_t>(50 + o + size)},
                                       {100, static_cast<int16_t>(50 + size), static_cast<int16_t>(100 - o),
                                        static_cast<int16_t>(50 + o + size)}};
        const int16_t want_st[4][2] = {{0, 2048}, {1024, 2048}, {1024, 3072}, {0, 3072}};
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(k);
            int16_t main_v[8], shadow_v[8], second_v[8];
            memcpy(main_v, a0 + 16 * k, 16);
            memcpy(shadow_v, a0 + 64 + 16 * k, 16);
            memcpy(second_v, a1 + 16 * k, 16);
            EXPECT_EQ(main_v[0], want_xy[k][0]);
            EXPECT_EQ(main_v[1], want_xy[k][1]);
            EXPECT_EQ(main_v[2], -10);
            EXPECT_EQ(shadow_v[0], want_xy[k][2]);
            EXPECT_EQ(shadow_v[1], want_xy[k][3]);
            EXPECT_EQ(second_v[0], want_xy[k][0] + size);
            EXPECT_EQ(main_v[4], want_st[k][0]);
            EXPECT_EQ(main_v[5], want_st[k][1]);
        }
    }
    frameParity = 0;
}

// The passes' colours, render modes and combiners, in list order (the
// primitive colour's and render mode's second words, the combiner's first),
// and the texture image's pixel size.
TEST(Sprites, EachPassSetsItsColourRenderModeAndCombiner)
{
    const struct {
        const char *what;
        uint8_t drawFlags, alpha, slotFlags;
        uint64_t mode;
        std::vector<uint32_t> words;
    } rows[] = {
        {"plain, in play", 0, 255, 0, 0x4, {0xFF0000FF, 0x00504240, 0xFC15162A}},
        {"opaque in the front end", 0, 255, 0, 0x80, {0xFF0000FF, 0x0F0A7008, 0xFC15162A}},
        {"translucent in the front end", 0, 200, 0, 0x80, {0xFF0000C8, 0x00504240, 0xFC15162A}},
        {"32-bit in the front end", 0, 255, SPRITE_32BIT, 0x80, {0xFF0000FF, 0x00504240, 0xFC15162A}},
        {"with its shadow", 1, 200, 0, 0x4,
         {100, 0x00504240, 0xFCFF97FF, 0xFF0000C8, 0x00504240, 0xFC15162A}},
        {"shadow only", 2, 200, 0, 0x4, {100, 0x00504240, 0xFCFF97FF}},
        {"grey shadow only", 4, 200, 0, 0x4, {0xC8C8C8FF, 0x00504240, 0xFCFF97FF}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        master_switch_reset();
        game_mode = row.mode;
        one_slot(1, row.slotFlags);
        GfxCommand list[64];
        GfxCommand *end = draw_sprite(list, 0, 100, 50, row.alpha, row.drawFlags, 1.0f);
        std::vector<uint32_t> words;
        uint32_t image = 0;
        for (GfxCommand *c = list; c < end; c++) {
            const uint32_t op = static_cast<uint32_t>(c->w0 >> 24);
            if (op == 0xFA) {
                EXPECT_EQ(c->w0, 0xFA000000u);
            }
            if (op == 0xFA || c->w0 == 0xB900031Du)
                words.push_back(static_cast<uint32_t>(c->w1));
            else if (op == 0xFC)
                words.push_back(static_cast<uint32_t>(c->w0));
            else if (op == 0xFD)
                image = static_cast<uint32_t>(c->w0);
        }
        EXPECT_EQ(words, row.words);
        EXPECT_EQ(image, (row.slotFlags & SPRITE_32BIT) ? 0xFD180000u : 0xFD100000u);
        EXPECT_EQ(list[0].w0, 0xE7000000u);
        EXPECT_EQ(end[-1].w0, 0xE7000000u);
    }
}

// A piece that ends at or before the screen's left or top edge is not drawn
// (no flags: drawn at (x - 3, y + 3), 32 pixels a side).
TEST(Sprites, APieceWhollyOffTheScreenIsNotDrawn)
{
    const struct {
        int32_t x, y;
        int rects;
    } rows[] = {{-29, 50, 0}, {-28, 50, 1}, {100, -35, 0}, {100, -34, 1}, {-29, -35, 0}};
    master_switch_reset();
    game_mode = 0x4;
    one_slot(1, 0);
    for (const auto &row : rows) {
        GfxCommand list[64];
        GfxCommand *end = draw_sprite(list, 0, row.x, row.y, 255, 0, 1.0f);
        int rects = 0;
        for (GfxCommand *c = list; c < end; c++)
            rects += (c->w0 >> 24) == 0xE4;
        EXPECT_EQ(rects, row.rects) << row.x << ", " << row.y;
    }
}

// A set of three slots of two pieces from the zero image: six pieces, each
// at a 16-byte boundary of the pool however the pool's cursor stood.
class SpritesRom : public EffectRomTest {
};

TEST_F(SpritesRom, EachPieceStartsOnASixteenByteBoundary)
{
    reset_sprites();
    for (uintptr_t skew : {1u, 15u}) {
        SCOPED_TRACE(skew);
        reset_sprites();
        pool_set_top(pool_top() + 16 - reinterpret_cast<uintptr_t>(pool_top()) % 16 + skew);
        const uint16_t ids[6] = {1, 2, 3, 4, 5, 6};
        uint8_t first = SPRITE_NONE;
        drive_with_dma([&first, &ids] { first = load_sprite_set(ids, nullptr, 3, 2, 0, 1.0f); });
        EXPECT_EQ(first, 0);
        EXPECT_EQ(sprites.next, 3);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(sprites.slots[k].pieceCount, 2) << k;
            for (int j = 0; j < 2; j++) {
                EXPECT_NE(sprites.slots[k].pieces[j], nullptr) << k << " " << j;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(sprites.slots[k].pieces[j]) % 16, 0u) << k << " " << j;
            }
        }
    }
    reset_sprites();
}

} // namespace

namespace {

// A piece reaching over the top or left edge starts drawing at 0 and its
// texture that many texels in (s in the upper half, t in the lower, 10.5
// fixed point); the step stays 1024 at scale 1.
TEST(Sprites, ClippingAtTheTopOrLeftMovesTheTextureStart)
{
    const struct {
        int32_t x, y;     // asked for; drawn at (x - 3, y + 3)
        uint32_t xl, yl;  // the rectangle's top left in quarter pixels
        uint32_t s, t;
    } rows[] = {
        {100, -20, 97 * 4, 0, 0, 17 * 32},
        {-7, -20, 0, 0, 10 * 32, 17 * 32},
        {100, -3, 97 * 4, 0, 0, 0},
        {100, -4, 97 * 4, 0, 0, 1 * 32},
        {3, 50, 0, 53 * 4, 0, 0},
    };
    master_switch_reset();
    game_mode = 0x4;
    one_slot(1, 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
        GfxCommand list[64];
        GfxCommand *end = draw_sprite(list, 0, row.x, row.y, 255, 0, 1.0f);
        GfxCommand *rect = nullptr;
        for (GfxCommand *c = list; c < end; c++) {
            if ((c->w0 >> 24) == 0xE4)
                rect = c;
        }
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->w1, row.xl << 12 | row.yl);
        EXPECT_EQ(rect[1].w1 >> 16, row.s);
        EXPECT_EQ(rect[1].w1 & 0xFFFF, row.t);
        EXPECT_EQ(rect[2].w1, 1024u << 16 | 1024u);
    }
}

} // namespace

namespace {

// Draw flag 8 halves the alpha while the retrace count mod 20 is below 7;
// the shadow pass keeps half the alpha asked for either way.
TEST(Sprites, DrawFlag8DimsSevenRetracesOfTwenty)
{
    const struct {
        uint32_t retrace;
        uint32_t mainColour;
    } rows[] = {
        {1000, 0xFF000064}, {1006, 0xFF000064}, {1007, 0xFF0000C8}, {1019, 0xFF0000C8},
        {1020, 0xFF000064}, {1026, 0xFF000064}, {1027, 0xFF0000C8},
    };
    master_switch_reset();
    game_mode = 0x4;
    one_slot(1, 0);
    for (const auto &row : rows) {
        scheduler.retraceCount = row.retrace;
        GfxCommand list[64];
        GfxCommand *end = draw_sprite(list, 0, 100, 50, 200, 8, 1.0f);
        std::vector<uint32_t> colours;
        for (GfxCommand *c = list; c < end; c++)
            if ((c->w0 >> 24) == 0xFA)
                colours.push_back(static_cast<uint32_t>(c->w1));
        EXPECT_EQ(colours, (std::vector<uint32_t>{100, row.mainColour})) << row.retrace;
    }
    scheduler.retraceCount = 0;
}

} // namespace

namespace {

// A quad slot reserves four vertex areas of 128 bytes each, end to end,
// after its pieces.
TEST_F(SpritesRom, AQuadSlotReservesFourVertexAreasOf128Bytes)
{
    reset_sprites();
    const uint16_t ids[1] = {1};
    drive_with_dma([&ids] { load_sprite_set(ids, nullptr, 1, 1, SPRITE_QUAD, 1.0f); });
    const SpriteSlot &s = sprites.slots[0];
    const uint8_t *areas[4] = {s.vertices[0][0], s.vertices[0][1], s.vertices[1][0], s.vertices[1][1]};
    for (int k = 1; k < 4; k++)
        EXPECT_EQ(areas[k] - areas[k - 1], 128) << k;
    EXPECT_EQ(pool_top() - areas[3], 128);
    reset_sprites();
}

} // namespace

namespace {

// Aligning the pool leaves a cursor already on a 16-byte boundary where it is:
// the first piece starts at the pool's top, the next one past the piece.
TEST_F(SpritesRom, AnAlignedPoolCursorIsNotMoved)
{
    reset_sprites();
    pool_set_top(pool_top() + (16 - reinterpret_cast<uintptr_t>(pool_top()) % 16) % 16);
    uint8_t *const top = pool_top();
    const uint16_t ids[1] = {1};
    drive_with_dma([&ids] { load_sprite_set(ids, nullptr, 1, 1, 0, 1.0f); });
    EXPECT_EQ(sprites.slots[0].pieces[0], top);
    reset_sprites();
}

} // namespace
