// Level results: medals from completion shares and times, units and their
// one-star promotions, the vehicle byte and the best times kept.
#include "src/frontend/results.h"

#include "src/beacons.h"
#include "src/buildings.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kMainLevel = 3;
constexpr int kLapLevel = 11;

class ResultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frontend_reset();
        level_table_reset();
        stats_perm_reset();
        sprites.next = SPRITE_SLOTS;  // no pictures are loaded
        memset(&saveRecords, 0, sizeof saveRecords);
        playerNumber = playerNumberAtStart = 0;
        loop_done = 0;
        eepromMode = 0;
        buildingCounters.buildingTotal = 100;
        buildingCounters.bonusItemTotal = 100;
        beaconCount = 100;
    }
    void TearDown() override
    {
        level_table_reset();
        reset_sprites();
    }

    static uint16_t units()
    {
        uint16_t v;
        memcpy(&v, &players[0][PLAYER_UNITS], 2);
        return v;
    }
    static void set_units(uint16_t v) { memcpy(&players[0][PLAYER_UNITS], &v, 2); }
    // The completion share as the level's three counts of 100.
    static void share(uint8_t p)
    {
        levelStatusNew.bd = levelStatusNew.cr = p;
        levelStatusNew.rt = p;
    }
};

TEST_F(ResultsTest, MainLevelMedalsAndUnitsFollowTheShareAndTheOldMedal)
{
    const struct {
        uint8_t state;      // the level's state before
        uint8_t oldCoin;
        uint16_t units;
        uint8_t share;
        uint8_t medal;
        uint16_t unitsAfter;
        uint8_t promotion;
    } rows[] = {
        {8, 0, 0, 85, 1, 4, 0},        // first completion: 3 + medal 1
        {8, 0, 0, 100, 3, 6, 0},
        {8, 0, 0, 90, 2, 5, 0},
        {8, 0, 0, 89, 1, 4, 0},
        {8, 0, 0, 70, 1, 4, 0},
        {8, 0, 0, 69, 5, 3, 0},        // completed without a medal: 0 units for it
        {1, 1, 10, 100, 3, 12, 1},     // 1 -> 3: +2, and a star
        {3, 3, 20, 50, 5, 17, 0},      // 3 -> none: -3
        {1, 1, 353, 90, 2, 360, 1},    // 354 is skipped
        {1, 1, 359, 90, 2, 360, 1},    // 359 still gains
        {1, 1, 360, 100, 3, 360, 0},   // at the top nothing is added
    };
    levelno = kMainLevel;
    levelInfo[kMainLevel].kind = 1;
    for (const auto &row : rows) {
        SetUp();
        levelno = kMainLevel;
        levelInfo[kMainLevel].kind = 1;
        players[0][PLAYER_LEVEL_STATE + kMainLevel] = row.state;
        players[0][PLAYER_STARS] = static_cast<uint8_t>(row.units / 12);
        set_units(row.units);
        levelStatusOld.coin = row.oldCoin;
        share(row.share);
        levelStatusNew.tc = 1234;
        levelPoints = 777;
        uint8_t promotion = 9;
        EXPECT_EQ(results_compute(&promotion, 1, 1), row.medal) << int(row.share);
        EXPECT_EQ(units(), row.unitsAfter) << int(row.share);
        EXPECT_EQ(promotion, row.promotion) << int(row.share);
        EXPECT_EQ(players[0][PLAYER_STARS], row.units / 12 + row.promotion);
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + kMainLevel], row.medal);
        uint32_t points;
        memcpy(&points, &players[0][PLAYER_LEVEL_POINTS], 4);
        EXPECT_EQ(points, 777u);
        // The main levels' vehicle byte stays; their time goes to entry 1
        // and, on the first completion, to entry 0.
        EXPECT_EQ(players[0][PLAYER_LEVEL_VEHICLE + kMainLevel], 0);
        EXPECT_EQ(levelTimes[0][1], 1234);
        EXPECT_EQ(levelTimes[0][0], row.state == 8 ? 1234 : 0);
    }
}

