/*
 * Runs the game's threads as fibers, one at a time, out of a fixed table of slots. The main fiber
 * calls thread_run_one, which picks a ready thread and switches to it; control comes back when
 * that thread waits, yields, spins, is preempted, stops or ends. A thread records its new state in
 * its slot before it switches away, because the next pick relies on the slots alone. Priority
 * decides first, then the lower sequence number, so taking a new number sends a thread behind its
 * equals.
 */
#include "port/host/thread.h"

#include "port/host/fiber.h"
#include "port/host/host.h"
#include "port/host/perf.h"
#include "port/host/port.h"

#include <cstdint>
#include <iterator>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Only kRunnable threads are picked. A kSpinning one becomes runnable once the tick has moved on,
// a kStopped one through thread_start. Nothing here wakes a kParked or kDead thread; its slot has
// to be created again.
enum ThreadState : int32_t {
    kFree = 0,
    kStopped = 1,
    kRunnable = 2,
    kWaiting = 3,
    kParked = 4,
    kDead = 5,
    kSpinning = 6,
};

// Indexed by ThreadState, so the order must follow the enum. The assertion below compares only the
// number of names.
const char *const kStateNames[] = {"free", "stopped", "runnable", "waiting", "parked", "dead", "spinning"};

constexpr int kSlotCount = 16;
constexpr size_t kStackSize = 0x100000;
constexpr uintptr_t kStackAlign = 0x4000;

struct ThreadSlot {
    int32_t state;
    GameThread *key;
    int32_t priority;
    uint64_t sequence;
    // Can be out of date outside kWaiting, since thread_stop leaves it set; the wake and query
    // calls therefore test the state first.
    const void *wait_key;
    // Set by thread_note_receive and cleared at the thread's next thread_preempt_check.
    const void *receiving_from;
    void (*entry)(void *);
    void *argument;
    void *fiber;
    int32_t spin_tick;
    int woken;         // owed a run: readied by a message or a start, or preempted in such a run
    int running_owed;  // the run under way is owed
};

struct ThreadLayer {
    ThreadSlot slots[kSlotCount];
    int running;  // slot index, -1 while the main fiber runs
    uint64_t next_sequence;
    int32_t tick;
    char *stacks[kSlotCount];  // kept for the slot's later threads
};

ThreadLayer thread = {{}, -1, 0, 0, {}};

static_assert(std::size(kStateNames) == kSpinning + 1);

unsigned long low32(const void *address)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) & 0xFFFFFFFFu);
}

ThreadSlot *running_slot()
{
    return thread.running < 0 ? nullptr : &thread.slots[thread.running];
}

// A null key means the running thread, which gives null on the main fiber. A dead thread is still
// found until its slot is reused.
ThreadSlot *find_slot(GameThread *key)
{
    if (!key)
        return running_slot();
    for (ThreadSlot &slot : thread.slots)
        if (slot.state != kFree && slot.key == key)
            return &slot;
    return nullptr;
}

void take_sequence(ThreadSlot *slot)
{
    slot->sequence = thread.next_sequence++;
}

