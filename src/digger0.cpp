// The driver on foot (see digger0.h).
#include "src/digger0.h"

#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/driving.h"
#include "src/explosives.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"
#include "src/utils2.h"

#include "src/controller.h"

#include <cstdlib>
#include <cstring>

Digger0 digger0;

namespace {

constexpr int16_t kContactOffset[3][2] = {{30, 30}, {-30, 30}, {30, -30}};
constexpr int16_t kMountOffset[3][2] = {{35, 35}, {-35, 35}, {35, -35}};
// Each band begins where the one before ends, so the driver's speeds run without a gap from -40 to
// 100.
constexpr int16_t kGearRow[5][3] = {{-40, 0, 2}, {0, 40, 2}, {40, 60, 2}, {60, 80, 2}, {80, 100, 2}};

// The rows of the exit-direction table: level, vehicle kind, direction,
// distance multiplier, zone.
struct ExitRow {
    uint8_t level, kind, direction, multiplier, zone;
};
// The first matching row wins, so the level 10 row limited to zone 1 must stand before the level
// 10 row that matches everywhere.
constexpr ExitRow kExitRows[] = {{14, 6, 1, 1, 0}, {17, 4, 2, 1, 2}, {10, 7, 2, 9, 1}, {10, 7, 2, 1, 0},
                                 {9, 7, 2, 1, 0},  {13, 7, 2, 1, 0}, {18, 7, 2, 1, 0}};
// Indexed by exit direction, in 12-bit headings where 4096 is a full turn: +z is 0, -z a half
// turn, +x a quarter and -x three quarters.
constexpr uint16_t kDirectionHeading[4] = {0, 2048, 1024, 3072};

constexpr int32_t kTractionMode = 3;
constexpr int32_t kBrakeStep = 6;
constexpr int32_t kTurnRate = 140;
constexpr int32_t kFollowRate = 9000;
constexpr float kSlopeLength = 60.0f;
constexpr int32_t kHalfSize = 60;
constexpr uint8_t kLandingThreshold = 40;
constexpr uint8_t kBounceDivisor = 3;
constexpr float kGravityFactor = 4.0f;
constexpr uint64_t kStillModes = 0x1801;  // intro, level entry, intro C: the driver stands
constexpr int32_t kCameraDistance = 3400;
constexpr int32_t kExitStep = 100;
constexpr int32_t kWalkOutSpeed = 80;
constexpr int32_t kTopMountLift = 500;
constexpr int32_t kMountKinds = 1 << 11 | 1 << 17 | 1 << 18;
constexpr int16_t kFootstepA = 20, kFootstepB = 21;
constexpr int32_t kIdleChance = 20;
constexpr uint16_t kForever = 0xFFFF;
constexpr int kBlendSlot = 31;
constexpr int kWalkSlot = 1;
constexpr int kIdleSlots[3] = {3, 4, 2};  // picked by random_range2(0, 2)
// Spheres that do not narrow the window: none.
constexpr int8_t kNoDeflection[] = {-1};

DiggerState &state()
{
    return digger0.inst.state;
}

// Axis 0 is x, 1 the height and 2 z. The result is a reference, so assigning to it moves the
// driver.
int32_t &pos(int axis)
{
    return digger0.inst.position[axis];
}

AnimationSlot *slots()
{
    return digger0.inst.slots;
}

bool running(int n)
{
    return slots()[n].state == 1;
}

// The model's spheres and bones members are byte offsets from the start of the model itself, so
// they are added to this pointer. The model must not be null.
const uint8_t *model_base()
{
    return reinterpret_cast<const uint8_t *>(digger0.inst.model);
}

// Gives the byte offset, inside a bone buffer, of the matrix that places the whole model. It is
// stored in the model's bone data and copied out bytewise, free of alignment.
uint32_t placement_offset()
{
    uint32_t stored;
    game::memcpy(&stored, model_base() + digger0.inst.model->bones + 4, sizeof stored);
    return stored;
}

// The two buffers alternate with frame parity, so this pointer must not be kept into the next
// frame; the other buffer is the index with its low bit flipped.
uint8_t *drawn_bones()
{
    return digger0.inst.bones[frameParity & 1];
}

// A nonzero loop_done takes precedence over game_mode, so the driver already stands, or already
// moves, by the mode it names.
bool standing_mode()
{
    const uint64_t mode = loop_done ? loop_done : game_mode;
    return (mode & kStillModes) != 0;
}

// Works from the drawn bones, so it has to follow place_model; earlier, the spheres would take the
// previous placement.
void place_spheres()
{
    const VehicleModel *m = digger0.inst.model;
    update_collision_spheres(pos(0), pos(1), pos(2), 0, model_base() + m->spheres, model_base() + m->spheresEnd,
                             drawn_bones());
}

// While standing, the hit flag is cleared so that an old deflection does not bend the first move
// afterwards. Otherwise the hits are gathered first and answered last; collided and deflected are
// then read by move_driver in the next frame.
void collide_driver(DiggerState *s)
{
    if (standing_mode()) {
        digger0.collided = 0;
        return;
    }
    begin_digger_collision(pos(0), pos(1), pos(2), kNoDeflection, 0, 0, 0, s->speed, 0, 0, 0, s);
    collide_digger(0, s);
    check_digger_collision();
    contactSlots = slots();
    collide_digger_with_buildings(0, s);
    respond_to_collision(s, 1.0f, &digger0.collided, &digger0.deflected);
}

// These globals describe whatever is being driven. A driven vehicle writes the same ones, which is
// how place_driver_outside finds the vehicle's position.
void publish(const DiggerState *s)
{
    playerX = pos(0);
    playerY = pos(1);
    playerZ = pos(2);
    playerSpeed = s->speed;
    playerTravelHeading = s->travelHeading;
    playerHeading = s->heading;
    publish_instance_position(pos(0), pos(1), pos(2), 0, s->onFloorTriangle);
}

void start_once(int n, int32_t speed)
{
    set_anim_slot_speed(n, speed, slots());
    start_anim_slot(n, 1, slots());
}

// Setting off: the first running idle (else idle 3 at its start) blends
// into the walk, sought to key 2, through the blend slot.
void set_off(AnimationSlot *a)
{
    // The walk is positioned before the blend is built towards it.
    seek_anim_slot(kWalkSlot, 2, a, 0.0f);
    int idle = 2;
    // Ends at the first running idle of slots 2 to 4, or at 5 when none runs, which selects the
    // fallback below.
    while (idle <= 4 && !running(idle))
        idle++;
    if (idle <= 4) {
        blend_animations(idle, kWalkSlot, a);
        stop_anim_slot(idle, a);
    } else {
        seek_anim_slot(3, 0, a, 0.0f);
        blend_animations(3, kWalkSlot, a);
    }
    start_once(kBlendSlot, 40);
}

// The walk once the blend is done: its direction and pace follow the speed,
// and keys 2 and 6 sound the footsteps as the walk reaches them.
void walk_step(const DiggerState *s, AnimationSlot *a)
{
    set_anim_slot_direction(kWalkSlot, s->speed < 0 ? 1 : 0, a);
    const int16_t key = a[kWalkSlot].keyIndex;
    // A key lasts several frames, so the sound is tied to the change of key; without lastWalkKey a
    // step would sound again on every frame spent on key 2 or 6.
    if (key != digger0.lastWalkKey && (key == 2 || key == 6))
        play_sound(effectsBank, key == 2 ? kFootstepA : kFootstepB, nullptr);
    digger0.lastWalkKey = key;
    // Integer division: speed 100 gives a pace of 9, 80 gives 7, and anything below 11 gives 0.
    set_anim_slot_speed(kWalkSlot, std::abs(s->speed) / 11, a);
    if (!running(kWalkSlot))
        start_anim_slot(kWalkSlot, kForever, a);
}

// The driver at the vehicle's (x, z), moved by offset along the direction.
void put_at_offset(int32_t x, int32_t z, int32_t offset)
{
    // Changes one horizontal axis and leaves the height alone. The spot search passes the
    // vehicle's position with a growing offset, while the walk out passes the driver's own
    // position with a fixed step.
    switch (digger0.exitDirection) {
    case 0:
        z += offset;
        break;
    case 1:
        z -= offset;
        break;
    case 2:
        x += offset;
        break;
    default:
        x -= offset;
        break;
    }
    pos(0) = x;
    pos(2) = z;
}

// Limits are inclusive and in position / 32. Zone 1 restricts z alone, to the range spanned by the
// level 10 change zone; an unknown zone matches nothing, which disables its row.
bool in_zone(int32_t zone, int32_t x, int32_t z)
{
    const int32_t wx = x / 32, wz = z / 32;
    switch (zone) {
    case 0:
        return true;
    case 1:
        return wz >= 3277 && wz <= 3508;
    case 2:
        return wx >= 2100 && wx <= 2400 && wz >= 1200 && wz <= 1500;
    default:
        return false;
    }
}

} // namespace

