// The software renderer's pixel pipeline as it was drawn one pixel at a
// time, kept as the reference the lane-parallel renderer is checked against.
// Only the differential test includes it; its state is its own.
#pragma once

#include "port/host/gfx_sw.h"

#include "port/host/gfx.h"
#include "port/host/gfx_wide.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace gfx_sw_reference {

namespace {

// Four lanes: red, green, blue, alpha. Lane arithmetic is plain IEEE single
// precision, the same as one channel at a time.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

constexpr uint32_t NOISE_SEED = 0x12345678;
constexpr float DECAL_BIAS = 0.0005f;
constexpr float MIN_AREA = 1e-6f;
constexpr int MAX_DEPTH_WIDTH = 640;  // wider colour images have no depth test
// Tiles of at most this many texels are decoded once and sampled from floats.
constexpr int CACHE_TEXELS = 8192;
constexpr int MAX_ROW = 4096 + 2 * 320;  // widest row a target can have

enum Format { FMT_WIDE16, FMT_IMAGE16, FMT_IMAGE8, FMT_IMAGE32 };

// One axis of a tile as the sampler uses it.
struct Axis {
    float scale;   // the shift as a factor
    float origin;  // the tile's upper-left corner in texels
    int extent;    // (lr - ul) >> 2
    bool clamp;    // clamp flag, or no mask
    int mask;      // 2^m - 1, or 0
    int mirror;    // 2^m when mirrored, else 0
};

struct Texel {
    v4f c;
};

// A tile's texels decoded from TMEM, valid while TMEM, the descriptor and the
// palette type stay as they were.
struct TileCache {
    TileDescriptor desc;
    uint32_t tlut;
    uint32_t epoch;
    bool keyed;
    bool decoded;
    uint64_t debt;  // fetches made from TMEM since keyed
    int width, height;
    std::vector<Texel> texels;
};

struct Sampler {
    Axis s, t;
    int tile;
    const Texel *texels;  // null: fetch from TMEM
    int width;
};

struct Sw {
    uint32_t noise = NOISE_SEED;  // seeded at start, never reseeded
    bool decode_valid;
    uint32_t decode_high, decode_low, decode_h;
    CombinerDecoded decoded;
    uint32_t tmem_epoch;
    uint8_t tmem_copy[GFX_TMEM_SIZE];
    TileCache cache[8];
};
Sw sw;

uint8_t row_pattern[4 * MAX_ROW];

// Everything one primitive needs, taken from GfxState once.
struct Pipe {
    // Combiner: inputs by number (the per-pixel ones are set per pixel).
    int cycles;
    uint8_t sel[2][8];
    v4f in[17];
    // Blender.
    bool alpha_compare;
    float alpha_reference;
    bool coverage_threshold;
    float threshold;
    bool force_blend;
    bool need_memory;
    int blend_cycles;
    int p[2], a[2], m[2], b[2];
    v4f blend_color, fog_color;
    // Target: drawable columns [xlo, xhi), rows [0, yhi).
    Format format;
    uint8_t *image;
    uint16_t *wide;
    int stride, margin;
    int xlo, xhi, yhi;
    // Depth.
    float *depth;
    int depth_width;
    bool depth_compare, depth_update, decal;
    // Texturing.
    bool texture, lod, texel1;
    int filter, tile, levels;
    uint64_t expected;  // texel fetches this primitive may make
    uint32_t ready;
    Sampler samplers[8];
};

inline v4f splat(float v) { return v4f{v, v, v, v}; }

inline v4f bytes4(const uint8_t c[4]) { return v4f{(float)c[0], (float)c[1], (float)c[2], (float)c[3]}; }

// 0..255, NaN as 0.
inline v4f clamp255(v4f v)
{
    v = v > 0.0f ? v : splat(0.0f);
    return v < 255.0f ? v : splat(255.0f);
}

// Truncated and saturated channels.
inline v4i channels(v4f v) { return __builtin_convertvector(clamp255(v), v4i); }

// floor for |f| < 2^31.
inline int floor_int(float f)
{
    int i = (int)f;
    return i - ((float)i > f);
}

// A texel index: floor(f), keeping the low 16 bits (all a mask can see) and
// the side of the tile for values too large for an int (an infinity has
// low bits 0); NaN reads 0.
inline int texel_index(float f)
{
    if (f > -1073741824.0f && f < 1073741824.0f)
        return floor_int(f);
    if (f != f)
        return 0;
    if (std::isinf(f))
        return f > 0.0f ? 0x40000000 : -0x40000000;  // no low bits to keep
    int low = (int)std::fmod(std::floor(f), 65536.0f);
    return f > 0.0f ? 0x40000000 + low : -0x40000000 + low;
}

// The integer part below f, as a float (f itself when already whole).
inline float floor_float(float f)
{
    return f > -1073741824.0f && f < 1073741824.0f ? (float)floor_int(f) : f;
}

// texel_index(f), with the fraction above it in 32nds as the filters use it,
// floor_float((f - floor_float(f)) * 32) / 32, under one range test. In range
// the fraction is exact and in [0, 1), so its floor is a truncation.
__attribute__((always_inline)) inline int split_index(float f, float *fraction)
{
    if (f > -1073741824.0f && f < 1073741824.0f) {
        int i = floor_int(f);
        *fraction = (float)(int)((f - (float)i) * 32.0f) / 32.0f;
        return i;
    }
    *fraction = floor_float((f - f) * 32.0f) / 32.0f;
    return texel_index(f);
}

__attribute__((always_inline)) inline int wrap(int i, const Axis &a)
{
    if (a.clamp) {
        if (i > a.extent)
            i = a.extent;
        if (i < 0)
            i = 0;
    }
    if (a.mask) {
        int m = i & a.mask;
        if (i & a.mirror)
            m = a.mask - m;
        i = m;
    }
    return i;
}

Axis make_axis(int shift, int ul, int lr, int cm, int mask)
{
    Axis a;
    a.scale = shift == 0 ? 1.0f : shift <= 10 ? std::ldexp(1.0f, -shift) : std::ldexp(1.0f, 16 - shift);
    a.origin = (float)ul / 4.0f;
    a.extent = (lr - ul) >> 2;
    a.clamp = (cm & 2) || mask == 0;
    a.mask = mask ? (1 << mask) - 1 : 0;
    a.mirror = (cm & 1) && mask ? 1 << mask : 0;
    return a;
}

// Number of indices an axis can produce after wrapping.
int axis_span(const Axis &a) { return a.mask ? a.mask + 1 : (a.extent > 0 ? a.extent : 0) + 1; }

// Notes a change of TMEM's contents (a load, or the whole state put back).
void sync_tmem()
{
    if (std::memcmp(sw.tmem_copy, gfx_machine.tmem, GFX_TMEM_SIZE) != 0) {
        std::memcpy(sw.tmem_copy, gfx_machine.tmem, GFX_TMEM_SIZE);
        sw.tmem_epoch++;
    }
}

// The decoded texels of a tile, or null while fetching from TMEM is cheaper:
// a tile is decoded once the fetches made of it would have paid for it.
const Texel *cached_texels(int tile, const Sampler &sm, uint64_t expected, int *width)
{
    int w = axis_span(sm.s), h = axis_span(sm.t);
    if ((int64_t)w * h > CACHE_TEXELS)
        return nullptr;
    const TileDescriptor &d = gfx_machine.state.tiles[tile];
    uint32_t tlut = gfx_machine.state.othermode_h & 0xC000;
    TileCache &c = sw.cache[tile];
    if (!c.keyed || c.epoch != sw.tmem_epoch || c.tlut != tlut || std::memcmp(&c.desc, &d, sizeof d) != 0) {
        c.desc = d;
        c.tlut = tlut;
        c.epoch = sw.tmem_epoch;
        c.keyed = true;
        c.decoded = false;
        c.debt = 0;
    }
    if (!c.decoded) {
        c.debt += expected;
        if (c.debt < (uint64_t)w * h)
            return nullptr;
        c.texels.resize((size_t)w * h);
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                uint8_t rgba[4];
                tmem_fetch_texel(tile, i, j, rgba);
                c.texels[(size_t)j * w + i].c = bytes4(rgba);
            }
        }
        c.width = w;
        c.height = h;
        c.decoded = true;
    }
    *width = c.width;
    return c.texels.data();
}

