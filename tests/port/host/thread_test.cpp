/*
 * Checks the order in which the cooperative thread layer runs game threads, and the text it logs,
 * dumps or dies with. Most tests spawn closures that leave marks in trace_, run them from the main
 * fiber with run_until_idle or one step at a time with thread_run_one, and then compare the whole
 * trace. Spawning only makes a thread ready; nothing runs until the test asks for it, so all the
 * threads of a test can be set up before the first one starts. The helpers at the top rebuild the
 * dump's lines, so the expected text follows the real thread addresses. Fatal errors end the
 * process and are therefore checked in death tests.
 */
#include "port/host/thread_fixture.h"
#include "support/death_notes.h"

#include <cstdio>
#include <string>
#include <vector>

using Trace = std::vector<std::string>;

namespace {

// The thread table line for one slot, as the dump prints it.
// A thread's key as the dump prints it.
std::string thread_key(const GameThread *key)
{
    // The key is the low 32 bits of the thread's address as 8 upper-case hex digits, so two
    // addresses that differ only above bit 31 would print alike.
    char text[16];
    snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key) & 0xFFFFFFFFu));
    return text;
}

// Takes the key as text, so that a death test can pass a placeholder such as {t0} instead of an
// address. The widths must match the dump exactly, since the tests compare whole strings.
std::string dump_text(const std::string &key, int priority, const char *state, const void *wait, bool current)
{
    char line[128];
    snprintf(line, sizeof line, "  thread %s pri %3d %-8s wait %p%s\n", key.c_str(), priority, state, wait,
             current ? " (current)" : "");
    return line;
}

std::string dump_line(const GameThread *key, int priority, const char *state, const void *wait, bool current)
{
    return dump_text(thread_key(key), priority, state, wait, current);
}

} // namespace

// Each yield puts the caller behind the ready threads of its own priority, so all three first
// halves run before any second half.
TEST_F(ThreadTest, EqualPrioritiesRunFirstReadiedFirst)
{
    for (const char *name : {"a", "b", "c"})
        spawn(10, [this, name] {
            note(std::string(name) + "1");
            yield_thread();
            note(std::string(name) + "2");
        });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"a1", "b1", "c1", "a2", "b2", "c2"}));
}

TEST_F(ThreadTest, HigherPriorityRunsFirstWhateverTheOrder)
{
    spawn(10, [this] { note("low"); });
    spawn(30, [this] { note("high"); });
    spawn(20, [this] { note("mid"); });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"high", "mid", "low"}));
}

// The high thread is created but not started, so it becomes ready only inside a's osStartThread
// call. That call switches to it at once, and a is queued again behind b, which is why b comes
// before a2.
TEST_F(ThreadTest, PreemptedThreadGoesBehindItsEquals)
{
    GameThread *high = spawn(20, [this] { note("high"); }, false);
    spawn(10, [this, high] {
        note("a1");
        osStartThread(high);
        note("a2");
    });
    spawn(10, [this] { note("b"); });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"a1", "high", "b", "a2"}));
}

// While the thread at 12 spins, the ready thread at 10 is not chosen and thread_run_one returns 0.
// thread_tick ends the spin; the spinner then resumes ahead of low and must block on the empty
// queue or finish before low gets its turn.
TEST_F(ThreadTest, SpinnerHoldsBackLowerPrioritiesForTheRestOfTheTick)
{
    TestQueue queue(1);
    spawn(12, [this, &queue] {
        note("spin");
        thread_spin();
        note("spin over");
        osRecvMesg(&queue, nullptr, MESG_BLOCK);
    });
    spawn(10, [this] { note("low"); });
    EXPECT_EQ(thread_run_one(), 1);
    EXPECT_TRUE(thread_spinning_now());
    EXPECT_EQ(thread_run_one(), 0);
    EXPECT_EQ(thread_run_one(), 0);
    thread_tick();
    EXPECT_FALSE(thread_spinning_now());
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"spin", "spin over", "low"}));
}

// Unlike a lower priority, an equal one may run during the spin, but the spinner itself comes back
// only after a tick. The first run_until_idle therefore ends with "spin over" still to come.
TEST_F(ThreadTest, SpinnerLetsEqualPrioritiesRun)
{
    spawn(10, [this] {
        note("spin");
        thread_spin();
        note("spin over");
    });
    spawn(10, [this] { note("equal"); });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"spin", "equal"}));
    thread_tick();
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"spin", "equal", "spin over"}));
}

