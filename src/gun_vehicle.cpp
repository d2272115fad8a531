// The gun vehicle, kind 10 (see gun_vehicle.h).
#include "src/gun_vehicle.h"

#include "port/host/engine.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/driving.h"
#include "src/effects.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/music.h"
#include "src/objectives.h"
#include "src/projectiles.h"
#include "src/sound_player.h"
#include "src/start_boost.h"
#include "src/texture_lists.h"
#include "src/tracks.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int32_t kKind = 10;
constexpr int16_t kContactOffset[3][2] = {{260, 320}, {-260, 320}, {260, -320}};
constexpr int16_t kMountOffset[3][2] = {{300, 340}, {-300, 340}, {300, -340}};
constexpr int16_t kGearRow[5][3] = {{-150, 0, 2}, {0, 180, 8}, {180, 200, 4}, {200, 250, 2}, {250, 260, 2}};
constexpr int32_t kScale = vehicle_model_scale(kKind);
constexpr float kShadowDistance = 100.0f;
constexpr int16_t kShadowHalf = 45;
constexpr float kGravityFactor = 4.0f;
constexpr uint8_t kLandingThreshold = 60, kBounceDivisor = 2;
constexpr double kSteerDivisorGround = 2.2, kSteerDivisorAir = 6.0;
constexpr int32_t kTractionMode = 3, kBrakeStep = 16;
constexpr int32_t kFollowRate = 16000;
constexpr float kSlopeLength = 640.0f;
constexpr int32_t kHalfLength = 640, kHalfWidth = 520;
constexpr int16_t kEngineSound = 148;
constexpr int32_t kCameraDistance = 3400, kCameraHeight = 1000;
constexpr float kDeflectionFactor = 0.36f;
constexpr int8_t kWallSound = 12, kNoSound = -1;
constexpr int8_t kNoDeflection[] = {-1};
// Collision: second list, effect on, size 8, threshold 100, no ram.
constexpr DiggerCollisionSetting kCollisionSetting = {kNoDeflection, 1, 1, 8, 100, 0};
// The building bounce: frames without the speed update, the clamps.
constexpr uint8_t kBounceFrames = 5;
constexpr int16_t kBounceForward[2] = {65, 130}, kBounceReverse[2] = {-75, -37};

// Slots.
constexpr int kWheels = 1, kRear = 2, kTilt = 3;
constexpr int32_t kRecoilSpeed = 8;

// Effects: one puff every other frame while sliding (at most 3 live).
constexpr int32_t kPuffScale = 200000, kPuffLiveLimit = 3, kPuffPoint = 1;
constexpr int32_t kWheelDivisor = 6;
constexpr int32_t kTrackFrames = 3, kTrackLeftX = 0, kTrackLeftZ = -800, kTrackRightX = 0, kTrackRightZ = -800,
                  kTrackHalfWidth = 5, kTrackAlpha1 = 40, kTrackAlpha2 = 0, kTrackStyle = 1;
constexpr uint8_t kTrackSurfaceMax = 2;
constexpr float kTiltStep = 0.05f, kTiltSpan = 560.0f;

// Firing: the barrels (1: recoil slot 4, muzzle 3, breech 4; 0: slot 5,
// points 1 and 2), the shell's speed and its kind and strength.
struct Barrel {
    int slot;
    int32_t muzzle, breech;
};
constexpr Barrel kBarrels[2] = {{5, 1, 2}, {4, 3, 4}};
constexpr uint8_t kFireGap = 5;
constexpr int16_t kFireSound = 3;
constexpr int32_t kShellBase = 640, kShellGain = 320, kShellSpeedTop = 260;
constexpr int32_t kShellKind = 0, kShellStrength = 420;
constexpr int16_t kAmmunitionBox = 10;

// Rearing.
constexpr int32_t kRearStick = 59, kRearMargin = 10;
constexpr int32_t kRearStart = 60, kRearPush = 51, kRearGravity = 16;
constexpr uint16_t kRearMaxPushes = 22;
constexpr int32_t kRearMinLanding = 61;
constexpr float kRearTop = 3400.0f;

