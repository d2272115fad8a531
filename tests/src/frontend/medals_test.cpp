// Medals and promotion: the two regradings against the save thread, the
// promotion screen's timing and the medal banner's.
#include "src/frontend/medals.h"

#include "src/boot.h"
#include "src/controller.h"
#include "port/host/pool.h"
#include "port/host/port_regions.h"
#include "src/drawtext.h"
#include "src/font.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"
#include "src/tazzo.h"
#include "support/save_thread_fixture.h"
#include "support/cached_glyphs.h"
#include "support/rom_loads.h"
#include "support/synthetic_rom.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr uint16_t kLimits[4] = {100, 400, 450, 900};

class Medals : public SaveThreadTest {
protected:
    Medals() : SaveThreadTest(0x4000) {}

    void SetUp() override
    {
        SaveThreadTest::SetUp();
        memset(&saveRecords, 0, sizeof saveRecords);
        eepromMode = 1;
        for (auto &info : levelInfo)
            memcpy(info.limits, kLimits, sizeof kLimits);
    }
    // The level's stored times: entry `entry` holds time.
    static void store_time(int32_t level, int32_t entry, uint16_t time)
    {
        // Built where the save thread reads it: the check bytes depend on it.
        uint16_t kept[LEVEL_TIMES_ENTRIES];
        memcpy(kept, levelTimes[0], sizeof kept);
        memset(levelTimes[0], 0, sizeof kept);
        levelTimes[0][entry] = time;
        put_block_checks(reinterpret_cast<uint8_t *>(levelTimes[0]), sizeof kept);
        memcpy(eepromNoteImage + PAK_NOTE_TIMES + sizeof kept * level, levelTimes[0], sizeof kept);
        memcpy(levelTimes[0], kept, sizeof kept);
    }
    static uint16_t units()
    {
        uint16_t v;
        memcpy(&v, &players[0][PLAYER_UNITS], 2);
        return v;
    }
};

TEST_F(Medals, TallyPaysTheMainLevelsMedalsAndKeepsThePendingTimes)
{
    // Twelve kind-1 levels with medal-3 times (level 5 pending, its times in
    // memory), a lap level and level 38 that are not tallied.
    for (int32_t level = 0; level < 12; level++) {
        levelInfo[level].kind = 1;
        players[0][PLAYER_LEVEL_STATE + level] = 5;
        store_time(level, 0, 300);
    }
    levelInfo[20].kind = 2;
    players[0][PLAYER_LEVEL_STATE + 20] = 5;
    store_time(20, 0, 300);
    levelInfo[38].kind = 1;
    players[0][PLAYER_LEVEL_STATE + 38] = 5;
    saveIt[0] = 6;
    levelTimes[0][0] = 300;
    levelTimes[0][9] = 4242;
    memcpy(eepromNoteImage + PAK_NOTE_TIMES + 32 * 5, "damaged", 8);
    levelno = 5;
    on_main_thread([] { tally_stars(); });
    EXPECT_EQ(units(), 36);
    EXPECT_EQ(players[0][PLAYER_STARS], 3);
    for (int32_t level = 0; level < 12; level++)
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + level], 3) << level;
    EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + 20], 5);
    EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + 38], 5);
    EXPECT_EQ(levelTimes[0][9], 4242);
    EXPECT_EQ(levelno, 0);
    // Three new stars centred on x 200, the other two hidden.
    for (int k = 0; k < 5; k++) {
        const TazzoEntry &e = tazzoEntryBank1[bonusStarEntries[k]];
        EXPECT_EQ((e.flags & 0x800) != 0, k >= 3) << k;
        if (k < 3) {
            EXPECT_EQ(e.x, 200 - 48 + 32 * k);
            EXPECT_EQ(e.y, 51);
        }
    }
    EXPECT_STREQ(tazzoEntryBank1[bonusCountEntries[0]].text, "*******12**");
    EXPECT_STREQ(tazzoEntryBank1[bonusCountEntries[1]].text, "*******0 **");
}

