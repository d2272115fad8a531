// Tokens: collecting within 80 units, raising the token scene again only
// after leaving past 140, the record's token byte, and the message: its
// group by the hint order and the digit of those that will remain.
#include "src/tokens.h"

#include "src/frontend/pfs_handler.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"

#include <gtest/gtest.h>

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
        uint8_t held;
        int32_t group;
        char digit;
    } cases[] = {
        {0x00, 2, '5'},  // none: from row 2 of the hint order, level 13; 6 - 0 - 1
        {0x10, 4, '4'},  // level 13's held: past 33 itself to 14 at position 4
        {0x3B, 6, '0'},  // all but this level's: all found, never below 0
        {0x3F, 6, '0'},
    };
    for (const Case &c : cases) {
        players[0][PLAYER_TOKENS] = c.held;
        build_token_message(33);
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
    }
    // The group's own text is never changed.
    EXPECT_EQ(strpbrk(tokenMessages[2].lines[2], "5"), nullptr);
}

} // namespace
