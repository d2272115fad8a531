// HUD placement in wide pictures: the game's 2D pieces drawn for 320 columns
// keep to the wide picture's edges (left pieces left, right pieces right),
// judged by the centre of the group they belong to, and full-width 2D
// backgrounds stretch into the margins.
#pragma once

#include "port/host/gfx_backend.h"

#include <cstdint>

constexpr int GFX_HUD_BOXES = 256;
constexpr int GFX_HUD_GLYPHS = 512;
// The game's frame area: segment 2's base and the bytes after it.
constexpr uint64_t GFX_FRAME_AREA_BYTES = 257296;
// Offsets from segment 2's base of the game's 2D projections.
constexpr uint64_t GFX_HUD_2D_FULL = 192;
constexpr uint64_t GFX_HUD_2D_OTHER = 128;

// Start-up: inactive, HUD frame 0, the run cache empty.
void gfx_hud_reset();

// Task start: activates the placement for a normal task at the edges with a
// margin in a game mode that shows a HUD, then pre-scans the list's 2D
// rectangles and groups them. Segment bases are left as they were.
void gfx_hud_task_begin(uint64_t list, int normal);
// The pre-scan of one list at `depth`: projection sources, calls and
// branches, segment bases and the 2D texture rectangles' boxes.
void gfx_hud_prescan(uint64_t list, int depth);
// Joins touching boxes into groups and stores each group's extent.
void gfx_hud_group();
// Whether the placement is active for the task.
bool gfx_hud_active();
// Starts a pass's count of 2D rectangles from 0.
void gfx_hud_pass_begin();
// Shift rule: the sideways move of a piece centred at `centre` for margin `m`.
float gfx_hud_shift_for(float centre, int margin);

// The next 2D texture rectangle: true with its group's shift, false (no
// shift) when the projection is not the 2D one or past the boxes.
bool gfx_hud_rect_shift(float *shift);
// The sideways shift of a triangle of slots a, b, c (0 when none).
float gfx_hud_triangle_shift(int a, int b, int c);
// Stretches a full-width 2D polygon (all w 1) into the margins, recomputing
// depth, s, t and colour from its plane where they continue; marks the
// margins as holding content when a vertex moved.
void gfx_stretch_full_width(GfxScreenVertex *v, int count);

// Whether the current projection is one of the game's 2D matrices.
bool gfx_hud_projection_2d();
// The vertex command: notes the slots' source and, under a 2D projection,
// the load's screen x extent (used while the placement is active).
void gfx_hud_vertex_load(uint64_t address, int first, int count);
