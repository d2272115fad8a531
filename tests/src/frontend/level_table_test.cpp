// The level table's run-time kinds, its medal rule and spot checks of the
// columns against the shipped table.
#include "src/frontend/level_table.h"

#include "src/frontend/frontend.h"
#include "src/master_switch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Both the kind updates and the tests work on the one global levelInfo table, so each test starts
// from a reset table and front end. The digest test depends on this too, because the kind column,
// which changes at run time, is part of its first group.
class LevelTable : public testing::Test {
protected:
    void SetUp() override
    {
        level_table_reset();
        frontend_reset();
        // Set after the resets so that neither can overwrite it. It matches players[1], where the
        // kind test writes its game state.
        playerNumber = 1;
    }
    // Puts back any kinds a test changed, so later tests in the same process don't inherit them.
    void TearDown() override { level_table_reset(); }

    static int count_kind(uint8_t kind)
    {
        int n = 0;
        // The comparison binds tighter than +=, so each matching row adds 1.
        for (const LevelInfo &info : levelInfo)
            n += info.kind == kind;
        return n;
    }
};

struct KindCase {
    uint8_t state;
    uint64_t loop_done;
    int main_rows;   // rows reading 1
    int timed_rows;  // rows reading 128
};

// The timed form needs both state 11 or later and the 0x4000 bit in loop_done: state 10 with the
// bit stays at 24 rows of kind 1, and so does state 11 with only 0x2000.
TEST_F(LevelTable, MainLevelsTakeTheirTimedFormOnTheWorldMapFromState11)
{
    const KindCase cases[] = {
        {10, 0x4000, 24, 0}, {10, 0, 24, 0}, {11, 0x4000, 0, 24}, {11, 0x2000, 24, 0}, {13, 0x4000, 0, 24},
    };
    for (const KindCase &c : cases) {
        // The state is cast to int because a uint8_t would be streamed as a character. loop_done
        // prints in decimal, so 0x4000 shows as 16384.
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " loop_done " << c.loop_done);
        // From either form, with the other kinds as shipped.
        for (uint8_t start : {uint8_t{1}, uint8_t{128}}) {
            // Undoes the previous pass. The loop below looks for kind 1, and would find none if
            // the last call had left those rows at 128.
            level_table_reset();
            for (LevelInfo &info : levelInfo)
                if (info.kind == 1)
                    info.kind = start;
            players[1][PLAYER_GAME_STATE] = c.state;
            loop_done = c.loop_done;
            set_level_kinds_by_game_state();
            EXPECT_EQ(count_kind(1), c.main_rows);
            EXPECT_EQ(count_kind(128), c.timed_rows);
            // These counts are the same in every case, since the call may only switch rows between
            // 1 and 128. With the 24 main rows they add up to 60.
            EXPECT_EQ(count_kind(2), 12);
            EXPECT_EQ(count_kind(4), 13);
            EXPECT_EQ(count_kind(8), 1);
            EXPECT_EQ(count_kind(16), 1);
            EXPECT_EQ(count_kind(32), 7);
            EXPECT_EQ(count_kind(64), 2);
        }
    }
}

struct MedalCase {
    int32_t level;
    uint32_t tenths;
    uint8_t state;
    uint8_t medal;
};

// Medal 4 also depends on the state: 140 tenths on level 0 gives 4 in state 12 but 3 in state 11.
// One tenth past a limit drops to the next medal, and 401 gives 5. Levels -1 and 60 lie outside
// the table and also give 5, even with a quick time.
TEST_F(LevelTable, EachLimitEarnsItsMedalInclusively)
{
    // Level 0: 140 / 250 / 300 / 400.
    const MedalCase cases[] = {
        {0, 140, 12, 4}, {0, 140, 11, 3}, {0, 141, 12, 3}, {0, 250, 12, 3}, {0, 251, 12, 2},
        {0, 300, 12, 2}, {0, 301, 12, 1}, {0, 400, 12, 1}, {0, 401, 12, 5}, {0, 0, 0, 3},
        {47, 210, 13, 4}, {47, 2401, 13, 5}, {60, 10, 13, 5}, {-1, 10, 13, 5},
    };
    for (const MedalCase &c : cases)
        EXPECT_EQ(medal_for_time(c.level, c.tenths, c.state), c.medal)
            << c.level << " " << c.tenths << " " << int(c.state);
}

