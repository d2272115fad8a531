// The vehicles of kinds 1, 3, 4 and 5 (see vehicles.h).
#include "src/vehicles.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/blur.h"
#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/building_draw.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/driving.h"
#include "src/effects.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_effects.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/object_collision.h"
#include "src/objectives.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/start_boost.h"
#include "src/texture_lists.h"
#include "src/tracks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Drives four kinds of vehicle through one set of routines, with a row of constants per kind
// supplying most of the differences. A frame turns the pad into animations, boost and effects,
// moves the vehicle over the ground, poses its bones, places it, tests collisions and publishes
// its position as the player's. The collision flag and the pause after a rebound live in the
// vehicle's record, so a hit found late in one frame shapes the next. A vehicle must be spawned
// before it can be updated or entered, and spawning itself runs one frame without the controls.
Vehicles vehicles;

namespace {

// The constants of a kind's spawn and frame.
struct KindConstants {
    // The rows of kKinds fill these fields by position, so a field added or moved here must be
    // added or moved in all four rows too.
    int32_t kind;
    int16_t contact[3][2];
    int16_t mount[3][2];
    int16_t gear[5][3];
    int32_t scale;              // placement and collision spheres
    float shadowDistance;
    int16_t shadowHalfWidth, shadowHalfLength;
    float gravityFactor;
    uint8_t landingThreshold, bounceDivisor;
    uint8_t steerThenSpeed;     // steer_digger, then update_speed (kinds 3, 4)
    float turnAir, turnGround;  // the turn rate is speed / divisor (kind 4: the rates)
    int32_t brakeStep;
    float slopeLength;
    int32_t halfLength, halfWidth;
    float deflection;
    uint8_t secondList, effect, effectSize;
    int16_t threshold;
    int16_t engineSound;
    int16_t cameraDistance, cameraHeight;
    uint8_t keepBlur;           // registers for a blur copy
    uint8_t doubledGears;       // doubles its bands on wide-view levels
};

// Row order is fixed by constants(): kind 1 is row 0, and kinds 3, 4 and 5 are rows 1, 2 and 3.
constexpr KindConstants kKinds[4] = {
    {1, {{360, 360}, {-360, 360}, {360, -360}}, {{380, 380}, {-380, 380}, {380, -380}},
     {{-180, 0, 5}, {0, 60, 5}, {60, 100, 4}, {100, 180, 3}, {180, 220, 2}},
     vehicle_model_scale(1), 150.0f, 60, 60, 4.0f, 40, 3, 0,
     6.0f, 3.2f, 20, 720.0f, 720, 720, 0.18f, 0, 1, 7, 100, 54, 3400, 300, 0, 0},
    {3, {{304, 362}, {-304, 362}, {304, -362}}, {{320, 370}, {-320, 370}, {320, -370}},
     {{-180, 5, 2}, {0, 120, 4}, {120, 160, 5}, {160, 220, 2}, {220, 250, 2}},
     vehicle_model_scale(3), 80.0f, 31, 31, 4.0f, 60, 3, 1,
     11.0f, 2.5f, 20, 724.0f, 724, 608, 0.1f, 1, 1, 6, 100, 140, 3400, 1000, 0, 1},
    {4, {{200, 300}, {-200, 300}, {200, -300}}, {{300, 450}, {-300, 450}, {300, -450}},
     {{-180, 0, 6}, {0, 80, 6}, {80, 140, 4}, {140, 190, 2}, {190, 250, 2}},
     vehicle_model_scale(4), 150.0f, 50, 50, 2.0f, 110, 4, 1,
     22.0f, 75.0f, 20, 600.0f, 600, 400, 0.16f, 0, 1, 8, 120, 11, 3000, 1000, 0, 1},
    {5, {{360, 360}, {-360, 360}, {360, -360}}, {{380, 380}, {-380, 380}, {380, -380}},
     {{-120, 0, 2}, {0, 80, 6}, {80, 100, 4}, {100, 140, 2}, {140, 220, 2}},
     vehicle_model_scale(5), 100.0f, 45, 45, 2.0f, 60, 2, 0,
     6.0f, 2.6f, 8, 720.0f, 720, 720, 0.18f, 1, 1, 8, 100, 5, 3400, 300, 1, 1},
};

constexpr int32_t kTractionMode = 3;
constexpr uint16_t kForever = LOOP_FOREVER;
constexpr int32_t kRamOff = 0;
constexpr uint8_t kLevelKindNoBuildings = 64; // kind 5's building pass moves to its own pass there

// Kind 1.
constexpr int32_t kArmSlot = 5;
constexpr int32_t kAimSlot = 2;
constexpr int32_t kElevationSlot = 3;
constexpr int32_t kWheelSlot = 1;
constexpr uint8_t kShotCooldown = 10;
constexpr int16_t kArmSound = 55;
constexpr int16_t kAmmunitionPerBox = 10;
constexpr uint8_t kArmHitKinds[2] = {4, 5};
constexpr uint8_t kArmShakeFrames = 10;
constexpr int32_t kArmShakeStrength = 600;
constexpr int32_t kFollowKind1 = 18000;

// Kinds 3, 4, 5.
constexpr uint8_t kBlockedFrames = 5;
constexpr int32_t kReboundFloor = 80;
constexpr int32_t kKind4ForwardMin = 62, kKind4ForwardMax = 125;
constexpr int32_t kKind4BackMin = -90, kKind4BackMax = -45;
// The reserve must stay at least cost - 1: boosting needs fuel above 3, so taking 4 leaves 0 at
// the lowest and the unsigned byte never wraps.
constexpr int32_t kBoostCost = 4, kBoostReserve = 3, kBoostFull = 100;
constexpr int32_t kBoostStep = 40, kBoostCeiling = 400;
constexpr int32_t kCruise = 250, kCruiseFallFrom = 275, kCruiseFall = 25;
constexpr int16_t kBoostSound = 141;
constexpr int16_t kTrackFadeStart = 120, kTrackFadeStep = 8;
constexpr int32_t kTrackSegmentFrames = 3;
constexpr int16_t kKind4ExtraSound = 143;
constexpr int16_t kKind4StartSound = 10;
constexpr int16_t kKind4HitSound = 1;
constexpr int16_t kKind5HitSound = 12;
constexpr int16_t kLevel64Sound = 61;
constexpr int32_t kLevel64Spot = 48000;
constexpr int32_t kKind5Passes = 6;
constexpr float kKind5BlurStep = 0.25f;
constexpr int32_t kKind5BlurSize = 100;

// The kind must be 1, 3, 4 or 5, since the index is not checked here; vehicle_of is the test for a
// kind that comes from outside.
const KindConstants &constants(int32_t kind)
{
    return kKinds[kind == 1 ? 0 : kind - 2];
}

Vehicle &unit(int32_t kind)
{
    return vehicles.kind[kind == 1 ? 0 : kind - 2];
}

DiggerState &state_of(int32_t kind)
{
    return unit(kind).inst.state;
}

int32_t &pos(int32_t kind, int axis)
{
    return unit(kind).inst.position[axis];
}

AnimationSlot *slots_of(int32_t kind)
{
    return unit(kind).inst.slots;
}

bool running(int32_t kind, int n)
{
    return slots_of(kind)[n].state == 1;
}

uint32_t placement_offset(int32_t kind)
{
    return digger_placement_offset(&unit(kind).inst);
}

// The bone buffer of this frame's parity. The two buffers swap roles as frameParity changes, so
// code that stops animating a vehicle has to leave both with the same pose.
uint8_t *drawn_bones(int32_t kind)
{
    return unit(kind).inst.bones[frameParity & 1];
}

uint8_t *other_bones(int32_t kind)
{
    return unit(kind).inst.bones[(frameParity & 1) ^ 1];
}

// One airborne contact point out of the three is enough, unlike tracks_allowed, which looks at the
// third point alone.
bool any_airborne(const DiggerState &s)
{
    return s.airborne[0] == 1 || s.airborne[1] == 1 || s.airborne[2] == 1;
}

// The n-th texture-animation record of the kind's model (null past them).
const TextureAnimationRecord *owner_record(int32_t kind, int32_t n)
{
    // The count drops only on records of this kind, because n-- is not evaluated when the kind
    // differs; n = 1 therefore gives the second matching record wherever it sits in the table.
    for (const TextureAnimationRecord &r : textureAnimationRecords) {
        if (r.kind == kind && n-- == 0)
            return &r;
    }
    return nullptr;
}

// A model without the n-th record is left alone, so the callers need not know how many records it
// has.
void start_owner(int32_t kind, int32_t n, int32_t speed)
{
    const TextureAnimationRecord *r = owner_record(kind, n);
    if (!r)
        return;
    set_owner_anim_speed(r, speed);
    start_owner_anim(r, kForever);
}

void start_slot(int32_t kind, int n, int32_t loops)
{
    start_anim_slot(n, loops, slots_of(kind));
}

// ---- Placement ----

void place(int32_t kind)
{
    Vehicle &v = unit(kind);
    ground.modelAngleY = v.inst.state.heading;
    place_digger_instance(&v.inst, kind, constants(kind).scale);
}

// Besides the instance position, this writes the player globals. As spawn_vehicle runs a whole
// update, spawning a vehicle overwrites those globals too.
void publish(int32_t kind)
{
    const DiggerState &s = state_of(kind);
    playerX = pos(kind, 0);
    playerY = pos(kind, 1);
    playerZ = pos(kind, 2);
    playerSpeed = s.speed;
    playerTravelHeading = s.travelHeading;
    playerHeading = s.heading;
    publish_instance_position(pos(kind, 0), pos(kind, 1), pos(kind, 2), kind, s.onFloorTriangle);
}

// The ground settings are one shared set, so they are loaded for the kind before each
// move_on_ground call (in drive and in ride_mount_vehicle); otherwise the values of the last
// vehicle moved would apply.
void set_gravity(int32_t kind)
{
    const KindConstants &c = constants(kind);
    ground.gravity = levelState.baseValue * c.gravityFactor;
    ground.landingThreshold = c.landingThreshold;
    ground.bounceDivisor = c.bounceDivisor;
}

// ---- Effects ----

// An effect of the row where the kind's model point (from 1) stands now,
// left there; a missing point gives none.
void effect_at_point(int32_t kind, int32_t row, int32_t size, int32_t point, uint8_t late)
{
    if (get_collision_point(kind, point))
        spawn_effect(effect_table_row(row), size, 1, kind, point, 1, 0, 0, 0, 0, 0, 0, 0, 1, late);
}

void puff_at_point(int32_t kind, int32_t size, int32_t point)
{
    effect_at_point(kind, EFFECT_ROW_PUFF, size, point, 1);
}

// Marks need the third contact point down, because track_mark takes its height from that same
// point.
bool tracks_allowed(const DiggerState &s)
{
    return s.airborne[2] == 0 && s.surfaceAverage <= 2 && !s.onFloorTriangle;
}

void track_mark(int32_t kind, int16_t left_dz, int16_t right_dz, int32_t half_width, int32_t alpha1, int32_t alpha2)
{
    const DiggerState &s = state_of(kind);
    add_track_mark(kTrackSegmentFrames, s.pointHeight[2][0], 400, left_dz, -400, right_dz, pos(kind, 0), pos(kind, 2),
                   s.travelHeading, half_width, alpha1, alpha2, 0);
}

// The lean toward the throttle: Z or B back, A forward, else toward the
// middle; still near the top speed.
void lean(int32_t kind, int32_t margin, int slot)
{
    // The blend stays in 0..1 with 0.5 as the middle. Near the top speed it is frozen, but the
    // slot is still sought to it. The clamps at 0.5 stop the return from swinging past: 0.48 +
    // 0.03 gives 0.5, not 0.51.
    Vehicle &v = unit(kind);
    if (!near_top_speed(margin, &v.inst.state)) {
        if (holdZOrB)
            v.leanBlend = std::fmax(v.leanBlend - 0.05f, 0.0f);
        else if (holdA)
            v.leanBlend = std::fmin(v.leanBlend + 0.05f, 1.0f);
        else if (v.leanBlend < 0.5f)
            v.leanBlend = std::fmin(v.leanBlend + 0.03f, 0.5f);
        else
            v.leanBlend = std::fmax(v.leanBlend - 0.03f, 0.5f);
    }
    seek_anim_slot(slot, 0, slots_of(kind), v.leanBlend);
}

// A level 0-100 stepped by the pad's left and right, else toward 50.
uint8_t pad_level(uint8_t level, int32_t step, int32_t back)
{
    // Left wins when both directions are held. The return stops exactly at the middle: level 47
    // with back 5 gives 50 rather than 52. The clamps also keep the result within 0..100, so the
    // cast to a byte loses nothing.
    int32_t n = level;
    if (holdDLeft)
        n = n - step < 0 ? 0 : n - step;
    else if (holdDRight)
        n = n + step > 100 ? 100 : n + step;
    else if (n < 50)
        n = n + back > 50 ? 50 : n + back;
    else
        n = n - back < 50 ? 50 : n - back;
    return (uint8_t)n;
}

void tilt(int32_t kind)
{
    Vehicle &v = unit(kind);
    v.tiltLevel = pad_level(v.tiltLevel, 5, 10);
    seek_anim_slot(2, 0, slots_of(kind), v.tiltLevel / 100.0f);
}

// Kinds 1 and 5: the wheels turn at (|speed| >> 1) / 7, and so runs the engine.
void wheels_slow(int32_t kind)
{
    // Both divisions drop the fraction, so below a speed of 14 the wheels and the engine rate are
    // 0; a speed of -100 gives 50 / 7 = 7 with the direction reversed.
    const int16_t speed = state_of(kind).speed;
    const int32_t rate = (std::abs(speed) >> 1) / 7;
    set_anim_slot_direction(kWheelSlot, speed < 0 ? 1 : 0, slots_of(kind));
    set_anim_slot_speed(kWheelSlot, rate, slots_of(kind));
    set_engine_pitch(rate);
}

// ---- Kind 1 ----

void digger1_controls()
{
    Vehicle &v = unit(1);
    AnimationSlot *a = slots_of(1);
    // The view yaw is shifted by half a turn so that straight ahead falls mid-range, then split
    // into three spans of 1365, each giving a segment and a fraction. Yaw 0 becomes 2048, which is
    // segment 1 at 683 / 1365, about one half. Yaw 2047 becomes 4095, whose quotient 3 is held at
    // 2.
    const int32_t yaw = (uint16_t)chaseCamera.skyYaw;
    const int32_t b = yaw < 2048 ? yaw + 4095 - 2047 : yaw - 2047;
    seek_anim_slot(kAimSlot, b / 1365 < 2 ? b / 1365 : 2, a, (float)(b % 1365) / 1365.0f);
    // A shot needs the cooldown at 0, the arm slot at rest, L or R held and ammunition left. The
    // cooldown is checked first, so after a shot the next ten frames only count down, and the
    // eleventh is the first that can fire.
    if (v.shotCooldown > 0) {
        v.shotCooldown--;
    } else if (!running(1, kArmSlot) && (holdL || holdR) && v.ammunition > 0) {
        v.ammunition--;
        start_anim_slot(kArmSlot, 2, a);
        v.shotCooldown = kShotCooldown;
        play_sound(effectsBank, kArmSound, nullptr);
    }
    v.aimElevation = pad_level(v.aimElevation, 5, 5);
    seek_anim_slot(kElevationSlot, 0, a, v.aimElevation / 100.0f);
    wheels_slow(1);
}

void arm_check()
{
    // Acts only while the arm is still moving: a hit of either listed kind runs the slot backwards
    // once and shakes the camera. It has to follow the frame's collision passes, as collide does
    // for kind 1.
    if (!running(1, kArmSlot) || !(has_hit_kind(kArmHitKinds[0]) || has_hit_kind(kArmHitKinds[1])))
        return;
    set_anim_slot_direction(kArmSlot, 1, slots_of(1));
    start_slot(1, kArmSlot, 1);
    cameraShake.frames = kArmShakeFrames;
    cameraShake.strength = kArmShakeStrength;
}

// ---- Kind 3 ----

void boost_step()
{
    Vehicle &v = unit(3);
    DiggerState &s = v.inst.state;
    const TextureAnimationRecord *exhaust = owner_record(3, 0);
    // Fuel lasts 25 frames from full, at 4 a frame. With the button still held it then refills by
    // 1 a frame and boosts again once it reaches 4, so a held button gives one boosted frame in
    // five.
    if ((holdL || holdR) && v.boostFuel > kBoostReserve) {
        v.boostFuel = (uint8_t)(v.boostFuel - kBoostCost);
        // The flag makes the sound start once per boost and not on each boosted frame;
        // v.boostSound keeps the handle for stopping it.
        if (!v.boostSoundOn) {
            v.boostSoundOn = 1;
            play_sound(effectsBank, kBoostSound, &v.boostSound);
        }
        if (exhaust)
            seek_owner_anim(exhaust, 1, 0.0f);
        effect_at_point(3, EFFECT_ROW_FLAME, 100000, 1, 0);
        // The ceiling also pulls a faster vehicle down to 400, and a vehicle rolling backwards
        // gains 40 a frame toward forward motion.
        s.speed = (int16_t)(s.speed < kBoostCeiling ? s.speed + kBoostStep : kBoostCeiling);
        if (!s.sliding && tracks_allowed(s)) {
            // The marks of one boost fade out: the first is drawn at 112, and the value falls by 8
            // a mark until it stays at 0. The branch without boost sets it back to 120.
            v.trackFade = (int16_t)(v.trackFade - kTrackFadeStep < 0 ? 0 : v.trackFade - kTrackFadeStep);
            track_mark(3, -300, -300, 4, v.trackFade, v.trackFade);
        }
        return;
    }
    // The sound state is asked first, so a sound that has already ended is not stopped again.
    if (v.boostSoundOn && get_sound_state(v.boostSound))
        stop_sound(v.boostSound);
    v.boostSoundOn = 0;
    v.trackFade = kTrackFadeStart;
    if (exhaust)
        seek_owner_anim(exhaust, 0, 0.0f);
    // Speed gained by boosting bleeds off in steps: 400, 375, 350, 325, 300, 275, then 250. The
    // last step is an assignment, so the fall never undershoots the cruise speed, and speeds up to
    // 250 are left alone.
    if (s.speed > kCruiseFallFrom)
        s.speed = (int16_t)(s.speed - kCruiseFall);
    else if (s.speed > kCruise)
        s.speed = kCruise;
    if (v.boostFuel < kBoostFull)
        v.boostFuel++;
}

void digger3_effects()
{
    Vehicle &v = unit(3);
    DiggerState &s = v.inst.state;
    // A timer of 1 spends the following frame counting down, so a slide puffs on every second
    // frame. No puffs are added once 15 effects are active, but the timer is set all the same.
    if (v.puffTimer > 0) {
        v.puffTimer--;
    } else if (s.sliding) {
        v.puffTimer = 1;
        if (count_active_effects() <= 14) {
            puff_at_point(3, 170000, 2);
            puff_at_point(3, 170000, 3);
        }
    }
    lean(3, 10, 3);
    tilt(3);
    set_anim_slot_direction(kWheelSlot, s.speed < 0 ? 1 : 0, slots_of(3));
    set_anim_slot_speed(kWheelSlot, std::abs(s.speed) / 30, slots_of(3));
    set_engine_pitch(std::abs(s.speed) / 30);
    // After a rebound this count is lowered here and again in drive. From 5 it goes to 3, then 1,
    // then 0, so the boost is held back for three frames and update_speed for two.
    if (v.blockedPause > 0)
        v.blockedPause--;
    else
        boost_step();
    if (s.sliding && tracks_allowed(s))
        track_mark(3, -300, -300, 4, 50, 50);
}

// ---- Kind 4 ----

void digger4_effects()
{
    Vehicle &v = unit(4);
    DiggerState &s = v.inst.state;
    if (s.sliding && tracks_allowed(s))
        track_mark(4, -300, -300, 5, 50, 50);
    if (v.puffTimer > 0) {
        v.puffTimer--;
    } else if (s.sliding) {
        v.puffTimer = 1;
        if (count_active_effects() <= 13)
            puff_at_point(4, 200000, 1);
    }
    // lastSpeed is the speed drive saw at the start of the frame before, so 0 there with a speed
    // now means the vehicle has just set off. This must run before drive stores the new value.
    if (engineSound.lastSpeed == 0 && s.speed != 0) {
        play_sound(effectsBank, kKind4StartSound, nullptr);
        puff_at_point(4, 120000, 2);
    }
    lean(4, 30, 2);
    const TextureAnimationRecord *left = owner_record(4, 0), *right = owner_record(4, 1);
    const TextureAnimationRecord *gauge = owner_record(4, 2);
    if (s.speed != 0) {
        const int32_t direction = s.speed < 0 ? 1 : 0;
        // While moving, both records run the same way at half the speed. At rest the stick runs
        // them in opposite directions, as when pivoting on the spot, which kind 4 can do because
        // its turn rate does not depend on speed.
        for (const TextureAnimationRecord *r : {left, right}) {
            if (!r)
                continue;
            set_owner_anim_direction(r, direction);
            set_owner_anim_speed(r, std::abs(s.speed) >> 1);
        }
        set_engine_pitch(std::abs(s.speed) >> 3);
    } else {
        const int32_t rate = std::abs(padStickX);
        if (left) {
            set_owner_anim_direction(left, padStickX < 0 ? 1 : 0);
            set_owner_anim_speed(left, rate);
        }
        if (right) {
            set_owner_anim_direction(right, padStickX >= 0 ? 1 : 0);
            set_owner_anim_speed(right, rate);
        }
    }
    // Headings 853..2218 map to positions 0..17 in steps of 76, for example 1613 to 760 / 76 = 10.
    // Other headings show position 0.
    if (gauge)
        seek_owner_anim(gauge, s.heading >= 853 && s.heading <= 2218 ? (s.heading - 853) / 76 : 0, 0.0f);
    // collided was set by collide in the frame before. The running test keeps a lasting contact
    // from restarting the animation and the sound each frame.
    if (v.collided && !running(4, 1)) {
        AnimationSlot *a = slots_of(4);
        set_anim_slot_speed(1, 9, a);
        set_anim_slot_end_mode(1, 1, a);
        start_anim_slot(1, 2, a);
        play_sound(effectsBank, kKind4HitSound, nullptr);
    }
}

// ---- Kind 5 ----

uint16_t camera_yaw12()
{
    // Degrees to 4096 units a turn, rounded to the nearest: 90 degrees gives 1024.
    int32_t b = (int32_t)std::lround(chaseCamera.yaw * 4096.0f / 360.0f);
    return (uint16_t)b;
}

void digger5_controls()
{
    Vehicle &v = unit(5);
    DiggerState &s = v.inst.state;
    // The camera's direction relative to the one stored at spawn, folded by 4095 in the same way
    // as in spawn_vehicle, so an unchanged camera and heading give 0. The positions repeat every
    // 2048 units and run 0..24: a difference of 3000 leaves 952, and 952 / 85 is 11.
    int32_t b = camera_yaw12() + s.heading;
    if (b >= 4096)
        b -= 4095;
    b -= v.turretReference;
    if (b < 0)
        b += 4095;
    for (int n = 0; n < 2; n++) {
        if (const TextureAnimationRecord *r = owner_record(5, n))
            seek_owner_anim(r, (b % 2048) / 85, 0.0f);
    }
    // The faster the vehicle, the further the blend may move from the middle: at speed 120 the
    // reach is 0.25, so holding left stops at 0.25 and holding right at 0.75. If the speed falls
    // while a direction is held, the limit draws the blend back in.
    const float reach = std::abs(s.speed) / 480.0f;
    if (holdDLeft)
        v.steerBlend = std::fmax(v.steerBlend - 0.05f, 0.5f - reach);
    else if (holdDRight)
        v.steerBlend = std::fmin(v.steerBlend + 0.05f, 0.5f + reach);
    else if (v.steerBlend < 0.5f)
        v.steerBlend = std::fmin(v.steerBlend + 0.05f, 0.5f);
    else
        v.steerBlend = std::fmax(v.steerBlend - 0.05f, 0.5f);
    seek_anim_slot(5, 0, slots_of(5), v.steerBlend);
    lean(5, 10, 4);
    wheels_slow(5);
    tilt(5);
}

void digger5_tracks()
{
    const Vehicle &v = unit(5);
    const DiggerState &s = v.inst.state;
    if (!s.sliding || !tracks_allowed(s))
        return;
    // The blend's distance from the middle shifts strength from one mark to the other around 40. A
    // blend of 0.25 gives c = 10, so the marks get 30 and 50; a blend of 0.75 gives 50 and 30.
    const int32_t c = (int32_t)std::lround(std::fabs(0.5f - v.steerBlend) * 2.0f * 20.0f);
    const bool left = v.steerBlend <= 0.5f;
    track_mark(5, -400, -400, 5, left ? 40 - c : 40 + c, left ? 40 + c : 40 - c);
}

void digger5_blur_and_puffs()
{
    Vehicle &v = unit(5);
    const DiggerState &s = v.inst.state;
    // The blur lasts as long as the slide. It is started only when none is active, so its passes
    // are not begun afresh on each sliding frame.
    if (!s.sliding)
        end_blur();
    else if (!is_blur_active())
        start_blur(kKind5Passes, kKind5BlurStep, kKind5BlurSize);
    digger5_tracks();
    if (v.puffTimer > 0) {
        v.puffTimer--;
    } else if (s.sliding) {
        v.puffTimer = 1;
        if (count_active_effects() <= 3)
            puff_at_point(5, 200000, 1);
    }
    if (levelno == 23)
        spawn_level23_effect(&pos(5, 0), &pos(5, 1), &pos(5, 2));
}

// ---- The frame ----

int32_t turn_rate(int32_t kind)
{
    const KindConstants &c = constants(kind);
    const DiggerState &s = state_of(kind);
    const bool air = s.airborne[0] == 1 || s.airborne[1] == 1 || s.airborne[2] == 1;
    // Kind 4 turns at a fixed rate and so can turn while standing. The others scale with speed:
    // kind 3 at 250 gets 100 on the ground and 23 in the air, gets 0 at rest, and its sign flips
    // in reverse.
    if (kind == 4)
        return (int32_t)(air ? c.turnAir : c.turnGround);
    return (int32_t)std::lround(s.speed / (air ? c.turnAir : c.turnGround));
}

int32_t follow_rate(int32_t kind)
{
    const DiggerState &s = state_of(kind);
    switch (kind) {
    case 3:
        // The low rate applies when the throttle opposes the motion: A while standing or rolling
        // back, Z or B while moving forward.
        return (s.speed < 1 ? holdA : holdZOrB) ? 2000 : 15000;
    case 4:
        return holdZOrB ? 2000 : 9000;
    case 5:
        return (holdL || holdR) ? 3200 : 9000;
    default:
        return kFollowKind1;
    }
}

void drive(int32_t kind)
{
    const KindConstants &c = constants(kind);
    Vehicle &v = unit(kind);
    DiggerState &s = v.inst.state;
    set_gravity(kind);
    // Stored before the speed is updated, so that digger4_effects can compare the two in the next
    // frame.
    if (kind == 4)
        engineSound.lastSpeed = s.speed;
    int32_t traction;
    if (!c.steerThenSpeed) {
        steer_and_update_speed(&s, kTractionMode, c.brakeStep, turn_rate(kind), &traction);
    } else {
        uint16_t heading = s.heading;
        steer_digger(turn_rate(kind), &heading);
        s.heading = heading;
        // For five frames after a rebound kind 4 can steer but skips update_speed, which lets the
        // rebound speed carry it away from the building; kind 3 uses the count up sooner, because
        // its effects lower it too.
        if (v.blockedPause > 0)
            v.blockedPause--;
        else
            update_speed(&s, kTractionMode, c.brakeStep, &traction);
    }
    turn_digger(follow_rate(kind), &s, 1);
    v.slope = slope_factor(&s, v.slope);
    apply_slope_and_friction(&s, 1, kind, c.slopeLength);
    // Still the previous frame's result, since collide has not run yet; respond filled v.deflected
    // along with the flag.
    if (v.collided)
        hold_deflected_heading(&v.deflected, &s);
    // The target is worked out in copies, so move_on_ground receives both the wanted x and z and
    // the fields that still hold the old position.
    int32_t x = pos(kind, 0), z = pos(kind, 2);
    advance_along_heading(s.travelHeading, s.speed, &x, &z, v.slope);
    ground.landingSound = 1;
    move_on_ground(x, z, &pos(kind, 0), &pos(kind, 2), &pos(kind, 1), kind, c.halfLength, c.halfWidth, &s);
}

void building_pass(int32_t kind)
{
    // contactSlots is shared, so it has to point at this kind's slots before the buildings are
    // tested.
    contactSlots = slots_of(kind);
    collide_digger_with_buildings(kind, &state_of(kind));
}

// The collision response after a world hit (collided kept for the next
// frame's held heading).
void respond(int32_t kind, bool hit)
{
    Vehicle &v = unit(kind);
    v.collided = hit ? 1 : 0;
    if (hit)
        respond_to_hit(&v.inst.state, constants(kind).deflection, &v.deflected);
}

void collide(int32_t kind)
{
    const KindConstants &c = constants(kind);
    Vehicle &v = unit(kind);
    DiggerState &s = v.inst.state;
    begin_digger_collision(pos(kind, 0), pos(kind, 1), pos(kind, 2), vehicleNoDeflection, c.secondList, c.effect,
                           c.effectSize, s.speed, c.threshold, kRamOff, (uint8_t)kind, &s);
    collide_digger((uint8_t)kind, &s);
    check_digger_collision();
    if (kind == 1) {
        // Kind 1 answers the world's and the buildings' hits together: a
        // standing building part it touched narrows the window too.
        building_pass(1);
        arm_check();
        respond(kind, collision.narrowed != 0);
        return;
    }
    // From here kinds 3 to 5 treat the two sources apart. A world hit deflects the heading; a
    // building touched without a world hit takes the whole frame back and reverses the speed.
    // After a world hit the building pass still runs, but its touched flag is not acted on.
    const bool hit = collision.narrowed != 0;
    const bool buildings = !(kind == 5 && levelKind == kLevelKindNoBuildings);
    if (hit) {
        respond(kind, true);
        if (kind == 4)
            reset_hit_kinds2();
        if (buildings)
            building_pass(kind);
        if (kind == 5)
            v.hitSound = kKind5HitSound;
        return;
    }
    v.collided = 0;
    // Cleared so that the test below sees only what the building pass reports.
    collision.touched = 0;
    if (buildings)
        building_pass(kind);
    if (kind == 5)
        v.hitSound = -1;
    if (!collision.touched)
        return;
    // Goes back to the slots, position and state that update_vehicle saved at the start of the
    // frame. Kind 1 saves none, and it has returned before this point.
    restore_frame_state(slots_of(kind), v.inst.position, other_bones(kind), drawn_bones(kind), VEHICLE_BONE_BYTES, &s);
    if (kind != 5)
        v.blockedPause = kBlockedFrames;
    // Comes after the restore, which is handed the same state and could otherwise replace the
    // rebound speed. The position has changed as well, so the vehicle is placed a second time.
    s.speed = vehicle_rebound_speed(kind, s.speed);
    place(kind);
}

void update_vehicle(int32_t kind)
{
    Vehicle &v = unit(kind);
    if (!v.spawned)
        return;
    DiggerState &s = v.inst.state;
    update_object_light(kind, pos(kind, 0), pos(kind, 1), pos(kind, 2));
    // Must precede the controls and drive, because collide may return to this state.
    if (kind != 1)
        save_frame_state(slots_of(kind), v.inst.position, &s);
    if (kind == 4)
        update_extra_sound(kKind4ExtraSound);
    // During the frame run by spawn_vehicle the pad is ignored, so spawning fires no shot and
    // burns no boost fuel.
    if (!s.spawning) {
        switch (kind) {
        case 1:
            digger1_controls();
            break;
        case 3:
            digger3_effects();
            break;
        case 4:
            digger4_effects();
            break;
        default:
            digger5_controls();
            break;
        }
    }
    if (kind != 1 && start_turbo_granted())
        apply_start_boost(&s);
    drive(kind);
    animate_model(slots_of(kind), drawn_bones(kind), other_bones(kind));
    if (kind == 5)
        digger5_blur_and_puffs();
    place(kind);
    collide(kind);
    publish(kind);
    if (kind == 5) {
        // Comes after publish and replaces the building pass that collide leaves out on this level
        // kind. The hit sound is set again by each collide call, to the sound or to -1, so it
        // plays only for this frame's hit.
        digger5_level64_pass();
        if (v.hitSound >= 0)
            play_sound(effectsBank, v.hitSound, nullptr);
    }
}

void enter_vehicle(int32_t kind)
{
    if (!unit(kind).spawned)
        return;
    const KindConstants &c = constants(kind);
    state_of(kind).sliding = 0;
    AnimationSlot *a = slots_of(kind);
    switch (kind) {
    case 1:
        set_anim_slot_speed(1, 0, a);
        set_anim_slot_speed(2, 0, a);
        start_anim_slot(1, kForever, a);
        start_anim_slot(2, kForever, a);
        // The arm slot gets its speed and end mode here but is not started; digger1_controls
        // starts it when a shot is fired.
        set_anim_slot_speed(kArmSlot, 7, a);
        set_anim_slot_end_mode(kArmSlot, 1, a);
        set_anim_slot_end_mode(3, 1, a);
        set_anim_slot_end_mode(2, 1, a);
        start_anim_slot(3, kForever, a);
        start_anim_slot(2, kForever, a);
        start_owner(1, 0, 100);
        break;
    case 3:
        for (int n = 1; n <= 3; n++)
            start_anim_slot(n, kForever, a);
        start_owner(3, 0, 0);
        break;
    case 4:
        set_anim_slot_direction(1, 0, a);
        start_anim_slot(1, kForever, a);
        // Started at speed 0, so they stand still until digger4_effects gives the first two a
        // speed and seeks the third by heading.
        for (int n = 0; n < 3; n++)
            start_owner(4, n, 0);
        set_anim_slot_end_mode(2, 1, a);
        start_anim_slot(2, kForever, a);
        break;
    default:
        start_anim_slot(1, kForever, a);
        seek_anim_slot(2, 0, a, 0.5f);
        start_anim_slot(2, kForever, a);
        start_anim_slot(4, kForever, a);
        start_anim_slot(5, kForever, a);
        for (int n = 0; n < 2; n++)
            start_owner(5, n, 0);
        break;
    }
    chaseCamera.distance = c.cameraDistance;
    chaseCamera.heightOffset = c.cameraHeight;
    start_engine_sound(c.engineSound);
}

int32_t can_leave_vehicle(int32_t kind)
{
    // The result is not a plain yes or no: 0 with a contact point in the air, 5 while kind 1's arm
    // is moving, otherwise 1.
    if (any_airborne(state_of(kind)))
        return 0;
    return kind == 1 && running(1, kArmSlot) ? 5 : 1;
}

void leave_vehicle(int32_t kind)
{
    Vehicle &v = unit(kind);
    if (!v.spawned)
        return;
    v.inst.state.speed = 0;
    // A vehicle that is no longer driven is not animated, yet the buffer in use still alternates
    // with frameParity, so the two are made to match.
    copy_bone_buffer(v.inst.bones[0], v.inst.bones[1], VEHICLE_BONE_BYTES);
    stop_digger_sounds();
    if (kind == 4) {
        for (int n = 0; n < 2; n++) {
            if (const TextureAnimationRecord *r = owner_record(4, n))
                stop_owner_anim(r);
        }
    }
}

void move_vehicle(int32_t kind)
{
    if (!unit(kind).spawned)
        return;
    DiggerState &s = state_of(kind);
    int32_t y = pos(kind, 1);
    // Only the height can change here, since x and z are passed by value. The position is
    // published for the instance but not to the player globals, as this vehicle is not being
    // driven.
    settle_parked(&s, &y, pos(kind, 0), pos(kind, 2), kind, 0);
    pos(kind, 1) = y;
    place(kind);
    publish_instance_position(pos(kind, 0), pos(kind, 1), pos(kind, 2), kind, s.onFloorTriangle);
}

} // namespace