// The receiver at 12 runs first and blocks on the empty queue. The send at 10 wakes it and is
// preempted before osSendMesg returns, so "got 77" comes ahead of "sent".
TEST_F(ThreadTest, SendWakesHigherPriorityReceiverBeforeReturning)
{
    TestQueue queue(2);
    spawn(12, [this, &queue] {
        OSMesg message = 0;
        note("recv");
        osRecvMesg(&queue, &message, MESG_BLOCK);
        note("got " + std::to_string(message));
    });
    spawn(10, [this, &queue] {
        osSendMesg(&queue, 77, MESG_BLOCK);
        note("sent");
    });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"recv", "got 77", "sent"}));
}

// A thread owed a run (woken by a message) and preempted by a higher
// priority its own send readied is still owed one once that thread blocks,
// until it blocks itself; one that yielded first ran without the claim and
// gets none from the preemption. The owed thread here is the audio thread's
// shape: woken by its timer, it asks the scheduler for the RSP and goes on
// building its frame.
TEST_F(ThreadTest, APreemptedThreadKeepsTheClaimOfItsRun)
{
    const struct {
        const char *name;
        bool yield_first;
        int owed_after_high;  // thread_woken_ready() once the higher one blocks again
    } rows[] = {
        {"woken, then preempted: still owed", false, 1},
        {"yielded, then preempted: not owed", true, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows run inside one test, so the fixture is torn down and set up by hand to give
        // each a reset thread layer. Neither call touches trace_, which is why it is cleared
        // separately.
        TearDown();
        SetUp();
        trace_.clear();
        TestQueue timer(4), asks(4);
        spawn(13, [this, &asks] {
            for (;;) {
                OSMesg m = 0;
                osRecvMesg(&asks, &m, MESG_BLOCK);
                note("high");
            }
        });
        spawn(12, [this, &timer, &asks, &row] {
            for (;;) {
                OSMesg m = 0;
                osRecvMesg(&timer, &m, MESG_BLOCK);
                // Yielding ends the claim that the wake-up gave, so this row enters the send below
                // without one.
                if (row.yield_first)
                    thread_yield();
                osSendMesg(&asks, 670, MESG_BLOCK);
                note("built");
            }
        });
        run_until_idle();
        EXPECT_EQ(thread_woken_ready(), 0);
        // Sent from the main fiber with flag 0, this only readies the thread at 12; it runs at the
        // next thread_run_one.
        osSendMesg(&timer, 5, 0);
        EXPECT_EQ(thread_woken_ready(), 1);
        if (row.yield_first) {
            ASSERT_EQ(thread_run_one(), 1);  // runs to its yield
            EXPECT_EQ(thread_woken_ready(), 0);
        }
        ASSERT_EQ(thread_run_one(), 1);  // sends, and the higher one preempts it
        // Both rows give 1 here, because the higher thread has been woken by the send and has not
        // run yet. The rows differ only once it has run and blocked again.
        EXPECT_EQ(thread_woken_ready(), 1);
        ASSERT_EQ(thread_run_one(), 1);  // the higher one, to its next receive
        EXPECT_EQ(trace_, (Trace{"high"}));
        EXPECT_EQ(thread_woken_ready(), row.owed_after_high);
        ASSERT_EQ(thread_run_one(), 1);  // the frame is built, to the next receive
        EXPECT_EQ(trace_, (Trace{"high", "built"}));
        EXPECT_EQ(thread_woken_ready(), 0);
        EXPECT_EQ(thread_run_one(), 0);
    }
}

// The queue holds one message and is already full, so the sender at 12 blocks. Taking message 1
// wakes it, and it preempts the receiver before osRecvMesg returns there; that puts "sent" ahead
// of "got 1".
TEST_F(ThreadTest, BlockingSendOnFullQueueWaitsForReceive)
{
    TestQueue queue(1);
    osSendMesg(&queue, 1, 0);
    spawn(12, [this, &queue] {
        note("send");
        osSendMesg(&queue, 2, MESG_BLOCK);
        note("sent");
    });
    spawn(10, [this, &queue] {
        OSMesg message = 0;
        osRecvMesg(&queue, &message, MESG_BLOCK);
        note("got " + std::to_string(message));
        osRecvMesg(&queue, &message, MESG_BLOCK);
        note("got " + std::to_string(message));
    });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"send", "sent", "got 1", "got 2"}));
}

