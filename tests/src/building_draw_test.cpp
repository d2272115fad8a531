// The heading between two points in each quadrant and at its edges, and the
// level-50 rule. Expected headings from a Python model of the rule (numpy
// single precision, the arcsine table built from its definition). The
// building lists as written: intact, out of sight, damaged, a falling part's
// landing, the topple angles, the dust alphas and the collapse depths.
#include "src/building_draw.h"

#include "port/sdk/gu.h"
#include "src/collision.h"
#include "src/frontend/pfs_handler.h"
#include "src/textures.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/utils2.h"
#include "tests/support/building_fixture.h"
#include "tests/support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

TEST(HeadingBetween, Quadrants)
{
    struct Case {
        int32_t x1, z1, x2, z2, heading;
    } cases[] = {
        {0, 0, 300, 400, 419},   {0, 0, 400, -300, 1443}, {0, 0, -300, -400, 2467},
        {0, 0, -400, 300, 3491}, {0, 0, 0, 5, 0},        {0, 0, 0, -5, 2019},
        {0, 0, -5, 0, 3072},     {0, 0, 1, 1, 511},
        {100, 100, 100, 100, 0}, // equal points
        // A full ratio of 1 reads the arcsine's fine table at 0 (65536 & 63).
        {0, 0, 5, 0, 995},
        {1000, 2000, 1300, 2400, 419},
    };
    for (const Case &c : cases)
        EXPECT_EQ(heading_between(c.x1, c.z1, c.x2, c.z2), c.heading) << c.x2 << "," << c.z2;
}

TEST(Level50Check, OnlyLevel50)
{
    // The current player's record as no run has left it: level 50 not done.
    players[playerNumber & 3][PLAYER_LEVEL_STATE + 50] = 0;
    levelno = 49;
    EXPECT_EQ(level_50_check(), 0);
    levelno = 50;
    EXPECT_EQ(level_50_check(), 1); // no player has completed it
    levelno = 0;
}

// ---- The building lists ----

using namespace building_fixture;

constexpr uint64_t MOVEWORD9 = 0xBC002406, CALL = 0x06000000, END = 0xB8000000, MTX = 0x01040040,
                   POP = 0xBD000000, SYNC = 0xE7000000, ENV = 0xFB000000;

class BuildingLists : public testing::Test {
protected:
    std::vector<Image> images_;
    GfxCommand outerA_[64]{}, outerB_[64]{}, areaA_[64]{}, areaB_[64]{}, dust_[16]{}, collapse_[8]{};
    Mtx topple_[2]{}, motion_[4]{};

    void SetUp() override
    {
        reset_level();
        reset_building_effects();
        cameraShake = {};
        levelno = 6;
        game_mode = 0x4;
        levelDraw.sorted[0] = 0;
        levelDraw.sorted[1] = -1;
    }
    BuildingState *add(const ModelDesc &s, int32_t kind = 10)
    {
        images_.push_back(make_model(s));
        return place(images_.back().model, kind, 100, 0, 100);
    }
    static BuildingList list(GfxCommand *p, size_t n)
    {
        return BuildingList{p, p + n};
    }
    void draw()
    {
        draw_buildings(list(outerA_, 64), list(outerB_, 64), list(areaA_, 64), list(areaB_, 64), topple_, motion_, 4,
                       list(dust_, 16), list(collapse_, 8));
    }
    // The w0 words of a list up to its end command (included).
    static std::vector<uint64_t> ops(const GfxCommand *p)
    {
        std::vector<uint64_t> out;
        for (int i = 0; i < 64; i++) {
            out.push_back(p[i].w0);
            if (p[i].w0 == END)
                break;
        }
        return out;
    }
};

// Static list S; the intact record (parts 1 and 2 at most 99) lists A and
// B; part 1's record C; part 2's record D.
constexpr uint64_t S = 0xE7000000 | 0x5, A = 0xFA000000 | 1, B = 0xFA000000 | 2, C = 0xFA000000 | 3,
                   D = 0xFA000000 | 4;
ModelDesc two_parts()
{
    ModelDesc s;
    s.parts = 2;
    s.heights = {30, 30};
    s.pivots = {0, 0, 0, 10, 30, 20};
    s.staticList = {cmd(S)};
    s.groups = {{{{1, 0, 99}, {2, 0, 99}}, {cmd(A)}, {cmd(B)}},
                {{{1, 0, 99}}, {cmd(C)}, {}},
                {{{2, 0, 99}}, {cmd(D)}, {}}};
    return s;
}

