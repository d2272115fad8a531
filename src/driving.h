// Steering and speed: the shared steps with which every digger module turns
// the controller into motion (the stick turns the facing heading, the speed
// bands accelerate and brake, the travel heading lags while sliding, slopes
// and rolling friction slow, the position advances along the travel
// heading), and the response to a collision (the deflection window turns
// and slows the digger). Headings are 12-bit (4096 a turn); speeds are 1/32
// units a frame.
#pragma once

#include <cstdint>

struct DiggerState;

// The steps' memory across frames.
struct Driving {
    int16_t lastSpeed;      // the speed the last speed update left
    uint8_t skidCounter;
    float skidPitch;
    uint8_t wideViewLevel;  // set by set_level_field_of_view before the level's set-up
    uint8_t pushing;        // the digger pushes an explosive object this frame
};
extern Driving driving;
// Level start: all zero but the wide-view flag, which the level's camera
// set-up wrote before (the spawns read it).
void driving_reset();

// Turns heading by |stickX| x rate / 80 (left for a negative stick); the
// locked turn uses 200 (100 slow), a wide-view level two thirds of rate, the
// snap mode the target heading. Publishes the rate and the heading; returns
// the turn.
int32_t steer_digger(int32_t rate, uint16_t *heading);

// The state's speed by the throttle through its speed bands, with traction
// 0-4 from the mode and the airborne bytes; Z brakes by brake_step. Writes
// the traction.
void update_speed(DiggerState *state, int32_t traction_mode, int32_t brake_step, int32_t *out_traction);

// steer_digger on the state's heading, then update_speed; returns the turn.
int32_t steer_and_update_speed(DiggerState *state, int32_t traction_mode, int32_t brake_step, int32_t turn_rate,
                               int32_t *out_traction);

// L or R held as the throttle: the band step four times, -6 without a band.
void update_speed_triggers(DiggerState *state);

// The trail heading follows heading at rate x surfaceAverage / speed a
// frame; the digger slides while the two are more than 341 apart (the skid
// sound every seventh frame when skid_sound is set).
void turn_digger(int32_t follow_rate, DiggerState *state, int32_t skid_sound);

// The height change of point 0 per unit of speed while grounded and moving;
// else the previous slope.
float slope_factor(const DiggerState *state, float previous);

// Clamps the speed to one and a half times the outer bands (clamp set),
// then (all points grounded) the slope and the kind's rolling friction.
// Returns 1 while airborne, else the new speed (0 when Z holds a stopped
// digger).
int32_t apply_slope_and_friction(DiggerState *state, int32_t clamp, int32_t kind, float slope_length);

// Moves (x, z) by the speed along heading, shortened by the slope.
void advance_along_heading(uint16_t heading, int16_t speed, int32_t *x, int32_t *z, float slope);

// With the stick's y at 0 the speed moves toward 0 by 8.
void coast_to_stop(DiggerState *state);

// Whether the speed lies within margin of the usable top (or the reverse
// bottom).
int32_t near_top_speed(int32_t margin, const DiggerState *state);

// On a wide-view level every band's bounds are doubled.
void double_gear_rows(DiggerState *state);

// The travel heading after a hit: heading b when the shrunk window holds it,
// else travel a when it does, else the nearer shrunk edge (or the window's
// middle); the turn is factor x |speed| toward b.
uint16_t deflect_heading(uint16_t a, uint16_t b, float factor, const DiggerState *state, int32_t *turn);

// A travel heading more than 1024 off the facing turns half round with the
// speed's sign and the deflection window.
void reverse_if_backwards(DiggerState *state);

// The facing turns by turn toward the travel heading, never past it.
void turn_heading_toward_travel(int32_t turn, DiggerState *state);

// While the mode's frames run: the direction sign kept, the speed 3 closer
// to 0 but not inside floor.
void slow_after_hit(int32_t floor, DiggerState *state);

// A blocked digger's rebound: the speed raised to at least floor away from 0
// (0 counts as forward), then turned round and halved.
int16_t rebound_speed(int16_t speed, int32_t floor);

// The travel heading held at the deflected heading (turned half round when
// the speed's sign changed since the hit).
void hold_deflected_heading(const uint16_t *deflected, DiggerState *state);

// The middle of the deflection window.
uint16_t get_deflection_heading();

// The hit's whole response: collided set, the collision's response, the
// reversal, the deflected heading to travel and trail (kept in *deflected),
// the facing turned and the speed slowed. Without a hit collided is cleared.
void respond_to_collision(DiggerState *state, float factor, uint8_t *collided, uint16_t *deflected);
// The same steps for a hit the caller has found, without the flags. With
// head_on given, it tells whether the travel heading turned half round lay
// within 400 of the window's middle (after the collision's response).
void respond_to_hit(DiggerState *state, float factor, uint16_t *deflected, uint8_t *head_on = nullptr);
