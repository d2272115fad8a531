// The text queue: every printable character queued while a frame's list is
// built becomes a quad of four vertices and one glyph record; a flush sorts
// the glyphs queued since the last one by character (black before coloured),
// loads each distinct glyph picture once and draws each glyph as two
// triangles into the list.
#pragma once

#include "port/host/gfx_command.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

// One queued glyph: key = the character's byte, bit 15 set when its first
// corner colour is not black; its vertices are 4 x index .. 4 x index + 3.
struct TextGlyph {
    uint16_t key;
    uint16_t spare;
    int32_t index;
    uint8_t *picture;
};
static_assert(sizeof(TextGlyph) == 16, "a TextGlyph is 16 bytes");

struct TextQueue {
    int32_t maxCharacters;
    Vtx *vertices[2];  // by frame parity
    TextGlyph *glyphs;
    int32_t flushed;   // glyphs before it have been emitted
    int32_t glyphCount;
    int32_t vertexCount;
};
extern TextQueue textQueue;

// The glyph code and bearing (a fraction of the glyph width) of a character.
struct TextChar {
    uint16_t code;
    float bearing;
};
TextChar text_char(char c);

// Sizes the queue for the mode about to start and the level, takes its
// storage from the main pool and empties the glyph cache.
void init_text();
// Empties the queue (the start of each frame's list).
void reset_text_list();

// Queues an 8-bit text. proportional 1 trims each glyph's bearing; centre
// not 0 centres the text on that x; forward 0 walks from the last character
// leftwards, x being the left edge of its cell. Corner colours are RGBA, in
// the order top-left, top-right, bottom-right, bottom-left.
void draw_text_colours(GfxCommand *list, const char *text, int32_t reserved, uint8_t proportional, int32_t centre,
                       float x, int32_t y, float width, int32_t height, uint8_t forward, const uint8_t colour0[4],
                       const uint8_t colour1[4], const uint8_t colour2[4], const uint8_t colour3[4]);
// One colour for all four corners.
void draw_text(GfxCommand *list, const char *text, int32_t reserved, uint8_t proportional, int32_t centre, int32_t x,
               int32_t y, int32_t width, int32_t height, uint8_t forward, uint8_t red, uint8_t green, uint8_t blue,
               uint8_t alpha);
// The first colour along the edge at y, the second along y + height.
void draw_text_gradient(GfxCommand *list, const char *text, int32_t reserved, uint8_t proportional, int32_t centre,
                        int32_t x, int32_t y, int32_t width, int32_t height, uint8_t forward, const uint8_t first[4],
                        const uint8_t second[4]);

// Emits the glyphs queued since the last flush; returns the advanced cursor.
GfxCommand *flush_text(GfxCommand *p);
// The screen-text render state, then flush_text (the list holds its matrices).
GfxCommand *flush_text_2d(GfxCommand *p);
// The frame's orthographic and identity matrices, the render state, then
// flush_text.
GfxCommand *flush_text_3d(GfxCommand *p, GfxFrame *frame);

// Tests: the queue without storage (nothing is queued until init_text) and
// the glyph cache empty.
void drawtext_reset();

// In-place shell sort of count elements of size bytes (at most 256):
// compare(element, probe) > 0 moves the element behind the probe.
void shell_sort(void *base, int32_t count, int32_t size, int32_t (*compare)(const void *, const void *));
