/*
 * Turns strings into textured quads, one per drawn character, and draws them in batches. The draw
 * functions only queue: each glyph gets four vertices in the buffer of the current frame parity
 * and an entry in a shared list, and a flush sorts the entries not yet flushed so that equal
 * characters follow each other and share a texture load. init_text has to run first, because it
 * takes the storage from the pool; until then drawing does nothing. Queueing and flushing must
 * happen under the same frame parity, with reset_text_list called before the queue is filled anew.
 */
#include "src/drawtext.h"

#include "port/host/pool.h"
#include "port/sdk/libc.h"
#include "src/debug_print.h"
#include "src/font.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <cstring>

TextQueue textQueue;

namespace {

// Capacities: the first condition that holds chooses.
constexpr uint64_t kFrontEndMask = 0xc9fd8fe7dbff8080ull;
constexpr uint64_t kSequenceMode = 0x100000000000ull;
constexpr uint64_t kAttractMode = 0x2;
constexpr uint64_t kReplayMode = 0x40;
constexpr int32_t kLargeCapacity = 512;
constexpr int32_t kReplayCapacity = 156;
constexpr int32_t kLevelCapacity = 172;

constexpr uint16_t kBlankGlyph = 3916;
constexpr float kFixedAdvance = 0.6f;

struct CharRow {
    char first, last;
    uint16_t code; // of the first character; the rest follow
    float bearing;
};

// Rows by character; a later row wins where rows overlap. Bytes no row
// names draw the blank glyph with no bearing.
constexpr CharRow kCharRows[] = {
    {'0', '9', 3916, 0.25f}, {'A', 'D', 3926, 0.21f}, {'E', 'Z', 3931, 0.21f}, {'I', 'I', 3935, 0.27f},
    {'M', 'M', 3939, 0.05f}, {'W', 'W', 3949, 0.05f}, {'!', '!', 3959, 0.25f}, {'#', '#', 3965, 0.21f},
    {'$', '$', 3958, 0.21f}, {'%', '%', 3963, 0.21f}, {'\'', '\'', 3954, 0.25f}, {'(', '(', 3962, 0.25f},
    {')', ')', 3955, 0.25f}, {',', ',', 3957, 0.25f}, {'-', '-', 3961, 0.25f}, {'.', '.', 3960, 0.3f},
    {'/', '/', 3966, 0.21f}, {':', ':', 3956, 0.36f}, {'?', '?', 3964, 0.21f}, {'a', 'b', 3457, 0.21f},
    {'d', 'e', 3460, 0.21f}, {'k', 'k', 3467, 0.21f}, {'m', 'm', 3469, 0.21f}, {127, 127, 3930, 0.05f},
    {' ', ' ', 3916, 0.3f}, {'&', '&', 3916, 0.3f},
};

// The screen-text render state.
constexpr GfxCommand kTextState[] = {
    {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xE7000000, 0},          {0xBA001402, 0},
    {0xB900031D, 0x00504240}, {0xFC121824, 0xFF33FFFF}, {0xBA000C02, 0x00002000}, {0xBB000001, 0xFFFFFFFF},
};
constexpr uint32_t G_SETTIMG_I16 = 0xFD900000;
constexpr uint32_t G_LOADSYNC = 0xE6000000;
constexpr uint32_t G_LOADBLOCK = 0xF3000000;
constexpr uint32_t kLoadBlock256 = 0x070FF400;
constexpr GfxCommand kTileSetUp[] = {
    {0xF5900000, 0x07080200}, {G_LOADSYNC, 0}, {G_LOADBLOCK, kLoadBlock256},
    {0xE7000000, 0},          {0xF5800400, 0x00080200}, {0xF2000000, 0x0007C07C},
};
constexpr uint32_t G_VTX4 = 0x04300040;
constexpr uint32_t G_TRI1 = 0xBF000000;
constexpr uint32_t kTriangle012 = 0x00000A14;
constexpr uint32_t kTriangle023 = 0x0000141E;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;

constexpr int16_t kTextDepth = -10;
constexpr int16_t kTexelEdge = 992; // texel 31.0 in 10.5

constexpr int kSortElementMax = 256;

int32_t text_capacity(uint64_t mode, int32_t level)
{
    if (level == 40 || level == 50)
        return kLargeCapacity;
    if (mode & kFrontEndMask)
        return kLargeCapacity;
    // These modes are compared whole, not by bit: mode 0x2 alone gives 512, while 0x42 matches
    // none of the tests and gets 172.
    if (mode == kSequenceMode || mode == kAttractMode)
        return kLargeCapacity;
    if (mode == kReplayMode)
        return kReplayCapacity;
    return kLevelCapacity;
}

int is_black(const uint8_t colour[4])
{
    return colour[0] == 0 && colour[1] == 0 && colour[2] == 0;
}

void set_vertex(Vtx *v, int32_t x, int32_t y, int16_t s, int16_t t, const uint8_t colour[4])
{
    v->x = static_cast<int16_t>(x);
    v->y = static_cast<int16_t>(y);
    v->z = kTextDepth;
    v->flag = 0;
    v->s = s;
    v->t = t;
    game::memcpy(v->colour, colour, 4);
}

void queue_glyph(char c, uint16_t code, float x, int32_t y, float width, int32_t height, const uint8_t *colours[4])
{
    TextQueue &q = textQueue;
    if (q.glyphCount >= q.maxCharacters)
        return; // the storage holds no more until the next reset
    Vtx *v = q.vertices[frameParity] + q.vertexCount;
    const int32_t left = static_cast<int32_t>(x);
    const int32_t right = static_cast<int32_t>(x + width);
    // y is the low edge and takes the picture's last row; y + height takes the first.
    set_vertex(&v[0], left, y, 0, kTexelEdge, colours[0]);
    set_vertex(&v[1], right, y, kTexelEdge, kTexelEdge, colours[1]);
    set_vertex(&v[2], right, y + height, kTexelEdge, 0, colours[2]);
    set_vertex(&v[3], left, y + height, 0, 0, colours[3]);
    TextGlyph &g = q.glyphs[q.glyphCount];
    // Bit 15 sorts glyphs whose first corner is not black after the black ones, so within a batch
    // black text is drawn first and lies under coloured text. A black 'A' has key 0x0041, a white
    // one 0x8041.
    g.key = static_cast<uint16_t>(static_cast<uint8_t>(c) | (is_black(colours[0]) ? 0 : 0x8000));
    // The sort moves glyphs but not vertices; this index still finds the quad's four afterwards.
    g.index = q.glyphCount;
    g.picture = fetch_glyph(code);
    q.glyphCount++;
    q.vertexCount += 4;
    if (q.glyphCount >= q.maxCharacters) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "index<maxCharacters", "drawtext", 435);
        debug_print("%d %d\n", q.glyphCount, q.maxCharacters);
    }
}

