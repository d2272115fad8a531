// The controller's frame processing driven by a pad set by hand (no read is
// pending, so read_controller takes padData as it stands), and the stick
// steering against a float transcription of its rule.
#include "src/controller.h"
#include "src/thrust_walker.h"

#include "src/chase_camera.h"
#include "src/frontend/frontend.h"
#include "src/recording.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"
#include "port/host/replay.h"
#include "port/host/si.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// These are bits of the 16-bit buttons word, so held buttons combine with OR: A with START is
// 0x9000.
constexpr uint16_t kA = 0x8000, kB = 0x4000, kStart = 0x1000, kDLeft = 0x0200, kDRight = 0x0100;

// The controller works on globals, so each test starts from the resets in SetUp, sets the inputs
// it needs and reads the globals back. Tests driven by a table call SetUp again by hand for each
// row when the rows must not influence one another; tests about presses across frames leave it out
// between rows, because they need the previous frame's state.
class ControllerFrame : public ::testing::Test {
protected:
    // currentDigger, paused, levelno and the thrust walker are not set or reset by name here, so a
    // test that changes them sets them for each row or puts them back itself.
    void SetUp() override
    {
        controller_reset();
        master_switch_reset();
        level_frame_reset();
        frontend_reset();
        // Assigning a fresh camera drops any yaw and speed set before, so a test has to set them
        // after SetUp, not before it.
        chaseCamera = ChaseCamera{};
        recording_reset();
        tazzo_reset();
    }
    // Frames in the play modes write into demoRecording, so the recording is reset on the way out
    // as well, not only before the next test of this fixture.
    void TearDown() override { recording_reset(); }

    // One frame of mode `mode` at frame f with the pad as given.
    void frame(uint64_t mode, uint32_t f, uint16_t buttons, int8_t x = 0, int8_t y = 0)
    {
        // Both frame counters get the same number, so f = 0 is the first frame of the mode and of
        // the level at once. Tests that don't want first-frame behaviour start at 10.
        game_mode = mode;
        modeFrameCount = f;
        levelFrameCount = f;
        padData = ControllerPad{buttons, x, y, 0};
        read_controller();
    }

    // Writes the whole 32-bit word of method bits, one bit per vehicle kind, so kind 3 gives 0x8
    // and any bit set before is lost. The kind must lie in 0 to 31, since a larger shift of a
    // 32-bit value is undefined. memcpy avoids reading the player's bytes through a pointer of
    // another type.
    static void set_method_bit(int kind)
    {
        uint32_t word = 1u << kind;
        memcpy(&players[0][240], &word, sizeof word);
    }
};

TEST_F(ControllerFrame, AHeldAcrossAModeChangeGivesNoPressUntilReleased)
{
    // Frames 0-6 hold A, 7 releases it, 8 presses it again.
    const struct {
        uint32_t frame;
        uint16_t held;
        bool press;
    } rows[] = {{0, kA | kB | kStart, false}, {1, kA | kB | kStart, false}, {2, kA, false}, {3, kA, false},
                {4, kA, false}, {5, kA, false}, {6, kA, false}, {7, 0, false}, {8, kA, true}};
    // No SetUp between the rows: each frame's press depends on the buttons the frame before left
    // behind.
    for (const auto &row : rows) {
        frame(0x10, row.frame, row.held);
        // A press is a bit set in this frame and clear in the last. In frame 8 the last word is 0
        // after the release in frame 7, so A counts; in frames 1 to 6 it must not.
        uint16_t pressed = padButtons & ~padButtonsLast;
        EXPECT_EQ((pressed & kA) != 0, row.press) << "frame " << row.frame;
        // B and START are down from frame 0 and let go in frame 2, so neither may ever show up as
        // a press.
        EXPECT_EQ(pressed & (kB | kStart), 0) << "frame " << row.frame;
    }
}

