// Collision triangles from stored records: vertices in collision units, the
// normal, plane and lengths, the major axis and its ties, the fields given.
// Expectations worked out by hand (the large case's float values by exact
// rounding of the integer square).
#include "src/digger7.h"
#include "src/collision.h"

#include "src/buildings.h"
#include "src/digger.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"

#include "src/effects.h"
#include "src/object_collision.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A stored 20-byte record: nine big-endian s16, then the big-endian angle.
struct Record {
    uint8_t bytes[20];
};

// Splits the values by hand, so the bytes come out big-endian on any host. Going through uint16_t
// keeps the bit pattern of negative numbers: -2 is stored as FF FE. An angle of 0x0ABC ends up as
// 0A at byte 18 and BC at byte 19.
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
    // The vertices are in stored units and the expected values in collision units, 8 to the stored
    // unit, so an edge of 10 counts as 80. The axis numbers run backwards: 0 is z, 1 is y and 2 is
    // x.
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
        // The fill pattern shows which fields get written: sideState and eventByte must turn to 0,
        // while active must still read 0xEE.
        memset(&t, 0xEE, sizeof t);
        CollisionTriangle *next = make_collision_triangle(&t, r.bytes, 7, 1, 1, 4, 21, 3, 2);
        // The result points at the slot after the one filled, so a caller can lay triangles down
        // one behind another.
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
    // An edge of 65535 stored units is 524280 in collision units, and both edges have that length.
    // The product needs 39 bits with its sign, which is why the normal is held in 64-bit integers.
    EXPECT_EQ(t.normal[2], 274869518400);
    EXPECT_EQ(t.plane, -800 * 274869518400);
    EXPECT_EQ(t.lengthSquared, 75553252039895896031232.0f);
    // This is the nearest float, 64 below the true 274869518400. Just under 2^38 neighbouring
    // floats lie 16384 apart, so the exact value cannot be held.
    EXPECT_EQ(t.length, 274869518336.0f);
}

TEST(CollisionSpheres, ClearingMarksEverySlotFree)
{
    // Filled with zeros first, so the 0xFF found afterwards must have been written by the clearing
    // itself.
    memset(collisionSpheres, 0, sizeof collisionSpheres);
    memset(boundingSpheres, 0, sizeof boundingSpheres);
    clear_collision_spheres();
    for (const CollisionSphere &s : collisionSpheres)
        EXPECT_EQ(s.state, 0xFF);
    for (const BoundingSphere &s : boundingSpheres)
        EXPECT_EQ(s.state, 0xFF);
}

// ---- The check of one digger ----

// A triangle in whole units with its angle, solid side and source kind.
CollisionTriangle triangle(const int16_t v[9], uint16_t angle, uint8_t solid, uint8_t source)
{
    Record r = record(v, angle);
    CollisionTriangle t = {};
    make_collision_triangle(&t, r.bytes, 0, solid, source, 0, 0, 0, 0);
    // make_collision_triangle leaves active alone and the zeroed triangle has it at 0. Without
    // this line the world checks would pass the triangle over.
    t.active = 1;
    return t;
}

// The z = 100 square's lower triangle (whole units): normal +z, plane
// -512000000 in collision units.
const int16_t kFloor[9] = {0, 0, 100, 100, 0, 100, 0, 100, 100};

// The checks work on global tables, so set-up empties them and a test adds just the spheres and
// triangles it needs. A test then opens a check with begin_digger_collision, runs one of the
// collide calls and reads the outcome from collision, the hit kinds and its own state.
class CollisionCheck : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        clear_collision_spheres();
        collision = {};
        // The open window runs from 0 to 4095. Zeroing the record alone would leave it shut, and
        // tests that narrow it without begin_digger_collision depend on this line.
        collision.deflectionHigh = 4095;
        // An end pointer equal to the start means an empty list. Tests add triangles by filling
        // the array and moving the end along.
        modelTrianglesEnd = modelTriangles;
        wallKindsEnd = D_803BD310;
        wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
        wallGrid[0] = wallGrid[1] = nullptr;
        buildings_reset();
        reset_box_pool();
        // One cell of 32768 fine units on a side, which is 8192 collision units. Positions used
        // with this grid fall into that single cell as long as they stay from 0 to 8191.
        levelState.wallGrid = {1, 1, 32768, 32768};
        levelno = 1;
        // Not zero, because on the mode's frame 0 a squeeze is neither flagged nor counted.
        modeFrameCount = 1;
        // An arbitrary value that can be recognised when it turns up as collision.deflectionFrame.
        unpausedFrameCount = 77;
        enterRequest = 0;
        inVehicle = 0;
        digger7_reset();
        reset_hit_kinds();
        reset_hit_kinds2();
        state = {};
        // The zeroed state has a divisor of 0, which traps when a radius is scaled by it. 1 leaves
        // the radii at full size.
        state.sphereDivisor = 1;
    }
    void TearDown() override
    {
        // Some tests point the wall layers and the wall kind triangles at their own local arrays,
        // so these pointers must be dropped before those arrays are gone for the next test.
        wallGrid[0] = wallGrid[1] = nullptr;
        modelTrianglesEnd = modelTriangles;
        wallKindsEnd = D_803BD310;
        wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
        clear_collision_spheres();
    }
    // A positioned bounding sphere and one collision sphere for key.
    void place(uint8_t key, int32_t x, int32_t y, int32_t z, int32_t radius)
    {
        // Takes the first slot marked 0xFF in each table, so the order of the calls decides the
        // index: the second digger placed after set-up is found at index 1. With no free slot
        // nothing is placed. The bounding sphere gets twice the radius, so it encloses the
        // collision sphere and does not shut it out by itself.
        for (BoundingSphere &b : boundingSpheres)
            if (b.state == 0xFF) {
                b = {x, y, z, radius * 2, key, 1};
                break;
            }
        for (CollisionSphere &c : collisionSpheres)
            if (c.state == 0xFF) {
                c = {x, y, z, radius, 0, key, 1};
                break;
            }
    }
    DiggerState state;
};