int32_t compare_glyph_keys(const void *element, const void *probe)
{
    return static_cast<const TextGlyph *>(element)->key > static_cast<const TextGlyph *>(probe)->key;
}

uint64_t host_word(const void *p)
{
    return gfx_host_address(p);
}

} // namespace

TextChar text_char(char c)
{
    TextChar out = {kBlankGlyph, 0.0f};
    // There is no early exit, because later rows refine earlier ones: 'I' gets 3931 + 4 = 3935
    // from the row of 'E' and then the same glyph with bearing 0.27 from its own.
    for (const CharRow &row : kCharRows) {
        if (c >= row.first && c <= row.last)
            out = {static_cast<uint16_t>(row.code + (c - row.first)), row.bearing};
    }
    return out;
}

void init_text()
{
    const uint64_t mode = loop_done ? loop_done : game_mode;
    TextQueue &q = textQueue;
    q.maxCharacters = text_capacity(mode, levelno);
    uint8_t *top = pool_top();
    // Rounds up to 16 bytes: an address ending in 8 moves by 8, an aligned one by 0, thanks to the
    // second remainder.
    top += (16 - reinterpret_cast<uintptr_t>(top) % 16) % 16;
    const size_t vertex_bytes = static_cast<size_t>(q.maxCharacters) * 4 * sizeof(Vtx);
    q.vertices[0] = reinterpret_cast<Vtx *>(top);
    // Vertices are kept twice, so filling one parity's buffer leaves the quads of the other as
    // they were; the glyph list needs one copy, since a flush turns its entries into commands at
    // once.
    q.vertices[1] = reinterpret_cast<Vtx *>(top + vertex_bytes);
    q.glyphs = reinterpret_cast<TextGlyph *>(top + 2 * vertex_bytes);
    pool_set_top(top + 2 * vertex_bytes + static_cast<size_t>(q.maxCharacters) * sizeof(TextGlyph));
    reset_text_list();
    reset_glyph_cache();
}

