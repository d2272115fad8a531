// The building top under a point: only buildings whose footprint holds the
// point take part (bounds included), only standing part triangles count,
// a top above the given height is never taken, the nearest at or below it
// wins, and the last building in the list with such a top decides. The
// kind-9 shadow lies on that top.
#include "src/ground.h"

#include "src/buildings.h"
#include "src/draw_passes.h"
#include "src/models.h"
#include "src/texture_lists.h"
#include "src/water.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A building model image: the head, the footprint rectangle (whole units)
// and the part triangles; nothing else is read.
struct TopImage {
    alignas(8) uint8_t bytes[sizeof(Model) + 8 + 8 * sizeof(PartTriangle)] = {};
    Model *model() { return reinterpret_cast<Model *>(bytes); }
};

void make_model(TopImage *image, const int16_t rect[4], const std::vector<PartTriangle> &parts)
{
    Model *m = image->model();
    m->partCount = 3;
    m->toughness = 1;
    m->footprintRect = sizeof(Model);
    m->partTriangles = sizeof(Model) + 8;
    m->textureGroups = m->partTriangles + (uint32_t)(parts.size() * sizeof(PartTriangle));
    memcpy(image->bytes + m->footprintRect, rect, 8);
    memcpy(image->bytes + m->partTriangles, parts.data(), parts.size() * sizeof(PartTriangle));
}

// The half of the square (0, 0)-(100, 100) with x + z <= 100, at height y
// (whole units), belonging to part.
PartTriangle flat(int16_t y, uint8_t part)
{
    return PartTriangle{{0, y, 0, 100, y, 0, 0, y, 100}, part, 0};
}

class BuildingTop : public ::testing::Test {
protected:
    void SetUp() override
    {
        buildings_reset();
        ground_reset();
        const int16_t rect_a[4] = {0, 0, 50, 50};
        make_model(&a, rect_a, {flat(10, 1), flat(40, 2), flat(25, 3)});
        image(a.model())[2].gone = 1; // part 3's roof is down
        const int16_t rect_b[4] = {10, 10, 30, 30};
        make_model(&b, rect_b, {flat(5, 1)});
    }
    void TearDown() override { buildings_reset(); }
    static PartTriangle *image(Model *m) { return model_part_triangles(m); }
    void place(Model *m)
    {
        *buildingsEnd = BuildingState{};
        buildingsEnd->model = m;
        buildingsEnd++;
    }
    TopImage a, b;
};

TEST_F(BuildingTop, TheNearestStandingTopAtOrBelowTheHeight)
{
    place(a.model());
    const struct {
        int32_t x, y, z, found, height;
    } rows[] = {
        {640, 2000, 640, 1, 1280},       // roofs at 320 and 1280 (800 is gone): the nearer below
        {640, 1280, 640, 1, 1280},       // at the height is taken
        {640, 1279, 640, 1, 320},        // above is not, nor the gone roof at 800
        {640, 319, 640, 0, -1},          // every top above
        {1600, 2000, 1600, 1, 1280},     // on the footprint's far corner
        {1601, 2000, 640, 0, -1},        // past it though the triangles reach on
        {640, 2000, 1601, 0, -1},
        {-1, 2000, 640, 0, -1},
        {1600, 2000, 1601, 0, -1},
    };
    for (const auto &r : rows) {
        ground.buildingTopHeight = -1;
        EXPECT_EQ(find_building_top_height(r.x, r.y, r.z), r.found) << r.x << " " << r.y << " " << r.z;
        EXPECT_EQ(ground.buildingTopHeight, r.height) << r.x << " " << r.y << " " << r.z;
    }
}

