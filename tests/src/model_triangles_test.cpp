// Model triangles and triggers: the angle and solid side, the rebuild in the
// same entries, the sphere update of one key, the trigger records' two
// conditions and the range word. Expected angles from a Python model of
// the rule (single precision, the arcsine table from its definition).
#include "src/model_triangles.h"

#include "src/animation.h"
#include "src/collision.h"
#include "src/fixed_math.h"
#include "src/level_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

CollisionTriangle whole_triangle(const int32_t v[9])
{
    CollisionTriangle t = {};
    for (int i = 0; i < 9; i++)
        t.vertex[i / 3][i % 3] = v[i] * 8;
    compute_triangle_plane(&t);
    return t;
}

TEST(ModelTriangles, AngleAndSolidSide)
{
    struct Case {
        int32_t v[9];
        uint16_t angle;
        uint8_t solid;
    } cases[] = {
        {{1000, 0, 1200, 1000, 100, 1200, 1100, 0, 1300}, 1536, 1},
        {{1000, 0, 1200, 1100, 0, 1300, 1000, 100, 1200}, 1537, 0},
        {{0, 0, 100, 0, 100, 100, 100, 0, 100}, 2047, 1},
        // Nearly flat: the reversed normal (0, 10000, -100) or (0, -10000, 100)
        // of length 10000.5 puts the test point 100 up or down, 1 across.
        {{0, 50, 0, 100, 50, 0, 0, 51, 100}, 0, 1},
        {{0, 50, 0, 0, 51, 100, 100, 50, 0}, 0, 0},
        // Higher up the test point's height matters: 300 is above the plane.
        {{0, 200, 0, 100, 200, 0, 0, 201, 100}, 0, 1},
        // Reversed normal (-10000, 0, -10000): 45 degrees (511, as in the
        // first row) in the quadrant x < 0, z < 0 is 511 + 2048. The test
        // point lies 71 back on both axes; beyond the origin the side flips.
        {{1000, 0, 1200, 1100, 0, 1100, 1000, 100, 1200}, 2559, 0},
        {{-1000, 0, -1200, -900, 0, -1300, -1000, 100, -1200}, 511, 1},
        // A steep face (normal (0, -20000, -20000)): the test point is the
        // first vertex's plus 100 along the reversed normal, 71 up; the third
        // vertex's height (200 lower) would put it on the origin's side.
        {{0, 50, 0, 100, 50, 0, 0, -150, 200}, 2047, 1},
    };
    for (const Case &c : cases) {
        CollisionTriangle t = whole_triangle(c.v);
        set_triangle_angle(&t);
        EXPECT_EQ(t.angle, c.angle) << c.v[3];
        EXPECT_EQ(t.solidSide, c.solid) << c.v[3];
    }
    const int32_t flat[9] = {0, 0, 0, 100, 0, 0, 0, 0, 100};
    CollisionTriangle t = whole_triangle(flat);
    EXPECT_EXIT(set_triangle_angle(&t), testing::ExitedWithCode(1), "the engine trapped: break 7 at 8029D70C");
}

// A triangle source on one bone (at byte 0 of the buffer).
std::vector<uint8_t> source(const std::vector<std::vector<int16_t>> &triangles)
{
    std::vector<uint8_t> s(8 + 20 * triangles.size(), 0);
    uint16_t count = (uint16_t)triangles.size(), n = 1;
    int32_t offset = 0;
    memcpy(s.data(), &count, 2);
    memcpy(s.data() + 2, &n, 2);
    memcpy(s.data() + 4, &offset, 4);
    for (size_t i = 0; i < triangles.size(); i++)
        memcpy(s.data() + 8 + 20 * i, triangles[i].data(), 18);
    return s;
}

// A bone buffer whose matrix 0 translates by (x, y, z) model units.
struct Bones {
    alignas(8) uint8_t bytes[64];
    Bones(int32_t x, int32_t y, int32_t z)
    {
        Mtx16 m;
        mtx_translate(x << 16, y << 16, z << 16, &m);
        to_n64_matrix(&m);
        memcpy(bytes, &m, 64);
    }
};

