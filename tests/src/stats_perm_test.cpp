// Level results: the result texts and percentages, the time conversions,
// the awards of a frame and the best time chosen at the level start.
#include "src/beacons.h"
#include "src/stats_perm.h"
#include "src/buildings.h"
#include "src/collectables.h"
#include "src/fades.h"
#include "src/frontend/pfs_handler.h"

#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"

#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Stats : public ::testing::Test {
protected:
    void SetUp() override
    {
        stats_perm_reset();
        master_switch_reset();
        frontend_reset();
        level_table_reset();
        buildings_reset();  // no building another test left, whose model may be gone
        buildingCounters = BuildingCounters{};
        beaconCount = 0;
        tazzo_reset();
        levelno = 3;
        levelKind = 0;
        eepromMode = 0;
    }
};

TEST_F(Stats, TextsAndPercentages)
{
    const struct {
        uint8_t bd, bdTotal, cr, crTotal;
        uint16_t rt, rtTotal;
        uint8_t eeprom;
        const char *bdText, *crText;
        int32_t percent;
    } rows[] = {
        {3, 4, 0, 0, 0, 0, 0, "*** 3 (75%)*", "*** 0 (100%)*", (75 + 100 + 100) / 3},
        {0, 0, 1, 2, 1, 4, 0, "*** 0 (100%)*", "*** 1 (50%)*", (100 + 50 + 25) / 3},
        {0, 0, 1, 2, 1, 4, 1, "*** 0 (100%)*", "*** 1 (50%)*", (100 + 25) / 2},
        {12, 12, 2, 3, 0, 5, 0, "***12 (100%)*", "*** 2 (66%)*", (100 + 66 + 0) / 3},
    };
    for (const auto &row : rows) {
        levelStatusNew = LevelStatus{};
        levelStatusNew.bd = row.bd;
        levelStatusNew.cr = row.cr;
        levelStatusNew.rt = row.rt;
        levelStatusNew.ip = 1250;
        levelStatusNew.tc = 754;
        buildingCounters.buildingTotal = row.bdTotal;
        buildingCounters.bonusItemTotal = row.crTotal;
        beaconCount = row.rtTotal;
        eepromMode = row.eeprom;
        EXPECT_EQ(format_level_stats(), row.percent);
        EXPECT_STREQ(levelStatsText[0], row.bdText);
        EXPECT_STREQ(levelStatsText[1], "***$1250*");
        EXPECT_STREQ(levelStatsText[2], row.crText);
        EXPECT_STREQ(levelStatsText[4], "***01:15.4*");
    }
}

TEST_F(Stats, ResultEntriesBlinkWhenAFigureImproved)
{
    levelStatusOld = LevelStatus{};
    levelStatusOld.bd = 2;
    levelStatusNew = levelStatusOld;
    levelStatusNew.bd = 3;  // improved
    levelStatusNew.ip = 0;  // same
    const struct {
        uint64_t mode, next;
        uint16_t bank1Bd, bank1Ip, bank0Bd, bank0Time;
    } rows[] = {
        {0x80, 0, 0x484, 0x480, 0x484, 0x480},
        {0x4, 0, 0x584, 0x480, 0x584, 0x480},
        {0x80, 0x40, 0x484, 0x480, 0x584, 0x580},
    };
    for (const auto &row : rows) {
        game_mode = row.mode;
        loop_done = row.next;
        format_level_stats();
        EXPECT_EQ(tazzoEntryBank1[14].flags, row.bank1Bd);
        EXPECT_EQ(tazzoEntryBank1[15].flags, row.bank1Ip);
        EXPECT_EQ(tazzoEntryBank0[18].flags, row.bank0Bd);
        EXPECT_EQ(tazzoEntryBank0[22].flags, row.bank0Time);
    }
}

TEST_F(Stats, EachFigureMarksItsOwnEntryInBothBanks)
{
    // bd and rt improved, ip fell, cr the same: 0x484 for the first two,
    // 0x480 for the others, each in its own entry (bank 1: 14 to 17, bank 0:
    // 18 to 21).
    levelStatusOld = LevelStatus{};
    levelStatusOld.bd = 2;
    levelStatusOld.ip = 500;
    levelStatusOld.cr = 1;
    levelStatusOld.rt = 4;
    levelStatusNew = levelStatusOld;
    levelStatusNew.bd = 3;
    levelStatusNew.ip = 400;
    levelStatusNew.rt = 6;
    const int bank1[4] = {14, 15, 16, 17}, bank0[4] = {18, 19, 20, 21};
    const uint16_t flags[4] = {0x484, 0x480, 0x480, 0x484};
    for (int i = 0; i < 4; i++) {
        tazzoEntryBank1[bank1[i]].flags = 0;
        tazzoEntryBank0[bank0[i]].flags = 0;
    }
    game_mode = 0x80;
    loop_done = 0;
    format_level_stats();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(tazzoEntryBank1[bank1[i]].flags, flags[i]) << bank1[i];
        EXPECT_EQ(tazzoEntryBank0[bank0[i]].flags, flags[i]) << bank0[i];
    }
}

