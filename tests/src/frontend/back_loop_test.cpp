// The front-end frame loop driven one frame at a time on a main thread: each
// row of the window-choice and window-less tables gives its loop_done, its
// fade and the pak words it queues.
#include "src/sprites.h"
#include "src/chase_camera.h"
#include "src/frontend/front_models.h"
#include "src/frontend/frontend.h"

#include "port/host/overlay.h"
#include "port/host/pool.h"
#include "port/host/replay.h"
#include "port/host/rom.h"
#include "port/host/window.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/frontend/level_table.h"
#include "src/frontend/medals.h"
#include "src/frontend/name_entry.h"
#include "src/frontend/player_select.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/outcome.h"
#include "port/host/port_regions.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/textures.h"
#include "support/instant_scheduler.h"
#include "support/rom_image_fixture.h"
#include "support/scoped_env.h"
#include "support/sound_rig.h"
#include "tests/port/host/thread_fixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kCancel = 0xFFFF;
constexpr uint16_t kYes = 12;
constexpr uint16_t kNo = 11;
constexpr int kNameWindow = 11;  // the name entry's pop-up window
constexpr int kPlayerWindow = 10;  // the player select's rows

class BackLoop : public ThreadTest {
protected:
    TazzoWindow savedWindows_[TAZZO_WINDOW_COUNT];

    BackLoop() { memcpy(savedWindows_, tazzoWindows, sizeof tazzoWindows); }

    void SetUp() override
    {
        ThreadTest::SetUp();
        master_switch_reset();
        frontend_reset();
        level_table_reset();
        chase_camera_reset();
        controller_reset();
        fade_reset();
        overlay_reset();
        tazzo_reset();
        medals_reset();
        medal_banner_hide();  // a banner left up draws its time text on some levels
        sprites.next = SPRITE_SLOTS;  // no pictures are loaded (no ROM here)
        tazzoState = 1;
        tazzoResult = 0;
        currentTazzoWindow = -1;
        for (TazzoWindow &w : tazzoWindows)
            w = TazzoWindow{};
        osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
        spawn(13, instant_scheduler());
        run_until_idle();
    }

    // One frame as the master switch runs it: the frame, then the wait for
    // its list.
    static void one_frame()
    {
        back_loop_frame();
        wait_gfx_task(1234);
    }

    // The window table is the game's data: other tests read it as it was.
    // A text queue a test set up lies in storage later tests reuse.
    void TearDown() override
    {
        memcpy(tazzoWindows, savedWindows_, sizeof tazzoWindows);
        drawtext_reset();
        ThreadTest::TearDown();
    }

    void frame()
    {
        spawn(10, [] {
            init_controller();
            one_frame();
        });
        run_until_idle();
    }

    // The mode a pending fade ends in (0 none): time runs on until it ends.
    static uint64_t fade_target()
    {
        if (!areWeFading())
            return 0;
        uint64_t kept = loop_done;
        loop_done = 0;
        scheduler.retraceCount += 1000;
        fade_step();
        uint64_t target = loop_done;
        loop_done = kept;
        return target;
    }

    static std::vector<uint32_t> pak_words()
    {
        std::vector<uint32_t> words;
        OSMesg message;
        while (osRecvMesg(&pakCommandQ, &message, 0) == 0)
            words.push_back(static_cast<uint32_t>(message));
        return words;
    }
};

struct Row {
    const char *name;
    uint64_t mode;
    uint16_t choice;                  // 0: a window-less frame
    std::function<void()> setup;
    uint64_t loop_done;
    uint64_t fade;
    std::vector<uint32_t> words;
    uint8_t keepGhost = 0;            // the ghost kept for the vehicle select
    const char *info = nullptr;       // the player strip's text (nullptr: not checked)
    int16_t player = -1;              // playerNumber after the frame (-1: not checked)
};

// The results window (window 3 here): entries 10-13, index 0 the last.
void results_window()
{
    currentTazzoWindow = 3;
    tazzoWindows[3].firstEntry = 10;
    tazzoWindows[3].entryCount = 4;
}

void player_window(uint16_t entry)
{
    tazzoWindows[10].currentEntry = entry;
}

// The mode to return to, the loaded player and the current one.
std::function<void()> players(uint64_t return_mode, uint8_t loaded, uint8_t current, uint8_t start = 0)
{
    return [=] {
        confirmReturnMode = return_mode;
        loadedPlayer = loaded;
        playerNumber = current;
        playerNumberAtStart = start;
    };
}

