/*
 * Lowers the bridges of a level under whatever stands on them at the moment. update_level_spans
 * picks the level's rows from the table; for each one apply_span_sag reads the corners from the
 * group's bend record, asks span_load for the heaviest load and writes one offset per inner
 * segment. Nothing is kept between calls, so a bridge with no load is written flat again.
 */
#include "src/spans.h"

#include "port/sdk/gu.h"
#include "src/debris.h"
#include "src/debug_print.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/object_collision.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

struct Span {
    int32_t level;
    int32_t group;
    int32_t segments;
    // 16.16: 0x320000 is 50.0, so a weight of 0.8 at the middle of the span lowers it by 40.0.
    int32_t scale;
};

constexpr Span kSpans[] = {
    {0, 1, 7, 0x320000},  {4, 1, 7, 0xA00000},  {15, 1, 7, 0x410000}, {15, 2, 7, 0x410000},
    {16, 1, 7, 0x3C0000}, {16, 2, 7, 0x3C0000}, {20, 1, 7, 0x820000}, {20, 2, 7, 0x820000},
};

// By the kind byte read as signed, plus one; negative: no weight set.
constexpr float kNotSet = -1.0f;
constexpr float kWeights[] = {
    0.8f,                               // 255, the carrier
    0.3f,                               // 0, the driver on foot
    0.8f, 0.8f, 0.8f, 0.8f, 0.8f,       // 1-5
    kNotSet, kNotSet,                   // 6, 7
    0.6f, 0.0f, 0.6f,                   // 8, 9, 10
    kNotSet, kNotSet,                   // 11, 12
    0.8f, 0.6f, 0.6f, 0.4f,             // 13, 14, 15, 16
};
constexpr int32_t kWeightCount = (int32_t)std::size(kWeights);

constexpr int32_t kObject254 = 254;
constexpr float kPi = 3.14159f;
constexpr uint32_t kCornersAt = 2;

} // namespace

float span_weight(int32_t kind)
{
    // The signed read turns 255 into -1 and so index 0; 254 becomes index -1, which the range test
    // below rejects.
    const int32_t index = (int32_t)(int8_t)kind + 1;
    const float w = index >= 0 && index < kWeightCount ? kWeights[index] : kNotSet;
    if (w == kNotSet) {
        debug_print("DIGGER WEIGHT NOT SET\n");
        return 0.0f;
    }
    return w;
}

float span_load(const int32_t x[4], const int32_t z[4], int32_t scale)
{
    float d = 0.0f;
    for (const MoveableGeometry *g = moveableGeometry; g < moveableGeometryEnd; g++) {
        if (g->kind == kObject254 || (g->kind == 0 && inVehicle))
            continue;
        const int32_t px = g->x, pz = g->z;
        const bool on = point_in_triangle_xz(px, pz, x[0], z[0], x[1], z[1], x[2], z[2]) ||
                        point_in_triangle_xz(px, pz, x[0], z[0], x[2], z[2], x[3], z[3]);
        if (!on || !g->selfMove)
            continue;
        // Where the line through the point parallel to c1-c2 meets c0-c1.
        const float ax = (float)(x[1] - x[0]), az = (float)(z[1] - z[0]);
        const float bx = (float)(x[2] - x[1]), bz = (float)(z[2] - z[1]);
        // Twice the area of the triangle c0-c1-c2; zero means the corners lie on one line and u
        // has no solution.
        const float cross = ax * bz - az * bx;
        if (cross == 0.0f)
            continue;
        const float u = ((float)(px - x[0]) * bz - (float)(pz - z[0]) * bx) / cross;
        float t;
        // Measuring along the longer axis keeps the divisor away from zero, since a nonzero cross
        // rules out c0 equal to c1. The meeting point is first rounded to a whole position unit,
        // halves away from zero.
        if (abs(x[1] - x[0]) > abs(z[1] - z[0])) {
            const float at = (float)x[0] + u * ax;
            const float moved = at < 0.0f ? at - 0.5f : at + 0.5f;
            t = ((float)(int32_t)moved - (float)x[0]) / ax;
        } else {
            const float at = (float)z[0] + u * az;
            const float moved = at < 0.0f ? at - 0.5f : at + 0.5f;
            t = ((float)(int32_t)moved - (float)z[0]) / az;
        }
        // Kind 8 a quarter of the way along gives 2 x 0.25 x 0.6 = 0.3. The largest factor wins;
        // loads do not add up.
        const float factor = (t <= 0.5f ? 2.0f * t : 2.0f * (1.0f - t)) * span_weight(g->kind);
        if (factor > d)
            d = factor;
    }
    return (float)scale * d;
}

void apply_span_sag(int32_t group, int32_t segments, int32_t scale)
{
    const uint8_t *record = find_bend_record(group);
    if (!record)
        return;
    int32_t x[4], z[4];
    for (int k = 0; k < 4; k++) {
        x[k] = (int32_t)(int16_t)level_u16(record + kCornersAt + 4 * k) * 32;
        z[k] = (int32_t)(int16_t)level_u16(record + kCornersAt + 4 * k + 2) * 32;
    }
    const float w = span_load(x, z, scale);
    // Dividing by segments + 1 leaves both ends at zero: with 7 segments, number 4 gets the full
    // load and numbers 1 and 7 about 0.38 of it.
    for (int32_t i = 1; i <= segments; i++)
        set_bend_segment(group, i, 0, (int32_t)(-game::sinf((float)i * kPi / (float)(segments + 1)) * w), 0);
}

void update_level_spans(int32_t level)
{
    // No early exit, because a level can have two rows.
    for (const Span &s : kSpans)
        if (s.level == level)
            apply_span_sag(s.group, s.segments, s.scale);
}
