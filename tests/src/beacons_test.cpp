// Beacons: placement cells, collection by cell and by the driven kind's
// reach, the pickup order, the count in the level status, drawing only the
// visible cells and rewriting the quads only when the camera turns, and the
// digest's digits.
#include "src/digger7.h"
#include "src/beacons.h"

#include "port/host/pool.h"
#include "src/chase_camera.h"
#include "src/digger_modules.h"
#include "src/effects.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

class Beacons : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        beacons_reset();
        digger7_reset();
        levelStatusNew = LevelStatus{};
        // Four by four cells of 1024 whole units.
        levelState.objectGrid = LevelGrid{4, 4, 1024 * 32, 1024 * 32};
        game_mode = MODE_PLAY;
        currentDigger = 0;
        paused = 1; // no hint demands
        levelno = 8;
        chaseCamera.yaw = 0.0f;
    }
    void TearDown() override
    {
        beacons_reset();
        levelState.objectGrid = LevelGrid{};
        paused = 0;
        EffectRomTest::TearDown();
    }
    // Places beacons from whole-unit triples (native order, as converted).
    void place(const std::vector<std::array<int16_t, 3>> &at)
    {
        list.clear();
        for (const auto &b : at) {
            for (int16_t v : b) {
                uint8_t bytes[2];
                memcpy(bytes, &v, 2);
                list.push_back(bytes[0]);
                list.push_back(bytes[1]);
            }
        }
        init_beacons(list.data(), list.data() + list.size());
    }
    void player_at(int32_t x, int32_t y, int32_t z)
    {
        playerX = x * 32;
        playerY = y * 32;
        playerZ = z * 32;
    }
    std::vector<uint8_t> list;
};

TEST_F(Beacons, PlacementCellsAndTheCountReset)
{
    levelStatusNew.rt = 9;
    place({{100, 0, 100}, {1100, 0, 100}, {100, -5, 1100}, {3996, 7, 3996}, {-300, 2, 2048}});
    ASSERT_EQ(beaconCount, 5);
    EXPECT_EQ(levelStatusNew.rt, 0);
    const uint8_t cells[] = {0, 1, 4, 15, static_cast<uint8_t>(2 * 4 + 0)};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(beacons.list[i].cell, cells[i]) << i;
    EXPECT_EQ(beacons.list[2].y, -5);
    EXPECT_EQ(beacons.list[3].x, 3996);
}

// Bytes after the last whole 6-byte record (another tool's padding) are
// left alone: the whole records before them are the beacons.
TEST_F(Beacons, BytesAfterTheLastWholeRecordAreLeftAlone)
{
    place({{100, 0, 100}, {1100, 0, 100}, {100, -5, 1100}});
    const std::vector<uint8_t> whole = list;
    struct Row {
        size_t bytes;
        uint16_t count;
    } const rows[] = {{7, 1}, {11, 1}, {12, 2}, {17, 2}, {5, 0}, {18, 3}};
    for (const Row &row : rows) {
        list.assign(whole.begin(), whole.begin() + (long)row.bytes);
        init_beacons(list.data(), list.data() + list.size());
        ASSERT_EQ(beaconCount, row.count) << row.bytes;
        for (int i = 0; i < row.count; i++)
            EXPECT_EQ(beacons.list[i].x, i == 1 ? 1100 : 100) << row.bytes << " " << i;
    }
}