const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        // Window choices.
        {"results cancelled", 0x80, kCancel, results_window, 0x4000, 0, {}},
        {"results index 0", 0x80, 13, results_window, 0x4000, 0, {}},
        {"results index 1", 0x8000000, 12, results_window, 0x40, 0, {}},
        {"results index 2 on a main level", 0x80, 11, [] { results_window(); levelno = 3; }, 0x2000, 0, {}},
        {"results index 2 on a timed level", 0x80, 11,
         [] {
             results_window();
             levelno = 3;
             levelInfo[3].kind = 128;
         },
         0x2000, 0, {}},
        {"results index 2 on a lap level", 0x8000000, 11, [] { results_window(); levelno = 11; }, 0x20000000, 0, {},
         1},
        {"results index 2 on a lap level shown again", 0x80, 11, [] { results_window(); levelno = 11; }, 0x20000000,
         0, {}},
        {"results index 3", 0x80, 10, results_window, 0x40000000000, 0, {}},
        {"player select cancelled", 0x10000, kCancel,
         [] {
             player_window(2);
             playerNumber = 0;
         },
         0x8000000000000000, 0, {}, 0, " "},
        {"player select: a row", 0x10000, 3, [] { player_window(4); }, 0x2000000, 0, {}},
        {"player select: the fourth row", 0x10000, 5,
         [] {
             player_window(5);
             playerNumber = 3;
         },
         0x2000000, 0, {}},
        {"player select: IGNORE PAK", 0x10000, 6, [] { player_window(6); }, 0x8000, 0, {}},
        {"player select: ERASE GAME", 0x10000, 6,
         [] {
             player_window(6);
             playerSlotState[2] = 1;
         },
         0x800000, 0, {}},
        {"erase question YES", 0x80000, kYes, [] { playerNumber = 2; }, 0x800000, 0,
         {7 | 2 << 16, 21 | 2 << 16}, 0, " "},
        {"erase question NO", 0x80000, kNo, [] { playerNumber = 2; }, 0x800000, 0, {}, 0, " "},
        {"erase list cancelled", 0x400000, kCancel,
         [] {
             player_window(2);
             playerNumber = 0;
         },
         0x200000, 0, {}, 0, " "},
        {"erase list: a player", 0x400000, 3, [] { player_window(2); }, 0x100000, 0, {}},
        {"erase list: the fourth player", 0x400000, 5,
         [] {
             player_window(5);
             playerNumber = 3;
         },
         0x100000, 0, {}, 0, nullptr, 3},
        {"erase list: GO BACK", 0x400000, 6, [] { player_window(2); }, 0x200000, 0, {}},
        {"note list without notes", 0x100000000, 40, [] {}, 0, 0, {}},
        {"delete note YES", 0x8000000000, kYes, [] { pakNoteChoice = 38; }, 0x10000000000, 0, {5 | 38 << 16}},
        {"delete note NO", 0x8000000000, kNo, [] { pakNoteChoice = 38; }, 0x10000000000, 0, {}},
        {"best times cancelled", 0x40000000000, kCancel, players(0x4000, 1, 3), 0x4000, 0, {}, 0, nullptr, 1},
        // As at boot: no player loaded (4) and no mode to return to (0).
        {"best times cancelled before any was entered", 0x40000000000, kCancel, [] { playerNumber = 3; }, 0, 0, {},
         0, nullptr, 4},
        {"best times: the loaded player", 0x40000000000, 5, players(0x80, 1, 1), 0x80, 0, {}},
        {"best times: another player", 0x40000000000, 5, players(0x80, 1, 2), 0x100000000000000, 0, {}},
        {"best times: the start player", 0x40000000000, 5, players(0x80, 1, 2, 2), 0x80, 0, {}},
        {"story screen", 0x1000000000000, 3, [] {}, 0, 0x20000000000000, {}},
        {"time bonus", 0x4000000000000, 3, [] {}, 0x8000000000000, 0, {}},
        {"erase saved game YES", 0x40000000000000, kYes, [] { playerNumber = 0; }, 0, 0, {7, 20}},
        {"guest question", 0x100000000000000, kNo, [] {}, 0, 0, {}, 0, " "},
        {"quit YES", 0x4000000000000000, kYes, [] {}, 0, 0x400000000000000, {}},
        {"quit NO", 0x4000000000000000, kNo, [] {}, 0, 0x4000, {}},
        // The search window's reply (the window is up).
        {"the pak search failed", 0x10000000, 0,
         [] {
             tazzoState = 2;
             osSendMesg(&pakToGameMessageQ, 5, 0);
         },
         0x8000, 0, {}},
        {"the note-list search answered", 0x80000000000, 0,
         [] {
             tazzoState = 2;
             osSendMesg(&pakToGameMessageQ, 0, 0);
         },
         0x2000000000, 0, {}},
        // Window-less decisions.
        {"after the search: ignore the pak", 0x8000, 0, [] { ignorePakChosen = 1; }, 0, 0x20000000000000, {}},
        {"after the search: search again", 0x8000, 0, [] {}, 0x10000000, 0, {}},
        {"after the search: the players", 0x8000, 0, [] { pakReplyOk = 1; }, 0x10000, 0, {}},
        {"back to the players", 0x200000, 0, [] {}, 0x10000, 0, {}},
        {"a new player", 0x20000, 0, [] {}, 0x40000, 0, {}},
        {"a row to erase", 0x100000, 0,
         [] {
             playerNumber = 1;
             strcpy(slotMenuText[1], "2 : BOB");
         },
         0x80000, 0, {}},
        {"on to the erase list", 0x800000, 0, [] {}, 0x400000, 0, {}},
        {"the record finished", 0x1000000, 0, [] { playerNumber = 3; }, 0, 0x100000000000,
         {7 | 3 << 16, 21 | 3 << 16 | 0x1000000}},
        {"a saved game chosen", 0x2000000, 0,
         [] {
             playerNumber = 2;
             playerSlotState[2] = 1;
         },
         0, 0x4000, {}},
        {"a new game chosen", 0x2000000, 0, [] { playerNumber = 2; }, 0x20000, 0, {}},
        {"results before a promotion", 0x80000000, 0, [] { promotionDelay = 0; }, 0x40000000, 0, {}},
        {"the note list left", 0x100000000, 0, [] {}, 0, 0x10, {}},
        {"the erase question left", 0x40000000000000, 0, [] {}, 0, 0x10, {}},
        {"notes: the pak failed", 0x2000000000, 0, [] {}, 0x80000000000, 0, {}},
        {"notes: the list", 0x2000000000, 0, [] { pakReplyOk = 1; }, 0x100000000, 0, {}},
        {"a note deleted", 0x10000000000, 0, [] {}, 0x100000000, 0, {}},
        {"a note chosen", 0x4000000000, 0, [] { pakNoteChoice = 37; }, 0x8000000000, 0, {}},
        {"a window screen closed", 0x800000000000, 0, [] {}, 0, 0x2000000000000, {}},
        {"the story screen's end", 0x1000000000000, 0, [] {}, 0, 0x2, {}},
        {"the time bonus's end", 0x8000000000000, 0, [] {}, 0, 0x4000, {}},
        {"the guest check: the loaded player", 0x80000000000000, 0, players(0x40000000000, 0, 0), 0x40000000000, 0,
         {}},
        {"the guest check: another player", 0x80000000000000, 0, players(0, 0, 1), 0x100000000000000, 0, {}},
        {"guest YES", 0x100000000000000, 0,
         [] {
             lastTazzoChoice = kYes;
             confirmReturnMode = 0x80;
         },
         0, 0x80, {}},
        {"guest NO", 0x100000000000000, 0, [] { lastTazzoChoice = kNo; }, 0x200000000000000, 0, {}},
        {"player select left with B", 0x8000000000000000, 0, [] {}, 0, 0x400000000000000, {}},
        {"a mode without a row", 0x800000000, 0, [] {}, 0, 0, {}},
        // Two bits: the choice and the decision do nothing.
        {"a two-bit mode's choice", 0x8000 | 0x200000, 3, [] {}, 0, 0, {}},
        {"a two-bit mode", 0x8000 | 0x200000, 0, [] {}, 0, 0, {}},
    };
    return table;
}

