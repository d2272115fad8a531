// The game-state machine: how far a state moves in one call, the -C flag,
// the side effects of states 9, 11 and 12, and the dispatch by state.
#include "src/academy.h"
#include "src/frontend/pfs_handler.h"

#include "src/boot.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "port/host/overlay.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/sequences.h"
#include "src/placeholder_data.h"
#include "src/frontend/backdrop.h"
#include "src/tazzo.h"

#include "support/music_rig.h"
#include "support/rom_loads.h"
#include "support/synthetic_rom.h"
#include "support/seq_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class Academy : public ::testing::Test {
protected:
    void SetUp() override
    {
        overlay_reset();
        // The synthetic image is the ROM: the front end's members load from
        // their range, as the program's start sets it.
        rom_loads_start(synthetic_rom_copy());
        overlay_set_rom_range(OVERLAY_ROM_START, OVERLAY_ROM_END);
        master_switch_reset();
        frontend_reset();
        level_table_reset();
        boot_reset();
        sequences_reset();
        for (LevelInfo &row : levelInfo) {
            row.kind = 0;
            row.stage = 0;
        }
        levelInfo[3] = LevelInfo{};
        levelInfo[3].kind = 1;
        levelInfo[3].stage = 1;
        levelInfo[4].kind = 1;
        levelInfo[4].stage = 2;
    }
    void TearDown() override
    {
        rom_loads_stop();
        overlay_reset();
    }

    void stars(uint16_t value) { memcpy(&players[0][PLAYER_UNITS], &value, 2); }
    uint16_t stars()
    {
        uint16_t v;
        memcpy(&v, &players[0][PLAYER_UNITS], 2);
        return v;
    }
};

TEST_F(Academy, StatesMoveAsFarAsTheirConditionsAllow)
{
    const struct {
        uint8_t from;
        uint16_t stars;
        uint8_t tokens, level3, level4, level49, level50;
        int c;
        uint8_t saveIt;
        uint8_t to;
        uint16_t starsAfter;
        int tallies, regrades;
    } rows[] = {
        // The last kind-1 level of state 1 done: on through 2..5, held at 6.
        {1, 0, 0x3F, 2, 5, 1, 0, 0, 0, 6, 0, 0, 0},
        {1, 0, 0x3F, 0, 5, 1, 0, 0, 0, 1, 0, 0, 0},
        // Level states 6 and 8 are not completions.
        {1, 0, 0x3F, 6, 5, 1, 0, 0, 0, 1, 0, 0, 0},
        {1, 0, 0x3F, 8, 5, 1, 0, 0, 0, 1, 0, 0, 0},
        {4, 0, 0x1F, 2, 5, 1, 0, 0, 0, 4, 0, 0, 0},
        {8, 221, 0, 0, 0, 0, 0, 0, 0, 8, 221, 0, 0},
        {8, 240, 0, 0, 0, 0, 0, 0, 0, 10, 240, 1, 0},
        // State 9 with 240 stops at 10 in this call.
        {9, 240, 0, 0, 0, 0, 0, 0, 0, 10, 240, 1, 0},
        {9, 233, 0, 0, 0, 0, 0, 0, 0, 9, 233, 0, 0},
        // State 11 regrades, moves to 12 and is held there (300 stars).
        {11, 300, 0, 0, 0, 0, 0, 0, 0, 12, 300, 0, 1},
        {11, 296, 0, 0, 0, 0, 0, 0, 0, 11, 296, 0, 0},
        // State 12 with 354 ends at 13 with 360.
        {12, 354, 0, 0, 0, 0, 0, 0, 0, 13, 360, 0, 0},
        {12, 353, 0, 0, 0, 0, 0, 0, 0, 12, 353, 0, 0},
        {13, 999, 0, 0, 0, 0, 0, 0, 0, 13, 999, 0, 0},
        // -C: one state per saved return, whatever the condition.
        {5, 0, 0, 0, 0, 0, 0, 1, 1, 6, 0, 0, 0},
        {5, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 0},
        {9, 0, 0, 0, 0, 0, 0, 1, 1, 10, 0, 1, 0},
        {12, 0, 0, 0, 0, 0, 0, 1, 0, 12, 360, 0, 0},
        // A state from a save past the last holds.
        {20, 400, 0, 0, 0, 0, 0, 0, 0, 20, 400, 0, 0},
        {255, 400, 0, 0, 0, 0, 0, 0, 0, 255, 400, 0, 0},
    };
    for (const auto &row : rows) {
        players[0][PLAYER_GAME_STATE] = row.from;
        stars(row.stars);
        players[0][PLAYER_TOKENS] = row.tokens;
        players[0][PLAYER_LEVEL_STATE + 3] = row.level3;
        players[0][PLAYER_LEVEL_STATE + 4] = row.level4;
        players[0][PLAYER_LEVEL_STATE + 49] = row.level49;
        players[0][PLAYER_LEVEL_STATE + 50] = row.level50;
        bootFlags.C = row.c;
        saveIt[0] = row.saveIt;
        levelno = 5;
        int32_t moved = -1;
        EXPECT_TRUE(rom_loads_run([&] { moved = switch_game_state(); }));
        EXPECT_EQ(moved, row.to != row.from) << int(row.from);
        EXPECT_EQ(players[0][PLAYER_GAME_STATE], row.to) << int(row.from);
        EXPECT_EQ(stars(), row.starsAfter) << int(row.from);
        // Either regrading leaves levelno at 0.
        EXPECT_EQ(levelno == 0, row.tallies + row.regrades > 0) << int(row.from);
    }
}

