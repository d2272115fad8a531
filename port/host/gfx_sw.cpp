// Wide vectors pass only between inlined functions (here and in the level
// of detail rule), so their calling convention never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "port/host/gfx_sw.h"

#include "port/host/gfx_sw_pipe.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace gfx_sw_pipe {

Sw sw;
RowScratch rowScratch[MAX_THREADS];

}  // namespace gfx_sw_pipe

using namespace gfx_sw_pipe;

namespace {

// Copies a pipe but for the inputs no one reads before setting them; the
// copy's operands still point at the original's inputs (point_operands).
void copy_pipe(Pipe &to, const Pipe &from)
{
    std::memcpy((void *)&to, (const void *)&from, offsetof(Pipe, in));
    uint32_t fixed = from.reads & FIXED_INPUTS;
    for (int n = 0; n < 17; n++) {
        if (fixed & 1u << n)
            std::memcpy(to.in[n], from.in[n], sizeof to.in[n]);
    }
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

// Draws everything queued for the band threads (defined with the queue).
void finish_queue();

// Gives a tile's cache room for `count` texels, keeping the texels it held
// alive while queued primitives may still sample them (defined with the
// queue).
void renew_texels(UninitVector<uint32_t> &texels, size_t count);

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
// a tile is decoded once the fetches made of it would have paid for it
// (FETCH_COST texels decoded for each).
const uint32_t *cached_texels(int tile, const Sampler &sm, uint64_t expected, int *width)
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
        if (c.debt * FETCH_COST < (uint64_t)w * h)
            return nullptr;
        renew_texels(c.texels, (size_t)w * h);
        tmem_decode_tile(tile, w, h, c.texels.data());
        c.width = w;
        c.height = h;
        c.decoded = true;
    }
    *width = c.width;
    return c.texels.data();
}

}  // namespace

Sampler gfx_sw_pipe::make_sampler(int tile, uint64_t expected)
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

namespace {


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

// Points the combiner's operands at the pipe's own inputs (again after a
// copy of the pipe).
void point_operands(Pipe &p)
{
    for (int c = 0; c < p.cycles; c++) {
        for (int ch = 0; ch < 4; ch++) {
            for (int k = 0; k < 4; k++)
                p.operand[c][ch][k] = p.in[p.sel[c][ch < 3 ? k : 4 + k]][ch];
        }
    }
}

void setup_combiner(Pipe &p)
{
    const GfxState &s = gfx_machine.state;
    decode_combiner();
    p.cycles = rdp_cycle_type() == 1 ? 2 : 1;
    std::memcpy(p.sel, sw.decoded.cycle, sizeof p.sel);
    p.reads = 0;
    for (int c = 0; c < p.cycles; c++) {
        for (int k = 0; k < 8; k++)
            p.reads |= 1u << p.sel[c][k];
    }
    point_operands(p);
    const float fixed[][5] = {
        {CC_PRIMITIVE, (float)s.prim_color[0], (float)s.prim_color[1], (float)s.prim_color[2],
         (float)s.prim_color[3]},
        {CC_ENVIRONMENT, (float)s.env_color[0], (float)s.env_color[1], (float)s.env_color[2], (float)s.env_color[3]},
        {CC_ONE, 255.0f, 255.0f, 255.0f, 255.0f},
        {CC_ZERO, 0.0f, 0.0f, 0.0f, 0.0f},
        {CC_PRIMITIVE_ALPHA, (float)s.prim_color[3], (float)s.prim_color[3], (float)s.prim_color[3],
         (float)s.prim_color[3]},
        {CC_ENVIRONMENT_ALPHA, (float)s.env_color[3], (float)s.env_color[3], (float)s.env_color[3],
         (float)s.env_color[3]},
        {CC_PRIM_LOD_FRACTION, (float)s.prim_lod_frac, (float)s.prim_lod_frac, (float)s.prim_lod_frac,
         (float)s.prim_lod_frac},
    };
    // The fixed inputs some cycle reads; the per-pixel ones are set with
    // each group of pixels, and no other input is read.
    for (const float *f : fixed) {
        if (!(p.reads & 1u << (int)f[0]))
            continue;
        for (int ch = 0; ch < 4; ch++) {
            for (int l = 0; l < MAX_LANES; l++)
                p.in[(int)f[0]][ch][l] = f[1 + ch];
        }
    }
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
    // The last cycle passes its first input on unmixed unless blending is
    // forced: its other inputs are never read.
    p.need_memory = false;
    for (int c = 0; c < p.blend_cycles; c++) {
        bool mixes = p.force_blend || c < p.blend_cycles - 1;
        p.need_memory = p.need_memory || p.p[c] == 1 || (mixes && (p.m[c] == 1 || p.b[c] == 1));
    }
    for (int k = 0; k < 4; k++) {
        p.blend_color[k] = s.blend_color[k];
        p.fog_color[k] = s.fog_color[k];
    }
}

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
    p.cycle_type = rdp_cycle_type();
    p.tile = tile;
    p.levels = s.texture_levels;
    p.expected = pixels * (p.filter ? 4 : 1);
    p.ready = 0;
}


