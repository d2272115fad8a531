/*
 * Turns pad samples, or demo input in their place, into the hold flags, stick values and steering
 * wishes that vehicle code reads. A read is started by start_controller_read and collected by
 * read_controller, and readPending ties the two together so that nobody waits for a message that
 * was not asked for. read_controller then works on padData in a fixed order: B latch, mode-start
 * masking, demo or recording, control method, and last the split into flags. Steering lives in
 * globals that partly persist between frames, since a locked turn lasts until its target heading
 * is reached. init_controller must have set up the message queue before the first read.
 */
#include "src/controller.h"
#include "port/sdk/libc.h"
#include "src/thrust_walker.h"

#include "port/host/engine.h"
#include "src/chase_camera.h"
#include "src/debug_print.h"
#include "src/fixed_math.h"
#include "src/frontend/frontend.h"
#include "src/recording.h"
#include "src/level_frame.h"
#include "src/tazzo.h"
#include "port/host/replay.h"
#include "src/master_switch.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Taken before the B latch and before demo input replaces the pad, so during playback these follow
// the pad's buttons while the hold flags follow the demo.
uint16_t padButtons;
uint16_t padButtonsLast;
ControllerPad padData;

// Set from the processed buttons, so holdA, holdB, holdDLeft and holdDRight can also come from a
// stick pushed past 50.
uint8_t holdA, holdB, holdZ, holdStart, holdL, holdR;
uint8_t holdDUp, holdDDown, holdDLeft, holdDRight;
uint8_t holdCUp, holdCDown, holdCLeft, holdCRight, holdZOrB;
// The hold flags of the previous read; a press is a hold flag that is set while its last flag is
// clear.
uint8_t lastZ;
uint8_t lastCUp, lastCDown, lastCLeft, lastCRight;

// The raw pair is stored before demo input, clamping and steering; the pad pair below is stored
// after all three.
int8_t rawStickX, rawStickY, rawStickXLast, rawStickYLast;
int8_t padStickX, padStickY, padStickXLast, padStickYLast;

uint8_t controlMethod;
uint8_t demoControlMethod;
ControllerPad demoPad;
// While non-zero, B is hidden from the hold flags; the first read without B clears it, so a B
// already held has to be released first.
uint32_t bHoldOffLatch;

// A locked turn toward lockedHeading is under way. It carries over from frame to frame, unlike
// exactHeadingMode, which apply_control_method clears before steering.
uint8_t turnInPlace;
uint8_t turnInPlaceSlow;
uint8_t exactHeadingMode;
// A 12-bit heading (0 to 4095), written when exactHeadingMode is on. lockedHeading and
// headingDifference use 65536 steps to the turn instead.
uint16_t exactHeading;
uint16_t lockedHeading;
int16_t headingDifference;

// The vehicle's 12-bit heading; steer_by_stick multiplies it and the turn rate by 16 to reach
// 65536 steps to the turn. clear_variables leaves these three alone, only controller_reset zeroes
// them.
uint16_t publishedHeading;
int16_t publishedTurnRate;
int16_t playerSpeed;

