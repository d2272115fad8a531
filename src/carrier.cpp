// The carrier, level object 255 (see carrier.h).
#include "src/carrier.h"

#include "port/host/digest.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/debris.h"
#include "src/digger.h"
#include "src/driving.h"
#include "src/effects.h"
#include "src/ground.h"
#include "src/hints.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"

#include "port/host/engine.h"

#include <cstring>

// Runs one self-driving vehicle through a level, with all its state in this single record.
// Spawning clears the record, settles the model on the ground and runs one update with the
// spawning flag set, so that the first ordinary frame finds a valid pose. Each update then picks a
// speed, takes a ground step, places the model with its collision spheres and tests for a block,
// in that order, since the test follows the placed spheres. Distance from the start switches the
// wall and building tests on and finally asks for the win. The sound is updated by a separate
// call.
Carrier carrier;

namespace {

// Speed zones: from z (whole units) on, the level's carrier aims at speed.
struct SpeedZone {
    uint16_t z;
    uint8_t level;
    uint8_t speed;
};
// Row order matters only between rows of the same level, where a later match replaces an earlier
// one.
constexpr SpeedZone kSpeedZones[] = {
    {3135, 9, 64},
    {4097, 17, 64},
    {5000, 58, 160},
    {2470, 33, 40},
};

// From these distances from the start (whole units) the walls and the
// buildings are collided with; a level without a row checks both at once.
struct CollisionDistance {
    uint16_t level;
    uint16_t walls;
    uint16_t buildings;
};
// Distances are scaled by 32 when read. A wall entry of 32767 becomes 1048544 fine units, so the
// walls stay untested until the carrier is that far from its start.
constexpr CollisionDistance kCollisionDistances[] = {
    {0, 0, 671},      {3, 32767, 752},  {10, 32767, 500},   {15, 32767, 1100}, {16, 32767, 2100},
    {29, 3200, 1300}, {18, 2900, 2900}, {58, 32767, 1100},  {17, 32767, 600},  {13, 3850, 6400},
    {2, 32767, 1900}, {33, 32767, 400}, {5, 32767, 500},    {4, 32767, 700},   {1, 32767, 600},
    {57, 32767, 650}, {26, 32767, 600}, {9, 2900, 600},     {12, 1100, 1100},  {14, 1800, 650},
};

constexpr int32_t kKind = 255;
constexpr int32_t kScale = 23000;
// Each contact point lies 20 and 40 inside the mount point of the same index, so the two tables
// should be changed together.
constexpr int16_t kContactOffset[3][2] = {{400, 1200}, {-400, 1200}, {400, -1200}};
constexpr int16_t kMountOffset[3][2] = {{420, 1240}, {-420, 1240}, {420, -1240}};
constexpr float kShadowDistance = 150.0f;
constexpr int16_t kShadowHalf = 60;
constexpr int32_t kSpawnHeight = 32767;
constexpr int32_t kAcceleration = 8;
constexpr float kGravityFactor = 2.0f;
constexpr uint8_t kLandingThreshold = 60, kBounceDivisor = 10;
constexpr float kSlopeLength = 2400.0f;
constexpr int32_t kHalfLength = 2400, kHalfWidth = 800;
// Strict limit: a height change of exactly 10000 still passes.
constexpr int32_t kPointJump = 10000;
constexpr uint8_t kSmokeDelay = 5, kGoneFrames = 18;
constexpr int32_t kSmokeRow = 24, kSmokeScale = 500000, kSmokePoint = 2;
constexpr int16_t kLoopSound = 117;
constexpr int32_t kSoundReach = 16001, kSoundNear = 4000;
constexpr float kWheelRate = 0.6f;
constexpr int8_t kNoDeflection[] = {-1};

// Both heights are passed as 0, so climbing or falling does not add to the distance covered.
int32_t horizontal_distance(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    return (int32_t)distance3(x1, 0, z1, x2, 0, z2);
}

uint8_t *drawn()
{
    return drawn_bones(&carrier.inst);
}

uint8_t *other()
{
    return other_bones(&carrier.inst);
}

const uint8_t *base()
{
    return instance_model_bytes(&carrier.inst);
}

// Returns null when no record has kind 255, so the caller has to test the result before using it.
const TextureAnimationRecord *texture_record()
{
    for (const TextureAnimationRecord &r : textureAnimationRecords)
        if (r.kind == kKind)
            return &r;
    return nullptr;
}

void set_pitch(float pitch)
{
    // The parameter is an integer but the pitch is a float, so its bit pattern is copied, not its
    // value: 1.0f goes out as 0x3F800000, not as 1.
    int32_t bits;
    game::memcpy(&bits, &pitch, sizeof bits);
    set_sound_param(carrier.engineSound, SOUND_PITCH, bits);
}

// The loop's pitch by the speed, the turret by the camera, the wheels by
// the speed.
void update_carrier_pitch()
{
    DiggerState &s = carrier.inst.state;
    // A faster carrier sounds lower: speed 0 gives 1.5, speed 64 about 1.24 and speed 160 about
    // 0.86.
    if (s.speed != carrier.lastPitchSpeed && carrier.engineSound)
        set_pitch((float)s.speed * -0.004f + 1.5f);
    carrier.lastPitchSpeed = s.speed;
    // The mask keeps the yaw within 0 to 4095. The next line then shifts it by half a turn: yaw 0
    // becomes 2048 and yaw 2048 becomes 1.
    const int32_t c = (uint16_t)chaseCamera.skyYaw & 0xFFF;
    const int32_t u = c < 2048 ? c + 4095 - 2047 : c - 2047;
    // The range is split into three spans of 1365, one for each key, and the rest is the fraction
    // towards the next key. Yaw 0 gives u 2048, so key 1 with 683 / 1365, about 0.5. The cap holds
    // u 4095 at key 2, where the division would give 3.
    const int32_t key = u >= 2730 ? 2 : u / 1365;
    seek_anim_slot(2, key, carrier.inst.slots, (float)(u % 1365) / 1365.0f);
    set_anim_slot_speed(1, paused ? 0 : engine_round_f2i((float)s.speed * kWheelRate), carrier.inst.slots);
}

void drive()
{
    DiggerState &s = carrier.inst.state;
    int32_t *pos = carrier.inst.position;
    // Zero means that no row applies yet, and the target from the spawn or from an earlier zone
    // stays in force.
    const int32_t zone = carrier_zone_speed(levelno, pos[2]);
    if (zone)
        carrier.targetSpeed = (int16_t)zone;
    // This step only raises the speed, by 8 a frame and clamped to the target: at 56 with a target
    // of 60 it goes to 60, not 64. A target below the current speed leaves it as it is.
    if (s.speed < carrier.targetSpeed)
        s.speed = (int16_t)(s.speed + kAcceleration > carrier.targetSpeed ? carrier.targetSpeed
                                                                         : s.speed + kAcceleration);
    // The ground settings are shared with the other vehicles, which write their own values, so
    // they are set again before each ground step.
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
    carrier.slope = slope_factor(&s, carrier.slope);
    apply_slope_and_friction(&s, 0, kKind, kSlopeLength);
    // The wanted spot is worked out in copies, so the stored position is still the old one when
    // move_on_ground receives both.
    int32_t x = pos[0], z = pos[2];
    advance_along_heading(s.travelHeading, s.speed, &x, &z, carrier.slope);
    ground.landingSound = 1;
    move_on_ground(x, z, &pos[0], &pos[2], &pos[1], kKind, kHalfLength, kHalfWidth, &s);
}

void place()
{
    const VehicleModel *model = carrier.inst.model;
    const int32_t *pos = carrier.inst.position;
    // The bones have to be animated first, because the placement, the spheres and the model points
    // below are all worked out from the drawn buffer.
    animate_model(carrier.inst.slots, drawn(), other());
    ground.modelAngleY = carrier.inst.state.heading;
    place_model(pos[0], pos[1], pos[2], kScale, drawn() + digger_placement_offset(&carrier.inst));
    update_collision_spheres(pos[0], pos[1], pos[2], (uint8_t)kKind, base() + model->spheres,
                             base() + model->spheresEnd, drawn());
    update_model_points(kKind, base() + model->points, base() + model->spheres, drawn());
}

int32_t point_jumped(const DiggerState &s)
{
    for (int i = 0; i < 3; i++) {
        // Widened to 64 bits so that the difference of two extreme heights cannot overflow.
        // Heights of 12000 and 1500 differ by 10500 and count as a jump.
        const int64_t change = (int64_t)s.pointHeight[i][0] - s.pointHeight[i][1];
        if (change > kPointJump || change < -kPointJump)
            return 1;
    }
    return 0;
}

void check_carrier_blocked()
{
    DiggerState &s = carrier.inst.state;
    const int32_t *pos = carrier.inst.position;
    int32_t blocked = 0;
    // Once the level is lost the tests are skipped and the rest of the method only carries on the
    // smoke sequence.
    if (!levelLost) {
        begin_digger_collision(pos[0], pos[1], pos[2], kNoDeflection, 0, 0, 0, s.speed, 0, 0, (uint8_t)kKind, &s);
        collide_digger((uint8_t)kKind, &s);
        if (collision.carrierTouched) {
            blocked = 1;
        } else {
            // Cleared after the carrier contact test, so that the flag reflects just the wall and
            // building tests that follow.
            collision.touched = 0;
            if (carrier.wallsOn)
                check_digger_collision();
            if (carrier.buildingsOn) {
                // The wall result is kept aside and merged back, so a wall hit still counts when
                // the building test reports nothing.
                const uint8_t walls = collision.touched;
                collide_digger_with_buildings(kKind, &s);
                collision.touched |= walls;
            }
            blocked = collision.touched || point_jumped(s);
        }
        if (blocked) {
            cmo_hit_request = 1;
            pauseRequest = 1;
        }
    }
    if (!blocked && !levelLost)
        return;
    // Repeated on each pass until levelLostAtFrameEnd is set. It stands before the smoke below
    // because ending all effects afterwards would end the smoke too.
    if (!levelLostAtFrameEnd) {
        clear_hint_panel();
        stop_anim_slot(1, carrier.inst.slots);
        end_all_effects();
        reset_debris();
    }
    // The sequence advances one step a call: calls 1 to 5 use up the delay, call 6 starts the
    // smoke, and calls 7 to 24 count 18 frames, the last of which sets gone.
    if (carrier.smokeDelay) {
        carrier.smokeDelay--;
        return;
    }
    if (carrier.gone)
        return;
    if (!carrier.smokeStarted) {
        spawn_effect(effect_table_row(kSmokeRow), kSmokeScale, 1, kKind, kSmokePoint, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
        carrier.smokeStarted = 1;
        return;
    }
    if (++carrier.smokeFrames >= kGoneFrames)
        carrier.gone = 1;
}

void update()
{
    DiggerState &s = carrier.inst.state;
    int32_t *pos = carrier.inst.position;
    update_object_light(kKind, pos[0], pos[1], pos[2]);
    // Both switches latch: nothing turns them off again before the record is cleared. A distance
    // of 0 turns its test on in the first update, the one made while spawning.
    const int32_t d = horizontal_distance(pos[0], pos[2], carrier.startX, carrier.startZ);
    if (d >= carrier.wallDistance)
        carrier.wallsOn = 1;
    if (d >= carrier.buildingDistance)
        carrier.buildingsOn = 1;
    // Skipped while spawning because the animation slots it drives are set up only after that
    // first update.
    if (!s.spawning)
        update_carrier_pitch();
    // The spawning update drives even in a paused or lost level, so the carrier gets its ground
    // step before it is first shown.
    if (s.spawning || (!paused && !levelLost))
        drive();
    place();
    if (!s.spawning)
        check_carrier_blocked();
    // The distance measured before this frame's move decides.
    if (d >= carrier.pathLength) {
        successRequest = 1;
        pauseRequest = 1;
    }
    publish_instance_position(pos[0], pos[1], pos[2], kKind, s.onFloorTriangle);
}

} // namespace

int32_t carrier_zone_speed(int32_t level, int32_t z)
{
    int32_t speed = 0;
    // There is no early exit, so the last matching row wins. On level 58, z 160000 is 5000 whole
    // units and gives 160, while 159999 truncates to 4999 and gives 0.
    for (const SpeedZone &row : kSpeedZones)
        if (row.level == level && (int32_t)row.z <= z / 32)
            speed = row.speed;
    return speed;
}

void carrier_collision_distances(int32_t level, int32_t *walls, int32_t *buildings)
{
    *walls = *buildings = 0;
    for (const CollisionDistance &row : kCollisionDistances) {
        // Level 29, for example, gets 3200 * 32 = 102400 for the walls and 1300 * 32 = 41600 for
        // the buildings.
        if (row.level == level) {
            *walls = row.walls * 32;
            *buildings = row.buildings * 32;
        }
    }
}

int32_t carrier_sound_volume(int32_t d)
{
    // Full volume up to 4000, then 2 less for each unit. The caller stops the sound from 16001 on,
    // so the lowest value it asks for is 32767 - 24000 = 8767; from 20384 on the result would be
    // negative.
    const int32_t far = d > kSoundNear ? d - kSoundNear : 0;
    return 32767 - 2 * far;
}

int32_t carrier_sound_pan(int32_t dx)
{
    if (dx < -2048)
        return 0;
    // The limits meet the slope at its ends: -2048 gives 0, 0 gives 64 and 2015 gives 126, next to
    // the fixed 127.
    if (dx < 2016)
        return 64 + (dx >> 5);
    return 127;
}

void spawn_carrier(VehicleModel *model, int32_t x, int32_t z, int32_t heading, int32_t path_length,
                   int32_t target_speed)
{
    // A path of 0 would already count as covered in the spawning update, where the distance is 0,
    // and ask for the win at once.
    if (path_length < 32)
        port_fatal("level %d: carrier record: path length %d (at least 1 unit)", levelno, path_length / 32);
    if (heading < 0 || heading > 4095)
        port_fatal("level %d: carrier record: heading %d (at most 4095)", levelno, heading);
    carrier = Carrier{};
    DiggerInstance &inst = carrier.inst;
    take_instance_bones(&inst, kKind, 0, model, CARRIER_BONE_BYTES);
    inst.position[0] = carrier.startX = x;
    inst.position[2] = carrier.startZ = z;
    carrier.pathLength = path_length;
    carrier.targetSpeed = (int16_t)target_speed;
    DiggerState &s = inst.state;
    reset_digger_physics(&s);
    s.speed = 0;
    s.heading = s.travelHeading = (uint16_t)heading;
    carrier.smokeDelay = kSmokeDelay;
    carrier_collision_distances(levelno, &carrier.wallDistance, &carrier.buildingDistance);
    // The contact and mount points must be in the state before settle_on_ground is handed it.
    game::memcpy(s.contactOffset, kContactOffset, sizeof kContactOffset);
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    inst.position[1] = kSpawnHeight;
    settle_on_ground(&s, &inst.position[1], x, z, kKind);
    sample_spawn_pose(&inst);
    // The spheres are registered before the first update, which already moves them.
    add_collision_spheres((uint8_t)kKind, base() + model->spheres, base() + model->spheresEnd, kScale);
    add_vehicle_shadow((uint8_t)kKind, kShadowDistance, kShadowHalf, kShadowHalf);
    carrier.spawned = 1;
    s.spawning = 1;
    update();
    s.spawning = 0;
    // Both bone buffers start with the same pose, so the next frame can use either one.
    game::memcpy(other(), drawn(), CARRIER_BONE_BYTES);
    // Both slots start at speed 0: slot 1 gets its speed from the carrier's in each update, while
    // slot 2 is sought directly to the camera's direction.
    for (int slot = 1; slot <= 2; slot++) {
        set_anim_slot_speed(slot, 0, inst.slots);
        set_anim_slot_direction(slot, ANIM_FORWARDS, inst.slots);
        set_anim_slot_end_mode(slot, slot == 1 ? 0 : 1, inst.slots);
        start_anim_slot(slot, LOOP_FOREVER, inst.slots);
    }
    if (const TextureAnimationRecord *r = texture_record()) {
        set_owner_anim_speed(r, 100);
        set_owner_anim_direction(r, ANIM_FORWARDS);
        set_owner_anim_end_mode(r, 1);
        start_owner_anim(r, LOOP_FOREVER);
    }
}

void update_carrier()
{
    if (carrier.spawned)
        update();
}

void update_carrier_sound()
{
    if (!carrier.spawned)
        return;
    const int32_t *pos = carrier.inst.position;
    // Unlike the path distance, this one includes the height.
    const int32_t d = (int32_t)distance3(playerX, playerY, playerZ, pos[0], pos[1], pos[2]);
    if (d >= kSoundReach) {
        if (carrier.engineSound)
            stop_sound(carrier.engineSound);
        return;
    }
    if (!carrier.engineSound)
        play_sound(effectsBank, kLoopSound, &carrier.engineSound);
    // Starting the sound can leave the handle null, so it is tested again before the parameters
    // are set.
    if (!carrier.engineSound)
        return;
    set_sound_param(carrier.engineSound, SOUND_VOLUME, carrier_sound_volume(d));
    set_sound_param(carrier.engineSound, SOUND_PAN, carrier_sound_pan(playerX - pos[0]));
}

void carrier_position(int32_t out[3])
{
    for (int axis = 0; axis < 3; axis++)
        out[axis] = carrier.inst.position[axis];
}

int32_t carrier_x()
{
    return carrier.inst.position[0];
}

int32_t carrier_z()
{
    return carrier.inst.position[2];
}

int32_t carrier_start_z()
{
    return carrier.startZ;
}

int32_t carrier_path_length()
{
    return carrier.pathLength;
}

int32_t carrier_gone()
{
    return carrier.gone;
}

int32_t carrier_step()
{
    return carrier.spawned ? carrier.inst.state.speed : 0;
}

void carrier_digest_key()
{
    // Writes nothing for a carrier that is not spawned or has no moveable geometry.
    if (!carrier.spawned || !moveable_geometry_of(kKind))
        return;
    const DiggerState &s = carrier.inst.state;
    digest_key("vFF", "%d,%d,%d,%u,%u,%d", carrier.inst.position[0], carrier.inst.position[1],
               carrier.inst.position[2], s.heading, s.travelHeading, s.speed);
}

void carrier_reset()
{
    carrier = Carrier{};
}
