// The level's section builders (see level_sections.h).
#include "src/textures.h"
#include "port/sdk/libc.h"
#include "src/level_sections.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/ui.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/textures.h"

#include <cstring>

// The built-in path blockers, ended by the row whose level is 0xFF.
PathBlocker pathBlockers[] = {
    {189728, 6080, 162784, {1, 2, 3, 4}, 0xFF, {}, 60, 14, {}, {}},
    {189664, 6080, 175104, {5, 6, 7, 8}, 0xFF, {}, 60, 14, {}, {}},
    {189664, 6080, 188768, {9, 10, 11, 12}, 0xFF, {}, 60, 14, {}, {}},
    {167424, 7232, 151008, {1, 2, 3, 4}, 0xFF, {}, 50, 29, {}, {}},
    {167424, 4800, 260416, {5, 6, 7, 8}, 0xFF, {}, 60, 29, {}, {}},
    {0, 0, 0, {}, 0xFF, {}, 0, 0xFF, {}, {}},
};

// Filled from the front by build_wall_kinds; wallKindsEnd points one past the last kind in use,
// and the kinds' triangles lie in the pool.
WallKind D_803BD310[WALL_KIND_SLOTS];
WallKind *wallKindsEnd;
CollisionTriangle *wallKindTrianglesStart, *wallKindTrianglesEnd;
TriggerRecord triggerRecords[TRIGGER_RECORD_SLOTS];
TriggerRecord *triggerRecordsEnd;
CollisionTriangle modelTriangles[MODEL_TRIANGLE_SLOTS];
CollisionTriangle *modelTrianglesEnd;
// One table for each wall layer, with cells + 1 pointers. The triangles of cell i run from entry i
// up to entry i + 1, and equal entries mean an empty cell.
CollisionTriangle **wallGrid[2];
// Entry i points at the first triangle of cell i inside the level image, past the cell's 4-byte
// link. The cell's end is therefore entry i + 1 minus 4.
const uint8_t **terrainCells;
uint8_t *floorMatrixBuffers[2];
FloorTriangle *floorTrianglesStart, *floorTrianglesEnd;
LightZone lightZones[LIGHT_ZONE_SLOTS];
LightZone *lightZonesEnd;
uint8_t ambientLight;
GfxCommand *levelHeaderLayers[4];

