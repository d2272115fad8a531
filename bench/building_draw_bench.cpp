// The buildings' drawing: one frame's draw_buildings over 60 visible
// 16-part buildings, one part of each destroyed, so that each walk passes
// over the intact record and draws the fifteen standing parts' records (ten
// list-1 and five list-2 commands each).
#include "src/building_draw.h"

#include "port/sdk/gu.h"
#include "src/level_draw.h"
#include "tests/support/building_fixture.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace building_fixture;

static void BM_DrawBuildings(benchmark::State &state)
{
    constexpr int BUILDINGS = 60, PARTS = 16;
    ModelDesc s;
    s.parts = PARTS;
    s.toughness = 2;
    s.staticList = std::vector<GfxCommand>(4, cmd(0xE7000000));
    Group intact;
    for (uint16_t p = 1; p <= PARTS; p++)
        intact.conditions.push_back({p, 0, 99});
    intact.list1 = std::vector<GfxCommand>(20, cmd(0xBF000000, 0x000A14));
    s.groups.push_back(intact);
    for (uint16_t p = 1; p <= PARTS; p++)
        s.groups.push_back({{{p, 0, 99}}, std::vector<GfxCommand>(10, cmd(0xBF000000, 0x000A14)),
                            std::vector<GfxCommand>(5, cmd(0xBF000000, 0x0A141E))});
    reset_level();
    reset_building_effects();
    std::vector<Image> images;
    for (int i = 0; i < BUILDINGS; i++) {
        images.push_back(make_model(s));
        BuildingState *b = place(images.back().model, 10, 100 + 10 * i, 0, 100);
        b->damage[1 + i % PARTS] = 100;
    }
    levelDraw.sorted[0] = 0;
    levelDraw.sorted[1] = -1;
    static GfxCommand outerA[256], outerB[256], areaA[20000], areaB[8000], dust[16], collapse[8];
    static Mtx topple[2], motion[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(draw_buildings({outerA, outerA + 256}, {outerB, outerB + 256},
                                                {areaA, areaA + 20000}, {areaB, areaB + 8000}, topple, motion, 4,
                                                {dust, dust + 16}, {collapse, collapse + 8}));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BUILDINGS);
    buildings_reset();
}
BENCHMARK(BM_DrawBuildings)->Unit(benchmark::kMicrosecond);
