// Frame interpolation: after the game's picture (the main pass) the graphics
// task draws up to seven in-between pictures of the same list, vertices and
// rectangles moved part of the way from the previous game frame's; the
// presenter side tells each retrace (and each present between retraces)
// which picture to show.
#pragma once

#include <cstdint>

struct TmemLoad;

constexpr int GFX_INTERP_MAX_PASSES = 7;
constexpr int GFX_INTERP_MAX_LOADS = 0x8000;

// Start-up (and tests): everything off and empty, measured lengths 2 and 2,
// the settings read again on next use.
void gfx_interp_reset();

// ---- Task side -------------------------------------------------------------

// The pass count for a frame length f (retraces, the least of the last two)
// at `display_hz`, at most `max` passes.
int gfx_interp_passes_for(int f, int display_hz, int max);
// Task start, before the main pass: chooses the game frame's pass count at
// its first normal task and saves the starting state when passes run.
void gfx_interp_task_begin(uint64_t list, int normal);
// After the main pass: runs the in-between passes, then puts back the state
// and counters the main pass left.
void gfx_interp_run_passes();
// The pass count chosen for the current game frame (the last one chosen
// while the next frame has none yet).
int gfx_interp_pass_count(void);
// The vertex command, after transforming: records the load (main pass) or
// blends it towards the previous frame's (in-between pass).
void gfx_interp_vertex_load(uint64_t address, int first, int count);
// Keys of the two rectangles (texture rectangle from its command words,
// fill rectangle from the current state).
uint64_t gfx_interp_tex_rect_key(uint32_t w0, uint32_t w1, uint32_t w1_st, uint32_t w1_steps, int flipped);
uint64_t gfx_interp_fill_rect_key(void);
// A rectangle (left, top, right, bottom): recorded, or moved towards the
// previous frame's.
void gfx_interp_rect(uint64_t key, float rect[4]);
// The replay record of the main pass (OpenGL, PORT_INTERP_REPLAY not 0),
// which in-between passes replay instead of running the list: triangles,
// rectangles (type 4 fill, 5 texture), vertex changes, TMEM loads and
// projection sources, each after a snapshot of the state when it changed.
// Vertex loads are recorded by gfx_interp_vertex_load.
void gfx_interp_record_triangle(int a, int b, int c, int flag);
void gfx_record_rect(int type, uint32_t w0, uint32_t w1, uint32_t w1_st, uint32_t w1_steps, int flipped);
void gfx_interp_record_vertex_change(uint32_t offset, uint32_t value);
void gfx_interp_record_load(const TmemLoad *load);
void gfx_interp_record_projection(uint64_t address);
// Whether the main pass records now; the OpenGL renderer then notes the
// index of the draw state it recorded for the primitive just recorded.
bool gfx_interp_recording(void);
void gfx_interp_note_gl_state(int index);
// At exit, with interpolation on: the task's and the presenter's figures.
void gfx_interp_print_stats(void);

// ---- Presenter side --------------------------------------------------------

// The picture shown moved to a new colour image.
void gfx_interp_frame_shown(uint64_t address);
// At each retrace: the in-between pass to show for `address`, or -1 for the
// game's own picture.
int gfx_interp_image_for_retrace(uint64_t address);
// At a present `fraction` of a retrace after the last one: likewise.
int gfx_interp_image_for_time(uint64_t address, double fraction);

// What the presenter measured and counted (tests, statistics).
struct GfxInterpPresenter {
    uint64_t retrace;
    uint64_t start;
    uint64_t address;
    int32_t pictures;
    int32_t expected;
    int32_t lengths[2] = {2, 2};  // older, last
    uint64_t held_longer, held_shorter, frames;
    uint64_t histogram[GFX_INTERP_MAX_PASSES + 1];
    uint64_t retraces, new_addresses, retrace_pictures;
    uint64_t between, between_pictures;
    uint64_t last_address;
};
const GfxInterpPresenter &gfx_interp_presenter(void);
// What the task side hands the presenter for the frame being drawn (tests
// set it without drawing): passes chosen (-1 none), expected length, failure.
void gfx_interp_set_frame(int passes, int length, int failed);
// The interpolation factor of the in-between pass running now.
float gfx_interp_fraction(void);
