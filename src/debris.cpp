// Debris and bending floors (see debris.h).
#include "src/debris.h"

#include "port/sdk/libc.h"
#include "src/building_contact.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/effects.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/music.h"
#include "src/particles.h"
#include "src/utils2.h"
#include "src/water.h"

#include <cstring>
#include <iterator>

namespace {

// Pieces by a random percentage r: up to 50 one, up to 85 two, else three.
struct CountRow {
    int32_t upTo, pieces;
};
// The bounds are inclusive here: 50 still gives one piece, 51 gives two and 86 gives three. The
// percentages of the generated rows below are exclusive instead.
constexpr CountRow kPieceCounts[] = {{50, 1}, {85, 2}, {100, 3}};

// A generated piece: cumulative percentage, debris kind, scale range.
struct GeneratedRow {
    int32_t percent;
    uint8_t kind;
    int32_t low, high;
};
constexpr int32_t kScaleLow = 65536, kScaleHigh = 90000;
constexpr GeneratedRow kBelow100[] = {{100, 2, 15000, 25000}};
constexpr GeneratedRow kAt100[] = {
    {8, 0, kScaleLow, kScaleHigh},   {18, 23, kScaleLow, kScaleHigh}, {35, 1, kScaleLow, kScaleHigh},
    {45, 4, kScaleLow, kScaleHigh},  {52, 27, kScaleLow, kScaleHigh}, {58, 26, 45536, 60000},
    {64, 25, kScaleLow, kScaleHigh}, {75, 3, kScaleLow, kScaleHigh},  {87, 22, 40000, 50000},
    {92, 7, kScaleLow, kScaleHigh},  {100, 6, 131072, 171072},
};
// Handed straight to generated_piece, so its percentage is never compared; only the kind and the
// scale range count.
constexpr GeneratedRow kLanding = {100, 4, kScaleLow, kScaleHigh};

constexpr uint8_t kDustKinds[] = {0, 1, 3, 6};
constexpr int32_t kKind1Rows[] = {1, 9, 10, 11, 12, 13, 14};
constexpr int32_t kKind3Rows[] = {3, 15};
constexpr uint8_t kLateKind = 21;
constexpr uint8_t kFlimsy = 1;
constexpr int32_t kEveryHitDamage = 20;
constexpr int32_t kSecondDelay = 10;
// The level's debris-size flag does not exist: pieces keep their size.
constexpr int32_t kDebrisSizeFlag = 0;

// The floor-group section.
constexpr uint32_t kGroupHead = 44, kGroupRecord = 68, kLastLink = 0xFFFF;
constexpr uint32_t kOffsetsAt = 20, kCountAt = 40;
constexpr uint32_t kPointKeysAt = 20, kPointBytes = 16;

int32_t dust_kind(uint8_t kind)
{
    for (uint8_t k : kDustKinds)
        if (k == kind)
            return 1;
    return 0;
}

DebrisPiece *model_templates(Model *model, uint32_t from)
{
    // The offset is in bytes from the start of the model. The templates are used in place, so
    // setting a template's free flag changes the model itself.
    return reinterpret_cast<DebrisPiece *>(reinterpret_cast<uint8_t *>(model) + from);
}

int16_t pivot_of(const Model *model, int32_t part, int axis)
{
    int16_t v;
    // Parts count from 1 and each pivot takes 8 bytes, so part 3's z is read 2 * 8 + 2 * 2 = 20
    // bytes into the table. Part 0 would read in front of it.
    game::memcpy(&v, reinterpret_cast<const uint8_t *>(model) + model->pivots + 8 * (part - 1) + 2 * axis, 2);
    return v;
}

// Takes the first row whose percentage is strictly above r: 7 picks a row marked 8, while 8 goes
// on to the next. An r of 100 passes every row and falls back to the last.
const GeneratedRow &pick_row(const GeneratedRow *rows, size_t n, int32_t r)
{
    for (size_t i = 0; i < n; i++)
        if (rows[i].percent > r)
            return rows[i];
    return rows[n - 1];
}

const GeneratedRow &generated_row(int32_t r, int32_t damage)
{
    return damage < PART_DESTROYED ? pick_row(kBelow100, std::size(kBelow100), r)
                                   : pick_row(kAt100, std::size(kAt100), r);
}

DebrisPiece generated_piece(const BuildingState *b, const GeneratedRow &row, int32_t x, int32_t y, int32_t z,
                            uint16_t delay)
{
    DebrisPiece piece{};
    piece.x = x;
    piece.y = y;
    piece.z = z;
    piece.scale = b->model->debrisScale * random_range(row.low, row.high);
    if (kDebrisSizeFlag)
        piece.scale *= 2;
    piece.floor = GENERATED_FLOOR;
    piece.delay = delay;
    piece.kind = row.kind;
    return piece;
}

// The section's groups: the first's head, or null without groups.
uint8_t *first_group(uint32_t *size)
{
    if (!levelState.header)
        return nullptr;
    // The size word is written only when the section has room for its 4-byte head, so callers must
    // test the returned pointer before anything else. A size of 0 counts as no groups.
    const LevelSection section = level_section(levelState.header, 29);
    if (section.start + 4 > section.end)
        return nullptr;
    *size = level_u32(section.start);
    return *size ? const_cast<uint8_t *>(section.start) + 4 : nullptr;
}

alignas(16) uint8_t identityMatrix[sizeof(Mtx16)];

} // namespace