TEST_F(CollisionCheck, SphereAgainstTriangle)
{
    // In collision units the corners are (0, 0, 800), (800, 0, 800) and (0, 800, 800). That gives
    // the normal 800 * 800 = 640000 and the plane -(640000 * 800) = -512000000.
    CollisionTriangle t = triangle(kFloor, 0, 0, 1);
    EXPECT_EQ(t.normal[0], 0);
    EXPECT_EQ(t.normal[1], 0);
    EXPECT_EQ(t.normal[2], 640000);
    EXPECT_EQ(t.plane, -512000000);
    EXPECT_EQ(t.majorAxis, 0);
    // A hit needs either the foot inside the triangle or an edge within reach. In the third row
    // the centre is 40 off the plane, so the sphere meets the edge's line at 850 - sqrt(100^2 -
    // 40^2), about 758, and 758 / 800 is the 0.948. In the fourth the sphere reaches x = 10 on the
    // edge, since sqrt(50^2 - 30^2) = 40.
    struct Case {
        int32_t x, y, z, r;
        int hit, inside, edge;
    } cases[] = {
        {200, 200, 700, 100, 1, 1, 0}, // the plane at exactly r, the foot inside
        {200, 200, 700, 99, 0, 0, 0},  // one short
        {850, 0, 760, 100, 1, 0, 1},   // past v1: the edge v0-v1 at s = 0.948
        {-30, -30, 800, 50, 1, 0, 1},  // beside v0, in the plane
    };
    for (const Case &c : cases) {
        int32_t fx, fy, fz;
        EXPECT_EQ(sphere_hits_triangle(&t, c.x, c.y, c.z, c.r), c.hit) << c.x << " " << c.r;
        // The foot has a meaning only when the plane is within reach, so the inside test is left
        // out for the row that falls short.
        if (project_on_triangle(c.x, c.y, c.z, c.r, &t, &fx, &fy, &fz)) {
            EXPECT_EQ(fz, 800);
            TriangleQuery q;
            make_triangle_query(&t, fx, fy, fz, &q);
            EXPECT_EQ(run_triangle_query(&q), c.inside) << c.x;
            // The contact point is the foot even in the rows where the foot lies outside the
            // triangle, so a filled contact does not by itself mean a hit.
            EXPECT_EQ(collision.contact[0], fx);
            EXPECT_EQ(collision.contact[1], fy);
            EXPECT_EQ(collision.contact[2], 800);
        }
        EXPECT_EQ(sphere_hits_triangle_edge(c.x, c.y, c.z, c.r, &t), c.edge) << c.x;
    }
    // A miss writes zeros.
    int32_t fx = 5, fy = 5, fz = 5;
    EXPECT_EQ(project_on_triangle(0, 0, 0, 10, &t, &fx, &fy, &fz), 0);
    // The bitwise or is zero only if all three are, so one comparison covers the foot's three
    // parts.
    EXPECT_EQ(fx | fy | fz, 0);
}

