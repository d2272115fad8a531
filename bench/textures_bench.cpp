// Texture decoding into a full 4096-byte texture, by type: bytes written per
// second. Each round restores the stored bytes first (the decode works in
// place); the copy is part of every figure alike.
#include "src/textures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

// Bytes one literal token writes, by type.
constexpr uint32_t kUnit[7] = {0, 2, 4, 2, 4, 4, 2};

// A stream of varied literal tokens, with a back-reference of eight units
// every ninth token, decoding to exactly 4096 bytes (type 0: the bytes).
uint32_t make_stream(uint32_t type, uint8_t *out)
{
    if (type == 0) {
        for (uint32_t i = 0; i < TEXTURE_MAX_BYTES; i++)
            out[i] = static_cast<uint8_t>(i * 31 + 7);
        return TEXTURE_MAX_BYTES;
    }
    const uint32_t unit = kUnit[type];
    const uint32_t scale = unit / 2;
    uint32_t written = 0;
    uint32_t length = 0;
    for (uint32_t k = 0; written < TEXTURE_MAX_BYTES; k++) {
        uint32_t t = (k * 0x1D3 + 0x55) & 0x7FFF;
        uint32_t add = unit;
        if (k % 9 == 8 && TEXTURE_MAX_BYTES - written >= 8 * unit) {
            t = 0x8000 | (8 * unit / scale) << 5 | 8;
            add = 8 * unit;
        }
        out[length++] = static_cast<uint8_t>(t >> 8);
        out[length++] = static_cast<uint8_t>(t);
        written += add;
    }
    return length;
}

void BM_DecodeTexture(benchmark::State &state)
{
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    static uint8_t palette[4096];
    for (uint32_t i = 0; i < sizeof palette; i++)
        palette[i] = static_cast<uint8_t>(i * 13);
    alignas(8) static uint8_t stored[TEXTURE_MAX_STORED];
    alignas(8) static uint8_t buffer[TEXTURE_MAX_STORED];
    const uint32_t length = make_stream(type, stored);
    TextureDecode request = {buffer, length, type, palette, 0};
    uint32_t decoded = 0;
    for (auto _ : state) {
        memcpy(buffer, stored, length);
        decoded = decode_texture(&request);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    if (decoded != TEXTURE_MAX_BYTES)
        state.SkipWithError("the stream does not decode to 4096 bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * decoded);
}

} // namespace

BENCHMARK(BM_DecodeTexture)->DenseRange(0, 6);