namespace {

constexpr uint32_t WALL_RECORD = 22;
constexpr uint32_t TRIANGLE_RECORD = 20;
constexpr uint32_t TRIGGER_TRIANGLE_RECORD = 21;
constexpr uint32_t TERRAIN_TRIANGLE = 20;
// A floor group's head holds its link at byte 0, ten 16-bit matrix offsets from byte 20 to byte 39
// and the triangle count at byte 40, which makes 44 bytes.
constexpr uint32_t FLOOR_HEAD = 44;
constexpr uint32_t FLOOR_RECORD = 68;
constexpr uint32_t FLOOR_LAST = 0xFFFF;
constexpr uint32_t FLOOR_OFFSETS = 20;
constexpr int FLOOR_SEGMENTS = 10;
// Four 16-bit values, the mode and the key count; the keys and two more bytes follow.
constexpr uint32_t LIGHT_HEAD = 10;
constexpr uint32_t DRAW_RECORD = 20;

constexpr uint32_t OP_CALL = 0x06;
constexpr uint32_t OP_END = 0xB8;
constexpr uint32_t OP_GEOMETRY_MODE = 0xB7;
constexpr uint32_t OP_OTHER_MODE_LOW = 0xB9;
constexpr uint32_t OP_OTHER_MODE = 0xEF;
constexpr uint32_t DEPTH_BITS = 0x30;

// The display-list area the fix-ups work in.
struct ListArea {
    GfxCommand *start;
    GfxCommand *end;
    GfxCommand *relocatedFrom; // calls before it keep their stored offsets
    LevelSection section;
};
// Set by fix_level_display_lists before anything else here uses it. The list walks,
// patch_list_render_modes included, depend on its bounds and on relocatedFrom.
ListArea listArea;

// Takes bytes (8-aligned) from the pool top for what the section builds.
uint8_t *take(const LevelSection &section, uint64_t bytes)
{
    uint8_t *top = pool_top();
    // The outer remainder keeps an aligned top where it is: an address ending in 5 moves up by 3,
    // one ending in 8 by 0.
    top += (8 - reinterpret_cast<uintptr_t>(top) % 8) % 8;
    // The first test matters because aligning can push top past the end, and the subtraction would
    // then turn negative and become a huge unsigned room.
    if (top > pool_end() || bytes > (uint64_t)(pool_end() - top))
        port_fatal("level %d: %s: no room in the pool for 0x%llX more bytes", levelno,
                   level_section_name(section.word), (unsigned long long)bytes);
    // A take of 0 bytes returns the place where the next take will start, which the builders use
    // as start and end marks. Consecutive takes touch each other only if their sizes are multiples
    // of 8 and nothing else moves the pool top in between.
    pool_set_top(top + bytes);
    return top;
}

// A chained block at p: a u32 offset, from the section's start, of its end
// (the next block's start), then whole records up to it. Returns the end.
const uint8_t *block_end(const LevelSection &section, const uint8_t *p, uint32_t record, const char *outside,
                         const char *partial)
{
    level_need(section, p, 4, outside);
    const uint8_t *end = section.start + level_u32(p);
    // An end before p + 4 is refused, so the chain moves forward by at least the 4-byte link and
    // cannot loop. An empty block at offset 0 stores 4; one with two 22-byte records stores 48.
    if (end < p + 4 || end > section.end)
        level_image_fatal(section, p, outside);
    if ((end - p - 4) % record != 0)
        level_image_fatal(section, p, partial);
    return end;
}

// Builds one layer: the pointer table is taken first, then the triangles are appended cell by cell
// in the order of the stored blocks, one block for each grid cell.
void build_wall_grid(const uint8_t *header, int layer, int word)
{
    const LevelHeader *h = reinterpret_cast<const LevelHeader *>(header);
    const LevelSection section = level_section(header, word);
    const uint64_t cells = (uint64_t)h->wallCols * (uint64_t)h->wallRows;
    auto **table = reinterpret_cast<CollisionTriangle **>(take(section, (cells + 1) * sizeof(CollisionTriangle *)));
    const uint8_t *block = section.start;
    for (uint64_t i = 0; i < cells; i++) {
        const uint8_t *end = block_end(section, block, WALL_RECORD, "a wall block ends outside its layer",
                                       "a wall block is not whole 22-byte triangles");
        // Marks the cell's start before its triangles are taken, so a cell without records gets
        // the same address as the next one.
        table[i] = reinterpret_cast<CollisionTriangle *>(take(section, 0));
        for (const uint8_t *record = block + 4; record < end; record += WALL_RECORD) {
            auto *t = reinterpret_cast<CollisionTriangle *>(take(section, sizeof(CollisionTriangle)));
            // The number passed counts down over the cells: a grid of 3 by 2 passes 6 for its
            // first cell and 1 for its last. Bytes 20 and 21 follow the triangle's own 20 bytes in
            // the wall record.
            make_collision_triangle(t, record, (uint16_t)(cells - i), record[20], 0, 0, 0, 0, 0);
            t->eventByte = record[21];
        }
        block = end;
    }
    // The extra entry closes the last cell, so that it can be measured like the others.
    table[cells] = reinterpret_cast<CollisionTriangle *>(take(section, 0));
    wallGrid[layer] = table;
}

// Searches the triangles built so far in this level, which lets several trigger records name the
// same key without building its triangle twice.
bool trigger_key_built(uint8_t key)
{
    for (const CollisionTriangle *t = modelTriangles; t < modelTrianglesEnd; t++)
        if (t->triggerKey == key)
            return true;
    return false;
}

// One stored trigger record at p into r; returns the next record.
const uint8_t *build_trigger_record(const LevelSection &section, const uint8_t *p, TriggerRecord *r)
{
    level_need(section, p, 3, "a trigger record's head past its section");
    game::bzero(r, sizeof *r);
    r->ownerKey = p[0];
    r->mode = p[1];
    r->count = p[2];
    const uint8_t *q = p + 3;
    // The mode chooses the body. A nonzero mode has count pairs of 2 bytes, copied as they are;
    // mode 0 has count floor triangles of 12 bytes and then 4 more bytes, so two triangles take
    // 28.
    if (r->mode != 0) {
        if (r->count > TRIGGER_PAIRS)
            level_image_fatal(section, p, "more condition pairs than a trigger record holds (98)");
        level_need(section, q, 2u * r->count, "trigger pairs past their section");
        game::memcpy(r->data, q, 2u * r->count);
        q += 2u * r->count;
    } else {
        if (r->count > TRIGGER_TRIANGLES)
            level_image_fatal(section, p, "more floor triangles than a trigger record holds (8)");
        level_need(section, q, 12u * r->count + 4, "trigger floor triangles past their section");
        // Two vertices' worth of three coordinates would be six values; here six 16-bit big-endian
        // values make one stored triangle, each scaled by 32 and widened to 32 bits, so a stored
        // 100 becomes 3200.
        for (int i = 0; i < 6 * r->count; i++) {
            int32_t v = level_be_s16(q + 2 * i) * 32;
            game::memcpy(r->data + 4 * i, &v, 4);
        }
        // Widening has doubled each triangle from 12 to 24 bytes, so the four trailing bytes land
        // at 24 * count in data though they are read at 12 * count. With the full 8 triangles they
        // end at byte 196, the same size as 98 pairs.
        game::memcpy(r->data + 24 * r->count, q + 12 * r->count, 4);
        q += 12u * r->count + 4;
    }
    level_need(section, q, 1, "a trigger record's triangle count past its section");
    r->triangleCount = q[0];
    if (r->triangleCount > TRIGGER_KEYS)
        level_image_fatal(section, q, "more trigger triangles than a trigger record holds (8)");
    level_need(section, q + 1, (uint64_t)TRIGGER_TRIANGLE_RECORD * r->triangleCount,
               "trigger triangles past their section");
    for (int j = 0; j < r->triangleCount; j++) {
        const uint8_t *record = q + 1 + TRIGGER_TRIANGLE_RECORD * j;
        uint8_t key = record[20];
        // The key is stored before the duplicate test, so a record that shares a triangle still
        // refers to it. The first triangle built for a key is the one kept.
        r->keys[j] = key;
        if (trigger_key_built(key))
            continue;
        // Tested after the duplicate check, so a full array still accepts records whose keys are
        // already built.
        if (modelTrianglesEnd == modelTriangles + MODEL_TRIANGLE_SLOTS)
            level_image_fatal(section, record, "more trigger triangles than the model-triangle array holds (110)");
        // The number passed counts down to 1: three triangles get 3, 2 and 1, with a skipped
        // duplicate still using up its number.
        modelTrianglesEnd = make_collision_triangle(modelTrianglesEnd, record, 0, 0, 1, 0, key,
                                                    (uint8_t)(r->triangleCount - j), 0);
    }
    const uint8_t *e = q + 1 + TRIGGER_TRIANGLE_RECORD * r->triangleCount;
    level_need(section, e, 1, "a trigger record's extra count past its section");
    r->extraCount = e[0];
    if (r->extraCount > TRIGGER_EXTRA)
        level_image_fatal(section, e, "more extra bytes than a trigger record holds (11)");
    level_need(section, e + 1, r->extraCount, "a trigger record's extra bytes past its section");
    game::memcpy(r->extra, e + 1, r->extraCount);
    return e + 1 + r->extraCount;
}

// Whether the command at c may be read: inside the area, else fatal.
void need_command(const GfxCommand *c)
{
    // The area's end is excluded, because a whole command must lie at c.
    if (c < listArea.start || c >= listArea.end)
        level_image_fatal(listArea.section, reinterpret_cast<const uint8_t *>(c),
                          "a display list runs past the display-list area without its end");
}

uint32_t opcode(const GfxCommand &c)
{
    // The opcode is the top byte of the command's low 32 bits; the mask drops whatever the widened
    // word holds above them.
    return (uint32_t)(c.w0 >> 24) & 0xFF;
}

// The free-camera patch of one command.
void patch_render_mode(GfxCommand *c)
{
    switch (opcode(*c)) {
    case OP_GEOMETRY_MODE:
        // Bit 0 of the geometry mode turns on depth buffering. The patches here only set bits, so
        // a list reached by several routes can be patched again without harm.
        c->w1 |= 1;
        break;
    case OP_OTHER_MODE_LOW:
        // This command writes a bit field whose shift is in the second byte, and shift 3 is the
        // render mode. A w0 of 0xB900031D is patched; writes at other shifts do not carry the
        // depth bits and stay as they are.
        if (((c->w0 >> 8) & 0xFF) == 3)
            c->w1 |= DEPTH_BITS;
        break;
    case OP_OTHER_MODE:
        // This command carries the complete low mode word in w1, so there is no shift to test.
        c->w1 |= DEPTH_BITS;
        break;
    default:
        break;
    }
}

// A draw-table record's command range, checked to lie in the area.
GfxCommand *table_command(const uint8_t *header, const LevelSection &section, const uint8_t *record,
                          uint32_t offset)
{
    const uint8_t *at = header + offset;
    const uint8_t *start = reinterpret_cast<const uint8_t *>(listArea.start);
    // The end address itself is accepted because a record's range has an exclusive end, which may
    // coincide with the area's.
    if (at < start || at > reinterpret_cast<const uint8_t *>(listArea.end) || (at - start) % sizeof(GfxCommand))
        level_image_fatal(section, record, "a draw record's commands lie outside the display-list area");
    return reinterpret_cast<GfxCommand *>(const_cast<uint8_t *>(at));
}

// Patches every record of the first layer's draw table of word k (single
// cells at 40, several cells at 44).
void patch_draw_table(uint8_t *header, int k)
{
    const LevelSection section = level_section(header, k);
    const uint8_t *r = section.start;
    while (r < section.end) {
        level_need(section, r, DRAW_RECORD, "a draw record past its table");
        uint64_t length = DRAW_RECORD;
        // Records in the table of word 44 hold a cell count at byte 16 and 4 bytes for each cell:
        // three cells make 32 bytes. The fixed 20 bytes are checked first so that this count can
        // be read.
        if (k == 44)
            length += 4ull * level_u32(r + 16);
        level_need(section, r, length, "a draw record's cells past its table");
        GfxCommand *start = table_command(header, section, r, level_u32(r));
        GfxCommand *end = table_command(header, section, r, level_u32(r + 8));
        if (end < start)
            level_image_fatal(section, r, "a draw record ends before it starts");
        // The range is patched together with the lists it calls, two levels deep, which requires
        // the calls to have been relocated already.
        patch_list_render_modes(start, end, 2);
        r += length;
    }
}

// A call that the relocation does not reach would be drawn with its stored
// offset as an address: refused.
void refuse_unrelocated_calls(uint8_t *header, int k)
{
    const LevelSection section = level_section(header, k);
    for (auto *c = reinterpret_cast<const GfxCommand *>(section.start);
         c < reinterpret_cast<const GfxCommand *>(section.end); c++) {
        // Calls from relocatedFrom onwards are left for the relocation loop; an earlier one would
        // keep its offset.
        if (opcode(*c) == OP_CALL && c < listArea.relocatedFrom)
            level_image_fatal(section, reinterpret_cast<const uint8_t *>(c), "a drawn call that is never relocated");
    }
}

} // namespace

