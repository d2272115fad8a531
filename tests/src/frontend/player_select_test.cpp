// The player-info strip: its text for a saved slot in both save modes, its
// icon triggers, the other rows, the wrap and the icons it starts, and the
// timing each row asks for.
#include "src/frontend/player_select.h"

#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/master_switch.h"
#include "src/level_frame.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"

#include "src/drawtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class PlayerInfoStrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        frontend_reset();
        level_table_reset();
        sprites.next = SPRITE_SLOTS;  // no pictures are loaded
        drawtext_reset();             // nor glyphs: no text queue
        memset(players, 0, sizeof players);
        game_mode = 0x10000;
        loop_done = 0;
        playerNumberAtStart = 0;
        playerSlotState[0] = 1;
        uint8_t *r = players[0];
        memcpy(r + PLAYER_NAME, "ANNA", 4);
        r[PLAYER_STARS] = 3;
        r[PLAYER_GAME_STATE] = 2;
        // Medal 3 twice, medal 2 and medal 1 once, one level done without a medal.
        r[PLAYER_LEVEL_STATE + 0] = 3;
        r[PLAYER_LEVEL_STATE + 3] = 3;
        r[PLAYER_LEVEL_STATE + 15] = 2;
        r[PLAYER_LEVEL_STATE + 19] = 1;
        r[PLAYER_LEVEL_STATE + 28] = 5;
        r[PLAYER_LEVEL_STATE + 38] = 4;
        for (LevelInfo &l : levelInfo)
            l.kind = 2;
        levelInfo[0].kind = 1;
        levelInfo[3].kind = 128;
        levelInfo[19].kind = 1;
        levelInfo[38].kind = 1;   // never counted as a main level
        const int32_t points = 1234;
        memcpy(r + PLAYER_LEVEL_POINTS, &points, sizeof points);
    }
    void TearDown() override
    {
        reset_sprites();
        eepromMode = 0;
        memset(players, 0, sizeof players);
        memset(playerSlotState, 0, sizeof playerSlotState);
    }
    static std::string text() { return std::string(playerInfo.text, playerInfo.length); }
};

TEST_F(PlayerInfoStrip, ASavedSlotTellsNameRankMedalsPointsAndStars)
{
    eepromMode = 0;
    player_info_text(0, 0);
    EXPECT_EQ(text(), " ..... ANNA (DECORATED DAMAGER) ...   2 ..   1 ..   1 ... $1234 ...   3");
    EXPECT_EQ(playerInfo.triggers[3], 36);
    EXPECT_EQ(playerInfo.triggers[2], 43);
    EXPECT_EQ(playerInfo.triggers[1], 50);
    EXPECT_EQ(playerInfo.triggers[INFO_ICON_STAR], 68);
    EXPECT_EQ(playerInfo.triggers[4], -1);
    EXPECT_EQ(playerInfo.medalCount[3], 2);
    EXPECT_EQ(playerInfo.completedMainLevels, 3);
    EXPECT_EQ(playerInfo.medalCount[4], 1);

    eepromMode = 1;
    player_info_text(0, 0);
    EXPECT_EQ(text(), " ..... ANNA (DECORATED DAMAGER) ...   2 ..   1 ..   1 ...   3");
    EXPECT_EQ(playerInfo.triggers[INFO_ICON_STAR], 58);
}

