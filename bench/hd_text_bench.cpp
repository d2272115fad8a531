// HD text: the built-in font's 49 distance fields (what the first retraces
// spread one a retrace), the 51 replacement pictures made from game glyph
// pictures (fields already built), and the peer: 51 re-fetches of pictures
// already made, which cost one hash each.
#include "port/host/hd_text.h"

#include "port/host/port.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A game glyph picture: a ring of full texels round a 16 x 24 box, one
// texel varied so that alternate rounds are different pictures.
std::vector<uint8_t> glyph_texels(int variant)
{
    std::vector<uint8_t> t(32 * 32 * 4, 0);
    for (int y = 4; y < 28; y++) {
        for (int x = 8; x < 24; x++) {
            bool ring = x < 12 || x >= 20 || y < 8 || y >= 24;
            if (ring || (variant && x == 15 && y == 15))
                t[(size_t)(y * 32 + x) * 4 + 3] = 255;
        }
    }
    return t;
}

void hd_text_bench_setup()
{
    port_settings.hd_text = 1;
    port_settings.hd_text_font = nullptr;
    port_settings.hd_text_weight = 1.0;
    port_log_level = 0;
}

void BM_HdTextFields(benchmark::State &state)
{
    hd_text_bench_setup();
    for (auto _ : state) {
        state.PauseTiming();
        hd_text_reset();
        hd_text_load_font();
        state.ResumeTiming();
        for (int i = 0; i < HD_GLYPHS; i++)
            hd_text_step();
    }
    state.SetItemsProcessed(state.iterations() * 49);
    hd_text_reset();
}
BENCHMARK(BM_HdTextFields)->Unit(benchmark::kMillisecond);

void BM_HdTextPictures(benchmark::State &state)
{
    hd_text_bench_setup();
    hd_text_reset();
    hd_text_load_font();
    for (int i = 0; i < HD_GLYPHS; i++)
        hd_text_step();
    const std::vector<uint8_t> pictures[2] = {glyph_texels(0), glyph_texels(1)};
    int round = 0;
    for (auto _ : state) {
        const uint8_t *texels = pictures[round++ & 1].data();
        for (int code = HD_FIRST_CODE; code < HD_FIRST_CODE + HD_GLYPHS; code++)
            benchmark::DoNotOptimize(hd_text_glyph_picture(code, texels));
    }
    state.SetItemsProcessed(state.iterations() * HD_GLYPHS);
    hd_text_reset();
}
BENCHMARK(BM_HdTextPictures)->Unit(benchmark::kMillisecond);

void BM_HdTextPicturesAgain(benchmark::State &state)
{
    hd_text_bench_setup();
    hd_text_reset();
    const std::vector<uint8_t> texels = glyph_texels(0);
    for (int code = HD_FIRST_CODE; code < HD_FIRST_CODE + HD_GLYPHS; code++)
        hd_text_glyph_picture(code, texels.data());
    for (auto _ : state) {
        for (int code = HD_FIRST_CODE; code < HD_FIRST_CODE + HD_GLYPHS; code++)
            benchmark::DoNotOptimize(hd_text_glyph_picture(code, texels.data()));
    }
    state.SetItemsProcessed(state.iterations() * HD_GLYPHS);
    hd_text_reset();
}
BENCHMARK(BM_HdTextPicturesAgain)->Unit(benchmark::kMicrosecond);

} // namespace