TEST_F(Medals, RegradingGivesTheTopMedalForATopLimitTime)
{
    const struct {
        uint16_t time;
        uint8_t medal;
        uint16_t units;
    } rows[] = {{100, 4, 12}, {101, 3, 11}, {901, 5, 11}};
    for (const auto &row : rows) {
        memset(&saveRecords, 0, sizeof saveRecords);
        players[0][PLAYER_GAME_STATE] = 11;
        memcpy(&players[0][PLAYER_UNITS], "\x0b\x00", 2);
        players[0][PLAYER_LEVEL_STATE + 7] = 3;
        players[0][PLAYER_LEVEL_VEHICLE + 7] = 13;  // its time in entry 13
        store_time(7, vehicleTimeSlot[13], row.time);
        saveIt[0] = 31;
        levelTimes[0][2] = 77;
        levelno = 30;
        int32_t stars = -1;
        on_main_thread([&stars] { stars = regrade_medals(); });
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + 7], row.medal) << row.time;
        EXPECT_EQ(units(), row.units) << row.time;
        EXPECT_EQ(stars, row.units / 12) << row.time;
        EXPECT_EQ(players[0][PLAYER_STARS], row.units / 12);
        EXPECT_EQ(levelTimes[0][2], 77);
        EXPECT_EQ(levelno, 0);
    }
}

// Every completed level is regraded, level 0 among them, but 38, 47 and 49
// never; 48 and 50 are.
TEST_F(Medals, RegradingSkipsLevels38_47And49Only)
{
    const struct {
        int32_t level;
        uint8_t medal;
    } rows[] = {{0, 4}, {38, 3}, {47, 3}, {48, 4}, {49, 3}, {50, 4}};
    players[0][PLAYER_GAME_STATE] = 11;
    memcpy(&players[0][PLAYER_UNITS], "\x05\x00", 2);
    for (const auto &row : rows) {
        players[0][PLAYER_LEVEL_STATE + row.level] = 3;
        players[0][PLAYER_LEVEL_VEHICLE + row.level] = 6;
        store_time(row.level, vehicleTimeSlot[6], 90);
    }
    saveIt[0] = 31;
    on_main_thread([] { regrade_medals(); });
    for (const auto &row : rows)
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + row.level], row.medal) << row.level;
    EXPECT_EQ(units(), 5 + 3);
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override
    {
        medals_reset();
        level_table_reset();
        memset(&saveRecords, 0, sizeof saveRecords);
        playerNumber = 0;
        loop_done = 0;
        tazzoState = TAZZO_WAITING;
        sprites.next = SPRITE_SLOTS;  // no pictures are loaded
        // The promotion's front-end block comes from the synthetic image.
        rom_loads_start(synthetic_rom_copy());
    }
    void TearDown() override
    {
        rom_loads_stop();
        sprites.next = 0;
        level_table_reset();
    }
    std::vector<GfxCommand> list = std::vector<GfxCommand>(4096);
};

TEST_F(Screens, PromotionScaleTitleAndEnd)
{
    players[0][PLAYER_STARS] = 11;
    EXPECT_TRUE(rom_loads_run([] { promotion_screen_init(); }));
    float scale85 = 0;
    for (int32_t frame = 0; frame <= 296; frame++) {
        draw_promotion_screen(list.data(), &gfxFrames[0]);
        if (frame == 85)
            scale85 = promotion.scale;
        if (frame == 86) {
            EXPECT_FLOAT_EQ(promotion.scale, 2.84f);
        }
        if (frame == 64) {
            EXPECT_EQ(promotion.titleAlpha, 240);
        }
        if (frame == 65) {
            EXPECT_EQ(promotion.titleAlpha, 255);
        }
        if (frame == 295) {
            EXPECT_EQ(loop_done, 0u);
        }
    }
    EXPECT_NEAR(scale85, 2.83914f, 0.0005f);
    EXPECT_EQ(loop_done, 0x8000000u);
    EXPECT_EQ(promotion.stars, 11);
}

