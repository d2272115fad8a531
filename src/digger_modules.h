// The digger modules' shared side: the spawn of each kind from the level's
// spawn list, the reset of a DiggerState, the ride links (who stands on
// whom), the copy of a DiggerState with its position (the stored 178-byte
// block), the driven digger's published values, and the instances of the
// kinds that have no module of their own yet (they spawn, stand and collide,
// and publish their place while driven; their other operations are seams).
#pragma once

#include <cstdint>

#include "src/animation_slot.h"
#include "src/digger.h"

struct TextureAnimationRecord;
struct VehicleModel;

// The driven digger's values each update publishes (fine units; 12-bit
// headings). The speed is the controller's playerSpeed.
extern int32_t playerX, playerY, playerZ;
extern uint16_t playerTravelHeading, playerHeading;
// The building contact's slot block: the module that runs the contact pass
// sets it to its own slots first.
extern AnimationSlot *contactSlots;

// The vehicle table: each kind's model scale (16.16), for its placement and
// its collision spheres. Kind 12 has no model; it and kinds past 18 answer 0.
constexpr int32_t VEHICLE_TABLE_KINDS = 19;
constexpr int32_t VEHICLE_MODEL_SCALES[VEHICLE_TABLE_KINDS] = {
    20000, 7000, 26000, 11000, 10000, 17000, 7000, 15000, 13000, 17000,
    16000, 35000, 0,     17000, 22000, 13000, 8500, 35000, 35000,
};
constexpr int32_t vehicle_model_scale(int32_t kind)
{
    return kind >= 0 && kind < VEHICLE_TABLE_KINDS ? VEHICLE_MODEL_SCALES[kind] : 0;
}

// The bytes of a stored DiggerState and its position.
constexpr int32_t DIGGER_BLOCK_BYTES = 178;

// One module instance: model, two bone buffers (by frame parity), slots,
// state and position.
struct DiggerInstance {
    VehicleModel *model;
    uint8_t *bones[2];
    uint32_t boneBytes;
    AnimationSlot slots[32];
    DiggerState state;
    int32_t position[3];  // x, y, z: kept next to the state, in that order
};

// Clears what reset_digger_physics clears (the timers of the air, the
// speed, the flags); headings, offsets, gear rows, point heights and bytes
// 154 and 159 keep their values. surfaceAverage and sphereDivisor become 1.
void reset_digger_physics(DiggerState *state);

// 166 state bytes, then x, y and z as three s32 (178 bytes), and back.
void save_digger_state(uint8_t *buffer, const DiggerState *state, int32_t x, int32_t y, int32_t z);
void restore_digger_state(const uint8_t *buffer, DiggerState *state, int32_t *x, int32_t *y, int32_t *z);

// Spawns a digger of kind from its spawn record (fine units). Kind 0 is the
// driver; every kind but 12 (refused at load) has its module.
void spawn_digger_of_kind(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);

// A kind's spawn constants: contact and mount offsets, speed bands, shadow,
// whether its instance keeps a blur copy and whether its bands double on
// wide-view levels.
struct DiggerShape {
    const int16_t (*contact)[2];
    const int16_t (*mount)[2];
    const int16_t (*gear)[3];
    float shadowDistance;
    int16_t shadowHalfWidth, shadowHalfLength;
    uint8_t keepBlur;
    uint8_t doubledGears;
};

// The bone-buffer size the model's bone data asks for (whole 8-byte steps).
uint32_t model_bone_bytes(const VehicleModel *model);

// Steps 1-5 of a spawn into inst: bone buffers of bone_bytes each from the
// pool, the instance filed, the state reset with the shape's constants (the
// driver's when shape is null), the position and headings, the ground
// settled, the matrices, the spheres at sphere_scale and the shadow.
void spawn_digger_instance(DiggerInstance *inst, int32_t kind, VehicleModel *model, int32_t x, int32_t y,
                           int32_t z, int32_t heading, uint32_t bone_bytes, int32_t sphere_scale,
                           const DiggerShape *shape = nullptr);

// A module's spawn steps 1-2 into inst: the model kept, two bone buffers of
// bone_bytes each from the level pool (fatal, naming the kind, when the
// model's bones do not fit), the instance registered (with its blur flag
// when keep_blur), the state reset and the position and headings stored.
void take_digger_instance(DiggerInstance *inst, int32_t kind, VehicleModel *model, uint32_t bone_bytes,
                          int32_t keep_blur, int32_t x, int32_t y, int32_t z, int32_t heading);
