/*
 * Fills scheduler records for graphics tasks, hands them to the scheduler's queue and collects
 * their completion messages. A send picks the record by slot and frame parity, points it at the
 * display list and that parity's framebuffer, and raises the slot's in-flight flag; the wait
 * lowers it when the message comes back. The framebuffer and microcode tables must be set up
 * before the first send, and again after a reset, which clears both.
 */
#include "src/gfx_task.h"

#include "port/host/port.h"
#include "src/debug_print.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <cstdint>

namespace {

constexpr uint32_t kBootUcodeSize = 208;
constexpr uint32_t kUcodeSize = 4096;
constexpr uint32_t kUcodeDataSize = 2048;
constexpr uint32_t kRspStackSize = 1024;
constexpr uint32_t kYieldSize = 2304;
constexpr uint32_t kOutputBufferSize = 0xA000;
constexpr uint32_t kSchedTaskBytes = 96; // the console record's size, for the cache write-back

// Microcode images: the renderer does not run them; their addresses only
// travel in the tasks. Slot 0 has its own pair, slots 1 to 3 share one.
struct Ucode {
    alignas(16) uint8_t text[kUcodeSize];
    alignas(16) uint8_t data[kUcodeDataSize];
};
alignas(16) uint8_t bootUcode[kBootUcodeSize];
Ucode ucodes[2];

struct UcodeRow {
    void *text;
    void *data;
};
UcodeRow ucodeTable[GFX_TASK_SLOTS];

alignas(16) uint8_t rspStack[kRspStackSize];
alignas(16) uint8_t yieldBuffer[kYieldSize];
alignas(64) uint16_t framebufferArea[2][FRAMEBUFFER_BYTES / 2];

} // namespace

SchedTask gfxTasks[GFX_TASK_SLOTS][2];
uint8_t gfxTaskInFlight[GFX_TASK_SLOTS];
MessageQueue gfxTaskDoneQ;
OSMesg gfxTaskDoneMsgs[16];
SchedClient mainClient;
uint16_t *frameBuffers[2];
uint8_t *rspOutputBuffer;

void gfx_task_reset()
{
    for (auto &slot : gfxTasks)
        for (SchedTask &task : slot)
            task = SchedTask{};
    for (uint8_t &flag : gfxTaskInFlight)
        flag = 0;
    for (UcodeRow &row : ucodeTable)
        row = UcodeRow{};
    frameBuffers[0] = frameBuffers[1] = nullptr;
    rspOutputBuffer = nullptr;
}

void init_framebuffers()
{
    frameBuffers[0] = framebufferArea[0];
    // The pointer counts 16-bit pixels, so half the byte size steps exactly to the second buffer.
    frameBuffers[1] = frameBuffers[0] + FRAMEBUFFER_BYTES / 2;
}

void init_ucode_table()
{
    ucodeTable[0] = {ucodes[0].text, ucodes[0].data};
    for (int32_t slot = 1; slot < GFX_TASK_SLOTS; slot++)
        ucodeTable[slot] = {ucodes[1].text, ucodes[1].data};
}

int32_t send_gfx_task(GfxCommand *list, int32_t commands, int32_t slot, int32_t swap, int32_t tag,
                      int32_t no_flush)
{
    // The records exist for slots 0 to 3 only.
    if (slot < 0 || slot >= GFX_TASK_SLOTS)
        port_fatal("send_gfx_task: no task slot %d (slots 0 to %d)", slot, GFX_TASK_SLOTS - 1);
    // Each parity has its own record, so filling this one leaves the other frame's untouched.
    uint8_t p = frameParity & 1;
    // Raised before the send: raised afterwards, it could overwrite the clearing done for a task
    // that had already finished.
    gfxTaskInFlight[slot] = 1;
    SchedTask *task = &gfxTasks[slot][p];

    RspTask *t = &task->list;
    t->type = RSP_TASK_GRAPHICS;
    t->flags = 0;
    t->ucode_boot = bootUcode;
    t->ucode_boot_size = kBootUcodeSize;
    t->ucode = ucodeTable[slot].text;
    t->ucode_size = kUcodeSize;
    t->ucode_data = ucodeTable[slot].data;
    t->ucode_data_size = kUcodeDataSize;
    t->dram_stack = rspStack;
    t->dram_stack_size = kRspStackSize;
    t->output_buff = rspOutputBuffer;
    // Holds the buffer's end address, not a byte count; null when there is no buffer.
    t->output_buff_size = rspOutputBuffer ? rspOutputBuffer + kOutputBufferSize : nullptr;
    t->data_ptr = list;
    t->data_size = static_cast<uint32_t>(commands) * sizeof(GfxCommand);
    t->yield_data_ptr = yieldBuffer;
    t->yield_data_size = kYieldSize;

    task->next = nullptr;
    task->msgQ = &gfxTaskDoneQ;
    // The slot goes above bit 16 and the tag below: slot 2 with tag 5 gives 0x20005. A tag outside
    // 0 to 0xFFFF would spill into the slot bits.
    task->msg = static_cast<OSMesg>(static_cast<int64_t>(tag | slot << 16));
    task->flags = swap ? OS_SC_SWAPBUFFER | OS_SC_NEEDS_RDP | OS_SC_NEEDS_RSP : OS_SC_NEEDS_RDP | OS_SC_NEEDS_RSP;
    task->framebuffer = frameBuffers[p];
    task->client = &mainClient;

    // Non-zero no_flush writes back the whole data cache; zero writes back just the record, the
    // list and this parity's frame.
    if (no_flush) {
        osWritebackDCacheAll();
    } else {
        osWritebackDCache(task, kSchedTaskBytes);
        osWritebackDCache(list, static_cast<int32_t>(t->data_size));
        osWritebackDCache(&gfxFrames[p], static_cast<int32_t>(sizeof(GfxFrame)));
    }
    return osSendMesg(&scheduler.interruptQ, reinterpret_cast<uintptr_t>(task), MESG_BLOCK);
}

int32_t wait_gfx_task(int32_t tag)
{
    for (;;) {
        OSMesg m = 0;
        osRecvMesg(&gfxTaskDoneQ, &m, MESG_BLOCK);
        int32_t slot = static_cast<int32_t>((m >> 16) & 0xFFFF);
        if (slot < GFX_TASK_SLOTS)
            gfxTaskInFlight[slot] = 0;
        // Messages with another tag are consumed here, with their slot's flag cleared, so a later
        // wait for that tag won't see them.
        if (static_cast<int32_t>(m & 0xFFFF) == tag)
            return slot;
        debug_print("Task %d received message %d\n", slot, static_cast<int32_t>(m & 0xFFFF));
    }
}
