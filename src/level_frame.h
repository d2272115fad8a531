// The level frame: the frame function of every mode without one of its own
// (the level's views, its opening, the attract demo, the sequences), and the
// per-frame graphics areas that its display lists address.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// One of the two per-frame graphics areas, chosen by frameParity; the
// top-level display list sits at offset 0x5540.
constexpr int TOPLEVEL_DL_SIZE = 2910;
struct GfxFrame {
    uint8_t head[0x5540];
    GfxCommand list[TOPLEVEL_DL_SIZE];
    uint8_t tail[0x3ED10 - 0x5540 - TOPLEVEL_DL_SIZE * 16];
};
static_assert(sizeof(GfxFrame) == 257296, "a GfxFrame is 257296 bytes");

extern GfxFrame gfxFrames[2];
// The area being built; flipped once a frame right after the submission.
extern uint8_t frameParity;
// The commands of each parity's list as last built.
extern int32_t gfxFrameCommands[2];

// The level and its kind (copied from its LevelInfo row at level start).
extern int32_t levelno;
extern uint32_t levelKind;
// The driven vehicle's kind (0 on foot).
extern uint8_t currentDigger;

extern uint32_t shownPoints;
extern uint32_t levelPoints;
extern uint32_t timeInLevel;
extern uint32_t levelStartTime;

// Tests: the level state back to zero, both lists empty.
void level_frame_reset();

// One frame: submits last frame's list (slot 3, tag 1234, with swap), reads
// the controller, builds this frame's list and plays the demo's end.
void run_level_frame();

// Submits the list built last frame (tag 1234, with swap) in the slot and
// flips the parity.
void submit_frame_list(int32_t slot, int32_t no_flush);

// A frame's list that clears the parity's framebuffer to the fill colour (a
// 5-5-5-1 pair) and ends; returns its command count. For the frame
// functions whose drawing is not built yet.
int32_t build_clear_frame_list(int parity, uint32_t fill);