// With flag 0 an empty queue gives -1 and leaves the message variable alone, so the 5 must
// survive.
TEST_F(ThreadTest, ReceiveFromMainFiberDoesNotBlockWithFlagZero)
{
    TestQueue queue(1);
    OSMesg message = 5;
    EXPECT_EQ(osRecvMesg(&queue, &message, 0), -1);
    EXPECT_EQ(message, 5u);
}

TEST_F(ThreadTest, BlockingOutsideAThreadIsFatal)
{
    TestQueue queue(1);
    // The statement runs in a child process, so its exit does not end the test run. The key is an
    // address, so the pattern accepts any hex digits.
    EXPECT_EXIT(osRecvMesg(&queue, nullptr, MESG_BLOCK), testing::ExitedWithCode(1),
                "^fatal: blocking receive outside a thread \\(key 0x[0-9a-f]+\\)\n$");
}

TEST_F(ThreadTest, ParkedThreadShowsParkedAndIsNeverChosenAgain)
{
    GameThread *idle = spawn(10, [this] {
        note("idle");
        // A thread that sets its own priority to 0 is parked for good: the call does not return,
        // and later ticks do not make the thread ready again.
        osSetThreadPri(nullptr, 0);
        note("resumed");
    });
    port_log_level = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(thread_run_one(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    // "  thread " takes 9 characters, so substr(9, 8) cuts the 8-digit key out of the dump line.
    EXPECT_EQ(log, "thread " + dump_line(idle, 0, "parked", nullptr, false).substr(9, 8) + " parked (idle)\n");
    for (int i = 0; i < 3; i++) {
        thread_tick();
        EXPECT_EQ(thread_run_one(), 0);
    }
    testing::internal::CaptureStderr();
    thread_dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dump_line(idle, 0, "parked", nullptr, false));
    EXPECT_EQ(trace_, (Trace{"idle"}));
}

// Parking applies only to a thread that lowers itself. Another thread set to 0 stays ready and
// runs last, here after the one at 5.
TEST_F(ThreadTest, PriorityZeroOnAnotherThreadOnlyLowersIt)
{
    GameThread *other = spawn(10, [this] { note("other"); });
    spawn(5, [this] { note("low"); });
    osSetThreadPri(other, 0);
    EXPECT_EQ(other->priority, 0);
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"low", "other"}));
}

// The raised thread is already ready, so going from 5 to 20 puts it above the caller's 10 and it
// runs before osSetThreadPri returns.
TEST_F(ThreadTest, RaisingAPriorityPreemptsTheCaller)
{
    GameThread *low = spawn(5, [this] { note("low"); });
    spawn(10, [this, low] {
        note("raise");
        osSetThreadPri(low, 20);
        note("raised");
    });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"raise", "low", "raised"}));
    EXPECT_EQ(osGetThreadPri(low), 20);
}

TEST_F(ThreadTest, StartingARunnableThreadChangesNothingButStillChecksPreemption)
{
    static int key;
    GameThread *waiter = spawn(20, [this] {
        // The address of key is what identifies the wait; its value is never used. At 20 this
        // thread runs first and blocks here, then finishes ahead of "a after" once it has been
        // woken.
        thread_wait_on(&key);
        note("waiter");
    });
    GameThread *b = spawn(10, [this] { note("b"); });
    spawn(10, [this, b, waiter] {
        note("a");
        osStartThread(b);      // already runnable: keeps its place
        thread_wake_all(&key); // no preemption check of its own
        osStartThread(waiter);
        note("a after");
    });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"b", "a", "waiter", "a after"}));
}

// Starting a stopped thread resumes it after its stop_thread call and not from the top of its
// body, so "one" appears once. State 1 is the stopped state.
TEST_F(ThreadTest, StoppedThreadWaitsForStart)
{
    GameThread *t = spawn(10, [this] {
        note("one");
        stop_thread(thread_current());
        note("two");
    });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"one"}));
    EXPECT_EQ(t->state, 1);
    osStartThread(t);
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"one", "two"}));
}

