// Ground contact. Built so far: the ground-plane point-in-triangle test that
// the triangle searches and the trigger records share.
#pragma once

#include <cstdint>

// Whether (x, z) lies in the triangle P1 P2 P3 (single precision): for each
// edge P1-P2, P1-P3, P2-P3 the point's cross product has the strict sign of
// the inner point ((P2 + P3) / 2 + P1) / 2; a zero cross product passes.
// Whether (px, pz) lies on the inner point's side of each edge A-B, A-C,
// B-C of the triangle A B C (single precision; a zero cross product passes).
int32_t point_on_inner_side(float px, float pz, float ax, float az, float bx, float bz, float cx, float cz,
                            float u, float v);

int32_t point_in_triangle_float(int32_t x, int32_t z, int32_t x1, int32_t z1, int32_t x2, int32_t z2, int32_t x3,
                                int32_t z3);