// A failure here names the exact row and column, while the digest test below can only name a group
// of columns.
TEST_F(LevelTable, TheColumnsHoldTheShippedValues)
{
    const LevelInfo &lap = levelInfo[47];
    EXPECT_EQ(lap.lapArea[2], 10000);
    EXPECT_EQ(lap.lapArea[3], 8000);
    EXPECT_EQ(lap.startLine[3], 2700);
    EXPECT_EQ(lap.boxOrder[0], 1);
    EXPECT_EQ(levelInfo[0].lapArea[1], 400);
    EXPECT_EQ(levelInfo[0].boxOrder[0], 2);
    EXPECT_EQ(levelInfo[1].lapArea[2], 0);
    EXPECT_EQ(levelInfo[0].heightBand[0], 140);
    EXPECT_EQ(levelInfo[19].heightBand[1], 800);
    EXPECT_EQ(levelInfo[50].heightBand[1], 320);
    EXPECT_EQ(levelInfo[51].heightBand[1], 0);
    EXPECT_EQ(levelInfo[54].fallHeight, 260);
    EXPECT_EQ(levelInfo[53].fallHeight, -32768);
    EXPECT_EQ(levelInfo[29].reserved1[1], 620);
    EXPECT_EQ(levelInfo[26].object254Start[2], 2812);
    EXPECT_EQ(levelInfo[13].object254Start[2], 11650);
    EXPECT_EQ(levelInfo[59].object254Start[1], 500);
    EXPECT_EQ(levelInfo[11].cameraPullBackRadius, 100);
    EXPECT_EQ(levelInfo[9].cameraPullBackMax, 425);
    EXPECT_EQ(levelInfo[53].cameraPullBack, 1);
    EXPECT_EQ(levelInfo[54].cameraPullBack, 0);
    int pull_back = 0, lap_rows = 0, falls = 0;
    for (const LevelInfo &info : levelInfo) {
        pull_back += info.cameraPullBack;
        lap_rows += info.lapArea[3] != 0;
        // -32768 marks a row without a fall height. The total of 1 together with the check on row
        // 54 means no other row has one.
        falls += info.fallHeight != -32768;
    }
    EXPECT_EQ(pull_back, 9);
    EXPECT_EQ(lap_rows, 16);
    EXPECT_EQ(falls, 1);
}

// Every column of every row, folded level by level; the digests were worked
// from the shipped table independently of this code.
TEST_F(LevelTable, EveryColumnFoldsToTheShippedTablesDigest)
{
    using Fields = std::vector<int64_t>;
    struct Group {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers. The order in
        // which each lists its fields is part of the digest.
        Fields (*fields)(const LevelInfo &);
        uint64_t digest;
    } groups[] = {
        {"kind, stage, vehicle mask, count",
         [](const LevelInfo &r) { return Fields{r.kind, r.stage, r.vehicleMask, r.count}; }, 0xB968F497AEFC926BULL},
        {"limits",
         [](const LevelInfo &r) { return Fields{r.limits[0], r.limits[1], r.limits[2], r.limits[3]}; },
         0x9E07EE8897C4F812ULL},
        {"lap data",
         [](const LevelInfo &r) {
             Fields f;
             for (int i = 0; i < 4; i++)
                 f.push_back(r.lapArea[i]);
             for (int i = 0; i < 4; i++)
                 f.push_back(r.startLine[i]);
             for (int i = 0; i < 4; i++)
                 f.push_back(r.boxOrder[i]);
             return f;
         },
         0x85278B58C5D69B3BULL},
        {"height band, reserved pair, fall height",
         [](const LevelInfo &r) {
             return Fields{r.heightBand[0], r.heightBand[1], r.reserved1[0], r.reserved1[1], r.fallHeight};
         },
         0x102C954E4A6B0828ULL},
        {"object 254 start",
         [](const LevelInfo &r) { return Fields{r.object254Start[0], r.object254Start[1], r.object254Start[2]}; },
         0x23D8BE33D5260DB2ULL},
        {"camera pull-back",
         [](const LevelInfo &r) {
             return Fields{r.cameraPullBack, r.cameraPullBackMax, r.cameraPullBackStep, r.cameraPullBackRadius};
         },
         0xC20807B017F7315DULL},
    };
    for (const Group &g : groups) {
        // Restarts for each group, so a wrong value fails only the group that holds it.
        uint64_t h = 0;
        for (const LevelInfo &info : levelInfo)
            for (int64_t v : g.fields(info))
                h = h * 1000003u + (uint64_t)v;
        EXPECT_EQ(h, g.digest) << g.what;
    }
}

} // namespace