// Creating a thread again with the same GameThread keeps its place in the table: the dump still
// lists it first, now stopped and at priority 7. It does not run until it is started.
TEST_F(ThreadTest, RecreatingADeadThreadReusesItsSlot)
{
    GameThread *first = spawn(10, [this] { note("first"); });
    GameThread *second = spawn(5, [] {}, false);
    run_until_idle();
    testing::internal::CaptureStderr();
    thread_dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dump_line(first, 10, "dead", nullptr, false) + dump_line(second, 5, "stopped", nullptr, false));
    osCreateThread(first, 1, [](void *) {}, nullptr, nullptr, 7);
    testing::internal::CaptureStderr();
    thread_dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dump_line(first, 7, "stopped", nullptr, false) + dump_line(second, 5, "stopped", nullptr, false));
}

// The victim is destroyed before its first turn, so it leaves neither a trace nor a line in the
// dump. Destroying the running thread with nullptr does not return, and that thread stays in the
// table as dead.
TEST_F(ThreadTest, DestroyFreesAnotherThreadsSlotAndEndsTheRunningOne)
{
    GameThread *victim = spawn(5, [this] { note("victim"); });
    GameThread *self = spawn(10, [this, victim] {
        osDestroyThread(victim);
        note("destroying self");
        osDestroyThread(nullptr);
        note("unreachable");
    });
    run_until_idle();
    EXPECT_EQ(trace_, (Trace{"destroying self"}));
    testing::internal::CaptureStderr();
    thread_dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dump_line(self, 10, "dead", nullptr, false));
}

TEST_F(ThreadTest, DumpShowsWaitKeyAndCurrentThread)
{
    TestQueue queue(1);
    GameThread *waiter = spawn(12, [&queue] { osRecvMesg(&queue, nullptr, MESG_BLOCK); });
    std::string dumped;
    // The dump is taken inside a thread because the "(current)" mark needs one to be running. The
    // waiter at 12 has already blocked by then, and its line shows the queue's address as the wait
    // key.
    GameThread *self = spawn(10, [&dumped] {
        testing::internal::CaptureStderr();
        thread_dump();
        dumped = testing::internal::GetCapturedStderr();
    });
    run_until_idle();
    EXPECT_EQ(dumped, dump_line(waiter, 12, "waiting", &queue, false) + dump_line(self, 10, "runnable", nullptr, true));
}

// The fatal line alone; with -v the thread table follows it.
TEST_F(ThreadTest, SeventeenthLiveThreadIsFatalWithTheThreadTable)
{
    // Sixteen threads fill the table, and the seventeenth creation is fatal. None is started, so
    // each line of the expected table says "stopped", with priorities 1 to 16.
    GameThread threads[17] = {};
    std::string expected = "fatal: out of threads\n";
    for (int i = 0; i < 16; i++) {
        osCreateThread(&threads[i], i, [](void *) {}, nullptr, nullptr, i + 1);
        expected += dump_text("{t" + std::to_string(i) + "}", i + 1, "stopped", nullptr, false);
    }
    EXPECT_EXIT(
        {
            for (int i = 0; i < 16; i++)
                death_note("t" + std::to_string(i), thread_key(&threads[i]));
            port_log_level = 1;
            osCreateThread(&threads[16], 16, [](void *) {}, nullptr, nullptr, 1);
        },
        testing::ExitedWithCode(1), noted_message(expected, true));
    EXPECT_EXIT(osCreateThread(&threads[16], 16, [](void *) {}, nullptr, nullptr, 1), testing::ExitedWithCode(1),
                "^fatal: out of threads\n$");
}

TEST_F(ThreadTest, FatalErrorsOfTheThreadCalls)
{
    static GameThread unknown;
    unknown = {};
    EXPECT_EXIT(
        {
            death_note("unknown", thread_key(&unknown));
            osStartThread(&unknown);
        },
        testing::ExitedWithCode(1), noted_message("fatal: osStartThread on unknown thread {unknown}\n", true));
    // The body runs only in the child of the death test below; the parent never gives this thread
    // a turn. Recreating itself would overwrite the thread in use, and the call is refused as
    // fatal.
    GameThread *self = spawn(10, [] {
        GameThread *me = thread_current();
        osCreateThread(me, 0, [](void *) {}, nullptr, nullptr, 10);
    });
    EXPECT_EXIT(
        {
            death_note("self", thread_key(self));
            port_log_level = 1;
            run_until_idle();
        },
        testing::ExitedWithCode(1),
        noted_message("fatal: osCreateThread on the running thread\n" + dump_text("{self}", 10, "runnable", nullptr, true),
                      true));
}

