// The digger modules' shared side (see digger_modules.h).
#include "src/digger_modules.h"
#include "port/sdk/libc.h"
#include "src/digger7.h"
#include "src/digger11.h"

#include "port/host/engine.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/animation.h"
#include "src/charging_walkers.h"
#include "src/thrust_walker.h"
#include "src/gun_vehicle.h"
#include "src/wrecker.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger0.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/placeholder_data.h"
#include "src/plain_diggers.h"
#include "port/host/digest.h"
#include "src/texture_lists.h"
#include "src/vehicles.h"
#include "src/driving.h"

#include <cstdio>
#include <cstring>

// Holds what the digger modules share: the instances filed by kind, the links that say who rides
// on whom, the globals describing the driven digger, and the steps for spawning, posing, placing
// and colliding an instance. A spawn takes two bone buffers from the pool, and later calls pick
// between them by frameParity. Riders are measured against their mount before it moves and carried
// after it. The link table must be cleared before links are set, because an all-zero table has no
// terminator.
int32_t playerX, playerY, playerZ;
uint16_t playerTravelHeading, playerHeading;
AnimationSlot *contactSlots;

namespace {

constexpr int32_t kKinds = 19;
constexpr uint32_t kMatrixBytes = 64;
constexpr int32_t kMinRideLinks = 12;
constexpr int32_t kMaxRideLinks = 256;
constexpr uint8_t kFree = 0xFF;
// The two ride-on tables by rider kind - 3 (kinds 3-15; null: no handler).
using RideHandler = void (*)(int32_t mount);
constexpr int32_t kFirstRider = 3;
// Indexed by kind - 3, so kind 8 is entry 5 and kind 15 entry 12; the null entries are kinds 6, 7,
// 11 and 12. A new kind needs its entry at the same place in both tables.
constexpr RideHandler kMeasureMount[] = {
    measure_mount_digger3, measure_mount_digger4,  measure_mount_digger5,  nullptr,
    nullptr,               measure_mount_digger8,  measure_mount_digger9,  measure_mount_digger10,
    nullptr,               nullptr,                measure_mount_digger13, measure_mount_digger14,
    measure_mount_digger15,
};
constexpr RideHandler kRideMount[] = {
    ride_mount_digger3, ride_mount_digger4,  ride_mount_digger5,  nullptr,
    nullptr,            ride_mount_digger8,  ride_mount_digger9,  ride_mount_digger10,
    nullptr,            nullptr,             ride_mount_digger13, ride_mount_digger14,
    ride_mount_digger15,
};
constexpr int32_t kRideKinds = sizeof kMeasureMount / sizeof kMeasureMount[0];
static_assert(kRideKinds == sizeof kRideMount / sizeof kRideMount[0]);

RideHandler ride_handler(const RideHandler *table, int32_t rider)
{
    const int32_t i = rider - kFirstRider;
    return i >= 0 && i < kRideKinds ? table[i] : nullptr;
}

// Kinds without a shape row take the driver's shadow.
constexpr float kShadowDistance = 40.0f;
constexpr int16_t kShadowHalf = 15;

struct DiggerModules {
    uint8_t rideLinks[kMaxRideLinks][4];
    int32_t rideLinkCount;  // entries, the terminator included
    DiggerInstance *instances[kKinds];
};
DiggerModules modules;

// One entry per spawn record plus the terminator, held between 12 and 256. A span of 180 gives 20
// records and 21 entries; a span of 90 gives 11, raised to 12, as does a missing or empty list.
int32_t ride_link_capacity()
{
    int64_t records = 0;
    if (levelState.spawnList && levelState.spawnListEnd > levelState.spawnList)
        records = (levelState.spawnListEnd - levelState.spawnList) / 9;
    int64_t n = records + 1;
    n = n < kMinRideLinks ? kMinRideLinks : n;
    return (int32_t)(n > kMaxRideLinks ? kMaxRideLinks : n);
}

bool terminator(const uint8_t *e)
{
    return e[0] == kFree && e[1] == kFree && e[2] == kFree && e[3] == kFree;
}

// The partial-riders test of has_riders on one mount.
bool partly_carried(int32_t kind, int32_t depth)
{
    for (int32_t i = 0; i < modules.rideLinkCount && !terminator(modules.rideLinks[i]); i++) {
        const uint8_t *e = modules.rideLinks[i];
        // An entry holds a rider and its three mounts. For kind 7, {3, 7, 7, 0} counts 2, so rider
        // 3 is partly on and the answer is true; {3, 7, 7, 7} counts 3 and leads to the search
        // below.
        const int on = (e[1] == kind) + (e[2] == kind) + (e[3] == kind);
        if (on == 1 || on == 2)
            return true;
        // A rider wholly on the mount can itself be partly carrying another, so the search goes on
        // with the rider as the mount. The depth limit ends it if links form a loop.
        if (on == 3 && e[0] != 0 && e[0] != kind && depth < kMaxRideLinks && partly_carried(e[0], depth + 1))
            return true;
    }
    return false;
}

// Calls the handler of riders whose first mount is this one, then goes on to their own riders. The
// handler runs first, so a carried rider is in its new place before anything is set on it. A rider
// without a handler is passed over together with whatever rides on it. Carrying for mount 0 does
// nothing, and the depth limit ends loops of links.
void walk_riders(int32_t mount, bool carry, int32_t depth)
{
    for (int32_t i = 0; i < modules.rideLinkCount && !terminator(modules.rideLinks[i]); i++) {
        const uint8_t *e = modules.rideLinks[i];
        const int32_t rider = e[0];
        const RideHandler handler = ride_handler(carry ? kRideMount : kMeasureMount, rider);
        if (e[1] != mount || (carry && mount == 0) || !handler)
            continue;
        handler(mount);
        if (depth < kMaxRideLinks && rider != mount)
            walk_riders(rider, carry, depth + 1);
    }
}

} // namespace

