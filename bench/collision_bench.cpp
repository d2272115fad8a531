// The collision check of one digger: six collision spheres (and the bounding
// sphere) against one wall cell of 200 triangles; items are sphere-triangle
// tests. And the bone sampler: a two-bone walk sampled each frame; items are
// bones sampled.
#include "src/animation.h"
#include "src/collision.h"
#include "src/digger.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kTriangles = 200;
constexpr int kSpheres = 6;

// A wall strip at z = 100 whole units: triangles side by side along x.
std::vector<CollisionTriangle> wall_strip()
{
    std::vector<CollisionTriangle> wall(kTriangles);
    for (int i = 0; i < kTriangles; i++) {
        const int16_t x = (int16_t)(10 * i);
        const int16_t v[9] = {x, 0, 100, (int16_t)(x + 10), 0, 100, x, 40, 100};
        uint8_t record[20] = {};
        for (int j = 0; j < 9; j++) {
            record[2 * j] = (uint8_t)((uint16_t)v[j] >> 8);
            record[2 * j + 1] = (uint8_t)v[j];
        }
        make_collision_triangle(&wall[i], record, 0, 1, 0, 0, 0, 0, 0);
    }
    return wall;
}

} // namespace

static void BM_DiggerAgainstWallCell(benchmark::State &state)
{
    std::vector<CollisionTriangle> wall = wall_strip();
    CollisionTriangle *cells[2] = {wall.data(), wall.data() + kTriangles};
    CollisionTriangle *empty[2] = {wall.data(), wall.data()};
    wallGrid[0] = cells;
    wallGrid[1] = empty;
    levelState.wallGrid = {1, 1, 1 << 20, 1 << 20};
    modelTrianglesEnd = modelTriangles;
    wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
    clear_collision_spheres();
    // Fine units: the spheres along x near the wall, two of them touching.
    boundingSpheres[0] = {1000 * 32, 10 * 32, 80 * 32, 200 * 32, 3, 1};
    for (int i = 0; i < kSpheres; i++)
        collisionSpheres[i] = {(900 + 40 * i) * 32, 10 * 32, (70 + 3 * i) * 32, 20 * 32, 0, 3, 1};
    DiggerState digger = {};
    digger.sphereDivisor = 1;
    modeFrameCount = 1;
    for (auto _ : state) {
        begin_digger_collision(1000 * 32, 10 * 32, 80 * 32, nullptr, 0, 0, 0, 0, 0, 0, 3, &digger);
        check_digger_collision();
        benchmark::DoNotOptimize(collision.deflectionLow);
    }
    state.SetItemsProcessed(state.iterations() * kSpheres * kTriangles);
    wallGrid[0] = wallGrid[1] = nullptr;
    clear_collision_spheres();
}
BENCHMARK(BM_DiggerAgainstWallCell);

static void BM_SampleWalk(benchmark::State &state)
{
    // Nine keys, two bones with scale, rotation and translation in every key.
    alignas(8) static uint8_t data[16 + 2 * (8 + 20 * 9)];
    memset(data, 0, sizeof data);
    data[0] = 9;
    for (int k = 0; k < 9; k++)
        data[1 + k] = (uint8_t)(2 + k % 3);
    data[10] = 2;
    uint8_t *bone = data + 16;
    for (int b = 0; b < 2; b++, bone += 8 + 20 * 9) {
        const int32_t matrix = 192 * b, base = 192 * b + 64;
        memcpy(bone, &matrix, 4);
        memcpy(bone + 4, &base, 4);
        for (int k = 0; k < 9; k++) {
            const int16_t key[9] = {(int16_t)(256 + 8 * k), 256, 256, (int16_t)(160 * k), (int16_t)(80 * k), 16,
                                    (int16_t)(k * 3), 10, (int16_t)-k};
            memcpy(bone + 8 + 20 * k, key, 18);
        }
    }
    alignas(8) static uint8_t buffers[2][384];
    for (auto &buffer : buffers)
        for (int b = 0; b < 2; b++)
            for (int m = 1; m < 3; m++) {
                int32_t identity[16] = {65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536};
                memcpy(buffer + 192 * b + 64 * m, identity, 64);
            }
    AnimationSlot slots[ANIMATION_SLOTS] = {};
    slots[1].data = data;
    slots[1].state = 1;
    slots[1].loopCount = LOOP_FOREVER;
    slots[1].speed = 100;
    int parity = 0;
    for (auto _ : state) {
        animate_model(slots, buffers[parity], buffers[parity ^ 1]);
        parity ^= 1;
        benchmark::DoNotOptimize(buffers[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SampleWalk);