TEST_F(BuildingLists, AnIntactBuildingGivesItsStaticCommandsAndFirstGroup)
{
    BuildingState *b = add(two_parts());
    draw();
    EXPECT_EQ(ops(areaA_), (std::vector<uint64_t>{S, A, END}));
    EXPECT_EQ(ops(areaB_), (std::vector<uint64_t>{S, B, END}));
    EXPECT_EQ(ops(outerA_), (std::vector<uint64_t>{MOVEWORD9, CALL, END}));
    EXPECT_EQ(ops(outerB_), (std::vector<uint64_t>{MOVEWORD9, CALL, END}));
    EXPECT_EQ(outerA_[0].w1, gfx_host_address(reinterpret_cast<uint8_t *>(b->model) + sizeof(Model)));
    EXPECT_EQ(outerA_[1].w1, gfx_host_address(areaA_));
    EXPECT_EQ(outerB_[1].w1, gfx_host_address(areaB_));
}

TEST_F(BuildingLists, FullAreasTakeNoFurtherBuilding)
{
    add(two_parts());
    add(two_parts());
    draw_buildings(list(outerA_, 64), list(outerB_, 64), list(areaA_, 3), list(areaB_, 3), topple_, motion_, 4,
                   list(dust_, 16), list(collapse_, 8));
    EXPECT_EQ(ops(areaA_), (std::vector<uint64_t>{S, A, END}));
    EXPECT_EQ(ops(outerA_), (std::vector<uint64_t>{MOVEWORD9, CALL, END}));
    EXPECT_EQ(ops(outerB_), (std::vector<uint64_t>{MOVEWORD9, CALL, END}));
}

TEST_F(BuildingLists, ABuildingOutsideTheVisibleCellsGivesNothing)
{
    add(two_parts());
    levelDraw.sorted[0] = -1;
    areaA_[0] = cmd(0x12345678);
    draw();
    EXPECT_EQ(ops(outerA_), (std::vector<uint64_t>{END}));
    EXPECT_EQ(ops(outerB_), (std::vector<uint64_t>{END}));
    EXPECT_EQ(areaA_[0].w0, 0x12345678u);
}

TEST_F(BuildingLists, ADestroyedPartDrawsEveryHoldingRecord)
{
    BuildingState *b = add(two_parts());
    b->damage[1] = 100;
    draw();
    EXPECT_EQ(ops(areaA_), (std::vector<uint64_t>{S, D, END}));
}

TEST_F(BuildingLists, AFallingPartOfHeight30LandsAtFallTime9)
{
    BuildingState *b = add(two_parts());
    b->damage[1] = 100;
    b->falling[1] = 1;
    b->triangles = nullptr;
    b->trianglesEnd = nullptr;
    for (int t = 1; t <= 8; t++) {
        draw();
        ASSERT_EQ(b->falling[1], 1) << t;
        EXPECT_EQ(ops(areaA_), (std::vector<uint64_t>{S, MTX, D, POP, END}));
        EXPECT_EQ(ops(areaB_), (std::vector<uint64_t>{S, MTX, POP, END}));
    }
    EXPECT_EQ(b->damage[2], 0);
    EXPECT_EQ(cameraShake.frames, 0);
    draw();
    EXPECT_EQ(b->fallTime[1], 9);
    EXPECT_EQ(b->falling[1], 0);
    EXPECT_EQ(b->damage[2], 100);
    EXPECT_EQ(cameraShake.frames, 10);
    EXPECT_EQ(cameraShake.strength, 300);
}

// A part lands in the first frame t with 30000 t^2 >= height x 65536.
TEST_F(BuildingLists, TallPartsLandWhenTheyHaveDroppedTheirHeight)
{
    const struct {
        int16_t height;
        uint16_t landsAt;
    } rows[] = {{1, 2}, {30, 9}, {3230, 85}, {3626, 90}};
    for (const auto &r : rows) {
        SetUp();
        ModelDesc s = two_parts();
        s.heights = {r.height, r.height};
        BuildingState *b = add(s);
        b->damage[1] = 100;
        b->falling[1] = 1;
        b->triangles = nullptr;
        b->trianglesEnd = nullptr;
        for (int t = 1; t <= 100 && b->falling[1]; t++)
            draw();
        EXPECT_EQ(b->falling[1], 0) << r.height;
        EXPECT_EQ(b->fallTime[1], r.landsAt) << r.height;
    }
}

