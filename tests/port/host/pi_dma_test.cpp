// PI DMA: the copy at once, the modelled completion times, the completion
// ring and its delivery from the main loop.
#include "port/host/pi.h"
#include "port/host/rom.h"
#include "port/host/thread_fixture.h"
#include "port/sdk/os_pi.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// All ones is what pi_deliver_due gives when no completion is waiting; otherwise it gives the
// count at which the next one falls due.
constexpr uint64_t kNone = ~0ull;

// Nanoseconds at which the count reaches `count` (the count is ns x 3 / 64).
uint64_t ns_for_count(uint64_t count)
{
    // Rounded up, because the way back to a count rounds down: count 500 gives 10667 ns, and 10667
    // x 3 / 64 is 500 again, where 10666 ns would still read as 499.
    return (count * 64 + 2) / 3;
}

// A completion message is the address of its request, so the tests tell requests apart by where
// they are stored, not by what they hold.
OSMesg as_message(const DmaRequest *request)
{
    return reinterpret_cast<uintptr_t>(request);
}

using Messages = std::vector<OSMesg>;

class PiDmaTest : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        rom_reset();
        // A 0x20000-byte image whose byte i is i * 7 + 1 (mod 256).
        auto *image = static_cast<uint8_t *>(malloc(0x20000));
        // As 7 is odd, the bytes repeat only every 256, so a copy from a slightly wrong offset
        // can't match.
        for (uint32_t i = 0; i < 0x20000; i++)
            image[i] = static_cast<uint8_t>(i * 7 + 1);
        rom_install_image(image, 0x20000);
    }
    void TearDown() override
    {
        rom_reset();
        ThreadTest::TearDown();
    }
    // As large as the biggest transfer the tests make, 0x10000 bytes.
    uint8_t buffer_[0x10000] = {};
};

TEST_F(PiDmaTest, ReadCopiesAtOnceAndFillsTheRequest)
{
    TestQueue q(1);
    DmaRequest request = {};
    set_test_time_ns(ns_for_count(500));
    EXPECT_EQ(osPiStartDma(&request, 3, OS_READ, 0x10000100, buffer_, 64, &q), 0);
    // Cartridge address 0x10000100 is byte 0x100 of the image, so the first byte expected is 0x100
    // x 7 + 1 = 1793, which is 1 mod 256. Nothing has been delivered yet, so the copy can't have
    // waited for the completion.
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(buffer_[i], static_cast<uint8_t>((0x100 + i) * 7 + 1)) << i;
    EXPECT_EQ(request.type, 11);
    EXPECT_EQ(request.pri, 3);
    EXPECT_EQ(request.retQueue, &q);
    EXPECT_EQ(request.dramAddr, buffer_);
    EXPECT_EQ(request.devAddr, 0x10000100u);
    EXPECT_EQ(request.size, 64u);
    EXPECT_TRUE(q.drain().empty()); // the message waits for the transfer time
}

TEST_F(PiDmaTest, A64KReadCompletesExactly8193CountsLater)
{
    TestQueue q(1);
    DmaRequest request = {};
    set_test_time_ns(ns_for_count(1000));
    osPiStartDma(&request, 0, OS_READ, 0, buffer_, 0x10000, &q);
    // One count for each 8 whole bytes and one more: 1000 + 8192 + 1 = 9193. Asked at 9192,
    // pi_deliver_due sends nothing and names 9193; asked at 9193, it sends the message and has
    // none left.
    const uint64_t due = 1000 + 0x10000 / 8 + 1;
    EXPECT_EQ(pi_deliver_due(due - 1), due);
    EXPECT_TRUE(q.drain().empty());
    EXPECT_EQ(pi_deliver_due(due), kNone);
    EXPECT_EQ(q.drain(), (Messages{as_message(&request)}));
}

