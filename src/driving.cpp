// Steering and speed (see driving.h).
#include "src/driving.h"

#include "port/host/engine.h"
#include "port/sdk/libc.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"

#include <cstdlib>
#include <cstring>

// Turns stick, triggers and hits into a digger's heading, speed and position, as separate steps
// for callers to chain. Steering sets the facing heading, the gearRow bands of the state drive the
// speed, and the travel heading trails the facing while the digger slides; slope and friction then
// correct the speed with which the position advances. A hit takes another path: the collision's
// deflection window picks a new travel heading, and facing and speed follow it. DiggerState
// carries the motion, while this object keeps the few values that outlive a step.
Driving driving;

namespace {

// Turn-rate overrides after a hit: level, rate, frames (one row).
struct TurnOverride {
    int32_t level, rate, frames;
};
constexpr TurnOverride kTurnOverrides[] = {{11, 46000, 5}};
constexpr uint32_t kOverrideHitAge = 10;

// Rolling friction by kind (kinds 0-16; above: 1).
constexpr uint8_t kFriction[] = {3, 1, 3, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 3};
constexpr int32_t kFrictionKinds = sizeof kFriction / sizeof kFriction[0];

constexpr int32_t kFullStick = 80;
constexpr int32_t kLockedRate = 200;
constexpr int32_t kLockedRateSlow = 100;
constexpr int32_t kSlideAngle = 341;
constexpr int32_t kSkidEvery = 6;
constexpr int16_t kSkidSound = 10;
constexpr int16_t kPitchParam = 16;
constexpr int32_t kNoBandStep = 6;
constexpr int32_t kCoastStep = 8;
constexpr int32_t kWindowShrink = 120;
constexpr int32_t kHitSlow = 3;
// A hit is head-on when the way back lies this close to the window's middle.
constexpr int32_t kHeadOnWindow = 400;
constexpr int32_t kPushFreeLevel = 34;

int32_t wrap4096(int32_t a)
{
    return a & 4095;
}

// The shorter distance between two headings (0-2048).
int32_t heading_gap(int32_t a, int32_t b)
{
    int32_t d = std::abs(a - b);
    return d > 2048 ? 4096 - d : d;
}

bool grounded(const uint8_t *airborne, int i)
{
    return airborne[i] == 0;
}

// Weights the three contact points so that a fully grounded digger gets 4 in every mode;
// update_speed multiplies the band step by the result. Mode 4 ignores contact and so gives full
// traction in the air too.
int32_t traction(int32_t mode, const uint8_t *airborne)
{
    const int32_t g0 = grounded(airborne, 0), g1 = grounded(airborne, 1), g2 = grounded(airborne, 2);
    switch (mode) {
    case 0:
        return 2 * g0 + 2 * g1;
    case 1:
        return 4 * g2;
    case 2:
        return g0 + g1 + 2 * g2;
    case 4:
        return 4;
    default:
        return (g0 || g1) ? 4 : 4 * g2;
    }
}

// The usable bands: five on ordinary ground (an average of 0 counts as 1),
// fewer on rougher ground and while pushing; never negative.
int32_t band_count(const DiggerState *state)
{
    const int32_t average = state->surfaceAverage <= 1 ? 1 : state->surfaceAverage;
    // An average of 2 also gives five bands, 4 gives three and 7 gives none. The fast rows go
    // first, since band_step scans from row 0.
    int32_t count = average == 1 ? 5 : 7 - average;
    if (driving.pushing)
        count -= 2;
    return count < 0 ? 0 : (count > 5 ? 5 : count);
}

// The step of the first usable band holding speed; -1 when none does.
int32_t band_step(int32_t speed, const int16_t (*gear)[3], const DiggerState *state)
{
    const int32_t count = band_count(state);
    for (int32_t i = 0; i < count; i++) {
        if (gear[i][0] <= speed && speed <= gear[i][1])
            return gear[i][2];
    }
    return -1;
}

// Whether travel lies in the facing's window [heading - 1024, heading +
// 1024] or in that window moved by 4095 either way, as the game wraps it.
bool within_quarter_turn(int32_t travel, int32_t heading)
{
    return (travel >= heading - 1024 && travel <= heading + 1024) || travel >= heading + 3071 ||
           travel <= heading - 3071;
}

bool pushed_kind()
{
    return currentDigger == 11 || currentDigger == 17 || currentDigger == 18;
}

int16_t toward_zero(int32_t speed, int32_t step)
{
    if (speed > 0)
        return (int16_t)(speed > step ? speed - step : 0);
    return (int16_t)(-speed > step ? speed + step : 0);
}

} // namespace