namespace {

// Demo input markers: the method switches to 0 or 1 without a frame of input.
constexpr uint16_t kMarkerMethod0 = 0x40;
constexpr uint16_t kMarkerMethod1 = 0x80;

// Mode start: A, B and START give no press in the first frames.
constexpr uint32_t kModeStartFrames = 5;
// The complement of kModeStartButtons within 16 bits, so the two must change together.
constexpr uint16_t kModeStartMask = 0x2FFF;
constexpr uint16_t kModeStartButtons = 0xD000;

// Step 7's groups by game-mode bit number (at most 44).
constexpr int kHighestModeBit = 44;
constexpr uint64_t kZeroPadBits = 1ull << 0 | 1ull << 3 | 1ull << 9 | 1ull << 11 | 1ull << 12 | 1ull << 26;
// These four modes are split between kDemoMethodModes (bits 6 and 10) and kMethodZeroModes (bits 1
// and 44), so a new demo mode needs a place in one of them too.
constexpr uint64_t kDemoBits = 1ull << 1 | 1ull << 6 | 1ull << 10 | 1ull << 44;
constexpr uint64_t kRecordBits = 1ull << 2 | 1ull << 8;
// Levels whose playback modes read no demo input.
constexpr int32_t kNoDemoLevelA = 38;
constexpr int32_t kNoDemoLevelB = 49;

// Step 8: the modes with control methods, those taking the demo's method and
// those fixed to method 0.
constexpr uint64_t kMethodModes = 0x2000100000002546ull;
constexpr uint64_t kDemoMethodModes = 0x40 | 0x400;
constexpr uint64_t kMethodZeroModes = 0x2 | 0x100000000000ull;

// The control-method word in the player's record: bit k for vehicle kind k.
constexpr int kMethodWordOffset = 240;

// Stick limits: a dead zone of +-9, the extremes +-80, digital at +-50.
constexpr int kDeadZone = 9;
constexpr int kStickFull = 80;
constexpr int kDigitalThreshold = 50;

// Vehicle kinds with their own stick handling.
constexpr uint8_t kKindStepper = 9;

// The control-method question: kind groups tried in order, their second
// lines, the mask of kinds whose answers are inverted, and the answer codes.
constexpr struct {
    // Bit k stands for vehicle kind k: 0x10005 covers kinds 0, 2 and 16.
    uint32_t kinds;
    const char *question;
} kMethodGroups[] = {
    {0xEDBA, "SPEED ON 3D STICK?"},
    {0x10005, "360 DEGREE MODE?"},
    {0x200, "AIRBORNE 360' MODE?"},
};
constexpr int kMethodGroupCount = static_cast<int>(sizeof kMethodGroups / sizeof kMethodGroups[0]);
// Exactly the kinds of the two 360 degree groups (0, 2, 9 and 16). For them method 0 is the
// stick-steered mode, so a clear bit has to be shown as yes.
constexpr uint32_t kInvertedKinds = 0x10205;
constexpr uint16_t kAnswerNo = 423;
constexpr uint16_t kAnswerYes = 424;
constexpr uint32_t kMethodWindowDemand = 0x8058;

// Stick steering: the locked turn's and the turn direction's stick x, the
// shortest stick that steers, the camera speed below which a wish behind
// starts a locked turn.
constexpr int8_t kTurnLeft = -80;
constexpr int8_t kTurnRight = 80;
constexpr int kSteerMinLength = 11;
constexpr int kLockSpeed = 40;

struct ControllerState {
    MessageQueue siQ;
    OSMesg siMessage;
    ControllerStatus status[4];
    // Set from the start of a read until its message is received. A blocking receive without it
    // would wait for a message that may never come.
    uint8_t readPending;
};

ControllerState controller;

// Truncation toward zero, 0 outside the 32-bit range.
int32_t truncate_in_range(float v)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also gives 0.
    if (!(v >= -2147483648.0f && v < 2147483648.0f))
        return 0;
    return engine_trunc_f2i(v);
}

int8_t clamp_stick(int8_t v)
{
    // Values beyond the dead zone are not rescaled: 9 gives 0, 10 stays 10, and -128 gives -80.
    if (v >= -kDeadZone && v <= kDeadZone)
        return 0;
    if (v > kStickFull)
        return kStickFull;
    if (v < -kStickFull)
        return -kStickFull;
    return v;
}

void clamp_pad_stick()
{
    padData.stick_x = clamp_stick(padData.stick_x);
    padData.stick_y = clamp_stick(padData.stick_y);
}

// The player's method bit for a vehicle kind.
int method_bit(uint32_t kind)
{
    // Copied bytewise because the record is a byte array with no promised alignment. Kinds from 32
    // up read as 0, since shifting a 32-bit word that far is undefined.
    uint32_t word = 0;
    game::memcpy(&word, &players[playerNumber & 3][kMethodWordOffset], sizeof word);
    return kind < 32 ? static_cast<int>((word >> kind) & 1) : 0;
}

