/*
 * Checks how the RDP's mode words, combiner words and tile descriptors are turned into the values
 * a renderer works with. Most tests write raw bits straight into gfx_machine.state and then call
 * one query on it; the last one sends tile commands through gfx_run_task and reads the descriptor
 * they leave. The state is shared by all of them and keeps its values from one table row to the
 * next, so each row sets every field its query depends on. Each test begins with gfx_test_start.
 */
#include "port/host/rdp.h"
#include "port/host/gfx_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Raw combiner fields of one cycle: colour a, b, c, d, alpha a, b, c, d.
struct Fields {
    uint32_t f[8];
};

// Packs two cycles' fields at the combiner words' bit positions.
void set_combiner(const Fields &c1, const Fields &c2)
{
    GfxState &s = gfx_machine.state;
    // Nothing is masked, so a value must fit its field or it spills into the neighbour: colour a
    // and b have 4 bits, colour c has 5 and the rest have 3. The largest colour c used here, 16,
    // still fits.
    s.combine_high = c1.f[0] << 20 | c1.f[2] << 15 | c1.f[4] << 12 | c1.f[6] << 9 | c2.f[0] << 5 | c2.f[2];
    s.combine_low = c1.f[1] << 28 | c1.f[3] << 15 | c1.f[5] << 12 | c1.f[7] << 9 | c2.f[1] << 24 |
                    c2.f[4] << 21 | c2.f[6] << 18 | c2.f[3] << 6 | c2.f[5] << 3 | c2.f[7];
}

// Replaces the whole word, so the filter and LOD bits become 0 along with the new type in bits 20
// and 21.
void set_cycle_type(int type) { gfx_machine.state.othermode_h = (uint32_t)type << 20; }

class RdpTest : public ::testing::Test {
protected:
    void SetUp() override { gfx_test_start(); }
};

TEST_F(RdpTest, CombinerFieldsMapToInputNumbers)
{
    struct Case {
        const char *name;
        Fields c1;
        // Input numbers are shared by all positions, while raw fields are not: 7 is zero
        // everywhere, yet raw colour a 7 is noise and becomes 16. Raw colour c 7 to 14 move up by
        // one to keep 7 free, so 8 becomes 9 and 13 becomes 14. Raw alpha c 0 is the LOD fraction
        // too and also becomes 14.
        uint8_t decoded[8];
    };
    const Case cases[] = {
        {"texel 0 times shade", {{1, 15, 4, 7, 1, 7, 4, 7}}, {1, 7, 4, 7, 1, 7, 4, 7}},
        {"colour a: one, noise, zero", {{6, 6, 6, 6, 6, 6, 6, 6}}, {6, 7, 7, 6, 6, 6, 15, 6}},
        {"colour a 7 is noise", {{7, 5, 14, 5, 5, 5, 5, 5}}, {16, 5, 15, 5, 5, 5, 5, 5}},
        {"colour a 8 and up is zero", {{8, 0, 0, 0, 0, 0, 0, 0}}, {7, 0, 0, 0, 0, 0, 14, 0}},
        {"colour c alpha inputs", {{3, 3, 8, 3, 3, 3, 3, 3}}, {3, 3, 9, 3, 3, 3, 3, 3}},
        {"colour c 7 is combined alpha, 13 LOD fraction", {{0, 0, 7, 0, 0, 0, 0, 0}}, {0, 0, 8, 0, 0, 0, 14, 0}},
        {"colour c 13 is the LOD fraction", {{0, 0, 13, 0, 0, 0, 0, 0}}, {0, 0, 14, 0, 0, 0, 14, 0}},
        {"colour c 15 and up is zero", {{0, 0, 16, 0, 0, 0, 7, 0}}, {0, 0, 7, 0, 0, 0, 7, 0}},
    };
    for (const Case &c : cases) {
        set_cycle_type(0);
        // The same fields go into both cycles, whose bit positions differ, so one expected row
        // checks both layouts. Cycle type 0 keeps the texels of cycle 2 unexchanged.
        set_combiner(c.c1, c.c1);
        CombinerDecoded d;
        combiner_decode(&d);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(d.cycle[0][i], c.decoded[i]) << c.name << ": cycle 1 position " << i;
            EXPECT_EQ(d.cycle[1][i], c.decoded[i]) << c.name << ": cycle 2 position " << i;
        }
    }
}

