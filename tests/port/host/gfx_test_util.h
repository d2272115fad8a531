// Building display lists and game data for the graphics tests.
#pragma once

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Test data the interpreter reads must lie in the game's memory: this
// arena is one object of the program's static storage. Allocations are
// handed out in order, and the arena starts again only when it is full and
// all are freed: a later test's data seldom lands where an earlier test's
// lay, which caches keyed by address would take for the same.
struct TestGameMemory {
    static constexpr size_t SIZE = (size_t)128 << 20;
    alignas(16) static inline uint8_t bytes[SIZE];
    static inline size_t top, live;
};

template <class T>
struct GameAllocator {
    using value_type = T;
    GameAllocator() = default;
    template <class U>
    GameAllocator(const GameAllocator<U> &) {}
    T *allocate(size_t n)
    {
        size_t rounded = (n * sizeof(T) + 15) & ~(size_t)15;
        if (rounded > TestGameMemory::SIZE - TestGameMemory::top && TestGameMemory::live == 0)
            TestGameMemory::top = 0;
        if (rounded > TestGameMemory::SIZE - TestGameMemory::top)
            throw std::bad_alloc();
        T *p = (T *)(TestGameMemory::bytes + TestGameMemory::top);
        TestGameMemory::top += rounded;
        TestGameMemory::live++;
        return p;
    }
    void deallocate(T *, size_t) { TestGameMemory::live--; }
    template <class U>
    bool operator==(const GameAllocator<U> &) const { return true; }
};

// A base for fixtures whose members the interpreter reads: the fixture
// lies in the game's memory.
struct InGameMemory {
    static void *operator new(size_t n) { return GameAllocator<uint8_t>().allocate(n); }
    static void operator delete(void *p, size_t n) { GameAllocator<uint8_t>().deallocate((uint8_t *)p, n); }
};

// A vector whose elements lie in the game's memory.
template <class T>
using GameVector = std::vector<T, GameAllocator<T>>;

struct TestList {
    GameVector<GfxCommand> cmds;

    TestList &add(uint64_t w0, uint64_t w1 = 0)
    {
        cmds.push_back({w0, w1});
        return *this;
    }
    TestList &end() { return add(0xB8000000); }
    uint64_t address() const { return (uint64_t)(uintptr_t)cmds.data(); }
};

inline uint64_t host(const void *p) { return (uint64_t)(uintptr_t)p; }

// A segmented address operand: segment, byte offset, odd mark.
inline uint64_t segmented(int segment, uint32_t offset) { return ((uint64_t)segment << 24) | offset | 1; }

// Move word setting a segment base.
inline GfxCommand segment_command(int segment, uint64_t base)
{
    return {0xBC000006u | ((uint32_t)segment << 10), base};
}

// The game's split 16.16 layout of a row-major float matrix.
inline void fixed_matrix(const float m[16], uint32_t out[16])
{
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            uint32_t v = (uint32_t)(int32_t)(m[4 * i + j] * 65536.0);
            int word = 2 * i + j / 2, shift = (j & 1) ? 0 : 16;
            out[word] = (out[word] & ~(0xFFFFu << shift)) | ((v >> 16) << shift);
            out[8 + word] = (out[8 + word] & ~(0xFFFFu << shift)) | ((v & 0xFFFF) << shift);
        }
    }
}

// Starts every graphics test from a clean interpreter with the recording
// back end (drawing in software unless `targets`).
inline void gfx_test_start(bool targets = false)
{
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    gfx_record_reset(targets);
}

// Escapes a literal for a death test's regular expression.
inline std::string regex_literal(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

// The game's vertex as the vertex command reads it.
struct TestVertex {
    int16_t x, y, z, flag, s, t;
    uint8_t c[4];
};

// Game data of a test scene: matrices, viewport, lights and vertices, kept at
// fixed host addresses while lists refer to them.
struct TestSceneData {
    uint32_t identity[16] = {};
    int16_t viewport[8] = {640, 480, 2044, 0, 640, 480, 2044, 0};  // scale, translation x 4
    uint8_t lights[8][16] = {};
    TestVertex vertices[16] = {};
};

struct TestScene {
    GameVector<TestSceneData> store = GameVector<TestSceneData>(1);
    uint32_t (&identity)[16] = store[0].identity;
    int16_t (&viewport)[8] = store[0].viewport;
    uint8_t (&lights)[8][16] = store[0].lights;
    TestVertex (&vertices)[16] = store[0].vertices;

    TestScene(const TestScene &other) : TestScene() { store[0] = other.store[0]; }
    TestScene &operator=(const TestScene &other)
    {
        store[0] = other.store[0];
        return *this;
    }
    TestScene()
    {
        const float one[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        fixed_matrix(one, identity);
    }

    // Viewport (160, 120) around (160, 120); identity projection and modelview.
    void start(TestList &l)
    {
        l.add(0x03800000, host(viewport)).add(0x01030000, host(identity)).add(0x01020000, host(identity));
    }

    void light(int i, int r, int g, int b, int dx, int dy, int dz)
    {
        uint8_t *p = lights[i];
        p[0] = (uint8_t)r, p[1] = (uint8_t)g, p[2] = (uint8_t)b;
        p[8] = (uint8_t)(int8_t)dx, p[9] = (uint8_t)(int8_t)dy, p[10] = (uint8_t)(int8_t)dz;
    }

    void vertex(int i, int x, int y, int z, int s, int t, int r, int g, int b, int a)
    {
        vertices[i] = {(int16_t)x, (int16_t)y, (int16_t)z, 0, (int16_t)s, (int16_t)t,
                       {(uint8_t)r, (uint8_t)g, (uint8_t)b, (uint8_t)a}};
    }
};

// Vertex command: `count` vertices into slots from `first`.
inline GfxCommand vertex_command(const void *data, int first, int count)
{
    return {0x04000000u | (uint32_t)(count - 1) << 20 | (uint32_t)first << 16, host(data)};
}

// Triangle command with the console's index x 10.
inline GfxCommand triangle_command(int a, int b, int c, int flag = 0)
{
    return {0xBF000000u, (uint64_t)((uint32_t)flag << 24 | (uint32_t)(a * 10) << 16 | (uint32_t)(b * 10) << 8 |
                                    (uint32_t)(c * 10))};
}

// The least screen x of each recorded software triangle, in order.
inline std::vector<float> recorded_triangle_lefts()
{
    std::vector<float> out;
    for (const GfxRecord &r : gfx_record_calls()) {
        if (r.kind == GFX_REC_SW_TRIANGLE)
            out.push_back(std::min({r.v[0][0], r.v[1][0], r.v[2][0]}));
    }
    return out;
}

// The left column of each recorded software texture rectangle, in order.
inline std::vector<int> recorded_rect_lefts()
{
    std::vector<int> out;
    for (const GfxRecord &r : gfx_record_calls()) {
        if (r.kind == GFX_REC_SW_TEX_RECT)
            out.push_back(r.rect.x0);
    }
    return out;
}
