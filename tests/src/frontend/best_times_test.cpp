// Best times: the groups and their ranked rows, the timed main levels' one
// group, and Z/R stepping through the players.
#include "src/frontend/best_times.h"

#include "port/host/pool.h"
#include "src/controller.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"
#include "src/tazzo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kLevel = 11;

class BestTimesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        best_times_reset();
        level_table_reset();
        memset(&saveRecords, 0, sizeof saveRecords);
        levelno = kLevel;
        playerNumber = playerNumberAtStart = 0;
        sprites.next = SPRITE_SLOTS;  // no pictures are loaded
        for (int p = 0; p < 4; p++) {
            playerSlotState[p] = 1;
            saveIt[p] = 1;  // a save pending: the times in memory are used
            players[p][PLAYER_LEVEL_STATE + kLevel] = 1;
            memcpy(players[p], "PLAYERX", 8);
            players[p][6] = static_cast<uint8_t>('0' + p);
        }
        uint32_t mask = 0x1063E;
        memcpy(&players[0][PLAYER_VEHICLE_MASK], &mask, 4);
    }
    void TearDown() override
    {
        sprites.next = 0;
        memset(saveIt, 0, 4);
        memset(playerSlotState, 0, 4);
        level_table_reset();
    }
    static const TazzoEntry &row(int i) { return tazzo_dynamic_entries()[i]; }
};

TEST_F(BestTimesTest, NoTimeOfTheStartPlayerGivesNoRows)
{
    levelInfo[kLevel].kind = 2;
    levelTimes[1][vehicleTimeSlot[1]] = 300;
    best_times_build();
    EXPECT_EQ(bestTimes.rows, 0u);
    EXPECT_EQ(tazzoWindows[22].entryCount, 0);
}

TEST_F(BestTimesTest, GroupsAreRankedRowsOrderedByTheirBestTime)
{
    levelInfo[kLevel].kind = 2;
    // Vehicle 1: players 0 and 2; vehicle 2: players 0, 1 and 3, faster.
    levelTimes[0][vehicleTimeSlot[1]] = 500;
    levelTimes[2][vehicleTimeSlot[1]] = 450;
    levelTimes[0][vehicleTimeSlot[2]] = 400;
    levelTimes[1][vehicleTimeSlot[2]] = 300;
    levelTimes[3][vehicleTimeSlot[2]] = 400;
    best_times_build();
    ASSERT_EQ(bestTimes.rows, 8u);
    EXPECT_EQ(bestTimes.groups[0], 2);
    EXPECT_EQ(bestTimes.groups[1], 1);
    const uint8_t owners[8] = {1, 0, 3, 4, 2, 0, 4, 4};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(bestTimes.owners[i], owners[i]) << i;
    EXPECT_STREQ(row(0).text, "1ST PLAYER1 00:30.0");
    EXPECT_STREQ(row(1).text, "2ND PLAYER0 00:40.0");
    EXPECT_STREQ(row(5).text, "2ND PLAYER0 00:50.0");
    EXPECT_EQ(row(3).text, nullptr);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(row(i).y, 17 * (i % 4) + 100 * (i / 4)) << i;
        EXPECT_EQ(row(i).flags & 1, i % 4 == 2 ? 1 : 0) << i;
        EXPECT_EQ((row(i).flags & 4) != 0, owners[i] == 0) << i;
        EXPECT_EQ(row(i).colour, owners[i] == 0 ? 6 : 7) << i;
        EXPECT_EQ(row(i).sound, 30);
    }
    EXPECT_EQ(tazzoWindows[22].entryCount, 8);
    EXPECT_EQ(tazzoWindows[22].currentEntry, 2);
}

TEST_F(BestTimesTest, ATimedMainLevelListsVehicleZeroForStateElevenOn)
{
    levelInfo[kLevel].kind = 128;
    const uint8_t states[4] = {11, 10, 12, 13};
    for (int p = 0; p < 4; p++) {
        players[p][PLAYER_GAME_STATE] = states[p];
        levelTimes[p][vehicleTimeSlot[0]] = static_cast<uint16_t>(600 - 100 * p);
        levelTimes[p][vehicleTimeSlot[1]] = 100;
    }
    best_times_build();
    ASSERT_EQ(bestTimes.rows, 4u);
    EXPECT_EQ(bestTimes.groups[0], 0);
    const uint8_t owners[4] = {3, 2, 0, 4};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(bestTimes.owners[i], owners[i]) << i;
    EXPECT_EQ(tazzoWindows[22].entryCount, 5);
    EXPECT_EQ(row(4).icon, 13);
    EXPECT_EQ(bestTimes.icons, SPRITE_NONE);
}

TEST_F(BestTimesTest, ZOrRWithNoOwnerStepsThroughEveryPlayer)
{
    levelInfo[kLevel].kind = 2;
    best_times_build();
    padButtonsLast = 0;
    padButtons = 0x2000;  // Z
    for (int step = 1; step <= 4; step++) {
        best_times_refresh();
        EXPECT_EQ(playerNumber, step % 4) << step;
    }
    padButtons = 0;
}

} // namespace