void driving_reset()
{
    const uint8_t wide = driving.wideViewLevel;
    driving = Driving{};
    driving.wideViewLevel = wide;
}

// The overrides apply in order: the wide-view cut, then the in-place rate, which replaces it
// whole, and last the snap heading. The returned turn is still the stick's, even when the heading
// was snapped.
int32_t steer_digger(int32_t rate, uint16_t *heading)
{
    if (driving.wideViewLevel)
        rate = rate + rate / -3;
    if (turnInPlace)
        rate = turnInPlaceSlow ? kLockedRateSlow : kLockedRate;
    publishedTurnRate = (int16_t)rate;
    const int32_t stick = padStickX;
    const int32_t turn = std::abs(stick) * rate / kFullStick;
    if (stick < 0)
        *heading = (uint16_t)wrap4096(*heading + turn);
    else if (stick > 0)
        *heading = (uint16_t)wrap4096(*heading - turn);
    if (exactHeadingMode && !vehicleChanged)
        *heading = exactHeading;
    publishedHeading = *heading;
    return turn;
}

void update_speed(DiggerState *state, int32_t traction_mode, int32_t brake_step, int32_t *out_traction)
{
    if (holdZ) {
        // Tests the speed the last update left: a digger that had stopped is not braked here even
        // if something has moved it since, but its new speed is recorded for the next frame.
        if (driving.lastSpeed != 0)
            state->speed = toward_zero(state->speed, brake_step);
        driving.lastSpeed = state->speed;
        // Leaves before *out_traction is written, so the caller's value stays.
        return;
    }
    int16_t gear[5][3];
    game::memcpy(gear, state->gearRow, sizeof gear);
    int32_t s = state->speed;
    if (driving.pushing && levelno != kPushFreeLevel && !pushed_kind()) {
        if (s < 0 && s < (gear[0][0] >> 1))
            s = gear[0][0] >> 1;
        else if (s > 0 && s > (gear[4][1] >> 1))
            s = gear[4][1] >> 1;
    }
    uint8_t airborne[3];
    game::memcpy(airborne, state->airborne, sizeof airborne);
    const int32_t t = traction(traction_mode, airborne);
    const int32_t stick = padStickY;
    if (stick > 0) {
        if (s < 0) {
            s += brake_step;
        } else if (s <= gear[4][1] * stick / kFullStick) {
            // The limit scales with the stick: a top of 200 at stick 40 accelerates up to 100, and
            // above that the speed is left alone. Within the limit, a speed without a usable band
            // loses 6 a frame.
            const int32_t step = band_step(s, gear, state);
            s += step > 0 ? t * step : -kNoBandStep;
        }
    } else if (stick < 0) {
        if (s > 0) {
            s -= brake_step;
        } else if (s >= gear[0][0] * stick / -kFullStick) {
            // A lowest bound of -100 at stick -40 gives a limit of -50. Without a band the reverse
            // speed holds.
            const int32_t step = band_step(s, gear, state);
            s -= step > 0 ? t * step : 0;
        }
    }
    state->speed = (int16_t)s;
    driving.lastSpeed = state->speed;
    *out_traction = t;
}

int32_t steer_and_update_speed(DiggerState *state, int32_t traction_mode, int32_t brake_step, int32_t turn_rate,
                               int32_t *out_traction)
{
    uint16_t heading = state->heading;
    const int32_t turn = steer_digger(turn_rate, &heading);
    state->heading = heading;
    update_speed(state, traction_mode, brake_step, out_traction);
    return turn;
}

void update_speed_triggers(DiggerState *state)
{
    if (!holdL && !holdR)
        return;
    int16_t gear[5][3];
    game::memcpy(gear, state->gearRow, sizeof gear);
    const int32_t step = band_step(state->speed, gear, state);
    // Backwards the band step is added once, which works against the motion. Traction is not
    // consulted, so the triggers also act with points airborne.
    if (state->speed < 0)
        state->speed = (int16_t)(state->speed + (step > 0 ? step : 0));
    else
        state->speed = (int16_t)(state->speed + (step > 0 ? 4 * step : -kNoBandStep));
}