void digger0_constants(DiggerState *s)
{
    game::memcpy(s->contactOffset, kContactOffset, sizeof kContactOffset);
    game::memcpy(s->mountOffset, kMountOffset, sizeof kMountOffset);
    game::memcpy(s->gearRow, kGearRow, sizeof kGearRow);
}

void digger0_reset()
{
    digger0 = Digger0{};
}

// The order matters: the record is wiped before active is set, and both bone buffers get a pose
// before the first update. The spawning flag makes that update skip animation and steering while
// still settling the driver on the ground.
void spawn_digger0(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    digger0_reset();
    digger0.active = 1;
    DiggerInstance *inst = &digger0.inst;
    spawn_digger_instance(inst, 0, model, x, y, z, heading, DIGGER0_BONE_BYTES, DIGGER0_SCALE);
    set_anim_slot_interpolation(0, 0, slots(), 0.0f);
    start_once(0, 100);
    animate_model(slots(), inst->bones[0], inst->bones[1]);
    game::memcpy(inst->bones[1], inst->bones[0], DIGGER0_BONE_BYTES);
    state().spawning = 1;
    update_digger0();
    state().spawning = 0;
    // The update placed the model in one parity's buffer only, so the placing matrix is carried to
    // the other before the next frame draws from it.
    copy_bone_matrix(drawn_bones(), inst->bones[(frameParity & 1) ^ 1], placement_offset());
    set_anim_slot_speed(kWalkSlot, 0, slots());
    for (int n = 1; n <= 4; n++)
        set_anim_slot_interpolation(n, 1, slots(), 0.5f);
    // Slots 2 to 4 are the idles and share one speed and end mode; the walk in slot 1 gets its
    // pace from walk_step.
    for (int n = 2; n <= 4; n++) {
        set_anim_slot_speed(n, 2, slots());
        set_anim_slot_end_mode(n, 1, slots());
    }
    chaseCamera.distance = kCameraDistance;
    chaseCamera.heightOffset = 0;
}

