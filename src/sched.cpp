#include "src/sched.h"

#include "port/host/replay.h"
#include "src/debug_print.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/vi_mode_table.h"

#include <cstdint>

namespace {

// Game modes (bits of game_mode) whose finished frames are swapped at once:
// the front end's.
constexpr uint64_t kSwapAtOnceModes = 0xC9FD0FE79BFF80B0ull;

// The CPU status register's bit that is clear only on the reset path.
constexpr uint32_t kStatusNoReset = 0x1000;
// Yields longer than this many counts are reported.
constexpr uint64_t kSillyYield = 0x86471;
// Retraces after which the longest-yield statistics restart.
constexpr uint32_t kYieldStatsRetraces = 480;
// A frame task whose RSP part is done and whose RDP part is not.
constexpr uint32_t kFrameWaitingForRdp = OS_SC_SWAPBUFFER | OS_SC_RSP_DONE | OS_SC_NEEDS_RDP | OS_SC_NEEDS_RSP;

// The scheduler's process-wide state.
struct SchedState {
    SchedTask *pendingSwap; // a finished frame whose swap waits for the next retrace
    uint32_t swapCount;     // the retrace count + 1 at the last swap
    uint32_t prevSwapCount; // and at the one before it
    uint32_t loopRetraces;  // retrace messages the loop has taken
    GameTimer audioTimer;
    uint64_t yieldStart;
    uint64_t lastYield;
    uint64_t longestYield;
    uint64_t retraceTime; // osGetTime at the last retrace
    int32_t resetFlag;    // set only by the reset path, which never runs here
};

SchedState sc_state;

void sc_assert(bool holds, const char *text)
{
    if (!holds)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", text, "sched", 0);
}

bool task_complete(const SchedTask *t)
{
    bool rsp = ((t->flags & OS_SC_RSP_DONE) >> 2) == (t->flags & OS_SC_NEEDS_RSP);
    if (!(t->flags & OS_SC_SWAPBUFFER))
        return rsp;
    bool rdp = ((t->flags & OS_SC_RDP_DONE) >> 3) == ((t->flags & OS_SC_NEEDS_RDP) >> 1);
    return rsp && rdp;
}

void append(SchedTask ***tail, SchedTask *t)
{
    t->next = nullptr;
    **tail = t;
    *tail = &t->next;
}

// Unlinks t from the list at head (whose tail is *tail); false when absent.
bool unlink(SchedTask **head, SchedTask ***tail, SchedTask *t)
{
    for (SchedTask **link = head; *link; link = &(*link)->next) {
        if (*link != t)
            continue;
        *link = t->next;
        if (*tail == &t->next)
            *tail = link;
        t->next = nullptr;
        return true;
    }
    return false;
}

void start_task(Scheduler *sc, SchedTask *t)
{
    sc_assert(!sc->curRSPTask, "!sc->curRSPTask");
    t->state = OS_SC_RUNNING;
    osSpTaskLoad(&t->list);
    osSpTaskStartGo(&t->list);
    sc->curRSPTask = t;
    if (t->flags & OS_SC_SWAPBUFFER) {
        sc->curRDPTask = t;
        sc->frameTaskStart = osGetTime();
    }
}

// The graphics list's head stays in the list until it is complete.
void start_gfx_head(Scheduler *sc)
{
    SchedTask *t = sc->gfxListHead;
    if (!t || t->state == OS_SC_RUNNING || t->flags == kFrameWaitingForRdp)
        return;
    start_task(sc, t);
}

// The audio list's head is taken off the list.
void start_audio_head(Scheduler *sc)
{
    SchedTask *t = sc->audioListHead;
    sc_assert(t != nullptr, "sc->audioListHead");
    if (!t)
        return;
    unlink(&sc->audioListHead, &sc->audioListTail, t);
    start_task(sc, t);
}

void swap_now(Scheduler *sc, SchedTask *t)
{
    osViSwapBuffer(t->framebuffer);
    sc_state.prevSwapCount = sc_state.swapCount;
    sc_state.swapCount = sc->retraceCount + 1;
    osDpSetStatus(DP_SET_FREEZE);
}

// Sends t's message once both of its parts are done; 1 when t is complete.
int32_t __scTaskComplete(Scheduler *sc, SchedTask *t)
{
    if (!task_complete(t))
        return 0;
    if (t->list.type == RSP_TASK_GRAPHICS)
        sc_assert(unlink(&sc->gfxListHead, &sc->gfxListTail, t), "sc->gfxListHead");
    // A frame whose swap waits for the next retrace sends its message there.
    if (t->msgQ && t != sc_state.pendingSwap) {
        int32_t rv = osSendMesg(t->msgQ, t->msg, 0);
        sc_assert(rv != -1, "rv!=-1");
    }
    return 1;
}

void __scHandleRetrace(Scheduler *sc)
{
    sc->retraceCount++;
    if (!paused)
        sc->unpausedRetraceCount++;
    sc_state.retraceTime = osGetTime();

    if (SchedTask *t = sc_state.pendingSwap) {
        sc_state.pendingSwap = nullptr;
        swap_now(sc, t);
        if (t->msgQ)
            osSendMesg(t->msgQ, t->msg, 0);
    } else if (osViGetCurrentFramebuffer() == osViGetNextFramebuffer() &&
               (osDpGetStatus() & DP_STATUS_FROZEN)) {
        // The new picture is on screen: the RDP may draw the next one.
        sc->lastUnfreezeTime = osGetTime();
        osDpSetStatus(DP_CLEAR_FREEZE);
    }

    int32_t waiting = sc->cmdQ.validCount;
    for (int32_t i = 0; i < waiting; i++) {
        OSMesg m = 0;
        int32_t rv = osRecvMesg(&sc->cmdQ, &m, 0);
        sc_assert(rv != -1, "rv != -1");
        if (rv == -1)
            break;
        auto *t = reinterpret_cast<SchedTask *>(static_cast<uintptr_t>(m));
        int32_t rate = t->client ? t->client->rate : 1;
        if (rate > 1 && sc->retraceCount % static_cast<uint32_t>(rate) != 0) {
            osSendMesg(&sc->cmdQ, m, 0);
            continue;
        }
        t->state = OS_SC_QUEUED;
        if (t->list.type == RSP_TASK_AUDIO)
            append(&sc->audioListTail, t);
        else
            append(&sc->gfxListTail, t);
    }

    if (sc->audioListHead && sc->retraceCount % 2 == 0)
        osSetTimer(&sc_state.audioTimer, SC_AUDIO_TIMER_COUNTS, 0, sc->audioListHead->client->msgQ,
                   SC_AUDIO_TIMER_MSG);

    for (SchedClient *client = sc->clientList; client; client = client->next)
        if (client->retrace == SC_RETRACE_CLIENT)
            osSendMesg(client->msgQ, SC_RETRACE_MSG, 0);
}

void __scHandleRSP(Scheduler *sc)
{
    SchedTask *t = sc->curRSPTask;
    sc_assert(t != nullptr, "sc->curRSPTask");
    if (!t)
        return;
    sc->curRSPTask = nullptr;

    if (t->state == OS_SC_YIELD) {
        sc_state.lastYield = osGetTime() - sc_state.yieldStart;
        if (sc_state.lastYield >= kSillyYield)
            debug_print("Silly yield time of %llu ticks\n", static_cast<unsigned long long>(sc_state.lastYield));
        if (sc_state.lastYield > sc_state.longestYield)
            sc_state.longestYield = sc_state.lastYield;
        // A task asked to yield always runs to its end.
        osSpTaskYielded(&t->list);
        t->state = OS_SC_QUEUED;
        t->flags |= OS_SC_RSP_DONE;
        __scTaskComplete(sc, t);
        start_audio_head(sc);
        return;
    }

    t->state = OS_SC_QUEUED;
    t->flags |= OS_SC_RSP_DONE;
    if (__scTaskComplete(sc, t))
        start_gfx_head(sc);
}

void __scHandleRDP(Scheduler *sc)
{
    SchedTask *t = sc->curRDPTask;
    sc_assert(t != nullptr, "sc->curRDPTask");
    if (!t)
        return;
    sc->curRDPTask = nullptr;
    t->flags |= OS_SC_RDP_DONE;

    if (sc->retraceCount != sc_state.swapCount || (game_mode & kSwapAtOnceModes)) {
        sc_state.pendingSwap = nullptr;
        swap_now(sc, t);
    } else {
        // One retrace after the last swap in a level mode: the frame on
        // screen stays for a second retrace.
        sc_state.pendingSwap = t;
    }
    if (modeFrameCount == 3)
        osViBlack(0);
    __scTaskComplete(sc, t);
}

void handle_yield_request(Scheduler *sc)
{
    SchedTask *t = sc->curRSPTask;
    if (!t) {
        sc_state.lastYield = 0;
        start_audio_head(sc);
        return;
    }
    if (t->list.type == RSP_TASK_AUDIO)
        return;
    sc_assert(t->state != OS_SC_YIELD, "sc->curRSPTask->state != OS_SC_YIELD");
    t->state = OS_SC_YIELD;
    sc_state.yieldStart = osGetTime();
    osSpTaskYield();
}

void handle_task(Scheduler *sc, SchedTask *t)
{
    uint32_t type = t->list.type;
    sc_assert(type == RSP_TASK_AUDIO || type == RSP_TASK_GRAPHICS, "(type == M_AUDTASK) || (type == M_GFXTASK)");
    t->state = OS_SC_QUEUED;
    if (type == RSP_TASK_AUDIO)
        append(&sc->audioListTail, t);
    else
        append(&sc->gfxListTail, t);
    if (!sc->curRSPTask)
        start_gfx_head(sc);
}

void __scMain(void *argument)
{
    auto *sc = static_cast<Scheduler *>(argument);
    for (;;) {
        OSMesg m = 0;
        osRecvMesg(&sc->interruptQ, &m, MESG_BLOCK);
        if (!(read_status_register() & kStatusNoReset)) {
            // The console's reset path: it cannot be reached here.
            sc_state.resetFlag = 1;
            continue;
        }
        switch (m) {
        case SC_RETRACE_MSG:
            if (++sc_state.loopRetraces % kYieldStatsRetraces == 0)
                sc_state.longestYield = 0;
            __scHandleRetrace(sc);
            break;
        case SC_DONE_MSG:
            __scHandleRSP(sc);
            break;
        case SC_RDP_DONE_MSG:
            __scHandleRDP(sc);
            break;
        case SC_YIELD_MSG:
            handle_yield_request(sc);
            break;
        case SC_PRE_NMI_MSG:
        case SC_FORWARD_MSG:
        case SC_CPU_FAULT_MSG:
            // Never posted or sent in this program.
            break;
        default:
            handle_task(sc, reinterpret_cast<SchedTask *>(static_cast<uintptr_t>(m)));
            break;
        }
    }
}

} // namespace