void level_sections_reset()
{
    // Drops the pointers to what was built in the pool or found in the image. The fixed arrays and
    // their end pointers keep their values until their builders run again.
    wallGrid[0] = wallGrid[1] = nullptr;
    terrainCells = nullptr;
    floorMatrixBuffers[0] = floorMatrixBuffers[1] = nullptr;
    floorTrianglesStart = floorTrianglesEnd = nullptr;
    wallKindTrianglesStart = wallKindTrianglesEnd = nullptr;
}

void build_wall_grid_layer1(const uint8_t *header)
{
    build_wall_grid(header, 0, 27);
}

void build_wall_grid_layer2(const uint8_t *header)
{
    build_wall_grid(header, 1, 28);
}

// Reads records of varying length: one byte, a key count, the keys, a triangle count and then
// 20-byte triangles. The kinds go into the fixed array while their triangles are appended to the
// pool between the start and end marks.
void build_wall_kinds(const uint8_t *header)
{
    const LevelSection section = level_section(header, 25);
    wallKindTrianglesStart = reinterpret_cast<CollisionTriangle *>(take(section, 0));
    const uint8_t *p = section.start;
    WallKind *kind = D_803BD310;
    while (p < section.end) {
        level_need(section, p, 2, "a wall kind's head past its section");
        // Both limits are checked before the slot is cleared or the keys are copied into it.
        if (kind == D_803BD310 + WALL_KIND_SLOTS || p[1] > WALL_KIND_KEYS)
            port_fatal("level %d: more walls or kinds than D_803BD310 has room for", levelno);
        const uint8_t keys = p[1];
        level_need(section, p + 2, keys + 1u, "a wall kind's keys past its section");
        const uint8_t count = p[2 + keys];
        const uint8_t *record = p + 3 + keys;
        level_need(section, record, (uint64_t)TRIANGLE_RECORD * count, "wall-kind triangles past their section");
        game::bzero(kind, sizeof *kind);
        kind->keyCount = keys;
        game::memcpy(kind->keys, p + 2, keys);
        // The head byte goes into bits 16 to 23 and the triangle count into bits 24 to 31, so a
        // head byte of 5 with 3 triangles gives 0x03050000.
        kind->word = (uint32_t)p[0] << 16 | (uint32_t)count << 24;
        for (int j = 0; j < count; j++, record += TRIANGLE_RECORD) {
            auto *t = reinterpret_cast<CollisionTriangle *>(take(section, sizeof(CollisionTriangle)));
            kind->triangles[j] = t;
            // Here the number passed counts down to 0, unlike the trigger triangles, which stop at
            // 1.
            make_collision_triangle(t, record, 0, 0, 1, 0, 0, (uint8_t)(count - 1 - j), 0);
        }
        kind++;
        // record has moved past the last triangle, which is where the next kind starts.
        p = record;
    }
    wallKindsEnd = kind;
    wallKindTrianglesEnd = reinterpret_cast<CollisionTriangle *>(take(section, 0));
}

