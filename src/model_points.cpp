// Model placement, model points and light (see model_points.h).
#include "src/model_points.h"

#include "port/host/native.h"
#include "src/fixed_math.h"

#include <cstring>

namespace {

// A split-layout matrix back to sixteen 16.16 values.
Mtx16 unpack(const uint8_t *at)
{
    uint32_t w[16];
    memcpy(w, at, sizeof w);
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
    if (n <= 0) {
        *out_y = default_y >> 11;
        *out_z = default_z >> 11;
        *raw_y = default_y;
        *raw_z = default_z;
        return default_x >> 11;
    }
    Mtx16 m = unpack(bones + offset_at(offsets, 0));
    for (int32_t i = 1; i < n; i++) {
        const Mtx16 next = unpack(bones + offset_at(offsets, i));
        mtx_multiply(&next, &m);
    }
    const uint32_t ux = (uint32_t)x, uy = (uint32_t)y, uz = (uint32_t)z;
    auto column = [&](int c) {
        return ux * (uint32_t)m.m[0][c] + uy * (uint32_t)m.m[1][c] + uz * (uint32_t)m.m[2][c];
    };
    const int32_t X = (int32_t)(column(0) + ((uint32_t)m.m[3][0] & 0xFFFF0000u));
    const int32_t Y = (int32_t)(column(1) + (uint32_t)m.m[3][1]);
    const int32_t Z = (int32_t)(column(2) + (uint32_t)m.m[3][2]);
    *out_y = Y >> 11;
    *out_z = Z >> 11;
    *raw_y = Y;
    *raw_z = Z;
    return X >> 11;
}
