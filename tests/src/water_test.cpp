// The water surface: the level's row, the wave heights of the query and the
// grid against worked values, the bounds' edges, the texture cycle, paused
// waves, the two passes and the chunks of the drawing with their boxes.
#include "src/water.h"

#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/textures.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Each test drives the one global water state, so the fixture clears what a test leaves in it. The
// tests set the inputs (counter, index, phase, paused) by hand, call init, update_water or
// draw_water, then read the grid or the command list back.
class WaterTest : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        paused = 0;
    }
    void TearDown() override
    {
        // The struct holds pointers to the grids, boxes and sub-lists that init_water placed in
        // the pool. Clearing it keeps one test's pointers and row from reaching the next.
        water = Water{};
        paused = 0;
        EffectRomTest::TearDown();
    }
    void init(int32_t level)
    {
        drive_with_dma([level] { init_water(level); });
    }
    // The grid at wave counter n (update_water with the game paused).
    const Vtx &vertex(int32_t counter, int32_t i, int32_t j)
    {
        // A paused update still rebuilds the grid but leaves the counter alone, so the heights
        // belong to exactly this counter. Parity 0 picks grid[0]. The returned reference points
        // into that live grid, so the next call can change what it shows.
        water.counter = counter;
        paused = 1;
        update_water(0);
        paused = 0;
        return water.grid[0][i + j * 21];
    }
    // draw_water is given no size for this buffer, so it must be large enough for a whole drawing.
    // Commands from an earlier draw in the same test stay in it, which is why the loops stop at
    // the returned end.
    std::vector<GfxCommand> list = std::vector<GfxCommand>(4096);
};

TEST_F(WaterTest, TheQueryFollowsLevel54sWorkedValues)
{
    init(54);
    ASSERT_TRUE(water.active);
    struct Case {
        int32_t counter, x, z, result, y;
    };
    // Both bounds are inclusive: x 1649 to 3779 and z 1759 to 5061 give 1, and one unit outside
    // gives 0 with the base height 258. The grid stops a little short of this: its last column is
    // at 1649 + 20 * 106 = 3769, its last line at 1759 + 20 * 165 = 5059.
    const Case cases[] = {
        {0, 1649, 1759, 1, 317}, {0, 2700, 3400, 1, 211}, {10, 2700, 3400, 1, 249}, {100, 2700, 3400, 1, 241},
        {0, 3779, 5061, 1, 231}, {0, 3780, 3400, 0, 258}, {0, 1648, 3400, 0, 258}, {0, 2700, 5062, 0, 258},
        {0, 2700, 1758, 0, 258},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << ": " << c.x << ", " << c.z);
        water.counter = c.counter;
        // No expected height is -1, so a query that leaves y unwritten fails the check.
        int16_t y = -1;
        EXPECT_EQ(get_water_height(c.x, c.z, &y), c.result);
        EXPECT_EQ(y, c.y);
    }
}

TEST_F(WaterTest, Levels50And38HaveTheirOwnWaves)
{
    // Expected values from a single-precision script of the formula.
    struct Case {
        int32_t level, counter, x, z, y;
    };
    // The two levels differ in more than their base heights of 10 and -10. At counter 0 the same
    // point gives 5 and -13, 18 apart where the bases alone would put them 20 apart.
    const Case cases[] = {
        {50, 0, 0, 0, 5},   {50, 5, 1234, -567, -12},  {50, 40, -20000, 20000, 12},
        {38, 0, 0, 0, -13}, {38, 5, 1234, -567, -31},  {38, 40, -20000, 20000, -6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << ": " << c.counter);
        water = Water{};
        init(c.level);
        water.counter = c.counter;
        int16_t y = 0;
        EXPECT_EQ(get_water_height(c.x, c.z, &y), 1);
        EXPECT_EQ(y, c.y);
    }
}

