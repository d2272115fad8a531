// Sprite effects: the table's rows, the refusals, the free motion's worked
// values, the cache's size and its ageing, over a ROM image whose texture
// directory holds only empty rows.
#include "src/effects.h"

#include "port/host/overlay.h"
#include "port/host/pool.h"
#include "src/chase_camera.h"
#include "src/level_frame.h"
#include "src/model_points.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Effects : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        clear_model_points();
        chaseCamera = {};
        frontEndPresent = 0;
        levelKind = 1;
        frameParity = 0;
    }
    void TearDown() override
    {
        EffectRomTest::TearDown();
    }
    // A free effect of row at (0, y, 0) with the given motion (raw units).
    int32_t spawn_free(int32_t row, int32_t y, int32_t vy, int32_t ay, int32_t floor)
    {
        return spawn_effect(effect_table_row(row), 0x10000, 0, 0, y, 0, 0, vy, 0, 0, ay, 0, floor, 0, 0);
    }
    void frame()
    {
        nextdma = 0;
        reset_texture_decode_queue();
        draw_effects();
        frameParity ^= 1;
    }
};

TEST_F(Effects, TheTableHoldsItsRowsAndTheCachedList)
{
    struct Row {
        int row;
        int16_t palette;
        uint8_t columns, rows;
        uint16_t kind, width, height, frames;
        uint16_t first, last;
    } rows[] = {
        {0, 0, 2, 2, 3, 32, 32, 29, 17, 2061},      {2, 358, 3, 1, 2, 32, 64, 15, 359, 403},
        {4, -1, 1, 1, 0x301, 64, 64, 47, 829, 875}, {5, -1, 1, 1, 0x301, 32, 32, 15, 876, 878},
        {6, 884, 1, 1, 3, 32, 32, 30, 885, 1452},   {8, 1353, 1, 1, 3, 32, 32, 9, 1354, 1365},
        {15, 1823, 2, 2, 3, 32, 32, 50, 405, 604},  {19, 1366, 1, 1, 3, 32, 32, 6, 1367, 1372},
        {20, 2109, 1, 1, 3, 16, 16, 10, 2110, 2119}, {21, 2533, 1, 1, 3, 32, 32, 6, 2534, 2535},
        {22, 1399, 3, 1, 2, 32, 64, 43, 1400, 1777}, {23, 1779, 2, 2, 3, 32, 32, 51, 1780, 2725},
        {25, 2373, 2, 2, 3, 32, 32, 54, 2374, 3026}, {27, 3236, 2, 2, 3, 32, 32, 39, 3237, 3392},
        {1, 117, 2, 2, 3, 32, 32, 60, 118, 357},     {3, 404, 2, 2, 3, 32, 32, 50, 405, 604},
        {7, -1, 1, 1, 0x301, 64, 64, 61, 909, 969},  {9, 1643, 2, 2, 3, 32, 32, 60, 118, 357},
        {10, 1644, 2, 2, 3, 32, 32, 60, 118, 357},   {11, 1645, 2, 2, 3, 32, 32, 60, 118, 357},
        {12, 1855, 2, 2, 3, 32, 32, 60, 118, 357},   {13, 1856, 2, 2, 3, 32, 32, 60, 118, 357},
        {14, 1857, 2, 2, 3, 32, 32, 60, 118, 357},   {16, 1962, 1, 1, 3, 32, 32, 10, 1963, 1972},
        {17, 1574, 1, 1, 3, 32, 32, 7, 1575, 1581},  {18, 2062, 1, 1, 3, 32, 32, 12, 2063, 2074},
        {24, 2726, 2, 2, 3, 32, 32, 24, 2727, 2822}, {26, 605, 2, 2, 3, 32, 32, 26, 606, 709},
    };
    for (const Row &r : rows) {
        const EffectDescriptor *d = effect_table_row(r.row);
        ASSERT_NE(d, nullptr) << r.row;
        EXPECT_EQ(d->palette, r.palette) << r.row;
        EXPECT_EQ(d->columns * 10 + d->rows, r.columns * 10 + r.rows) << r.row;
        EXPECT_EQ(d->kind, r.kind) << r.row;
        EXPECT_EQ(d->width * 1000 + d->height, r.width * 1000 + r.height) << r.row;
        EXPECT_EQ(d->frames, r.frames) << r.row;
        EXPECT_EQ(d->ids[0], r.first) << r.row;
        EXPECT_EQ(d->ids[d->frames * d->columns * d->rows - 1], r.last) << r.row;
    }
    EXPECT_EQ(effectTable[EFFECT_TABLE_ROWS], nullptr);
    for (int row = 0; row < EFFECT_TABLE_ROWS; row++)
        EXPECT_EQ(effect_row_of(effect_table_row(row)), row);
    EXPECT_EQ(effect_row_of(nullptr), -1);
    EXPECT_EQ(effect_table_row(28), nullptr);
    EXPECT_EQ(effect_table_row(-1), nullptr);
    // Rows 9-14 show row 1's frames, row 15 row 3's.
    for (int row = 9; row <= 14; row++)
        EXPECT_EQ(effect_table_row(row)->ids, effect_table_row(1)->ids) << row;
    const int cached[] = {5, 6, 8, 16, 18, 19, 20, 21};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(cachedEffectList[k], effect_table_row(cached[k])) << k;
    EXPECT_EQ(cachedEffectList[8], nullptr);
    // Row 5: 876, 877 and 878 five times each; row 21 turns back.
    const uint16_t *five = effect_table_row(5)->ids;
    EXPECT_EQ(std::vector<uint16_t>(five + 3, five + 7), (std::vector<uint16_t>{876, 876, 877, 877}));
    const uint16_t *turn = effect_table_row(21)->ids;
    EXPECT_EQ(std::vector<uint16_t>(turn, turn + 6), (std::vector<uint16_t>{2534, 2535, 2536, 2537, 2536, 2535}));
}

