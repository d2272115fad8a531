// The software picture's cost per retrace: composing a 320 x 240 console
// framebuffer into ARGB, and writing it as a BMP screenshot.
#include "port/host/window.h"

#include "port/host/port.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Two bytes per pixel. The i * 131 term alone repeats every 256 bytes; i >> 9 adds one to it every
// 512 bytes, so byte 512 is 1 where byte 0 is 0.
std::vector<uint8_t> bench_framebuffer()
{
    std::vector<uint8_t> framebuffer(320 * 240 * 2);
    for (size_t i = 0; i < framebuffer.size(); i++)
        framebuffer[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return framebuffer;
}

void BM_ComposeSoftwarePicture(benchmark::State &state)
{
    port_settings.renderer = 0;
    window_reset();
    std::vector<uint8_t> framebuffer = bench_framebuffer();
    window_set_framebuffer(framebuffer.data(), 320);
    for (auto _ : state) {
        benchmark::DoNotOptimize(window_sw_compose(-1));
        benchmark::ClobberMemory();
    }
    // Items here are pixels, 76,800 per iteration, not pictures.
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_ComposeSoftwarePicture);

void BM_WriteScreenshot(benchmark::State &state)
{
    port_settings.renderer = 0;
    window_reset();
    std::vector<uint8_t> framebuffer = bench_framebuffer();
    window_set_framebuffer(framebuffer.data(), 320);
    // Composed once, outside the timed loop, so the figure covers only the BMP write; the returned
    // width is what the writer needs.
    int width = window_sw_compose(-1);
    // The process id keeps runs at the same time from sharing a file. Every iteration reuses this
    // one path, so a single remove cleans up.
    std::string path = "/tmp/mq_window_bench_" + std::to_string(getpid()) + ".bmp";
    for (auto _ : state)
        benchmark::DoNotOptimize(window_write_bmp(path.c_str(), window_sw_picture(), width));
    remove(path.c_str());
}
BENCHMARK(BM_WriteScreenshot);

} // namespace
