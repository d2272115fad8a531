// The chase camera's turns, heading follow, look-ahead and orbit offset,
// driven directly with the controller's button bytes set by hand.
#include "src/chase_camera.h"

#include "port/host/ui.h"
#include "port/sdk/gu.h"
#include "src/beacons.h"
#include "src/buildings.h"
#include "src/carrier.h"
#include "src/object254.h"
#include "src/objectives.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "src/controller.h"
#include "src/setpiece.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/frontend/frontend.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/utils2.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ChaseCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        level_frame_reset();
        controller_reset();
        clear_vehicle_flags();
        vehicleEntered = 1;  // the distances set by hand hold (no start view)
        chase_camera_reset();
        utils2_reset();  // no camera spline left running by another test
        game_mode = 0x4;
        levelno = 1;
        modeFrameCount = 10;
        rig.start();
    }
    void TearDown() override
    {
        vehicleEntered = 0;
        rig.stop();
    }

    // One turn step with C-left (first) or C-right (second) held this frame.
    static void turn(bool first, bool second)
    {
        lastCLeft = holdCLeft;
        lastCRight = holdCRight;
        holdCLeft = first;
        holdCRight = second;
        turn_camera_by_c_buttons();
    }

    static void update()
    {
        Mtx camera, visibility;
        LookAt lookat;
        update_chase_camera(&camera, &lookat, &visibility);
    }

    int sounds() { return rig.busy(); }

    SoundRig rig;
};

TEST_F(ChaseCameraTest, ASecondTurnPressWaitsForTheFirstsFifteenFrames)
{
    std::vector<float> yaws;
    for (int frame = 1; frame <= 18; frame++) {
        // C-left pressed on frames 1, 5 (during the turn) and 17 (after it).
        bool press = frame == 1 || frame == 5 || frame == 17;
        turn(press, false);
        yaws.push_back(chaseCamera.yaw);
    }
    for (int frame = 1; frame <= 15; frame++)
        EXPECT_EQ(yaws[frame - 1], 135.0f + 3.0f * frame) << frame;
    EXPECT_EQ(yaws[15], 180.0f) << "frame 16: the first turn ended on 180";
    EXPECT_EQ(yaws[16], 183.0f) << "frame 17: the next press turns on from 180";
    EXPECT_EQ(chaseCamera.targetYaw, 225.0f);
    EXPECT_EQ(sounds(), 2);
}

TEST_F(ChaseCameraTest, TheSecondTurnActionTurnsDownAndWraps)
{
    chaseCamera.yaw = chaseCamera.targetYaw = 20.0f;
    turn(false, true);
    EXPECT_EQ(chaseCamera.targetYaw, 335.0f);
    for (int frame = 2; frame <= 15; frame++)
        turn(false, false);
    EXPECT_EQ(chaseCamera.yaw, 335.0f);
    EXPECT_EQ(chaseCamera.turningDown, 0);
}

TEST_F(ChaseCameraTest, Level59RefusesTurnsAndSwingsTo135TheShortWay)
{
    const struct {
        float start;
        int frames;    // to reach 135
        bool up;
    } rows[] = {{180.0f, 15, false}, {300.0f, 55, false}, {350.0f, 49, true}, {100.0f, 12, true}};
    for (const auto &row : rows) {
        SetUp();
        levelno = 59;
        chaseCamera.yaw = chaseCamera.targetYaw = row.start;
        turn(true, false);  // a turn press: refused with sound 208
        EXPECT_EQ(sounds(), 1) << row.start;
        EXPECT_EQ(chaseCamera.turningUp, row.up) << row.start;
        for (int frame = 2; frame < row.frames; frame++)
            turn(false, false);
        EXPECT_NE(chaseCamera.yaw, 135.0f) << row.start << ": one frame early";
        turn(false, false);
        EXPECT_EQ(chaseCamera.yaw, 135.0f) << row.start;
        turn(false, true);
        EXPECT_EQ(chaseCamera.yaw, 135.0f) << row.start << ": still refused";
        EXPECT_EQ(sounds(), 2) << row.start;
    }
}

TEST_F(ChaseCameraTest, TheFollowedHeadingTakesTheShortWayAndStopsOnTheHeading)
{
    const struct {
        float from;
        int16_t heading;
        float after;
    } rows[] = {{4090, 10, 10}, {10, 4090, 4090}, {100, 10, 70}, {0, 2000, 30}, {4000, 40, 4030}, {60, 4000, 30},
                {4065, 10, 4095}, {30, 4000, 0},  // landing on 4095 or 0 does not wrap
                {10, 4000, 4075}, {4080, 100, 15}};  // passing 0 or 4095 wraps by 4095
    for (const auto &row : rows) {
        SetUp();
        vehicleEntered = 1;
        currentDigger = 1;  // b 30
        chaseCamera.followedHeading = row.from;
        chaseCamera.heading = row.heading;
        update();
        EXPECT_EQ(chaseCamera.followedHeading, row.after) << row.from << " -> " << row.heading;
    }
}

TEST_F(ChaseCameraTest, Kind1LeadsBy2252UnitsAtFullSpeed)
{
    vehicleEntered = 1;
    currentDigger = 1;
    viewZoom = 1.0f;
    chaseCamera.speed = 300;  // above kind 1's bound of 205
    holdA = 1;
    for (int frame = 0; frame < 400; frame++)
        update();
    EXPECT_EQ(chaseCamera.speedLead, 204.75f);
    // Heading 0: the lead lies along +z, 11 x 204.75 truncated.
    EXPECT_EQ(chaseCamera.eye[2] / 2048, 2252);
    EXPECT_EQ(chaseCamera.eye[0] / 2048, 0);

    // Released: the lead returns to the stopped speed, and no look-ahead is left.
    holdA = 0;
    chaseCamera.speed = 0;
    for (int frame = 0; frame < 40; frame++)
        update();
    EXPECT_EQ(chaseCamera.speedLead, 0.0f);
    EXPECT_EQ(chaseCamera.eye[2], 0);
}

