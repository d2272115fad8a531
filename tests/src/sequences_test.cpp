// The credits: every line on the screen reaches the text queue at its row,
// centred on x 160, 106 or 213 by its flags (else from x 0), proportional,
// in its palette entry's two colours.
#include "src/sequences.h"

#include "port/host/pool.h"
#include "port/host/port_regions.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The x a line is centred on by its flags; 0 for a line drawn from x 0.
int32_t centre_of(int32_t flags)
{
    if (flags & 0x1)
        return 160;
    if (flags & 0x4)
        return 106;
    if (flags & 0x8)
        return 213;
    return 0;
}

int32_t advance_of(int32_t flags)
{
    return ((flags & 0x20) ? 38 : 0) + ((flags & 0x10) ? 22 : 0) + ((flags & 0x40) ? 17 : 0);
}

struct Quad {
    int32_t x, y;
    const uint8_t *top, *bottom;
};

// The quads a line queues, walked as the text queue walks a proportional,
// forward text whose left edge is centred: size x ((n - 1) x 0.6 + 1) wide
// for n characters that are not '*'.
void expect_line(const CreditLine &line, int32_t y, std::vector<Quad> *out)
{
    const float size = line.size;
    double x = 0;
    if (int32_t centre = centre_of(line.flags)) {
        int n = 0;
        for (const char *c = line.text; *c; c++)
            n += *c != '*';
        const float width = size * (static_cast<float>(n - 1) * 0.6f + 1.0f);
        x = static_cast<int16_t>(std::trunc(static_cast<double>(centre) - 0.5 * width));
    }
    const uint8_t(*colours)[4] = creditPalette[line.palette < CREDIT_PALETTE_COUNT ? line.palette : 0];
    for (const char *c = line.text; *c; c++) {
        const float b = text_char(*c).bearing * size;
        x -= b;
        if (*c != ' ' && *c != '&' && *c != '*')
            out->push_back({static_cast<int32_t>(static_cast<float>(x)), y, colours[0], colours[1]});
        x += size - b;
    }
}

class Credits : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        master_switch_reset();
        fade_reset();
        tazzo_reset();
        game_mode = 0x4;
        levelno = 50;  // the largest queue, for the placeholder lines
        frameParity = 0;
        init_text();
        levelno = 49;
        // Every glyph of the character table is in the cache: nothing is loaded.
        int slot = 0;
        for (int c = 32; c < 128; c++) {
            const uint16_t code = text_char(static_cast<char>(c)).code;
            bool cached = false;
            for (int i = 0; i < slot; i++)
                cached = cached || glyphCache.codes[i] == code;
            if (!cached && slot < GLYPH_SLOTS) {
                glyphCache.codes[slot] = code;
                glyphCache.ages[slot++] = 3;
            }
        }
        reset_credits();
    }
    void TearDown() override { drawtext_reset(); }
};

TEST_F(Credits, LinesOnTheScreenReachTheTextQueueCentredByTheirFlags)
{
    // The scroll starts at -239 and grows by one a frame from frame 396.
    modeFrameCount = 396;
    GfxCommand list[4];
    for (int32_t scroll = -239; scroll <= 1400; scroll++) {
        reset_text_list();
        ASSERT_EQ(draw_credits(list), list);
        std::vector<Quad> expected;
        int32_t sum = 0;
        int lines = 0;
        for (const CreditLine &line : creditLines) {
            const int32_t y = sum - scroll;
            if (y >= -49 && y <= 239) {
                expect_line(line, y, &expected);
                lines++;
            }
            sum += advance_of(line.flags);
        }
        if (scroll % 50 != 11)
            continue;
        SCOPED_TRACE(scroll);
        if (lines == 0)
            continue;
        ASSERT_LT(expected.size(), static_cast<size_t>(textQueue.maxCharacters));
        ASSERT_EQ(textQueue.glyphCount, static_cast<int32_t>(expected.size()));
        const Vtx *v = textQueue.vertices[0];
        for (size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(v[4 * i].x, expected[i].x);
            EXPECT_EQ(v[4 * i].y, expected[i].y);
            EXPECT_EQ(memcmp(v[4 * i].colour, expected[i].top, 4), 0);
            EXPECT_EQ(memcmp(v[4 * i + 2].colour, expected[i].bottom, 4), 0);
        }
    }
}

} // namespace