// Reads the 32-bit size at the head of the bone data and rounds it up to a multiple of 8: 100
// becomes 104, 104 stays.
uint32_t model_bone_bytes(const VehicleModel *model)
{
    uint32_t total;
    game::memcpy(&total, reinterpret_cast<const uint8_t *>(model) + model->bones, sizeof total);
    return (total + 7) & ~7u;
}

// Headings, contact and mount offsets and gear rows keep their values, so a spawn has to fill them
// itself.
void reset_digger_physics(DiggerState *s)
{
    s->reserved0 = 0;
    game::bzero(s->takeoffSpeed, sizeof s->takeoffSpeed);
    game::bzero(s->takeoffHeight, sizeof s->takeoffHeight);
    game::bzero(s->airFrames, sizeof s->airFrames);
    s->speed = 0;
    s->surfaceAverage = 1;
    s->sphereDivisor = 1;
    game::bzero(s->airborne, sizeof s->airborne);
    s->sliding = 0;
    s->onFloorTriangle = 0;
    s->passedDestroyedPart = s->touchedBuilding = s->touchedUnbreakable = 0;
    s->kindByte161 = s->kindByte162 = s->kindByte163 = s->kindByte164 = 0;
    s->directionSign = 0;
}

// The buffer needs sizeof(DiggerState) + 12 bytes: the state, then x, y and z.
// restore_digger_state reads the same layout, so change both together.
void save_digger_state(uint8_t *buffer, const DiggerState *state, int32_t x, int32_t y, int32_t z)
{
    const int32_t position[3] = {x, y, z};
    game::memcpy(buffer, state, sizeof *state);
    game::memcpy(buffer + sizeof *state, position, sizeof position);
}

void restore_digger_state(const uint8_t *buffer, DiggerState *state, int32_t *x, int32_t *y, int32_t *z)
{
    int32_t position[3];
    game::memcpy(state, buffer, sizeof *state);
    game::memcpy(position, buffer + sizeof *state, sizeof position);
    *x = position[0];
    *y = position[1];
    *z = position[2];
}