DebrisPiece debrisSlots[DEBRIS_SLOTS];

void reset_debris()
{
    for (DebrisPiece &p : debrisSlots) {
        p = {};
        // Clearing the slot leaves free at 0, which means busy, so it has to be set again. This is
        // also why the array needs this call at start-up.
        p.free = 1;
    }
}

namespace {
// Every slot starts free.
[[maybe_unused]] const bool debrisSlotsFree = (reset_debris(), true);
} // namespace

// The piece is copied, so callers may pass a local one. With all 30 slots busy nothing is
// overwritten and the piece is dropped.
int32_t spawn_debris_piece(const DebrisPiece *piece)
{
    for (DebrisPiece &slot : debrisSlots) {
        if (slot.free) {
            slot = *piece;
            slot.free = 0;
            return 1;
        }
    }
    return 0;
}

void start_piece_dust(const DebrisPiece *piece, const BuildingState *building)
{
    if (building->model->toughness == kFlimsy || !dust_kind(piece->kind))
        return;
    const int32_t r = (int32_t)((frameTimeStamp >> 8) & 0xFF);
    // Bits 8 and 9 of the time stamp choose one of four emitters: a stamp of 0x700 gives 7, and 7
    // & 3 = 3. Dividing by 2048 takes the piece back to game coordinates.
    start_emitter(r & 3, piece->x / 2048, piece->y / 2048, piece->z / 2048, building->y);
}

void spawn_part_debris(BuildingState *building, int32_t part, int32_t damage)
{
    Model *model = building->model;
    if (model->debrisScale) {
        spawn_generated_debris(building, part, damage);
        return;
    }
    // The damage templates end where the landing templates begin, so debris2 is both the end of
    // this walk and the start of the one in spawn_landing_templates.
    DebrisPiece *t = model_templates(model, model->debris);
    DebrisPiece *end = model_templates(model, model->debris2);
    for (; t < end; t++) {
        if (t->free || t->part != part)
            continue;
        // These templates look at the last contact's damage, not the damage passed in, and are
        // never marked released, so they can throw a piece again at each hard hit.
        if (t->threshold == TEMPLATE_EVERY_HIT) {
            if (buildingContact.lastContactDamage >= kEveryHitDamage)
                spawn_debris_piece(t);
        } else if (damage >= t->threshold) {
            start_piece_dust(t, building);
            spawn_debris_piece(t);
            // Marks the template as spent. With a threshold of 40, damage 35 does nothing, 60
            // releases the piece, and a later 80 skips it.
            t->free = 1;
        }
    }
}

