// The plain diggers, kinds 8, 13, 14 and 15 (see plain_diggers.h).
#include "src/objectives.h"
#include "port/sdk/libc.h"
#include "src/plain_diggers.h"

#include "port/host/engine.h"
#include "port/host/pool.h"
#include "port/host/port.h"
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
#include "src/placeholder_data.h"
#include "src/start_boost.h"
#include "src/texture_lists.h"
#include "src/tracks.h"

#include <cstdlib>
#include <cstring>

namespace {

// What each kind sets; everything else is the one pattern.
struct PlainKind {
    // The id that index_of searches for. A row's position in the table, not this id, picks its
    // record.
    int32_t kind;
    int16_t contactOffset[3][2];
    int16_t mountOffset[3][2];
    // In every kind a row starts at the number where the row before ended, so changing one bound
    // means changing its neighbour too.
    int16_t gearRow[5][3];
    int32_t scale;
    uint8_t landingThreshold, bounceDivisor;
    int32_t brakeStep;
    int32_t followRate;
    // Equals halfLength in all four rows, but goes to the slope step while halfLength goes to the
    // ground move.
    float slopeLength;
    int32_t halfLength, halfWidth;
    int16_t engineSound, extraSound;
    // Last point number the puff loop visits. It must not pass 4, the number of entries in
    // kPuffScale.
    int32_t puffPoints;
};
// Rows pair with records by index: kind 14 is row 2 and uses records[2].
constexpr PlainKind kKinds[] = {
    {8, {{200, 350}, {-200, 350}, {200, -350}}, {{320, 500}, {-320, 500}, {320, -500}},
     {{-180, 0, 2}, {0, 80, 4}, {80, 160, 5}, {160, 250, 3}, {250, 350, 2}},
     vehicle_model_scale(8), 60, 3, 16, 6000, 700.0f, 700, 400, 206, 164, 4},
    {13, {{200, 350}, {-200, 350}, {200, -350}}, {{320, 500}, {-320, 500}, {320, -500}},
     {{-180, 0, 2}, {0, 80, 1}, {80, 160, 2}, {160, 180, 3}, {180, 340, 2}},
     vehicle_model_scale(13), 150, 6, 20, 12000, 700.0f, 700, 400, 206, 13, 2},
    {14, {{250, 400}, {-250, 400}, {250, -400}}, {{320, 500}, {-320, 500}, {320, -500}},
     {{-180, 0, 8}, {0, 80, 8}, {80, 160, 8}, {160, 250, 8}, {250, 330, 4}},
     vehicle_model_scale(14), 60, 3, 25, 20000, 800.0f, 800, 500, 123, 84, 2},
    {15, {{175, 250}, {-175, 250}, {175, -250}}, {{320, 500}, {-320, 500}, {320, -500}},
     {{-180, 0, 2}, {0, 280, 4}, {280, 300, 5}, {300, 310, 3}, {310, 320, 2}},
     vehicle_model_scale(15), 60, 3, 16, 8000, 500.0f, 500, 350, 206, 118, 4},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// Shared by the four kinds.
constexpr float kGravityFactor = 4.0f;
constexpr float kShadowDistance = 60.0f;
constexpr int16_t kShadowHalf = 25;
constexpr int32_t kTractionMode = 3;
constexpr double kSteerDivisorGround = 3.6;
constexpr double kSteerDivisorAir = 11.0;
constexpr float kDeflectionFactor = 0.16f;
constexpr int32_t kCameraDistance = 3000;
constexpr int32_t kCameraHeight = 1000;
constexpr uint8_t kBounceFrames = 5;
constexpr int32_t kReboundFloor = 50;
// Every sphere narrows the window.
constexpr int8_t kNoDeflection[] = {-1};
// Collision: second list, effect on, size 7, threshold 150, no ram.
constexpr DiggerCollisionSetting kCollisionSetting = {kNoDeflection, 1, 1, 7, 150, 0};
// Skid marks: three-frame segments from the wheels at (250, -400) and
// (-400, -400), half width 3, alpha 50.
constexpr int32_t kTrackFrames = 3, kTrackLeftX = 250, kTrackLeftZ = -400, kTrackRightX = -400,
                  kTrackRightZ = -400, kTrackHalfWidth = 3, kTrackAlpha = 50;
constexpr uint8_t kTrackSurfaceMax = 2;
// Puffs: the effect row, its scales by point, the live-effect limit.
constexpr int32_t kPuffRow = EFFECT_ROW_PUFF;
// Indexed by point - 1. Kinds with two puff points use only the first two entries.
constexpr int32_t kPuffScale[4] = {170000, 170000, 120000, 120000};
constexpr int32_t kPuffLiveLimit = 14;
constexpr int32_t kPuffMode = 1;
// Kind 13's tool: the counter's top and wrap, its texture animations' speed.
constexpr int32_t kToolKind = 13;
constexpr uint8_t kToolTop = 13, kToolWrap = 2;
constexpr int32_t kToolAnimSpeed = 32;

// Zeroed at program start, so each kind counts as not spawned until spawn_plain_digger fills its
// record.
PlainDigger records[kKindCount];

// Turns a kind into its shared index for kKinds and records. The result is -1 for an unknown kind,
// so callers test it before indexing.
int index_of(int32_t kind)
{
    for (int i = 0; i < kKindCount; i++)
        if (kKinds[i].kind == kind)
            return i;
    return -1;
}

// A spawned kind's constants and record.
struct Module {
    // Bundles one kind's constants with its record for the helpers below. The accessors follow d
    // without a test, so the public operations check d for null first.
    const PlainKind *k;
    PlainDigger *d;
    DiggerState &s() { return d->inst.state; }
    int32_t &pos(int axis) { return d->inst.position[axis]; }
    const uint8_t *base() { return reinterpret_cast<const uint8_t *>(d->inst.model); }
    // drawn and other swap buffers whenever the lowest bit of frameParity flips; with parity 0,
    // drawn is bones[0] and other is bones[1].
    uint8_t *drawn() { return d->inst.bones[frameParity & 1]; }
    uint8_t *other() { return d->inst.bones[(frameParity & 1) ^ 1]; }
};

// Null members for a kind not of this module or not spawned.
Module module_of(int32_t kind)
{
    const int i = index_of(kind);
    // The index test has to come first, because records[-1] must not be read.
    if (i < 0 || !records[i].spawned)
        return {nullptr, nullptr};
    return {&kKinds[i], &records[i]};
}

// The ground values are shared, not kept per digger, so they are written again before each
// move_on_ground call that drives or carries one.
void set_gravity_values(Module &m)
{
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = m.k->landingThreshold;
    ground.bounceDivisor = m.k->bounceDivisor;
}

// Copies the heading into the shared ground angle before placing, so that angle belongs to this
// digger and not to whichever vehicle was handled before.
void place(Module &m)
{
    ground.modelAngleY = m.s().heading;
    place_digger_instance(&m.d->inst, m.k->kind, m.k->scale);
}

void publish_instance(Module &m)
{
    publish_instance_position(m.pos(0), m.pos(1), m.pos(2), m.k->kind, m.s().onFloorTriangle);
}

// While L or R is held the counter climbs to 13 and then drops to 2, skipping 0 and 1. Halved, it
// gives steps 0 to 6, so after 6 the loop resumes at 1. Releasing both buttons returns it to 0 at
// once.
void tool_animation(Module &m)
{
    uint8_t &counter = m.d->toolCounter;
    if (holdL || holdR)
        counter = counter >= kToolTop ? kToolWrap : (uint8_t)(counter + 1);
    else
        counter = 0;
    for (int n = 0; n < 2; n++)
        seek_owner_anim(digger_texture_anim(kToolKind, n), counter / 2, 0.0f);
}

// Spawns puffs on every second frame at most: a sliding frame sets the timer to 1, and the next
// frame only counts it down and returns.
void puff(Module &m)
{
    if (m.d->puffTimer) {
        m.d->puffTimer--;
        return;
    }
    if (!m.s().sliding)
        return;
    m.d->puffTimer = 1;
    // Tested once, ahead of the loop, so the total can end above the limit: 14 live effects plus
    // four points makes 18. The timer is already set, so a refused frame also uses up the next
    // one.
    if (count_active_effects() > kPuffLiveLimit)
        return;
    for (int point = 1; point <= m.k->puffPoints; point++) {
        if (get_collision_point(m.k->kind, point))
            spawn_effect(effect_table_row(kPuffRow), kPuffScale[point - 1], kPuffMode, m.k->kind, point, 1, 0, 0, 0,
                         0, 0, 0, 0, 1, 1);
    }
}

void effects(Module &m)
{
    DiggerState &s = m.s();
    if (m.k->kind == kToolKind)
        tool_animation(m);
    // Marks need a slide, the third contact point not in the air, a low enough surface average,
    // and ground that is not a floor triangle.
    if (s.sliding && s.airborne[2] != 1 && s.surfaceAverage <= kTrackSurfaceMax && !s.onFloorTriangle)
        add_track_mark(kTrackFrames, s.pointHeight[2][0], kTrackLeftX, kTrackLeftZ, kTrackRightX, kTrackRightZ,
                       m.pos(0), m.pos(2), s.travelHeading, kTrackHalfWidth, kTrackAlpha, kTrackAlpha, 0);
    puff(m);
    // The magnitude is taken first, so reverse sounds like forward: a speed of -320 or 320 gives
    // 10.
    set_engine_pitch(std::abs((int32_t)s.speed) >> 5);
}

// Settles the move just made. A narrowed heading window deflects the digger and ends the step,
// with no rebound. Otherwise a building contact undoes the frame and throws the digger back. It
// expects update to have saved the frame state and placed the model already.
void collide(Module &m)
{
    DiggerState &s = m.s();
    collide_digger_instance(&m.d->inst, m.k->kind, kCollisionSetting);
    if (collision.narrowed) {
        m.d->wasDeflected = 1;
        respond_to_hit(&s, kDeflectionFactor, &m.d->deflectedHeading);
        collide_digger_with_buildings(m.k->kind, &s);
        return;
    }
    m.d->wasDeflected = 0;
    // Cleared just before the building test, so a contact left over from an earlier call cannot
    // cause a rebound.
    collision.touched = 0;
    collide_digger_with_buildings(m.k->kind, &s);
    if (!collision.touched)
        return;
    restore_frame_state(m.d->inst.slots, m.d->inst.position, m.other(), m.drawn(), m.d->inst.boneBytes, &s);
    m.d->bounceTimer = kBounceFrames;
    // Taken after the restore, so the rebound starts from the state's speed as it then stands, not
    // from the one that led into the wall.
    s.speed = plain_digger_rebound(s.speed);
    // The model was placed at the refused position, so it is placed again from the restored one.
    place(m);
}

void publish(Module &m)
{
    publish_driven_digger(m.k->kind, &m.d->inst);
}

// One driven frame: save, effects, steering, speed, slope, ground move, animation, placement,
// collision, publishing. The order matters, since collide may roll back to the saved state and
// publish must see the settled result.
void update(Module &m)
{
    DiggerState &s = m.s();
    update_object_light(m.k->kind, m.pos(0), m.pos(1), m.pos(2));
    // Has to run before anything changes the position or state, because collide restores from this
    // copy.
    save_frame_state(m.d->inst.slots, m.d->inst.position, &s);
    update_extra_sound(m.k->extraSound);
    if (!s.spawning)
        effects(m);
    if (start_turbo_granted())
        apply_start_boost(&s);
    set_gravity_values(m);
    // One lifted contact point is enough to weaken the steering: a speed of 180 gives 50 on the
    // ground but 16 in the air.
    const bool air = s.airborne[0] == 1 || s.airborne[1] == 1 || s.airborne[2] == 1;
    uint16_t heading = s.heading;
    steer_digger(engine_round_d2i((double)s.speed / (air ? kSteerDivisorAir : kSteerDivisorGround)), &heading);
    s.heading = heading;
    // For the five updates after a rebound the speed step is skipped, so the controls cannot
    // cancel the throw-back. Turning, slope and friction still apply.
    if (m.d->bounceTimer) {
        m.d->bounceTimer--;
    } else {
        int32_t traction;
        update_speed(&s, kTractionMode, m.k->brakeStep, &traction);
    }
    turn_digger(m.k->followRate, &s, 1);
    m.d->slope = slope_factor(&s, m.d->slope);
    apply_slope_and_friction(&s, 1, m.k->kind, m.k->slopeLength);
    // Reads the previous frame's result, since collide runs later in this method.
    if (m.d->wasDeflected)
        hold_deflected_heading(&m.d->deflectedHeading, &s);
    // The target is worked out on copies. The real position changes only through the pointers
    // given to move_on_ground.
    int32_t x = m.pos(0), z = m.pos(2);
    advance_along_heading(s.travelHeading, s.speed, &x, &z, m.d->slope);
    ground.landingSound = 1;
    move_on_ground(x, z, &m.pos(0), &m.pos(2), &m.pos(1), m.k->kind, m.k->halfLength, m.k->halfWidth, &s);
    animate_model(m.d->inst.slots, m.drawn(), m.other());
    place(m);
    collide(m);
    publish(m);
}

} // namespace

// A speed of 300 comes back as -150. Both 30 and 0 are first raised to 50 and come back as -25, so
// a blocked digger does not stand still against the wall.
int16_t plain_digger_rebound(int16_t speed)
{
    return rebound_speed(speed, kReboundFloor);
}

// Also returns a record that is not spawned, unlike module_of, so a caller that needs a live
// digger must check spawned.
PlainDigger *plain_digger(int32_t kind)
{
    const int i = index_of(kind);
    return i < 0 ? nullptr : &records[i];
}

// Builds the digger in steps that depend on each other: offsets before settling on the ground,
// matrices before animation, collision spheres before the first update. An unknown kind leaves
// everything untouched.
void spawn_plain_digger(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    const int i = index_of(kind);
    if (i < 0)
        return;
    const PlainKind &k = kKinds[i];
    PlainDigger &d = records[i];
    // Wipes the old record, so timers, deflection and slope from an earlier spawn do not carry
    // over.
    d = PlainDigger{};
    DiggerInstance &inst = d.inst;
    take_digger_instance(&inst, kind, model, PLAIN_DIGGER_BONE_BYTES, 0, x, y, z, heading);
    DiggerState &s = inst.state;
    game::memcpy(s.contactOffset, k.contactOffset, sizeof k.contactOffset);
    game::memcpy(s.mountOffset, k.mountOffset, sizeof k.mountOffset);
    settle_on_ground(&s, &inst.position[1], x, z, kind);
    init_model_matrices(inst.slots, model, inst.bones[0], inst.bones[1], PLAIN_DIGGER_BONE_BYTES);
    set_anim_slot_speed(0, 100, inst.slots);
    set_anim_slot_direction(0, ANIM_FORWARDS, inst.slots);
    set_anim_slot_end_mode(0, 0, inst.slots);
    set_anim_slot_interpolation(0, 0, inst.slots, inst.slots[0].tension);
    start_anim_slot(0, 1, inst.slots);
    animate_model(inst.slots, inst.bones[0], inst.bones[1]);
    // Slot 0 is rewound and started again between the two passes, so both bone buffers are built
    // from the same start of the animation.
    rewind_anim_slot(0, inst.slots);
    start_anim_slot(0, 1, inst.slots);
    animate_model(inst.slots, inst.bones[1], inst.bones[0]);
    game::memcpy(s.gearRow, k.gearRow, sizeof k.gearRow);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(model);
    add_collision_spheres((uint8_t)kind, b + model->spheres, b + model->spheresEnd, k.scale);
    add_vehicle_shadow((uint8_t)kind, kShadowDistance, kShadowHalf, kShadowHalf);
    d.spawned = 1;
    file_digger_instance(kind, &inst);
    Module m{&k, &d};
    // Makes this first update skip effects, so spawning leaves no puffs or marks and does not set
    // the engine pitch.
    s.spawning = 1;
    update(m);
    s.spawning = 0;
    // The update filled only the buffer of the current parity. Copying it gives the next frame's
    // buffer the same matrices.
    game::memcpy(m.other(), m.drawn(), PLAIN_DIGGER_BONE_BYTES);
}

void update_plain_digger(int32_t kind)
{
    Module m = module_of(kind);
    if (m.d)
        update(m);
}

// Clears the slide, so one left from the last drive makes no puffs or marks, then sets the chase
// camera and engine sound. Kind 13 also starts its two looping texture animations, which
// tool_animation then seeks every driven frame.
void enter_plain_digger(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return;
    m.s().sliding = 0;
    chaseCamera.distance = kCameraDistance;
    chaseCamera.heightOffset = kCameraHeight;
    start_engine_sound(m.k->engineSound);
    if (kind == kToolKind) {
        for (int n = 0; n < 2; n++) {
            const TextureAnimationRecord *r = digger_texture_anim(kToolKind, n);
            set_owner_anim_speed(r, kToolAnimSpeed);
            start_owner_anim(r, LOOP_FOREVER);
        }
    }
}

// Gives 0 for a kind that is not spawned. Only the value 1 counts as airborne.
int32_t can_leave_plain_digger(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return 0;
    const DiggerState &s = m.s();
    return s.airborne[0] != 1 && s.airborne[1] != 1 && s.airborne[2] != 1;
}

// Zeroes the speed so that the digger does not drive off with its old speed when it is next
// entered.
void leave_plain_digger(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return;
    m.s().speed = 0;
    copy_bone_buffer(m.d->inst.bones[0], m.d->inst.bones[1], m.d->inst.boneBytes);
    stop_digger_sounds();
}

// For a digger nobody drives: x and z go in by value and the height by pointer, so settling can
// change the height but not the ground position.
void move_plain_digger(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return;
    settle_parked(&m.s(), &m.pos(1), m.pos(0), m.pos(2), kind, 0);
    place(m);
    publish_instance(m);
}

void measure_mount_plain_digger(int32_t kind, int32_t mount)
{
    Module m = module_of(kind);
    if (m.d)
        measure_rider(&m.d->inst, mount);
}

// The move's target is the digger's own x and z, so it asks for no travel and serves to bring
// height and contact up to date after the mount has changed the position.
void ride_mount_plain_digger(int32_t kind, int32_t mount)
{
    Module m = module_of(kind);
    if (!m.d)
        return;
    ride_rider_heading(&m.d->inst, mount);
    set_gravity_values(m);
    ground.landingSound = 1;
    move_on_ground(m.pos(0), m.pos(2), &m.pos(0), &m.pos(2), &m.pos(1), kind, m.k->halfLength, m.k->halfWidth,
                   &m.s());
    place(m);
    publish_instance(m);
}

// The wrappers from here down fix the kind, which gives the dispatch functions that need no kind
// argument.
void enter_digger8() { enter_plain_digger(8); }
void enter_digger13() { enter_plain_digger(13); }
void enter_digger14() { enter_plain_digger(14); }
void enter_digger15() { enter_plain_digger(15); }
int32_t can_leave_digger8() { return can_leave_plain_digger(8); }
int32_t can_leave_digger13() { return can_leave_plain_digger(13); }
int32_t can_leave_digger14() { return can_leave_plain_digger(14); }
int32_t can_leave_digger15() { return can_leave_plain_digger(15); }
void leave_digger8() { leave_plain_digger(8); }
void leave_digger13() { leave_plain_digger(13); }
void leave_digger14() { leave_plain_digger(14); }
void leave_digger15() { leave_plain_digger(15); }
void update_digger8() { update_plain_digger(8); }
void update_digger13() { update_plain_digger(13); }
void update_digger14() { update_plain_digger(14); }
void update_digger15() { update_plain_digger(15); }
void move_digger8() { move_plain_digger(8); }
void move_digger13() { move_plain_digger(13); }
void move_digger14() { move_plain_digger(14); }
void move_digger15() { move_plain_digger(15); }
void measure_mount_digger8(int32_t mount) { measure_mount_plain_digger(8, mount); }
void measure_mount_digger13(int32_t mount) { measure_mount_plain_digger(13, mount); }
void measure_mount_digger14(int32_t mount) { measure_mount_plain_digger(14, mount); }
void measure_mount_digger15(int32_t mount) { measure_mount_plain_digger(15, mount); }
void ride_mount_digger8(int32_t mount) { ride_mount_plain_digger(8, mount); }
void ride_mount_digger13(int32_t mount) { ride_mount_plain_digger(13, mount); }
void ride_mount_digger14(int32_t mount) { ride_mount_plain_digger(14, mount); }
void ride_mount_digger15(int32_t mount) { ride_mount_plain_digger(15, mount); }

// With spawned back at 0, each operation that goes through module_of does nothing until the next
// spawn.
void plain_diggers_reset()
{
    for (PlainDigger &d : records)
        d = PlainDigger{};
}