Sampler make_sampler(int tile, uint64_t expected)
{
    tile &= 7;
    const TileDescriptor &d = gfx_machine.state.tiles[tile];
    Sampler sm;
    sm.tile = tile;
    sm.s = make_axis(d.shifts, d.uls, d.lrs, d.cms, d.masks);
    sm.t = make_axis(d.shiftt, d.ult, d.lrt, d.cmt, d.maskt);
    sm.width = 0;
    sm.texels = cached_texels(tile, sm, expected, &sm.width);
    return sm;
}

__attribute__((always_inline)) inline v4f fetch(const Sampler &sm, int i, int j)
{
    if (sm.texels)
        return sm.texels[j * sm.width + i].c;
    uint8_t rgba[4];
    tmem_fetch_texel(sm.tile, i, j, rgba);
    return bytes4(rgba);
}

// One filtered texel as whole values 0..255 in float lanes.
__attribute__((always_inline)) inline v4f sample(const Sampler &sm, float s, float t, int filter)
{
    // Both axes at once in lanes 0 and 1, the same arithmetic as one by one.
    v4f c = v4f{s, t, 0.0f, 0.0f} * v4f{sm.s.scale, sm.t.scale, 0.0f, 0.0f} -
            v4f{sm.s.origin, sm.t.origin, 0.0f, 0.0f};
    v4i ok = (c > -1073741824.0f) & (c < 1073741824.0f);
    float fs, ft;
    int i0, j0;
    if (ok[0] & ok[1]) {
        v4i whole = __builtin_convertvector(c, v4i);
        whole += __builtin_convertvector(whole, v4f) > c;  // -1 where truncation rounded up
        v4f fraction = __builtin_convertvector(
                           __builtin_convertvector((c - __builtin_convertvector(whole, v4f)) * 32.0f, v4i), v4f) /
                       32.0f;
        i0 = whole[0];
        j0 = whole[1];
        fs = fraction[0];
        ft = fraction[1];
    } else {
        i0 = split_index(c[0], &fs);
        j0 = split_index(c[1], &ft);
    }
    if (filter == 0)
        return fetch(sm, wrap(i0, sm.s), wrap(j0, sm.t));
    int i1 = wrap(i0 + 1, sm.s), j1 = wrap(j0 + 1, sm.t);
    i0 = wrap(i0, sm.s);
    j0 = wrap(j0, sm.t);
    v4f v;
    if (filter == 2) {
        v4f t00 = fetch(sm, i0, j0), t10 = fetch(sm, i1, j0);
        v4f t01 = fetch(sm, i0, j1), t11 = fetch(sm, i1, j1);
        float gs = 1.0f - fs, gt = 1.0f - ft;
        v = (t00 * gs + t10 * fs) * gt + (t01 * gs + t11 * fs) * ft;
    } else {
        // The triangle the fractions fall in, as base + (p - base) f + (q - base) g:
        // below the diagonal T00, T10 by fs, T01 by ft; else T11, T01 by
        // 1 - fs, T10 by 1 - ft. Chosen by selects, not a branch.
        bool lower = fs + ft < 1.0f;
        int bi = lower ? i0 : i1, bj = lower ? j0 : j1;
        int pi = lower ? i1 : i0, pj = lower ? j0 : j1;
        int qi = lower ? i0 : i1, qj = lower ? j1 : j0;
        float f = lower ? fs : 1.0f - fs, g = lower ? ft : 1.0f - ft;
        v4f base = fetch(sm, bi, bj), pv = fetch(sm, pi, pj), qv = fetch(sm, qi, qj);
        v = base + (pv - base) * f + (qv - base) * g;
    }
    v = clamp255(v);
    return __builtin_convertvector(__builtin_convertvector(v + 0.5f, v4i), v4f);
}

