/*
 * Loads 32 x 32 texel pictures into numbered slots and appends the display list commands that draw
 * them. load_sprite_set takes memory from the pool and hands out consecutive slots; draw_sprite
 * later turns a slot into one or two passes per piece, as texture rectangles or as quads. Drawing
 * functions take the list's write pointer and return it advanced, so the result must be carried
 * on. A begin function sets the render state before the draws and end_sprite_dl closes it. The
 * level and replay indicators are single slots drawn blinking through the same path.
 */
#include "src/sprites.h"

#include "port/host/model_icons.h"
#include "port/host/pool.h"
#include "port/host/replay.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/textures.h"
#include "src/vtx.h"

SpriteState sprites;
uint8_t levelExtraSprite = SPRITE_NONE;
uint8_t replaySprite = SPRITE_NONE;

namespace {

constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_SETPRIMCOLOR = 0xFA000000;
constexpr uint32_t G_RENDERMODE = 0xB900031D;
constexpr int32_t kPieceTexels = 32;
// Counter values 0 to 27 of each 40 show the sprite, 28 to 39 hide it.
constexpr int32_t kBlinkPeriod = 40, kBlinkShown = 28;
constexpr int32_t kFlashPeriod = 20, kFlashDim = 7;
// Room for eight 16-byte vertices: four for the main pass and four for the shadow pass.
constexpr uint32_t kVertexArea = 128;
constexpr int16_t kQuadDepth = -10;
constexpr uint64_t kFrontEndModes = 0xc9fd8fe7dbff8080ull;

uint8_t *pool_align16()
{
    uint8_t *top = pool_top();
    // The outer remainder makes an aligned top move by 0 instead of 16; a top ending in 8 moves by
    // 8.
    top += (16 - reinterpret_cast<uintptr_t>(top) % 16) % 16;
    pool_set_top(top);
    return top;
}

// One piece as a texture rectangle from (x, y), clipped at the screen's
// left and top edges.
GfxCommand *piece_rect(GfxCommand *p, const SpriteSlot &s, int32_t i, float x, float y, float scale)
{
    const float size = static_cast<float>(kPieceTexels) * scale;
    float left = x + static_cast<float>(i) * size, top = y;
    // Texels per screen pixel: at scale 2 a pixel advances half a texel, sent below as 512 in
    // units of 1/1024.
    const float step = 1.0f / scale;
    float s0 = 0.0f;
    float t0 = (s.flags & SPRITE_T_OFFSET) ? static_cast<float>(s.pieceCount * kPieceTexels) : 0.0f;
    const float right = left + size, bottom = top + size;
    if (right <= 0.0f || bottom <= 0.0f)
        return p;
    // The rectangle command's coordinates are unsigned, so a part off the left or top is cut here
    // and the texture start moved to match. With left -8 at scale 2, drawing begins at x 0 from
    // texel 4.
    if (left < 0.0f) {
        s0 -= left * step;
        left = 0.0f;
    }
    if (top < 0.0f) {
        t0 -= top * step;
        top = 0.0f;
    }
    // Screen positions go out in quarter pixels, 12 bits each; the texture start below is in 1/32
    // texels.
    const uint32_t xl = static_cast<uint32_t>(left * 4.0f), yl = static_cast<uint32_t>(top * 4.0f);
    const uint32_t xh = static_cast<uint32_t>(right * 4.0f), yh = static_cast<uint32_t>(bottom * 4.0f);
    const uint32_t steps = static_cast<uint32_t>(static_cast<int32_t>(1024.0f * step)) & 0xFFFF;
    *p++ = GfxCommand{0xE4000000u | (xh & 0xFFF) << 12 | (yh & 0xFFF), (xl & 0xFFF) << 12 | (yl & 0xFFF)};
    *p++ = GfxCommand{0xB4000000u, (static_cast<uint32_t>(static_cast<int32_t>(s0 * 32.0f)) & 0xFFFF) << 16 |
                                       (static_cast<uint32_t>(static_cast<int32_t>(t0 * 32.0f)) & 0xFFFF)};
    *p++ = GfxCommand{0xB3000000u, steps << 16 | steps};
    return p;
}

// One piece of a quad slot as four vertices in this parity's area of the
// piece (the main pass in its first four, the shadow pass in the next four:
// both are read when the list is drawn), depth -10, and two triangles.
GfxCommand *piece_quad(GfxCommand *p, const SpriteSlot &s, int32_t i, float x, float y, float scale, int shadow)
{
    const float size = static_cast<float>(kPieceTexels) * scale;
    const float left = x + static_cast<float>(i) * size;
    const int32_t t0 = (s.flags & SPRITE_T_OFFSET) ? s.pieceCount * kPieceTexels * 32 : 0;
    const int32_t end = kPieceTexels * 32;
    const float corners[4][2] = {{left, y}, {left + size, y}, {left + size, y + size}, {left, y + size}};
    const int32_t texels[4][2] = {{0, t0}, {end, t0}, {end, t0 + end}, {0, t0 + end}};
    // The two parities keep this frame's writes out of the vertices used by the frame before.
    // Within one frame a quad slot has a single place per pass, so drawing it twice would leave
    // both draws with the later position.
    Vtx *v = reinterpret_cast<Vtx *>(s.vertices[frameParity & 1][i]) + (shadow ? 4 : 0);
    // The corners go round the quad, so the triangles are 0-1-2 and 0-2-3. The triangle commands
    // hold each index times ten: 0x0A14 is 0, 10, 20.
    for (int k = 0; k < 4; k++) {
        v[k] = Vtx{static_cast<int16_t>(corners[k][0]), static_cast<int16_t>(corners[k][1]), kQuadDepth, 0,
                   static_cast<int16_t>(texels[k][0]), static_cast<int16_t>(texels[k][1]),
                   {0xFF, 0xFF, 0xFF, 0xFF}};
    }
    *p++ = GfxCommand{0x04300040, gfx_host_address(v)};
    *p++ = GfxCommand{0xBF000000, 0x00000A14};
    *p++ = GfxCommand{0xBF000000, 0x0000141E};
    return p;
}

// A piece at (x, y): a rectangle, or a quad for a quad slot.
GfxCommand *draw_piece(GfxCommand *p, const SpriteSlot &s, int32_t i, float x, float y, float scale, int shadow)
{
    if (s.flags & SPRITE_QUAD)
        return piece_quad(p, s, i, x, y, scale, shadow);
    return piece_rect(p, s, i, x, y, scale);
}

GfxCommand *load_piece(GfxCommand *p, const SpriteSlot &s, int32_t i)
{
    const int wide = (s.flags & SPRITE_32BIT) != 0;
    const uint32_t size = wide ? 3 : 2;
    const uint32_t texels = kPieceTexels * kPieceTexels;
    // 64-bit words per texture row: 8 for 16-bit texels, 16 for 32-bit ones. The block load takes
    // its row step from this, 2055 / 8 = 256 or 2063 / 16 = 128. The drawing tile's row length is
    // 8 words in both cases, because texture memory splits 32-bit texels over its two halves.
    const uint32_t words = (wide ? 4u : 2u) * kPieceTexels / 8;
    *p++ = GfxCommand{0xFD000000u | size << 19, gfx_host_address(s.pieces[i])};
    *p++ = GfxCommand{0xF5000000u | size << 19, 0x07080200};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000u | (texels - 1 > 0x7FF ? 0x7FF : texels - 1) << 12 |
                                      ((2047 + words) / words & 0xFFF)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5000000u | size << 19 | ((kPieceTexels + 3) / 4) << 9, 0x00080200};
    *p++ = GfxCommand{0xF2000000, (kPieceTexels - 1) * 4 << 12 | (kPieceTexels - 1) * 4};
    return p;
}

} // namespace

