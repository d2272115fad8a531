// Fuzz target: any bytes as a font file through the font checks; a font
// that passes is handed to stb_truetype, which draws two glyphs' distance
// fields from it. Nothing a passing font holds may crash it or make it read
// outside the file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <stb_truetype.h>

#include "port/host/hd_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // stb_truetype reads the font where it lies: a copy holds exactly the input.
    std::vector<uint8_t> file(data, data + size);
    if (hd_text_check_font(file.data(), int64_t(size)))
        return 0;
    stbtt_fontinfo font;
    const int offset = stbtt_GetFontOffsetForIndex(file.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font, file.data(), offset))
        return 0;
    const float scale = stbtt_ScaleForMappingEmToPixels(&font, 24.0f);
    for (int codepoint : {'A', '&'}) {
        int glyph = stbtt_FindGlyphIndex(&font, codepoint);
        int width = 0, height = 0, left = 0, top = 0;
        uint8_t *field = stbtt_GetGlyphSDF(&font, scale, glyph, 4, 128, 16.0f, &width, &height, &left, &top);
        stbtt_FreeSDF(field, nullptr);
    }
    return 0;
}
