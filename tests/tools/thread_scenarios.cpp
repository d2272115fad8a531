// Scripted thread scenarios run by the real start-up and main loop in place
// of the game's boot:  mq_thread_scenarios NAME [program options...]
// Each scenario prints "scenario: thread NAME is %08lX" for its threads (the
// key in the "run" trace), then its own "scenario: " notes as it goes.
#include "port/host/n64.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/sdk/os.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr uint64_t kCountsPerMs = 46875;
constexpr uint64_t kCountsPerSecond = 46875000;

struct Named {
    GameThread thread;
    const char *name;
};

// The records sit at one fixed address when the system allows, so that the
// keys in the trace are the same from run to run whatever the address layout.
constexpr uintptr_t kRecordsAt = 0x5A000000;
Named static_records[20];
Named *threads = static_records;
int thread_count;

void place_records()
{
    void *at = mmap(reinterpret_cast<void *>(kRecordsAt), sizeof static_records, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == reinterpret_cast<void *>(kRecordsAt))
        threads = static_cast<Named *>(at);
}

GameThread *make(const char *name, void (*entry)(void *), int32_t priority, bool start = true)
{
    Named &named = threads[thread_count];
    named.name = name;
    osCreateThread(&named.thread, thread_count, entry, &named, nullptr, priority);
    thread_count++;
    port_log("scenario: thread %s is %08lX\n", name,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&named.thread) & 0xFFFFFFFFu));
    if (start)
        osStartThread(&named.thread);
    return &named.thread;
}

const char *name_of(void *argument)
{
    return static_cast<Named *>(argument)->name;
}

MessageQueue make_queue(OSMesg *slots, int32_t count)
{
    MessageQueue queue;
    osCreateMesgQueue(&queue, slots, count);
    return queue;
}

// Waits for a one-shot timer of `counts` on a queue of the thread's own.
void sleep_counts(uint64_t counts)
{
    OSMesg slot[1];
    MessageQueue queue = make_queue(slot, 1);
    GameTimer timer = {};
    osSetTimer(&timer, counts, 0, &queue, 0);
    osRecvMesg(&queue, nullptr, MESG_BLOCK);
}

// Equal priorities run in the order they became runnable: C, A, B are
// readied in that order by one send each while all three wait.
OSMesg fifo_slots[3][1];
MessageQueue fifo_queues[3];