void turn_digger(int32_t rate, DiggerState *state, int32_t skid_sound)
{
    const uint32_t age = unpausedFrameCount - collision.deflectionFrame;
    if (age <= kOverrideHitAge) {
        for (const TurnOverride &row : kTurnOverrides) {
            if (row.level == levelno && age < (uint32_t)row.frames)
                rate = row.rate;
        }
    }
    // Faster diggers follow more slowly, rougher ground makes them follow faster: rate 2000,
    // average 1 and speed 100 give 20 units a frame.
    if (state->speed != 0)
        rate = rate * state->surfaceAverage / state->speed;
    const int32_t step = std::abs(rate);
    int32_t trail = state->trailHeading, heading = state->heading;
    int32_t d = heading - trail;
    if (d > 2048)
        d -= 4096;
    else if (d < -2048)
        d += 4096;
    if (std::abs(d) <= step)
        trail = heading;
    else
        trail = wrap4096(trail + (d > 0 ? step : -step));
    state->trailHeading = (uint16_t)trail;
    if (!state->sliding) {
        // Up to this gap travel is locked to the facing. Once past it the slide lasts until the
        // trail equals the heading, not just until the gap falls under 341 again.
        if (heading_gap(trail, heading) <= kSlideAngle) {
            state->travelHeading = state->heading;
            return;
        }
        state->sliding = 1;
    }
    // The counter moves only while the sound is asked for; six frames pass silently and the
    // seventh plays.
    if (skid_sound && driving.skidCounter++ >= kSkidEvery) {
        driving.skidCounter = 0;
        driving.skidPitch = (float)std::abs(state->speed) * 0.0025f + 0.5f;
        SoundState *skid = play_sound(effectsBank, kSkidSound, nullptr);
        if (skid) {
            int32_t bits;
            // The parameter is passed as an integer, so the float's bits are copied unconverted.
            game::memcpy(&bits, &driving.skidPitch, sizeof bits);
            set_sound_param(skid, kPitchParam, bits);
        }
    }
    state->travelHeading = state->trailHeading;
    if (state->trailHeading == state->heading)
        state->sliding = 0;
}

float slope_factor(const DiggerState *state, float previous)
{
    if (state->airborne[0] || state->airborne[1] || state->airborne[2] || state->speed == 0)
        return previous;
    return (float)(state->pointHeight[0][0] - state->pointHeight[0][1]) / (float)state->speed;
}

int32_t apply_slope_and_friction(DiggerState *state, int32_t clamp, int32_t kind, float slope_length)
{
    // Otherwise the slope would set a digger held on a hill rolling again.
    if (holdZ && state->speed == 0)
        return 0;
    int32_t s = state->speed;
    if (clamp) {
        const int32_t low = state->gearRow[0][0] + (state->gearRow[0][0] >> 1);
        const int32_t high = state->gearRow[4][1] + (state->gearRow[4][1] >> 1);
        s = s < low ? low : (s > high ? high : s);
        state->speed = (int16_t)s;
    }
    // The clamp has already been applied; 1 is a marker here, not a speed.
    if (state->airborne[0] || state->airborne[1] || state->airborne[2])
        return 1;
    const int32_t a = state->pointHeight[1][0] - state->pointHeight[2][0];
    const int32_t b = state->pointHeight[0][0] - state->pointHeight[2][0];
    // Takes the larger of the rises from point 2 to points 1 and 0. A positive rise lowers the
    // signed speed, so reversing downhill gains speed.
    const int32_t dh = std::abs(a) > std::abs(b) ? a : b;
    int32_t n = s + engine_round_f2i((float)dh / slope_length * -4.0f);
    const int32_t f = (kind >= 0 && kind < kFrictionKinds) ? kFriction[kind] : 1;
    n = n < 0 ? (n + f < 0 ? n + f : 0) : (n - f > 0 ? n - f : 0);
    state->speed = (int16_t)n;
    return n;
}

