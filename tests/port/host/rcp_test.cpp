/*
 * Starts tasks through osSpTaskStartGo with the calls behind it replaced by fakes, then compares
 * what ran and which events came back. The fakes write to one global record, which also holds the
 * answers they give, so a test sets full_sync or cost before it starts a task. Events are seen
 * only once deliver() has run the main loop, whose own calls the fixture replaces as well. Time is
 * the host's virtual clock, so expected event times are exact. The test of the interpreter puts
 * the real calls back and runs small command lists.
 */
#include "port/host/rcp.h"

#include "port/host/gfx.h"
#include "port/host/gfx_command.h"
#include "port/host/host.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/sdk/os_io.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Host times are in nanoseconds, so 3 * ms is 3,000,000.
constexpr uint64_t ms = 1000000;

// What the hand-off did: the tasks run, the events the loop delivered (with
// their virtual time) and the audio calls.
struct Record {
    std::vector<uint64_t> lists;
    std::vector<int> normals;
    // The fake interpreter's answer: nonzero means the list had a full sync, which is what brings
    // a DP event after the SP event.
    int full_sync = 1;
    // Nanoseconds of RDP work. The fake does not clear it when it is taken, so each task of a test
    // costs the same.
    uint64_t cost = 0;
    std::vector<std::pair<int32_t, uint64_t>> events;
    std::vector<uint32_t> dac;
    void *audio_list = nullptr;
    uint32_t audio_size = 0;
    void *audio_data = nullptr;
    // Also the loop's stop condition. It must go back to 0 before a second deliver(), or fake_quit
    // would already answer true.
    int retraces = 0;
};

// Global because the fakes are plain functions in call tables and have no other way to reach the
// running test.
Record record;

int fake_gfx_run_task(uint64_t list, int size, int reserved, int normal)
{
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(size, 32);
    record.lists.push_back(list);
    record.normals.push_back(normal);
    return record.full_sync;
}

uint64_t fake_rdp_time_take(void)
{
    return record.cost;
}

void fake_audio_ucode_run(void *list, uint32_t size, void *data)
{
    record.audio_list = list;
    record.audio_size = size;
    record.audio_data = data;
}

void fake_set_dac_rate(uint32_t divider)
{
    record.dac.push_back(divider);
}

const RcpCalls fake_calls = {fake_gfx_run_task, fake_rdp_time_take, fake_audio_ucode_run, fake_set_dac_rate};

// Stamps the event when the loop delivers it, not when the task posted it; this is how a delayed
// DP event shows.
void fake_post_event(int32_t event)
{
    record.events.push_back({event, host_time_ns()});
}

int fake_run_one(void)
{
    return 0;
}

void fake_present(void)
{
    record.retraces++;
}

// True from the first present on, which limits a host_run() to one retrace.
int fake_quit(void)
{
    return record.retraces >= 1;
}

void fake_vi_retrace(void) {}

class Rcp : public testing::Test {
protected:
    void SetUp() override
    {
        record = Record{};
        saved_settings_ = port_settings;
        port_settings.deterministic = 1;
        port_settings.interpolate = 0;
        host_reset();
        // Starting from a copy of the real table keeps every call that is not replaced below
        // working as usual.
        calls_ = *host_real_loop_calls();
        calls_.n64_post_event = fake_post_event;
        calls_.thread_run_one = fake_run_one;
        calls_.window_present = fake_present;
        calls_.window_should_quit = fake_quit;
        calls_.n64_vi_retrace = fake_vi_retrace;
        host_set_loop_calls(&calls_);
        rcp_reset();
        rcp_set_calls(&fake_calls);
    }
    void TearDown() override
    {
        // Both call tables are taken out before the fixture goes, since calls_ is a member of it.
        rcp_set_calls(nullptr);
        rcp_reset();
        host_set_loop_calls(nullptr);
        host_reset();
        port_settings = saved_settings_;
    }

    // Delivers what was posted: one retrace of the main loop.
    std::vector<std::pair<int32_t, uint64_t>> deliver()
    {
        // The result is everything recorded so far, not only this run's events, so a test that
        // delivers twice clears record.events in between.
        host_run();
        return record.events;
    }

