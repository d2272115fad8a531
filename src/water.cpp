/*
 * Lays out a level's water as a grid of vertices once, then moves the heights with two added sine
 * waves and draws the grid as separately culled sub-lists. init_water runs first and fills the
 * shared water state; while that state is inactive, updating and drawing do nothing and the
 * queries answer 0. In a frame, update_water advances the counter and rewrites one parity's
 * heights, then draw_water must get the same parity, because it takes the chunk boxes from those
 * heights. get_water_height evaluates the same waves from the same counter instead of reading the
 * grid.
 */
#include "src/water.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/textures.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

Water water;

namespace {

// The spacing comes from bounds and cell counts: levels 50 and 38 get 40000 / 20 = 2000 units a
// cell, while level 54 gets 106 by 165 after integer division.
constexpr WaterRow kRows[] = {
    {54, 20, 20, 1649, 1759, 3779, 5061, 258, 40, 33, 20.0f, 14.0f, 100.0f, 73.0f, 0, 0,
     {0x0C080000, 0x00104A50}, 1, 1},
    {50, 20, 20, -20000, -20000, 20000, 20000, 10, 17, 24, 20.0f, 14.0f, 100.0f, 73.0f, 0, 0,
     {0x0C080000, 0x00112048}, 0, 0},
    {38, 20, 20, -20000, -20000, 20000, 20000, -10, 17, 24, 20.0f, 14.0f, 100.0f, 73.0f, 0, 0,
     {0x0C080000, 0x00112048}, 0, 0},
};

// Style 0 blends these three in turn.
constexpr uint16_t kBlendTextures[3] = {1610, 1587, 1588};
constexpr uint32_t kBoxAreaBytes = 4800;
constexpr uint32_t kBoxVertices = 8;
constexpr uint32_t kListExtraBytes = 14400; // beyond the pieces' own room, console bytes
// Seven cells need eight vertices a line, which fill slots 0-7, so the second line can start at
// slot 8. A larger piece would make the two lines overlap.
constexpr int32_t kPieceCells = 7;
constexpr int32_t kChunkVertices = 31;       // a chunk closes past this many loaded vertices
// 992 is 31.0 in 10.5 fixed point, the last texel of a 32-texel edge.
constexpr int16_t kTexEdge = 992;
constexpr int16_t kPhaseStep = 15;
// From 0, steps of 15 reach 240; the next, 255, passes this limit and wraps to 0, so one blend
// lasts 17 unpaused updates.
constexpr int16_t kPhaseMax = 254;
constexpr uint32_t kAlpha = 170;
constexpr float kNormalLength = 120.0f;
constexpr uint32_t kSecondSlot = 8;          // line j + 1 loads from vertex slot 8
// A piece's most commands: two loads and two triangles a cell.
constexpr uint32_t kPieceCommands = 2 + 2 * kPieceCells;

// Console bytes of one sub-list area's pieces.
uint32_t piece_list_bytes(const WaterRow &r)
{
    // For 20 by 20 cells: (640 + 32 + 16) * 20 = 13760 bytes, the mask having rounded 20 down to
    // 16.
    return (32u * r.columns + 2u * (r.columns & ~7u) + 16u) * r.rows;
}

uint32_t vertex_count(const WaterRow &r)
{
    return (r.columns + 1u) * (r.rows + 1u);
}

uint8_t *carve(uint8_t *top, uint32_t bytes, const char *what)
{
    // The first test must come first: with top past the end, the difference is negative and would
    // turn into a huge unsigned size. The caller advances top itself.
    if (top > pool_end() || (uint64_t)(pool_end() - top) < bytes)
        port_fatal("level %d: water: no room in the pool for the %s", levelno, what);
    return top;
}

int32_t wave_step(float y, int32_t amplitude, float time, float at, float wavelength)
{
    // The angle is in radians and the result is cut toward zero. On level 50 with counter 0, the
    // first vertex gives 10 + 17 * sin(2000 / 100) = 25.5, so 25; the z wave then starts from that
    // 25 and ends at 43.
    return (int32_t)(y + (float)amplitude * sinf((float)water.counter / time + at / wavelength));
}

GfxCommand tri(uint32_t a, uint32_t b, uint32_t c)
{
    return GfxCommand{0xBF000000, (a * 10) << 16 | (b * 10) << 8 | c * 10};
}

GfxCommand load_vertices(const Vtx *first, uint32_t slot, uint32_t cells)
{
    // The count field holds one less than the vertices loaded: 7 cells at slot 0 give 0x04700080,
    // eight vertices in 128 bytes.
    return GfxCommand{0x04000000 | cells << 20 | slot << 16 | 16 * (cells + 1), gfx_host_address(first)};
}

// A 32 x 32 16-bit texture into texture memory at tmem (64-bit words).
GfxCommand *load_texture_block(GfxCommand *p, const void *texture, uint32_t tmem)
{
    *p++ = GfxCommand{0xFD100000, gfx_host_address(texture)};
    *p++ = GfxCommand{0xF5100000 | tmem, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x073FF100};
    return p;
}

GfxCommand *state_blended(GfxCommand *p, const WaterRow &r)
{
    *p++ = GfxCommand{0xBA001402, 0x00100000};
    *p++ = GfxCommand{0xB900031D, r.renderMode[0] | r.renderMode[1]};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, r.zBuffered ? 0x2205u : 0x2204u};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFC277FFF, 0x1FFCFE3B};
    *p++ = GfxCommand{0xBA001001, 0};
    p = load_texture_block(p, water.textures[water.index], 0);
    *p++ = GfxCommand{0xE8000000, 0};
    // 32 x 32 texels of 2 bytes fill 256 words, so the second texture starts at word 0x100, right
    // behind the first. When the phase wraps, index moves on and this texture becomes the first
    // one.
    p = load_texture_block(p, water.textures[(water.index + 1) % 3], 0x100);
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5101000, 0x00094250};
    *p++ = GfxCommand{0xF5101100, 0x01094250};
    *p++ = GfxCommand{0xF2002002, 0x0007E07E};
    *p++ = GfxCommand{0xF2002002, 0x0107E07E};
    *p++ = GfxCommand{0xFA000000 | (uint32_t)water.phase, kAlpha};
    return p;
}