Vehicle *vehicle_of(int32_t kind)
{
    return kind == 1 || (kind >= 3 && kind <= 5) ? &unit(kind) : nullptr;
}

void vehicles_reset()
{
    vehicles = Vehicles{};
}

void spawn_vehicle(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    // Rejects kinds without a row before constants() and unit() index their arrays.
    if (!vehicle_of(kind))
        return;
    const KindConstants &c = constants(kind);
    Vehicle &v = unit(kind);
    v = Vehicle{};
    const DiggerShape shape = {c.contact, c.mount, c.gear, c.shadowDistance, c.shadowHalfWidth, c.shadowHalfLength,
                               c.keepBlur, c.doubledGears};
    spawn_digger_instance(&v.inst, kind, model, x, y, z, heading, VEHICLE_BONE_BYTES, c.scale, &shape);
    // The placement matrix takes 64 bytes, so its offset may be at most the buffer size less 64.
    // The offset comes from the instance, hence the check after it has been spawned.
    if (placement_offset(kind) > VEHICLE_BONE_BYTES - 64)
        port_fatal("model of vehicle kind %d: its placement matrix lies past the %u-byte bone buffer", kind,
                   VEHICLE_BONE_BYTES);
    // Has to be set before update_vehicle below, which returns at once for a vehicle that is not
    // spawned.
    v.spawned = 1;
    file_digger_instance(kind, &v.inst);
    v.aimElevation = 50;
    v.boostFuel = kBoostFull;
    v.leanBlend = v.steerBlend = 0.5f;
    v.tiltLevel = 50;
    v.hitSound = -1;
    AnimationSlot *a = slots_of(kind);
    set_anim_slot_speed(0, 100, a);
    start_anim_slot(0, 1, a);
    animate_model(a, v.inst.bones[0], v.inst.bones[1]);
    // Both buffers start with the same pose, so either parity has valid bones from the first frame
    // on.
    game::memcpy(v.inst.bones[1], v.inst.bones[0], VEHICLE_BONE_BYTES);
    if (kind == 5) {
        // The direction that digger5_controls measures against: the camera's yaw plus the heading,
        // folded once by 4095. A camera at 1024 with heading 3500 gives 4524, stored as 429.
        int32_t r = camera_yaw12() + heading;
        v.turretReference = (uint16_t)(r >= 4096 ? r - 4095 : r);
    }
    v.inst.state.spawning = 1;
    update_vehicle(kind);
    v.inst.state.spawning = 0;
    // The single update placed the vehicle for one parity only; matching the placement matrix in
    // both buffers keeps it from jumping on the next frame.
    copy_bone_matrix(drawn_bones(kind), other_bones(kind), placement_offset(kind));
}