TEST_F(WaterTest, Levels50And38CoverPlusMinus20000)
{
    // The edges count as over the water; a unit past them gives the base
    // height (10 and -10) and 0.
    const struct {
        int16_t x, z;
        int over;
    } points[] = {{20000, 20000, 1}, {-20000, -20000, 1}, {20001, 0, 0},  {-20001, 0, 0},
                  {0, 20001, 0},     {0, -20001, 0},      {20000, -20000, 1}};
    for (int32_t level : {50, 38}) {
        water = Water{};
        init(level);
        for (const auto &pt : points) {
            int16_t y = 99;
            EXPECT_EQ(get_water_height(pt.x, pt.z, &y), pt.over) << level << " at " << pt.x << "," << pt.z;
            // Only points outside have a fixed height to compare; over the water y depends on the
            // wave.
            if (!pt.over) {
                EXPECT_EQ(y, level == 50 ? 10 : -10);
            }
        }
    }
}

TEST_F(WaterTest, TheGridFollowsLevel54sWorkedValues)
{
    init(54);
    // This corner is the point (1649, 1759), where the query also gives 317 at counter 0, so grid
    // and query agree there.
    EXPECT_EQ(vertex(0, 0, 0).y, 317);
    EXPECT_EQ(vertex(0, 10, 10).y, 217);
    EXPECT_EQ(vertex(7, 20, 20).y, 209);
    // Cells of 106 x 165; s by line, t by column.
    const Vtx &v = vertex(0, 3, 2);
    EXPECT_EQ(v.x, 1649 + 3 * 106);
    EXPECT_EQ(v.z, 1759 + 2 * 165);
    EXPECT_EQ(v.s, 0);
    EXPECT_EQ(v.t, 992);
    EXPECT_EQ(vertex(0, 2, 3).s, 992);
    EXPECT_EQ(vertex(0, 2, 3).t, 0);
}

TEST_F(WaterTest, WavesAndTexturesAdvanceOnlyUnpausedAndTheIndexStepsEvery17Frames)
{
    init(54);
    paused = 1;
    // The paused update has to fill grid 1 from the unchanged counter, so its corner is still the
    // 317 of counter 0.
    update_water(1);
    EXPECT_EQ(water.counter, 0);
    EXPECT_EQ(water.grid[1][0].y, 317);
    paused = 0;
    std::vector<int> steps;
    for (int frame = 1; frame <= 51; frame++) {
        const uint8_t before = water.index;
        update_water(frame & 1);
        if (water.index != before)
            steps.push_back(frame);
    }
    EXPECT_EQ(water.counter, 51);
    EXPECT_EQ(steps, (std::vector<int>{17, 34, 51}));
    // Three steps through three textures bring the index back to where it began.
    EXPECT_EQ(water.index, 0);
}

TEST_F(WaterTest, ThePoolHoldsBothGridsThenBothBoxAreasOnA16ByteEdge)
{
    // From a pool top off the 16-byte edge: grid A on the next edge, grid
    // B after its 21 x 21 vertices, then the two 4800-byte box areas
    // (parity 0 then 1), then the first sub-list area.
    for (uintptr_t skew : {1u, 8u, 15u, 16u}) {
        uint8_t *start = pool_top();
        // Skews 1, 8 and 15 move the top within a 16-byte block, while 16 keeps the alignment that
        // start already had.
        pool_set_top(start + skew);
        const uintptr_t at = reinterpret_cast<uintptr_t>(start + skew);
        init(54);
        const uintptr_t a = reinterpret_cast<uintptr_t>(water.grid[0]);
        EXPECT_EQ(a % 16, 0u) << skew;
        // Together with the remainder check, these two bounds leave one possible address: the
        // first 16-byte edge at or after the pool top. A top already on an edge must be used as it
        // is, with no padding.
        EXPECT_GE(a, at);
        EXPECT_LT(a, at + 16);
        const uintptr_t b = reinterpret_cast<uintptr_t>(water.grid[1]);
        EXPECT_EQ(b, a + 441 * sizeof(Vtx));
        const uintptr_t box0 = reinterpret_cast<uintptr_t>(water.boxes[0]);
        const uintptr_t box1 = reinterpret_cast<uintptr_t>(water.boxes[1]);
        EXPECT_EQ(box0, b + 441 * sizeof(Vtx));
        EXPECT_EQ(box1, box0 + 4800);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(water.lists[0]), box1 + 4800);
        // The pointers are dropped before the pool top is wound back, since the next round reuses
        // that memory. Winding back gives each skew the same start.
        water = Water{};
        pool_set_top(start);
    }
}

