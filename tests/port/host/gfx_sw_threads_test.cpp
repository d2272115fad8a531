// The software renderer draws with several threads, one screen band each.
// Random scenes - draw state changed between primitives (combiners that read
// the noise among them), texture memory rewritten between them, depth
// clears, triangles, texture and fill rectangles - are drawn with 1, 2, 3
// and 8 threads, and the pictures, depth buffers, noise and counters must
// agree byte for byte.
#include "port/host/gfx_sw.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_wide.h"
#include "port/host/rdp.h"
#include "support/gfx_sw_scenes.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace gfx_sw_scenes;

#ifdef __SANITIZE_ADDRESS__
constexpr int SCENES = 250;
#else
constexpr int SCENES = 1000;
#endif

// One call to the renderer and the machine state it is made in.
struct Call : Primitive {
    enum Kind { TRIANGLE, TEX_RECT, FILL_RECT, CLEAR_DEPTH } kind;
    GfxMachine machine;
    int filter;
};

// What a scene leaves behind.
struct Result {
    Target target;
    uint32_t noise;
    uint64_t rastered, tested, inside;
};

class GfxSwThreadsTest : public ::testing::Test, protected SceneMaker {
protected:
    void SetUp() override
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_sw_reset();
        gfx_backend_set(&gfx_sw_backend);
        // Every queue in every band, however small the scene.
        band_work = gfx_sw_set_band_work(0);
    }

    void TearDown() override
    {
        gfx_sw_set_band_work(band_work);
        gfx_sw_set_threads(0);
        gfx_wide_reset();
        rdp_set_filter_setting(0);
    }

    uint64_t band_work = 0;

    // A 320 x 240 16-bit picture in `image` as the target, drawn in white:
    // (0 - 0) x 0 + one in colour and alpha, both cycles.
    static void white_target(std::vector<uint8_t> &image)
    {
        GfxState &s = gfx_machine.state;
        s.color_image = (uint64_t)(uintptr_t)image.data();
        s.color_size = 2;
        s.color_width = 320;
        s.scissor[2] = 320;
        s.scissor[3] = 240;
        s.combine_high = 15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u;
        s.combine_low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 6u << 15 | 7u << 12 | 6u << 9 | 6u << 6 | 7u << 3 | 6u;
        gfx_wide_select_target();
    }
    // A triangle over the picture's upper left, at a, b, c.
    GfxSwVertex a = {10, 10, 0.5f, 1, 0, 0, 255, 255, 255, 255};
    GfxSwVertex b = {200, 10, 0.5f, 1, 0, 0, 255, 255, 255, 255};
    GfxSwVertex c = {10, 200, 0.5f, 1, 0, 0, 255, 255, 255, 255};

    // A scene's calls: the state of random_state, changed a little before
    // most primitives.
    std::vector<Call> random_calls()
    {
        std::vector<Call> calls(rng.range(1, 12));
        for (Call &c : calls) {
            GfxState &s = gfx_machine.state;
            if (rng.chance(40)) {
                s.combine_high = rng.next();
                s.combine_low = rng.next();
            }
            if (rng.chance(25))
                s.othermode_l = rng.next() & ~0x4000u;
            if (rng.chance(20))
                s.othermode_h ^= 1u << 16;  // level of detail on or off
            if (rng.chance(20))
                s.texture_tile = rng.range(0, 7);
            if (rng.chance(15)) {
                // New texels under the tiles, so decoded tiles go stale.
                for (int i = 0; i < 256; i++)
                    gfx_machine.tmem[rng.range(0, GFX_TMEM_SIZE - 1)] = (uint8_t)rng.next();
            }
            int roll = rng.range(0, 99);
            c.kind = roll < 70 ? Call::TRIANGLE : roll < 85 ? Call::TEX_RECT : roll < 95 ? Call::FILL_RECT : Call::CLEAR_DEPTH;
            static_cast<Primitive &>(c) = random_primitive(20, 60);
            if (c.kind == Call::TEX_RECT && rng.chance(30))
                s.othermode_h = (s.othermode_h & ~(3u << 20)) | 2u << 20;
            c.machine = gfx_machine;
            c.filter = rng.range(0, 2);
        }
        return calls;
    }

    Result draw(const std::vector<Call> &calls, const Target &before, uint32_t noise)
    {
        restore(before);
        gfx_sw_reset();
        gfx_sw_set_noise(noise);
        uint64_t rastered = gfx.rastered, tested = gfx.pixels_tested, inside = gfx.pixels_inside;
        for (const Call &c : calls) {
            gfx_machine = c.machine;
            rdp_set_filter_setting(c.filter);
            const GfxTexRect &r = c.rect;
            switch (c.kind) {
            case Call::TRIANGLE: gfx_sw_triangle(&c.v[0], &c.v[1], &c.v[2], c.use_flat ? c.flat : nullptr); break;
            case Call::TEX_RECT: gfx_sw_tex_rect(&r); break;
            case Call::FILL_RECT: gfx_sw_fill_rect(r.x0, r.y0, r.x1, r.y1, c.cycle); break;
            case Call::CLEAR_DEPTH: gfx_sw_clear_depth(r.x0, r.y0, r.x1, r.y1); break;
            }
        }
        Result out;
        out.target = snapshot();
        out.noise = gfx_sw_noise();
        out.rastered = gfx.rastered - rastered;
        out.tested = gfx.pixels_tested - tested;
        out.inside = gfx.pixels_inside - inside;
        return out;
    }
};