TEST_F(CollisionCheck, PointInTriangleAndDistance)
{
    CollisionTriangle t = triangle(kFloor, 0, 0, 1);
    // Vertex 0 lies at (0, 0, 800): 3-4-5 from (300, 400, 800).
    EXPECT_EQ(is_within_distance(&t, 300, 400, 800, 500), 1);
    // The limit itself counts as within: a distance of 500 passes with 500 and fails with 499.
    EXPECT_EQ(is_within_distance(&t, 300, 400, 800, 499), 0);
    // The triangle is (0, 0), (800, 0), (0, 800), so a point is inside while neither coordinate is
    // negative and their sum is at most 800. Points on an edge or corner count as inside: 400 +
    // 400 lies on the slanted edge, 401 + 401 = 802 is past it.
    struct Case {
        int32_t pu, pv, in;
    } cases[] = {{10, 10, 1}, {400, 400, 1}, {0, 0, 1}, {800, 0, 1}, {401, 401, 0}, {-1, 5, 0}, {5, -1, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(point_in_triangle_2d(0, 0, 800, 0, 0, 800, c.pu, c.pv), c.in) << c.pu << "," << c.pv;
    // A long thin triangle whose third corner lies far out: its reference
    // point (550, 200) is inside, (0, 1) and (900, 300) are not.
    const Case thin[] = {{550, 200, 1}, {300, 100, 1}, {0, 1, 0}, {900, 300, 0}};
    // The corners are (0, 0), (200, 0) and (1000, 400). At height 200 the triangle spans 500 to
    // 600, which takes in 550; at height 300 it spans 750 to 800, which leaves out 900.
    for (const Case &c : thin)
        EXPECT_EQ(point_in_triangle_2d(0, 0, 200, 0, 1000, 400, c.pu, c.pv), c.in) << c.pu << "," << c.pv;
    // Vertex 0 off the origin, at (800, 800, 800).
    const int16_t raised[9] = {100, 100, 100, 200, 100, 100, 100, 200, 100};
    CollisionTriangle u = triangle(raised, 0, 0, 1);
    EXPECT_EQ(is_within_distance(&u, 1100, 1200, 800, 500), 1);
    EXPECT_EQ(is_within_distance(&u, 1100, 1200, 800, 499), 0);
    // An offset along z alone, which the pairs above leave at zero.
    EXPECT_EQ(is_within_distance(&u, 800, 800, 300, 500), 1);
    EXPECT_EQ(is_within_distance(&u, 800, 800, 300, 499), 0);
}

TEST_F(CollisionCheck, DeflectionWindows)
{
    // In these rows a second narrowing keeps the larger low end and the smaller high end, after
    // both have been wrapped by 4095. So -100 becomes 3995, and a low end above the high end means
    // a window that runs through zero, here from 3995 up and on to 200.
    struct Case {
        int32_t a1, b1; // first narrowing (none when a1 is -9999)
        int32_t a2, b2;
        uint16_t low, high;
        uint8_t squeezed;
    } cases[] = {
        {-9999, 0, -100, 200, 3995, 200, 0},
        {1024, 3072, 0, 2048, 1024, 2048, 0},
        {1000, 1100, 3000, 1050, 3000, 1050, 1},
        {0, 5000, 10, 20, 10, 20, 0}, // 5000 wraps to 905
        {0, 5000, 4096, 20, 1, 20, 0}, // 4096 wraps to 1 (the wrap is 4095)
    };
    for (const Case &c : cases) {
        collision = {};
        collision.deflectionHigh = 4095;
        if (c.a1 != -9999)
            set_deflection_window(c.a1, c.b1);
        // The first narrowing can raise the flag on its own, as the half turn further down does,
        // so it is cleared to leave the second one's answer.
        collision.squeezed = 0; // the second touch's own squeeze
        set_deflection_window(c.a2, c.b2);
        EXPECT_EQ(collision.deflectionLow, c.low) << c.a2;
        EXPECT_EQ(collision.deflectionHigh, c.high) << c.a2;
        EXPECT_EQ(collision.squeezed, c.squeezed) << c.a2;
    }
    // From open (measure 2047) to a half turn (2048) is itself a squeeze.
    collision = {};
    collision.deflectionHigh = 4095;
    // A squeeze is a rise in the measure from angle_difference. A width above 2048 is measured
    // less 2048, so the open window gives 4095 - 2048 = 2047, and the half turn's full 2048 is one
    // more.
    set_deflection_window(1024, 3072);
    EXPECT_EQ(collision.squeezed, 1);
    // A wrapped window keeps its width unreduced.
    collision.deflectionLow = 3000;
    collision.deflectionHigh = 1050;
    // 1050 - 3000 + 4095 = 2145. It is above 2048 and yet nothing is taken off, because the window
    // runs through zero.
    EXPECT_EQ(angle_difference(), 2145);
    collision.deflectionLow = 0;
    collision.deflectionHigh = 3000;
    // A window that does not wrap is reduced: 3000 - 2048 = 952.
    EXPECT_EQ(angle_difference(), 952);
}

TEST_F(CollisionCheck, SqueezeCountsOnceACheckAfterADiggerTouch)
{
    // The divisor held in the state before the check, and the counter expected after three
    // narrowings of which two are squeezes. Counting both would give 10 in the third row instead
    // of 9.
    struct Case {
        uint8_t diggerTouched;
        uint32_t frame;
        uint8_t before, after, squeezed;
    } cases[] = {
        {0, 1, 1, 1, 1},  // no digger touched: the counter stays
        {1, 1, 1, 8, 1},  // from 1 to 8
        {1, 1, 8, 9, 1},  // otherwise up by one
        {1, 0, 1, 1, 0},  // the mode's first frame: nothing
    };
    for (const Case &c : cases) {
        // begin_digger_collision takes the counter from the state's divisor, so the value has to
        // be in place before that call.
        state.sphereDivisor = c.before;
        modeFrameCount = c.frame;
        begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 3, &state);
        // Set after begin_digger_collision, which clears the flag.
        collision.diggerTouched = c.diggerTouched;
        set_deflection_window(100, 3500);  // measure 2047 -> 1352
        set_deflection_window(300, 2300);  // -> 2000: squeezed
        set_deflection_window(2347, 2300); // wraps: 4048, squeezed again in the same check
        EXPECT_EQ(collision.squeezeCounter, c.after);
        EXPECT_EQ(collision.squeezed, c.squeezed);
        // The response takes the counted squeeze as the divisor.
        collision_response(&state);
        // A counted squeeze becomes the new divisor. Without one the response lowers the divisor
        // by one and stops at 1, so it does not reach the zero that traps.
        EXPECT_EQ(state.sphereDivisor, c.diggerTouched && c.frame ? c.after : (c.before > 1 ? c.before - 1 : 1));
    }
}

TEST_F(CollisionCheck, ResponseTurnsAReversingWindowAndNudgesAStoppedDigger)
{
    // The half turn is not the same number for both ends. A low end gains 2047 or loses 2048, a
    // high end gains 2048 or loses 2047, depending on whether it lies below 2048. So 100 + 2047 =
    // 2147 and 3000 - 2047 = 953, while the last row gives exactly 0 and 4095.
    struct Case {
        uint16_t low, high, turnedLow, turnedHigh;
    } cases[] = {
        {100, 3000, 2147, 953},
        {2047, 2048, 4094, 1},    // each on its side of the half turn
        {2048, 2047, 0, 4095},
    };
    for (const Case &c : cases) {
        collision.deflectionLow = c.low;
        collision.deflectionHigh = c.high;
        state.speed = -5;
        state.sphereDivisor = 3;
        collision_response(&state);
        EXPECT_EQ(collision.deflectionLow, c.turnedLow) << c.low;
        EXPECT_EQ(collision.deflectionHigh, c.turnedHigh) << c.high;
        // No digger was touched in this check, so the divisor just drops by one, from 3 to 2.
        EXPECT_EQ(state.sphereDivisor, 2);
    }
    state.speed = 0;
    collision_response(&state);
    EXPECT_EQ(state.speed, 10);
}

TEST_F(CollisionCheck, DiggerSpheresNarrowTowardEachOther)
{
    place(0, 0, 0, 0, 300);
    // The centres are 500 apart (300 and 400 on two axes) and the radii add up to 600, so the
    // spheres overlap.
    place(3, 300, 0, 400, 300);
    begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, &state);
    collide_digger(0, &state);
    // The other digger lies about 37 degrees off the z axis, some 419 steps. The opposite
    // direction is about 2467, and a quarter turn to either side of it leaves the window 1443 to
    // 3490, away from the other digger.
    EXPECT_EQ(collision.deflectionLow, 1443);
    EXPECT_EQ(collision.deflectionHigh, 3490);
    EXPECT_EQ(has_hit_kind(1), 1);
    EXPECT_EQ(collision.diggerTouched, 1);
    EXPECT_EQ(collision.narrowed, 1);
    // The request names the digger that was touched, here the key 3.
    EXPECT_EQ(enterRequest, 3);
    // Apart: nothing.
    collisionSpheres[1].z = boundingSpheres[1].z = 4000;
    begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, &state);
    enterRequest = 0;
    collide_digger(0, &state);
    EXPECT_EQ(collision.deflectionHigh, 4095);
    EXPECT_EQ(enterRequest, 0);
}

