// The scheduler's client list and command queue.
#include "src/sched.h"

#include "port/host/thread_fixture.h"
#include "port/host/vi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using SchedClients = ThreadTest;

std::vector<SchedClient *> clients_of(const Scheduler &sc)
{
    std::vector<SchedClient *> out;
    for (SchedClient *c = sc.clientList; c; c = c->next)
        out.push_back(c);
    return out;
}

TEST_F(SchedClients, ClientsGoToTheHeadAndLeaveUnderTheMask)
{
    Scheduler sc = {};
    TestQueue qa(1), qb(1), qc(1);
    SchedClient a, b, c, stranger = {};
    osSetIntMask(0x3FFF01);
    osScAddClient(&sc, &a, &qa, 1, 1);
    osScAddClient(&sc, &b, &qb, 2, SC_RETRACE_CLIENT);
    osScAddClient(&sc, &c, &qc, 1, SC_RETRACE_CLIENT);
    EXPECT_EQ(clients_of(sc), (std::vector<SchedClient *>{&c, &b, &a}));
    EXPECT_EQ(b.msgQ, &qb);
    EXPECT_EQ(b.rate, 2);
    EXPECT_EQ(b.retrace, SC_RETRACE_CLIENT);
    osScRemoveClient(&sc, &b);
    EXPECT_EQ(clients_of(sc), (std::vector<SchedClient *>{&c, &a}));
    osScRemoveClient(&sc, &stranger);
    osScRemoveClient(&sc, &c);
    EXPECT_EQ(clients_of(sc), (std::vector<SchedClient *>{&a}));
    EXPECT_EQ(get_int_mask(), 0x3FFF01u); // restored after each change
}

TEST_F(SchedClients, TheCommandQueueIsTheRecordsOwn)
{
    Scheduler sc = {};
    EXPECT_EQ(osScGetCmdQ(&sc), &sc.cmdQ);
}

} // namespace

namespace {

// The scheduler's two queues hold 16 messages each; OS events 14 (pre-NMI)
// and 12 (CPU fault) reach its interrupt queue.
TEST_F(SchedClients, TheSchedulersQueuesAndEvents)
{
    static Scheduler sc;
    static uint8_t stack[0x400];
    sc = Scheduler{};
    osCreateScheduler(&sc, stack + sizeof stack, 20, 0, 1);
    EXPECT_EQ(sc.interruptQ.msgCount, 16);
    EXPECT_EQ(sc.cmdQ.msgCount, 16);
    const struct {
        int32_t event;
        OSMesg message;
    } rows[] = {{14, SC_PRE_NMI_MSG}, {12, SC_CPU_FAULT_MSG}, {13, 0}, {11, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.event);
        n64_post_event(row.event);
        OSMesg m = 0;
        const int32_t got = osRecvMesg(&sc.interruptQ, &m, 0);
        if (row.message) {
            ASSERT_EQ(got, 0);
            EXPECT_EQ(m, row.message);
        } else {
            EXPECT_EQ(got, -1);
        }
    }
    // The mode, blanking and retrace event set here must not reach other tests.
    vi_reset();
    n64_reset();
}

} // namespace