TEST_F(PlayerInfoStrip, OtherRowsAndScreens)
{
    eepromMode = 1;
    const struct {
        const char *name;
        int32_t row;
        uint8_t atStart;
        uint64_t mode;
        uint64_t loop_done;
        uint8_t game_state;
        std::string starts;
    } cases[] = {
        {"guest outside the pak screens", 0, 1, 0x80, 0, 2, " ..... GUEST: ANNA (DECORATED"},
        {"no guest on a pak screen", 0, 1, 0x10000000, 0, 2, " ..... ANNA (DECORATED"},
        {"top medal from game state 12", 0, 0, 0x10000, 0, 12, " ..... ANNA (DECORATED DAMAGER) ...   1 ..   2 .."},
        {"a new game", 1, 0, 0x10000, 0, 2, " ... NEW GAME"},
        {"no row", 4, 0, 0x10000, 0, 2, " "},
        {"the crew screen", 2, 0, 0x10000, 0x1000000000000ull, 2, "...................."},
        {"the change-player hint", 0, 1, 0x100000000000000ull, 0, 2, " ..... GUEST: ANNA"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        game_mode = c.mode;
        loop_done = c.loop_done;
        playerNumberAtStart = c.atStart;
        players[0][PLAYER_GAME_STATE] = c.game_state;
        player_info_text(c.row, 0);
        EXPECT_EQ(text().substr(0, c.starts.size()), c.starts);
    }
    const std::string hint = "   3 ..... USE Z/R TO CHANGE PLAYER, THEN A TO SELECT!";
    EXPECT_EQ(text().substr(text().size() - hint.size()), hint);
}

TEST_F(PlayerInfoStrip, CharactersWrapAndStartTheirIcons)
{
    eepromMode = 1;
    player_select_init(0);
    EXPECT_EQ(playerNumber, 0);
    const int32_t length = playerInfo.length;
    std::string seen;
    for (int32_t i = 0; i < length; i++) {
        seen += static_cast<char>(player_info_next_char());
        if (i == 35) {
            EXPECT_EQ(playerInfo.iconOffsets[3], INFO_ICON_IDLE);
        }
        if (i == 36) {
            EXPECT_EQ(playerInfo.iconOffsets[3], 0);
        }
    }
    EXPECT_EQ(seen, text());
    EXPECT_EQ(playerInfo.iconOffsets[INFO_ICON_STAR], 0);
    EXPECT_EQ(player_info_next_char(), ' ');
    EXPECT_EQ(playerInfo.pos, 0);

    // The top medal's icon waits for game state 12.
    players[0][PLAYER_GAME_STATE] = 12;
    player_info_reset(0);
    for (int32_t i = 0; i <= playerInfo.triggers[4]; i++)
        player_info_next_char();
    EXPECT_EQ(playerInfo.iconOffsets[4], 0);
    // Shown for slot 0 while the current player (slot 1) is below it.
    playerNumber = 1;
    players[1][PLAYER_GAME_STATE] = 11;
    player_info_reset(0);
    ASSERT_EQ(playerInfo.triggers[4], 36);
    for (int32_t i = 0; i < playerInfo.length; i++)
        player_info_next_char();
    EXPECT_EQ(playerInfo.iconOffsets[4], INFO_ICON_IDLE);
    EXPECT_EQ(playerInfo.iconOffsets[3], 0);
}

TEST_F(PlayerInfoStrip, EachRowAsksItsSpeedAndHold)
{
    const struct {
        int32_t row;
        int32_t fast;
        uint8_t result;
        float target;
        int16_t hold;
    } cases[] = {{0, 0, 0, 8.0f, 22}, {0, 1, 1, 12.0f, 22}, {4, 1, 0, 12.0f, 36}, {4, 0, 0, 12.0f, 36}};
    for (const auto &c : cases) {
        EXPECT_EQ(player_info_text(c.row, c.fast), c.result) << c.row << c.fast;
        EXPECT_EQ(playerInfo.targetSpeed, c.target) << c.row << c.fast;
        EXPECT_EQ(playerInfo.hold, c.hold) << c.row << c.fast;
        EXPECT_EQ(playerInfo.charWidth, 12);
        EXPECT_EQ(playerInfo.pos, -1);
    }
    // The hold runs out after its characters; the speed eases by a fifth.
    player_info_reset(0);
    EXPECT_EQ(playerInfo.speed, 3.0f);
    player_info_next_char();
    EXPECT_FLOAT_EQ(playerInfo.speed, 4.0f);
    for (int i = 1; i < 22; i++)
        player_info_next_char();
    EXPECT_EQ(playerInfo.targetSpeed, 3.0f);
}

TEST_F(PlayerInfoStrip, ALongNameAndStarsPastTheTitlesStayInBounds)
{
    memset(players[0] + PLAYER_NAME, 'W', 8);
    players[0][PLAYER_NAME + 8] = 'X';  // the byte after the name
    players[0][PLAYER_STARS] = 200;
    player_info_text(0, 0);
    const std::string start = " ..... WWWWWWWW (YOU CAN STOP NOW.) ... ";
    EXPECT_EQ(text().substr(0, start.size()), start);
    // 30 is the last title; 31 is the first past it.
    const struct {
        uint8_t stars;
        const char *start;
    } rows[] = {{29, " ..... WWWWWWWW (ARMAGEDDON ADEPT) ... "}, {30, start.c_str()}, {31, start.c_str()}};
    for (const auto &row : rows) {
        players[0][PLAYER_STARS] = row.stars;
        player_info_text(0, 0);
        EXPECT_EQ(text().substr(0, strlen(row.start)), row.start) << int(row.stars);
    }
}

// The icons scroll in from x 310 (their rectangles start 3 left and 3 down
// of the point) and are drawn while offset + 9 <= 350 (at 341 the picture
// lies past the left edge: loaded, no rectangle); idle icons are not drawn.
TEST_F(PlayerInfoStrip, StartedIconsAreDrawnAtTheirOffsets)
{
    static uint8_t pieces[INFO_ICONS + 1][32];
    reset_sprites();
    sprites.next = INFO_ICONS + 1;
    for (int k = 0; k <= INFO_ICONS; k++) {
        sprites.slots[k].pieces[0] = pieces[k];
        sprites.slots[k].pieceCount = 1;
        sprites.slots[k].scale = 1.0f;
    }
    game_mode = 0x10000;
    player_info_reset(0);
    playerInfo.starSprite = INFO_ICONS;  // the star in slot 5, medal m in slot m
    playerInfo.medalSprites = 0;
    playerInfo.speed = playerInfo.targetSpeed = 0.0f;
    const struct {
        int icon;
        float offset;
        bool drawn;
        int32_t left;  // the rectangle's left, -1 none
    } rows[] = {
        {INFO_ICON_STAR, 0.0f, true, 307}, {1, 300.0f, true, 7}, {2, 341.0f, true, -1}, {3, 342.0f, false, -1},
        {4, INFO_ICON_IDLE, false, -1},
    };
    for (const auto &row : rows)
        playerInfo.iconOffsets[row.icon] = row.offset;
    std::vector<GfxCommand> list(4096);
    draw_player_screen(list.data(), &gfxFrames[0]);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.icon);
        const uint64_t piece = gfx_host_address(pieces[row.icon == INFO_ICON_STAR ? INFO_ICONS : row.icon]);
        bool drawn = false;
        int32_t left = -1, top = -1;
        for (size_t i = 0; i < list.size() && !drawn; i++) {
            if (list[i].w0 >> 24 != 0xFD || list[i].w1 != piece)
                continue;
            drawn = true;
            for (size_t j = i + 1; j < list.size() && list[j].w0 >> 24 != 0xFD; j++) {
                if (list[j].w0 >> 24 == 0xE4) {
                    left = static_cast<int32_t>((list[j].w1 >> 12 & 0xFFF) / 4);
                    top = static_cast<int32_t>((list[j].w1 & 0xFFF) / 4);
                    break;
                }
            }
        }
        EXPECT_EQ(drawn, row.drawn);
        EXPECT_EQ(left, row.left);
        if (row.left >= 0) {
            EXPECT_EQ(top, 197);
        }
    }
    reset_sprites();
}