TEST_F(CollisionCheck, DriverInAVehicleAndTheCarrierTouch)
{
    place(255, 0, 0, 0, 300);
    place(0, 300, 0, 400, 300);
    // The two spheres overlap as in the test above, so the flag is the one reason for the missing
    // touch.
    inVehicle = 1;
    begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 255, &state);
    collide_digger(255, &state);
    EXPECT_EQ(collision.diggerTouched, 0);
    inVehicle = 0;
    // Digger 0 is still in its slot, so the second check runs with one overlapping digger on
    // either side of the driver.
    place(4, -300, 0, -400, 300);
    begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 255, &state);
    collide_digger(255, &state);
    EXPECT_EQ(collision.carrierTouched, 1);
    EXPECT_EQ(collision.diggerTouched, 1);
}

TEST_F(CollisionCheck, SphereDivisorShrinksOtherDiggersAndZeroTraps)
{
    place(0, 0, 0, 0, 300);
    place(3, 300, 0, 400, 300);
    state.sphereDivisor = 2; // 300 + 150 < 500
    begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, &state);
    collide_digger(0, &state);
    EXPECT_EQ(collision.diggerTouched, 0);
    // Key 255 keeps its full radius whatever the divisor is; for key 3 it is divided, 300 / 2 =
    // 150.
    EXPECT_EQ(scale_radius_by_counter(300, 255, &state), 300);
    EXPECT_EQ(scale_radius_by_counter(300, 3, &state), 150);
    state.sphereDivisor = 0;
    // EXPECT_EXIT runs the call in a child process, so the trap ends that one and the test run
    // goes on.
    EXPECT_EXIT(scale_radius_by_counter(300, 3, &state), testing::ExitedWithCode(1), "the engine trapped: break 7");
}

TEST_F(CollisionCheck, KeyedSpheresBlockTheirHalfTurn)
{
    place(0, 0, 0, 0, 300);
    // The same place and radius as the digger in the tests above, so the same window is expected.
    // What differs is the mark it leaves: touched is set and diggerTouched is not.
    keyedSpheres[3] = {256, 300, 0, 400, 300};
    begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, &state);
    collide_digger(0, &state);
    // The entry is given up before the checks, so that a failing one cannot leave it in the table
    // for later tests.
    keyedSpheres[3].id = -1;
    EXPECT_EQ(collision.deflectionLow, 1443);
    EXPECT_EQ(collision.deflectionHigh, 3490);
    EXPECT_EQ(has_hit_kind(1), 1);
    EXPECT_EQ(collision.diggerTouched, 0);
    EXPECT_EQ(collision.touched, 1);
}