class BackLoopRows : public BackLoop, public testing::WithParamInterface<Row> {};

TEST_P(BackLoopRows, GiveTheirModeFadeAndPakWords)
{
    const Row &row = GetParam();
    SCOPED_TRACE(row.name);
    game_mode = row.mode;
    modeFrameCount = 5;
    row.setup();
    if (row.choice != 0) {
        tazzoResult = row.choice;
        tazzoState = 2;  // the window is up: no window-less step
    }
    keepGhostFlag = 0;
    strcpy(playerInfo.text, "?");
    frame();
    EXPECT_EQ(loop_done, row.loop_done);
    EXPECT_EQ(keepGhostFlag, row.keepGhost);
    EXPECT_EQ(fade_target(), row.fade);
    EXPECT_EQ(pak_words(), row.words);
    EXPECT_EQ(tazzoResult, 0);
    if (row.info) {
        EXPECT_STREQ(playerInfo.text, row.info);
    }
    if (row.player >= 0) {
        EXPECT_EQ(playerNumber, row.player);
    }
    if (row.choice != 0) {
        EXPECT_EQ(lastTazzoChoice, row.choice);
    }
}

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P(BothTables, BackLoopRows, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; c++)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name + "_" + std::to_string(info.index);
                         });

TEST_F(BackLoop, NoDecisionWhileAWindowOrAFadeIsPending)
{
    const std::vector<std::pair<const char *, std::function<void()>>> blocks = {
        {"a window waits", [] { tazzoState = 2; }},
        {"a window is queued", [] { set_tazzo_demand(0x800c); }},
        {"a fade runs", [] { fade_out_to(0x10, 0.5f); }},
        {"loop_done is set", [] { loop_done = 0x4000; }},
    };
    for (const auto &[name, block] : blocks) {
        SCOPED_TRACE(name);
        SetUp();
        frontEndPresent = 1;
        game_mode = 0x20000;
        block();
        frame();
        EXPECT_NE(loop_done, 0x40000u);
        TearDown();
    }
}