void update_digger1()
{
    update_vehicle(1);
}

void update_digger3()
{
    update_vehicle(3);
}

void update_digger4()
{
    update_vehicle(4);
}

void update_digger5()
{
    update_vehicle(5);
}

void enter_digger1()
{
    enter_vehicle(1);
}

void enter_digger3()
{
    enter_vehicle(3);
}

void enter_digger4()
{
    enter_vehicle(4);
}

void enter_digger5()
{
    enter_vehicle(5);
}

int32_t can_leave_digger1()
{
    return can_leave_vehicle(1);
}

int32_t can_leave_digger3()
{
    return can_leave_vehicle(3);
}

int32_t can_leave_digger4()
{
    return can_leave_vehicle(4);
}

int32_t can_leave_digger5()
{
    return can_leave_vehicle(5);
}

void leave_digger1()
{
    leave_vehicle(1);
}

void leave_digger3()
{
    leave_vehicle(3);
}

void leave_digger4()
{
    leave_vehicle(4);
}

void leave_digger5()
{
    leave_vehicle(5);
}

void move_digger1()
{
    move_vehicle(1);
}

void move_digger3()
{
    move_vehicle(3);
}

void move_digger4()
{
    move_vehicle(4);
}

void move_digger5()
{
    move_vehicle(5);
}

