// Fades between modes: the pending mode becomes loop_done once 255 levels
// have passed at the fade's speed, counted in the scheduler's retraces.
#include "src/fades.h"

#include "src/master_switch.h"
#include "src/sched.h"

#include <gtest/gtest.h>

namespace {

struct FadeCase {
    const char *name;
    float seconds;          // 0: the quick fade
    uint32_t black_after;   // retraces until the mode changes
};

const FadeCase fadeCases[] = {
    {"one second", 1.0f, 60},
    {"a quarter second", 0.25f, 15},
    {"quick", 0.0f, 15},
    {"1.25 seconds", 1.25f, 75},
};

TEST(Fades, TheModeChangesWhenTheFadeReachesBlack)
{
    for (const FadeCase &c : fadeCases) {
        SCOPED_TRACE(c.name);
        fade_reset();
        master_switch_reset();
        scheduler.retraceCount = 1000;
        if (c.seconds > 0)
            fade_out_to(0x4000, c.seconds);
        else
            fade_out_quick_to(0x4000);
        EXPECT_EQ(areWeFading(), 1);
        scheduler.retraceCount = 1000 + c.black_after - 1;
        fade_step();
        EXPECT_EQ(loop_done, 0u);
        scheduler.retraceCount = 1000 + c.black_after;
        fade_step();
        EXPECT_EQ(loop_done, 0x4000u);
        EXPECT_EQ(areWeFading(), 0);
    }
}

TEST(Fades, ASecondFadeWhileOneIsPendingChangesNothing)
{
    fade_reset();
    master_switch_reset();
    scheduler.retraceCount = 0;
    fade_out_to(0x2, 0.25f);
    fade_out_to(0x4000, 0.25f);
    scheduler.retraceCount = 15;
    fade_step();
    EXPECT_EQ(loop_done, 0x2u);
}

TEST(Fades, ABlackFadeWaitsWhileAnotherModeIsAsked)
{
    fade_reset();
    master_switch_reset();
    scheduler.retraceCount = 0;
    fade_out_quick_to(0x2);
    loop_done = 0x8;
    scheduler.retraceCount = 20;
    fade_step();
    EXPECT_EQ(loop_done, 0x8u);
    EXPECT_EQ(areWeFading(), 1);
}

} // namespace