TEST_F(WaterTest, LevelsWithoutARowHaveNoWater)
{
    init(1);
    EXPECT_FALSE(water.active);
    int16_t y = -1;
    EXPECT_EQ(get_water_height(0, 0, &y), 0);
    EXPECT_EQ(y, 0);
    // An unchanged pointer means no command was added, so a caller can go on appending from the
    // returned end in either pass.
    EXPECT_EQ(draw_water(list.data(), 0, 0), list.data());
    EXPECT_EQ(draw_water(list.data(), 0, 1), list.data());
    EXPECT_EQ(water_draws_late(), 0);
}

TEST_F(WaterTest, EachRowDrawsInItsOwnPass)
{
    struct Case {
        int32_t level, pass, late;
        uint32_t geometry, render;
    };
    for (const Case &c : {Case{54, 1, 1, 0x2205, 0x0C184A50}, Case{50, 0, 0, 0x2204, 0x0C192048},
                          Case{38, 0, 0, 0x2204, 0x0C192048}}) {
        SCOPED_TRACE(c.level);
        water = Water{};
        init(c.level);
        EXPECT_EQ(water_draws_late(), c.late);
        // The row's other pass must add nothing; otherwise the water would be drawn twice in a
        // frame.
        EXPECT_EQ(draw_water(list.data(), 0, 1 - c.pass), list.data());
        GfxCommand *end = draw_water(list.data(), 0, c.pass);
        ASSERT_GT(end, list.data());
        bool geometry = false, render = false;
        for (GfxCommand *p = list.data(); p < end; p++) {
            // 0xB7 sets geometry mode bits and 0xB900031D sets the render mode. Only their
            // presence is checked here; their order is checked in the blended state test.
            geometry |= p->w0 == 0xB7000000 && p->w1 == c.geometry;
            render |= p->w0 == 0xB900031D && p->w1 == c.render;
        }
        EXPECT_TRUE(geometry);
        EXPECT_TRUE(render);
    }
}