TEST_F(BuildingLists, AToppleTurnsByTheSpecifiedAnglesAndEndsInFrame17)
{
    ModelDesc s = two_parts();
    s.topple = 1;
    BuildingState *b = add(s);
    b->damage[1] = 100;
    start_part_topple(1, b);
    const ToppleSlot &slot = buildingEffects.topple[0];
    ASSERT_EQ(slot.active, 1);
    const int angles[] = {1, 17, 48, 94, 155, 231, 322, 428, 549, 685, 836, 1002, 1002, 1002, 1002, 1002};
    for (int frame = 1; frame <= 17; frame++) {
        GfxCommand a[8]{}, bl[8]{};
        BuildingList la = list(a, 8), lb = list(bl, 8);
        draw_topple_slots(&la, &lb, topple_);
        SCOPED_TRACE(frame);
        if (frame == 17) {
            EXPECT_EQ(la.p, a);
            EXPECT_EQ(slot.active, 0);
            EXPECT_EQ(slot.cooldown, 3);
            continue;
        }
        EXPECT_EQ(la.p - a, 2);
        EXPECT_EQ(a[1].w1, gfx_host_address(slot.listA));
        Mtx expected;
        build_pose_matrix(slot.pivot[0], slot.pivot[1], slot.pivot[2], (int16_t)angles[frame - 1], (int16_t)slot.heading,
                          &expected);
        EXPECT_EQ(memcmp(&expected, &topple_[0], sizeof expected), 0);
    }
    // The slot's lists: the topple matrix, the list-1 commands of part 1's
    // records that hold with it at 90 (the whole building's and its own).
    EXPECT_EQ(slot.listA[0].w0, MTX);
    EXPECT_EQ(slot.listA[0].w1, seg2_address(0));
    EXPECT_EQ(slot.listA[1].w0, A);
    EXPECT_EQ(slot.listA[2].w0, C);
    EXPECT_EQ(slot.listA[3].w0, POP);
    EXPECT_EQ(slot.listA[4].w0, END);
    EXPECT_EQ(slot.listB[1].w0, B);
}

TEST_F(BuildingLists, DustFadesInTwelveDrawsAndAFifthCloudWaits)
{
    ModelDesc s = two_parts();
    s.parts = 1;
    s.groups = {{{{1, 0, 99}}, {cmd(0xB900031D, 0x0C192078), cmd(C)}, {}}};
    std::vector<BuildingState *> list_of;
    for (int i = 0; i < 5; i++)
        list_of.push_back(add(s));
    start_part_dust(1, list_of[0]);
    const DustSlot &first = buildingEffects.dust[0];
    ASSERT_EQ(first.timer, 255);
    EXPECT_EQ(first.list[1].w1, 0x0C1849D8u); // through the swap table
    EXPECT_EQ(first.list[2].w0, C);
    EXPECT_EQ(first.list[3].w0, END);
    for (int i = 1; i < 5; i++)
        start_part_dust(1, list_of[(size_t)i]);
    for (const DustSlot &d : buildingEffects.dust)
        EXPECT_EQ(d.timer, 255);
    std::vector<uint64_t> alphas;
    for (int frame = 1; frame <= 14; frame++) {
        GfxCommand l[16]{};
        draw_dust_slots(list(l, 16));
        for (int i = 0; i < 16 && l[i].w0 != END; i++)
            if (l[i].w0 == ENV && &l[i] < l + 3)
                alphas.push_back(l[i].w1);
    }
    const std::vector<uint64_t> expected = {235, 215, 195, 175, 155, 135, 115, 95, 75, 55, 35, 15};
    EXPECT_EQ(alphas, expected);
    EXPECT_EQ(first.timer, 0);
}

