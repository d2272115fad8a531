#include "port/host/host.h"

#include "port/host/perf.h"
#include "port/host/port.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t retrace = 16666666;
constexpr uint64_t never = UINT64_MAX;
constexpr uint64_t ms = 1000000;

// The world the loop sees: a fake monotonic clock and scripted game, window
// and replay calls that record what the loop did and when.
struct Script {
    uint64_t clock_ns;
    uint64_t clock_step_ns;               // time passing at each clock read
    uint64_t clock_reads;
    uint64_t sleeps;
    uint64_t oversleep_ns;                // each sleep this much too long ...
    uint64_t oversleep_retraces;          // ... during the first retraces
    int pass_count;                       // in-between passes of the frame
    size_t quit_after;
    std::vector<uint64_t> presents;       // host_time_ns at each retrace present
    std::vector<uint64_t> late_presents;
    std::vector<double> between;          // fractions of in-between presents
    std::vector<uint64_t> between_at;
    std::vector<std::pair<int32_t, uint64_t>> events;   // event, host_time_ns at delivery
    std::vector<uint64_t> n64_pending;    // N64 deadlines in counts
    std::vector<uint64_t> n64_fired_at;
    std::vector<uint64_t> service_times;  // host_time_ns at each delivering service call
    std::function<int()> run_thread;      // stands in for thread_run_one
    std::function<void()> on_fire;        // runs at each N64 deadline delivered
    int spinning;
    int woken;                            // threads woken and not run since
    int replay_active;
    int replay_may;
    int gives;
    int holding;
    int held_presents;
    uint32_t frame_count;
    int vi_retraces;
};

Script script;

uint64_t fake_now()
{
    // A loop that stops making progress would spin here for ever.
    if (++script.clock_reads > 20000000) {
        fprintf(stderr, "the loop spins without progress\n");
        abort();
    }
    script.clock_ns += script.clock_step_ns;
    return script.clock_ns;
}

void fake_sleep(uint64_t ns)
{
    script.clock_ns += ns;
    if (host_stats()->retraces < script.oversleep_retraces)
        script.clock_ns += script.oversleep_ns;
    script.sleeps++;
}

const HostClock fake_clock = {fake_now, fake_sleep};

int fake_run_one()
{
    return script.run_thread ? script.run_thread() : 0;
}

int fake_spinning()
{
    return script.spinning;
}

int fake_woken()
{
    return script.woken > 0;
}

void fake_post_event(int32_t event)
{
    script.events.push_back({event, host_time_ns()});
}

uint64_t fake_service(uint64_t now_counts)
{
    if (now_counts > 0)
        script.service_times.push_back(host_time_ns());
    uint64_t earliest = never;
    auto &pending = script.n64_pending;
    for (size_t i = 0; i < pending.size();) {
        if (pending[i] <= now_counts) {
            script.n64_fired_at.push_back(host_time_ns());
            pending.erase(pending.begin() + static_cast<long>(i));
            if (script.on_fire)
                script.on_fire();
        } else {
            earliest = std::min(earliest, pending[i]);
            i++;
        }
    }
    return earliest;
}

void fake_vi_retrace()
{
    script.vi_retraces++;
}

int fake_replay_active()
{
    return script.replay_active;
}

int fake_replay_due()
{
    return 0;
}

int fake_replay_may()
{
    return script.replay_may;
}

void fake_give()
{
    script.gives++;
}

void fake_present()
{
    script.presents.push_back(host_time_ns());
}

void fake_present_late()
{
    script.late_presents.push_back(host_time_ns());
    script.holding = 1;
}

void fake_present_between(double fraction)
{
    script.between.push_back(fraction);
    script.between_at.push_back(host_time_ns());
}

void fake_present_held()
{
    script.held_presents++;
    script.holding = 0;
}

int fake_holds()
{
    return script.holding;
}

int fake_should_quit()
{
    return script.presents.size() + script.late_presents.size() >= script.quit_after;
}

void fake_nothing() {}

int fake_pass_count()
{
    return script.pass_count;
}

int fake_gpu_behind()
{
    return 0;
}

uint32_t fake_frames()
{
    return script.frame_count;
}