TEST_F(Stats, TicksAndTenths)
{
    const struct {
        uint32_t ticks, tenths;
    } rows[] = {{0, 0}, {5, 0}, {6, 1}, {359999, 59999}, {360000, 59999}, {0xFFFFFFFF, 59999}};
    for (const auto &row : rows)
        EXPECT_EQ(ticks_to_time(row.ticks), row.tenths) << row.ticks;
    EXPECT_EQ(time_to_ticks(10), 60u);
    EXPECT_EQ(time_to_ticks(0x10001), 6u);
}

TEST_F(Stats, AwardsOfAFrame)
{
    const struct {
        uint8_t setBefore[4];
        uint16_t rt, cr;
        uint8_t bd;
        uint32_t frames;
        uint16_t demandBefore;
        uint8_t flags[4];
        uint16_t demand;
        int32_t sound;
    } rows[] = {
        // rt and cr in one frame: both flags, award 58 only.
        {{0, 0, 0, 0}, 2, 3, 0, 10, 0, {1, 1, 0, 0}, 0x803A, -1},
        // The last of the three: award 60 with its sound, 59 never shown.
        {{1, 1, 0, 0}, 2, 3, 4, 10, 0, {1, 1, 1, 1}, 0x803C, 198},
        {{0, 0, 0, 0}, 2, 3, 4, 10, 0, {1, 1, 1, 1}, 0x803C, 198},
        // In the first frame the flags change and nothing shows.
        {{0, 0, 0, 0}, 2, 3, 4, 0, 0, {1, 1, 1, 1}, 0, -1},
        // A pop-up already demanded keeps its place; the sound still plays.
        {{1, 1, 0, 0}, 2, 3, 4, 10, 0x8006, {1, 1, 1, 1}, 0x8006, 198},
        // Without the first flag the last two give award 59, not 60.
        {{0, 1, 0, 0}, 0, 3, 4, 10, 0, {0, 1, 1, 0}, 0x803B, -1},
        // Nothing new: nothing shown.
        {{1, 0, 0, 0}, 2, 0, 0, 10, 0, {1, 0, 0, 0}, 0, -1},
    };
    beaconCount = 2;
    // Four counted buildings; the award's recount finds row.bd of them down.
    Model model{};
    model.toughness = 2;
    for (const auto &row : rows) {
        buildings_reset();
        buildingCounters.bonusItemTotal = 3;
        for (int i = 0; i < 4; i++) {
            BuildingState &b = *buildingsEnd++;
            b = BuildingState{};
            b.model = &model;
            b.destroyed = i < row.bd;
        }
        memcpy(levelAwards.flag, row.setBefore, 4);
        levelStatusNew.rt = row.rt;
        levelStatusNew.cr = row.cr;
        levelStatusNew.bd = row.bd;
        levelFrameCount = row.frames;
        tazzo_reset();
        if (row.demandBefore)
            set_tazzo_demand(row.demandBefore);
        SoundRig rig;
        rig.start();
        check_level_awards();
        EXPECT_EQ(0, memcmp(levelAwards.flag, row.flags, 4));
        EXPECT_EQ(0, memcmp(levelAwards.previous, row.setBefore, 4));
        EXPECT_EQ(get_tazzo_demand(), row.demand);
        EXPECT_EQ(rig.busy(), row.sound < 0 ? 0 : 1);
        if (row.sound > 0) {
            EXPECT_EQ(rig.playing(row.sound), 1);
        }
        rig.stop();
    }
}