void reset_text_list()
{
    textQueue.flushed = 0;
    textQueue.glyphCount = 0;
    textQueue.vertexCount = 0;
}

void drawtext_reset()
{
    // Clears the pointers too, so text calls return early until init_text has run again. The pool
    // space is not given back here.
    textQueue = TextQueue{};
    reset_glyph_cache();
}

void draw_text_colours(GfxCommand *list, const char *text, int32_t reserved, uint8_t proportional, int32_t centre,
                       float x, int32_t y, float width, int32_t height, uint8_t forward, const uint8_t colour0[4],
                       const uint8_t colour1[4], const uint8_t colour2[4], const uint8_t colour3[4])
{
    (void)list;
    (void)reserved;
    if (!text || !*text || !textQueue.glyphs)
        return;
    const uint8_t *colours[4] = {colour0, colour1, colour2, colour3};
    const int drawn = colour0[3] || colour1[3] || colour2[3] || colour3[3];
    const int32_t length = static_cast<int32_t>(game::strlen(text));
    if (centre != 0)
        x = centre_text_x(static_cast<int16_t>(centre), static_cast<uint16_t>(static_cast<int32_t>(width)), text);
    const float direction = forward ? 1.0f : -1.0f;
    // Backward text starts at the last character and steps left, so x is then the place of the
    // string's end.
    for (int32_t i = forward ? 0 : length - 1; forward ? i < length : i >= 0; i += forward ? 1 : -1) {
        const char c = text[i];
        const TextChar tc = text_char(static_cast<signed char>(c) >= 32 ? c : 0);
        const float b = tc.bearing * width;
        // The bearing comes off both sides. For 'A' at x 100 and width 20 it is 4.2: the quad
        // starts at 95.8 and x moves on to 111.6, an advance of 11.6. A proportional value other
        // than 1 uses the fixed step, here 12.
        if (proportional == 1)
            x -= direction * b;
        // A '*' is never drawn; in fixed spacing it takes no room either, but in proportional
        // spacing it moves x by the full width.
        if (c != ' ' && c != '&' && c != '*' && drawn)
            queue_glyph(c, tc.code, x, y, width, height, colours);
        if (proportional == 1)
            x += direction * (width - b);
        else if (c != '*')
            x += direction * (kFixedAdvance * width);
    }
}

void draw_text(GfxCommand *list, const char *text, int32_t reserved, uint8_t proportional, int32_t centre, int32_t x,
               int32_t y, int32_t width, int32_t height, uint8_t forward, uint8_t red, uint8_t green, uint8_t blue,
               uint8_t alpha)
{
    const uint8_t colour[4] = {red, green, blue, alpha};
    draw_text_colours(list, text, reserved, proportional, centre, static_cast<float>(x), y,
                      static_cast<float>(width), height, forward, colour, colour, colour, colour);
}