// 2^i steps of the noise as a bit matrix: column j is where bit j goes.
struct NoisePowers {
    uint32_t m[64][32];
    NoisePowers()
    {
        for (int j = 0; j < 32; j++)
            m[0][j] = noise_step(1u << j);
        for (int i = 1; i < 64; i++) {
            for (int j = 0; j < 32; j++)
                m[i][j] = apply(m[i - 1], m[i - 1][j]);
        }
    }
    static uint32_t apply(const uint32_t *matrix, uint32_t x)
    {
        uint32_t r = 0;
        for (int j = 0; j < 32; j++)
            r ^= matrix[j] & (0u - ((x >> j) & 1));
        return r;
    }
};

// Advances the noise any number of steps.
void jump_noise(uint64_t steps)
{
    static const NoisePowers powers;
    for (int i = 0; i < 64 && steps >> i; i++) {
        if ((steps >> i) & 1)
            sw.noise = NoisePowers::apply(powers.m[i], sw.noise);
    }
}


// Bytes from one row of the target to the next.
inline size_t pipe_pitch(const Pipe &p)
{
    return (size_t)p.stride * (p.format == FMT_IMAGE32 ? 4 : p.format == FMT_IMAGE8 ? 1 : 2);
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


// A weight as the exact line t(k, y) = at + (y - y0) dy + k dk over the
// box's columns k and rows y, with `error` its bound on how far the rounded
// weights of a pixel test (stepped along the row from the box's left column)
// can lie from it; a pixel passes only where t >= -error.
SpanEdge span_edge(double at, double dy, double dk, double error, int rows)
{
    SpanEdge e = {SPAN_NONE, 0.0, 0.0};
    // Far crossings lose whole columns to the double sums: no narrowing.
    constexpr double FAR = 0x1p40;
    if (dk == 0.0) {
        e = {SPAN_ROW, at + error, dy};
    } else {
        e = {dk > 0.0 ? SPAN_FIRST : SPAN_LAST, (-error - at) / dk, -dy / dk};
    }
    if (!(std::fabs(e.p) < FAR && std::fabs(e.q) * rows < FAR))
        e.kind = SPAN_NONE;
    return e;
}

// Sets a triangle's span edges for its box's columns x0..x1-1 and rows
// y0..y1-1. The weights of a row start as the float sum of products at its
// first column, each within 2^-24 of its exact value (2^-20 taken over the
// products), and step by rounded quotients (2^-21 of the step taken over n
// columns), each sum rounded (2^-21 of the largest weight, n times); wc is
// rounded once more from 1 - wa, and the double lines' own sums get 2^-45
// of their terms.
void span_setup(Tri &tr, float area, int x0, int y0, int x1, int y1)
{
    const Vert &a = tr.a, &b = tr.b, &c = tr.c;
    int n = x1 - x0, rows = y1 - y0;
    double inv = 1.0 / (double)area, px = (double)x0 + 0.5, top = (double)y0 + 0.5, bottom = (double)y1 - 0.5;
    // Weights wa and wb: t = (ex (py - oy) - ey (px - ox)) / area.
    const Vert *origin[2] = {&b, &c};
    double ex[2] = {(double)c.x - b.x, (double)a.x - c.x}, ey[2] = {(double)c.y - b.y, (double)a.y - c.y};
    double at[3], dy[3], dk[3], error[3], most[2];
    for (int w = 0; w < 2; w++) {
        double ox = origin[w]->x, oy = origin[w]->y;
        at[w] = (ex[w] * (top - oy) - ey[w] * (px - ox)) * inv;
        dy[w] = ex[w] * inv;
        dk[w] = -ey[w] * inv;
        double reach = std::fmax(std::fabs(top - oy), std::fabs(bottom - oy));
        double start = (std::fabs(ex[w]) * reach + std::fabs(ey[w]) * std::fabs(px - ox)) * std::fabs(inv) * 0x1p-20;
        double slope = n * std::fabs(dk[w]) * 0x1p-21;
        double far = at[w] + (n - 1) * dk[w];
        most[w] = std::fmax(std::fmax(std::fabs(at[w]), std::fabs(at[w] + (rows - 1) * dy[w])),
                            std::fmax(std::fabs(far), std::fabs(far + (rows - 1) * dy[w])));
        double steps = n * (most[w] + start + slope) * 0x1p-21 + 0x1p-100;
        double sums = (std::fabs(at[w]) + rows * std::fabs(dy[w]) + n * std::fabs(dk[w]) + 1.0) * 0x1p-45;
        error[w] = start + slope + steps + sums;
    }
    at[2] = 1.0 - at[0] - at[1];
    dy[2] = -dy[0] - dy[1];
    dk[2] = -dk[0] - dk[1];
    error[2] = error[0] + error[1] + (1.0 + most[0] + error[0]) * 0x1p-21 +
               (std::fabs(at[2]) + rows * std::fabs(dy[2]) + n * std::fabs(dk[2]) + 1.0) * 0x1p-45;
    tr.y0 = y0;
    for (int w = 0; w < 3; w++)
        tr.span[w] = span_edge(at[w], dy[w], dk[w], error[w], rows);
}
}  // namespace