// D-pad and A/B to stick, the clamp, then stick back to D-pad and A/B.
void digital_unification(int method)
{
    // Makes buttons and stick agree. Held buttons override the stick first, right winning over
    // left and A over B; then a stick past 50 adds the matching button. With stick x 60 and A
    // held, the result is x 60, y 80, and both D-pad right and A set. Method 0 drops the stick's
    // own y beforehand, so only A and B drive.
    uint16_t b = padData.button;
    if (method == 0 && !paused)
        padData.stick_y = 0;
    if (b & (BUTTON_D_LEFT | BUTTON_D_RIGHT))
        padData.stick_x = (b & BUTTON_D_RIGHT) ? kStickFull : -kStickFull;
    if (b & (BUTTON_A | BUTTON_B))
        padData.stick_y = (b & BUTTON_A) ? kStickFull : -kStickFull;
    clamp_pad_stick();
    if (padData.stick_x < -kDigitalThreshold && !(b & BUTTON_D_LEFT))
        b |= BUTTON_D_LEFT;
    else if (padData.stick_x > kDigitalThreshold && !(b & BUTTON_D_RIGHT))
        b |= BUTTON_D_RIGHT;
    if (!(b & BUTTON_A) && padData.stick_y > kDigitalThreshold)
        b |= BUTTON_A;
    else if (padData.stick_y < -kDigitalThreshold && !(b & BUTTON_B))
        b |= BUTTON_B;
    padData.button = b;
}

void steer_and_clamp()
{
    // The buttons stay as pressed here: stick travel never turns into A, B or D-pad bits as it
    // does in digital_unification.
    int8_t x = padData.stick_x;
    int8_t y = padData.stick_y;
    steer_by_stick(&x, &y);
    padData.stick_x = x;
    padData.stick_y = y;
    clamp_pad_stick();
}

// Demo playback: markers switch the demo's method and take no frame; a
// playback that ends stops the loop even on a marker.
void take_demo_input()
{
    for (;;) {
        // Runs again after each marker, so one call can consume several demo entries before it
        // reaches real input.
        int32_t more = play_demo_input();
        uint16_t b = demoPad.button;
        if (b & kMarkerMethod0)
            demoControlMethod = 0;
        else if (b & kMarkerMethod1)
            demoControlMethod = 1;
        else
            break;
        if (!more)
            break;
    }
    padData.stick_x = demoPad.stick_x;
    padData.stick_y = demoPad.stick_y;
    padData.button = static_cast<uint16_t>(demoPad.button & ~BUTTON_C_UP);
}

void apply_mode_input(uint16_t after_latch)
{
    // mode_bit_index and the masks below need a single mode bit; with none or several set the pad
    // passes through unchanged.
    if (std::popcount(game_mode) != 1)
        return;
    int bit = mode_bit_index(game_mode);
    if (bit > kHighestModeBit)
        return;
    uint64_t mask = 1ull << bit;
    if (mask & kZeroPadBits) {
        padData.button = 0;
        padData.stick_x = 0;
        padData.stick_y = 0;
    } else if (demo_input_playing()) {
        take_demo_input();
    } else if ((mask & kRecordBits) && !paused) {
        // Records the buttons after the B latch and the raw stick, before any control method
        // touches them, because playback sends the demo through apply_control_method again. Paused
        // frames are not recorded.
        record_demo_input(static_cast<uint16_t>(after_latch & ~BUTTON_START), rawStickX, rawStickY);
    }
}

void apply_control_method()
{
    turnInPlaceSlow = 0;
    if (!(game_mode & kMethodModes))
        return;
    // Cleared each frame so that steer_by_stick has to ask for an exact heading anew; a stale one
    // would keep overriding the turn direction.
    exactHeadingMode = 0;
    headingDifference = 0;
    int method;
    if (game_mode & kMethodZeroModes)
        method = 0;
    else if (game_mode & kDemoMethodModes)
        method = demoControlMethod;
    else
        method = method_bit(currentDigger);
    controlMethod = static_cast<uint8_t>(method);
    // While paused the buttons and stick mirror each other whatever the method. turnInPlace is
    // left alone, so a locked turn resumes afterwards.
    if (paused) {
        digital_unification(1);
    } else if (method == 1) {
        turnInPlace = 0;
        if (currentDigger == kKindStepper)
            clamp_pad_stick();
        else
            digital_unification(1);
    } else if (currentDigger == 0 || currentDigger == 2 || currentDigger == 16) {
        steer_and_clamp();
    } else if (currentDigger == kKindStepper) {
        if (thrust_walker_airborne())
            turnInPlaceSlow = 1;
        steer_and_clamp();
    } else {
        turnInPlace = 0;
        digital_unification(0);
    }
}

