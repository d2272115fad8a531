/*
 * Passes clock and timer calls to the host's functions and keeps no time of its own.
 */
#include "port/sdk/os.h"

#include "port/host/host.h"
#include "port/host/n64.h"

uint64_t osGetTime()
{
    return n64_get_time();
}

void set_time(uint64_t value)
{
    n64_set_time(value);
}

uint32_t osGetCount()
{
    // Keeps the low 32 bits, which wrap about every 92 seconds at 46.875 MHz.
    return static_cast<uint32_t>(host_count());
}

int32_t osSetTimer(GameTimer *timer, uint64_t countdown, uint64_t interval, MessageQueue *queue, OSMesg message)
{
    return n64_set_timer(timer, countdown, interval, queue, message);
}

int32_t stop_timer(GameTimer *timer)
{
    return n64_stop_timer(timer);
}
