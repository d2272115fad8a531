/*
 * Checks the frame profiler's zone accounting and its periodic report line against exact numbers.
 * Time comes from a hand-moved clock that the fixture installs in the host layer, so a test's
 * durations are precisely the milliseconds it adds. A test turns profiling on through PORT_PERF,
 * moves the clock between zone calls, then reads the zone totals or captures the line that ending
 * a retrace prints to stderr.
 */
#include "port/host/perf.h"

#include "port/host/host.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint64_t perf_clock_ns;

uint64_t perf_fake_now()
{
    return perf_clock_ns;
}

// Sleeping moves the fake time forward by the full request, so a sleep through this clock returns
// at once.
void perf_fake_sleep(uint64_t ns)
{
    perf_clock_ns += ns;
}

const HostClock perf_fake_clock = {perf_fake_now, perf_fake_sleep};

void advance_ms(uint64_t ms)
{
    perf_clock_ns += ms * 1000000;
}

class Perf : public testing::Test {
protected:
    void SetUp() override
    {
        perf_clock_ns = 1000000000;
        host_reset();
        host_set_clock(&perf_fake_clock);
    }

    // The variable goes before perf_init, which reads it again; this leaves profiling off for
    // whatever test runs next.
    void TearDown() override
    {
        env.unset("PORT_PERF");
        perf_init();
        host_reset();
    }

    void start(const char *value)
    {
        env.set("PORT_PERF", value);
        perf_init();
    }

    ScopedEnv env;
};

// A leading zero is accepted, so "05" is on, while empty, zero, negative and non-numeric values
// are off.
TEST_F(Perf, OffUnlessPortPerfIsAWholeNumberAboveZero)
{
    const struct {
        const char *value;
        int on;
    } cases[] = {{"", 0}, {"0", 0}, {"05", 1}, {"1", 1}, {"2", 1}, {"abc", 0}, {"-3", 0}};
    for (const auto &c : cases) {
        start(c.value);
        EXPECT_EQ(perf_enabled(), c.on) << c.value;
    }
    env.unset("PORT_PERF");
    perf_init();
    EXPECT_EQ(perf_enabled(), 0);
}

// Loop gets 1 + 4 ms, game 3 + 2 ms around the nested gfx zone, and gfx its own 5 ms.
TEST_F(Perf, NestedZonesChargeOnlyTheInnermostAndLeavingReturnsToTheOuter)
{
    start("600");
    advance_ms(1);
    perf_enter(PERF_GAME);
    advance_ms(3);
    perf_enter(PERF_GFX);
    advance_ms(5);
    perf_leave();
    advance_ms(2);
    perf_leave();
    advance_ms(4);
    perf_leave();   // at depth 0: charges the loop and stays there
    EXPECT_EQ(perf_zone_ms(PERF_LOOP), 5.0);
    EXPECT_EQ(perf_zone_ms(PERF_GAME), 5.0);
    EXPECT_EQ(perf_zone_ms(PERF_GFX), 5.0);
    perf_enter(PERF_PRESENT);
    advance_ms(7);
    perf_leave();
    EXPECT_EQ(perf_zone_ms(PERF_PRESENT), 7.0);
    EXPECT_EQ(perf_zone_ms(PERF_LOOP), 5.0);
}

// Every enter names the same zone, so the 2 ms belong to audio at whatever depth they are charged;
// after 40 leaves the next millisecond must reach the loop.
TEST_F(Perf, DeepNestingBeyondTheStackStaysInBounds)
{
    start("600");
    for (int i = 0; i < 40; i++)
        perf_enter(PERF_AUDIO);
    advance_ms(2);
    for (int i = 0; i < 40; i++)
        perf_leave();
    advance_ms(1);
    perf_leave();
    EXPECT_EQ(perf_zone_ms(PERF_AUDIO), 2.0);
    EXPECT_EQ(perf_zone_ms(PERF_LOOP), 1.0);
}