// Does the spawn in one call but does not file the instance; that is left to the caller, as
// spawn_digger_of_kind does for kind 0. With a null shape, the values from digger0_constants
// stand.
void spawn_digger_instance(DiggerInstance *inst, int32_t kind, VehicleModel *model, int32_t x, int32_t y,
                           int32_t z, int32_t heading, uint32_t bone_bytes, int32_t sphere_scale,
                           const DiggerShape *shape)
{
    inst->model = model;
    inst->boneBytes = bone_bytes;
    inst->bones[0] = pool_top();
    inst->bones[1] = inst->bones[0] + bone_bytes;
    pool_set_top(inst->bones[1] + bone_bytes);
    register_model_instance(kind, shape ? shape->keepBlur : 1, inst->bones[0], inst->bones[1], model);
    DiggerState &s = inst->state;
    reset_digger_physics(&s);
    digger0_constants(&s);
    if (shape) {
        game::memcpy(s.contactOffset, shape->contact, sizeof s.contactOffset);
        game::memcpy(s.mountOffset, shape->mount, sizeof s.mountOffset);
    }
    inst->position[0] = x;
    inst->position[1] = y;
    inst->position[2] = z;
    s.heading = s.travelHeading = s.trailHeading = (uint16_t)heading;
    settle_on_ground(&s, &inst->position[1], x, z, kind);
    init_model_matrices(inst->slots, model, inst->bones[0], inst->bones[1], bone_bytes);
    if (shape) {
        game::memcpy(s.gearRow, shape->gear, sizeof s.gearRow);
        if (shape->doubledGears)
            double_gear_rows(&s);
    }
    const uint8_t *base = reinterpret_cast<const uint8_t *>(model);
    add_collision_spheres((uint8_t)kind, base + model->spheres, base + model->spheresEnd, sphere_scale);
    if (shape)
        add_vehicle_shadow((uint8_t)kind, shape->shadowDistance, shape->shadowHalfWidth, shape->shadowHalfLength);
    else
        add_vehicle_shadow((uint8_t)kind, kShadowDistance, kShadowHalf, kShadowHalf);
}

// First half of a split spawn; settle_digger_instance is the second. Between the two the caller
// can set its own offsets and gear rows, before the digger is settled on the ground.
void take_digger_instance(DiggerInstance *inst, int32_t kind, VehicleModel *model, uint32_t bone_bytes,
                          int32_t keep_blur, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(model);
    uint32_t total, stored;
    game::memcpy(&total, b + model->bones, sizeof total);
    game::memcpy(&stored, b + model->bones + 4, sizeof stored);
    // The placement matrix at stored needs 64 bytes inside the buffer: in one of 0x800 bytes,
    // stored may be at most 0x7C0. The sum is made in 64 bits, since 0xFFFFFFE0 + 64 would wrap to
    // 0x20 and pass.
    if (total > bone_bytes || (uint64_t)stored + kMatrixBytes > bone_bytes)
        port_fatal("model %d: 0x%X bytes of bones (0x%X stored) do not fit kind %d's 0x%X-byte bone buffer", kind,
                   total, stored, kind, bone_bytes);
    inst->model = model;
    inst->boneBytes = bone_bytes;
    inst->bones[0] = pool_top();
    inst->bones[1] = inst->bones[0] + bone_bytes;
    pool_set_top(inst->bones[1] + bone_bytes);
    register_model_instance(kind, keep_blur, inst->bones[0], inst->bones[1], model);
    reset_digger_physics(&inst->state);
    inst->position[0] = x;
    inst->position[1] = y;
    inst->position[2] = z;
    inst->state.heading = inst->state.travelHeading = inst->state.trailHeading = (uint16_t)heading;
}

// Relies on the model, buffers, position and heading from take_digger_instance. The pose goes into
// the first buffer and is copied to the second, so both are ready whichever frameParity draws
// first. Filing comes last, when the instance is complete.
void settle_digger_instance(DiggerInstance *inst, int32_t kind, int32_t sphere_scale, float shadow_distance,
                            int16_t shadow_half)
{
    VehicleModel *model = inst->model;
    settle_on_ground(&inst->state, &inst->position[1], inst->position[0], inst->position[2], kind);
    init_model_matrices(inst->slots, model, inst->bones[0], inst->bones[1], inst->boneBytes);
    set_anim_slot_speed(0, 100, inst->slots);
    set_anim_slot_interpolation(0, 0, inst->slots, inst->slots[0].tension);
    start_anim_slot(0, 1, inst->slots);
    animate_model(inst->slots, inst->bones[0], inst->bones[1]);
    game::memcpy(inst->bones[1], inst->bones[0], inst->boneBytes);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(model);
    add_collision_spheres((uint8_t)kind, base + model->spheres, base + model->spheresEnd, sphere_scale);
    add_vehicle_shadow((uint8_t)kind, shadow_distance, shadow_half, shadow_half);
    file_digger_instance(kind, inst);
}

