// Backdrops and story screens: the full-screen pictures behind most
// front-end screens (three pictures in three colour treatments) and the
// attract cycle's story screens, a portrait flickering through static.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct SoundState;

constexpr int32_t BACKDROP_WIDTH = 320;
constexpr int32_t BACKDROP_HEIGHT = 240;
constexpr uint32_t BACKDROP_BYTES = BACKDROP_WIDTH * BACKDROP_HEIGHT * 2;
constexpr int32_t PORTRAIT_WIDTH = 160;
constexpr int32_t PORTRAIT_HEIGHT = 120;
constexpr uint32_t PORTRAIT_BYTES = PORTRAIT_WIDTH * PORTRAIT_HEIGHT * 2;
constexpr int32_t PORTRAIT_COUNT = 4;

// The backdrop shown (null none) and its number; the story screen's
// portraits, character, brightness, static, flicker state and the static
// sound's handle.
struct Backdrop {
    uint8_t *picture;
    int32_t number;
    uint8_t *portraits;
    uint8_t character;
    uint8_t brightness;
    uint8_t staticLevel;
    uint8_t flicker;
    SoundState *staticSound;
};
extern Backdrop backdrop;

// Loads backdrop n (1-9) at the pool top and applies its treatment (none,
// swap or warm); returns the picture. Any other n only records n (null).
// A picture that does not unpack to 320 x 240 texels is fatal.
uint8_t *backdrop_load(int32_t n);
// The backdrop as 5 x 15 tiles of 64 x 16 texels: copied, or darkened to
// 96/255 in the bonus summary's modes. Nothing without a backdrop.
GfxCommand *draw_backdrop(GfxCommand *p, int32_t *count);
// Loads the four portraits and shows character c's name in the story
// window. Fewer than four portraits' bytes are fatal.
void story_screen_load(int32_t character);
// One frame of the story picture: the flicker by the window's state, the
// static's sound, the portrait and its frame.
GfxCommand *draw_story_screen(GfxCommand *p);

// One texel through a treatment (0 none, 1 swap, 2 warm).
uint16_t backdrop_treat(uint16_t texel, int32_t treatment);

// Tests: nothing loaded.
void backdrop_reset();
