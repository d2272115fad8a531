// The target brackets: the colour by the carrier's time, the lock on the
// nearest target whose box edge is on screen, its five turns of the gap, the
// on-screen count and the list they write; the off-screen arrow's window.
#include "src/target_markers.h"

#include "src/buildings.h"
#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/frontend/pfs_handler.h"
#include "src/hints.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/tazzo.h"
#include "tests/support/building_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace building_fixture;

TEST(BracketColour, RedToGreenByTheCarriersTime)
{
    struct Case {
        uint32_t t;
        int32_t carrier;
        uint8_t r, g;
    } cases[] = {
        {0, 1, 255, 0},     {499, 1, 255, 0},   {500, 1, 255, 0},   {750, 1, 255, 127}, {1000, 1, 255, 255},
        {1001, 1, 254, 255}, {1250, 1, 127, 255}, {1500, 1, 0, 255}, {1501, 1, 0, 255},  {499, 0, 0, 255},
        {9999999, 1, 0, 255},
    };
    for (const Case &c : cases) {
        uint8_t r = 1, g = 1;
        bracket_colour(c.t, c.carrier, &r, &g);
        EXPECT_EQ(r, c.r) << c.t << " carrier " << c.carrier;
        EXPECT_EQ(g, c.g) << c.t << " carrier " << c.carrier;
    }
}

class Brackets : public testing::Test {
protected:
    Image image_;
    GfxFrame &frame_ = gfxFrames[0];
    GfxCommand list_[64];
    void SetUp() override
    {
        reset_level();
        levelno = 6;
        levelKind = 2;
        paused = 0;
        levelState.carrierPresent = 0;
        carrier_reset(); // the carrier at the origin, whatever another test left
        targetMarkers = TargetMarkers{};
        reset_target_markers();
        // A fresh player: a game state another test left can stop the hints.
        playerNumber = 0;
        memset(players, 0, sizeof players);
        ModelDesc s;
        s.rect[0] = -50, s.rect[1] = -50, s.rect[2] = 50, s.rect[3] = 50;
        image_ = make_model(s);
        place(image_.model, 10, 0, 0, 0, 1);
        // The camera 500 units out on +z looks at the target; the player
        // stands there.
        look_from(500);
        chaseCamera.followed[0] = 0;
        chaseCamera.followed[1] = 0;
        chaseCamera.followed[2] = 500 * 32;
    }
    void TearDown() override
    {
        building_fixture::reset_level();
        buildingCounters = BuildingCounters{};
        targetMarkers = TargetMarkers{};
        chaseCamera.followed[2] = 0;
        levelno = 0;
        levelKind = 0;
    }
    // The eye at (x, y, z), looking along -z (or +z when ahead is +1).
    void look_from(float z, float x = 0, float y = 0, float ahead = -1)
    {
        uint16_t norm = 0;
        guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(&frame_, GFX_FRAME_CAMERA)), x, y, z, x, y, z + ahead, 0, 1, 0);
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(&frame_, GFX_FRAME_PROJECTION)), &norm, 90, 4.0f / 3.0f,
                      1, 10000, 1);
    }
    long draw() { return draw_target_brackets(list_, &frame_, 0) - list_; }
    Vtx *bracket(int i) { return reinterpret_cast<Vtx *>(gfx_frame_at(&frame_, GFX_FRAME_SCREEN_VERTICES)) + 16 + 4 * i; }
};