void build_model_triggers(const uint8_t *header)
{
    const LevelSection section = level_section(header, 26);
    // Emptied before the first record, since the duplicate search would otherwise find keys of a
    // level built earlier.
    modelTrianglesEnd = modelTriangles;
    TriggerRecord *r = triggerRecords;
    for (const uint8_t *p = section.start; p < section.end; r++) {
        if (r == triggerRecords + TRIGGER_RECORD_SLOTS)
            level_image_fatal(section, p, "more trigger records than the list holds (64)");
        p = build_trigger_record(section, p, r);
    }
    triggerRecordsEnd = r;
}

// Unlike the wall grid, this copies no triangles: the table points into the image, which must stay
// in place as long as terrainCells is used.
void build_terrain_cell_table(const uint8_t *header)
{
    const LevelHeader *h = reinterpret_cast<const LevelHeader *>(header);
    const LevelSection section = level_section(header, 12);
    const uint64_t cells = (uint64_t)h->terrainCols * (uint64_t)h->terrainRows;
    auto **table = reinterpret_cast<const uint8_t **>(take(section, (cells + 1) * sizeof(uint8_t *)));
    const uint8_t *p = section.start;
    for (uint64_t i = 0; i < cells; i++) {
        const uint8_t *next = block_end(section, p, TERRAIN_TRIANGLE,
                                        "a terrain cell's next record lies outside its section",
                                        "a terrain cell is not whole 20-byte triangles");
        table[i] = p + 4;
        p = next;
    }
    // The closing entry is 4 past the end like the others, although no link stands there. If cell
    // 0 has two triangles, the entries are at offsets 4 and 48, and 48 - 4 - 4 gives its 40 bytes.
    table[cells] = p + 4;
    terrainCells = table;
}