__attribute__((always_inline)) inline const Sampler &sampler(Pipe &p, int tile)
{
    tile &= 7;
    if (!(p.ready & (1u << tile))) {
        p.samplers[tile] = make_sampler(tile, p.expected);
        p.ready |= 1u << tile;
    }
    return p.samplers[tile];
}

void decode_combiner()
{
    const GfxState &s = gfx_machine.state;
    if (sw.decode_valid && sw.decode_high == s.combine_high && sw.decode_low == s.combine_low &&
        sw.decode_h == s.othermode_h)
        return;
    combiner_decode(&sw.decoded);
    sw.decode_high = s.combine_high;
    sw.decode_low = s.combine_low;
    sw.decode_h = s.othermode_h;
    sw.decode_valid = true;
}

void setup_combiner(Pipe &p)
{
    const GfxState &s = gfx_machine.state;
    decode_combiner();
    p.cycles = rdp_cycle_type() == 1 ? 2 : 1;
    std::memcpy(p.sel, sw.decoded.cycle, sizeof p.sel);
    v4f zero = splat(0.0f);
    for (v4f &v : p.in)
        v = zero;
    p.in[CC_PRIMITIVE] = bytes4(s.prim_color);
    p.in[CC_ENVIRONMENT] = bytes4(s.env_color);
    p.in[CC_ONE] = splat(255.0f);
    p.in[CC_PRIMITIVE_ALPHA] = splat(s.prim_color[3]);
    p.in[CC_ENVIRONMENT_ALPHA] = splat(s.env_color[3]);
    p.in[CC_PRIM_LOD_FRACTION] = splat(s.prim_lod_frac);
}

void setup_blender(Pipe &p)
{
    const GfxState &s = gfx_machine.state;
    uint32_t l = s.othermode_l;
    p.alpha_compare = (l & 3) == 1;
    p.alpha_reference = s.blend_color[3];
    bool coverage = l & 0x1000, force = l & 0x4000, aa = l & 0x8;
    p.force_blend = force;
    p.coverage_threshold = coverage && (!force || aa);
    p.threshold = force ? 32.0f : 128.0f;
    p.blend_cycles = rdp_cycle_type() == 1 ? 2 : 1;
    for (int c = 0; c < 2; c++) {
        int shift = c == 0 ? 2 : 0;
        p.p[c] = (l >> (28 + shift)) & 3;
        p.a[c] = (l >> (24 + shift)) & 3;
        p.m[c] = (l >> (20 + shift)) & 3;
        p.b[c] = (l >> (16 + shift)) & 3;
    }
    p.need_memory = false;
    for (int c = 0; c < p.blend_cycles; c++)
        p.need_memory = p.need_memory || p.p[c] == 1 || p.m[c] == 1 || p.b[c] == 1;
    p.blend_color = bytes4(s.blend_color);
    p.fog_color = bytes4(s.fog_color);
}