// Serves styles other than 0: one texture and a constant alpha, with the normals that draw_water
// stores in the vertices for these styles.
GfxCommand *state_lit(GfxCommand *p)
{
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504A50};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00062205};
    *p++ = GfxCommand{0xBB000001, 0x07C007C0};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFCF67B};
    *p++ = GfxCommand{0xFA000000, kAlpha};
    p = load_texture_block(p, water.textures[0], 0);
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5101000, 0x00094250};
    *p++ = GfxCommand{0xF2002002, 0x0007E07E};
    return p;
}

// The normal (length 120) of triangle a, b, c into its three vertices.
void store_normal(Vtx *a, Vtx *b, Vtx *c)
{
    const float ux = (float)(b->x - a->x), uy = (float)(b->y - a->y), uz = (float)(b->z - a->z);
    const float vx = (float)(c->x - a->x), vy = (float)(c->y - a->y), vz = (float)(c->z - a->z);
    float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float length = sqrtf(nx * nx + ny * ny + nz * nz);
    // A triangle without area has no direction; its zero normal is stored as it is, avoiding a
    // division by zero.
    if (length > 0.0f) {
        nx = nx / length * kNormalLength;
        ny = ny / length * kNormalLength;
        nz = nz / length * kNormalLength;
    }
    for (Vtx *v : {a, b, c}) {
        // Length 120 keeps each component inside int8_t. The cast goes through int8_t because
        // converting a negative float straight to an unsigned type is undefined; -120 is stored as
        // 136. Shared vertices keep the normal of the last triangle written.
        v->colour[0] = (uint8_t)(int8_t)nx;
        v->colour[1] = (uint8_t)(int8_t)ny;
        v->colour[2] = (uint8_t)(int8_t)nz;
    }
}

struct ChunkBox {
    int16_t lo[3], hi[3];
    void reset()
    {
        // The reversed extremes make the first added vertex set both ends, so at least one add
        // must precede write.
        for (int a = 0; a < 3; a++) {
            lo[a] = INT16_MAX;
            hi[a] = INT16_MIN;
        }
    }
    void add(const Vtx &v)
    {
        const int16_t c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; a++) {
            lo[a] = c[a] < lo[a] ? c[a] : lo[a];
            hi[a] = c[a] > hi[a] ? c[a] : hi[a];
        }
    }
    void write(Vtx *out) const
    {
        // The bits of k choose the corner: 1 for y, 2 for x, 4 for z, so corner 0 is all lows and
        // corner 7 all highs.
        for (uint32_t k = 0; k < kBoxVertices; k++) {
            out[k] = Vtx{};
            out[k].x = (k & 2) ? hi[0] : lo[0];
            out[k].y = (k & 1) ? hi[1] : lo[1];
            out[k].z = (k & 4) ? hi[2] : lo[2];
        }
    }
};

} // namespace