void build_floor_triangles(const uint8_t *header)
{
    const LevelSection section = level_section(header, 29);
    level_need(section, section.start, 4, "the floor groups' buffer size past its section");
    // A buffer size short of whole matrices is rounded up to them, so that
    // every matrix an offset below it names lies whole in its buffer.
    const uint64_t stored = level_u32(section.start);
    // Rounds up to whole matrices; if a matrix has 64 bytes, a stored 100 becomes 128.
    const uint64_t bytes = (stored + sizeof(Mtx16) - 1) / sizeof(Mtx16) * sizeof(Mtx16);
    if (bytes != stored && port_log_level >= 1)
        port_log("level: %d: the floor matrix buffer size 0x%llX rounded up to 0x%llX\n", levelno,
                 (unsigned long long)stored, (unsigned long long)bytes);
    uint8_t *buffers = take(section, 2ull * bytes);
    Mtx16 identity;
    mtx_scale(FIXED_ONE, FIXED_ONE, FIXED_ONE, &identity);
    to_n64_matrix(&identity);
    // Fills both buffers with the identity in the N64 matrix format, so a matrix that has not been
    // written yet leaves its vertices where they are.
    for (uint64_t at = 0; at < 2ull * bytes; at += sizeof(Mtx16))
        game::memcpy(buffers + at, &identity, sizeof identity);
    floorMatrixBuffers[0] = buffers;
    floorMatrixBuffers[1] = buffers + bytes;
    floorTrianglesStart = reinterpret_cast<FloorTriangle *>(take(section, 0));
    // A size of 0 means that no group is read, and the start and end marks then coincide.
    if (bytes != 0) {
        const uint8_t *group = section.start + 4;
        for (;;) {
            level_need(section, group, FLOOR_HEAD, "a floor group's head past its section");
            const uint32_t link = level_u16(group);
            const int32_t count = (int32_t)level_u32(group + 40);
            if (count < 0)
                level_image_fatal(section, group, "a floor group with a negative triangle count");
            // The ten offsets are checked whatever the triangle count is, and each must name a
            // whole matrix below the rounded size.
            for (int s = 0; s < FLOOR_SEGMENTS; s++) {
                const uint32_t offset = level_u16(group + FLOOR_OFFSETS + 2 * s);
                if (offset % sizeof(Mtx16) != 0 || offset >= bytes)
                    level_image_fatal(section, group, "a floor segment's matrix offset is not a whole matrix in the buffer");
            }
            const uint8_t *record = group + FLOOR_HEAD;
            level_need(section, record, (uint64_t)FLOOR_RECORD * count, "floor triangles past their section");
            // The link is an offset from the section's start and must equal the end of this
            // group's triangles. The walk itself simply goes on from there, and a link of 0xFFFF
            // ends it.
            if (link != FLOOR_LAST && section.start + link != record + (uint64_t)FLOOR_RECORD * count)
                level_image_fatal(section, group, "a floor group's link does not name the next group");
            for (int32_t i = 0; i < count; i++, record += FLOOR_RECORD) {
                auto *t = reinterpret_cast<FloorTriangle *>(take(section, sizeof(FloorTriangle)));
                for (int v = 0; v < 9; v++)
                    t->vertex[v / 3][v % 3] = level_s16(record + 2 * v) * 32;
                t->surface = record[18];
            }
            group = record;
            if (link == FLOOR_LAST)
                break;
        }
    }
    floorTrianglesEnd = reinterpret_cast<FloorTriangle *>(take(section, 0));
}