TEST_F(PiDmaTest, OverlappingDmasQueueBehindEachOther)
{
    // Each DMA starts at max(last completion, now); rows: start count, size,
    // expected completion.
    struct Row {
        uint64_t now;
        uint32_t size;
        uint64_t due;
    };
    const Row rows[] = {
        {0, 0x4000, 0x800 + 1},                    // 2049
        {0, 0x4000, 2049 + 2049},                  // same instant: behind the first
        {100, 7, 4098 + 0 + 1},                    // 7 / 8 = 0
        {10000, 8, 10000 + 2},                     // the PI idle again: from now
        {10001, 0x10000, 10002 + 8193},            // still busy: behind
    };
    TestQueue q(8);
    DmaRequest requests[std::size(rows)] = {};
    // Each turn empties the ring, yet the last completion count outlives its delivery: the second
    // row starts at 2049 although its clock still reads 0 and nothing is waiting. By the fourth
    // row, count 10000 is past the last completion, 4099, so now wins.
    for (size_t i = 0; i < std::size(rows); i++) {
        set_test_time_ns(ns_for_count(rows[i].now));
        osPiStartDma(&requests[i], 0, OS_READ, 0, buffer_, rows[i].size, &q);
        // Everything before this DMA's own completion is delivered by then.
        EXPECT_EQ(pi_deliver_due(rows[i].due - 1), rows[i].due) << i;
        EXPECT_EQ(pi_deliver_due(rows[i].due), kNone) << i;
        EXPECT_EQ(q.drain(), (Messages{as_message(&requests[i])})) << i;
    }
}

TEST_F(PiDmaTest, ADmaWithoutAQueueStillHoldsThePiBusy)
{
    TestQueue q(1);
    DmaRequest silent = {}, heard = {};
    EXPECT_EQ(osPiStartDma(&silent, 0, OS_READ, 0, buffer_, 800, nullptr), 0); // until 101
    osPiStartDma(&heard, 0, OS_READ, 0, buffer_, 80, &q);                      // until 101 + 11
    // The next due count is 112, not 101: the DMA without a queue pushed the second one back but
    // has no message of its own to wait for.
    EXPECT_EQ(pi_deliver_due(0), 112u);
    EXPECT_EQ(pi_deliver_due(112), kNone);
    EXPECT_EQ(q.drain(), (Messages{as_message(&heard)}));
}

TEST_F(PiDmaTest, The257thOutstandingDmaDeliversTheOldestAtOnce)
{
    OSMesg slots[300];
    MessageQueue q;
    // 300 slots hold all 258 messages, so none is lost to a full queue and slots shows the order
    // of arrival.
    osCreateMesgQueue(&q, slots, 300);
    static DmaRequest requests[258];
    for (int i = 0; i < 256; i++)
        osPiStartDma(&requests[i], 0, OS_READ, 0, buffer_, 8, &q); // due 2, 4, ... 512
    EXPECT_EQ(q.validCount, 0);
    // The clock hasn't reached even the first due count, 2, so request 0 can only have come from
    // the ring making room for one more.
    osPiStartDma(&requests[256], 0, OS_READ, 0, buffer_, 8, &q);
    ASSERT_EQ(q.validCount, 1);
    EXPECT_EQ(slots[0], as_message(&requests[0]));
    osPiStartDma(&requests[257], 0, OS_READ, 0, buffer_, 8, &q);
    ASSERT_EQ(q.validCount, 2);
    EXPECT_EQ(slots[1], as_message(&requests[1]));
    // The ring still holds 256, oldest first: requests 2..257, due 6..516.
    EXPECT_EQ(pi_deliver_due(0), 6u);
    EXPECT_EQ(pi_deliver_due(516), kNone);
    ASSERT_EQ(q.validCount, 258);
    for (int i = 0; i < 258; i++)
        ASSERT_EQ(slots[i], as_message(&requests[i])) << i;
}

