// Converting and widening a level image of 200 KB: its LevelHeader member
// (vertices, terrain groups, wall grids, draw tables) and its display list.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/widen.h"

namespace {

// Times native_convert_gzip and widen_display_lists on a made-up level. make_level writes two
// big-endian buffers through BigEndian, which appends values and can patch a word already written,
// since some offsets are known only after the data is laid down. member_header supplies the named
// gzip header handed over with each part. The benchmark copies both buffers side by side into the
// pool, then converts and widens the first before the second.
struct BigEndian {
    std::vector<uint8_t> bytes;
    void u8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    uint32_t at() const { return uint32_t(bytes.size()); }
    void put32(uint32_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(v >> (24 - 8 * i));
    }
};

// The name is copied with its terminating zero, which ends the name field of a gzip header:
// level_00 gives 10 + 8 + 1 = 19 bytes.
std::vector<uint8_t> member_header(const char *name)
{
    static const uint8_t fixed[10] = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3};
    std::vector<uint8_t> m(sizeof fixed + strlen(name) + 1);
    memcpy(m.data(), fixed, sizeof fixed);
    memcpy(m.data() + sizeof fixed, name, strlen(name) + 1);
    return m;
}

struct LevelImage {
    std::vector<uint8_t> header;
    std::vector<uint8_t> list;
};

LevelImage make_level()
{
    BigEndian h;
    h.bytes.resize(200);
    uint32_t w[50] = {};
    for (int i = 0; i < 2560; ++i) {  // [200, word 8): 40 KB of vertices
        for (int k = 0; k < 6; ++k)
            h.u16(i * 7 + k);
        h.u32(0xFF8040FF);
    }
    // An offset is noted before its block is written, so a k that writes nothing shares its offset
    // with the next: w[8] and w[9] are both 200 + 2560 * 16 = 41160, and the 4000 bytes of k = 9
    // put w[10] at 45160.
    for (int k = 8; k <= 29; ++k) {
        w[k] = h.at();
        if (k == 12 || k == 27 || k == 28) {  // groups of 20-byte triangles
            uint32_t start = h.at();
            for (int g = 0; g < 50; ++g) {
                uint32_t group = h.at();
                h.u32(0);
                for (int t = 0; t < 10; ++t)
                    for (int f = 0; f < 10; ++f)
                        h.u16(t * 10 + f);
                // The group's first word becomes the distance from the block's start to the
                // group's end: 4 + 10 * 20 = 204 for the first, 408 for the second.
                h.put32(group, h.at() - start);
            }
        } else if (k == 9) {
            for (int i = 0; i < 200; ++i)
                for (int f = 0; f < 10; ++f)
                    h.u16(i + f);
        }
    }
    for (int k = 40; k <= 48; ++k) {  // draw tables: words
        w[k] = h.at();
        for (int i = 0; i < 500; ++i)
            h.u32(i);
    }
    uint32_t length = h.at();
    w[29] = w[40];
    // These offsets lie past the header, from 93760 in steps of 64, so they reach the display list
    // only when it directly follows the header in memory.
    for (int k = 30; k < 40; ++k)
        w[k] = length + 64 * (k - 30);
    for (int k = 8; k < 50; ++k)
        h.put32(4 * k, w[k]);
    BigEndian dl;
    // Each turn adds 16 bytes: 6940 turns give 111040, which with the header's 93760 makes exactly
    // 204800.
    while (dl.at() + h.at() < 200 * 1024) {
        dl.u32(0x04000000 | (dl.at() & 0xFF));
        dl.u32(0x04000000 | (dl.at() & 0xFFFF));
        dl.u32(0x06000000);
        dl.u32(0x00000100);
    }
    return {h.bytes, dl.bytes};
}

void BM_ConvertAndWidenLevel(benchmark::State &state)
{
    LevelImage level = make_level();
    std::vector<uint8_t> header_member = member_header("level_00");
    std::vector<uint8_t> list_member = member_header("level_00_dl");
    pool_reset();
    uint8_t *image = pool_top() + PORT_POOL_WORKSPACE;
    size_t total = level.header.size() + level.list.size();
    for (auto _ : state) {
        // Both parts are copied afresh on each pass so that conversion starts from big-endian
        // bytes again; the copies count in the measured time.
        memcpy(image, level.header.data(), level.header.size());
        uint8_t *list = image + level.header.size();
        memcpy(list, level.list.data(), level.list.size());
        int32_t kind = native_convert_gzip(header_member.data(), header_member.data() + header_member.size(), image,
                                           uint32_t(level.header.size()));
        widen_display_lists(kind, image, list);
        kind = native_convert_gzip(list_member.data(), list_member.data() + list_member.size(), list,
                                   uint32_t(level.list.size()));
        uint8_t *end = widen_display_lists(kind, list, list + level.list.size());
        benchmark::DoNotOptimize(end);
        pool_reset();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    state.counters["image_bytes"] = double(total);
}
BENCHMARK(BM_ConvertAndWidenLevel);

}  // namespace
