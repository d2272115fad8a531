// Matrices, the split layout and point rotation, against values worked out
// by hand from the 16.16 rules (the trigonometry's tables are checked by
// fixed_math_test.py against an independent model).
#include "src/fixed_math.h"
#include "src/placeholder_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t M = 0x7FFFFFFF;

Mtx16 zero()
{
    Mtx16 m;
    std::memset(&m, 0, sizeof m);
    return m;
}

TEST(FixedMath, MultiplyKeepsBits16To47OfEachSum)
{
    // b row 0 times a column 0; sums past 32 (and near 63) bits.
    struct Case {
        int32_t b0, b1, a0, a1, want;
    } cases[] = {
        {M, M, M, M, -131072},            // 2^63 - 2^33 + 2, bits 16-47
        {M, M, M, -M - 1, -32768},        // -M, arithmetic shift floors
        {-M, -M, M, M, 131071},           // negative sum's low bits
        {0x30000, 0, 0x28000, 0, 491520}, // 3.0 * 2.5 = 7.5
        {1, 1, -1, -1, -1},               // -2 >> 16 is -1, not 0
    };
    for (const Case &c : cases) {
        Mtx16 a = zero(), b = zero();
        b.m[0][0] = c.b0;
        b.m[0][1] = c.b1;
        a.m[0][0] = c.a0;
        a.m[1][0] = c.a1;
        mtx_multiply(&a, &b);
        EXPECT_EQ(b.m[0][0], c.want) << c.b0 << " " << c.b1 << " " << c.a0 << " " << c.a1;
    }
}

TEST(FixedMath, MultiplySumWrapsAt64Bits)
{
    // Four products of 2^62: the sum is 2^64, which a 64-bit register holds
    // as 0 (bits past 63 never reach the kept bits 16-47, but the sum must
    // wrap without undefined behaviour); three leave 3 x 2^62.
    const int32_t min = INT32_MIN;
    Mtx16 a = zero(), b = zero();
    for (int k = 0; k < 4; k++) {
        b.m[0][k] = min;
        a.m[k][0] = min;
        b.m[1][k] = k < 3 ? min : 0;
    }
    mtx_multiply(&a, &b);
    EXPECT_EQ(b.m[0][0], 0);
    EXPECT_EQ(b.m[1][0], 0);
}

TEST(FixedMath, ChainAppliesTheFirstMatrixFirst)
{
    // Scale by 2, then move x by 5: the point (1, 0, 0) lands on x = 7.
    Mtx16 m, t;
    mtx_scale(2 * FIXED_ONE, 3 * FIXED_ONE, 4 * FIXED_ONE, &m);
    mtx_translate(5 * FIXED_ONE, -6 * FIXED_ONE, 7 * FIXED_ONE, &t);
    mtx_multiply(&t, &m);
    const int32_t want[4][4] = {{2 * FIXED_ONE, 0, 0, 0}, {0, 3 * FIXED_ONE, 0, 0},
                                {0, 0, 4 * FIXED_ONE, 0},
                                {5 * FIXED_ONE, -6 * FIXED_ONE, 7 * FIXED_ONE, FIXED_ONE}};
    EXPECT_EQ(std::memcmp(m.m, want, sizeof want), 0);
    // The other order scales the translation too.
    Mtx16 s;
    mtx_scale(2 * FIXED_ONE, 3 * FIXED_ONE, 4 * FIXED_ONE, &s);
    mtx_multiply(&s, &t);
    EXPECT_EQ(t.m[3][0], 10 * FIXED_ONE);
    EXPECT_EQ(t.m[3][1], -18 * FIXED_ONE);
    EXPECT_EQ(t.m[3][2], 28 * FIXED_ONE);
}