void reset_sprites()
{
    // Slot numbers start again from 0, and a number handed out earlier draws nothing until its
    // slot is loaded anew. The pool memory is not given back here.
    sprites = SpriteState{};
    levelExtraSprite = SPRITE_NONE;
    replaySprite = SPRITE_NONE;
    model_icons_note_picture(0, -1, 0, 0, 0);
}

uint8_t load_sprite_set(const uint16_t *ids, const uint16_t *palettes, int32_t count, int32_t pieces, uint8_t flags,
                        float scale)
{
    // Checked before anything is loaded, so a refused set takes neither slots nor pool memory.
    if (count <= 0 || pieces <= 0 || pieces > 2 || sprites.next + count > SPRITE_SLOTS)
        return SPRITE_NONE;
    if (!textureDirectoryLoaded)
        load_texture_directory();
    const uint8_t first = sprites.next;
    for (int32_t k = 0; k < count; k++) {
        SpriteSlot &s = sprites.slots[first + k];
        uint8_t *palette = nullptr;
        pool_align16();
        // Each slot has its own palette, which must be in memory before its pieces because
        // load_texture is given it.
        if (palettes) {
            palette = pool_top();
            load_texture_raw(palettes[k], palette);
            pool_set_top(palette + 512);
        }
        for (int32_t j = 0; j < pieces; j++) {
            // With palettes the slots are colour variants of the same pictures, so ids holds just
            // one slot's pieces. Without them ids runs slot by slot: with two pieces, slot 3 of
            // the set uses ids 6 and 7.
            const uint16_t id = palettes ? ids[j] : ids[k * pieces + j];
            s.pieces[j] = pool_align16();
            pool_set_top(pool_top() + load_texture(id, palette));
            model_icons_note_picture(reinterpret_cast<uintptr_t>(s.pieces[j]), id, j, pieces, flags);
        }
        s.pieceCount = static_cast<uint8_t>(pieces);
        s.flags = flags;
        s.scale = scale;
        if (flags & SPRITE_QUAD) {
            for (auto &parity : s.vertices) {
                for (uint8_t *&area : parity) {
                    area = pool_top();
                    pool_set_top(area + kVertexArea);
                }
            }
        }
    }
    // Moved on only once the slots are filled, since draw_sprite takes any number below next as
    // loaded.
    sprites.next = static_cast<uint8_t>(first + count);
    return first;
}

