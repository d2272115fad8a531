// Shared set-up for tests that drive game threads with a tiny loop of their
// own: a clean thread layer and OS layer at time 0, and threads whose bodies
// are closures.
#pragma once

#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/pi.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/sdk/os.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// The host clock the tests move by hand; host_time_ns() follows it.
inline uint64_t test_clock_ns;

inline void set_test_time_ns(uint64_t ns)
{
    test_clock_ns = ns;
}

inline const HostClock test_clock = {[] { return test_clock_ns; }, [](uint64_t) {}};

// A message queue with room for up to 8 messages of its own.
struct TestQueue : MessageQueue {
    OSMesg slots[8];
    explicit TestQueue(int32_t count) : MessageQueue{} { osCreateMesgQueue(this, slots, count); }
    // Takes every message without blocking.
    std::vector<OSMesg> drain()
    {
        std::vector<OSMesg> out;
        OSMesg message;
        while (osRecvMesg(this, &message, 0) == 0)
            out.push_back(message);
        return out;
    }
};

// Runs ready threads until none is left to run.
inline int run_until_idle()
{
    int runs = 0;
    while (thread_run_one())
        runs++;
    return runs;
}

// A fresh thread layer, PI and host on the test clock at 0.
inline void test_threads_start()
{
    threads_init();
    thread_reset();
    n64_reset();
    pi_reset();
    host_reset();
    host_set_clock(&test_clock);
    set_test_time_ns(0);
    host_clock_start();
}

// Runs ready threads until done, moving the clock to each PI completion as
// it falls due; false when the threads blocked for good first.
inline bool run_delivering_pi(const bool &done)
{
    for (int guard = 0; !done && guard < 100000; guard++) {
        run_until_idle();
        if (done)
            break;
        uint64_t next = pi_deliver_due(host_count());
        if (next != ~0ull && next > host_count()) {
            set_test_time_ns((next * 64 + 2) / 3);
            pi_deliver_due(host_count());
        }
    }
    return done;
}

class ThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        port_log_level = 0;
        test_threads_start();
    }
    void TearDown() override
    {
        thread_reset();
        host_set_clock(nullptr);
        port_log_level = 0;
    }

    // Creates (and unless told otherwise starts) a thread running body.
    GameThread *spawn(int32_t priority, std::function<void()> body, bool start = true)
    {
        // A slot past the table would overwrite the fixture's own fields.
        if (count_ >= kMaxThreads) {
            fprintf(stderr, "ThreadTest: more than %d threads spawned\n", kMaxThreads);
            abort();
        }
        Spawned &s = spawned_[count_++];
        s.body = std::move(body);
        osCreateThread(&s.thread, count_, run_body, &s.body, nullptr, priority);
        if (start)
            osStartThread(&s.thread);
        return &s.thread;
    }

    // Runs body on a game thread, moving the clock to each PI completion as
    // it falls due; returns the count at which body finished.
    uint64_t drive_with_dma(std::function<void()> body)
    {
        bool done = false;
        spawn(10, [&] {
            body();
            done = true;
        });
        EXPECT_TRUE(run_delivering_pi(done));
        return host_count();
    }

    void note(const std::string &text) { trace_.push_back(text); }

    std::vector<std::string> trace_;

private:
    struct Spawned {
        GameThread thread;
        std::function<void()> body;
    };
    static void run_body(void *body) { (*static_cast<std::function<void()> *>(body))(); }

    static constexpr int kMaxThreads = 64;
    Spawned spawned_[kMaxThreads] = {};
    int count_ = 0;
};