TEST_F(Brackets, FourBracketsRingTheLockedBoxInItsColour)
{
    ASSERT_EQ(draw(), 25);
    EXPECT_EQ(targets_bracketed(), 4);
    // The box spans x -50..50 at depths 450..550: its near corners lie
    // 50 * 0.75 / 450 * 160 = 13.3 pixels either side of x 160 (146 and 173
    // truncated, the middle 146 + 27 / 2 = 159); its y is flat (120).
    const int16_t centres[4][2] = {{159, 120}, {159, 120}, {146, 120}, {173, 120}};
    for (int i = 0; i < 4; i++) {
        Vtx *v = bracket(i);
        EXPECT_EQ((v[0].x + v[2].x) / 2, centres[i][0]) << i;
        EXPECT_EQ((v[0].y + v[2].y) / 2, centres[i][1]) << i;
        EXPECT_EQ(v[2].x - v[0].x, 16);
        EXPECT_EQ(v[0].colour[0], 0);
        EXPECT_EQ(v[0].colour[1], 255);
        EXPECT_EQ(v[0].colour[3], 255);
    }
    EXPECT_EQ(list_[16].w0, 0x04F00100u);
    EXPECT_EQ(list_[16].w1, seg2_address(GFX_FRAME_SCREEN_VERTICES + 16 * 16));
    EXPECT_EQ(list_[23].w1, 0x78828Cu);
    EXPECT_EQ(list_[24].w1, 0x788C96u);
    int32_t middle[3];
    marker_box_middle(middle);
    // Corners 0 and 3: (-50, 0, -50) and (-50, 0, 50).
    EXPECT_EQ(middle[0], -50 * 32);
    EXPECT_EQ(middle[2], 0);
}

TEST_F(Brackets, ALockFromGapZeroLastsFiftyFramesThenTheNearestIsTakenAgain)
{
    std::vector<int> gaps;
    for (int frame = 0; frame < 50; frame++) {
        ASSERT_EQ(draw(), 25) << frame;
        // The left bracket stands gap + 8 pixels left of the box's left edge.
        gaps.push_back(146 - (bracket(2)[0].x + 8));
    }
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4,
                                       5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(gaps, expected);
    EXPECT_EQ(targetMarkers.box, nullptr);
    // The gap and its direction carry over to the next lock.
    ASSERT_EQ(draw(), 25);
    EXPECT_EQ(146 - (bracket(2)[0].x + 8), 10);
}

TEST_F(Brackets, NothingIsLockedWhileNoEdgeMiddleIsOnScreen)
{
    struct Case {
        const char *name;
        float eye_z, eye_x;
    } cases[] = {{"behind the camera", -500, 0}, {"off to the left", 500, 1000}};
    for (const Case &c : cases) {
        reset_target_markers();
        look_from(c.eye_z, c.eye_x);
        EXPECT_EQ(draw(), 0) << c.name;
        EXPECT_EQ(targets_bracketed(), 0) << c.name;
    }
    // A locked target stays locked when it leaves the view; its brackets
    // then count only where they are on screen.
    look_from(500);
    ASSERT_EQ(draw(), 25);
    look_from(-500);
    EXPECT_EQ(draw(), 25);
    EXPECT_EQ(targets_bracketed(), 0);
}

TEST_F(Brackets, WithoutATargetNothingIsDrawn)
{
    buildings_reset();
    EXPECT_EQ(draw(), 0);
    EXPECT_EQ(targets_bracketed(), 0);
    int32_t middle[3] = {1, 1, 1};
    marker_box_middle(middle);
    EXPECT_EQ(middle[0] | middle[1] | middle[2], 0);
}

TEST_F(Brackets, WithNoTargetLeftAKind1LevelAsksForItsHintOnce)
{
    buildings_reset();
    levelKind = 1;
    game_mode = 0x4;
    init_tazzo_windows(0);
    clear_hint_panel();
    EXPECT_EQ(draw(), 0);
    // Level 6 lists no hint 75: the pop-up 0x803D is asked for instead,
    // with the hint panel of type 3, back and forth, twice.
    EXPECT_EQ(get_tazzo_demand(), 0x803Du);
    EXPECT_EQ(targetMarkers.noTargetHint, 1);
    EXPECT_EQ(hints.open, 1);
    EXPECT_EQ(hints.type * 100 + hints.mode * 10 + hints.repeats, 312);
    clear_hint_panel();
    init_tazzo_windows(0);
    EXPECT_EQ(draw(), 0);
    EXPECT_NE(get_tazzo_demand(), 0x803Du);
    // A level start allows it again; not on another kind.
    reset_target_markers();
    levelKind = 2;
    init_tazzo_windows(0);
    draw();
    EXPECT_NE(get_tazzo_demand(), 0x803Du);
    EXPECT_EQ(targetMarkers.noTargetHint, 0);
}

