/*
 * Checks the engine's number conversions over a table of inputs, then its coprocessor 0 reads and
 * its fatal traps. Each table row names a routine, an input and the result due in each rounding
 * mode; the test sets the mode, sends the row through one dispatcher and compares the results as
 * int64_t. The mode is state held by the engine between calls, so the loop sets it before each
 * pass and the test resets it at the end.
 */
#include "port/host/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The order must match routine_names, which is indexed by these values when a failure is printed.
enum Routine { round_f2i, round_d2i, round_f2l, round_d2l, trunc_f2i, trunc_d2i, trunc_f2u };
const char *const routine_names[] = {"round_f2i", "round_d2i", "round_f2l", "round_d2l",
                                     "trunc_f2i", "trunc_d2i", "trunc_f2u"};

// Narrows x to float for the float routines, so such a row tests the float nearest to the number
// written. The int64_t result holds every s32 and u32 value, so 0xFFFFFFFF from trunc_f2u stays
// 4294967295 and does not compare equal to -1.
int64_t convert(Routine routine, double x)
{
    switch (routine) {
    case round_f2i: return engine_round_f2i((float)x);
    case round_d2i: return engine_round_d2i(x);
    case round_f2l: return engine_round_f2l((float)x);
    case round_d2l: return engine_round_d2l(x);
    case trunc_f2i: return engine_trunc_f2i((float)x);
    case trunc_d2i: return engine_trunc_d2i(x);
    case trunc_f2u: return (int64_t)engine_trunc_f2u((float)x);
    }
    return -1;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const int64_t s32_max = 0x7FFFFFFF;
const int64_t s64_max = 0x7FFFFFFFFFFFFFFF;

struct Case {
    Routine routine;
    double x;
    int64_t off;  // rounding mode off (ties to even)
    int64_t on;   // rounding mode on (floor(x + 0.5))
};

// With the mode off, -3.5 goes to the even -4; with it on, floor(-3.5 + 0.5) gives -3.
// 2147483647.5 becomes 2147483648 either way, which is out of range and yields s32_max. In the
// signed routines, negatives below the range and NaN yield that same maximum, not the minimum.
const Case cases[] = {
    // Ties and near-ties in both modes.
    {round_f2i, 2.5, 2, 3},
    {round_f2i, -2.5, -2, -2},
    {round_f2i, 3.5, 4, 4},
    {round_f2i, -3.5, -4, -3},
    {round_f2i, 0.49999997, 0, 0},
    {round_f2i, -0.5, 0, 0},
    {round_d2i, 0.5, 0, 1},
    {round_d2i, 1.5, 2, 2},
    {round_d2i, -1.5, -2, -1},
    {round_d2i, 0.49999999999999994, 0, 1}, // x + 0.5 rounds up to 1 in double
    {round_f2l, 2.5, 2, 3},
    {round_d2l, -7.5, -8, -7},
    {round_d2l, 4503599627370497.0, 4503599627370497, 4503599627370498}, // 2^52 + 1.5 rounds to even
    // The s32 range, inclusive, compared after rounding.
    {round_d2i, 2147483647.0, 2147483647, 2147483647},
    {round_d2i, 2147483647.4, 2147483647, 2147483647},
    {round_d2i, 2147483647.5, s32_max, s32_max},
    {round_d2i, 2147483648.0, s32_max, s32_max},
    {round_d2i, -2147483648.0, -2147483648LL, -2147483648LL},
    {round_d2i, -2147483648.4, -2147483648LL, -2147483648LL},
    {round_d2i, -2147483649.0, s32_max, s32_max},
    {round_f2i, 2147483648.0, s32_max, s32_max},
    {round_f2i, -2147483648.0, -2147483648LL, -2147483648LL},
    {round_f2i, 3e9, s32_max, s32_max},
    {round_f2i, nan, s32_max, s32_max},
    {round_f2i, -inf, s32_max, s32_max},
    // The s64 range: -2^63 included, 2^63 excluded.
    {round_f2l, 9223372036854775808.0, s64_max, s64_max},
    {round_f2l, -9223372036854775808.0, INT64_MIN, INT64_MIN},
    {round_d2l, 9223372036854774784.0, 9223372036854774784LL, 9223372036854774784LL},
    {round_d2l, 1e19, s64_max, s64_max},
    {round_d2l, -1e19, s64_max, s64_max},
    {round_d2l, nan, s64_max, s64_max},
    // Truncation ignores the mode.
    {trunc_f2i, 2.75, 2, 2},
    {trunc_f2i, -2.75, -2, -2},
    {trunc_f2i, 3e9, s32_max, s32_max},
    {trunc_f2i, -3e9, s32_max, s32_max},
    {trunc_f2i, -2147483648.0, -2147483648LL, -2147483648LL},
    {trunc_f2i, nan, s32_max, s32_max},
    {trunc_d2i, 2147483647.9, 2147483647, 2147483647},
    {trunc_d2i, -2147483648.9, -2147483648LL, -2147483648LL},
    {trunc_d2i, -2147483649.0, s32_max, s32_max},
    {trunc_d2i, inf, s32_max, s32_max},
    {trunc_f2u, 3e9, 3000000000, 3000000000},
    {trunc_f2u, 2147483648.0, 0x80000000, 0x80000000},
    {trunc_f2u, 4294967040.0, 4294967040, 4294967040}, // the largest float below 2^32
    {trunc_f2u, 4294967296.0, 0xFFFFFFFF, 0xFFFFFFFF},
    {trunc_f2u, 12.9, 12, 12},
    {trunc_f2u, 0.0, 0, 0},
    {trunc_f2u, -1.0, 0xFFFFFFFF, 0xFFFFFFFF},
    {trunc_f2u, -0.5, 0xFFFFFFFF, 0xFFFFFFFF},
    {trunc_f2u, nan, 0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(EngineConversions, RoundingModesAndSaturation)
{
    for (int mode = 0; mode < 2; mode++) {
        engine_set_vr4300_rounding(mode);
        for (const Case &c : cases) {
            EXPECT_EQ(convert(c.routine, c.x), mode ? c.on : c.off)
                << routine_names[c.routine] << "(" << c.x << ") with the mode " << (mode ? "on" : "off");
        }
    }
    // The loop leaves the mode on, so reading 0 afterwards shows that the reset cleared it.
    engine_reset();
    EXPECT_EQ(engine_vr4300_rounding(), 0);
}

TEST(EngineCop0, StatusCountAndOthers)
{
    EXPECT_EQ(engine_read_cop0(12), 0x2000FF01u);
    for (int reg : {0, 1, 8, 11, 13, 31})
        EXPECT_EQ(engine_read_cop0(reg), 0u) << reg;
}

TEST(EngineTrapsDeathTest, BreakAndSyscallAreFatal)
{
    // EXPECT_EXIT runs each trap in a child process, so the exit does not end the test program.
    // The last case shows that the address is padded to eight digits.
    EXPECT_EXIT(engine_trap_break(0x80012340, 7), ::testing::ExitedWithCode(1),
                "^fatal: the engine trapped: break 7 at 80012340\n");
    EXPECT_EXIT(engine_trap_syscall(0x8001ABCC), ::testing::ExitedWithCode(1),
                "^fatal: the engine trapped: syscall at 8001ABCC\n");
    EXPECT_EXIT(engine_trap_syscall2(0x00000010), ::testing::ExitedWithCode(1),
                "^fatal: the engine trapped: syscall at 00000010\n");
}

} // namespace
