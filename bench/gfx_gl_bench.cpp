// The OpenGL renderer on one list of 4000 textured, shaded, depth-tested
// triangles (a 50 x 40 grid of quads in perspective): frames per second of
// the task's draws, the flush, the present and glFinish at internal scales
// 1, 3 and 5 (wall-clock: llvmpipe draws on its own threads), and the
// software renderer on the same list as the yardstick.
#include "port/host/gfx.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "port/host/port.h"
#include "port/host/tmem.h"
#include "src/master_switch.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int GRID_X = 50, GRID_Y = 40;

// The geometry is built once, while state() has to run again at the start of each benchmark run,
// because the machine state it fills is global and the other benchmarks reset or change it.
struct GlBenchScene {
    std::vector<uint8_t> image = std::vector<uint8_t>(320 * 240 * 2);
    std::vector<uint8_t> depth = std::vector<uint8_t>(320 * 240 * 2);
    std::vector<GfxScreenVertex> vertices;  // three per triangle

    void state()
    {
        gfx_reset();
        gfx_wide_reset();
        tmem_reset();
        GfxState &s = gfx_machine.state;
        s.color_image = (uint64_t)(uintptr_t)image.data();
        s.color_size = 2;
        s.color_width = 320;
        s.depth_image = (uint64_t)(uintptr_t)depth.data();
        s.scissor[2] = 320;
        s.scissor[3] = 240;
        s.geometry_mode = GFX_GEOM_ZBUFFER | GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH;
        s.othermode_h = 2u << 12;  // one cycle, three-point filtering
        s.othermode_l = 0x30;      // depth compare and update
        // (t0 - 0) x shade + 0 on colour and alpha.
        s.combine_high = 1u << 20 | 4u << 15 | 1u << 12 | 4u << 9 | 1u << 5 | 4u;
        s.combine_low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 7u << 15 | 7u << 12 | 7u << 9 | 7u << 6 |
                        7u << 3 | 7u;
        s.texture_on = 1;
        s.texture_tile = 0;
        uint32_t seed = 1;
        for (int i = 0; i < 2048; i++) {
            // A fixed seed gives the same texels on every run, so both renderers sample the same
            // noise.
            seed = seed * 1103515245u + 12345u;
            gfx_machine.tmem[i] = (uint8_t)(seed >> 16);
        }
        TileDescriptor t = {};
        t.siz = 2;
        // Eight 8-byte words a row make 32 texels of 16 bits; a mask of 5 repeats them every 32,
        // so the 480 texels across the screen show the texture 15 times.
        t.line = 8;
        t.masks = t.maskt = 5;
        s.tiles[0] = t;
        gfx_wide_select_target();
    }

    GlBenchScene()
    {
        // Perspective comes from w, which falls from 2 at the top edge to 1 at the bottom, while z
        // falls from 0.9 to 0.5, so lower rows are nearer.
        auto vertex = [](float x, float y) {
            float w = 1.0f / (0.5f + 0.5f * (y / 240.0f));
            float z = 0.9f - 0.4f * (y / 240.0f);
            return GfxScreenVertex{x, y, z, w, x * 1.5f, y * 1.5f, 200, 180, x / 320 * 255, 255};
        };
        float dx = 320.0f / GRID_X, dy = 240.0f / GRID_Y;
        for (int gy = 0; gy < GRID_Y; gy++) {
            for (int gx = 0; gx < GRID_X; gx++) {
                float x0 = gx * dx, y0 = gy * dy;
                GfxScreenVertex a = vertex(x0, y0), b = vertex(x0 + dx, y0), c = vertex(x0, y0 + dy),
                                d = vertex(x0 + dx, y0 + dy);
                // Two triangles share the diagonal from b to c; the grid makes 2000 quads, or
                // 12,000 vertices.
                vertices.insert(vertices.end(), {a, b, c, b, d, c});
            }
        }
    }
};

SDL_Window *bench_window;

// Brings up the window and the GL renderer once for all the benchmarks that need them; callers
// turn a false result into a skipped benchmark.
bool gl_start()
{
    if (bench_window)
        return true;
    // SDL picks its video driver in SDL_Init, so this must come first; the offscreen driver needs
    // no display.
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    port_settings.scale = 1;
    // The GL attributes have to be set before the window exists, and are, since the argument is
    // evaluated before the call; its result serves as the window flags.
    bench_window = SDL_CreateWindow("bench", 0, 0, 640, 480, gfx_gl_set_attributes());
    if (!bench_window || !gfx_gl_init(bench_window))
        return false;
    // The built-in keys, which presents would otherwise compile 4 ms at a time.
    while (gfx_gl_warm_step()) {
    }
    return true;
}