TEST(FixedMath, RotationBuildersPlaceCosineAndSine)
{
    // At a quarter turn the series gives c = 2, s = 65526.
    struct Case {
        void (*build)(uint16_t, Mtx16 *);
        int r0, c0; // where c goes (and r1, c1)
        int r1, c1;
        int sr, sc; // where +s goes; -s at (sc, sr)
    } cases[] = {
        {mtx_rotate_x, 1, 1, 2, 2, 1, 2},
        {mtx_rotate_y, 0, 0, 2, 2, 2, 0},
        {mtx_rotate_z, 0, 0, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        Mtx16 m;
        c.build(1024 + 4096, &m); // only the low 12 bits count
        for (int r = 0; r < 4; r++) {
            for (int k = 0; k < 4; k++) {
                int32_t want = r == k ? FIXED_ONE : 0;
                if ((r == c.r0 && k == c.c0) || (r == c.r1 && k == c.c1))
                    want = 2;
                else if (r == c.sr && k == c.sc)
                    want = 65526;
                else if (r == c.sc && k == c.sr)
                    want = -65526;
                EXPECT_EQ(m.m[r][k], want) << "row " << r << " col " << k;
            }
        }
    }
}

TEST(FixedMath, SplitLayoutPairsIntegerAndFractionHalves)
{
    Mtx16 m = zero();
    m.m[0][0] = 0x00012345;          // 1.14
    m.m[0][1] = (int32_t)0xFFFE8000; // -1.5
    m.m[1][2] = 0x7FFF0001;
    m.m[1][3] = (int32_t)0x8000FFFF;
    m.m[3][3] = FIXED_ONE;
    to_n64_matrix(&m);
    uint32_t w[16];
    std::memcpy(w, m.m, sizeof w);
    const uint32_t want[16] = {0x0001FFFE, 0, 0, 0x7FFF8000, 0, 0, 0, 0x00000001,
                               0x23458000, 0, 0, 0x0001FFFF, 0, 0, 0, 0};
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(w[k], want[k]) << "word " << k;
}

TEST(FixedMath, RotatePointShiftsEachProductAlone)
{
    struct Case {
        int16_t x, z;
        uint16_t angle;
        int32_t wx, wz;
    } cases[] = {
        {1000, 0, 1024, 0, -999},   // 2000 >> 16 = 0; 65526000 >> 16 = 999
        {-1000, 0, 1024, -1, 1000}, // negative products floor
        {0, 1000, 1024, 999, 0},
        {1000, 1000, 1024, 999, -999},
        {-32768, -32768, 0, -32768, -32768},
        {32767, 32767, 2048, -32767, -32767},
    };
    for (const Case &c : cases) {
        int32_t x = 0, z = 0;
        rotate_point(c.x, c.z, c.angle, &x, &z);
        EXPECT_EQ(x, c.wx) << c.x << "," << c.z << " by " << c.angle;
        EXPECT_EQ(z, c.wz) << c.x << "," << c.z << " by " << c.angle;
    }
}

TEST(FixedMath, ArcsineTableFollowsItsFormula)
{
    const int rows[][2] = {{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 61},
                           {7, 71}, {512, 5461}, {1024, 16384}};
    for (const auto &r : rows)
        EXPECT_EQ(asinTable.entry[r[0]], r[1]) << "entry " << r[0];
    for (int i = 0; i < ASIN_TABLE_SIZE; i++) {
        double exact = std::asin(i / 1024.0) * 65536.0 / (2.0 * M_PI);
        EXPECT_LE(asinTable.entry[i], exact + 1e-6) << i;
        EXPECT_GT(asinTable.entry[i] + 1, exact - 1e-6) << i;
    }
    EXPECT_EQ(asin_fraction2(65471), asin_fraction(65471));
    EXPECT_EQ(asin_fraction2(40000), asin_fraction(40000));
}

TEST(FixedMath, ArctangentTableShape)
{
    const int rows[][2] = {{0, 0},       {1, 40},       {2, 81},       {16, 650},
                           {128, 4831},  {256, 8186},   {512, 11543},  {768, 13024},
                           {1023, 13823}, {1024, 13826}};
    for (const auto &r : rows)
        EXPECT_EQ(atanTable[r[0]], r[1]) << "entry " << r[0];
    for (int i = 0; i < ATAN_TABLE_SIZE; i++) {
        double exact = std::atan(i / 256.0) * 65536.0 / (2.0 * M_PI);
        EXPECT_LE(atanTable[i], exact + 1e-9) << i;
        EXPECT_GE(atanTable[i], exact - 6.0 - 1e-9) << i;
        if (i > 0) {
            EXPECT_GE(atanTable[i], atanTable[i - 1]) << i;
        }
    }
}

TEST(FixedMath, ArcsineOfTheTopSixtyFourFractionsIsTheFineTable)
{
    const uint16_t fine[64] = {
        15923, 15926, 15930, 15934, 15937, 15941, 15945, 15949, 15953, 15957, 15961, 15965, 15969,
        15973, 15977, 15981, 15985, 15990, 15994, 15998, 16003, 16007, 16012, 16016, 16021, 16025,
        16030, 16035, 16040, 16045, 16050, 16055, 16060, 16065, 16071, 16076, 16082, 16087, 16093,
        16099, 16105, 16111, 16117, 16124, 16130, 16137, 16144, 16151, 16159, 16166, 16174, 16182,
        16191, 16200, 16209, 16219, 16230, 16241, 16254, 16267, 16283, 16301, 16325, 16383};
    for (uint32_t i = 0; i < 64; i++) {
        EXPECT_EQ(asin_fraction(65472 + i), fine[i]) << i;
        EXPECT_EQ(asin_fraction2(65472 + i), fine[i]) << i;
    }
}

TEST(FixedMath, ArctangentInterpolatesByTheRatiosLowByte)
{
    // Entries 1 = 40, 2 = 81, 256 = 8186, 1023 = 13823, 1024 = 13826; the
    // fraction is the ratio's own low byte, also past the clamp.
    const struct {
        uint32_t ratio;
        uint16_t angle;
    } rows[] = {{0x100, 40}, {0x180, 60}, {0x10000, 8186}, {0x3FF80, 13824}, {0x40000, 13823}, {0x400FF, 13825},
                {0x7FFFFFFF, 13825},
                // odd fractions where the product crosses a step: 41 x 7 = 287, 3 x 171 = 513
                {0x106, 40}, {0x107, 41}, {0x400AA, 13824}, {0x400AB, 13825}};
    for (const auto &row : rows)
        EXPECT_EQ(atan_ratio(row.ratio), row.angle) << std::hex << row.ratio;
}

} // namespace