void split_buttons()
{
    uint16_t b = padData.button;
    holdA = (b & BUTTON_A) != 0;
    holdB = (b & BUTTON_B) != 0;
    holdZ = (b & BUTTON_Z) != 0;
    holdStart = (b & BUTTON_START) != 0;
    holdL = (b & BUTTON_L) != 0;
    holdR = (b & BUTTON_R) != 0;
    holdDUp = (b & BUTTON_D_UP) != 0;
    holdDDown = (b & BUTTON_D_DOWN) != 0;
    holdDLeft = (b & BUTTON_D_LEFT) != 0;
    holdDRight = (b & BUTTON_D_RIGHT) != 0;
    holdCUp = (b & BUTTON_C_UP) != 0;
    holdCDown = (b & BUTTON_C_DOWN) != 0;
    holdCLeft = (b & BUTTON_C_LEFT) != 0;
    holdCRight = (b & BUTTON_C_RIGHT) != 0;
    holdZOrB = holdZ || holdB;
    // The previous stick must be saved before the new one overwrites it.
    padStickXLast = padStickX;
    padStickYLast = padStickY;
    padStickX = padData.stick_x;
    padStickY = padData.stick_y;
}

void clear_variables()
{
    padButtons = 0;
    padButtonsLast = 0;
    padData = ControllerPad{};
    holdA = holdB = holdZ = holdStart = holdL = holdR = 0;
    holdDUp = holdDDown = holdDLeft = holdDRight = 0;
    holdCUp = holdCDown = holdCLeft = holdCRight = holdZOrB = 0;
    lastCUp = lastCDown = lastCLeft = lastCRight = 0;
    lastZ = 0;
    rawStickX = rawStickY = rawStickXLast = rawStickYLast = 0;
    padStickX = padStickY = padStickXLast = padStickYLast = 0;
    controlMethod = 0;
    demoControlMethod = 0;
    demoPad = ControllerPad{};
    bHoldOffLatch = 0;
    turnInPlace = 0;
    turnInPlaceSlow = 0;
    exactHeadingMode = 0;
    exactHeading = 0;
    lockedHeading = 0;
    headingDifference = 0;
}

} // namespace

int32_t demo_input_playing()
{
    if (std::popcount(game_mode) != 1)
        return 0;
    const int bit = mode_bit_index(game_mode);
    return bit <= kHighestModeBit && ((1ull << bit) & kDemoBits) && levelno != kNoDemoLevelA &&
           levelno != kNoDemoLevelB;
}

void controller_reset()
{
    // Wipes the message queue and readPending as well, so init_controller has to run again before
    // another read is started.
    controller = ControllerState{};
    clear_variables();
    publishedHeading = 0;
    publishedTurnRate = 0;
    playerSpeed = 0;
}

uint8_t init_controller()
{
    uint8_t pattern = 0;
    // The queue must exist before the SI event is tied to it and before osContInit, which waits on
    // it.
    osCreateMesgQueue(&controller.siQ, &controller.siMessage, 1);
    osSetEventMesg(EVENT_SI, &controller.siQ, 0);
    osContInit(&controller.siQ, &pattern, controller.status);
    // Limits reads to the first port; osContGetReadData fills one entry per channel, and padData
    // has room for just one.
    osContSetCh(1);
    controller.readPending = 0;
    controlMethod = 0;
    return pattern;
}

void start_controller_read()
{
    if (!replay_has_read(!pakBusy))
        return;
    // The queue holds a single message, so an uncollected read is waited out first and its sample
    // dropped.
    if (controller.readPending) {
        OSMesg message;
        osRecvMesg(&controller.siQ, &message, MESG_BLOCK);
    }
    osContStartReadData(&controller.siQ);
    controller.readPending = 1;
}

void finish_controller_read()
{
    if (!controller.readPending)
        return;
    // Only waits for the read to end; the sample is not fetched and padData keeps its contents.
    OSMesg message;
    osRecvMesg(&controller.siQ, &message, MESG_BLOCK);
    controller.readPending = 0;
}