// On level 49 once lost the eye sits off the carrier by the look-ahead plus
// (16000, 15000, -3000), whatever the mode.
TEST_F(ChaseCameraTest, Level49LostLooksFromBesideTheCarrierWithTheLead)
{
    vehicleEntered = 1;
    currentDigger = 1;
    viewZoom = 1.0f;
    chaseCamera.speed = 300;
    holdA = 1;
    for (int frame = 0; frame < 400; frame++)
        update();
    const int32_t carrierAt[3] = {96000, 6400, 12800};
    for (int i = 0; i < 3; i++)
        carrier.inst.position[i] = carrierAt[i];
    levelState.carrierPresent = 1;
    levelno = 49;
    levelLost = 1;
    update();
    // Heading 0: lx 0, lz 11 x 204.75 truncated, 2252.
    EXPECT_EQ(chaseCamera.eye[0], (96000 + 16000) * 2048);
    EXPECT_EQ(chaseCamera.eye[1], (6400 + 15000) * 2048);
    EXPECT_EQ(chaseCamera.eye[2], (12800 + 2252 - 3000) * 2048);
    holdA = 0;
    levelLost = 0;
    levelState.carrierPresent = 0;
    for (int i = 0; i < 3; i++)
        carrier.inst.position[i] = 0;
}

// The replay on levels of kind 2 and 0x20 orbits the followed point at twice
// the distance, by the heading x 16 (65536ths of a turn), a carrier or not;
// on level 59 it looks at the followed point from (6400, 12400, -6400).
TEST_F(ChaseCameraTest, TheReplayOrbitsTheFollowedPointByItsHeading)
{
    const int32_t followed[3] = {64000, 3200, -32000};
    const struct {
        int32_t level;
        uint32_t kind;
        int16_t heading;
        int32_t dx, dy, dz;
    } rows[] = {
        {1, 2, 1024, 3000, 2500, 0},    // a quarter turn: along +x
        {1, 0x20, 0, 0, 2500, 3000},    // no turn: along +z
        {1, 2, 3072, -3000, 2500, 0},   // three quarters: along -x
        {59, 1, 0, 6400, 12400, -6400},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << " kind " << row.kind << " heading " << row.heading);
        SetUp();
        modeFrameCount = 0;
        viewZoom = 1.0f;
        game_mode = 0x40;
        levelno = row.level;
        levelKind = row.kind;
        levelState.carrierPresent = 1;
        for (int i = 0; i < 3; i++) {
            chaseCamera.followed[i] = followed[i];
            carrier.inst.position[i] = 96000 + 1000 * i;
        }
        chaseCamera.distance = 1500;
        chaseCamera.baseHeight = 2500;
        chaseCamera.heading = row.heading;
        chaseCamera.followedHeading = row.heading;
        update();
        EXPECT_EQ(chaseCamera.eye[0], (followed[0] + row.dx) * 2048);
        EXPECT_EQ(chaseCamera.eye[1], (followed[1] + row.dy) * 2048);
        EXPECT_EQ(chaseCamera.eye[2], (followed[2] + row.dz) * 2048);
        if (row.level == 59) {
            float target[3];
            chase_camera_target(target);
            EXPECT_EQ(target[0], 2000.0f);
            EXPECT_EQ(target[1], 100.0f);
            EXPECT_EQ(target[2], -1000.0f);
        }
    }
    levelKind = 0;
    levelState.carrierPresent = 0;
    for (int i = 0; i < 3; i++)
        carrier.inst.position[i] = 0;
}

TEST_F(ChaseCameraTest, PolarOffset)
{
    const struct {
        int32_t distance;
        float yaw;
        int32_t x, z;
    } rows[] = {{1000, 0, 0, 1414}, {1000, 90, 1414, 0}, {1000, 180, 0, -1414}, {1000, 270, -1414, 0},
                {3000, 300, -3674, 2121}, {0, 30, 0, 0},
                // r = sqrt(2) x 71 = 100.4: z 100 is kept; 70 gives 98, which becomes 0.
                {71, 0, 0, 100}, {71, 180, 0, -100}, {70, 0, 0, 0},
                // x = trunc(sin 6 x 100.4) = 10: z = trunc(sqrt(10082 - 100)) = 99, inside the cut-off.
                {71, 6, 10, 0}};
    for (const auto &row : rows) {
        int32_t x = 1, z = 1;
        polar_offset(row.distance, row.yaw, &x, &z);
        EXPECT_EQ(x, row.x) << row.distance << " at " << row.yaw;
        EXPECT_EQ(z, row.z) << row.distance << " at " << row.yaw;
    }
}

TEST_F(ChaseCameraTest, TheCameraFollowsWhatTheDrivenDiggerPublished)
{
    // Yaw 90, distance 1000: the orbit offset is (1414, 0); height 1000; a
    // cut puts the eye where it is wanted. Each row is a published place.
    const struct {
        int32_t x, y, z;
        int16_t speed;
        uint16_t heading;
    } rows[] = {{0, 0, 0, 0, 0}, {65536, 9600, -32000, 12, 1024}, {-3200, -64, 320, -7, 4095}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.x);
        SetUp();
        modeFrameCount = 0;
        viewZoom = 1.0f;
        chaseCamera.distance = 1000;
        chaseCamera.baseHeight = 1000;
        chaseCamera.yaw = chaseCamera.targetYaw = 90.0f;
        playerX = row.x;
        playerY = row.y;
        playerZ = row.z;
        playerSpeed = row.speed;
        playerHeading = row.heading;
        follow_driven_digger();
        EXPECT_EQ(chaseCamera.followed[0], row.x);
        EXPECT_EQ(chaseCamera.followed[1], row.y);
        EXPECT_EQ(chaseCamera.followed[2], row.z);
        EXPECT_EQ(chaseCamera.speed, row.speed);
        EXPECT_EQ(chaseCamera.heading, static_cast<int16_t>(row.heading));
        chaseCamera.speed = 0;  // no look-ahead: the eye is the orbit's alone
        update();
        update();
        EXPECT_EQ(chaseCamera.eye[0], (row.x + 1414) * 2048);
        EXPECT_EQ(chaseCamera.eye[1], (row.y + 1000) * 2048);
        EXPECT_EQ(chaseCamera.eye[2], row.z * 2048);
        EXPECT_EQ(chaseCamera.smoothedEye[0], chaseCamera.eye[0]);
    }
    playerX = playerY = playerZ = 0;
    playerSpeed = 0;
    playerHeading = 0;
}

