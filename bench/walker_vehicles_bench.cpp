// Airborne updates of the thrust walker (kind 9) on open flat ground, 10,000
// a run in batches of 100 started high in the air (state 1, no input), and
// its peer: 10,000 updates of the plain kind-8 vehicle driving with the
// stick forward on the same ground. Items are updates.
#include "src/plain_diggers.h"
#include "src/thrust_walker.h"
#include "tests/support/tiny_model.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t kX = 2048 * 32, kZ = 1000 * 32;
constexpr int kUpdates = 10000, kBatch = 100;
constexpr int32_t kHigh = 200000;

void lift(DiggerState &s, int32_t *position)
{
    position[1] = kHigh;
    for (int i = 0; i < 3; i++) {
        s.pointHeight[i][0] = s.pointHeight[i][1] = s.pointHeight[i][2] = kHigh;
        s.takeoffHeight[i] = kHigh;
        s.takeoffSpeed[i] = 0;
        s.airFrames[i] = 2;
        s.airborne[i] = 1;
    }
    s.kindByte161 = 1;
}

void BM_Kind9AirborneUpdates(benchmark::State &state)
{
    static TinyModel model;
    int64_t updates = 0;
    for (auto _ : state) {
        flat_digger_world(16);
        thrust_walker_reset();
        make_model(&model, 128);
        spawn_digger9(&model.head, kX, 0, kZ, 0);
        currentDigger = 9;
        ThrustWalker *w = thrust_walker();
        for (int n = 0; n < kUpdates; n++) {
            if (n % kBatch == 0)
                lift(w->inst.state, w->inst.position);
            frameParity ^= 1;
            update_digger9();
        }
        benchmark::DoNotOptimize(w->inst.position[1]);
        updates += kUpdates;
    }
    state.SetItemsProcessed(updates);
}
BENCHMARK(BM_Kind9AirborneUpdates)->Unit(benchmark::kMillisecond);

void BM_Kind8Updates(benchmark::State &state)
{
    static TinyModel model;
    int64_t updates = 0;
    for (auto _ : state) {
        flat_digger_world(12);
        plain_diggers_reset();
        make_model(&model, 128);
        spawn_plain_digger(8, &model.head, kX, 0, kZ, 0);
        currentDigger = 8;
        PlainDigger *d = plain_digger(8);
        for (int n = 0; n < kUpdates; n++) {
            if (n % kBatch == 0)
                d->inst.position[2] = kZ;
            padStickY = 80;
            frameParity ^= 1;
            update_digger8();
        }
        benchmark::DoNotOptimize(d->inst.position[2]);
        updates += kUpdates;
    }
    state.SetItemsProcessed(updates);
}
BENCHMARK(BM_Kind8Updates)->Unit(benchmark::kMillisecond);

} // namespace