void update_driver_light()
{
    update_object_light(0, pos(0), pos(1), pos(2));
}

// Nothing can run without a model, since the helpers read through it. Collision is skipped during
// the walk out because he starts inside the vehicle's own position; it resumes in the very frame
// in which walk_out_step ends the walk.
void update_digger0()
{
    if (!digger0.inst.model)
        return;
    DiggerState *s = &state();
    update_driver_light();
    if (!s->spawning)
        animate_driver(s);
    if (s->spawning || !digger0.walkingOut)
        move_driver(s);
    else
        walk_out_step(s);
    place_driver_model(s);
    if (!digger0.walkingOut)
        collide_driver(s);
    publish(s);
}

// The pose is computed first, then the placing matrix, then the spheres that depend on both. Tilt
// is zeroed, so he stays upright on slopes and turns only about the vertical.
void place_driver_model(DiggerState *s)
{
    DiggerInstance *inst = &digger0.inst;
    animate_model(slots(), drawn_bones(), inst->bones[(frameParity & 1) ^ 1]);
    ground.modelAngleX = ground.modelAngleZ = 0;
    ground.modelAngleY = s->heading;
    place_model(pos(0), pos(1), pos(2), DIGGER0_SCALE, drawn_bones() + placement_offset());
    place_spheres();
}