TEST_F(Effects, A17thEffectAndAFifthTwoByTwoAreRefused)
{
    for (int k = 0; k < EFFECT_SLOTS; k++)
        ASSERT_EQ(spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR), 1) << k;
    EXPECT_EQ(spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR), 0);
    EXPECT_EQ(count_active_effects(), 16);

    reset_effect_caches();
    for (int k = 0; k < 4; k++)
        ASSERT_EQ(spawn_free(1, 0, 0, 0, EFFECT_FIXED_FLOOR), 1) << k;
    EXPECT_EQ(effects.slots[3].blocks[0], 12);
    EXPECT_EQ(spawn_free(1, 0, 0, 0, EFFECT_FIXED_FLOOR), 0);
    EXPECT_EQ(spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR), 0);
    EXPECT_EQ(count_active_effects(), 4);
    // An attached effect whose model point does not exist is not started.
    EXPECT_EQ(spawn_effect(effect_table_row(5), 0x10000, 1, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1), 0);
}

TEST_F(Effects, AFreeEffectFallsAndBouncesByTheWorkedValues)
{
    constexpr int32_t U = 2048; // one game coordinate
    struct Case {
        const char *what;
        int32_t y, vy, ay, floor;
        std::vector<int32_t> ys;   // y after each frame
        std::vector<int32_t> vys;  // vertical speed after each frame
    } cases[] = {
        {"falls to the floor and bounces with three quarters", 10 * U, -2 * U, -U / 2, 0,
         {8 * U, 5 * U + U / 2, 2 * U + U / 2, -U, 2 * U, 4 * U + U / 2, 6 * U + U / 2},
         {-2 * U, -2 * U, -2 * U, -2 * U, 3 * U, 3 * U, 3 * U}},
        {"a floor above bounces at once, every frame", 0, -1000, 0, 100 * U, {750, 1313, 1736}, {750, 563, 423}},
    };
    for (const Case &c : cases) {
        reset_effect_caches();
        ASSERT_EQ(spawn_effect(effect_table_row(27), 0x10000, 0, 0, c.y, 0, 0, c.vy, 0, 0, c.ay, 0, c.floor, 0, 0),
                  1);
        for (size_t k = 0; k < c.ys.size(); k++) {
            frame();
            EXPECT_EQ(effects.slots[0].y, c.ys[k]) << c.what << " frame " << k;
            EXPECT_EQ(effects.slots[0].vy, c.vys[k]) << c.what << " frame " << k;
        }
    }
}