TEST_F(BuildingTop, TheFootprintsLowerCornerCountsInWholeUnits)
{
    // Footprint (20, 20)-(50, 50) whole units: 640 is on its edge, 639 not.
    const int16_t rect[4] = {20, 20, 50, 50};
    make_model(&a, rect, {PartTriangle{{0, 10, 0, 200, 10, 0, 0, 10, 200}, 1, 0}});
    place(a.model());
    const struct {
        int32_t x, z, found;
    } rows[] = {{640, 640, 1}, {639, 640, 0}, {640, 639, 0}, {1600, 1600, 1}, {1601, 1600, 0}, {1600, 1601, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(find_building_top_height(r.x, 2000, r.z), r.found) << r.x << " " << r.z;
}

TEST_F(BuildingTop, ADestroyedPartIsNoTopAndTheLastBuildingDecides)
{
    place(a.model());
    mark_part_triangles(2, &buildingStates[0]);
    ASSERT_EQ(find_building_top_height(640, 2000, 640), 1);
    EXPECT_EQ(ground.buildingTopHeight, 320);
    // A later building under the point answers, though its top lies lower.
    place(b.model());
    ASSERT_EQ(find_building_top_height(640, 2000, 640), 1);
    EXPECT_EQ(ground.buildingTopHeight, 160);
    // Outside the later building's footprint the earlier one answers.
    ASSERT_EQ(find_building_top_height(1200, 2000, 200), 1);
    EXPECT_EQ(ground.buildingTopHeight, 320);
    // Every top above the height: none.
    EXPECT_EQ(find_building_top_height(640, 159, 640), 0);
}

// A section that ends inside a record holds no triangle there.
TEST_F(BuildingTop, ARecordCutShortByItsSectionIsNotRead)
{
    const int16_t rect[4] = {0, 0, 50, 50};
    make_model(&a, rect, {flat(10, 1), flat(40, 2)});
    a.model()->textureGroups -= 10;
    place(a.model());
    ASSERT_EQ(find_building_top_height(640, 2000, 640), 1);
    EXPECT_EQ(ground.buildingTopHeight, 320);
}

// Kind 9's shadow lies on the building top under it (pass 1); other kinds'
// and kind 9's off the footprint lie on the ground (pass 0).
TEST_F(BuildingTop, TheFloorSeekingShadowLiesOnTheTop)
{
    place(a.model());
    reset_shadow_records();
    ASSERT_EQ(add_vehicle_shadow(9, 100.0f, 10, 10), 1);
    ASSERT_EQ(add_vehicle_shadow(5, 100.0f, 10, 10), 1);
    const struct {
        uint8_t kind;
        int32_t x, vehicle, pass, floor;
    } rows[] = {
        {9, 640, 2000, 1, 1280}, {9, 640, 1000, 1, 320}, {9, 640, 300, 0, 100},
        {9, 1700, 2000, 0, 100}, {5, 640, 2000, 0, 100},
    };
    for (const auto &r : rows) {
        place_vehicle_shadow(r.kind, r.x, 100, 640, r.vehicle, 0, 0, 0);
        const ShadowRecord &s = shadowRecords[r.kind == 9 ? 0 : 1];
        EXPECT_EQ(s.pass, r.pass) << (int)r.kind << " " << r.x << " " << r.vehicle;
        EXPECT_EQ(s.y, r.floor) << (int)r.kind << " " << r.x << " " << r.vehicle;
    }
    reset_shadow_records();
}

// Kind 9 over both a building top and water: the water wins when it lies
// above the top, and its height then stands in the floor height that the
// top query filled, as the record's floor does; else the top stays there.
TEST_F(BuildingTop, WaterAboveTheTopBecomesTheFloorHeight)
{
    place(a.model());
    reset_shadow_records();
    ASSERT_EQ(add_vehicle_shadow(9, 100.0f, 10, 10), 1);
    const struct {
        int16_t base;  // water height in units of 32
        int32_t vehicle, pass, floor;
    } rows[] = {
        {50, 2000, 2, 1600}, // water 1600 over the 1280 top
        {30, 2000, 1, 1280}, // water 960 under the 1280 top
        {40, 2000, 1, 1280}, // water 1280 level with the top: the top
        {41, 2000, 2, 1312}, // one unit above it
        {30, 1000, 2, 960},  // water 960 over the 320 top
        {5, 1000, 1, 320},   // water 160 under it
    };
    for (const auto &r : rows) {
        WaterRow flat{};
        flat.columns = flat.rows = 1;
        flat.x1 = flat.z1 = 200;
        flat.base = r.base;
        flat.timeX = flat.timeZ = 1.0f;
        flat.wavelengthX = flat.wavelengthZ = 1.0f;
        water = Water{};
        water.active = 1;
        water.row = &flat;
        ground.buildingTopHeight = -7;
        place_vehicle_shadow(9, 640, 100, 640, r.vehicle, 0, 0, 0);
        EXPECT_EQ(shadowRecords[0].pass, r.pass) << r.base << " " << r.vehicle;
        EXPECT_EQ(ground.buildingTopHeight, r.floor) << r.base << " " << r.vehicle;
        EXPECT_EQ(shadow_floor_y(9), r.floor) << r.base << " " << r.vehicle;
        EXPECT_EQ(shadow_source_y(9), 100);
    }
    water = Water{};
    reset_shadow_records();
}

} // namespace