TEST_F(ChaseCameraTest, TheLandingViewCutsOnSetPieceLevelsAndTheOutcomeModesClearIt)
{
    // Smoothing moves the eye half-way a frame; a cut puts it there at once.
    const struct {
        uint64_t mode;
        uint8_t setpiece, view;
        bool cut;
        uint8_t viewAfter;
    } rows[] = {
        {0x4, 1, 1, true, 1}, {0x4, 1, 0, false, 0}, {0x4, 0, 1, false, 1},
        {0x200, 1, 1, false, 0}, {0x400, 0, 1, false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " set piece " << int(row.setpiece) << " view "
                                        << int(row.view));
        SetUp();
        viewZoom = 1.0f;
        levelState.setpiecePresent = row.setpiece;
        chaseCamera.distance = 1000;
        chaseCamera.followed[0] = 320000;
        chaseCamera.followed[2] = 320000;
        game_mode = row.mode;
        landing.view = row.view;
        update();
        EXPECT_EQ(landing.view, row.viewAfter);
        if (row.mode == 0x4) {
            EXPECT_EQ(chaseCamera.smoothedEye[0] == chaseCamera.eye[0], row.cut);
        }
    }
    levelState.setpiecePresent = 0;
    landing.view = 0;
}

TEST_F(ChaseCameraTest, AnEyeRightAboveTheTargetIsMovedAsideByTwo)
{
    Mtx camera, visibility, expected;
    LookAt lookat, expected_lookat;
    modeFrameCount = 0;  // a cut: the eye lands where it is wanted
    viewZoom = 1.0f;
    chaseCamera.baseHeight = 1000;  // 31.25 world units straight above the followed point
    update_chase_camera(&camera, &lookat, &visibility);  // the height follows the base
    update_chase_camera(&camera, &lookat, &visibility);
    guLookAtReflect(&expected, &expected_lookat, 2.0f, 31.25f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ((&camera.m[0][0])[i], (&expected.m[0][0])[i]) << i;
}

} // namespace

namespace {

// The eye each sequence mode places, relative to the followed point or the
// carrier (the vehicle stands: no look-ahead). Each row is one mode's rule.
TEST_F(ChaseCameraTest, TheEyeByModeSitsAtItsModesOffset)
{
    enum From { kFollowed, kCarrier, kSetPiece };
    const struct {
        const char *what;
        uint64_t mode;
        int32_t level;
        uint32_t kind;
        uint8_t lost;
        uint8_t setpiece;
        From from;
        int32_t dx, dy, dz;
    } rows[] = {
        {"intro", 0x1, 1, 0, 0, 0, kFollowed, -500, 6000, 500},
        {"level entry", 0x800, 1, 0, 0, 0, kFollowed, -500, 6000, 500},
        {"intro C", 0x1000, 1, 0, 0, 0, kFollowed, -4000, 5000, 4000},
        {"map view", 0x100, 1, 0, 0, 0, kCarrier, 4000, 25000, 1234 + 7000},
        {"outcome won", 0x200, 1, 0, 0, 0, kCarrier, 4000, 2400, -4000},
        {"outcome won, level 0", 0x200, 0, 0, 0, 0, kCarrier, 4000, 5400, -4000},
        {"outcome lost", 0x200, 1, 0, 1, 0, kCarrier, 16000, 15000, -3000},
        {"replay end won", 0x400, 1, 0, 0, 0, kCarrier, -4000, 2400, 4000},
        {"replay end won, level 0", 0x400, 0, 0, 0, 0, kCarrier, -4000, 5400, 4000},
        {"replay end lost", 0x400, 1, 0, 1, 0, kCarrier, -16000, 15000, 3000},
        {"replay, kind 1 with a carrier", 0x40, 1, 1, 0, 0, kCarrier, 0, 2000, 0},
        {"replay, kind 0x80 with a carrier", 0x40, 1, 0x80, 0, 0, kCarrier, 0, 2000, 0},
        {"replay on level 59", 0x40, 59, 1, 0, 0, kFollowed, 6400, 12400, -6400},
        {"level 49 lost", 0x2, 49, 0, 1, 0, kCarrier, 16000, 15000, -3000},
        // The set piece at heading 0: its orbit sits 8000 behind it (cos 0 = 1), 3500 up.
        {"intro, set piece", 0x1, 1, 0, 0, 1, kSetPiece, 0, 3500, -8000},
        {"map view, set piece", 0x100, 1, 0, 0, 1, kSetPiece, 0, 3500, -8000},
        {"outcome, set piece", 0x200, 1, 0, 0, 1, kSetPiece, -6000, 3400, 6000},
        {"replay end, set piece", 0x400, 1, 0, 0, 1, kSetPiece, 6000, 3400, -6000},
    };
    const int32_t followed[3] = {64000, 3200, -32000};
    const int32_t carrierAt[3] = {96000, 6400, 12800};
    const int32_t setpieceAt[3] = {-48000, 960, 160000};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        modeFrameCount = 0;
        viewZoom = 1.0f;
        game_mode = row.mode;
        levelno = row.level;
        levelKind = row.kind;
        levelLost = row.lost;
        levelState.carrierPresent = 1;
        levelState.setpiecePresent = row.setpiece;
        mapScrollOffset = 1234;
        for (int i = 0; i < 3; i++) {
            chaseCamera.followed[i] = followed[i];
            carrier.inst.position[i] = carrierAt[i];
            setpiece.inst.position[i] = setpieceAt[i];
        }
        setpiece.heading = 0;
        update();
        const int32_t *base = row.from == kFollowed ? followed : row.from == kCarrier ? carrierAt : setpieceAt;
        EXPECT_EQ(chaseCamera.eye[0], (base[0] + row.dx) * 2048);
        EXPECT_EQ(chaseCamera.eye[1], (base[1] + row.dy) * 2048);
        EXPECT_EQ(chaseCamera.eye[2], (base[2] + row.dz) * 2048);
    }
    levelKind = 0;
    levelLost = 0;
    levelState.carrierPresent = 0;
    levelState.setpiecePresent = 0;
    mapScrollOffset = 0;
    for (int i = 0; i < 3; i++)
        carrier.inst.position[i] = setpiece.inst.position[i] = 0;
}

