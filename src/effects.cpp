// Sprite effects (see effects.h).
#include "src/effects.h"

#include "port/host/pool.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/chase_camera.h"
#include "src/debug_print.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/model_points.h"
#include "src/texture_lists.h"
#include "src/textures.h"
#include "src/vtx.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// A run of texture ids first..last, each id repeated times times.
struct IdRun {
    // last is included. Runs are laid end to end, so their order is the order of play: {876, 878,
    // 5} gives 876 five times, then 877, then 878.
    uint16_t first, last, times;
};

template <const auto &Runs> constexpr size_t run_length()
{
    size_t n = 0;
    for (const IdRun &r : Runs)
        n += (size_t)(r.last - r.first + 1) * r.times;
    return n;
}

template <const auto &Runs> constexpr auto expand_runs()
{
    std::array<uint16_t, run_length<Runs>()> out{};
    size_t k = 0;
    for (const IdRun &r : Runs)
        for (uint32_t id = r.first; id <= r.last; id++)
            for (uint16_t t = 0; t < r.times; t++)
                out[k++] = (uint16_t)id;
    return out;
}

constexpr IdRun kIds0[] = {{17, 116, 1}, {1800, 1800, 1}, {2047, 2061, 1}};
constexpr IdRun kIds1[] = {{118, 357, 1}};
constexpr IdRun kIds2[] = {{359, 403, 1}};
constexpr IdRun kIds3[] = {{405, 604, 1}};
constexpr IdRun kIds4[] = {{829, 875, 1}};
constexpr IdRun kIds5[] = {{876, 878, 5}};
constexpr IdRun kIds6[] = {{885, 908, 1}, {1447, 1452, 1}};
constexpr IdRun kIds7[] = {{909, 969, 1}};
constexpr IdRun kIds8[] = {{1354, 1361, 1}, {1365, 1365, 1}};
constexpr IdRun kIds16[] = {{1963, 1972, 1}};
constexpr IdRun kIds17[] = {{1575, 1581, 1}};
constexpr IdRun kIds18[] = {{2063, 2074, 1}};
constexpr IdRun kIds19[] = {{1367, 1372, 1}};
constexpr IdRun kIds20[] = {{2110, 2119, 1}};
// Plays 2534 to 2537 and then steps back through 2536 and 2535.
constexpr IdRun kIds21[] = {{2534, 2537, 1}, {2536, 2536, 1}, {2535, 2535, 1}};
constexpr IdRun kIds22[] = {
    {1400, 1405, 1}, {1424, 1433, 1}, {1435, 1446, 1}, {1453, 1467, 1}, {1469, 1481, 1}, {1485, 1487, 1},
    {1582, 1586, 1}, {1611, 1611, 1}, {1646, 1647, 1}, {1655, 1655, 1}, {1670, 1680, 1}, {1705, 1731, 1},
    {1741, 1741, 1}, {1745, 1745, 1}, {1748, 1748, 1}, {1754, 1754, 1}, {1757, 1762, 1}, {1764, 1765, 1},
    {1767, 1777, 1}};
constexpr IdRun kIds23[] = {
    {1780, 1781, 1}, {1790, 1790, 1}, {1792, 1794, 1}, {1796, 1796, 1}, {1803, 1808, 1}, {1812, 1813, 1},
    {1816, 1821, 1}, {1858, 1870, 1}, {1872, 1873, 1}, {1897, 1899, 1}, {1912, 1924, 1}, {1926, 1926, 1},
    {1929, 1931, 1}, {1960, 1960, 1}, {1975, 1976, 1}, {2029, 2030, 1}, {2044, 2044, 1}, {2083, 2089, 1},
    {2102, 2108, 1}, {2124, 2124, 1}, {2126, 2126, 1}, {2128, 2145, 1}, {2147, 2147, 1}, {2149, 2152, 1},
    {2154, 2155, 1}, {2158, 2158, 1}, {2163, 2163, 1}, {2167, 2167, 1}, {2169, 2178, 1}, {2180, 2190, 1},
    {2202, 2202, 1}, {2263, 2263, 1}, {2306, 2306, 1}, {2308, 2309, 1}, {2323, 2324, 1}, {2337, 2341, 1},
    {2386, 2395, 1}, {2429, 2429, 1}, {2431, 2431, 1}, {2511, 2516, 1}, {2538, 2541, 1}, {2547, 2552, 1},
    {2565, 2567, 1}, {2571, 2583, 1}, {2585, 2586, 1}, {2595, 2596, 1}, {2628, 2631, 1}, {2699, 2701, 1},
    {2716, 2725, 1}};
