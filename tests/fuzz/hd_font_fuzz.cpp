// Fuzz target: any bytes as a font file through the font checks; a font
// that passes is handed to stb_truetype, which looks characters up and
// draws two glyphs' distance fields from it. Nothing a passing font holds
// may crash it, make it read outside the file or take long. Byte mutations
// seldom reach the character map or a glyph's head, so each input is also
// tried with one of their fields set to a value drawn from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb_truetype.h>

#include "port/host/hd_text.h"

namespace {

uint32_t fuzz_get16(const std::vector<uint8_t> &f, uint64_t at)
{
    return at + 2 <= f.size() ? (uint32_t)f[at] << 8 | f[at + 1] : 0;
}

uint32_t fuzz_get32(const std::vector<uint8_t> &f, uint64_t at)
{
    return fuzz_get16(f, at) << 16 | fuzz_get16(f, at + 2);
}

void fuzz_put(std::vector<uint8_t> &f, uint64_t at, int bytes, uint32_t value)
{
    for (int i = 0; i < bytes; i++)
        if (at + i < f.size())
            f[at + i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
}

// The offset of a table of the font at the file's start (0 when none).
uint64_t fuzz_table(const std::vector<uint8_t> &f, const char *tag)
{
    const uint32_t tables = fuzz_get16(f, 4);
    for (uint64_t t = 0; t < tables && 12 + 16 * t + 16 <= f.size(); t++)
        if (std::memcmp(&f[12 + 16 * t], tag, 4) == 0)
            return fuzz_get32(f, 12 + 16 * t + 8);
    return 0;
}

struct FuzzRandom {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
};

// Sets one field of the character map or of a glyph's head.
void fuzz_mutate_tables(std::vector<uint8_t> &f, FuzzRandom &random)
{
    static const uint32_t values[] = {0, 1, 2, 4, 6, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                      0x80000000, 0xFFFFFFFF};
    static const uint32_t formats[] = {0, 2, 4, 6, 12, 13};
    uint32_t value = random.next() % 4 == 0 ? random.next() : values[random.next() % (sizeof values / 4)];
    if (random.next() % 3 == 0)
        value = (uint32_t)f.size() - (random.next() % 64);
    const uint64_t cmap = fuzz_table(f, "cmap");
    if (random.next() % 2 == 0 && cmap) {
        // Mostly the record stb_truetype uses: the last Unicode one.
        const uint32_t records = fuzz_get16(f, cmap + 2);
        uint64_t record = cmap + 4 + 8 * (records ? random.next() % records : 0);
        const bool last_unicode = random.next() % 4 != 0;
        for (uint32_t r = 0; last_unicode && r < records && r < 64; r++) {
            const uint32_t platform = fuzz_get16(f, cmap + 4 + 8 * r), encoding = fuzz_get16(f, cmap + 6 + 8 * r);
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
                record = cmap + 4 + 8 * r;
        }
        const uint64_t map = cmap + fuzz_get32(f, record + 4);
        switch (random.next() % 6) {
        case 0:
            fuzz_put(f, cmap + 2, 2, value);  // the record count
            break;
        case 1:
            fuzz_put(f, record + 4, 4, value);  // a subtable's offset
            break;
        case 2:
            fuzz_put(f, record, 2, random.next() % 2 ? 0 : 3);  // a Unicode platform
            fuzz_put(f, record + 2, 2, random.next() % 2 ? 1 : 10);
            break;
        case 3:
            fuzz_put(f, map, 2, formats[random.next() % (sizeof formats / 4)]);  // its format
            break;
        default:
            fuzz_put(f, map + 2 * (random.next() % 12), 2, value);  // a header field (counts, search)
            break;
        }
        return;
    }
    const uint64_t head = fuzz_table(f, "head"), loca = fuzz_table(f, "loca"), glyf = fuzz_table(f, "glyf");
    const uint32_t glyphs = fuzz_get16(f, fuzz_table(f, "maxp") + 4);
    if (!head || !loca || !glyf || glyphs == 0)
        return;
    const uint32_t g = random.next() % glyphs;
    const uint64_t at =
        glyf + (fuzz_get16(f, head + 50) ? fuzz_get32(f, loca + 4 * g) : 2ull * fuzz_get16(f, loca + 2 * g));
    fuzz_put(f, at + 2 + 2 * (random.next() % 4), 2, value);  // one edge of its box
}

void fuzz_run(std::vector<uint8_t> &file)
{
    if (hd_text_check_font(file.data(), int64_t(file.size())))
        return;
    stbtt_fontinfo font;
    const int offset = stbtt_GetFontOffsetForIndex(file.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font, file.data(), offset))
        return;
    for (int codepoint : {0, 0x20, 0x7F, 0xFFFF, 0x10000, 0x10FFFF})
        stbtt_FindGlyphIndex(&font, codepoint);
    const float scale = stbtt_ScaleForMappingEmToPixels(&font, 24.0f);
    for (int codepoint : {'A', '&'}) {
        int glyph = stbtt_FindGlyphIndex(&font, codepoint);
        int width = 0, height = 0, left = 0, top = 0;
        uint8_t *field = stbtt_GetGlyphSDF(&font, scale, glyph, 4, 128, 16.0f, &width, &height, &left, &top);
        stbtt_FreeSDF(field, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // stb_truetype reads the font where it lies: a copy holds exactly the input.
    std::vector<uint8_t> file(data, data + size);
    fuzz_run(file);
    FuzzRandom random{size};
    for (size_t i = 0; i < size; i += 97)
        random.state = random.state * 31 + data[i];
    for (int n = 0; n < 2; n++) {
        std::vector<uint8_t> changed(data, data + size);
        fuzz_mutate_tables(changed, random);
        fuzz_run(changed);
    }
    return 0;
}