// The chase's height: 14600 with the high view at yaw 134..136, else the
// zone's; a kind-0x40 level orbits at 9000 and 11000 up.
TEST_F(ChaseCameraTest, TheChaseEyesHeightAndDistanceFollowTheViewAndLevelKind)
{
    const struct {
        float yaw;
        uint8_t highView;
        uint32_t kind;
        int32_t distance, height;
    } rows[] = {
        {135.0f, 1, 0, 1000, 14600}, {134.0f, 1, 0, 1000, 14600}, {136.0f, 1, 0, 1000, 14600},
        {137.0f, 1, 0, 1000, 1000},  {133.0f, 1, 0, 1000, 1000},  {135.0f, 0, 0, 1000, 1000},
        {90.0f, 0, 0x40, 9000, 11000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "yaw " << row.yaw << " high " << int(row.highView) << " kind "
                                        << row.kind);
        SetUp();
        game_mode = 0x2;
        modeFrameCount = 0;
        viewZoom = 1.0f;
        levelKind = row.kind;
        chaseCamera.distance = 1000;
        chaseCamera.baseHeight = 1000;
        chaseCamera.highView = row.highView;
        chaseCamera.yaw = chaseCamera.targetYaw = row.yaw;
        update();  // the height follows the base
        update();
        int32_t ox = 0, oz = 0;
        polar_offset(row.distance, row.yaw, &ox, &oz);
        EXPECT_EQ(chaseCamera.eye[0], ox * 2048);
        EXPECT_EQ(chaseCamera.eye[1], row.height * 2048);
        EXPECT_EQ(chaseCamera.eye[2], oz * 2048);
    }
    levelKind = 0;
}

// The sky's angles: the yaw is the direction from the target to the eye
// (0 toward +z, 1024 toward +x, a turn 4096), whatever its quadrant; the
// pitch the elevation less the level's (dy / 20000) part, negative below.
// Eye 1000 units out at the yaw, 1000 up or down: 31.25 world units each
// way, atan(31.25 / 44.19) = 35.26 degrees, less 0.09 for the level part.
TEST_F(ChaseCameraTest, TheSkyAnglesAreTheEyesDirectionFromTheTarget)
{
    const struct {
        float yaw;
        int16_t baseHeight;
        int32_t skyYaw, skyPitch;
    } rows[] = {
        {45.0f, 1000, 512, 800},   {135.0f, 1000, 1536, 800}, {225.0f, 1000, 2560, 800},
        {315.0f, 1000, 3584, 800}, {90.0f, 1000, 1024, 800},  {20.0f, -1000, 227, -800},
        {300.0f, -1000, 3413, -800},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "yaw " << row.yaw << " height " << row.baseHeight);
        SetUp();
        game_mode = 0x2;
        modeFrameCount = 0;
        viewZoom = 1.0f;
        chaseCamera.distance = 1000;
        chaseCamera.baseHeight = row.baseHeight;
        chaseCamera.yaw = chaseCamera.targetYaw = row.yaw;
        update();
        update();
        EXPECT_NEAR(chaseCamera.skyYaw, row.skyYaw, 3);
        EXPECT_NEAR(chaseCamera.skyPitch, row.skyPitch, 3);
    }
    // Below the target the pitch is the same angle mirrored, to the unit.
    for (float yaw : {45.0f, 200.0f}) {
        int16_t pitch[2];
        for (int below = 0; below < 2; below++) {
            SetUp();
            game_mode = 0x2;
            modeFrameCount = 0;
            viewZoom = 1.0f;
            chaseCamera.distance = 1000;
            chaseCamera.baseHeight = below ? -1000 : 1000;
            chaseCamera.yaw = chaseCamera.targetYaw = yaw;
            update();
            update();
            pitch[below] = chaseCamera.skyPitch;
        }
        EXPECT_EQ(pitch[1], -pitch[0]) << yaw;
    }
}

// Level 16's zoom window: a target within x 8718..8919 and z 9051..9251
// (world units) sets the zoom to 1.5 in play; outside it, or in another
// mode, the zoom stays.
TEST_F(ChaseCameraTest, Level16ZoomsInsideItsWindow)
{
    const struct {
        uint64_t mode;
        int32_t x, z;  // position units
        float zoom;
    } rows[] = {
        {0x4, 8718 * 32, 9051 * 32, 1.5f},     {0x4, 8919 * 32, 9251 * 32, 1.5f},
        {0x4, 8718 * 32 - 1, 9100 * 32, 1.0f}, {0x4, 8919 * 32 + 1, 9100 * 32, 1.0f},
        {0x4, 8800 * 32, 9051 * 32 - 1, 1.0f}, {0x4, 8800 * 32, 9251 * 32 + 1, 1.0f},
        {0x2000, 8800 * 32, 9100 * 32, 1.5f},  {0x2, 8800 * 32, 9100 * 32, 1.0f},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.mode << std::dec << " at " << row.x << ", " << row.z);
        SetUp();
        ui_reset();
        levelno = 16;
        game_mode = row.mode;
        viewZoom = 1.0f;
        chaseCamera.distance = 1000;
        chaseCamera.followed[0] = row.x;
        chaseCamera.followed[2] = row.z;
        update();
        EXPECT_EQ(viewZoom, row.zoom);
    }
    viewZoom = 1.0f;
}

} // namespace

namespace {

// A loaded level header (host byte order) whose player-zone section
// (words 16-17) holds one zone rectangle over (0, 0)-(4096, 4096) of value 150.
std::vector<uint8_t> one_zone_header()
{
    std::vector<uint8_t> h(256, 0);
    auto put32 = [&h](size_t at, uint32_t v) { memcpy(&h[at], &v, sizeof v); };
    auto put16 = [&h](size_t at, int16_t v) { memcpy(&h[at], &v, sizeof v); };
    put32(16 * 4, 200);
    put32(17 * 4, 210);
    put32(18 * 4, 210);
    const int16_t zone[5] = {0, 0, 4096, 4096, 150};
    for (int i = 0; i < 5; i++)
        put16(200 + 2 * i, zone[i]);
    return h;
}

}  // namespace

// The player's zone sets the eye height from the zone and the kind's height
// offset; the camera's working height (which follows that base height each
// frame) must not feed back into it, or the eye climbs every frame and
// wraps in 16 bits.
TEST_F(ChaseCameraTest, PlayerZoneHeightHoldsFrameAfterFrame)
{
    struct Row {
        int32_t x, z;  // whole units
        int16_t heightOffset;
        int16_t base;  // zone value x 32 + offset; -32 + offset outside every zone
    };
    const Row rows[] = {
        {2048, 1000, 0, 4800},
        {2048, 1000, 1000, 5800},
        {2048, 1000, -1000, 3800},
        {5000, 1000, 300, 268},
    };
    std::vector<uint8_t> header = one_zone_header();
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.heightOffset << " x " << row.x);
        chase_camera_reset();
        playerX = row.x * 32;
        playerZ = row.z * 32;
        chaseCamera.heightOffset = row.heightOffset;
        for (int frame = 0; frame < 5; frame++) {
            update_player_zone(header.data());
            EXPECT_EQ(chaseCamera.baseHeight, row.base) << "frame " << frame;
            EXPECT_EQ(chaseCamera.highView, 0);
            chaseCamera.height = chaseCamera.baseHeight;  // the camera's no-lift rule
        }
    }
}