// A module's spawn steps 3-5 after take_digger_instance (its offsets set):
// the ground settled, the matrices set and slot 0 posed once (speed 100,
// linear) into both buffers, the spheres at sphere_scale, the shadow, the
// instance filed.
void settle_digger_instance(DiggerInstance *inst, int32_t kind, int32_t sphere_scale, float shadow_distance,
                            int16_t shadow_half);
// The driven digger's place, speed and headings published as the player's,
// and its instance's position (with its floor-triangle flag).
void publish_driven_digger(int32_t kind, const DiggerInstance *inst);
// The byte offset of the placement matrix in a bone buffer: right after
// the model's stored matrices.
uint32_t digger_placement_offset(const DiggerInstance *inst);
// A module's placement in this frame's bone buffer: the model placed at
// the instance's position at scale (with ground's model angles as the
// caller set them), then its collision spheres and model points.
void place_digger_instance(DiggerInstance *inst, int32_t kind, int32_t scale);
// What a module's collision pass takes besides its place and speed.
struct DiggerCollisionSetting {
    const int8_t *noDeflection;  // -1-terminated
    uint8_t secondList, effectOn, effectSize;
    int16_t effectThreshold;
    uint8_t ram;
};
// A module's first collision steps: the pass begun at the instance's place
// and speed, the digger pass and its check, and the building contact's
// slots set to the instance's.
void collide_digger_instance(DiggerInstance *inst, int32_t kind, const DiggerCollisionSetting &setting);
// A module's spawn, first steps: two bone buffers of bytes each from the
// pool top, the instance registered for kind (keep_blur as
// register_model_instance takes it), the model's matrices in both buffers.
void take_instance_bones(DiggerInstance *inst, int32_t kind, int32_t keep_blur, VehicleModel *model,
                         uint32_t bytes);
// Slot 0 of a spawn: speed 100, forwards, end mode 0, linear, played once
// into each buffer.
void sample_spawn_pose(DiggerInstance *inst);
// The bone buffer of this frame's parity, and the other one.
uint8_t *drawn_bones(const DiggerInstance *inst);
uint8_t *other_bones(const DiggerInstance *inst);
// The model's image.
const uint8_t *instance_model_bytes(const DiggerInstance *inst);
// A mount's placement: the model placed at scale (no tilt, its heading), its
// collision spheres and points, the top its riders stand on published and
// its model triangles moved with it.
void place_mount(DiggerInstance *inst, int32_t kind, int32_t scale);

// Each spawn files its kind's instance; the instance of kind (0-18), null
// when none spawned.
void file_digger_instance(int32_t kind, DiggerInstance *inst);
DiggerInstance *digger_instance(int32_t kind);

// The n-th texture-animation record of kind's model (null when it has
// fewer).
const TextureAnimationRecord *digger_texture_anim(int32_t kind, int n);

// The gameplay digest's "v%X" key of each placed kind 0-10 and 13-16: its
// position, heading, travel heading and speed.
void digger_digest_keys();

// ---- Riders ----

// Keeps the rider's centre and its contact point 0 in mount's model
// coordinates, and its heading, in its mountMeasure.
void measure_rider(DiggerInstance *rider, int32_t mount);
// After the mount moved: the rider's heading and travel heading turned as
// its kept points say, and its x and z put back at its kept place.
void ride_rider_heading(DiggerInstance *rider, int32_t mount);

// ---- Ride links ----

// Level start: every entry 0xFF; the table holds the spawn list's diggers
// and a terminator (at least 12 entries).
void clear_ride_links();
// Writes kind's entry (found by rider kind, else the first terminator) with
// the mount kinds under its three contact points.
void set_ride_link(int32_t kind, const uint8_t mounts[3]);
// The entry of kind: rider, mounts (null when it has none).
const uint8_t *ride_link(int32_t kind);
// Whether entering kind is refused: something stands partly on it, or
// fully on it while carrying a rider that is refused the same way.
int32_t has_riders(int32_t kind);
// kind stands on a mount under its contact point 0.
int32_t is_rider(int32_t kind);
// rider stands on mount under its contact point 0.
int32_t rides_on(int32_t rider, int32_t mount);
// The riders of mount measured (entering), or carried (after the mount's
// update; mount 0 carries nothing), depth first.
void move_riders(int32_t mount);
void update_riders(int32_t mount);

// Tests and level start: no instances.
void digger_modules_reset();
