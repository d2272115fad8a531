// The chase camera's turns, heading follow, look-ahead and orbit offset,
// driven directly with the controller's button bytes set by hand.
#include "src/chase_camera.h"

#include "port/sdk/gu.h"
#include "src/carrier.h"
#include "src/controller.h"
#include "src/setpiece.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/frontend/frontend.h"
#include "src/game_seams.h"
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

std::vector<std::string> calls;

void record_call(const char *name)
{
    calls.push_back(name);
}

class ChaseCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        level_frame_reset();
        controller_reset();
        clear_vehicle_flags();
        chase_camera_reset();
        utils2_reset();  // no camera spline left running by another test
        calls.clear();
        gameSeamTrace = record_call;
        game_mode = 0x4;
        levelno = 1;
        modeFrameCount = 10;
        rig.start();
    }
    void TearDown() override
    {
        gameSeamTrace = nullptr;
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
    } rows[] = {{4090, 10, 10}, {10, 4090, 4090}, {100, 10, 70}, {0, 2000, 30}, {4000, 40, 4030}, {60, 4000, 30}};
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

TEST_F(ChaseCameraTest, PolarOffset)
{
    const struct {
        int32_t distance;
        float yaw;
        int32_t x, z;
    } rows[] = {{1000, 0, 0, 1414}, {1000, 90, 1414, 0}, {1000, 180, 0, -1414}, {1000, 270, -1414, 0},
                {3000, 300, -3674, 2121}, {0, 30, 0, 0}};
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