constexpr IdRun kIds24[] = {{2727, 2822, 1}};
constexpr IdRun kIds25[] = {{2374, 2385, 1}, {2823, 3026, 1}};
constexpr IdRun kIds26[] = {{606, 709, 1}};
constexpr IdRun kIds27[] = {{3237, 3392, 1}};

constexpr auto kFrames0 = expand_runs<kIds0>();
constexpr auto kFrames1 = expand_runs<kIds1>();
constexpr auto kFrames2 = expand_runs<kIds2>();
constexpr auto kFrames3 = expand_runs<kIds3>();
constexpr auto kFrames4 = expand_runs<kIds4>();
constexpr auto kFrames5 = expand_runs<kIds5>();
constexpr auto kFrames6 = expand_runs<kIds6>();
constexpr auto kFrames7 = expand_runs<kIds7>();
constexpr auto kFrames8 = expand_runs<kIds8>();
constexpr auto kFrames16 = expand_runs<kIds16>();
constexpr auto kFrames17 = expand_runs<kIds17>();
constexpr auto kFrames18 = expand_runs<kIds18>();
constexpr auto kFrames19 = expand_runs<kIds19>();
constexpr auto kFrames20 = expand_runs<kIds20>();
constexpr auto kFrames21 = expand_runs<kIds21>();
constexpr auto kFrames22 = expand_runs<kIds22>();
constexpr auto kFrames23 = expand_runs<kIds23>();
constexpr auto kFrames24 = expand_runs<kIds24>();
constexpr auto kFrames25 = expand_runs<kIds25>();
constexpr auto kFrames26 = expand_runs<kIds26>();
constexpr auto kFrames27 = expand_runs<kIds27>();

constexpr uint16_t K32 = 3, K16 = 2, KIA8 = 0x301;
constexpr int16_t NONE = -1;

#define EFFECT_ROW(palette, c, r, kind, w, h, n, ids) \
    EffectDescriptor { palette, c, r, kind, {255, 255, 255, 255}, w, h, n, ids.data() }

