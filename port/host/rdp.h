// The display processor's mode queries, tile commands and decoded combiner.
// All read or change gfx_machine.state.
#pragma once

#include "port/host/gfx_state.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Start-up: the --filter setting (0 "n64", 1 "point", 2 "bilinear").
void rdp_set_filter_setting(int setting);

// Set tile (0xF5) and set tile size (0xF2); each adds 1 to the tile generation.
void rdp_set_tile(uint32_t w0, uint32_t w1);
void rdp_set_tile_size(uint32_t w0, uint32_t w1);

// Othermode H bits 20-21: 0 one cycle, 1 two cycles, 2 copy, 3 fill.
int rdp_cycle_type();
// 2 in two-cycle mode, else 1.
int rdp_cycle_count();
// The filter a primitive samples with: 0 point, 1 three-point, 2 bilinear.
int rdp_texture_filter();
// Othermode H bit 16.
bool rdp_texture_lod_on();

// Width and height in texels of a tile (from its masks, else its corners),
// each 1..1024.
void tile_texture_size(int tile, int *width, int *height);

// rdp_lod_tiles_of: the level-of-detail tiles and fraction of a texel step.
#include "port/host/rdp_lod.inc"

// The same for one step.
inline void rdp_lod_tiles(int base, int levels, float v, int *tile0, int *tile1, float *fraction)
{
    rdp_lod_tiles_of<float, int32_t>(base, levels, v, tile0, tile1, fraction);
}

// The combiner of the current combine words and cycle type.
void combiner_decode(CombinerDecoded *out);
// The same for given combine words and cycle type.
void combiner_decode_words(uint32_t high, uint32_t low, int cycle_type, CombinerDecoded *out);
// Whether the combiner reads texel 1 (so a second texture unit is needed).
bool combiner_reads_texel1();