// The reset blanks the whole ring and ends it; scrolling a character in
// keeps the end marker past the last slot. At the end means the position is
// 8 short of the length.
TEST_F(PlayerInfoStrip, TheRingIsBlankedEndedAndKeepsItsEnd)
{
    for (uint16_t &slot : playerInfo.ring)
        slot = 0x4141;
    player_info_reset(0);
    for (int i = 0; i < INFO_RING_SLOTS; i++)
        EXPECT_EQ(playerInfo.ring[i], 32) << i;
    EXPECT_EQ(playerInfo.ring[INFO_RING_SLOTS], 0);
    // 13 a frame: each frame one character enters and 1 more pixel is left.
    playerInfo.speed = playerInfo.targetSpeed = 13.0f;
    std::vector<GfxCommand> list(4096);
    for (int frame = 0; frame < 3; frame++)
        draw_player_screen(list.data(), &gfxFrames[0]);
    EXPECT_EQ(playerInfo.ring[INFO_RING_SLOTS - 1], static_cast<uint8_t>(playerInfo.text[2]));
    EXPECT_EQ(playerInfo.ring[INFO_RING_SLOTS - 2], static_cast<uint8_t>(playerInfo.text[1]));
    EXPECT_EQ(playerInfo.ring[INFO_RING_SLOTS], 0);
    EXPECT_EQ(playerInfo.scroll, 3);
    const struct {
        int16_t pos;
        uint8_t end;
    } ends[] = {{static_cast<int16_t>(playerInfo.length - 8), 1}, {static_cast<int16_t>(playerInfo.length - 7), 0},
                {static_cast<int16_t>(playerInfo.length - 9), 0}, {static_cast<int16_t>(playerInfo.length + 8), 0}};
    for (const auto &e : ends) {
        playerInfo.pos = e.pos;
        EXPECT_EQ(player_info_at_end(), e.end) << e.pos;
    }
}