TEST_F(PiDmaTest, TheRingsAtOnceDeliveryRunsTheWokenWaiterFirst)
{
    TestQueue first(1);
    static OSMesg slots[256];
    static MessageQueue other;
    osCreateMesgQueue(&other, slots, 256);
    static DmaRequest requests[257];
    // The waiter's 12 ranks above the sender's 10, so it is already blocked on its queue when the
    // sender starts its DMAs.
    spawn(12, [&] {
        OSMesg got = 0;
        osRecvMesg(&first, &got, MESG_BLOCK);
        note(got == as_message(&requests[0]) ? "waiter got the first request" : "waiter got something else");
    });
    spawn(10, [&] {
        osPiStartDma(&requests[0], 0, OS_READ, 0, buffer_, 8, &first);
        // These 256 and request 0 make 257 outstanding; the last call pushes request 0 out to the
        // waiter's queue. The waiter must then run inside that call, before the sender's own note,
        // which the order of the trace shows.
        for (int i = 1; i < 257; i++)
            osPiStartDma(&requests[i], 0, OS_READ, 0, buffer_, 8, &other);
        note("sender done");
    });
    run_until_idle();
    EXPECT_EQ(trace_, (std::vector<std::string>{"waiter got the first request", "sender done"}));
}

TEST_F(PiDmaTest, WritesAreLoggedIgnoredAndStillComeBack)
{
    TestQueue q(1);
    DmaRequest request = {};
    buffer_[0] = 0xEE;
    testing::internal::CaptureStderr();
    EXPECT_EQ(osPiStartDma(&request, 0, OS_WRITE, 0x10ABCDEF, buffer_, 16, &q), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PI write to 10ABCDEF ignored\n");
    EXPECT_EQ(buffer_[0], 0xEE);
    // 16 bytes take 16 / 8 + 1 = 3 counts, the same as a read, so a caller waiting for its write
    // isn't left blocked.
    EXPECT_EQ(pi_deliver_due(3), kNone);
    EXPECT_EQ(q.drain(), (Messages{as_message(&request)}));
}

TEST_F(PiDmaTest, ACompletionToAFullQueueIsLost)
{
    TestQueue q(1);
    // Takes the queue's one slot, so the completion due at count 2 finds no room.
    osSendMesg(&q, 99, 0);
    DmaRequest request = {};
    osPiStartDma(&request, 0, OS_READ, 0, buffer_, 8, &q);
    // The completion leaves the ring though its message couldn't be queued; it isn't kept for
    // another try.
    EXPECT_EQ(pi_deliver_due(2), kNone);
    EXPECT_EQ(q.drain(), (Messages{99}));
}

TEST_F(PiDmaTest, RawCallsActAtOnceWithoutMessages)
{
    EXPECT_EQ(osPiRawStartDma(OS_READ, 0x20, buffer_, 4), 0);
    EXPECT_EQ(buffer_[0], static_cast<uint8_t>(0x20 * 7 + 1));
    // Cleared so that a raw write that copied from the ROM would show as 225, the byte read above.
    buffer_[0] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(osPiRawStartDma(OS_WRITE, 0x20, buffer_, 4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(buffer_[0], 0);
    // The latest count there is short of kNone: had a raw call left a completion, it would be
    // delivered or named here.
    EXPECT_EQ(pi_deliver_due(~0ull - 1), kNone);
    uint32_t word = 0;
    EXPECT_EQ(osPiRawReadIo(0x10000004, &word), 0);
    EXPECT_EQ(word, 0x1D242B32u); // bytes 4..7: 29, 36, 43, 50
    // The word still holds the last read, so the 0 below must have been written by this call.
    EXPECT_EQ(osPiRawReadIo(0x10FFB000, &word), 0);
    EXPECT_EQ(word, 0u); // past the image
}

TEST_F(PiDmaTest, TheManagerKeepsItsQueue)
{
    OSMesg slots[194];
    MessageQueue q;
    // A stale count, so that the 0 below proves that the manager set the queue up itself.
    q.validCount = 5;
    osCreatePiManager(150, &q, slots, 194);
    EXPECT_EQ(osPiGetCmdQueue(), &q);
    EXPECT_EQ(q.validCount, 0);
    EXPECT_EQ(q.msgCount, 194);
}

} // namespace