TEST_F(WaterTest, The20By20GridDrawsIn21ChunksEachBoxedAndCulled)
{
    init(54);
    update_water(0);
    // Nothing is written past the 21 chunks' boxes.
    memset(water.boxes[0] + 8 * 21, 0x5A, sizeof(Vtx));
    GfxCommand *end = draw_water(list.data(), 0, 1);
    const uint8_t *past = reinterpret_cast<const uint8_t *>(water.boxes[0] + 8 * 21);
    EXPECT_TRUE(std::all_of(past, past + sizeof(Vtx), [](uint8_t b) { return b == 0x5A; }));
    std::vector<const GfxCommand *> chunks;
    // 0x06000000 calls a sub-list, and its second word holds the host address of the chunk, so it
    // can be cast back to a pointer.
    for (GfxCommand *p = list.data(); p < end; p++)
        if (p->w0 == 0x06000000)
            chunks.push_back(reinterpret_cast<const GfxCommand *>(p->w1));
    ASSERT_EQ(chunks.size(), 21u);
    EXPECT_EQ(end[-1].w0, 0xE7000000u);
    // Every chunk: its box, the cull, pieces, the end; 60 pieces in all.
    int pieces = 0, triangles = 0;
    for (size_t i = 0; i < chunks.size(); i++) {
        const GfxCommand *c = chunks[i];
        EXPECT_EQ(c[0].w0, 0x04700080u);
        EXPECT_EQ(c[0].w1, gfx_host_address(water.boxes[0] + 8 * i));
        EXPECT_EQ(c[1].w0, 0xBE000000u);
        // The cull command counts vertices in steps of 40, so 8 * 40 = 320 covers all eight
        // corners of the box.
        EXPECT_EQ(c[1].w1, 320u);
        // The walk starts after the box load and the cull, because the box also loads at slot 0
        // and would be counted as a piece. It relies on the chunk's end command to stop.
        const GfxCommand *p = c + 2;
        for (; p->w0 != 0xB8000000; p++) {
            // Bits 16 to 19 give the first vertex slot. A piece loads its upper line at slot 0 and
            // its lower line at slot 8, so counting slot 0 alone counts each piece once.
            if ((p->w0 >> 24) == 0x04 && ((p->w0 >> 16) & 15) == 0)
                pieces++;
            if (p->w0 == 0xBF000000)
                triangles++;
        }
    }
    // A strip of 20 cells splits into pieces of 7, 7 and 6 cells, so 20 strips make 60 pieces. The
    // 400 cells have two triangles each.
    EXPECT_EQ(pieces, 60);
    EXPECT_EQ(triangles, 2 * 400);
    // The first chunk: two pieces of 7 cells over lines 0 and 1.
    const GfxCommand *first = chunks[0];
    // Seven cells need eight vertices a line: 0x70 is eight vertices from slot 0, 0x78 eight from
    // slot 8, and 0x80 their 128 bytes.
    EXPECT_EQ(first[2].w0, 0x04700080u);
    EXPECT_EQ(first[2].w1, gfx_host_address(&water.grid[0][0]));
    EXPECT_EQ(first[3].w0, 0x04780080u);
    EXPECT_EQ(first[3].w1, gfx_host_address(&water.grid[0][21]));
    EXPECT_EQ(first[4].w1, (10u << 16) | (0u << 8) | 80u);   // (1, 0, 8)
    EXPECT_EQ(first[5].w1, (80u << 16) | (90u << 8) | 10u);  // (8, 9, 1)
    const Vtx *box = reinterpret_cast<const Vtx *>(first[0].w1);
    // Two pieces of 7 cells share column 7 and span columns 0 to 14, so the box must enclose the
    // heights of 15 vertices on each of the two lines.
    int16_t lo_y = INT16_MAX, hi_y = INT16_MIN;
    for (int j = 0; j < 2; j++)
        for (int i = 0; i <= 14; i++) {
            lo_y = std::min(lo_y, water.grid[0][i + 21 * j].y);
            hi_y = std::max(hi_y, water.grid[0][i + 21 * j].y);
        }
    const int16_t xs[2] = {1649, 1649 + 14 * 106}, ys[2] = {lo_y, hi_y}, zs[2] = {1759, 1759 + 165};
    // The bits of k choose the corner: bit 0 the height, bit 1 x, bit 2 z. For k = 5 that is low
    // x, high y and far z.
    for (int k = 0; k < 8; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(box[k].x, xs[(k >> 1) & 1]);
        EXPECT_EQ(box[k].y, ys[k & 1]);
        EXPECT_EQ(box[k].z, zs[k >> 2]);
    }
}

TEST_F(WaterTest, AShortSubListTakesOnlyTheChunksAndPiecesThatFitWhole)
{
    // A chunk takes its box and cull (2), a piece of 7 cells (2 loads, 14
    // triangles) and its end (1); a piece is added only while it and the
    // end still fit.
    const struct {
        // The smallest chunk is 2 + 16 + 1 = 19 commands and two pieces take 2 + 32 + 1 = 35. At
        // 34 the second piece would fit but not the end after it, so it is left out.
        uint32_t room;
        int chunks, pieces;
    } rows[] = {{18, 0, 0}, {19, 1, 1}, {34, 1, 1}, {35, 1, 2}, {36, 1, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.room);
        water = Water{};
        init(54);
        update_water(0);
        water.listRoom = row.room;
        GfxCommand *const sub = water.lists[0];
        // The fill goes one command past the room, and that last one shows any overrun. The top
        // byte 0x5A matches neither opcode counted below, so untouched slots add nothing.
        for (uint32_t k = 0; k <= row.room; k++)
            sub[k] = GfxCommand{0x5A5A5A5A, 0};
        GfxCommand *end = draw_water(list.data(), 0, 1);
        int chunks = 0, pieces = 0, ends = 0;
        for (GfxCommand *p = list.data(); p < end; p++)
            chunks += p->w0 == 0x06000000;
        // The area itself is scanned, not the chunks called, so a piece written without a finished
        // chunk would still be counted.
        for (uint32_t k = 0; k < row.room; k++) {
            pieces += (sub[k].w0 >> 24) == 0x04 && ((sub[k].w0 >> 16) & 15) == 8; // line j + 1
            ends += sub[k].w0 == 0xB8000000;
        }
        EXPECT_EQ(chunks, row.chunks);
        EXPECT_EQ(ends, row.chunks);
        EXPECT_EQ(pieces, row.pieces);
        EXPECT_EQ(sub[row.room].w0, 0x5A5A5A5Au) << "written past the room";
    }
}

