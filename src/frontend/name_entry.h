// The name-entry wheel: 33 characters on a wheel turned with the stick; A
// sends the character under the wheel's top flying into the name box, B or
// the delete mark removes the last one, START accepts the name. Runs while
// pop-up window 11 is up.
#pragma once

#include "port/host/gfx_command.h"
#include "port/host/overlay.h"

#include <cstdint>

struct GfxFrame;

// The wheel's rows: the letter row (its first nameLetterCount characters)
// and the row after it ("1234/." and the delete mark).
constexpr int NAME_WHEEL_SLOTS = 33;
constexpr uint8_t NAME_DELETE_MARK = 127;
extern const uint8_t nameLetters[26];
constexpr int32_t nameLetterCount = 26;
extern const uint8_t nameSecondRow[NAME_WHEEL_SLOTS - nameLetterCount];

// The wheel's state. The host's typing of names reads and steers the first
// block (angles, length, the flight, the rows).
struct NameEntryWheel {
    int16_t angle;          // wheelAngle
    int16_t targetAngle;    // wheelTarget
    uint8_t length;         // the name's length
    uint8_t maxLength;
    uint16_t flying;        // non-zero while a chosen character flies into the name
    float flyCurrent[4];    // the flying character's x, y, width, height
    float flyTarget[4];
    const uint8_t *letters; // the letter row, then the second row
    int32_t letterCount;
    const uint8_t *letters2;

    int16_t index;          // the slot under the wheel's top
    int16_t stickSpeed;     // last frame's s x |s|
    int16_t heldIndex;      // the slot when the stick was pushed
    int16_t lastIndex;
    int16_t flyingChar;     // -1 none
    uint8_t firstFrame;     // no turning sound on it
    uint8_t *out;           // the name (NUL-terminated)
    const char *title;
    int32_t glyphSize;
    float boxX, boxWidth, boxTargetWidth;
    int32_t wobble, wobbleStep;
    int32_t boxAlpha;
};
extern NameEntryWheel nameEntryWheel;
// The wheel's front-end variable records.
extern const FrontEndVariable nameEntryVariables[];

// The slot under the wheel's top at an angle.
int32_t name_wheel_index(int16_t angle);
// The wheel angle that shows slot i at the top.
int16_t name_wheel_angle(int32_t slot);
// The character of a slot (the delete mark outside 0-32).
uint8_t name_wheel_character(int32_t slot);

// Resets the wheel (top slot 0, nothing flying, empty name), the name box
// for the glyph size, window 11's two lines (the title and the name) and
// empties the 8 name bytes at out; the name is at most maxLength (at most 7)
// characters.
void name_entry_init(const char *title, const uint8_t *letters, int32_t maxLength, int32_t glyphSize, uint8_t *out);
// One frame: turning, the flight, A/B/START, the wheel's and the name's
// drawing into p; adds the commands written to *count.
GfxCommand *run_name_entry(GfxCommand *p, GfxFrame *frame, int32_t *count);

// Tests: the boot state.
void name_entry_reset();
