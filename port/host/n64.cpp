/*
 * Carries the console's message queues, events, timers and interrupt mask over to the host's
 * threads. Events look up their queue and message in a table, and due timers bring their own; both
 * end in n64_deliver, which does not wait. Threads use n64_send, n64_jam and n64_recv, which can
 * block until the other side wakes them. n64_service_timers has to be called with the current host
 * count and returns the next deadline. Events, timers, time base and mask share one struct that
 * n64_reset restores; queues belong to their callers.
 */
#include "port/host/n64.h"

#include "port/host/host.h"
#include "port/host/port.h"
#include "port/host/thread.h"

#include <cstdint>

namespace {

constexpr uint32_t kEventCount = 15;
constexpr int kTimerCount = 16;
constexpr uint32_t kIntMaskStart = 0x3FFF01;
// The greatest value, so that each real deadline compares as earlier.
constexpr uint64_t kNone = ~0ull;

struct EventRow {
    MessageQueue *queue;
    OSMesg message;
};

struct TimerSlot {
    GameTimer *timer;  // null: free
    uint64_t deadline; // counts
};

struct N64 {
    EventRow events[kEventCount];
    uint64_t time_base;
    TimerSlot timers[kTimerCount];
    uint32_t int_mask;
};

N64 n64 = {{}, 0, {}, kIntMaskStart};

// Receivers wait on the queue's own address and senders on the byte after it, so a wake reaches
// just one kind. The key is only compared, not read through.
const void *sender_key(const MessageQueue *queue)
{
    return reinterpret_cast<const char *>(queue) + 1;
}

bool full(const MessageQueue *queue)
{
    return queue->validCount >= queue->msgCount;
}

// The caller must have checked for room, or the oldest message is overwritten. With first 3, two
// messages and a size of 4, the new one goes to slot 1.
void append(MessageQueue *queue, OSMesg message)
{
    queue->msg[(queue->first + queue->validCount) % queue->msgCount] = message;
    queue->validCount++;
}

// Blocks a sender until the queue has room; false when it must not block.
bool wait_for_room(MessageQueue *queue, int32_t flag)
{
    // Tested again after each wake, since another woken sender may have taken the room.
    while (full(queue)) {
        if (flag != MESG_BLOCK)
            return false;
        thread_wait_on(sender_key(queue));
    }
    return true;
}

// Seam: replaced by pi_deliver_due (PI DMA's completion ring).
uint64_t pi_deliver_due_seam(uint64_t now)
{
    return n64_dma_ring_hook ? n64_dma_ring_hook(now) : kNone;
}

// Passing null finds a free slot, because free slots hold a null timer.
TimerSlot *timer_slot(const GameTimer *timer)
{
    for (TimerSlot &slot : n64.timers)
        if (slot.timer == timer)
            return &slot;
    return nullptr;
}

} // namespace

uint64_t (*n64_dma_ring_hook)(uint64_t now) = nullptr;

void n64_reset()
{
    n64 = N64{{}, 0, {}, kIntMaskStart};
}

void n64_create_queue(MessageQueue *queue, OSMesg *messages, int32_t count)
{
    queue->mtqueue = nullptr;
    queue->fullqueue = nullptr;
    queue->validCount = 0;
    queue->first = 0;
    queue->msgCount = count;
    queue->msg = messages;
}

int32_t n64_send(MessageQueue *queue, OSMesg message, int32_t flag)
{
    if (!wait_for_room(queue, flag))
        return -1;
    append(queue, message);
    thread_wake_all(queue);
    thread_preempt_check();
    return 0;
}

int32_t n64_jam(MessageQueue *queue, OSMesg message, int32_t flag)
{
    if (!wait_for_room(queue, flag))
        return -1;
    // Stepping first back puts the message ahead of the others; adding msgCount keeps the
    // remainder from going negative, so 0 of 8 becomes 7.
    queue->first = (queue->first + queue->msgCount - 1) % queue->msgCount;
    queue->msg[queue->first] = message;
    queue->validCount++;
    thread_wake_all(queue);
    thread_preempt_check();
    return 0;
}