// A mode reset clears what the last frames left: the buttons, the button
// bytes, and the raw and final sticks with their previous copies.
TEST_F(ControllerFrame, AResetClearsTheFramesButtonsAndSticks)
{
    // With bit 3 set and kind 3 driving, the frames run on method 1, which makes the later check
    // that controlMethod is 0 mean something.
    set_method_bit(3);
    currentDigger = 3;
    frame(0x4, 10, 0x8008, 60, -70);
    // Two frames are needed to fill the previous copies: after this one the last stick x holds the
    // first frame's 60. 0x8008 is A with C-up, so the bytes of both are in use.
    frame(0x4, 11, 0x8008, 61, -71);
    // Stops the test if the previous copy was never filled, as the zero checks below would then
    // pass without proving a reset.
    ASSERT_EQ(padStickXLast, 60);
    reset_controller_state();
    const int values[] = {padButtons,    padButtonsLast, holdA,         holdCUp,       lastCUp,
                          rawStickX,     rawStickY,      rawStickXLast, rawStickYLast, padStickX,
                          padStickY,     padStickXLast,  padStickYLast, controlMethod, padData.button,
                          padData.stick_x, padData.stick_y};
    for (size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(values[i], 0) << i;
}

// Each button of the final word sets its own byte and no other; Z or B
// follows either.
TEST_F(ControllerFrame, EachButtonSetsItsOwnByte)
{
    // This list and the bits below run in parallel: entry k of one belongs to entry k of the
    // other, so both must be changed together.
    uint8_t *const bytes[] = {&holdA,     &holdB,      &holdZ,  &holdStart, &holdL,     &holdR,     &holdDUp,
                              &holdDDown, &holdDLeft, &holdDRight, &holdCUp, &holdCDown, &holdCLeft, &holdCRight};
    const uint16_t bits[] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0020, 0x0010, 0x0800,
                             0x0400, 0x0200, 0x0100, 0x0008, 0x0004, 0x0002, 0x0001};
    for (size_t i = 0; i < std::size(bits); i++) {
        SCOPED_TRACE(testing::Message() << std::hex << bits[i]);
        // Mode 0x10 runs no control method, which could otherwise add or remove buttons and blur
        // which byte came from which bit.
        frame(0x10, 10, bits[i]);
        for (size_t k = 0; k < std::size(bytes); k++)
            EXPECT_EQ(*bytes[k], k == i ? 1 : 0) << "byte " << k;
        EXPECT_EQ(holdZOrB, bits[i] == 0x2000 || bits[i] == 0x4000 ? 1 : 0);
    }
}

TEST_F(ControllerFrame, ControlMethodsShapeTheStickAndButtons)
{
    struct Row {
        const char *what;
        // Kept apart from the digger so that a row can set the bit of a kind that isn't driving:
        // bit 4 with kind 3 must leave method 0 in force.
        int method_kind;  // kind whose method bit is set, -1 none
        uint8_t digger;
        uint16_t buttons;
        int8_t x, y;
        int8_t out_x, out_y;
        uint8_t a, b, d_left, d_right, method;
    };
    // After the kind, digger and buttons come the stick in, the stick out, then the A, B, D-left
    // and D-right bytes and the method. On method 1 a button is added only beyond 50 units: 51
    // adds D-right and 50 does not. A deflection of 5 becomes 0 and 120 is cut to 80. On method 0
    // kind 3 ignores the stick's y and takes +80 from A or -80 from B.
    const Row rows[] = {
        {"method 0, kind 3, full forward: speed from A and B only", -1, 3, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0},
        {"method 0, kind 3, A held: y +80", -1, 3, kA, 0, 0, 0, 80, 1, 0, 0, 0, 0},
        {"method 0, kind 3, B held: y -80 keeps B", -1, 3, kB, 0, 0, 0, -80, 0, 1, 0, 0, 0},
        {"method 1, kind 3, y 60 adds A", 3, 3, 0, 0, 60, 0, 60, 1, 0, 0, 0, 1},
        {"method 1, kind 3, y 5 is dead", 3, 3, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1},
        {"method 1, kind 3, y -51 adds B", 3, 3, 0, 0, -51, 0, -51, 0, 1, 0, 0, 1},
        {"method 1, kind 3, y -50 adds nothing", 3, 3, 0, 0, -50, 0, -50, 0, 0, 0, 0, 1},
        {"method 1, kind 3, x -51 adds D-left", 3, 3, 0, -51, 0, -51, 0, 0, 0, 1, 0, 1},
        {"method 1, kind 3, x 120 clamps to 80, D-right", 3, 3, 0, 120, 0, 80, 0, 0, 0, 0, 1, 1},
        {"method 1, kind 3, D-right held: x +80", 3, 3, kDRight, 0, 0, 80, 0, 0, 0, 0, 1, 1},
        {"method 1, kind 3, D-left held: x -80", 3, 3, kDLeft, 0, 0, -80, 0, 0, 0, 1, 0, 1},
        {"method 1, kind 9 only clamps", 9, 9, 0, 9, 70, 0, 70, 0, 0, 0, 0, 1},
        {"method 1 bit of another kind leaves kind 3 on method 0", 4, 3, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0},
        {"method 0, kind 1 does not steer by stick", -1, 1, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0},
        {"method 1, kind 3, x 50 adds nothing", 3, 3, 0, 50, 0, 50, 0, 0, 0, 0, 0, 1},
        {"method 1, kind 3, x 51 adds D-right", 3, 3, 0, 51, 0, 51, 0, 0, 0, 0, 1, 1},
        {"method 1, kind 3, x -50 adds nothing", 3, 3, 0, -50, 0, -50, 0, 0, 0, 0, 0, 1},
        {"method 1, kind 3, y 50 adds nothing", 3, 3, 0, 0, 50, 0, 50, 0, 0, 0, 0, 1},
        {"method 1, kind 3, y 51 adds A", 3, 3, 0, 0, 51, 0, 51, 1, 0, 0, 0, 1},
    };
    for (const Row &row : rows) {
        SetUp();
        if (row.method_kind >= 0)
            set_method_bit(row.method_kind);
        currentDigger = row.digger;
        turnInPlace = exactHeadingMode = 1; // neither survives a frame of these
        frame(0x4, 10, row.buttons, row.x, row.y);
        EXPECT_EQ(turnInPlace, 0) << row.what;
        EXPECT_EQ(exactHeadingMode, 0) << row.what;
        EXPECT_EQ(padStickX, row.out_x) << row.what;
        EXPECT_EQ(padStickY, row.out_y) << row.what;
        EXPECT_EQ(holdA, row.a) << row.what;
        EXPECT_EQ(holdB, row.b) << row.what;
        EXPECT_EQ(holdDLeft, row.d_left) << row.what;
        EXPECT_EQ(holdDRight, row.d_right) << row.what;
        EXPECT_EQ(controlMethod, row.method) << row.what;
    }
}

