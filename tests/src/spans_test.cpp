// GCC 12 at -O3 reports a fill of a fixture record as out of bounds (a known
// false positive of its array-bounds check on inlined std::fill).
#pragma GCC diagnostic ignored "-Warray-bounds"
// Bending spans on level 4's bridge: the sag along the span against the
// worked values, the load by place and kind (the heaviest counts, loads do
// not add), who is left out, and the levels' scales.
#include "src/spans.h"

#include "port/sdk/gu.h"
#include "src/debris.h"
#include "src/digger.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "support/bridge_header.h"
#include "support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

class Spans : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        header = bridge_header();
        levelState.header = header.data();
        build_floor_triangles(header.data());
        frameParity = 0;
        currentDigger = 0;
        inVehicle = 0;
        moveableGeometryEnd = moveableGeometry;
    }
    void TearDown() override
    {
        moveableGeometryEnd = moveableGeometry;
        levelState.header = nullptr;
        currentDigger = 0;
        inVehicle = 0;
        EffectRomTest::TearDown();
    }
    // An instance of kind at whole units (2048, z), moving by itself.
    void place(int32_t kind, float t, int32_t self_move = 1)
    {
        MoveableGeometry &g = *moveableGeometryEnd++;
        g = MoveableGeometry{};
        g.kind = kind;
        g.x = 2048 * 32;
        g.z = (int32_t)((1100.0f + 200.0f * t) * 32.0f);
        g.selfMove = self_move;
    }
    // The offset (fine units) of cross line k (0-8) after the level's spans.
    std::array<int32_t, 9> lines(int32_t level)
    {
        update_level_spans(level);
        update_bending_vertices();
        std::array<int32_t, 9> out{};
        for (const FloorTriangle *t = floorTrianglesStart; t < floorTrianglesEnd; t++)
            for (int v = 0; v < 3; v++)
                out[(t->vertex[v][2] / 32 - 1100) / 25] = t->vertex[v][1] - 9600;
        return out;
    }
    std::vector<uint8_t> header;
};

