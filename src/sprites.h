// Sprites: the game's 2D pictures, loaded as sets of 32-texel-wide texture
// pieces into numbered slots of the mode's pool and drawn as texture
// rectangles with an alpha, a scale, a drop shadow and blinking.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

constexpr int SPRITE_SLOTS = 64;
constexpr uint8_t SPRITE_NONE = 255;

// Slot flags given when loading.
constexpr uint8_t SPRITE_T_OFFSET = 0x1;  // t starts at piece count x 32
constexpr uint8_t SPRITE_32BIT = 0x2;     // 32-bit pieces (else 16-bit)
constexpr uint8_t SPRITE_QUAD = 0x4;      // drawn as a textured quad
constexpr uint8_t SPRITE_LAST_HIDDEN = 0x8;

struct SpriteSlot {
    uint8_t *pieces[2];
    uint8_t pieceCount;
    uint8_t flags;
    float scale;
    uint8_t *vertices[2][2]; // quad slots: two 128-byte areas a parity
};
struct SpriteState {
    SpriteSlot slots[SPRITE_SLOTS];
    uint8_t next;
};
extern SpriteState sprites;

// Each mode start: no slots (nor indicators); the model-icon layer forgets
// its pictures.
void reset_sprites();
// Loads count slots of pieces ids each from the next free slot: without
// palettes each slot takes the next pieces ids, with them every slot takes
// the same ids with its own palette. Returns the first slot, or
// SPRITE_NONE when the slots would pass 64.
uint8_t load_sprite_set(const uint16_t *ids, const uint16_t *palettes, int32_t count, int32_t pieces, uint8_t flags,
                        float scale);
// Draws slot at (x, y); draw flags: 1 drop shadow, 2 and 4 shadow only (4
// grey), 8 blinking alpha. A slot not loaded draws nothing.
GfxCommand *draw_sprite(GfxCommand *p, uint8_t slot, int32_t x, int32_t y, uint8_t alpha, uint8_t draw_flags,
                        float scale);
// The vehicle icons: one slot of two pieces a digger kind (0-18), from the
// model-icon rows' two pictures. Returns the first slot (SPRITE_NONE when
// they do not fit).
uint8_t load_vehicle_icon_sprites();
GfxCommand *begin_sprite_dl(GfxCommand *p);
GfxCommand *begin_vertex_sprite_dl(GfxCommand *p);
GfxCommand *end_sprite_dl(GfxCommand *p);
// The sprite with its shadow on 28 retraces of every 40.
GfxCommand *draw_blinking_sprite(GfxCommand *p, uint8_t slot, int32_t x, int32_t y);

// The level's extra sprite (its objective-area indicator): loaded at the
// level's set-up when the level has one, else SPRITE_NONE.
extern uint8_t levelExtraSprite;
void load_level_extra_sprite(int32_t level);
// The indicator blinking at (x, y); nothing without one.
GfxCommand *draw_area_indicator(GfxCommand *p, int32_t x, int32_t y);

// The action replay's indicator: its sprite set is loaded when the recorded
// playback starts (SPRITE_NONE without one, and again at each mode start);
// its first slot blinks at (x, y) while the replay runs.
extern uint8_t replaySprite;
void load_replay_sprites();
GfxCommand *draw_replay_indicator(GfxCommand *p, int32_t x, int32_t y);