namespace {

// The shake moves the look-at target by ((t mod A) - A/2, (t/100 mod A) -
// A/2, (t/10000 mod A) - A/2) / 32 in its modes; the amplitude becomes
// A - A/6 + 1 each frame it runs. Eye at yaw 90, 1000 out and up.
TEST_F(ChaseCameraTest, TheShakeOffsetsTheTargetInItsModesAndDecays)
{
    const struct {
        uint64_t mode;
        uint8_t frames;
        int32_t strength;
        float dx, dy, dz;  // t = 1234567
        int32_t strengthAfter;
    } rows[] = {
        {0x2, 1, 64, -25, 25, 27, 55},
        {0x4, 1, 64, -25, 25, 27, 55},  // play: the free camera at rest keeps the eye
        {0x100000000000ull, 2, 64, -25, 25, 27, 55},
        {0x2000000000000000ull, 1, 64, -25, 25, 27, 55},
        {0x2, 1, 100, 17, -5, -27, 85},  // 67 - 50, 45 - 50, 23 - 50
        {0x2, 1, 0, 0, 0, 0, 2},         // amplitude at least 1
        {0x2, 0, 64, 0, 0, 0, 64},       // no frames left
        {0x8, 1, 64, 0, 0, 0, 55},       // not a shaking mode: only the decay
    };
    auto run = [this](uint64_t mode, uint8_t frames, int32_t strength, Mtx *camera) {
        SetUp();
        ui_reset();
        game_mode = mode;
        modeFrameCount = 0;
        viewZoom = 1.0f;
        chaseCamera.distance = 1000;
        chaseCamera.baseHeight = 1000;
        chaseCamera.yaw = chaseCamera.targetYaw = 90.0f;
        update();  // the height follows the base
        cameraShake.frames = frames;
        cameraShake.strength = strength;
        frameTimeStamp = 1234567;
        Mtx visibility;
        LookAt lookat;
        update_chase_camera(camera, &lookat, &visibility);
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.mode << std::dec << " A " << row.strength);
        Mtx camera, expected;
        if (row.mode == 0x8) {
            run(row.mode, 0, row.strength, &expected);  // the same frame unshaken
        } else {
            LookAt expected_lookat;
            guLookAtReflect(&expected, &expected_lookat, 44.1875f, 31.25f, 0.0f, row.dx / 32.0f, row.dy / 32.0f,
                            row.dz / 32.0f, 0.0f, 1.0f, 0.0f);
        }
        run(row.mode, row.frames, row.strength, &camera);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ((&camera.m[0][0])[i], (&expected.m[0][0])[i]) << i;
        EXPECT_EQ(cameraShake.frames, row.frames ? row.frames - 1 : 0);
        EXPECT_EQ(cameraShake.strength, row.strengthAfter);
    }
    cameraShake = CameraShake{};
    frameTimeStamp = 0;
}

} // namespace

namespace {

// The look-at target each mode places (world units), seen once the target's
// drift has settled: the camera matrix looks from the eye at it.
TEST_F(ChaseCameraTest, TheTargetByModeSitsAtItsModesPoint)
{
    enum From { kCarrier, kSetPiece, kObject254 };
    const struct {
        const char *what;
        uint64_t mode;
        uint8_t setpiece;
        From from;
        int32_t dy;
    } rows[] = {
        {"intro", 0x1, 0, kObject254, 0},
        {"level entry", 0x800, 0, kObject254, 0},
        {"intro C", 0x1000, 0, kObject254, 0},
        {"intro, set piece", 0x1, 1, kSetPiece, 2000},
        {"intro C, set piece", 0x1000, 1, kSetPiece, 2000},
        {"replay, set piece", 0x40, 1, kSetPiece, 2000},  // cut every frame: the target itself
        {"outcome", 0x200, 0, kCarrier, 0},
        {"replay end", 0x400, 0, kCarrier, 0},
        {"outcome, set piece", 0x200, 1, kSetPiece, 2000},
        {"replay end, set piece", 0x400, 1, kSetPiece, 2000},
    };
    const int32_t followed[3] = {64000, 3200, -32000};
    const int32_t carrierAt[3] = {96000, 6400, 12800};
    const int32_t setpieceAt[3] = {-48000, 960, 160000};
    const int32_t object254At[3] = {32000, -640, 64000};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        modeFrameCount = 0;
        viewZoom = 1.0f;
        game_mode = row.mode;
        levelState.carrierPresent = 1;
        levelState.setpiecePresent = row.setpiece;
        for (int i = 0; i < 3; i++) {
            chaseCamera.followed[i] = followed[i];
            carrier.inst.position[i] = carrierAt[i];
            setpiece.inst.position[i] = setpieceAt[i];
            object254.publishedPoint[i] = object254At[i];
        }
        setpiece.heading = 0;
        update();  // a cut
        modeFrameCount = 10;
        Mtx camera, visibility, expected;
        LookAt lookat, expected_lookat;
        for (int frame = 0; frame < 400; frame++)
            update_chase_camera(&camera, &lookat, &visibility);
        const int32_t *base = row.from == kCarrier ? carrierAt : row.from == kSetPiece ? setpieceAt : object254At;
        if (row.mode == 0x40) {
            float target[3];
            chase_camera_target(target);
            EXPECT_EQ(target[0], static_cast<float>(base[0]) / 32.0f);
            EXPECT_EQ(target[1], static_cast<float>(base[1] + row.dy) / 32.0f);
            EXPECT_EQ(target[2], static_cast<float>(base[2]) / 32.0f);
            continue;
        }
        guLookAtReflect(&expected, &expected_lookat, chaseCamera.smoothedEye[0] / 65536.0f,
                        chaseCamera.smoothedEye[1] / 65536.0f, chaseCamera.smoothedEye[2] / 65536.0f,
                        static_cast<float>(base[0]) / 32.0f, static_cast<float>(base[1] + row.dy) / 32.0f,
                        static_cast<float>(base[2]) / 32.0f, 0.0f, 1.0f, 0.0f);
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR((&camera.m[0][0])[i], (&expected.m[0][0])[i], 2) << i;
    }
    levelState.carrierPresent = 0;
    levelState.setpiecePresent = 0;
    for (int i = 0; i < 3; i++)
        carrier.inst.position[i] = setpiece.inst.position[i] = object254.publishedPoint[i] = 0;
}

} // namespace

