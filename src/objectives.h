// Objectives and counters: the objective clock of every level kind but the
// main one, its introduction pop-up and countdown, the counters that raise
// the win and fail requests, the lap course, the start light with its turbo
// start, the HUD texts drawn from them, and a few per-level set-up values.
// Main game thread only.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct GfxFrame;

constexpr int OBJECTIVE_LAPS = 16;     // lap texts kept (the row's count is clamped to it)
constexpr int START_LIGHT_PICTURES = 5;
constexpr uint32_t START_LIGHT_PICTURE_BYTES = 64 * 64 * 2;

struct ObjectivesState {
    int32_t lastSecond;           // the introduction's last announced second
    uint16_t remainingTime;       // tenths; frozen once the level is won or failed
    int16_t countdownSecond;      // the whole second last sounded
    char hudTimeText[8];
    uint8_t lapCount, lapCrossing, previousBox, currentBox;
    uint16_t lapTimes[OBJECTIVE_LAPS];
    uint16_t bestLap;
    uint8_t bestLapIndex;
    char lapTexts[OBJECTIVE_LAPS][20];
    char counterText[24];
    int16_t counterOffset;
    uint8_t counterSprite;        // sprite slot (SPRITE_NONE without one)
    const char *counterName;
    char objectiveLine[49];
    char timeLine[32];
    char lapsLeftText[24];
    // Start light.
    uint8_t lightState;           // 0 off, 1-5
    uint8_t lightPicture;         // 1-5
    uint8_t lightPrevious;
    int16_t lightSlide;
    uint8_t earlyPress, turbo, turboGranted;
    uint32_t turboFrame;
    uint8_t *lightPictures[START_LIGHT_PICTURES];
    // Per-level set-up values.
    float fieldOfView;
    int32_t object254Start[3];
    uint8_t rampFlag;
    int32_t ramp[4];
};
extern ObjectivesState objectives;

// The retrace count at setup_objectives.
extern uint32_t objectiveStart;

// Level set-up values: 80 degrees and the driving's wide view on levels 40, 43-46,
// else 45 degrees; object 254's start (row x 32); level 13's ramp for kind 7.
void set_level_field_of_view(int32_t level);
float level_field_of_view();
void set_object254_start(int32_t level);
void set_level_ramp(int32_t level);
// The chase camera's per-level values: the fixed eye of levels 24, 39, 41
// and 51 (whole units x 65536) with its flag, and the row's pull-back (the
// camera's lift): flag, maximum x 32, step, radius x 32.
void set_level_camera(int32_t level);

// Level start (initlevel): the camera's values, the clock, the counter, the
// start light.
void setup_objectives(int32_t level);
// The introduction (mode 0x2000): the objective pop-up, its sounds, then
// play begins between 240 and 299 retraces after set-up on the paused parity.
void update_objective_text();
// Once per unpaused level frame of the timed kinds: clock, countdown,
// outcome and the kind's counter.
void check_objectives();
// The countdown's sound for a remaining time (tenths): in the last 9.9
// seconds 163 - whole seconds, once per second; else 0.
int32_t countdown_sound(uint16_t remaining);
// The kinds' counters (each may raise the win or the fail request).
void update_lap_boxes();
void update_building_counter();
void update_path_counter();
void update_damage_counter();
void update_rdu_counter();
// The lap box (0-3) of a point in whole units inside the row's lap area.
int32_t lap_box(int32_t x, int32_t z, const uint16_t area[4]);
// Level end: on a lap level with more than one lap, the limit less the
// finished laps (a result above 59999 is 0); otherwise remainingTime.
uint32_t compute_remaining_time();

// The objectives HUD: lap lines or the counter, the time, the start light
// and the counter's sprite.
GfxCommand *draw_objectives_hud(GfxCommand *p, GfxFrame *frame);
// The start light's step and its eight strips.
GfxCommand *draw_start_light(GfxCommand *p);
// Replay: grants the turbo at the recorded frame.
void check_replay_turbo();
// The start light's state (0 off): the HUD stays faded while it runs.
int32_t turbo_meter_state();
// Whether the start light granted the turbo start (the vehicles read it).
int32_t start_turbo_granted();

// The objective line and the time line ("%d MINUTE%c %d SECONDS") of a
// limit in tenths.
void format_time_line(char *out, uint32_t size, uint32_t limit);
// Whether minX <= x < maxX and minY <= y < maxY.
int32_t point_in_rect(int16_t x, int16_t y, int16_t min_x, int16_t min_y, int16_t max_x, int16_t max_y);

// Tests and mode reset: everything back to zero, no pictures.
void objectives_reset();
