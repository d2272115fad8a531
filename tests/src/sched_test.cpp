// The scheduler's client list and command queue.
#include "src/sched.h"

#include "port/host/thread_fixture.h"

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
