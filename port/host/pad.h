// The controller read: the one controller state the game sees, built from
// the replay, the scripted start-up presses (PORT_AUTOSTART, PORT_LEVEL),
// the host's game controller and the keyboard and pointer layer; while the
// game's name entry is open, a typing machine enters typed text on the
// game's letter wheel as the game's own presses.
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

// The name-entry screen's letter wheel, as the game keeps it.
struct PadNameEntry {
    int16_t *angle;                // current wheel angle
    int16_t *target_angle;
    uint8_t *length;               // the name's length
    uint8_t *max_length;
    uint16_t *flying;              // non-zero while a chosen letter flies into the name
    float *fly_current;            // the flying letter's position and size (4)
    float *fly_target;             // (4)
    const uint8_t *const *letters; // the letter table and its count
    const int32_t *letter_count;
    const uint8_t *const *letters2; // the second table, after the letters
};

// The game's variables the read looks at (and levelno, which it sets).
struct PadGame {
    const int32_t *tazzo_window;   // the pop-up window shown (11: name entry)
    const int32_t *tazzo_state;    // 1 idle, 2 waiting for a choice
    const uint64_t *game_mode;
    const uint32_t *retrace_count; // the scheduler's
    int32_t *levelno;
    PadNameEntry name;
};

// Clears the typing state, the ring and the autostart latch.
void pad_reset(void);

// Points the read at the game's variables; null restores the stand-ins.
void pad_set_game(const PadGame *game);

// One read of a channel (the SDK's controller read, channel 0): runs on the
// host's stack. Other channels read all zeros.
void pad_read(int channel, uint16_t *buttons, int8_t *stick_x, int8_t *stick_y);

// Whether the game's name-entry window is open (window 11, not idle).
int pad_name_entry_open(void);

// The character on a slot (0..32) of the name-entry wheel: from the letter
// table below its count, else from the second table; 0x7F (Backspace) for a
// slot or count out of range.
int pad_wheel_character(int slot);

// The name-entry wheel as the read sees it.
const PadNameEntry *pad_name_entry(void);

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
