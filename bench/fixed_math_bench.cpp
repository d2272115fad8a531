// The 16.16 matrix product with its split-layout conversion, and point
// rotation, beside the SDK's float matrix product as a peer.
#include "port/sdk/gu.h"
#include "src/fixed_math.h"

#include <benchmark/benchmark.h>

static void BM_MtxMultiplyToN64(benchmark::State &state)
{
    Mtx16 a, start, b;
    mtx_rotate_y(300, &a);
    mtx_scale(20000, 20000, 20000, &start);
    for (auto _ : state) {
        // The product lands in b and is then converted in place, so each pass starts from a fresh
        // copy; otherwise the next multiply would read split-layout words as 16.16 values.
        b = start;
        mtx_multiply(&a, &b);
        to_n64_matrix(&b);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MtxMultiplyToN64);

static void BM_GuMtxCatF(benchmark::State &state)
{
    // Stand for the same job as above: a turn about y, and a uniform scale of 0.3, close to 20000
    // / 65536 = 0.305.
    float a[4][4] = {{0.9f, 0, -0.4f, 0}, {0, 1, 0, 0}, {0.4f, 0, 0.9f, 0}, {0, 0, 0, 1}};
    float b[4][4] = {{0.3f, 0, 0, 0}, {0, 0.3f, 0, 0}, {0, 0, 0.3f, 0}, {0, 0, 0, 1}};
    float r[4][4];
    for (auto _ : state) {
        guMtxCatF(b, a, r);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuMtxCatF);

static void BM_RotatePoint(benchmark::State &state)
{
    uint16_t angle = 0;
    for (auto _ : state) {
        int32_t x, z;
        rotate_point(1234, -567, angle, &x, &z);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(z);
        // The odd step makes the angle visit all 65,536 values before it repeats, wrapping through
        // the cast.
        angle = (uint16_t)(angle + 7);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotatePoint);