const HostLoopCalls fake_calls = {
    .thread_run_one = fake_run_one,
    .thread_spinning_now = fake_spinning,
    .thread_woken_ready = fake_woken,
    .n64_post_event = fake_post_event,
    .n64_service_timers = fake_service,
    .n64_vi_retrace = fake_vi_retrace,
    .replay_active = fake_replay_active,
    .replay_retrace_due = fake_replay_due,
    .replay_may_retrace = fake_replay_may,
    .replay_give_retrace = fake_give,
    .window_present = fake_present,
    .window_present_late = fake_present_late,
    .window_present_between = fake_present_between,
    .window_present_held = fake_present_held,
    .window_holds_picture = fake_holds,
    .window_should_quit = fake_should_quit,
    .hd_text_step = fake_nothing,
    .gfx_interp_pass_count = fake_pass_count,
    .gfx_gl_gpu_behind = fake_gpu_behind,
    .game_frame_count = fake_frames,
};

enum Clock { VIRTUAL, PACED, REAL };

class HostLoop : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"PORT_QUEUE", "PORT_ADAPT", "PORT_PERF", "PORT_PACE", "PORT_DUMP"})
            env.unset(name);
        script = Script{};
        script.clock_ns = 5000000000ull;
        script.replay_may = 1;
        port_settings_default(&port_settings);
        port_settings.renderer = 0;
        port_settings.interpolate = 0;
        host_reset();
        host_set_clock(&fake_clock);
        host_set_loop_calls(&fake_calls);
        host_clock_start();
        perf_init();
    }

    void TearDown() override
    {
        host_reset();
        port_settings_default(&port_settings);
        perf_init();
    }

    void run(Clock clock, size_t retraces)
    {
        port_settings.deterministic = clock == VIRTUAL;
        port_settings.paced = clock == PACED;
        script.quit_after = retraces;
        host_run();
    }

    static std::vector<uint64_t> every_retrace(size_t count, uint64_t first = retrace)
    {
        std::vector<uint64_t> times;
        for (size_t k = 0; k < count; k++)
            times.push_back(first + k * retrace);
        return times;
    }

    ScopedEnv env;
};

TEST_F(HostLoop, VirtualTimeJumpsFromRetraceToRetraceWithoutTouchingTheClock)
{
    uint64_t reads_before = host_stats()->clock_reads;
    run(VIRTUAL, 1200);
    EXPECT_EQ(script.presents, every_retrace(1200));
    EXPECT_EQ(script.sleeps, 0u);
    EXPECT_EQ(host_stats()->clock_reads, reads_before);
    EXPECT_EQ(host_stats()->retraces, 1200u);
    EXPECT_EQ(script.vi_retraces, 1199);   // the last retrace quits before the game sees it
}

TEST_F(HostLoop, VirtualTimeJumpsToEachN64DeadlineRoundedUpToTheNanosecond)
{
    // Counts run at 3/64 of the nanoseconds: count A falls due at ceil(A x 64 / 3) ns.
    script.n64_pending = {1000, 500000, 781251};
    run(VIRTUAL, 2);
    EXPECT_EQ(script.n64_fired_at, (std::vector<uint64_t>{21334, 10666667, 16666688}));
    EXPECT_EQ(script.presents, every_retrace(2));
    EXPECT_EQ(script.sleeps, 0u);
}

TEST_F(HostLoop, VirtualRunsRepeatExactly)
{
    auto one_run = [this]() {
        script = Script{};
        script.replay_may = 1;
        script.n64_pending = {7, 400000, 2000000};
        int turns = 0;
        script.run_thread = [&turns]() {
            if (turns >= 5)
                return 0;
            turns++;
            host_post_event_at(turns, host_time_ns() + turns * 3 * ms);
            return 1;
        };
        host_reset();
        host_set_clock(&fake_clock);
        host_set_loop_calls(&fake_calls);
        run(VIRTUAL, 4);
        return std::make_tuple(script.events, script.n64_fired_at, script.presents);
    };
    EXPECT_EQ(one_run(), one_run());
}

TEST_F(HostLoop, HostEventsReachTheGameAtTheirDueTimes)
{
    host_post_event(7);
    EXPECT_EQ(host_post_event_at(5, 3 * ms), 1);
    EXPECT_EQ(host_post_event_at(6, 20 * ms), 2);
    run(VIRTUAL, 2);
    using Events = std::vector<std::pair<int32_t, uint64_t>>;
    EXPECT_EQ(script.events, (Events{{7, 0}, {5, 3 * ms}, {6, 20 * ms}}));
}