void read_controller()
{
    // The first level frame clears the hold flags and stick but leaves a pending read uncollected;
    // the next start or read takes its message.
    if (levelFrameCount == 0) {
        padData.button = 0;
        padData.stick_x = 0;
        padData.stick_y = 0;
        split_buttons();
        return;
    }
    if (replay_has_read(!pakBusy) && controller.readPending) {
        OSMesg message;
        osRecvMesg(&controller.siQ, &message, MESG_BLOCK);
        osContGetReadData(&padData);
        // A failed read counts as a released pad, so no button or stick position sticks.
        if (padData.error != 0) {
            debug_print("pad read error - zeroing data\n");
            padData.button = 0;
            padData.stick_x = 0;
            padData.stick_y = 0;
        }
        controller.readPending = 0;
    }

    padButtonsLast = padButtons;
    padButtons = padData.button;

    if (bHoldOffLatch) {
        if (padData.button & BUTTON_B)
            padData.button = static_cast<uint16_t>(padData.button & ~BUTTON_B);
        else
            bHoldOffLatch = 0;
    }
    uint16_t after_latch = padData.button;

    // On frame 5 the three buttons are marked as held the frame before, so an A held since the
    // mode began shows no new press. From frame 6 on, the real previous buttons apply.
    if (modeFrameCount < kModeStartFrames)
        padButtons &= kModeStartMask;
    else if (modeFrameCount == kModeStartFrames)
        padButtonsLast |= kModeStartButtons;

    rawStickXLast = rawStickX;
    rawStickYLast = rawStickY;
    // These copies must precede split_buttons, which overwrites the hold flags; afterwards no
    // press could be detected.
    lastCLeft = holdCLeft;
    lastCDown = holdCDown;
    lastCUp = holdCUp;
    lastCRight = holdCRight;
    lastZ = holdZ;
    rawStickX = padData.stick_x;
    rawStickY = padData.stick_y;

    apply_mode_input(after_latch);
    apply_control_method();
    split_buttons();
}

void reset_controller_state()
{
    clear_variables();
}

int32_t digger_leave_request()
{
    // True only on the read where Z goes down. It uses the processed flags, so demo input can
    // trigger it too.
    return holdZ && !lastZ;
}

void show_control_method()
{
    // The last group is the fallback: for a kind in no group the assertion only prints, and the
    // window still opens with that question.
    int group = kMethodGroupCount - 1;
    int found = 0;
    for (int i = 0; i < kMethodGroupCount; i++) {
        if (currentDigger < 32 && ((kMethodGroups[i].kinds >> currentDigger) & 1)) {
            group = i;
            found = 1;
            break;
        }
    }
    if (!found)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "found", "controller", 515);
    int inverted = currentDigger < 32 ? static_cast<int>((kInvertedKinds >> currentDigger) & 1) : 0;
    // For kind 9 a clear bit XOR inverted 1 gives yes to the 360 degree question; for kind 1 a
    // clear bit gives no to speed on the stick.
    uint16_t answer = (method_bit(currentDigger) ^ inverted) ? kAnswerYes : kAnswerNo;
    set_control_method_window("CONTROL METHOD:", kMethodGroups[group].question, answer);
    set_tazzo_demand(kMethodWindowDemand);
}

void set_control_method(uint32_t kind, int32_t method)
{
    if (kind >= 32)
        return;
    uint8_t *record = players[playerNumber & 3] + kMethodWordOffset;
    uint32_t word = 0;
    game::memcpy(&word, record, sizeof word);
    // Only the stored bit changes here; controlMethod follows at the next apply_control_method in
    // a mode that uses the player's own setting.
    word = method ? word | 1u << kind : word & ~(1u << kind);
    game::memcpy(record, &word, sizeof word);
}

void reset_steering_flags()
{
    // Drops a locked turn midway. lockedHeading keeps its old value, which is harmless because it
    // is read only while turnInPlace is set.
    turnInPlace = 0;
    exactHeadingMode = 0;
}

float vector_angle(int16_t ax, int16_t ay, int16_t bx, int16_t by)
{
    // Gives the direction from a to b in degrees, clockwise with y pointing down: (0,-1) is 0,
    // (1,0) is 90, (0,1) is 180 and (-1,0) is 270. The arcsine of |dy| / length gives the angle
    // off the horizontal, and the signs choose the quadrant: (3,-4) has 0.8, about 53 degrees, so
    // the result is about 37. Equal points give 90.
    int32_t dx = static_cast<int32_t>(bx) - ax;
    int32_t dy = static_cast<int32_t>(by) - ay;
    if (dx == 0 && dy == 0)
        return 90.0f;
    float length = sqrtf(static_cast<float>(dx * dx + dy * dy));
    float ratio = static_cast<float>(std::abs(dy)) * 65536.0f / length;
    // The arcsine takes a fraction below 65536: a vertical vector is its end.
    uint32_t fraction = ratio >= 65535.0f ? 65535u : static_cast<uint32_t>(engine_trunc_f2i(ratio));
    float degrees = static_cast<float>(asin_fraction2(fraction)) * 360.0f / 65536.0f;
    if (dx >= 0)
        return dy <= 0 ? 90.0f - degrees : 90.0f + degrees;
    return dy > 0 ? 270.0f - degrees : 270.0f + degrees;
}