// Works on the built-in rows rather than the level image, covering all rows before the 0xFF one
// whatever level they belong to.
void build_blocker_outlines()
{
    for (PathBlocker *b = pathBlockers; b->level != 0xFF; b++) {
        // The shift by 5 undoes the scale of 32 so that the corners fit 16 bits: an x of 189728
        // becomes 5929, and a half size of 60 gives corners at 5869 and 5989.
        const int32_t cx = b->x >> 5, cz = b->z >> 5, cy = (int32_t)((uint32_t)b->y >> 5), h = b->halfSize;
        // The corners go row by row, two at the low z and two at the high z, so corners 1 and 2
        // are diagonal and the order does not run round the outline.
        const int32_t corners[4][3] = {
            {cx - h, cy, cz - h}, {cx + h, cy, cz - h}, {cx - h, cy, cz + h}, {cx + h, cy, cz + h}};
        for (int i = 0; i < 4; i++)
            for (int c = 0; c < 3; c++)
                b->corner[i][c] = (int16_t)corners[i][c];
    }
}

void build_light_zones(const uint8_t *header)
{
    const LevelSection section = level_section(header, 24);
    const uint8_t *p = section.start;
    ambientLight = 0;
    // The section's first byte is the ambient light and the zones follow it; an empty section
    // leaves the light at 0 and no zones.
    if (p < section.end)
        ambientLight = *p++;
    LightZone *zone = lightZones;
    for (; p < section.end; zone++) {
        if (zone == lightZones + LIGHT_ZONE_SLOTS)
            level_image_fatal(section, p, "more light zones than the level holds (64)");
        level_need(section, p, LIGHT_HEAD, "a light zone past its section");
        const uint8_t keys = p[9];
        if (keys > LIGHT_ZONE_KEYS)
            level_image_fatal(section, p, "more keys than a light zone holds (15)");
        level_need(section, p + LIGHT_HEAD, keys + 2u, "a light zone's keys past its section");
        // Clearing the slot first leaves the unused key places at 0 and removes what an earlier
        // level stored there.
        game::bzero(zone, sizeof *zone);
        // These fields are big-endian and unsigned, so a position cannot be negative; the largest,
        // 65535, becomes 2097120.
        zone->x = (int32_t)level_be_u16(p) * 32;
        zone->y = (int32_t)level_be_u16(p + 2) * 32;
        zone->z = (int32_t)level_be_u16(p + 4) * 32;
        zone->radius = (int32_t)level_be_u16(p + 6) * 32;
        zone->mode = p[8];
        zone->keyCount = keys;
        game::memcpy(zone->keys, p + LIGHT_HEAD, keys);
        zone->building = p[LIGHT_HEAD + keys];
        zone->light = p[LIGHT_HEAD + keys + 1];
        zone->active = 1;
        // A zone's length depends on its keys: with 3 keys it takes 10 + 3 + 2 = 15 bytes.
        p += LIGHT_HEAD + keys + 2;
    }
    lightZonesEnd = zone;
}

