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
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// Z takes the next player that owns a row (sound 29) and moves the
// highlight and the colour pair 2 to its rows; when only the current player
// owns rows it stays (sound 208).
TEST_F(BestTimesTest, ZTakesTheNextOwnerOrStaysWithItsOwnSound)
{
    SoundRig rig;
    rig.start();
    levelInfo[kLevel].kind = 2;
    levelTimes[0][vehicleTimeSlot[1]] = 500;
    levelTimes[2][vehicleTimeSlot[1]] = 450;
    best_times_build();
    ASSERT_EQ(bestTimes.rows, 4u);
    padButtonsLast = 0;
    padButtons = 0x0010;  // R
    best_times_refresh();
    EXPECT_EQ(playerNumber, 2);
    EXPECT_EQ(rig.playing(29), 1);
    EXPECT_EQ(rig.playing(208), 0);
    // Rows: player 2 (45.0 s), player 0, then two empty rows.
    const struct {
        int flag;
        int colour;
    } marks[4] = {{4, 2}, {0, 6}, {0, 7}, {0, 7}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(row(i).flags & 4, marks[i].flag) << i;
        EXPECT_EQ(row(i).colour, marks[i].colour) << i;
    }

    levelTimes[2][vehicleTimeSlot[1]] = 0;
    playerNumber = 0;
    best_times_build();
    best_times_refresh();
    EXPECT_EQ(playerNumber, 0);
    EXPECT_EQ(rig.playing(208), 1);
    EXPECT_EQ(rig.playing(29), 1);
    padButtons = 0;
    rig.stop();
}

// The icon drawn is that of the group holding window 22's current entry, at
// (24, 100), each piece after its shadow (2 + pieces to the left and down).
// The two kinds' slots differ in their piece counts, so the rectangles show
// which one was drawn.
TEST_F(BestTimesTest, TheCurrentGroupsVehicleIconIsDrawnAt24By100)
{
    static uint8_t pieces[2][2048];
    levelInfo[kLevel].kind = 2;
    levelTimes[0][vehicleTimeSlot[1]] = 500;
    levelTimes[0][vehicleTimeSlot[2]] = 400;
    best_times_build();
    ASSERT_EQ(bestTimes.rows, 8u);  // groups: vehicle 2, then vehicle 1
    master_switch_reset();
    game_mode = 0x4;
    sprites = SpriteState{};
    sprites.slots[3 + 1] = SpriteSlot{{pieces[0], pieces[1]}, 1, 0, 1.0f, {}};
    sprites.slots[3 + 2] = SpriteSlot{{pieces[0], pieces[1]}, 2, 0, 1.0f, {}};
    sprites.next = 6;
    bestTimes.icons = 3;
    const struct {
        uint16_t current;
        uint32_t pieces;
    } cases[] = {{2, 2}, {3, 2}, {4, 1}, {7, 1}};
    for (const auto &c : cases) {
        tazzoWindows[22].currentEntry = c.current;
        GfxCommand list[128];
        GfxCommand *end = draw_best_times(list);
        std::vector<uint32_t> corners;
        for (GfxCommand *k = list; k < end; k++) {
            if ((k->w0 >> 24) == 0xE4)
                corners.push_back(k->w1);
        }
        ASSERT_EQ(corners.size(), 2 * c.pieces) << c.current;
        const uint32_t o = 2 + c.pieces;
        EXPECT_EQ(corners[0], ((24u - o) * 4) << 12 | (100u + o) * 4) << c.current;
        EXPECT_EQ(corners[1], (24u * 4) << 12 | 100u * 4) << c.current;
    }
    sprites.next = SPRITE_SLOTS;
}

} // namespace