void init_water(int32_t level)
{
    // Clears the previous level's pointers and row, so a level without a row stays inactive.
    water = Water{};
    for (const WaterRow &r : kRows)
        if (r.level == level)
            water.row = &r;
    if (!water.row)
        return;
    const WaterRow &r = *water.row;
    uint8_t *top = pool_top();
    // One alignment is enough for the grids and boxes, since their sizes are multiples of 16.
    align_pointer(&top, 16);
    const uint32_t grid_bytes = vertex_count(r) * sizeof(Vtx);
    for (Vtx *&grid : water.grid) {
        grid = reinterpret_cast<Vtx *>(carve(top, grid_bytes, "grid"));
        top += grid_bytes;
    }
    for (Vtx *&boxes : water.boxes) {
        boxes = reinterpret_cast<Vtx *>(carve(top, kBoxAreaBytes, "chunk boxes"));
        top += kBoxAreaBytes;
    }
    // 4800 / (8 * 16) gives room for 37 chunks; draw_water stops opening chunks at that number.
    water.boxRoom = kBoxAreaBytes / (kBoxVertices * sizeof(Vtx));
    pool_set_top(top);
    // The sub-lists hold 16-byte commands: twice the console's bytes.
    const uint32_t list_bytes = 2 * (piece_list_bytes(r) + kListExtraBytes);
    water.listRoom = list_bytes / sizeof(GfxCommand);
    for (GfxCommand *&list : water.lists) {
        list = reinterpret_cast<GfxCommand *>(carve(top, list_bytes, "chunk lists"));
        // The next list starts where pool_set_gfx_top says, not at a sum worked out here.
        top = pool_set_gfx_top(top + list_bytes);
    }
    if (r.style == 0)
        for (int k = 0; k < 3; k++)
            water.textures[k] = get_texture(kBlendTextures[k], nullptr);
    else
        water.textures[0] = water.textures[1] = water.textures[2] = get_texture((uint32_t)r.texture, nullptr);
    water.cellWidth = (r.x1 - r.x0) / r.columns;
    water.cellDepth = (r.z1 - r.z0) / r.rows;
    for (Vtx *grid : water.grid) {
        for (int32_t j = 0; j <= r.rows; j++) {
            for (int32_t i = 0; i <= r.columns; i++) {
                Vtx &v = grid[i + j * (r.columns + 1)];
                v = Vtx{};
                v.x = (int16_t)(r.x0 + i * water.cellWidth);
                v.z = (int16_t)(r.z0 + j * water.cellDepth);
                // Alternating 0 and 992 mirrors the texture from cell to cell, so neighbours share
                // edge coordinates and need no duplicate vertices. s follows z and t follows x.
                v.s = (j & 1) ? kTexEdge : 0;
                v.t = (i & 1) ? kTexEdge : 0;
            }
        }
    }
    // Set last, once every buffer and texture the other functions use is in place.
    water.active = 1;
}

void update_water(int32_t parity)
{
    if (!water.active)
        return;
    const WaterRow &r = *water.row;
    if (!paused) {
        water.counter++;
        water.phase = (int16_t)(water.phase + kPhaseStep);
        if (water.phase > kPhaseMax) {
            water.phase = 0;
            water.index = (uint8_t)((water.index + 1) % 3);
        }
    }
    // Heights are rewritten even while paused: the two parities' grids come from different counter
    // values, and would otherwise alternate between two waves. Only y changes; the rest stays from
    // init_water.
    Vtx *grid = water.grid[parity & 1];
    for (int32_t j = 0; j <= r.rows; j++) {
        for (int32_t i = 0; i <= r.columns; i++) {
            int32_t y = wave_step((float)r.base, r.amplitudeX, r.timeX, (float)(water.cellWidth * (i + 1)),
                                  r.wavelengthX);
            y = wave_step((float)y, r.amplitudeZ, r.timeZ, (float)(water.cellDepth * (j + 1)), r.wavelengthZ);
            grid[i + j * (r.columns + 1)].y = (int16_t)y;
        }
    }
}