TEST_F(Perf, ReportLineEveryNRetraces)
{
    start("2");
    testing::internal::CaptureStderr();
    // Retrace 1: 10 ms of game, 2 ms of loop; 1 ms late; one new picture, one game frame.
    perf_enter(PERF_GAME);
    advance_ms(10);
    perf_leave();
    advance_ms(2);
    perf_frame_end(1.0, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Retrace 2: 6 ms asleep, 4 ms of loop; 5 ms late; two game frames more.
    testing::internal::CaptureStderr();
    perf_enter(PERF_IDLE);
    advance_ms(6);
    // Asked for 5 ms and slept 6, which gives the report's overshoot of 1.00.
    perf_note_sleep(5.0, 6.0);
    perf_leave();
    advance_ms(4);
    // The last two arguments are running totals: 2 images and 3 game frames over 22 ms make 90.9/s
    // and 136.4/s. With two samples the median index is int(0.5 x 1 + 0.5) = 1, the larger one,
    // hence 12.00 and 5.00.
    perf_frame_end(5.0, 2, 3);
    std::string line = testing::internal::GetCapturedStderr();
    // Work samples 12 and 4 ms (the idle time is not work); the window is 22 ms.
    EXPECT_EQ(line,
              "perf: to retrace 2, 2 in 0.02 s: work/retrace ms median 12.00 p95 12.00 p99 12.00 max 12.00; "
              "over 16.7 ms 0; late p50 5.00 p99 5.00 (>=4 ms 1); new images 90.9/s, game frames 136.4/s; "
              "mean ms: loop 3.00 game 5.00 gfx 0.00 gfx2 0.00 audio 0.00 present 0.00 idle 3.00 shaders 0.00 "
              "gl-draws 0.00; sleeps 1, overshoot mean 1.00 max 1.00; audio queued -1 ms, 0 dropped; "
              "time dropped 0 times; queue off, 0 presents, 0 after their slot\n");
}

TEST_F(Perf, ReportCountsSlowAndLateRetracesAndRestartsTheWindow)
{
    start("4");
    // Work 20, 10, 17, 5 ms; lateness 0, 3.9999, 4.0, 8.0 ms.
    const double work[] = {20, 10, 17, 5};
    // 3.9999 lies just under the 4 ms limit, so only 4.0 and 8.0 count as late, although it would
    // also print as 4.00.
    const double late[] = {0.0, 3.9999, 4.0, 8.0};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; i++) {
        advance_ms(static_cast<uint64_t>(work[i]));
        perf_frame_end(late[i], 0, 0);
    }
    std::string first = testing::internal::GetCapturedStderr();
    // Sorted work 5 10 17 20: median index int(0.5 x 3 + 0.5) = 2, p95 and p99 index 3.
    EXPECT_NE(first.find("perf: to retrace 4, 4 in 0.05 s: work/retrace ms median 17.00 p95 20.00 p99 20.00 "
                         "max 20.00; over 16.7 ms 2; late p50 4.00 p99 8.00 (>=4 ms 2);"),
              std::string::npos)
        << first;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; i++) {
        advance_ms(1);
        perf_frame_end(0.0, 0, 0);
    }
    std::string second = testing::internal::GetCapturedStderr();
    // The retrace number runs on to 8, but the samples and both counts start afresh: nothing of
    // the first window's 20 ms maximum remains.
    EXPECT_NE(second.find("perf: to retrace 8, 4 in 0.00 s: work/retrace ms median 1.00 p95 1.00 p99 1.00 "
                          "max 1.00; over 16.7 ms 0; late p50 0.00 p99 0.00 (>=4 ms 0);"),
              std::string::npos)
        << second;
}

// The value 1 selects the 600-retrace interval instead of a report at every retrace.
TEST_F(Perf, PortPerfOneReportsEvery600Retraces)
{
    start("1");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 599; i++)
        perf_frame_end(0.0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    perf_frame_end(0.0, 0, 0);
    // rfind from position 0 matches only at the start of the output, so the rest of the line is
    // not compared.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("perf: to retrace 600, 600 in ", 0), 0u);
}

} // namespace