TEST_F(Spans, TheDriverSagsLevel4sBridgeAlongAHalfSine)
{
    struct Case {
        float t;
        std::array<int32_t, 9> offsets;
    };
    const Case cases[] = {
        {0.5f, {0, -587, -1086, -1419, -1536, -1419, -1086, -587, 0}},
        {0.25f, {0, -293, -543, -709, -768, -709, -543, -293, 0}},
        {0.0f, {}},
        {1.0f, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        moveableGeometryEnd = moveableGeometry;
        place(0, c.t);
        EXPECT_EQ(lines(4), c.offsets);
    }
    // Off the span, the bridge springs back flat.
    moveableGeometryEnd = moveableGeometry;
    EXPECT_EQ(lines(4), (std::array<int32_t, 9>{}));
}

TEST_F(Spans, TheHeaviestWeightedLoadCountsAndLoadsDoNotAdd)
{
    const int32_t x[4] = {1500 * 32, 1500 * 32, 2300 * 32, 2300 * 32};
    const int32_t z[4] = {1100 * 32, 1300 * 32, 1300 * 32, 1100 * 32};
    struct Instance {
        int32_t kind;
        float t;
        int32_t selfMove;
    };
    struct Case {
        const char *what;
        std::vector<Instance> on;
        uint8_t driving;
        float load;
    };
    const Case cases[] = {
        {"the driver in the middle", {{0, 0.5f, 1}}, 0, 0.3f},
        {"a kind 1 a quarter along outweighs him", {{0, 0.5f, 1}, {1, 0.25f, 1}}, 0, 0.4f},
        {"two drivers in the middle weigh as one", {{0, 0.5f, 1}, {0, 0.5f, 1}}, 0, 0.3f},
        {"kind 8 at three quarters", {{8, 0.75f, 1}}, 0, 0.3f},
        {"not while he drives", {{0, 0.5f, 1}}, 1, 0.0f},
        {"kind 9 weighs nothing", {{9, 0.5f, 1}}, 0, 0.0f},
        {"kind 6 has no weight", {{6, 0.5f, 1}}, 0, 0.0f},
        {"kind 16", {{16, 0.5f, 1}}, 0, 0.4f},
        {"the carrier", {{255, 0.5f, 1}}, 0, 0.8f},
        {"object 254 is left out", {{254, 0.5f, 1}}, 0, 0.0f},
        {"a parked one is left out", {{1, 0.5f, 0}}, 0, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        moveableGeometryEnd = moveableGeometry;
        for (const Instance &i : c.on)
            place(i.kind, i.t, i.selfMove);
        // The level's in-vehicle flag decides, not the digger kind: the two
        // disagree here as on the frames of entering and leaving.
        inVehicle = c.driving;
        currentDigger = c.driving ? 0 : 3;
        EXPECT_NEAR(span_load(x, z, 1000), 1000.0f * c.load, 0.01f);
    }
}

TEST_F(Spans, ThePlaceAlongASpanIsWhereItsSideThroughThePointMeetsItsLength)
{
    // Whole units x 32; the driver, weight 0.3.
    struct Case {
        const char *what;
        int32_t x[4], z[4];
        int32_t px, pz;
        float factor;
    };
    const Case cases[] = {
        {"along x, a quarter", {1000, 2000, 2000, 1000}, {500, 500, 900, 900}, 1250, 700, 0.5f},
        {"along x, three quarters", {1000, 2000, 2000, 1000}, {500, 500, 900, 900}, 1750, 600, 0.5f},
        {"a skewed span", {0, 1000, 1200, 200}, {0, 0, 400, 400}, 300, 200, 0.4f},
        {"off the span", {0, 1000, 1200, 200}, {0, 0, 400, 400}, 1300, 200, 0.0f},
        // Its length mostly along z: the place is read on z (8320 of 32000:
        // 0.26), not on the 32-unit x run, where it would round to 8 of 32.
        {"along z, slanted", {0, 1, 401, 400}, {0, 1000, 1000, 0}, 200, 260, 0.52f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        moveableGeometryEnd = moveableGeometry;
        MoveableGeometry &g = *moveableGeometryEnd++;
        g = MoveableGeometry{};
        g.x = c.px * 32;
        g.z = c.pz * 32;
        g.selfMove = 1;
        int32_t x[4], z[4];
        for (int k = 0; k < 4; k++) {
            x[k] = c.x[k] * 32;
            z[k] = c.z[k] * 32;
        }
        EXPECT_NEAR(span_load(x, z, 1000), 1000.0f * 0.3f * c.factor, 0.01f);
    }
}

TEST_F(Spans, EachLevelHasItsScaleAndOthersNone)
{
    struct Case {
        int32_t level, middle;
    };
    for (const Case &c : {Case{4, -1536}, Case{0, -480}, Case{15, -624}, Case{16, -576}, Case{20, -1248},
                         Case{1, 0}, Case{17, 0}, Case{54, 0}}) {
        SCOPED_TRACE(c.level);
        moveableGeometryEnd = moveableGeometry;
        set_bend_segment(1, 4, 0, 0, 0);
        place(0, 0.5f);
        EXPECT_EQ(lines(c.level)[4], c.middle);
    }
}

TEST_F(Spans, AMissingGroupDoesNothing)
{
    place(0, 0.5f);
    apply_span_sag(2, 7, 0xA00000);
    update_bending_vertices();
    EXPECT_EQ(lines(1), (std::array<int32_t, 9>{}));
}

TEST_F(Spans, Level15sSecondSpanSagsOverItsSevenSegments)
{
    // A second group, the bridge moved 2000 units along x, linked after the
    // first; the driver stands in its middle only.
    constexpr uint32_t kSection = 200, kGroup = kSection + 4, kGroupBytes = 44 + 16 * 68;
    std::vector<uint8_t> two(header.begin(), header.begin() + kGroup + kGroupBytes);
    two.insert(two.end(), header.begin() + kGroup, header.begin() + kGroup + kGroupBytes);
    auto put16 = [&two](uint32_t at, uint16_t v) { memcpy(two.data() + at, &v, 2); };
    auto get16 = [&two](uint32_t at) { uint16_t v; memcpy(&v, two.data() + at, 2); return v; };
    const uint32_t second = kGroup + kGroupBytes;
    put16(kGroup, (uint16_t)(second - kSection));
    for (int k = 0; k < 4; k++)
        put16(second + 2 + 4 * k, (uint16_t)(get16(second + 2 + 4 * k) + 2000));
    for (int r = 0; r < 16; r++)
        for (int v = 0; v < 3; v++)
            put16(second + 44 + 68 * r + 6 * v, (uint16_t)(get16(second + 44 + 68 * r + 6 * v) + 2000));
    const uint32_t end = (uint32_t)two.size();
    memcpy(two.data() + 4 * 40, &end, 4);
    header = two;
    levelState.header = header.data();
    build_floor_triangles(header.data());
    MoveableGeometry &g = *moveableGeometryEnd++;
    g = MoveableGeometry{};
    g.kind = 0;
    g.x = 4048 * 32;
    g.z = 1200 * 32;
    g.selfMove = 1;
    update_level_spans(15);
    update_bending_vertices();
    std::array<int32_t, 9> first{}, moved{};
    for (const FloorTriangle *t = floorTrianglesStart; t < floorTrianglesEnd; t++)
        for (int v = 0; v < 3; v++)
            (t->vertex[v][0] >= 3500 * 32 ? moved : first)[(t->vertex[v][2] / 32 - 1100) / 25] =
                t->vertex[v][1] - 9600;
    EXPECT_EQ(first, (std::array<int32_t, 9>{}));
    EXPECT_EQ(moved[0], 0);
    EXPECT_EQ(moved[8], 0);
    EXPECT_EQ(moved[4], -624);
    for (int k = 1; k < 4; k++) {
        EXPECT_EQ(moved[k], moved[8 - k]) << k;
        EXPECT_LT(moved[k], moved[k - 1]) << k;
    }
    // The second span's own scale: its middle matrix, written after the
    // first span's flat one (the copy keeps the same matrix offsets), as in
    // TheMiddleSegmentsMatrixTakesTheWholeSag.
    const struct {
        int32_t level, z, sag;
    } rows[] = {{15, 36803, -1707130}, {16, 36812, -1584660}, {20, 36803, -3414261}};
    for (const auto &r : rows) {
        g.kind = 1;
        g.z = r.z;
        update_level_spans(r.level);
        const Mtx *m = reinterpret_cast<const Mtx *>(bending_floor_data(0) + 256);
        const int32_t y = (int32_t)((uint32_t)m->m[1][2] << 16 | ((uint32_t)m->m[3][2] & 0xFFFF));
        EXPECT_EQ(y, r.sag) << r.level;
    }
}

// The span's corners are its record's whole units x 32: x 1500..2300.
TEST_F(Spans, TheCornersAreTheRecordsWholeUnits)
{
    const struct {
        int32_t x, middle;
    } rows[] = {{1510, -1536}, {2290, -1536}, {1490, 0}, {2350, 0}};
    for (const auto &r : rows) {
        moveableGeometryEnd = moveableGeometry;
        place(0, 0.5f);
        moveableGeometry[0].x = r.x * 32;
        EXPECT_EQ(lines(4)[4], r.middle) << r.x;
    }
}

// The middle segment's matrix carries the sag in 16.16 whole: -(scale x
// 2t x 0.8), truncated (float arithmetic; sin(4 x 3.14159 / 8) is 1.0 in
// single precision). A kind-1 digger at z 36803 (36812 on level 16), where
// one more in the scale's lowest bit would cross into the next integer.
TEST_F(Spans, TheMiddleSegmentsMatrixTakesTheWholeSag)
{
    const struct {
        int32_t level, z, sag;
    } rows[] = {{0, 36803, -1313177}, {4, 36803, -4202168}, {15, 36803, -1707130},
                {16, 36812, -1584660}, {20, 36803, -3414261}};
    for (const auto &r : rows) {
        moveableGeometryEnd = moveableGeometry;
        place(1, 0.5f);
        moveableGeometry[0].z = r.z;
        update_level_spans(r.level);
        const Mtx *m = reinterpret_cast<const Mtx *>(bending_floor_data(0) + 256);
        const int32_t y = (int32_t)((uint32_t)m->m[1][2] << 16 | ((uint32_t)m->m[3][2] & 0xFFFF));
        EXPECT_EQ(y, r.sag) << r.level;
    }
}

} // namespace
