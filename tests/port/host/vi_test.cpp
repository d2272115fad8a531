/*
 * Drives the display side of the host port by hand: n64_vi_retrace() stands for one retrace, after
 * which a test looks at the messages in a queue or at the picture made by window_sw_compose(). The
 * fixture gives the tests an eight-slot queue and resets the display and window state before and
 * after each one. The framebuffer tests keep one order: swap, retrace, compose, then read pixels.
 */
#include "port/host/vi.h"

#include "port/host/thread_fixture.h"
#include "port/host/window.h"
#include "port/sdk/os_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class Vi : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        // port_settings outlives the test, so it is saved before renderer is changed and put back
        // in TearDown().
        saved_settings_ = port_settings;
        port_settings.renderer = 0;
        vi_reset();
        window_reset();
        osCreateMesgQueue(&queue_, messages_, 8);
    }
    void TearDown() override
    {
        vi_reset();
        window_reset();
        port_settings = saved_settings_;
        ThreadTest::TearDown();
    }

    MessageQueue queue_;
    OSMesg messages_[8];
    PortSettings saved_settings_;
};

TEST_F(Vi, ARetraceCountOfTwoSendsEverySecondRetrace)
{
    osViSetEvent(&queue_, 0x29A, 2);
    std::vector<int> counts;
    for (int i = 0; i < 6; i++) {
        n64_vi_retrace();
        counts.push_back(queue_.validCount);
    }
    // Nothing is received during the loop, so the counts only grow: retraces 2, 4 and 6 each add a
    // message.
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(n64_vi_message_count(), 3u);
    OSMesg message = 0;
    osRecvMesg(&queue_, &message, 0);
    EXPECT_EQ(message, 0x29Au);
}

TEST_F(Vi, ARetraceCountOfZeroSendsNothing)
{
    osViSetEvent(&queue_, 1, 0);
    for (int i = 0; i < 4; i++)
        n64_vi_retrace();
    EXPECT_EQ(queue_.validCount, 0);
}

TEST_F(Vi, AFullQueueLosesTheMessageAndTheCountStays)
{
    MessageQueue one;
    OSMesg slot;
    osCreateMesgQueue(&one, &slot, 1);
    osViSetEvent(&one, 7, 1);
    for (int i = 0; i < 3; i++)
        n64_vi_retrace();
    EXPECT_EQ(one.validCount, 1);
    // The first retrace fills the only slot and the other two find it taken; the count covers
    // delivered messages, not attempts.
    EXPECT_EQ(n64_vi_message_count(), 1u);
}

TEST_F(Vi, TheRetraceMessageWakesAWaitingThread)
{
    osViSetEvent(&queue_, 0x29A, 1);
    OSMesg got = 0;
    spawn(10, [&] { osRecvMesg(&queue_, &got, MESG_BLOCK); });
    run_until_idle();
    // The thread is still blocked in osRecvMesg() here, so got keeps its starting value.
    EXPECT_EQ(got, 0u);
    n64_vi_retrace();
    run_until_idle();
    EXPECT_EQ(got, 0x29Au);
}

TEST_F(Vi, ASwappedFramebufferIsShownFromTheNextRetraceOn)
{
    alignas(8) static uint8_t framebuffer[320 * 240 * 2];
    memset(framebuffer, 0xFF, sizeof framebuffer);
    osViSwapBuffer(framebuffer);
    EXPECT_EQ(osViGetNextFramebuffer(), framebuffer);
    EXPECT_EQ(osViGetCurrentFramebuffer(), nullptr);
    n64_vi_retrace();
    EXPECT_EQ(osViGetCurrentFramebuffer(), framebuffer);
    window_sw_compose(-1);
    EXPECT_EQ(window_sw_picture()[0], 0xFFFFFFFFu);

    // Blank: no game picture until the flag is cleared again.
    osViBlack(1);
    n64_vi_retrace();
    window_sw_compose(-1);
    EXPECT_EQ(window_sw_picture()[0], 0xFF000000u);
    osViBlack(0);
    n64_vi_retrace();
    window_sw_compose(-1);
    EXPECT_EQ(window_sw_picture()[0], 0xFFFFFFFFu);
}

TEST_F(Vi, TheModesWidthIsTheRowWidth)
{
    alignas(8) static uint8_t framebuffer[640 * 240 * 2];
    memset(framebuffer, 0, sizeof framebuffer);
    // Pixel 640 (the second row at width 640) is white.
    framebuffer[2 * 640] = 0xFF;
    framebuffer[2 * 640 + 1] = 0xFF;
    VideoMode mode{};
    mode.comRegs.width = 640;
    osViSetMode(&mode);
    osViSwapBuffer(framebuffer);
    n64_vi_retrace();
    window_sw_compose(-1);
    // At width 640, source pixel 640 opens the second row, which is picture index 320. Read as
    // rows of 320 it would open the third row instead.
    EXPECT_EQ(window_sw_picture()[320], 0xFFFFFFFFu);
    EXPECT_EQ(window_sw_picture()[0], 0xFF000000u);
}

} // namespace