GunVehicle gun;

DiggerState &st()
{
    return gun.inst.state;
}

int32_t &pos(int axis)
{
    return gun.inst.position[axis];
}

AnimationSlot *slots()
{
    return gun.inst.slots;
}

uint8_t *drawn()
{
    return gun.inst.bones[frameParity & 1];
}

uint8_t *other()
{
    return gun.inst.bones[(frameParity & 1) ^ 1];
}

bool any_airborne()
{
    const DiggerState &s = st();
    return s.airborne[0] == 1 || s.airborne[1] == 1 || s.airborne[2] == 1;
}

void set_ground_values()
{
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
}

void place()
{
    ground.modelAngleY = st().heading;
    place_digger_instance(&gun.inst, kKind, kScale);
}

void fire()
{
    if (gun.fireTimer) {
        gun.fireTimer--;
        return;
    }
    if (!(holdL || holdR) || gun.ammunition <= 0)
        return;
    const Barrel &b = kBarrels[gun.barrel ^ 1];
    const ModelPointRecord *muzzle = get_collision_point(kKind, b.muzzle);
    const ModelPointRecord *breech = get_collision_point(kKind, b.breech);
    // A model without the barrel's points fires nothing.
    if (!muzzle || !breech || muzzle->key != kKind || breech->key != kKind)
        return;
    gun.ammunition--;
    play_sound(effectsBank, kFireSound, nullptr);
    gun.barrel ^= 1;
    seek_anim_slot(b.slot, 0, slots(), 0.0f);
    start_anim_slot(b.slot, 1, slots());
    const int32_t speed = std::abs(st().speed) * kShellGain / kShellSpeedTop + kShellBase;
    spawn_projectile(speed, breech->x, breech->y, breech->z, muzzle->x, muzzle->y, muzzle->z, kShellKind,
                     kShellStrength);
    gun.fireTimer = kFireGap;
}

void end_rearing()
{
    gun.rearing = 0;
    seek_anim_slot(kRear, 0, slots(), 0.0f);
}

void rear()
{
    const DiggerState &s = st();
    const bool forward = padStickY > kRearStick;
    if (!gun.rearing) {
        if (!forward || near_top_speed(kRearMargin, &s))
            return;
        gun.rearing = 1;
        gun.rearVelocity = kRearStart;
        gun.rearFrame = 1;
        gun.rearHeight = 0;
        gun.rearPushes = 0;
    }
    const int32_t h = rear_height_at(gun.rearHeight, gun.rearVelocity, gun.rearFrame);
    const int32_t rise = h - rear_height_at(gun.rearHeight, gun.rearVelocity, gun.rearFrame - 1);
    int32_t shown = h;
    if (h < 1) {
        const int32_t landing = std::abs(rise);
        if (landing < kRearMinLanding || any_airborne()) {
            end_rearing();
            return;
        }
        gun.rearHeight = 0;
        gun.rearVelocity = landing / 2;
        gun.rearFrame = 1;
        shown = 0;
    } else if (forward && gun.rearPushes < kRearMaxPushes) {
        gun.rearPushes++;
        gun.rearHeight = h;
        gun.rearVelocity = rise + kRearPush;
        gun.rearFrame = 1;
    } else {
        gun.rearFrame++;
    }
    const float phase = (float)shown / kRearTop;
    seek_anim_slot(kRear, 0, slots(), phase < 1.0f ? phase : 1.0f);
}