void publish_driven_digger(int32_t kind, const DiggerInstance *inst)
{
    const DiggerState &s = inst->state;
    playerX = inst->position[0];
    playerY = inst->position[1];
    playerZ = inst->position[2];
    playerSpeed = s.speed;
    playerTravelHeading = s.travelHeading;
    playerHeading = s.heading;
    publish_instance_position(inst->position[0], inst->position[1], inst->position[2], kind, s.onFloorTriangle);
}

uint32_t digger_placement_offset(const DiggerInstance *inst)
{
    uint32_t stored;
    game::memcpy(&stored, reinterpret_cast<const uint8_t *>(inst->model) + inst->model->bones + 4, sizeof stored);
    return stored;
}

void place_digger_instance(DiggerInstance *inst, int32_t kind, int32_t scale)
{
    const VehicleModel *model = inst->model;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(model);
    uint8_t *drawn = drawn_bones(inst);
    const int32_t *pos = inst->position;
    // Placement comes first: the sphere and point updates below are handed the same bone buffer
    // and need this frame's matrix in it.
    place_model(pos[0], pos[1], pos[2], scale, drawn + digger_placement_offset(inst));
    update_collision_spheres(pos[0], pos[1], pos[2], (uint8_t)kind, base + model->spheres, base + model->spheresEnd,
                             drawn);
    update_model_points(kind, base + model->points, base + model->spheres, drawn);
}

void collide_digger_instance(DiggerInstance *inst, int32_t kind, const DiggerCollisionSetting &setting)
{
    DiggerState &s = inst->state;
    begin_digger_collision(inst->position[0], inst->position[1], inst->position[2], setting.noDeflection,
                           setting.secondList, setting.effectOn, setting.effectSize, s.speed, setting.effectThreshold,
                           setting.ram, (uint8_t)kind, &s);
    collide_digger((uint8_t)kind, &s);
    check_digger_collision();
    // Kept for a building pass that follows; the next digger to collide points it at its own
    // slots.
    contactSlots = inst->slots;
}

// The caller must pass enough bytes for the model's bones and its placement matrix, which
// place_mount writes at the stored offset. Position, heading and offsets stay as they were.
void take_instance_bones(DiggerInstance *inst, int32_t kind, int32_t keep_blur, VehicleModel *model,
                         uint32_t bytes)
{
    inst->model = model;
    inst->boneBytes = bytes;
    inst->bones[0] = pool_top();
    inst->bones[1] = inst->bones[0] + bytes;
    pool_set_top(inst->bones[1] + bytes);
    register_model_instance(kind, keep_blur, inst->bones[0], inst->bones[1], model);
    init_model_matrices(inst->slots, model, inst->bones[0], inst->bones[1], bytes);
}

// Runs the first animation step into each buffer in turn, with the other as its partner. The
// rewind in between makes both hold the same pose; without it the second call would go on from
// where the first left the slot.
void sample_spawn_pose(DiggerInstance *inst)
{
    AnimationSlot *slots = inst->slots;
    set_anim_slot_speed(0, 100, slots);
    set_anim_slot_direction(0, ANIM_FORWARDS, slots);
    set_anim_slot_end_mode(0, 0, slots);
    set_anim_slot_interpolation(0, 0, slots, slots[0].tension);
    start_anim_slot(0, 1, slots);
    animate_model(slots, inst->bones[0], inst->bones[1]);
    rewind_anim_slot(0, slots);
    start_anim_slot(0, 1, slots);
    animate_model(slots, inst->bones[1], inst->bones[0]);
}

// With an even frameParity this is bones[0] and other_bones gives bones[1]; an odd one swaps them.
// Fetch the pointers again once the parity changes.
uint8_t *drawn_bones(const DiggerInstance *inst)
{
    return inst->bones[frameParity & 1];
}

uint8_t *other_bones(const DiggerInstance *inst)
{
    return inst->bones[(frameParity & 1) ^ 1];
}

const uint8_t *instance_model_bytes(const DiggerInstance *inst)
{
    return reinterpret_cast<const uint8_t *>(inst->model);
}