TEST_F(ResultsTest, OnlyAStoredWinChangesTheRecord)
{
    const struct {
        int32_t won, store;
        uint8_t medal;
    } rows[] = {{1, 0, 2}, {0, 1, 0}, {0, 0, 2}};
    for (const auto &row : rows) {
        SetUp();
        levelno = kMainLevel;
        levelInfo[kMainLevel].kind = 1;
        players[0][PLAYER_LEVEL_STATE + kMainLevel] = 8;
        share(100);
        levelStatusNew.coin = 2;
        uint8_t promotion = 9;
        EXPECT_EQ(results_compute(&promotion, row.won, row.store), row.medal);
        EXPECT_EQ(promotion, 0);
        EXPECT_EQ(units(), 0);
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + kMainLevel], 8);
        EXPECT_EQ(levelTimes[0][1], 0);
        EXPECT_STREQ(tazzoEntryBank1[RESULTS_NAME_ENTRY].text, levelNames[kMainLevel]);
    }
}

TEST_F(ResultsTest, TimedResultsKeepTheBetterTimeAndTheVehicleByte)
{
    const struct {
        uint8_t kind;
        uint32_t oldTc, newTc;
        uint8_t oldCoin;
        uint16_t vehicleEntry;   // the chosen vehicle's entry before
        uint8_t medal;
        uint32_t shownTc;
        uint16_t vehicleEntryAfter;
        uint8_t bdnAfter;
        uint8_t vehicleByte;
        uint16_t style;
    } rows[] = {
        // Faster: the new time, its medal, the chosen vehicle recorded.
        {2, 500, 300, 1, 0, 3, 300, 300, 3, 3, 1412},
        // Slower: the old time and medal under the old vehicle; the chosen
        // vehicle's own entry takes the time when empty or slower.
        {2, 500, 600, 1, 0, 1, 500, 600, 7, 7, 1152},
        {2, 500, 600, 1, 550, 1, 500, 550, 7, 7, 1152},
        {2, 500, 600, 1, 650, 1, 500, 600, 7, 7, 1152},
        // Timed main level: vehicle 0, the byte untouched.
        {128, 500, 300, 1, 0, 3, 300, 0, 0, 7, 1412},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = kLapLevel;
        levelInfo[kLapLevel].kind = row.kind;
        levelInfo[kLapLevel].limits[0] = 100;
        levelInfo[kLapLevel].limits[1] = 400;
        levelInfo[kLapLevel].limits[2] = 450;
        levelInfo[kLapLevel].limits[3] = 900;
        players[0][PLAYER_LEVEL_STATE + kLapLevel] = 1;
        players[0][PLAYER_LEVEL_VEHICLE + kLapLevel] = 7;
        chosenDiggerKind = 3;
        levelTimes[0][vehicleTimeSlot[3]] = row.vehicleEntry;
        levelStatusOld.tc = row.oldTc;
        levelStatusOld.coin = row.oldCoin;
        levelStatusNew.tc = row.newTc;
        levelStatusNew.coin = row.oldCoin;
        levelStatusNew.bdn = 7;
        uint8_t promotion = 0;
        EXPECT_EQ(results_compute(&promotion, 1, 1), row.medal) << row.newTc;
        EXPECT_EQ(levelStatusNew.tc, row.shownTc) << row.newTc;
        EXPECT_EQ(levelStatusNew.bdn, row.bdnAfter) << row.newTc;
        EXPECT_EQ(levelTimes[0][vehicleTimeSlot[row.bdnAfter]], row.shownTc) << row.newTc;
        if (row.bdnAfter != 3) {
            EXPECT_EQ(levelTimes[0][vehicleTimeSlot[3]], row.vehicleEntryAfter) << row.newTc;
        }
        EXPECT_EQ(players[0][PLAYER_LEVEL_VEHICLE + kLapLevel], row.vehicleByte) << row.newTc;
        EXPECT_EQ(results.timeStyle, row.style) << row.newTc;
        EXPECT_EQ(results.iconSet, 34 + row.bdnAfter) << row.newTc;  // the best vehicle's icon
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + kLapLevel], row.medal);
    }
}

TEST_F(ResultsTest, TheTimeLineShowsTheKeptTime)
{
    levelno = kLapLevel;
    levelInfo[kLapLevel].kind = 2;
    levelStatusOld.tc = 754;
    levelStatusNew.tc = 900;
    uint8_t promotion = 0;
    results_compute(&promotion, 1, 0);
    EXPECT_STREQ(tazzoEntryBank1[RESULTS_TIME_ENTRY].text, "****01:15.4*");
}