// The pad the host hands out in the story-screen test.
uint16_t storyPad;

void story_pad(uint16_t *buttons, int8_t *, int8_t *)
{
    *buttons = storyPad;
}

// A or START newly pressed leaves the story screen with a quick fade, but
// not under the host's scripted start, whose presses belong to the window;
// otherwise the window-less frame ends the screen its own way.
TEST_F(BackLoop, StoryScreenPressesLeaveOnlyWithoutTheScriptedStart)
{
    constexpr uint64_t kQuickExit = 0x20000000000000, kScreenEnd = 0x2;
    const struct {
        const char *what;
        const char *autostart;
        uint16_t pad;
        uint64_t fade;
    } rows[] = {
        {"A", nullptr, 0x8000, kQuickExit},
        {"START", nullptr, 0x1000, kQuickExit},
        {"B", nullptr, 0x4000, kScreenEnd},
        {"A under PORT_AUTOSTART", "1", 0x8000, kScreenEnd},
        {"START under PORT_AUTOSTART", "1", 0x1000, kScreenEnd},
        {"A with PORT_AUTOSTART=0", "0", 0x8000, kQuickExit},
    };
    const ReplayTap tap = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, story_pad};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        ScopedEnv env;
        if (row.autostart)
            env.set("PORT_AUTOSTART", row.autostart);
        else
            env.unset("PORT_AUTOSTART");
        window_reset();
        storyPad = row.pad;
        replay_set_tap(&tap);
        game_mode = 0x1000000000000;
        modeFrameCount = levelFrameCount = 10;
        for (int category : {0, 4, 5})
            set_category_volume(category, 100);
        frame();
        replay_set_tap(nullptr);
        EXPECT_EQ(loop_done, 0u);
        EXPECT_EQ(fade_target(), row.fade);
        // Leaving silences categories 0 and 5 only.
        const int32_t silenced = row.fade == kQuickExit ? 0 : 100;
        EXPECT_EQ(get_category_volume(0), silenced);
        EXPECT_EQ(get_category_volume(4), 100);
        EXPECT_EQ(get_category_volume(5), silenced);
        for (int category : {0, 4, 5})
            set_category_volume(category, 0);
        TearDown();
        window_reset();
    }
}

// The last primitive alpha a list sets (-1 none): the fade's strength.
int32_t list_fade_alpha(int parity)
{
    int32_t alpha = -1;
    for (int32_t i = 0; i < gfxFrameCommands[parity]; i++) {
        if (gfxFrames[parity].list[i].w0 == 0xFA000000u)
            alpha = static_cast<int32_t>(gfxFrames[parity].list[i].w1 & 0xFF);
    }
    return alpha;
}