// The world: model triangles at z = 800 (collision units).
TEST_F(CollisionCheck, OneSidedTriangleFromItsOpenSide)
{
    // The triangle faces angle 0, so the front leaves a quarter turn to either side of 0: -1024,
    // wrapped to 3071, up to 1024. From behind the window is the opposite half, 1024 to 3071. With
    // source 0 the solid side decides whether it narrows at all.
    struct Case {
        uint8_t source, solid;
        int32_t z; // the centre, fine units
        uint16_t low, high;
    } cases[] = {
        // The centre below the plane (s < 0 with a negative plane: front).
        {0, 1, 700 * 4, 3071, 1024},   // -1024 wraps by 4095
        {0, 0, 700 * 4, 0, 4095},      // open side: the window stays
        {1, 0, 700 * 4, 3071, 1024},   // two-sided
        {0, 0, 900 * 4, 1024, 3071},   // behind, solid side 0
    };
    for (const Case &c : cases) {
        modelTriangles[0] = triangle(kFloor, 0, c.solid, c.source);
        modelTrianglesEnd = modelTriangles + 1;
        // begin_digger_collision takes fine units, four to the collision unit, while
        // collide_sphere_with_world takes collision units; hence the factor here and the division
        // in the next call.
        begin_digger_collision(200 * 4, 200 * 4, c.z, nullptr, 0, 0, 0, 0, 0, 0, 3, &state);
        collide_sphere_with_world(200, 200, c.z / 4, 100, 3, 1);
        EXPECT_EQ(collision.deflectionLow, c.low) << (int)c.source << " " << c.z;
        EXPECT_EQ(collision.deflectionHigh, c.high) << (int)c.source << " " << c.z;
        // The touch and the hit kind are set for the open side too. The window alone tells whether
        // the side was solid.
        EXPECT_EQ(collision.touched, 1);
        EXPECT_EQ(has_hit_kind(1), 1);
    }
}

TEST_F(CollisionCheck, NoDeflectionSphereStaysInTheHitSet)
{
    modelTriangles[0] = triangle(kFloor, 2000, 1, 1);
    modelTriangles[0].eventByte = 5;
    modelTrianglesEnd = modelTriangles + 1;
    // The list names the spheres that do not deflect and ends with -1. Sphere 2 is on it, sphere 1
    // is not.
    const int8_t list[] = {2, -1};
    begin_digger_collision(800, 800, 2800, list, 0, 1, 3, 40, 30, 0, 3, &state);
    collide_sphere_with_world(200, 200, 700, 100, 3, 2);
    // Sphere 2 reaches the triangle but leaves the window, the touch and the event byte as they
    // were. Its hit kind is still recorded.
    EXPECT_EQ(collision.deflectionHigh, 4095);
    EXPECT_EQ(collision.touched, 0);
    EXPECT_EQ(collision.eventByte, 0);
    EXPECT_EQ(has_hit_kind(2), 1);
    // The hit effect still starts, once, at the contact point x 8192.
    ASSERT_EQ(count_active_effects(), 1);
    EXPECT_EQ(effects.slots[0].descriptor, effect_table_row(6));
    EXPECT_EQ(effects.slots[0].scale, 21000);
    EXPECT_EQ(effects.slots[0].x, 200 << 13);
    EXPECT_EQ(effects.slots[0].z, 800 << 13);
    // Sphere 1 does deflect, so the window now starts a quarter turn below the triangle's angle,
    // 2000 - 1024 = 976, and the event byte is taken over. The effect count stays at one, because
    // this check has already started its effect.
    collide_sphere_with_world(200, 200, 700, 100, 3, 1);
    EXPECT_EQ(count_active_effects(), 1);
    EXPECT_EQ(collision.deflectionLow, 2000 - 1024);
    EXPECT_EQ(collision.eventByte, 5);
}

TEST_F(CollisionCheck, ModelTrianglesSkipTheirOwnerAndCountGroup7)
{
    modelTriangles[0] = triangle(kFloor, 0, 1, 1);
    modelTriangles[0].groupKey = 7;
    modelTrianglesEnd = modelTriangles + 1;
    // A key equal to the triangle's group key passes over it, so a digger does not collide with
    // its own model.
    EXPECT_EQ(sphere_hits_world(200, 200, 700, 100, 7), 0);
    EXPECT_EQ(sphere_hits_world(200, 200, 700, 100, 3), 1);
    modelTriangles[0].active = 0;
    EXPECT_EQ(sphere_hits_world(200, 200, 700, 100, 3), 0);
    modelTriangles[0].active = 1;
    // Set before begin_digger_collision, which leaves the counter as it is. Two touches within one
    // check raise it by one, to 201.
    collision.group7Counter = 200;
    begin_digger_collision(800, 800, 2800, nullptr, 0, 0, 0, 0, 0, 0, 3, &state);
    collide_sphere_with_world(200, 200, 700, 100, 3, 1);
    collide_sphere_with_world(200, 200, 700, 100, 3, 1);
    EXPECT_EQ(collision.group7Flag, 1);
    EXPECT_EQ(collision.group7Counter, 201);
}