namespace {

// The fixed-yaw zones by level (followed point in position units); none in
// modes 0x2 and 0x100000000000.
TEST_F(ChaseCameraTest, TheFixedYawZonesByLevel)
{
    const struct {
        int32_t level;
        uint64_t mode;
        int32_t x, z;
        int32_t locked;
    } rows[] = {
        {4, 0x4, 3623 * 32, 1495 * 32, 1},    // inside the first triangle
        {4, 0x4, 4257 * 32, 1328 * 32, 1},    // inside the second
        {4, 0x4, 3000 * 32, 2284 * 32, 0},
        {4, 0x4, 4900 * 32, 500 * 32, 0},
        {13, 0x4, 272001, 288001, 1}, {13, 0x4, 272000, 288001, 0}, {13, 0x4, 272001, 288000, 0},
        {16, 0x4, 288001, 256001, 1}, {16, 0x4, 288000, 256001, 0}, {16, 0x4, 288001, 256000, 0},
        {59, 0x4, 0, 0, 1}, {59, 0x100, 0, 0, 1},
        {59, 0x2, 0, 0, 0}, {59, 0x100000000000ull, 0, 0, 0}, {13, 0x2, 272001, 288001, 0},
        {1, 0x4, 300000, 300000, 0}, {14, 0x4, 300000, 300000, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << " at " << row.x << ", " << row.z);
        levelno = row.level;
        game_mode = row.mode;
        chaseCamera.followed[0] = row.x;
        chaseCamera.followed[2] = row.z;
        EXPECT_EQ(camera_zone_locks_yaw(), row.locked);
    }
}

} // namespace

namespace {

// A cut puts the eye where it is wanted at once: while modeFrameCount is
// below 2 and in mode 0x100 (no set piece); otherwise the eye moves half-way.
TEST_F(ChaseCameraTest, TheEyeCutsInTheFirstTwoModeFramesAndTheMapView)
{
    const struct {
        uint64_t mode;
        uint32_t frame;
        bool cut;
    } rows[] = {{0x2, 0, true}, {0x2, 1, true}, {0x2, 2, false}, {0x2, 50, false}, {0x100, 50, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.mode << std::dec << " frame " << row.frame);
        SetUp();
        game_mode = row.mode;
        viewZoom = 1.0f;
        levelState.carrierPresent = 1;
        chaseCamera.distance = 1000;
        chaseCamera.followed[0] = 320000;
        modeFrameCount = row.frame;
        update();
        EXPECT_EQ(chaseCamera.smoothedEye[0] == chaseCamera.eye[0], row.cut);
        EXPECT_NE(chaseCamera.eye[0], 0);
        EXPECT_EQ(chaseCamera.cut, 0);  // a cut lasts one frame
    }
    levelState.carrierPresent = 0;
}

// The fixed views look at their owner's point: the level's switch building
// (window 75 and the level's end), the nearest target ahead of the carrier
// (window 73), and in the replay of a find-RDUs level the beacon the pickup
// list holds at the collected count. At yaw 90 the window-75 orbit is
// sqrt(12500000) = 3535.5 out in x and the 2500 polar offset 3535 in x with
// its z of 61 dropped; both 5000 up.
TEST_F(ChaseCameraTest, TheFixedViewsLookAtTheirOwnersPoint)
{
    enum Owner { kSwitch, kAhead, kCourse };
    const struct {
        const char *what;
        uint64_t mode;
        uint32_t kind;
        int16_t window;
        uint16_t entry;
        Owner owner;
        int32_t dx, dy, dz;
        bool looks;  // the target is the owner's point
    } rows[] = {
        {"level done", 0x8, 1, NO_TAZZO_WINDOW, 0, kSwitch, 3535, 5000, 0, true},
        {"window 75 on entry 333", 0x4, 1, 75, 333, kSwitch, 3535, 5000, 0, true},
        {"window 73 on entry 304", 0x4, 1, 73, 304, kAhead, 3535, 5000, 0, true},
        {"replay of kind 0x10", 0x40, 0x10, NO_TAZZO_WINDOW, 0, kCourse, 0, 2000, 0, false},
        {"replay of kind 0x40", 0x40, 0x40, NO_TAZZO_WINDOW, 0, kCourse, 0, 2000, 0, false},
    };
    // Beacons 0-2; picked up 2 then 0: entries 0, 1 hold 2 and 2, 0 (the
    // collected count 1 reads entry 1: beacon 0).
    Beacon list[3] = {};
    const int16_t places[3][3] = {{1500, 40, 2500}, {100, 10, 200}, {700, 30, 900}};
    for (int i = 0; i < 3; i++) {
        list[i].x = places[i][0];
        list[i].y = places[i][1];
        list[i].z = places[i][2];
    }
    int16_t order[4] = {2, 0, 0, 0};
    const int32_t switchAt[3] = {1000 * 32, 50 * 32, 2000 * 32};
    const int32_t aheadAt[3] = {96000, 3200, 128000};
    const int32_t courseAt[3] = {1500 * 32, 40 * 32, 2500 * 32};
    const int32_t followed[3] = {64000, 3200, -32000};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        tazzo_reset();
        beacons_reset();
        modeFrameCount = 0;
        viewZoom = 1.0f;
        game_mode = row.mode;
        levelKind = row.kind;
        chaseCamera.yaw = chaseCamera.targetYaw = 90.0f;
        for (int i = 0; i < 3; i++)
            chaseCamera.followed[i] = followed[i];
        buildingCounters.switchPosition[0] = 1000;
        buildingCounters.switchPosition[1] = 50;
        buildingCounters.switchPosition[2] = 2000;
        buildingCounters.aheadX = aheadAt[0];
        buildingCounters.aheadY = aheadAt[1];
        buildingCounters.aheadZ = aheadAt[2];
        beacons.list = list;
        beacons.pickups = order;
        beacons.pickupLength = 2;
        beaconCount = 3;
        levelStatusNew.rt = 1;
        if (row.window != NO_TAZZO_WINDOW) {
            currentTazzoWindow = row.window;
            tazzoState = TAZZO_WAITING;
            tazzoWindows[row.window].currentEntry = row.entry;
        }
        update();
        const int32_t *p = row.owner == kSwitch ? switchAt : row.owner == kAhead ? aheadAt : courseAt;
        EXPECT_EQ(chaseCamera.eye[0], (p[0] + row.dx) * 2048);
        EXPECT_EQ(chaseCamera.eye[1], (p[1] + row.dy) * 2048);
        EXPECT_EQ(chaseCamera.eye[2], (p[2] + row.dz) * 2048);
        if (row.looks) {
            float target[3];
            chase_camera_target(target);
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(target[i], static_cast<float>(p[i]) / 32.0f) << i;
        }
    }
    tazzo_reset();
    beacons_reset();
    levelStatusNew.rt = 0;
    buildingCounters = {};
    levelKind = 0;
}