// The SSE2 pixel loops (the x86-64 baseline); the wider ones have files of
// their own (gfx_sw_avx2.cpp, gfx_sw_avx512.cpp).
namespace gfx_sw_sse2 {
namespace {
#define GFX_SW_LANES 4
#include "port/host/gfx_sw_lanes.inc"
#undef GFX_SW_LANES
}  // namespace
}  // namespace gfx_sw_sse2

namespace {

const Kernels KERNELS_SSE2 = {gfx_sw_sse2::triangle, gfx_sw_sse2::tex_rect, gfx_sw_sse2::combine_rect,
                              gfx_sw_sse2::count_triangle, gfx_sw_sse2::divide_255_values};

// The widest pixel loops the processor runs, at most `lanes` wide.
const Kernels *widest_kernels(int lanes)
{
    __builtin_cpu_init();
    if (lanes >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
        return &KERNELS_AVX512;
    if (lanes >= 8 && __builtin_cpu_supports("avx2"))
        return &KERNELS_AVX2;
    return &KERNELS_SSE2;
}

const Kernels *kernels = widest_kernels(16);

// The fill word over the box's rows of the pipe's band, as it stands.
void fill_rows(const Pipe &p, int x0, int y0, int x1, int y1, uint32_t fill)
{
    int n = x1 - x0;
    size_t bytes;
    uint8_t *row, *pattern = rowScratch[p.band].pattern;
    switch (p.format) {
    case FMT_WIDE16: {
        uint16_t *w = (uint16_t *)(void *)pattern;
        for (int i = 0; i < n; i++)
            w[i] = (uint16_t)(((x0 + i) & 1) ? fill : fill >> 16);
        bytes = (size_t)n * 2;
        row = (uint8_t *)(p.wide + p.margin + x0);
        break;
    }
    case FMT_IMAGE32:
        for (int i = 0; i < n; i++) {
            for (int k = 0; k < 4; k++)
                pattern[4 * i + k] = (uint8_t)(fill >> (24 - 8 * k));
        }
        bytes = (size_t)n * 4;
        row = p.image + (size_t)x0 * 4;
        break;
    case FMT_IMAGE8:
        for (int i = 0; i < n; i++)
            pattern[i] = (uint8_t)(fill >> (24 - 8 * ((x0 + i) & 3)));
        bytes = (size_t)n;
        row = p.image + x0;
        break;
    default:
        for (int i = 0; i < n; i++) {
            uint32_t half = ((x0 + i) & 1) ? fill : fill >> 16;
            pattern[2 * i] = (uint8_t)(half >> 8);
            pattern[2 * i + 1] = (uint8_t)half;
        }
        bytes = (size_t)n * 2;
        row = p.image + (size_t)x0 * 2;
        break;
    }
    for (int y = band_row(p, y0); y < y1; y = band_row(p, y + 1))
        std::memcpy(row + (size_t)y * pipe_pitch(p), pattern, bytes);
}

// The depth buffer's far value over the box's rows of the pipe's band.
void clear_depth_rows(const Pipe &p, int x0, int y0, int x1, int y1)
{
    for (int y = band_row(p, y0); y < y1; y = band_row(p, y + 1)) {
        float *d = p.depth + (size_t)y * p.depth_width;
        for (int x = x0; x < x1; x++)
            d[x] = 1.0f;
    }
}

// Primitives waiting for the band threads. Each band draws every queued
// primitive's rows of its own stripes in queue order, so a pixel sees the
// same earlier writes as when drawn alone; a primitive that reads the noise,
// or samples a tile it cannot hold decoded, is drawn on its own after the
// queue, since its pixels depend on everything drawn before them.
enum JobKind { JOB_TRIANGLE, JOB_TEX_RECT, JOB_COMBINE_RECT, JOB_FILL, JOB_CLEAR_DEPTH };

struct Job {
    JobKind kind;
    int x0, y0, x1, y1;
    size_t pipe;  // index in the queue's pipes
    float area;
    Tri tri;
    bool has_flat;
    float flat[4];
    GfxTexRect rect;
    uint32_t fill;
};

// A job's work in pixels through the pipeline: a triangle's are about its
// area (at most its box), a rectangle's its box; fills and depth clears
// only store, FILL_SHARE of a pixel each.
constexpr uint64_t FILL_SHARE = 16;

uint64_t job_work(const Job &j)
{
    uint64_t box = (uint64_t)(j.x1 - j.x0) * (uint64_t)(j.y1 - j.y0);
    switch (j.kind) {
    case JOB_TRIANGLE: {
        float half = std::fabs(j.area) / 2.0f;
        return half < (float)box ? (uint64_t)half + 1 : box;
    }
    case JOB_FILL:
    case JOB_CLEAR_DEPTH: return box / FILL_SHARE;
    default: return box;
    }
}

// What one band adds up while drawing the queue.
struct BandResult {
    uint64_t inside;
    uint64_t noise;
};

// Texels a batch may hold alive for its queued primitives before it is drawn
// early to free them (4 MB).
constexpr size_t HELD_TEXELS = 1u << 20;
// Freed texel buffers kept for the next decodes.
constexpr size_t SPARE_BUFFERS = 64;

struct Queue {
    std::vector<Job> jobs;
    std::vector<Pipe> pipes;  // kept between batches; the first `used` are live
    size_t used = 0;
    uint64_t lo = UINT64_MAX, hi = 0;  // console memory the jobs write: [lo, hi)
    // Decoded texels replaced while the jobs may still sample them, freed
    // when the batch is drawn, and buffers to reuse.
    std::vector<UninitVector<uint32_t>> held, spare;
    size_t held_texels = 0;
};
Queue queue;

// Sleeps while *word holds `value` (or until woken; callers check again).
void futex_wait(std::atomic<uint32_t> *word, uint32_t value)
{
    syscall(SYS_futex, (uint32_t *)word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> *word)
{
    syscall(SYS_futex, (uint32_t *)word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// The drawing threads. A batch's bands are claimed one at a time by
// whoever is free, the calling thread included (so a band never waits for a
// worker to wake), each drawn with its own scratch and pipe: the pixels do
// not depend on which thread draws a band. Workers sleep on their own futex
// word, with no spinning (a run's processor time counts every thread's).
struct Pool {
    int threads = 0;  // drawing threads, the caller's own included; 0 until chosen
    std::vector<std::thread> workers;
    std::atomic<uint32_t> start[MAX_THREADS] = {};  // bumped to wake worker k
    // The batch's band count (high half) and the next band to claim (low).
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> left{0};  // bands not yet drawn
    std::atomic<bool> stopping{false};
    uint64_t band_work = 16384;  // gfx_sw_set_band_work
    BandResult results[MAX_THREADS];

    void stop()
    {
        stopping.store(true);
        for (size_t k = 0; k < workers.size(); k++)
            wake(k + 1);
        for (std::thread &t : workers)
            t.join();
        workers.clear();
        stopping.store(false);
    }

    void wake(size_t k)
    {
        start[k].fetch_add(1, std::memory_order_release);
        futex_wake(&start[k]);
    }
    ~Pool() { stop(); }
};
Pool pool;

// The cores this process may run on (its affinity mask, so a run held to
// one core draws on one thread), else the processor's, at most 8.
int default_threads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0)
        cores = (int)std::thread::hardware_concurrency();
    return cores <= 0 ? 1 : cores < MAX_THREADS ? cores : MAX_THREADS;
}

int thread_count()
{
    if (pool.threads == 0)
        pool.threads = default_threads();
    return pool.threads;
}

// Whether primitives go to the queue: with several threads, and not while
// OpenGL draws the rest of the picture (it reads game memory on its own).
bool queueing()
{
    const GfxBackend *be = gfx_backend();
    return thread_count() > 1 && !(be && be->opengl);
}

// Each band's copy of the job it draws (too big for a worker's stack).
Pipe bandPipes[MAX_THREADS];

// Draws band `band` of `bands` of every queued job. A lone band draws on
// the queued pipes themselves (no thread shares them); bands drawn at once
// each work on a copy.
void run_band(int band, int bands, BandResult *out)
{
    out->inside = 0;
    out->noise = 0;
    for (const Job &j : queue.jobs) {
        if (first_band_row(band, bands, j.y0) >= j.y1)
            continue;
        Pipe &p = bands == 1 ? queue.pipes[j.pipe] : bandPipes[band];
        if (bands != 1)
            copy_pipe(p, queue.pipes[j.pipe]);
        p.band = band;
        p.bands = bands;
        p.count_noise = true;
        p.noise_skipped = 0;
        switch (j.kind) {
        case JOB_FILL: fill_rows(p, j.x0, j.y0, j.x1, j.y1, j.fill); continue;
        case JOB_CLEAR_DEPTH: clear_depth_rows(p, j.x0, j.y0, j.x1, j.y1); continue;
        case JOB_TRIANGLE: {
            point_operands(p);
            Tri tr = j.tri;
            tr.flat = j.has_flat ? j.flat : nullptr;
            kernels->triangle(p, tr, j.area, j.x0, j.y0, j.x1, j.y1, &out->inside);
            break;
        }
        case JOB_TEX_RECT:
            point_operands(p);
            kernels->tex_rect(p, &j.rect, j.x0, j.y0, j.x1, j.y1);
            break;
        case JOB_COMBINE_RECT:
            point_operands(p);
            kernels->combine_rect(p, j.x0, j.y0, j.x1, j.y1);
            break;
        }
        out->noise += p.noise_skipped;
    }
}

// Claims and draws bands of the batch until none is left.
void draw_claimed_bands()
{
    for (;;) {
        uint64_t c = pool.claim.fetch_add(1, std::memory_order_acq_rel);
        uint32_t band = (uint32_t)c, bands = (uint32_t)(c >> 32);
        if (band >= bands)
            return;
        run_band((int)band, (int)bands, &pool.results[band]);
        if (pool.left.fetch_sub(1, std::memory_order_acq_rel) == 1)
            futex_wake(&pool.left);
    }
}

void worker_main(int k)
{
    for (uint32_t seen = 0;;) {
        uint32_t now;
        while ((now = pool.start[k].load(std::memory_order_acquire)) == seen)
            futex_wait(&pool.start[k], seen);
        seen = now;
        if (pool.stopping.load())
            return;
        draw_claimed_bands();
    }
}

// The bands a batch is drawn in: one more for each band_work of its work,
// at most the thread count. Fixed by the batch alone, never by timing.
int batch_bands()
{
    int threads = thread_count();
    uint64_t work = 0;
    for (const Job &j : queue.jobs)
        work += job_work(j);
    uint64_t bands = pool.band_work ? 1 + work / pool.band_work : (uint64_t)threads;
    return bands < (uint64_t)threads ? (int)bands : threads;
}

void finish_queue()
{
    if (queue.jobs.empty())
        return;
    int threads = thread_count();
    if ((int)pool.workers.size() != threads - 1) {
        pool.stop();
        for (int k = 1; k < threads; k++)
            pool.workers.emplace_back(worker_main, k);
    }
    int bands = batch_bands();
    if (bands > 1) {
        pool.left.store((uint32_t)bands, std::memory_order_relaxed);
        pool.claim.store((uint64_t)bands << 32, std::memory_order_release);
        for (int k = 1; k < bands; k++)
            pool.wake((size_t)k);
        draw_claimed_bands();
        for (uint32_t left; (left = pool.left.load(std::memory_order_acquire)) != 0;)
            futex_wait(&pool.left, left);
    } else {
        run_band(0, 1, &pool.results[0]);
    }
    uint64_t noise = 0;
    for (int band = 0; band < bands; band++) {
        gfx.pixels_inside += pool.results[band].inside;
        noise += pool.results[band].noise;
    }
    jump_noise(noise);
    queue.jobs.clear();
    queue.used = 0;
    queue.lo = UINT64_MAX;
    queue.hi = 0;
    for (UninitVector<uint32_t> &texels : queue.held)
        if (queue.spare.size() < SPARE_BUFFERS)
            queue.spare.push_back(std::move(texels));
    queue.held.clear();
    queue.held_texels = 0;
}

// A batch's primitives keep the texels they sample: a tile decoded anew
// while they wait gets another buffer, and the batch is drawn first only
// once it holds HELD_TEXELS replaced texels.
void renew_texels(UninitVector<uint32_t> &texels, size_t count)
{
    if (!queue.jobs.empty() && !texels.empty()) {
        if (queue.held_texels + texels.size() > HELD_TEXELS) {
            finish_queue();
        } else {
            queue.held_texels += texels.size();
            queue.held.push_back(std::move(texels));
            texels.clear();
            if (!queue.spare.empty()) {
                texels = std::move(queue.spare.back());
                queue.spare.pop_back();
            }
        }
    }
    texels.resize(count);
}

// Makes ready, decoded, every tile a primitive may sample: false when one
// cannot be held decoded (the primitive then reads TMEM as it draws).
bool samplers_ready(Pipe &p, int tiles)
{
    int count = p.lod ? (p.levels > 1 ? p.levels : 1) + 1 : tiles;
    for (int k = 0; k < count && k < 8; k++) {
        int tile = (p.tile + k) & 7;
        if (p.ready & 1u << tile)
            continue;
        Sampler sm = make_sampler(tile, UINT32_MAX);
        if (!sm.texels)
            return false;
        p.samplers[tile] = sm;
        p.ready |= 1u << tile;
    }
    return true;
}

// A job of `kind` over the box x0 <= x < x1, y0 <= y < y1.
Job job_over(JobKind kind, int x0, int y0, int x1, int y1)
{
    Job j = {};
    j.kind = kind;
    j.x0 = x0;
    j.y0 = y0;
    j.x1 = x1;
    j.y1 = y1;
    return j;
}

// Queues a job over the box with its pipe; false when it must be drawn now,
// alone (the queue then drawn first).
bool enqueue(Job &j, const Pipe &p)
{
    if (!queueing())
        return false;
    if (queue.used == queue.pipes.size())
        queue.pipes.emplace_back();
    j.pipe = queue.used++;
    copy_pipe(queue.pipes[j.pipe], p);
    if (p.image) {
        uint64_t pitch = (uint64_t)pipe_pitch(p), base = (uint64_t)(uintptr_t)p.image;
        queue.lo = std::min(queue.lo, base + (uint64_t)j.y0 * pitch);
        queue.hi = std::max(queue.hi, base + (uint64_t)j.y1 * pitch);
    }
    queue.jobs.push_back(j);
    return true;
}

}  // namespace

const GfxBackend gfx_sw_backend = {
    "software", false, nullptr, nullptr, nullptr, nullptr,
    gfx_sw_triangle, gfx_sw_tex_rect, gfx_sw_fill_rect, gfx_sw_clear_depth,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

const GfxBackend gfx_sw_count_backend = {
    "software (counting)", false, nullptr, nullptr, nullptr, nullptr,
    gfx_sw_count_triangle, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

void gfx_sw_reset()
{
    finish_queue();
    sw.noise = NOISE_SEED;
    sw.decode_valid = false;
    std::memset(sw.tmem_copy, 0, sizeof sw.tmem_copy);
    sw.tmem_epoch++;
    for (TileCache &c : sw.cache)
        c.keyed = false;
}

uint32_t gfx_sw_noise()
{
    finish_queue();
    return sw.noise;
}

void gfx_sw_set_noise(uint32_t noise)
{
    finish_queue();
    sw.noise = noise;
}

int gfx_sw_use_lanes(int lanes)
{
    finish_queue();
    kernels = widest_kernels(lanes);
    return kernels == &KERNELS_AVX512 ? 16 : kernels == &KERNELS_AVX2 ? 8 : 4;
}

void gfx_sw_divide_255(const float *in, float *out, size_t n) { kernels->divide_255(in, out, n); }

namespace {

// Rasterises a triangle: counts its pixels and, with `draw`, draws them.
void rasterise(const GfxSwVertex *va, const GfxSwVertex *vb, const GfxSwVertex *vc, const float *flat, bool draw)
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
    Tri tr;
    tr.a = vert(va);
    tr.b = vert(vb);
    tr.c = vert(vc);
    tr.flat = flat;
    const Vert &a = tr.a, &b = tr.b, &c = tr.c;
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
    if (draw) {
        setup_combiner(p);
        setup_blender(p);
        sync_tmem();
        setup_texture(p, s.texture_tile & 7, (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0));
    }

    tr.e.dax = -(c.y - b.y) / area;
    tr.e.dbx = -(a.y - c.y) / area;
    tr.e.day = (c.x - b.x) / area;
    tr.e.dby = (a.x - c.x) / area;
    span_setup(tr, area, x0, y0, x1, y1);
    gfx.pixels_tested += (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0);
    if (draw && queueing() && !(p.reads & 1u << CC_NOISE) && (!p.texture || samplers_ready(p, p.texel1 ? 2 : 1))) {
        Job j = job_over(JOB_TRIANGLE, x0, y0, x1, y1);
        j.area = area;
        j.tri = tr;
        j.has_flat = flat != nullptr;
        for (int k = 0; k < 4; k++)
            j.flat[k] = flat ? flat[k] : 0.0f;
        if (enqueue(j, p))
            return;
    }
    if (draw)
        finish_queue();
    uint64_t inside = 0;
    (draw ? kernels->triangle : kernels->count_triangle)(p, tr, area, x0, y0, x1, y1, &inside);
    gfx.pixels_inside += inside;
}

}  // namespace

void gfx_sw_triangle(const GfxSwVertex *a, const GfxSwVertex *b, const GfxSwVertex *c, const float *flat)
{
    rasterise(a, b, c, flat, true);
}

void gfx_sw_count_triangle(const GfxSwVertex *a, const GfxSwVertex *b, const GfxSwVertex *c, const float *flat)
{
    rasterise(a, b, c, flat, false);
}

void gfx_sw_tex_rect(const GfxTexRect *r)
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
    if (queueing() && !(p.reads & 1u << CC_NOISE) && samplers_ready(p, p.texel1 && p.cycle_type != 2 ? 2 : 1)) {
        Job j = job_over(JOB_TEX_RECT, x0, y0, x1, y1);
        j.rect = *r;
        if (enqueue(j, p))
            return;
    }
    finish_queue();
    kernels->tex_rect(p, r, x0, y0, x1, y1);
}

void gfx_sw_fill_rect(int x0, int y0, int x1, int y1, int cycle_type)
{
    Pipe p;
    setup_target(p);
    if (!clip_box(p, &x0, &y0, &x1, &y1))
        return;
    Job j = job_over(cycle_type == 3 ? JOB_FILL : JOB_COMBINE_RECT, x0, y0, x1, y1);
    j.fill = gfx_machine.state.fill_color;
    if (cycle_type != 3) {
        setup_combiner(p);
        setup_blender(p);
        if (!(p.reads & 1u << CC_NOISE) && enqueue(j, p))
            return;
        finish_queue();
        kernels->combine_rect(p, x0, y0, x1, y1);
        return;
    }
    if (enqueue(j, p))
        return;
    finish_queue();
    fill_rows(p, x0, y0, x1, y1, j.fill);
}

void gfx_sw_clear_depth(int x0, int y0, int x1, int y1)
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
    if (x0 >= x1 || y0 >= y1)
        return;
    Pipe p;
    setup_target(p);
    p.image = nullptr;  // writes no console memory
    p.depth = gfx_wide.depth + offset;
    p.depth_width = width;
    Job j = job_over(JOB_CLEAR_DEPTH, x0, y0, x1, y1);
    if (enqueue(j, p))
        return;
    finish_queue();
    clear_depth_rows(p, x0, y0, x1, y1);
}

void gfx_sw_sample(int tile, float s, float t, int filter, uint8_t out[4])
{
    finish_queue();
    sync_tmem();
    Sampler sm = make_sampler(tile, 1);
    gfx_sw_sse2::Quad v = gfx_sw_sse2::sample(sm, gfx_sw_sse2::splat(s), gfx_sw_sse2::splat(t), filter);
    for (int k = 0; k < 4; k++)
        out[k] = (uint8_t)(int)v.c[k][0];
}

void gfx_sw_combine(const GfxSwPixel *in, float out[4])
{
    finish_queue();
    Pipe p;
    setup_combiner(p);
    gfx_sw_sse2::Quad r = gfx_sw_sse2::combine(p, gfx_sw_sse2::quad_of_bytes(in->texel0), gfx_sw_sse2::quad_of_bytes(in->texel1), gfx_sw_sse2::quad_of(in->shade),
                     gfx_sw_sse2::splat(in->lod_fraction), 1);
    for (int k = 0; k < 4; k++)
        out[k] = r.c[k][0];
}

int gfx_sw_blend(int x, int y, float colour[4], float shade_alpha)
{
    finish_queue();
    Pipe p;
    setup_target(p);
    setup_blender(p);
    if (!inside_target(p, x, y))
        p.need_memory = false;
    gfx_sw_sse2::Quad c = gfx_sw_sse2::quad_of(colour);
    if (!gfx_sw_sse2::blend(p, &x, &y, c, gfx_sw_sse2::splat(shade_alpha), 1)[0])
        return 0;
    for (int k = 0; k < 3; k++)
        colour[k] = c.c[k][0];
    return 1;
}

void gfx_sw_write_pixel(int x, int y, const float colour[4])
{
    finish_queue();
    Pipe p;
    setup_target(p);
    if (inside_target(p, x, y))
        gfx_sw_sse2::write_pixels(p, &x, &y, gfx_sw_sse2::quad_of(colour), gfx_sw_sse2::first_lanes(1));
}

uint64_t gfx_sw_set_band_work(uint64_t pixels)
{
    finish_queue();
    uint64_t old = pool.band_work;
    pool.band_work = pixels;
    return old;
}

void gfx_sw_finish() { finish_queue(); }

void gfx_sw_before_read(uint64_t address, uint64_t bytes)
{
    if (address < queue.hi && address + bytes > queue.lo)
        finish_queue();
}

int gfx_sw_threads() { return thread_count(); }

int gfx_sw_set_threads(int threads)
{
    finish_queue();
    pool.stop();
    pool.threads = threads <= 0 ? default_threads() : threads < MAX_THREADS ? threads : MAX_THREADS;
    return pool.threads;
}
