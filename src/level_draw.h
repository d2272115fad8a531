// Level drawing: the visible object-grid cells, refined one quadtree range
// per call by the level-cell test task, and each frame's four layer lists
// built from the visible cells' draw records with the always-drawn lists,
// the animated textures swapped in and advanced.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// The object grid holds at most this many cells less one (the lists end
// with -1).
constexpr int VISIBLE_CELL_SLOTS = 100;
constexpr int RANGE_STACK_SLOTS = 100;
constexpr int ALWAYS_LIST_COMMANDS = 20;
// Texture groups noted as drawn in one layer.
constexpr int DRAWN_GROUP_SLOTS = 256;

// A draw-table record as the image holds it (offsets from the header's
// first byte). A multi-cell record has the same head with a cell count in
// place of the cell, then that many cells: 20 + 4k bytes.
struct DrawRecord {
    uint32_t start;       // the commands that set up the texture and draw
    uint32_t afterPrefix; // the commands that only draw
    uint32_t end;
    int32_t group;        // texture group id
    int32_t cell;         // or the cell count k
};
static_assert(sizeof(DrawRecord) == 20, "a draw record's head is 20 bytes");

struct LevelDraw {
    int16_t sorted[VISIBLE_CELL_SLOTS]; // the last pass's cells, ascending, ended by -1
    int16_t append[VISIBLE_CELL_SLOTS]; // the running pass's cells
    int32_t appendEnd;
    uint16_t delay;
    uint16_t stack[RANGE_STACK_SLOTS][4]; // x0, z0, columns, rows
    int32_t stackTop;
    int16_t drawnGroups[DRAWN_GROUP_SLOTS];
    int32_t drawnCount;
    uint32_t cellTests; // level-cell tasks run
};
extern LevelDraw levelDraw;

// Checks the draw tables and texture groups against the image at set-up:
// records inside their tables, command ranges ordered on commands of the
// display-list area, cells inside the grid, groups of one frame or more
// with their frame below the count, blended groups with a period; the grid
// of at most 99 cells; the always lists ended inside their section.
void check_draw_tables(const uint8_t *header);

// Whether cell is among the last pass's visible cells.
int32_t level_cell_visible(int32_t cell);

// reset_visible_cells(0).
void init_visible_cells();

// The delay counter, an empty range stack, both lists every cell in order.
void reset_visible_cells(int32_t delay);

// One culling step: counts the delay down, or starts a pass, pops a range,
// fills its box vertices, tests it with the level-cell task (size bytes of
// list, tag 1235; not for a 1 x 1 grid), and appends a single cell or
// pushes the range's parts.
void cull_level_cells(uint8_t *header, GfxCommand *list, uint8_t *vertices, int32_t size);

// Builds the four layer lists (within their carved lengths) and the always
// list (within 20 commands), then advances the texture groups.
void draw_level(GfxCommand *out0, GfxCommand *out1, GfxCommand *out2, GfxCommand *out3, GfxCommand *always);
