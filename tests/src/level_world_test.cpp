// The level world's start view and zone queries, on hand-made headers.
#include "src/level_world.h"

#include "src/chase_camera.h"
#include "src/digger_modules.h"
#include "src/object254.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class LevelWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        level_world_reset();
        chase_camera_reset();
        object254_reset();
    }
    void TearDown() override
    {
        level_world_reset();
        chase_camera_reset();
        object254_reset();
        playerX = playerZ = 0;
    }
};

struct Zone {
    int16_t x0, z0, x1, z1, value;
};

// A header whose player zones (word 16 to 17) and object-254 zones (word 17
// to 18) are the given rectangles, stored from byte 200 on.
std::vector<uint8_t> zone_header(const std::vector<Zone> &player, const std::vector<Zone> &object254)
{
    std::vector<uint8_t> h(200 + 10 * (player.size() + object254.size()) + 8, 0);
    auto put32 = [&h](size_t at, uint32_t v) { memcpy(&h[at], &v, sizeof v); };
    size_t at = 200;
    put32(16 * 4, (uint32_t)at);
    for (const Zone &z : player) {
        memcpy(&h[at], &z, 10);
        at += 10;
    }
    put32(17 * 4, (uint32_t)at);
    for (const Zone &z : object254) {
        memcpy(&h[at], &z, 10);
        at += 10;
    }
    put32(18 * 4, (uint32_t)at);
    return h;
}

const std::vector<Zone> zones = {
    {0, 0, 100, 100, 50},
    {50, 50, 200, 200, 70},
    {300, 0, 400, 100, 3000},
    {-200, -200, -1, -1, 90},
    {500, 500, 600, 600, -5},
    {700, 700, 800, 800, 2000},
};

} // namespace

TEST_F(LevelWorld, TheStartViewIsTheStartKindsRow)
{
    const int16_t rows[19][3] = {
        {3400, 0, 0},    {3400, 300, 0},     {4200, 3000, 2000}, {3400, 1000, 0}, {3000, 1000, 0},
        {3400, 300, 0},  {6000, 9000, 5000}, {3000, 0, 0},       {3000, 1000, 0}, {3400, 600, 1000},
        {3400, 1000, 0}, {3000, 0, 0},       {0, 0, 0},          {3000, 1000, 0}, {3000, 1000, 0},
        {3000, 1000, 0}, {2000, -1000, 600}, {3000, 0, 0},       {3000, 0, 0},
    };
    for (int kind = 0; kind < 19; kind++) {
        SCOPED_TRACE(kind);
        chaseCamera.distance = chaseCamera.heightOffset = 12345;
        levelState.startDiggerKind = (uint8_t)kind;
        EXPECT_EQ(set_start_view(), rows[kind][2]);
        EXPECT_EQ(chaseCamera.distance, rows[kind][0]);
        EXPECT_EQ(chaseCamera.heightOffset, rows[kind][1]);
    }
}

// The highest value among the rectangles holding the player (edges
// included, the position's fine units read unsigned and shifted by 5) sets
// the base height value x 32 + the height offset in 16 bits; none gives -1;
// a zone of 3000 only raises the high view and keeps the last height.
TEST_F(LevelWorld, ThePlayersZoneSetsTheBaseHeightOrTheHighView)
{
    struct Row {
        int32_t x, z; // fine units
        int16_t base;
        uint8_t high;
    };
    const int16_t offset = 300;
    const Row rows[] = {
        {10 * 32, 10 * 32, 50 * 32 + offset, 0},
        {60 * 32, 60 * 32, 70 * 32 + offset, 0},       // two zones: the higher value
        {100 * 32 + 31, 100 * 32, 70 * 32 + offset, 0}, // both upper edges count
        {49 * 32, 60 * 32, 50 * 32 + offset, 0},        // left of the second zone
        {101 * 32, 10 * 32, -32 + offset, 0},           // right of the first, above the second
        {350 * 32, 50 * 32, -32 + offset, 1},           // 3000: the last height stays
        {-64, -64, -32 + offset, 0},                    // unsigned: far past every zone
        {550 * 32, 550 * 32, -32 + offset, 0},          // a value below -1 loses to -1
        {750 * 32, 750 * 32, (int16_t)(2000 * 32 + offset), 0},
    };
    const std::vector<uint8_t> h = zone_header(zones, {});
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.z);
        chaseCamera.heightOffset = offset;
        chaseCamera.baseHeight = -32 + offset; // the height the row before left
        chaseCamera.highView = (uint8_t)(1 - row.high);
        playerX = row.x;
        playerZ = row.z;
        update_player_zone(const_cast<uint8_t *>(h.data()));
        EXPECT_EQ(chaseCamera.baseHeight, row.base);
        EXPECT_EQ(chaseCamera.highView, row.high);
    }
    const std::vector<uint8_t> empty = zone_header({}, zones);
    chaseCamera.heightOffset = -1000;
    playerX = playerZ = 10 * 32;
    update_player_zone(const_cast<uint8_t *>(empty.data()));
    EXPECT_EQ(chaseCamera.baseHeight, -32 - 1000);
}

// The object-254 zones are their own table: the highest value holding the
// object, times 32; -32 outside every zone and with no zones at all.
TEST_F(LevelWorld, TheObject254ZoneHeightIsItsHighestZoneTimes32)
{
    struct Row {
        int32_t x, z; // whole units
        int32_t height;
    };
    const Row rows[] = {
        {10, 10, 50 * 32},
        {60, 60, 70 * 32},
        {100, 200, 70 * 32},
        {201, 60, -32},
        {350, 50, 3000 * 32},
        {550, 550, -32},
    };
    const std::vector<uint8_t> own = zone_header({{0, 0, 1000, 1000, 99}}, zones);
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.z);
        object254.inst.position[0] = row.x * 32;
        object254.inst.position[1] = 5000;
        object254.inst.position[2] = row.z * 32;
        EXPECT_EQ(find_object254_zone_height(const_cast<uint8_t *>(own.data())), row.height);
    }
    const std::vector<uint8_t> none = zone_header(zones, {});
    object254.inst.position[0] = object254.inst.position[2] = 10 * 32;
    EXPECT_EQ(find_object254_zone_height(const_cast<uint8_t *>(none.data())), -32);
}