TEST_F(BuildingLists, EveryDustSwapRowPutsItsReplacement)
{
    const struct {
        uint32_t findW0, findW1, putW0, putW1;
    } rows[] = {
        {0xB900031D, 0x0C192078, 0xB900031D, 0x0C1849D8},
        {0xB900031D, 0x0C193078, 0xB900031D, 0x0C1849D8},
        {0xB900031D, 0x00552078, 0xB900031D, 0x005049D8},
        {0xB900031D, 0x00553078, 0xB900031D, 0x005049D8},
        {0xFC272C04, 0x1FFC93FC, 0xFC272C04, 0x1F9493FF},
        {0xFC26A004, 0x1FFC93FC, 0xFC26A004, 0x1F9493FF},
        {0xFC127E24, 0xFFFFF9FC, 0xFC124A24, 0xFF97FFFF},
        {0xFCFFFFFF, 0xFFFCF279, 0xFCFF9BFF, 0xFF34FE7F},
        {0xFC272C04, 0x1F1093FF, 0xFC272C04, 0x1F3493FF},
        {0xFC26A004, 0x1F1093FF, 0xFC26A004, 0x1F3493FF},
        {0xFC121824, 0xFF33FFFF, 0xFC121A24, 0xFF37FFFF},
        {0xFCFFFFFF, 0xFFFE793C, 0xFCFFCBFF, 0xFF967F3F},
    };
    for (const auto &r : rows) {
        reset_building_effects();
        ModelDesc s = two_parts();
        s.parts = 1;
        s.groups = {{{{1, 0, 99}}, {cmd(r.findW0, r.findW1), cmd(C)}, {}}};
        start_part_dust(1, add(s));
        const DustSlot &d = buildingEffects.dust[0];
        EXPECT_EQ(d.list[1].w0, r.putW0) << std::hex << r.findW0 << " " << r.findW1;
        EXPECT_EQ(d.list[1].w1, r.putW1) << std::hex << r.findW0 << " " << r.findW1;
        EXPECT_EQ(d.list[2].w0, C);
    }
}

TEST_F(BuildingLists, ACollapseSinksBy16Then32Then48Then64)
{
    ModelDesc s = two_parts();
    s.parts = 1;
    s.tops = {6};
    s.groups = {{{{1, 0, 99}}, {cmd(C)}, {cmd(D)}}};
    BuildingState *b = add(s, 198);
    b->damage[1] = 100;
    start_part_collapse(1, b);
    const CollapseRecord &c = buildingEffects.collapse;
    ASSERT_EQ(c.active, 1);
    EXPECT_EQ(c.targetDepth, 6 * 32);
    EXPECT_EQ(c.list[2].w0, 0xB6000000u); // the head follows the two segments
    EXPECT_EQ(c.list[8].w0, MTX);
    EXPECT_EQ(c.list[8].w1, 0x0C000001u);
    EXPECT_EQ(c.list[9].w0, C);
    EXPECT_EQ(c.list[10].w0, D);
    EXPECT_EQ(c.list[11].w0, POP);
    std::vector<int32_t> depths;
    for (int frame = 1; frame <= 6; frame++) {
        GfxCommand l[8]{};
        draw_collapse(list(l, 8));
        if (l[0].w0 == SYNC) {
            depths.push_back(c.depth);
            EXPECT_EQ(buildingEffects.collapseShaking, 1);
        } else {
            // Every call starts by clearing the flag: the frame after the
            // last step no longer shakes.
            EXPECT_EQ(buildingEffects.collapseShaking, 0) << frame;
        }
    }
    EXPECT_EQ(depths, (std::vector<int32_t>{16, 48, 96, 160}));
    EXPECT_EQ(c.active, 0);
    // Not while it cools down.
    start_part_collapse(1, b);
    EXPECT_EQ(c.active, 0);
}

// A target of 5 x 32 = 160 is met exactly by the fourth step: that frame
// ends the collapse (no shaking, no commands, cooldown 3). Each shaking frame
// starts with a plain pipe sync, moves the matrix of its own parity (the
// odd frame's the one after the even frame's) and calls the collapse list;
// the cooldown then counts down to 0.
TEST_F(BuildingLists, ACollapseEndsInTheFrameItsDepthMeetsTheTarget)
{
    ModelDesc s = two_parts();
    s.parts = 1;
    s.tops = {5};
    s.groups = {{{{1, 0, 99}}, {cmd(C)}, {cmd(D)}}};
    BuildingState *b = add(s, 198);
    b->damage[1] = 100;
    start_part_collapse(1, b);
    const CollapseRecord &c = buildingEffects.collapse;
    ASSERT_EQ(c.targetDepth, 160);
    uint64_t matrix[2] = {};
    for (int frame = 1; frame <= 4; frame++) {
        SCOPED_TRACE(frame);
        frameParity = (uint8_t)(frame & 1);
        GfxCommand l[8]{};
        draw_collapse(list(l, 8));
        if (frame == 4) {
            EXPECT_EQ(l[0].w0, END);
            EXPECT_EQ(buildingEffects.collapseShaking, 0);
            EXPECT_EQ(c.active, 0);
            EXPECT_EQ(c.cooldown, 3);
            continue;
        }
        EXPECT_EQ(buildingEffects.collapseShaking, 1);
        EXPECT_EQ(l[0].w0, SYNC);
        EXPECT_EQ(l[0].w1, 0u);
        matrix[frame & 1] = l[1].w1;
        EXPECT_EQ(l[2].w0, CALL);
    }
    EXPECT_EQ(matrix[1] - matrix[0], 64u);
    frameParity = 0;
    // Three frames of cooldown, then the next collapse may start.
    for (int frame = 1; frame <= 3; frame++) {
        GfxCommand l[8]{};
        draw_collapse(list(l, 8));
        EXPECT_EQ(c.cooldown, 3 - frame);
    }
    start_part_collapse(1, b);
    EXPECT_EQ(c.active, 1);
}

