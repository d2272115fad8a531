// Sprite effects: the table's rows, the refusals, the free motion's worked
// values, the cache's size and its ageing, over a ROM image whose texture
// directory holds only empty rows.
#include "src/effects.h"

#include "port/host/overlay.h"
#include "port/host/pool.h"
#include "src/chase_camera.h"
#include "src/level_frame.h"
#include "src/model_points.h"
#include "src/vtx.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// No model points, the camera at rest, an in-level frame of even parity.
void reset_effect_scene()
{
    clear_model_points();
    chaseCamera = {};
    frontEndPresent = 0;
    levelKind = 1;
    frameParity = 0;
}

class Effects : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        reset_effect_scene();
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

TEST_F(Effects, TheCacheWritesNothingPastItsEntriesAndTheResetEndsEveryList)
{
    // 1,911,040 - 1,500,000 = 411,040 bytes: 99 entries of 4112, 4,952 over.
    pool_set_top(pool_start() + 1500000);
    uint8_t *past = pool_start() + 1500000 + 99 * 4112;
    memset(past, 0xAB, 4112);
    init_effect_caches();
    ASSERT_EQ(effects.cacheEnd - effects.cache, 99);
    for (int k = 0; k < 4112; k++)
        ASSERT_EQ(past[k], 0xAB) << k;
    // Lists written by a frame are ended again by the reset.
    spawn_free(19, 0, 0, 0, EFFECT_FIXED_FLOOR);
    spawn_effect(effect_table_row(19), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, 1);
    frame();
    frame();
    reset_effect_caches();
    for (int parity = 0; parity < 2; parity++)
        for (int which = 0; which < 2; which++)
            EXPECT_EQ(effects_list(parity, which)[0].w0, 0xB8000000u) << parity << which;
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

TEST_F(Effects, FreeEffectsMoveOnXAndZByTheirOwnMotion)
{
    // x and z advance by a x age + v, each by its own numbers.
    ASSERT_EQ(spawn_effect(effect_table_row(27), 0x10000, 0, 1000, 0, -3000, 70, 0, -20, 5, 0, 11, EFFECT_FIXED_FLOOR,
                           0, 0),
              1);
    const int32_t xs[] = {1070, 1145, 1225}, zs[] = {-3020, -3029, -3027};
    for (int k = 0; k < 3; k++) {
        frame();
        EXPECT_EQ(effects.slots[0].x, xs[k]) << k;
        EXPECT_EQ(effects.slots[0].z, zs[k]) << k;
        EXPECT_EQ(effects.slots[0].age, k + 1) << k;
    }
}

// The effect's matrix: scaled, tilted towards the camera about x, turned by
// the camera's yaw about y, then moved to the effect, for row vectors.
TEST_F(Effects, TheMatrixScalesTiltsTurnsAndMoves)
{
    // The camera 300 below and 400 along z from an effect at (100, 300, -50):
    // the tilt is asin(0.6), 419.5 in 12-bit turns.
    chaseCamera.smoothedEye[0] = 100 * 2048;
    chaseCamera.smoothedEye[1] = 0;
    chaseCamera.smoothedEye[2] = 350 * 2048;
    chaseCamera.skyYaw = 700;
    ASSERT_EQ(spawn_effect(effect_table_row(19), 0x18000, 0, 100 * 2048, 300 * 2048, -50 * 2048, 0, 0, 0, 0, 0, 0,
                           EFFECT_FIXED_FLOOR, 0, 0),
              1);
    frame();
    const GfxCommand *l = effects_list(0, 0);
    int n = 0;
    while (n < EFFECT_LIST_COMMANDS && l[n].w0 != 0x01040040u)
        n++;
    ASSERT_LT(n, EFFECT_LIST_COMMANDS);
    uint32_t w[16];
    memcpy(w, reinterpret_cast<const void *>(static_cast<uintptr_t>(l[n].w1)), sizeof w);
    double got[4][4];
    for (int k = 0; k < 8; k++) {
        const int32_t a = (int32_t)((w[k] & 0xFFFF0000u) | (w[8 + k] >> 16));
        const int32_t b = (int32_t)((w[k] << 16) | (w[8 + k] & 0xFFFFu));
        got[(2 * k) / 4][(2 * k) % 4] = a / 65536.0;
        got[(2 * k + 1) / 4][(2 * k + 1) % 4] = b / 65536.0;
    }
    const double pi = 3.14159265358979;
    const double p = std::asin(0.6), y = 700 * 2 * pi / 4096, s = 1.5;
    const double c1 = std::cos(p), s1 = std::sin(p), c2 = std::cos(y), s2 = std::sin(y);
    const double want[4][4] = {
        {s * c2, 0, -s * s2, 0},
        {s * s1 * s2, s * c1, s * s1 * c2, 0},
        {s * c1 * s2, -s * s1, s * c1 * c2, 0},
        {100 * 2048 / 65536.0, 300 * 2048 / 65536.0, -50 * 2048 / 65536.0, 1},
    };
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(got[i][j], want[i][j], 0.005) << i << "," << j;
}

// Effects whose frame textures are stored in the directory: each tile takes
// its own frame's texture and quad.
class EffectTiles : public TextureRomTest {
protected:
    static constexpr uint32_t kDataAt = 0x8000;
    void SetUp() override
    {
        TextureRomTest::SetUp();
        // Textures 350 to 379 and 1360 to 1379 hold their own id as their
        // first two bytes; every other row is empty.
        uint32_t cursor = kDataAt;
        for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++) {
            const bool stored = (i >= 350 && i < 380) || (i >= 1360 && i < 1380);
            row(i, cursor, stored ? 8 : 0, 0);
            if (stored) {
                image_[TEXTURE_DIR_ROM + cursor] = (uint8_t)i;
                image_[TEXTURE_DIR_ROM + cursor + 1] = (uint8_t)(i >> 8);
                cursor += 8;
            }
        }
        install_image();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
        reset_effect_scene();
    }
    void TearDown() override
    {
        reset_effect_caches();
        TextureRomTest::TearDown();
    }
    void frame()
    {
        drive_with_dma([] {
            nextdma = 0;
            reset_texture_decode_queue();
            draw_effects();
            take_texture_loads();
        });
        frameParity ^= 1;
    }
    struct Tile {
        const Vtx *quad;
        const uint8_t *texture;
        uint32_t depth, format, size, extent;
    };
    // The tiles of list which of parity, in order.
    static std::vector<Tile> tiles(int32_t parity, int32_t which)
    {
        std::vector<Tile> out;
        const GfxCommand *l = effects_list(parity, which);
        for (int n = 0; n < EFFECT_LIST_COMMANDS && l[n].w0 != 0xB8000000u; n++) {
            if (l[n].w0 != 0x04300040u)
                continue;
            Tile t{};
            t.quad = reinterpret_cast<const Vtx *>(static_cast<uintptr_t>(l[n].w1));
            t.depth = l[n - 1].w0 >> 24;
            t.texture = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(l[n + 1].w1));
            t.format = (l[n + 1].w0 >> 21) & 7;
            t.size = (l[n + 6].w0 >> 19) & 3;
            t.extent = static_cast<uint32_t>(l[n + 7].w1);
            out.push_back(t);
        }
        return out;
    }
    static uint32_t id_of(const uint8_t *texture) { return texture[0] | texture[1] << 8; }
};

