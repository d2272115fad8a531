// Pop-up windows on scripted retraces: opening times, the queue, windows
// that give way, B, reopening while closing, paging with A, hints once a
// save, and the small routines.
#include "src/tazzo.h"

#include "src/chase_camera.h"

#include "src/buildings.h"
#include "src/controller.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/recording.h"
#include "src/sched.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/vtx.h"
#include "port/host/pool.h"
#include "port/host/port_regions.h"
#include "port/sdk/gu.h"
#include "src/drawtext.h"
#include "src/font.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPlain = 60;   // a stand-in window: no flags, no auto-close
constexpr int kMenu = 61;    // set up by the tests below

class Tazzo : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        frontend_reset();
        fade_reset();
        tazzo_reset();
        buildings_reset();  // the pause's time choice counts the buildings
        saved_ = tazzoWindows[kMenu];
        game_mode = 0x4;
        padButtons = padButtonsLast = 0;
        scheduler.retraceCount = 1000;
    }
    void TearDown() override
    {
        tazzoWindows[kMenu] = saved_;
        tazzoWindows[kPlain].flags = 0;
    }
    // One frame at retrace r, with buttons newly pressed.
    void frame_at(uint32_t r, uint16_t pressed = 0)
    {
        scheduler.retraceCount = r;
        padButtonsLast = 0;
        padButtons = pressed;
        int32_t length = 0;
        draw_tazzo_windows(list_, &gfxFrames[0], &length);
    }
    // Window kMenu (flags `flags`) of three selectable entries from 200,
    // demanded and drawn up to its first waiting frame (retrace 1014).
    void open_three_entry_menu(uint32_t flags)
    {
        TazzoWindow &w = tazzoWindows[kMenu];
        w.flags = flags;
        w.firstEntry = 200;
        w.entryCount = 3;
        for (int k = 0; k < 3; k++)
            tazzoEntryBank0[200 + k].flags = 0x1;
        set_tazzo_demand(0x8000 | kMenu);
        frame_at(1000);
        frame_at(1014);
    }
    TazzoWindow saved_{};
    GfxCommand list_[256];
};

