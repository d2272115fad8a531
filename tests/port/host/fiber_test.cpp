/*
 * Tests switches between the host and fibers, calls onto a given stack, and calls that move to a
 * large host stack. Some tests drive a fiber by hand with fiber_switch; others spawn threads
 * through the fixture and let run_until_idle run them before reading what they wrote through
 * captured references. Stack placement is judged from frame addresses, and misuse is expected to
 * end a child process with a fatal message.
 */
#include "port/host/fiber.h"

#include "port/host/thread_fixture.h"

#include <alloca.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kStackSize = 0x100000;

struct EnterProbe {
    char *frame;
    int runs;
};

// Runs in two legs, so the creator must switch to it twice. It ends with fiber_exit because an
// entry that returns is fatal.
void probe_entry(void *argument)
{
    auto *probe = static_cast<EnterProbe *>(argument);
    probe->frame = static_cast<char *>(__builtin_frame_address(0));
    probe->runs++;
    fiber_switch_to_host();
    probe->runs++;
    fiber_exit();
}

// Uses about 7 MB of stack, touching every page, and returns a checksum.
void *deep_function(void *argument)
{
    // The size travels in the pointer argument itself. The volatile block keeps the compiler from
    // dropping the stores and reloads.
    size_t size = reinterpret_cast<uintptr_t>(argument);
    volatile char *block = static_cast<char *>(alloca(size));
    for (size_t i = 0; i < size; i += 4096)
        block[i] = static_cast<char>(i >> 12);
    uintptr_t sum = 0;
    for (size_t i = 0; i < size; i += 4096)
        sum += static_cast<unsigned char>(block[i]);
    return reinterpret_cast<void *>(sum);
}

// Repeats the arithmetic without the stack use. For 7 MB there are 1792 pages, seven runs of the
// bytes 0 to 255, so the sum is 7 * 32640 = 228480.
uintptr_t expected_checksum(size_t size)
{
    uintptr_t sum = 0;
    for (size_t i = 0; i < size; i += 4096)
        sum += static_cast<unsigned char>(static_cast<char>(i >> 12));
    return sum;
}

void *where_am_i(void *)
{
    return __builtin_frame_address(0);
}

} // namespace

using FiberTest = ThreadTest;

TEST_F(FiberTest, BackEndIsUcontextAndNamedAtLevelOne)
{
    EXPECT_STREQ(fiber_backend_name(), "ucontext");
    port_log_level = 1;
    testing::internal::CaptureStderr();
    threads_init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "threads: ucontext\n");
}

TEST_F(FiberTest, FiberRunsOnTheGivenStackStartingTheGapBelowItsTop)
{
    // The size is a multiple of the alignment (64 times 0x4000), as aligned_alloc requires.
    void *stack = aligned_alloc(0x4000, kStackSize);
    ASSERT_NE(stack, nullptr);
    char *top = static_cast<char *>(stack) + kStackSize;
    EnterProbe probe = {};
    void *fiber = fiber_create(probe_entry, &probe, stack, kStackSize);
    fiber_switch(fiber);
    EXPECT_EQ(probe.runs, 1);
    EXPECT_LE(probe.frame, top - 0x10000);
    EXPECT_GT(probe.frame, top - 0x10000 - 0x1000);
    fiber_switch(fiber);
    EXPECT_EQ(probe.runs, 2);
    fiber_destroy(fiber);
    free(stack);
}

TEST_F(FiberTest, EnterWithTooMuchOfTheStackInUseIsFatal)
{
    // A stack whose top lies 0x20000 above this frame.
    char *frame = static_cast<char *>(__builtin_frame_address(0));
    void *stack = frame + 0x20000 - kStackSize;
    // The low digits are left open because they depend on how far below this frame the use is
    // measured.
    EXPECT_EXIT(fiber_enter([](void *) {}, nullptr, stack, kStackSize), testing::ExitedWithCode(1),
                testing::ContainsRegex("^fatal: fiber_enter: ucontext's stack top is 0x2[0-9a-f]{4} bytes in use "
                                       "\\(the gap is 0x10000\\)\n$"));
}

