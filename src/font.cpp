/*
 * Keeps glyph pictures in a fixed set of slots, and measures, compares and converts text.
 * fetch_glyph returns the picture for a code, queueing a texture load on a miss, and marks its
 * slot fresh. age_glyph_cache counts those marks down, and a slot that reaches zero may go to
 * another glyph, so a returned pointer mustn't be kept without fetching again.
 */
#include "src/font.h"

#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/debug_print.h"
#include "src/textures.h"

#include <cstring>

GlyphCache glyphCache;

namespace {

constexpr uint8_t kFreshAge = 3;
constexpr int kCharsMax = 255;
// The fixed advance, as a fraction of the glyph width (the text queue's).
constexpr float kFixedAdvance = 0.6f;

// The picture a glyph gets when no slot may be reused: never a slot that a
// list built in the last frames may still draw.
alignas(16) uint8_t blankGlyph[GLYPH_BYTES];

char charsBuffer[kCharsMax + 1];

// Empty slots (code 0) go first, so loaded pictures last as long as possible; -1 means every slot
// was fetched too recently to reuse.
int32_t glyph_slot_to_load()
{
    for (int32_t i = 0; i < GLYPH_SLOTS; i++) {
        if (glyphCache.codes[i] == 0)
            return i;
    }
    for (int32_t i = 0; i < GLYPH_SLOTS; i++) {
        if (glyphCache.ages[i] == 0)
            return i;
    }
    return -1;
}

} // namespace

uint8_t *fetch_glyph(uint16_t code)
{
    for (int32_t i = 0; i < GLYPH_SLOTS; i++) {
        if (glyphCache.codes[i] == code) {
            glyphCache.ages[i] = kFreshAge;
            return glyphCache.pictures + i * GLYPH_BYTES;
        }
    }
    int32_t slot = glyph_slot_to_load();
    if (slot < 0) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "found", "font", 81);
        if (!glyphCache.fullWarned)
            port_log("font: more than %d glyphs in three frames; glyph %u drawn blank\n", GLYPH_SLOTS, code);
        glyphCache.fullWarned = 1;
        return blankGlyph;
    }
    uint8_t *picture = glyphCache.pictures + slot * GLYPH_BYTES;
    queue_texture_load_u16(code, picture, nullptr);
    glyphCache.codes[slot] = code;
    glyphCache.ages[slot] = kFreshAge;
    return picture;
}

void age_glyph_cache()
{
    for (uint8_t &age : glyphCache.ages) {
        if (age)
            age--;
    }
}

void reset_glyph_cache()
{
    // The pictures stay in memory, but with no code to match they are loaded again.
    game::bzero(glyphCache.codes, sizeof glyphCache.codes);
    game::bzero(glyphCache.ages, sizeof glyphCache.ages);
    glyphCache.fullWarned = 0;
}

int32_t text_length(const char *text)
{
    int32_t n = 0;
    if (!text)
        return 0;
    for (; *text; text++) {
        if (*text != '*')
            n++;
    }
    return n;
}

int32_t compare_text(const char *a, const char *b)
{
    int32_t n = text_length(a);
    if (n != text_length(b))
        return 1;
    // 0 means a match and 1 a difference, with no ordering. Testing n first keeps null pointers
    // away from memcmp.
    return n == 0 || memcmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : 1;
}

int16_t centre_text_x(int16_t centre, uint16_t size, const char *text)
{
    // The last glyph counts in full: 5 characters at size 10 are 10 * (4 * 0.6 + 1) = 34 wide, so
    // centre 160 gives 143.
    float width = static_cast<float>(size) * (static_cast<float>(text_length(text) - 1) * kFixedAdvance + 1.0f);
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(width) * -0.5 + centre));
}

int32_t glyph_text_length(const uint16_t *codes)
{
    int32_t n = 0;
    if (!codes)
        return 0;
    for (; *codes != GLYPH_TEXT_END; codes++) {
        if (*codes != GLYPH_TEXT_MARK)
            n++;
    }
    return n;
}

// The result lives in one shared buffer that the next call overwrites. Null gives an empty string,
// and text is cut at 255 characters.
const char *glyph_text_to_chars(const uint16_t *codes)
{
    int n = 0;
    for (; codes && n < kCharsMax && codes[n] != 0 && codes[n] != GLYPH_TEXT_END; n++)
        charsBuffer[n] = static_cast<char>(codes[n] & 0xFF);
    charsBuffer[n] = 0;
    return charsBuffer;
}
