// Digger kinds 11, 17 and 18 (see digger11.h).
#include "src/digger11.h"

#include "port/host/digest.h"
#include "port/host/pool.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/driving.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/texture_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Digger11Row digger11Rows[DIGGER11_ROWS];

namespace {

// Must keep the order that digger11_row maps to and that the table wrappers in digger.cpp pass as
// 0, 1 and 2.
constexpr int32_t kRowKinds[DIGGER11_ROWS] = {11, 17, 18};
constexpr int16_t kContactOffset[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
constexpr int16_t kMountOffset[3][2] = {{90, 90}, {-90, 90}, {90, -90}};
// The bands join end to end, from -180 in reverse to 250 forward.
constexpr int16_t kGearRow[5][3] = {{-180, 0, 1}, {0, 80, 1}, {80, 140, 1}, {140, 190, 1}, {190, 250, 1}};
constexpr float kShadowDistance = 150.0f;
constexpr int16_t kShadowHalf = 45;
constexpr float kGravityFactor = 2.0f;
constexpr uint8_t kLandingThreshold = 60, kBounceDivisor = 4;
constexpr int32_t kTractionMode = 3, kBrakeStep = 6;
constexpr int32_t kFollowRate = 9000;
constexpr float kSlopeLength = 160.0f;
constexpr int32_t kHalfLength = 160, kHalfWidth = 160;
constexpr int16_t kEngineSound = 114, kExtraSound = 113;
constexpr int32_t kCameraDistance = 3000, kCameraHeight = 0;
constexpr int32_t kReboundFloor = 80;
constexpr int8_t kNoDeflection[] = {-1};

// Holds a reference, so copies of a Row still work on the same entry of digger11Rows. The kind
// travels with it because the record is addressed by row, while models, spheres and shadows are
// addressed by kind.
struct Row {
    Digger11Row &r;
    int32_t kind;
    DiggerState &s() { return r.inst.state; }
    int32_t *pos() { return r.inst.position; }
    const uint8_t *base() { return instance_model_bytes(&r.inst); }
    uint8_t *drawn() { return drawn_bones(&r.inst); }
    uint8_t *other() { return other_bones(&r.inst); }
};

// A row outside the range falls to the last one, so 5 gives the row of kind 18 instead of reading
// past the array.
Row row_of(int32_t row)
{
    const int32_t n = row < 0 || row >= DIGGER11_ROWS ? DIGGER11_ROWS - 1 : row;
    return {digger11Rows[n], kRowKinds[n]};
}

void place(Row &m)
{
    place_mount(&m.r.inst, m.kind, vehicle_model_scale(m.kind));
}

// One frame: snapshot, physics, placement, collision, then publishing. The snapshot has to come
// first, because a building hit rewinds the whole frame to it.
void update(Row &m)
{
    DiggerState &s = m.s();
    int32_t *pos = m.pos();
    save_frame_state(m.r.inst.slots, pos, &s);
    update_extra_sound(kExtraSound);
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
    // The shift makes a coarse scale: speed 250 gives 7, and speeds under 32 give 0.
    set_engine_pitch(std::abs((int32_t)s.speed) >> 5);
    int32_t traction;
    update_speed(&s, kTractionMode, kBrakeStep, &traction);
    turn_digger(kFollowRate, &s, 0);
    m.r.slope = slope_factor(&s, m.r.slope);
    apply_slope_and_friction(&s, 1, m.kind, kSlopeLength);
    int32_t x = pos[0], z = pos[2];
    advance_along_heading(s.travelHeading, s.speed, &x, &z, m.r.slope);
    ground.landingSound = 0;
    move_on_ground(x, z, &pos[0], &pos[2], &pos[1], m.kind, kHalfLength, kHalfWidth, &s);
    animate_model(m.r.inst.slots, m.drawn(), m.other());
    place(m);
    if (!s.spawning) {
        begin_digger_collision(pos[0], pos[1], pos[2], kNoDeflection, 0, 0, 0, s.speed, 0, 0, (uint8_t)m.kind, &s);
        collide_digger((uint8_t)m.kind, &s);
        check_digger_collision();
        contactSlots = m.r.inst.slots;
        // Cleared after the other collision checks, so the test below reacts to buildings alone.
        collision.touched = 0;
        collide_digger_with_buildings(m.kind, &s);
        // bounced is a latch: the first frame of contact rewinds and rebounds, and further frames
        // of the same contact let the vehicle move on. The first frame without contact arms it
        // again.
        if (!collision.touched) {
            m.r.bounced = 0;
        } else if (!m.r.bounced) {
            restore_frame_state(m.r.inst.slots, pos, m.other(), m.drawn(), m.r.inst.boneBytes, &s);
            s.speed = digger11_rebound(s.speed);
            m.r.bounced = 1;
            // The rewound position needs a new placement. The early return then leaves the player
            // globals at the values of the last completed frame, which fit the restored position.
            place(m);
            return;
        }
    }
    playerX = pos[0];
    playerY = pos[1];
    playerZ = pos[2];
    playerSpeed = s.speed;
    playerTravelHeading = s.travelHeading;
    playerHeading = s.heading;
    publish_instance_position(pos[0], pos[1], pos[2], m.kind, s.onFloorTriangle);
}

} // namespace

// Every kind other than 11 and 17 maps to row 2, so callers must pass only kinds of this module.
int32_t digger11_row(int32_t kind)
{
    return kind == 11 ? 0 : kind == 17 ? 1 : 2;
}

int16_t digger11_rebound(int16_t speed)
{
    return rebound_speed(speed, kReboundFloor);
}

// The row is wiped first, so nothing of an earlier vehicle survives. The physics offsets must be
// in place before the vehicle is settled on the ground, and the spheres and shadow are registered
// before the first update moves them.
void spawn_digger11(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    const int32_t n = digger11_row(kind);
    digger11Rows[n] = Digger11Row{};
    Row m = row_of(n);
    DiggerInstance &inst = m.r.inst;
    take_instance_bones(&inst, m.kind, 1, model, DIGGER11_BONE_BYTES);
    DiggerState &s = inst.state;
    reset_digger_physics(&s);
    game::memcpy(s.contactOffset, kContactOffset, sizeof kContactOffset);
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    game::memcpy(s.gearRow, kGearRow, sizeof kGearRow);
    inst.position[0] = x;
    inst.position[1] = y;
    inst.position[2] = z;
    s.heading = s.travelHeading = s.trailHeading = (uint16_t)heading;
    settle_on_ground(&s, &inst.position[1], x, z, m.kind);
    sample_spawn_pose(&inst);
    add_collision_spheres((uint8_t)m.kind, m.base() + model->spheres, m.base() + model->spheresEnd,
                          vehicle_model_scale(m.kind));
    add_vehicle_shadow((uint8_t)m.kind, kShadowDistance, kShadowHalf, kShadowHalf);
    m.r.spawned = 1;
    file_digger_instance(m.kind, &inst);
    // With spawning raised, update places the vehicle but skips collision, so it cannot rebound
    // from a building it is set down against.
    s.spawning = 1;
    update(m);
    s.spawning = 0;
    // Only one parity's buffer was placed, so the other is made equal to it for the next frame.
    game::memcpy(m.other(), m.drawn(), DIGGER11_BONE_BYTES);
}

// Needs no row, because the three kinds share camera and engine sound.
void enter_digger11()
{
    chaseCamera.distance = kCameraDistance;
    chaseCamera.heightOffset = kCameraHeight;
    start_engine_sound(kEngineSound);
}

// For a row that never spawned it does nothing, not even stop the sounds. Copying one bone buffer
// to the other keeps a parked vehicle in the same pose on both parities.
void leave_digger11(int32_t kind)
{
    Row m = row_of(digger11_row(kind));
    if (!m.r.spawned)
        return;
    copy_bone_buffer(m.r.inst.bones[0], m.r.inst.bones[1], DIGGER11_BONE_BYTES);
    stop_digger_sounds();
}

// Expects a row, not a kind: passing 17 would be clamped to row 2 and update kind 18.
void update_digger11(int32_t row)
{
    Row m = row_of(row);
    if (m.r.spawned)
        update(m);
}

// Writes nothing unless at least one of the three kinds is in the level; then all three rows are
// written, the unspawned ones too. A name such as vB.2 takes five bytes with its terminator.
void digger11_digest_keys()
{
    bool placed = false;
    for (int32_t kind : kRowKinds)
        placed = placed || moveable_geometry_of(kind);
    if (!placed)
        return;
    for (int n = 0; n < DIGGER11_ROWS; n++) {
        const Digger11Row &r = digger11Rows[n];
        char name[8];
        game::snprintf(name, sizeof name, "vB.%d", n);
        digest_key(name, "%d,%d,%d,%u,%u,%d", r.inst.position[0], r.inst.position[1], r.inst.position[2],
                   r.inst.state.heading, r.inst.state.travelHeading, r.inst.state.speed);
    }
}

// Clears spawned along with the rest, so update_digger11 and leave_digger11 do nothing until the
// next spawn.
void digger11_reset()
{
    for (Digger11Row &r : digger11Rows)
        r = Digger11Row{};
}