void place_mount(DiggerInstance *inst, int32_t kind, int32_t scale)
{
    const VehicleModel *model = inst->model;
    const uint8_t *base = instance_model_bytes(inst);
    uint8_t *drawn = drawn_bones(inst);
    const int32_t *pos = inst->position;
    // place_model is passed no angles, so they are set in ground first. Tilt is zeroed: a mount
    // stays level and turns by its heading only.
    ground.modelAngleX = ground.modelAngleZ = 0;
    ground.modelAngleY = inst->state.heading;
    place_model(pos[0], pos[1], pos[2], scale, drawn + digger_placement_offset(inst));
    update_collision_spheres(pos[0], pos[1], pos[2], (uint8_t)kind, base + model->spheres, base + model->spheresEnd,
                             drawn);
    update_model_points(kind, base + model->points, base + model->spheres, drawn);
    const uint8_t *source = base + model->triangles;
    publish_mount_top(kind, source, base + model->animations, drawn, inst->boneBytes);
    update_model_triangles(pos[0], pos[2], (uint8_t)kind, source, inst->state.heading, inst->slots, drawn);
}

// The first matching test wins. Kind 12 and kinds outside 0 to 18 are quietly ignored, while any
// other kind that no test accepts ends in port_fatal.
void spawn_digger_of_kind(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    if (kind < 0 || kind >= kKinds || kind == 12)
        return;
    if (kind == 0) {
        spawn_digger0(model, x, y, z, heading);
        file_digger_instance(0, &digger0.inst);
        return;
    }
    if (plain_digger(kind)) {
        spawn_plain_digger(kind, model, x, y, z, heading);
        return;
    }
    if (vehicle_of(kind)) {
        spawn_vehicle(kind, model, x, y, z, heading);
        return;
    }
    if (kind == 7) {
        spawn_digger7(model, x, y, z, heading);
        return;
    }
    if (kind == 11 || kind == 17 || kind == 18) {
        spawn_digger11(kind, model, x, y, z, heading);
        return;
    }
    if (kind == 6) {
        spawn_digger6(model, x, y, z, heading);
        return;
    }
    if (kind == 10) {
        spawn_digger10(model, x, y, z, heading);
        return;
    }
    if (kind == 9) {
        spawn_digger9(model, x, y, z, heading);
        return;
    }
    if (charging_walker(kind)) {
        spawn_charging_walker(kind, model, x, y, z, heading);
        return;
    }
    port_fatal("digger kind %d: no module spawns it", kind);
}

// Stores the pointer, not a copy, so the instance must stay at its address. Filing a kind again
// replaces the earlier pointer.
void file_digger_instance(int32_t kind, DiggerInstance *inst)
{
    if (kind >= 0 && kind < kKinds)
        modules.instances[kind] = inst;
}

DiggerInstance *digger_instance(int32_t kind)
{
    return kind >= 0 && kind < kKinds ? modules.instances[kind] : nullptr;
}

// n 0 gives the kind's first record, n 1 its second, and null means there are too few. The && lets
// n go down only on records of this kind.
const TextureAnimationRecord *digger_texture_anim(int32_t kind, int n)
{
    for (const TextureAnimationRecord &r : textureAnimationRecords)
        if (r.kind == kind && n-- == 0)
            return &r;
    return nullptr;
}

void digger_digest_keys()
{
    for (int32_t kind = 0; kind < kKinds; kind++) {
        const DiggerInstance *inst = modules.instances[kind];
        // Kinds 11, 17 and 18 are left out because digger11_digest_keys writes theirs.
        if (kind == 11 || kind == 12 || kind > 16 || !inst || !moveable_geometry_of(kind))
            continue;
        char name[8];
        game::snprintf(name, sizeof name, "v%X", kind);
        const DiggerState &s = inst->state;
        digest_key(name, "%d,%d,%d,%u,%u,%d", inst->position[0], inst->position[1], inst->position[2], s.heading,
                   s.travelHeading, s.speed);
    }
}