// The view's fog takes 40/255 and its light 180/255 of the backdrop's alpha;
// the list sets segment 1 to the level data and 2 to the frame, and the fog
// colour.
TEST_F(PlayerInfoStrip, TheViewsFogAndLightFollowTheBackdrop)
{
    const struct {
        int16_t alpha;
        uint8_t fog, light;
    } rows[] = {{255, 40, 180}, {128, 20, 90}, {0, 0, 0}};
    game_mode = 0x4;  // the backdrop neither fades in nor out
    for (const auto &row : rows) {
        SCOPED_TRACE(row.alpha);
        player_info_reset(0);
        playerInfo.backdropAlpha = row.alpha;
        std::vector<GfxCommand> list(4096);
        draw_player_screen(list.data(), &gfxFrames[1]);
        const LookAt &lights = playerView.lights[1];
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(lights.l[0].l.col[k], row.light) << k;
            EXPECT_EQ(lights.l[0].l.colc[k], row.light) << k;
            EXPECT_EQ(lights.l[1].l.col[k], row.fog) << k;
            EXPECT_EQ(lights.l[1].l.colc[k], row.fog) << k;
        }
        const uint32_t f = row.fog;
        int fogs = 0;
        for (const GfxCommand &c : list)
            fogs += c.w0 == 0xF8000000 && c.w1 == (f << 24 | f << 16 | f << 8 | 0xFF);
        EXPECT_EQ(fogs, 1);
        std::vector<uint64_t> segments(4, 0);
        for (size_t i = 0; i < 8; i++) {
            if (list[i].w0 >> 24 == 0xBC && (list[i].w0 & 0xFF) == 6)
                segments[(list[i].w0 >> 8 & 0xFF) / 4 % 4] = list[i].w1;
        }
        EXPECT_EQ(segments[1], gfx_host_address(level_data_address()));
        EXPECT_EQ(segments[2], gfx_host_address(&gfxFrames[1]));
    }
}

// Each rank title with the number of its words on the promotion screen's
// first line.
TEST_F(PlayerInfoStrip, RankTitlesAndTheirFirstLineWords)
{
    const struct {
        const char *title;
        uint8_t words;
    } rows[RANK_TITLE_COUNT] = {
        {"ROOKIE WRECKER", 1}, {"TRAINED CRUSHER", 1}, {"EXPERIENCED RAVAGER", 1}, {"DECORATED DAMAGER", 1},
        {"PROFESSIONAL RAZER", 1}, {"EXPERT DESTROYER", 1}, {"GIFTED RUINER", 1}, {"ACCOMPLISHED CONQUEROR", 1},
        {"MASTER DESPOILER", 1}, {"DEMOLITION FANATIC", 1}, {"GRAND ERADICATOR", 1}, {"HEAVY DUTY WASTER", 2},
        {"TOTAL PULVERISER", 1}, {"CHAMPION RANSACKER", 1}, {"MECHANICAL MAESTRO", 1}, {"CHIEF OBLITERATOR", 1},
        {"COMMANDING DESOLATOR", 1}, {"SUPREME DEVASTATOR", 1}, {"ULTIMATE ANNIHILATOR", 1}, {"LEVELING LEGEND", 1},
        {"DESTRUCTIVE PSYCHOPATH", 1}, {"MINDLESS DESECRATOR", 1}, {"HYSTERICAL CLAUSTROPHOBE", 1},
        {"UNCONTROLLABLE MADMAN", 1}, {"WORLD CLASS MEGALOMANIAC", 2}, {"CAPTAIN OF CARNAGE", 1},
        {"SINGLE MINDED CHAOSMONGER", 2}, {"GRAND HIGH SLAUGHTERMASTER", 2}, {"LUNATIC LORD OF HAVOC", 2},
        {"ARMAGEDDON ADEPT", 1}, {"YOU CAN STOP NOW.", 1},
    };
    for (int i = 0; i < RANK_TITLE_COUNT; i++) {
        EXPECT_STREQ(rankTitles[i], rows[i].title) << i;
        EXPECT_EQ(rankFirstLineWords[i], rows[i].words) << i;
    }
}

} // namespace
