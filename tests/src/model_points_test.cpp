// A model point through its bone chain: one matrix applied directly (the x
// translation's fraction dropped), two in chain order, none giving the
// defaults. Expected values worked out by hand from the rule.
#include "src/model_points.h"

#include "src/fixed_math.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TransformModelPoint, ChainsAndDefaults)
{
    alignas(8) uint8_t bones[192] = {};
    Mtx16 m;
    mtx_scale(0x20000, 0x20000, 0x20000, &m);
    m.m[3][0] = 0xA8000;  // 10.5: its fraction is not added to x
    m.m[3][1] = 0x34000;  // 3.25
    m.m[3][2] = -0x10000; // -1
    to_n64_matrix(&m);
    memcpy(bones + 64, &m, 64);
    const int32_t one[1] = {64};
    int32_t y, z, rawY, rawZ;
    EXPECT_EQ(transform_model_point(100, 50, -20, 1, reinterpret_cast<const uint8_t *>(one), bones, 0, 0, 0, &y, &z,
                                    &rawY, &rawZ),
              6720); // (200 + 10) units x 32
    EXPECT_EQ(y, 3304);
    EXPECT_EQ(z, -1312);
    EXPECT_EQ(rawY, 0x674000);
    EXPECT_EQ(rawZ, -0x290000);

    // Translate x by 1, then scale by 3: the first matrix applies first.
    Mtx16 t, s;
    mtx_translate(0x10000, 0, 0, &t);
    mtx_scale(0x30000, 0x30000, 0x30000, &s);
    to_n64_matrix(&t);
    to_n64_matrix(&s);
    memcpy(bones, &t, 64);
    memcpy(bones + 128, &s, 64);
    const int32_t chain[2] = {0, 128};
    EXPECT_EQ(transform_model_point(1, 0, 0, 2, reinterpret_cast<const uint8_t *>(chain), bones, 0, 0, 0, &y, &z,
                                    &rawY, &rawZ),
              192); // (1 + 1) x 3 units
    EXPECT_EQ(transform_model_point(1, 2, 3, 0, nullptr, bones, 4096, -4096, 2049, &y, &z, &rawY, &rawZ), 2);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(z, 1);
    EXPECT_EQ(rawY, -4096);
}

} // namespace
