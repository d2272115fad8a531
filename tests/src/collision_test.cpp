// Collision triangles from stored records: vertices in collision units, the
// normal, plane and lengths, the major axis and its ties, the fields given.
// Expectations worked out by hand (the large case's float values by exact
// rounding of the integer square).
#include "src/collision.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A stored 20-byte record: nine big-endian s16, then the big-endian angle.
struct Record {
    uint8_t bytes[20];
};

Record record(const int16_t v[9], uint16_t angle)
{
    Record r = {};
    for (int i = 0; i < 9; i++) {
        r.bytes[2 * i] = (uint8_t)((uint16_t)v[i] >> 8);
        r.bytes[2 * i + 1] = (uint8_t)v[i];
    }
    r.bytes[18] = (uint8_t)(angle >> 8);
    r.bytes[19] = (uint8_t)angle;
    return r;
}

TEST(CollisionTriangle, NormalPlaneAndAxis)
{
    struct Case {
        int16_t v[9];
        int64_t normal[3];
        int64_t plane;
        uint8_t axis;
    } cases[] = {
        // A right triangle in the z = 0 plane: n = (0, 0, 80 x 160).
        {{0, 0, 0, 10, 0, 0, 0, 20, 0}, {0, 0, 12800}, 0, 0},
        // Off the origin: plane = -(v1 . n).
        {{1, 2, 3, 11, 2, 3, 1, 22, 3}, {0, 0, 12800}, -24 * 12800, 0},
        // |x| = |y| = |z|: z wins.
        {{0, 0, 0, -1, 1, 0, 0, -1, 1}, {64, 64, 64}, 0, 0},
        // |x| = |y| > |z|: y wins.
        {{0, 0, 0, 0, 0, -1, -1, 1, 0}, {64, 64, 0}, 0, 1},
        // x alone.
        {{0, 0, 0, 0, -1, 0, 0, 0, -1}, {64, 0, 0}, 0, 2},
    };
    for (const Case &c : cases) {
        Record r = record(c.v, 0x0ABC);
        CollisionTriangle t;
        memset(&t, 0xEE, sizeof t);
        CollisionTriangle *next = make_collision_triangle(&t, r.bytes, 7, 1, 1, 4, 21, 3, 2);
        EXPECT_EQ(next, &t + 1);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(t.normal[i], c.normal[i]) << i;
        EXPECT_EQ(t.plane, c.plane);
        EXPECT_EQ(t.majorAxis, c.axis);
        EXPECT_EQ(t.vertex[1][0], c.v[3] * 8);
        EXPECT_EQ(t.vertex[2][1], c.v[7] * 8);
        EXPECT_EQ(t.angle, 0x0ABC);
        EXPECT_EQ(t.ownerIndex, 7);
        EXPECT_EQ(t.solidSide, 1);
        EXPECT_EQ(t.sourceKind, 1);
        EXPECT_EQ(t.groupKey, 4);
        EXPECT_EQ(t.triggerKey, 21);
        EXPECT_EQ(t.tag, 3);
        EXPECT_EQ(t.tag2, 2);
        EXPECT_EQ(t.sideState, 0);
        EXPECT_EQ(t.eventByte, 0);
        EXPECT_EQ(t.active, 0xEE); // left as the slot held it
    }
}

TEST(CollisionTriangle, LengthsOfSmallAndOfVeryLargeTriangles)
{
    // 80 x 160: squared 163840000, length 12800.
    const int16_t small[9] = {0, 0, 0, 10, 0, 0, 0, 20, 0};
    Record r = record(small, 0);
    CollisionTriangle t = {};
    make_collision_triangle(&t, r.bytes, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(t.lengthSquared, 163840000.0f);
    EXPECT_EQ(t.length, 12800.0f);
    // The widest triangle: n_z = 524280^2, whose square passes 64 bits; the
    // exact square rounded once to float, and its square root.
    const int16_t large[9] = {-32768, -32768, 100, 32767, -32768, 100, -32768, 32767, 100};
    r = record(large, 0);
    make_collision_triangle(&t, r.bytes, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(t.normal[2], 274869518400);
    EXPECT_EQ(t.plane, -800 * 274869518400);
    EXPECT_EQ(t.lengthSquared, 75553252039895896031232.0f);
    EXPECT_EQ(t.length, 274869518336.0f);
}

TEST(CollisionSpheres, ClearingMarksEverySlotFree)
{
    memset(collisionSpheres, 0, sizeof collisionSpheres);
    memset(boundingSpheres, 0, sizeof boundingSpheres);
    clear_collision_spheres();
    for (const CollisionSphere &s : collisionSpheres)
        EXPECT_EQ(s.state, 0xFF);
    for (const BoundingSphere &s : boundingSpheres)
        EXPECT_EQ(s.state, 0xFF);
}

} // namespace