// The ground settings are shared with the vehicles, which write their own, so they are set again
// on each call, even when the driver then stands still.
void move_driver(DiggerState *s)
{
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
    if (standing_mode())
        return;
    if (!s->spawning) {
        int32_t traction;
        steer_and_update_speed(s, kTractionMode, kBrakeStep, kTurnRate, &traction);
    }
    // kindByte161 marks that he is walking: animate_driver raises it on the first frame with speed
    // and drops it on the first without.
    if (s->kindByte161)
        coast_to_stop(s);
    turn_digger(kFollowRate, s, 0);
    digger0.slope = slope_factor(s, digger0.slope);
    apply_slope_and_friction(s, 1, 0, kSlopeLength);
    // Uses the hit found after the previous frame's move, since this frame's collision has not run
    // yet.
    if (digger0.collided)
        hold_deflected_heading(&digger0.deflected, s);
    // The advance works on copies, so move_on_ground receives both the wished spot and the
    // position he still holds.
    int32_t x = pos(0), z = pos(2);
    advance_along_heading(s->travelHeading, s->speed, &x, &z, digger0.slope);
    ground.landingSound = 0;
    move_on_ground(x, z, &pos(0), &pos(2), &pos(1), 0, kHalfSize, kHalfSize, s);
}

// kindByte161 remembers the last frame's state, so each change between walking and standing starts
// one blend. While the blend slot runs, neither the walk nor a new idle is driven.
void animate_driver(DiggerState *s)
{
    AnimationSlot *a = slots();
    if (s->speed != 0) {
        if (!s->kindByte161)
            set_off(a);
        if (!running(kBlendSlot))
            walk_step(s, a);
        s->kindByte161 = 1;
    } else if (s->kindByte161) {
        stop_anim_slot(kWalkSlot, a);
        seek_anim_slot(3, 0, a, 0.0f);
        blend_animations(kWalkSlot, 3, a);
        start_once(kBlendSlot, 70);
        s->kindByte161 = 0;
    } else if (!running(kBlendSlot) && !running(2) && !running(3) && !running(4)) {
        // An idle begins only on a roll of 0, so the pauses between idles vary in length.
        if (random_range2(0, kIdleChance) == 0) {
            const int n = kIdleSlots[random_range2(0, 2)];
            seek_anim_slot(n, 0, a, 0.0f);
            start_anim_slot(n, 1, a);
        }
    }
}

// The multiplier is written on every path. A kind 7 vehicle on level 10 at z 105600 (3300 after
// division) leaves towards +x with multiplier 9; at z 32000 (1000) the next row gives the same
// direction with 1.
int32_t exit_direction(int32_t level, int32_t kind, int32_t x, int32_t z, int32_t *multiplier)
{
    for (const ExitRow &row : kExitRows) {
        if (row.level == level && row.kind == kind && in_zone(row.zone, x, z)) {
            *multiplier = row.multiplier;
            return row.direction;
        }
    }
    *multiplier = 1;
    return 0;
}

// The offset counts from the vehicle, not from the last spot. The driver's position is overwritten
// whatever the result, and the settled height is kept in exitHeight, so each probe starts from the
// ground of the one before.
int32_t try_exit_spot(int32_t offset)
{
    DiggerState *s = &state();
    put_at_offset(playerX, playerZ, offset);
    int32_t y = digger0.exitHeight;
    settle_parked(s, &y, pos(0), pos(2), 0, 0);
    pos(1) = y;
    ground.modelAngleY = s->heading;
    place_model(pos(0), pos(1), pos(2), DIGGER0_SCALE, drawn_bones() + placement_offset());
    place_spheres();
    digger0.exitHeight = y;
    begin_digger_collision(pos(0), pos(1), pos(2), kNoDeflection, 0, 0, 0, 0, 0, 0, 0, s);
    check_digger_collision();
    collide_digger_with_buildings(0, s);
    // Kind 11 alone is exempt here, not 17 and 18, although they share its module.
    if (currentDigger != 11)
        explosives_near(pos(0), pos(1), pos(2));
    return collision.touched == 0;
}