TEST_F(Tazzo, OpeningTakes13RetracesOr40WhenGrowingOrSpinning)
{
    struct Case {
        uint32_t flags;
        uint32_t last_opening; // elapsed retraces still opening
    } cases[] = {{0, 13}, {0x8, 40}, {0x10, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        tazzo_reset();
        tazzoWindows[kPlain].flags = c.flags;
        set_tazzo_demand(0x8000 | kPlain);
        frame_at(1000);
        EXPECT_EQ(tazzoState, TAZZO_OPENING);
        EXPECT_EQ(currentTazzoWindow, kPlain);
        frame_at(1000 + c.last_opening);
        EXPECT_EQ(tazzoState, TAZZO_OPENING);
        frame_at(1001 + c.last_opening);
        EXPECT_EQ(tazzoState, TAZZO_WAITING);
    }
}

// A window put up waiting without its opening (it has no opening time)
// closes whole at once on the next demand, and the next window opens, where
// a size of 0/0 would keep it closing for ever.
TEST_F(Tazzo, AWindowThatNeverOpenedClosesAtOnce)
{
    currentTazzoWindow = kPlain;
    tazzoState = TAZZO_WAITING;
    set_tazzo_demand(0x8000 | kMenu);
    frame_at(1000);
    EXPECT_EQ(tazzoState, TAZZO_OFF);
    frame_at(1001);
    EXPECT_EQ(currentTazzoWindow, kMenu);
    EXPECT_EQ(tazzoState, TAZZO_OPENING);
}

TEST_F(Tazzo, ADemandWhileOneWaitsOpensAfterTheClose)
{
    set_tazzo_demand(0x8000 | kPlain);
    frame_at(1000);
    frame_at(1014);
    ASSERT_EQ(tazzoState, TAZZO_WAITING);
    set_tazzo_demand(0x8000 | kMenu);
    frame_at(1020);
    EXPECT_EQ(tazzoState, TAZZO_CLOSING);
    EXPECT_EQ(currentTazzoWindow, kPlain);
    EXPECT_EQ(tazzo_window_queued(), 1);
    frame_at(1033);
    EXPECT_EQ(tazzoState, TAZZO_CLOSING);
    frame_at(1034);
    EXPECT_EQ(currentTazzoWindow, NO_TAZZO_WINDOW) << "closed after 13.33 retraces";
    frame_at(1035);
    EXPECT_EQ(currentTazzoWindow, kMenu);
    EXPECT_EQ(tazzoState, TAZZO_OPENING);
}

TEST_F(Tazzo, AWindowThatGivesWayIsReplacedAtOnce)
{
    ASSERT_TRUE(tazzoWindows[23].flags & 0x8000000);
    set_tazzo_demand(0x8017);
    frame_at(1000);
    frame_at(1050);
    ASSERT_EQ(tazzoState, TAZZO_WAITING);
    set_tazzo_demand(0x8000 | kPlain);
    frame_at(1051);
    EXPECT_EQ(currentTazzoWindow, kPlain);
    EXPECT_EQ(tazzoState, TAZZO_OPENING);
    EXPECT_EQ(tazzo_window_queued(), 0);
}

TEST_F(Tazzo, BWithoutTheCancelFlagPlaysTheRefusalAndKeepsTheWindow)
{
    for (uint32_t flags : {0x20u, 0x20000020u}) {
        SCOPED_TRACE(flags);
        tazzo_reset();
        tazzoWindows[kPlain].flags = flags;
        set_tazzo_demand(0x8000 | kPlain);
        frame_at(1000);
        frame_at(1014);
        ASSERT_EQ(tazzoState, TAZZO_WAITING);
        SoundRig rig;
        rig.start();
        frame_at(1015, BUTTON_B);
        EXPECT_EQ(rig.busy(), 1);
        rig.stop();
        if (flags & 0x20000000) {
            EXPECT_EQ(tazzoState, TAZZO_CLOSING);
            EXPECT_EQ(tazzoResult, TAZZO_CANCELLED);
        } else {
            EXPECT_EQ(tazzoState, TAZZO_WAITING);
            EXPECT_EQ(tazzoResult, 0);
        }
    }
}

TEST_F(Tazzo, AWindowReopenedWhileClosingResumesItsSize)
{
    set_tazzo_demand(0x8000 | kPlain);
    frame_at(1000);
    frame_at(1014);
    set_tazzo_demand(0x4000);
    frame_at(1100); // closing from here
    frame_at(1104); // fraction 1 - 4 / 13.33 = 0.7
    ASSERT_EQ(tazzoState, TAZZO_CLOSING);
    set_tazzo_demand(0x8000 | kPlain);
    frame_at(1104);
    EXPECT_EQ(tazzoState, TAZZO_OPENING);
    // Opening from 0.7: it is open after another 0.3 x 13.33 = 4 retraces.
    frame_at(1107);
    EXPECT_EQ(tazzoState, TAZZO_OPENING);
    frame_at(1109);
    EXPECT_EQ(tazzoState, TAZZO_WAITING);
}

TEST_F(Tazzo, APagesDownThenConfirms)
{
    open_three_entry_menu(0x20);
    ASSERT_EQ(tazzoState, TAZZO_WAITING);
    EXPECT_EQ(tazzo_current_entry(), 200);
    frame_at(1015, BUTTON_A);
    EXPECT_EQ(tazzo_current_entry(), 201);
    EXPECT_EQ(tazzoResult, 0);
    frame_at(1016, BUTTON_A);
    EXPECT_EQ(tazzo_current_entry(), 202);
    EXPECT_EQ(tazzoResult, 0);
    frame_at(1017, BUTTON_A);
    EXPECT_EQ(tazzoResult, 202);
    EXPECT_EQ(tazzoState, TAZZO_CLOSING);
    for (int k = 0; k < 3; k++)
        tazzoEntryBank0[200 + k] = TazzoEntry{};
}

TEST_F(Tazzo, DemandsReplaceAPendingOneExceptForWindows5_29_35AndPastTheTable)
{
    set_tazzo_demand(0x8003);
    set_tazzo_demand(0x8004);
    EXPECT_EQ(get_tazzo_demand(), 0x8004u);
    set_tazzo_demand(0x801D); // window 29
    set_tazzo_demand(0x8004);
    EXPECT_EQ(get_tazzo_demand(), 0x801Du);
    tazzo_reset();
    set_tazzo_demand(0x8000 | 108);
    EXPECT_EQ(get_tazzo_demand(), 0u) << "no window 108";
    set_tazzo_demand(0x4000);
    frame_at(1000);
    EXPECT_EQ(currentTazzoWindow, NO_TAZZO_WINDOW) << "a close with no window is dropped";
}

TEST_F(Tazzo, HintsShowOnceASaveExceptOnLevel0)
{
    players[0][PLAYER_GAME_STATE] = 0;
    struct Case {
        int32_t level;
        int32_t hint;
        int second; // shown again after the next mode start
    } cases[] = {{15, 70, 0}, {0, 87, 1}, {16, 71, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        levelno = c.level;
        tazzo_reset();
        EXPECT_EQ(demand_level_hint(c.hint), 1);
        EXPECT_EQ(get_tazzo_demand(), 0xA000u | static_cast<uint32_t>(c.hint));
        EXPECT_EQ(demand_level_hint(c.hint), 0) << "once in this level";
        init_tazzo_windows(0);
        EXPECT_EQ(demand_level_hint(c.hint), c.second);
    }
    levelno = 15;
    EXPECT_EQ(demand_level_hint(80), 0) << "not listed for level 15";
    game_mode = 0x40;
    levelno = 0;
    EXPECT_EQ(demand_level_hint(87), 0) << "not in mode 0x40";
}

TEST(TazzoRoutines, ColoursEdgeAlphaAndModeBits)
{
    EXPECT_EQ(tazzo_colour(24), tazzo_colour(0));
    EXPECT_EQ(tazzo_colour(22), tazzoColours[22]);
    EXPECT_EQ(mode_bit_index(0), -1);
    EXPECT_EQ(mode_bit_index(0x4), 2);
    EXPECT_EQ(mode_bit_index(0x8000000000000000ull), 63);
}

TEST_F(Tazzo, AFadesBlackStartHoldsDemandsUntilItHasFadedIn)
{
    // Mode 0x40000 starts black and holds the pop-up demand.
    game_mode = 0x40000;
    modeFrameCount = 0;
    set_tazzo_demand(0x8003);
    scheduler.retraceCount = 2000;
    GfxCommand list[16];
    EXPECT_EQ(draw_fade(nullptr, list) - list, 7);
    EXPECT_EQ(list[3].w1, 255u);
    EXPECT_EQ(get_tazzo_demand(), 0u);
    EXPECT_EQ(is_demand_held(), 1);
    modeFrameCount = 1;
    set_tazzo_demand(0x8005); // made meanwhile: waits too
    EXPECT_EQ(get_tazzo_demand(), 0u);
    scheduler.retraceCount = 2031;
    draw_fade(nullptr, list);
    EXPECT_EQ(fade_level(), 7);
    EXPECT_EQ(get_tazzo_demand(), 0u);
    scheduler.retraceCount = 2032;
    EXPECT_EQ(draw_fade(nullptr, list) - list, 0);
    EXPECT_EQ(fade_level(), 0);
    EXPECT_EQ(get_tazzo_demand(), 0x8005u);
    EXPECT_EQ(is_demand_held(), 0);
}

TEST_F(Tazzo, PauseChoicesForTimeAndMusicVolume)
{
    // 39 and 40 set the music master volume; 9 then shows window 13 with an
    // auto-close of 39 at full volume, 40 otherwise; 2 shows the results
    // window with the elapsed time and asks for a pause.
    struct Step {
        uint16_t result;
        float volume_after;
        uint32_t demand;
        int32_t auto_close_13;
    };
    const uint16_t saved_close = tazzoWindows[13].autoClose;
    const Step steps[] = {
        {39, 0.7f, 0, -1}, {9, 0.7f, 0x800D, 40}, {40, 1.0f, 0, -1}, {9, 1.0f, 0x800D, 39},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.result);
        tazzo_reset();
        tazzoResult = s.result;
        handle_pause_selection();
        EXPECT_FLOAT_EQ(get_music_master_volume(), s.volume_after);
        EXPECT_EQ(get_tazzo_demand(), s.demand);
        if (s.auto_close_13 >= 0) {
            EXPECT_EQ(tazzoWindows[13].autoClose, s.auto_close_13);
        }
        EXPECT_EQ(tazzoResult, 0);
    }
    tazzoWindows[13].autoClose = saved_close;
    tazzo_reset();
    pauseRequest = 0;
    tazzoResult = 2;
    handle_pause_selection();
    EXPECT_EQ(get_tazzo_demand(), 0x8006u);
    EXPECT_EQ(pauseRequest, 1);
    pauseRequest = 0;
}

TEST_F(Tazzo, TheWindowBrowserChoiceCutsTheCamera)
{
    // Choice 8 goes to the window browser with window 94 and a camera cut;
    // the other choices leave the camera's shot alone.
    const struct {
        uint16_t result;
        uint32_t demand;
        uint8_t cut;
    } rows[] = {{8, 0x805E, 1}, {9, 0x800D, 0}, {39, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        tazzo_reset();
        loop_done = 0;
        chaseCamera.cut = 0;
        tazzoResult = row.result;
        handle_pause_selection();
        EXPECT_EQ(get_tazzo_demand(), row.demand);
        EXPECT_EQ(chaseCamera.cut, row.cut);
        EXPECT_EQ(loop_done, row.result == 8 ? 0x2000000000000000ull : 0ull);
    }
    loop_done = 0;
    chaseCamera.cut = 0;
    tazzo_reset();
}

TEST_F(Tazzo, ScrollArrowsShowWhereSelectableEntriesLieAndBounce)
{
    // Entries 0, 2, 3 selectable (1 not); window 120 high: the arrows sit 48
    // from the centre, bouncing 1..7 further out.
    TazzoWindow &w = tazzoWindows[kMenu];
    w.flags = 0x20 | 0x10000;
    w.height = 120;
    w.firstEntry = 200;
    w.entryCount = 4;
    for (int k : {0, 2, 3})
        tazzoEntryBank0[200 + k].flags = 0x1;
    set_tazzo_demand(0x8000 | kMenu);
    frame_at(1000);
    frame_at(1014);
    ASSERT_EQ(tazzoState, TAZZO_WAITING);
    const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[0], 0x1900)) + 32;
    auto arrow_load = [&]() -> uint64_t {
        for (const GfxCommand &c : list_) {
            if ((c.w0 >> 24) == 0x04 && c.w1 == seg2_address(0x1900 + 32 * 16))
                return c.w0;
        }
        return 0;
    };
    // At entry 0: only the down arrow (orientation 1: t 992 at the top).
    frame_at(1015);
    EXPECT_EQ(arrow_load(), 0x04300040u);
    const int first_bounce = v[0].y - 48 + 8;
    EXPECT_GE(first_bounce, 0);
    EXPECT_LE(first_bounce, 7);
    EXPECT_EQ(v[0].x, -8);
    EXPECT_EQ(v[2].x, 8);
    EXPECT_EQ(v[2].y, v[0].y + 16);
    EXPECT_EQ(v[0].t, 992);
    // Each frame moves the arrow by one pixel, turning at 0 and 7.
    std::vector<int> bounces;
    for (uint32_t r = 1016; r < 1032; r++) {
        frame_at(r);
        bounces.push_back(v[0].y - 48 + 8);
    }
    for (size_t k = 0; k < bounces.size(); k++) {
        const int before = k ? bounces[k - 1] : first_bounce;
        EXPECT_EQ(std::abs(bounces[k] - before), 1) << k;
        EXPECT_GE(bounces[k], 0);
        EXPECT_LE(bounces[k], 7);
    }
    // At entry 2 (after a down): both, up first (orientation 0: t 0 at the top).
    frame_at(1040, BUTTON_D_DOWN);
    ASSERT_EQ(tazzo_current_entry(), 202);
    frame_at(1041);
    EXPECT_EQ(arrow_load(), 0x04700080u);
    EXPECT_LT(v[0].y, -48);
    EXPECT_EQ(v[0].t, 0);
    EXPECT_GE(v[4].y, 40);
    // At entry 3, the last: only the up arrow.
    frame_at(1042, BUTTON_D_DOWN);
    frame_at(1043);
    EXPECT_EQ(arrow_load(), 0x04300040u);
    EXPECT_LT(v[0].y, -48);
    // Without the flag no arrow is drawn.
    w.flags = 0x20;
    memset(list_, 0, sizeof list_);
    frame_at(1044);
    EXPECT_EQ(arrow_load(), 0u);
    for (int k = 0; k < 4; k++)
        tazzoEntryBank0[200 + k] = TazzoEntry{};
}

