/*
 * Checks the console's message queues, thread records and start-up values as the host provides
 * them. A queue is a ring of slots: first marks the oldest message and validCount how many are
 * held; a send stores after the newest, a jam before the oldest. For blocking calls a test spawns
 * a thread and steps it with run_until_idle between queue operations.
 */
#include "port/host/thread_fixture.h"

#include <vector>

using OsTest = ThreadTest;
using Messages = std::vector<OSMesg>;

TEST_F(OsTest, CreateMesgQueueSetsEveryField)
{
    MessageQueue queue;
    // Filling the record with junk first exposes any field the call fails to set.
    memset(&queue, 0xAB, sizeof queue);
    OSMesg slots[5];
    osCreateMesgQueue(&queue, slots, 5);
    EXPECT_EQ(queue.mtqueue, nullptr);
    EXPECT_EQ(queue.fullqueue, nullptr);
    EXPECT_EQ(queue.validCount, 0);
    EXPECT_EQ(queue.first, 0);
    EXPECT_EQ(queue.msgCount, 5);
    EXPECT_EQ(queue.msg, slots);
}

TEST_F(OsTest, QueueIsFirstInFirstOutAcrossTheWrap)
{
    TestQueue queue(3);
    EXPECT_EQ(osSendMesg(&queue, 1, 0), 0);
    EXPECT_EQ(osSendMesg(&queue, 2, 0), 0);
    EXPECT_EQ(osSendMesg(&queue, 3, 0), 0);
    EXPECT_EQ(osSendMesg(&queue, 4, 0), -1);
    EXPECT_EQ(osRecvMesg(&queue, nullptr, 0), 0); // dropped
    // With first at 1 and two messages held, this goes to slot (1 + 2) % 3 = 0, past the wrap.
    // Draining three then brings first round to 1 again.
    EXPECT_EQ(osSendMesg(&queue, 5, 0), 0);
    EXPECT_EQ(queue.first, 1);
    EXPECT_EQ(queue.drain(), (Messages{2, 3, 5}));
    EXPECT_EQ(queue.first, 1);
    EXPECT_EQ(queue.validCount, 0);
}

TEST_F(OsTest, JamStoresBeforeTheOldest)
{
    TestQueue queue(4);
    osSendMesg(&queue, 1, 0);
    EXPECT_EQ(osJamMesg(&queue, 9, 0), 0);
    // Jamming steps first back from 0, which wraps to slot 3 of 4.
    EXPECT_EQ(queue.first, 3);
    EXPECT_EQ(queue.slots[3], 9u);
    osSendMesg(&queue, 2, 0);
    EXPECT_EQ(osJamMesg(&queue, 8, 0), 0);
    EXPECT_EQ(osJamMesg(&queue, 7, 0), -1);
    EXPECT_EQ(queue.drain(), (Messages{8, 9, 1, 2}));
}

TEST_F(OsTest, BlockingJamWaitsForRoomAndWakesTheReceiver)
{
    TestQueue queue(1);
    osSendMesg(&queue, 1, 0);
    std::vector<std::string> &trace = trace_;
    spawn(10, [&] {
        osJamMesg(&queue, 2, MESG_BLOCK);
        trace.push_back("jammed");
    });
    // The only slot is taken, so the thread blocks inside the jam and traces nothing until the
    // receive below frees it.
    run_until_idle();
    EXPECT_EQ(trace_, std::vector<std::string>{});
    OSMesg m = 0;
    osRecvMesg(&queue, &m, 0);
    EXPECT_EQ(m, 1u);
    run_until_idle();
    EXPECT_EQ(trace_, std::vector<std::string>{"jammed"});
    EXPECT_EQ(queue.drain(), Messages{2});
}

TEST_F(OsTest, CreateThreadFillsTheRecord)
{
    GameThread thread;
    memset(&thread, 0xCD, sizeof thread);
    osCreateThread(&thread, 3, [](void *) {}, nullptr, nullptr, 10);
    EXPECT_EQ(thread.next, nullptr);
    EXPECT_EQ(thread.priority, 10);
    EXPECT_EQ(thread.queue, nullptr);
    EXPECT_EQ(thread.tlnext, nullptr);
    EXPECT_EQ(thread.state, 1);
    EXPECT_EQ(thread.flags, 0);
    EXPECT_EQ(thread.id, 3);
    EXPECT_EQ(thread.fp, 0);
    osStartThread(&thread);
    EXPECT_EQ(thread.state, 2);
    EXPECT_EQ(osGetThreadPri(&thread), 10);
    // A record that was never created reports priority 0.
    GameThread unknown = {};
    EXPECT_EQ(osGetThreadPri(&unknown), 0);
}

TEST_F(OsTest, InitializeSetsTheConsolesValues)
{
    osInitialize();
    EXPECT_EQ(osTvType, 1);
    EXPECT_EQ(osRomBase, 0xB0000000u);
    EXPECT_EQ(osResetType, 0);
    EXPECT_EQ(osMemSize, 0x400000u);
    EXPECT_EQ(get_mem_size(), 0x400000u);
}

TEST_F(OsTest, AddressesTranslateToThemselves)
{
    int x = 0;
    EXPECT_EQ(osVirtualToPhysical(&x), &x);
    EXPECT_EQ(physical_to_virtual(&x), &x);
    EXPECT_EQ(n64_io_read(0x04100000), 0u);
}