TEST_F(Effects, AnEffectLivesItsFramesAndEndAllEffectsEndsItAfterOneMore)
{
    spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR);
    spawn_free(1, 0, 0, 0, EFFECT_FIXED_FLOOR);
    for (int k = 0; k < 5; k++)
        frame();
    EXPECT_EQ(count_active_effects(), 2);
    frame(); // row 19's sixth and last frame
    EXPECT_EQ(count_active_effects(), 1);
    EXPECT_EQ(effects.blockFlags[0], 0);
    EXPECT_EQ(effects.blockFlags[1], 1);
    end_all_effects();
    EXPECT_EQ(effects.slots[1].frame, 59);
    frame();
    EXPECT_EQ(count_active_effects(), 0);
    EXPECT_EQ(effects.blockFlags[4], 0);
}

TEST_F(Effects, TheCacheIsSizedBelowTheLevelKindsLimit)
{
    struct Case {
        uint32_t top;
        uint32_t kind;
        uint16_t entries;
    } cases[] = {
        {1500000, 1, 99}, {1500000, 0x20, 85}, {1906929, 1, 0}, {1906928, 1, 1}, {1911040 + 4112, 1, 0},
    };
    for (const Case &c : cases) {
        pool_reset();
        pool_set_top(pool_start() + c.top);
        levelKind = c.kind;
        init_effect_caches();
        EXPECT_EQ(effects.cacheFree, c.entries) << c.top << " kind " << c.kind;
        EXPECT_EQ(effects.cacheEnd - effects.cache, c.entries);
        EXPECT_EQ(pool_top(), reinterpret_cast<uint8_t *>(effects.cacheEnd));
    }
}

TEST_F(Effects, CachedFramesAreKeptWhileUsedAndFreedAfterSixtyFramesUnused)
{
    pool_set_top(pool_start() + 1500000);
    init_effect_caches();
    const uint16_t all = effects.cacheFree;
    spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR); // cached key 6, six frames
    spawn_free(27, 0, 0, 0, EFFECT_FIXED_FLOOR); // not cached
    for (int k = 0; k < 6; k++)
        frame();
    EXPECT_EQ(effects.cacheFree, all - 6);
    EXPECT_EQ(effects.cache[0].key, 6);
    EXPECT_EQ(effects.cache[5].frame, 5);
    // A second row-19 effect finds its frames in the cache.
    spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR);
    frame();
    EXPECT_EQ(effects.cacheFree, all - 6);
    EXPECT_EQ(effects.cache[0].age, 1);
    // Frame 5 was used last at the draw numbered 11; it goes at the end of
    // the 60th draw after that, the others before it.
    for (int k = 7; k < 71; k++)
        frame();
    EXPECT_EQ(effects.cacheFree, all - 1);
    frame();
    EXPECT_EQ(effects.cacheFree, all);
}

