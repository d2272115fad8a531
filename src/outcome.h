// The end of a level and the attract demo's dressing: the success and
// failure stages, the attract demos' timed pop-ups and closing, and the mode
// pictures drawn over some modes.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct GfxFrame;

struct OutcomeState {
    int32_t successWindow;     // 5, 30 or 35
    uint8_t waitForTune;
    uint32_t successStart;     // retraces; 0 until the window closed
    uint8_t successLatched;
    uint32_t failureStart;
    uint8_t failureLatched;
    uint8_t sound50Played;
    uint8_t quitAllowed;       // the attract demo may be left
    uint32_t closingStart;     // the attract closing's first retrace (0 none)
};
extern OutcomeState outcome;

struct ModePictures {
    int32_t state;             // 0..4
    int32_t alpha0;            // picture 0's alpha
    int32_t y1;                // picture 1's y
    int32_t x0;                // picture 0's x
    int32_t overlayAlpha;
    uint8_t *picture[2];
    int32_t rows[2];           // rows loaded
};
extern ModePictures modePictures;

// List stages of a level with a carrier or a set piece.
GfxCommand *handle_level_success(GfxCommand *p, GfxFrame *frame);
GfxCommand *handle_level_failure(GfxCommand *p, GfxFrame *frame);
// The attract demos' pop-ups by demo and mode frame; every demo may be left
// from frame 130.
void time_attract_popups();
int32_t attract_allows_leaving();
int32_t sequence_allows_leaving();
int32_t attract_state();
// Mode 0x2's overlay, the credits picture and the pop-up timing.
GfxCommand *draw_attract_overlays(GfxCommand *p, GfxFrame *frame);
// The mode pictures (or the attract closing in mode 0x2); adds its commands
// to *length.
GfxCommand *draw_mode_overlay(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t *length);
// By the mode requested: the pictures loaded, their state set.
void load_mode_pictures();
// The demo's blend start: its opening length in frames.
uint32_t demo_blend_start();

// Tests: everything cleared.
void outcome_reset();