// The buffer the primitive writes and its real extent.
void setup_target(Pipe &p)
{
    const GfxState &s = gfx_machine.state;
    p.wide = gfx_wide.target;
    p.image = nullptr;
    p.margin = gfx_wide.margin;
    p.yhi = GFX_WIDE_ROWS;
    if (p.wide) {
        p.format = FMT_WIDE16;
        p.stride = gfx_wide.target_width;
        p.xlo = -p.margin;
        p.xhi = p.stride - p.margin;
    } else {
        p.format = s.color_size == 1 ? FMT_IMAGE8 : s.color_size == 3 ? FMT_IMAGE32 : FMT_IMAGE16;
        p.image = (uint8_t *)(uintptr_t)s.color_image;
        p.stride = s.color_width;
        p.xlo = 0;
        p.xhi = p.image ? s.color_width : 0;
    }
}

// Depth state of a triangle; the drawable box shrinks to the depth buffer
// when it is read or written.
void setup_depth(Pipe &p)
{
    const GfxState &s = gfx_machine.state;
    uint32_t l = s.othermode_l;
    bool on = (s.geometry_mode & GFX_GEOM_ZBUFFER) && s.color_width <= MAX_DEPTH_WIDTH && s.depth_image != 0 &&
              gfx_wide.depth_width > 0;
    p.depth_compare = on && (l & 0x10);
    p.depth_update = on && (l & 0x20);
    p.decal = ((l >> 10) & 3) == 3;
    p.depth = gfx_wide.depth + gfx_wide.depth_offset;
    p.depth_width = gfx_wide.depth_width;
    if (p.depth_compare || p.depth_update) {
        int lo = -gfx_wide.depth_offset, hi = gfx_wide.depth_width - gfx_wide.depth_offset;
        int rows = GFX_WIDE_DEPTH_SIZE / gfx_wide.depth_width;
        p.xlo = p.xlo > lo ? p.xlo : lo;
        p.xhi = p.xhi < hi ? p.xhi : hi;
        p.yhi = p.yhi < rows ? p.yhi : rows;
    }
}

void setup_texture(Pipe &p, int tile, uint64_t pixels)
{
    const GfxState &s = gfx_machine.state;
    p.texture = s.texture_on != 0;
    p.lod = rdp_texture_lod_on();
    p.texel1 = p.texture && combiner_reads_texel1();
    p.filter = rdp_texture_filter();
    p.tile = tile;
    p.levels = s.texture_levels;
    p.expected = pixels * (p.filter ? 4 : 1);
    p.ready = 0;
}

// Red, green and blue of one vector with the alpha of another.
inline v4f merge(v4f color, v4f alpha)
{
    const v4i rgb = {-1, -1, -1, 0};
    return (v4f)(((v4i)color & rgb) | ((v4i)alpha & ~rgb));
}

inline uint32_t next_noise()
{
    uint32_t x = sw.noise;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sw.noise = x;
    return x;
}

// The combiner over the per-pixel inputs already in p.in.
__attribute__((always_inline)) inline v4f combine(Pipe &p, v4f texel0, v4f texel1, v4f shade, float lod_fraction)
{
    v4f *in = p.in;
    in[CC_COMBINED] = splat(0.0f);
    in[CC_COMBINED_ALPHA] = splat(0.0f);
    in[CC_TEXEL0] = texel0;
    in[CC_TEXEL1] = texel1;
    in[CC_SHADE] = shade;
    in[CC_TEXEL0_ALPHA] = splat(texel0[3]);
    in[CC_TEXEL1_ALPHA] = splat(texel1[3]);
    in[CC_SHADE_ALPHA] = splat(shade[3]);
    in[CC_LOD_FRACTION] = splat(lod_fraction);
    in[CC_NOISE] = splat((float)(next_noise() >> 24));
    v4f r = in[CC_ZERO];
    for (int c = 0; c < p.cycles; c++) {
        const uint8_t *k = p.sel[c];
        v4f a = merge(in[k[0]], in[k[4]]), b = merge(in[k[1]], in[k[5]]);
        v4f m = merge(in[k[2]], in[k[6]]), d = merge(in[k[3]], in[k[7]]);
        r = clamp255((a - b) * m / 255.0f + d);
        in[CC_COMBINED] = r;
        in[CC_COMBINED_ALPHA] = splat(r[3]);
    }
    return r;
}

inline float channel5(uint32_t v, int shift) { return (float)(((v >> shift) & 31) * 255 / 31); }

inline v4f from5551(uint32_t v) { return v4f{channel5(v, 11), channel5(v, 6), channel5(v, 1), 255.0f}; }

__attribute__((always_inline)) inline v4f memory_color(const Pipe &p, int x, int y)
{
    switch (p.format) {
    case FMT_WIDE16:
        return from5551(p.wide[(size_t)y * p.stride + p.margin + x]);
    case FMT_IMAGE32:
        return bytes4(p.image + ((size_t)y * p.stride + x) * 4);
    case FMT_IMAGE8:
        return splat(p.image[(size_t)y * p.stride + x]);
    default: {
        const uint8_t *q = p.image + ((size_t)y * p.stride + x) * 2;
        return from5551((uint32_t)q[0] << 8 | q[1]);
    }
    }
}