TEST_F(Effects, ThePitchTurnsTowardTheCamera)
{
    // A 3-4-5 triangle: the camera 300 units below or above an effect 300
    // up, at 400 across; asin(0.6) is 419.4 in 12-bit turns.
    const uint16_t below = effect_pitch(400 * 2048, 0, 0, 0, 300, 0);
    const uint16_t above = effect_pitch(400 * 2048, 600 * 2048, 0, 0, 300, 0);
    EXPECT_NEAR(below, 419, 2);
    EXPECT_EQ(below + above, 4095);
    EXPECT_EQ(effect_pitch(100 * 2048, 0, 0, 0, 0, 0), 4095);
    // The camera's coordinates are read unsigned: at (-400, -300) they stand
    // 2^21 - 400 across and 2^21 - 300 up, so the camera looks down at 45
    // degrees (asin(0.7071) is 512 in 12-bit turns), not up as a signed
    // reading would have it.
    EXPECT_NEAR(effect_pitch(-400 * 2048, -300 * 2048, 0, 0, 0, 0), 4095 - 512, 1);
    // Only the height difference counts.
    EXPECT_EQ(effect_pitch(400 * 2048, 100 * 2048, 0, 0, 400, 0), below);
}

TEST_F(Effects, AttachedEffectsTakeTheirPointOnceOrFollowIt)
{
    modelPointRecords[0] = {100, 200, 300, 3};
    // Taken once: a still free effect at the point, whatever motion is asked.
    ASSERT_EQ(spawn_effect(effect_table_row(5), 0x10000, 1, 3, 1, 1, 9, 9, 9, 9, 9, 9, 0, 1, 1), 1);
    const EffectSlot &once = effects.slots[0];
    EXPECT_EQ(once.mode, 0);
    EXPECT_EQ(once.x, 100 * 2048);
    EXPECT_EQ(once.y, 200 * 2048);
    EXPECT_EQ(once.z, 300 * 2048);
    EXPECT_EQ(once.vy, 0);
    EXPECT_EQ(once.ay, 0);
    EXPECT_EQ(once.floor, EFFECT_FIXED_FLOOR);
    // Followed: the point's place each frame.
    ASSERT_EQ(spawn_effect(effect_table_row(5), 0x10000, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1), 1);
    modelPointRecords[0] = {150, 250, 350, 3};
    frame();
    EXPECT_EQ(effects.slots[1].y, 250 * 2048);
    EXPECT_EQ(effects.slots[0].y, 200 * 2048);
    // Any mode but 1 is free.
    ASSERT_EQ(spawn_effect(effect_table_row(5), 0x10000, 2, 7, 8, 9, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 1, 1), 1);
    EXPECT_EQ(effects.slots[2].x, 7);
    EXPECT_EQ(effects.slots[2].z, 9);
}

TEST_F(Effects, ListsStayWithinTheirRoom)
{
    // Sixteen live effects, four of them of four tiles, all in list A.
    for (int k = 0; k < 4; k++)
        spawn_free(1, 0, 0, 0, EFFECT_FIXED_FLOOR);
    frame();
    frame();
    const GfxCommand *a = effects_list(0, 0);
    int n = 0;
    while (a[n].w0 != 0xB8000000u && n < EFFECT_LIST_COMMANDS)
        n++;
    EXPECT_LT(n, EFFECT_LIST_COMMANDS);
    EXPECT_EQ(effects_list(0, 1)[5].w0, 0xB8000000u);
}

// Each live effect in its list: a push-multiply of its matrix, its tiles,
// a pop; the late list takes list B.
TEST_F(Effects, EachEffectPushesItsMatrixIntoItsList)
{
    spawn_effect(effect_table_row(19), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, 0);
    spawn_effect(effect_table_row(19), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, 1);
    frame();
    for (int which = 0; which < 2; which++) {
        const GfxCommand *l = effects_list(0, which);
        std::vector<uint64_t> marks;
        for (int n = 0; n < EFFECT_LIST_COMMANDS && l[n].w0 != 0xB8000000u; n++)
            if (l[n].w0 == 0x01040040u || l[n].w0 == 0xBD000000u)
                marks.push_back(l[n].w0);
        EXPECT_EQ(marks, (std::vector<uint64_t>{0x01040040u, 0xBD000000u})) << which;
    }
}

} // namespace
