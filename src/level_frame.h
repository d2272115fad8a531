// The level frame: the frame function of every mode without one of its own
// (the level's views, its opening, the attract demo, the sequences), the
// per-frame graphics areas that its display lists address, and the level's
// top-level display list.
#pragma once

#include "port/host/gfx_command.h"
#include "src/game_modes.h"

#include <cstdint>

// One of the two per-frame graphics areas, chosen by frameParity. Its fixed
// offsets are part of the display lists' addressing: draw code names offset X
// of the frame being drawn as segment 2 + X (seg2_address).
constexpr int TOPLEVEL_DL_SIZE = 2910;
constexpr uint32_t GFX_FRAME_TOPPLE_MATRICES = 0x0;
constexpr uint32_t GFX_FRAME_PROJECTION = 0x80;
constexpr uint32_t GFX_FRAME_ORTHO = 0xC0;
constexpr uint32_t GFX_FRAME_ORTHO_LARGE = 0x100;
constexpr uint32_t GFX_FRAME_CAMERA = 0x140;
constexpr uint32_t GFX_FRAME_VISIBILITY = 0x180;
constexpr uint32_t GFX_FRAME_IDENTITY = 0x1C0;
constexpr uint32_t GFX_FRAME_OBJECT254_TRANSLATE = 0x240;
constexpr uint32_t GFX_FRAME_OBJECT254_ROTATE = 0x280;
constexpr uint32_t GFX_FRAME_SHADOW_MATRICES = 0x2C0;
constexpr uint32_t GFX_FRAME_MOTION_MATRICES = 0xE00;
constexpr uint32_t GFX_FRAME_GHOST_MATRIX = 0x14C0;
constexpr uint32_t GFX_FRAME_LOST_MATRIX = 0x1500;
constexpr uint32_t GFX_FRAME_LOST_SHADOW_MATRIX = 0x1540;
constexpr uint32_t GFX_FRAME_SHADOW_VERTICES = 0x15C0;
constexpr uint32_t GFX_FRAME_OBJECT254_VERTICES = 0x18C0;
// The screen vertices (quads of the HUD and the pop-ups from vertex 0, the
// building shadows from vertex 512), up to the look-at pair.
constexpr uint32_t GFX_FRAME_SCREEN_VERTICES = 0x1900;
constexpr uint32_t GFX_FRAME_LOOKAT = 0x3C00;
constexpr uint32_t GFX_FRAME_LIST = 0x5540;
constexpr uint32_t GFX_FRAME_COLLECTABLES = 0x10B60;
constexpr uint32_t GFX_FRAME_LEVEL_LAYERS = 0x10DA0;
constexpr uint32_t GFX_FRAME_BUILDINGS_A = 0x10EE0;
constexpr uint32_t GFX_FRAME_BUILDINGS_B = 0x11610;
constexpr uint32_t GFX_FRAME_BUILDING_AREA_A = 0x11D40;
constexpr uint32_t GFX_FRAME_BUILDING_AREA_B = 0x33080;
constexpr uint32_t GFX_FRAME_BUILDINGS_C = 0x3EC00;
constexpr uint32_t GFX_FRAME_BUILDINGS_D = 0x3ECD0;
constexpr uint32_t GFX_FRAME_BYTES = 0x3ED10;
struct GfxFrame {
    alignas(16) uint8_t head[GFX_FRAME_LIST];
    GfxCommand list[TOPLEVEL_DL_SIZE];
    uint8_t tail[GFX_FRAME_BYTES - GFX_FRAME_LIST - TOPLEVEL_DL_SIZE * 16];
};
static_assert(sizeof(GfxFrame) == 257296, "a GfxFrame is 257296 bytes");

extern GfxFrame gfxFrames[2];

// Whether the level loaded has a carrier, a set piece, level object 254.
int32_t level_has_carrier();
int32_t level_has_setpiece();
int32_t level_has_object254();
// The replay modes' window has been demanded in this mode.
int32_t replay_window_shown();

// Whether the game mode is one of modes.
int in_game_modes(uint64_t modes);

// A host pointer as a command's address word.
uint64_t gfx_host_address(const void *p);

