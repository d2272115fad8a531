/*
 * Checks the host's event, timer, clock and interrupt-mask calls by what reaches a message queue.
 * A case arms events or timers, then calls n64_post_event or n64_service_timers and drains the
 * queue. A timer's deadline is counted from the test clock at the moment it is armed, so the clock
 * is set first. n64_service_timers fires what is due at the count it is given and returns the next
 * deadline, which shows what is still armed.
 */
#include "port/host/thread_fixture.h"

#include <cstdint>
#include <vector>

namespace {

// Returned by n64_service_timers when no deadline lies ahead.
constexpr uint64_t kNone = ~0ull;

// Nanoseconds at which the count reaches `count` (the count is ns x 3 / 64).
uint64_t ns_for_count(uint64_t count)
{
    // Rounds up, so that the count has been reached: 1000 gives 21334 ns, which counts back to
    // 1000, while 21333 ns would still read 999.
    return (count * 64 + 2) / 3;
}

} // namespace

using N64Test = ThreadTest;
using Messages = std::vector<OSMesg>;

TEST_F(N64Test, PostedEventGoesToItsQueueAndWakesItsReceiver)
{
    TestQueue q(2);
    osSetEventMesg(EVENT_SP, &q, 0x29A);
    OSMesg got = 0;
    spawn(10, [&] { osRecvMesg(&q, &got, MESG_BLOCK); });
    // Lets the receiver block on the empty queue first, so the post finds a thread to wake.
    run_until_idle();
    n64_post_event(EVENT_SP);
    EXPECT_EQ(run_until_idle(), 1);
    EXPECT_EQ(got, 0x29Au);
}

TEST_F(N64Test, EventsOutOfRangeWithoutQueueOrToAFullQueueAreLost)
{
    TestQueue q(1);
    osSetEventMesg(15, &q, 1);
    n64_post_event(15);
    // EVENT_DP gets its queue only below, so this post has nowhere to go.
    n64_post_event(EVENT_DP);
    EXPECT_EQ(q.drain(), Messages{});
    osSetEventMesg(EVENT_DP, &q, 2);
    osSetEventMesg(EVENT_SI, &q, 3);
    // The queue has one place: EVENT_DP's 2 takes it and EVENT_SI's 3 is dropped.
    n64_post_event(EVENT_DP);
    n64_post_event(EVENT_SI);
    EXPECT_EQ(q.drain(), Messages{2});
}

TEST_F(N64Test, EveryPostTicksEvenWhenNothingIsDelivered)
{
    // A spinner of this tick holds back lower priorities until a tick.
    spawn(12, [] {
        thread_spin();
        osSetThreadPri(nullptr, 0);
    });
    bool low_ran = false;
    spawn(10, [&] { low_ran = true; });
    run_until_idle();
    EXPECT_FALSE(low_ran);
    // Event 40 is out of range and delivers nothing, yet it counts as the tick that lets priority
    // 10 run.
    n64_post_event(40);
    run_until_idle();
    EXPECT_TRUE(low_ran);
}