int32_t n64_recv(MessageQueue *queue, OSMesg *out, int32_t flag)
{
    thread_note_receive(queue);
    while (queue->validCount == 0) {
        if (flag == 0)
            return -1;
        thread_wait_on(queue);
    }
    if (out)
        *out = queue->msg[queue->first];
    queue->first = (queue->first + 1) % queue->msgCount;
    queue->validCount--;
    thread_wake_all(sender_key(queue));
    thread_preempt_check();
    return 0;
}

void n64_deliver(MessageQueue *queue, OSMesg message)
{
    // A message for a full queue is dropped, as the caller cannot wait here.
    if (!full(queue))
        append(queue, message);
    thread_wake_all(queue);
    thread_preempt_check();
}

void n64_set_event(uint32_t event, MessageQueue *queue, OSMesg message)
{
    if (port_log_level >= 1)
        port_log("osSetEventMesg(%u, %08X, %X)\n", event, static_cast<unsigned>(reinterpret_cast<uintptr_t>(queue)),
                 static_cast<unsigned>(message));
    if (event >= kEventCount)
        return;
    n64.events[event] = {queue, message};
}

void n64_post_event(int32_t event)
{
    thread_tick();
    // A negative event turns into a large unsigned number and fails the range check.
    auto row = static_cast<uint32_t>(event);
    if (row >= kEventCount || !n64.events[row].queue)
        return;
    n64_deliver(n64.events[row].queue, n64.events[row].message);
}

uint64_t n64_get_time()
{
    return host_count() - n64.time_base;
}

void n64_set_time(uint64_t value)
{
    // The subtraction may wrap, and n64_get_time wraps back: count 100 set to 500 reads 550 at
    // count 150.
    n64.time_base = host_count() - value;
}

int32_t n64_set_timer(GameTimer *timer, uint64_t countdown, uint64_t interval, MessageQueue *queue,
                      OSMesg message)
{
    timer->interval = interval;
    timer->value = countdown ? countdown : interval;
    timer->mq = queue;
    timer->msg = message;
    // A timer already running keeps its slot and is restarted, so it cannot fire twice.
    TimerSlot *slot = timer_slot(timer);
    if (!slot)
        slot = timer_slot(nullptr);
    if (!slot)
        return -1;
    slot->timer = timer;
    slot->deadline = host_count() + timer->value;
    return 0;
}

int32_t n64_stop_timer(GameTimer *timer)
{
    TimerSlot *slot = timer ? timer_slot(timer) : nullptr;
    if (!slot)
        return -1;
    slot->timer = nullptr;
    return 0;
}

uint64_t n64_service_timers(uint64_t now)
{
    uint64_t next = pi_deliver_due_seam(now);
    for (TimerSlot &slot : n64.timers) {
        GameTimer *timer = slot.timer;
        if (!timer)
            continue;
        if (slot.deadline <= now) {
            if (timer->interval) {
                // Counting from the old deadline keeps the rhythm; a timer late by a whole
                // interval skips the missed ones. With deadline 100 and interval 50, now = 120
                // gives 150 and now = 180 gives 230.
                slot.deadline += timer->interval;
                if (slot.deadline <= now)
                    slot.deadline = now + timer->interval;
            } else {
                // Freed before the delivery, so that a thread woken by the message can set the
                // timer again.
                slot.timer = nullptr;
            }
            thread_tick();
            if (timer->mq)
                n64_deliver(timer->mq, timer->msg);
        }
        // The slot is read afresh, as the delivery may have let a thread stop or restart it.
        if (slot.timer && slot.deadline < next)
            next = slot.deadline;
    }
    return next;
}

uint32_t n64_set_int_mask(uint32_t mask)
{
    uint32_t old = n64.int_mask;
    n64.int_mask = mask;
    return old;
}

uint32_t n64_get_int_mask()
{
    return n64.int_mask;
}

uint32_t n64_io_read(uint32_t address)
{
    (void)address;
    return 0;
}