TEST_F(ControllerFrame, ModesWithoutMethodsLeaveThePadAndModeZeroClearsIt)
{
    // In a level, kind 3 on method 0 would drop the stick's y, so the 80 that survives below shows
    // that no method ran.
    currentDigger = 3;
    frame(0x10, 10, kA, 0, 80);  // title: no method processing
    EXPECT_EQ(padStickY, 80);
    EXPECT_EQ(holdA, 1);
    frame(0x8, 11, kA, 30, 80);  // bit 3: the pad is zeroed
    EXPECT_EQ(padStickY, 0);
    EXPECT_EQ(padStickX, 0);
    EXPECT_EQ(holdA, 0);
    frame(0x2, 12, 0, 0, 80);    // the attract demo: method 0 whatever the record says
    EXPECT_EQ(controlMethod, 0);
}

TEST_F(ControllerFrame, BHeldAfterAnUnpauseIsIgnoredUntilReleased)
{
    // Set by hand in place of a real unpause. Only a frame without B clears it, so B held on from
    // the pause menu has no effect until it is let go and pressed again.
    bHoldOffLatch = 1;
    frame(0x10, 10, kB);
    // The latch holds back the byte only; the buttons word still reports B, so code reading the
    // word sees it held.
    EXPECT_EQ(holdB, 0);
    EXPECT_TRUE(padButtons & kB) << "the buttons word keeps B";
    EXPECT_EQ(bHoldOffLatch, 1u);
    frame(0x10, 11, 0);
    EXPECT_EQ(bHoldOffLatch, 0u);
    frame(0x10, 12, kB);
    EXPECT_EQ(holdB, 1);
}

TEST_F(ControllerFrame, LevelFirstFrameReadsAZeroPad)
{
    frame(0x4, 0, kA, 40, 40);
    EXPECT_EQ(holdA, 0);
    EXPECT_EQ(padStickX, 0);
    EXPECT_EQ(padButtons, 0);
}

// Demo input as the demo file holds it: one frame an entry (count 0),
// buttons high byte first; the playback's last index is the last entry.
std::vector<DemoEntry> demoEntries;

// The entries stay in a variable outside the function because demoPlayback keeps a pointer into
// them while later frames play. Calling this again replaces the script and invalidates that
// pointer, so the playback is set up anew each time.
void play_script(const std::vector<ControllerPad> &script)
{
    demoEntries.clear();
    for (const ControllerPad &pad : script)
        demoEntries.push_back(DemoEntry{{static_cast<uint8_t>(pad.button >> 8), static_cast<uint8_t>(pad.button)},
                                        0, pad.stick_x, pad.stick_y});
    demoPlayback = DemoPlayback{};
    // Taken only after the last push_back, since growing the vector can move its storage.
    demoPlayback.entries = demoEntries.data();
    // Holds the index of the last entry, not the number of entries: a script of three gives 2. An
    // empty script would give -1.
    demoPlayback.count = static_cast<int32_t>(demoEntries.size()) - 1;
}

// Through the real playback: in a sequence (mode bit 44) a demo vehicle
// other than kind 9 drives a lone A as B and a lone B as A.
TEST_F(ControllerFrame, DemoMarkersSwitchMethodWithoutAFrame)
{
    // A marker is used up in the same frame as the input after it. In the first row position 2
    // counts the 0x80 marker and the A entry, the marker picks method 1 and the lone A comes out
    // as B. In the second row 0x80 and then 0x40 are read, so method 0 stands, and B comes out as
    // A at position 3.
    const struct {
        const char *what;
        std::vector<ControllerPad> script;
        int frames;  // demo frames taken
        uint8_t method;
        uint16_t buttons;
    } rows[] = {
        {"a 0x80 marker then a frame of A", {{0x80, 0, 0, 0}, {kA, 0, 0, 0}, {0, 0, 0, 0}}, 2, 1, kB},
        {"two markers, the last wins", {{0x80, 0, 0, 0}, {0x40, 0, 0, 0}, {kB, 0, 0, 0}, {0, 0, 0, 0}}, 3, 0, kA},
        {"a playback ending on a marker returns", {{0x80, 0, 0, 0}}, 1, 1, 0},
        {"C-up is taken out of the demo's buttons", {{kA | 0x8, 0, 0, 0}, {0, 0, 0, 0}}, 1, 0, kB},
        {"C-right and R are input, not markers", {{0x11, 0, 0, 0}, {0, 0, 0, 0}}, 1, 0, 0x11},
        {"A and B together stay", {{kA | kB, 0, 0, 0}, {0, 0, 0, 0}}, 1, 0, kA | kB},
    };
    for (const auto &row : rows) {
        SetUp();
        play_script(row.script);
        // The pad goes in empty, so the buttons found in padData afterwards were put there by the
        // playback.
        frame(0x100000000000ull, 10, 0);  // bit 44: the sequences' demo input
        EXPECT_EQ(demoPlayback.position, row.frames) << row.what;
        EXPECT_EQ(demoControlMethod, row.method) << row.what;
        EXPECT_EQ(padData.button, row.buttons) << row.what;
    }
}

