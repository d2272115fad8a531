// Hidden collectables: the reach (75 finds, 76 does not), the level flags
// by index, restoring and recording them, the found routes the map reads and
// the burst a find throws.
#include "src/collectables.h"

#include "src/debris.h"
#include "src/digger_modules.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <gtest/gtest.h>

namespace {

class Collectables : public testing::Test {
protected:
    void SetUp() override
    {
        collectables = CollectablesState{};
        playerNumber = playerNumberAtStart = 0;
        levelno = 9;
        levelKind = 1;
        game_mode = MODE_PLAY;
        paused = 1; // no hint demands
        bits() = 0;
        players[0][PLAYER_LEVEL_STATE + 9] = 0;
        reset_debris();
        place(0, 0, 0, 0);
        place(1, 0, 0, 1000);
        collectables.count = 2;
    }
    void TearDown() override
    {
        collectables = CollectablesState{};
        paused = 0;
        bits() = 0;
        reset_debris();
        playerX = playerY = playerZ = 0;
        levelno = 0;
        levelKind = 0;
        game_mode = 0;
    }
    static uint8_t &bits() { return players[0][PLAYER_LEVEL_BITS + 9]; }
    static void place(int i, int32_t x, int32_t y, int32_t z)
    {
        Collectable &c = collectables.list[i];
        c = Collectable{};
        c.x = x * 32;
        c.y = y * 32;
        c.z = z * 32;
    }
    static void stand(int32_t x, int32_t y, int32_t z)
    {
        playerX = x * 32;
        playerY = y * 32;
        playerZ = z * 32;
    }
};

TEST_F(Collectables, FoundWithinSeventyFiveUnits)
{
    struct Case {
        int32_t x, y, z;
        int16_t found;
    } cases[] = {{0, 0, 75, 1}, {0, 0, 76, 0}, {0, 75, 0, 1}, {-76, 0, 0, 0}, {45, 0, 60, 1}, {46, 0, 61, 0}};
    for (const Case &c : cases) {
        SetUp();
        stand(c.x, c.y, c.z);
        update_collectables();
        EXPECT_EQ(collectables.list[0].found, c.found) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(collectables.list[1].found, 0);
    }
}

TEST_F(Collectables, AFindThrowsAColumnOfTwentyFourPieces)
{
    place(0, 100, 20, 300);
    stand(100, 20, 300);
    update_collectables();
    int busy = 0;
    for (int k = 0; k < DEBRIS_SLOTS; k++) {
        const DebrisPiece &d = debrisSlots[k];
        if (d.free)
            continue;
        EXPECT_EQ(d.x, 100 * 32 * 2048);
        EXPECT_EQ(d.y, (20 + 10 * d.delay) * 32 * 2048);
        EXPECT_EQ(d.scale, 50000 + 14000 * d.delay);
        EXPECT_EQ(d.kind, 21);
        EXPECT_EQ(d.floor, -65536000);
        EXPECT_EQ(d.damageRadius, 0);
        busy++;
    }
    EXPECT_EQ(busy, 24);
    // Found once: standing there again throws nothing more.
    reset_debris();
    update_collectables();
    for (const DebrisPiece &d : debrisSlots)
        EXPECT_TRUE(d.free);
}

TEST_F(Collectables, IndexZeroKeepsFlagTwoAndIndexOneFlagOne)
{
    struct Case {
        int16_t found0, found1;
        uint8_t bits;
    } cases[] = {{1, 0, 0x02}, {0, 1, 0x01}, {1, 1, 0x03}, {0, 0, 0x00}};
    for (const Case &c : cases) {
        bits() = 0;
        collectables.list[0].found = c.found0;
        collectables.list[1].found = c.found1;
        record_collectables_found();
        EXPECT_EQ(bits(), c.bits);
        collectables.list[0].found = collectables.list[1].found = 7;
        restore_collectables_found();
        EXPECT_EQ(collectables.list[0].found, c.found0);
        EXPECT_EQ(collectables.list[1].found, c.found1);
    }
    // One collectable: it keeps flag 1.
    collectables.count = 1;
    bits() = 0;
    collectables.list[0].found = 1;
    record_collectables_found();
    EXPECT_EQ(bits(), 0x01);
}

TEST_F(Collectables, TheFoundRoutesCountTheLevelsFlags)
{
    struct Case {
        int32_t level;
        uint8_t bits;
        uint8_t answer;
    } cases[] = {
        {9, 0x00, 0}, {9, 0x01, 1}, {9, 0x02, 1}, {9, 0x03, 2}, {9, 0x04, 0}, // two routes
        {5, 0x01, 1}, {5, 0x02, 0},                                            // one route: bit 0 alone
        {0, 0x03, 255},                                                        // none
    };
    for (const Case &c : cases) {
        levelno = c.level;
        players[0][PLAYER_LEVEL_BITS + c.level] = c.bits;
        EXPECT_EQ(level_collectables_found(), c.answer) << c.level << " " << int(c.bits);
        players[0][PLAYER_LEVEL_BITS + c.level] = 0;
    }
}

TEST_F(Collectables, OnACompletedLevelOfAnotherKindAFindEndsTheVisit)
{
    levelKind = 2;
    players[0][PLAYER_LEVEL_STATE + 9] = 3;
    pauseRequest = 0;
    stand(0, 0, 0);
    update_collectables();
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(bits(), 0x02); // recorded at once
    players[0][PLAYER_LEVEL_STATE + 9] = 0;
    pauseRequest = 0;
}

} // namespace