TEST_F(Brackets, OnALevelListingHint75ThatHintIsAskedFor)
{
    // Level 0 lists hint 75 (and its neighbours 73, 74, 76): the no-target
    // hint is hint 75 itself, asked for as 0xA000 + 75, with no pop-up.
    buildings_reset();
    levelKind = 1;
    game_mode = 0x4;
    const int32_t saved = levelno;
    levelno = 0;
    init_tazzo_windows(0);
    clear_hint_panel();
    EXPECT_EQ(draw(), 0);
    EXPECT_EQ(get_tazzo_demand(), 0xA000u | 75);
    EXPECT_EQ(targetMarkers.noTargetHint, 1);
    EXPECT_EQ(hints.open, 0) << "the level's own hint stands for the panel";
    levelno = saved;
    init_tazzo_windows(0);
}

TEST_F(Brackets, TheCarrierTimeIsTheDistanceWithoutAStep)
{
    BuildingState *b = buildingStates;
    // carrier_x/z stand at the origin: the building's own distance.
    b->x = 3000;
    b->z = 4000;
    EXPECT_EQ(carrier_time_to_reach(b, 1), 5000u);
    const int32_t words[3] = {600, 7, 800};
    EXPECT_EQ(carrier_time_to_reach(words, 3), 1000u);
    EXPECT_EQ(targetMarkers.reachTime, 1000u);
}

TEST_F(Brackets, TheOffScreenArrowShowsOnlyOutsideItsWindow)
{
    struct Case {
        const char *name;
        int32_t x;
        bool drawn;
    } cases[] = {{"the centre", 0, false}, {"far right", 2000 * 32, true}, {"far left", -2000 * 32, true}};
    for (const Case &c : cases) {
        const long n = draw_offscreen_arrow(list_, &frame_, 1, c.x, 0, 0) - list_;
        EXPECT_EQ(n, c.drawn ? 21 : 0) << c.name;
    }
    // The window's edges, y 25 and 215: a point 500 units ahead at y -398
    // projects to 120 + 120 x 0.796 = 215.5 (inside), at y -402 to 216.5;
    // at y 394 to 120 - 94.56 = 25.4 (inside), at y 396 to 24.96. Across
    // (x 0.75 / 500 x 160 from 160): x 544 gives 290.56 (inside), 546
    // 291.04; x -540 gives 30.4 (inside), -542 29.92.
    const struct {
        int32_t y, x;
        bool drawn;
    } edges[] = {{-398, 544, false}, {-402, 546, true}, {394, -540, false}, {396, -542, true}};
    for (const auto &e : edges) {
        const long n = draw_offscreen_arrow(list_, &frame_, 1, 0, e.y * 32, 0) - list_;
        EXPECT_EQ(n, e.drawn ? 21 : 0) << e.y;
        const long across = draw_offscreen_arrow(list_, &frame_, 1, e.x * 32, 0, 0) - list_;
        EXPECT_EQ(across, e.drawn ? 21 : 0) << e.x;
    }
    draw_offscreen_arrow(list_, &frame_, 1, 2000 * 32, 0, 0);
    // The quad: corners +-15 around the arrow's place (the matrix moves it).
    EXPECT_EQ(targetMarkers.arrow[1][0].x, -15);
    EXPECT_EQ(targetMarkers.arrow[1][2].y, 15);
    EXPECT_EQ(list_[9].w1, 0xFFFF00FFu);
}