// The exit direction must be set before the first probe, which moves along it. Permission to leave
// and the kind's exit distance are the caller's business.
int32_t place_driver_outside(int32_t distance)
{
    buildingContact.driverLeft = 1;
    if (!digger0.active || !digger0.inst.model)
        return 0;
    const int32_t vx = playerX, vy = playerY, vz = playerZ;
    int32_t multiplier;
    digger0.exitDirection = (uint8_t)exit_direction(levelno, currentDigger, vx, vz, &multiplier);
    digger0.placing = 1;
    digger0.exitHeight = vy;
    const int64_t reach = (int64_t)distance * multiplier;
    int32_t ok = 1;
    // Every step from the vehicle outward must be free, because he will walk that line without
    // collision; the first blocked one ends the search. The 64-bit reach keeps the product with
    // the multiplier from overflowing.
    for (int64_t offset = 0; offset <= reach && ok; offset += kExitStep)
        ok = try_exit_spot((int32_t)offset);
    // The loop stops at multiples of 100, so the exact end gets its own test: 1030 is probed at 0
    // to 1000 and then at 1030.
    if (ok)
        ok = try_exit_spot((int32_t)reach);
    if (ok) {
        DiggerState *s = &state();
        game::bzero(s->airborne, sizeof s->airborne);
        s->sliding = 0;
        s->speed = 0;
        s->heading = s->travelHeading = s->trailHeading = kDirectionHeading[digger0.exitDirection];
        // Must be taken before the position is put back to the vehicle, since the last probe left
        // the driver standing at the target.
        digger0.exitTarget = digger0.exitDirection >= 2 ? pos(0) : pos(2);
        pos(0) = vx;
        pos(2) = vz;
        // From kinds 11, 17 and 18 he starts 500 higher than the vehicle's position.
        pos(1) = vy + ((kMountKinds >> currentDigger & 1) ? kTopMountLift : 0);
        digger0.walkingOut = 1;
        AnimationSlot *a = slots();
        set_anim_slot_speed(kWalkSlot, 0, a);
        set_anim_slot_direction(kWalkSlot, 0, a);
        set_anim_slot_end_mode(kWalkSlot, 0, a);
        start_anim_slot(kWalkSlot, kForever, a);
        chaseCamera.distance = kCameraDistance;
        chaseCamera.heightOffset = 0;
    }
    digger0.placing = 0;
    return ok;
}

// The position advances by 100 a frame whatever the speed; the 80 serves the walk animation and
// the published value. The animation has already run this frame, so it sees this speed in the next
// one.
void walk_out_step(DiggerState *s)
{
    s->speed = kWalkOutSpeed;
    put_at_offset(pos(0), pos(2), kExitStep);
    int32_t y = pos(1);
    settle_parked(s, &y, pos(0), pos(2), 0, 0);
    pos(1) = y;
    const int32_t along = digger0.exitDirection >= 2 ? pos(0) : pos(2);
    // Odd directions count downward, so their comparison is reversed. From z 5000 towards +z with
    // target 6030 he passes 6000 and stops at 6100 on the eleventh step, as the last step is not
    // shortened.
    const bool reached = (digger0.exitDirection & 1) ? along <= digger0.exitTarget : along >= digger0.exitTarget;
    if (reached) {
        digger0.walkingOut = 0;
        s->speed = 0;
    }
    // The shadow lies at the mean of ground heights 1 and 2; contact points 1 and 2, (-30, 30) and
    // (30, -30), face each other across his centre.
    place_vehicle_shadow(0, pos(0), (ground.ptGround[1] + ground.ptGround[2]) >> 1, pos(2), pos(1), 0, 0,
                         (int16_t)s->heading);
}

// A blend cut short by entering a vehicle must not stay running, as animate_driver holds back walk
// and idles while it does.
void stop_digger0_animation()
{
    stop_anim_slot(kBlendSlot, slots());
}

// Only the physics record and the position are passed on; a walk out in progress, its target and
// the animation slots are not part of the saved data.
void save_digger0_state(uint8_t *buffer)
{
    save_digger_state(buffer, &state(), pos(0), pos(1), pos(2));
}

void restore_digger0_state(const uint8_t *buffer)
{
    restore_digger_state(buffer, &state(), &pos(0), &pos(1), &pos(2));
}