void save_digger1_state(uint8_t *block)
{
    save_digger_state(block, &state_of(1), pos(1, 0), pos(1, 1), pos(1, 2));
}

void save_digger3_state(uint8_t *block)
{
    save_digger_state(block, &state_of(3), pos(3, 0), pos(3, 1), pos(3, 2));
}

void save_digger4_state(uint8_t *block)
{
    save_digger_state(block, &state_of(4), pos(4, 0), pos(4, 1), pos(4, 2));
}

void save_digger5_state(uint8_t *block)
{
    save_digger_state(block, &state_of(5), pos(5, 0), pos(5, 1), pos(5, 2));
}

// Writes only the state and position. The placement matrix and the published position follow when
// the vehicle is next updated, moved or ridden.
void restore_digger1_state(const uint8_t *block)
{
    restore_digger_state(block, &state_of(1), &pos(1, 0), &pos(1, 1), &pos(1, 2));
}

void restore_digger3_state(const uint8_t *block)
{
    restore_digger_state(block, &state_of(3), &pos(3, 0), &pos(3, 1), &pos(3, 2));
}

void restore_digger4_state(const uint8_t *block)
{
    restore_digger_state(block, &state_of(4), &pos(4, 0), &pos(4, 1), &pos(4, 2));
}

void restore_digger5_state(const uint8_t *block)
{
    restore_digger_state(block, &state_of(5), &pos(5, 0), &pos(5, 1), &pos(5, 2));
}

