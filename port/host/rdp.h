// The display processor's mode queries, tile commands and decoded combiner.
// All read or change gfx_machine.state.
#pragma once

#include "port/host/gfx_state.h"

#include <bit>
#include <cstdint>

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

// The level-of-detail tiles for a texel step `v` (a rectangle's larger
// step, a pixel's largest texel difference) from the base tile and the
// texture's further levels: the two tiles (numbers wrap at 8) and the LOD
// fraction (0..1). Below 1 (or NaN): the base tile twice with fraction 1
// when there are no levels, else the base and the next with 0. From 1 on,
// level = floor(log2 v): below the levels the tiles base + level and the
// next with fraction floor((v / 2^level - 1) x 256) / 256; else base +
// levels twice with fraction 1. F and I are float and int32_t, or vectors of
// them with the same lane count (every lane its own step); the software
// renderer runs it for every textured pixel, so it is inline and branch-free.
template <typename F, typename I>
inline void rdp_lod_tiles_of(int base, int levels, F v, I *tile0, I *tile1, F *fraction)
{
    I bits = std::bit_cast<I>(v);
    I level = (bits >> 23) - 127;  // floor(log2 v) for v >= 1
    auto above = v >= 1.0f;        // false for NaN
    auto within = above && level < levels;
    // v / 2^level in [1, 2), its fraction cut to 8 bits: exactly the floor.
    F cut = std::bit_cast<F>((bits & 0x7F8000) | 0x3F800000) - 1.0f;
    F one = F{} + 1.0f, below = F{} + (levels == 0 ? 1.0f : 0.0f);
    I start = I{} + base, next = I{} + (levels == 0 ? base : base + 1), last = I{} + (base + levels);
    *tile0 = (within ? base + level : above ? last : start) & 7;
    *tile1 = (within ? base + level + 1 : above ? last : next) & 7;
    *fraction = within ? cut : above ? one : below;
}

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