TEST_F(FiberTest, EnterWithoutAStackJustCalls)
{
    int calls = 0;
    fiber_enter([](void *count) { ++*static_cast<int *>(count); }, &calls, nullptr, 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(FiberTest, FiberWhoseEntryReturnsIsFatal)
{
    void *stack = aligned_alloc(0x4000, kStackSize);
    void *fiber = fiber_create([](void *) {}, nullptr, stack, kStackSize);
    // The switch happens in the child process, so here the fiber has not started and can be
    // destroyed before its stack is freed.
    EXPECT_EXIT(fiber_switch(fiber), testing::ExitedWithCode(1), "^fatal: fiber returned\n$");
    fiber_destroy(fiber);
    free(stack);
}

TEST_F(FiberTest, CallDirectRunsOnALargeHostStackFromAThread)
{
    constexpr size_t kDeep = 7 << 20;
    uintptr_t from_thread = 0;
    void *call_frame = nullptr;
    spawn(10, [&] {
        from_thread = reinterpret_cast<uintptr_t>(fiber_call_direct(deep_function, reinterpret_cast<void *>(kDeep)));
        call_frame = fiber_call_direct(where_am_i, nullptr);
    });
    run_until_idle();
    EXPECT_EQ(from_thread, expected_checksum(kDeep));
    EXPECT_FALSE(thread_stack_contains(call_frame));
    uintptr_t from_main =
        reinterpret_cast<uintptr_t>(fiber_call_direct(deep_function, reinterpret_cast<void *>(kDeep)));
    EXPECT_EQ(from_main, expected_checksum(kDeep));
}

TEST_F(FiberTest, CallDirectInsideCallDirectIsAPlainCall)
{
    void *outer = fiber_call_direct(
        [](void *) -> void * {
            char *here = static_cast<char *>(__builtin_frame_address(0));
            char *inner = static_cast<char *>(fiber_call_direct(where_am_i, nullptr));
            // Stacks grow down, so a plain nested call has its frame a little below this one. The
            // second test is needed because a frame above would give a negative difference, which
            // passes the first.
            return reinterpret_cast<void *>(static_cast<uintptr_t>(here - inner < 0x10000 && inner < here));
        },
        nullptr);
    EXPECT_EQ(outer, reinterpret_cast<void *>(1));
}

TEST_F(FiberTest, BlockingInsideAHostStackCallIsFatal)
{
    spawn(10, [] {
        fiber_call_direct(
            [](void *) -> void * {
                yield_thread();
                return nullptr;
            },
            nullptr);
    });
    EXPECT_EXIT(run_until_idle(), testing::ExitedWithCode(1),
                testing::ContainsRegex("^fatal: fiber_call_direct: a fiber switch inside a host-stack call\n"));
}

TEST_F(FiberTest, ManySwitchesKeepEachThreadsStack)
{
    TestQueue ping(1), pong(1);
    uint64_t total = 0;
    spawn(11, [&] {
        // Lives on this thread's own stack across 5000 blocking receives, so a mixed-up stack
        // would spoil the sum.
        uint64_t local = 0;
        for (int i = 0; i < 5000; i++) {
            OSMesg m;
            osRecvMesg(&ping, &m, MESG_BLOCK);
            local += m;
            osSendMesg(&pong, m * 2, MESG_BLOCK);
        }
        total += local;
    });
    spawn(10, [&] {
        uint64_t local = 0;
        for (int i = 1; i <= 5000; i++) {
            OSMesg m;
            osSendMesg(&ping, static_cast<OSMesg>(i), MESG_BLOCK);
            osRecvMesg(&pong, &m, MESG_BLOCK);
            local += m;
        }
        // The weight keeps the two threads' sums from standing in for each other: 1 to 5000 add up
        // to 12502500, the doubled replies to 25005000.
        total += local * 1000000;
    });
    run_until_idle();
    EXPECT_EQ(total, 12502500ull + 25005000ull * 1000000ull);
}