// The host address that stands for segment 2 + offset (inside the segment-2
// region, which the interpreter maps back to the segmented form).
uint64_t seg2_address(uint32_t offset);
// Offset X of a frame's area, where draw code writes what the list reads at
// segment 2 + X.
uint8_t *gfx_frame_at(GfxFrame *frame, uint32_t offset);

// Frame state (reset at every mode start except viewZoom).
extern uint8_t frameParity;        // the area being built; flipped after the submission
extern uint8_t pausedParity;       // frameParity before the flip of the pausing frame
extern uint8_t drawParity;         // pausedParity while paused, else frameParity
extern uint8_t successRequest;
extern uint8_t cmo_hit_request;
extern uint8_t levelLostAtFrameEnd;
extern float viewZoom;             // chase distance factor 1.0..1.5; 1.3 at load
extern uint8_t zoomLatch;
extern int32_t mapScrollOffset;
extern int32_t mapScrollSpeed;
extern uint64_t frameTimeStamp;
extern int16_t frameJitter[3];
extern int32_t nextdma;
extern int32_t no_palette_dmas;
extern int32_t modeStartTime;
// The commands of each parity's list as last built (the submitted length).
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

// Score notices: a ring of five, the pending award and the notice shown.
struct ScoreNotice {
    int32_t value;
    int16_t x, y;
    uint8_t leftAligned;
    uint8_t timer;
};
constexpr int SCORE_NOTICE_RING = 5;
struct ScoreNotices {
    ScoreNotice ring[SCORE_NOTICE_RING];
    uint8_t read, write;
    int32_t pending;
    int32_t shownValue;
    int16_t shownX, shownY;
    uint8_t shownLeftAligned;
    uint8_t shownAlpha;
};
extern ScoreNotices scoreNotices;

// Carrier warnings: 0 far, 1 near, 2 close, and the previous state.
extern uint8_t carrierWarning;
extern uint8_t carrierWarningLast;

// Tests: the level state back to zero (viewZoom to 1.3), both lists empty.
void level_frame_reset();

// Clears the frame state at a mode start (not viewZoom).
void reset_level_frame_state();

// What the last perspective of the level's list left (its normalisation).
uint16_t level_persp_norm();

// One frame of the level: side tasks, submission of last frame's list,
// pause, controller, view buttons, vehicles, world and feature updates, the
// next list into the other area, texture loads and the outcome flags.
void run_level_frame();

// The level-cell test: a box list culled against the level grid.
void run_level_cell_test();

// The carrier warnings for distance d from the carrier to the nearest target.
void update_carrier_distance(int32_t distance);

// Queues a pending award, shows the ring's head and eases shownPoints.
void update_score_notices();

// This parity's layer lists and the always list (bare ends until the
// level's textures load; see README).
void draw_level_layers(GfxFrame *frame);

// Writes the level's top-level list into frame; *length receives its count.
// Returns the cursor after the last command.
GfxCommand *build_level_dl(GfxFrame *frame, int32_t *length);

// A stage that writes nothing: *length = 0, the cursor unchanged.
GfxCommand *draw_nothing(GfxCommand *cursor, GfxFrame *frame, int32_t *length);

// A segment's base address word; a fill rectangle (inclusive pixels).
GfxCommand *segment_word(GfxCommand *p, int segment, uint64_t address);
GfxCommand *fill_rectangle(GfxCommand *p, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);

// Submits the list built last frame (tag 1234, with swap) in the slot and
// flips the parity.
void submit_frame_list(int32_t slot, int32_t no_flush);

// A frame's texture loads: begin clears the transfer counters and the
// deferred-decode queue; finish takes one texture-transfer message for each
// transfer started this frame (blocking) and decodes every deferred texture.
void begin_texture_loads();
void finish_texture_loads();

// Appends the clear of the parity's framebuffer to the fill colour (a
// 5-5-5-1 pair) at p, in fill mode; returns the cursor after it.
GfxCommand *clear_colour_image(GfxCommand *p, int parity, uint32_t fill);
// Ends the parity's list at cursor with the full sync and the end, and
// stores its command count.
void close_frame_list(int parity, GfxCommand *cursor);