static void measure_mount_vehicle(int32_t kind, int32_t mount)
{
    if (unit(kind).spawned)
        measure_rider(&unit(kind).inst, mount);
}

static void ride_mount_vehicle(int32_t kind, int32_t mount)
{
    if (!unit(kind).spawned)
        return;
    const KindConstants &c = constants(kind);
    DiggerState &s = state_of(kind);
    ride_rider_heading(&unit(kind).inst, mount);
    set_gravity(kind);
    if (kind != 3)
        ground.landingSound = 1;
    // The target is the vehicle's own x and z, so a carried vehicle is settled on the ground where
    // it stands while its heading comes from ride_rider_heading. Unlike in drive, kind 3 leaves
    // the landing sound flag as it finds it.
    move_on_ground(pos(kind, 0), pos(kind, 2), &pos(kind, 0), &pos(kind, 2), &pos(kind, 1), kind, c.halfLength,
                   c.halfWidth, &s);
    place(kind);
    publish_instance_position(pos(kind, 0), pos(kind, 1), pos(kind, 2), kind, s.onFloorTriangle);
}

void measure_mount_digger3(int32_t mount)
{
    measure_mount_vehicle(3, mount);
}

void measure_mount_digger4(int32_t mount)
{
    measure_mount_vehicle(4, mount);
}

