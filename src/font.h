// The glyph cache and the game's text strings. Glyph pictures are 32 x 32
// textures of 4-bit intensity (512 bytes decoded), named by their texture
// index; the cache keeps the pictures recent frames used and frees a slot only
// after three frames without use. The strings are 8-bit texts in which '*'
// marks and is not counted, and 16-bit code strings ended by 4094 in which
// 4096 marks.
#pragma once

#include <cstdint>

constexpr int GLYPH_SLOTS = 80;
constexpr int GLYPH_BYTES = 512;
constexpr uint16_t GLYPH_TEXT_END = 4094;
constexpr uint16_t GLYPH_TEXT_MARK = 4096;

// The cache: a slot's picture is pictures + GLYPH_BYTES x slot, so an address
// in the block names a slot (HD text reads it this way).
struct GlyphCache {
    uint16_t codes[GLYPH_SLOTS]; // 0 an empty slot
    uint8_t ages[GLYPH_SLOTS];   // frames of grace: 3 after each use
    alignas(16) uint8_t pictures[GLYPH_SLOTS * GLYPH_BYTES];
    uint8_t fullWarned;          // the full cache was reported in this mode
};
extern GlyphCache glyphCache;

// The picture of glyph code, loaded through the deferred texture loads on a
// miss. With every slot used in the last three frames the glyph gets a blank
// picture outside the cache (one warning a mode).
uint8_t *fetch_glyph(uint16_t code);
// Once a frame: every non-zero age counts down by one.
void age_glyph_cache();
// Every slot empty (each game-mode change).
void reset_glyph_cache();

// Characters of an 8-bit text that are not '*'; 0 for null.
int32_t text_length(const char *text);
// 0 when both texts have the same text_length and agree in that many bytes.
int32_t compare_text(const char *a, const char *b);
// The left edge that centres text drawn at glyph width size with the fixed
// advance on centre.
int16_t centre_text_x(int16_t centre, uint16_t size, const char *text);
// Codes before the first 4094, 4096 not counted; 0 for null.
int32_t glyph_text_length(const uint16_t *codes);
// The low bytes of codes up to code 0 or 4094 (at most 255) as an 8-bit text
// in a static buffer that the next call reuses.
const char *glyph_text_to_chars(const uint16_t *codes);
