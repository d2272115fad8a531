// Kinds 11, 17 and 18: the row of each kind and the throw-back speed off a
// blocking building (values from the rule: magnitude at least 80, turned
// round and halved).
#include "src/digger11.h"

#include <gtest/gtest.h>

namespace {

TEST(Digger11, RowsByKind)
{
    struct Case {
        int32_t kind, row;
    } cases[] = {{11, 0}, {17, 1}, {18, 2}, {7, 2}, {0, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(digger11_row(c.kind), c.row) << c.kind;
}

TEST(Digger11, ThrowBackSpeed)
{
    struct Case {
        int16_t speed, result;
    } cases[] = {{200, -100}, {40, -40}, {0, -40}, {79, -40}, {80, -40}, {81, -41}, {-30, 40}, {-200, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(digger11_rebound(c.speed), c.result) << c.speed;
}

} // namespace
