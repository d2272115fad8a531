// Model placement, model points and light (see model_points.h).
#include "src/model_points.h"

#include "port/host/native.h"
#include "port/host/engine.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation_slot.h"
#include "src/digger.h"
#include "src/fixed_math.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/models.h"

#include <cmath>
#include <cstring>

namespace {

// A split-layout matrix back to sixteen 16.16 values.
Mtx16 unpack(const uint8_t *at)
{
    // The first eight words hold the integer halves of the sixteen elements, two to a word, and
    // the last eight hold the fraction halves in the same order. Element 0 as 1.5 has 0x0001 in
    // the high half of w[0] and 0x8000 in the high half of w[8], joined here to 0x00018000.
    uint32_t w[16];
    game::memcpy(w, at, sizeof w);
    Mtx16 m;
    for (int k = 0; k < 8; k++) {
        m.m[(2 * k) / 4][(2 * k) % 4] = (int32_t)((w[k] & 0xFFFF0000u) | (w[8 + k] >> 16));
        m.m[(2 * k + 1) / 4][(2 * k + 1) % 4] = (int32_t)((w[k] << 16) | (w[8 + k] & 0xFFFFu));
    }
    return m;
}

int32_t offset_at(const uint8_t *offsets, int32_t i)
{
    return native_s32(offsets + 4 * i);
}

} // namespace

int32_t transform_model_point(int32_t x, int32_t y, int32_t z, int32_t n, const uint8_t *offsets,
                              const uint8_t *bones, int32_t default_x, int32_t default_y, int32_t default_z,
                              int32_t *out_y, int32_t *out_z, int32_t *raw_y, int32_t *raw_z)
{
    // Without bones there is no matrix to apply, so the caller's defaults stand in. They must
    // already be 16.16 values, because the same shift by 11 brings them to fine units.
    if (n <= 0) {
        *out_y = default_y >> 11;
        *out_z = default_z >> 11;
        *raw_y = default_y;
        *raw_z = default_z;
        return default_x >> 11;
    }
    Mtx16 m = unpack(bones + offset_at(offsets, 0));
    // The new matrix goes in as the first operand and the product lands back in m, so the chain
    // order in offsets is the order of application. Swapping entries changes the pose.
    for (int32_t i = 1; i < n; i++) {
        const Mtx16 next = unpack(bones + offset_at(offsets, i));
        mtx_multiply(&next, &m);
    }
    // Unsigned products and sums wrap at 32 bits with defined behaviour, where signed ones could
    // overflow.
    const uint32_t ux = (uint32_t)x, uy = (uint32_t)y, uz = (uint32_t)z;
    auto column = [&](int c) {
        return ux * (uint32_t)m.m[0][c] + uy * (uint32_t)m.m[1][c] + uz * (uint32_t)m.m[2][c];
    };
    // X drops the fraction of its translation while Y and Z keep theirs: a translation of 5.75
    // counts as 5 in X.
    const int32_t X = (int32_t)(column(0) + ((uint32_t)m.m[3][0] & 0xFFFF0000u));
    const int32_t Y = (int32_t)(column(1) + (uint32_t)m.m[3][1]);
    const int32_t Z = (int32_t)(column(2) + (uint32_t)m.m[3][2]);
    *out_y = Y >> 11;
    *out_z = Z >> 11;
    *raw_y = Y;
    *raw_z = Z;
    // Model units times 16.16 elements give 16.16 units, and the shift by 11 leaves 32 fine units
    // per whole unit: 1.0 is 65536, and 65536 >> 11 = 32.
    return X >> 11;
}

// ---- Placement, model points, light and the bone buffers ----

ModelPointRecord modelPointRecords[MODEL_POINT_SLOTS];

namespace {

// There is one static copy, so a second save replaces the first. The bone matrices are not in it;
// restore_frame_state takes them from a buffer the caller supplies.
struct FrameSnapshot {
    AnimationSlot slots[32];
    DiggerState state;
    int32_t position[3];
};
FrameSnapshot frameSnapshot;

} // namespace