    // The list address is only a number to the fake, so values such as 0x1000 serve to tell tasks
    // apart. With the real interpreter it must point to commands. The size of 32 is what
    // fake_gfx_run_task checks for.
    static RspTask graphics(uintptr_t list, void *ucode = nullptr)
    {
        RspTask task{};
        task.type = RSP_TASK_GRAPHICS;
        task.data_ptr = reinterpret_cast<void *>(list);
        task.data_size = 32;
        task.ucode = ucode;
        return task;
    }

    HostLoopCalls calls_;
    PortSettings saved_settings_;
};

using Events = std::vector<std::pair<int32_t, uint64_t>>;

TEST_F(Rcp, AGraphicsTaskWithAFullSyncPostsSpThenDp)
{
    RspTask task = graphics(0x1000);
    osSpTaskStartGo(&task);
    EXPECT_EQ(record.lists, (std::vector<uint64_t>{0x1000}));
    EXPECT_EQ(record.normals, (std::vector<int>{1}));
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}, {EVENT_DP, 0}}));
}

TEST_F(Rcp, AGraphicsTaskWithoutAFullSyncPostsOnlySp)
{
    record.full_sync = 0;
    RspTask task = graphics(0x1000);
    osSpTaskStartGo(&task);
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}}));
}

TEST_F(Rcp, TheDpEventWaitsForTheRdpCost)
{
    record.cost = 3 * ms;
    RspTask task = graphics(0x1000);
    osSpTaskStartGo(&task);
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}, {EVENT_DP, 3 * ms}}));
}

TEST_F(Rcp, TheLevelCellTestRunsWithoutInterpolation)
{
    // Only the addresses of these two matter: the task whose ucode pointer equals the registered
    // one runs with normal 0, the other with 1.
    static int level_cell_ucode;
    static int other_ucode;
    rcp_set_level_cell_ucode(&level_cell_ucode);
    RspTask cells = graphics(0x1000, &level_cell_ucode);
    RspTask frame = graphics(0x2000, &other_ucode);
    osSpTaskStartGo(&cells);
    osSpTaskStartGo(&frame);
    EXPECT_EQ(record.normals, (std::vector<int>{0, 1}));
}

TEST_F(Rcp, FiveTasksWhileFrozenFourAreHeldAndTheFifthRunsWithItsDpEventPending)
{
    osDpSetStatus(DP_SET_FREEZE);
    EXPECT_EQ(osDpGetStatus(), 2u);
    // Tasks 0x100 to 0x400 fill the four held places. Task 0x500 finds none left and runs at once,
    // but only its SP event is delivered while the freeze lasts.
    for (uintptr_t i = 1; i <= 5; i++) {
        RspTask task = graphics(i * 0x100);
        osSpTaskStartGo(&task);
    }
    EXPECT_EQ(rcp_held_count(), 4);
    EXPECT_EQ(record.lists, (std::vector<uint64_t>{0x500}));
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}}));

    record.events.clear();
    record.retraces = 0;
    osDpSetStatus(DP_CLEAR_FREEZE);
    EXPECT_EQ(osDpGetStatus(), 0u);
    EXPECT_EQ(rcp_held_count(), 0);
    EXPECT_EQ(record.lists, (std::vector<uint64_t>{0x500, 0x100, 0x200, 0x300, 0x400}));
    // The first deliver() may have moved the virtual clock, so the expected times are taken from
    // it after the unfreeze rather than written as 0.
    uint64_t now = host_time_ns();
    // Each of the four held tasks posts its SP and DP pair in the order it was started. The DP
    // event left over from 0x500 comes last, which makes 4 * 2 + 1 = 9 events.
    Events expected = {{EVENT_SP, now}, {EVENT_DP, now}, {EVENT_SP, now}, {EVENT_DP, now},
                       {EVENT_SP, now}, {EVENT_DP, now}, {EVENT_SP, now}, {EVENT_DP, now},
                       {EVENT_DP, now}};
    EXPECT_EQ(deliver(), expected);
}

