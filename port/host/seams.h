// Entry points of modules not built yet, each a thin seam named after the
// call that replaces it. Each one goes when its module lands.
#pragma once

#include <cstdint>
#include <cstdio>

#include "port/sdk/os.h"

// Window and presentation
void window_open(void);
void window_close(void);
void window_present(void);
void window_present_late(void);
void window_present_between(double fraction);
void window_present_held(void);
int window_holds_picture(void);
int window_should_quit(void);

// Video interface
void n64_vi_retrace(void);

// Replay
void replay_load(const char *path);
int replay_active(void);
int replay_retrace_due(void);
int replay_may_retrace(void);
void replay_give_retrace(void);
void replay_summary(void);

// Digest and dumps
void digest_poll(uint32_t read_count);
void dump_write(FILE *file);

// Graphics
void hd_text_start(void);
void hd_text_step(void);
void gfx_interp_print_stats(void);
int gfx_interp_pass_count(void);
int gfx_gl_gpu_behind(void);

// Audio
void audio_close(void);
uint64_t audio_samples_written(void);
void audio_queue_stats(int *ms_out, unsigned *resets_out);

// The game's state read by the pacing CSV and the performance report
uint32_t level_frame_count_seam(void);
uint64_t game_mode_seam(void);

// The game's variables that the scheduler, the task submission and the level
// memory read, until the master switch and the level frame define them; tests
// set them here.
struct GameStateSeam {
    uint64_t game_mode;
    uint32_t modeFrameCount;
    uint8_t paused;
    uint8_t frameParity;
    int32_t levelno;
    int32_t layer_mode; // the level header reader's layer mode
};
extern GameStateSeam game_state_seam;

// The VI, SP and DP calls of the scheduler, until the device layer lands:
// the VI keeps its queue, framebuffers and blank flag and sends the retrace
// message from n64_vi_retrace; a graphics task posts the SP event and the DP
// event at once (a full sync, no cost), held while the DP is frozen (up to
// four) and run at the unfreeze; an audio task posts the SP event.
struct RspTask;
struct VideoMode;
void osCreateViManager_seam(int32_t priority);
void osViSetMode_seam(const VideoMode *mode);
void osViSetEvent_seam(MessageQueue *queue, OSMesg message, uint32_t retrace_count);
void osViSwapBuffer_seam(void *framebuffer);
void *osViGetCurrentFramebuffer_seam(void);
void *osViGetNextFramebuffer_seam(void);
void osViBlack_seam(uint8_t flag);
uint8_t vi_black_seam(void);
void osSpTaskLoad_seam(RspTask *task);
void osSpTaskStartGo_seam(RspTask *task);
void osSpTaskYield_seam(void);
uint32_t osSpTaskYielded_seam(RspTask *task);
void osDpSetStatus_seam(uint32_t bits);
uint32_t osDpGetStatus_seam(void);
// Tests: forgets the VI, SP and DP stand-ins' state.
void io_reset_seam(void);