uint8_t load_vehicle_icon_sprites()
{
    // Two ids per row, so each icon becomes a two-piece slot and row k is at the returned slot
    // plus k.
    uint16_t ids[2 * MODEL_ICON_ROW_COUNT];
    for (int k = 0; k < MODEL_ICON_ROW_COUNT; k++) {
        ids[2 * k] = modelIconRows[k].pictureA;
        ids[2 * k + 1] = modelIconRows[k].pictureB;
    }
    return load_sprite_set(ids, nullptr, MODEL_ICON_ROW_COUNT, 2, 0, 1.0f);
}

GfxCommand *draw_sprite(GfxCommand *p, uint8_t slot, int32_t x, int32_t y, uint8_t alpha, uint8_t draw_flags,
                        float scale)
{
    if (slot >= sprites.next)
        return p; // not loaded (255 included)
    const SpriteSlot &s = sprites.slots[slot];
    scale *= s.scale;
    uint8_t shown = alpha;
    // Only the main pass dims; the shadow pass below keeps using alpha.
    if ((draw_flags & 8) && replay_read_counter(0, "func_80272ED8") % kFlashPeriod < kFlashDim)
        shown = static_cast<uint8_t>(alpha / 2);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    if (s.flags & SPRITE_QUAD)
        *p++ = GfxCommand{0xBA000C02, scale > 1.0f ? 0x2000u : 0u};
    // The shadow's shift left and down: 3 pixels for one piece at scale 1, 4 for two. Without draw
    // flag 1 the main pass is shifted as well, even when no shadow is drawn.
    const int32_t o = static_cast<int32_t>(2.0f * scale + static_cast<float>(s.pieceCount));
    const float sx = static_cast<float>(x - o), sy = static_cast<float>(y + o);
    const float mx = (draw_flags & 1) ? static_cast<float>(x) : sx;
    const float my = (draw_flags & 1) ? static_cast<float>(y) : sy;
    const int32_t count = (s.flags & SPRITE_LAST_HIDDEN) ? s.pieceCount - 1 : s.pieceCount;
    const int front_end = (game_mode & kFrontEndModes) != 0;
    // Both passes of a piece follow its load directly, so the texture is loaded once for the two.
    for (int32_t i = 0; i < count; i++) {
        p = load_piece(p, s, i);
        if (draw_flags) {
            // Flag 4 makes this pass a grey of brightness alpha at full opacity; otherwise it is
            // black at half of alpha.
            const uint32_t prim = (draw_flags & 4) ? static_cast<uint32_t>(alpha) << 24 | alpha << 16 | alpha << 8 | 255
                                                   : static_cast<uint32_t>(alpha / 2);
            *p++ = GfxCommand{G_SETPRIMCOLOR, prim};
            *p++ = GfxCommand{G_RENDERMODE, 0x00504240};
            *p++ = GfxCommand{0xFCFF97FF, 0xFF2DFEFF};
            p = draw_piece(p, s, i, sx, sy, scale, 1);
            // Flags 2 and 4 leave this first pass as the whole drawing.
            if (draw_flags & (2 | 4))
                continue;
        }
        *p++ = GfxCommand{G_SETPRIMCOLOR, 0xFF000000u | shown};
        // The separate render mode needs full alpha, 16-bit texels and a front-end mode; every
        // other case shares the shadow pass's mode.
        const int opaque = shown == 255 && !(s.flags & SPRITE_32BIT) && front_end;
        *p++ = GfxCommand{G_RENDERMODE, opaque ? 0x0F0A7008u : 0x00504240u};
        *p++ = GfxCommand{0xFC15162A, 0xFF2FFFFF};
        p = draw_piece(p, s, i, mx, my, scale, 0);
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

// State for rectangle slots. Perspective correction of textures goes off, as rectangles step
// evenly through the texture; end_sprite_dl turns it on again.
GfxCommand *begin_sprite_dl(GfxCommand *p)
{
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xBB000000, 0};
    *p++ = GfxCommand{0xBA001301, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{G_RENDERMODE, 0x0F0A4000};
    *p++ = GfxCommand{0xBA000C02, 0x00002000};
    return p;
}

// State for quad slots: shading and texturing are switched on for the triangles. The texture
// filter is not set here because draw_sprite chooses it for each quad slot from the scale.
GfxCommand *begin_vertex_sprite_dl(GfxCommand *p)
{
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000204};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{G_RENDERMODE, 0x0F0A4000};
    return p;
}

GfxCommand *end_sprite_dl(GfxCommand *p)
{
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBA001301, 0x00080000};
    return p;
}