TEST_F(WaterTest, TheBlendShowsTheCurrentAndNextTextureAndThePhase)
{
    init(54);
    // Index 2 is the last texture, so the next one has to wrap to texture 0. No update follows, so
    // the drawing uses exactly this index and phase.
    water.index = 2;
    water.phase = 90;
    GfxCommand *end = draw_water(list.data(), 0, 1);
    std::vector<uint64_t> images, prims;
    for (GfxCommand *p = list.data(); p < end; p++) {
        if (p->w0 == 0xFD100000)
            images.push_back(p->w1);
        if ((p->w0 >> 24) == 0xFA)
            prims.push_back(p->w0 << 32 | p->w1);
    }
    EXPECT_EQ(images, (std::vector<uint64_t>{gfx_host_address(water.textures[2]), gfx_host_address(water.textures[0])}));
    const uint16_t blended[3] = {1610, 1587, 1588};
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(water.textures[k], find_loaded_texture(blended[k]));
    // The low byte of the first word carries the phase as the blend fraction. The second word,
    // 170, is an alpha with black as its colour.
    EXPECT_EQ(prims, (std::vector<uint64_t>{(uint64_t)(0xFA000000u + 90) << 32 | 170}));
}

} // namespace

namespace {

// The commands of the state set-up, up to the first chunk, without the
// texture loads' own commands and syncs.
std::vector<GfxCommand> state_commands(const GfxCommand *begin, const GfxCommand *end)
{
    std::vector<GfxCommand> out;
    for (const GfxCommand *p = begin; p < end && p->w0 != 0x06000000; p++) {
        // The top byte is the opcode. A 0xF5 is dropped only when it describes tile 7, the one
        // used for loading; those for the drawing tiles 0 and 1 stay in the result.
        const uint32_t op = p->w0 >> 24;
        if (op == 0xFD || op == 0xE6 || op == 0xF3 || op == 0xE7 || op == 0xE8 ||
            (op == 0xF5 && p->w1 == 0x07000000))
            continue;
        out.push_back(*p);
    }
    return out;
}

// Collects the texture memory address of each load, in order, from the low 9 bits of the tile 7
// descriptors that state_commands leaves out. The unit is 8 bytes.
std::vector<uint32_t> load_tile_tmem(const GfxCommand *begin, const GfxCommand *end)
{
    std::vector<uint32_t> out;
    for (const GfxCommand *p = begin; p < end && p->w0 != 0x06000000; p++)
        if ((p->w0 >> 24) == 0xF5 && p->w1 == 0x07000000)
            out.push_back(p->w0 & 0x1FF);
    return out;
}

bool same(const std::vector<GfxCommand> &a, const std::vector<GfxCommand> &b)
{
    // Equal sizes must come first, because the loop indexes b by the length of a.
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); k++)
        if (a[k].w0 != b[k].w0 || a[k].w1 != b[k].w1)
            return false;
    return true;
}

} // namespace

TEST_F(WaterTest, TheBlendedStateSetsItsModesInOrderAndLoadsTheNextTextureAt0x100)
{
    init(54);
    water.index = 1;
    water.phase = 135;
    GfxCommand *end = draw_water(list.data(), 0, 1);
    const std::vector<GfxCommand> want = {
        {0xBA001402, 0x00100000}, {0xB900031D, 0x0C184A50}, {0xB6000000, 0xFFFFFFFF},
        {0xB7000000, 0x00002205}, {0xBB000001, 0xFFFFFFFF}, {0xFC277FFF, 0x1FFCFE3B},
        {0xBA001001, 0},          {0xF5101000, 0x00094250}, {0xF5101100, 0x01094250},
        {0xF2002002, 0x0007E07E}, {0xF2002002, 0x0107E07E}, {0xFA000000 + 135, 170},
    };
    EXPECT_TRUE(same(state_commands(list.data(), end), want));
    // A 32 x 32 texture of 16-bit texels takes 2048 bytes, or 0x100 words of 8 bytes, so the
    // second load starts right where the first ends. Tile 1 above names the same address.
    EXPECT_EQ(load_tile_tmem(list.data(), end), (std::vector<uint32_t>{0, 0x100}));
    // The syncs are filtered out of the compared state, so the ones that open and close the
    // drawing are checked here.
    EXPECT_EQ(list[0].w0, 0xE7000000u);
    EXPECT_EQ((end - 1)->w0, 0xE7000000u);
}

