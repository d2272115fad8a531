// The game's scheduler thread: it owns the RSP and the RDP, takes graphics
// tasks from the game and audio tasks from the audio thread, swaps the
// framebuffer when a frame's RDP work is done, freezes the RDP around swaps,
// paces the audio thread with a timer and sends each finished task's message
// back to its owner.
#pragma once

#include "port/sdk/os.h"
#include "port/sdk/os_io.h"

#include <cstdint>

// Messages on the interrupt queue; any other message is a SchedTask pointer.
enum {
    SC_RETRACE_MSG = 666,
    SC_DONE_MSG = 667,  // SP done (OS event 4)
    SC_RDP_DONE_MSG = 668,  // DP done (OS event 9)
    SC_PRE_NMI_MSG = 669,   // OS event 14, never posted here
    SC_YIELD_MSG = 670,     // the audio thread asks for the RSP
    SC_FORWARD_MSG = 671,   // never sent here
    SC_CPU_FAULT_MSG = 672, // OS event 12, never posted here
};

// SchedTask flags.
enum {
    OS_SC_NEEDS_RSP = 0x1,
    OS_SC_NEEDS_RDP = 0x2,
    OS_SC_RSP_DONE = 0x4,
    OS_SC_RDP_DONE = 0x8,
    OS_SC_SWAPBUFFER = 0x40, // ends a frame: its framebuffer is shown when the RDP is done
};

// SchedTask states.
enum {
    OS_SC_RUNNING = 1,
    OS_SC_QUEUED = 2, // queued, or finished
    OS_SC_YIELD = 3,  // a yield was asked
};

// The client's retrace flag that asks for message 666 at every retrace.
constexpr int32_t SC_RETRACE_CLIENT = 3;

// The audio thread's message when its timer expires.
constexpr OSMesg SC_AUDIO_TIMER_MSG = 5;
// Counts from an even retrace to the audio thread's wake-up.
constexpr uint64_t SC_AUDIO_TIMER_COUNTS = 280000;

struct SchedClient {
    SchedClient *next;
    MessageQueue *msgQ;
    int32_t rate;    // tasks taken at retrace counts that are multiples of it
    int32_t retrace; // SC_RETRACE_CLIENT: receives 666 at every retrace
};

struct SchedTask {
    SchedTask *next;
    int32_t state;
    uint32_t flags;
    void *framebuffer;
    RspTask list;
    SchedClient *client;
    MessageQueue *msgQ; // where the done message goes; may be null
    OSMesg msg;
};

struct Scheduler {
    MessageQueue interruptQ;
    OSMesg intBuf[16];
    MessageQueue cmdQ;
    OSMesg cmdMsgBuf[16];
    GameThread thread;
    SchedClient *clientList;
    SchedTask *audioListHead;
    SchedTask *gfxListHead;
    SchedTask **audioListTail; // the address of the last link
    SchedTask **gfxListTail;
    SchedTask *curRSPTask;
    SchedTask *curRDPTask;
    uint32_t unpausedRetraceCount; // counts while the level is not paused
    uint32_t retraceCount;
    uint64_t lastUnfreezeTime; // osGetTime counts
    uint64_t frameTaskStart;
};

// Start-up: sets the record up, blanks the screen, routes the SP and DP
// events and the retrace (every `fields` retraces) to the interrupt queue and
// starts the scheduler thread (id 5) at the given priority. mode_row picks a
// row of the VI mode table.
void osCreateScheduler(Scheduler *sc, void *stack, int32_t priority, int32_t mode_row, uint8_t fields);

// Clients add and remove themselves (under the interrupt mask).
void osScAddClient(Scheduler *sc, SchedClient *client, MessageQueue *msgQ, int32_t rate, int32_t retrace);
void osScRemoveClient(Scheduler *sc, SchedClient *client);

// The command queue: the audio thread sends its tasks there.
MessageQueue *osScGetCmdQ(Scheduler *sc);

// The game's one scheduler (created by init_game).
extern Scheduler scheduler;

// The scheduler's retrace count (the pacing log's "retraces").
uint32_t sched_retrace_count();

// 1 once the console's reset path has run (the save thread holds its next
// command while it is set).
int32_t sched_reset_pending();

// At each controller read: the retrace counts (all, and those while not
// paused) as a replayed recording had them at that read; a recorder is told
// them. On the host's clock a retrace may come between two steps of a frame,
// where a replay's comes only while every thread waits.
void sched_follow_retrace_counts();

// Tests: forgets the pending swap, the swap counts, the yield times and the
// loop's retrace count.
void sched_reset();