GfxCommand *draw_blinking_sprite(GfxCommand *p, uint8_t slot, int32_t x, int32_t y)
{
    // In the hidden phase the list gets no commands at all, not even the begin and end state.
    if (static_cast<int32_t>(replay_read_counter(0, "func_80274B40") % kBlinkPeriod) >= kBlinkShown)
        return p;
    p = begin_sprite_dl(p);
    p = draw_sprite(p, slot, x, y, 255, 1, 1.0f);
    return end_sprite_dl(p);
}

namespace {

// One indicator's slot from its row (texture 0: none).
uint8_t load_indicator(const LevelExtraSprite &row)
{
    if (!row.texture)
        return SPRITE_NONE;
    // The second piece is the texture after the first; a row with one piece leaves that id unused.
    const uint16_t ids[2] = {row.texture, static_cast<uint16_t>(row.texture + 1)};
    return load_sprite_set(ids, nullptr, 1, row.pieces, row.flags, 1.0f);
}

GfxCommand *draw_indicator(GfxCommand *p, uint8_t slot, int32_t x, int32_t y)
{
    // Tested before the blink, so the blink counter is not read when there is no indicator.
    if (slot == SPRITE_NONE)
        return p;
    return draw_blinking_sprite(p, slot, x, y);
}

} // namespace

void load_level_extra_sprite(int32_t level)
{
    // Cleared first so that a level outside the table does not keep the previous level's
    // indicator.
    levelExtraSprite = SPRITE_NONE;
    if (level < 0 || level >= LEVEL_EXTRA_SPRITE_ROWS)
        return;
    levelExtraSprite = load_indicator(levelExtraSprites[level]);
}

GfxCommand *draw_area_indicator(GfxCommand *p, int32_t x, int32_t y)
{
    return draw_indicator(p, levelExtraSprite, x, y);
}

void load_replay_sprites()
{
    // Takes fresh slots on each call, so it belongs after reset_sprites, which would forget them.
    replaySprite = load_indicator(replaySpriteSet);
}

GfxCommand *draw_replay_indicator(GfxCommand *p, int32_t x, int32_t y)
{
    return draw_indicator(p, replaySprite, x, y);
}