void place_model(int32_t x, int32_t y, int32_t z, int32_t scale, uint8_t *matrix)
{
    Mtx16 m, r;
    // Each later step is multiplied onto m, so the order is fixed. Scaling and turning happen
    // about the model's own origin, and the translation must come last or it would be scaled and
    // turned too.
    mtx_scale(scale, scale, scale, &m);
    mtx_rotate_x(ground.modelAngleX, &r);
    mtx_multiply(&r, &m);
    mtx_rotate_z(ground.modelAngleZ, &r);
    mtx_multiply(&r, &m);
    mtx_rotate_y(ground.modelAngleY, &r);
    mtx_multiply(&r, &m);
    // Fine units shifted left by 11 become 16.16 whole units, the inverse of the shift in
    // transform_model_point: 32 becomes 65536, which is 1.0.
    mtx_translate((int32_t)((uint32_t)x << 11), (int32_t)((uint32_t)y << 11), (int32_t)((uint32_t)z << 11), &r);
    mtx_multiply(&r, &m);
    // The conversion works in place and must follow the last multiply, since mtx_multiply takes
    // the plain 16.16 form. unpack reverses this layout.
    to_n64_matrix(&m);
    game::memcpy(matrix, &m, sizeof m);
}

void place_model(int32_t x, int32_t y, int32_t z, uint16_t ax, uint16_t ay, uint16_t az, int32_t scale,
                 uint8_t *matrix)
{
    // The angles stay in ground after the call, so a later call of the shorter overload uses them
    // again.
    ground.modelAngleX = ax;
    ground.modelAngleY = ay;
    ground.modelAngleZ = az;
    place_model(x, y, z, scale, matrix);
}

void clear_model_points()
{
    for (ModelPointRecord &r : modelPointRecords)
        r = ModelPointRecord{-1, 0, 0, 0};
}

void update_model_points(int32_t key, const uint8_t *list, const uint8_t *end, const uint8_t *bones)
{
    int32_t at = -1;
    for (int32_t i = 0; i < MODEL_POINT_SLOTS && at < 0; i++) {
        // The x test matters as well as the key: a cleared record has key 0 and would otherwise
        // match a search for key 0.
        if (modelPointRecords[i].key == key && modelPointRecords[i].x != -1)
            at = i;
    }
    for (int32_t i = 0; i < MODEL_POINT_SLOTS && at < 0; i++) {
        if (modelPointRecords[i].x == -1)
            at = i;
    }
    // An entry is three s16 coordinates, a u16 bone count n and n four-byte offsets, so n = 3
    // takes 20 bytes. Records are filled consecutively from at without looking at their owner, so
    // a key's list must keep its length between calls.
    for (const uint8_t *p = list; p + 8 <= end;) {
        const int32_t n = (int32_t)native_u16(p + 6);
        // Checked per entry, so a full table is fatal when there is a point to store, not when the
        // list is empty.
        if (at < 0 || at >= MODEL_POINT_SLOTS)
            port_fatal("model points: kind %d has more than %d model points", key, MODEL_POINT_SLOTS);
        int32_t y, z, raw_y, raw_z;
        const int32_t x = transform_model_point(native_s16(p), native_s16(p + 2), native_s16(p + 4), n, p + 8,
                                                bones, 0, 0, 0, &y, &z, &raw_y, &raw_z);
        modelPointRecords[at++] = ModelPointRecord{x, y, z, key};
        p += 8 + 4 * (int64_t)n;
    }
}

const ModelPointRecord *get_collision_point(int32_t key, int32_t index)
{
    for (int32_t i = 0; i < MODEL_POINT_SLOTS; i++) {
        if (modelPointRecords[i].key == key && modelPointRecords[i].x != -1) {
            // Index 1 is the first match itself: with the key's first record at 4, index 3 gives
            // record 6. The owner of that record is not compared, so the index must stay within
            // the key's own count.
            const int32_t at = i + index - 1;
            return (index >= 1 && at < MODEL_POINT_SLOTS) ? &modelPointRecords[at] : nullptr;
        }
    }
    return nullptr;
}

int32_t rotate_contact_point(int32_t i, const int16_t (*offsets)[2], uint16_t heading, int32_t *out_z)
{
    int32_t x;
    rotate_point(offsets[i][0], offsets[i][1], heading, &x, out_z);
    return x;
}