void measure_mount_digger5(int32_t mount)
{
    measure_mount_vehicle(5, mount);
}

void ride_mount_digger3(int32_t mount)
{
    ride_mount_vehicle(3, mount);
}

void ride_mount_digger4(int32_t mount)
{
    ride_mount_vehicle(4, mount);
}

void ride_mount_digger5(int32_t mount)
{
    ride_mount_vehicle(5, mount);
}

int16_t vehicle_rebound_speed(int32_t kind, int32_t speed)
{
    // Kind 4 reverses a speed held between limits and does not halve it: 200 becomes -125, 0
    // becomes -62 and -30 becomes 45.
    if (kind == 4) {
        const int32_t s = speed >= 0 ? (speed < kKind4ForwardMin ? kKind4ForwardMin
                                                                 : speed > kKind4ForwardMax ? kKind4ForwardMax : speed)
                                     : (speed < kKind4BackMin ? kKind4BackMin
                                                              : speed > kKind4BackMax ? kKind4BackMax : speed);
        return (int16_t)-s;
    }
    // The others raise the size of the speed to at least 80, then reverse and halve it: 250
    // becomes -125, 0 becomes -40 and -100 becomes 50. Even a vehicle at a standstill is therefore
    // pushed off. The shift rounds down, so 101 gives -51.
    const int32_t s = speed >= 0 ? (speed < kReboundFloor ? kReboundFloor : speed)
                                 : (speed > -kReboundFloor ? -kReboundFloor : speed);
    return (int16_t)(-s >> 1);
}