TEST_F(Academy, DispatchByState)
{
    const struct {
        uint8_t state;
        uint64_t mode;
        int32_t sequenceLevel;
    } rows[] = {
        {1, 0, 0}, {2, 0x4000, 0}, {5, 0x100000000000ull, 49}, {7, 0x100000000000ull, 38},
        {8, 0, 0}, {9, 0x100000000000ull, 38}, {10, 0x4000000000000ull, 0}, {12, 0x4000, 0}, {13, 0, 0},
    };
    for (const auto &row : rows) {
        sequences_reset();
        loop_done = 0;
        players[0][PLAYER_GAME_STATE] = row.state;
        dispatch_level_kind();
        EXPECT_EQ(loop_done, row.mode) << int(row.state);
        EXPECT_EQ(sequenceState.level, row.sequenceLevel) << int(row.state);
    }
}

TEST_F(Academy, AModesFirstFrameStartsTheStatesTuneOverTheStack)
{
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    const struct {
        uint8_t state;
        uint32_t frame;
        uint8_t tune;  // playing afterwards (9 was, pushed over 5)
    } rows[] = {{4, 0, 37}, {11, 0, 26}, {6, 0, 27}, {4, 1, 9}, {4, 30, 9}};
    for (const auto &row : rows) {
        MusicRig rig;
        rig.start_music();
        play_tune(5);
        push_tune(9);
        for (int i = 0; i < 10 && music_stack_depth() == 0; i++) {
            rig.frame(736);
            music_after_frame();
        }
        ASSERT_EQ(current_tune(), 9);
        players[0][PLAYER_GAME_STATE] = row.state;
        modeFrameCount = row.frame;
        start_level_tune();
        EXPECT_EQ(current_tune(), row.tune) << int(row.state) << " " << row.frame;
        EXPECT_EQ(music_stack_depth(), 1) << "the stack is left as it was";
        rig.stop_music();
    }
}

TEST_F(Academy, TablesByState)
{
    EXPECT_EQ(game_state_backdrop(11), 9);
    EXPECT_EQ(game_state_tune(6), 27);
    EXPECT_EQ(game_state_tune(14), 0);
    EXPECT_EQ(game_state_backdrop(-1), 0);
    const uint8_t backdrops[] = {0, 0, 5, 5, 5, 4, 6, 4, 0, 5, 5, 9, 6, 0};
    const uint8_t tunes[] = {0, 0, 40, 40, 37, 40, 27, 39, 0, 37, 37, 26, 26, 0};
    for (int state = 0; state < 14; state++) {
        EXPECT_EQ(game_state_backdrop(state), backdrops[state]) << state;
        EXPECT_EQ(game_state_tune(state), tunes[state]) << state;
    }
    EXPECT_EQ(game_state_backdrop(14), 0);
    EXPECT_EQ(game_state_tune(-1), 0);
}

// A new state's special screen: none for states 1, 8, 13 and past the last;
// else mode 47 asked, the state's backdrop and pop-up 0x8016 + state; state
// 4 names the lowest-numbered level holding a token kind the player lacks
// (the kinds' levels 10, 17, 33, 14, 13, 4 by bit).
TEST_F(Academy, TheSpecialScreenOfANewState)
{
    const struct {
        uint8_t state, tokens;
        bool shown;
        int32_t backdrop;
        int32_t named;  // the level named by state 4's text; -1 none
    } rows[] = {
        {1, 0, false, 0, -1},  {8, 0, false, 0, -1},    {13, 0, false, 0, -1}, {14, 0, false, 0, -1},
        {2, 0, true, 5, -1},   {5, 0, true, 4, -1},     {11, 0, true, 9, -1},  {12, 0, true, 6, -1},
        {4, 0x00, true, 5, 4}, {4, 0x20, true, 5, 10},  {4, 0x21, true, 5, 13}, {4, 0x31, true, 5, 14},
        {4, 0x39, true, 5, 17}, {4, 0x3B, true, 5, 33}, {4, 0x3F, true, 5, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << int(row.state) << " tokens " << int(row.tokens));
        tazzo_reset();
        TazzoWindow &question = tazzoWindows[12];
        const TazzoWindow saved = question;
        question.firstEntry = 210;
        question.entryCount = 1;
        question.flags = 0;
        loop_done = 0;
        backdrop.number = -1;
        players[0][PLAYER_GAME_STATE] = row.state;
        players[0][PLAYER_TOKENS] = row.tokens;
        set_question_text("BEFORE");
        EXPECT_TRUE(rom_loads_run([] { enter_special_level(); }));
        EXPECT_EQ(loop_done, row.shown ? 0x800000000000ull : 0u);
        EXPECT_EQ(get_tazzo_demand(), row.shown ? 0x8016u + row.state : 0u);
        if (row.shown) {
            EXPECT_EQ(backdrop.number, row.backdrop);
        }
        // The question text shown from now on.
        const std::string text = row.named < 0 ? "BEFORE" : std::string("IN ") + levelNames[row.named] + ".";
        ASSERT_NE(tazzoEntryBank0[210].text, nullptr);
        EXPECT_EQ(std::string(tazzoEntryBank0[210].text), text);
        question = saved;
        tazzoEntryBank0[210] = TazzoEntry{};
    }
    players[0][PLAYER_GAME_STATE] = 0;
    players[0][PLAYER_TOKENS] = 0;
    loop_done = 0;
}

} // namespace
