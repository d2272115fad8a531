// Graphics task submission: the task records by slot and parity, their
// fields, the done messages and their tags.
#include "src/gfx_task.h"

#include "support/side_task_fixture.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Clears the frame globals and every in-flight flag after the base set-up, so a flag found set
// later comes from the test's own calls.
class GfxTask : public SideTaskTest {
protected:
    void SetUp() override
    {
        SideTaskTest::SetUp();
        game_mode = 0;
        modeFrameCount = 0;
        paused = 0;
        frameParity = 0;
        levelno = 0;
        for (uint8_t &flag : gfxTaskInFlight)
            flag = 0;
    }

    // Takes one message off the scheduler's interrupt queue without blocking and reads it back as
    // a task pointer. The expectation is non-fatal: on an empty queue the test carries on and this
    // returns null.
    SchedTask *sent()
    {
        OSMesg m = 0;
        EXPECT_EQ(osRecvMesg(&scheduler.interruptQ, &m, 0), 0);
        return reinterpret_cast<SchedTask *>(static_cast<uintptr_t>(m));
    }

    // Only the address and the count matter here. Rows below pass counts up to 2910 with this
    // four-entry array, so the tests rely on sending not to read the commands.
    GfxCommand list_[4] = {};
};

TEST_F(GfxTask, TasksCarryTheirSlotTagParityAndSizes)
{
    struct Row {
        int32_t slot;
        int32_t swap;
        int32_t tag;
        uint8_t parity;
        int32_t commands;
        uint32_t flags;
    };
    // Rows with swap 1 expect 0x43 and rows with swap 0 expect 0x03, so swap accounts for bit
    // 0x40; parity leaves the flags alone.
    const Row rows[] = {
        {3, 1, 1234, 0, 4, 0x43}, // the level frame
        {3, 1, 1234, 1, 2910, 0x43},
        {1, 1, 1234, 1, 1, 0x43},  // a front-end frame
        {1, 0, 1567, 0, 21, 0x03}, // the silhouettes
        {2, 0, 1357, 1, 9, 0x03},  // the blur passes
        {0, 0, 1234, 0, 3, 0x03},  // the world map's extra list
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "slot " << row.slot << " parity " << int(row.parity));
        frameParity = row.parity;
        EXPECT_EQ(send_gfx_task(list_, row.commands, row.slot, row.swap, row.tag, 0), 0);
        SchedTask *task = sent();
        // Fatal, unlike the checks after it, because they dereference the pointer.
        ASSERT_EQ(task, &gfxTasks[row.slot][row.parity]);
        EXPECT_EQ(gfxTaskInFlight[row.slot], 1);
        EXPECT_EQ(task->next, nullptr);
        EXPECT_EQ(task->flags, row.flags);
        // The tag sits in the low 16 bits and the slot above them: tag 1234 in slot 3 gives 1234 +
        // 196608 = 197842.
        EXPECT_EQ(task->msg, static_cast<OSMesg>(row.tag | row.slot << 16));
        EXPECT_EQ(task->msgQ, &gfxTaskDoneQ);
        EXPECT_EQ(task->client, &mainClient);
        EXPECT_EQ(task->framebuffer, frameBuffers[row.parity]);
        const RspTask &t = task->list;
        EXPECT_EQ(t.type, 1u);
        EXPECT_EQ(t.flags, 0u);
        EXPECT_EQ(t.ucode_boot_size, 208u);
        EXPECT_EQ(t.ucode_size, 4096u);
        EXPECT_EQ(t.ucode_data_size, 2048u);
        EXPECT_EQ(t.dram_stack_size, 1024u);
        EXPECT_EQ(t.output_buff, output_);
        // Despite its name, this field holds the end address of the output buffer, not a length.
        EXPECT_EQ(t.output_buff_size, output_ + 0xA000);
        EXPECT_EQ(t.data_ptr, list_);
        // Sizes are in bytes at 16 per command, so 2910 commands give 46560.
        EXPECT_EQ(t.data_size, static_cast<uint32_t>(row.commands) * 16);
        EXPECT_EQ(t.yield_data_size, 2304u);
    }
}