TEST_F(BuildingLists, TimedTextureGroupsStepByTheirPeriod)
{
    // First id 7, three frames, frame 0, mode 0, no blend flag, blend 0,
    // period 2, counter 0, then two further ids.
    uint8_t group[24] = {};
    const uint32_t ids[3] = {7, 8, 9};
    memcpy(group, &ids[0], 4);
    group[4] = 3;
    const uint16_t period = 2;
    memcpy(group + 12, &period, 2);
    memcpy(group + 16, &ids[1], 8);
    BuildingState *b = add(two_parts());
    struct Step {
        uint8_t frame;
        int32_t blend;
    } steps[] = {{0, 127}, {1, 0}, {1, 127}, {2, 0}, {2, 127}, {0, 0}};
    for (const Step &step : steps) {
        animate_texture_groups(b, group, group + sizeof group);
        int32_t blend;
        memcpy(&blend, group + 8, 4);
        EXPECT_EQ(group[5], step.frame);
        EXPECT_EQ(blend, step.blend);
    }
}

// Mode 1 takes the frame from the time stamp; mode 2 from the camera's
// heading seen from the building (0 here: the eye stands on it) through the
// window a to b, which wraps past 4095 when b < a.
TEST_F(BuildingLists, TimeAndAngleTextureGroupsPickTheirFrames)
{
    const struct {
        uint8_t mode;
        uint16_t a, b;
        uint8_t from, frame;
        int32_t blend;
    } rows[] = {
        {1, 1, 0, 0, 2, 0},       // stamp 2 * 4096: frame 2 of 3
        {2, 2, 1, 0, 1, 254},     // (0 + 4095 - 2) * 2 * 255 / 4094 = 509
        {2, 100, 4000, 1, 0, 0},  // before the window: frame 0
    };
    BuildingState *b = add(two_parts());
    const int32_t eye[3] = {chaseCamera.smoothedEye[0], chaseCamera.smoothedEye[1], chaseCamera.smoothedEye[2]};
    chaseCamera.smoothedEye[0] = b->x * 2048;
    chaseCamera.smoothedEye[2] = b->z * 2048;
    frameTimeStamp = 2 * 4096;
    for (const auto &r : rows) {
        uint8_t group[24] = {};
        group[4] = 3;
        group[5] = r.from;
        group[6] = r.mode;
        memcpy(group + 12, &r.a, 2);
        memcpy(group + 14, &r.b, 2);
        animate_texture_groups(b, group, group + sizeof group);
        int32_t blend;
        memcpy(&blend, group + 8, 4);
        EXPECT_EQ(group[5], r.frame) << (int)r.mode << " " << r.a;
        EXPECT_EQ(blend, r.blend) << (int)r.mode << " " << r.a;
    }
    frameTimeStamp = 0;
    memcpy(chaseCamera.smoothedEye, eye, sizeof eye);
}

TEST_F(BuildingLists, TranslatingABuildingMovesItsPartsAndTriangles)
{
    ModelDesc s = two_parts();
    s.tops = {40, 60};
    const uint8_t tags[5] = {1, 1, 1, 0, 1};
    Triangle t{{0, 0, 0, 10, 0, 0, 0, 10, 0}, 0, {}};
    memcpy(t.tags, tags, 5);
    s.triangles = {t};
    BuildingState *b = add(s);
    const int32_t before = b->triangles[0].vertex[1][0];
    translate_building(b, 64, 32, -96); // (2, 1, -3) whole units
    Model *m = b->model;
    int16_t rect[4], tops[2];
    memcpy(rect, reinterpret_cast<uint8_t *>(m) + m->footprintRect, sizeof rect);
    memcpy(tops, reinterpret_cast<uint8_t *>(m) + m->partTops, sizeof tops);
    EXPECT_EQ(rect[0], -48);
    EXPECT_EQ(rect[1], -53);
    EXPECT_EQ(rect[3], 47);
    EXPECT_EQ(tops[0], 41);
    EXPECT_EQ(tops[1], 61);
    EXPECT_EQ(b->x, 100 * 32 + 64);
    EXPECT_EQ(b->triangles[0].vertex[1][0], before + 16);
    EXPECT_EQ(b->triangles[0].vertex[1][2], -24);
    const PartTriangle *parts = reinterpret_cast<const PartTriangle *>(reinterpret_cast<uint8_t *>(m) + m->partTriangles);
    EXPECT_EQ(parts[0].part, 1); // three points move, the part number stays
    EXPECT_EQ(parts[1].part, 2);
}