inline v4f blend_pick(int selector, v4f current, v4f memory, const Pipe &p)
{
    switch (selector) {
    case 0: return current;
    case 1: return memory;
    case 2: return p.blend_color;
    default: return p.fog_color;
    }
}

// Alpha compare and blender; false discards the pixel. (x, y) lies inside
// the target.
__attribute__((always_inline)) inline bool blend(const Pipe &p, int x, int y, v4f &color, float shade_alpha)
{
    float alpha = color[3];
    if (p.alpha_compare && alpha < p.alpha_reference)
        return false;
    if (p.coverage_threshold && alpha < p.threshold)
        return false;
    v4f memory = p.need_memory ? memory_color(p, x, y) : v4f{0.0f, 0.0f, 0.0f, 255.0f};
    v4f current = color;
    for (int c = 0; c < p.blend_cycles; c++) {
        v4f first = blend_pick(p.p[c], current, memory, p);
        if (!p.force_blend && c == p.blend_cycles - 1) {
            current = first;
            break;
        }
        v4f second = blend_pick(p.m[c], current, memory, p);
        float fa = p.a[c] == 0 ? alpha : p.a[c] == 1 ? p.fog_color[3] : p.a[c] == 2 ? shade_alpha : 0.0f;
        float fb = p.b[c] == 0 ? 255.0f - fa : p.b[c] == 1 ? memory[3] : p.b[c] == 2 ? 255.0f : 0.0f;
        current = fa + fb > 0.0f ? (first * fa + second * fb) / (fa + fb) : first;
    }
    color = merge(current, color);
    return true;
}

// Stores a colour at (x, y), which lies inside the target.
__attribute__((always_inline)) inline void write_pixel(const Pipe &p, int x, int y, v4f color)
{
    v4i c = channels(color);
    switch (p.format) {
    case FMT_IMAGE32: {
        uint8_t *q = p.image + ((size_t)y * p.stride + x) * 4;
        q[0] = (uint8_t)c[0];
        q[1] = (uint8_t)c[1];
        q[2] = (uint8_t)c[2];
        q[3] = (uint8_t)c[3];
        return;
    }
    case FMT_IMAGE8:
        p.image[(size_t)y * p.stride + x] = (uint8_t)c[0];
        return;
    default: {
        uint32_t v = (uint32_t)(c[0] >> 3) << 11 | (uint32_t)(c[1] >> 3) << 6 | (uint32_t)(c[2] >> 3) << 1 | 1;
        if (p.format == FMT_WIDE16) {
            p.wide[(size_t)y * p.stride + p.margin + x] = (uint16_t)v;
        } else {
            uint8_t *q = p.image + ((size_t)y * p.stride + x) * 2;
            q[0] = (uint8_t)(v >> 8);
            q[1] = (uint8_t)v;
        }
        return;
    }
    }
}

inline bool inside_target(const Pipe &p, int x, int y) { return x >= p.xlo && x < p.xhi && y >= 0 && y < p.yhi; }

// A box clipped to the drawable area; false when nothing is left.
bool clip_box(const Pipe &p, int *x0, int *y0, int *x1, int *y1)
{
    *x0 = *x0 > p.xlo ? *x0 : p.xlo;
    *x1 = *x1 < p.xhi ? *x1 : p.xhi;
    *y0 = *y0 > 0 ? *y0 : 0;
    *y1 = *y1 < p.yhi ? *y1 : p.yhi;
    return *x0 < *x1 && *y0 < *y1;
}

bool representable(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }

// The weights of a triangle's vertices at one point, with their steps.
struct Edges {
    float dax, dbx, day, dby;  // per column and per row
};

struct Vert {
    float x, y, z, q;
    v4f st;     // s * q, t * q in lanes 0, 1
    v4f color;  // red, green, blue, alpha, each * q
};

inline Vert vert(const GfxSwVertex *v)
{
    return Vert{v->x, v->y, v->z, v->q, v4f{v->s, v->t, 0.0f, 0.0f}, v4f{v->r, v->g, v->b, v->a}};
}

// A pixel of a triangle on its way through the stages.
struct Work {
    int x;
    float wa, wb, wc, z;
    float s, t, lod_fraction;
    int t0, t1;
    v4f shade, texel0, texel1, color;
};

constexpr int BATCH = 32;