TEST_F(ResultsTest, AVehicleByteFromASaveGivesNoEntryAndNoIcon)
{
    levelno = kLapLevel;
    levelInfo[kLapLevel].kind = 2;
    chosenDiggerKind = 200;
    levelStatusOld.tc = 500;
    levelStatusNew.tc = 300;
    uint16_t before[LEVEL_TIMES_ENTRIES];
    memcpy(before, levelTimes[0], sizeof before);
    uint8_t promotion = 0;
    results_compute(&promotion, 1, 1);
    EXPECT_EQ(memcmp(before, levelTimes[0], sizeof before), 0);
    EXPECT_EQ(results.iconSet, 0);
}

// Kinds 6 and 12 name entries 14 and 15, the block's check halves: a result
// in one of them keeps no time and leaves the check bytes alone, while its
// neighbours' entries take theirs.
TEST_F(ResultsTest, NoVehicleWritesTheTimesCheckHalves)
{
    const struct {
        uint8_t kind;
        int entry;  // the entry written, -1 none
    } rows[] = {{5, 5}, {6, -1}, {12, -1}, {13, 13}, {14, 6}, {15, 12}, {16, 10}, {17, -1}};
    for (const auto &row : rows) {
        SetUp();
        levelno = kLapLevel;
        levelInfo[kLapLevel].kind = 2;
        chosenDiggerKind = row.kind;
        levelTimes[0][14] = 0xA5A5;
        levelTimes[0][15] = 0x5A5A;
        levelStatusOld.tc = 500;
        levelStatusNew.tc = 300;
        uint8_t promotion = 0;
        results_compute(&promotion, 1, 1);
        EXPECT_EQ(levelTimes[0][14], 0xA5A5) << int(row.kind);
        EXPECT_EQ(levelTimes[0][15], 0x5A5A) << int(row.kind);
        for (int e = 0; e < 14; e++)
            EXPECT_EQ(levelTimes[0][e], e == row.entry ? 300 : 0) << int(row.kind) << " entry " << e;
    }
}

} // namespace

TEST_F(ResultsTest, TheWindowsColourPairColoursItsNameAndTimeLines)
{
    // Pair 1 for an earlier result viewed or a first completion, 0 for a
    // faster time, 2 for a time not faster; 3 for a player other than the
    // one who started.
    const struct {
        uint8_t player;
        uint64_t mode;
        uint8_t state;   // the level's state before (0 never completed)
        uint32_t oldTc, newTc;
        uint8_t pair;
    } rows[] = {
        {0, 0x8000000, 2, 500, 300, 0},
        {0, 0x8000000, 2, 500, 700, 2},
        {0, 0x8000000, 2, 500, 500, 2},
        {0, 0x80, 2, 500, 300, 1},
        {0, 0x8000000, 0, 500, 300, 1},
        {2, 0x8000000, 2, 500, 300, 3},
        {2, 0x80, 0, 500, 700, 3},
    };
    for (const auto &row : rows) {
        SetUp();
        tazzoEntryBank1[RESULTS_NAME_ENTRY].colour = tazzoEntryBank1[RESULTS_NAME_ENTRY].cursorColour = 9;
        tazzoEntryBank1[RESULTS_TIME_ENTRY].colour = tazzoEntryBank1[RESULTS_TIME_ENTRY].cursorColour = 9;
        playerNumber = row.player;
        playerNumberAtStart = 0;
        loop_done = row.mode;
        levelno = kLapLevel;
        levelInfo[kLapLevel].kind = 2;
        players[row.player][PLAYER_LEVEL_STATE + kLapLevel] = row.state;
        levelStatusOld.tc = row.oldTc;
        levelStatusNew.tc = row.newTc;
        uint8_t promotion = 0;
        results_compute(&promotion, 1, 0);
        for (uint16_t entry : {RESULTS_NAME_ENTRY, RESULTS_TIME_ENTRY}) {
            SCOPED_TRACE(entry);
            EXPECT_EQ(tazzoEntryBank1[entry].colour, row.pair) << row.player << " " << row.newTc;
            EXPECT_EQ(tazzoEntryBank1[entry].cursorColour, row.pair) << row.player << " " << row.newTc;
        }
    }
    for (uint16_t entry : {RESULTS_NAME_ENTRY, RESULTS_TIME_ENTRY})
        tazzoEntryBank1[entry].colour = tazzoEntryBank1[entry].cursorColour = 0;
}
