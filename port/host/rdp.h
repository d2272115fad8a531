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
// levels twice with fraction 1. Inline: the software renderer runs it for
// every textured pixel.
inline void rdp_lod_tiles(int base, int levels, float v, int *tile0, int *tile1, float *fraction)
{
    if (!(v >= 1.0f)) {
        *tile0 = base & 7;
        *tile1 = levels == 0 ? base & 7 : (base + 1) & 7;
        *fraction = levels == 0 ? 1.0f : 0.0f;
        return;
    }
    uint32_t bits = std::bit_cast<uint32_t>(v);
    int level = (int)(bits >> 23) - 127; // floor(log2 v) for v >= 1
    if (level < levels) {
        // v / 2^level in [1, 2); (scaled - 1) x 256 is exact, so the
        // truncation is the floor.
        float scaled = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);
        *tile0 = (base + level) & 7;
        *tile1 = (base + level + 1) & 7;
        *fraction = (float)(int)((scaled - 1.0f) * 256.0f) / 256.0f;
    } else {
        *tile0 = *tile1 = (base + levels) & 7;
        *fraction = 1.0f;
    }
}

// The combiner of the current combine words and cycle type.
void combiner_decode(CombinerDecoded *out);
// The same for given combine words and cycle type.
void combiner_decode_words(uint32_t high, uint32_t low, int cycle_type, CombinerDecoded *out);
// Whether the combiner reads texel 1 (so a second texture unit is needed).
bool combiner_reads_texel1();