TEST_F(Tazzo, AGrowingWindowsContentsGrowWithItAndTallEntriesShiftTheArrows)
{
    // Half-way through a growing window's 40-retrace opening the contents
    // are scaled by 0.5 right after the frame's pop; without 0x8 nothing is.
    struct Grow {
        uint32_t flags;
        bool scaled;
    } grows[] = {{0x8, true}, {0x10, false}, {0, false}};
    for (const Grow &g : grows) {
        SCOPED_TRACE(g.flags);
        tazzo_reset();
        tazzoWindows[kPlain].flags = g.flags;
        set_tazzo_demand(0x8000 | kPlain);
        frame_at(1000);
        memset(list_, 0, sizeof list_);
        frame_at(g.flags ? 1020 : 1006);
        ASSERT_EQ(tazzoState, TAZZO_OPENING);
        int pop = -1;
        for (int i = 0; i < 256 && pop < 0; i++) {
            if (list_[i].w0 == 0xBD000000u)
                pop = i;
        }
        ASSERT_GE(pop, 0);
        ASSERT_EQ(list_[pop + 1].w0 == 0x01000040u, g.scaled);
        if (!g.scaled)
            continue;
        float mf[4][4];
        guMtxL2F(mf, reinterpret_cast<Mtx *>(static_cast<uintptr_t>(list_[pop + 1].w1)));
        const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(mf[r][c], expected[r][c], 1e-4) << r << "," << c;
        }
    }

    // Entry 0 of two selectable ones, 20 high: the down arrow of a window
    // with tall entries stands 10 higher than without, frame for frame.
    TazzoWindow &w = tazzoWindows[kMenu];
    w.height = 120;
    w.firstEntry = 200;
    w.entryCount = 2;
    for (int k : {0, 1}) {
        tazzoEntryBank0[200 + k].flags = 0x1;
        tazzoEntryBank0[200 + k].height = 20;
    }
    const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[0], 0x1900)) + 32;
    std::vector<int> tops[2];
    for (int tall = 0; tall < 2; tall++) {
        tazzo_reset();
        w.flags = 0x20 | 0x10000 | (tall ? 0x40000 : 0);
        set_tazzo_demand(0x8000 | kMenu);
        frame_at(1000);
        for (uint32_t r = 1014; r < 1024; r++) {
            frame_at(r);
            tops[tall].push_back(v[0].y);
        }
    }
    for (size_t k = 0; k < tops[0].size(); k++)
        EXPECT_EQ(tops[1][k], tops[0][k] - 10) << k;
    for (int k = 0; k < 2; k++)
        tazzoEntryBank0[200 + k] = TazzoEntry{};
}

TEST_F(Tazzo, TheQuestionWindowShowsTheLastQuestionText)
{
    const TazzoWindow saved = tazzoWindows[12];
    tazzoWindows[12].firstEntry = 210;
    tazzoWindows[12].entryCount = 2;
    tazzoWindows[12].flags = 0;
    set_question_text("QUIT GAME!");
    EXPECT_STREQ(print_window_text(12, 0, 0), "QUIT GAME!");
    const std::string longer(70, 'Q');
    set_question_text(longer.c_str());
    EXPECT_EQ(std::string(print_window_text(12, 0, 0)), longer.substr(0, 63));
    EXPECT_EQ(tazzoEntryBank0[211].text, nullptr) << "only the first entry";
    tazzoEntryBank0[210] = TazzoEntry{};
    tazzoWindows[12] = saved;
}

TEST_F(Tazzo, IconEntriesDrawTheirAnimationFrameDimmedAwayFromTheCursor)
{
    // Icon 3: two pictures in slots 4 and 5, frame list {1, 0}, 10 retraces
    // a frame (frame (r / 10) % 2 shows slot 4 + list[frame]), offset (5, 6);
    // placed on the screen from the window's place.
    static uint8_t pictures[2][2048];
    sprites = SpriteState{};
    sprites.slots[4] = SpriteSlot{{pictures[0], nullptr}, 1, 0, 1.0f, {}};
    sprites.slots[5] = SpriteSlot{{pictures[1], nullptr}, 1, 0, 1.0f, {}};
    sprites.next = 6;
    const TazzoIcon saved_icon = tazzoIcons[3];
    TazzoIcon &icon = tazzoIcons[3];
    icon = TazzoIcon{};
    icon.x = 5;
    icon.y = 6;
    icon.frames = 2;
    icon.rate = 10;
    icon.frameList[0] = 1;
    icon.frameList[1] = 0;
    TazzoWindow &w = tazzoWindows[kMenu];
    w.flags = 0x20 | 0x1000 | 0x20000;
    w.width = 200;
    w.height = 100;
    w.x = 10;
    w.y = 20;
    w.firstEntry = 200;
    w.entryCount = 3;
    tazzoEntryBank0[200] = TazzoEntry{0x401, 30, 40, 0, 0, nullptr, nullptr, 3, 0, 0, 0, 0};
    tazzoEntryBank0[201] = TazzoEntry{0x401, 60, 40, 0, 0, nullptr, nullptr, 3, 0, 0, 0, 0};
    tazzoEntryBank0[202] = TazzoEntry{0xC01, 90, 40, 0, 0, nullptr, nullptr, 3, 0, 0, 0, 0}; // no text: no icon
    set_tazzo_demand(0x8000 | kMenu);
    frame_at(1000);
    frame_at(1014);
    ASSERT_EQ(tazzoState, TAZZO_WAITING);
    icon.slot = 4; // as if loaded
    struct Case {
        uint32_t retrace;
        const uint8_t *picture;
    } cases[] = {{1020, pictures[1]}, {1030, pictures[0]}, {1049, pictures[1]}, {1050, pictures[0]}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retrace);
        memset(list_, 0, sizeof list_);
        frame_at(c.retrace);
        std::vector<const GfxCommand *> images, prims, rects;
        for (const GfxCommand &k : list_) {
            if (k.w0 == 0xFD100000)
                images.push_back(&k);
            if ((k.w0 >> 24) == 0xFA && k.w1 >> 24 == 0xFF)
                prims.push_back(&k);
            if ((k.w0 >> 24) == 0xE4)
                rects.push_back(&k);
        }
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(images[0]->w1, reinterpret_cast<uintptr_t>(c.picture));
        EXPECT_EQ(images[1]->w1, reinterpret_cast<uintptr_t>(c.picture));
        // Open: alpha (sin(1.57 + 4.71) + 1) x 255 = 254; 70 % of it for
        // the selectable entry away from the cursor.
        ASSERT_EQ(prims.size(), 2u);
        EXPECT_EQ(prims[0]->w1, 0xFF000000u | 254);
        EXPECT_EQ(prims[1]->w1, 0xFF000000u | 177);
        // Centre (110, 70) + entry + offset, less o = 3 in x, plus 3 in y.
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_EQ(rects[0]->w1, (142u * 4) << 12 | 119u * 4);
        EXPECT_EQ(rects[1]->w1, (172u * 4) << 12 | 119u * 4);
    }
    for (int k = 0; k < 3; k++)
        tazzoEntryBank0[200 + k] = TazzoEntry{};
    tazzoIcons[3] = saved_icon;
    sprites = SpriteState{};
}

