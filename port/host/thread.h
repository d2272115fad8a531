// The game's threads: 16 slots of prioritised fibers run cooperatively by
// the main loop. A thread runs until it blocks, yields, spins, stops, parks,
// ends or is preempted by a higher-priority thread its own OS call readied.
#pragma once

#include <cstdint>

struct GameThread;

// Start-up: prints "threads: <back end>" at -v and makes the OS thread the
// main fiber.
void threads_init();

// Tests: frees every fiber and clears the slots, the tick and the sequence
// (stack buffers are kept). Only from the main fiber.
void thread_reset();

// Takes the slot already keyed by this thread, else the first free or dead
// one, and sets up a stopped thread that will run entry(argument). Fatal
// when all 16 are live or when the slot is the running thread's.
void thread_create(GameThread *thread, void (*entry)(void *), void *argument, int32_t priority);

// A stopped thread becomes runnable (other states are left alone); fatal for
// a thread with no slot. Ends with the preemption check.
void thread_start(GameThread *thread);

// Stops a runnable, waiting or spinning thread; the running one switches to
// the host. Unknown threads are ignored.
void thread_stop(GameThread *thread);

// The running thread dies and leaves its fiber; another thread's slot is
// freed. Unknown threads are ignored.
void thread_destroy(GameThread *thread);

// Sets the priority (null: the running thread). Priority 0 on the running
// thread parks it for good; otherwise ends with the preemption check.
void thread_set_pri(GameThread *thread, int32_t priority);

// The priority (null: the running thread), 0 for an unknown thread.
int32_t thread_get_pri(GameThread *thread);

// The running thread's record, or null in the main fiber.
GameThread *thread_current();

// In a thread: when a runnable thread has a higher priority, the running one
// goes behind its equals and switches to the host. Clears the running
// thread's receiving-from mark. Does nothing in the main fiber.
void thread_preempt_check();

// In a thread: goes behind its equals and switches to the host.
void thread_yield();

// The running thread waits on key (a queue, or a queue + 1 for senders) and
// switches to the host; fatal in the main fiber. Callers re-test on return.
void thread_wait_on(const void *key);

// Every thread waiting on key becomes runnable, in slot order.
void thread_wake_all(const void *key);

// Marks the queue the running thread begins a receive on.
void thread_note_receive(const void *queue);

// A busy-wait turn: the running thread spins for the rest of this tick,
// holding back every lower priority, and switches to the host.
void thread_spin();

// Whether some thread spins in the current tick.
int thread_spinning_now();

// Advances the tick; called for every delivered OS event, DMA completion,
// timer and retrace.
void thread_tick();

// Runs the best ready thread until it switches back; 1 when one ran, else 0.
int thread_run_one();

// Whether a runnable thread is owed a run: made so by a message or a start
// and not run since, or preempted (by a thread its own call readied) in
// such a run, which it then finishes. A thread that yields or spins, or was
// preempted in a run it was not owed, is not counted.
int thread_woken_ready();

// Prints one line per slot in use:
// "  thread %08lX pri %3d %-8s wait %p%s\n".
void thread_dump();

// Whether a thread other than the running one, neither free nor dead, last
// began a receive on the queue.
int thread_is_receiving(const void *queue);

// Whether a waiting thread waits on key.
int thread_is_waiting_on(const void *key);

// Whether the address lies in one of the threads' stack buffers.
int thread_stack_contains(const void *address);