TEST_F(CollisionCheck, GridWallsKeyNineSkipsTheSecondLayer)
{
    // A cell's triangles run from its own pointer to the next cell's, so one cell needs two
    // pointers. Both of the first layer's are equal, which makes it empty, and its uninitialised
    // triangle is not read. The second layer holds one triangle.
    CollisionTriangle layer1[1], layer2[1] = {triangle(kFloor, 0, 1, 1)};
    CollisionTriangle *cells1[2] = {layer1, layer1}, *cells2[2] = {layer2, layer2 + 1};
    wallGrid[0] = cells1;
    wallGrid[1] = cells2;
    EXPECT_EQ(sphere_hits_world(200, 200, 700, 100, 9), 0);
    EXPECT_EQ(sphere_hits_world(200, 200, 700, 100, 3), 1);
    // Outside the grid: no cell.
    EXPECT_EQ(find_wall_cell(-1, 0)[0], -1);
    // The cell is 32768 fine units wide and the position is multiplied by 4: 8192 * 4 = 32768 is
    // already outside, 8191 * 4 = 32764 is still inside.
    EXPECT_EQ(find_wall_cell(8192, 0)[0], -1);
    EXPECT_EQ(find_wall_cell(8191, 8191)[0], 0);
    // The returned list of cells is closed by -1, so an empty answer has it at index 0.
    EXPECT_EQ(find_wall_cell(8191, 8191)[1], -1);
    levelState.wallGrid = {3, 2, 3200, 6400};
    const int32_t *cell = find_wall_cell(1700, 1700);
    // Three cells across, two down, 3200 by 6400 fine units. 1700 * 4 = 6800 falls in column 6800
    // / 3200 = 2 and row 6800 / 6400 = 1, and a row is three cells long, which gives 5.
    EXPECT_EQ(cell[0], 2 + 1 * 3);
    levelState.wallGrid.cellWidth = 0;
    EXPECT_EXIT(find_wall_cell(0, 0), testing::ExitedWithCode(1), "the engine trapped: break 7");
}

TEST_F(CollisionCheck, ForeignWallKindCountsCrossings)
{
    CollisionTriangle t[1] = {triangle(kFloor, 0, 0, 1)};
    WallKind &kind = D_803BD310[0];
    kind = {};
    // Key 8 is the one key of this kind. The others are foreign to it and go through while their
    // side is noted.
    kind.keyCount = 1;
    kind.keys[0] = 8;
    kind.triangles[0] = t;
    kind.word = 1u << 16 | 1u << 24;
    wallKindsEnd = D_803BD310 + 1;
    wallKindTrianglesStart = t;
    wallKindTrianglesEnd = t + 1;
    // Key 3 from below, below again, then above, above again.
    const int32_t sides[] = {700, 700, 900, 900, 700};
    const uint8_t crossing[] = {0, 0, 1, 1, 0};
    const uint8_t side[] = {1, 1, 2, 2, 1};
    // Cleared once before the loop, since the value has to carry over from one check to the next.
    collision.crossing = 0;
    for (int i = 0; i < 5; i++) {
        begin_digger_collision(800, 800, sides[i] * 4, nullptr, 0, 0, 0, 0, 0, 0, 3, &state);
        collide_sphere_with_world(200, 200, sides[i] == 700 ? 700 : 900, 100, 3, 1);
        EXPECT_EQ(collision.crossing, crossing[i]) << i;
        // The side is kept in the triangle itself, 1 below and 2 above. The first contact changes
        // it from 0 without counting as a crossing; going from 1 to 2 sets the crossing and coming
        // back clears it.
        EXPECT_EQ(t[0].sideState, side[i]) << i;
        EXPECT_EQ(collision.deflectionHigh, 4095);
        EXPECT_EQ(has_hit_kind(1), 0);
    }
    // Its own key: a plain wall.
    begin_digger_collision(800, 800, 2800, nullptr, 0, 0, 0, 0, 0, 0, 8, &state);
    collide_sphere_with_world(200, 200, 700, 100, 8, 1);
    // Key 8 is stopped as by a model triangle: the triangle's angle 0 leaves 3071 to 1024.
    EXPECT_EQ(collision.deflectionLow, 3071);
    EXPECT_EQ(has_hit_kind(1), 1);
}

TEST_F(CollisionCheck, BoundingSphereGatesTheCollisionSpheres)
{
    modelTriangles[0] = triangle(kFloor, 0, 1, 1);
    modelTrianglesEnd = modelTriangles + 1;
    // Fine units: the bounding sphere (radius 800 x 4) reaches the plane.
    boundingSpheres[0] = {800, 800, 2800, 400 * 4, 3, 1};
    collisionSpheres[0] = {800, 800, 2800, 100 * 4, 0, 3, 1};
    // At z = 500 in collision units this one is 300 short of the plane with a radius of 100, so it
    // must not hit. The next sphere would reach the plane but belongs to key 4.
    collisionSpheres[1] = {800, 800, 2000, 100 * 4, 0, 3, 1};
    collisionSpheres[2] = {800, 800, 2800, 100 * 4, 0, 4, 1};
    begin_digger_collision(800, 800, 2000, nullptr, 0, 0, 0, 0, 0, 0, 3, &state);
    check_digger_collision();
    EXPECT_EQ(has_hit_kind(1), 1);
    EXPECT_EQ(has_hit_kind(2), 0);
    EXPECT_EQ(collision.narrowed, 1);
    // The frame comes from unpausedFrameCount, which set-up made 77.
    EXPECT_EQ(collision.deflectionFrame, 77u);
    // Not positioned: nothing.
    boundingSpheres[0].state = 0;
    begin_digger_collision(800, 800, 2000, nullptr, 0, 0, 0, 0, 0, 0, 3, &state);
    check_digger_collision();
    EXPECT_EQ(collision.narrowed, 0);
}