TEST_F(Screens, WithFlagCAPressEndsThePromotionsTextInTheSameFrame)
{
    // From frame 200 the rank title rises by 16 a frame (255 by 215); the
    // scale holds 2.84 from frame 86 for 145 frames. A at frame 220 puts the
    // text at its last phase before this frame's text step, which lowers the
    // rank alpha by 32 at once; the scale shrinks from the next frame.
    bootFlags.c = 1;
    EXPECT_TRUE(rom_loads_run([] { promotion_screen_init(); }));
    for (int32_t frame = 0; frame <= 220; frame++) {
        padButtons = frame == 220 ? 0x8000 : 0;
        draw_promotion_screen(list.data(), &gfxFrames[0]);
        padButtonsLast = padButtons;
    }
    EXPECT_EQ(promotion.textPhase, 3);
    EXPECT_EQ(promotion.rankAlpha, 255 - 32);
    EXPECT_EQ(promotion.scalePhase, 2);
    EXPECT_FLOAT_EQ(promotion.scale, 2.84f);
    padButtons = 0;
    draw_promotion_screen(list.data(), &gfxFrames[0]);
    EXPECT_EQ(promotion.rankAlpha, 255 - 64);
    EXPECT_FLOAT_EQ(promotion.scale, 2.84f * 0.9f);
    bootFlags.c = 0;
    padButtons = padButtonsLast = 0;
}

// The rank title is split after the title's first-line word count: the
// first line at y 85, the rest at 115; glyphs 33 high when both lines have
// at most 13 characters, else 29.
TEST_F(Screens, ThePromotedRankIsSplitAfterItsFirstLineWords)
{
    const struct {
        uint8_t stars;
        int first, second, size;  // printed characters of each line
    } rows[] = {
        {11, 9, 6, 33},   // HEAVY DUTY / WASTER
        {22, 10, 13, 33}, // HYSTERICAL / CLAUSTROPHOBE
        {27, 9, 15, 29},  // GRAND HIGH / SLAUGHTERMASTER
        {23, 14, 6, 29},  // UNCONTROLLABLE / MADMAN
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.stars));
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        frameParity = 0;
        init_text();
        cache_every_glyph();
        players[0][PLAYER_STARS] = row.stars;
        EXPECT_TRUE(rom_loads_run([] { promotion_screen_init(); }));
        for (int32_t frame = 0; frame <= 205; frame++) {
            reset_text_list();
            draw_promotion_screen(list.data(), &gfxFrames[0]);
        }
        ASSERT_GT(promotion.rankAlpha, 0);
        std::map<int, int> glyphs, heights;
        const Vtx *v = textQueue.vertices[0];
        for (int32_t i = 0; i < textQueue.glyphCount; i++) {
            if (v[4 * i].colour[0] != 255)
                continue;  // a shadow
            glyphs[v[4 * i].y]++;
            heights[v[4 * i].y] = v[4 * i + 2].y - v[4 * i].y;
        }
        EXPECT_EQ(glyphs[85], row.first);
        EXPECT_EQ(glyphs[115], row.second);
        EXPECT_EQ(heights[85], row.size);
        EXPECT_EQ(heights[115], row.size);
        drawtext_reset();
    }
}

// A reset banner of a main level shows medal 3 in slot 0 whatever it held.
TEST_F(Screens, AResetBannerHoldsMedal3InItsFirstSlot)
{
    medalBanner.slots[0].medal = 0;
    medal_banner_reset(2);
    EXPECT_EQ(medalBanner.slots[0].medal, 3);
    EXPECT_EQ(medalBanner.slots[1].medal, 2);
}