void advance_along_heading(uint16_t heading, int16_t speed, int32_t *x, int32_t *z, float slope)
{
    const float e = slope < 0.0f ? -slope : slope;
    // The branches meet at e = 1, where both halve the distance; a slope of 0.5 leaves three
    // quarters and 2 leaves one quarter.
    const float distance = e >= 1.0f ? (float)speed / (2.0f * e) : (float)speed * (1.0f - e / 2.0f);
    const int32_t d = speed == 0 ? 0 : engine_round_f2i(distance);
    const uint16_t r = heading & 1023;
    const int32_t s = (int32_t)((uint32_t)sin12(r) * (uint32_t)d) >> 16;
    const int32_t c = (int32_t)((uint32_t)cos12(r) * (uint32_t)d) >> 16;
    // The sine and cosine cover one quarter turn, so the quadrant chooses axes and signs: heading
    // 0 moves along +z, 1024 along +x.
    switch ((heading & 4095) >> 10) {
    case 0:
        *x += s, *z += c;
        break;
    case 1:
        *x += c, *z -= s;
        break;
    case 2:
        *x -= s, *z -= c;
        break;
    default:
        *x -= c, *z += s;
        break;
    }
}

void coast_to_stop(DiggerState *state)
{
    if (padStickY == 0)
        state->speed = toward_zero(state->speed, kCoastStep);
}

int32_t near_top_speed(int32_t margin, const DiggerState *state)
{
    int32_t top;
    if (state->speed < 0) {
        top = state->gearRow[0][0];
    } else {
        // Matches the last band that band_count leaves without pushing: average 2 picks row 4,
        // average 4 picks row 2.
        const int32_t average = state->surfaceAverage <= 2 ? 2 : state->surfaceAverage;
        const int32_t row = average >= 6 ? 0 : 6 - average;
        top = state->gearRow[row][1];
    }
    return std::abs(top - state->speed) < margin;
}

void double_gear_rows(DiggerState *state)
{
    if (!driving.wideViewLevel)
        return;
    // Changes the state's own rows, so a second call would double them again. The step column
    // stays as it is.
    for (int i = 0; i < 5; i++) {
        state->gearRow[i][0] = (int16_t)(state->gearRow[i][0] * 2);
        state->gearRow[i][1] = (int16_t)(state->gearRow[i][1] * 2);
    }
}

uint16_t deflect_heading(uint16_t travel, uint16_t facing, float factor, const DiggerState *state, int32_t *turn)
{
    const int32_t lo = collision.deflectionLow, hi = collision.deflectionHigh, b = facing;
    int32_t a = travel;
    bool keep = false;
    if (hi < lo) {
        // Both edges move in by 120 with wrap: hi 50 becomes 4026, lo 4000 becomes 24.
        const int32_t l = hi < kWindowShrink ? hi + 3976 : hi - kWindowShrink;
        const int32_t m = lo >= 3976 ? lo - 3976 : lo + kWindowShrink;
        if (l < m) {
            if (b >= m || b <= l) {
                *turn = 0;
                return facing;
            }
            keep = a >= m || a <= l;
        }
    } else {
        const int32_t g = lo + kWindowShrink, h = hi - kWindowShrink;
        if (g < h && g <= b && b <= h) {
            *turn = 0;
            return facing;
        }
        keep = g < h && g <= a && a <= h;
    }
    if (!keep) {
        auto fold = [](int32_t d) { return d <= 2048 ? d : 4095 - d; };
        if (fold(std::abs(a - hi)) < fold(std::abs(a - lo)))
            a = hi < kWindowShrink ? hi + 3975 : hi - kWindowShrink;
        else
            a = lo > 3975 ? lo - 3975 : lo + kWindowShrink;
        // In a window narrower than 120 the shrunk edge overshoots the other side, so the middle
        // is taken: 1000 to 1080 gives 1040.
        if (hi < lo && lo > a && a > hi) {
            a = lo + ((hi - lo + 4095) >> 1);
            if (a >= 4096)
                a -= 4095;
        } else if (hi >= lo && (a < lo || a > hi)) {
            a = (lo + hi) >> 1;
        }
    }
    // The sign leads the facing b the shorter way to a: a 100 and b 300 give -m, as do a 4000 and
    // b 100.
    const int32_t m = engine_round_f2i(factor * (float)std::abs(state->speed));
    *turn = ((a < b && std::abs(a - b) <= 2048) || (a >= b && a - b > 2048)) ? -m : m;
    return (uint16_t)a;
}