TEST_F(BackLoop, TheStoryScreensEndFadesToBlackOver30Retraces)
{
    // Its window gone, the story fades to the attract cycle in half a
    // second: the fade is drawn, darker each retrace, black at the 30th,
    // and the next mode is asked for then.
    game_mode = 0x1000000000000;
    modeFrameCount = levelFrameCount = 10;
    scheduler.retraceCount = 1000;
    frame();
    EXPECT_EQ(list_fade_alpha(frameParity), -1) << "no fade before the window has gone";
    ASSERT_TRUE(areWeFading());
    int32_t last = 0;
    for (uint32_t k = 1; k <= 30; k++) {
        SCOPED_TRACE(k);
        scheduler.retraceCount = 1000 + k;
        frame();
        const int32_t alpha = list_fade_alpha(frameParity);
        EXPECT_GT(alpha, last);
        EXPECT_EQ(loop_done, k == 30 ? 0x2u : 0u);
        last = alpha;
    }
    EXPECT_EQ(last, 255);
}

TEST_F(BackLoop, TheCollectablesCountHidesInSixRetracesOfTwenty)
{
    struct Case {
        uint64_t mode;
        int8_t found;
        int16_t state;
        int shown;  // frames of 40 that show it
    };
    const Case cases[] = {
        {0x8000000, 3, 2, 28}, {0x80, 3, 2, 28}, {0x80000000, 3, 2, 28},
        {0x80, -1, 2, 0},      {0x80, 3, 1, 0},  {0x40000000, 3, 2, 0},
    };
    std::vector<int> shown;
    std::vector<std::string> texts;
    spawn(10, [&] {
        init_controller();
        for (const Case &c : cases) {
            int count = 0;
            for (uint32_t retrace = 1000; retrace < 1040; retrace++) {
                game_mode = c.mode;
                tazzoState = c.state;
                collectablesFound = c.found;
                promotionDelay = 100;
                scheduler.retraceCount = retrace;
                one_frame();
                bool visible = collectablesText[0] != '\0';
                EXPECT_EQ(visible, c.shown != 0 && retrace % 20 >= 6) << retrace;
                if (visible)
                    texts.push_back(collectablesText);
                count += visible;
            }
            shown.push_back(count);
        }
    });
    run_until_idle();
    EXPECT_EQ(shown, (std::vector<int>{28, 28, 28, 0, 0, 0}));
    for (const std::string &text : texts)
        EXPECT_EQ(text, "3");
}

// A window opened on the results and left to wait: the count "7" is queued
// twice, a black cell at (280, 140), 26 x 22, then at (282, 142), 18 x 18,
// yellow along the top and red along the bottom, both at the open window's
// alpha ((sin(1.57 + 4.71) + 1) x 255). Each cell's left edge is trimmed by
// the digit's bearing, as all proportional text.
TEST_F(BackLoop, TheCollectablesCountIsDrawnOverItsShadowAtTheWindowsAlpha)
{
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    init_text();
    glyphCache.codes[0] = text_char('7').code;  // cached: no texture load
    glyphCache.ages[0] = 3;
    currentTazzoWindow = NO_TAZZO_WINDOW;
    spawn(10, [] {
        init_controller();
        game_mode = 0x80000000;
        promotionDelay = 100;
        collectablesFound = 7;
        set_tazzo_demand(0x8000 | 3);
        // Opened, waiting (13.33 retraces later), then drawn with the count.
        for (uint32_t retrace : {1006u, 1026u, 1046u}) {
            scheduler.retraceCount = retrace;
            glyphCache.ages[0] = 3;
            one_frame();
        }
    });
    run_until_idle();
    ASSERT_EQ(tazzoState, 2);
    EXPECT_STREQ(collectablesText, "7");
    std::vector<int32_t> cells;  // the count's glyphs, in the order queued
    for (int32_t i = 0; i < textQueue.glyphCount; i++)
        if ((textQueue.glyphs[i].key & 0xFF) == '7')
            cells.push_back(textQueue.glyphs[i].index);
    std::sort(cells.begin(), cells.end());
    ASSERT_EQ(cells.size(), 2u);
    const uint8_t alpha = static_cast<uint8_t>((std::sin(1.57f + 4.71f) + 1.0f) * 255.0f);
    const uint8_t black[4] = {0, 0, 0, alpha}, yellow[4] = {255, 255, 0, alpha}, red[4] = {255, 0, 0, alpha};
    const struct {
        const char *what;
        int32_t x, y, width, height;
        const uint8_t *top, *bottom;
    } expected[] = {{"shadow", 280, 140, 26, 22, black, black}, {"face", 282, 142, 18, 18, yellow, red}};
    for (size_t k = 0; k < 2; k++) {
        const auto &e = expected[k];
        SCOPED_TRACE(e.what);
        const Vtx *v = textQueue.vertices[frameParity] + 4 * cells[k];
        const float left = static_cast<float>(e.x) - text_char('7').bearing * static_cast<float>(e.width);
        EXPECT_EQ(v[0].x, static_cast<int32_t>(left));
        EXPECT_EQ(v[1].x, static_cast<int32_t>(left + static_cast<float>(e.width)));
        EXPECT_EQ(v[0].y, e.y);
        EXPECT_EQ(v[2].y, e.y + e.height);
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(v[0].colour[c], e.top[c]) << c;
            EXPECT_EQ(v[1].colour[c], e.top[c]) << c;
            EXPECT_EQ(v[2].colour[c], e.bottom[c]) << c;
            EXPECT_EQ(v[3].colour[c], e.bottom[c]) << c;
        }
    }
    tazzo_reset();
}