class ModelTriangleArray : public testing::Test {
protected:
    void SetUp() override
    {
        modelTrianglesEnd = modelTriangles;
        triggerRecordsEnd = triggerRecords;
        clear_collision_spheres();
    }
    void TearDown() override
    {
        modelTrianglesEnd = modelTriangles;
        triggerRecordsEnd = triggerRecords;
    }
};

TEST_F(ModelTriangleArray, BuiltOnceThenRebuiltInPlace)
{
    // One trigger triangle already in the array.
    modelTriangles[0] = {};
    modelTriangles[0].triggerKey = 5;
    modelTrianglesEnd = modelTriangles + 1;
    const auto src = source({{0, 0, 0, 0, 10, 0, 10, 0, 10}, {0, 0, 0, 10, 0, 10, 0, 10, 0}});
    Bones at(100, 0, 200);
    build_model_triangles(src.data(), 8, at.bytes);
    ASSERT_EQ(modelTrianglesEnd, modelTriangles + 3);
    EXPECT_EQ(modelTriangles[1].groupKey, 8);
    EXPECT_EQ(modelTriangles[1].triggerKey, 1);
    EXPECT_EQ(modelTriangles[2].triggerKey, 2);
    // (point + translation) x 32 fine units, >> 2.
    EXPECT_EQ(modelTriangles[1].vertex[0][0], 800);
    EXPECT_EQ(modelTriangles[1].vertex[1][1], 80);
    EXPECT_EQ(modelTriangles[1].vertex[2][2], (200 + 10) * 8);
    EXPECT_EQ(modelTriangles[1].sourceKind, 1);
    Bones moved(0, 0, 0);
    build_model_triangles(src.data(), 8, moved.bytes);
    EXPECT_EQ(modelTrianglesEnd, modelTriangles + 3);
    EXPECT_EQ(modelTriangles[1].vertex[0][0], 0);
    // Key 7's triangles respond from their solid side only.
    build_model_triangles(src.data(), 7, at.bytes);
    EXPECT_EQ(modelTrianglesEnd, modelTriangles + 5);
    EXPECT_EQ(modelTriangles[3].sourceKind, 0);
    // A source without bones keeps its points where the model has them.
    std::vector<uint8_t> flat(4 + 20, 0);
    const uint16_t one = 1;
    const int16_t points[9] = {1, 2, 3, -4, 5, 6, 7, 8, -9};
    memcpy(flat.data(), &one, 2);
    memcpy(flat.data() + 4, points, sizeof points);
    build_model_triangles(flat.data(), 6, at.bytes);
    ASSERT_EQ(modelTrianglesEnd, modelTriangles + 6);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(modelTriangles[5].vertex[i / 3][i % 3], points[i] * 8) << i;
}

TEST_F(ModelTriangleArray, ArrayLimitIsFatal)
{
    std::vector<std::vector<int16_t>> many(111, {0, 0, 0, 0, 10, 0, 10, 0, 10});
    const auto src = source(many);
    Bones at(0, 0, 0);
    EXPECT_EXIT(build_model_triangles(src.data(), 13, at.bytes), testing::ExitedWithCode(1),
                "key 13: more model triangles than the 110 entries");
}

