// Thin stand-ins for entry points that later modules provide. Each carries
// the name of the call that replaces it and is deleted when that call lands.
#include "port/host/seams.h"

#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/sdk/os_io.h"

#include <cerrno>
#include <cstring>

namespace {

// What the window seam keeps: retrace presents and the quit flag.
struct WindowSeam {
    int frames;
    int quit;
};

WindowSeam window_seam;

void window_seam_frame(void)
{
    window_seam.frames++;
    if (port_settings.frames > 0 && window_seam.frames >= port_settings.frames)
        window_seam.quit = 1;
}

} // namespace

// Seam: replaced by window_open; settles what the window would.
void window_open(void)
{
    window_seam = WindowSeam{};
    if (port_settings.renderer < 0)
        port_settings.renderer = port_settings.headless ? 0 : 1;
    if (port_settings.display_hz < 0)
        port_settings.display_hz = 60;
}

// Seam: replaced by window_close.
void window_close(void) {}

// Seam: replaced by window_present.
void window_present(void)
{
    window_seam_frame();
}

// Seam: replaced by window_present_late.
void window_present_late(void)
{
    window_seam_frame();
}

// Seam: replaced by window_present_between.
void window_present_between(double fraction)
{
    (void)fraction;
}

// Seam: replaced by window_present_held.
void window_present_held(void) {}

// Seam: replaced by the window's held-picture query.
int window_holds_picture(void)
{
    return 0;
}

// Seam: replaced by window_should_quit (the window closed, --frames, the replay's end).
int window_should_quit(void)
{
    return window_seam.quit;
}

namespace {

// The VI and RCP stand-ins' state.
struct IoSeam {
    MessageQueue *vi_queue;
    OSMesg vi_message;
    uint32_t vi_every;
    uint32_t vi_since;
    void *current;
    void *next;
    uint8_t black;
    uint8_t frozen;
    int held;
};

IoSeam io_seam;

void run_graphics_seam(void)
{
    host_post_event(EVENT_SP);
    host_post_event(EVENT_DP);
}

} // namespace

// Seam: replaced by the VI's reset (tests).
void io_reset_seam(void)
{
    io_seam = IoSeam{};
}

// Seam: replaced by n64_vi_retrace.
void n64_vi_retrace(void)
{
    thread_tick();
    if (io_seam.next)
        io_seam.current = io_seam.next;
    if (!io_seam.vi_queue || io_seam.vi_every == 0 || ++io_seam.vi_since < io_seam.vi_every)
        return;
    io_seam.vi_since = 0;
    n64_deliver(io_seam.vi_queue, io_seam.vi_message);
}

// Seam: replaced by osCreateViManager.
void osCreateViManager_seam(int32_t priority)
{
    (void)priority;
}

// Seam: replaced by osViSetMode.
void osViSetMode_seam(const VideoMode *mode)
{
    (void)mode;
}

// Seam: replaced by osViSetEvent.
void osViSetEvent_seam(MessageQueue *queue, OSMesg message, uint32_t retrace_count)
{
    io_seam.vi_queue = queue;
    io_seam.vi_message = message;
    io_seam.vi_every = retrace_count;
    io_seam.vi_since = 0;
}

// Seam: replaced by osViSwapBuffer.
void osViSwapBuffer_seam(void *framebuffer)
{
    io_seam.next = framebuffer;
}

// Seam: replaced by osViGetCurrentFramebuffer.
void *osViGetCurrentFramebuffer_seam(void)
{
    return io_seam.current;
}

// Seam: replaced by osViGetNextFramebuffer.
void *osViGetNextFramebuffer_seam(void)
{
    return io_seam.next;
}

// Seam: replaced by osViBlack.
void osViBlack_seam(uint8_t flag)
{
    io_seam.black = flag;
}

// Seam: replaced by the VI's blank flag.
uint8_t vi_black_seam(void)
{
    return io_seam.black;
}

// Seam: replaced by osSpTaskLoad.
void osSpTaskLoad_seam(RspTask *task)
{
    (void)task;
}

// Seam: replaced by osSpTaskStartGo.
void osSpTaskStartGo_seam(RspTask *task)
{
    switch (task->type) {
    case RSP_TASK_GRAPHICS:
        if (io_seam.frozen && io_seam.held < 4) {
            io_seam.held++;
            return;
        }
        run_graphics_seam();
        return;
    default:
        host_post_event(EVENT_SP);
        return;
    }
}

// Seam: replaced by osSpTaskYield.
void osSpTaskYield_seam(void) {}

// Seam: replaced by osSpTaskYielded.
uint32_t osSpTaskYielded_seam(RspTask *task)
{
    (void)task;
    return 0;
}

// Seam: replaced by osDpSetStatus.
void osDpSetStatus_seam(uint32_t bits)
{
    if (bits & DP_SET_FREEZE)
        io_seam.frozen = 1;
    if (!(bits & DP_CLEAR_FREEZE))
        return;
    io_seam.frozen = 0;
    for (; io_seam.held > 0; io_seam.held--)
        run_graphics_seam();
}

// Seam: replaced by osDpGetStatus.
uint32_t osDpGetStatus_seam(void)
{
    return io_seam.frozen ? DP_STATUS_FROZEN : 0;
}

// Seam: replaced by replay_load.
void replay_load(const char *path)
{
    (void)path;
}

// Seam: replaced by replay_active.
int replay_active(void)
{
    return 0;
}

// Seam: replaced by replay_retrace_due.
int replay_retrace_due(void)
{
    return 0;
}

// Seam: replaced by replay_may_retrace.
int replay_may_retrace(void)
{
    return 1;
}

// Seam: replaced by replay_give_retrace.
void replay_give_retrace(void) {}

// Seam: replaced by replay_summary.
void replay_summary(void) {}

// Seam: replaced by digest_poll.
void digest_poll(uint32_t read_count)
{
    (void)read_count;
}

// Seam: replaced by dump_write.
void dump_write(FILE *file)
{
    (void)file;
}

// Seam: replaced by hd_text_start.
void hd_text_start(void) {}

// Seam: replaced by hd_text_step.
void hd_text_step(void) {}


// Seam: replaced by gfx_interp_print_stats.
void gfx_interp_print_stats(void) {}

// Seam: replaced by gfx_interp_pass_count.
int gfx_interp_pass_count(void)
{
    return 0;
}

// Seam: replaced by gfx_gl_gpu_behind.
int gfx_gl_gpu_behind(void)
{
    return 0;
}

// Seam: replaced by audio_close.
void audio_close(void) {}

// Seam: replaced by audio_samples_written.
uint64_t audio_samples_written(void)
{
    return 0;
}

// Seam: replaced by audio_queue_stats.
void audio_queue_stats(int *ms_out, unsigned *resets_out)
{
    *ms_out = -1;
    *resets_out = 0;
}

// Seam: replaced by the game's levelFrameCount.
uint32_t level_frame_count_seam(void)
{
    return 0;
}

// Seam: replaced by the game's own variables.
GameStateSeam game_state_seam;

// Seam: replaced by the game's game_mode.
uint64_t game_mode_seam(void)
{
    return game_state_seam.game_mode;
}