TEST_F(Tazzo, AModeStartForgetsTheIconsAndSetsUpTheLevelKindsWindow)
{
    // Kind 4 (bit 2): window levelKindWindow[2]; its icon entry takes the
    // icon's slot, which the mode start has marked not loaded.
    const int window = levelKindWindow[2];
    const TazzoWindow saved = tazzoWindows[window];
    const TazzoIcon saved_icon = tazzoIcons[5];
    tazzoWindows[window].flags = 0;
    tazzoWindows[window].firstEntry = 230;
    tazzoWindows[window].entryCount = 1;
    tazzoEntryBank0[230].flags = 0x400;
    tazzoEntryBank0[230].icon = 5;
    levelno = 20;
    const uint8_t saved_kind = levelInfo[20].kind;
    levelInfo[20].kind = 4;
    struct Case {
        uint64_t mode;
        uint8_t slot_after;
    } cases[] = {{0x4, 77}, {0x40, SPRITE_NONE}, {0x80, SPRITE_NONE}, {0x8000000, SPRITE_NONE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        tazzoIcons[5].slot = 9;
        tazzoEntryBank0[230].iconSlot = 77;
        tazzoWindows[6].autoClose = 0;
        loop_done = c.mode;
        init_tazzo_windows(0);
        EXPECT_EQ(tazzoWindows[6].autoClose, 3);  // seconds, at every mode start
        EXPECT_EQ(tazzoIcons[5].slot, SPRITE_NONE);
        EXPECT_EQ(tazzoEntryBank0[230].iconSlot, c.slot_after);
    }
    loop_done = 0;
    levelInfo[20].kind = saved_kind;
    tazzoEntryBank0[230] = TazzoEntry{};
    tazzoIcons[5] = saved_icon;
    tazzoWindows[window] = saved;
}

// The carrier-path and mode-start windows over fixture tables: the windows
// a test uses get their own bank-0 entries from 200 on (every other window
// none); every table touched is put back.
class TazzoListedWindows : public Tazzo {
protected:
    void SetUp() override
    {
        Tazzo::SetUp();
        keep(tazzoWindows);
        keep(tazzoEntryBank0);
        keep(tazzoIcons);
        keep(pathBuildingKinds);
        keep(pathMarkedEntries);
        keep(kindWindowPictures);
        keep(kindWindowAdjustments);
        keep(doneKind1Window);
        keep(cutSceneWindows);
        keep(tazzoChains);
        keep(levelInfo);
        keep(players);
        playerNumber = 0;
        levelno = kLevel;
        buildings_reset();
        for (TazzoWindow &w : tazzoWindows) {
            w.flags = 0;
            w.entryCount = 0;
        }
    }
    void TearDown() override
    {
        for (const KeptTable &k : kept_)
            memcpy(k.where, k.bytes.data(), k.bytes.size());
        kept_.clear();
        buildings_reset();
        loop_done = 0;
        levelno = 0;
        Tazzo::TearDown();
    }
    // A copy of a table the test changes, put back at its end.
    struct KeptTable {
        void *where;
        std::vector<uint8_t> bytes;
    };
    template <class T> void keep(T &table)
    {
        const auto *p = reinterpret_cast<const uint8_t *>(&table);
        kept_.push_back({&table, std::vector<uint8_t>(p, p + sizeof table)});
    }
    // Window n gets entries [first, first + count).
    static void give_entries(int n, uint16_t first, uint16_t count)
    {
        tazzoWindows[n].firstEntry = first;
        tazzoWindows[n].currentEntry = first;
        tazzoWindows[n].entryCount = count;
    }
    // The icon slot noted in window n's first entry.
    static uint8_t entry_slot(int n)
    {
        return tazzoEntryBank0[tazzoWindows[n].firstEntry].iconSlot;
    }
    static void add_building(int32_t kind, uint8_t target)
    {
        BuildingState &b = *buildingsEnd++;
        b = BuildingState{};
        b.kind = kind;
        b.damage[0] = target;
    }
    static constexpr int kLevel = 20;
    std::vector<KeptTable> kept_;
};

TEST_F(TazzoListedWindows, ThePathWindowIsTheFirstListedKindWithATargetBuildingElse31)
{
    // Row i names kind 101 + i and picks window 26 + i.
    for (int i = 0; i < PATH_BUILDING_COUNT; i++)
        pathBuildingKinds[i] = 101 + i;
    pathBuildingKinds[4] = -1; // an empty row matches nothing
    struct Building {
        int32_t kind;
        uint8_t target;
    };
    struct Case {
        const char *name;
        std::vector<Building> buildings;
        int32_t window;
    } cases[] = {
        {"no building", {}, 31},
        {"row 2's kind, a target", {{103, 1}}, 28},
        {"row 2's kind, not a target", {{103, 0}}, 31},
        {"rows 5 and 1: the table's order wins", {{106, 1}, {50, 1}, {102, 1}}, 27},
        {"the last row", {{107, 2}}, 32},
        {"a kind no row names", {{999, 1}}, 31},
        {"-1 is not a kind to match", {{-1, 1}}, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        buildings_reset();
        for (const Building &b : c.buildings)
            add_building(b.kind, b.target);
        const char *text = "stale";
        uint8_t picture = 0;
        EXPECT_EQ(find_path_building_window(&text, &picture), c.window);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(picture, 255);
    }
    // Window 28's first entry with a text (the no-text entry before it does
    // not count) and its first icon entry (a plain entry and a no-text icon
    // entry before it do not count).
    give_entries(28, 232, 5);
    tazzoEntryBank0[232] = TazzoEntry{0xC00, 0, 0, 0, 0, "HIDDEN", nullptr, 3, 0, 0, 0, 0};
    tazzoEntryBank0[233] = TazzoEntry{0x001, 0, 0, 0, 0, nullptr, nullptr, 4, 0, 0, 0, 0};
    tazzoEntryBank0[234] = TazzoEntry{0x000, 0, 0, 0, 0, "CRANE", nullptr, 5, 0, 0, 0, 0};
    tazzoEntryBank0[235] = TazzoEntry{0x400, 0, 0, 0, 0, nullptr, nullptr, 6, 0, 0, 0, 0};
    tazzoEntryBank0[236] = TazzoEntry{0x400, 0, 0, 0, 0, "LATER", nullptr, 7, 0, 0, 0, 0};
    buildings_reset();
    add_building(103, 1);
    const char *text = nullptr;
    uint8_t picture = 0;
    EXPECT_EQ(find_path_building_window(&text, &picture), 28);
    EXPECT_STREQ(text, "CRANE");
    EXPECT_EQ(picture, 6);
}

TEST_F(TazzoListedWindows, PathWindowsMarkTheListedEntriesOnKind0x20LevelsOnly)
{
    static const uint16_t name[] = {65, 4094};
    pathBuildingKinds[1] = 77; // window 27
    give_entries(27, 232, 2);
    tazzoEntryBank0[232] = TazzoEntry{0x000, 0, 0, 0, 0, "SILO", name, 0, 0, 0, 0, 0};
    tazzoEntryBank0[233] = TazzoEntry{0x400, 0, 0, 0, 0, nullptr, nullptr, 9, 0, 0, 0, 0};
    // Marks: window 60 entry 1, window 61 entry 0, none, window 62 entry 3
    // (past its two entries).
    give_entries(60, 234, 2);
    give_entries(61, 236, 1);
    give_entries(62, 237, 2);
    pathMarkedEntries[0] = {60, 1};
    pathMarkedEntries[1] = {61, 0};
    pathMarkedEntries[2] = {WINDOW_NONE, 0};
    pathMarkedEntries[3] = {62, 3};
    const TazzoEntry plain{0x001, 0, 0, 0, 0, "OLD", nullptr, 2, 0, 0, 0, 0};
    struct Case {
        uint8_t kind;
        int32_t marked;
    } cases[] = {{0x20, 1}, {0x04, 0}, {0x80, 0}, {0x21, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        for (int k = 234; k <= 238; k++)
            tazzoEntryBank0[k] = plain;
        levelInfo[kLevel].kind = c.kind;
        // The level kind's window has an icon entry whose icon holds slot 12.
        const int kind_window = level_kind_window();
        give_entries(kind_window, 240, 1);
        tazzoEntryBank0[240] = TazzoEntry{0x400, 0, 0, 0, 0, nullptr, nullptr, 8, 0, 0, 0, 99};
        tazzoIcons[8].slot = 12;
        buildings_reset();
        add_building(77, 1);
        setup_path_windows();
        for (int k : {235, 236}) {
            SCOPED_TRACE(k);
            if (c.marked) {
                EXPECT_STREQ(tazzoEntryBank0[k].text, "SILO");
                EXPECT_EQ(tazzoEntryBank0[k].glyphText, name);
                EXPECT_EQ(tazzoEntryBank0[k].icon, 9);
            } else {
                EXPECT_STREQ(tazzoEntryBank0[k].text, "OLD");
                EXPECT_EQ(tazzoEntryBank0[k].icon, 2);
            }
        }
        for (int k : {234, 237, 238})
            EXPECT_STREQ(tazzoEntryBank0[k].text, "OLD") << k;
        EXPECT_EQ(tazzoEntryBank0[240].iconSlot, c.marked ? 12 : 99);
    }
}

TEST_F(TazzoListedWindows, AModeStartSetsUpTheWindowsOfItsMode)
{
    // Fixture tables: kind 4's replay picture (entry 1 shows icon 7); the
    // results' adjustments (kind 0x20 clears 0x8 of entries 0 and 2, kind 1
    // colours entry 1); the done kind-1 level's window 63; the cut scene of
    // level 20 window 64; level 20's chain 65 -> 66 -> 67.
    kindWindowPictures[2] = {1, 7};
    kindWindowAdjustments = {{0, 2}, 0x8, 1};
    doneKind1Window = 63;
    for (uint8_t &w : cutSceneWindows)
        w = WINDOW_NONE;
    cutSceneWindows[kLevel - CUT_SCENE_FIRST_LEVEL] = 64;
    for (TazzoChain &chain : tazzoChains)
        chain = TazzoChain{WINDOW_NONE, 0, {-1}};
    tazzoChains[5] = TazzoChain{kLevel, 0, {65, 66, 67, -1}};
    tazzoChains[6] = TazzoChain{kLevel + 1, 0, {60, 61, 62, 63, 64, 65, 66, 67, 60, 61, 62, 63, 64, 65, 66, 22}};
    enum : uint8_t { K = 200 }; // the level kind's window
    struct Case {
        const char *name;
        uint64_t mode;
        uint8_t kind;
        int32_t level;
        uint8_t done;
        std::vector<int> set_up;
    } cases[] = {
        {"replay", 0x40, 4, kLevel, 0, {K}},
        {"results", 0x80, 0x20, kLevel, 0, {K}},
        {"level end", 0x8000000, 1, kLevel, 0, {K}},
        {"promotion", 0x40000000, 2, kLevel, 0, {K}},
        {"best times", 0x40000000000, 4, kLevel, 0, {22}},
        {"cut scene of a listed level", 0x100000000000, 4, kLevel, 0, {64}},
        {"cut scene of an unlisted level", 0x100000000000, 4, 30, 0, {}},
        {"cut scene past the levels listed", 0x100000000000, 4, 56, 0, {}},
        {"time bonus", 0x4000000000000, 4, kLevel, 0, {56}},
        {"level start, a done kind-1 level", 0x2000, 1, kLevel, 1, {63, 67}},
        {"level start, not done", 0x2000, 1, kLevel, 0, {67}},
        {"level start, done but kind 2", 0x2000, 2, kLevel, 1, {67}},
        {"play", 0x4, 4, kLevel, 0, {67}},
        {"play, a chain of 16 links", 0x4, 4, kLevel + 1, 0, {22}},
        {"play, no chain", 0x4, 4, 30, 0, {}},
        {"title", 0x10, 4, kLevel, 0, {}},
    };
    const int windows[] = {22, 56, 60, 61, 62, 63, 64, 65, 66, 67, K};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        levelno = c.level;
        levelInfo[c.level].kind = c.kind;
        players[0][PLAYER_LEVEL_STATE + c.level] = c.done;
        const int kind_window = level_kind_window();
        // Each window: an icon entry (slot 77 until set up) and two plain
        // entries; the entries' flags carry 0x8 and their colour is 5.
        uint16_t first = 200;
        for (int w : windows) {
            const int n = w == K ? kind_window : w;
            if (w != K && n == kind_window)
                continue;
            give_entries(n, first, 3);
            tazzoEntryBank0[first] = TazzoEntry{0x408, 0, 0, 0, 0, nullptr, nullptr, 5, 0, 5, 0, 77};
            tazzoEntryBank0[first + 1] = TazzoEntry{0x008, 0, 0, 0, 0, "B", nullptr, 3, 0, 5, 0, 0};
            tazzoEntryBank0[first + 2] = TazzoEntry{0x008, 0, 0, 0, 0, "C", nullptr, 3, 0, 5, 0, 0};
            first = static_cast<uint16_t>(first + 3);
        }
        loop_done = c.mode;
        init_tazzo_windows(0);
        for (int w : windows) {
            const int n = w == K ? kind_window : w;
            if (w != K && n == kind_window)
                continue;
            const bool expected = std::find(c.set_up.begin(), c.set_up.end(), w) != c.set_up.end();
            EXPECT_EQ(entry_slot(n), expected ? SPRITE_NONE : 77) << "window " << n;
        }
        const TazzoWindow &kw = tazzoWindows[kind_window];
        const TazzoEntry *e = &tazzoEntryBank0[kw.firstEntry];
        // The replay's picture, the results' cleared flags and token colour.
        EXPECT_EQ(e[1].icon, c.mode == 0x40 ? 7 : 3);
        const bool cleared = c.kind == 0x20 && (c.mode & (0x80 | 0x8000000 | 0x40000000));
        EXPECT_EQ(e[0].flags & 0x8, cleared ? 0 : 0x8);
        EXPECT_EQ(e[1].flags & 0x8, 0x8);
        EXPECT_EQ(e[2].flags & 0x8, cleared ? 0 : 0x8);
        const bool token = c.kind == 1 && (c.mode & (0x80 | 0x8000000 | 0x40000000));
        EXPECT_EQ(e[1].colour, token ? 0 : 5);
    }
}

} // namespace

namespace {

class TazzoText : public Tazzo {
protected:
    void SetUp() override
    {
        Tazzo::SetUp();
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        frameParity = 0;
        init_text();
        // 'A' and 'B' are in the glyph cache: nothing is loaded.
        glyphCache.codes[0] = 3926;
        glyphCache.codes[1] = 3927;
        glyphCache.ages[0] = glyphCache.ages[1] = 3;
    }
    void TearDown() override
    {
        drawtext_reset();
        Tazzo::TearDown();
    }

    // Window kMenu (window flags `window_flags`) of the one entry first
    // opened, and the display list of its first waiting frame in list_.
    void open_window(uint16_t window_flags, int16_t first)
    {
        TazzoWindow &w = tazzoWindows[kMenu];
        w.flags = window_flags;
        w.firstEntry = first;
        w.entryCount = 1;
        set_tazzo_demand(0x8000 | kMenu);
        frame_at(1000);
        memset(list_, 0, sizeof list_);
        frame_at(1020);
    }

    // Window kMenu with one entry "AB" (entry flags `flags`) opened, as above.
    TazzoEntry &open_text_window(uint16_t flags)
    {
        TazzoEntry &e = tazzoEntryBank0[200];
        e = TazzoEntry{};
        e.text = "AB";
        e.flags = flags;
        e.width = e.height = 16;
        open_window(0, 200);
        return e;
    }

    // The four corners of each glyph list_ draws, in drawing order.
    std::vector<const Vtx *> glyph_quads() const
    {
        std::vector<const Vtx *> quads;
        for (const GfxCommand &c : list_)
            if (c.w0 == 0x04300040u)
                quads.push_back(reinterpret_cast<const Vtx *>(c.w1));
        return quads;
    }
};

} // namespace

TEST_F(TazzoText, EntryTextsAreDrawnTexturedAfterTheFrame)
{
    // The frame turns texturing off; the texts that follow must be drawn with
    // the text render state (texture on, texel x shade, blending).
    ASSERT_GT(tazzo_colour(0)[3], 0) << "the test needs a visible colour";
    TazzoEntry &e = open_text_window(0);
    ASSERT_EQ(tazzoState, TAZZO_WAITING);
    int glyph = -1;
    for (int i = 0; i < 256 && glyph < 0; i++) {
        if (list_[i].w0 == 0x04300040u)
            glyph = i;
    }
    ASSERT_GE(glyph, 0) << "no glyph drawn";
    // The last setting of each kind before the first glyph.
    const struct {
        uint32_t w0;
        uint64_t w1;
    } expected[] = {
        {0xBB000001u, 0xFFFFFFFFu}, {0xFC121824u, 0xFF33FFFFu}, {0xB900031Du, 0x00504240u}, {0xB7000000u, 0x204u},
    };
    for (const auto &x : expected) {
        int last = -1;
        for (int i = 0; i < glyph; i++) {
            if ((list_[i].w0 & 0xFF000000u) == (x.w0 & 0xFF000000u) &&
                ((x.w0 >> 24) != 0xB9 || list_[i].w0 == x.w0))
                last = i;
        }
        SCOPED_TRACE(x.w0);
        ASSERT_GE(last, 0);
        EXPECT_EQ(list_[last].w0, x.w0);
        EXPECT_EQ(list_[last].w1, x.w1);
    }
    e = TazzoEntry{};
}

// An open window's entry text is opaque; with the backdrop flag the text
// is drawn twice (the shadow one pixel down and right, then the text).
TEST_F(TazzoText, ABackdropEntryDrawsItsTextTwice)
{
    const struct {
        uint16_t flags;
        int glyphs;
    } rows[] = {{0, 2}, {0x80, 4}};
    for (const auto &row : rows) {
        SetUp();
        TazzoEntry &e = open_text_window(row.flags);
        ASSERT_EQ(tazzoState, TAZZO_WAITING);
        const std::vector<const Vtx *> quads = glyph_quads();
        for (const Vtx *v : quads) {
            // Colour alpha x window alpha (254 when open) / 255, the edge
            // fade full: one less than the colour's own alpha.
            for (int k = 0; k < 4; k++) {
                const int a = v[k].colour[3];
                EXPECT_TRUE(a == tazzo_colour(0)[3] * 254 / 255 || a == tazzo_colour(0)[7] * 254 / 255) << a;
                EXPECT_GT(a, 0);
            }
        }
        EXPECT_EQ(int(quads.size()), row.glyphs) << row.flags;
        e = TazzoEntry{};
        TearDown();
    }
}

TEST_F(Tazzo, TheShownWindowIsSelectableWhenAnEntryCanBeChosen)
{
    // Three entries from 200 (window 0's from 0); the fourth entry of the
    // bank lies past the window.
    const struct {
        const char *what;
        int window;  // shown, -1 none
        uint16_t flags[4];
        int32_t selectable;
    } rows[] = {
        {"no window shown", -1, {0x1, 0, 0, 0}, 0},
        {"no entry can be chosen", kMenu, {0, 0x800, 0x4, 0x1}, 0},
        {"the last entry can be chosen", kMenu, {0, 0, 0x1, 0}, 1},
        {"the first entry can be chosen", kMenu, {0x1, 0, 0, 0}, 1},
        {"window 0's first entry can be chosen", 0, {0x1, 0, 0, 0}, 1},
    };
    TazzoEntry saved[2][4];
    for (int k = 0; k < 4; k++) {
        saved[0][k] = tazzoEntryBank0[k];
        saved[1][k] = tazzoEntryBank0[200 + k];
    }
    const TazzoWindow window0 = tazzoWindows[0];
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        tazzo_reset();
        const int first = row.window == 0 ? 0 : 200;
        TazzoWindow &w = tazzoWindows[row.window == 0 ? 0 : kMenu];
        w.flags = 0;
        w.firstEntry = static_cast<uint16_t>(first);
        w.entryCount = 3;
        for (int k = 0; k < 4; k++)
            tazzoEntryBank0[first + k].flags = row.flags[k];
        if (row.window >= 0) {
            set_tazzo_demand(0x8000u | static_cast<uint32_t>(row.window));
            frame_at(1000);
        }
        EXPECT_EQ(tazzo_window_selectable(), row.selectable);
    }
    tazzoWindows[0] = window0;
    for (int k = 0; k < 4; k++) {
        tazzoEntryBank0[k] = saved[0][k];
        tazzoEntryBank0[200 + k] = saved[1][k];
    }
}