TEST_F(ModelTriangleArray, SpheresOfOneKey)
{
    // Key 8: bounding radius, one sphere on bone 0 at (1, 2, 3); key 9 after.
    uint8_t section[4 + 16] = {};
    uint16_t radius = 50, n = 1;
    int16_t point[3] = {1, 2, 3};
    memcpy(section, &radius, 2);
    memcpy(section + 4, point, 6);
    memcpy(section + 4 + 6, &radius, 2);
    memcpy(section + 4 + 10, &n, 2);
    add_collision_spheres(8, section, section + sizeof section, 0x10000);
    add_collision_spheres(9, section, section + sizeof section, 0x10000);
    Bones at(10, 0, 0);
    // Two records for key 8's one slot: the second would be key 9's.
    uint8_t two[4 + 32] = {};
    memcpy(two, section, sizeof section);
    memcpy(two + 20, section + 4, 16);
    update_collision_spheres(320, 64, 96, 8, two, two + sizeof two, at.bytes);
    EXPECT_EQ(boundingSpheres[0].x, 320);
    EXPECT_EQ(boundingSpheres[0].state, 1);
    EXPECT_EQ(collisionSpheres[0].x, (1 + 10) * 32);
    EXPECT_EQ(collisionSpheres[0].y, 64);
    EXPECT_EQ(collisionSpheres[0].z, 96);
    EXPECT_EQ(collisionSpheres[0].state, 1);
    EXPECT_EQ(collisionSpheres[1].state, 0); // key 9's, untouched
    EXPECT_EQ(boundingSpheres[1].state, 0);

    // Key 10's sphere has no bones: it stands at the instance's centre.
    uint8_t boneless[4 + 12] = {};
    memcpy(boneless, section, 4 + 10);
    add_collision_spheres(10, boneless, boneless + sizeof boneless, 0x10000);
    update_collision_spheres(330, 70, 99, 10, boneless, boneless + sizeof boneless, at.bytes);
    EXPECT_EQ(collisionSpheres[2].x, 330);
    EXPECT_EQ(collisionSpheres[2].y, 70);
    EXPECT_EQ(collisionSpheres[2].z, 99);
    EXPECT_EQ(collisionSpheres[2].state, 1);
    // Far from the origin the whole-unit centre still comes back exactly.
    update_collision_spheres(40000, -3000, 70000, 10, boneless, boneless + sizeof boneless, at.bytes);
    EXPECT_EQ(collisionSpheres[2].x, 40000);
    EXPECT_EQ(collisionSpheres[2].y, -3000);
    EXPECT_EQ(collisionSpheres[2].z, 70000);
    // Key 11 has two spheres; a section of one record moves the first only.
    add_collision_spheres(11, two, two + sizeof two, 0x10000);
    update_collision_spheres(320, 64, 96, 11, section, section + sizeof section, at.bytes);
    EXPECT_EQ(collisionSpheres[3].state, 1);
    EXPECT_EQ(collisionSpheres[4].ownerKey, 11);
    EXPECT_EQ(collisionSpheres[4].state, 0);
}

// A ground triangle, by default (0, 0), (1000, 0), (0, 1000) (fine units),
// and the range word (hi << 16) | lo as the level's conversion leaves it
// (native).
const int32_t kGroundTriangle[6] = {0, 0, 1000, 0, 0, 1000};
std::vector<uint8_t> ground(uint16_t lo, uint16_t hi, const int32_t *v = kGroundTriangle)
{
    std::vector<uint8_t> d(28, 0);
    memcpy(d.data(), v, 24);
    const uint32_t range = (uint32_t)hi << 16 | lo;
    memcpy(d.data() + 24, &range, 4);
    return d;
}