void steer_by_stick(int8_t *x, int8_t *y)
{
    // For a 12-bit heading the XOR equals (0x7FF - heading) times 16, wrapped to a turn, which
    // reverses the direction of counting. exactHeading below undoes it: heading 0x100 faces
    // 0x6FF0, and 0x7FF - 0x6FF is 0x100 again.
    uint16_t facing = static_cast<uint16_t>((publishedHeading * 16) ^ 0x7FF0);
    // Turns the camera's yaw into 65536 steps to the turn, so the wish is relative to the view:
    // yaw 90 gives 16384, and a stick pushed straight up then wishes 49152.
    int16_t offset = static_cast<int16_t>(truncate_in_range((360.0f - (chaseCamera.yaw + 180.0f)) / 360.0f * 65536.0f));
    float wish_value = vector_angle(0, 0, *x, static_cast<int16_t>(-*y)) * 65536.0f / 360.0f + 32768.0f +
                       static_cast<float>(offset);
    int32_t wish = truncate_in_range(wish_value);
    uint16_t wished = static_cast<uint16_t>(wish);

    int32_t sx = *x;
    int32_t sy = *y;
    // The stick's length replaces y, so the drive depends on how far the stick is pushed and not
    // on its direction: (30, 40) gives 50.
    int32_t length = engine_trunc_f2i(sqrtf(static_cast<float>(sx * sx + sy * sy)));
    *y = static_cast<int8_t>(length);

    int32_t turn_step = std::abs(publishedTurnRate * 16);
    if (turnInPlace) {
        *x = kTurnLeft;
        // The 16-bit wrap gives the short way round: from 0xFFF0 to 0x0010 is 32, not 65504. The
        // turn itself always runs left, ignoring the stick's direction, and unlocks once one
        // frame's turn covers the rest.
        int32_t distance = std::abs(static_cast<int16_t>(static_cast<uint16_t>(lockedHeading - facing)));
        if (turn_step >= distance)
            turnInPlace = 0;
        return;
    }
    if (length < kSteerMinLength) {
        *x = 0;
        return;
    }
    int16_t difference = static_cast<int16_t>(static_cast<uint16_t>(wished - facing));
    headingDifference = difference;
    // The width in degrees of the cone behind the vehicle that starts a locked turn: 120 at rest,
    // 105 at speed 100, and 90 from speed 200 up.
    int32_t limit = 120 - 3 * std::abs(static_cast<int32_t>(playerSpeed)) / 20;
    if (limit < 90)
        limit = 90;
    // Half the cone taken off a half turn: a limit of 120 gives 32768 - 10922 = 21846, so wishes
    // more than about 120 degrees away count as behind; a limit of 90 gives 24576, or 135 degrees.
    int32_t threshold = 32768 - limit * 65536 / 720;
    int32_t magnitude = std::abs(static_cast<int32_t>(difference));
    // The wish lies within one frame's turn, so full left or right would overshoot and swing about
    // it; the heading is given exactly instead.
    if (magnitude <= turn_step)
        exactHeadingMode = 1;
    // This frame only stores the target and holds x at 0; the left turn begins with the next call.
    if (magnitude > threshold && chaseCamera.speed < kLockSpeed) {
        turnInPlace = 1;
        lockedHeading = wished;
        *x = 0;
        return;
    }
    // A negative turn rate swaps the sides: a difference of 1000 steers right at rate 5 but left
    // at rate -5. A difference of 0 counts as left.
    int32_t signed_difference = publishedTurnRate < 0 ? -difference : difference;
    int left = signed_difference <= 0;
    if (exactHeadingMode) {
        // Back to the vehicle's 12-bit heading: the wish may lie a turn
        // above the facing, which alone would give a value past 4095.
        exactHeading = static_cast<uint16_t>((0x7FF - wish / 16) & 0xFFF);
        *x = 0;
    } else {
        *x = left ? kTurnLeft : kTurnRight;
    }
}

MessageQueue *controller_si_queue()
{
    // The queue is part of a static object, so the pointer stays valid, but controller_reset
    // zeroes what it points to.
    return &controller.siQ;
}
