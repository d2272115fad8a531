// The graphics task's RSP and RDP state, shared by the interpreter and the
// back ends. Values only: the record and its texture memory are copied whole.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    GFX_GEOM_ZBUFFER = 0x1,
    GFX_GEOM_SHADE = 0x4,
    GFX_GEOM_SHADING_SMOOTH = 0x200,
    GFX_GEOM_CULL_FRONT = 0x2000,
    GFX_GEOM_CULL_BACK = 0x1000,
    GFX_GEOM_FOG = 0x10000,
    GFX_GEOM_LIGHTING = 0x20000,
    GFX_GEOM_TEXTURE_GEN = 0x40000,
};

constexpr int GFX_VERTEX_SLOTS = 16;
constexpr int GFX_MODELVIEW_DEPTH = 10;
constexpr int GFX_TMEM_SIZE = 4096;

// A transformed vertex: clip x, y, z, w; s, t in texels; colour 0..255.
struct GfxVertex {
    float x, y, z, w;
    float s, t;
    float r, g, b, a;
};

// One of the eight tile descriptors; uls..lrt in 10.2 fixed point.
struct TileDescriptor {
    int32_t fmt, siz, line, tmem, palette;
    int32_t cms, cmt, masks, maskt, shifts, shiftt;
    int32_t uls, ult, lrs, lrt;
};

// The decoded colour combiner: per cycle colour a, b, c, d then alpha a, b,
// c, d of (a - b) x c + d, as input numbers (see CombinerInput).
struct CombinerDecoded {
    uint8_t cycle[2][8];
};

enum CombinerInput : uint8_t {
    CC_COMBINED = 0, CC_TEXEL0, CC_TEXEL1, CC_PRIMITIVE, CC_SHADE, CC_ENVIRONMENT,
    CC_ONE, CC_ZERO, CC_COMBINED_ALPHA, CC_TEXEL0_ALPHA, CC_TEXEL1_ALPHA,
    CC_PRIMITIVE_ALPHA, CC_SHADE_ALPHA, CC_ENVIRONMENT_ALPHA, CC_LOD_FRACTION,
    CC_PRIM_LOD_FRACTION, CC_NOISE,
};

// Matrices are row-major, used with row vectors: element (i, j) at [4 i + j].
struct GfxState {
    uint64_t segments[16];
    float modelview[GFX_MODELVIEW_DEPTH][16];
    int32_t modelview_depth;
    float projection[16];
    float combined[16];
    int32_t combined_dirty;
    GfxVertex vertices[GFX_VERTEX_SLOTS];
    float vertex_screen[GFX_VERTEX_SLOTS][3];  // x / w, y / w, 1 / w
    uint32_t geometry_mode;
    uint32_t othermode_h, othermode_l;
    uint32_t combine_high, combine_low;
    uint32_t fill_color;
    uint8_t fog_color[4], blend_color[4], prim_color[4], env_color[4];
    uint8_t prim_lod_frac;
    float texture_scale_s, texture_scale_t;
    int32_t texture_tile, texture_on, texture_levels;
    TileDescriptor tiles[8];
    uint64_t texture_image;
    int32_t texture_format, texture_size, texture_width;
    uint64_t color_image;
    int32_t color_size, color_width;
    uint64_t depth_image;
    int32_t scissor[4];   // upper-left x, y, lower-right x, y
    float viewport[6];    // scale x, y, z, translation x, y, z
    int32_t light_count;  // directional lights; the next one is the ambient light
    uint8_t light_colors[8][3];
    float light_dirs[8][3];
    float lookat_x[3], lookat_y[3];
    int16_t fog_multiplier, fog_offset;
    int32_t full_sync;
    int32_t tmem_generation;
    int32_t tile_generation;
};

// The state record followed by its texture memory, in the console's byte order.
struct GfxMachine {
    GfxState state;
    uint8_t tmem[GFX_TMEM_SIZE];
};
static_assert(offsetof(GfxMachine, tmem) == sizeof(GfxState), "TMEM follows the state");

extern GfxMachine gfx_machine;