void effects()
{
    DiggerState &s = st();
    if (gun.puffTimer) {
        gun.puffTimer--;
    } else if (gun.ownSliding) {
        gun.puffTimer = 1;
        if (count_active_effects() <= kPuffLiveLimit && get_collision_point(kKind, kPuffPoint))
            spawn_effect(effect_table_row(EFFECT_ROW_PUFF), kPuffScale, 1, kKind, kPuffPoint, 1, 0, 0, 0, 0,
                         0, 0, 0, 1, 0);
    }
    set_anim_slot_direction(kWheels, s.speed < 0 ? ANIM_BACKWARDS : ANIM_FORWARDS, slots());
    set_anim_slot_speed(kWheels, std::abs(s.speed) / kWheelDivisor, slots());
    set_engine_pitch(std::abs(s.speed) >> 3);
    if (gun.ownSliding && s.airborne[2] != 1 && s.surfaceAverage <= kTrackSurfaceMax && !s.onFloorTriangle)
        add_track_mark(kTrackFrames, s.pointHeight[2][0], kTrackLeftX, kTrackLeftZ, kTrackRightX, kTrackRightZ,
                       pos(0), pos(2), s.heading, kTrackHalfWidth, kTrackAlpha1, kTrackAlpha2, kTrackStyle);
    const float reach = (float)std::abs(s.speed) / kTiltSpan;
    if (holdDLeft) {
        const float floor = 0.5f - reach;
        gun.tilt = gun.tilt - kTiltStep < floor ? (gun.tilt < floor ? gun.tilt : floor) : gun.tilt - kTiltStep;
    } else if (holdDRight) {
        const float top = 0.5f + reach;
        gun.tilt = gun.tilt + kTiltStep > top ? (gun.tilt > top ? gun.tilt : top) : gun.tilt + kTiltStep;
    } else if (gun.tilt < 0.5f) {
        gun.tilt = gun.tilt + kTiltStep > 0.5f ? 0.5f : gun.tilt + kTiltStep;
    } else {
        gun.tilt = gun.tilt - kTiltStep < 0.5f ? 0.5f : gun.tilt - kTiltStep;
    }
    seek_anim_slot(kTilt, 0, slots(), gun.tilt);
    fire();
    rear();
}

void collide()
{
    DiggerState &s = st();
    collide_digger_instance(&gun.inst, kKind, kCollisionSetting);
    if (collision.narrowed) {
        gun.wasDeflected = 1;
        respond_to_hit(&s, kDeflectionFactor, &gun.deflectedHeading);
        gun.collisionSound = kWallSound;
        collide_digger_with_buildings(kKind, &s);
        return;
    }
    gun.wasDeflected = 0;
    collision.touched = 0;
    collide_digger_with_buildings(kKind, &s);
    if (!collision.touched) {
        gun.bounced = 0;
        return;
    }
    if (gun.bounceTimer || gun.bounced)
        return;
    gun.bounceTimer = kBounceFrames;
    gun.bounced = 1;
    s.speed = gun_vehicle_bounce(s.speed);
}

void publish()
{
    publish_driven_digger(kKind, &gun.inst);
}

void update()
{
    DiggerState &s = st();
    gun.collisionSound = kNoSound;
    update_object_light(kKind, pos(0), pos(1), pos(2));
    save_frame_state(slots(), gun.inst.position, &s);
    if (!s.spawning)
        effects();
    if (start_turbo_granted())
        apply_start_boost(&s);
    set_ground_values();
    uint16_t heading = s.heading;
    steer_digger(engine_round_d2i((double)s.speed / (any_airborne() ? kSteerDivisorAir : kSteerDivisorGround)),
                 &heading);
    s.heading = heading;
    if (gun.bounceTimer) {
        gun.bounceTimer--;
    } else {
        int32_t traction;
        update_speed(&s, kTractionMode, kBrakeStep, &traction);
    }
    s.sliding = gun.ownSliding;
    turn_digger(kFollowRate, &s, 1);
    gun.ownSliding = s.sliding;
    gun.slope = slope_factor(&s, gun.slope);
    apply_slope_and_friction(&s, 1, kKind, kSlopeLength);
    if (gun.wasDeflected)
        hold_deflected_heading(&gun.deflectedHeading, &s);
    int32_t x = pos(0), z = pos(2);
    advance_along_heading(s.travelHeading, s.speed, &x, &z, gun.slope);
    ground.landingSound = 1;
    move_on_ground(x, z, &pos(0), &pos(2), &pos(1), kKind, kHalfLength, kHalfWidth, &s);
    animate_model(slots(), drawn(), other());
    place();
    collide();
    publish();
    if (gun.collisionSound >= 0)
        play_sound(effectsBank, gun.collisionSound, nullptr);
}

} // namespace