// Turns stored call offsets into host addresses, then publishes the layer lists and, for the free
// camera, enables depth in them. It must run once for each loaded image, because a second pass
// would take the addresses for offsets.
void fix_level_display_lists(uint8_t *header)
{
    const LevelSection area = level_section(header, 30);
    listArea = {reinterpret_cast<GfxCommand *>(const_cast<uint8_t *>(area.start)),
                reinterpret_cast<GfxCommand *>(const_cast<uint8_t *>(area.end)),
                reinterpret_cast<GfxCommand *>(header + level_word(header, 36)), area};
    // Words 31 and 34 start lists that may lie before the relocated part, so they are searched for
    // calls before anything is changed.
    refuse_unrelocated_calls(header, 31);
    refuse_unrelocated_calls(header, 34);
    for (GfxCommand *c = listArea.relocatedFrom; c < listArea.end; c++) {
        if (opcode(*c) != OP_CALL)
            continue;
        // The low 32 bits of w1 are an offset from the area's start, not from the header, so an
        // offset of 0x40 names the area's fifth command.
        const uint64_t target = (uint64_t)(uint32_t)c->w1;
        const uint64_t room = (uint64_t)(area.end - area.start);
        if (target >= room || target % sizeof(GfxCommand) != 0 ||
            reinterpret_cast<uintptr_t>(area.start + target) % 2 != 0)
            level_image_fatal(area, reinterpret_cast<const uint8_t *>(c),
                              "a call's target is not a command of the display-list area");
        c->w1 = reinterpret_cast<uintptr_t>(area.start + target);
    }
    for (int n = 0; n < 4; n++)
        levelHeaderLayers[n] = reinterpret_cast<GfxCommand *>(header + level_word(header, 36 + n));
    if (!ui_free_camera_on())
        return;
    // The list of word 34 is patched straight through without following calls.
    const LevelSection prefix = level_section(header, 34);
    for (auto *p = reinterpret_cast<GfxCommand *>(const_cast<uint8_t *>(prefix.start));
         p < reinterpret_cast<const GfxCommand *>(prefix.end); p++)
        patch_render_mode(p);
    // A null end makes the walk stop at the list's end command. This comes after the relocation
    // because the walk follows w1 as a pointer.
    patch_list_render_modes(levelHeaderLayers[0], nullptr, 2);
    patch_draw_table(header, 40);
    patch_draw_table(header, 44);
}