TEST_F(BackLoop, ThePromotionResultsCloseAfterTheirDelay)
{
    game_mode = 0x80000000;
    tazzoState = 2;
    promotionDelay = 2;
    frontEndPresent = 1;
    std::vector<int32_t> delays;
    std::vector<int> closes;
    SoundRig rig;
    rig.start();
    spawn(10, [&] {
        init_controller();
        for (int i = 0; i < 3; i++) {
            tazzoState = 2;
            set_tazzo_demand(0);
            one_frame();
            delays.push_back(promotionDelay);
            closes.push_back(rig.playing(28));
        }
    });
    run_until_idle();
    rig.stop();
    // Counted down to 0 and held there; the frame that finds it at 0 closes
    // the waiting window with sound 28.
    EXPECT_EQ(delays, (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(closes, (std::vector<int>{0, 0, 1}));
}

// In the player select and the erase list the highlighted row of the player
// window (its entry - 2) is the player shown; other modes leave it.
TEST_F(BackLoop, ThePlayerWindowsHighlightedRowIsThePlayerShown)
{
    const struct {
        uint64_t mode;
        uint16_t entry;
        uint8_t player;
    } cases[] = {{0x10000, 3, 1}, {0x400000, 5, 3}, {0x10000, 6, 4}, {0x20000, 3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        game_mode = c.mode;
        playerNumber = 0;
        tazzoWindows[kPlayerWindow].currentEntry = c.entry;
        frame();
        EXPECT_EQ(playerNumber, c.player);
    }
}

// The name entry's first frame reads and decodes every glyph its wheel
// queues in that same frame: none is left for a later frame (whose start
// would drop it). Every texture here is one packed token, so a glyph left
// undecoded still holds the token's bytes.
TEST_F(BackLoop, TheNameEntrysFirstFrameDecodesEveryGlyphItQueues)
{
    const uint8_t packed[2] = {0x3A, 0x5D};  // a type-6 literal: four 3-bit texels
    const uint8_t texels[2] = {0xE4, 0x6A};  // in nibbles, each doubled
    reset_rom_and_pool();
    textures_reset();
    static OSMesg messages[TEXTURE_QUEUE_MAX];
    osCreateMesgQueue(&textureDmaMessageQ, messages, TEXTURE_QUEUE_MAX);
    constexpr uint32_t kDirectoryBytes = TEXTURE_DIR_ROWS * 8;
    constexpr uint32_t kImageBytes = 0x100000;
    uint8_t *image = static_cast<uint8_t *>(calloc(kImageBytes, 1));
    ASSERT_NE(image, nullptr);
    for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++) {
        const uint32_t offset = kDirectoryBytes + 2 * i;
        uint8_t *row = image + TEXTURE_DIR_ROM + 8 * i;
        const uint8_t bytes[8] = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                                  0, 2, 0, 6};
        memcpy(row, bytes, 8);
        memcpy(image + TEXTURE_DIR_ROM + offset, packed, 2);
    }
    rom_install_image(image, kImageBytes);

    game_mode = 0x40000;
    currentTazzoWindow = kNameWindow;
    tazzoState = TAZZO_WAITING;
    frontEndPresent = 1;
    static uint8_t name[8];
    std::set<uint16_t> wheel;  // the glyphs the wheel shows
    drive_with_dma([&wheel] {
        load_texture_directory();
        init_text();
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name);
        for (int32_t i = 0; i < NAME_WHEEL_SLOTS; i++) {
            const char c = static_cast<char>(name_wheel_character(i));
            if (c != ' ' && c != '&' && c != '*')
                wheel.insert(text_char(c).code);
        }
        init_controller();
        one_frame();
    });

    EXPECT_EQ(texture_decodes_waiting(), 0u);
    EXPECT_GT(wheel.size(), 1u);
    int32_t cached = 0;
    for (int32_t slot = 0; slot < GLYPH_SLOTS; slot++) {
        const uint16_t code = glyphCache.codes[slot];
        if (code == 0)
            continue;
        cached++;
        wheel.erase(code);
        const uint8_t *picture = glyphCache.pictures + slot * GLYPH_BYTES;
        EXPECT_EQ(picture[0], texels[0]) << "glyph " << code;
        EXPECT_EQ(picture[1], texels[1]) << "glyph " << code;
    }
    EXPECT_TRUE(wheel.empty()) << wheel.size() << " of the wheel's glyphs were not loaded";
    EXPECT_GE(cached, 2);
    drawtext_reset();
    textures_reset();
    rom_reset();
}
} // namespace