// No row of the game's table has another style; a copy of level 54's row
// with style 1 reaches the lit drawing.
TEST_F(WaterTest, TheLitStyleStoresEachTrianglesNormalOfLength120)
{
    init(54);
    // The copy lives on this test's stack, so water.row must not point to it once the test
    // returns; the last lines clear it and active.
    WaterRow lit = *water.row;
    lit.style = 1;
    lit.texture = 1587;
    water.row = &lit;
    // A plane rising 50 a column and 30 a line; cells 106 wide, 165 deep.
    for (int32_t j = 0; j <= 20; j++)
        for (int32_t i = 0; i <= 20; i++)
            water.grid[1][i + j * 21].y = (int16_t)(50 * i + 30 * j);
    // No update_water comes between the plane and the drawing, as it would replace the heights.
    // The drawing itself writes the normals into the grid's colour bytes.
    GfxCommand *end = draw_water(list.data(), 1, 1);
    // Compared with the blended state, one texture is set up, no phase goes into the 0xFA command,
    // and 0x00062205 adds the lighting and texture generation bits to 0x2205.
    const std::vector<GfxCommand> want = {
        {0xBA001402, 0},          {0xB900031D, 0x00504A50}, {0xB6000000, 0xFFFFFFFF},
        {0xB7000000, 0x00062205}, {0xBB000001, 0x07C007C0}, {0xFCFFFFFF, 0xFFFCF67B},
        {0xFA000000, 170},        {0xF5101000, 0x00094250}, {0xF2002002, 0x0007E07E},
    };
    EXPECT_TRUE(same(state_commands(list.data(), end), want));
    for (auto [i, j] : {std::pair{0, 0}, std::pair{3, 7}, std::pair{20, 20}, std::pair{13, 2}}) {
        SCOPED_TRACE(i + 100 * j);
        const Vtx &v = water.grid[1][i + j * 21];
        // The slopes are 50 / 106 = 0.472 and 30 / 165 = 0.182, so the normal (-0.472, 1, -0.182)
        // has length 1.1205. Scaled to 120 it is (-50.5, 107.1, -19.5), cut toward zero. The bytes
        // are read as signed.
        EXPECT_EQ((int8_t)v.colour[0], -50);
        EXPECT_EQ((int8_t)v.colour[1], 107);
        EXPECT_EQ((int8_t)v.colour[2], -19);
    }
    water.row = nullptr;
    water.active = 0;
}

TEST_F(WaterTest, TheOddFrameDrawsItsOwnGridBoxesAndSubLists)
{
    init(54);
    update_water(1);
    GfxCommand *end = draw_water(list.data(), 1, 1);
    std::vector<const GfxCommand *> chunks;
    for (GfxCommand *p = list.data(); p < end; p++)
        if (p->w0 == 0x06000000)
            chunks.push_back(reinterpret_cast<const GfxCommand *>(p->w1));
    ASSERT_EQ(chunks.size(), 21u);
    // With parity 1 the first chunk must begin at the start of the second sub-list area, leaving
    // the even frame's commands untouched.
    EXPECT_EQ(chunks[0], water.lists[1]);
    // Every fifth chunk is sampled, 0 to 20, to show that the boxes keep their spacing of eight
    // vertices within the odd frame's own area.
    for (size_t i = 0; i < chunks.size(); i += 5) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chunks[i][0].w1, gfx_host_address(water.boxes[1] + 8 * i));
    }
    EXPECT_EQ(chunks[0][2].w1, gfx_host_address(&water.grid[1][0]));
    EXPECT_EQ(chunks[0][3].w1, gfx_host_address(&water.grid[1][21]));
}
