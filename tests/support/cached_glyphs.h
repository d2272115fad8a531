#pragma once
// Text drawn without loading: every printable character's glyph marked as
// cached and just used, each code in one slot. Call after init_text().
#include "src/drawtext.h"
#include "src/font.h"

inline void cache_every_glyph()
{
    int slot = 0;
    for (int c = 32; c < 128; c++) {
        const uint16_t code = text_char(static_cast<char>(c)).code;
        bool cached = false;
        for (int i = 0; i < slot; i++)
            cached = cached || glyphCache.codes[i] == code;
        if (!cached && slot < GLYPH_SLOTS) {
            glyphCache.codes[slot] = code;
            glyphCache.ages[slot++] = 3;
        }
    }
}