TEST_F(BuildingLists, OnlyTheCollapseKindsCollapse)
{
    const struct {
        int32_t kind;
        uint8_t active;
    } rows[] = {{198, 1}, {105, 1}, {104, 1}, {183, 1}, {255, 1}, {256, 1}, {257, 1},
                {10, 0},  {56, 0},  {103, 0}, {199, 0}, {258, 0}};
    for (const auto &r : rows) {
        reset_building_effects();
        ModelDesc s = two_parts();
        s.parts = 1;
        s.groups = {{{{1, 0, 99}}, {cmd(C)}, {cmd(D)}}};
        BuildingState *b = add(s, r.kind);
        b->damage[1] = 100;
        start_part_collapse(1, b);
        EXPECT_EQ(buildingEffects.collapse.active, r.active) << r.kind;
    }
}

// A matrix's translation row, 16.16.
void translation(const Mtx *m, int32_t out[3])
{
    const uint32_t whole[2] = {(uint32_t)m->m[1][2], (uint32_t)m->m[1][3]};
    const uint32_t part[2] = {(uint32_t)m->m[3][2], (uint32_t)m->m[3][3]};
    out[0] = (int32_t)((whole[0] & 0xFFFF0000u) | part[0] >> 16);
    out[1] = (int32_t)(whole[0] << 16 | (part[0] & 0xFFFF));
    out[2] = (int32_t)((whole[1] & 0xFFFF0000u) | part[1] >> 16);
}

// The topple heading is the heading to the collision point turned back a
// quarter: h - 1024 from 1024 on, h + 3071 below it.
TEST_F(BuildingLists, AToppleHeadsAQuarterBehindTheCollisionPoint)
{
    const struct {
        int32_t x, z;
        int32_t h;
        uint16_t heading;
    } rows[] = {
        {400, -300, 1443, 419},
        {100000, -1, 1024, 0},  // asin(1/100000) is under one step
        {5, 0, 995, 4066},
    };
    const int32_t saved[2] = {collision.x, collision.z};
    for (const auto &r : rows) {
        SetUp();
        ModelDesc s = two_parts();
        s.topple = 1;
        BuildingState *b = add(s);
        collision.x = r.x;
        collision.z = r.z;
        ASSERT_EQ(heading_between(0, 0, r.x, r.z), r.h);
        start_part_topple(1, b);
        ASSERT_EQ(buildingEffects.topple[0].active, 1);
        EXPECT_EQ(buildingEffects.topple[0].heading, r.heading) << r.h;
    }
    collision.x = saved[0];
    collision.z = saved[1];
}

// The collapse matrix lowers by the depth (1/32 units) in 16.16: x 2048.
TEST_F(BuildingLists, TheCollapseMatrixLowersByTheDepth)
{
    ModelDesc s = two_parts();
    s.parts = 1;
    s.tops = {60};
    s.groups = {{{{1, 0, 99}}, {cmd(C)}, {}}};
    BuildingState *b = add(s, 198);
    start_part_collapse(1, b);
    const int32_t depths[] = {16, 48, 96};
    const uint32_t seed = randomSeed;
    randomSeed = 12345;
    int jittered = 0;
    for (int32_t depth : depths) {
        GfxCommand l[8]{};
        draw_collapse(list(l, 8));
        ASSERT_EQ(l[1].w0, 0xBC003006u);
        const Mtx *m = reinterpret_cast<const Mtx *>(static_cast<uintptr_t>(l[1].w1));
        // Element (3, 1): word 6's low half (whole) and word 14's (fraction).
        int32_t xyz[3];
        translation(m, xyz);
        EXPECT_EQ(xyz[1], -depth * 2048);
        for (int k : {0, 2}) { // the jitter, -32..32 in steps of 4096
            EXPECT_EQ(xyz[k] % 4096, 0) << depth << " " << k;
            EXPECT_LE(std::abs(xyz[k] / 4096), 32) << depth << " " << k;
            jittered += xyz[k] != 0;
        }
    }
    randomSeed = seed;
    EXPECT_GT(jittered, 0);
}