// The count lives in the vehicle's record, which spawn_vehicle replaces whole, so boxes added
// before a spawn are not kept.
void add_ammunition_box()
{
    unit(1).ammunition = (int16_t)(unit(1).ammunition + kAmmunitionPerBox);
}

int16_t digger1_ammunition()
{
    return unit(1).ammunition;
}

uint8_t digger3_boost_fuel()
{
    return unit(3).boostFuel;
}

void digger5_level64_pass()
{
    if (levelKind != kLevelKindNoBuildings || !unit(5).spawned)
        return;
    DiggerState &s = state_of(5);
    begin_digger_collision(pos(5, 0), pos(5, 1), pos(5, 2), vehicleNoDeflection, 1, 0, 0, 0, 0, kRamOff, 5, &s);
    building_pass(5);
    const int32_t count = building_pass_count();
    if (count == 0)
        return;
    // With the timer at 0, touching a building fails the level and leaves the buildings where they
    // are.
    if (triggerState.timer == 0) {
        ground.levelFailed = 1;
        return;
    }
    play_sound(effectsBank, kLevel64Sound, nullptr);
    for (int32_t i = 0; i < count; i++) {
        BuildingState *b = building_pass_building(i);
        const int32_t restart[3] = {1, 0, -1};
        int32_t words[3];
        // The motion state is copied out and back as three words; the first becomes 1, the third
        // -1, and the middle one keeps its value.
        game::memcpy(words, b->motionState, sizeof words);
        words[0] = restart[0];
        words[2] = restart[2];
        game::memcpy(b->motionState, words, sizeof words);
        // The shift is taken from the building's old position, so it must come before x and z are
        // overwritten: a building at x 50000 moves by -2000 to reach 48000.
        translate_building(b, kLevel64Spot - b->x, 0, kLevel64Spot - b->z);
        b->x = b->z = kLevel64Spot;
    }
}
