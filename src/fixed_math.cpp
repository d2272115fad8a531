// Fixed-point matrices, rotation and the table arcs (see fixed_math.h).
#include "src/fixed_math.h"

#include "port/host/engine.h"
#include "port/sdk/libc.h"
#include "src/placeholder_data.h"

#include <cmath>
#include <cstring>

namespace {

// The series' constants, in single precision.
constexpr float TWO_PI = 6.2831854820251465f;
constexpr float PI = 3.1415927410125732f;
constexpr float HALF_PI = 1.5707963705062866f;
constexpr float ANGLE_STEP = 0.0015339808305725455f; // 2pi / 4096
constexpr float SCALE = 65536.0f;

// The arcsine's fine end table, for fractions 65472-65535.
constexpr uint32_t ASIN_FINE_FROM = 65472;
constexpr uint16_t asinFineTable[64] = {
    15923, 15926, 15930, 15934, 15937, 15941, 15945, 15949, 15953, 15957, 15961, 15965, 15969,
    15973, 15977, 15981, 15985, 15990, 15994, 15998, 16003, 16007, 16012, 16016, 16021, 16025,
    16030, 16035, 16040, 16045, 16050, 16055, 16060, 16065, 16071, 16076, 16082, 16087, 16093,
    16099, 16105, 16111, 16117, 16124, 16130, 16137, 16144, 16151, 16159, 16166, 16174, 16182,
    16191, 16200, 16209, 16219, 16230, 16241, 16254, 16267, 16283, 16301, 16325, 16383,
};

// The largest ratio the arctangent indexes by (entry 1023).
constexpr uint32_t ATAN_RATIO_LIMIT = 0x3FF00;

AsinTable make_asin_table()
{
    AsinTable t = {};
    for (int i = 0; i < ASIN_TABLE_SIZE; i++) {
        // asin / 2pi first, then the power-of-two scale: entry 1024 is
        // exactly a quarter turn.
        t.entry[i] = (uint16_t)std::floor(std::asin(i / 1024.0) / (2.0 * M_PI) * 65536.0);
    }
    return t;
}

// d (in [0, 2pi]) folded into [0, pi] and then into [0, pi/2], the
// reduction both series share; *past_half tells whether the second fold
// applied.
float fold_angle(float d, bool *past_half)
{
    // The first fold leaves the cosine unchanged; the second flips its sign, hence the flag. For d
    // = 4.0, c is 2.283 and the result 0.858 with *past_half true.
    float c = d > PI ? TWO_PI - d : d;
    *past_half = c > HALF_PI;
    return *past_half ? PI - c : c;
}

float reduce_turns(float x)
{
    float d = std::fabs(x);
    while (d > TWO_PI)
        d -= TWO_PI;
    return d;
}

Mtx16 identity()
{
    Mtx16 m = {};
    for (int i = 0; i < 4; i++)
        m.m[i][i] = FIXED_ONE;
    return m;
}

} // namespace

const AsinTable asinTable = make_asin_table();

void to_n64_matrix(Mtx16 *m)
{
    uint32_t e[16];
    game::memcpy(e, m->m, sizeof e);
    uint32_t w[16];
    // e is a copy because the words go back over the source. Elements 0x00018000 and 0xFFFF4000
    // give word 0 = 0x0001FFFF and word 8 = 0x80004000. The elements are no longer 16.16 values
    // afterwards, so any mtx_multiply must come first.
    for (int k = 0; k < 8; k++) {
        uint32_t a = e[2 * k], b = e[2 * k + 1];
        w[k] = (a & 0xFFFF0000u) | (b >> 16);
        w[8 + k] = (a << 16) | (b & 0xFFFFu);
    }
    game::memcpy(m->m, w, sizeof w);
}

void mtx_translate(int32_t x, int32_t y, int32_t z, Mtx16 *out)
{
    *out = identity();
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
}

void mtx_rotate_x(uint16_t angle, Mtx16 *out)
{
    int32_t c = cos12(angle), s = sin12(angle);
    *out = identity();
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
}

// For a row vector this gives x' = x*c + z*s and z' = z*c - x*s, the same turn as rotate_point, so
// the signs of the two must stay in step.
void mtx_rotate_y(uint16_t angle, Mtx16 *out)
{
    int32_t c = cos12(angle), s = sin12(angle);
    *out = identity();
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
}

void mtx_rotate_z(uint16_t angle, Mtx16 *out)
{
    int32_t c = cos12(angle), s = sin12(angle);
    *out = identity();
    out->m[0][0] = c;
    out->m[0][1] = s;
    out->m[1][0] = -s;
    out->m[1][1] = c;
}

