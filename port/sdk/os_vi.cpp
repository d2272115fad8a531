/*
 * Forwards the video mode, retrace event, framebuffer and blanking calls to the host's VI
 * functions, which keep track of the framebuffers. The manager's priority and the special features
 * are accepted and have no effect.
 */
#include "port/sdk/os_io.h"

#include "port/host/vi.h"

void osCreateViManager(int32_t priority)
{
    (void)priority;
}

void osViSetSpecialFeatures(uint32_t features)
{
    (void)features;
}

void osViSetMode(const VideoMode *mode)
{
    vi_set_mode(mode);
}

void osViSetEvent(MessageQueue *queue, OSMesg message, uint32_t retrace_count)
{
    vi_set_event(queue, message, retrace_count);
}

void osViSwapBuffer(void *framebuffer)
{
    vi_swap_buffer(framebuffer);
}

void *osViGetCurrentFramebuffer()
{
    return vi_current_framebuffer();
}

void *osViGetNextFramebuffer()
{
    return vi_next_framebuffer();
}

void osViBlack(uint8_t flag)
{
    vi_black(flag);
}