// Notes where the rider stands before the mount moves: its own x and z and those of its contact
// point 0, both in the mount's frame, plus its world heading. The second point lets
// ride_rider_heading find the turn. Local distances must fit in 16 bits.
void measure_rider(DiggerInstance *rider, int32_t mount)
{
    DiggerState &s = rider->state;
    const int32_t x = rider->position[0], z = rider->position[2];
    int32_t local_z;
    s.mountMeasure[0] = (int16_t)mount_world_to_local(mount, x, z, &local_z);
    s.mountMeasure[1] = (int16_t)local_z;
    // A heading of 40000 is stored as -25536 and comes back as 40000 through the uint16_t cast in
    // ride_rider_heading.
    s.mountMeasure[2] = (int16_t)s.heading;
    int16_t offsets[3][2];
    game::memcpy(offsets, s.contactOffset, sizeof offsets);
    int32_t dz;
    const int32_t dx = rotate_contact_point(0, offsets, s.heading, &dz);
    s.mountMeasure[3] = (int16_t)mount_world_to_local(mount, x + dx, z + dz, &local_z);
    s.mountMeasure[4] = (int16_t)local_z;
}

// Uses the last measure_rider result once the mount has moved: turning the kept local point back
// into world terms carries the rider along. Height is not changed here.
void ride_rider_heading(DiggerInstance *rider, int32_t mount)
{
    DiggerState &s = rider->state;
    int16_t kept[5], offset[2];
    game::memcpy(kept, s.mountMeasure, sizeof kept);
    game::memcpy(offset, s.contactOffset[0], sizeof offset);
    s.heading = s.travelHeading = ride_heading(mount, kept[0], kept[1], kept[3], kept[4], offset, (uint16_t)kept[2]);
    int32_t z;
    rider->position[0] = mount_local_to_world(mount, kept[0], kept[1], &z);
    rider->position[2] = z;
}

// 0xFF in every byte makes each entry a terminator, so the table is empty. The count stays at the
// minimum until set_ride_link works it out again.
void clear_ride_links()
{
    memset(modules.rideLinks, kFree, sizeof modules.rideLinks);
    modules.rideLinkCount = kMinRideLinks;
}

void set_ride_link(int32_t kind, const uint8_t mounts[3])
{
    modules.rideLinkCount = ride_link_capacity();
    // Reuses the rider's entry or takes the first free one, so a rider has one entry at most. The
    // loop stops one short to keep a terminator at the end: with 12 entries 11 links fit, and a
    // further rider is dropped without notice.
    for (int32_t i = 0; i < modules.rideLinkCount - 1; i++) {
        uint8_t *e = modules.rideLinks[i];
        if (e[0] == kind || terminator(e)) {
            e[0] = (uint8_t)kind;
            e[1] = mounts[0];
            e[2] = mounts[1];
            e[3] = mounts[2];
            return;
        }
    }
}

const uint8_t *ride_link(int32_t kind)
{
    for (int32_t i = 0; i < modules.rideLinkCount && !terminator(modules.rideLinks[i]); i++) {
        if (modules.rideLinks[i][0] == kind)
            return modules.rideLinks[i];
    }
    return nullptr;
}

int32_t has_riders(int32_t kind)
{
    return partly_carried(kind, 0);
}

int32_t is_rider(int32_t kind)
{
    const uint8_t *e = ride_link(kind);
    return e && e[1] != 0;
}

// Looks at the first mount only and does not follow chains: a rider on a rider of mount gives 0.
int32_t rides_on(int32_t rider, int32_t mount)
{
    for (int32_t i = 0; i < modules.rideLinkCount && !terminator(modules.rideLinks[i]); i++) {
        if (modules.rideLinks[i][0] == rider && modules.rideLinks[i][1] == mount)
            return 1;
    }
    return 0;
}

// Runs the measuring handlers, as carry is false, so it has to be called before the mount moves;
// update_riders follows after the move.
void move_riders(int32_t mount)
{
    walk_riders(mount, false, 0);
}

void update_riders(int32_t mount)
{
    walk_riders(mount, true, 0);
}

void digger_modules_reset()
{
    modules = DiggerModules{};
    // Zeroing alone would leave entries of {0, 0, 0, 0}, which read as links of kind 0 and not as
    // terminators.
    clear_ride_links();
    playerX = playerY = playerZ = 0;
    playerTravelHeading = playerHeading = 0;
    contactSlots = nullptr;
}
