// The software renderer over a full 320 x 240 frame of textured, two-cycle,
// depth-tested triangles (a 20 x 15 grid of quads in perspective, mipmapped
// texture with three-point filtering): pixels and frames per second, with
// the widest lanes the processor has on its threads and on one, eight (AVX2)
// and four (SSE2) lanes on one thread, the one-pixel pipeline the renderer
// replaced, and Mesa's llvmpipe drawing the same scene on one thread and on
// as many as the renderer uses.
#include "bench_process.h"
#include "port/host/gfx.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "tests/support/gfx_sw_reference.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The instruction set of pixel loops `lanes` wide.
const char *lanes_name(int lanes) { return lanes == 16 ? "AVX-512" : lanes == 8 ? "AVX2" : "SSE2"; }

struct SwScene {
    std::vector<uint8_t> image = std::vector<uint8_t>(320 * 240 * 2);
    std::vector<GfxSwVertex> vertices;  // three per triangle

    SwScene()
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_sw_reset();
        GfxState &s = gfx_machine.state;
        s.color_image = (uint64_t)(uintptr_t)image.data();
        s.color_size = 2;
        s.color_width = 320;
        s.depth_image = 1;
        s.scissor[2] = 320;
        s.scissor[3] = 240;
        s.geometry_mode = GFX_GEOM_ZBUFFER | GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH;
        // Two cycles, texture LOD, three-point (bilinear field) filtering.
        s.othermode_h = 1u << 20 | 1u << 16 | 2u << 12;
        s.othermode_l = 0x30;  // depth compare and update; opaque blender
        // Cycle 1: (t1 - t0) x lod fraction + t0; cycle 2: combined x shade.
        s.combine_high = 2u << 20 | 13u << 15 | 2u << 12 | 0u << 9 | 0u << 5 | 4u;
        s.combine_low = 1u << 28 | 15u << 24 | 0u << 21 | 4u << 18 | 1u << 15 | 1u << 12 | 1u << 9 |
                        7u << 6 | 7u << 3 | 0u;
        s.texture_on = 1;
        s.texture_tile = 0;
        s.texture_levels = 1;
        uint32_t seed = 1;
        for (int i = 0; i < 2048 + 512; i++) {
            seed = seed * 1103515245u + 12345u;
            gfx_machine.tmem[i] = (uint8_t)(seed >> 16);
        }
        TileDescriptor t0 = {}, t1 = {};
        t0.siz = t1.siz = 2;
        t0.line = 8;
        t0.masks = t0.maskt = 5;
        t1.line = 4;
        t1.tmem = 256;
        t1.masks = t1.maskt = 4;
        t1.shifts = t1.shiftt = 1;
        s.tiles[0] = t0;
        s.tiles[1] = t1;
        gfx_wide_select_target();

        // A floor in perspective: q from 1 at the bottom to 0.5 at the top.
        auto vertex = [](float x, float y) {
            float q = 0.5f + 0.5f * (y / 240.0f);
            float z = 0.9f - 0.4f * (y / 240.0f);
            float s = x * 1.5f, t = y * 1.5f;
            return GfxSwVertex{x, y, z, q, s * q, t * q, 200 * q, 180 * q, (x / 320 * 255) * q, 255 * q};
        };
        for (int gy = 0; gy < 15; gy++) {
            for (int gx = 0; gx < 20; gx++) {
                float x0 = (float)gx * 16, y0 = (float)gy * 16, x1 = x0 + 16, y1 = y0 + 16;
                GfxSwVertex a = vertex(x0, y0), b = vertex(x1, y0), c = vertex(x0, y1), d = vertex(x1, y1);
                vertices.insert(vertices.end(), {a, b, c, b, d, c});
            }
        }
    }

    void frame()
    {
        gfx_sw_clear_depth(0, 0, 320, 240);
        for (size_t i = 0; i < vertices.size(); i += 3)
            gfx_sw_triangle(&vertices[i], &vertices[i + 1], &vertices[i + 2], nullptr);
        gfx_sw_finish();
    }

    // The same frame through the one-pixel-at-a-time pipeline the renderer
    // replaced (the differential test's reference), its depth clear included.
    void reference_frame()
    {
        gfx_sw_reference::gfx_sw_clear_depth(0, 0, 320, 240);
        for (size_t i = 0; i < vertices.size(); i += 3)
            gfx_sw_reference::gfx_sw_triangle(&vertices[i], &vertices[i + 1], &vertices[i + 2], nullptr);
    }
};