// Rows may share an id list and differ in palette: rows 1 and 9 to 14 play kFrames1, rows 3 and 15
// play kFrames3. A frame takes columns x rows consecutive ids from the list, so row 0 with 2 x 2
// tiles and 29 frames needs 116. The rows point into the arrays above, which live as long as the
// program.
const EffectDescriptor kRows[EFFECT_TABLE_ROWS] = {
    EFFECT_ROW(0, 2, 2, K32, 32, 32, 29, kFrames0),
    EFFECT_ROW(117, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(358, 3, 1, K16, 32, 64, 15, kFrames2),
    EFFECT_ROW(404, 2, 2, K32, 32, 32, 50, kFrames3),
    EFFECT_ROW(NONE, 1, 1, KIA8, 64, 64, 47, kFrames4),
    EFFECT_ROW(NONE, 1, 1, KIA8, 32, 32, 15, kFrames5),
    EFFECT_ROW(884, 1, 1, K32, 32, 32, 30, kFrames6),
    EFFECT_ROW(NONE, 1, 1, KIA8, 64, 64, 61, kFrames7),
    EFFECT_ROW(1353, 1, 1, K32, 32, 32, 9, kFrames8),
    EFFECT_ROW(1643, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(1644, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(1645, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(1855, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(1856, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(1857, 2, 2, K32, 32, 32, 60, kFrames1),
    EFFECT_ROW(1823, 2, 2, K32, 32, 32, 50, kFrames3),
    EFFECT_ROW(1962, 1, 1, K32, 32, 32, 10, kFrames16),
    EFFECT_ROW(1574, 1, 1, K32, 32, 32, 7, kFrames17),
    EFFECT_ROW(2062, 1, 1, K32, 32, 32, 12, kFrames18),
    EFFECT_ROW(1366, 1, 1, K32, 32, 32, 6, kFrames19),
    EFFECT_ROW(2109, 1, 1, K32, 16, 16, 10, kFrames20),
    EFFECT_ROW(2533, 1, 1, K32, 32, 32, 6, kFrames21),
    EFFECT_ROW(1399, 3, 1, K16, 32, 64, 43, kFrames22),
    EFFECT_ROW(1779, 2, 2, K32, 32, 32, 51, kFrames23),
    EFFECT_ROW(2726, 2, 2, K32, 32, 32, 24, kFrames24),
    EFFECT_ROW(2373, 2, 2, K32, 32, 32, 54, kFrames25),
    EFFECT_ROW(605, 2, 2, K32, 32, 32, 26, kFrames26),
    EFFECT_ROW(3236, 2, 2, K32, 32, 32, 39, kFrames27),
};
#undef EFFECT_ROW

// Every row's ids cover its frames and tiles; a cacheable row has one tile.
constexpr bool rows_whole()
{
    // These three tables repeat kRows by hand, in its order, because a const object of class type
    // that is not constexpr cannot be read in a constant expression; a changed row has to be
    // changed here too. Row 22, for example, needs 43 x 3 = 129 ids.
    const size_t sizes[EFFECT_TABLE_ROWS] = {
        kFrames0.size(),  kFrames1.size(),  kFrames2.size(),  kFrames3.size(),  kFrames4.size(),  kFrames5.size(),
        kFrames6.size(),  kFrames7.size(),  kFrames8.size(),  kFrames1.size(),  kFrames1.size(),  kFrames1.size(),
        kFrames1.size(),  kFrames1.size(),  kFrames1.size(),  kFrames3.size(),  kFrames16.size(), kFrames17.size(),
        kFrames18.size(), kFrames19.size(), kFrames20.size(), kFrames21.size(), kFrames22.size(), kFrames23.size(),
        kFrames24.size(), kFrames25.size(), kFrames26.size(), kFrames27.size()};
    const uint16_t frames[EFFECT_TABLE_ROWS] = {29, 60, 15, 50, 47, 15, 30, 61, 9,  60, 60, 60, 60, 60,
                                                60, 50, 10, 7,  12, 6,  10, 6,  43, 51, 24, 54, 26, 39};
    const uint8_t tiles[EFFECT_TABLE_ROWS] = {4, 4, 3, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4, 4,
                                              4, 4, 1, 1, 1, 1, 1, 1, 3, 4, 4, 4, 4, 4};
    for (int i = 0; i < EFFECT_TABLE_ROWS; i++)
        if (sizes[i] != (size_t)frames[i] * tiles[i])
            return false;
    return true;
}
static_assert(rows_whole(), "every effect row lists frames x tiles texture ids");

// A cache entry is found by row and frame alone, so a row of several tiles would mix its tiles up.
constexpr int kCachedRows[EFFECT_CACHED_ROWS] = {5, 6, 8, 16, 18, 19, 20, 21};

constexpr uint32_t kCacheLimit = 1911040;
// Levels with this bit of levelKind get 61440 bytes less.
constexpr uint32_t kCacheLimitKind32 = 1849600;
constexpr uint32_t kKind32 = 0x20;
// Counted in draw_effects calls: the call that uses an entry leaves it at age 1, so it is given up
// in the 60th call in a row without use.
constexpr uint16_t kCacheMaxAge = 60;
constexpr int kTileCommands = 14;  // the most load_texture_dl writes for one tile
constexpr int kHeadCommands = 5;   // begin_textured_dl
constexpr GfxCommand kPop = {0xBD000000, 0};
constexpr GfxCommand kEnd = {0xB8000000, 0};
constexpr uint32_t kPushMatrix = 0x01040040;

// What one frame's lists point at: texture blocks, matrices and quads, with the two command lists
// themselves. There is one set for each frame parity, so building a frame leaves the memory of the
// one before untouched. Quads allow four tiles a slot, the largest tile count in the table.
struct EffectFrame {
    alignas(16) uint8_t blocks[EFFECT_BLOCKS][EFFECT_BLOCK_BYTES];
    Mtx matrices[EFFECT_SLOTS];
    Vtx quads[EFFECT_SLOTS * 4][4];
    GfxCommand lists[2][EFFECT_LIST_COMMANDS];
};
EffectFrame effectFrames[2];
// One palette a slot for both parities, loaded at spawn and left in place while the effect plays.
alignas(16) uint8_t effectPalettes[EFFECT_SLOTS][EFFECT_PALETTE_BYTES];

// Returns the position plus one, since key 0 marks a free cache entry; 0 here means the row is not
// cached. Descriptors are compared by address, so a copy of a row would not match.
int32_t cached_key(const EffectDescriptor *d)
{
    for (int i = 0; i < EFFECT_CACHED_ROWS; i++)
        if (cachedEffectList[i] == d)
            return i + 1;
    return 0;
}

// The cached texture of (key, frame), or a newly taken entry to fill; null
// when neither.
uint8_t *cached_texture(int32_t key, uint8_t frame, uint32_t id, uint8_t *palette)
{
    for (EffectCacheEntry *e = effects.cache; e < effects.cacheEnd; e++) {
        if (e->key == key && e->frame == frame) {
            e->age = 0;
            return e->texture;
        }
    }
    if (effects.cacheFree == 0)
        return nullptr;
    for (EffectCacheEntry *e = effects.cache; e < effects.cacheEnd; e++) {
        if (e->key == 0) {
            e->key = key;
            e->frame = frame;
            e->age = 0;
            effects.cacheFree--;
            // The load is queued here once; later draws of the same row and frame reuse the
            // picture until the entry expires.
            queue_texture_load(id, e->texture, palette);
            return e->texture;
        }
    }
    return nullptr;
}

// Turns the flat quad toward the camera: the steps are gathered in m as scale, pitch, yaw and then
// translation. Translating last keeps the position out of the scaling and the rotations.
void build_matrix(const EffectSlot *s, int32_t x, int32_t y, int32_t z, Mtx *out)
{
    Mtx16 m, step;
    mtx_scale(s->scale, s->scale, s->scale, &m);
    mtx_rotate_x(effect_pitch(chaseCamera.smoothedEye[0], chaseCamera.smoothedEye[1], chaseCamera.smoothedEye[2],
                              x, y, z),
                 &step);
    mtx_multiply(&step, &m);
    mtx_rotate_y((uint16_t)chaseCamera.skyYaw, &step);
    mtx_multiply(&step, &m);
    // x, y and z are whole units; 2048 puts back the scale of 11 fraction bits that draw_effects
    // shifted off.
    mtx_translate(x * 2048, y * 2048, z * 2048, &step);
    mtx_multiply(&step, &m);
    to_n64_matrix(&m);
    game::memcpy(out, &m, sizeof *out);
}

void fill_quad(Vtx *q, const EffectDescriptor *d, int32_t r, int32_t c)
{
    const int32_t w = d->width, h = d->height;
    // The tiles are centred on the origin and run toward -x: with two columns of 32, column 0
    // spans 32 to 0 and column 1 spans 0 to -32.
    const int32_t x = (int32_t)((uint32_t)(d->columns * w) / 2) - c * w;
    const int32_t y = -(d->rows * h / 2) + r * h;
    // Texture coordinates count 32 to a texel, so a 32-wide tile ends at 1024.
    const int32_t corners[4][4] = {{x, y, 0, 0}, {x - w, y, 32 * w, 0}, {x, y + h, 0, 32 * h},
                                   {x - w, y + h, 32 * w, 32 * h}};
    for (int k = 0; k < 4; k++) {
        q[k] = Vtx{(int16_t)corners[k][0], (int16_t)corners[k][1], 0, 0, (int16_t)corners[k][2],
                   (int16_t)corners[k][3], {d->colour[0], d->colour[1], d->colour[2], d->colour[3]}};
    }
}

// The effect's tiles after its matrix; returns the list's new cursor.
GfxCommand *draw_tiles(GfxCommand *p, EffectSlot *s, int32_t slot, int32_t parity, int32_t *quad)
{
    const EffectDescriptor *d = s->descriptor;
    EffectFrame &f = effectFrames[parity];
    const int32_t tiles = d->columns * d->rows;
    const int32_t key = cached_key(d);
    for (int32_t k = 0; k < tiles; k++) {
        // Tile 2 of frame 3 in a four-tile row is entry 3 * 4 + 2 = 14.
        const uint32_t id = d->ids[s->frame * tiles + k];
        uint8_t *texture = key ? cached_texture(key, s->frame, id, effectPalettes[slot]) : nullptr;
        // Uncached rows and a full cache end up here: the picture is loaded again each frame into
        // the block claimed at spawn, in this parity's memory.
        if (!texture) {
            texture = f.blocks[s->blocks[k]];
            queue_texture_load(id, texture, effectPalettes[slot]);
        }
        Vtx *q = f.quads[(*quad)++];
        fill_quad(q, d, k / d->columns, k % d->columns);
        p = load_texture_dl(p, q, texture, d->kind, d->width, d->height, s->depthTested);
    }
    return p;
}

void end_effect(EffectSlot *s)
{
    const int32_t tiles = s->descriptor->columns * s->descriptor->rows;
    for (int32_t k = 0; k < tiles; k++)
        effects.blockFlags[s->blocks[k]] = 0;
    s->active = 0;
}

} // namespace

const EffectDescriptor *const effectTable[EFFECT_TABLE_ROWS + 1] = {
    &kRows[0],  &kRows[1],  &kRows[2],  &kRows[3],  &kRows[4],  &kRows[5],  &kRows[6],  &kRows[7],
    &kRows[8],  &kRows[9],  &kRows[10], &kRows[11], &kRows[12], &kRows[13], &kRows[14], &kRows[15],
    &kRows[16], &kRows[17], &kRows[18], &kRows[19], &kRows[20], &kRows[21], &kRows[22], &kRows[23],
    &kRows[24], &kRows[25], &kRows[26], &kRows[27], nullptr};
const EffectDescriptor *const cachedEffectList[EFFECT_CACHED_ROWS + 1] = {
    &kRows[kCachedRows[0]], &kRows[kCachedRows[1]], &kRows[kCachedRows[2]], &kRows[kCachedRows[3]],
    &kRows[kCachedRows[4]], &kRows[kCachedRows[5]], &kRows[kCachedRows[6]], &kRows[kCachedRows[7]], nullptr};

// The slots, block flags and texture cache shared by the functions below. spawn_effect claims a
// slot and one block a tile; draw_effects moves, draws and steps each active slot once a call and
// releases it after its last frame. Between reset_effect_caches and init_effect_caches the cache
// range is empty, so cacheable rows draw from their blocks too.
Effects effects;

const EffectDescriptor *effect_table_row(int32_t row)
{
    return row >= 0 && row < EFFECT_TABLE_ROWS ? effectTable[row] : nullptr;
}

int32_t effect_row_of(const EffectDescriptor *descriptor)
{
    for (int32_t row = 0; row < EFFECT_TABLE_ROWS; row++)
        if (effectTable[row] == descriptor)
            return row;
    return -1;
}

// Mode 1 ties the effect to a model point: a and b name it, and a c other than 0 uses it just as
// the starting place. In other modes a, b and c are the position with 11 fraction bits. Nothing is
// claimed until a slot, enough blocks and the point have been found, so a return of 0 leaves the
// state as it was.
int32_t spawn_effect(const EffectDescriptor *descriptor, int32_t scale, int32_t mode, int32_t a, int32_t b,
                     int32_t c, int32_t vx, int32_t vy, int32_t vz, int32_t ax, int32_t ay, int32_t az,
                     int32_t floor, uint8_t depth_tested, uint8_t late_list)
{
    if (!descriptor)
        return 0;
    int32_t slot = 0;
    while (slot < EFFECT_SLOTS && effects.slots[slot].active)
        slot++;
    if (slot == EFFECT_SLOTS)
        return 0;
    EffectSlot *s = &effects.slots[slot];
    const int32_t tiles = descriptor->columns * descriptor->rows;
    uint8_t chosen[4];
    int32_t found = 0;
    for (int32_t block = 0; block < EFFECT_BLOCKS && found < tiles; block++)
        if (!effects.blockFlags[block])
            chosen[found++] = (uint8_t)block;
    if (found < tiles)
        return 0;
    const ModelPointRecord *point = nullptr;
    if (mode == 1) {
        point = get_collision_point(a, b);
        if (!point)
            return 0;
    }
    for (int32_t k = 0; k < tiles; k++) {
        effects.blockFlags[chosen[k]] = 1;
        s->blocks[k] = chosen[k];
    }
    s->lateList = late_list;
    s->descriptor = descriptor;
    s->scale = scale;
    s->mode = (uint8_t)mode;
    s->frame = 0;
    s->active = 1;
    s->depthTested = depth_tested;
    s->age = 0;
    if (mode != 1) {
        s->x = a;
        s->y = b;
        s->z = c;
        s->vx = vx;
        s->vy = vy;
        s->vz = vz;
        s->ax = ax;
        s->ay = ay;
        s->az = az;
        s->floor = floor;
    } else if (c != 0) {
        // Set down at the point's present place: with mode 0 and no velocity or acceleration,
        // move_free_effect leaves it there.
        s->x = point->x * 2048;
        s->y = point->y * 2048;
        s->z = point->z * 2048;
        s->vx = s->vy = s->vz = s->ax = s->ay = s->az = 0;
        s->floor = EFFECT_FIXED_FLOOR;
        s->mode = 0;
    } else {
        // Kept so that draw_effects can look the point up again each frame. Mode 1 does not read
        // velocity, acceleration or floor, which stay as the slot's last user left them.
        s->owner = (uint8_t)a;
        s->point = (uint8_t)b;
        s->x = point->x * 2048;
        s->y = point->y * 2048;
        s->z = point->z * 2048;
    }
    if (descriptor->palette != -1)
        start_texture_dma((uint32_t)descriptor->palette, effectPalettes[slot], EFFECT_PALETTE_COPY);
    return 1;
}

void end_all_effects()
{
    // Jumps to the last frame instead of freeing the slots: the next draw_effects handles that
    // frame and releases slot and blocks in its usual way.
    for (EffectSlot &s : effects.slots)
        if (s.active)
            s.frame = (uint8_t)(s.descriptor->frames - 1);
}

int32_t count_active_effects()
{
    int32_t n = 0;
    for (const EffectSlot &s : effects.slots)
        n += s.active != 0;
    return n;
}

void reset_effect_caches()
{
    effects = {};
    game::bzero(effectPalettes, sizeof effectPalettes);
    // An end command at the front makes lists that have not been built yet valid to run.
    for (EffectFrame &f : effectFrames)
        for (auto &list : f.lists)
            list[0] = kEnd;
}

void init_effect_caches()
{
    const int64_t limit = (levelKind & kKind32) ? kCacheLimitKind32 : kCacheLimit;
    // Signed 64-bit, since the pool may already hold more than the limit; the cache then gets no
    // entries.
    const int64_t room = limit - (int64_t)(pool_n64_top() - pool_start());
    uint8_t *start = pool_top();
    align_pointer(&start, 16);
    int64_t entries = room > 0 ? room / (int64_t)sizeof(EffectCacheEntry) : 0;
    const int64_t fits = start < pool_end() ? (pool_end() - start) / (int64_t)sizeof(EffectCacheEntry) : 0;
    if (entries > fits)
        entries = fits;
    effects.cache = reinterpret_cast<EffectCacheEntry *>(start);
    effects.cacheEnd = effects.cache + entries;
    pool_set_effects_top(reinterpret_cast<uint8_t *>(effects.cacheEnd));
    for (EffectCacheEntry *e = effects.cache; e < effects.cacheEnd; e++)
        e->key = 0;
    effects.cacheFree = (uint16_t)entries;
    debug_print("Num texture caches=");
    debug_print("%d\n", (int)entries);
}

void move_free_effect(EffectSlot *s)
{
    // Velocity is kept at its starting value and the acceleration is multiplied by age, so step t
    // moves by v + a * t.
    int32_t t = s->age;
    if (s->floor < s->y) {
        s->y += s->ay * t + s->vy;
    } else {
        // At or below the floor the fall is turned into a rise with three quarters of its speed:
        // -400 becomes 300. Age starts over with it, so the new vy is a starting value again; x
        // and z lose their built-up acceleration as well.
        int32_t v = std::abs(s->ay * t + s->vy);
        v -= v >> 2;
        s->vy = v;
        s->y += v;
        t = 0;
    }
    // The byte would wrap at 256, far beyond the 61 frames of the longest row.
    s->age = (uint8_t)(t + 1);
    s->x += s->ax * t + s->vx;
    s->z += s->az * t + s->vz;
}

uint16_t effect_pitch(int32_t cx, int32_t cy, int32_t cz, int32_t x, int32_t y, int32_t z)
{
    // The camera's coordinates are taken unsigned (the levels lie at
    // non-negative coordinates).
    const int32_t camera_x = (int32_t)((uint32_t)cx >> 11), camera_y = (int32_t)((uint32_t)cy >> 11),
                  camera_z = (int32_t)((uint32_t)cz >> 11);
    int64_t d = distance3(camera_x, camera_y, camera_z, x, y, z);
    if (d == 0)
        d = 1;
    // The height difference over the distance, scaled by 65536: 50 over 100 gives 32768.
    const int64_t q = ((int64_t)(camera_y - y) << 27) / (d << 11);
    const int64_t magnitude = q < 0 ? -q : q;
    const uint16_t e = (uint16_t)(asin_fraction((uint32_t)magnitude) >> 4);
    // A camera level with or above the effect gets the angle on the other side of 0, as 4095 - e.
    return q < 0 ? e : (uint16_t)(4095 - e);
}

void draw_effects()
{
    const int32_t parity = frameParity & 1;
    EffectFrame &f = effectFrames[parity];
    GfxCommand *cursor[2] = {begin_textured_dl(f.lists[0]), begin_textured_dl(f.lists[1])};
    int32_t matrix = 0, quad = 0;
    for (int32_t slot = 0; slot < EFFECT_SLOTS; slot++) {
        EffectSlot *s = &effects.slots[slot];
        if (!s->active)
            continue;
        const int32_t which = s->lateList ? 1 : 0;
        if (s->mode == 1) {
            const ModelPointRecord *point = get_collision_point(s->owner, s->point);
            // Without a point the effect stays at its last place.
            if (point) {
                s->x = point->x * 2048;
                s->y = point->y * 2048;
                s->z = point->z * 2048;
            }
        } else {
            move_free_effect(s);
        }
        const int32_t tiles = s->descriptor->columns * s->descriptor->rows;
        GfxCommand *&p = cursor[which];
        const int32_t room = (int32_t)(f.lists[which] + EFFECT_LIST_COMMANDS - p);
        // Matrix, pop and the closing end command plus 14 a tile: 59 for four tiles. An effect
        // that does not fit is left out of the picture, yet its frame still advances and it ends
        // on time.
        if (room >= 2 + kTileCommands * tiles + 1) {
            Mtx *m = &f.matrices[matrix++];
            *p++ = GfxCommand{kPushMatrix, gfx_host_address(m)};
            build_matrix(s, s->x >> 11, s->y >> 11, s->z >> 11, m);
            p = draw_tiles(p, s, slot, parity, &quad);
            *p++ = kPop;
        }
        // Checked after drawing, so the last frame is shown before the slot is released.
        if (s->frame + 1 >= s->descriptor->frames)
            end_effect(s);
        else
            s->frame++;
    }
    *cursor[0]++ = kEnd;
    *cursor[1]++ = kEnd;
    for (EffectCacheEntry *e = effects.cache; e < effects.cacheEnd; e++) {
        if (e->key == 0)
            continue;
        if (++e->age > kCacheMaxAge) {
            e->key = 0;
            effects.cacheFree++;
        }
    }
}

GfxCommand *effects_list(int32_t parity, int32_t which)
{
    // The masks let a running frame count be passed as parity; a which of 1 gives the late list.
    return effectFrames[parity & 1].lists[which & 1];
}