TEST_F(HostLoop, AnEventDueInThePastGoesStraightToTheFifo)
{
    host_post_event(1);
    EXPECT_EQ(host_post_event_at(2, 0), 1);   // the FIFO's count before
    run(VIRTUAL, 1);
    using Events = std::vector<std::pair<int32_t, uint64_t>>;
    EXPECT_EQ(script.events, (Events{{1, 0}, {2, 0}}));
}

TEST_F(HostLoop, TheSeventeenthHostTimerIsDeliveredAtTheNextPass)
{
    for (int32_t i = 0; i < 16; i++)
        EXPECT_EQ(host_post_event_at(i, (i + 1) * ms), i + 1);
    EXPECT_EQ(host_post_event_at(16, 17 * ms), 0);
    run(VIRTUAL, 1);
    ASSERT_EQ(script.events.size(), 17u);
    EXPECT_EQ(script.events[0], std::make_pair(16, uint64_t(0)));
    for (int32_t i = 0; i < 16; i++)
        EXPECT_EQ(script.events[i + 1], std::make_pair(i, uint64_t(i + 1) * ms));
}

TEST_F(HostLoop, TheFifoHolds32EventsAndDropsTheRest)
{
    for (int32_t i = 0; i < 40; i++)
        EXPECT_EQ(host_post_event(i), std::min(i, 32));
    run(VIRTUAL, 1);
    ASSERT_EQ(script.events.size(), 32u);
    for (int32_t i = 0; i < 32; i++)
        EXPECT_EQ(script.events[i].first, i);
}

TEST_F(HostLoop, DueHostTimersBeyondAFullFifoAreDropped)
{
    for (int32_t i = 0; i < 16; i++)
        EXPECT_EQ(host_post_event_at(100 + i, 2 * ms), i + 1);
    // An N64 deadline at the same time posts 30 host events just before the
    // host timers are moved: two of them still fit, the last timer taking
    // each freed place in turn.
    script.n64_pending = {93750};   // 2 ms
    script.on_fire = []() {
        for (int32_t i = 0; i < 30; i++)
            host_post_event(i);
    };
    run(VIRTUAL, 1);
    std::vector<std::pair<int32_t, uint64_t>> expected;
    for (int32_t i = 0; i < 30; i++)
        expected.push_back({i, 2 * ms});
    expected.push_back({100, 2 * ms});
    expected.push_back({115, 2 * ms});
    EXPECT_EQ(script.events, expected);
}

TEST_F(HostLoop, RealTimeSleepsToEachRetrace)
{
    run(REAL, 10);
    EXPECT_EQ(script.presents, every_retrace(10));
    EXPECT_EQ(script.sleeps, 10u);
}

TEST_F(HostLoop, RealTimeNeverTakesARetraceWithinHalfARetraceOfTheLast)
{
    // The first retrace comes 30 ms late; the next may not follow it by less than 8333333 ns.
    int stalled = 0;
    script.run_thread = [&stalled]() {
        if (stalled)
            return 0;
        stalled = 1;
        script.clock_ns += 30 * ms;
        return 1;
    };
    run(REAL, 4);
    EXPECT_EQ(script.presents, (std::vector<uint64_t>{30 * ms, 30 * ms + 8333333, 3 * retrace, 4 * retrace}));
}

TEST_F(HostLoop, RealTimeSkipsTheRetracesMissedDuringAStall)
{
    int stalled = 0;
    script.run_thread = [&stalled]() {
        if (stalled)
            return 0;
        stalled = 1;
        script.clock_ns += 1000 * ms;
        return 1;
    };
    run(REAL, 3);
    EXPECT_EQ(script.presents, every_retrace(3, 1000 * ms));
}

