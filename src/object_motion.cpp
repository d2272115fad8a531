/*
 * Displaces a placed object for one frame and queues the matrix that draws it.
 * move_animated_object unpacks the object's state bytes, lets the case for its type fill a motion
 * matrix and a displacement, then adds the base position, converts the matrix to fixed point and
 * writes the state back. The displacement also gives the position returned in now, which the
 * corridor runner reads as its starting place in the next call, so the caller has to keep both
 * between frames. A pause holds the steps, but the matrix is still built and queued.
 */
#include "src/object_motion.h"

#include "port/host/replay.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/building_draw.h"
#include "src/digger_modules.h"
#include "src/level_effects.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/utils2.h"
#include "src/water.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// A path point: position (whole units, relative to the object) and angles
// (degrees).
struct PathPoint {
    int16_t x, y, z, ax, ay, az;
};

// count includes the closing point, so a path has count - 1 segments. Speed 20 spends 50 frames on
// a segment (phases 0 to 980), speed 30 spends 34 (0 to 990).
struct MotionPath {
    PathPoint points[10];
    int32_t count;
    float tension;
    uint8_t speed;      // phase units a frame
    uint8_t onWater;    // the height comes from the water surface
};

constexpr MotionPath kPaths[] = {
    {{{-260, 0, 340, 0, 0, 0}, {-400, 0, -400, 0, 0, 0}, {300, 0, -460, 0, 0, 0}, {600, 0, -40, 0, 0, 0},
      {280, 0, 440, 0, 0, 0}, {-260, 0, 340, 0, 0, 0}},
     6, 0.5f, 20, 1},
    {{{0, 0, 0, 0, 0, 0}, {-400, 0, -700, 0, 0, 0}, {300, 0, -760, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
      {-400, 0, 700, 0, 0, 0}, {300, 0, 700, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
     7, 0.5f, 20, 1},
    {{{0, 0, 0, 0, 0, 0}, {0, 0, -100, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 600, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
     5, 0.5f, 50, 0},
    {{{0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {-600, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
     5, 0.5f, 50, 0},
    {{{0, -7, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 0}, {0, -7, 0, 0, 0, -3}, {0, 0, 0, 0, 0, 0}, {0, -7, 0, 0, 0, 3}},
     5, 0.5f, 30, 0},
    {{{0, -7, 0, 3, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, -7, 0, -3, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, -7, 0, 3, 0, 0}},
     5, 0.5f, 30, 0},
    {{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 90, 0}, {0, 0, 0, 0, 180, 0}, {0, 0, 0, 0, 270, 0}, {0, 0, 0, 0, 0, 0}},
     5, 0.5f, 30, 0},
    {{{0, 0, 0, 0, 0, 0}, {300, 0, 0, 0, 0, 0}, {300, 0, 0, 0, 180, 0}, {0, 0, 0, 0, 180, 0},
      {-300, 0, 0, 0, 180, 0}, {-300, 0, 0, 0, 0, 0}},
     5, 0.5f, 50, 0},
};
constexpr int32_t kPathCount = (int32_t)std::size(kPaths);

enum MotionType { MOTION_BOB = 1, MOTION_ORBIT = 2, MOTION_SPLINE = 3, MOTION_RUNNER = 4, MOTION_TURN = 5 };
enum Direction { DIR_PZ = 1, DIR_NZ = 2, DIR_PX = 4, DIR_NX = 8 };

constexpr float kBobRate = 5.0f;
constexpr float kOrbitRadius = 90.0f;
constexpr float kOrbitAxis[3] = {0.2f, 0.7f, 0.1f};
constexpr int32_t kPhaseEnd = 999;
constexpr float kPhaseScale = 1000.0f;
constexpr int32_t kWaypointReach = 5;
constexpr int32_t kTurnStep = 10;
// Lies between 10 and 11 degrees: a difference of 10 is 1820 and snaps, one of 11 is 2002 and
// still steps.
constexpr int32_t kTurnSnap = 1999;      // 65536ths of a turn
constexpr int32_t kBlinkLow = 7;
constexpr float kBlinkAway = 20000.0f;
constexpr int32_t kTurnEnd = 90;
constexpr int16_t kRunnerSound = 207;

// The last fallback is the direction's own reverse, so going straight against the wish comes last.
struct DirectionRule {
    uint8_t direction;
    int32_t heading;      // degrees
    int32_t sx, sz;       // the step's signs
    uint8_t fallback[3];  // tried in order when the direction is closed
};
constexpr DirectionRule kDirections[] = {
    {DIR_PZ, 270, 0, 1, {DIR_PX, DIR_NX, DIR_NZ}},
    {DIR_NZ, 90, 0, -1, {DIR_NX, DIR_PX, DIR_PZ}},
    {DIR_PX, 0, 1, 0, {DIR_PZ, DIR_NZ, DIR_NX}},
    {DIR_NX, 180, -1, 0, {DIR_NZ, DIR_PZ, DIR_PX}},
};

const DirectionRule *rule_of(int32_t direction)
{
    for (const DirectionRule &r : kDirections)
        if (r.direction == direction)
            return &r;
    return nullptr;
}

int32_t reverse_of(int32_t direction)
{
    switch (direction) {
    case DIR_PZ: return DIR_NZ;
    case DIR_NZ: return DIR_PZ;
    case DIR_PX: return DIR_NX;
    case DIR_NX: return DIR_PX;
    default: return 0;
    }
}

// Indices wrap over the closed path's first count - 1 points.
int32_t wrap_point(int32_t i, int32_t count)
{
    // Point count - 1 is never indexed; point 0 takes its place. Adding n lifts a negative
    // remainder: with count 7, index -1 gives (-1 + 6) % 6 = 5.
    const int32_t n = count - 1;
    return ((i % n) + n) % n;
}

// value = c3 t^3 + c2 t^2 + c1 t + p1, each coefficient truncated.
int32_t cardinal(float s, float p0, float p1, float p2, float p3, float t)
{
    // t = 0 gives p1 and t towards 1 nears p2; p0 and p3 only shape the slopes. Path 2 at segment
    // 0 has the z values 600, 0, -100, 0: with s = 0.5 the coefficients are -150, 400 and -350,
    // and t = 0.5 gives -93.75, cut to -93.
    const int32_t c3 = (int32_t)(-s * p0 + (2.0f - s) * p1 + (s - 2.0f) * p2 + s * p3);
    const int32_t c2 = (int32_t)(2.0f * s * p0 + (s - 3.0f) * p1 + (3.0f - 2.0f * s) * p2 - s * p3);
    const int32_t c1 = (int32_t)(-s * p0 + s * p2);
    return (int32_t)((float)c3 * t * t * t + (float)c2 * t * t + (float)c1 * t + p1);
}

void translation(float m[4][4], float x, float y, float z)
{
    guTranslateF(m, x, y, z);
}

void then(float m[4][4], float next[4][4])
{
    float r[4][4];
    guMtxCatF(m, next, r);
    game::memcpy(m, r, sizeof r);
}

void push_both(Mtx *matrix, BuildingList *slot_a, BuildingList *slot_b)
{
    // The command holds the matrix's address, so the matrix must stay in place until the lists
    // have been drawn. A list without room is passed over while the other still gets its command.
    BuildingList *slots[2] = {slot_a, slot_b};
    for (BuildingList *slot : slots)
        if (slot->p + 1 < slot->end)
            *slot->p++ = GfxCommand{0x01040040, gfx_host_address(matrix)};
}

void rotate_about(float m[4][4], float degrees, float x, float y, float z)
{
    float r[4][4];
    guRotateF(r, degrees, x, y, z);
    then(m, r);
}

// The runner's new direction at a waypoint with open directions.
int32_t choose_direction(int32_t current, uint8_t open_dirs, int32_t cx, int32_t cz)
{
    // The runner heads for the player, but while the trigger timer runs both differences are
    // negated and it flees.
    int32_t e = (playerX >> 5) - cx, dz = (playerZ >> 5) - cz;
    if (triggerState.timer) {
        e = -e;
        dz = -dz;
    }
    const int32_t preferred = abs(e) >= abs(dz) ? (e <= 0 ? DIR_NX : DIR_PX) : (dz <= 0 ? DIR_NZ : DIR_PZ);
    // Going back is ruled out first. The third fallback is returned at the end without a test
    // against open.
    const int32_t open = open_dirs & ~reverse_of(current);
    if (open & preferred)
        return preferred;
    const DirectionRule *r = rule_of(preferred);
    for (int k = 0; k < 2; k++)
        if (open & r->fallback[k])
            return r->fallback[k];
    return r->fallback[2];
}

// The runner's place is not in its state: it is read from now as whole units from the base, moved
// by one step and handed back through d. The model turns gradually, so it may still be turning
// while the object already moves the new way.
void corridor_runner(MotionState *st, int32_t x, int32_t z, int32_t speed, const int32_t now[3], float m[4][4],
                     float d[3])
{
    if (triggerState.timer == 0 && triggerState.sound) {
        stop_sound(triggerState.sound);
        triggerState.sound = nullptr;
    }
    float dx = (float)((now[0] - x) / 32), dz = (float)((now[2] - z) / 32);
    if (!paused) {
        // Forgetting the waypoint as well lets one the runner is standing at choose again at once.
        if (triggerState.flag) {
            st->waypoint = -1;
            st->counter = reverse_of(st->counter);
        }
        const int32_t cx = now[0] >> 5, cz = now[2] >> 5;
        for (int32_t i = 0; i < MOTION_WAYPOINT_COUNT; i++) {
            const MotionWaypoint &w = motionWaypoints[i];
            // The square reaches from 4 units below the runner to 5 above, ten positions in all,
            // so a step of up to 10 units cannot jump over it.
            if (w.level != levelno || w.x <= cx - kWaypointReach || w.x > cx + kWaypointReach ||
                w.z <= cz - kWaypointReach || w.z > cz + kWaypointReach)
                continue;
            if (i != st->waypoint) {
                st->waypoint = i;
                st->counter = choose_direction(st->counter, w.open, cx, cz);
            }
            break;
        }
        const DirectionRule *r = rule_of(st->counter);
        if (r) {
            const int32_t step = triggerState.timer ? speed * 3 / 2 : speed;
            dx += (float)(r->sx * step);
            dz += (float)(r->sz * step);
            // The shorter way round, from -180 to 179. Heading 0 from angle 270 gives (-270 + 540)
            // % 360 - 180 = 90, so the angle climbs through 360 instead of running back.
            int32_t diff = ((r->heading - st->angle) % 360 + 540) % 360 - 180;
            if (abs(diff * 65536 / 360) > kTurnSnap) {
                st->angle = ((st->angle + (diff > 0 ? kTurnStep : -kTurnStep)) % 360 + 360) % 360;
            } else {
                st->angle = r->heading;
            }
        }
    }
    d[0] = dx;
    d[1] = 0.0f;
    d[2] = dz;
    rotate_about(m, (float)st->angle, 0.0f, 1.0f, 0.0f);
    float t[4][4];
    // For 7 of every 16 counter values the model is put far overhead, which makes it blink. d
    // keeps the true place, so now does not jump.
    if (triggerState.timer && (replay_read_counter(0, "func_802936AC") & 15) < kBlinkLow)
        translation(t, 0.0f, kBlinkAway, 0.0f);
    else
        translation(t, dx, 0.0f, dz);
    then(m, t);
}

} // namespace

void spline_path_point(int32_t row, int32_t segment, int32_t phase, int32_t out[3], int32_t angles[3])
{
    const MotionPath &path = kPaths[row];
    const float t = (float)phase / kPhaseScale;
    const PathPoint *p[4];
    for (int k = 0; k < 4; k++)
        p[k] = &path.points[wrap_point(segment - 1 + k, path.count)];
    const float s = path.tension;
    for (int axis = 0; axis < 3; axis++) {
        const int16_t PathPoint::*field = axis == 0 ? &PathPoint::x : axis == 1 ? &PathPoint::y : &PathPoint::z;
        out[axis] = cardinal(s, p[0]->*field, p[1]->*field, p[2]->*field, p[3]->*field, t);
    }
    for (int axis = 0; axis < 3; axis++) {
        const int16_t PathPoint::*field = axis == 0 ? &PathPoint::ax : axis == 1 ? &PathPoint::ay : &PathPoint::az;
        // Angles are brought near their predecessors before blending; path 6 goes from 270 back to
        // 0, and a plain blend would spin it backwards through 180.
        float a[4] = {(float)(p[0]->*field), (float)(p[1]->*field), (float)(p[2]->*field), (float)(p[3]->*field)};
        for (int k = 1; k < 4; k++)
            wrap_angle_near(a[k - 1], &a[k]);
        angles[axis] = cardinal(s, a[0], a[1], a[2], a[3], t);
    }
}

void move_animated_object(int32_t x, int32_t y, int32_t z, int32_t type, Mtx *matrix, uint8_t *state,
                          BuildingList *slot_a, BuildingList *slot_b, int32_t parameter, int32_t now[3])
{
    MotionState st;
    game::memcpy(&st, state, sizeof st);
    float m[4][4];
    guMtxIdentF(m);
    float d[3] = {0.0f, 0.0f, 0.0f};
    bool floating = false;
    switch (type) {
    case MOTION_BOB:
        if (!paused)
            st.counter++;
        d[1] = (float)(int32_t)((float)parameter * game::sinf((float)st.counter / kBobRate));
        translation(m, d[0], d[1], d[2]);
        break;
    case MOTION_ORBIT: {
        if (!paused)
            st.angle += parameter;
        float r[4][4];
        guRotateF(r, (float)st.angle, kOrbitAxis[0], kOrbitAxis[1], kOrbitAxis[2]);
        guMtxXFMF(r, kOrbitRadius, 0.0f, 0.0f, &d[0], &d[1], &d[2]);
        translation(m, d[0], d[1], d[2]);
        break;
    }
    case MOTION_SPLINE: {
        const int32_t row = parameter >= 0 && parameter < kPathCount ? parameter : 0;
        const MotionPath &path = kPaths[row];
        if (!paused) {
            st.counter += path.speed;
            // The overshoot is dropped, so a new segment starts at phase 0. With count 5 the
            // segments run 0 to 3 and then start over.
            if (st.counter > kPhaseEnd) {
                st.counter = 0;
                st.angle = st.angle >= path.count - 2 ? 0 : st.angle + 1;
            }
        }
        int32_t at[3], angles[3];
        spline_path_point(row, st.angle, st.counter, at, angles);
        if (path.onWater) {
            // The surface is an absolute height. This is why floating leaves y out of both the
            // base translation and now: it would be counted on top.
            int16_t surface = 0;
            get_water_height(x / 32 + at[0], z / 32 + at[2], &surface);
            at[1] = surface;
            floating = true;
        }
        for (int axis = 0; axis < 3; axis++)
            d[axis] = (float)at[axis];
        // The rotations come before the translation, so the object turns about its own origin
        // instead of swinging around the base.
        rotate_about(m, (float)angles[0], 1.0f, 0.0f, 0.0f);
        rotate_about(m, (float)angles[1], 0.0f, 1.0f, 0.0f);
        rotate_about(m, (float)angles[2], 0.0f, 0.0f, 1.0f);
        float t[4][4];
        translation(t, d[0], d[1], d[2]);
        then(m, t);
        break;
    }
    case MOTION_RUNNER:
        corridor_runner(&st, x, z, parameter, now, m, d);
        break;
    case MOTION_TURN:
        // The first call fixes the start time; once it has passed, the turn takes 90 unpaused
        // frames of one degree.
        if (!st.waypoint) {
            st.waypoint = 1;
            st.counter = parameter + (int32_t)replay_read_counter(0, "func_80294B64");
        }
        if (!paused && (int32_t)replay_read_counter(0, "func_80294B64") > st.counter && st.angle < kTurnEnd)
            st.angle++;
        rotate_about(m, (float)-st.angle, 0.0f, 1.0f, 0.0f);
        break;
    default:
        break;
    }
    float base[4][4];
    translation(base, (float)(x / 32), floating ? 0.0f : (float)(y / 32), (float)(z / 32));
    then(m, base);
    guMtxF2L(m, matrix);
    push_both(matrix, slot_a, slot_b);
    // Fractions of d are cut here, so now moves in steps of 32, while an orbit's matrix keeps
    // them.
    now[0] = x + (int32_t)d[0] * 32;
    now[1] = (floating ? 0 : y) + (int32_t)d[1] * 32;
    now[2] = z + (int32_t)d[2] * 32;
    game::memcpy(state, &st, sizeof st);
}