Scheduler scheduler;

void osCreateScheduler(Scheduler *sc, void *stack, int32_t priority, int32_t mode_row, uint8_t fields)
{
    sc->curRSPTask = nullptr;
    sc->curRDPTask = nullptr;
    sc->clientList = nullptr;
    sc->audioListHead = nullptr;
    sc->gfxListHead = nullptr;
    sc->audioListTail = &sc->audioListHead;
    sc->gfxListTail = &sc->gfxListHead;
    sc->retraceCount = 0;
    sc->unpausedRetraceCount = 0;
    sc_state.resetFlag = 0;
    sc_state.pendingSwap = nullptr;
    osCreateMesgQueue(&sc->interruptQ, sc->intBuf, 16);
    osCreateMesgQueue(&sc->cmdQ, sc->cmdMsgBuf, 16);
    osCreateViManager(254);
    osViSetMode(static_cast<uint32_t>(mode_row) < viModeTableRows ? &viModeTable[mode_row] : nullptr);
    osViBlack(1);
    osSetEventMesg(EVENT_SP, &sc->interruptQ, SC_DONE_MSG);
    osSetEventMesg(EVENT_DP, &sc->interruptQ, SC_RDP_DONE_MSG);
    osSetEventMesg(14, &sc->interruptQ, SC_PRE_NMI_MSG);
    osSetEventMesg(12, &sc->interruptQ, SC_CPU_FAULT_MSG);
    osViSetEvent(&sc->interruptQ, SC_RETRACE_MSG, fields);
    osCreateThread(&sc->thread, 5, __scMain, sc, stack, priority);
    osStartThread(&sc->thread);
}