void BM_GlFrame(benchmark::State &st)
{
    if (!gl_start()) {
        st.SkipWithError("no OpenGL context");
        return;
    }
    static GlBenchScene scene;
    scene.state();
    gfx_backend_set(&gfx_gl_backend);
    port_settings.scale = (int)st.range(0);
    gfx_gl_set_resolution(port_settings.scale, 4.0f / 3.0f);
    // One whole frame, in the order the renderer is driven: begin, target, depth clear, draws,
    // pass end, present. Without the clear each frame would be tested against the equal depths
    // left by the one before.
    auto frame = [] {
        gfx_gl_task_begin();
        gfx_gl_select_target();
        gfx_gl_clear_depth(0, 0, 320, 240);
        for (size_t i = 0; i < scene.vertices.size(); i += 3)
            gfx_gl_backend.gl_triangles(&scene.vertices[i], 3, nullptr);
        gfx_gl_pass_end();
        gfx_gl_present(gfx_machine.state.color_image, 320, nullptr, -1, 0);
        // Waits until GL has finished drawing; without it the loop could time little more than the
        // handing over of commands.
        glFinish();
    };
    // Programs are compiled and the texture decoded at first use.
    for (int i = 0; i < 3; i++)
        frame();
    for (auto _ : st)
        frame();
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
    gfx_backend_set(nullptr);
}
BENCHMARK(BM_GlFrame)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlSoftwareYardstick(benchmark::State &st)
{
    static GlBenchScene scene;
    scene.state();
    gfx_sw_reset();
    std::vector<GfxSwVertex> sw;
    for (const GfxScreenVertex &v : scene.vertices) {
        // The software renderer takes 1/w and attributes already multiplied by it, so that they
        // can be interpolated linearly on the screen. At the top right corner w = 2, so s = 480 is
        // passed as 240 and red 200 as 100. The conversion stays outside the timed loop.
        float q = 1.0f / v.w;
        sw.push_back({v.x, v.y, v.z, q, v.s * q, v.t * q, v.r * q, v.g * q, v.b * q, v.a * q});
    }
    for (auto _ : st) {
        gfx_sw_clear_depth(0, 0, 320, 240);
        for (size_t i = 0; i < sw.size(); i += 3)
            gfx_sw_triangle(&sw[i], &sw[i + 1], &sw[i + 2], nullptr);
    }
    st.counters["fps"] = benchmark::Counter((double)st.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlSoftwareYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frame interpolation on the "moving" picture (a cleared image, a flat quad
// and a texture rectangle 10 px further each game frame): host time per
// task with its in-between passes, 3 on the software renderer (120 Hz) and
// 7 on the OpenGL renderer (240 Hz, replaying the main pass's record or
// running the list again), and without passes as the yardstick.
// Static frames: memory of the program's, which the game's lists may read.
struct MovingTask {
    alignas(16) uint8_t image[320 * 240 * 2] = {};
    // Scales are in quarter pixels, so 4 is one pixel a unit. With identity matrices and no
    // offset, vertex coordinates are screen pixels; the negative y scale cancels the usual flip,
    // and y counts downwards.
    alignas(16) int16_t viewport[8] = {4, -4, 4, 0, 0, 0, 0, 0};
    alignas(16) uint32_t identity[16] = {};
    alignas(16) int16_t quad[4][8] = {};
    GfxCommand list[32];
    size_t list_size = 0;

    explicit MovingTask(int x)
    {
        // Sets the integer halves of elements 0, 5, 10 and 15 to 1 in the split layout; an even
        // element takes the upper half of its word. Element 5 is the lower half of word 2.
        for (int i = 0; i < 4; i++)
            identity[(4 * i + i) / 2] |= 1u << ((i & 1) ? 0 : 16);
        const int xs[4] = {x, x + 40, x, x + 40}, ys[4] = {40, 40, 80, 80};
        for (int i = 0; i < 4; i++) {
            quad[i][0] = (int16_t)xs[i];
            quad[i][1] = (int16_t)ys[i];
            quad[i][6] = quad[i][7] = -1;
        }
        auto add = [this](uint64_t w0, uint64_t w1) { list[list_size++] = {w0, w1}; };
        auto u = [](const void *p) { return (uint64_t)(uintptr_t)p; };
        add(0x03800000, u(viewport));
        add(0x01030000, u(identity));
        add(0x01020000, u(identity));
        add(0xB6000000, 0xFFFFFFFF);
        add(0xED000000, 320u * 4 << 12 | 240 * 4);
        add(0xFF100000 | 319, u(image));
        // Switches to fill mode for the clear, whose rectangle includes its last pixel (319, 239);
        // the one-cycle mode must be back before the quad and the texture rectangle are drawn.
        add(0xEF300000, 0);
        add(0xF7000000, 0x00010001);
        add(0xF6000000 | 319u * 4 << 12 | 239 * 4, 0);
        add(0xEF000000, 0);
        add(0xFC000000 | 15u << 20 | 15u << 15 | 3u << 12 | 3u << 9 | 15u << 5 | 3,
            15u << 28 | 15u << 24 | 31u << 21 | 7u << 18 | 7u << 15 | 7u << 12 | 3u << 9 | 7u << 6 | 7u << 3 | 3);
        add(0xFA000000, 0xFFFFFFFF);
        add(0x04300000, u(quad));
        add(0xBF000000, 0u << 16 | 10u << 8 | 20u);
        add(0xBF000000, 10u << 16 | 30u << 8 | 20u);
        // The rectangle's corners are in quarter pixels, and the next two commands carry its
        // texture start and steps, 1024 being one texel a pixel, so the three must stay together.
        // For x = 20 it spans (20, 120) to (60, 140).
        add(0xE4000000 | (uint32_t)(x + 40) * 4 << 12 | 140 * 4, (uint32_t)x * 4 << 12 | 120 * 4);
        add(0xB4000000, 0);
        add(0xB3000000, 1024u << 16 | 1024);
        add(0xE9000000, 0);
        add(0xB8000000, 0);
    }
};

// Arguments: OpenGL or software renderer, display rate in Hz with 0 for no in-between passes, and
// whether the main pass's record is replayed.
void BM_InterpMoving(benchmark::State &st)
{
    bool opengl = st.range(0) != 0;
    int hz = (int)st.range(1);
    setenv("PORT_INTERP_REPLAY", st.range(2) ? "1" : "0", 1);
    if (opengl && !gl_start()) {
        st.SkipWithError("no OpenGL context");
        return;
    }
    // Tasks alternate between these two, so the picture moves 10 px at every task, forwards and
    // back, and each frame has its own image.
    static MovingTask frames[2] = {MovingTask(20), MovingTask(30)};
    gfx_reset();
    gfx_wide_reset();
    gfx_sw_reset();
    gfx_interp_reset();
    gfx_backend_set(opengl ? &gfx_gl_backend : &gfx_sw_backend);
    if (opengl)
        gfx_gl_set_resolution(1, 4.0f / 3.0f);
    port_settings.interpolate = hz > 0;
    port_settings.display_hz = hz > 0 ? hz : 60;
    game_mode = 0x4;
    int n = 0;
    // One game frame: draw it, report it shown, then ask for its image at two retraces. Two 60 Hz
    // retraces last 1/30 s, which holds 4 pictures at 120 Hz, the frame and 3 in-betweens, or 8 at
    // 240 Hz.
    auto task = [&n, opengl] {
        const MovingTask &f = frames[n++ & 1];
        gfx_run_task((uint64_t)(uintptr_t)f.list, (int)(f.list_size * sizeof(GfxCommand)), 0, 1);
        if (opengl)
            glFinish();
        gfx_interp_frame_shown((uint64_t)(uintptr_t)f.image);
        gfx_interp_image_for_retrace((uint64_t)(uintptr_t)f.image);
        gfx_interp_image_for_retrace((uint64_t)(uintptr_t)f.image);
    };
    // Runs both frames twice before timing, so that there is an earlier frame to interpolate from
    // and first-use work is left out.
    for (int i = 0; i < 4; i++)
        task();
    // The totals keep growing, warm-up included, so the mean per task is taken from the
    // differences to these starting values.
    double host_ms = gfx.host_ms;
    int tasks = gfx.task_count;
    for (auto _ : st)
        task();
    st.counters["passes"] = gfx_interp_pass_count();
    st.counters["host_ms_per_task"] = (gfx.host_ms - host_ms) / (gfx.task_count - tasks);
    // These settings are global to the process and would otherwise carry over into the benchmarks
    // that follow.
    port_settings.interpolate = 0;
    game_mode = 0;
    gfx_interp_reset();
    gfx_backend_set(nullptr);
    unsetenv("PORT_INTERP_REPLAY");
}
BENCHMARK(BM_InterpMoving)
    ->Args({0, 0, 0})
    ->Args({0, 120, 0})
    ->Args({1, 0, 0})
    ->Args({1, 240, 1})
    ->Args({1, 240, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