TEST_F(Stats, LevelStartTakesTheBestTimeOfTheSelector)
{
    const int kBdn = 146;
    const struct {
        uint8_t kind, bdn, state;
        uint16_t tc;
        uint8_t result;
    } rows[] = {
        {1, 6, 3, 101, 2},        // a kind-1 level always uses selector 1
        {2, 6, 5, 114, 4},        // selector 6 is entry 14
        {2, 12, 0, 115, 0xFF},    // selector 12 is entry 15
        {2, 16, 1, 0xFFFF, 0},    // past the table: no best time
        // Every other selector: 0-5, 7-11 and 13 are their own entries, 14 is 6, 15 is 12.
        {2, 0, 1, 100, 0}, {2, 1, 1, 101, 0}, {2, 2, 1, 102, 0}, {2, 3, 1, 103, 0}, {2, 4, 1, 104, 0},
        {2, 5, 1, 105, 0}, {2, 7, 1, 107, 0}, {2, 8, 1, 108, 0}, {2, 9, 1, 109, 0}, {2, 10, 1, 110, 0},
        {2, 11, 1, 111, 0}, {2, 13, 1, 113, 0}, {2, 14, 1, 106, 0}, {2, 15, 1, 112, 0},
        {2, 255, 1, 0xFFFF, 0},
    };
    for (int i = 0; i < 16; i++)
        levelTimes[0][i] = static_cast<uint16_t>(100 + i);
    for (const auto &row : rows) {
        levelKind = row.kind;
        players[0][kBdn + levelno] = row.bdn;
        players[0][PLAYER_LEVEL_STATE + levelno] = row.state;
        levelAwards.flag[0] = 1;
        EXPECT_EQ(init_level_stats(), row.result);
        EXPECT_EQ(levelStatusNew.tc, row.tc);
        EXPECT_EQ(levelStatusNew.bdn, row.bdn);
        EXPECT_EQ(levelStatusNew.coin, row.state & 7);
        EXPECT_EQ(levelAwards.flag[0], 0);
        EXPECT_EQ(levelAwards.completed, row.state >= 1 && row.state <= 5);
    }
    // The current player's record and times, not the first player's.
    playerNumber = 2;
    levelKind = 2;
    players[2][kBdn + levelno] = 3;
    players[2][PLAYER_LEVEL_STATE + levelno] = 4;
    levelTimes[2][3] = 555;
    EXPECT_EQ(init_level_stats(), 3);
    EXPECT_EQ(levelStatusNew.tc, 555u);
    playerNumber = 0;
}

TEST_F(Stats, ACompletedLevelOfAnotherKindRecordsItsCompletionOnce)
{
    // Play modes, state 1..5, a kind other than 1, the start player: the
    // save is pending (and the fade to the world map starts); else nothing.
    const struct {
        uint64_t mode;
        uint8_t kind, state, player, start;
        uint8_t pending;
    } rows[] = {
        {0x4, 2, 3, 0, 0, 1}, {0x100, 8, 1, 0, 0, 1}, {0x4, 2, 5, 0, 0, 1}, {0x4, 1, 3, 0, 0, 0},
        {0x4, 2, 0, 0, 0, 0}, {0x4, 2, 6, 0, 0, 0}, {0x40, 2, 3, 0, 0, 0}, {0x4, 2, 3, 1, 0, 0},
        {0x4, 2, 3, 1, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " kind " << int(row.kind) << " state " << int(row.state));
        SetUp();
        fade_reset();
        game_mode = row.mode;
        levelKind = row.kind;
        players[0][PLAYER_LEVEL_STATE + levelno] = row.state;
        players[1][PLAYER_LEVEL_STATE + levelno] = row.state;
        playerNumberAtStart = row.start;
        playerNumber = row.player;
        init_level_stats();
        EXPECT_EQ(levelAwards.savePending, 0);
        // Two collectables, the second found: its level bit (1) is recorded
        // with the completion, the first's (2) is not.
        collectables = CollectablesState{};
        collectables.count = 2;
        collectables.list[1].found = 1;
        players[row.player][84 + levelno] = 0;
        pauseRequest = 0;
        complete_level_status();
        EXPECT_EQ(test_level_bit(1), row.pending);
        EXPECT_EQ(test_level_bit(2), 0);
        collectables = CollectablesState{};
        EXPECT_EQ(levelAwards.savePending, row.pending);
        // The game pauses and fades to the world map.
        EXPECT_EQ(pauseRequest, row.pending);
        EXPECT_EQ(areWeFading(), row.pending);
        EXPECT_EQ(fade_pending_mode(), row.pending ? 0x4000u : 0u);
        for (int player = 0; player < 4; player++) {
            EXPECT_EQ(saveIt[player], row.pending && player == row.player ? levelno + 1 : 0) << player;
        }
        // The next level start forgets it.
        init_level_stats();
        EXPECT_EQ(levelAwards.savePending, 0);
        saveIt[row.player] = 0;
    }
    playerNumber = 0;
    playerNumberAtStart = 0;
    game_mode = 0;
    pauseRequest = 0;
    fade_reset();
}