void osScAddClient(Scheduler *sc, SchedClient *client, MessageQueue *msgQ, int32_t rate, int32_t retrace)
{
    uint32_t mask = osSetIntMask(1);
    client->msgQ = msgQ;
    client->rate = rate;
    client->retrace = retrace;
    client->next = sc->clientList;
    sc->clientList = client;
    osSetIntMask(mask);
}

void osScRemoveClient(Scheduler *sc, SchedClient *client)
{
    uint32_t mask = osSetIntMask(1);
    for (SchedClient **link = &sc->clientList; *link; link = &(*link)->next) {
        if (*link == client) {
            *link = client->next;
            break;
        }
    }
    osSetIntMask(mask);
}

MessageQueue *osScGetCmdQ(Scheduler *sc)
{
    return &sc->cmdQ;
}

uint32_t sched_retrace_count()
{
    return scheduler.retraceCount;
}

void sched_follow_retrace_counts()
{
    scheduler.retraceCount = static_cast<uint32_t>(replay_read_clock(REPLAY_CLOCK_RETRACES, scheduler.retraceCount));
    scheduler.unpausedRetraceCount =
        static_cast<uint32_t>(replay_read_clock(REPLAY_CLOCK_UNPAUSED, scheduler.unpausedRetraceCount));
}

int32_t sched_reset_pending()
{
    return sc_state.resetFlag;
}

void sched_reset()
{
    sc_state = SchedState{};
    scheduler.retraceCount = 0;
}