// Frames drawn with the pixel loops `lanes` wide on `threads` threads (0:
// the renderer's own count); the widest lanes and the own count are chosen
// again after.
void run_frames(benchmark::State &state, int lanes, int threads)
{
    SwScene scene;
    if (gfx_sw_use_lanes(lanes) != lanes) {
        gfx_sw_use_lanes(16);
        state.SkipWithError("the processor lacks these lanes");
        return;
    }
    state.counters["threads"] = gfx_sw_set_threads(threads);
    state.SetLabel(lanes_name(lanes));
    for (auto _ : state) {
        scene.frame();
        benchmark::DoNotOptimize(scene.image.data());
    }
    gfx_sw_use_lanes(16);
    gfx_sw_set_threads(0);
    state.SetItemsProcessed(state.iterations() * 320 * 240);
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The frame with the widest pixel loops the processor has, on the
// renderer's threads.
void BM_SoftwareFrame(benchmark::State &state) { run_frames(state, gfx_sw_use_lanes(16), 0); }
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on one thread.
void BM_SoftwareFrameOneThread(benchmark::State &state) { run_frames(state, gfx_sw_use_lanes(16), 1); }
BENCHMARK(BM_SoftwareFrameOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame with the pixel loops built for AVX2 (eight lanes a step), one thread.
void BM_SoftwareFrameAvx2(benchmark::State &state) { run_frames(state, 8, 1); }
BENCHMARK(BM_SoftwareFrameAvx2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame with the pixel loops built for SSE2 (four lanes a step), one thread.
void BM_SoftwareFrameSse2(benchmark::State &state) { run_frames(state, 4, 1); }
BENCHMARK(BM_SoftwareFrameSse2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftwareFrameOnePixelAtATime(benchmark::State &state)
{
    SwScene scene;
    gfx_sw_reference::gfx_sw_reset();
    for (auto _ : state) {
        scene.reference_frame();
        benchmark::DoNotOptimize(scene.image.data());
    }
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_SoftwareFrameOnePixelAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();

// A menu's pictures: 320 x 240 covered by 32 x 32 texture rectangles
// drawn texel for pixel from 16-bit RGBA tiles, TMEM loaded with one of two
// pictures before each (as a menu loads each picture before drawing it),
// on one thread. `cycle` 2 copies; 0 is one cycle, texel times primitive.
struct RectScene {
    std::vector<uint8_t> image = std::vector<uint8_t>(320 * 240 * 2);
    uint8_t pictures[2][2048];

    explicit RectScene(int cycle)
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_sw_reset();
        GfxState &s = gfx_machine.state;
        s.color_image = (uint64_t)(uintptr_t)image.data();
        s.color_size = 2;
        s.color_width = 320;
        s.scissor[2] = 320;
        s.scissor[3] = 240;
        s.othermode_h = (uint32_t)cycle << 20;
        s.othermode_l = 0;
        // texel 0 x primitive, colour and alpha, in both cycles.
        s.combine_high = 1u << 20 | 3u << 15 | 1u << 12 | 3u << 9 | 1u << 5 | 3u;
        s.combine_low = 15u << 28 | 15u << 24 | 1u << 21 | 3u << 18 | 7u << 15 | 7u << 12 | 7u << 9 | 7u << 6 |
                        7u << 3 | 7u;
        for (int k = 0; k < 4; k++)
            s.prim_color[k] = (uint8_t)(200 + 10 * k);
        uint32_t seed = 7;
        for (auto &picture : pictures) {
            for (uint8_t &b : picture) {
                seed = seed * 1103515245u + 12345u;
                b = (uint8_t)(seed >> 16);
            }
        }
        TileDescriptor t = {};
        t.siz = 2;
        t.line = 8;
        t.lrs = t.lrt = 31 << 2;
        s.tiles[0] = t;
        s.tiles[1] = t;
        gfx_wide_select_target();
    }

    void frame()
    {
        for (int y = 0; y < 240; y += 32) {
            for (int x = 0; x < 320; x += 32) {
                std::memcpy(gfx_machine.tmem, pictures[(x + y) / 32 & 1], sizeof pictures[0]);
                GfxTexRect r = {};
                r.x0 = x;
                r.y0 = y;
                r.x1 = x + 32;
                r.y1 = y + 32 < 240 ? y + 32 : 240;
                r.ulx = (float)x;
                r.uly = (float)y;
                r.dsdx = r.dtdy = 1.0f;
                gfx_sw_tex_rect(&r);
            }
        }
        gfx_sw_finish();
    }
};

void run_rects(benchmark::State &state, int cycle)
{
    RectScene scene(cycle);
    state.counters["threads"] = gfx_sw_set_threads(1);
    for (auto _ : state) {
        scene.frame();
        benchmark::DoNotOptimize(scene.image.data());
    }
    gfx_sw_set_threads(0);
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}

void BM_SoftwareTexRectsCopy(benchmark::State &state) { run_rects(state, 2); }
BENCHMARK(BM_SoftwareTexRectsCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SoftwareTexRectsOneCycle(benchmark::State &state) { run_rects(state, 0); }
BENCHMARK(BM_SoftwareTexRectsOneCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef MQ_LLVMPIPE_PEER
// The peer's best frame in ms (Mesa llvmpipe on `threads` threads, run as
// its own process on the same scene), or a negative value when it cannot run.
double llvmpipe_frame_ms(const char *frames, int threads)
{
    std::string out;
    std::string count = "LP_NUM_THREADS=" + std::to_string(threads);
    if (bench_process({MQ_LLVMPIPE_PEER, frames}, nullptr, &out, nullptr,
                      {"LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=llvmpipe", count.c_str()}) < 0)
        return -1;
    double ms = -1;
    const char *at = std::strstr(out.c_str(), "ms_per_frame ");
    bool llvmpipe = out.rfind("renderer llvmpipe", 0) == 0;
    if (at)
        ms = std::atof(at + 13);
    return llvmpipe ? ms : -1;
}

// Side by side in one run: the best of 200 software frames and the best of
// 200 llvmpipe frames of the same scene, both on the first argument's
// threads (0: the renderer's own count), the pixel loops at most the second
// argument's lanes wide (16: the processor's best instruction set; 8: the
// AVX2 loops); llvmpipe/ours above 1 means the software renderer is faster.
void BM_SoftwareFrameVsLlvmpipe(benchmark::State &state)
{
    SwScene scene;
    int threads = gfx_sw_set_threads((int)state.range(0));
    state.counters["threads"] = threads;
    int lanes = gfx_sw_use_lanes((int)state.range(1));
    state.SetLabel(lanes_name(lanes));
    double ours = 1e30;
    for (auto _ : state) {
        for (int i = 0; i < 200; i++) {
            auto start = std::chrono::steady_clock::now();
            scene.frame();
            benchmark::DoNotOptimize(scene.image.data());
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ours = ms < ours ? ms : ours;
        }
        state.SetIterationTime(ours / 1000);
    }
    gfx_sw_set_threads(0);
    gfx_sw_use_lanes(16);
    double peer = llvmpipe_frame_ms("200", threads);
    state.counters["ours_ms"] = ours;
    if (peer > 0) {
        state.counters["llvmpipe_ms"] = peer;
        state.counters["llvmpipe/ours"] = peer / ours;
    } else {
        state.SetLabel(std::string(lanes_name(lanes)) + "; llvmpipe did not run");
    }
}
BENCHMARK(BM_SoftwareFrameVsLlvmpipe)->Args({1, 16})->Args({0, 16})->Args({1, 8})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
