// Random scenes for the software renderer's differential tests: random draw
// state, texture memory, tiles, combiner and blender words, targets with
// random pixels and depths, triangles with NaN, infinite and huge
// coordinates, texture and fill rectangles.
#pragma once

#include "port/host/gfx.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "port/host/rdp.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace gfx_sw_scenes {

constexpr int ROWS = GFX_WIDE_ROWS;

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 32);
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
    bool chance(int percent) { return (int)(next() % 100) < percent; }
    float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next() >> 8) / 16777216.0f; }
    // A value in [lo, hi], now and then one the pipeline must survive.
    float value(float lo, float hi)
    {
        if (!chance(4))
            return uniform(lo, hi);
        const float odd[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 3e9f, -3e9f, 1e30f,
                             -1e30f, 0.0f, -0.0f, 1073741824.0f, -1073741825.0f, 1e-30f};
        return odd[next() % (sizeof odd / sizeof odd[0])];
    }
};

// The offset of the first byte that differs, or -1.
inline long first_difference(const void *a, const void *b, size_t n)
{
    if (n == 0 || std::memcmp(a, b, n) == 0)
        return -1;
    const uint8_t *p = (const uint8_t *)a, *q = (const uint8_t *)b;
    for (size_t i = 0; i < n; i++) {
        if (p[i] != q[i])
            return (long)i;
    }
    return -1;
}

// Everything the renderers draw into, copied so both start the same.
struct Target {
    std::vector<uint8_t> image;
    std::vector<uint16_t> wide;
    std::vector<float> depth;
};

// A random primitive's arguments: a triangle (with or without a flat shade),
// a rectangle for texture and fill rectangles, a fill's cycle type.
struct Primitive {
    GfxSwVertex v[3];
    bool use_flat;
    float flat[4];
    GfxTexRect rect;
    int cycle;
};

// Makes random state and primitives; draws into its own image and wide target.
struct SceneMaker {
    Random rng{0x5EED};
    std::vector<uint8_t> image;
    std::vector<uint16_t> wide;

    void random_state()
    {
        GfxState &s = gfx_machine.state;
        int sizes[] = {0, 1, 2, 2, 3};
        s.color_size = sizes[rng.range(0, 4)];
        s.color_width = rng.chance(60) ? 320 : rng.range(8, 700);
        int bytes = s.color_size == 1 ? 1 : s.color_size == 3 ? 4 : 2;
        image.resize((size_t)s.color_width * ROWS * bytes);
        for (uint8_t &b : image)
            b = (uint8_t)rng.next();
        s.color_image = (uint64_t)(uintptr_t)image.data();
        s.depth_image = rng.chance(85) ? 0x100 : 0;
        gfx_wide_set_margin(s.color_size == 2 && rng.chance(30) ? rng.range(1, 80) : 0);
        gfx_wide_select_target();
        // A wide target is always this test's own buffer, so that both
        // renderers start from the same pixels and both are compared.
        if (gfx_wide.target) {
            gfx_wide.target_width = 320 + 2 * gfx_wide.margin;
            wide.resize((size_t)gfx_wide.target_width * ROWS);
            for (uint16_t &w : wide)
                w = (uint16_t)rng.next();
            gfx_wide.target = wide.data();
        }
        for (size_t i = 0; i < depth_floats(); i++)
            gfx_wide.depth[i] = rng.chance(2) ? rng.value(0, 1) : rng.uniform(-0.2f, 1.2f);

        s.geometry_mode = rng.chance(80) ? (uint32_t)GFX_GEOM_ZBUFFER : 0u;
        s.othermode_h = rng.next() & ~(3u << 20);
        s.othermode_h |= (uint32_t)(rng.chance(50) ? 1 : 0) << 20;
        s.othermode_l = rng.next();
        if (rng.chance(50))
            s.othermode_l &= ~0x4000u;  // more pixels reach the last, unblended cycle
        s.combine_high = rng.next();
        s.combine_low = rng.next();
        for (uint8_t *c : {s.fog_color, s.blend_color, s.prim_color, s.env_color}) {
            for (int k = 0; k < 4; k++)
                c[k] = (uint8_t)rng.next();
        }
        if (rng.chance(50))
            s.blend_color[3] = (uint8_t)rng.range(0, 40);
        s.prim_lod_frac = (uint8_t)rng.next();
        s.texture_on = rng.chance(85);
        s.texture_tile = rng.range(0, 7);
        s.texture_levels = rng.chance(50) ? rng.range(0, 7) : rng.range(0, 2);
        for (TileDescriptor &t : s.tiles) {
            t.fmt = rng.range(0, 4);
            t.siz = rng.range(0, 3);
            t.line = rng.range(0, 16);
            t.tmem = rng.range(0, 511);
            t.palette = rng.range(0, 15);
            t.cms = rng.range(0, 3);
            t.cmt = rng.range(0, 3);
            t.masks = rng.chance(25) ? 0 : rng.range(1, 10);
            t.maskt = rng.chance(25) ? 0 : rng.range(1, 10);
            t.shifts = rng.chance(50) ? 0 : rng.range(0, 15);
            t.shiftt = rng.chance(50) ? 0 : rng.range(0, 15);
            t.uls = rng.chance(50) ? 0 : rng.range(0, 4095);
            t.ult = rng.chance(50) ? 0 : rng.range(0, 4095);
            t.lrs = rng.chance(30) ? t.uls + rng.range(0, 256) : rng.range(0, 4095);
            t.lrt = rng.chance(30) ? t.ult + rng.range(0, 256) : rng.range(0, 4095);
        }
        for (uint8_t &b : gfx_machine.tmem)
            b = (uint8_t)rng.next();
        int w = s.color_width;
        if (rng.chance(50)) {
            s.scissor[0] = 0;
            s.scissor[1] = 0;
            s.scissor[2] = 320;
            s.scissor[3] = 240;
        } else {
            s.scissor[0] = rng.range(-8, w);
            s.scissor[1] = rng.range(-8, 240);
            s.scissor[2] = rng.range(s.scissor[0], w + 8);
            s.scissor[3] = rng.range(s.scissor[1], 248);
        }
        rdp_set_filter_setting(rng.range(0, 2));
    }

