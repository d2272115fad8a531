// The display-list interpreter over 10,000 lit, textured triangles with the
// null back end: commands per second through parsing, transform, lighting,
// culling and projection.
#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

// One vertex as the list's vertex command reads it from memory: 16 bytes with no padding, so field
// order and sizes must stay as they are.
struct GameVertex {
    int16_t x, y, z, flag, s, t;
    int8_t n[3];
    uint8_t a;
};

// Stores 16.16 values with the integer halves in words 0 to 7 and the fractions in words 8 to 15,
// two elements a word, the even one in the upper half. Element 14 of the modelview, -400, becomes
// 0xFE700000: 0xFE70 goes to the upper half of word 7 and 0 to that of word 15.
void split_matrix(const float m[16], uint32_t out[16])
{
    std::memset(out, 0, 16 * sizeof out[0]);
    for (int i = 0; i < 16; i++) {
        uint32_t v = (uint32_t)(int32_t)std::lround(m[i] * 65536.0);
        int word = i / 2, shift = (i & 1) ? 0 : 16;
        out[word] |= (v >> 16) << shift;
        out[8 + word] |= (v & 0xFFFF) << shift;
    }
}

struct BenchScene {
    uint32_t projection[16], modelview[16];
    int16_t viewport[8] = {640, 480, 2044, 0, 640, 480, 2044, 0};
    uint8_t lights[3][16] = {};
    uint16_t texture[32 * 32] = {};
    // Fixed arrays: the scene is a static of the program, memory the game's
    // lists may read.
    GameVertex vertices[16000];
    // The constructor adds 16 set-up commands, 1000 batches of 11 and 2 closing ones, 11,018 in
    // all; raise the size with the batch counts, as add() does not check it.
    GfxCommand list[11100];
    size_t list_size = 0, vertex_count = 0;
    int triangles = 0;

    void add(uint32_t w0, uint64_t w1 = 0) { list[list_size++] = {w0, w1}; }

    BenchScene()
    {
        const float f = 1.0f / std::tan(0.5f), n = 10.0f, fa = 1000.0f;
        const float p[16] = {f * 0.75f, 0, 0, 0, 0, f, 0, 0, 0, 0, (n + fa) / (n - fa), -1, 0, 0, 2 * n * fa / (n - fa), 0};
        // Puts the model 400 units in front of the eye. Vertex z stays within 50 of that, so
        // depths run from about 350 to 450, inside the 10 to 1000 range of the projection.
        const float mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -400, 1};
        split_matrix(p, projection);
        split_matrix(mv, modelview);
        const int8_t dirs[2][3] = {{0, 90, 90}, {-90, 0, 90}};
        for (int i = 0; i < 2; i++) {
            lights[i][0] = 200, lights[i][1] = 150, lights[i][2] = 100;
            // The direction sits at byte 8 of a light; the third entry is the ambient light and
            // needs none.
            std::memcpy(&lights[i][8], dirs[i], 3);
        }
        lights[2][0] = lights[2][1] = lights[2][2] = 40;
        for (int b = 0; b < 1000; b++) {
            for (int k = 0; k < 16; k++) {
                float a = (float)(b * 16 + k) * 0.37f;
                GameVertex v = {(int16_t)(100 * std::cos(a)), (int16_t)(80 * std::sin(a * 1.3f)), (int16_t)(50 * std::sin(a * 0.7f)),
                                0, (int16_t)(k * 64), (int16_t)(b % 32 * 32),
                                {(int8_t)(100 * std::cos(a)), (int8_t)(100 * std::sin(a)), 40}, 255};
                vertices[vertex_count++] = v;
            }
        }
        add(0x03800000, (uint64_t)(uintptr_t)viewport);
        add(0x01030000, (uint64_t)(uintptr_t)projection);
        add(0x01020000, (uint64_t)(uintptr_t)modelview);
        // The light count is coded as 0x80000000 + 32 x (directional lights + 1), here two
        // directional lights and the ambient one.
        add(0xBC000002, 0x80000000u + 32 * 3);
        for (int i = 0; i < 3; i++)
            add(0x03000000u | (uint32_t)(0x86 + 2 * i) << 16, (uint64_t)(uintptr_t)lights[i]);
        // Clears every geometry mode bit first, so that the next command alone decides the modes.
        add(0xB6000000, 0xFFFFFFFF);
        add(0xB7000000, 0x20000 | 0x200 | 0x4 | 0x1);
        add(0xBB000001, 0xFFFFFFFF);
        add(0xFC121824, 0xFF33FFFF);
        add(0xFD10001F, (uint64_t)(uintptr_t)texture);
        add(0xF5100000, 0x07000000);
        // Loads texels 0 to 0x3FF, the whole 32 x 32 texture, through tile 7; tile 0 then
        // describes the same memory for drawing, with 8 words of 8 bytes a row.
        add(0xF3000000, 0x073FF100);
        add(0xF5101000, 0x00000000);
        add(0xF2000000, 0x0007C07C);
        for (int b = 0; b < 1000; b++) {
            add(0x04F00000, (uint64_t)(uintptr_t)&vertices[(size_t)b * 16]);
            for (int t = 0; t < 10; t++) {
                int a = t, c = t + 3, d = t + 6;
                // Vertex indices are stored times 10: t = 0 gives 0, 30 and 60, or 0x001E3C. The
                // last triangle, t = 9, uses vertices 9, 12 and 15, the end of the batch of 16.
                add(0xBF000000, (uint64_t)(a * 10 << 16 | c * 10 << 8 | d * 10));
                triangles++;
            }
        }
        add(0xE9000000);
        add(0xB8000000);
    }
};

void BM_GfxLitTexturedTriangles(benchmark::State &state)
{
    static BenchScene scene;
    gfx_reset();
    gfx_backend_set(&gfx_null_backend);
    uint64_t commands = 0;
    for (auto _ : state) {
        gfx_run_task((uint64_t)(uintptr_t)scene.list, (int)(scene.list_size * sizeof(GfxCommand)), 0, 1);
        commands += scene.list_size;
    }
    state.counters["commands/s"] = benchmark::Counter((double)commands, benchmark::Counter::kIsRate);
    state.counters["triangles"] = (double)scene.triangles;
}
BENCHMARK(BM_GfxLitTexturedTriangles)->Unit(benchmark::kMillisecond);

}  // namespace
