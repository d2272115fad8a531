// Model placement, model points and light. Built so far: the carrying of a
// model point through its chain of bone matrices.
#pragma once

#include <cstdint>

// The point (x, y, z) (model units) through the split-layout matrices at
// the n byte offsets (native s32) in bones, the first applied first: the
// accumulated matrix m gives X = x m00 + y m10 + z m20 + (the integer half of
// m30 << 16), Y and Z likewise with m31 and m32 whole (32-bit arithmetic).
// Returns X >> 11 and writes Y >> 11, Z >> 11 (fine units) and the raw Y, Z.
// With n = 0 the results are the defaults >> 11 (raw: the defaults).
int32_t transform_model_point(int32_t x, int32_t y, int32_t z, int32_t n, const uint8_t *offsets,
                              const uint8_t *bones, int32_t default_x, int32_t default_y, int32_t default_z,
                              int32_t *out_y, int32_t *out_z, int32_t *raw_y, int32_t *raw_z);

struct AnimationSlot;
struct DiggerState;

// The world matrix into matrix (split layout): scale s (16.16) first, then
// pitch, roll and heading from modelAngles, then the position (x, y, z fine
// units) in whole units.
void place_model(int32_t x, int32_t y, int32_t z, int32_t scale, uint8_t *matrix);
// Sets the three angles, then place_model.
void place_model(int32_t x, int32_t y, int32_t z, uint16_t ax, uint16_t ay, uint16_t az, int32_t scale,
                 uint8_t *matrix);

// A model point's world place (fine units) and its owner key: x -1 free.
struct ModelPointRecord {
    int32_t x, y, z;
    int32_t key;
};
constexpr int MODEL_POINT_SLOTS = 26;
extern ModelPointRecord modelPointRecords[MODEL_POINT_SLOTS];
// Level start: every record free.
void clear_model_points();

// Refreshes key's records (found by key, else from the first free one) from
// the model-point list [list, end) through the bone buffer. Fatal, naming
// the key, past the 26 records.
void update_model_points(int32_t key, const uint8_t *list, const uint8_t *end, const uint8_t *bones);

// The key's index-th record (from 1); null when the key has none or the
// index passes the table.
const ModelPointRecord *get_collision_point(int32_t key, int32_t index);

// Contact offset i turned by heading; writes z, returns x.
int32_t rotate_contact_point(int32_t i, const int16_t (*offsets)[2], uint16_t heading, int32_t *out_z);

// round(sqrt(dx^2 + dy^2 + dz^2)) in double precision.
int64_t distance3(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2);

// The angle between two equal-length vectors a - c and b (12-bit-ish):
// asin(|(b + c) - a| / 2 / |a - c|) >> 3, single precision.
int32_t chord_angle(int32_t ax, int32_t az, int32_t bx, int32_t bz, int32_t cx, int32_t cz);

// The instance of kind key gets its light from the first active light zone
// that holds the point and lists the key (flat, or fading to the ambient
// light at the radius); with none the ambient light.
void update_object_light(int32_t key, int32_t x, int32_t y, int32_t z);

// a to b on an even frame, b to a on an odd one (bytes, whole 8-byte steps).
void copy_bone_buffer(uint8_t *a, uint8_t *b, uint32_t bytes);
// The 16 words at byte offset offset of from into to.
void copy_bone_matrix(const uint8_t *from, uint8_t *to, uint32_t offset);

// The one frame snapshot: a module's 32 slots, its state and position; the
// restore also copies bytes of bone buffer bones_from into bones_to.
void save_frame_state(const AnimationSlot *slots, const int32_t position[3], const DiggerState *state);
void restore_frame_state(AnimationSlot *slots, int32_t position[3], const uint8_t *bones_from, uint8_t *bones_to,
                         uint32_t bytes, DiggerState *state);
