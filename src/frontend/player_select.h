// Player select screen: its vertices, its display list (room for the widened
// commands; its first command loads playerScreenVertices) and five data
// blocks. Filled once at boot from hd_front_end's data; front-end variables,
// so every front-end load gives them back their boot values.
#pragma once

#include <cstdint>

#include "port/host/gfx_command.h"
#include "port/host/overlay.h"
#include "port/sdk/gu.h"
#include "src/vtx.h"

extern Vtx playerScreenVertices[8];
extern GfxCommand playerScreenList[9];
extern uint8_t playerScreenBlocks[5][0xAB8];

// The module's front-end variable records.
extern const FrontEndVariable playerSelectVariables[];

// ---- The player-info scroller ----
//
// A strip of text scrolling right to left along the bottom of the player
// screens: a slot's name, rank title, medal counts, points and stars (or a
// crew text on the story screen), with icons that start scrolling in at
// their characters.

struct GfxFrame;

constexpr int INFO_RING_SLOTS = 27;   // one before the visible start, 26 visible
constexpr int INFO_TEXT_BYTES = 256;
constexpr int INFO_ICON_STAR = 0;     // icons: the star, then medal m at index m
constexpr int INFO_ICONS = 5;
constexpr int32_t INFO_ICON_IDLE = 9999;

struct PlayerInfo {
    char text[INFO_TEXT_BYTES];
    const uint16_t *glyphs;           // a glyph string shown instead (none here)
    int16_t length;
    int16_t pos;                      // the next character's index (-1 before the first)
    uint16_t ring[INFO_RING_SLOTS + 1];  // and the end marker
    int32_t scroll;                   // pixels into the first character
    int32_t charWidth;
    float speed, targetSpeed;
    int16_t hold;                     // characters before the target becomes 3
    int16_t triggers[INFO_ICONS];     // character index starting each icon, -1 none
    float iconOffsets[INFO_ICONS];
    uint16_t medalCount[5];           // by medal number 1-4
    uint16_t completedMainLevels;
    int16_t backdropAlpha;
    uint8_t starSprite, medalSprites; // sprite slots (SPRITE_NONE before loading)
};
extern PlayerInfo playerInfo;

// The screen's 3-D view: the translation under its camera and, a parity
// each, the light (ambient, then one directional light) that follows the
// backdrop's fade. The perspective and the look-at lie in each GfxFrame.
struct PlayerView {
    Mtx translation;
    uint16_t perspNorm;
    LookAt lights[2];
};
extern PlayerView playerView;

// Rank titles by star count (0-30).
constexpr int RANK_TITLE_COUNT = 31;
extern const char *const rankTitles[RANK_TITLE_COUNT];
// The words of each title on the promotion screen's first line.
extern const uint8_t rankFirstLineWords[RANK_TITLE_COUNT];

// playerNumber := slot; loads the star (one picture) and the medals (five);
// builds the 3-D view in both GfxFrames (45 degrees, 4:3, near 10, far
// 10000, eye (0, 277, 480) looking at (0, 189, 200), translated by
// (0, 88, 0)); backdrop fade 0; the strip for the slot.
void player_select_init(int32_t slot);
// The strip for a row (0-3 a slot, 4 none) from its start, at speed 3.
void player_info_reset(int32_t row);
// Builds the strip's text for the row and its timing; returns 1 when fast
// is non-zero (for rows 0-3).
uint8_t player_info_text(int32_t row, int32_t fast);
// The strip's next character (wrapping), starting the icons at their
// characters and easing the speed.
uint16_t player_info_next_char();
// Whether the strip has 8 characters left before it wraps.
uint8_t player_info_at_end();
// Counts the slot's medals and completed main levels; its record.
uint8_t *count_player_medals(int32_t slot);
// One frame of the screen: the segments and the 3-D view, the backdrop
// fade (the view's fog and light follow it), the scroll, the icons that
// have started (at x 310 - offset, y 194) and the characters.
GfxCommand *draw_player_screen(GfxCommand *p, GfxFrame *frame);

// Tests: the boot state.
void player_info_clear();
