/*
 * Keeps the video state in one record that the setters fill and n64_vi_retrace reads. That call
 * ticks the threads first, so a framebuffer swapped during the tick is shown by the same retrace.
 * It then passes the picture to the window and lastly counts towards the next message.
 */
#include "port/host/vi.h"

#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/host/window.h"

#include <cstdint>

namespace {

constexpr int vi_default_width = 320;

struct Vi {
    const VideoMode *mode;
    MessageQueue *queue;
    OSMesg message;
    uint32_t retrace_count;   // a message every that many retraces; 0 none
    uint32_t since_message;
    uint32_t delivered;
    void *current;
    void *next;
    uint8_t black;
};

Vi vi;

} // namespace

void vi_reset(void)
{
    vi = Vi{};
}

void vi_set_mode(const VideoMode *mode)
{
    vi.mode = mode;
}

const VideoMode *vi_current_mode(void)
{
    return vi.mode;
}

void vi_set_event(MessageQueue *queue, OSMesg message, uint32_t retrace_count)
{
    if (port_log_level >= 1)
        port_log("osViSetEvent(%08X, %X, %u)\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(queue)),
                 static_cast<unsigned>(message), retrace_count);
    vi.queue = queue;
    vi.message = message;
    vi.retrace_count = retrace_count;
    vi.since_message = 0;
    vi.delivered = 0;
}

void vi_swap_buffer(void *framebuffer)
{
    vi.next = framebuffer;
}

void *vi_current_framebuffer(void)
{
    return vi.current;
}

void *vi_next_framebuffer(void)
{
    return vi.next;
}

void vi_black(uint8_t flag)
{
    vi.black = flag;
}

uint8_t vi_is_black(void)
{
    return vi.black;
}

void n64_vi_retrace(void)
{
    thread_tick();
    // The next framebuffer is not cleared once taken, and a null one leaves the last picture
    // current.
    if (vi.next)
        vi.current = vi.next;
    int width = vi.mode ? static_cast<int>(vi.mode->comRegs.width) : vi_default_width;
    window_set_framebuffer(vi.black ? nullptr : vi.current, width);

    if (!vi.queue || vi.retrace_count == 0)
        return;
    // With a retrace_count of 2, the first retrace raises this to 1 and returns; the second
    // reaches 2 and goes on.
    if (++vi.since_message < vi.retrace_count)
        return;
    // Cleared before the queue check, so after a full queue the next try comes retrace_count
    // retraces later.
    vi.since_message = 0;
    if (vi.queue->validCount >= vi.queue->msgCount)
        return;
    n64_deliver(vi.queue, vi.message);
    vi.delivered++;
}

uint32_t n64_vi_message_count(void)
{
    return vi.delivered;
}

int n64_load_waits_on(void)
{
    return host_load_waits();
}