TEST_F(Tazzo, TheControlMethodAnswerSetsTheDrivenKindsOwnBit)
{
    // "No" is 424 for kinds 0, 2, 9 and 16 and 423 for the others; the
    // answer writes bit `kind` of the record's 32-bit word at byte 240.
    const struct {
        int32_t kind;
        uint16_t answer;
        uint32_t before, after;
    } rows[] = {
        {13, 424, 0, 1u << 13},
        {13, 423, 0xFFFFFFFFu, ~(1u << 13)},
        {8, 424, 0, 1u << 8},
        {18, 424, 0x4, 0x4 | 1u << 18},
        {16, 423, 0, 1u << 16},
        {16, 424, 0xFFFFFFFFu, ~(1u << 16)},
        {0, 424, 1, 0},
        {2, 423, 0, 1u << 2},
        {9, 424, 1u << 9, 0},
        {3, 424, 0, 1u << 3},
    };
    const uint8_t saved_kind = currentDigger;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " answer " << row.answer);
        playerNumber = 1;
        memcpy(players[1] + 240, &row.before, 4);
        currentDigger = static_cast<uint8_t>(row.kind);
        recording_reset();
        demoRecording.stickX = demoRecording.stickY = 9;
        tazzoResult = row.answer;
        handle_pause_selection();
        uint32_t after = 0;
        memcpy(&after, players[1] + 240, 4);
        EXPECT_EQ(after, row.after);
        // The answer is recorded as one demo input: 128 for yes, 64 for no.
        const bool yes = (row.after >> row.kind & 1) != 0;
        EXPECT_EQ(demoRecording.buttons, yes ? 128 : 64);
        EXPECT_EQ(demoRecording.stickX, 0);
        EXPECT_EQ(demoRecording.stickY, 0);
    }
    recording_reset();
    currentDigger = saved_kind;
    playerNumber = 0;
    memset(players[1] + 240, 0, 4);
}