void fifo_waiter(void *argument)
{
    int index = static_cast<Named *>(argument) - threads;
    OSMesg message = 0;
    osRecvMesg(&fifo_queues[index], &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void fifo_driver(void *)
{
    sleep_counts(kCountsPerMs);
    osSendMesg(&fifo_queues[2], 3, MESG_BLOCK);
    osSendMesg(&fifo_queues[0], 1, MESG_BLOCK);
    osSendMesg(&fifo_queues[1], 2, MESG_BLOCK);
}

void boot_fifo()
{
    for (int i = 0; i < 3; i++)
        fifo_queues[i] = make_queue(fifo_slots[i], 1);
    make("A", fifo_waiter, 10);
    make("B", fifo_waiter, 10);
    make("C", fifo_waiter, 10);
    make("D", fifo_driver, 20);
}

// A thread preempted by the higher-priority thread it starts goes behind
// the other runnable thread of its priority.
GameThread *preempt_high;

void preempt_a(void *argument)
{
    port_log("scenario: %s starts H\n", name_of(argument));
    osStartThread(preempt_high);
    port_log("scenario: %s continues\n", name_of(argument));
}

void note_and_end(void *argument)
{
    port_log("scenario: %s runs\n", name_of(argument));
}

void boot_preempt()
{
    make("A", preempt_a, 10);
    make("B", note_and_end, 10);
    preempt_high = make("H", note_and_end, 20, false);
}

// A priority-12 thread busy-waits on a queue that a timer fills 1 ms later;
// the priority-10 thread may run only once the tick has moved on and the
// spinner has stopped spinning.
OSMesg spin_slot[1];
MessageQueue spin_queue;

void spinner(void *argument)
{
    GameTimer timer = {};
    osSetTimer(&timer, kCountsPerMs, 0, &spin_queue, 9);
    int turns = 0;
    while (osRecvMesg(&spin_queue, nullptr, 0) == -1) {
        turns++;
        thread_spin();
    }
    port_log("scenario: %s done after %d turns\n", name_of(argument), turns);
}

void boot_spin()
{
    spin_queue = make_queue(spin_slot, 1);
    make("S", spinner, 12);
    make("L", note_and_end, 10);
}

// A send that wakes a higher-priority receiver returns only after it ran.
OSMesg wake_slot[1];
MessageQueue wake_queue;

void wake_receiver(void *argument)
{
    OSMesg message = 0;
    osRecvMesg(&wake_queue, &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void wake_sender(void *argument)
{
    port_log("scenario: %s sends\n", name_of(argument));
    osSendMesg(&wake_queue, 5, MESG_BLOCK);
    port_log("scenario: %s send returned\n", name_of(argument));
}

void boot_wake()
{
    wake_queue = make_queue(wake_slot, 1);
    make("R", wake_receiver, 12);
    make("S", wake_sender, 10);
}

// R blocks on an empty queue until X sends at 3 ms; W blocks on a full queue
// until Y receives at 5 ms, and, being higher, runs before Y's receive returns.
OSMesg empty_slot[1], full_slot[1];
MessageQueue empty_queue, full_queue;

void block_receiver(void *argument)
{
    OSMesg message = 0;
    osRecvMesg(&empty_queue, &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void block_late_sender(void *argument)
{
    sleep_counts(3 * kCountsPerMs);
    port_log("scenario: %s sends\n", name_of(argument));
    osSendMesg(&empty_queue, 7, MESG_BLOCK);
}

void block_sender(void *argument)
{
    port_log("scenario: %s sends to the full queue\n", name_of(argument));
    osSendMesg(&full_queue, 8, MESG_BLOCK);
    port_log("scenario: %s sent\n", name_of(argument));
}

void block_late_receiver(void *argument)
{
    sleep_counts(5 * kCountsPerMs);
    OSMesg message = 0;
    port_log("scenario: %s receives\n", name_of(argument));
    osRecvMesg(&full_queue, &message, MESG_BLOCK);
    port_log("scenario: %s got %u\n", name_of(argument), static_cast<unsigned>(message));
}

void boot_block()
{
    empty_queue = make_queue(empty_slot, 1);
    full_queue = make_queue(full_slot, 1);
    osSendMesg(&full_queue, 6, 0);
    make("R", block_receiver, 10);
    make("X", block_late_sender, 11);
    make("W", block_sender, 11);
    make("Y", block_late_receiver, 10);
}

// A periodic timer of one second's counts wakes its thread three times.
OSMesg periodic_slot[1];
MessageQueue periodic_queue;
GameTimer periodic_timer;

void periodic_thread(void *argument)
{
    osSetTimer(&periodic_timer, 0, kCountsPerSecond, &periodic_queue, 1);
    for (int k = 1; k <= 3; k++) {
        osRecvMesg(&periodic_queue, nullptr, MESG_BLOCK);
        port_log("scenario: %s tick %d at count %u\n", name_of(argument), k, static_cast<unsigned>(osGetCount()));
    }
    stop_timer(&periodic_timer);
}

void boot_periodic()
{
    periodic_queue = make_queue(periodic_slot, 1);
    make("T", periodic_thread, 10);
}

// A stand-in for the PI's completion ring (one entry), so that a DMA
// completion and a timer can fall due at the same count.
struct StandInDma {
    bool pending;
    uint64_t due;
    MessageQueue *queue;
    OSMesg message;
};
StandInDma stand_in_dma;

uint64_t stand_in_ring(uint64_t now)
{
    if (!stand_in_dma.pending)
        return ~0ull;
    if (stand_in_dma.due > now)
        return stand_in_dma.due;
    stand_in_dma.pending = false;
    thread_tick();
    n64_deliver(stand_in_dma.queue, stand_in_dma.message);
    return ~0ull;
}

OSMesg order_slots[2];
MessageQueue order_queue;
GameTimer order_timer;

void order_thread(void *argument)
{
    osSetTimer(&order_timer, 2 * kCountsPerMs, 0, &order_queue, 2);
    stand_in_dma = {true, osGetCount() + 2 * kCountsPerMs, &order_queue, 1};
    for (int i = 0; i < 2; i++) {
        OSMesg message = 0;
        osRecvMesg(&order_queue, &message, MESG_BLOCK);
        port_log("scenario: %s got %s\n", name_of(argument), message == 1 ? "the DMA completion" : "the timer");
    }
}

void boot_dma_order()
{
    n64_dma_ring_hook = stand_in_ring;
    order_queue = make_queue(order_slots, 2);
    make("D", order_thread, 10);
}

// osSetThreadPri(NULL, 0) parks the idle thread for good; a later thread
// prints the table.
void idle_thread(void *argument)
{
    port_log("scenario: %s parks\n", name_of(argument));
    osSetThreadPri(nullptr, 0);
}

void watcher_thread(void *argument)
{
    for (int i = 0; i < 3; i++)
        sleep_counts(10 * kCountsPerMs);
    port_log("scenario: %s dumps\n", name_of(argument));
    thread_dump();
}

void boot_park()
{
    make("I", idle_thread, 10);
    make("V", watcher_thread, 5);
}

// A seventeenth live thread.
void creator_thread(void *)
{
    static const char *const names[] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8",
                                        "T9", "T10", "T11", "T12", "T13", "T14", "T15", "T16"};
    for (const char *name : names)
        make(name, note_and_end, 1, false);
}

void boot_out_of_threads()
{
    make("B", creator_thread, 127);
}

struct Scenario {
    const char *name;
    void (*boot)();
};

const Scenario scenarios[] = {
    {"fifo", boot_fifo},         {"preempt", boot_preempt},   {"spin", boot_spin},
    {"wake", boot_wake},         {"block", boot_block},       {"periodic", boot_periodic},
    {"dma_order", boot_dma_order}, {"park", boot_park},       {"out_of_threads", boot_out_of_threads},
};

} // namespace

int main(int argc, char **argv)
{
    const Scenario *chosen = nullptr;
    for (const Scenario &scenario : scenarios)
        if (argc > 1 && strcmp(argv[1], scenario.name) == 0)
            chosen = &scenario;
    if (!chosen) {
        fprintf(stderr, "usage: %s SCENARIO [options]; scenarios:", argv[0]);
        for (const Scenario &scenario : scenarios)
            fprintf(stderr, " %s", scenario.name);
        fprintf(stderr, "\n");
        return 2;
    }
    place_records();
    port_set_boot(chosen->boot);
    argv[1] = argv[0];
    return port_main(argc - 1, argv + 1);
}