// A timed group of one frame at the end of the groups is still animated.
TEST_F(BuildingLists, AOneFrameGroupAtTheEndIsAnimated)
{
    uint8_t group[16] = {};
    group[4] = 1;
    const uint16_t period = 3;
    memcpy(group + 12, &period, 2);
    BuildingState *b = add(two_parts());
    animate_texture_groups(b, group, group + sizeof group);
    int32_t blend;
    memcpy(&blend, group + 8, 4);
    EXPECT_EQ(blend, 85); // counter 1: 1 x 255 / 3
}

// By view through a window that wraps (a 10, b 5) with the camera at
// heading 3072 from the building: v = (3072 - 10) x 200 x 255 / (5 - 10 +
// 4095) = 38181, frame 149, blend 186.
TEST_F(BuildingLists, AWrappedViewWindowDividesByItsWrappedSpan)
{
    std::vector<uint8_t> group(12 + 4 * 201, 0);
    group[4] = 201;
    group[6] = 2;
    const uint16_t a = 10, bb = 5;
    memcpy(&group[12], &a, 2);
    memcpy(&group[14], &bb, 2);
    BuildingState *b = add(two_parts());
    const int32_t eye[3] = {chaseCamera.smoothedEye[0], chaseCamera.smoothedEye[1], chaseCamera.smoothedEye[2]};
    chaseCamera.smoothedEye[0] = (b->x - 5) * 2048;
    chaseCamera.smoothedEye[2] = b->z * 2048;
    animate_texture_groups(b, group.data(), group.data() + group.size());
    memcpy(chaseCamera.smoothedEye, eye, sizeof eye);
    int32_t blend;
    memcpy(&blend, &group[8], 4);
    EXPECT_EQ(group[5], 149);
    EXPECT_EQ(blend, 186);
}

// ---- Animated textures in the copied lists ----

class BuildingTextures : public TextureRomTest {
protected:
    void SetUp() override
    {
        TextureRomTest::SetUp();
        uint32_t cursor = 0x8000;
        for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++) {
            // Every texture 4 stored bytes of type 1 (8 decoded): distinct addresses.
            row(i, cursor, 4, 1);
            const uint8_t stored[4] = {0x12, 0x74, 0x80, 0x43};
            memcpy(image_ + TEXTURE_DIR_ROM + cursor, stored, 4);
            cursor += 8;
        }
        install_image();
    }
    void drive(std::function<void()> body) { drive_with_dma(std::move(body)); }
};

// Groups: first id 21 (two frames, not in the list), first id 11 (three
// frames: 11, 12, 13) and, last, first id 31 (one frame, 16 bytes).
std::vector<uint8_t> texture_groups(uint8_t frame11, uint8_t blend_flag11, int32_t blend11, int32_t blend31)
{
    std::vector<uint8_t> g(20 + 24 + 16, 0);
    auto id = [&g](size_t at, uint32_t v) { memcpy(&g[at], &v, 4); };
    id(0, 21);
    g[4] = 2;
    id(16, 22);
    id(20, 11);
    g[24] = 3;
    g[25] = frame11;
    g[27] = blend_flag11;
    memcpy(&g[28], &blend11, 4);
    id(36, 12);
    id(40, 13);
    id(44, 31);
    g[48] = 1;
    g[51] = 1;
    memcpy(&g[52], &blend31, 4);
    return g;
}