TEST_F(ControllerFrame, ReplayModesTakeTheDemosMethod)
{
    play_script({{0x80, 0, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 0}});
    currentDigger = 3;
    frame(0x40, 10, 0);
    EXPECT_EQ(demoPlayback.position, 2);
    // This test sets no method bit for kind 3, so the 1 comes from the demo's 0x80 marker and not
    // from the player's own setting.
    EXPECT_EQ(controlMethod, 1);
    EXPECT_EQ(holdA, 1) << "method 1 turns the demo's y 60 into A";
}

// Heading is a 12-bit value, 4096 to the turn, while the difference counts 65536 to the turn, so
// one heading step is 16 difference units. Heading h faces 32752 - 16h, and a positive difference
// means the wish lies to the right.
struct SteerRow {
    const char *what;
    int8_t x, y;
    uint16_t heading;
    int16_t turn, speed;
    float yaw;
    // Decides whether a wish straight behind may lock: with the player's speed at 0 in both rows,
    // 39 locks and 40 turns as usual.
    int16_t camera_speed;
    // The outgoing x is the turn command, 0 or 80 either way, and the outgoing y is the length of
    // the push. A push of (-6, -8) gives y 10, which is still too short to steer; 11 is enough.
    int8_t out_x, out_y;
    uint8_t lock, snap;
    int16_t difference;
    uint16_t target;
};

// Expected values from a float32 transcription of the steering rule with the
// arcsine tables of the fixed-point maths.
const SteerRow kSteerRows[] = {
    {"a 10-unit push to the right steers nothing", 10, 0, 0, 2, 0, 180, 0, 0, 10, 0, 0, 0, 0},
    {"a 10-unit push forward", 0, 10, 0, 2, 0, 180, 0, 0, 10, 0, 0, 0, 0},
    {"a 10-unit push back and left", -6, -8, 0, 2, 0, 180, 0, 0, 10, 0, 0, 0, 0},
    {"an 11-unit push to the right steers right", 11, 0, 0, 2, 0, 180, 0, 80, 11, 0, 0, 16400, 0},
    {"straight behind at a standstill locks", 0, -80, 0, 2, 0, 180, 0, 0, 80, 1, 0, -32753, 0},
    {"straight behind at speed turns left", 0, -80, 0, 2, 100, 180, 100, -80, 80, 0, 0, -32753, 0},
    {"behind, camera speed 39: locks", 0, -80, 0, 2, 0, 180, 39, 0, 80, 1, 0, -32753, 0},
    {"behind, camera speed 40: turns left", 0, -80, 0, 2, 0, 180, 40, -80, 80, 0, 0, -32753, 0},
    {"a negative turn rate turns the other way", 0, -80, 0, -2, 100, 180, 100, 80, 80, 0, 0, -32753, 0},
    {"forward within the turn rate snaps", 0, 80, 0, 2, 0, 180, 0, 0, 80, 0, 1, 17, 4095},
    {"right of the heading", 80, 0, 0, 2, 0, 180, 0, 80, 80, 0, 0, 16400, 0},
    {"left of the heading", -80, 0, 0, 2, 0, 180, 0, -80, 80, 0, 0, -16368, 0},
    {"the camera's yaw turns the wish", 0, 80, 0, 2, 0, 135, 0, 80, 80, 0, 0, 8209, 0},
};

TEST_F(ControllerFrame, SteeringByStick)
{
    for (const SteerRow &row : kSteerRows) {
        SetUp();
        publishedHeading = row.heading;
        publishedTurnRate = row.turn;
        playerSpeed = row.speed;
        chaseCamera.yaw = row.yaw;
        chaseCamera.speed = row.camera_speed;
        // steer_by_stick overwrites both values with its result, so it gets copies and the table
        // keeps the input.
        int8_t x = row.x, y = row.y;
        steer_by_stick(&x, &y);
        EXPECT_EQ(x, row.out_x) << row.what;
        EXPECT_EQ(y, row.out_y) << row.what;
        EXPECT_EQ(turnInPlace, row.lock) << row.what;
        EXPECT_EQ(exactHeadingMode, row.snap) << row.what;
        EXPECT_EQ(headingDifference, row.difference) << row.what;
        // The exact heading counts only while the snap flag is set; the 0 in the other rows is a
        // filler and isn't compared.
        if (row.snap) {
            EXPECT_EQ(exactHeading, row.target) << row.what;
        }
    }
}

