// Seams for the thread layer and the OS events and timers, until the fibers
// land: no threads, no events, no timers. Replaced by thread.cpp and n64.cpp.
#include "port/host/n64.h"
#include "port/host/thread.h"

// Seam: replaced by threads_init.
void threads_init(void) {}

// Seam: replaced by thread_run_one.
int thread_run_one(void)
{
    return 0;
}

// Seam: replaced by thread_spinning_now.
int thread_spinning_now(void)
{
    return 0;
}

// Seam: replaced by thread_tick.
void thread_tick(void) {}

// Seam: replaced by thread_dump.
void thread_dump(void) {}

// Seam: replaced by n64_post_event.
void n64_post_event(int32_t event)
{
    (void)event;
}

// Seam: replaced by n64_service_timers.
uint64_t n64_service_timers(uint64_t now_counts)
{
    (void)now_counts;
    return UINT64_MAX;
}