TEST_F(CollisionCheck, SpheresRegisterFromTheModelSection)
{
    // Bounding radius 1000; two records, the first with one bone offset.
    uint8_t section[4 + 16 + 12] = {};
    // Writes a halfword in the host's byte order. The section starts with 4 bytes that hold the
    // bounding radius, and the records follow. In a record the radius is at 6, the number at 8 and
    // the count of bone offsets at 10; 12 bytes plus 4 for an offset put the second record at 20.
    auto u16 = [&](int at, uint16_t v) { memcpy(section + at, &v, 2); };
    u16(0, 1000);
    u16(4 + 6, 300);
    u16(4 + 8, 7);
    u16(4 + 10, 1);
    u16(20 + 6, 65535);
    u16(20 + 8, 9);
    add_collision_spheres(5, section, section + sizeof section, 0x10000);
    // (radius x 0x200000) >> 16 = radius x 32, in 32 bits.
    EXPECT_EQ(boundingSpheres[0].radius, 32000);
    EXPECT_EQ(boundingSpheres[0].ownerKey, 5);
    EXPECT_EQ(boundingSpheres[0].state, 0);
    EXPECT_EQ(collisionSpheres[0].radius, 9600);
    EXPECT_EQ(collisionSpheres[0].number, 7);
    // The product is cut to 32 bits: 65535 * 0x200000 leaves 0xFFE00000, and shifted down by 16
    // that is 65504 instead of 2097120.
    EXPECT_EQ(collisionSpheres[1].radius, (int32_t)((65535u * 0x200000u) >> 16));
    EXPECT_EQ(collisionSpheres[1].number, 9);
    EXPECT_EQ(collisionSpheres[2].state, 0xFF);
    // Copies the sphere registered last, number 9, into the next free slot.
    repeat_last_sphere();
    EXPECT_EQ(collisionSpheres[2].number, 9);
    // Half scale.
    add_collision_spheres(6, section, section + 4, 0x8000);
    // The section ends after its first 4 bytes, so no records are read. Half scale gives 1000 * 16
    // = 16000.
    EXPECT_EQ(boundingSpheres[1].radius, 16000);
}

// A sphere section shorter than its bounding radius (a model of another
// tool without spheres): a bounding sphere of radius 0 and no spheres.
TEST_F(CollisionCheck, ASectionWithoutItsRadiusRegistersNoSpheres)
{
    // 0xE8, 0x03 is 1000 with the low byte first. 3 bytes already hold that radius, yet it is used
    // only when all 4 bytes of the section's head are there.
    const uint8_t section[4] = {0xE8, 0x03, 0, 0};
    for (int bytes : {0, 1, 3}) {
        clear_collision_spheres();
        add_collision_spheres(7, section, section + bytes, 0x10000);
        EXPECT_EQ(boundingSpheres[0].state, 0) << bytes;
        EXPECT_EQ(boundingSpheres[0].ownerKey, 7) << bytes;
        EXPECT_EQ(boundingSpheres[0].radius, 0) << bytes;
        EXPECT_EQ(boundingSpheres[1].state, 0xFF) << bytes;
        EXPECT_EQ(collisionSpheres[0].state, 0xFF) << bytes;
    }
    clear_collision_spheres();
    add_collision_spheres(7, section, section + 4, 0x10000);
    EXPECT_EQ(boundingSpheres[0].radius, 32000);
}

TEST_F(CollisionCheck, SphereRegistrationIsBounded)
{
    // All zeros: a bounding radius of 0 and one 12-byte record without bone offsets, enough to use
    // up slots.
    uint8_t section[4 + 12] = {};
    EXPECT_EXIT(
        {
            for (int i = 0; i < 13; i++)
                add_collision_spheres(42, section, section + 4, 0x10000);
        },
        testing::ExitedWithCode(1), "key 42: more bounding spheres than the 12 slots");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 101; i++) {
                // Frees the bounding spheres on each round, as their 12 slots would otherwise run
                // out long before the 100 collision spheres.
                for (BoundingSphere &b : boundingSpheres)
                    b.state = 0xFF;
                add_collision_spheres(43, section, section + sizeof section, 0x10000);
            }
        },
        testing::ExitedWithCode(1), "key 43: more collision spheres than the 100 slots");
    // The section ends one byte before its record does, which must stop the run instead of reading
    // past the end.
    EXPECT_EXIT(add_collision_spheres(44, section, section + sizeof section - 1, 0x10000), testing::ExitedWithCode(1),
                "key 44: a sphere record runs past its section");
}

TEST_F(CollisionCheck, KeyTriangleSwitches)
{
    modelTriangles[0] = triangle(kFloor, 0, 1, 1);
    modelTriangles[0].groupKey = 7;
    modelTriangles[0].triggerKey = 1;
    // The copy shares the group key and is active as well; only the trigger key set on the next
    // line tells the two apart.
    modelTriangles[1] = modelTriangles[0];
    modelTriangles[1].triggerKey = 2;
    modelTrianglesEnd = modelTriangles + 2;
    EXPECT_EQ(no_key_triangle_off(7), 1);
    // A key without triangles counts as having none switched off.
    EXPECT_EQ(no_key_triangle_off(9), 1);
    // Both keys have to match. Group 7 exists but trigger 3 does not, so nothing changes.
    deactivate_key_triangle(7, 3); // none: nothing
    EXPECT_EQ(no_key_triangle_off(7), 1);
    deactivate_key_triangle(7, 2);
    EXPECT_EQ(no_key_triangle_off(7), 0);
    EXPECT_EQ(is_key_triangle_active(1), 1);
    EXPECT_EQ(is_key_triangle_active(2), 0);
    // A trigger key that no triangle carries answers 0, the same as one that is switched off.
    EXPECT_EQ(is_key_triangle_active(3), 0);
    set_triangle_sidedness(&modelTriangles[0], 7);
    EXPECT_EQ(modelTriangles[0].sourceKind, 0);
    set_triangle_sidedness(&modelTriangles[0], 8);
    EXPECT_EQ(modelTriangles[0].sourceKind, 1);
    // The enter request skips a rider of kind 7 only while 7 is whole.
    set_enter_request(4);
    EXPECT_EQ(enterRequest, 4);
}