// A stick pointing where the vehicle already heads (the camera's yaw chosen
// so that the wish equals the facing, or the facing a turn later) snaps:
// the target is the vehicle's own 12-bit heading, never a value past 4095.
TEST_F(ControllerFrame, TheSnapTargetIsTheVehiclesOwnHeading)
{
    // Heading 1000 faces 32752 - 16000 = 16752. A push to the left is 16384 at yaw 180, and a yaw
    // 2.021 degrees lower adds 368, which gives the same 16752.
    const struct {
        uint16_t heading;
        int8_t x, y;
        float yaw;
    } rows[] = {
        {0, 0, 80, 180.088f},   {4095, 0, 80, 180.0f},  {1000, -80, 0, 177.979f},
        {3000, -80, 0, 353.76f}, {2500, 0, -80, 219.814f}, {2047, 80, 0, 90.0f},
    };
    for (const auto &r : rows) {
        SetUp();
        publishedHeading = r.heading;
        publishedTurnRate = 2;
        chaseCamera.yaw = r.yaw;
        int8_t x = r.x, y = r.y;
        steer_by_stick(&x, &y);
        ASSERT_EQ(exactHeadingMode, 1) << r.heading;
        EXPECT_EQ(x, 0) << r.heading;
        EXPECT_LT(exactHeading, 4096) << r.heading;
        // Headings wrap at 4096, so the distance is taken the short way round: a target of 4095
        // for heading 0 is 4095 apart by subtraction but only 1 on the circle.
        const int32_t off = std::abs(static_cast<int32_t>(exactHeading) - r.heading);
        EXPECT_LE(std::min(off, 4096 - off), 1) << r.heading << " gave " << exactHeading;
    }
}

TEST_F(ControllerFrame, ALockedTurnKeepsTurningUntilTheHeadingIsReached)
{
    chaseCamera.yaw = 180;
    publishedTurnRate = 2;
    int8_t x = 0, y = -80;
    steer_by_stick(&x, &y);
    // The first call only starts the lock and gives x 0; the turn command of -80 comes from the
    // calls that follow.
    ASSERT_EQ(turnInPlace, 1);
    // The wish is stored in 65536ths of a turn, so 65535 is straight behind for a camera at yaw
    // 180.
    EXPECT_EQ(lockedHeading, 65535);
    EXPECT_EQ(x, 0);
    // Headings short of the wish keep the lock; 2046 is within 32 of it.
    for (uint16_t heading : {0, 1000, 2045}) {
        publishedHeading = heading;
        // The call before has replaced x and y with its output, so the same push has to be put
        // back each time.
        x = 0;
        y = -80;
        steer_by_stick(&x, &y);
        EXPECT_EQ(x, -80) << heading;
        EXPECT_EQ(turnInPlace, 1) << heading;
    }
    // Heading 2046 faces 32752 - 32736 = 16, which is 17 from the locked 65535. Heading 2045 faces
    // 32 and is 33 away, just outside the 32 that a turn rate of 2 amounts to.
    publishedHeading = 2046;
    x = 0;
    y = -80;
    steer_by_stick(&x, &y);
    EXPECT_EQ(x, -80) << "the last frame of the lock still turns";
    EXPECT_EQ(turnInPlace, 0);
    reset_steering_flags();
    EXPECT_EQ(exactHeadingMode, 0);
}

TEST_F(ControllerFrame, VectorAngleByQuadrant)
{
    // Angles come in steps of 360 / 65536 = 0.0054931640625 degrees. That is why (0, -1) gives one
    // step instead of 0 and (0, 1) gives 180 less one step. Two equal points still give an angle,
    // 90.
    const struct {
        int16_t bx, by;
        float degrees;
    } rows[] = {{1, 0, 90.0f}, {0, 1, 179.9945068359375f}, {-1, 0, 270.0f}, {0, -1, 0.0054931640625f},
                {0, 0, 90.0f}, {3, 4, 143.1243896484375f}, {-3, 4, 216.8756103515625f}};
    for (const auto &row : rows)
        EXPECT_FLOAT_EQ(vector_angle(0, 0, row.bx, row.by), row.degrees) << row.bx << "," << row.by;
    // Only the offset between the points counts: (100, 100) to (101, 100) must match the (1, 0)
    // row.
    EXPECT_FLOAT_EQ(vector_angle(100, 100, 101, 100), 90.0f);
}

TEST_F(ControllerFrame, MethodZeroStickSteeringRunsForKindsZeroTwoSixteenAndNine)
{
    chaseCamera.yaw = 180;
    publishedTurnRate = 2;
    for (uint8_t kind : {0, 2, 16, 9}) {
        SetUp();
        // SetUp has just replaced the camera, so the yaw is set again for each kind.
        chaseCamera.yaw = 180;
        currentDigger = kind;
        // Kind 9 is tested with a spawned walker whose kindByte161 is 1, and it alone is expected
        // to raise turnInPlaceSlow.
        thrust_walker()->spawned = kind == 9;
        thrust_walker()->inst.state.kindByte161 = kind == 9 ? 1 : 0;
        frame(0x4, 10, 0, 80, 0);
        EXPECT_EQ(padStickX, 80) << int(kind);
        EXPECT_EQ(padStickY, 80) << int(kind) << ": y is the stick's length";
        EXPECT_EQ(turnInPlaceSlow, kind == 9) << int(kind);
    }
    // The loop ends on kind 9 with the walker spawned, and SetUp doesn't call this reset.
    thrust_walker_reset();
}

