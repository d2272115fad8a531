/*
 * Hands RSP tasks, DP status and audio output to the host's rcp functions. Loading and yielding do
 * nothing because a task runs entirely inside osSpTaskStartGo, so there is never a yielded task to
 * report.
 */
#include "port/sdk/os_io.h"

#include "port/host/rcp.h"

void osSpTaskLoad(RspTask *task)
{
    (void)task;
}

void osSpTaskStartGo(RspTask *task)
{
    rcp_task_start(task);
}

void osSpTaskYield() {}

uint32_t osSpTaskYielded(RspTask *task)
{
    (void)task;
    return 0;
}

void osDpSetStatus(uint32_t bits)
{
    rcp_dp_set_status(bits);
}

uint32_t osDpGetStatus()
{
    return rcp_dp_get_status();
}

int32_t osAiSetFrequency(uint32_t rate)
{
    return rcp_ai_set_frequency(rate);
}

int32_t osAiSetNextBuffer(void *buffer, uint32_t size)
{
    return rcp_ai_set_next_buffer(buffer, size);
}

uint32_t osAiGetLength()
{
    return rcp_ai_get_length();
}

uint32_t ai_get_status()
{
    return rcp_ai_get_status();
}