// Texel 0 and texel 1 of a batch, the filter fixed so the sampler carries no
// test of it per pixel.
// The sampler is held in a local copy, changed when the tile does, so that
// the stores of results do not make it reload.
template <int FILTER>
void sample_batch(Pipe &p, Work *w, int m)
{
    v4f zero = splat(0.0f);
    if (m == 0)
        return;
    if (!p.texture) {
        for (int i = 0; i < m; i++)
            w[i].texel0 = w[i].texel1 = zero;
        return;
    }
    int tile = w[0].t0;
    Sampler sm = sampler(p, tile);
    for (int i = 0; i < m; i++) {
        if (w[i].t0 != tile) {
            tile = w[i].t0;
            sm = sampler(p, tile);
        }
        w[i].texel0 = sample(sm, w[i].s, w[i].t, FILTER);
    }
    if (!p.texel1) {
        for (int i = 0; i < m; i++)
            w[i].texel1 = zero;
        return;
    }
    tile = w[0].t1;
    sm = sampler(p, tile);
    for (int i = 0; i < m; i++) {
        if (w[i].t1 != tile) {
            tile = w[i].t1;
            sm = sampler(p, tile);
        }
        w[i].texel1 = sample(sm, w[i].s, w[i].t, FILTER);
    }
}

// Pixels of one row past the inside test, each stage run over all of them
// in turn so that the work of neighbouring pixels overlaps. Every pixel sees
// the same arithmetic as on its own, and the noise advances in pixel order.
void triangle_batch(Pipe &p, const Vert &a, const Vert &b, const Vert &c, const Edges &e, Work *w, int n, int y,
                    const float *flat)
{
    float *depth_row = p.depth_compare || p.depth_update ? p.depth + (size_t)y * p.depth_width : nullptr;
    int m = 0;
    for (int i = 0; i < n; i++) {
        Work &k = w[i];
        k.z = k.wa * a.z + k.wb * b.z + k.wc * c.z;
        if (p.depth_compare) {
            float d = depth_row[k.x];
            if (p.decal)
                d += DECAL_BIAS;
            if (d < k.z)
                continue;
        }
        // Only the fields set so far move.
        Work &to = w[m++];
        to.x = k.x;
        to.wa = k.wa;
        to.wb = k.wb;
        to.wc = k.wc;
        to.z = k.z;
    }
    for (int i = 0; i < m; i++) {
        Work &k = w[i];
        float wa = k.wa, wb = k.wb, wc = k.wc;
        k.t0 = p.tile;
        k.t1 = (p.tile + 1) & 7;
        k.lod_fraction = 255.0f;
        if (p.texture && p.lod) {
            // Lanes: this pixel, the next column, the next row; lane 0 is
            // the pixel's own q and reciprocal.
            v4f wav = v4f{wa, wa + e.dax, wa + e.day, 0.0f};
            v4f wbv = v4f{wb, wb + e.dbx, wb + e.dby, 0.0f};
            v4f wcv = v4f{wc, 1.0f - wav[1] - wbv[1], 1.0f - wav[2] - wbv[2], 0.0f};
            v4f qv = wav * a.q + wbv * b.q + wcv * c.q;
            v4f rv = qv == 0.0f ? splat(0.0f) : 1.0f / qv;
            k.shade = flat ? v4f{flat[0], flat[1], flat[2], flat[3]}
                           : (a.color * wa + b.color * wb + c.color * wc) * rv[0];
            v4f sv = (wav * a.st[0] + wbv * b.st[0] + wcv * c.st[0]) * rv;
            v4f tv = (wav * a.st[1] + wbv * b.st[1] + wcv * c.st[1]) * rv;
            k.s = sv[0];
            k.t = tv[0];
            float lod = std::fabs(sv[1] - k.s);
            float d = std::fabs(tv[1] - k.t);
            lod = d > lod ? d : lod;
            d = std::fabs(sv[2] - k.s);
            lod = d > lod ? d : lod;
            d = std::fabs(tv[2] - k.t);
            lod = d > lod ? d : lod;
            float fraction;
            rdp_lod_tiles(p.tile, p.levels, lod, &k.t0, &k.t1, &fraction);
            k.lod_fraction = fraction * 255.0f;
            continue;
        }
        float q = wa * a.q + wb * b.q + wc * c.q;
        float r = q == 0.0f ? 0.0f : 1.0f / q;
        k.shade = flat ? v4f{flat[0], flat[1], flat[2], flat[3]} : (a.color * wa + b.color * wb + c.color * wc) * r;
        if (p.texture) {
            v4f st = (a.st * wa + b.st * wb + c.st * wc) * r;
            k.s = st[0];
            k.t = st[1];
        }
    }
    switch (p.filter) {
    case 0: sample_batch<0>(p, w, m); break;
    case 2: sample_batch<2>(p, w, m); break;
    default: sample_batch<1>(p, w, m); break;
    }
    for (int i = 0; i < m; i++)
        w[i].color = combine(p, w[i].texel0, w[i].texel1, w[i].shade, w[i].lod_fraction);
    for (int i = 0; i < m; i++) {
        Work &k = w[i];
        if (!blend(p, k.x, y, k.color, k.shade[3]))
            continue;
        write_pixel(p, k.x, y, k.color);
        if (p.depth_update)
            depth_row[k.x] = k.z;
    }
}

}  // namespace