TEST_F(Brackets, EachCornerOfTheBoxCountsForItsEdges)
{
    // The eye 100 units up, 500 out on either side of the box (x -50..50,
    // z -50..50, all at y 0). Near corners (depth 450): x 160 -+ 13.33
    // (146, 173), y 120 + 100 / 450 x 120 = 146.67 (146); far corners
    // (depth 550): x 149 and 170, y 141.82 (141). From behind, corner 0
    // (-50, 0, -50) is the near one on the right.
    struct Case {
        const char *name;
        float z, ahead;
    } cases[] = {{"in front", 500, -1}, {"behind", -500, 1}};
    // Top (centre x, least y), bottom, left (least x, centre y), right:
    // centre x 146 + 27 / 2 = 159, centre y 141 + 5 / 2 = 143.
    const int16_t centres[4][2] = {{159, 141}, {159, 146}, {146, 143}, {173, 143}};
    for (const Case &c : cases) {
        reset_target_markers();
        targetMarkers.gap = 0;
        targetMarkers.shrinking = 0;
        look_from(c.z, 0, 100, c.ahead);
        ASSERT_EQ(draw(), 25) << c.name;
        for (int i = 0; i < 4; i++) {
            Vtx *v = bracket(i);
            EXPECT_EQ(v[0].x + 8, centres[i][0]) << c.name << " bracket " << i;
            EXPECT_EQ(v[0].y + 8, centres[i][1]) << c.name << " bracket " << i;
        }
    }
}

TEST_F(Brackets, TheArrowTurnsByTheCameraHeadingAtItsClampedPlace)
{
    // Far right and 400 units down, 500 ahead: clamped to (290, 215). A
    // heading of 1024 turns it by 1024 / -4095 x 360 + 135 = 44.98 degrees.
    chaseCamera.skyYaw = 1024;
    ASSERT_EQ(draw_offscreen_arrow(list_, &frame_, 0, 2000 * 32, -400 * 32, 0) - list_, 21);
    EXPECT_EQ(list_[1].w1, gfx_host_address(&targetMarkers.arrowMatrix[0]));
    float m[4][4];
    guMtxL2F(m, &targetMarkers.arrowMatrix[0]);
    const double turn = (1024.0 / -4095.0 * 360.0 + 135.0) * 3.14159265358979 / 180.0;
    EXPECT_NEAR(m[3][0], 290, 0.01);
    EXPECT_NEAR(m[3][1], 215, 0.01);
    EXPECT_NEAR(m[0][0], std::cos(turn), 0.001);
    EXPECT_NEAR(std::fabs(m[0][1]), std::sin(turn), 0.001);
    EXPECT_NEAR(m[1][1], std::cos(turn), 0.001);
    EXPECT_NEAR(m[2][2], 1, 0.001);
    // The quad, corners in order with the upright texture.
    const int16_t corners[4][4] = {{-15, -15, 0, 0}, {15, -15, 992, 0}, {15, 15, 992, 992}, {-15, 15, 0, 992}};
    for (int k = 0; k < 4; k++) {
        const Vtx &v = targetMarkers.arrow[0][k];
        EXPECT_EQ(v.x, corners[k][0]) << k;
        EXPECT_EQ(v.y, corners[k][1]) << k;
        EXPECT_EQ(v.s, corners[k][2]) << k;
        EXPECT_EQ(v.t, corners[k][3]) << k;
        EXPECT_EQ(v.z, -10) << k;
    }
    EXPECT_EQ(list_[17].w1, gfx_host_address(targetMarkers.arrow[0]));
    // The other slot's matrix and quad for the other parity.
    chaseCamera.skyYaw = 0;
    ASSERT_EQ(draw_offscreen_arrow(list_, &frame_, 1, -2000 * 32, 400 * 32, 0) - list_, 21);
    guMtxL2F(m, &targetMarkers.arrowMatrix[1]);
    EXPECT_NEAR(m[3][0], 30, 0.01);
    EXPECT_NEAR(m[3][1], 25, 0.01);
    EXPECT_NEAR(m[0][0], std::cos(135 * 3.14159265358979 / 180), 0.001);
    EXPECT_EQ(list_[17].w1, gfx_host_address(targetMarkers.arrow[1]));
    chaseCamera.skyYaw = 0;
}

} // namespace
