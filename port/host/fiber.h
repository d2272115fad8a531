// Fibers: the game's threads run as fibers on the program's one OS thread.
// Every operation forwards to the fiber back end; the back end in use here
// is "ucontext" (POSIX contexts on stacks the thread layer provides).
#pragma once

#include <cstddef>

// A back end: a name and seven operations, in this order.
struct FiberBackend {
    const char *name;
    // The OS thread becomes the main fiber.
    void (*init)();
    // A fiber that starts entry(argument) through fiber_enter on the stack
    // given (a back end may ignore the stack); returns its record.
    void *(*create)(void (*entry)(void *), void *argument, void *stack, size_t size);
    // From the main fiber to a fiber.
    void (*switch_to)(void *fiber);
    // From the running fiber back to the main fiber.
    void (*switch_to_host)();
    // To the main fiber for good; the fiber is never resumed.
    void (*exit)();
    // Frees a fiber that is not running.
    void (*destroy)(void *fiber);
    // Runs function(argument) on the host's large stack; returns its result.
    void *(*call)(void *(*function)(void *), void *argument);
};

// The back end's name ("ucontext").
const char *fiber_backend_name();

// The back end's init: the calling OS thread becomes the main fiber.
// threads_init calls it; later calls do nothing.
void fiber_init();

// A fiber record that will run entry(argument) on stack[0, size) once
// switched to. The entry must not return (the thread layer's trampoline
// ends with fiber_exit); a fiber whose entry returns is fatal.
void *fiber_create(void (*entry)(void *), void *argument, void *stack, size_t size);

// From the main fiber to the given fiber; returns when some fiber switches
// back to the host (or exits).
void fiber_switch(void *fiber);

// From the running fiber to the main fiber; returns when switched to again.
void fiber_switch_to_host();

// Leaves the running fiber for good.
[[noreturn]] void fiber_exit();

// Frees a fiber record (never the running fiber's).
void fiber_destroy(void *fiber);

// Runs function(argument) on a host stack of at least 8 MB, whichever fiber
// calls it, and returns its result. The function must not block or switch
// fibers. Graphics tasks and the controller read run here.
void *fiber_call_direct(void *(*function)(void *), void *argument);

// The first code on a new fiber. Without a stack: entry(argument). With one:
// fatal when more than 0xFF00 bytes below the stack's top are in use; else
// moves the stack pointer to 0x10000 bytes below the top, sets a marker byte
// there to 0, runs entry(argument), sets the marker to 1 and returns.
void fiber_enter(void (*entry)(void *), void *argument, void *stack, size_t size);
