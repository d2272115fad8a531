// Tokens: collecting within 80 units, raising the token scene again only
// after leaving past 140, the record's token byte, and the message: its
// group by the hint order and the digit of those that will remain.
#include "src/tokens.h"

#include "src/frontend/pfs_handler.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <string>

namespace {

class Tokens : public testing::Test {
protected:
    void SetUp() override
    {
        tokens = ::Tokens{};
        playerNumber = 0;
        players[0][PLAYER_TOKENS] = 0;
        players[0][PLAYER_GAME_STATE] = 0;
        loop_done = 0x2000;
        init_tokens(33);
        loop_done = 0;
    }
    void TearDown() override
    {
        players[0][PLAYER_TOKENS] = 0;
        loop_done = 0;
        tokens = ::Tokens{};
    }
    // The player d whole units along z from the token of level 33.
    static void at(int32_t d) { update_token(1085 * 32, 163 * 32, (2423 + d) * 32); }
    static std::string message_line(int k) { return runtimeEntries[k].text ? runtimeEntries[k].text : ""; }
};

TEST_F(Tokens, OnlyALevelStartedFromTheVehicleSelectHasItsToken)
{
    EXPECT_EQ(tokens.active, 1);
    EXPECT_EQ(tokens.index, 2);
    EXPECT_EQ(tokens.position[1], 163);
    loop_done = 0x4;
    init_tokens(33);
    EXPECT_EQ(tokens.active, 0);
    loop_done = 0x2000;
    init_tokens(9);
    EXPECT_EQ(tokens.active, 0);
    EXPECT_EQ(find_token(9), TOKEN_COUNT);
}

TEST_F(Tokens, WithinEightyCollectsAndTheSceneComesBackOnlyAfterLeaving)
{
    struct Step {
        int32_t distance;
        uint64_t scene;   // loop_done after the step
        uint8_t inside;
    } steps[] = {
        {81, 0, 0}, {80, 0, 0}, {79, MODE_TOKEN_SCENE, 1}, {0, 0, 1}, {140, 0, 1}, {141, 0, 0}, {79, MODE_TOKEN_SCENE, 1},
    };
    for (const Step &s : steps) {
        loop_done = 0;
        at(s.distance);
        EXPECT_EQ(loop_done, s.scene) << s.distance;
        EXPECT_EQ(tokens.inside, s.inside) << s.distance;
    }
    EXPECT_EQ(tokens.bits, 0x04);
    EXPECT_EQ(is_token_collected(33), 1);
    EXPECT_EQ(is_token_collected(10), 0);
    EXPECT_EQ(tokens_missing(), 5);
    store_tokens();
    EXPECT_EQ(players[0][PLAYER_TOKENS], 0x04);
}

// The distance rounds to the nearest whole unit: 79.51 counts as 80 (out of
// reach), 79.40 as 79; leaving at 140.51 (141) but not at 140.43 (140).
TEST_F(Tokens, TheDistanceRoundsToTheNearestUnit)
{
    struct Step {
        int32_t dx, dz;
        uint64_t scene;
        uint8_t inside;
    } steps[] = {
        {9, 79, 0, 0}, {8, 79, MODE_TOKEN_SCENE, 1}, {11, 140, 0, 1}, {12, 140, 0, 0},
    };
    for (const Step &s : steps) {
        loop_done = 0;
        update_token((1085 + s.dx) * 32, 163 * 32, (2423 + s.dz) * 32);
        EXPECT_EQ(loop_done, s.scene) << s.dx << "," << s.dz;
        EXPECT_EQ(tokens.inside, s.inside) << s.dx << "," << s.dz;
    }
}

TEST_F(Tokens, NotAboveGameStateFour)
{
    players[0][PLAYER_GAME_STATE] = 5;
    at(0);
    EXPECT_EQ(tokens.bits, 0);
    players[0][PLAYER_GAME_STATE] = 4;
    at(0);
    EXPECT_EQ(tokens.bits, 0x04);
}

TEST_F(Tokens, TheMessageNamesTheNextMissingTokenAndTheCountLeft)
{
    struct Case {
        int32_t level;
        uint8_t held;
        int32_t group;
        char digit;
    } cases[] = {
        {33, 0x00, 2, '5'}, // none: from row 2 of the hint order, level 13; 6 - 0 - 1
        {33, 0x10, 4, '4'}, // level 13's held: past 33 itself to 14 at position 4
        {33, 0x3B, 6, '0'}, // all but this level's: all found, never below 0
        {33, 0x3F, 6, '0'},
        {33, 0x37, 4, '1'}, // only level 14's missing, this level's held: 14's group
        {9, 0x3E, 1, '0'},  // a level without a token: only level 10's missing, less one
    };
    for (const Case &c : cases) {
        players[0][PLAYER_TOKENS] = c.held;
        build_token_message(c.level);
        const TokenMessageGroup &g = tokenMessages[c.group];
        int lines = 0;
        while (lines < TOKEN_MESSAGE_LINES && g.lines[lines])
            lines++;
        EXPECT_EQ(tazzoWindows[21].entryCount, lines + 1) << int(c.held);
        EXPECT_EQ(tazzoWindows[21].currentEntry, g.highlighted[0]);
        EXPECT_EQ(runtimeEntries[1].flags, 4129);
        EXPECT_EQ(runtimeEntries[0].flags, 4128);
        bool counted = false;
        for (int k = 0; k < lines && !counted; k++) {
            const char *digit = strpbrk(g.lines[k], "012345");
            if (!digit)
                continue;
            std::string expected = g.lines[k];
            expected[static_cast<size_t>(digit - g.lines[k])] = c.digit;
            EXPECT_EQ(message_line(k), expected) << int(c.held);
            counted = true;
        }
        EXPECT_TRUE(counted);
        // One entry a line, 16 apart, then the picture.
        for (int k = 0; k <= lines; k++)
            EXPECT_EQ(runtimeEntries[k].y, 16 * k) << k;
    }
    // The group's own text is never changed.
    EXPECT_EQ(strpbrk(tokenMessages[2].lines[2], "5"), nullptr);
}

TEST_F(Tokens, EachGroupHighlightsItsLines)
{
    const std::vector<int> lit[7] = {{1, 5, 9, 13},     {1, 5, 9, 14},      {1, 5, 8, 12}, {1, 5, 9, 12, 15},
                                     {1, 5, 9, 13, 17}, {1, 5, 9, 13},      {1, 5, 9, 13, 17}};
    for (int g = 0; g < 7; g++) {
        std::vector<int> got;
        for (int8_t h : tokenMessages[g].highlighted)
            if (h >= 0)
                got.push_back(h);
        EXPECT_EQ(got, lit[g]) << g;
    }
}

TEST_F(Tokens, TheLevelStartCountsTheTokensLeftOnlyWhereOneMayBeFound)
{
    // Level 33 from the vehicle select with none held: group 2 (level 13
    // next in the hint order), digit 5; any other start or level leaves the
    // message window as it was.
    const struct {
        uint64_t start;
        int32_t level;
        bool built;
    } rows[] = {{0x2000, 33, true}, {0x4, 33, false}, {0x2000, 9, false}};
    const TokenMessageGroup &g = tokenMessages[2];
    int lines = 0;
    while (lines < TOKEN_MESSAGE_LINES && g.lines[lines])
        lines++;
    const TazzoWindow kept = tazzoWindows[21];
    for (const auto &row : rows) {
        tazzoWindows[21].entryCount = 0;
        tazzoWindows[21].currentEntry = 0;
        loop_done = row.start;
        init_tokens(row.level);
        EXPECT_EQ(tazzoWindows[21].entryCount, 0) << "not before the count";
        levelno = row.level;
        draw_token_count();
        EXPECT_EQ(tazzoWindows[21].entryCount, row.built ? lines + 1 : 0) << row.level << " " << row.start;
        EXPECT_EQ(tazzoWindows[21].currentEntry, row.built ? g.highlighted[0] : 0) << row.level;
    }
    tazzoWindows[21] = kept;
    levelno = 0;
}

TEST_F(Tokens, EachTokenLiesAtItsLevelsPlace)
{
    // Token i is bit i; 79 units from its place along any axis collects it,
    // 80 does not.
    const struct {
        int32_t level;
        int32_t place[3];
    } rows[] = {{10, {3972, 44, 2478}}, {17, {4063, 100, 1402}}, {33, {1085, 163, 2423}},
                {14, {2974, 183, 5642}}, {13, {2540, 160, 5973}}, {4, {3213, 415, 4464}}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(find_token(rows[i].level), i) << rows[i].level;
        for (int axis = 0; axis < 3; axis++) {
            for (int32_t d : {80, 79}) {
                SetUp();
                loop_done = 0x2000;
                init_tokens(rows[i].level);
                loop_done = 0;
                int32_t p[3] = {rows[i].place[0], rows[i].place[1], rows[i].place[2]};
                p[axis] += d;
                update_token(p[0] * 32, p[1] * 32, p[2] * 32);
                EXPECT_EQ(tokens.bits, d < 80 ? 1u << i : 0u) << rows[i].level << " axis " << axis << " at " << d;
            }
        }
    }
    // The current player's own record: read at level start, written at the end.
    SetUp();
    playerNumber = 1;
    players[1][PLAYER_TOKENS] = 0x20;
    const uint8_t state = players[1][PLAYER_GAME_STATE];
    players[1][PLAYER_GAME_STATE] = 0;
    loop_done = 0x2000;
    init_tokens(33);
    loop_done = 0;
    EXPECT_EQ(tokens.bits, 0x20);
    at(0);
    store_tokens();
    EXPECT_EQ(players[1][PLAYER_TOKENS], 0x24);
    EXPECT_EQ(players[0][PLAYER_TOKENS], 0);
    players[1][PLAYER_TOKENS] = 0;
    players[1][PLAYER_GAME_STATE] = state;
    playerNumber = 0;
}

} // namespace