// A timed result's banner: slot 1 at (130, 104) with its medal 16 to the
// right, the next medal's picture at (46, 108) at scale 0.75 and three
// quarters of the slot's alpha (mid-fade: 160 gives 120).
TEST_F(Screens, TheNextMedalIsDrawnAtThreeQuartersOfTheBannersAlpha)
{
    static uint8_t pieces[2048];
    levelno = 11;
    levelInfo[11].kind = 2;
    memcpy(levelInfo[11].limits, kLimits, sizeof kLimits);
    sprites = SpriteState{};
    for (int i = 0; i < 5; i++)
        sprites.slots[i] = SpriteSlot{{pieces, pieces}, 1, 0, 1.0f, {}};
    sprites.next = 5;
    medalBanner.medalSprites = 0;
    medalBanner.bannerSprite = 4;
    medal_banner_reset(1);
    for (int32_t frame = 1; frame < 60; frame++)
        draw_medal_banner(list.data(), &gfxFrames[0]);
    GfxCommand *end = draw_medal_banner(list.data(), &gfxFrames[0]);
    ASSERT_EQ(medalBanner.slots[1].alpha, 160);
    std::vector<uint32_t> alphas, corners;
    for (GfxCommand *c = list.data(); c < end; c++) {
        if (c->w0 == 0xFA000000)
            alphas.push_back(c->w1 & 0xFF);
        if ((c->w0 >> 24) == 0xE4)
            corners.push_back(c->w1);
    }
    // Unflagged sprites sit at (x - o, y + o), o = 2 x scale + 1 piece.
    EXPECT_EQ(alphas, (std::vector<uint32_t>{160, 160, 120}));
    EXPECT_EQ(corners, (std::vector<uint32_t>{(127u * 4) << 12 | 107u * 4, (143u * 4) << 12 | 107u * 4,
                                              (44u * 4) << 12 | 110u * 4}));
    EXPECT_STREQ(medalBanner.timeText, "00:45.0");
}

TEST_F(Screens, MedalBannerOfAMainLevelShowsTwoSlotsInTurn)
{
    levelno = 3;
    levelInfo[3].kind = 1;
    medal_banner_init(2);
    int32_t fading[2] = {-1, -1}, opaque[2] = {-1, -1};
    for (int32_t frame = 1; frame <= 130; frame++) {
        draw_medal_banner(list.data(), &gfxFrames[0]);
        for (int s = 0; s < 2; s++) {
            if (fading[s] < 0 && medalBanner.slots[s].state == 1)
                fading[s] = frame;
            if (opaque[s] < 0 && medalBanner.slots[s].alpha == 255)
                opaque[s] = frame;
        }
    }
    EXPECT_EQ(fading[0], 40);
    EXPECT_EQ(opaque[0], 56);
    EXPECT_EQ(fading[1], 100);
    EXPECT_EQ(opaque[1], 116);
    EXPECT_EQ(medalBanner.slots[0].medal, 3);
    EXPECT_EQ(medalBanner.slots[1].medal, 2);
}

TEST_F(Screens, MedalBannerOfATimedLevelShowsTheNextMedalsLimit)
{
    const struct {
        uint8_t medal, gameState;
        const char *limit;
    } rows[] = {
        {5, 0, "01:30.0"},  // none yet: medal 1's limit
        {1, 0, "00:45.0"},
        {3, 0, "00:40.0"},  // medal 3 below state 12: its own limit
        {3, 12, "00:10.0"},
        {4, 12, "00:10.0"},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = 11;
        levelInfo[11].kind = 2;
        memcpy(levelInfo[11].limits, kLimits, sizeof kLimits);
        players[0][PLAYER_GAME_STATE] = row.gameState;
        medal_banner_reset(row.medal);
        for (int32_t frame = 0; frame < 60; frame++)
            draw_medal_banner(list.data(), &gfxFrames[0]);
        EXPECT_STREQ(medalBanner.timeText, row.limit) << int(row.medal);
    }
}

TEST_F(Screens, AClosingWindowHidesTheBanner)
{
    levelno = 11;
    levelInfo[11].kind = 2;
    medal_banner_reset(1);
    for (int32_t frame = 0; frame < 80; frame++)
        draw_medal_banner(list.data(), &gfxFrames[0]);
    tazzoState = TAZZO_CLOSING;
    medalBanner.timeText[0] = '\0';
    draw_medal_banner(list.data(), &gfxFrames[0]);
    EXPECT_STREQ(medalBanner.timeText, "");
}

} // namespace