TEST_F(HostLoop, RealTimeLetsWorkThatFellDueFinishBeforeTheRetrace)
{
    // An N64 timer wakes thread A just before the retrace; A runs past the
    // retrace time and readies B. B still runs before the retrace is taken.
    script.n64_pending = {781200};   // 16665600 ns
    int step = 0;
    size_t presents_when_b_ran = 99;
    script.run_thread = [&step, &presents_when_b_ran]() {
        if (step == 0 && !script.n64_fired_at.empty()) {
            step = 1;
            script.clock_ns += 1 * ms;
            return 1;
        }
        if (step == 1) {
            step = 2;
            presents_when_b_ran = script.presents.size();
            return 1;
        }
        return 0;
    };
    run(REAL, 1);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(presents_when_b_ran, 0u);
    EXPECT_EQ(script.presents, (std::vector<uint64_t>{16665600 + 1 * ms}));
}

// After a stall the loop catches up on the missed retraces (half a retrace
// apart) while it is at most five retraces behind, and skips them beyond.
TEST_F(HostLoop, RealTimeSkipsAheadOnlyWhenMoreThanFiveRetracesBehind)
{
    const uint64_t five = 83333330;
    const struct {
        const char *name;
        uint64_t late;    // past the first retrace's time
        uint64_t second;  // the next present after the late one
    } cases[] = {
        {"four and a half retraces: caught up", 74999997, 8333333},
        {"five retraces exactly: caught up", five, 8333333},
        {"five retraces and 1 ns: skipped", five + 1, retrace},
        {"six retraces: skipped", 6 * retrace, retrace},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const uint64_t first = retrace + c.late;
        int stalled = 0;
        script.run_thread = [&stalled, first]() {
            if (stalled)
                return 0;
            stalled = 1;
            script.clock_ns += first;
            return 1;
        };
        run(REAL, 2);
        EXPECT_EQ(script.presents, (std::vector<uint64_t>{first, first + c.second}));
        TearDown();
    }
}

// Work that fell due just before a retrace goes on for a quarter retrace
// (4166666 ns) after the retrace was reached, then the retrace is taken
// even though the work is not done.
TEST_F(HostLoop, RealTimeGivesWorkAQuarterRetraceBeforeTakingTheRetrace)
{
    const struct {
        uint64_t step;     // each run of the never-ending work
        uint64_t present;
    } cases[] = {
        // The retrace is reached at 16665600 + step; the work runs until a
        // quarter retrace has passed from there.
        {1 * ms, 16665600 + 1 * ms + 5 * ms},
        {250000, 16665600 + 250000 + 17 * 250000},
        {4166666, 16665600 + 4166666 + 4166666},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        SetUp();
        script.n64_pending = {781200};  // 16665600 ns
        const uint64_t step = c.step;
        script.run_thread = [step]() {
            if (script.n64_fired_at.empty())
                return 0;
            script.clock_ns += step;
            return 1;
        };
        run(REAL, 1);
        EXPECT_EQ(script.presents, (std::vector<uint64_t>{c.present}));
        TearDown();
    }
}

