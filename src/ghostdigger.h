// The ghost vehicle of kind-2 levels: the run recorded as a trail of
// position and rotation samples, the best run so far drawn as a translucent
// vehicle moving with the level timer, and the model patch that makes it so.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct GfxFrame;

struct GhostSample {
    int32_t x, y, z;        // the followed point
    uint16_t angles[3];     // 12-bit, the driven vehicle's
    uint16_t time;          // level-timer retraces since the recording began
};
static_assert(sizeof(GhostSample) == 20, "a ghost sample is 20 bytes");

constexpr int GHOST_BUFFER_BYTES = 0x10000;
constexpr int GHOST_SAMPLES = 3276;
constexpr uint32_t GHOST_NO_TIME = 393209;

struct Ghost {
    GhostSample *stored;    // the best run's buffer
    GhostSample *recorded;  // this run's buffer
    int32_t count;
    int32_t recordStart;    // -1 until the first sample
    uint8_t recording;
    uint8_t overrun;
    uint8_t present;
    int32_t storedCount;
    uint8_t storedKind;
    uint32_t bestTime;
    uint8_t replay;
    int32_t replayStart;    // -1 until set
    int32_t index;
    uint8_t shownKind;
};
extern Ghost ghost;
// The replay is on, and the kind it shows (the level loads that model).
extern uint8_t ghostOn, ghostKind;

// The buffers in the pool, best time 393209, no stored ghost.
void init_ghost();
void start_ghost_recording();
void start_ghost_replay();
int32_t ghost_recording();
// Once per level frame in modes 0x4 and 0x100.
void record_ghost_sample();
// The ghost's pose at the level timer now.
void ghost_sample_position(int32_t position[3], int32_t angles[3]);
// The pose between samples a and b at fraction f (angles wrap by 4095).
void ghost_interpolate(const GhostSample &a, const GhostSample &b, float f, int32_t position[3], int32_t angles[3]);
// Ten commands drawing the ghost while the replay is on.
GfxCommand *draw_ghost(GfxCommand *p, GfxFrame *frame);
// The results keep a run that is not slower than the best (time in retraces).
void keep_ghost_run(uint32_t time);
// The translucent look: render modes through the table, combines replaced.
void patch_ghost_model(uint8_t *start, uint8_t *end);
// Level 9's trigger rectangle narrows the visible cells.
void check_trigger_quad(int32_t x, int32_t z);

// Tests: everything cleared; buffers may be given (null: the pool's).
void ghost_reset();
