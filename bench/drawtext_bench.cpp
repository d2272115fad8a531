// The text queue: a level's capacity of glyphs (172) queued as white text
// over 26 glyph codes (all in the glyph cache) and flushed with the
// screen-text state, once a frame; glyphs per second.
#include "src/drawtext.h"

#include "port/host/pool.h"
#include "src/font.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <benchmark/benchmark.h>

static void BM_QueueAndFlushText(benchmark::State &state)
{
    pool_reset();
    master_switch_reset();
    game_mode = 0x4;
    levelno = 15;
    init_text();
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 26; i++) {
        glyphCache.codes[i] = text_char(alphabet[i]).code;
        glyphCache.ages[i] = 3;
    }
    // 172 characters: 4 lines of 43.
    char line[44];
    for (int i = 0; i < 43; i++)
        line[i] = alphabet[(i * 7) % 26];
    line[43] = 0;
    static GfxCommand list[2048];
    for (auto _ : state) {
        reset_text_list();
        for (int row = 0; row < 4; row++)
            draw_text(nullptr, line, 0, 1, 0, 4, 20 + 40 * row, 16, 16, 1, 255, 255, 255, 255);
        benchmark::DoNotOptimize(flush_text_3d(list, &gfxFrames[0]));
        benchmark::ClobberMemory();
        for (int i = 0; i < 26; i++)
            glyphCache.ages[i] = 3;
    }
    state.SetItemsProcessed(state.iterations() * 172);
}
BENCHMARK(BM_QueueAndFlushText);