TEST_F(EffectTiles, EachTileTakesItsFramesTextureAndItsPlace)
{
    // Row 2: three 32 x 64 tiles side by side, 16-bit, frames 359-361, 362-364.
    ASSERT_EQ(spawn_effect(effect_table_row(2), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 1, 0), 1);
    // Row 8 (one tile, 32 x 32, frames 1354 ... 1361, 1365) in list B,
    // without the depth test: not cached (no cache carved).
    ASSERT_EQ(spawn_effect(effect_table_row(8), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, 1), 1);
    struct Corner {
        int16_t x, y, s, t;
    };
    const Corner quads[3][4] = {
        {{48, -32, 0, 0}, {16, -32, 1024, 0}, {48, 32, 0, 2048}, {16, 32, 1024, 2048}},
        {{16, -32, 0, 0}, {-16, -32, 1024, 0}, {16, 32, 0, 2048}, {-16, 32, 1024, 2048}},
        {{-16, -32, 0, 0}, {-48, -32, 1024, 0}, {-16, 32, 0, 2048}, {-48, 32, 1024, 2048}},
    };
    for (int f = 0; f < 2; f++) {
        frame();
        const std::vector<Tile> a = tiles(f, 0);
        ASSERT_EQ(a.size(), 3u) << f;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(id_of(a[k].texture), 359u + 3 * f + k) << f << " tile " << k;
            EXPECT_EQ(a[k].depth, 0xB7u) << "depth tested: set geometry";
            EXPECT_EQ(a[k].format * 10 + a[k].size, 2u) << "RGBA 16-bit";
            EXPECT_EQ(a[k].extent, (31u * 4) << 12 | 63u * 4) << "32 x 64";
            for (int v = 0; v < 4; v++) {
                const Vtx &got = a[k].quad[v];
                EXPECT_EQ(got.x, quads[k][v].x) << f << " tile " << k << " vertex " << v;
                EXPECT_EQ(got.y, quads[k][v].y) << f << " tile " << k << " vertex " << v;
                EXPECT_EQ(got.z, 0);
                EXPECT_EQ(got.s, quads[k][v].s) << f << " tile " << k << " vertex " << v;
                EXPECT_EQ(got.t, quads[k][v].t) << f << " tile " << k << " vertex " << v;
                EXPECT_EQ(got.colour[3], 255);
            }
        }
        const std::vector<Tile> b = tiles(f, 1);
        ASSERT_EQ(b.size(), 1u) << f;
        EXPECT_EQ(b[0].texture[0] | b[0].texture[1] << 8, 0u) << "1354 and 1355 are empty";
        EXPECT_EQ(b[0].depth, 0xB6u) << "not depth tested: clear geometry";
        EXPECT_EQ(b[0].quad[1].x, -16);
        EXPECT_EQ(b[0].quad[2].y, 16);
    }
}

TEST_F(EffectTiles, ACachedEffectKeepsEachFrameInItsOwnEntry)
{
    pool_set_top(pool_start() + 1500000);
    init_effect_caches();
    // Row 19 (key 6): frames 1367 to 1372.
    ASSERT_EQ(spawn_effect(effect_table_row(19), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, 0), 1);
    for (int f = 0; f < 3; f++) {
        frame();
        const std::vector<Tile> a = tiles(f & 1, 0);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].texture, effects.cache[f].texture) << f;
        EXPECT_EQ(id_of(a[0].texture), 1367u + f) << f;
        EXPECT_EQ(effects.cache[f].frame, f);
    }
    // A second one finds frame 0 in the first entry.
    ASSERT_EQ(spawn_effect(effect_table_row(19), 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EFFECT_FIXED_FLOOR, 0, 0), 1);
    frame();
    const std::vector<Tile> a = tiles(1, 0);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].texture, effects.cache[3].texture);
    EXPECT_EQ(a[1].texture, effects.cache[0].texture);
    EXPECT_EQ(effects.cache[0].age, 1) << "used, then aged once";
    EXPECT_EQ(effects.cache[1].age, 3);
}

} // namespace
