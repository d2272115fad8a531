/*
 * Keeps the visible fields of the SDK's thread record up to date and leaves the scheduling to the
 * host's thread functions.
 */
#include "port/sdk/os.h"

#include "port/host/thread.h"

void osCreateThread(GameThread *thread, int32_t id, void (*entry)(void *), void *argument, void *stack,
                    int32_t priority)
{
    (void)stack;
    // The record is filled in before the host is given it, and starts out as stopped.
    thread->next = nullptr;
    thread->priority = priority;
    thread->queue = nullptr;
    thread->tlnext = nullptr;
    thread->state = 1;
    thread->flags = 0;
    thread->id = id;
    thread->fp = 0;
    thread_create(thread, entry, argument, priority);
}

void osStartThread(GameThread *thread)
{
    // Written first, so the state already reads 2 if the host switches threads inside
    // thread_start.
    thread->state = 2;
    thread_start(thread);
}

void stop_thread(GameThread *thread)
{
    // Null has no record to update here; the host is still called.
    if (thread)
        thread->state = 1;
    thread_stop(thread);
}

void osDestroyThread(GameThread *thread)
{
    thread_destroy(thread);
}

void osSetThreadPri(GameThread *thread, int32_t priority)
{
    if (thread)
        thread->priority = priority;
    thread_set_pri(thread, priority);
}

int32_t osGetThreadPri(GameThread *thread)
{
    return thread_get_pri(thread);
}

int32_t get_thread_id(GameThread *thread)
{
    if (!thread)
        thread = thread_current();
    // Gives 0 when the host reports no current thread.
    return thread ? thread->id : 0;
}

void yield_thread()
{
    thread_yield();
}