TEST_F(Beacons, EachKindCollectsWithinItsReach)
{
    const struct {
        uint8_t kind;
        int32_t reach;
    } rows[] = {{0, 60},   {1, 100},  {2, 200}, {3, 50},   {4, 120},  {5, 120}, {6, 0},
                {7, 0},    {8, 50},   {9, 200}, {10, 120}, {11, 0},   {12, 0},  {13, 50},
                {14, 50},  {15, 50},  {16, 100}, {17, 0},  {18, 0},   {19, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(beacon_reach(row.kind), row.reach);
        if (row.reach == 0 || row.kind > 18)
            continue;
        place({{500, 0, 500}});
        currentDigger = row.kind;
        player_at(500, 0, 500 - row.reach); // exactly the reach: not below it
        update_beacons();
        EXPECT_EQ(is_beacon_collected(0), 0);
        player_at(500, 0, 500 - row.reach + 1);
        update_beacons();
        EXPECT_EQ(is_beacon_collected(0), 1);
        EXPECT_EQ(levelStatusNew.rt, 1);
    }
    // The reach is three-dimensional: 60 above the beacon is out of reach,
    // 59 within it.
    place({{500, 0, 500}});
    currentDigger = 0;
    player_at(500, 60, 500);
    update_beacons();
    EXPECT_EQ(levelStatusNew.rt, 0);
    player_at(500, 59, 500);
    update_beacons();
    EXPECT_EQ(levelStatusNew.rt, 1);
    // Reach 0 never collects, even on the beacon.
    place({{500, 0, 500}});
    currentDigger = 6;
    player_at(500, 0, 500);
    update_beacons();
    EXPECT_EQ(levelStatusNew.rt, 0);
}

TEST_F(Beacons, OnlyThePlayersCellCollectsAndThePickupOrderIsKept)
{
    // Beacon 0 across the cell border from the player (20 units away);
    // beacons 1 and 2 in the player's cell, taken in one frame.
    place({{1030, 0, 500}, {1000, 0, 500}, {1010, 0, 510}, {1000, 0, 400}});
    player_at(1010, 0, 500);
    update_beacons();
    EXPECT_EQ(is_beacon_collected(0), 0);
    EXPECT_EQ(is_beacon_collected(1), 1);
    EXPECT_EQ(is_beacon_collected(2), 1);
    EXPECT_EQ(levelStatusNew.rt, 2);
    EXPECT_EQ(count_active_effects(), 2); // one burst each
    EXPECT_EQ(effects.slots[0].descriptor, effect_table_row(8));
    EXPECT_EQ(effects.slots[0].x, 1000 * 65536);
    EXPECT_EQ(effects.slots[0].y, 5 * 65536);
    player_at(1000, 0, 420);
    update_beacons();
    ASSERT_EQ(beacons.pickupLength, 3);
    // After k pickups entries k - 1 and k hold the k-th.
    EXPECT_EQ(beacons.pickups[0], 1);
    EXPECT_EQ(beacons.pickups[1], 2);
    EXPECT_EQ(beacons.pickups[2], 3);
    EXPECT_EQ(beacons.pickups[3], 3);

    // The replay of the run keeps the order as recorded.
    game_mode = MODE_REPLAY;
    place({{1000, 0, 500}});
    player_at(1000, 0, 500);
    update_beacons();
    EXPECT_EQ(beacons.pickupLength, 3);
    EXPECT_EQ(beacons.pickups[1], 2);
}

TEST_F(Beacons, OnePickupSoundAFrameByTheLevelsKind)
{
    // Two beacons taken in one frame sound once: 59 on a level of kind 64,
    // 39 elsewhere; a later pickup sounds again.
    const struct {
        uint8_t kind;
        int sound, other;
    } rows[] = {{64, 59, 39}, {16, 39, 59}, {1, 39, 59}};
    SoundRig rig;
    rig.start();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        const int before = rig.playing(row.sound), other = rig.playing(row.other);
        levelKind = row.kind;
        place({{1000, 0, 500}, {1010, 0, 510}, {1000, 0, 400}});
        player_at(1010, 0, 500);
        update_beacons();
        EXPECT_EQ(levelStatusNew.rt, 2);
        EXPECT_EQ(rig.playing(row.sound) - before, 1);
        EXPECT_EQ(rig.playing(row.other), other);
        player_at(1000, 0, 420);
        update_beacons();
        EXPECT_EQ(rig.playing(row.sound) - before, 2);
        levelStatusNew = LevelStatus{};
    }
    levelKind = 0;
    rig.stop();
}

TEST_F(Beacons, CellsCompareInEightBits)
{
    // 256 columns of 10 units: cell 256 (row 1) aliases cell 0 (row 0),
    // while the neighbour cell 1 does not.
    levelState.objectGrid = LevelGrid{256, 2, 10 * 32, 10 * 32};
    place({{5, 0, 5}});
    EXPECT_EQ(beacons.list[0].cell, 0);
    player_at(15, 0, 5); // cell 1, 10 units away
    update_beacons();
    EXPECT_EQ(levelStatusNew.rt, 0);
    player_at(5, 0, 15); // cell 256, 10 units away
    update_beacons();
    EXPECT_EQ(levelStatusNew.rt, 1);
}

int count_words(const GfxCommand *from, const GfxCommand *to, uint64_t w0)
{
    int n = 0;
    for (const GfxCommand *c = from; c < to; c++)
        n += c->w0 == w0;
    return n;
}