// A digest of what a scene leaves behind (64-bit FNV-1a).
uint64_t digest(const Result &r)
{
    uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&](const void *data, size_t n) {
        const uint8_t *p = (const uint8_t *)data;
        for (size_t i = 0; i < n; i++)
            h = (h ^ p[i]) * 0x100000001B3ull;
    };
    add(r.target.image.data(), r.target.image.size());
    add(r.target.wide.data(), r.target.wide.size() * 2);
    add(r.target.depth.data(), r.target.depth.size() * 4);
    add(&r.noise, sizeof r.noise);
    add(&r.rastered, sizeof r.rastered);
    add(&r.tested, sizeof r.tested);
    add(&r.inside, sizeof r.inside);
    return h;
}

// Each thread count draws the same scenes from the same seed; one thread's
// digests are the reference.
TEST_F(GfxSwThreadsTest, EveryThreadCountDrawsTheSameScenes)
{
    // Every band a thread, and (last) 8 threads with the bands the queue's
    // size gives (small scenes then take fewer).
    struct Count {
        int threads;
        uint64_t band_work;
    };
    const Count counts[] = {{1, 0}, {2, 0}, {3, 0}, {8, 0}, {8, 4096}};
    std::vector<uint64_t> expected;
    int drawn = 0;
    for (auto [threads, band_work] : counts) {
        ASSERT_EQ(threads, gfx_sw_set_threads(threads));
        gfx_sw_set_band_work(band_work);
        rng.state = 0x7A12;
        for (int scene = 0; scene < SCENES; scene++) {
            random_state();
            Target before = snapshot();
            uint32_t noise = rng.next() | 1;
            std::vector<Call> calls = random_calls();
            Result got = draw(calls, before, noise);
            if (threads == 1) {
                expected.push_back(digest(got));
                if (got.target.image != before.image || got.target.wide != before.wide)
                    drawn++;
                continue;
            }
            ASSERT_EQ(expected[(size_t)scene], digest(got)) << "scene " << scene << ", " << threads << " threads";
        }
    }
    // The scenes must really draw, or the comparison proves nothing.
    EXPECT_GT(drawn, SCENES / 2);
}