TEST_F(RdpTest, TwoCycleModeExchangesTheSecondCyclesTexels)
{
    Fields f = {{1, 2, 8, 1, 1, 2, 1, 2}};  // colour c 8 is texel 0 alpha
    set_combiner(f, f);
    const uint8_t one_cycle[8] = {1, 2, 9, 1, 1, 2, 1, 2};
    // Texel 0 and 1 trade places as 1 and 2, and their alphas as 9 and 10. Cycle 1 is never
    // exchanged.
    const uint8_t swapped[8] = {2, 1, 10, 2, 2, 1, 2, 1};
    for (int type : {0, 2, 3}) {
        set_cycle_type(type);
        CombinerDecoded d;
        combiner_decode(&d);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(d.cycle[1][i], one_cycle[i]) << "cycle type " << type;
    }
    set_cycle_type(1);
    CombinerDecoded d;
    combiner_decode(&d);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(d.cycle[0][i], one_cycle[i]);
        EXPECT_EQ(d.cycle[1][i], swapped[i]);
    }
}

TEST_F(RdpTest, TheCombinerReadsTexelOneWhenAFieldNamesIt)
{
    // Names texel 0 and shade only. It therefore reads no texel 1 with cycle type 0, but does as
    // the second cycle of type 1, where the texels are exchanged.
    const Fields none = {{1, 7, 4, 7, 1, 7, 4, 7}};
    const Fields texel1 = {{2, 7, 4, 7, 7, 7, 7, 7}};
    const Fields texel1_alpha = {{0, 7, 9, 7, 7, 7, 7, 7}};
    const Fields texel0_alpha = {{0, 7, 8, 7, 7, 7, 7, 7}};
    const Fields alpha_d_texel1 = {{7, 7, 7, 7, 7, 7, 7, 2}};
    struct Case {
        int type;
        Fields c1, c2;
        // The answer covers both cycles even with cycle type 0, as the third row shows. With type
        // 1 a second cycle that names texel 1 really reads texel 0, so that row is false.
        bool reads;
    };
    const Case cases[] = {
        {0, none, none, false},
        {0, texel1, none, true},
        {0, none, texel1, true},
        {0, none, texel1_alpha, true},
        {0, alpha_d_texel1, none, true},
        {1, none, none, true},            // cycle 2's texel 0 is texel 1
        {1, texel1, {{0, 7, 7, 7, 7, 7, 7, 7}}, true},
        {1, {{0, 7, 7, 7, 7, 7, 7, 7}}, texel0_alpha, true},
        {1, {{0, 7, 7, 7, 7, 7, 7, 7}}, texel1, false},
        {1, {{0, 7, 7, 7, 7, 7, 7, 7}}, {{0, 7, 7, 7, 7, 7, 7, 7}}, false},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        set_cycle_type(c.type);
        set_combiner(c.c1, c.c2);
        EXPECT_EQ(combiner_reads_texel1(), c.reads) << "case " << i;
    }
}

TEST_F(RdpTest, TheFilterFollowsTheModeAndTheSetting)
{
    struct Case {
        uint32_t othermode_h;
        // Setting 0 gives filter 1, setting 1 gives 0 and setting 2 gives 2, but only while the
        // filter field in bits 12 and 13 is nonzero and the cycle type is 0 or 1. Otherwise the
        // filter is 0 whatever the setting.
        int setting, filter;
    };
    const Case cases[] = {
        {0x2000, 0, 1}, {0x2000, 1, 0}, {0x2000, 2, 2}, {0x3000, 0, 1},
        {0x0000, 2, 0},           // filter field 0: point
        {0x202000, 2, 0},         // copy mode
        {0x302000, 0, 0},         // fill mode
        {0x102000, 2, 2},         // two cycles
    };
    for (const Case &c : cases) {
        gfx_machine.state.othermode_h = c.othermode_h;
        rdp_set_filter_setting(c.setting);
        EXPECT_EQ(rdp_texture_filter(), c.filter) << std::hex << c.othermode_h << " setting " << c.setting;
    }
    // The setting is not part of gfx_machine.state, so the last row's 2 is put back by hand.
    rdp_set_filter_setting(0);
}

TEST_F(RdpTest, ModeQueries)
{
    // Bits 20 and 21 hold cycle type 1 and bit 16 turns the texture LOD on.
    gfx_machine.state.othermode_h = 0x110000;
    EXPECT_EQ(rdp_cycle_type(), 1);
    EXPECT_EQ(rdp_cycle_count(), 2);
    EXPECT_TRUE(rdp_texture_lod_on());
    gfx_machine.state.othermode_h = 0x200000;
    EXPECT_EQ(rdp_cycle_type(), 2);
    EXPECT_EQ(rdp_cycle_count(), 1);
    EXPECT_FALSE(rdp_texture_lod_on());
}

