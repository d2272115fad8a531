// Pop-up windows on scripted retraces: opening times, the queue, windows
// that give way, B, reopening while closing, paging with A, hints once a
// save, and the small routines.
#include "src/tazzo.h"

#include "src/controller.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/game_seams.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


constexpr int kPlain = 50;   // a stand-in window: no flags, no auto-close
constexpr int kMenu = 51;    // set up by the tests below

class Tazzo : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        frontend_reset();
        fade_reset();
        tazzo_reset();
        saved_ = tazzoWindows[kMenu];
        game_mode = 0x4;
        padButtons = padButtonsLast = 0;
        scheduler.retraceCount = 1000;
    }
    void TearDown() override
    {
        tazzoWindows[kMenu] = saved_;
        tazzoWindows[kPlain].flags = 0;
        gameSeamTrace = nullptr;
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
    TazzoWindow &w = tazzoWindows[kMenu];
    w.flags = 0x20;
    w.firstEntry = 200;
    w.entryCount = 3;
    for (int k = 0; k < 3; k++)
        tazzoEntryBank0[200 + k].flags = 0x1;
    set_tazzo_demand(0x8000 | kMenu);
    frame_at(1000);
    frame_at(1014);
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

} // namespace