// The course point follows the collected count along the pickup list and
// keeps the latest entry once the count passes it; no beacons, the origin.
TEST_F(ChaseCameraTest, TheCoursePointWalksThePickupList)
{
    // Three beacons placed (a fourth record past the count is not one); the
    // list's entries 5 and 6 name beacons 3 and -1, which are not placed.
    Beacon list[4] = {};
    for (int i = 0; i < 4; i++)
        list[i].x = list[i].y = list[i].z = static_cast<int16_t>(100 * (i + 1));
    int16_t order[7] = {1, 2, 0, 0, 0, 3, -1};  // picked up 1, 2, 0
    const struct {
        uint16_t collected;
        int32_t length;
        float x;  // and y and z
    } rows[] = {{0, 3, 200.0f}, {1, 3, 300.0f}, {2, 3, 100.0f}, {3, 3, 100.0f}, {40, 3, 100.0f},
                {5, 6, 0.0f},   {6, 6, 0.0f}};
    beacons_reset();
    float out[3] = {1, 1, 1};
    beacon_course_point(out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    beacons.list = list;
    beacons.pickups = order;
    beaconCount = 3;
    for (const auto &row : rows) {
        levelStatusNew.rt = row.collected;
        beacons.pickupLength = row.length;
        out[0] = out[1] = out[2] = 1.0f;
        beacon_course_point(out);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out[i], row.x) << row.collected << " axis " << i;
    }
    beacons_reset();
    levelStatusNew.rt = 0;
}

// Before a vehicle is entered the start view of the level's start kind sets
// the distance and the height offset, and its third value is the target's
// height above the followed point (world units: / 32).
TEST_F(ChaseCameraTest, TheStartViewHoldsUntilAVehicleIsEntered)
{
    const struct {
        uint8_t startKind;
        int16_t distance, heightOffset;
        int32_t targetRise;
    } rows[] = {
        {0, 3400, 0, 0},     {1, 3400, 300, 0},    {2, 4200, 3000, 2000}, {6, 6000, 9000, 5000},
        {9, 3400, 600, 1000}, {16, 2000, -1000, 600}, {18, 3000, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.startKind));
        SetUp();
        vehicleEntered = 0;
        modeFrameCount = 0;
        viewZoom = 1.0f;
        levelState.startDiggerKind = row.startKind;
        chaseCamera.followed[1] = 3200;
        update();
        EXPECT_EQ(chaseCamera.distance, row.distance);
        EXPECT_EQ(chaseCamera.heightOffset, row.heightOffset);
        float target[3];
        chase_camera_target(target);
        EXPECT_EQ(target[1], (3200.0f + static_cast<float>(row.targetRise)) / 32.0f);
    }
    // Once entered, the kind's own values stay.
    SetUp();
    levelState.startDiggerKind = 6;
    chaseCamera.distance = 1234;
    update();
    EXPECT_EQ(chaseCamera.distance, 1234);
    vehicleEntered = 0;
    levelState.startDiggerKind = 0;
}

// The objectives' per-level camera values: the fixed eye of four levels
// (whole units x 65536) and the pull-back of the level table's rows.
TEST_F(ChaseCameraTest, TheLevelsCameraValuesComeFromItsRow)
{
    const struct {
        int32_t level;
        uint8_t area;
        int32_t eye[3];
        uint8_t lift;
        uint32_t maximum;
        uint16_t step;
        int32_t radius;
    } rows[] = {
        {39, 1, {2061, 180, 4118}, 0, 0, 0, 0},  {24, 1, {1687, 200, 639}, 0, 0, 0, 0},
        {51, 1, {1793, 245, 2261}, 0, 0, 0, 0},  {41, 1, {2250, 200, 1700}, 0, 0, 0, 0},
        {2, 0, {0, 0, 0}, 1, 20000, 350, 6400},  {9, 0, {0, 0, 0}, 1, 13600, 350, 6400},
        {11, 0, {0, 0, 0}, 1, 8800, 350, 3200},  {17, 0, {0, 0, 0}, 1, 8000, 350, 6400},
        {53, 0, {0, 0, 0}, 1, 20000, 350, 6400}, {1, 0, {0, 0, 0}, 0, 0, 0, 0},
        {40, 0, {0, 0, 0}, 0, 0, 0, 0},          {42, 0, {0, 0, 0}, 0, 0, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        chase_camera_reset();
        set_level_camera(39);  // the previous level's values do not stay
        set_level_camera(2);
        set_level_camera(row.level);
        EXPECT_EQ(chaseCamera.objectiveArea, row.area);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(chaseCamera.areaEye[i], row.eye[i] * 65536) << i;
        EXPECT_EQ(chaseCamera.liftEnabled, row.lift);
        EXPECT_EQ(chaseCamera.liftMaximum, row.maximum);
        EXPECT_EQ(chaseCamera.liftStep, row.step);
        EXPECT_EQ(chaseCamera.liftRadius, row.radius);
    }
}

// On a fixed-eye level the chase's eye is the area eye, wherever the
// followed point is.
TEST_F(ChaseCameraTest, AFixedEyeLevelKeepsTheAreaEye)
{
    set_level_camera(24);
    modeFrameCount = 0;
    viewZoom = 1.0f;
    chaseCamera.followed[0] = 50000;
    update();
    EXPECT_EQ(chaseCamera.eye[0], 1687 * 65536);
    EXPECT_EQ(chaseCamera.eye[1], 200 * 65536);
    EXPECT_EQ(chaseCamera.eye[2], 639 * 65536);
}

} // namespace

