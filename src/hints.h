// Hints: the animated picture panel in a corner of the screen, opened by
// the level's hint records as the carrier passes them, by the start hint on
// the level's 50th frame, by the judgement of the player's recent building
// contacts and by direct requests. The panel's frame picture (also the
// front end's backdrops) and its vertices are filled once at boot from
// hd_code's data.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

extern uint8_t hintPanelPicture[0x1000];
extern Vtx hintPanelVertices[8];

constexpr int PROGRESS_RING = 50;
constexpr int HINT_TYPES = 5;
constexpr int HINT_MAX_PICTURES = 34;
constexpr uint64_t HINT_MODES = 0x200000000400220Cull;

struct ProgressEntry {
    int16_t lowRaw, lowFinal;
    uint8_t kind;
    int32_t frame;
};

struct HintState {
    ProgressEntry ring[PROGRESS_RING];
    uint8_t oldest, next;
    uint8_t strongRaw, weakRaw, strongFinal, weakFinal;
    uint8_t open;
    uint8_t type, mode, repeats, cycles;
    uint8_t picture, step, stepCounter, backwards, pictureCount;
    const uint16_t *pictures;
    uint8_t flickerCounter, flickerAlpha;
    uint8_t *buffers[2];
};
extern HintState hints;

// Level start: the panel closed, its picture buffers carved from the pool,
// the ring emptied; the level's hint records (8 bytes each) checked, fatal
// naming the level when they are not whole records.
void init_hints();
// Opens the panel (type 0-4 picks the sequence; others keep the last one),
// playing sound when not 0; nothing when the game mode has none of
// HINT_MODES' bits or a panel is open.
void show_hint_panel(int32_t type, int32_t mode, int32_t repeats, int32_t sound);
void clear_hint_panel();
// Once per level frame: ages, records and judges the building contacts,
// the start hint at frame 50, the carrier's hint records.
void update_progress_history(uint32_t frame);
// The open panel: its picture, animation, flicker and commands.
GfxCommand *draw_hint_panel(GfxCommand *p, GfxFrame *frame, int32_t parity);
// One frame of the open panel's animation: 1 once it has done its repeat
// count of cycles (the panel closes after that frame's drawing).
int32_t advance_hint_panel();
// Entries in the ring.
int32_t progress_entries();