int64_t distance3(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2)
{
    // Converting before subtracting keeps the differences exact, where 32-bit integer subtraction
    // could overflow.
    const double dx = (double)x1 - x2, dy = (double)y1 - y2, dz = (double)z1 - z2;
    return engine_round_d2l(sqrt(dx * dx + dy * dy + dz * dz));
}

int32_t chord_angle(int32_t ax, int32_t az, int32_t bx, int32_t bz, int32_t cx, int32_t cz)
{
    // u is the chord between b and a - c. Half the chord over the radius is the sine of half the
    // angle, so perpendicular vectors of length 100 give 70.71 / 100, or about 46341 in 65536ths.
    const float ux = (float)(bx + cx - ax), uz = (float)(bz + cz - az);
    const float vx = (float)(ax - cx), vz = (float)(az - cz);
    const float v = sqrtf(vx * vx + vz * vz);
    if (v == 0.0f)
        return 0;
    int64_t f = engine_round_f2l(sqrtf(ux * ux + uz * uz) * 0.5f / v * 65536.0f);
    f = f > 65535 ? 65535 : (f < 0 ? 0 : f);
    // set_triangle_angle shifts the same function's result by 4; shifting by one bit less doubles
    // the half angle to the full one.
    return asin_fraction((uint32_t)f) >> 3;
}

void update_object_light(int32_t key, int32_t x, int32_t y, int32_t z)
{
    const uint32_t ambient = ambientLight;
    uint32_t light = ambient;
    for (const LightZone *zone = lightZones; zone < lightZonesEnd; zone++) {
        const uint32_t d = (uint32_t)distance3(zone->x, zone->y, zone->z, x, y, z);
        const uint32_t radius = (uint32_t)zone->radius;
        // A zero radius is skipped because the fade divides by it.
        if ((int64_t)d > zone->radius || !zone->active || radius == 0)
            continue;
        bool listed = false;
        for (int k = 0; k < zone->keyCount && k < LIGHT_ZONE_KEYS; k++)
            listed = listed || zone->keys[k] == key;
        if (!listed)
            continue;
        // A zone light of 0 counts as 255, not as darkness. Unless mode is 1 it fades with
        // distance: ambient 55, radius 100 and d 50 give 255 - 50 * 200 / 100 = 155.
        const uint32_t l = zone->light;
        if (l != 0)
            light = zone->mode == 1 ? l : l + d * (ambient - l) / radius;
        else
            light = zone->mode == 1 ? 255 : 255 - d * (255 - ambient) / radius;
        // The first zone that fits decides, so the order of overlapping zones matters.
        break;
    }
    for (MoveableGeometry *g = moveableGeometry; g < moveableGeometryEnd; g++) {
        if (g->kind == key) {
            g->light = (int32_t)light;
            return;
        }
    }
}

void copy_bone_buffer(uint8_t *a, uint8_t *b, uint32_t bytes)
{
    // Rounds down to a multiple of 8, so 20 bytes copy 16 and the tail stays as it was.
    const uint32_t whole = bytes & ~7u;
    if (frameParity == 0)
        game::memcpy(b, a, whole);
    else
        game::memcpy(a, b, whole);
}

void copy_bone_matrix(const uint8_t *from, uint8_t *to, uint32_t offset)
{
    game::memcpy(to + offset, from + offset, sizeof(Mtx16));
}

void save_frame_state(const AnimationSlot *slots, const int32_t position[3], const DiggerState *state)
{
    // The sizes come from the snapshot's members because the parameters are plain pointers; slots
    // must therefore point to at least 32 entries.
    game::memcpy(frameSnapshot.slots, slots, sizeof frameSnapshot.slots);
    frameSnapshot.state = *state;
    game::memcpy(frameSnapshot.position, position, sizeof frameSnapshot.position);
}

void restore_frame_state(AnimationSlot *slots, int32_t position[3], const uint8_t *bones_from, uint8_t *bones_to,
                         uint32_t bytes, DiggerState *state)
{
    game::memcpy(slots, frameSnapshot.slots, sizeof frameSnapshot.slots);
    *state = frameSnapshot.state;
    game::memcpy(position, frameSnapshot.position, sizeof frameSnapshot.position);
    game::memcpy(bones_to, bones_from, bytes);
}