namespace {

// Each driven kind's row: full ahead the lead climbs by d to the last step at
// or below max; full astern it falls by d to the first step at or below min;
// the look-ahead along +z is e x lead truncated; the target sits the kind's
// height offset above the followed point; the followed heading moves b a
// frame.
TEST_F(ChaseCameraTest, EachKindsRowBoundsLeadStepFactorOffsetAndHeadingStep)
{
    const struct {
        int32_t kind;
        float forwardLead;
        int32_t forwardLook;
        float backwardLead;
        int32_t backwardLook;
        float offset;
        float b;
    } rows[] = {
        {0, 85.0f, 1700, -25.0f, -500, 0, 15},         {1, 204.75f, 2252, -165.0f, -1815, 0, 30},
        {2, 144.75f, 1592, -85.5f, -940, 2000, 30},    {3, 234.0f, 1638, -165.0f, -1155, 0, 30},
        {4, 234.75f, 2112, -165.0f, -1485, 0, 30},     {5, 204.75f, 1842, -105.0f, -945, 0, 30},
        {6, 0.0f, 0, 0.0f, 0, 5000, 30},               {7, 234.75f, 2582, -165.0f, -1815, 0, 30},
        {8, 333.0f, 2331, -165.0f, -1155, 0, 30},      {9, 135.0f, 1485, -85.5f, -940, 1000, 30},
        {10, 244.5f, 2200, -135.0f, -1215, 0, 30},     {11, 234.75f, 2582, -165.0f, -1815, 0, 30},
        {13, 324.0f, 2268, -165.0f, -1155, 0, 30},     {14, 315.0f, 2205, -165.0f, -1155, 0, 30},
        {15, 303.0f, 2121, -165.0f, -1155, 0, 30},     {16, 144.75f, 289, -85.5f, -171, 600, 30},
        {17, 234.75f, 2582, -165.0f, -1815, 0, 30},    {18, 234.75f, 2582, -165.0f, -1815, 0, 30},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        const struct {
            int16_t speed;
            float lead;
            int32_t look;
        } ways[] = {{1000, row.forwardLead, row.forwardLook}, {-1000, row.backwardLead, row.backwardLook}};
        for (const auto &way : ways) {
            SetUp();
            vehicleEntered = 1;
            currentDigger = static_cast<uint8_t>(row.kind);
            viewZoom = 1.0f;
            chaseCamera.speed = way.speed;
            holdA = way.speed > 0;
            holdB = way.speed < 0;
            for (int frame = 0; frame < 600; frame++)
                update();
            EXPECT_EQ(chaseCamera.speedLead, way.lead);
            EXPECT_EQ(chaseCamera.eye[2] / 2048, way.look);
            float target[3];
            chase_camera_target(target);
            EXPECT_EQ(target[1] * 32, row.offset);  // the target is kept in world units
            holdA = holdB = 0;
            TearDown();
        }
        SetUp();
        vehicleEntered = 1;
        currentDigger = static_cast<uint8_t>(row.kind);
        chaseCamera.heading = 1000;
        update();
        EXPECT_EQ(chaseCamera.followedHeading, row.b);
        TearDown();
    }
}

// The look-ahead is worked out within the heading's quadrant: at 1536 (135
// degrees) kind 1's full lead of 204.75 x 11 lies 1592 along +x and -z.
TEST_F(ChaseCameraTest, TheLookAheadTurnsWithTheFollowedHeading)
{
    const struct {
        int16_t heading;
        int32_t x, z;
    } rows[] = {{1536, 1592, -1592}, {1024, 2252, 0}, {2048, 0, -2252}, {3072, -2252, 0}, {512, 1592, 1592}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.heading);
        SetUp();
        vehicleEntered = 1;
        currentDigger = 1;
        viewZoom = 1.0f;
        chaseCamera.speed = 1000;
        chaseCamera.heading = row.heading;
        chaseCamera.followedHeading = row.heading;
        holdA = 1;
        for (int frame = 0; frame < 600; frame++)
            update();
        EXPECT_EQ(chaseCamera.eye[0] / 2048, row.x);
        EXPECT_EQ(chaseCamera.eye[2] / 2048, row.z);
        holdA = 0;
        TearDown();
    }
}

TEST_F(ChaseCameraTest, TheLevelObjectSubjectsHaveNoSpeedRoomAndTheirLeadStep)
{
    // The set piece, object 254 and the carrier have speed bounds (0, 0) and
    // lead step 0.75: a standing lead of 100 falls by 10 x 0.75 a frame.
    const struct {
        const char *what;
        uint64_t mode;
        uint8_t setpiece;
    } rows[] = {
        {"set piece in the map view", 0x100, 1},
        {"set piece in the intro", 0x1, 1},
        {"object 254 in the intro", 0x1, 0},
        {"carrier in the map view", 0x100, 0},
        {"carrier in the outcome", 0x200, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        viewZoom = 1.0f;
        levelState.setpiecePresent = row.setpiece;
        game_mode = row.mode;
        chaseCamera.speed = 0;
        chaseCamera.speedLead = 100.0f;
        update();
        EXPECT_EQ(chaseCamera.speedLead, 92.5f) << row.what;
        update();
        EXPECT_EQ(chaseCamera.speedLead, 85.0f) << row.what;
        levelState.setpiecePresent = 0;
        TearDown();
    }
}

} // namespace

// The level's set-up starts the camera 3000 above the followed point, whatever
// the last level left: a lifting level's eye sinks from there by its step to
// the base height; a level without the lift holds its base from the first
// frame's end.
TEST_F(ChaseCameraTest, TheLevelStartPutsTheEye3000AboveAndALiftingLevelSinksFromThere)
{
    const struct {
        uint8_t lift;
        int32_t firstEye;     // height of the first frame's eye
        int32_t heightAfter;  // after the first frame
        int32_t secondEye;
    } rows[] = {
        {1, 3000, 2650, 2650},
        {0, 3000, 1200, 1200},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.lift));
        SetUp();
        game_mode = 0x2;
        viewZoom = 1.0f;
        chaseCamera.height = 9100;  // the last level's lifted eye
        chaseCamera.speed = 77;
        chaseCamera.followed[0] = 5100;
        chaseCamera.followed[1] = 700;
        chaseCamera.followed[2] = -2300;
        reset_chase_camera();  // initlevel's start values
        EXPECT_EQ(chaseCamera.followed[0], 0);
        EXPECT_EQ(chaseCamera.followed[1], 0);
        EXPECT_EQ(chaseCamera.followed[2], 0);
        EXPECT_EQ(chaseCamera.speed, 0);
        chaseCamera.distance = 1000;
        chaseCamera.baseHeight = 1200;
        chaseCamera.liftEnabled = row.lift;
        chaseCamera.liftStep = 350;
        chaseCamera.liftMaximum = 20000;
        chaseCamera.liftRadius = 10;
        modeFrameCount = 0;
        update();
        EXPECT_EQ(chaseCamera.eye[1], row.firstEye * 2048);
        EXPECT_EQ(chaseCamera.height, row.heightAfter);
        update();
        EXPECT_EQ(chaseCamera.eye[1], row.secondEye * 2048);
    }
}
