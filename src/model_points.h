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