TEST_F(BackLoop, TheDepthIsClearedWhereTheModelsStand)
{
    // The fill rectangle drawn into the depth buffer (0 none), corners in
    // quarter pixels: (13.75, 110)-(300, 160) on the results screens, the
    // whole 320 x 240 on the promotion.
    struct Case {
        uint64_t mode;
        uint32_t w0, w1;
    };
    const Case cases[] = {
        {0x8000000, 0xF6000000u | 1200u << 12 | 640u, 55u << 12 | 440u},
        {0x80, 0xF6000000u | 1200u << 12 | 640u, 55u << 12 | 440u},
        {0x80000000, 0xF6000000u | 1200u << 12 | 640u, 55u << 12 | 440u},
        {0x40000000, 0xF6000000u | 1276u << 12 | 956u, 0},
        {0x40000000000, 0, 0},
    };
    static uint16_t depth[4];
    uint16_t *const saved = depthBuffer;
    depthBuffer = depth;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        game_mode = c.mode;
        frame();
        const int parity = frameParity;
        const GfxCommand *list = gfxFrames[parity].list;
        uint32_t w0 = 0, w1 = 0;
        bool into_depth = false;
        for (int32_t i = 0; i < gfxFrameCommands[parity]; i++) {
            if (list[i].w0 == 0xFF10013Fu)
                into_depth = list[i].w1 == gfx_host_address(depthBuffer);
            else if (into_depth && (list[i].w0 >> 24) == 0xF6 && w0 == 0) {
                w0 = static_cast<uint32_t>(list[i].w0);
                w1 = static_cast<uint32_t>(list[i].w1);
            }
        }
        EXPECT_EQ(w0, c.w0);
        EXPECT_EQ(w1, c.w1);
    }
    depthBuffer = saved;
}

TEST_F(BackLoop, TheCollectableModelTurnsOnlyOnResultsWithCollectablesAndAWindow)
{
    // A stand-in model with bone buffers and no sections: whether its view
    // is in the list, and its spin, 3 degrees a drawn frame from 358.
    struct Case {
        uint64_t mode;
        int8_t found;
        int16_t state;
        bool drawn;
    };
    const Case cases[] = {
        {0x8000000, 2, 2, true},  {0x80, 0, 2, true},       {0x80000000, 2, 2, true},
        {0x8000000, -1, 2, false}, {0x8000000, 2, 1, false}, {0x40000000000, 2, 2, false},
    };
    static uint8_t bones[2][FRONT_MODEL_BONE_BYTES];
    alignas(16) static uint8_t model[64];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        CollectableModel &m = frontModels.collectable;
        m = CollectableModel{};
        m.model.model = reinterpret_cast<VehicleModel *>(model);
        m.model.bones[0] = bones[0];
        m.model.bones[1] = bones[1];
        m.spin = 358;
        spawn(10, [&] {
            init_controller();
            game_mode = c.mode;
            tazzoState = c.state;
            collectablesFound = c.found;
            promotionDelay = 100;
            one_frame();
        });
        run_until_idle();
        const int parity = frameParity;
        bool view = false, cleared = false;
        for (int32_t i = 0; i < gfxFrameCommands[parity]; i++) {
            const GfxCommand &command = gfxFrames[parity].list[i];
            view |= command.w1 == gfx_host_address(&m.projection);
            // After the model, its depth-buffer geometry flag is cleared.
            cleared |= view && command.w0 == 0xB6000000u && command.w1 == 0x1u;
        }
        EXPECT_EQ(view, c.drawn);
        EXPECT_EQ(cleared, c.drawn);
        EXPECT_EQ(m.spin, c.drawn ? 1 : 358);
    }
    front_models_reset();
}