void reverse_if_backwards(DiggerState *state)
{
    if (within_quarter_turn(state->travelHeading, state->heading))
        return;
    const int32_t t = state->travelHeading;
    // The half turn and the negated speed cancel, so the motion stays the same to within a unit of
    // heading. The window turns along because deflect_heading next compares it with the new travel
    // heading.
    state->travelHeading = (uint16_t)(t < 2048 ? t + 2048 : t - 2047);
    state->speed = (int16_t)-state->speed;
    const int32_t lo = collision.deflectionLow, hi = collision.deflectionHigh;
    collision.deflectionLow = (uint16_t)(lo < 2048 ? lo + 2047 : (lo < 6144 ? lo - 2048 : lo - 6143));
    collision.deflectionHigh = (uint16_t)(hi < 2048 ? hi + 2048 : hi - 2047);
}

void turn_heading_toward_travel(int32_t turn, DiggerState *state)
{
    const int32_t heading = state->heading, travel = state->travelHeading;
    if (heading == travel)
        return;
    int32_t c = heading + turn;
    if (c < 0)
        c += 4095;
    else if (c > 4095)
        c -= 4095;
    int32_t d = travel - heading;
    if (d > 2048)
        d -= 4096;
    else if (d < -2048)
        d += 4096;
    // A turn that would reach or pass the travel heading lands on it: from 100 toward 130, a turn
    // of 50 gives 130.
    const bool passes = (turn > 0 && d > 0 && turn >= d) || (turn < 0 && d < 0 && turn <= d);
    state->heading = (uint16_t)(passes ? travel : c);
}

void slow_after_hit(int32_t floor, DiggerState *state)
{
    if (modeFrameCount == 0)
        return;
    const int32_t s = state->speed;
    // Recorded before the speed changes, for hold_deflected_heading to compare with later; both
    // count a speed of 0 as -1.
    state->directionSign = s > 0 ? 1 : -1;
    if (s >= 0)
        state->speed = (int16_t)(s - kHitSlow > floor ? s - kHitSlow : floor);
    else
        state->speed = (int16_t)(s + kHitSlow < -floor ? s + kHitSlow : -floor);
}

int16_t rebound_speed(int16_t speed, int32_t floor)
{
    // Speed 5 with floor 20 gives -10; -30 gives 15.
    int32_t v = speed;
    if (v >= 0 && v < floor)
        v = floor;
    else if (v < 0 && v > -floor)
        v = -floor;
    return (int16_t)(-v >> 1);
}

void hold_deflected_heading(const uint16_t *deflected, DiggerState *state)
{
    const int32_t sign = state->speed > 0 ? 1 : -1;
    const int32_t d = *deflected;
    // When the sign has changed since the hit, the half turn cancels it and the digger keeps
    // moving the way the hit sent it.
    state->travelHeading = (uint16_t)(sign == state->directionSign ? d : (d < 2048 ? d + 2047 : d - 2048));
}

uint16_t get_deflection_heading()
{
    const int32_t lo = collision.deflectionLow, hi = collision.deflectionHigh;
    if (hi >= lo)
        return (uint16_t)((lo + hi) >> 1);
    // With lo 4000 and hi 200, half of 295 is 147, and 4147 wraps to 52.
    int32_t c = lo + ((hi - lo + 4095) >> 1);
    if (c >= 4096)
        c -= 4095;
    return (uint16_t)c;
}

void respond_to_collision(DiggerState *state, float factor, uint8_t *collided, uint16_t *deflected)
{
    if (!collision.narrowed) {
        *collided = 0;
        return;
    }
    *collided = 1;
    respond_to_hit(state, factor, deflected);
}

void respond_to_hit(DiggerState *state, float factor, uint16_t *deflected, uint8_t *head_on)
{
    int32_t turn = 0;
    collision_response(state);
    // Measured before reverse_if_backwards, which may turn both the travel heading and the window.
    if (head_on) {
        const int32_t t = state->travelHeading;
        const int32_t back = t < 2048 ? t + 2048 : t - 2048;
        int32_t d = std::abs(back - (int32_t)get_deflection_heading());
        if (d > 2048)
            d = 4095 - d;
        *head_on = d <= kHeadOnWindow;
    }
    reverse_if_backwards(state);
    *deflected = deflect_heading(state->travelHeading, state->heading, factor, state, &turn);
    state->travelHeading = *deflected;
    // The trail is set too, or a running slide in turn_digger would put the travel heading back on
    // the old trail.
    state->trailHeading = *deflected;
    turn_heading_toward_travel(turn, state);
    // Comes last, so the sign it records is the one after any reversal.
    slow_after_hit(0, state);
}