GunVehicle *gun_vehicle()
{
    return &gun;
}

int16_t digger10_ammunition()
{
    return gun.ammunition;
}

void add_digger10_ammunition()
{
    gun.ammunition = (int16_t)(gun.ammunition + kAmmunitionBox);
}

int32_t rear_height_at(int32_t start, int32_t velocity, int32_t f)
{
    return start + f * velocity - kRearGravity * f * f;
}

int16_t gun_vehicle_bounce(int16_t speed)
{
    const int16_t *range = speed >= 0 ? kBounceForward : kBounceReverse;
    const int16_t v = speed < range[0] ? range[0] : speed > range[1] ? range[1] : speed;
    return (int16_t)-v;
}

void spawn_digger10(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    gun = GunVehicle{};
    DiggerInstance &inst = gun.inst;
    take_digger_instance(&inst, kKind, model, GUN_VEHICLE_BONE_BYTES, 1, x, y, z, heading);
    DiggerState &s = inst.state;
    game::memcpy(s.contactOffset, kContactOffset, sizeof kContactOffset);
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    game::memcpy(s.gearRow, kGearRow, sizeof kGearRow);
    settle_digger_instance(&inst, kKind, kScale, kShadowDistance, kShadowHalf);
    gun.tilt = 0.5f;
    gun.spawned = 1;
    s.spawning = 1;
    update();
    s.spawning = 0;
    game::memcpy(other(), drawn(), GUN_VEHICLE_BONE_BYTES);
}

void update_digger10()
{
    if (gun.spawned)
        update();
}

void enter_digger10()
{
    if (!gun.spawned)
        return;
    AnimationSlot *a = slots();
    gun.ownSliding = 0;
    chaseCamera.distance = kCameraDistance;
    chaseCamera.heightOffset = kCameraHeight;
    start_engine_sound(kEngineSound);
    set_anim_slot_speed(kWheels, 0, a);
    set_anim_slot_direction(kWheels, ANIM_FORWARDS, a);
    set_anim_slot_end_mode(kWheels, 0, a);
    start_anim_slot(kWheels, LOOP_FOREVER, a);
    for (int n : {kRear, kTilt}) {
        set_anim_slot_speed(n, 0, a);
        set_anim_slot_direction(n, ANIM_FORWARDS, a);
        set_anim_slot_end_mode(n, 1, a);
        start_anim_slot(n, LOOP_FOREVER, a);
    }
    for (const Barrel &b : kBarrels) {
        set_anim_slot_speed(b.slot, kRecoilSpeed, a);
        set_anim_slot_direction(b.slot, ANIM_FORWARDS, a);
        set_anim_slot_end_mode(b.slot, 0, a);
        set_anim_slot_interpolation(b.slot, 1, a, 1.0f);
    }
}

int32_t can_leave_digger10()
{
    return gun.spawned && !any_airborne() && !gun.ownSliding;
}

void leave_digger10()
{
    if (!gun.spawned)
        return;
    st().speed = 0;
    copy_bone_buffer(gun.inst.bones[0], gun.inst.bones[1], gun.inst.boneBytes);
    stop_digger_sounds();
}

void restore_digger10_state(const uint8_t *block)
{
    if (gun.spawned)
        restore_digger_state(block, &st(), &pos(0), &pos(1), &pos(2));
}

void measure_mount_digger10(int32_t mount)
{
    if (gun.spawned)
        measure_rider(&gun.inst, mount);
}

void ride_mount_digger10(int32_t mount)
{
    if (!gun.spawned)
        return;
    ride_rider_heading(&gun.inst, mount);
    set_ground_values();
    ground.landingSound = 1;
    move_on_ground(pos(0), pos(2), &pos(0), &pos(2), &pos(1), kKind, kHalfLength, kHalfWidth, &st());
    place();
    publish_instance_position(pos(0), pos(1), pos(2), kKind, st().onFloorTriangle);
}

void gun_vehicle_reset()
{
    gun = GunVehicle{};
}