TEST_F(CollisionCheck, BuildingTableNamesTheKeysEachKindStops)
{
    // A row gives a building kind, a digger key and whether that kind stops the key. Rows with 0
    // mark the limits: kind 56 stops 23 but not 24, and kind 171 stops 10 but not 4.
    struct Case {
        int32_t kind;
        uint8_t key;
        int32_t wall;
    } cases[] = {
        {56, 0, 1},    {56, 23, 1},   {56, 24, 0},   {171, 10, 1},  {171, 4, 0},   {146, 4, 1},   {226, 4, 1},
        {228, 4, 1},   {234, 4, 1},   {234, 5, 0},   {263, 5, 1},   {264, 5, 1},   {265, 5, 1},   {266, 5, 1},   {267, 5, 1},   {268, 5, 1},   {269, 5, 1},   {269, 4, 0},
        {196, 4, 1},   {196, 13, 1},  {198, 4, 1},   {198, 13, 1},  {198, 5, 0},   {118, 3, 1},   {119, 4, 1},
        {120, 5, 1},   {121, 8, 1},   {122, 10, 1},  {123, 13, 1},  {124, 14, 1},  {125, 15, 1},  {126, 3, 1},
        {127, 3, 1},   {128, 3, 1},   {129, 3, 1},   {130, 15, 1},  {174, 3, 1},   {175, 3, 1},   {176, 3, 1},
        {180, 3, 1},   {181, 15, 1},  {118, 9, 0},   {118, 11, 0},  {118, 2, 0},   {131, 3, 0},   {56, 32, 0},
    };
    for (int32_t level : {1, 9, 34}) {
        // The same table is expected on three different levels, so the answers for these kinds
        // must not depend on levelno.
        levelno = level;
        for (const Case &c : cases)
            EXPECT_EQ(building_is_wall_to(c.kind, c.key), c.wall) << c.kind << " key " << (int)c.key;
    }
}

TEST_F(CollisionCheck, Kind6PassesOverItsSeatAndItsToolSphere)
{
    // Kind 6 driven: its sphere of radius 782 meets no digger; kind 6
    // parked: its sphere of 957 is met by none. Any other radius touches.
    const struct {
        uint8_t driven, other;
        int32_t drivenRadius, otherRadius;
        uint8_t touched;
    } rows[] = {
        {6, 3, 782, 300, 0}, {6, 3, 783, 300, 1}, {6, 3, 781, 300, 1},
        {3, 6, 800, 957, 0}, {3, 6, 800, 956, 1}, {3, 6, 800, 958, 1},
        {3, 4, 782, 957, 1}, // the radii alone do not skip another kind
    };
    for (const auto &row : rows) {
        // Each row starts from empty tables; diggers left from the row before would be touched as
        // well.
        clear_collision_spheres();
        place(row.driven, 0, 0, 0, row.drivenRadius);
        place(row.other, 300, 0, 400, row.otherRadius);
        begin_digger_collision(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, row.driven, &state);
        collide_digger(row.driven, &state);
        EXPECT_EQ(collision.diggerTouched, row.touched) << int(row.driven) << " " << row.drivenRadius << " "
                                                        << row.otherRadius;
    }
}

TEST_F(CollisionCheck, Kind6ToolSphere)
{
    EXPECT_EQ(has_kind6_sphere_957(), 0);
    collisionSpheres[0] = {0, 0, 0, 957, 1, 6, 1};
    EXPECT_EQ(has_kind6_sphere_957(), 1);
    // The radius stays 957 and only the owner changes, which shows that both are compared.
    collisionSpheres[0].ownerKey = 5;
    EXPECT_EQ(has_kind6_sphere_957(), 0);
}

TEST_F(CollisionCheck, CoarsePlane)
{
    // In collision units the plane is -512000000. The coarse one is worked out in whole units,
    // smaller by 8 for each of three factors: 512000000 / 512 = 1000000.
    CollisionTriangle t = triangle(kFloor, 0, 0, 1);
    // Whole units: normal (0, 0, 10000), plane -(100 x 10000).
    EXPECT_EQ(triangle_plane_coarse(&t), -1000000);
    // A tilted one through (0, 0, 30), (10, 0, 0), (0, 20, 0): normal
    // (600, 300, 200), 600x + 300y + 200z = 6000.
    const int16_t tilted[9] = {0, 0, 30, 10, 0, 0, 0, 20, 0};
    t = triangle(tilted, 0, 0, 1);
    EXPECT_EQ(triangle_plane_coarse(&t), -6000);
}

} // namespace