void spawn_generated_debris(BuildingState *building, int32_t part, int32_t damage)
{
    const Model *model = building->model;
    // Pivots are whole units, each 32 game coordinates, and a piece stores game coordinates x
    // 2048, hence 32 * 2048 = 65536. The landing height below is already in game coordinates and
    // takes only 2048.
    const int32_t x = pivot_of(model, part, 0) * 65536, y = pivot_of(model, part, 1) * 65536,
                  z = pivot_of(model, part, 2) * 65536;
    const int32_t n = generated_piece_count(random_range(0, 100));
    DebrisPiece last{};
    int32_t made = 0;
    for (int32_t i = 0; i < n; i++) {
        // Neither value is changed by the loop, so a light hit on a part still standing ends it at
        // the first pass with no pieces. A destroyed part skips this test.
        if (damage < PART_DESTROYED && buildingContact.lastContactDamage < kEveryHitDamage)
            break;
        const int32_t r = random_range(0, 100);
        const GeneratedRow &row = generated_row(r, damage);
        // The first piece starts without delay and the others wait 10 frames, so three pieces get
        // delays 0, 10 and 10.
        last = generated_piece(building, row, x, y, z, (uint16_t)(i == 0 ? 0 : kSecondDelay));
        spawn_debris_piece(&last);
        made++;
    }
    // One burst serves the whole group. The kind of the last piece made decides whether there is
    // dust; all of them share the same position.
    if (made)
        start_piece_dust(&last, building);
}

void spawn_landing_debris(BuildingState *building, int32_t part)
{
    const Model *model = building->model;
    if (!model->debrisScale) {
        spawn_landing_templates(building, part);
        return;
    }
    const DebrisPiece piece = generated_piece(building, kLanding, pivot_of(model, part, 0) * 65536,
                                              building->y * 2048, pivot_of(model, part, 2) * 65536, 0);
    spawn_debris_piece(&piece);
}

// Thresholds play no part here: each of the part's unreleased templates gives its piece on landing
// and is then marked released.
void spawn_landing_templates(BuildingState *building, int32_t part)
{
    Model *model = building->model;
    DebrisPiece *t = model_templates(model, model->debris2);
    DebrisPiece *end = model_templates(model, model->groupDls);
    for (; t < end; t++) {
        if (t->free || t->part != part)
            continue;
        spawn_debris_piece(t);
        t->free = 1;
    }
}

const EffectDescriptor *debris_effect(uint8_t kind, uint32_t t)
{
    // Each variant lasts 16 stamps. For t = 40 the index is 2, which gives row 10 for kind 1; for
    // kind 3 it wraps to 0 and gives row 3.
    if (kind == 1)
        return effect_table_row(kKind1Rows[(t / 16) % std::size(kKind1Rows)]);
    if (kind == 3)
        return effect_table_row(kKind3Rows[(t / 16) % std::size(kKind3Rows)]);
    return effect_table_row(kind);
}

void update_debris()
{
    for (DebrisPiece &p : debrisSlots) {
        if (p.free)
            continue;
        // A delay of 10 is counted down over ten calls, and the effect starts on the eleventh.
        if (p.delay) {
            p.delay--;
            continue;
        }
        const uint8_t late = p.kind == kLateKind || buildingEffects.collapseShaking || water_draws_late();
        const int32_t started =
            spawn_effect(debris_effect(p.kind, (uint32_t)frameTimeStamp), p.scale, 0, p.x, p.y, p.z, p.vx, p.vy,
                         p.vz, p.ax, p.ay, p.az, p.floor, p.depthTested, late);
        if (started && loop_done == 0 && !levelLost)
            play_effect(p.kind);
        // The slot is given up even when no effect could be started, and the area damage below
        // does not depend on the effect either.
        p.free = 1;
        if (p.damageRadius)
            damage_buildings_in_radius(p.damageRadius, (uint32_t)p.x, (uint32_t)p.y, (uint32_t)p.z,
                                       p.damageStrength * 16);
    }
}

int32_t generated_piece_count(int32_t r)
{
    for (const CountRow &row : kPieceCounts)
        if (r <= row.upTo)
            return row.pieces;
    return kPieceCounts[std::size(kPieceCounts) - 1].pieces;
}

uint8_t generated_debris_kind(int32_t r, int32_t damage)
{
    return generated_row(r, damage).kind;
}