inline void gfx_sw_reset()
{
    sw.noise = NOISE_SEED;
    sw.decode_valid = false;
    std::memset(sw.tmem_copy, 0, sizeof sw.tmem_copy);
    sw.tmem_epoch++;
    for (TileCache &c : sw.cache)
        c.keyed = false;
}

inline void gfx_sw_triangle(const GfxSwVertex *va, const GfxSwVertex *vb, const GfxSwVertex *vc, const float *flat)
{
    tmem_flush_all();
    const GfxState &s = gfx_machine.state;
    int sl = s.scissor[0], st = s.scissor[1], sr = s.scissor[2], sb = s.scissor[3];
    if (gfx_wide.target && sl <= 0 && sr >= 319) {
        sl = -gfx_wide.margin;
        sr = 320 + gfx_wide.margin;
    }
    float left = std::floor(std::fmin(std::fmin(va->x, vb->x), vc->x));
    float right = std::ceil(std::fmax(std::fmax(va->x, vb->x), vc->x));
    float top = std::floor(std::fmin(std::fmin(va->y, vb->y), vc->y));
    float bottom = std::ceil(std::fmax(std::fmax(va->y, vb->y), vc->y));
    if (!representable(right) || !representable(bottom))
        return;
    int x0 = representable(left) && (int)left > sl ? (int)left : sl;
    int y0 = representable(top) && (int)top > st ? (int)top : st;
    int x1 = (int)right < sr ? (int)right : sr;
    int y1 = (int)bottom < sb ? (int)bottom : sb;
    Vert a = vert(va), b = vert(vb), c = vert(vc);
    float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (std::fabs(area) < MIN_AREA)
        return;

    Pipe p;
    setup_target(p);
    setup_depth(p);
    bool any = clip_box(p, &x0, &y0, &x1, &y1);
    gfx.rastered++;
    if (!any)
        return;
    setup_combiner(p);
    setup_blender(p);
    sync_tmem();
    setup_texture(p, s.texture_tile & 7, (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0));

    Edges e;
    e.dax = -(c.y - b.y) / area;
    e.dbx = -(a.y - c.y) / area;
    e.day = (c.x - b.x) / area;
    e.dby = (a.x - c.x) / area;
    uint64_t inside = 0;
    for (int y = y0; y < y1; y++) {
        float py = (float)y + 0.5f, px = (float)x0 + 0.5f;
        float wa = ((c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x)) / area;
        float wb = ((a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x)) / area;
        Work work[BATCH];
        int n = 0;
        for (int x = x0; x < x1; x++) {
            float wc = 1.0f - wa - wb;
            if (wa >= 0.0f && wb >= 0.0f && wc >= 0.0f) {
                inside++;
                work[n].x = x;
                work[n].wa = wa;
                work[n].wb = wb;
                work[n].wc = wc;
                if (++n == BATCH) {
                    triangle_batch(p, a, b, c, e, work, n, y, flat);
                    n = 0;
                }
            }
            wa += e.dax;
            wb += e.dbx;
        }
        if (n)
            triangle_batch(p, a, b, c, e, work, n, y, flat);
    }
    gfx.pixels_tested += (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0);
    gfx.pixels_inside += inside;
}

inline void gfx_sw_tex_rect(const GfxTexRect *r)
{
    tmem_flush_all();
    Pipe p;
    setup_target(p);
    int x0 = r->x0, y0 = r->y0, x1 = r->x1, y1 = r->y1;
    if (!clip_box(p, &x0, &y0, &x1, &y1))
        return;
    setup_combiner(p);
    setup_blender(p);
    sync_tmem();
    setup_texture(p, r->tile & 7, (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0));
    // A rectangle samples texel 1 whenever the combiner reads it, whatever
    // the texture command's on flag says.
    p.texel1 = combiner_reads_texel1();
    int cycle = rdp_cycle_type();
    bool copy = cycle == 2;
    int t0 = p.tile, t1 = (p.tile + 1) & 7;
    float lod_fraction = 255.0f;
    if (!copy && cycle <= 1 && p.lod) {
        float dsdx = std::fabs(r->dsdx), dtdy = std::fabs(r->dtdy);
        float fraction;
        rdp_lod_tiles(p.tile, p.levels, dtdy > dsdx ? dtdy : dsdx, &t0, &t1, &fraction);
        lod_fraction = fraction * 255.0f;
    }
    const Sampler &first = sampler(p, t0);
    const Sampler &second = sampler(p, t1);
    v4f zero = splat(0.0f);
    for (int y = y0; y < y1; y++) {
        float dy = (float)y - r->uly;
        for (int x = x0; x < x1; x++) {
            float dx = (float)x - r->ulx;
            float s = r->s + (r->flip ? dy : dx) * r->dsdx;
            float t = r->t + (r->flip ? dx : dy) * r->dtdy;
            v4f texel0 = sample(first, s, t, p.filter);
            if (copy) {
                if (!p.alpha_compare || texel0[3] >= 128.0f)
                    write_pixel(p, x, y, texel0);
                continue;
            }
            v4f texel1 = p.texel1 ? sample(second, s, t, p.filter) : zero;
            v4f color = combine(p, texel0, texel1, zero, lod_fraction);
            if (blend(p, x, y, color, 0.0f))
                write_pixel(p, x, y, color);
        }
    }
}