TEST_F(N64Test, SetEventIsLoggedAtLevelOne)
{
    TestQueue q(1);
    port_log_level = 1;
    testing::internal::CaptureStderr();
    // The message is wider than 32 bits on purpose: the log shows its low 32 bits, and the same of
    // the queue's address.
    osSetEventMesg(14, &q, 0x1234567890ull);
    char expected[64];
    snprintf(expected, sizeof expected, "osSetEventMesg(14, %08X, 34567890)\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&q)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST_F(N64Test, OneShotTimerFiresOnceAtItsDeadline)
{
    TestQueue q(4);
    GameTimer timer = {};
    set_test_time_ns(ns_for_count(1000));
    ASSERT_EQ(osSetTimer(&timer, 500, 0, &q, 7), 0);
    EXPECT_EQ(timer.value, 500u);
    // Armed at count 1000 for 500, the timer is due at 1500, so 1499 is one count short.
    EXPECT_EQ(n64_service_timers(1499), 1500u);
    EXPECT_EQ(q.drain(), Messages{});
    EXPECT_EQ(n64_service_timers(1500), kNone);
    EXPECT_EQ(n64_service_timers(100000), kNone);
    EXPECT_EQ(q.drain(), Messages{7});
}

TEST_F(N64Test, TimerWithNoCountdownAndNoIntervalFiresAtOnceOnce)
{
    TestQueue q(4);
    GameTimer timer = {};
    set_test_time_ns(ns_for_count(300));
    osSetTimer(&timer, 0, 0, &q, 9);
    EXPECT_EQ(n64_service_timers(300), kNone);
    EXPECT_EQ(n64_service_timers(400), kNone);
    EXPECT_EQ(q.drain(), Messages{9});
}

TEST_F(N64Test, PeriodicTimerKeepsItsPeriodAndALateOneRestartsFromNow)
{
    TestQueue q(8);
    GameTimer timer = {};
    osSetTimer(&timer, 0, 100, &q, 1);
    EXPECT_EQ(timer.value, 100u);
    struct Step {
        uint64_t now;
        uint64_t next;
        size_t delivered;
    };
    // At 250 the deadline 200 is 50 late and the next stays 300; at 750 the deadline 400 is 350
    // late, so the next is 750 + 100 and not 500.
    const Step steps[] = {
        {99, 100, 0},  {100, 200, 1}, {250, 300, 1}, // 50 late: still on its period
        {300, 400, 1}, {750, 850, 1},                // several periods late: once, then now + 100
        {849, 850, 0}, {850, 950, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(n64_service_timers(step.now), step.next);
        EXPECT_EQ(q.drain().size(), step.delivered);
    }
}

TEST_F(N64Test, RearmingATimerReusesItsSlotAndMovesItsDeadline)
{
    TestQueue q(8);
    GameTimer timers[16] = {};
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(osSetTimer(&timers[i], 1000 + i, 0, &q, i), 0);
    GameTimer last = {};
    ASSERT_EQ(osSetTimer(&last, 5000, 0, &q, 99), 0);
    // Fifteen timers and this one fill all 16 slots, so arming it again succeeds only by taking
    // its own slot; a further timer gets -1 until one has fired.
    ASSERT_EQ(osSetTimer(&last, 10, 0, &q, 98), 0);
    GameTimer extra = {};
    EXPECT_EQ(osSetTimer(&extra, 1, 0, &q, 1), -1);
    EXPECT_EQ(n64_service_timers(10), 1000u);
    EXPECT_EQ(q.drain(), Messages{98});
    EXPECT_EQ(osSetTimer(&extra, 1, 0, &q, 1), 0);
}

TEST_F(N64Test, StoppedTimerNeverFires)
{
    TestQueue q(4);
    GameTimer timer = {};
    osSetTimer(&timer, 10, 10, &q, 1);
    EXPECT_EQ(stop_timer(&timer), 0);
    EXPECT_EQ(stop_timer(&timer), -1);
    EXPECT_EQ(n64_service_timers(1000), kNone);
    EXPECT_EQ(q.drain(), Messages{});
}

TEST_F(N64Test, TimersFireInSlotOrderAndAFullQueueLosesTheirMessages)
{
    TestQueue q(2);
    GameTimer a = {}, b = {}, c = {}, quiet = {};
    osSetTimer(&a, 30, 0, &q, 1);
    osSetTimer(&quiet, 5, 0, nullptr, 0);
    osSetTimer(&b, 20, 0, &q, 2);
    osSetTimer(&c, 10, 0, &q, 3);
    // All four are due by 30 and fire in the order armed, not by deadline: 1 and 2 fill the queue,
    // the null queue is passed over, and 3 is lost without a retry.
    EXPECT_EQ(n64_service_timers(30), kNone);
    EXPECT_EQ(q.drain(), (Messages{1, 2}));
}

TEST_F(N64Test, DmaCompletionsComeBeforeTimersDueAtTheSameCount)
{
    // The hook's lambda captures nothing, so it reaches the queue through a static.
    static TestQueue *shared;
    TestQueue q(8);
    shared = &q;
    GameTimer timer = {};
    osSetTimer(&timer, 100, 0, &q, 2);
    // A stand-in ring holding one completion due at 100 and one at 300.
    n64_dma_ring_hook = [](uint64_t now) -> uint64_t {
        static int delivered = 0;
        const uint64_t due[] = {100, 300};
        while (delivered < 2 && due[delivered] <= now) {
            thread_tick();
            n64_deliver(shared, 1);
            delivered++;
        }
        return delivered < 2 ? due[delivered] : ~0ull;
    };
    // The timer is spent, so the ring's completion at 300 is the next deadline.
    EXPECT_EQ(n64_service_timers(100), 300u);
    EXPECT_EQ(q.drain(), (Messages{1, 2}));
    // The hook outlives the test; left set, it would deliver to a queue that is gone.
    n64_dma_ring_hook = nullptr;
}

TEST_F(N64Test, TimeAndCountFollowTheHostCount)
{
    set_test_time_ns(64000000000ull); // 64 s: 3000000000 counts
    EXPECT_EQ(osGetCount(), 3000000000u);
    EXPECT_EQ(osGetTime(), 3000000000u);
    set_time(1000);
    // 64 ns more are 3 counts, added to the time set as 1000.
    set_test_time_ns(64000000064ull);
    EXPECT_EQ(osGetTime(), 1003u);
    set_test_time_ns(128000000000ull); // the count register wraps at 32 bits
    EXPECT_EQ(osGetCount(), static_cast<uint32_t>(6000000000ull));
}

TEST_F(N64Test, InterruptMaskIsOnlyStored)
{
    EXPECT_EQ(get_int_mask(), 0x3FFF01u);
    // Each call returns the mask it replaces.
    EXPECT_EQ(osSetIntMask(1), 0x3FFF01u);
    EXPECT_EQ(osSetIntMask(0x3FFF01), 1u);
    EXPECT_EQ(get_int_mask(), 0x3FFF01u);
}
