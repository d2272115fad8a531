// Game threads on fibers: the calls the main loop and the fatal path make.
#pragma once

// Start-up: the OS thread becomes the main fiber.
void threads_init(void);

// Runs the best ready game thread until it returns to the main fiber;
// 1 when a thread ran, else 0.
int thread_run_one(void);

// Whether a thread spins in a busy-wait begun in the current tick.
int thread_spinning_now(void);

// Moves the tick on (every delivered event, timer, DMA completion, retrace).
void thread_tick(void);

// Prints the thread table to standard error.
void thread_dump(void);