int32_t random_range_wrap(int32_t a, int32_t b)
{
    return random_range(a, b);
}

int32_t count_busy_debris()
{
    int32_t n = 0;
    for (const DebrisPiece &p : debrisSlots)
        n += !p.free;
    return n;
}

// ---- Bending floors ----

uint8_t *find_bend_record(int32_t n)
{
    uint32_t size;
    uint8_t *group = first_group(&size);
    if (!group || n < 1)
        return nullptr;
    const uint8_t *section = group - 4;
    // Links are byte offsets from the start of the section, its 4-byte head included, not from the
    // current group. Group 3 is reached by following two of them.
    for (int32_t k = 1; k < n; k++) {
        const uint32_t link = level_u16(group);
        if (link == kLastLink)
            return nullptr;
        group = const_cast<uint8_t *>(section) + link;
    }
    return group;
}

void set_bend_segment(int32_t n, int32_t segment, int32_t x, int32_t y, int32_t z)
{
    uint8_t *group = find_bend_record(n);
    if (!group || segment < 1 || segment > 10)
        return;
    // The group's ten 16-bit offsets fill bytes 20 to 39, so segment 3 is read at byte 24. The
    // value is both the matrix's place in the buffer and the key its points carry.
    const uint32_t offset = level_u16(group + kOffsetsAt + 2 * (segment - 1));
    Mtx16 m;
    mtx_translate(x, y, z, &m);
    to_n64_matrix(&m);
    // Only the current parity's buffer is written; the other keeps its earlier matrix until a call
    // made on a frame of that parity.
    game::memcpy(floorMatrixBuffers[frameParity & 1] + offset, &m, sizeof m);
    const int32_t count = (int32_t)level_u32(group + kCountAt);
    uint8_t *record = group + kGroupHead;
    // A whole unit is 65536 in x and 32 in fine units, so 65536 / 2048 = 32. The division drops
    // fractions toward zero.
    const int32_t d[3] = {x / 2048, y / 2048, z / 2048};
    for (int32_t i = 0; i < count; i++, record += kGroupRecord) {
        for (int v = 0; v < 3; v++) {
            uint8_t *point = record + kPointKeysAt + kPointBytes * v;
            if (level_u32(point) == offset)
                game::memcpy(point + 4, d, sizeof d);
        }
    }
}

void update_bending_vertices()
{
    uint32_t size;
    const uint8_t *group = first_group(&size);
    if (!group)
        return;
    const uint8_t *section = group - 4;
    // One triangle pointer runs on through all groups, so the floor triangles must lie in the same
    // order as the records of the linked groups.
    FloorTriangle *t = floorTrianglesStart;
    for (;;) {
        const uint32_t link = level_u16(group);
        const int32_t count = (int32_t)level_u32(group + kCountAt);
        const uint8_t *record = group + kGroupHead;
        for (int32_t i = 0; i < count && t < floorTrianglesEnd; i++, record += kGroupRecord, t++) {
            for (int v = 0; v < 3; v++) {
                int32_t offset[3];
                game::memcpy(offset, record + kPointKeysAt + kPointBytes * v + 4, sizeof offset);
                // Built from the record's base point each time, so offsets don't add up over
                // frames: base 10 with offset 32 gives 10 * 32 + 32 = 352.
                for (int c = 0; c < 3; c++)
                    t->vertex[v][c] = level_s16(record + 6 * v + 2 * c) * 32 + offset[c];
            }
        }
        if (link == kLastLink)
            break;
        group = section + link;
    }
}

uint8_t *bending_floor_data(int32_t parity)
{
    uint32_t size;
    // Also covers a level that has groups but no buffer for this parity. The identity is kept in a
    // static array because the caller goes on using the pointer after the return.
    if (!first_group(&size) || !floorMatrixBuffers[parity & 1]) {
        Mtx16 m;
        mtx_scale(FIXED_ONE, FIXED_ONE, FIXED_ONE, &m);
        to_n64_matrix(&m);
        game::memcpy(identityMatrix, &m, sizeof m);
        return identityMatrix;
    }
    return floorMatrixBuffers[parity & 1];
}
