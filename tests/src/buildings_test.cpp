// The hit-kind sets: no repeats, at most 8 numbers, the copy's two empty
// cases.
#include "src/buildings.h"

#include "src/master_switch.h"

#include <gtest/gtest.h>

namespace {

TEST(HitKinds, SetOperations)
{
    modeFrameCount = 5;
    reset_hit_kinds();
    reset_hit_kinds2();
    add_hit_kind(3);
    add_hit_kind(3);
    EXPECT_EQ(hitKinds.count, 1);
    EXPECT_EQ(has_hit_kind(3), 1);
    EXPECT_EQ(has_hit_kind(4), 0);
    EXPECT_EQ(has_other_hit_kind(3), 0);
    add_hit_kind(2);
    EXPECT_EQ(has_other_hit_kind(3), 1);
    EXPECT_EQ(had_hit_kind(3), 0);
    copy_hit_kinds();
    EXPECT_EQ(had_hit_kind(3), 1);
    EXPECT_EQ(had_hit_kind(2), 1);
    reset_hit_kinds();
    EXPECT_EQ(has_hit_kind(3), 0);
    EXPECT_EQ(had_hit_kind(3), 1);
}

TEST(HitKinds, KeepsEightNumbers)
{
    reset_hit_kinds();
    for (uint8_t n = 1; n <= 12; n++)
        add_hit_kind(n);
    EXPECT_EQ(hitKinds.count, 8);
    EXPECT_EQ(has_hit_kind(8), 1);
    EXPECT_EQ(has_hit_kind(9), 0);
}

TEST(HitKinds, CopyEmptiesAtFrameZeroOrFromAnEmptySet)
{
    struct Case {
        uint32_t frame;
        bool fill;
        int had;
    } cases[] = {{1, true, 1}, {0, true, 0}, {1, false, 0}};
    for (const Case &c : cases) {
        reset_hit_kinds2();
        add_hit_kind(6);
        copy_hit_kinds(); // the previous set holds 6 at first
        reset_hit_kinds();
        if (c.fill)
            add_hit_kind(7);
        modeFrameCount = c.frame;
        copy_hit_kinds();
        EXPECT_EQ(had_hit_kind(7), c.had) << c.frame << c.fill;
        EXPECT_EQ(had_hit_kind(6), 0);
    }
    modeFrameCount = 0;
}

} // namespace