void draw_text_gradient(GfxCommand *list, const char *text, int32_t reserved, uint8_t proportional, int32_t centre,
                        int32_t x, int32_t y, int32_t width, int32_t height, uint8_t forward, const uint8_t first[4],
                        const uint8_t second[4])
{
    draw_text_colours(list, text, reserved, proportional, centre, static_cast<float>(x), y,
                      static_cast<float>(width), height, forward, first, first, second, second);
}

GfxCommand *flush_text(GfxCommand *p)
{
    TextQueue &q = textQueue;
    const int32_t n = q.glyphCount - q.flushed;
    if (n <= 0)
        return p;
    // Only this batch is sorted, so the order of earlier batches, already in the display list,
    // holds and later text lies over it.
    TextGlyph *glyphs = q.glyphs + q.flushed;
    shell_sort(glyphs, n, sizeof(TextGlyph), compare_glyph_keys);
    if (glyphs[0].picture) {
        *p++ = GfxCommand{G_SETTIMG_I16, host_word(glyphs[0].picture)};
        for (const GfxCommand &c : kTileSetUp)
            *p++ = c;
    }
    const Vtx *area = q.vertices[frameParity];
    for (int32_t i = 0; i < n; i++) {
        // Only a change of picture needs a new load, the tile settings stay: "ABBA" sorts to A, A,
        // B, B and loads twice instead of three times.
        if (i > 0 && glyphs[i].picture != glyphs[i - 1].picture) {
            *p++ = GfxCommand{G_SETTIMG_I16, host_word(glyphs[i].picture)};
            *p++ = GfxCommand{G_LOADSYNC, 0};
            *p++ = GfxCommand{G_LOADBLOCK, kLoadBlock256};
        }
        *p++ = GfxCommand{G_VTX4, host_word(area + 4 * glyphs[i].index)};
        *p++ = GfxCommand{G_TRI1, kTriangle012};
        *p++ = GfxCommand{G_TRI1, kTriangle023};
    }
    q.flushed = q.glyphCount;
    return p;
}

GfxCommand *flush_text_2d(GfxCommand *p)
{
    for (const GfxCommand &c : kTextState)
        *p++ = c;
    return flush_text(p);
}

GfxCommand *flush_text_3d(GfxCommand *p, GfxFrame *frame)
{
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, host_word(gfx_frame_at(frame, GFX_FRAME_ORTHO))};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, host_word(gfx_frame_at(frame, GFX_FRAME_IDENTITY))};
    return flush_text_2d(p);
}

void shell_sort(void *base, int32_t count, int32_t size, int32_t (*compare)(const void *, const void *))
{
    if (count < 2 || size <= 0 || size > kSortElementMax)
        return;
    uint8_t *at = static_cast<uint8_t *>(base);
    uint8_t temporary[kSortElementMax];
    int32_t gap = 1;
    if (count >= 9) {
        // The gaps are 1, 4, 13 and so on: 100 elements start at 13 and go on with 4 and 1, 20
        // start at 4. Dividing by 3 walks back down the same row, and the pass with gap 1 finishes
        // the order.
        while (gap <= count / 9)
            gap = gap * 3 + 1;
    }
    for (;;) {
        if (gap < count) {
            for (int32_t i = gap; i < count; i++) {
                game::memcpy(temporary, at + i * size, static_cast<size_t>(size));
                int32_t j = i;
                // Only a strictly greater element is shifted, but passes with wider gaps can still
                // swap equal ones, so equal keys may not keep the order they were queued in.
                while (j >= gap && compare(at + (j - gap) * size, temporary) > 0) {
                    game::memcpy(at + j * size, at + (j - gap) * size, static_cast<size_t>(size));
                    j -= gap;
                }
                game::memcpy(at + j * size, temporary, static_cast<size_t>(size));
            }
        }
        if (gap < 3)
            break;
        gap /= 3;
    }
}
