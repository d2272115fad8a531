// Sprites: blinking by the retrace count, slots not loaded, the drop
// shadow's offset, clipping at the left edge, and a set's texture ids.
#include "src/sprites.h"

#include "src/master_switch.h"
#include "src/sched.h"

#include <gtest/gtest.h>

#include <cstring>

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

} // namespace
