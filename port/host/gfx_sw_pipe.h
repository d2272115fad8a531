// The software renderer's pixel pipeline records and one-pixel rules, shared
// by the renderer and its pixel loops built for each instruction set
// (gfx_sw_lanes.inc). Only those files include it.
#pragma once

#include "port/host/gfx.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"
#include "port/host/uninit_vector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#define ALWAYS_INLINE __attribute__((always_inline))

// The pixel pipeline works on several pixels at once, one a lane: four with
// SSE2 (the x86-64 baseline) and eight with AVX2, chosen at run time. Lane
// arithmetic is plain IEEE single precision, so every width gives the same
// pixels as one pixel at a time.
namespace gfx_sw_pipe {


// Four lanes: red, green, blue, alpha of one texel.
typedef float v4f __attribute__((vector_size(16)));
constexpr int MAX_LANES = 16;
constexpr uint32_t NOISE_SEED = 0x12345678;
constexpr float DECAL_BIAS = 0.0005f;
constexpr float MIN_AREA = 1e-6f;
constexpr int MAX_DEPTH_WIDTH = 640;  // wider colour images have no depth test
// Tiles of at most this many texels are decoded once and sampled from
// packed texels.
constexpr int CACHE_TEXELS = 8192;
// A texel fetched from TMEM costs about this many decoded in a row.
constexpr uint64_t FETCH_COST = 8;
constexpr int MAX_ROW = 4096 + 2 * 320;  // widest row a target can have
constexpr int BATCH = 64;                // inside pixels of a row gathered before shading
constexpr float RANGE = 1073741824.0f;   // 2^30: coordinates split in lanes below it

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
    UninitVector<uint32_t> texels;  // red in the low byte, alpha in the high
};