// With several threads a primitive waits in the queue (the threads draw
// whole batches), and lands when its pixels are read back.
TEST_F(GfxSwThreadsTest, SeveralThreadsDrawTheQueueWhenItIsRead)
{
    std::vector<uint8_t> image(320 * 240 * 2);
    white_target(image);
    struct Case {
        int threads;
        bool waits;
    };
    const Case cases[] = {{1, false}, {2, true}, {8, true}};
    for (const Case &k : cases) {
        std::fill(image.begin(), image.end(), 0);
        gfx_sw_set_threads(k.threads);
        gfx_sw_triangle(&a, &b, &c, nullptr);
        bool blank = std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; });
        EXPECT_EQ(k.waits, blank) << k.threads << " threads";
        gfx_sw_noise();  // reads the state the queue leaves: draws it
        EXPECT_NE(0, image[(20 * 320 + 20) * 2 + 1]) << k.threads << " threads";
    }
}

// A texture rectangle queues when every tile it samples can be held
// decoded. Its next tile counts only when sampled: texel 1 read outside copy
// mode. Here tile 1 is 256 x 256 texels, too big to hold, so a rectangle
// that samples it is drawn at once, and one that does not waits.
TEST_F(GfxSwThreadsTest, ARectangleWaitsUnlessItSamplesATileTooBigToHold)
{
    std::vector<uint8_t> image(320 * 240 * 2);
    white_target(image);
    struct Case {
        const char *name;
        uint32_t input;  // the combiner passes it through: 1 texel 0, 2 texel 1
        int cycle_type;
        bool waits;
    };
    const Case cases[] = {
        {"one cycle, texel 0 alone", 1, 0, true},
        {"one cycle, texel 1", 2, 0, false},
        {"two cycles, texel 1", 2, 1, false},
        {"copy mode, the combiner reading texel 1", 2, 2, true},
    };
    for (const Case &k : cases) {
        GfxState &s = gfx_machine.state;
        std::memset(gfx_machine.tmem, 0x90, GFX_TMEM_SIZE);
        TileDescriptor small = {};
        small.fmt = 4;  // 8-bit intensity
        small.siz = 1;
        small.line = 1;
        small.masks = small.maskt = 3;
        TileDescriptor big = small;
        big.masks = big.maskt = 0;
        big.lrs = big.lrt = 255 << 2;
        s.tiles[0] = small;
        s.tiles[1] = big;
        s.othermode_h = (uint32_t)k.cycle_type << 20;  // no level of detail
        s.othermode_l = 0;
        s.combine_low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | k.input << 15 | 7u << 12 | k.input << 9 |
                        k.input << 6 | 7u << 3 | k.input;
        GfxTexRect r = {0, 0, 16, 4, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 0, 0};
        std::vector<uint8_t> alone;
        for (int threads : {1, 2}) {
            std::fill(image.begin(), image.end(), 0);
            gfx_sw_set_threads(threads);
            gfx_sw_tex_rect(&r);
            bool blank = std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; });
            EXPECT_EQ(threads > 1 && k.waits, blank) << k.name << ", " << threads << " threads";
            gfx_sw_noise();
            EXPECT_NE(0, image[(1 * 320 + 2) * 2 + 1]) << k.name << ", " << threads << " threads";
            if (threads == 1)
                alone = image;
            else
                EXPECT_EQ(alone, image) << k.name;
        }
    }
}

