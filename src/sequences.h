// Scripted sequences (a recorded demo run shown in place of a level, then a
// fixed next level and mode) and the credits: the image that fades in and
// the scrolling lines.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct SequenceState {
    uint8_t number;
    uint8_t level;
    uint8_t levelAfter[2];   // normal and alternative ending
    uint64_t modeAfter[2];
    uint8_t active;          // the end sequence runs
    int32_t selection;       // the end sequence's selection value (-1 none)
};
extern SequenceState sequenceState;

struct CreditsState {
    uint8_t *image;          // the credits image in the pool
    uint32_t imageSize;
    int32_t fade;            // 0..255
    int32_t scroll;
    int32_t counter;
};
extern CreditsState credits;

// Sets the prepared sequence from its table row (2 and numbers past the
// table prepare nothing).
void prepare_sequence(int32_t number);
// The current level becomes the prepared sequence's level.
void take_chosen_level();
// Starts the end sequence of the current level (demo, pop-up, selection).
void start_end_sequence();
// Ends the sequence: its finish bit or level state, then the ending's mode
// and level (alternative: the second ending, with a sound).
void finish_sequence(int32_t alternative);
// The mode for a level chosen on the world map: the story levels prepare
// their sequence and give mode 0x100000000000.
uint64_t get_loop_done(int32_t level);

// Loads the credits image at the pool top (the top moves past it).
void load_credits_image();
// 18 commands drawing the image with the fade as its alpha (the fade grows
// by 64 a call while 190 or less, then is 255).
GfxCommand *draw_credits_image(GfxCommand *list);
// Queues the visible credit lines and runs the credits' timers; the list
// comes back unchanged.
GfxCommand *draw_credits(GfxCommand *list);
void reset_credits();

// Tests: nothing prepared, credits cleared.
void sequences_reset();