TEST_F(ControllerFrame, DemoAndRecordingModesByBit)
{
    // The tests share the level number, so it is kept here and put back at the end.
    const int32_t level = levelno;
    const struct {
        // On level 1 bits 1, 6, 10 and 44 each count as demo input when alone, but 0x42, which is
        // bits 1 and 6 together, does not. The level matters too: 37 plays, while 38 and 49 do
        // not.
        uint64_t mode;
        int32_t level;
        int32_t playing;
    } demos[] = {
        {0x2, 1, 1},   {0x40, 1, 1},  {0x400, 1, 1}, {1ull << 44, 1, 1}, {0x4, 1, 0}, {0x100, 1, 0},
        {0x800, 1, 0}, {0x2, 38, 0},  {0x40, 49, 0}, {0x400, 37, 1},     {0x42, 1, 0}, {1ull << 45, 1, 0},
    };
    for (const auto &d : demos) {
        game_mode = d.mode;
        levelno = d.level;
        EXPECT_EQ(demo_input_playing(), d.playing) << std::hex << d.mode << std::dec << " level " << d.level;
    }
    levelno = 1;
    // Play and the first-person view record what the pad gave, START taken out.
    const struct {
        uint64_t mode;
        uint8_t pausedNow;
        int recorded;
    } records[] = {{0x4, 0, 1}, {0x100, 0, 1}, {0x4, 1, 0}, {0x10, 0, 0}, {0x20, 0, 0}, {0x200, 0, 0}};
    for (const auto &r : records) {
        SetUp();
        recording_reset();
        // Set after SetUp and before the frame, because a paused frame in mode 0x4 must record
        // nothing.
        paused = r.pausedNow;
        currentDigger = 3;
        frame(r.mode, 10, kA | kStart, 20, 30);
        EXPECT_EQ(demoRecording.buttons, r.recorded ? kA : 0) << std::hex << r.mode;
        EXPECT_EQ(demoRecording.stickX, r.recorded ? 20 : 0) << std::hex << r.mode;
    }
    paused = 0;
    recording_reset();
    levelno = level;
}

TEST_F(ControllerFrame, MethodBitsStayWithinTheWord)
{
    // The rows build on one another with no reset between them, so the word has to start at 0.
    memset(&players[0][240], 0, 4);
    // Setting 3 and then 31 gives 0x80000008. Kinds 32 and 40 must leave the word alone; if the
    // shift wrapped round, 32 would set bit 0, which the third row would show.
    const struct {
        uint32_t kind;
        int32_t method;
        uint32_t word;
    } rows[] = {{3, 1, 1u << 3}, {31, 1, 1u << 3 | 1u << 31}, {32, 1, 1u << 3 | 1u << 31}, {3, 0, 1u << 31},
                {40, 0, 1u << 31}, {31, 0, 0}};
    for (const auto &row : rows) {
        set_control_method(row.kind, row.method);
        uint32_t word;
        memcpy(&word, &players[0][240], sizeof word);
        EXPECT_EQ(word, row.word) << row.kind << " " << row.method;
    }
}

// The read through the host's SI: the pad the tap hands out, with an error
// injected on channel 0 or not.
void tap_pad(uint16_t *buttons, int8_t *stick_x, int8_t *stick_y)
{
    *buttons = kA | kDLeft;
    *stick_x = 50;
    *stick_y = -60;
}

TEST_F(ControllerFrame, APadReadWithAnErrorIsZeroed)
{
    const struct {
        uint8_t error;
        uint16_t buttons;
        int8_t x, y;
    } rows[] = {{0, kA | kDLeft, 50, -60}, {4, 0, 0, 0}, {8, 0, 0, 0}};
    // Only the last callback is given, the one that supplies the pad.
    const ReplayTap tap = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, tap_pad};
    for (const auto &row : rows) {
        SetUp();
        si_reset();
        // The tap and the error go in before the read is started, so that this read meets them;
        // read_controller then picks up its result.
        replay_set_tap(&tap);
        si_inject_channel_error(0, row.error);
        init_controller();
        start_controller_read();
        // The mode and counters are set directly because frame() would write its own pad over
        // padData.
        game_mode = 0x10;
        modeFrameCount = levelFrameCount = 10;
        read_controller();
        // The tap is a local of this test, so it must not stay installed after the test returns.
        replay_set_tap(nullptr);
        si_reset();
        EXPECT_EQ(padButtons, row.buttons) << int(row.error);
        EXPECT_EQ(rawStickX, row.x) << int(row.error);
        EXPECT_EQ(rawStickY, row.y) << int(row.error);
    }
}