// A zero-filled, 0x4000-aligned 1 MB buffer with an inaccessible guard below
// it, so that an overflow faults instead of running into other memory.
char *stack_alloc()
{
    // One spare alignment unit is for the guard, the other for rounding up. A map at 0x10001000
    // gives base 0x10008000, a guard of 0x7000 bytes below it, and 0x1000 bytes left over above
    // the stack, which are unmapped.
    size_t total = kStackSize + 2 * kStackAlign;
    void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(map);
    uintptr_t base = (start + kStackAlign + kStackAlign - 1) & ~(kStackAlign - 1);
    if (mprotect(map, base - start, PROT_NONE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    uintptr_t end = base + kStackSize;
    if (start + total > end)
        munmap(reinterpret_cast<void *>(end), start + total - end);
#if defined(__SANITIZE_ADDRESS__)
    // Pointers held only on a blocked thread's stack are still live.
    __lsan_register_root_region(reinterpret_cast<void *>(base), kStackSize);
#endif
    return reinterpret_cast<char *>(base);
}

void switch_to_host()
{
    fiber_switch_to_host();
}

// A thread whose entry returns ends here. It is marked dead before the fiber exits, so that the
// scheduler does not pick it again and thread_create can reuse the slot.
[[noreturn]] void trampoline(void *argument)
{
    auto *slot = static_cast<ThreadSlot *>(argument);
    slot->entry(slot->argument);
    slot->state = kDead;
    fiber_exit();
}

} // namespace

void threads_init()
{
    if (port_log_level >= 1)
        port_log("threads: %s\n", fiber_backend_name());
    fiber_init();
}

// Belongs on the main fiber, since it destroys the fiber of every slot, a running one included.
// The stacks stay mapped for the next threads.
void thread_reset()
{
    for (ThreadSlot &slot : thread.slots) {
        if (slot.fiber)
            fiber_destroy(slot.fiber);
        slot = ThreadSlot{};
    }
    thread.running = -1;
    thread.next_sequence = 0;
    thread.tick = 0;
}

void thread_create(GameThread *key, void (*entry)(void *), void *argument, int32_t priority)
{
    ThreadSlot *slot = nullptr;
    // A slot that already has this key is taken first, in whatever state, so that one key never
    // names two live slots.
    for (ThreadSlot &candidate : thread.slots)
        if (candidate.state != kFree && candidate.key == key) {
            slot = &candidate;
            break;
        }
    if (!slot)
        for (ThreadSlot &candidate : thread.slots)
            if (candidate.state == kFree || candidate.state == kDead) {
                slot = &candidate;
                break;
            }
    if (!slot)
        port_fatal("out of threads");
    // Going on would destroy the fiber this code is running on.
    if (slot == running_slot())
        port_fatal("osCreateThread on the running thread");
    if (slot->fiber)
        fiber_destroy(slot->fiber);
    *slot = ThreadSlot{};
    slot->state = kStopped;
    slot->key = key;
    slot->priority = priority;
    slot->entry = entry;
    slot->argument = argument;
    int index = static_cast<int>(slot - thread.slots);
    if (!thread.stacks[index]) {
        thread.stacks[index] = stack_alloc();
        if (!thread.stacks[index])
            port_fatal("no memory for thread %d's stack", index);
    }
    slot->fiber = fiber_create(trampoline, slot, thread.stacks[index], kStackSize);
    if (port_log_level >= 1)
        port_log("thread %08lX created, pri %d, entry %p\n", low32(key), priority, reinterpret_cast<void *>(entry));
}

// Changes only a stopped thread; for others just the preemption check is left. A thread that was
// stopped while waiting becomes runnable, not waiting, so its thread_wait_on returns without a
// wake.
void thread_start(GameThread *key)
{
    ThreadSlot *slot = find_slot(key);
    if (!slot)
        port_fatal("osStartThread on unknown thread %08lX", low32(key));
    if (slot->state == kStopped) {
        slot->state = kRunnable;
        slot->woken = 1;
        take_sequence(slot);
    }
    thread_preempt_check();
}

void thread_stop(GameThread *key)
{
    ThreadSlot *slot = find_slot(key);
    if (!slot)
        return;
    // Stopping itself, the thread leaves here and comes back to the return below when it is
    // started again.
    if (slot == running_slot()) {
        slot->state = kStopped;
        switch_to_host();
        return;
    }
    if (slot->state == kRunnable || slot->state == kWaiting || slot->state == kSpinning)
        slot->state = kStopped;
}

void thread_destroy(GameThread *key)
{
    ThreadSlot *slot = find_slot(key);
    if (!slot)
        return;
    if (slot == running_slot()) {
        // The slot is not cleared, because its fiber is still in use; thread_create or
        // thread_reset destroys the fiber later.
        slot->state = kDead;
        fiber_exit();
    }
    if (slot->fiber)
        fiber_destroy(slot->fiber);
    *slot = ThreadSlot{};
}

void thread_set_pri(GameThread *key, int32_t priority)
{
    ThreadSlot *slot = find_slot(key);
    if (!slot)
        return;
    slot->priority = priority;
    // A thread that gives itself priority 0 is taken as the idle thread and parked for good, so
    // its idle loop does not use up host time. Priority 0 set on another thread is just a number.
    if (priority == 0 && slot == running_slot()) {
        if (port_log_level >= 1)
            port_log("thread %08lX parked (idle)\n", low32(slot->key));
        slot->state = kParked;
        switch_to_host();
        port_fatal("parked thread resumed");
    }
    thread_preempt_check();
}

int32_t thread_get_pri(GameThread *key)
{
    ThreadSlot *slot = find_slot(key);
    return slot ? slot->priority : 0;
}

GameThread *thread_current()
{
    ThreadSlot *slot = running_slot();
    return slot ? slot->key : nullptr;
}

void thread_preempt_check()
{
    ThreadSlot *self = running_slot();
    if (!self)
        return;
    self->receiving_from = nullptr;
    // Only a strictly higher priority preempts; equals wait until this thread gives way. The
    // thread stays kRunnable but takes a new number, so it resumes behind its equals.
    for (const ThreadSlot &slot : thread.slots)
        if (slot.state == kRunnable && slot.priority > self->priority) {
            take_sequence(self);
            // thread_run_one cleared woken when this run began. Restoring it keeps the unfinished
            // run visible to thread_woken_ready.
            self->woken = self->running_owed;
            switch_to_host();
            return;
        }
}

// Gives way to threads of equal priority only: if this one is still the highest ready, it is
// picked again at once. It is not marked as owed a run.
void thread_yield()
{
    ThreadSlot *self = running_slot();
    if (!self)
        return;
    take_sequence(self);
    switch_to_host();
}

// Returns once the thread is picked again. As a wake readies every waiter on the key, the caller
// must check its condition again.
void thread_wait_on(const void *key)
{
    ThreadSlot *self = running_slot();
    if (!self)
        port_fatal("blocking receive outside a thread (key %p)", key);
    self->state = kWaiting;
    self->wait_key = key;
    switch_to_host();
}

// Numbers are given in slot order, so among equals the lowest slot runs first, not the longest
// waiter. It does not switch threads itself.
void thread_wake_all(const void *key)
{
    for (ThreadSlot &slot : thread.slots)
        if (slot.state == kWaiting && slot.wait_key == key) {
            slot.state = kRunnable;
            slot.wait_key = nullptr;
            slot.woken = 1;
            take_sequence(&slot);
        }
}

void thread_note_receive(const void *queue)
{
    if (ThreadSlot *self = running_slot())
        self->receiving_from = queue;
}

// For a thread that polls in a loop: it sleeps until thread_tick has been called, instead of
// keeping the host busy within one tick.
void thread_spin()
{
    ThreadSlot *self = running_slot();
    if (!self)
        return;
    self->state = kSpinning;
    self->spin_tick = thread.tick;
    take_sequence(self);
    switch_to_host();
}

int thread_spinning_now()
{
    for (const ThreadSlot &slot : thread.slots)
        if (slot.state == kSpinning && slot.spin_tick == thread.tick)
            return 1;
    return 0;
}

void thread_tick()
{
    thread.tick++;
}

// Returns 1 after running one thread until it switches back, 0 when none may run.
int thread_run_one()
{
    int32_t held_back = -1;
    ThreadSlot *best = nullptr;
    for (ThreadSlot &slot : thread.slots) {
        if (slot.state == kSpinning) {
            if (slot.spin_tick == thread.tick) {
                // A thread still spinning in this tick holds back those below it, as it would by
                // keeping the processor busy. With a spinner at 10, a ready thread at 5 does not
                // run, but one at 10 does.
                if (slot.priority > held_back)
                    held_back = slot.priority;
                continue;
            }
            slot.state = kRunnable;
        }
        if (slot.state != kRunnable)
            continue;
        if (!best || slot.priority > best->priority ||
            (slot.priority == best->priority && slot.sequence < best->sequence))
            best = &slot;
    }
    if (!best || best->priority < held_back)
        return 0;
    if (port_log_level >= 4)
        port_log("run %08lX pri %d at %.3f\n", low32(best->key), best->priority,
                 static_cast<double>(host_time_ns()) / 1e6);
    thread.running = static_cast<int>(best - thread.slots);
    // The mark moves from the slot's pending flag to the run itself, so woken speaks only of runs
    // yet to come.
    best->running_owed = best->woken;
    best->woken = 0;
    perf_enter(PERF_GAME);
    fiber_switch(best->fiber);
    perf_leave();
    thread.running = -1;
    return 1;
}

// Leaves out threads that are ready only because they yielded or because their spin ended.
int thread_woken_ready()
{
    for (const ThreadSlot &slot : thread.slots)
        if (slot.state == kRunnable && slot.woken)
            return 1;
    return 0;
}

void thread_dump()
{
    for (int i = 0; i < kSlotCount; i++) {
        const ThreadSlot &slot = thread.slots[i];
        if (slot.state == kFree)
            continue;
        port_log("  thread %08lX pri %3d %-8s wait %p%s\n", low32(slot.key), slot.priority, kStateNames[slot.state],
                 slot.wait_key, i == thread.running ? " (current)" : "");
    }
}

// Skips the running thread, so a caller does not count itself. A stopped thread still counts.
int thread_is_receiving(const void *queue)
{
    for (int i = 0; i < kSlotCount; i++) {
        const ThreadSlot &slot = thread.slots[i];
        if (i != thread.running && slot.state != kFree && slot.state != kDead && slot.receiving_from == queue)
            return 1;
    }
    return 0;
}

int thread_is_waiting_on(const void *key)
{
    for (const ThreadSlot &slot : thread.slots)
        if (slot.state == kWaiting && slot.wait_key == key)
            return 1;
    return 0;
}

int thread_stack_contains(const void *address)
{
    auto at = reinterpret_cast<uintptr_t>(address);
    // Covers every stack allocated so far, including those of ended threads. The subtraction comes
    // after the lower bound test, so it cannot wrap.
    for (char *stack : thread.stacks) {
        auto base = reinterpret_cast<uintptr_t>(stack);
        if (stack && at >= base && at - base < kStackSize)
            return 1;
    }
    return 0;
}