inline void gfx_sw_fill_rect(int x0, int y0, int x1, int y1, int cycle_type)
{
    Pipe p;
    setup_target(p);
    if (!clip_box(p, &x0, &y0, &x1, &y1))
        return;
    if (cycle_type != 3) {
        setup_combiner(p);
        setup_blender(p);
        v4f zero = splat(0.0f);
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                v4f color = combine(p, zero, zero, zero, 255.0f);
                if (blend(p, x, y, color, 0.0f))
                    write_pixel(p, x, y, color);
            }
        }
        return;
    }
    uint32_t fill = gfx_machine.state.fill_color;
    int n = x1 - x0;
    size_t bytes;
    uint8_t *row;
    switch (p.format) {
    case FMT_WIDE16: {
        uint16_t *w = (uint16_t *)(void *)row_pattern;
        for (int i = 0; i < n; i++)
            w[i] = (uint16_t)(((x0 + i) & 1) ? fill : fill >> 16);
        bytes = (size_t)n * 2;
        row = (uint8_t *)(p.wide + p.margin + x0);
        break;
    }
    case FMT_IMAGE32:
        for (int i = 0; i < n; i++) {
            for (int k = 0; k < 4; k++)
                row_pattern[4 * i + k] = (uint8_t)(fill >> (24 - 8 * k));
        }
        bytes = (size_t)n * 4;
        row = p.image + (size_t)x0 * 4;
        break;
    case FMT_IMAGE8:
        for (int i = 0; i < n; i++)
            row_pattern[i] = (uint8_t)(fill >> (24 - 8 * ((x0 + i) & 3)));
        bytes = (size_t)n;
        row = p.image + x0;
        break;
    default:
        for (int i = 0; i < n; i++) {
            uint32_t half = ((x0 + i) & 1) ? fill : fill >> 16;
            row_pattern[2 * i] = (uint8_t)(half >> 8);
            row_pattern[2 * i + 1] = (uint8_t)half;
        }
        bytes = (size_t)n * 2;
        row = p.image + (size_t)x0 * 2;
        break;
    }
    size_t pitch = (size_t)p.stride * (p.format == FMT_IMAGE32 ? 4 : p.format == FMT_IMAGE8 ? 1 : 2);
    for (int y = y0; y < y1; y++)
        std::memcpy(row + (size_t)y * pitch, row_pattern, bytes);
}

inline void gfx_sw_clear_depth(int x0, int y0, int x1, int y1)
{
    int width = gfx_wide.depth_width, offset = gfx_wide.depth_offset;
    if (width <= 0)
        return;
    int rows = GFX_WIDE_DEPTH_SIZE / width;
    rows = rows < GFX_WIDE_ROWS ? rows : GFX_WIDE_ROWS;
    x0 = x0 > -offset ? x0 : -offset;
    x1 = x1 < width - offset ? x1 : width - offset;
    y0 = y0 > 0 ? y0 : 0;
    y1 = y1 < rows ? y1 : rows;
    for (int y = y0; y < y1; y++) {
        float *d = gfx_wide.depth + (size_t)y * width + offset;
        for (int x = x0; x < x1; x++)
            d[x] = 1.0f;
    }
}

inline void gfx_sw_sample(int tile, float s, float t, int filter, uint8_t out[4])
{
    sync_tmem();
    Sampler sm = make_sampler(tile, 1);
    v4i v = __builtin_convertvector(sample(sm, s, t, filter), v4i);
    for (int k = 0; k < 4; k++)
        out[k] = (uint8_t)v[k];
}

inline void gfx_sw_combine(const GfxSwPixel *in, float out[4])
{
    Pipe p;
    setup_combiner(p);
    v4f r = combine(p, bytes4(in->texel0), bytes4(in->texel1),
                    v4f{in->shade[0], in->shade[1], in->shade[2], in->shade[3]}, in->lod_fraction);
    for (int k = 0; k < 4; k++)
        out[k] = r[k];
}

inline int gfx_sw_blend(int x, int y, float colour[4], float shade_alpha)
{
    Pipe p;
    setup_target(p);
    setup_blender(p);
    if (!inside_target(p, x, y))
        p.need_memory = false;
    v4f c = {colour[0], colour[1], colour[2], colour[3]};
    if (!blend(p, x, y, c, shade_alpha))
        return 0;
    for (int k = 0; k < 3; k++)
        colour[k] = c[k];
    return 1;
}

inline void gfx_sw_write_pixel(int x, int y, const float colour[4])
{
    Pipe p;
    setup_target(p);
    if (inside_target(p, x, y))
        write_pixel(p, x, y, v4f{colour[0], colour[1], colour[2], colour[3]});
}

}  // namespace gfx_sw_reference