namespace {

// A level's reaction to each pause choice, by mode: the mode it requests,
// the fade it starts, the window it demands. Level 12 is done (state 3)
// in the rows that say so.
TEST_F(Tazzo, PauseChoicesRequestTheirModeFadeOrWindow)
{
    constexpr uint16_t kCancel = 0xFFFF;
    const struct {
        const char *what;
        uint64_t mode;
        uint16_t result;
        uint8_t done;
        uint32_t kind;
        int16_t window;    // the window shown when the choice came
        uint8_t carrier;
        uint64_t loopDone;
        uint64_t fade;
        uint32_t demand;
    } rows[] = {
        {"replay: 24, done", 0x40, 24, 1, 0, -1, 0, 0x8000000, 0, 0},
        {"replay: 34, not done", 0x40, 34, 0, 0, -1, 0, 0x4000, 0, 0},
        {"replay end: cancelled, done", 0x400, kCancel, 1, 0, -1, 0, 0x8000000, 0, 0},
        {"replay end: cancelled, not done", 0x400, kCancel, 0, 0, -1, 0, 0x4000, 0, 0},
        {"replay: another choice", 0x40, 25, 1, 0, -1, 0, 0x2000, 0, 0},
        {"replay: choice 23", 0x400, 23, 0, 0, -1, 0, 0x2000, 0, 0},
        {"browser", 0x2000000000000000ull, 5, 0, 0, -1, 0, 0x4, 0, 0},
        {"mode 0x1000000000", 0x1000000000ull, 24, 0, 0, -1, 0, 0, 0, 0},
        {"an illegal mode", 0x2, 24, 0, 0, -1, 0, 0, 0, 0},
        {"quit, kind 1", 0x4, 3, 0, 0x1, -1, 0, 0, 0x2000, 0},
        {"quit, kind 0x80", 0x100, 3, 0, 0x80, -1, 0, 0, 0x2000, 0},
        {"quit, kind 8", 0x4, 3, 0, 0x8, -1, 0, 0, 0x20000000, 0},
        {"to the map", 0x4, 4, 0, 0, -1, 0, 0, 0x4000, 0},
        {"control method", 0x4, 7, 0, 0, -1, 0, 0, 0, 0x8058},
        {"choice 6: nothing", 0x4, 6, 0, 0, -1, 0, 0, 0, 0},
        {"back from the map view", 0x100, 1, 0, 0, -1, 0, 0x4, 0, 0x8001},
        {"back while driving", 0x4, 1, 0, 0, -1, 0, 0, 0, 0x8001},
        {"cancelled from 13", 0x4, kCancel, 0, 0, 13, 0, 0, 0, 0x8001},
        {"cancelled from 88", 0x4, kCancel, 0, 0, 88, 0, 0, 0, 0x8001},
        {"cancelled from 1 with a carrier", 0x4, kCancel, 0, 0, 1, 1, 0x100, 0, 0},
        {"cancelled from 6 with a carrier", 0x100, kCancel, 0, 0, 6, 1, 0x100, 0, 0},
        {"cancelled from 1 without", 0x4, kCancel, 0, 0, 1, 0, 0, 0, 0},
        {"cancelled from 2 with a carrier", 0x4, kCancel, 0, 0, 2, 1, 0, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        game_mode = row.mode;
        loop_done = 0;
        levelno = 12;
        playerNumber = 0;
        players[0][PLAYER_LEVEL_STATE + 12] = row.done ? 3 : 0;
        levelKind = row.kind;
        levelState.carrierPresent = row.carrier;
        currentTazzoWindow = row.window;
        tazzoResult = row.result;
        handle_pause_selection();
        EXPECT_EQ(loop_done, row.loopDone);
        EXPECT_EQ(fade_pending_mode(), row.fade);
        EXPECT_EQ(get_tazzo_demand(), row.demand);
        EXPECT_EQ(tazzoResult, 0);
    }
    players[0][PLAYER_LEVEL_STATE + 12] = 0;
    levelKind = 0;
    levelState.carrierPresent = 0;
    loop_done = 0;
    fade_reset();
    tazzo_reset();
}

// Choice 1 offers the control method (bank-0 entry 7) only to kinds that
// have one; choice 17 makes window 6 confirm with start.
TEST_F(Tazzo, ResumingOffersTheControlMethodByKind)
{
    const uint8_t saved_kind = currentDigger;
    const TazzoEntry saved = tazzoEntryBank0[7];
    for (int kind = 0; kind <= 18; kind++) {
        SetUp();
        const bool none = kind == 6 || kind == 11 || kind == 17 || kind == 18;
        currentDigger = static_cast<uint8_t>(kind);
        tazzoEntryBank0[7].flags = none ? 0x1 : 0;
        tazzoResult = 1;
        handle_pause_selection();
        EXPECT_EQ(tazzoEntryBank0[7].flags & 0x1, none ? 0 : 0x1) << kind;
        EXPECT_EQ(tazzoEntryBank0[7].colour, none ? 8 : 7) << kind;
    }
    tazzoEntryBank0[7] = saved;
    currentDigger = saved_kind;
    const uint32_t saved_flags = tazzoWindows[6].flags;
    tazzoWindows[6].flags &= ~0x80000000u;
    tazzoResult = 17;
    handle_pause_selection();
    EXPECT_EQ(tazzoWindows[6].flags, saved_flags | 0x80000000u);
    tazzoWindows[6].flags = saved_flags;
    tazzo_reset();
}

} // namespace

namespace {

// Each level's hint list: a listed hint is demanded once, any other refused;
// the game state may be at most 10; off level 0 a hint the save has
// already counted (byte 136 + n) is refused; modes 0x4, 0x100, 0x2000 only.
TEST_F(Tazzo, EachLevelsHintListAndItsLimits)
{
    const struct {
        int32_t level;
        std::vector<int32_t> hints;
    } lists[] = {
        {0, {87, 84, 85, 80, 76, 83, 74, 77, 78, 79, 73, 75}},
        {15, {85, 70, 71, 76}}, {16, {85, 70, 76, 71}}, {3, {85, 70, 71, 72}}, {18, {81}},
        {33, {82}}, {13, {86, 84}}, {10, {85}}, {1, {}}, {59, {}},
    };
    for (const auto &list : lists) {
        for (int32_t n = 68; n <= 89; n++) {
            SCOPED_TRACE(testing::Message() << "level " << list.level << " hint " << n);
            tazzo_reset();
            memset(players[1], 0, PLAYER_RECORD_BYTES);
            playerNumber = 1;  // the current player's record, not slot 0's
            players[0][PLAYER_GAME_STATE] = 11;
            levelno = list.level;
            const bool listed = std::find(list.hints.begin(), list.hints.end(), n) != list.hints.end();
            EXPECT_EQ(demand_level_hint(n), listed ? 1 : 0);
            if (listed && list.level != 0) {
                EXPECT_EQ(players[1][136 + n], 1);
            }
        }
    }
    const struct {
        const char *what;
        uint64_t mode;
        uint8_t gameState;
        int32_t level, hint;
        uint8_t counted;
        int shown;
    } rows[] = {
        {"state 10", 0x4, 10, 15, 70, 0, 1},        {"state 11", 0x4, 11, 15, 70, 0, 0},
        {"mode 0x100", 0x100, 0, 15, 70, 0, 1},     {"mode 0x2000", 0x2000, 0, 15, 70, 0, 1},
        {"mode 0x40", 0x40, 0, 15, 70, 0, 0},       {"modes 0x4 and 0x40", 0x44, 0, 15, 70, 0, 0},
        {"counted once", 0x4, 0, 15, 70, 1, 0},     {"counted, level 0", 0x4, 0, 0, 87, 1, 1},
        {"hint 73 counted 5 times, level 0", 0x4, 0, 0, 73, 5, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        tazzo_reset();
        memset(players[1], 0, PLAYER_RECORD_BYTES);
        playerNumber = 1;
        game_mode = row.mode;
        players[1][PLAYER_GAME_STATE] = row.gameState;
        players[1][136 + row.hint] = row.counted;
        levelno = row.level;
        EXPECT_EQ(demand_level_hint(row.hint), row.shown);
        EXPECT_EQ(get_tazzo_demand(), row.shown ? 0xA000u | static_cast<uint32_t>(row.hint) : 0u);
    }
    memset(players[1], 0, PLAYER_RECORD_BYTES);
    players[0][PLAYER_GAME_STATE] = 0;
    playerNumber = 0;
    tazzo_reset();
}

} // namespace

namespace {

// The typing reveal: one more character once 5 retraces have passed since
// the last, the last one shown as the cursor mark while the retrace count
// mod 10 is above 5, unless the entry has flag 0x4000.
TEST_F(Tazzo, TheTypingRevealStepsEveryFiveRetracesWithABlinkingCursor)
{
    for (uint16_t entry_flags : {0, 0x4000}) {
        SCOPED_TRACE(entry_flags);
        SetUp();
        TazzoWindow &w = tazzoWindows[kMenu];
        w.flags = 0x80;
        w.firstEntry = 200;
        w.entryCount = 1;
        tazzoEntryBank0[200] = TazzoEntry{};
        tazzoEntryBank0[200].flags = entry_flags;
        tazzoEntryBank0[200].text = "ABCDEFGH";
        set_tazzo_demand(0x8000 | kMenu);
        frame_at(1000);  // armed at 1000
        frame_at(1014);  // waiting: the reveal runs, its first step drawn here
        ASSERT_EQ(tazzoState, TAZZO_WAITING);
        const bool cursor = entry_flags == 0;
        const struct {
            uint32_t retrace;
            const char *shown, *withCursor;
        } steps[] = {
            {1019, "AB", "A#"}, {1020, "AB", "AB"}, {1023, "AB", "AB"}, {1024, "ABC", "ABC"},
            {1025, "ABC", "ABC"}, {1026, "ABC", "AB#"}, {1029, "ABCD", "ABC#"},
        };
        for (const auto &step : steps) {
            scheduler.retraceCount = step.retrace;
            EXPECT_STREQ(print_window_text(kMenu, 0, 0), cursor ? step.withCursor : step.shown) << step.retrace;
        }
        tazzoEntryBank0[200] = TazzoEntry{};
    }
}

} // namespace

namespace {

// Reopening keeps the entry under the cursor only with flag 0x400; starting
// to close asks for an unpause only with flag 0x200000.
TEST_F(Tazzo, ReopeningKeepsTheEntryAndClosingUnpausesByFlag)
{
    const struct {
        uint32_t flags;
        int32_t entryAfterReopen;
        uint8_t unpause;
    } rows[] = {{0x20, 200, 0},       {0x420, 201, 0},      {0x200020, 200, 1},
                {0x200420, 201, 1},   {0x21, 200, 0}};  // flag 0x1 (pause) neither keeps nor unpauses
    for (const auto &row : rows) {
        SCOPED_TRACE(row.flags);
        SetUp();
        open_three_entry_menu(row.flags);
        ASSERT_EQ(tazzoState, TAZZO_WAITING);
        frame_at(1015, BUTTON_A);
        ASSERT_EQ(tazzo_current_entry(), 201);
        unpauseRequest = 0;
        set_tazzo_demand(0x4000);
        frame_at(1016);
        ASSERT_EQ(tazzoState, TAZZO_CLOSING);
        EXPECT_EQ(unpauseRequest, row.unpause);
        frame_at(1040);
        frame_at(1041);
        ASSERT_EQ(currentTazzoWindow, NO_TAZZO_WINDOW);
        set_tazzo_demand(0x8000 | kMenu);
        frame_at(1042);
        ASSERT_EQ(tazzoState, TAZZO_OPENING);
        EXPECT_EQ(tazzo_current_entry(), row.entryAfterReopen);
        for (int k = 0; k < 3; k++)
            tazzoEntryBank0[200 + k] = TazzoEntry{};
        unpauseRequest = 0;
        pauseRequest = 0;
        TearDown();
    }
}

// The pulsing colours follow a triangle wave of 15 a retrace between 0 and
// 255; entry 17 takes two thirds of it.
TEST_F(Tazzo, ThePulseClimbsAndFallsFifteenARetraceBetween0And255)
{
    const struct {
        uint32_t retrace;
        uint8_t value, two_thirds;
    } rows[] = {{1000, 255, 170}, {1001, 240, 160}, {1005, 180, 120}, {1018, 0, 0},
                {1019, 15, 10},   {1035, 255, 170}, {1036, 240, 160}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.retrace);
        frame_at(row.retrace);
        for (int k = 16; k <= 20; k++) {
            SCOPED_TRACE(k);
            const uint8_t *c = tazzo_colour(k);
            EXPECT_EQ(c[0], k == 17 ? row.two_thirds : row.value);
            EXPECT_EQ(c[1], 255 - row.value);
        }
    }
}

} // namespace

namespace {

// The control-method question is window 88: its first two entries take the
// two texts and the cursor starts on the answer.
TEST_F(Tazzo, TheControlMethodQuestionIsWindow88)
{
    const TazzoWindow saved = tazzoWindows[88];
    ASSERT_GE(saved.entryCount, 2);
    TazzoEntry *first = &tazzoEntryBank0[saved.firstEntry];
    const TazzoEntry savedEntries[2] = {first[0], first[1]};
    set_control_method_window("ONE", "TWO", static_cast<uint16_t>(saved.firstEntry + 1));
    EXPECT_STREQ(first[0].text, "ONE");
    EXPECT_STREQ(first[1].text, "TWO");
    EXPECT_EQ(tazzoWindows[88].currentEntry, saved.firstEntry + 1);
    tazzoWindows[88] = saved;
    first[0] = savedEntries[0];
    first[1] = savedEntries[1];
}

} // namespace

namespace {

// The results' colour pair reaches the drawn time line: its glyphs carry
// the pair's colours (upper at the top, lower at the bottom).
TEST_F(TazzoText, TheResultsColourPairColoursTheDrawnTimeLine)
{
    constexpr int kLapLevel = 11;
    const struct {
        uint8_t player;
        uint8_t pair;
    } rows[] = {{0, 0}, {2, 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.player);
        SetUp();
        level_table_reset();
        sprites.next = SPRITE_SLOTS;  // no pictures are loaded
        levelno = kLapLevel;
        levelInfo[kLapLevel].kind = 2;
        players[row.player][PLAYER_LEVEL_STATE + kLapLevel] = 2;
        playerNumber = row.player;
        playerNumberAtStart = 0;
        loop_done = 0;
        levelStatusOld.tc = 500;
        levelStatusNew.tc = 300;
        uint8_t promotion = 0;
        results_compute(&promotion, 1, 0);
        TazzoEntry &line = tazzoEntryBank1[RESULTS_TIME_ENTRY];
        const TazzoEntry kept = line;
        line.text = "AB";  // the two glyphs in the cache
        line.flags = 0;
        line.width = line.height = 16;
        open_window(0x800, RESULTS_TIME_ENTRY);
        ASSERT_EQ(tazzoState, TAZZO_WAITING);
        const uint8_t *pair = tazzo_colour(row.pair);
        const std::vector<const Vtx *> quads = glyph_quads();
        for (const Vtx *v : quads) {
            for (int k = 0; k < 4; k++) {
                const bool upper = memcmp(v[k].colour, pair, 3) == 0;
                const bool lower = memcmp(v[k].colour, pair + 4, 3) == 0;
                EXPECT_TRUE(upper || lower) << k << ": " << int(v[k].colour[0]) << " " << int(v[k].colour[1]) << " "
                                            << int(v[k].colour[2]);
            }
        }
        EXPECT_EQ(quads.size(), 2u);
        line = kept;
        line.colour = line.cursorColour = 0;
        players[row.player][PLAYER_LEVEL_STATE + kLapLevel] = 0;
        TearDown();
    }
    level_table_reset();
}

} // namespace