TEST_F(Stats, TheOutcomeKeysMarkTheStatisticsComplete)
{
    // Beacons and bonus items at their totals, level bits 2 and 1, and the
    // next count takes every building as down.
    beaconCount = 7;
    buildingCounters.bonusItemTotal = 4;
    Model model{};
    model.toughness = 2;
    model.points = 300;
    buildings_reset();
    for (int i = 0; i < 2; i++) {
        buildingStates[i] = BuildingState{};
        buildingStates[i].model = &model;
    }
    buildingsEnd = buildingStates + 2;
    buildingCounters.bonusItemTotal = 4;
    mark_level_statistics_complete();
    EXPECT_EQ(levelStatusNew.rt, 7);
    EXPECT_EQ(levelStatusNew.cr, 4);
    EXPECT_EQ(players[0][84 + levelno], 0x3);
    count_buildings(0);
    EXPECT_EQ(levelStatusNew.bd, 2);
    EXPECT_EQ(levelStatusNew.ip, 600u);
    count_buildings(0);
    EXPECT_EQ(levelStatusNew.bd, 0);
    buildings_reset();
    beaconCount = 0;
}

TEST_F(Stats, LevelBits)
{
    set_level_bit(1);
    set_level_bit(8);
    EXPECT_EQ(players[0][84 + levelno], 0x81);
    EXPECT_EQ(test_level_bit(1), 1);
    EXPECT_EQ(test_level_bit(2), 0);
    EXPECT_EQ(test_level_bit(8), 1);
    EXPECT_EQ(playerDirty[0], 0x2);
}

TEST_F(Stats, ThePauseResultsWindowOffersItsOwnChoiceAndWaits)
{
    // After an action replay (its two choices offered, the third hidden) the
    // pause's results: the two replay choices hidden (bit 11), the third
    // offered (bit 0), default choice 17, the typing armed, no auto-close.
    TazzoEntry saved[3];
    for (int i = 0; i < 3; i++) {
        TazzoEntry &e = tazzoEntryBank0[actionReplayEntries[i]];
        saved[i] = e;
        e.flags = static_cast<uint16_t>(i < 2 ? 0x1 | 0x4 : 0x800 | 0x4);
    }
    const TazzoWindow window = tazzoWindows[6];
    tazzoWindows[6].autoClose = 3;
    tazzoWindows[6].flags = 0xB14015E8 & ~0x80u;
    tazzoWindows[6].currentEntry = 23;
    // The earlier result takes new's figures; with no buildings the count
    // gives ip and bd 0, and the time is the run's, not the shown one.
    levelStatusNew = LevelStatus{};
    levelStatusNew.ip = 1234;
    levelStatusNew.tc = 5678;
    levelStatusNew.bd = 7;
    levelStatusNew.cr = 3;
    levelStatusNew.coin = 2;
    levelStatusNew.bdn = 5;
    levelStatusNew.rt = 11;
    levelStatusOld = LevelStatus{};
    levelStatusOld.ip = 999;
    levelStatusOld.tc = 888;
    add_elapsed_time(0);
    EXPECT_EQ(levelStatusOld.ip, 0u);
    EXPECT_EQ(levelStatusOld.tc, 5678u);
    EXPECT_EQ(levelStatusOld.bd, 0);
    EXPECT_EQ(levelStatusOld.cr, 3);
    EXPECT_EQ(levelStatusOld.coin, 2);
    EXPECT_EQ(levelStatusOld.bdn, 5);
    EXPECT_EQ(levelStatusOld.rt, 11);
    const uint16_t expected[3] = {0x800 | 0x4, 0x800 | 0x4, 0x1 | 0x4};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(tazzoEntryBank0[actionReplayEntries[i]].flags, expected[i]) << i;
    EXPECT_EQ(tazzoWindows[6].currentEntry, 17);
    EXPECT_EQ(tazzoWindows[6].flags, 0xB14015E8u);
    EXPECT_EQ(tazzoWindows[6].autoClose, 0);
    EXPECT_EQ(get_tazzo_demand(), 0x8006u);
    EXPECT_EQ(pauseRequest, 1);
    pauseRequest = 0;
    tazzoWindows[6] = window;
    for (int i = 0; i < 3; i++)
        tazzoEntryBank0[actionReplayEntries[i]] = saved[i];
}

} // namespace
