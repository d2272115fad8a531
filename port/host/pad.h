// The controller read: the one controller state the game sees, built from
// the replay, the scripted start-up presses (PORT_AUTOSTART, PORT_LEVEL),
// the host's game controller and the keyboard and pointer layer; while the
// game's name entry is open, a typing machine enters typed text on the
// game's letter wheel as the game's own presses. The read looks at the
// game's own variables (game_mode, levelno, which it sets, the scheduler's
// retrace count, the pop-up window and the name-entry wheel).
#pragma once

#include <cstdint>

// N64 buttons.
enum : uint16_t {
    PAD_A = 0x8000,
    PAD_B = 0x4000,
    PAD_Z = 0x2000,
    PAD_START = 0x1000,
    PAD_D_UP = 0x0800,
    PAD_D_DOWN = 0x0400,
    PAD_D_LEFT = 0x0200,
    PAD_D_RIGHT = 0x0100,
    PAD_L = 0x0020,
    PAD_R = 0x0010,
    PAD_C_UP = 0x0008,
    PAD_C_DOWN = 0x0004,
    PAD_C_LEFT = 0x0002,
    PAD_C_RIGHT = 0x0001,
};

// What a read sets in the game besides the pad: levelno (the scripted
// level), the name wheel's angle and target (a typed letter) and the flying
// letter's x, y, width and height (a hurried flight, the float's bits). The
// recorder is told each one; a replay hands the log's back.
enum PadSetKind : int32_t {
    PAD_SET_LEVEL = 0,
    PAD_SET_WHEEL = 1,
    PAD_SET_FLIGHT = 2, // to 5, one a value
    PAD_SET_KINDS = 6,
};

// Whether a read could set that value: a level 0-59, a 16-bit angle, a
// finite float.
int pad_set_valid(int32_t kind, uint32_t value);

// Sets the value in the game when valid (else nothing); 1 when set.
int pad_apply_set(int32_t kind, uint32_t value);

// Start-up: one warning for each value of PORT_AUTOSTART (not 0, 1, 2 or 3)
// and, when it plays levels, of PORT_LEVEL (an item not a level 0-59) and
// PORT_RESULTS (an item not again or map) that the scripted presses can't
// take as written, naming what they do instead.
void pad_check_environment(void);

// Clears the typing state, the ring and the autostart latch.
void pad_reset(void);

// One read of a channel (the SDK's controller read, channel 0): runs on the
// host's stack. Other channels read all zeros.
void pad_read(int channel, uint16_t *buttons, int8_t *stick_x, int8_t *stick_y);

// Whether the game's name-entry window is open (window 11, not idle).
int pad_name_entry_open(void);

// The character on a slot (0..32) of the name-entry wheel: from the letter
// table below its count, else from the second table; 0x7F (Backspace) for a
// slot or count out of range.
int pad_wheel_character(int slot);

// The pop-up window shown and its state, as the read sees them.
int32_t pad_tazzo_window(void);
int32_t pad_tazzo_state(void);

// Appends a typed character (upper-case ASCII, 8 Backspace, 27 Escape)
// while fewer than 64 wait; 1 when appended.
int pad_type_push(int character);

// The characters waiting to be typed.
int pad_type_pending(void);

// Tests: the k-th character waiting to be typed, -1 past the last.
int pad_type_peek(int k);
