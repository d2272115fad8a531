// The animated water surface: a grid of cells whose heights follow one sine
// wave along x and one along z, drawn translucent in chunks that blend
// between three textures in turn. Three levels have a row; on the others
// the water is inactive. Heights and positions are whole units.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

struct WaterRow {
    uint8_t level;
    uint8_t columns, rows;
    int16_t x0, z0, x1, z1;
    int16_t base;
    int16_t amplitudeX, amplitudeZ;
    float timeX, timeZ;
    float wavelengthX, wavelengthZ;
    uint8_t style;               // 0: the three blended textures
    int16_t texture;             // the texture of any other style
    uint32_t renderMode[2];      // ORed into the render-mode word
    uint8_t zBuffered;
    uint8_t drawPass;            // the pass of draw_water that draws it
};

struct Water {
    uint8_t active;
    const WaterRow *row;
    Vtx *grid[2];                // per parity, (columns + 1) x (rows + 1)
    Vtx *boxes[2];               // per parity, eight corners a chunk
    GfxCommand *lists[2];        // per parity, the chunks' sub-lists
    uint32_t boxRoom;            // chunks the box areas hold
    uint32_t listRoom;           // commands a sub-list area holds
    void *textures[3];
    int32_t cellWidth, cellDepth;
    int32_t counter;             // the wave frame counter
    int16_t phase;               // texture blend, 0-254
    uint8_t index;               // texture shown, 0-2
};
extern Water water;

// Level start: finds the level's row (none: inactive), carves the grids,
// box areas and sub-list areas from the pool, loads the textures and lays
// out the grid.
void init_water(int32_t level);

// Once a level frame: unless paused, the waves and the texture cycle
// advance; then the parity's grid heights are rewritten.
void update_water(int32_t parity);

// The wave height at (x, z): non-zero over the water's bounds (edges
// included), else the base height and 0 (0 and height 0 without water).
int32_t get_water_height(int32_t x, int32_t z, int16_t *out_y);

// Draws the parity's grid when the water is active and its row names this
// pass; returns the list's new end.
GfxCommand *draw_water(GfxCommand *list, int32_t parity, int32_t pass);

// Whether the water draws in the later pass (effects then go to the late
// list); 0 without water.
int32_t water_draws_late();