// A tile decoded anew (its texels rewritten) while a batch waits leaves the
// batch waiting: the rectangle queued before samples the texels it was
// queued with, the one after the new texels, as drawn one at a time.
TEST_F(GfxSwThreadsTest, ATileDecodedAnewLeavesTheBatchWaitingWithItsOwnTexels)
{
    std::vector<uint8_t> image(320 * 240 * 2);
    white_target(image);
    GfxState &s = gfx_machine.state;
    TileDescriptor tile = {};
    tile.fmt = 4;  // 8-bit intensity, 8 x 8
    tile.siz = 1;
    tile.line = 1;
    tile.masks = tile.maskt = 3;
    s.tiles[0] = tile;
    s.othermode_h = 0;
    s.othermode_l = 0;
    s.combine_low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 1u << 15 | 7u << 12 | 1u << 9 | 1u << 6 | 7u << 3 | 1u;
    const GfxTexRect first = {0, 0, 16, 4, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 0, 0};
    const GfxTexRect second = {0, 8, 16, 12, 0, 8, 0, 0, 0, 0, 1.0f, 1.0f, 0, 0};
    auto at = [&](int x, int y) { return (uint32_t)image[(size_t)(y * 320 + x) * 2] << 8 | image[(size_t)(y * 320 + x) * 2 + 1]; };
    std::vector<uint8_t> alone;
    for (int threads : {1, 2, 8}) {
        std::fill(image.begin(), image.end(), 0);
        gfx_sw_set_threads(threads);
        std::memset(gfx_machine.tmem, 0x40, GFX_TMEM_SIZE);
        gfx_sw_tex_rect(&first);
        std::memset(gfx_machine.tmem, 0xC0, GFX_TMEM_SIZE);
        gfx_sw_tex_rect(&second);
        bool blank = std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; });
        EXPECT_EQ(threads > 1, blank) << threads << " threads";
        gfx_sw_noise();
        // Intensity 0x40 and 0xC0 as 5551: 8 and 24 in each colour, alpha 1.
        EXPECT_EQ(0x4211u, at(2, 1)) << threads << " threads";
        EXPECT_EQ(0xC631u, at(2, 9)) << threads << " threads";
        if (threads == 1)
            alone = image;
        else
            EXPECT_EQ(alone, image) << threads << " threads";
    }
}

// Workers that never drew (every queue small enough for the caller alone)
// still stop when the count changes, and the next pool draws every band:
// a change of count, or the end of the program, must not wait for ever.
TEST_F(GfxSwThreadsTest, IdleWorkersStopWhenTheCountChanges)
{
    std::vector<uint8_t> image(320 * 240 * 2);
    white_target(image);
    struct Step {
        int threads;
        uint64_t band_work;  // 1 << 40: one band, the workers stay idle
    };
    const Step steps[] = {{2, 1ull << 40}, {3, 1ull << 40}, {8, 1ull << 40}, {2, 1ull << 40}, {8, 0}, {3, 0}};
    for (const Step &k : steps) {
        std::fill(image.begin(), image.end(), 0);
        gfx_sw_set_threads(k.threads);
        gfx_sw_set_band_work(k.band_work);
        gfx_sw_triangle(&a, &b, &c, nullptr);
        gfx_sw_noise();
        EXPECT_NE(0, image[(20 * 320 + 20) * 2 + 1]) << k.threads << " threads";
        EXPECT_NE(0, image[(190 * 320 + 12) * 2 + 1]) << k.threads << " threads";
    }
}

// The count follows what is asked, within 1..8; 0 asks for the processor's.
TEST(GfxSwThreads, TheCountStaysWithinItsBounds)
{
    struct Case {
        int asked, expected;
    };
    const Case cases[] = {{1, 1}, {3, 3}, {8, 8}, {9, 8}, {64, 8}};
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, gfx_sw_set_threads(c.asked)) << c.asked;
    int cores = gfx_sw_set_threads(0);
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, 8);
    EXPECT_EQ(cores, gfx_sw_threads());
}

// The processor's count is the cores the affinity mask allows: a run held
// to one core draws on one thread.
TEST(GfxSwThreads, TheProcessorsCountFollowsTheAffinityMask)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &before))
            allowed.push_back(cpu);
    const int keep[] = {1, 2, 3};
    for (int k : keep) {
        if (k > (int)allowed.size())
            continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < k; i++)
            CPU_SET(allowed[(size_t)i], &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            ADD_FAILURE() << "cannot hold the test to " << k << " cores";
            break;
        }
        EXPECT_EQ(k, gfx_sw_set_threads(0)) << k << " cores allowed";
        EXPECT_EQ(k, gfx_sw_threads()) << k << " cores allowed";
    }
    ASSERT_EQ(0, sched_setaffinity(0, sizeof before, &before));
    int all = (int)allowed.size();
    EXPECT_EQ(all < 8 ? all : 8, gfx_sw_set_threads(0));
}

}  // namespace