// Threads woken before a real-time retrace (by the retrace before, a timer)
// all run before it, however long past the quarter retrace that takes; work
// that goes on after them is cut at the quarter retrace as before. A timer
// at 16665600 ns wakes them; the first run starts before the retrace is
// reached, so the retrace is first reached when it ends.
TEST_F(HostLoop, RealTimeRunsWokenThreadsBeforeTheRetrace)
{
    const struct {
        const char *name;
        int woken;
        uint64_t step;     // each woken thread's run
        int endless;       // then work that never ends, 1 ms a run
        uint64_t present;
    } cases[] = {
        {"four of 3 ms: 12 ms", 4, 3 * ms, 0, 16665600 + 12 * ms},
        {"one of 10 ms", 1, 10 * ms, 0, 16665600 + 10 * ms},
        {"two of 5 ms, then endless work", 2, 5 * ms, 1, 16665600 + 10 * ms},
        {"two of 1 ms, then endless work to the quarter", 2, 1 * ms, 1, 16665600 + 1 * ms + 5 * ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script.n64_pending = {781200};  // 16665600 ns
        script.on_fire = [&c]() { script.woken = c.woken; };
        script.run_thread = [&c]() {
            if (script.woken > 0) {
                script.woken--;
                script.clock_ns += c.step;
                return 1;
            }
            if (!c.endless || script.n64_fired_at.empty())
                return 0;
            script.clock_ns += 1 * ms;
            return 1;
        };
        run(REAL, 1);
        EXPECT_EQ(script.presents, (std::vector<uint64_t>{c.present}));
        TearDown();
    }
}

TEST_F(HostLoop, PacedTimeSleepsOnTheHostClockAndKeepsVirtualRetraces)
{
    run(PACED, 10);
    EXPECT_EQ(script.presents, every_retrace(10));
    EXPECT_EQ(script.sleeps, 10u);
    EXPECT_EQ(host_pacing().time_dropped, 0u);
}

TEST_F(HostLoop, PacedTimeRebasesAfterAStallInsteadOfCatchingUp)
{
    int stalled = 0;
    script.run_thread = [&stalled]() {
        if (stalled || host_time_ns() < retrace)
            return 0;
        stalled = 1;
        script.clock_ns += 200 * ms;   // more than four retraces
        return 1;
    };
    run(PACED, 4);
    EXPECT_EQ(script.presents, every_retrace(4));
    EXPECT_EQ(host_pacing().time_dropped, 1u);
    // After the rebase the host clock paces the retraces again: one sleep each.
    EXPECT_EQ(script.sleeps, 3u);
}

TEST_F(HostLoop, InBetweenPicturesAtTheDisplayRateHalfwayBetweenRetraces)
{
    port_settings.interpolate = 1;
    port_settings.display_hz = 120;
    run(REAL, 5);
    ASSERT_EQ(script.between.size(), 5u);
    for (size_t k = 0; k < script.between.size(); k++) {
        EXPECT_EQ(script.between[k], 8333333 / 16666666.0);
        EXPECT_EQ(script.between_at[k], k * retrace + 8333333);
    }
}

TEST_F(HostLoop, InBetweenPicturesKeepHalfAnIntervalFromBothRetraces)
{
    port_settings.interpolate = 1;
    port_settings.display_hz = 144;
    script.clock_step_ns = 1000;   // a real clock moves on while the loop runs
    run(REAL, 30);
    const uint64_t interval = 1000000000 / 144;
    const uint64_t slack = 100000;
    ASSERT_GT(script.between.size(), 30u);
    for (uint64_t at : script.between_at) {
        auto next = std::upper_bound(script.presents.begin(), script.presents.end(), at);
        ASSERT_NE(next, script.presents.end());
        uint64_t before = next == script.presents.begin() ? 0 : *(next - 1);
        EXPECT_GE(at - before + slack, interval / 2) << at;
        EXPECT_GE(*next - at + slack, interval / 2) << at;
    }
}

TEST_F(HostLoop, InBetweenPicturesAreOffInVirtualTime)
{
    port_settings.interpolate = 1;
    port_settings.display_hz = 120;
    run(VIRTUAL, 5);
    EXPECT_TRUE(script.between.empty());
}

TEST_F(HostLoop, QueueTwoPresentsEveryPictureARetraceLateFromTheStart)
{
    env.set("PORT_QUEUE", "2");
    port_settings.renderer = 1;
    run(PACED, 6);
    EXPECT_TRUE(script.presents.empty());
    EXPECT_EQ(script.late_presents, every_retrace(6));
    EXPECT_EQ(script.held_presents, 5);
    EXPECT_TRUE(host_pacing().queued);
    EXPECT_EQ(host_pacing().queued_presents, 5u);
}

TEST_F(HostLoop, QueueIsOffWithoutPacingOrOpenGl)
{
    env.set("PORT_QUEUE", "2");
    port_settings.renderer = 0;
    run(PACED, 3);
    EXPECT_EQ(script.presents.size(), 3u);
    EXPECT_TRUE(script.late_presents.empty());
}

TEST_F(HostLoop, QueueOneStartsAfterThreeLateRetraces)
{
    // Each game frame takes 19 ms of host time: every retrace comes late.
    port_settings.renderer = 1;
    script.run_thread = [done = uint64_t(0)]() mutable {
        if (done == host_stats()->retraces + 1)
            return 0;
        done = host_stats()->retraces + 1;
        script.clock_ns += 19 * ms;
        return 1;
    };
    testing::internal::CaptureStderr();
    run(PACED, 6);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("pacing: 3 retraces late in 2 s: each picture presented a retrace later\n"), std::string::npos)
        << log;
    EXPECT_TRUE(host_pacing().queued);
    // Retraces 1 to 3 are late; queued mode starts at the third, before its present.
    EXPECT_EQ(script.presents.size(), 2u);
    EXPECT_EQ(script.late_presents.size(), 4u);
}