TEST_F(GfxTask, SlotZeroHasItsOwnMicrocodeAndTheOthersShareOne)
{
    const void *text[GFX_TASK_SLOTS];
    const void *data[GFX_TASK_SLOTS];
    for (int32_t slot = 0; slot < GFX_TASK_SLOTS; slot++) {
        send_gfx_task(list_, 1, slot, 0, 1, 0);
        SchedTask *task = sent();
        text[slot] = task->list.ucode;
        data[slot] = task->list.ucode_data;
    }
    EXPECT_NE(text[0], text[1]);
    EXPECT_NE(data[0], data[1]);
    // Slot 1 is the reference for the shared pair, so the comparison starts at 2.
    for (int32_t slot = 2; slot < GFX_TASK_SLOTS; slot++) {
        EXPECT_EQ(text[slot], text[1]);
        EXPECT_EQ(data[slot], data[1]);
    }
}

TEST_F(GfxTask, FramebuffersAre0x25800BytesApart)
{
    // The casts make the subtraction count bytes rather than framebuffer elements.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(frameBuffers[1]) - reinterpret_cast<uint8_t *>(frameBuffers[0]), 0x25800);
}

TEST_F(GfxTask, ConsecutiveFramesUseTheSlotsOtherRecord)
{
    frameParity = 0;
    send_gfx_task(list_, 1, 3, 1, 1234, 1);
    SchedTask *first = sent();
    frameParity = 1;
    send_gfx_task(list_, 1, 3, 1, 1234, 1);
    SchedTask *second = sent();
    EXPECT_NE(first, second);
    EXPECT_NE(first->framebuffer, second->framebuffer);
}

TEST_F(GfxTask, SlotsOutsideZeroToThreeAreRefused)
{
    for (int32_t slot : {4, -1, 5}) {
        SCOPED_TRACE(slot);
        // The call runs in a child process, so its exit with code 1 doesn't end the test run. The
        // optional minus in the pattern admits slot -1.
        EXPECT_EXIT(send_gfx_task(list_, 1, slot, 0, 1234, 0), testing::ExitedWithCode(1),
                    "fatal: send_gfx_task: no task slot -?[0-9]+ \\(slots 0 to 3\\)");
    }
}

TEST_F(GfxTask, WaitingConsumesOtherTagsAndClearsEverySlotItTakes)
{
    // Nothing is sent here: the flags and done messages are set by hand. Waiting for 1234 first
    // takes slot 2's message, clearing its flag, then matches slot 3 and returns, leaving slot 1's
    // message queued.
    gfxTaskInFlight[1] = gfxTaskInFlight[2] = gfxTaskInFlight[3] = 1;
    osSendMesg(&gfxTaskDoneQ, 1357 | 2 << 16, 0);
    osSendMesg(&gfxTaskDoneQ, 1234 | 3 << 16, 0);
    osSendMesg(&gfxTaskDoneQ, 1567 | 1 << 16, 0);
    EXPECT_EQ(wait_gfx_task(1234), 3);
    EXPECT_EQ(gfxTaskInFlight[2], 0);
    EXPECT_EQ(gfxTaskInFlight[3], 0);
    EXPECT_EQ(gfxTaskInFlight[1], 1); // still queued
    EXPECT_EQ(gfxTaskDoneQ.validCount, 1);
}

TEST_F(GfxTask, WaitingBlocksUntilItsTagArrives)
{
    // No slot is -1, so this value means the wait hasn't returned yet.
    int32_t slot = -1;
    spawn(10, [&] { slot = wait_gfx_task(1567); });
    run_until_idle();
    EXPECT_EQ(slot, -1);
    osSendMesg(&gfxTaskDoneQ, 1567 | 1 << 16, 0);
    run_until_idle();
    EXPECT_EQ(slot, 1);
}

} // namespace
