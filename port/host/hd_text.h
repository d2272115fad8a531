// HD text: the game's 32 x 32 glyph pictures redrawn at 256 x 256 from a
// TrueType font's signed distance fields, for the OpenGL texture cache. The
// replacement covers the game glyph's box and matches its total coverage.
#pragma once

#include <cstdint>

constexpr int HD_GLYPHS = 51;           // codes HD_FIRST_CODE to HD_FIRST_CODE + 50
constexpr int HD_FIRST_CODE = 3916;
constexpr int HD_PICTURE_SIZE = 256;    // a replacement's width and height
constexpr int HD_PICTURE_SCALE = 8;     // replacement pixels a game texel

// 1 when the text is longer than 4 characters and ends in ".ttf", ".otf",
// ".ttc" (or the same in capitals); else 0.
int hd_text_is_font_path(const char *text);

// The checks a font passes before any glyph of it is drawn: its table
// directory and tables inside the data; head, maxp, cmap, hhea, hmtx, loca
// and glyf present; head's index-to-location format 0 or 1 and units per em
// 16 to 16384; loca's offsets rising and inside glyf; every glyph's
// contours, points and coordinates inside its own bytes; composite glyphs
// at most 8 deep, without cycles, at most 64 components each. Returns the
// first failed check, or null for a font that passes.
const char *hd_text_check_font(const uint8_t *data, int64_t size);

// The scale a glyph's distance field is built at: scale (field pixels a
// font unit) unless the field's work, (width x s + 50) x (height x s + 50)
// pixels (its box in font units, the margins and rounding) times the
// outline's vertices, would pass 8 million; then the largest scale within
// that, or 0 (no field) when the margins alone pass it.
float hd_text_field_scale(float scale, int64_t width, int64_t height, int64_t vertices);

// Once, after the window opens: loads the font when HD text is on; a font
// named for the software renderer is said to go unused and is not read.
void hd_text_start(void);

// Loads the font named by the settings (or the built-in one) on the first
// call; returns the state: 1 loaded, 0 failed. Logs what went wrong.
int hd_text_load_font(void);

// Once a retrace: builds the next glyph's distance field (at most one a
// call); with -v logs the total time once all have been passed.
void hd_text_step(void);

// The glyph code (HD_FIRST_CODE ...) of the glyph picture starting at a game
// address: a slot boundary of the glyph cache holding one of the 51 codes.
// Else, or with HD text off, -1.
int hd_text_glyph_code(uint64_t address);

// The 256 x 256 coverage picture replacing the game's picture of a code, or
// null (font not loaded, code outside the range, an empty or degenerate
// picture, 3930 not three letters). texels: 32 x 32 RGBA, alpha the
// intensity. The same texels give back the stored picture; it stays owned
// here and valid until a later call for the code returns another.
const uint8_t *hd_text_glyph_picture(int code, const uint8_t *texels);

// How many times the code's picture was made (0 outside the range).
uint32_t hd_text_glyph_version(int code);

// A coverage grid's measure: the ink box in texels (left, top, right,
// bottom; a partly covered edge counts its inner part), the coverage total
// and the peak column maximum. empty is 1 when nothing is covered.
struct HdGlyphMeasure {
    float box[4];
    float total, peak;
    int empty;
};
HdGlyphMeasure hd_text_measure_glyph(const float grid[32 * 32]);

// Draws entry's glyph into picture over box (texels) as heavy as total /
// peak x the weight, keeping each pixel's larger value; returns the outline
// offset in field pixels (between -12 and 21.6), 0 without a field.
float hd_text_render_glyph(uint8_t *picture, int entry, const float box[4], float total, float peak);

// Forgets the font, fields and pictures (tests).
void hd_text_reset(void);
