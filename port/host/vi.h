// The video interface: which framebuffer is shown, in which video mode, and
// the game's retrace message every n retraces. The main loop's retrace calls
// n64_vi_retrace, which hands the picture to the window.
#pragma once

#include "port/sdk/os_io.h"

#include <cstdint>

// Tests: no mode, no queue, no framebuffers, not blank.
void vi_reset(void);

// The SDK's calls (osViSetMode, osViSetEvent, osViSwapBuffer, osViBlack and
// the framebuffer queries).
void vi_set_mode(const VideoMode *mode);
// The mode last set (null before any, or after an unknown row).
const VideoMode *vi_current_mode(void);
void vi_set_event(MessageQueue *queue, OSMesg message, uint32_t retrace_count);
void vi_swap_buffer(void *framebuffer);
void *vi_current_framebuffer(void);
void *vi_next_framebuffer(void);
void vi_black(uint8_t flag);
// Whether the picture is blanked (osViBlack).
uint8_t vi_is_black(void);

// Once a retrace: ticks the threads, makes the next framebuffer current,
// hands the picture to the window and sends the retrace message every
// retrace-count retraces (lost when the queue is full).
void n64_vi_retrace(void);

// The retrace messages delivered so far (the replay's retrace clock).
uint32_t n64_vi_message_count(void);

// Whether load waits are "n64" (the save thread's SI pacing).
int n64_load_waits_on(void);