// The pause menu's question: the group's second line, the answer preselected
// from the method bit (inverted for kinds 0, 2, 9 and 16), window 88 demanded.
TEST_F(ControllerFrame, ShowControlMethodFillsTheQuestionWindow)
{
    // Kind 16 with its bit set gives 423 and kind 9 with its bit clear gives 424, both inverted.
    // Kinds 6 and 32 get the same question as 9 but keep the plain order, so a clear bit gives
    // 423. Kind 32 has no bit in the word, so its row uses method 0 and never reaches
    // set_method_bit.
    const struct {
        uint8_t kind;
        int method;
        const char *question;
        uint16_t answer;
    } rows[] = {{3, 0, "SPEED ON 3D STICK?", 423}, {3, 1, "SPEED ON 3D STICK?", 424},
                {15, 1, "SPEED ON 3D STICK?", 424}, {0, 0, "360 DEGREE MODE?", 424},
                {16, 1, "360 DEGREE MODE?", 423},  {9, 0, "AIRBORNE 360' MODE?", 424},
                {6, 0, "AIRBORNE 360' MODE?", 423}, {32, 0, "AIRBORNE 360' MODE?", 423}};
    for (const auto &row : rows) {
        SetUp();
        tazzo_reset();
        currentDigger = row.kind;
        // set_method_bit runs only for rows with method 1, so the word is cleared first to give
        // the other rows a known 0.
        memset(&players[0][240], 0, 4);
        if (row.method)
            set_method_bit(row.kind);
        show_control_method();
        EXPECT_EQ(get_tazzo_demand(), 0x8058u) << int(row.kind);
        const TazzoWindow &w = tazzoWindows[88];
        EXPECT_EQ(w.currentEntry, row.answer) << int(row.kind);
        int lines = 0;
        // The text may be in either bank, so both are searched and exactly one must hold the two
        // lines in a row. The entry index wraps at the bank's size, and unset texts are skipped
        // before strcmp can touch them.
        for (const TazzoEntry *bank : {tazzoEntryBank0, tazzoEntryBank1}) {
            const char *first = bank[w.firstEntry % TAZZO_BANK_ENTRIES].text;
            const char *second = bank[(w.firstEntry + 1) % TAZZO_BANK_ENTRIES].text;
            if (first && second && strcmp(first, "CONTROL METHOD:") == 0 && strcmp(second, row.question) == 0)
                lines++;
        }
        EXPECT_EQ(lines, 1) << int(row.kind);
    }
    currentDigger = 0;
}

} // namespace

namespace {

// The leave request is Z pressed in this frame's final buttons: once per
// press, not while held, not in a level's first frame (its pad is zero), and
// from demo input.
TEST_F(ControllerFrame, ZPressedOnceAsksToLeaveOnce)
{
    constexpr uint16_t kZ = 0x2000;
    // Frame 0 of a level reads a zero pad, so Z still held in frame 1 looks newly pressed and asks
    // once. Frame 5 adds A to the held Z and must not ask again; frame 7 asks because frame 6 had
    // let Z go.
    const struct {
        uint32_t frame;
        uint16_t held;
        int32_t request;
    } rows[] = {{0, kZ, 0}, {1, kZ, 1}, {2, 0, 0}, {3, kZ, 1}, {4, kZ, 0}, {5, kZ | kA, 0}, {6, kA, 0}, {7, kZ, 1}};
    for (const auto &row : rows) {
        frame(0x4, row.frame, row.held);
        EXPECT_EQ(digger_leave_request(), row.request) << "frame " << row.frame;
    }
    // Demo playback's Z asks too.
    SetUp();
    // Two entries with Z down: the first frame is the press, the second is only a hold and asks
    // for nothing.
    play_script({{kZ, 0, 0, 0}, {kZ, 0, 0, 0}});
    frame(0x100000000000ull, 10, 0);
    EXPECT_EQ(digger_leave_request(), 1);
    frame(0x100000000000ull, 11, 0);
    EXPECT_EQ(digger_leave_request(), 0);
}

} // namespace

