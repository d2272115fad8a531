// The level code's fixed-point arithmetic: 16.16 matrices and their
// product, the console's split matrix layout, 2-D rotation by a 12-bit
// angle, sine and cosine of 12-bit angles by a single-precision series, and
// the table-interpolated arctangent and arcsine. Every result is bit-exact:
// the driving physics and the collision depend on it frame by frame.
#pragma once

#include <cstdint>

// Sixteen 16.16 values, row-major, for row vectors: a point is (x, y, z, 1)
// times the matrix, so the translation lies in m[3][0..2].
struct Mtx16 {
    int32_t m[4][4];
};
static_assert(sizeof(Mtx16) == 64, "a 16.16 matrix is 64 bytes");

// 1.0 in 16.16.
constexpr int32_t FIXED_ONE = 0x10000;

// Converts the matrix in place to the console's split layout: word k (0-7)
// holds the integer halves of elements 2k and 2k+1 (upper, lower 16 bits),
// word 8+k their fraction halves in the same places.
void to_n64_matrix(Mtx16 *m);

// Builders: each writes a whole matrix. The rotations use c = cos12(angle)
// and s = sin12(angle) (x: m11 c, m12 s, m21 -s, m22 c; y: m00 c, m02 -s,
// m20 s, m22 c; z: m00 c, m01 s, m10 -s, m11 c).
void mtx_translate(int32_t x, int32_t y, int32_t z, Mtx16 *out);
void mtx_rotate_x(uint16_t angle, Mtx16 *out);
void mtx_rotate_y(uint16_t angle, Mtx16 *out);
void mtx_rotate_z(uint16_t angle, Mtx16 *out);
void mtx_scale(int32_t sx, int32_t sy, int32_t sz, Mtx16 *out);

// b := b * a. Each element is its 64-bit sum of products shifted right by
// 16, low 32 bits kept. In a chain built as S, then S*R1, then *R2, S applies
// to a point first. a and b may be the same matrix.
void mtx_multiply(const Mtx16 *a, Mtx16 *b);

// (x, z) turned by a 12-bit angle: x' = (x*c >> 16) + (z*s >> 16),
// z' = (z*c >> 16) - (x*s >> 16), each 64-bit product shifted on its own.
void rotate_point(int16_t x, int16_t z, uint16_t angle, int32_t *outX, int32_t *outZ);

// Cosine and sine of a 12-bit angle (low 12 bits count, 4096 a turn) as
// 16.16 values, from the single-precision series, rounded in the game's
// float-to-integer rounding.
int32_t cos12(uint16_t angle);
int32_t sin12(uint16_t angle);

// The same series on radians, without the 16.16 scale.
float cosf_radians(float x);
float sinf_radians(float x);

// Arctangent of a 16.16 ratio in 16-bit turn units (65536 a turn),
// interpolated on the 1025-entry table; ratios from 0x3FF00 up interpolate
// between the last two entries by their own low byte.
uint16_t atan_ratio(uint32_t ratio);

// Arcsine of fraction / 65536 in 16-bit turn units: every 64th fraction
// interpolated on the 1025-entry table, from 65472 up (and for any larger
// input) the fine end table by the low 6 bits. Two names, one function: the
// game's two callers' copies are identical.
uint16_t asin_fraction(uint32_t fraction);
uint16_t asin_fraction2(uint32_t fraction);

// The arcsine table: entry i = floor(asin(i / 1024) * 65536 / 2pi).
constexpr int ASIN_TABLE_SIZE = 1025;
struct AsinTable {
    uint16_t entry[ASIN_TABLE_SIZE];
};
extern const AsinTable asinTable;