TEST(TriggerTriangles, RangeWordAndEdges)
{
    // (0, 0), (0, 1000), (500, 0): its z bound is its second point's;
    // (0, 0), (500, 300), (0, 600): its low z bound is its first point's.
    const int32_t narrow[6] = {0, 0, 0, 1000, 500, 0};
    const int32_t wide[6] = {0, 0, 500, 300, 0, 600};
    struct Case {
        uint16_t lo, hi;
        int32_t x, z, heading, answer;
        const int32_t *triangle = kGroundTriangle;
    } cases[] = {
        {100, 200, 10, 10, 150, 1},  {100, 200, 10, 10, 250, 0},  {100, 200, 10, 10, 100, 0},
        {4000, 100, 10, 10, 50, 1},  {4000, 100, 10, 10, 4050, 1}, {4000, 100, 10, 10, 2000, 0},
        {100, 200, 500, 0, 250, 0},  // on an edge: inside
        {100, 200, 500, 500, 250, 0}, // on the hypotenuse
        {100, 200, 501, 500, 250, 1}, // outside: no triangle holds it
        {100, 200, 1001, 0, 250, 1},  // outside the bounds
        {100, 200, 1000, 0, 250, 0},  // on the far x corner
        {100, 200, 0, 1000, 250, 0},  // on the far z corner
        {101, 200, 10, 10, 101, 0},   // an odd low bound is kept whole
        {101, 200, 10, 10, 102, 1},
        {100, 200, 10, 10, 200, 0},   // the high end is outside
        {100, 200, 10, 10, 199, 1},
        {100, 200, 10, 10, 101, 1},
        {4000, 100, 10, 10, 100, 0},  // a wrapped range's ends are outside
        {4000, 100, 10, 10, 4000, 0},
        {4000, 100, 10, 10, 99, 1},
        {4000, 100, 10, 10, 4001, 1},
        {300, 300, 10, 10, 300, 0},   // equal ends: everything but that heading
        {300, 300, 10, 10, 299, 1},
        {300, 300, 10, 10, 301, 1},
        {100, 200, 10, 700, 250, 0, narrow},
        {100, 200, 10, 700, 150, 1, narrow},
        {100, 200, 10, 100, 250, 0, wide},
    };
    for (const Case &c : cases) {
        const auto d = ground(c.lo, c.hi, c.triangle);
        EXPECT_EQ(trigger_triangles_hit(d.data(), 1, c.x, c.z, c.heading), c.answer)
            << c.lo << "-" << c.hi << " " << c.x << "," << c.z << " " << c.heading;
    }
}

TEST_F(ModelTriangleArray, TriggersSwitchTrianglesOffOnlyWhileTheyHold)
{
    // Trigger triangle 5 (group 0), then key 8's own triangle 1.
    modelTriangles[0] = {};
    modelTriangles[0].triggerKey = 5;
    modelTrianglesEnd = modelTriangles + 1;
    TriggerRecord &r = triggerRecords[0];
    r = {};
    r.ownerKey = 8;
    r.mode = 1;
    r.count = 1;
    r.data[0] = 0; // slot 0 ...
    r.data[1] = 1; // ... at key 1
    r.triangleCount = 1;
    r.keys[0] = 5;
    r.extraCount = 1;
    r.extra[0] = 1;
    r.extra[1] = 2; // past the count: key 8's triangle 2 stays on
    TriggerRecord &g = triggerRecords[1];
    g = {};
    g.ownerKey = 9; // another owner's record: not consulted for key 8
    g.mode = 1;
    g.count = 1;
    triggerRecordsEnd = triggerRecords + 2;
    const auto src = source({{0, 0, 0, 0, 10, 0, 10, 0, 10}, {0, 0, 0, 10, 0, 10, 0, 10, 0}});
    Bones at(0, 0, 0);
    AnimationSlot slots[ANIMATION_SLOTS] = {};
    slots[0].keyIndex = 1;
    update_model_triangles(0, 0, 8, src.data(), 0, slots, at.bytes);
    EXPECT_EQ(modelTriangles[0].active, 0);
    EXPECT_EQ(modelTriangles[1].active, 0);
    EXPECT_EQ(modelTriangles[2].active, 1);
    slots[0].keyIndex = 0;
    update_model_triangles(0, 0, 8, src.data(), 0, slots, at.bytes);
    EXPECT_EQ(modelTriangles[0].active, 1);
    EXPECT_EQ(modelTriangles[1].active, 1);
    EXPECT_EQ(is_key_triangle_active(5), 1);
    // A ground trigger: inside with the heading out of range switches off.
    const auto d = ground(100, 200);
    r.mode = 0;
    memcpy(r.data, d.data(), d.size());
    update_model_triangles(10, 10, 8, src.data(), 300, slots, at.bytes);
    EXPECT_EQ(modelTriangles[0].active, 0);
    update_model_triangles(10, 10, 8, src.data(), 150, slots, at.bytes);
    EXPECT_EQ(modelTriangles[0].active, 1);
}

} // namespace