namespace {

// The modes whose game-mode bit is 0, 3, 9, 11, 12 or 26 read no pad at all;
// their neighbours and modes with two bits keep what was read.
TEST_F(ControllerFrame, TheModesThatReadNoPadByBit)
{
    // 0x9 combines bits 0 and 3, each of which zeroes the pad alone, yet it keeps the pad. The
    // mode has to match as a whole value, so a plain bit test would fail this row.
    const struct {
        uint64_t mode;
        int zeroed;
    } rows[] = {
        {1ull << 0, 1},  {1ull << 3, 1},  {1ull << 9, 1},  {1ull << 11, 1}, {1ull << 12, 1},
        {1ull << 26, 1}, {1ull << 4, 0},  {1ull << 5, 0},  {1ull << 14, 0}, {1ull << 25, 0},
        {1ull << 27, 0}, {1ull << 7, 0},  {0x9, 0},        {1ull << 45, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        currentDigger = 3;
        frame(row.mode, 10, kA | kDLeft, 30, 40);
        EXPECT_EQ(padStickX, row.zeroed ? 0 : 30) << std::hex << row.mode;
        EXPECT_EQ(padStickY, row.zeroed ? 0 : 40) << std::hex << row.mode;
        EXPECT_EQ(holdA, row.zeroed ? 0 : 1) << std::hex << row.mode;
    }
}

} // namespace

namespace {

class ControllerPaused : public ControllerFrame {
protected:
    // The base SetUp doesn't clear paused by name, so it is cleared here for the tests that run
    // later.
    void TearDown() override
    {
        paused = 0;
        ControllerFrame::TearDown();
    }
};

// While paused every kind on either method gets the digital unification
// with method 1: the stick keeps its y and adds A, B and the D-pad; no stick
// steering runs.
TEST_F(ControllerPaused, PausedFramesTakeTheDigitalUnificationOfMethodOne)
{
    // A push of 80 or 70 to the right is beyond 50, so it adds D-right. For kinds 0 and 16 stick
    // steering would have put the length of the push into y, so y staying 0 shows that it didn't
    // run.
    const struct {
        const char *what;
        int method_kind;
        uint8_t digger;
        uint8_t pausedNow;
        int8_t x, y;
        int8_t out_x, out_y;
        uint8_t a, d_right;
    } rows[] = {
        {"kind 3 on method 0, paused: y stays and adds A", -1, 3, 1, 0, 60, 0, 60, 1, 0},
        {"kind 3 on method 0, playing: y is dropped", -1, 3, 0, 0, 60, 0, 0, 0, 0},
        {"kind 0 on method 0, paused: no steering", -1, 0, 1, 80, 0, 80, 0, 0, 1},
        {"kind 16 on method 0, paused: no steering", -1, 16, 1, 70, 0, 70, 0, 0, 1},
        {"kind 9 on method 1, paused: more than the clamp", 9, 9, 1, 9, 70, 0, 70, 1, 0},
        {"kind 9 on method 1, playing: the clamp only", 9, 9, 0, 9, 70, 0, 70, 0, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        if (row.method_kind >= 0)
            set_method_bit(row.method_kind);
        currentDigger = row.digger;
        paused = row.pausedNow;
        chaseCamera.yaw = 180;
        frame(0x4, 10, 0, row.x, row.y);
        EXPECT_EQ(padStickX, row.out_x) << row.what;
        EXPECT_EQ(padStickY, row.out_y) << row.what;
        EXPECT_EQ(holdA, row.a) << row.what;
        EXPECT_EQ(holdDRight, row.d_right) << row.what;
        paused = 0;
    }
}

} // namespace

namespace {

class StickSteeringLimit : public ControllerFrame {
};

// A wish behind the vehicle starts a locked turn only beyond the limit
// 32768 - L x 65536 / 720, L = max(90, 120 - 3 |speed| / 20): 21846 at rest,
// 23211 at speed 100, 24576 from speed 200. The stick points along +x and
// the camera's yaw sets the difference exactly (heading 0 faces 32752).
TEST_F(StickSteeringLimit, ALockedTurnStartsOnlyBeyondTheLimit)
{
    // At rest L is 120, and 65536 x 120 / 720 cuts to 10922, so the limit is 21846. A difference
    // equal to the limit doesn't lock, one unit more does. A push along +x differs by 16400 at yaw
    // 180, and a yaw lower by 29.9158 degrees adds 5446, which gives 21846. Speed -100 shares its
    // limit with 100, and 400 is held at L = 90.
    const struct {
        int16_t speed;
        float yaw;
        int16_t difference;
        uint8_t lock;
    } rows[] = {
        {0, 150.084228515625f, 21846, 0},    {0, 150.0787353515625f, 21847, 1},
        {100, 142.5860595703125f, 23211, 0}, {100, 142.58056640625f, 23212, 1},
        {-100, 142.5860595703125f, 23211, 0}, {200, 135.087890625f, 24576, 0},
        {200, 135.0823974609375f, 24577, 1}, {400, 135.087890625f, 24576, 0},
        // Speed 190: L = 120 - 28 = 92, limit 24394.
        {190, 136.087646484375f, 24394, 0}, {190, 136.0821533203125f, 24395, 1},
    };
    for (const auto &row : rows) {
        SetUp();
        publishedHeading = 0;
        publishedTurnRate = 0;
        playerSpeed = row.speed;
        chaseCamera.yaw = row.yaw;
        // At 40 or more the camera's speed would prevent the lock whatever the difference, so it
        // is kept at 0 here.
        chaseCamera.speed = 0;
        int8_t x = 80, y = 0;
        steer_by_stick(&x, &y);
        EXPECT_EQ(headingDifference, row.difference) << row.speed;
        EXPECT_EQ(turnInPlace, row.lock) << row.speed << " " << row.difference;
        EXPECT_EQ(x, row.lock ? 0 : 80) << row.speed << " " << row.difference;
        turnInPlace = 0;
    }
}

} // namespace