int32_t get_water_height(int32_t x, int32_t z, int16_t *out_y)
{
    if (!water.active) {
        *out_y = 0;
        return 0;
    }
    const WaterRow &r = *water.row;
    if (x < r.x0 || x > r.x1 || z < r.z0 || z > r.z1) {
        *out_y = r.base;
        return 0;
    }
    const float w = (float)(r.x1 - r.x0) / (float)r.columns;
    const float d = (float)(r.z1 - r.z0) / (float)r.rows;
    // The added cell matches the i + 1 in update_water, so on a 2000-unit grid a vertex position
    // gives the vertex's own height. Between vertices the result follows the sine, not the flat
    // triangle drawn.
    int32_t y = wave_step((float)r.base, r.amplitudeX, r.timeX, ((float)(x - r.x0) / w + 1.0f) * w, r.wavelengthX);
    y = wave_step((float)y, r.amplitudeZ, r.timeZ, ((float)(z - r.z0) / d + 1.0f) * d, r.wavelengthZ);
    *out_y = (int16_t)y;
    return 1;
}

GfxCommand *draw_water(GfxCommand *list, int32_t parity, int32_t pass)
{
    if (!water.active || water.row->drawPass != pass)
        return list;
    const WaterRow &r = *water.row;
    GfxCommand *p = list;
    *p++ = GfxCommand{0xE7000000, 0};
    p = r.style == 0 ? state_blended(p, r) : state_lit(p);

    const int32_t stride = r.columns + 1;
    Vtx *grid = water.grid[parity & 1];
    Vtx *boxes = water.boxes[parity & 1];
    GfxCommand *q = water.lists[parity & 1];
    GfxCommand *const end = q + water.listRoom;
    uint32_t chunks = 0;
    int32_t loaded = 0;
    ChunkBox box;
    Vtx *chunk_box = nullptr;
    bool full = false;
    for (int32_t j = 0; j < r.rows && !full; j++) {
        for (int32_t c0 = 0; c0 < r.columns; c0 += kPieceCells) {
            // Twenty columns split into pieces of 7, 7 and 6 cells.
            const uint32_t n = (uint32_t)(r.columns - c0 < kPieceCells ? r.columns - c0 : kPieceCells);
            // A chunk may run on into the next row, so it opens when none is open, not at each
            // row's start. The main list calls the sub-list before its contents are written, which
            // works because its address is already known.
            if (!chunk_box) {
                // A chunk needs its box, cull, one piece and its end.
                if (chunks == water.boxRoom || end - q < (ptrdiff_t)(2 + kPieceCommands + 1)) {
                    // Reached only between chunks, so the sub-lists already called are complete;
                    // the remaining cells are left undrawn.
                    full = true;
                    break;
                }
                chunk_box = boxes + kBoxVertices * chunks++;
                box.reset();
                loaded = 0;
                *p++ = GfxCommand{0x06000000, gfx_host_address(q)};
                *q++ = GfxCommand{0x04700080, gfx_host_address(chunk_box)};
                *q++ = GfxCommand{0xBE000000, 320};
            }
            Vtx *line0 = grid + c0 + j * stride;
            Vtx *line1 = line0 + stride;
            *q++ = load_vertices(line0, 0, n);
            *q++ = load_vertices(line1, kSecondSlot, n);
            for (uint32_t c = 0; c < n; c++) {
                *q++ = tri(c + 1, c, c + kSecondSlot);
                *q++ = tri(c + kSecondSlot, c + kSecondSlot + 1, c + 1);
                if (r.style != 0) {
                    store_normal(line0 + c + 1, line0 + c, line1 + c);
                    store_normal(line1 + c, line1 + c + 1, line0 + c + 1);
                }
            }
            for (uint32_t k = 0; k <= n; k++) {
                box.add(line0[k]);
                box.add(line1[k]);
            }
            loaded += 2 * (int32_t)(n + 1);
            const bool last = j == r.rows - 1 && c0 + (int32_t)n == r.columns;
            const bool no_room = end - q < (ptrdiff_t)(kPieceCommands + 1);
            // The limit is tested after a piece, so it can be passed: pieces load 16, 16 and 14
            // vertices, and a chunk may close at 32 or 46. A 20 by 20 grid makes 21 chunks.
            // Closing while fewer than 17 commands remain keeps a place for the end command, and
            // the last piece closes whatever is open.
            if (loaded > kChunkVertices || last || no_room) {
                // The box's address went into the sub-list at opening, but its corners are known
                // only now.
                box.write(chunk_box);
                *q++ = GfxCommand{0xB8000000, 0};
                chunk_box = nullptr;
            }
        }
    }
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

int32_t water_draws_late()
{
    // active is tested first because row is null without water.
    return water.active && water.row->drawPass == 1;
}