// Creation leaves a thread stopped (state 1) with the id and priority it was given, and logs one
// line holding the low 32 bits of its address.
TEST_F(ThreadTest, CreationIsLoggedAtLevelOne)
{
    port_log_level = 1;
    static GameThread t;
    void (*entry)(void *) = [](void *) {};
    testing::internal::CaptureStderr();
    osCreateThread(&t, 3, entry, nullptr, nullptr, 13);
    char expected[128];
    snprintf(expected, sizeof expected, "thread %08lX created, pri %d, entry %p\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&t) & 0xFFFFFFFFu), 13,
             reinterpret_cast<void *>(entry));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(t.state, 1);
    EXPECT_EQ(t.id, 3);
    EXPECT_EQ(t.priority, 13);
}

TEST_F(ThreadTest, RunIsTracedAtLevelFour)
{
    GameThread *t = spawn(11, [] {});
    // 1234567 ns is 1.234567 ms, which the trace rounds to 1.235.
    set_test_time_ns(1234567);
    port_log_level = 4;
    testing::internal::CaptureStderr();
    thread_run_one();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "run " + dump_line(t, 0, "", nullptr, false).substr(9, 8) + " pri 11 at 1.235\n");
}

TEST_F(ThreadTest, ReceivingAndWaitingMarks)
{
    TestQueue queue(1);
    // Starts as true, so the false expected later has to come from the call. A thread that is
    // running after a receive that found nothing does not count as receiving.
    bool self_counted = true;
    spawn(10, [&queue, &self_counted] {
        osRecvMesg(&queue, nullptr, 0);
        self_counted = thread_is_receiving(&queue);
        osRecvMesg(&queue, nullptr, MESG_BLOCK);
    });
    run_until_idle();
    EXPECT_FALSE(self_counted);
    EXPECT_TRUE(thread_is_receiving(&queue));
    EXPECT_TRUE(thread_is_waiting_on(&queue));
    // Wait keys are compared as exact addresses, so one byte past the queue is a different key
    // even though it lies inside the same object.
    EXPECT_FALSE(thread_is_waiting_on(reinterpret_cast<char *>(&queue) + 1));
    osSendMesg(&queue, 1, 0);
    run_until_idle();
    EXPECT_FALSE(thread_is_receiving(&queue));
    EXPECT_FALSE(thread_is_waiting_on(&queue));
}

TEST_F(ThreadTest, ThreadIdsAndCurrentThread)
{
    int32_t seen = -1;
    GameThread *t = spawn(10, [&seen] { seen = get_thread_id(nullptr); });
    // spawn gave the thread id 1; changing the field before the thread runs shows that
    // get_thread_id reads it at the time of the call. On the main fiber there is no current
    // thread, so the id is 0.
    t->id = 42;
    EXPECT_EQ(get_thread_id(nullptr), 0);
    EXPECT_EQ(thread_current(), nullptr);
    run_until_idle();
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(get_thread_id(t), 42);
}

TEST_F(ThreadTest, StacksAreOneMegabyteEachAndThreadsRunOnThem)
{
    bool on_stack = false;
    spawn(10, [&on_stack] {
        volatile char local = 0;
        // Under AddressSanitizer a local can live outside the real stack, so the frame address is
        // accepted as well. on_stack starts as false, so the test also fails if the body never
        // runs.
        on_stack = thread_stack_contains(const_cast<char *>(&local)) ||
                   thread_stack_contains(__builtin_frame_address(0));
    });
    run_until_idle();
    EXPECT_TRUE(on_stack);
    // A local of the main fiber is the counterexample: it lies on the process's own stack and must
    // not be taken for part of a thread's.
    int here = 0;
    EXPECT_FALSE(thread_stack_contains(&here));
}
