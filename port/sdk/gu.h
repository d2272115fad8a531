// The SDK's graphics-utility maths in native form, under the SDK's names:
// float sine and cosine, the table-based 16-bit sine and cosine, and the
// matrix builders, each in a float form and a fixed-point form. Results are
// bit for bit the console's: single precision in the console's order of
// operations.
#pragma once

#include <cstdint>

// Float matrix: row-major, used with row vectors (row 3 is the translation).
typedef float MtxF_t[4][4];

// Fixed-point matrix as display lists carry it: 16 native 32-bit words of
// s15.16 values, words 0-7 the integer halves and words 8-15 the fraction
// halves, two elements a word (the even element in the high 16 bits).
typedef int32_t Mtx_t[4][4];
union Mtx {
    Mtx_t m;
    long long force_align;
};

// One look-at light in the console's byte layout (16 bytes).
struct Light_t {
    uint8_t col[3];
    int8_t pad1;
    uint8_t colc[3];
    int8_t pad2;
    int8_t dir[3]; // 1.0 = 127
    int8_t pad3;
};
union Light {
    Light_t l;
    long long force_align[2];
};
struct LookAt {
    Light l[2];
};

namespace game {
// Sine of x (radians); 0 beyond 2^28 and the console's NaN (bits
// 0x7F810000) for a NaN. In namespace game: libm has the same name.
float sinf(float x);
} // namespace game

// Cosine of x (radians), with sinf's limits.
float fcos(float x);

// Sine and cosine of a 16-bit angle (0x10000 a turn) as s1.15.
int16_t sins(uint16_t angle);
int16_t coss(uint16_t angle);

void guMtxIdentF(float mf[4][4]);
void guTranslateF(float mf[4][4], float x, float y, float z);
void guScaleF(float mf[4][4], float x, float y, float z);
void guOrthoF(float mf[4][4], float left, float right, float bottom, float top, float near, float far,
              float scale);
// perspNorm may be null.
void guPerspectiveF(float mf[4][4], uint16_t *perspNorm, float fovy, float aspect, float near, float far,
                    float scale);
void guLookAtF(float mf[4][4], float xEye, float yEye, float zEye, float xAt, float yAt, float zAt,
               float xUp, float yUp, float zUp);
// Also sets the two lights: light 0 along the view's right, light 1 along
// its up.
void guLookAtReflectF(float mf[4][4], LookAt *l, float xEye, float yEye, float zEye, float xAt, float yAt,
                      float zAt, float xUp, float yUp, float zUp);
// angle in degrees, about the axis (x, y, z), which need not be unit length.
void guRotateF(float mf[4][4], float angle, float x, float y, float z);
// Scales the vector to length 1 in place.
void guNormalize(float *x, float *y, float *z);
// result = a x b; result may be a or b.
void guMtxCatF(float a[4][4], float b[4][4], float result[4][4]);
// The point (x, y, z, 1) times the matrix.
void guMtxXFMF(float mf[4][4], float x, float y, float z, float *ox, float *oy, float *oz);

// Conversions between the two layouts (elements truncated toward zero).
void guMtxF2L(float mf[4][4], Mtx *m);
void guMtxL2F(float mf[4][4], Mtx *m);

// The float routines' matrices, converted to fixed point.
void guMtxIdent(Mtx *m);
void guTranslate(Mtx *m, float x, float y, float z);
void guScale(Mtx *m, float x, float y, float z);
void guOrtho(Mtx *m, float left, float right, float bottom, float top, float near, float far, float scale);
void guPerspective(Mtx *m, uint16_t *perspNorm, float fovy, float aspect, float near, float far,
                   float scale);
void guLookAt(Mtx *m, float xEye, float yEye, float zEye, float xAt, float yAt, float zAt, float xUp,
              float yUp, float zUp);
void guLookAtReflect(Mtx *m, LookAt *l, float xEye, float yEye, float zEye, float xAt, float yAt, float zAt,
                     float xUp, float yUp, float zUp);
void guRotate(Mtx *m, float angle, float x, float y, float z);
// Both to float, multiplied, back to fixed point.
void guMtxCatL(Mtx *a, Mtx *b, Mtx *result);
void guMtxXFML(Mtx *m, float x, float y, float z, float *ox, float *oy, float *oz);