void mtx_scale(int32_t sx, int32_t sy, int32_t sz, Mtx16 *out)
{
    *out = identity();
    out->m[0][0] = sx;
    out->m[1][1] = sy;
    out->m[2][2] = sz;
}

void mtx_multiply(const Mtx16 *a, Mtx16 *b)
{
    // The product is gathered in r because a may be b itself; writing straight into b would feed
    // finished elements into later rows.
    Mtx16 r;
    for (int row = 0; row < 4; row++) {
        const int64_t b0 = b->m[row][0], b1 = b->m[row][1], b2 = b->m[row][2], b3 = b->m[row][3];
        for (int col = 0; col < 4; col++) {
            // Products fit 64 bits; their sum wraps as the console's does.
            const uint64_t sum = (uint64_t)(b0 * a->m[0][col]) + (uint64_t)(b1 * a->m[1][col]) +
                                 (uint64_t)(b2 * a->m[2][col]) + (uint64_t)(b3 * a->m[3][col]);
            r.m[row][col] = (int32_t)((int64_t)sum >> 16);
        }
    }
    *b = r;
}

void rotate_point(int16_t x, int16_t z, uint16_t angle, int32_t *outX, int32_t *outZ)
{
    // Shifting each product alone can lose a unit: with x = z = 1 at angle 512, c and s are near
    // 46341, so both terms of x' shift to 0, while their sum would shift to 1.
    int64_t c = cos12(angle), s = sin12(angle);
    *outX = (int32_t)(((x * c) >> 16) + ((z * s) >> 16));
    *outZ = (int32_t)(((z * c) >> 16) - ((x * s) >> 16));
}

float cosf_radians(float x)
{
    bool past_half;
    float e = fold_angle(reduce_turns(x), &past_half);
    float x2 = e * e;
    float x4 = x2 * x2;
    // Single-precision addition depends on its grouping, so reordering these terms could change
    // the low bits of the result.
    float v = (x4 * x4 * (1.0f / 40320.0f)) +
              (x4 * (1.0f / 24.0f) + (1.0f - x2 * (1.0f / 2.0f)) - x2 * x4 * (1.0f / 720.0f));
    return past_half ? -v : v;
}

float sinf_radians(float x)
{
    float d = reduce_turns(x);
    bool past_half;
    float f = fold_angle(d, &past_half);
    float x2 = f * f;
    float x4 = x2 * x2;
    float v = (x4 * (1.0f / 120.0f) + (1.0f - x2 * (1.0f / 6.0f)) - x2 * x4 * (1.0f / 5040.0f)) * f;
    // Sine is odd and negative in the second half turn, so the two conditions cancel: x = -4 has d
    // = 4 > PI and keeps +v, about 0.757. past_half isn't needed, as sin(pi - c) equals sin(c).
    return ((x < 0.0f) != (d > PI)) ? -v : v;
}

int32_t cos12(uint16_t angle)
{
    return engine_round_f2i(cosf_radians((float)(angle & 0xFFF) * ANGLE_STEP) * SCALE);
}

int32_t sin12(uint16_t angle)
{
    return engine_round_f2i(sinf_radians((float)(angle & 0xFFF) * ANGLE_STEP) * SCALE);
}

uint16_t atan_ratio(uint32_t ratio)
{
    // The cap at entry 1023 keeps i + 1 inside the table. Ratio 0x18040 gives i = 384 and goes a
    // quarter of the way (0x40 / 256) to entry 385.
    uint32_t i = (ratio < ATAN_RATIO_LIMIT ? ratio : ATAN_RATIO_LIMIT) >> 8;
    uint32_t lo = atanTable[i], hi = atanTable[i + 1];
    return (uint16_t)(lo + (((hi - lo) * (ratio & 0xFF)) >> 8));
}

uint16_t asin_fraction(uint32_t fraction)
{
    // 65472 is 1023 * 64, so the low six bits count from the start of the last cell. The arcsine
    // steepens there: for 65504 a straight line would give about 16153, while fine entry 32 holds
    // 16060.
    if (fraction >= ASIN_FINE_FROM)
        return asinFineTable[fraction & 63];
    uint32_t i = fraction >> 6;
    uint32_t lo = asinTable.entry[i], hi = asinTable.entry[i + 1];
    return (uint16_t)(lo + (((hi - lo) * (fraction & 63)) >> 6));
}

uint16_t asin_fraction2(uint32_t fraction)
{
    return asin_fraction(fraction);
}
