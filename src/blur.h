// Camera-trail blur: while it is on, a side task renders the driven vehicle
// alone into a 120 x 90 image each level frame, and the frame's list draws
// that image on a curved screen band in front of up to ten recent camera
// places, each pass fainter than the one before. The level frame records
// the camera trail; the vehicles start and end the effect; every placed
// model that asks gets a blur copy of its list with render modes that suit
// the small image.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

// The band's vertices (positions written by start_blur; the texture
// coordinates and colours filled once at boot from hd_code's data).
extern Vtx blurVertices[24];

constexpr int32_t BLUR_WIDTH = 120, BLUR_HEIGHT = 90;
constexpr int32_t BLUR_TRAIL = 11;
constexpr int32_t BLUR_PASSES_MAX = 10;
constexpr int32_t BLUR_TASK_COMMANDS = 25;

// One camera place, model units.
struct BlurTrailEntry {
    float eye[3];
    float target[3];
};

struct Blur {
    uint16_t *image;        // 120 x 90 RGBA 16-bit, from the pool at the mode reset
    BlurTrailEntry trail[BLUR_TRAIL];
    int32_t next, oldest;
    uint8_t mode;           // 0 off, 1 fading in, 2 fading out, 3 full
    int32_t passLimit;
    int32_t passesOn;
    float step;             // trail fraction between passes
    float fieldOfView;      // degrees
    uint8_t boostHold;      // end_blur does nothing while it is set
    GfxCommand task[BLUR_TASK_COMMANDS];
    Mtx projection, view;
    uint16_t perspNorm;
    Mtx passes[2][BLUR_PASSES_MAX];
};
extern Blur blur;

// Off, the trail empty, no passes, no hold and no image.
void blur_reset();

// Mode reset: the image carved from the pool (64-byte aligned), off, the
// trail empty, no passes, the hold cleared.
void init_blur();

// Copies the display list [first, end) to the pool top, end commands
// dropped, render-mode words mapped for the small image (a word the table
// lacks is kept), one end command closing it; *out gets the copy and the
// pool top stands right after it. Any range copies, however many end
// commands it holds (lists may share one). Fatal, naming the model's kind,
// when the pool has no room for the copy.
void clone_dl_for_blur(const GfxCommand *first, const GfxCommand *end, GfxCommand **out, int32_t kind);

// The render word a blur copy takes for word.
uint32_t blur_render_word(uint32_t word);

// Fades in up to passes (at most 10) passes, step (at most 1.0) of the
// trail apart; the field of view from the last camera's distance and size.
void start_blur(int32_t passes, float step, int32_t size);
// Fades out (off at once with fewer than two passes); nothing while held.
void end_blur();
// Off at once, no pass left.
void stop_blur();
int32_t is_blur_active();

// The start boost's hold on the blur, and whether it is set (the level
// frame clears it and ends the blur once the level timer runs past 91).
void set_blur_hold(int32_t on);
int32_t blur_end_armed();

// Pushes the camera place: the smoothed eye (/ 65536) and the player's
// position (/ 32).
void record_camera_trail();

// While on: the side task that renders the driven vehicle's blur copy into
// the image (tag 1357).
void render_blur_passes();

// While on: steps the fade and appends the passes to the frame's list.
GfxCommand *draw_blur(GfxCommand *p, GfxFrame *frame, int32_t parity);
