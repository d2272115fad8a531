// Digger kind 7, the rail vehicle (see digger7.h).
#include "src/digger7.h"

#include "port/host/engine.h"
#include "port/host/pool.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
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
#include "src/sound_player.h"
#include "src/texture_lists.h"

#include <cstring>

// Runs one rail vehicle whose whole state sits in digger7. The spawn fills it; each frame's update
// then turns buttons into speed, advances along the heading, settles on the ground, poses and
// places the model, and resolves collisions. Collisions come last because they need the spheres
// placed for this frame, and the speed they leave is published at once and starts the next frame's
// move. Entering, leaving and updating do nothing until the spawn has set the spawned flag.
Digger7 digger7;
uint8_t digger7TrianglesIntact;

namespace {

constexpr int32_t kKind = 7;
constexpr int16_t kContactOffset[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
constexpr int16_t kMountOffset[3][2] = {{90, 90}, {-90, 90}, {90, -90}};
constexpr int16_t kGearRow[5][3] = {{-180, 0, 1}, {0, 80, 1}, {80, 140, 1}, {140, 190, 1}, {190, 250, 1}};
constexpr int32_t kScale = vehicle_model_scale(kKind);
constexpr float kShadowDistance = 150.0f;
constexpr int16_t kShadowHalf = 45;
constexpr float kGravityFactor = 2.0f;
constexpr uint8_t kLandingThreshold = 60, kBounceDivisor = 4;
constexpr int32_t kTractionMode = 3, kBrakeStep = 6;
constexpr int32_t kFollowRate = 9000;
constexpr float kSlopeLength = 160.0f;
constexpr int32_t kHalfLength = 160, kHalfWidth = 160;
constexpr int16_t kEngineSound = 32, kExtraSound = 33;
constexpr int32_t kCameraDistance = 3000, kCameraHeight = 0;
// Starting far above kBounceWindow makes the first hit on either end bounce instead of stopping
// dead.
constexpr int32_t kNeverStopped = 999999;
constexpr int32_t kBounceSpeed = 40, kBounceWindow = 6;
constexpr uint8_t kBackSphere = 2, kFrontSphere = 3;
constexpr int32_t kSparkRow = 6, kSparkScale = 40000;
constexpr int16_t kSparkSound = 41;
constexpr int32_t kPitchFloor = 15;
constexpr int8_t kNoDeflection[] = {-1};

uint8_t *drawn()
{
    return drawn_bones(&digger7.inst);
}

uint8_t *other()
{
    return other_bones(&digger7.inst);
}

const uint8_t *base()
{
    return instance_model_bytes(&digger7.inst);
}

void effects()
{
    DiggerState &s = digger7.inst.state;
    // A frame that makes sparks sets the timer to 1 and the next only counts it back to 0, so they
    // show every second frame. The button held must oppose the motion, though holdA also makes
    // them at speed 0.
    if (digger7.brakeTimer) {
        digger7.brakeTimer--;
    } else if (((holdB || holdZ) && s.speed > 0) || (holdA && s.speed <= 0)) {
        for (int point = 2; point <= 3; point++)
            spawn_effect(effect_table_row(kSparkRow), kSparkScale, 1, kKind, point, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        play_sound(effectsBank, kSparkSound, nullptr);
        digger7.brakeTimer = 1;
    }
    set_engine_pitch(s.speed > kPitchFloor ? s.speed >> 4 : -s.speed >> 4);
    update_extra_sound(kExtraSound);
}

void place()
{
    place_mount(&digger7.inst, kKind, kScale);
    digger7TrianglesIntact = (uint8_t)no_key_triangle_off(kKind);
}

void collide()
{
    DiggerState &s = digger7.inst.state;
    const int32_t *pos = digger7.inst.position;
    begin_digger_collision(pos[0], pos[1], pos[2], kNoDeflection, 0, 0, 0, s.speed, 0, 0, (uint8_t)kKind, &s);
    collide_digger((uint8_t)kKind, &s);
    check_digger_collision();
    // Copied before the building pass, so whatever that pass does to collision.touched cannot
    // trigger a bounce.
    const uint8_t stopped = collision.touched;
    contactSlots = digger7.inst.slots;
    collide_digger_with_buildings(kKind, &s);
    if (stopped)
        s.speed = digger7_bounce(s.speed, has_hit_kind(kBackSphere), has_hit_kind(kFrontSphere),
                                 &digger7.sinceBackStop, &digger7.sinceFrontStop);
}

void update()
{
    DiggerInstance &inst = digger7.inst;
    DiggerState &s = inst.state;
    int32_t *pos = inst.position;
    update_object_light(kKind, pos[0], pos[1], pos[2]);
    // The update made by the spawn skips effects and collisions; it only has to give a grounded,
    // placed pose.
    if (!s.spawning)
        effects();
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
    int32_t traction;
    update_speed(&s, kTractionMode, kBrakeStep, &traction);
    turn_digger(kFollowRate, &s, 0);
    digger7.slope = slope_factor(&s, digger7.slope);
    apply_slope_and_friction(&s, 1, kKind, kSlopeLength);
    int32_t x = pos[0], z = pos[2];
    advance_along_heading(s.travelHeading, s.speed, &x, &z, digger7.slope);
    // On the line, x follows from the z just advanced and the heading's own sideways move is
    // dropped. This must come before move_on_ground, which takes x as its target.
    if (objectives.rampFlag)
        x = digger7_line_x(z);
    ground.landingSound = 0;
    move_on_ground(x, z, &pos[0], &pos[2], &pos[1], kKind, kHalfLength, kHalfWidth, &s);
    animate_model(inst.slots, drawn(), other());
    place();
    // Counted before collide, so a bounce leaves 0 and the next frame's check sees 1.
    digger7.sinceBackStop++;
    digger7.sinceFrontStop++;
    if (!s.spawning)
        collide();
    playerX = pos[0];
    playerY = pos[1];
    playerZ = pos[2];
    playerSpeed = s.speed;
    playerTravelHeading = s.travelHeading;
    playerHeading = s.heading;
    publish_instance_position(pos[0], pos[1], pos[2], kKind, s.onFloorTriangle);
}

} // namespace

// Interpolates between the end points (line[0], line[1]) and (line[2], line[3]), each x then z.
// With ends (100, 0) and (300, 400), z 200 gives 200 * 200 / 400 = 100, so x 200. A z beyond the
// ends extrapolates. The two end z values must differ, or the division is by zero.
int32_t digger7_line_x(int32_t z)
{
    const int32_t *line = objectives.ramp;
    const float t = (float)(line[2] - line[0]) * (float)(z - line[1]) / (float)(line[3] - line[1]);
    return line[0] + engine_round_f2i(t);
}

// A hit at both ends stops the vehicle and restarts neither counter. A hit at one end replaces the
// incoming speed with a fixed 40 away from it, or with 0 if the other end was hit under 6 frames
// ago, which ends the ping-pong in a tight gap. After a front hit, a back hit 5 frames later gives
// 0, and one 6 frames later gives 40.
int16_t digger7_bounce(int16_t speed, int32_t back, int32_t front, int32_t *since_back, int32_t *since_front)
{
    if (back && front)
        return 0;
    if (front) {
        *since_front = 0;
        return (int16_t)(*since_back < kBounceWindow ? 0 : -kBounceSpeed);
    }
    if (back) {
        *since_back = 0;
        return (int16_t)(*since_front < kBounceWindow ? 0 : kBounceSpeed);
    }
    return speed;
}

void spawn_digger7(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    digger7 = Digger7{};
    DiggerInstance &inst = digger7.inst;
    take_instance_bones(&inst, kKind, 1, model, DIGGER7_BONE_BYTES);
    DiggerState &s = inst.state;
    reset_digger_physics(&s);
    game::memcpy(s.contactOffset, kContactOffset, sizeof kContactOffset);
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    game::memcpy(s.gearRow, kGearRow, sizeof kGearRow);
    inst.position[0] = x;
    inst.position[1] = y;
    inst.position[2] = z;
    s.heading = s.travelHeading = s.trailHeading = (uint16_t)heading;
    settle_on_ground(&s, &inst.position[1], x, z, kKind);
    sample_spawn_pose(&inst);
    add_collision_spheres((uint8_t)kKind, base() + model->spheres, base() + model->spheresEnd, kScale);
    add_vehicle_shadow((uint8_t)kKind, kShadowDistance, kShadowHalf, kShadowHalf);
    digger7.sinceBackStop = digger7.sinceFrontStop = kNeverStopped;
    digger7.spawned = 1;
    file_digger_instance(kKind, &inst);
    s.spawning = 1;
    update();
    s.spawning = 0;
    // The update placed the model only in the drawn buffer, so the other gets a copy and both
    // agree whichever is drawn next.
    game::memcpy(other(), drawn(), DIGGER7_BONE_BYTES);
}

void enter_digger7()
{
    if (!digger7.spawned)
        return;
    chaseCamera.distance = kCameraDistance;
    chaseCamera.heightOffset = kCameraHeight;
    start_engine_sound(kEngineSound);
}

void leave_digger7()
{
    if (!digger7.spawned)
        return;
    digger7.inst.state.speed = 0;
    copy_bone_buffer(digger7.inst.bones[0], digger7.inst.bones[1], DIGGER7_BONE_BYTES);
    stop_digger_sounds();
}

void update_digger7()
{
    if (digger7.spawned)
        update();
}

// Forgets the bone pointers but does not move the pool top back.
void digger7_reset()
{
    digger7 = Digger7{};
    digger7TrianglesIntact = 0;
}