TEST_F(BackLoop, TheListOpensWithTheSetUpListsAndTheClipRatios)
{
    // After the three segment words: the two fixed set-up lists (0x60 first),
    // the clip ratios 3, 3, -3, -3 and the fill cycle, before any drawing.
    const struct {
        uint32_t w0;
        uint64_t w1;
    } head[] = {
        {0x06000000u, gfx_host_address(port_regions.setup60)},
        {0x06000000u, gfx_host_address(port_regions.setup10)},
        {0xBC000404u, 3},
        {0xBC000C04u, 3},
        {0xBC001404u, 0xFFFD},
        {0xBC001C04u, 0xFFFD},
        {0xE7000000u, 0},
        {0xBA001402u, 0x300000},
    };
    for (uint64_t mode : {0x10000ull, 0x8000000ull, 0x40000000000ull}) {
        SCOPED_TRACE(mode);
        game_mode = mode;
        frame();
        const GfxCommand *list = gfxFrames[frameParity].list;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(list[k].w0 >> 24, 0xBCu) << k;
        for (size_t k = 0; k < std::size(head); k++) {
            EXPECT_EQ(list[3 + k].w0, head[k].w0) << k;
            EXPECT_EQ(list[3 + k].w1, head[k].w1) << k;
        }
    }
}

TEST_F(BackLoop, TheOverlayPicturesRunInTheirModes)
{
    // Picture 1 slides up 10 a frame (from y 100) and its strips name its
    // pixels, only in the modes of the overlay set.
    const struct {
        uint64_t mode;
        bool overlay;
    } rows[] = {
        {0x8000, true},    {0x40000, true},    {0x80000, false},        {0x1000000, true},
        {0x8000000, false}, {0x10000000, true}, {0x100000000, true},     {0x40000000000, true},
        {0x4000000000000, true}, {0x20000000000000, false}, {0x8000000000000000ull, true},
        {0x4000000000000000ull, false},
    };
    alignas(8) static uint8_t picture[280 * 62 * 2];
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        modePictures = ModePictures{};
        modePictures.state = 2;
        modePictures.y1 = 100;
        modePictures.overlayAlpha = 255;
        modePictures.picture[1] = picture;
        modePictures.rows[1] = 62;
        game_mode = row.mode;
        modeFrameCount = 5;
        frame();
        EXPECT_EQ(modePictures.y1, row.overlay ? 90 : 100);
        bool drawn = false;
        for (int32_t i = 0; i < gfxFrameCommands[frameParity]; i++) {
            const uint64_t w1 = gfxFrames[frameParity].list[i].w1;
            drawn |= w1 >= gfx_host_address(picture) && w1 < gfx_host_address(picture) + sizeof picture;
        }
        EXPECT_EQ(drawn, row.overlay);
    }
    modePictures = ModePictures{};
}

TEST_F(BackLoop, TheTimeBonusWindowsLieUnderThePlayerScreen)
{
    // The open window's frame (its render mode) against the player screen's
    // view (its light count): before it in the time-bonus modes, after it
    // in the player select.
    const struct {
        uint64_t mode;
        bool under;
    } rows[] = {{0x4000000000000, true}, {0x8000000000000, true}, {0x10000, false}, {0x80, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        SetUp();
        tazzoWindows[56] = TazzoWindow{256, 160, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        tazzoWindows[kPlayerWindow] = TazzoWindow{256, 160, 0, 0, 0, 0, 2, 1, 0, 0, 0, 2, 0, 0};
        game_mode = row.mode;
        modeFrameCount = 5;
        playerNumber = playerNumberAtStart = 0;
        promotionDelay = 100;
        scheduler.retraceCount = 100;
        set_tazzo_demand(0x8000 | 56);
        for (int k = 0; k < 4 && tazzoState != 2; k++) {
            frame();
            scheduler.retraceCount += 20;
        }
        ASSERT_EQ(tazzoState, 2);
        frame();
        int32_t window = -1, screen = -1;
        for (int32_t i = 0; i < gfxFrameCommands[frameParity]; i++) {
            const GfxCommand &c = gfxFrames[frameParity].list[i];
            if (window < 0 && c.w0 == 0xB900031Du && c.w1 == 0x504340u)
                window = i;
            if (screen < 0 && c.w0 == 0xBC000002u)
                screen = i;
        }
        ASSERT_GE(window, 0);
        ASSERT_GE(screen, 0);
        EXPECT_EQ(window < screen, row.under);
        TearDown();
    }
}