TEST_F(BuildingTextures, SwapsTheGroupsFramesAndBlendsThePrimitiveColour)
{
    drive([] {
        load_texture_directory();
        auto at = [](uint32_t id) { return gfx_host_address(get_texture(id, nullptr)); };
        for (uint32_t id : {11u, 12u, 13u, 21u, 22u, 31u})
            at(id);
        const uint64_t TIMG = 0xFD100000, SYNC = 0xE7000000, PRIM = 0xFA000000;
        const struct {
            uint64_t first;       // the first image named
            uint8_t frame, flag;  // group 11's
            std::vector<std::pair<uint64_t, uint64_t>> out;
        } rows[] = {
            // No blend: frame f's id, every image of the group.
            {11, 0, 0, {{TIMG, at(11)}, {SYNC, 0}, {TIMG, at(11)}, {SYNC, 0}, {PRIM, 0x77}, {PRIM, 0x77}}},
            {11, 2, 0, {{TIMG, at(13)}, {SYNC, 0}, {TIMG, at(13)}, {SYNC, 0}, {PRIM, 0x77}, {PRIM, 0x77}}},
            // Blend: frame f, then f + 1, then the blend ORed into the next
            // primitive colour only.
            {11, 1, 1, {{TIMG, at(12)}, {SYNC, 0}, {TIMG, at(13)}, {SYNC, 0}, {PRIM | 0x5A, 0x77}, {PRIM, 0x77}}},
            {11, 2, 1, {{TIMG, at(13)}, {SYNC, 0}, {TIMG, at(11)}, {SYNC, 0}, {PRIM | 0x5A, 0x77}, {PRIM, 0x77}}},
            // The last, 16-byte group: one frame, blend 0x21.
            {31, 0, 0, {{TIMG, at(31)}, {SYNC, 0}, {TIMG, at(31)}, {SYNC, 0}, {PRIM | 0x21, 0x77}, {PRIM, 0x77}}},
            // An image of no group is copied as it is; the next one of group
            // 11 takes frame 1 and, with no second image after it, no blend.
            {21 + 1, 1, 1, {{TIMG, at(22)}, {SYNC, 0}, {TIMG, at(12)}, {SYNC, 0}, {PRIM, 0x77}, {PRIM, 0x77}}},
        };
        for (const auto &r : rows) {
            const std::vector<uint8_t> g = texture_groups(r.frame, r.flag, 0x5A, 0x21);
            const GfxCommand in[6] = {{TIMG, at((uint32_t)r.first)}, {SYNC, 0}, {TIMG, at(11)}, {SYNC, 0},
                                      {PRIM, 0x77},                  {PRIM, 0x77}};
            GfxCommand out[8]{};
            BuildingList l{out, out + 8};
            copy_with_textures(&l, in, in + 6, g.data(), g.data() + g.size());
            ASSERT_EQ(l.p - out, 6) << r.first << " " << (int)r.frame;
            for (int i = 0; i < 6; i++) {
                EXPECT_EQ(out[i].w0, r.out[(size_t)i].first) << r.first << " " << (int)r.frame << " " << i;
                EXPECT_EQ(out[i].w1, r.out[(size_t)i].second) << r.first << " " << (int)r.frame << " " << i;
            }
        }
    });
}

// Without spin the turn about the pivot cancels: the part only drops by
// 30000 t^2 (16.16).
TEST_F(BuildingLists, AFallingPartWithoutSpinOnlyDrops)
{
    BuildingState *b = add(two_parts()); // part 2's pivot (10, 30, 20)
    b->damage[1] = 100;
    b->falling[1] = 1;
    for (int32_t t = 1; t <= 3; t++) {
        draw();
        ASSERT_EQ(areaA_[1].w0, MTX);
        int32_t xyz[3];
        translation(reinterpret_cast<const Mtx *>(static_cast<uintptr_t>(areaA_[1].w1)), xyz);
        EXPECT_EQ(xyz[0], 0) << t;
        EXPECT_EQ(xyz[1], -30000 * t * t) << t;
        EXPECT_EQ(xyz[2], 0) << t;
    }
}

// Both kinds of debris template move with the building, the floor too (by
// the delta x 2048).
TEST_F(BuildingLists, TranslatingABuildingMovesItsDebrisTemplates)
{
    ModelDesc s = two_parts();
    DebrisPiece piece{};
    piece.x = 100;
    piece.y = 200;
    piece.z = 300;
    piece.floor = 400;
    piece.vx = 7;
    s.debris = {piece};
    s.landing = {piece, piece};
    BuildingState *b = add(s);
    translate_building(b, 64, 32, -96);
    Model *m = b->model;
    const DebrisPiece *first = reinterpret_cast<const DebrisPiece *>(reinterpret_cast<uint8_t *>(m) + m->debris);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(first[i].x, 100 + 64 * 2048) << i;
        EXPECT_EQ(first[i].y, 200 + 32 * 2048) << i;
        EXPECT_EQ(first[i].z, 300 - 96 * 2048) << i;
        EXPECT_EQ(first[i].floor, 400 + 32 * 2048) << i;
        EXPECT_EQ(first[i].vx, 7) << i;
    }
}

} // namespace