TEST_F(Beacons, DrawsVisibleCellsAndRewritesOnlyWhenTheCameraTurns)
{
    beaconVertices[0] = Vtx{-8, 0, 0, 0, 0, 0, {255, 255, 255, 255}};
    beaconVertices[1] = Vtx{8, 0, 0, 0, 512, 0, {255, 255, 255, 255}};
    beaconVertices[2] = Vtx{8, 16, 0, 0, 512, 512, {255, 255, 255, 255}};
    beaconVertices[3] = Vtx{-8, 16, 0, 0, 0, 512, {255, 255, 255, 255}};
    place({{100, 0, 100}, {1100, 0, 100}, {100, 0, 1100}});
    collect_beacon(2);
    levelDraw.sorted[0] = 0;
    levelDraw.sorted[1] = 4;
    levelDraw.sorted[2] = -1;
    static GfxCommand list[256];
    chaseCamera.yaw = 135.0f; // the template unturned
    GfxCommand *end = draw_beacons(list);
    EXPECT_EQ(count_words(list, end, 0x04300040), 2); // cell 1 is not visible
    const uint8_t set = beacons.vertexSet;
    EXPECT_EQ(beacons.list[0].vertices[set][1].x, 108);
    EXPECT_EQ(beacons.list[0].vertices[set][2].y, 16);
    EXPECT_EQ(beacons.list[2].vertices[set][0].z, 1100);
    EXPECT_EQ(beacons.list[2].vertices[set][2].z, 1100) << "the top corner keeps the template's z";
    // The not-collected picture comes first, the collected one after it.
    int first_picture = -1, collected_quad = -1, collected_picture = -1;
    for (int i = 0; list + i < end; i++) {
        if (list[i].w0 == 0xFD180000 && first_picture < 0)
            first_picture = i;
        if (list[i].w0 == 0x04300040)
            collected_quad = i;
    }
    for (int i = 0; i < collected_quad; i++)
        if (list[i].w0 == 0xFD180000)
            collected_picture = i;
    EXPECT_EQ(list[first_picture].w1, gfx_host_address(beaconPictures[0]));
    ASSERT_GT(collected_picture, first_picture);
    EXPECT_EQ(list[collected_picture].w1, gfx_host_address(beaconPictures[1]));
    EXPECT_EQ(list[collected_quad].w1, gfx_host_address(beacons.list[2].vertices[set]));
    // The camera still: the same set, nothing written.
    beacons.list[0].vertices[set][1].x = 1;
    draw_beacons(list);
    EXPECT_EQ(beacons.vertexSet, set);
    EXPECT_EQ(beacons.list[0].vertices[set][1].x, 1);
    // A half turn: the other set, x mirrored about the beacon.
    chaseCamera.yaw = 315.0f;
    draw_beacons(list);
    EXPECT_NE(beacons.vertexSet, set);
    EXPECT_EQ(beacons.list[0].vertices[beacons.vertexSet][1].x, 92);
    EXPECT_EQ(beacons.list[0].vertices[set][1].x, 1);
}

TEST_F(Beacons, DigestDigitsFourBeaconsEach)
{
    std::vector<std::array<int16_t, 3>> at(9, {100, 0, 100});
    place(at);
    for (int i : {0, 3, 5, 8})
        collect_beacon(i);
    EXPECT_STREQ(beacon_digits(), "921");
    EXPECT_EQ(levelStatusNew.rt, 4);
    collect_beacon(9); // outside the level's beacons
    EXPECT_EQ(levelStatusNew.rt, 4);
}

TEST_F(Beacons, TheFourthPickupAsksForHint70AndTheArrayIsAligned)
{
    levelno = 15; // lists hint 70
    paused = 0;
    tazzo_reset();
    uint8_t *record = players[playerNumber & 3];
    std::vector<uint8_t> saved(record, record + sizeof players[0]);
    memset(record, 0, sizeof players[0]);
    place({{100, 0, 100}, {200, 0, 100}, {300, 0, 100}, {400, 0, 100}});
    currentDigger = 0;
    for (int k = 0; k < 4; k++) {
        player_at(100 + 100 * k, 0, 100);
        update_beacons();
        EXPECT_EQ(levelStatusNew.rt, k + 1);
        EXPECT_EQ(get_tazzo_demand(), k < 3 ? 0u : 0xA000u | 70u) << "pickup " << k + 1;
    }
    memcpy(record, saved.data(), saved.size());
    tazzo_reset();
    // Only the placed beacons answer: a later, shorter placement hides an
    // earlier one's collected flags.
    place({{100, 0, 100}, {200, 0, 100}, {300, 0, 100}});
    collect_beacon(2);
    EXPECT_EQ(is_beacon_collected(2), 1);
    place({{100, 0, 100}});
    EXPECT_EQ(is_beacon_collected(2), 0);
    EXPECT_EQ(is_beacon_collected(1), 0);
    beaconCollected[1] = 1; // a flag past the placed ones is not asked
    EXPECT_EQ(is_beacon_collected(1), 0);
    beaconCollected[1] = 0;
    // The array starts at the pool top, rounded up to 8 bytes.
    uint8_t *const top = pool_top();
    for (uintptr_t offset = 0; offset < 8; offset++) {
        pool_set_top(top + offset);
        place({{100, 0, 100}});
        const uintptr_t at = reinterpret_cast<uintptr_t>(beacons.list);
        const uintptr_t from = reinterpret_cast<uintptr_t>(top + offset);
        EXPECT_EQ(at % 8, 0u) << offset;
        EXPECT_LT(at - from, 8u) << offset;
    }
    pool_set_top(top);
}

} // namespace