TEST_F(RdpTest, TileSizeComesFromTheMaskElseTheCorners)
{
    struct Case {
        int masks, uls, lrs;
        // A nonzero mask gives 1 << mask: 5 gives 32, and 11 would give 2048 but is cut to 1024.
        // With mask 0 the corners count, in quarter texels and inclusive: 4 << 2 to 11 << 2 is 11
        // - 4 + 1 = 8. Corners in reverse order give 1, so a size is never 0.
        int width;
    };
    const Case cases[] = {
        {5, 0, 0, 32}, {0, 0, 31 << 2, 32}, {0, 4 << 2, 11 << 2, 8}, {0, 8, 4, 1},
        {11, 0, 0, 1024}, {15, 0, 0, 1024}, {0, 0, 4095, 1024},
    };
    for (const Case &c : cases) {
        TileDescriptor &t = gfx_machine.state.tiles[2];
        t = {};
        t.masks = c.masks;
        t.uls = c.uls;
        t.lrs = c.lrs;
        t.maskt = 3;
        int w, h;
        tile_texture_size(2, &w, &h);
        EXPECT_EQ(w, c.width) << c.masks << " " << c.uls << " " << c.lrs;
        EXPECT_EQ(h, 8);
    }
}

TEST_F(RdpTest, LevelOfDetailTilesOfATextureRectangle)
{
    struct Case {
        float v;
        int tile, levels;
        int t0, t1;
        // The level is the whole part of log2(v), and the fraction is v / 2^level - 1 cut to 1/256
        // steps. For v = 2.9 the level is 1 and 0.45 * 256 = 115.2 gives 115/256. A step of 1 or
        // less stays on level 0 with fraction 0. At or past the last level both tiles are the last
        // one and the fraction is 1. Tile numbers wrap at 8, so tile 6 at level 1 blends 7 with 0.
        float fraction;
    };
    const Case cases[] = {
        {0.5f, 2, 0, 2, 2, 1.0f},
        {0.5f, 2, 3, 2, 3, 0.0f},
        {1.0f, 2, 3, 2, 3, 0.0f},
        {1.5f, 2, 3, 2, 3, 0.5f},
        {3.0f, 6, 3, 7, 0, 0.5f},   // level 1, tiles wrap at 8
        {2.9f, 0, 3, 1, 2, 115.0f / 256.0f},
        {16.0f, 1, 3, 4, 4, 1.0f},  // past the levels
        {16.0f, 6, 3, 1, 1, 1.0f},  // past the levels, wrapped
        {NAN, 5, 2, 5, 6, 0.0f},    // no step reads as magnified
        {INFINITY, 5, 2, 7, 7, 1.0f},
        {4.0f, 0, 2, 2, 2, 1.0f},   // level 2 is the last
        {3.999f, 0, 2, 1, 2, 255.0f / 256.0f},
    };
    for (const Case &c : cases) {
        int t0, t1;
        float f;
        rdp_lod_tiles(c.tile, c.levels, c.v, &t0, &t1, &f);
        EXPECT_EQ(t0, c.t0) << c.v;
        EXPECT_EQ(t1, c.t1) << c.v;
        EXPECT_FLOAT_EQ(f, c.fraction) << c.v;
    }
}

TEST_F(RdpTest, SetTileFillsTheDescriptor)
{
    TestList l;
    // fmt 2, siz 1, line 3, tmem 256; tile 5, palette 9, cmt 2, maskt 4, shiftt 1, cms 1, masks 5, shifts 15.
    l.add(0xF5000000u | 2 << 21 | 1 << 19 | 3 << 9 | 256, 5u << 24 | 9u << 20 | 2u << 18 | 4u << 14 | 1u << 10 | 1u << 8 | 5u << 4 | 15u)
        .add(0xF2000000u | 0x004008, 5u << 24 | 0x07C0FC)
        .end();
    gfx_run_task(l.address(), 0, 0, 1);
    const TileDescriptor &t = gfx_machine.state.tiles[5];
    // The corners stay in quarter texels as sent: 0x004008 splits into 12-bit halves 4 and 8, and
    // 0x07C0FC into 124 and 252. The s and t values of each pair differ, so a swap of the two
    // would show.
    const int32_t expected[15] = {2, 1, 3, 256, 9, 1, 2, 5, 4, 15, 1, 4, 8, 124, 252};
    const int32_t got[15] = {t.fmt, t.siz, t.line, t.tmem, t.palette, t.cms, t.cmt, t.masks,
                             t.maskt, t.shifts, t.shiftt, t.uls, t.ult, t.lrs, t.lrt};
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(got[i], expected[i]) << "field " << i;
}

}  // namespace