TEST_F(Rcp, AHeldTasksDpEventCountsItsCostFromTheUnfreeze)
{
    record.cost = 2 * ms;
    osDpSetStatus(DP_SET_FREEZE);
    RspTask task = graphics(0x100);
    osSpTaskStartGo(&task);
    // A held task has not reached the interpreter at all, so its cost cannot be taken before the
    // freeze is cleared.
    EXPECT_TRUE(record.lists.empty());
    osDpSetStatus(DP_CLEAR_FREEZE);
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}, {EVENT_DP, 2 * ms}}));
}

TEST_F(Rcp, AudioTasksRunTheCommandListAndPostSp)
{
    static uint64_t list[4];
    static uint8_t data[16];
    RspTask task{};
    task.type = RSP_TASK_AUDIO;
    task.data_ptr = list;
    task.data_size = sizeof list;
    task.ucode_data = data;
    osDpSetStatus(DP_SET_FREEZE);  // the freeze holds graphics only
    osSpTaskStartGo(&task);
    EXPECT_EQ(record.audio_list, list);
    EXPECT_EQ(record.audio_size, sizeof list);
    EXPECT_EQ(record.audio_data, data);
    EXPECT_TRUE(record.lists.empty());
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}}));
}

TEST_F(Rcp, OtherTaskTypesOnlyPostSp)
{
    RspTask task{};
    task.type = 7;
    osSpTaskStartGo(&task);
    EXPECT_TRUE(record.lists.empty());
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}}));
}

TEST_F(Rcp, TasksNeverYield)
{
    RspTask task = graphics(0x100);
    EXPECT_EQ(osSpTaskYielded(&task), 0u);
}

// The real interpreter behind the hand-off: a list that ends with a full
// sync (0xE9) brings the DP event, one without it (a tile sync, 0xE8) only
// the SP event. 0xB8 ends a list.
TEST_F(Rcp, TheInterpretersFullSyncBringsTheDpEvent)
{
    threads_init();
    // With no table set the real calls are used, so the lists below are read as commands and
    // nothing reaches record.lists.
    rcp_set_calls(nullptr);
    gfx_reset();
    static GfxCommand synced[] = {{0xE9000000ull, 0}, {0xB8000000ull, 0}};
    static GfxCommand plain[] = {{0xE8000000ull, 0}, {0xB8000000ull, 0}};
    RspTask task = graphics(reinterpret_cast<uintptr_t>(synced));
    osSpTaskStartGo(&task);
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, 0}, {EVENT_DP, 0}}));

    record.events.clear();
    record.retraces = 0;
    task = graphics(reinterpret_cast<uintptr_t>(plain));
    osSpTaskStartGo(&task);
    uint64_t now = host_time_ns();
    EXPECT_EQ(deliver(), (Events{{EVENT_SP, now}}));
}

// Rates and dividers from single-precision arithmetic in Python.
TEST_F(Rcp, AiFrequencyIsTheRateOfTheNearestDivider)
{
    // The divider is 48681812 / rate rounded to nearest, and the result is 48681812 / divider cut
    // to an integer. For 22050 that is 2207.8, so 2208, and then 22047.9, so 22047. The lowest
    // divider accepted here is 132: 370000 gives 131.6, which rounds up to it, while 371617 rounds
    // to 131 and fails with -1.
    const struct {
        uint32_t rate;
        int32_t result;
        uint32_t divider;  // 0: none set
    } cases[] = {
        {22050, 22047, 2208}, {44100, 44095, 1104}, {32000, 32006, 1521},
        {368801, 368801, 132}, {370000, 368801, 132}, {371617, -1, 0},
        {500000, -1, 0},      {1, 1, 48681812}, {0, -1, 0},
    };
    for (const auto &c : cases) {
        record.dac.clear();
        EXPECT_EQ(osAiSetFrequency(c.rate), c.result) << c.rate;
        // A refused rate must leave the hardware alone, so the expected list stays empty and a
        // call with any divider fails the case.
        std::vector<uint32_t> expected;
        if (c.divider)
            expected.push_back(c.divider);
        EXPECT_EQ(record.dac, expected) << c.rate;
    }
}

} // namespace