struct Sampler {
    Axis s, t;
    int tile;
    const uint32_t *texels;  // null: fetch from TMEM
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
extern Sw sw;

// Rows are dealt to the drawing threads in stripes of this many.
constexpr int STRIPE_SHIFT = 3;
constexpr int MAX_THREADS = 8;

// Scratch rows, one set per band (whichever thread draws it).
// A row of a triangle's weights, wa and wb by column (a step's lanes may
// read past the row's end).
typedef float RowWeights[2][MAX_ROW + MAX_LANES];
// Rows whose weights are stepped together.
constexpr int ROW_GROUP = 4;

struct RowScratch {
    uint8_t pattern[4 * MAX_ROW];
    RowWeights weights[ROW_GROUP];
};
extern RowScratch rowScratch[MAX_THREADS];

// Everything one primitive needs, taken from GfxState once.
struct Pipe {
    // Combiner: inputs by number, each channel across the lanes (the
    // per-pixel ones are set per group of pixels).
    int cycles;
    uint8_t sel[2][8];
    uint32_t reads = 0;             // bit n: some cycle reads input n
    const float *operand[2][4][4];  // cycle, channel, a b c d: the lanes read
    // Blender.
    bool alpha_compare;
    float alpha_reference;
    bool coverage_threshold;
    float threshold;
    bool force_blend;
    bool need_memory;
    int blend_cycles;
    int p[2], a[2], m[2], b[2];
    float blend_color[4], fog_color[4];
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
    int cycle_type;
    uint64_t expected;  // texel fetches this primitive may make
    uint32_t ready;
    Sampler samplers[8];
    // Rows drawn: all with one band, else only the stripes of band `band`.
    int band = 0, bands = 1;
    // A band counts the noise steps its pixels take instead of taking them;
    // the steps are taken together once every band is done.
    bool count_noise = false;
    uint64_t noise_skipped = 0;
    // Last, so that a copy can leave out the inputs set per pixel.
    alignas(64) float in[17][4][MAX_LANES];  // input, channel, lane
};

// The inputs set once a primitive (the rest are set per group of pixels).
constexpr uint32_t FIXED_INPUTS = 1u << CC_PRIMITIVE | 1u << CC_ENVIRONMENT | 1u << CC_ONE | 1u << CC_ZERO |
                                  1u << CC_PRIMITIVE_ALPHA | 1u << CC_ENVIRONMENT_ALPHA |
                                  1u << CC_PRIM_LOD_FRACTION;

// The first row at or after y (y >= 0) that band `band` of `bands` draws.
inline int first_band_row(int band, int bands, int y)
{
    if (bands == 1)
        return y;
    int stripe = y >> STRIPE_SHIFT;
    int ahead = (band - stripe % bands + bands) % bands;
    return ahead ? (stripe + ahead) << STRIPE_SHIFT : y;
}

inline int band_row(const Pipe &p, int y) { return first_band_row(p.band, p.bands, y); }

inline v4f bytes4(const uint8_t c[4]) { return v4f{(float)c[0], (float)c[1], (float)c[2], (float)c[3]}; }

// Red, green, blue, alpha in one word, red in the low byte.
inline uint32_t packed4(const uint8_t c[4])
{
    return (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
}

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
    if (f > -RANGE && f < RANGE)
        return floor_int(f);
    if (f != f)
        return 0;
    if (std::isinf(f))
        return f > 0.0f ? 0x40000000 : -0x40000000;  // no low bits to keep
    int low = (int)std::fmod(std::floor(f), 65536.0f);
    return f > 0.0f ? 0x40000000 + low : -0x40000000 + low;
}

// The integer part below f, as a float (f itself when already whole).
inline float floor_float(float f) { return f > -RANGE && f < RANGE ? (float)floor_int(f) : f; }

// A tile's sampler as the pipe first needs it (defined with the tile cache).
Sampler make_sampler(int tile, uint64_t expected);

ALWAYS_INLINE inline const Sampler &sampler(Pipe &p, int tile)
{
    tile &= 7;
    if (!(p.ready & (1u << tile))) {
        p.samplers[tile] = make_sampler(tile, p.expected);
        p.ready |= 1u << tile;
    }
    return p.samplers[tile];
}

// One step of the noise sequence (xorshift).
constexpr uint32_t noise_step(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline uint32_t next_noise()
{
    sw.noise = noise_step(sw.noise);
    return sw.noise;
}

// The step is linear over bits, so n steps at once are the sum (XOR) of n
// steps of each 4-bit piece of the state: noise_jump[n - 1][k][v] is n steps
// of v << 4k.
struct NoiseJump {
    uint32_t t[MAX_LANES][8][16];
    constexpr NoiseJump() : t()
    {
        for (int k = 0; k < 8; k++) {
            for (uint32_t v = 0; v < 16; v++) {
                uint32_t x = v << 4 * k;
                for (int n = 0; n < MAX_LANES; n++) {
                    x = noise_step(x);
                    t[n][k][v] = x;
                }
            }
        }
    }
};
inline constexpr NoiseJump noise_jump;

// Advances the noise n steps (1..MAX_LANES) without reading it.
inline void skip_noise(int n)
{
    const uint32_t(*t)[16] = noise_jump.t[n - 1];
    uint32_t x = sw.noise, r = 0;
    for (int k = 0; k < 8; k++)
        r ^= t[k][(x >> 4 * k) & 15];
    sw.noise = r;
}

// n * 255 / 31 for a 5-bit n as a multiply and shift (lanes have no
// division); equal for every n.
constexpr int FIVE_BIT_SCALE = 33826, FIVE_BIT_SHIFT = 20;
constexpr bool five_bit_scale_exact()
{
    for (int n = 0; n < 32; n++) {
        if ((n * 255 * FIVE_BIT_SCALE) >> FIVE_BIT_SHIFT != n * 255 / 31)
            return false;
    }
    return true;
}
static_assert(five_bit_scale_exact());

// The colour in memory of 8- and 32-bit targets at (x, y); 16-bit targets
// read through memory_5551.
ALWAYS_INLINE inline v4f memory_color(const Pipe &p, int x, int y)
{
    if (p.format == FMT_IMAGE32)
        return bytes4(p.image + ((size_t)y * p.stride + x) * 4);
    float v = p.image[(size_t)y * p.stride + x];
    return v4f{v, v, v, v};
}

// The weights of a triangle's vertices at one point, with their steps.
struct Edges {
    float dax, dbx, day, dby;  // per column and per row
};

struct Vert {
    float x, y, z, q;
    float st[2];     // s * q, t * q
    float color[4];  // red, green, blue, alpha, each * q
};

inline Vert vert(const GfxSwVertex *v)
{
    return Vert{v->x, v->y, v->z, v->q, {v->s, v->t}, {v->r, v->g, v->b, v->a}};
}

// Where a triangle's rows can have pixels inside it (row_span): for each
// weight, k = p + q (y - y0) is a column, from the box's left, that bounds
// the row's inside pixels on one side, or for a weight constant along rows,
// p + q (y - y0) >= 0 keeps the whole row.
enum SpanKind { SPAN_NONE, SPAN_FIRST, SPAN_LAST, SPAN_ROW };

struct SpanEdge {
    SpanKind kind;
    double p, q;
};

// One triangle's fixed inputs to its rows.
struct Tri {
    Vert a, b, c;
    Edges e;
    const float *flat;
    int y0;  // the box's first row, where the span edges start
    SpanEdge span[3];
};

// The columns [*first, *end) of row y of a box n wide, from its left, out
// of which no pixel is inside the triangle (a column more each side than
// the span edges give); *first == *end when there is none.
ALWAYS_INLINE inline void row_span(const Tri &tr, int y, int n, int *first, int *end)
{
    double lo = 0.0, hi = n, r = y - tr.y0;
    for (const SpanEdge &e : tr.span) {
        double k = e.p + e.q * r;
        if (e.kind == SPAN_FIRST)
            lo = k - 1.0 > lo ? k - 1.0 : lo;
        else if (e.kind == SPAN_LAST)
            hi = k + 2.0 < hi ? k + 2.0 : hi;
        else if (e.kind == SPAN_ROW && k < 0.0)
            hi = lo;
    }
    *first = *end = 0;
    if (lo < hi) {
        // lo and hi lie in [0, n] here.
        int f = (int)lo;
        f += (double)f < lo;
        int e = (int)hi;
        if (f < e) {
            *first = f;
            *end = e;
        }
    }
}

// The inside pixels of a triangle awaiting the pipeline, in row and column
// order. A triangle covers each pixel once, so the pixels of a batch never
// read what another of them writes.
struct Row {
    int n;
    int x[BATCH + MAX_LANES], y[BATCH + MAX_LANES];
    float wa[BATCH + MAX_LANES], wb[BATCH + MAX_LANES], wc[BATCH + MAX_LANES], z[BATCH + MAX_LANES];
};

// The pixel loops of one instruction set.
struct Kernels {
    void (*triangle)(Pipe &, const Tri &, float, int, int, int, int, uint64_t *);
    void (*tex_rect)(Pipe &, const GfxTexRect *, int, int, int, int);
    void (*combine_rect)(Pipe &, int, int, int, int);
    void (*count_triangle)(Pipe &, const Tri &, float, int, int, int, int, uint64_t *);
    void (*divide_255)(const float *, float *, size_t);
};

// Built in gfx_sw_avx2.cpp and gfx_sw_avx512.cpp; the SSE2 loops are the
// renderer's own.
extern const Kernels KERNELS_AVX2;
extern const Kernels KERNELS_AVX512;

}  // namespace gfx_sw_pipe