    GfxSwVertex random_vertex(float cx, float cy, float size)
    {
        GfxSwVertex v;
        v.x = cx + rng.value(-size, size);
        v.y = cy + rng.value(-size, size);
        v.z = rng.value(-0.2f, 1.2f);
        v.q = rng.chance(5) ? 0.0f : rng.value(-0.2f, 2.0f);
        float range = rng.chance(10) ? 1e6f : 300.0f;
        v.s = rng.value(-range, range) * v.q;
        v.t = rng.value(-range, range) * v.q;
        v.r = rng.value(-40, 300) * v.q;
        v.g = rng.value(-40, 300) * v.q;
        v.b = rng.value(-40, 300) * v.q;
        v.a = rng.value(-40, 300) * v.q;
        return v;
    }

    // A primitive whose triangle spans up to `size` pixels, or 300 in `big`
    // percent of the cases.
    Primitive random_primitive(int big, float size)
    {
        Primitive c;
        float span = rng.chance(big) ? 300.0f : rng.uniform(2, size);
        float cx = rng.uniform(-20, 340), cy = rng.uniform(-20, 260);
        for (GfxSwVertex &v : c.v)
            v = random_vertex(cx, cy, span);
        c.use_flat = rng.chance(15);
        for (float &f : c.flat)
            f = rng.value(-20, 280);
        c.rect = random_rect();
        c.cycle = rng.range(0, 3);
        return c;
    }

    GfxTexRect random_rect()
    {
        GfxTexRect r;
        r.x0 = rng.range(-20, 330);
        r.y0 = rng.range(-20, 250);
        r.x1 = r.x0 + rng.range(0, 40);
        r.y1 = r.y0 + rng.range(0, 24);
        r.ulx = (float)r.x0 + rng.uniform(-1, 1);
        r.uly = (float)r.y0 + rng.uniform(-1, 1);
        r.s = rng.value(-100, 100);
        r.t = rng.value(-100, 100);
        r.s0 = r.s;
        r.t0 = r.t;
        r.dsdx = rng.chance(30) ? 1.0f : rng.value(-4, 4);
        r.dtdy = rng.chance(30) ? 1.0f : rng.value(-4, 4);
        r.tile = rng.range(0, 7);
        r.flip = rng.chance(20);
        return r;
    }

    // The floats of the depth buffer the renderers can reach.
    static size_t depth_floats()
    {
        int rows = GFX_WIDE_DEPTH_SIZE / gfx_wide.depth_width;
        return (size_t)gfx_wide.depth_width * (size_t)(rows < ROWS ? rows : ROWS);
    }

    // Draws what the renderer has queued, then copies the targets.
    Target snapshot() const
    {
        gfx_sw_finish();
        Target t;
        t.image = image;
        if (gfx_wide.target)
            t.wide = wide;
        t.depth.assign(gfx_wide.depth, gfx_wide.depth + depth_floats());
        return t;
    }

    void restore(const Target &t)
    {
        image = t.image;
        if (gfx_wide.target)
            wide = t.wide;
        std::memcpy(gfx_wide.depth, t.depth.data(), t.depth.size() * sizeof(float));
    }
};

}  // namespace gfx_sw_scenes