TEST_F(HostLoop, AdaptiveLimitHalvesAfterLateRetracesAndReturnsAfterTheBackOff)
{
    env.set("PORT_ADAPT", "1");
    port_settings.interpolate = 1;
    port_settings.display_hz = 120;
    script.pass_count = 8;
    script.oversleep_ns = 3 * ms;       // the first 120 retraces come 3 ms late
    script.oversleep_retraces = 120;
    testing::internal::CaptureStderr();
    script.quit_after = 121;
    run(REAL, 121);
    EXPECT_EQ(host_interp_limit(), 4);
    // 20 s after the lowering, a window without late retraces lifts the limit.
    script.presents.clear();
    run(REAL, 1320);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "pacing: 120 of 120 retraces late: at most 4 in-between images a frame for 20 s\n"
                   "pacing: at most 99 in-between images a frame again\n");
    EXPECT_EQ(host_interp_limit(), 99);
}

TEST_F(HostLoop, AHeldReplayIsGrantedTheRetraceWhenAThreadSpinsPastIt)
{
    script.replay_active = 1;
    script.replay_may = 0;
    script.spinning = 1;
    run(VIRTUAL, 3);
    EXPECT_EQ(script.gives, 3);
    EXPECT_EQ(script.presents, every_retrace(3));
}

TEST_F(HostLoop, PresentQueuedWaitsForTheHeldPicturesSlot)
{
    EXPECT_EQ(host_present_queued(5.0), 5.0);   // nothing held
    script.holding = 1;
    // Nothing presented yet: the held picture's slot is at 0 ms, now is 0.
    EXPECT_EQ(host_present_queued(1e9), 0.0);
    EXPECT_EQ(script.held_presents, 1);
}

class ControllerRead : public HostLoop {
protected:
    void SetUp() override
    {
        HostLoop::SetUp();
        sched_reset();  // the pace file's retraces count from here
        game_mode = 0;
        dir = std::filesystem::temp_directory_path() / ("mq_host_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }

    void TearDown() override
    {
        HostLoop::TearDown();
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }

    static std::string slurp(const std::filesystem::path &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    std::filesystem::path old_dir;
};

TEST_F(ControllerRead, PacingCsvHasTheHeaderAndOneLinePerRead)
{
    env.set("PORT_PACE", "pace.csv");
    script.frame_count = 41;
    host_on_controller_read();
    script.frame_count = 0xFFFFFFFFu;
    host_on_controller_read();
    host_reset();   // closes the file
    EXPECT_EQ(slurp("pace.csv"), "poll,retraces,frames,mode,audio_samples\n"
                                 "1,0,41,0000000000000000,0\n"
                                 "2,0,4294967295,0000000000000000,0\n");
}

TEST_F(ControllerRead, DumpsAtTheListedReadsUpToTheFirstNumberWithoutAComma)
{
    struct Case {
        const char *list;
        std::vector<int> dumped;
    };
    const Case cases[] = {
        {"2,4", {2, 4}},
        {"1,3x,4", {1, 3}},
        {"1,3x4", {1, 3}},
        {"2;4", {2}},
        {"2 4", {2}},
        {"6,1,", {1, 6}},
        {"3,,5", {3}},
        {"5", {5}},
        {",2", {}},
        {"x", {}},
    };
    for (const Case &c : cases) {
        host_reset();
        host_set_loop_calls(&fake_calls);
        env.set("PORT_DUMP", c.list);
        testing::internal::CaptureStderr();
        for (int read = 0; read < 6; read++)
            host_on_controller_read();
        std::string log = testing::internal::GetCapturedStderr();
        std::string expected_log;
        for (int n : c.dumped)
            expected_log += "dumped game_" + std::to_string(n) + ".bin\n";
        EXPECT_EQ(log, expected_log) << c.list;
        for (int n = 1; n <= 6; n++) {
            bool expected = std::find(c.dumped.begin(), c.dumped.end(), n) != c.dumped.end();
            std::string name = "game_" + std::to_string(n) + ".bin";
            EXPECT_EQ(std::filesystem::exists(name), expected) << c.list << " " << name;
            std::filesystem::remove(name);
        }
    }
}

} // namespace