// With an end the walk covers exactly that range and passes over end commands; with a null end it
// stops at the first one. depth limits how far calls are followed: 2 reaches a called list and the
// lists that one calls, and the limit also stops a list that calls itself.
void patch_list_render_modes(GfxCommand *list, GfxCommand *end, int depth)
{
    for (GfxCommand *c = list; end ? c < end : true; c++) {
        need_command(c);
        if (!end && opcode(*c) == OP_END)
            return;
        patch_render_mode(c);
        if (opcode(*c) != OP_CALL || depth <= 0)
            continue;
        if (c < listArea.relocatedFrom)
            level_image_fatal(listArea.section, reinterpret_cast<const uint8_t *>(c),
                              "a drawn call that is never relocated");
        patch_list_render_modes(reinterpret_cast<GfxCommand *>(c->w1), nullptr, depth - 1);
    }
}

void load_animated_texture_frames(const uint8_t *header)
{
    const LevelSection section = level_section(header, 11);
    for (const uint8_t *p = section.start; p < section.end;) {
        level_need(section, p, 12, "a texture group's head past its section");
        const uint32_t frames = p[4];
        // The frame words start at byte 8, and a group takes at least 12 bytes even with a count
        // of 0. One frame gives 12 bytes and four give 24.
        const uint64_t length = frames < 1 ? 12 : 8 + 4ull * frames;
        level_need(section, p, length, "a texture group's frames past its section");
        // Starts at frame 1, whose word is at byte 12; frame 0, at byte 8, is not requested here.
        // Four frames request the words at bytes 12, 16 and 20.
        for (uint32_t f = 1; f < frames; f++)
            get_texture(level_u32(p + 12 + 4 * (f - 1)), nullptr);
        p += length;
    }
}
