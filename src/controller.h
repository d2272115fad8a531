// The one controller the game reads (channel 0): an SI read started early in
// each frame and collected later in it, turned into the buttons now and
// before, one byte per button and the stick, through the player's control
// method for the driven vehicle kind. Demo input is fed and recorded on the
// way, and buttons held across a change of mode give no press. The stick
// steering of control method 0 lives here too.
#pragma once

#include "port/sdk/os_io.h"

#include <cstdint>

// The buttons word's bits.
enum : uint16_t {
    BUTTON_A = 0x8000,
    BUTTON_B = 0x4000,
    BUTTON_Z = 0x2000,
    BUTTON_START = 0x1000,
    BUTTON_D_UP = 0x0800,
    BUTTON_D_DOWN = 0x0400,
    BUTTON_D_LEFT = 0x0200,
    BUTTON_D_RIGHT = 0x0100,
    BUTTON_L = 0x0020,
    BUTTON_R = 0x0010,
    BUTTON_C_UP = 0x0008,
    BUTTON_C_DOWN = 0x0004,
    BUTTON_C_LEFT = 0x0002,
    BUTTON_C_RIGHT = 0x0001,
};

// This frame's buttons as read and the previous frame's.
extern uint16_t padButtons;
extern uint16_t padButtonsLast;
// The pad as read; the method processing writes back into it.
extern ControllerPad padData;

// One byte (0 or 1) per button of the final buttons word, Z-or-B, and the
// previous frame's four C bytes.
extern uint8_t holdA, holdB, holdZ, holdStart, holdL, holdR;
extern uint8_t holdDUp, holdDDown, holdDLeft, holdDRight;
extern uint8_t holdCUp, holdCDown, holdCLeft, holdCRight, holdZOrB;
extern uint8_t lastCUp, lastCDown, lastCLeft, lastCRight;
// The previous frame's Z byte (the leave button's press).
extern uint8_t lastZ;

// The raw stick as read this frame and the previous one.
extern int8_t rawStickX, rawStickY, rawStickXLast, rawStickYLast;
// The stick after the method processing, this frame and the previous one.
extern int8_t padStickX, padStickY, padStickXLast, padStickYLast;

// The method used this frame (0 or 1).
extern uint8_t controlMethod;
// The demo's method (set by its markers) and the pad play_demo_input fills.
extern uint8_t demoControlMethod;
extern ControllerPad demoPad;
// While set, a held B is removed from padData until B is released.
extern uint32_t bHoldOffLatch;

// Steering flags: the locked turn (with its heading, 65536 a turn), the
// kind-9 flag, the snap to the target heading (12-bit) and the heading
// difference (65536 a turn). The driving code reads them the same frame.
extern uint8_t turnInPlace;
extern uint8_t turnInPlaceSlow;
extern uint8_t exactHeadingMode;
extern uint16_t exactHeading;
extern uint16_t lockedHeading;
extern int16_t headingDifference;

// What the driving code publishes for the steering: the driven vehicle's
// heading (12-bit), its turn rate (12-bit units a frame) and its speed.
extern uint16_t publishedHeading;
extern int16_t publishedTurnRate;
extern int16_t playerSpeed;

// Creates the SI queue and binds it to the SI event, initialises the
// controllers on one channel; no read pending, method 0. Returns the bit
// pattern of the controllers present.
uint8_t init_controller();

// Starts a read unless the save thread is busy (outside a replay); a read
// still pending is collected first.
void start_controller_read();

// Collects a pending read's message (every mode reset, and the save thread
// before it uses the SI).
void finish_controller_read();

// The frame's processing: collect the read, shift the buttons, the B latch,
// the mode-start masks, demo input by mode, the control method, the button
// bytes and the stick.
void read_controller();

// Clears every variable above but the published driving values, and the B
// latch (every mode reset).
void reset_controller_state();

// Whether the game mode takes its pad from recorded input on this level
// (the attract demos, the action replay, the sequences).
int32_t demo_input_playing();

// The leave request: Z pressed in this frame's final buttons and not in the
// last frame's (demo playback included; a held Z asks once).
int32_t digger_leave_request();

// Opens the pause menu's control-method question for currentDigger.
void show_control_method();
// The player's method for a vehicle kind (bit kind of the record's
// control-method word).
void set_control_method(uint32_t kind, int32_t method);

// Steers by the stick's direction on screen: stick x becomes -80, 0 or 80,
// stick y the stick's length; may lock a turn or snap the heading.
void steer_by_stick(int8_t *x, int8_t *y);

// Clears the lock and the snap flags.
void reset_steering_flags();

// Degrees 0..360 of the vector from a to b: 90 along +x, about 180 along +y,
// 270 along -x, 0 along -y; 90 when the points are equal.
float vector_angle(int16_t ax, int16_t ay, int16_t bx, int16_t by);

// Tests: every variable cleared, no read pending, the SI queue recreated.
void controller_reset();

// The queue the SI read's event goes to (the replay's save gate looks for
// a thread waiting on it; the boot read and the pak queries use it).
MessageQueue *controller_si_queue();
