// The level's buildings (see buildings.h).
#include "src/buildings.h"
#include "port/sdk/libc.h"
#include "src/carrier.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/building_contact.h"
#include "src/building_draw.h"
#include "src/explosives.h"
#include "src/fades.h"
#include "src/game_modes.h"
#include "src/bonus_items.h"
#include "src/chase_camera.h"
#include "src/debris.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/object_collision.h"
#include "src/placeholder_data.h"
#include "src/stats_perm.h"
#include "src/texture_lists.h"
#include "src/textures.h"
#include "src/utils2.h"
#include "src/digger_modules.h"

#include <cstring>

namespace {

// The levels with a target-part list and their record counts.
struct TargetListRow {
    int32_t level;
    int32_t records;
};
// The row order is part of the data: select_target_part_list adds up the counts of the rows before
// the wanted one to find its first record. Level 2 starts at 8 + 11 = 19 and level 3 at 24, so
// moving a row or changing a count shifts the rows below it.
constexpr TargetListRow TARGET_LISTS[] = {
    {0, 8},   {1, 11},  {2, 5},   {3, 7},  {4, 5},   {5, 10},  {9, 9},   {10, 7},  {12, 8},  {13, 11},
    {14, 7},  {15, 8},  {16, 3},  {17, 14}, {18, 2},  {26, 11}, {29, 10}, {33, 9},  {57, 8},  {58, 7},
};
// Level 13 lists part index 0 alone in every record; level 0's first record
// lists 3, 2, 1, 0.
constexpr int32_t ALL_FIRST_PARTS_LEVEL = 13;
constexpr uint8_t LEVEL0_FIRST_RECORD[] = {3, 2, 1, 0};

// Debris kinds remapped at set-up (entry i is i - 1 from i = 7 on).
constexpr uint8_t DEBRIS_KIND_MAP[] = {0,  1,  2,  3,  1,  4,  6,  6,  7,  8,  9,  10, 11, 12, 13,
                                       14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
constexpr uint32_t DEBRIS_KIND_BYTE = 49;
constexpr uint32_t DEBRIS_BYTES = 56;

// Four 16-bit words (x, y, z, kind), two bytes (target, bonus), then two more words (motion type
// and parameter): 8 + 2 + 4 = 14.
constexpr uint32_t BUILDING_RECORD_BYTES = 14;
constexpr uint32_t TRIANGLE_RECORD_BYTES = 25;
constexpr uint32_t VERTEX_BYTES = 16;
// Byte offset of the first vertex in a model; the vertices run from here to footprintBox.
constexpr uint32_t MODEL_VERTICES = 80;
constexpr uint8_t BUILDING_TRIANGLE_GROUP = 168;
// A toughness of 1 earns points in count_buildings but enters neither the total nor the destroyed
// count.
constexpr uint8_t FLIMSY = 1;
constexpr uint8_t UNCOUNTED = 255;
constexpr int32_t MAX_PARTS = 16;
constexpr int32_t SURFACE_KIND_FIRST = 186, SURFACE_KIND_LAST = 188;
constexpr uint32_t SURFACE_TEXTURE = 3969;
constexpr int32_t LEVEL_49 = 49, LEVEL_49_KIND = 36;
constexpr uint8_t LEVEL_49_TOUGHNESS = 2;
// The starting "best" distance of both target searches. Nothing at this distance or beyond is
// picked, and nearest_target_ahead_of_carrier returns it when it finds nothing.
constexpr int32_t FAR_AWAY = 9999999;
constexpr uint8_t SHAKE_FRAMES = 10;
constexpr int32_t SHAKE_LIMIT = 500;

// The model's section fields are byte offsets from its own start, so each section is reached
// through this.
uint8_t *model_at(Model *model, uint32_t offset)
{
    return reinterpret_cast<uint8_t *>(model) + offset;
}

int32_t level_has_target_list()
{
    return targetPartList.present;
}

// Records hold building numbers counted from 1, so the slot index is raised by one before the
// search. Null means the building has no record.
const TargetPartRecord *record_of(const BuildingState *building)
{
    const int32_t number = (int32_t)(building - buildingStates) + 1;
    for (int32_t i = 0; i < targetPartList.count; i++)
        if (targetPartList.records[i].building == number)
            return &targetPartList.records[i];
    return nullptr;
}

// Record parts count from 0 but damage[] counts parts from 1, since damage[0] is the target flag:
// a listed 3 tests damage[4]. Only full damage counts here, so a part that is merely falling is
// not down yet. A listed part past the sixteenth keeps the answer at 0.
int32_t listed_parts_down(const BuildingState *building, const TargetPartRecord *record)
{
    for (int32_t i = 0; i < record->count && i < MAX_PARTS; i++) {
        const int32_t part = record->parts[i] + 1;
        if (part > MAX_PARTS || building->damage[part] < PART_DESTROYED)
            return 0;
    }
    return 1;
}

// A texture group: first id, frame count, current frame, mode, blend flag,
// blend, first and second value, then count - 1 further ids.
constexpr uint32_t TEXTURE_GROUP_HEAD = 16;

[[noreturn]] void bad_model(int32_t kind, const char *what)
{
    port_fatal("level %d: building model %d: %s", levelno, kind, what);
}

// Refuses what the buildings would trap on or read past at use.
void check_building_model(Model *model, int32_t kind, const uint8_t *image_end)
{
    // The size runs from the model to image_end, so the caller passes the pool top straight after
    // loading. The walks below use 64-bit offsets so that a huge count cannot wrap round and slip
    // under a section's end.
    const uint64_t size = (uint64_t)(image_end - model_at(model, 0));
    if (model->partCount > MAX_PARTS)
        bad_model(kind, "more than 16 parts");
    // damage_buildings_in_radius divides the strength by the toughness.
    if (model->toughness == 0)
        bad_model(kind, "toughness 0");
    // A group takes 12 + 4 x count bytes. The 16-byte head already covers a count of 1, and each
    // further id adds 4, so 3 frames take 24 bytes.
    for (uint64_t r = model->textureGroups; r < model->pivots;) {
        if (r + TEXTURE_GROUP_HEAD > model->pivots)
            bad_model(kind, "a texture group runs past its section");
        const uint8_t *g = model_at(model, (uint32_t)r);
        const uint8_t count = g[4], mode = g[6];
        uint16_t first, second;
        game::memcpy(&first, g + 12, 2);
        game::memcpy(&second, g + 14, 2);
        if (count == 0)
            bad_model(kind, "a texture group of 0 frames");
        if (r + 12 + 4ull * count > model->pivots)
            bad_model(kind, "a texture group runs past its section");
        if (mode <= 1 && first == 0)
            bad_model(kind, "a texture group with a period of 0");
        // Modes above 1 use the two values as a range of angles that may wrap: from 4000 to 100
        // the span is 100 - 4000 + 4095 = 195. Equal values give 0, and so does 4095 to 0.
        if (mode > 1 && (first <= second ? second - first : second - first + 4095) == 0)
            bad_model(kind, "a texture group with an angle span of 0");
        r += 12 + 4ull * count;
    }
    // A record is a count n, n words, then four offsets: 4 + 4n + 16 bytes. With n = 2 it is 28
    // bytes long and the offsets begin at byte 12, which is next - 16.
    for (uint64_t r = model->groupDls; r < model->partHeights;) {
        if (r + 4 > model->partHeights)
            bad_model(kind, "a group display-list record runs past its section");
        uint32_t n;
        game::memcpy(&n, model_at(model, (uint32_t)r), 4);
        const uint64_t next = r + 20 + 4ull * n;
        if (next > model->partHeights)
            bad_model(kind, "a group display-list record runs past its section");
        uint32_t lists[4];
        game::memcpy(lists, model_at(model, (uint32_t)(next - 16)), sizeof lists);
        // The four offsets are two start and end pairs. Equal ones pass as an empty list; both
        // must lie a whole number of commands from listStart.
        for (int k = 0; k < 4; k += 2)
            if (lists[k] > lists[k + 1] || lists[k] < model->listStart || lists[k + 1] > size ||
                (lists[k] - model->listStart) % sizeof(GfxCommand) != 0 ||
                (lists[k + 1] - model->listStart) % sizeof(GfxCommand) != 0)
                bad_model(kind, "a group display list outside the model's commands");
        r = next;
    }
    // A support record is part, threshold and supporter count, then two bytes per supporter. The
    // length test reads the count only once the three head bytes are known to be inside the
    // section.
    for (uint64_t r = model->supports; r < model->collisionTriangles;) {
        const uint8_t *p = model_at(model, (uint32_t)r);
        if (r + 3 > model->collisionTriangles || r + 3 + 2ull * p[2] > model->collisionTriangles)
            bad_model(kind, "a support record runs past its section");
        r += 3 + 2ull * p[2];
    }
    if ((uint64_t)(model->debris - model->pivots) < 8ull * model->partCount)
        bad_model(kind, "a pivot table shorter than its parts");
    if ((model->collisionEnd - model->collisionTriangles) % TRIANGLE_RECORD_BYTES != 0 && port_log_level >= 1)
        port_log("buildings: level %d: building model %d: %u bytes after the last whole collision triangle left "
                 "alone\n",
                 levelno, kind, (model->collisionEnd - model->collisionTriangles) % TRIANGLE_RECORD_BYTES);
    if ((uint64_t)MODEL_VERTICES > model->footprintBox)
        bad_model(kind, "its vertices end before they start");
}

void load_group_textures(Model *model)
{
    // Has no bounds tests of its own: it relies on check_building_model having walked the same
    // groups first.
    for (uint32_t r = model->textureGroups; r < model->pivots;) {
        uint8_t *g = model_at(model, r);
        const uint8_t count = g[4];
        uint32_t id;
        game::memcpy(&id, g, 4);
        get_texture(id, nullptr);
        // Further ids start at byte 16, after the two values: i = 1 gives 12 + 4. The first id
        // sits apart at byte 0, hence the separate call above.
        for (uint32_t i = 1; i < count; i++) {
            game::memcpy(&id, g + 12 + 4 * i, 4);
            get_texture(id, nullptr);
        }
        r += 12 + 4 * count;
    }
}

void paint_vertices_red(Model *model)
{
    // The colour is at byte 12 of each 16-byte vertex. Only red, green and blue are written; the
    // fourth byte keeps its value.
    for (uint32_t v = MODEL_VERTICES; v + VERTEX_BYTES <= model->footprintBox; v += VERTEX_BYTES) {
        uint8_t *colour = model_at(model, v + 12);
        colour[0] = 255;
        colour[1] = 0;
        colour[2] = 0;
    }
}

// The fall of a part the cascade no longer holds.
void start_part_fall(BuildingState *building, int32_t part)
{
    mark_part_triangles(part, building);
    // falling[] and spin[] count parts from 0 while damage[] counts from 1, so part 1 is
    // falling[0]. Setting this makes part_gone true, which stops the cascade from starting the
    // same fall twice.
    building->falling[part - 1] = 1;
    for (int i = 0; i < 3; i++)
        building->spin[i][part - 1] = (uint16_t)frameJitter[i];
    switch_part_triangles(building, part);
}

// A part stops holding others as soon as it falls, even though its damage may still be below
// PART_DESTROYED.
int32_t part_gone(const BuildingState *building, int32_t part)
{
    return building->damage[part] == PART_DESTROYED || building->falling[part - 1] != 0;
}

// A path blocker of this level with an active key triangle.
int32_t blocker_active(const PathBlocker &blocker)
{
    // A key of 0 is an empty entry; one active key among the rest is enough to keep the blocker in
    // place.
    for (uint8_t key : blocker.keys)
        if (key != 0 && is_key_triangle_active(key))
            return 1;
    return 0;
}

} // namespace

// Filled from the front without gaps up to buildingsEnd. Target records and light zones name a
// building by its slot index plus 1, so slots must not be reordered once loaded.
BuildingState buildingStates[BUILDING_SLOTS];
BuildingState *buildingsEnd = buildingStates;
// An entry is free when its delay is 0; its other fields mean something only while the delay runs.
DamageQueueEntry damageQueue[DAMAGE_QUEUE_SLOTS];
BuildingCounters buildingCounters;
TargetPartList targetPartList;

void buildings_reset()
{
    buildingsEnd = buildingStates;
    buildingCounters = {};
    targetPartList = {};
    clear_damage_queue();
}

PartTriangle *model_part_triangles(Model *model)
{
    return reinterpret_cast<PartTriangle *>(reinterpret_cast<uint8_t *>(model) + model->partTriangles);
}

// The part triangles have no count: they end where the texture groups begin.
PartTriangle *model_part_triangles_end(Model *model)
{
    return reinterpret_cast<PartTriangle *>(reinterpret_cast<uint8_t *>(model) + model->textureGroups);
}

// Switches off the triangles the part owns and switches on those tagged with it that belong to
// another part not yet destroyed. When part 3 goes, a triangle with owner 3 goes off and one with
// owner 2 and tag 3 comes on, provided part 2 still stands.
void switch_part_triangles(BuildingState *building, int32_t part)
{
    for (CollisionTriangle *t = building->triangles; t < building->trianglesEnd; t++) {
        if (t->ownerIndex == part)
            t->active = 0;
        else if (t->tag == part && t->ownerIndex >= 1 && t->ownerIndex <= MAX_PARTS &&
                 building->damage[t->ownerIndex] != PART_DESTROYED)
            t->active = 1;
    }
}

// The list is cleared first, so a level without a row ends with no list and no records. The
// building numbers are filled in later, by setup_building.
void select_target_part_list(int32_t level)
{
    targetPartList = {};
    int32_t first = 0;
    for (const TargetListRow &row : TARGET_LISTS) {
        if (row.level != level) {
            // Rows whose records are built in code, such as level 13's, still count here, because
            // the table keeps places for them.
            first += row.records;
            continue;
        }
        targetPartList.present = 1;
        targetPartList.count = row.records;
        for (int32_t i = 0; i < row.records; i++) {
            TargetPartRecord &r = targetPartList.records[i];
            if (level == ALL_FIRST_PARTS_LEVEL) {
                r.count = 1;
                r.parts[0] = 0;
            } else if (level == 0 && i == 0) {
                r.count = (int32_t)sizeof LEVEL0_FIRST_RECORD;
                game::memcpy(r.parts, LEVEL0_FIRST_RECORD, sizeof LEVEL0_FIRST_RECORD);
            } else {
                const PlaceholderTargetParts &stand_in = placeholderTargetParts[first + i];
                r.count = stand_in.count;
                game::memcpy(r.parts, stand_in.parts, sizeof r.parts);
            }
        }
        return;
    }
}

void load_buildings(uint8_t *header)
{
    buildingCounters = {};
    reset_building_contact();
    select_target_part_list(levelno);
    reset_building_effects();
    buildingsEnd = buildingStates;
    // The last level's shadow picture went with its pool.
    buildingShadowTexture = nullptr;
    load_building_model_index();
    const LevelSection section = level_section(header, 23);
    // Only whole records are read; fewer than 14 bytes left at the end of the section are ignored.
    for (const uint8_t *r = section.start; r + BUILDING_RECORD_BYTES <= section.end; r += BUILDING_RECORD_BYTES) {
        const int32_t x = (int32_t)level_u16(r), y = (int32_t)level_u16(r + 2), z = (int32_t)level_u16(r + 4);
        const int32_t kind = (int32_t)level_u16(r + 6);
        const uint8_t target = r[8], bonus = r[9];
        const uint16_t motion_type = (uint16_t)level_u16(r + 10);
        const int32_t motion_parameter = (int32_t)level_u16(r + 12);
        // Tested before loading, as setup_building writes to the slot at buildingsEnd without a
        // test of its own.
        if (buildingsEnd == buildingStates + BUILDING_SLOTS)
            port_fatal("level %d: building model %d: more than %d buildings", levelno, kind, BUILDING_SLOTS);
        Model *model = load_building_model(kind);
        // Must come before the other uses of the model below: the texture loading, painting and
        // set-up walk its sections without checking them again.
        check_building_model(model, kind, pool_top());
        if (levelno == LEVEL_49 && kind == LEVEL_49_KIND)
            model->toughness = LEVEL_49_TOUGHNESS;
        load_level_list_textures(model_at(model, model->listStart), model_at(model, model->textureListEnd));
        model->motionType = motion_type;
        translate_model(model, x, y, z);
        if (game_mode == MODE_LEVEL_ENTRY && target)
            paint_vertices_red(model);
        model->bonusItems = bonus;
        buildingCounters.bonusItemTotal = (uint8_t)(buildingCounters.bonusItemTotal + bonus);
        setup_building(model, kind, x, y, z, target, motion_parameter);
    }
    if (port_log_level >= 1) {
        int32_t triangles = 0;
        for (const BuildingState *b = buildingStates; b < buildingsEnd; b++)
            triangles += (int32_t)(b->trianglesEnd - b->triangles);
        port_log("buildings: level %d: %d buildings, %d collision triangles, %d bonus items\n", levelno,
                 (int)(buildingsEnd - buildingStates), triangles, buildingCounters.bonusItemTotal);
    }
}

// Fills the slot at buildingsEnd and moves the end on only as its last step. The model must
// already be checked and translated. Positions arrive in whole units and are stored in fine units,
// 32 to one.
void setup_building(Model *model, int32_t kind, int32_t x, int32_t y, int32_t z, int32_t target,
                    int32_t motion_parameter)
{
    load_group_textures(model);
    if (kind == SWITCH_BUILDING_KIND) {
        buildingCounters.switchPosition[0] = (int16_t)x;
        buildingCounters.switchPosition[1] = (int16_t)y;
        buildingCounters.switchPosition[2] = (int16_t)z;
    }
    BuildingState *b = buildingsEnd;
    *b = {};
    const int16_t *box = reinterpret_cast<const int16_t *>(model_at(model, model->footprintBox));
    // The middle of two corners in fine units, rounded down to a whole unit: (a + b) * 16 is the
    // average times 32. Corners 100 and 205 give 4880, and clearing the low five bits leaves 4864,
    // which is 152 x 32.
    b->boxX = ((box[0] + box[3]) * 16) & ~31;
    b->boxZ = ((box[2] + box[8]) * 16) & ~31;
    b->motionParameter = motion_parameter;
    b->kind = kind;
    // Slot 0 of the damage array carries the target flag, which leaves 1 to partCount for the
    // parts.
    b->damage[0] = (uint8_t)target;
    b->model = model;
    b->radius = model->radius * 32;
    b->x = b->homeX = x * 32;
    b->y = b->homeY = y * 32;
    b->z = b->homeZ = z * 32;
    b->partCount = (uint8_t)model->partCount;
    const int32_t number = (int32_t)(b - buildingStates) + 1;
    // Records are handed out in the order target buildings appear in the level: the first target
    // gets record 0, the next record 1. Targets beyond the last record get none.
    if (targetPartList.present && target && targetPartList.cursor < targetPartList.count)
        targetPartList.records[targetPartList.cursor++].building = number;
    const LevelGrid &grid = levelState.objectGrid;
    const int32_t cell_width = grid.cellWidth / 32, cell_depth = grid.cellDepth / 32;
    // Cells are numbered row by row. With cells of 100 x 100 and 8 columns, x = 250 and z = 310
    // give 3 * 8 + 2 = 26. A grid cell smaller than one whole unit would divide by zero, so the
    // cell then stays 0.
    if (cell_width > 0 && cell_depth > 0)
        b->cell = (uint8_t)(z / cell_depth * grid.cols + x / cell_width);
    if (kind >= SURFACE_KIND_FIRST && kind <= SURFACE_KIND_LAST) {
        buildingShadowTexture = static_cast<uint8_t *>(get_texture(SURFACE_TEXTURE, nullptr));
        b->surfaceHeight = nearest_surface_height(b->x, b->z, b->y);
    }
    for (uint32_t d = model->debris; d + DEBRIS_BYTES <= model->debris2; d += DEBRIS_BYTES) {
        uint8_t *k = model_at(model, d + DEBRIS_KIND_BYTE);
        // The new kind is written back into the model, so running this twice on the same bytes
        // would shift it again: 8 becomes 7, then 6. Kinds past the table stay as they are and
        // face the limit test below.
        if (*k < sizeof DEBRIS_KIND_MAP)
            *k = DEBRIS_KIND_MAP[*k];
        if (*k >= DEBRIS_KINDS)
            port_fatal("level %d: building model %d: a debris template of kind %u (at most %d)", levelno, kind, *k,
                       DEBRIS_KINDS - 1);
    }
    // Landing templates are only checked; their kinds are not remapped.
    for (uint32_t d = model->debris2; d + DEBRIS_BYTES <= model->groupDls; d += DEBRIS_BYTES)
        if (model_at(model, d)[DEBRIS_KIND_BYTE] >= DEBRIS_KINDS)
            port_fatal("level %d: building model %d: a landing template of kind %u (at most %d)", levelno, kind,
                       model_at(model, d)[DEBRIS_KIND_BYTE], DEBRIS_KINDS - 1);
    // The triangles are built directly at the pool's top and claimed by pool_set_top afterwards,
    // so nothing else may take pool memory in between. The textures above are therefore fetched
    // first, and the room is tested before the first write.
    CollisionTriangle *t = reinterpret_cast<CollisionTriangle *>(pool_top());
    align_pointer(reinterpret_cast<uint8_t **>(&t), alignof(CollisionTriangle));
    const uint32_t records = (model->collisionEnd - model->collisionTriangles) / TRIANGLE_RECORD_BYTES;
    if ((uint64_t)records * sizeof(CollisionTriangle) > (uint64_t)(pool_end() - reinterpret_cast<uint8_t *>(t)))
        port_fatal("level %d: building model %d: no room for its collision triangles", levelno, kind);
    b->triangles = t;
    for (uint32_t i = 0; i < records; i++) {
        const uint8_t *rec = model_at(model, model->collisionTriangles + i * TRIANGLE_RECORD_BYTES);
        t = make_collision_triangle(t, rec, rec[21], rec[20], rec[24], BUILDING_TRIANGLE_GROUP, rec[22], rec[23],
                                    (uint8_t)motion_parameter);
        // make_collision_triangle returns the place after the new triangle, so t[-1] is the one
        // just made. A nonzero byte 23 starts it switched off.
        t[-1].active = rec[23] == 0;
    }
    b->trianglesEnd = t;
    pool_set_top(reinterpret_cast<uint8_t *>(t));
    buildingsEnd++;
}

// ---- Damage ----

void shake_camera(uint8_t frames, int32_t strength)
{
    // A new shake replaces the running one, even a stronger one; when several hits land in one
    // pass, the last sets it.
    cameraShake.frames = frames;
    cameraShake.strength = strength;
}

void clear_damage_queue()
{
    for (DamageQueueEntry &e : damageQueue)
        e = {};
}

// Damage waits in the queue for a random delay, which spreads the hits of one blast over time.
// Damage for a part already waiting is added to its entry without restarting the delay, so it
// lands as one hit. When no entry is free the damage is dropped.
void queue_part_damage(int16_t amount, int32_t part, BuildingState *building)
{
    for (DamageQueueEntry &e : damageQueue) {
        if (e.delay != 0 && e.building == building && e.part == part) {
            e.amount = (uint16_t)(e.amount + (uint16_t)amount);
            return;
        }
    }
    for (DamageQueueEntry &e : damageQueue) {
        if (e.delay == 0) {
            e.building = building;
            e.part = (uint8_t)part;
            e.amount = (uint16_t)amount;
            e.delay = (uint8_t)random_range2(1, 20);
            return;
        }
    }
}

void damage_buildings_in_radius(int32_t radius, uint32_t x, uint32_t y, uint32_t z, int32_t strength)
{
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (b->kind == SWITCH_BUILDING_KIND)
            continue;
        // The blast position has 65536 steps to a whole unit, and dividing by 2048 gives the
        // buildings' 32: 100 units are 6553600, which becomes 3200. The radius comes in whole
        // units.
        if (!spheres_overlap(b->x, b->y, b->z, b->radius, (int32_t)(x / 2048), (int32_t)(y / 2048),
                             (int32_t)(z / 2048), radius * 32))
            continue;
        // Each part still standing gets the same share, whatever its distance: strength 300
        // against toughness 3 queues 100 per part.
        for (int32_t p = 1; p <= b->partCount; p++)
            if (b->damage[p] != PART_DESTROYED)
                queue_part_damage((int16_t)(uint16_t)(strength / b->model->toughness), p, b);
    }
}

// Counts the delays down and lands the hits that are due. An entry with delay 3 lands on the third
// call.
void update_damage_queue()
{
    for (DamageQueueEntry &e : damageQueue) {
        if (e.delay == 0)
            continue;
        if (e.delay > 1) {
            e.delay--;
            continue;
        }
        // Freed before the effects run, so damage queued for this part during them starts a new
        // entry instead of joining one already spent.
        e.delay = 0;
        BuildingState *b = e.building;
        const int32_t part = e.part;
        shake_camera(SHAKE_FRAMES, e.amount < SHAKE_LIMIT ? e.amount : SHAKE_LIMIT);
        // Added as an int, then capped: the stored damage is one byte and would wrap if a large
        // hit were added to it directly.
        const int32_t now = b->damage[part] + e.amount;
        b->damage[part] = (uint8_t)(now < PART_DESTROYED ? now : PART_DESTROYED);
        if (now >= PART_DESTROYED) {
            start_part_topple(part, b);
            if (!levelWon && !levelLost)
                start_part_dust(part, b);
            start_part_collapse(part, b);
            // Needs the new damage already stored, because the bonus test counts the destroyed
            // parts.
            if (!in_game_modes(MODE_OUTCOME | MODE_REPLAY_END))
                drop_bonus_on_first_part(b);
            for (CollisionTriangle *t = b->triangles; t < b->trianglesEnd; t++)
                if (t->ownerIndex == part)
                    t->active = 0;
        }
        // The supports run before the destroyed test, so parts that start to fall from this hit
        // already count as gone when the building is judged.
        update_part_supports(b);
        if (!b->destroyed)
            check_building_destroyed(b);
        spawn_part_debris(b, part, b->damage[part]);
    }
}

// Repeats the whole support list until a pass starts no fall, since a falling part may have held
// up one listed earlier. Each repeat needs at least one new fall and gone parts are skipped, so
// the loop ends.
void update_part_supports(BuildingState *building)
{
    Model *model = building->model;
    for (bool started = true; started;) {
        started = false;
        for (uint32_t r = model->supports; r < model->collisionTriangles;) {
            const uint8_t *p = model_at(model, r);
            const int32_t part = p[0], threshold = p[1], count = p[2];
            r += 3 + 2 * count;
            if (part < 1 || part > MAX_PARTS || part_gone(building, part))
                continue;
            int32_t weight = 0;
            for (int32_t i = 0; i < count; i++) {
                const int32_t supporter = p[3 + 2 * i];
                if (supporter >= 1 && supporter <= MAX_PARTS && !part_gone(building, supporter))
                    weight += p[4 + 2 * i];
            }
            // Say a part needs 50 and rests on supporters of weight 30 and 40. It holds at 70;
            // when the second goes, 30 is left and it falls. A threshold of 0 never falls.
            if (weight < threshold) {
                start_part_fall(building, part);
                started = true;
            }
        }
    }
}

void check_building_destroyed(BuildingState *building)
{
    const Model *model = building->model;
    // Falling parts count as gone, and the model's unbreakable part is left out, so it can stand
    // while the building counts as destroyed.
    for (int32_t p = 1; p <= building->partCount; p++)
        if (p != model->unbreakablePart && !part_gone(building, p))
            return;
    // Points are added on each call that gets this far, so callers must test the destroyed flag
    // first, as update_damage_queue does.
    building->destroyed = 1;
    levelPoints += (uint32_t)model->points;
    buildingCounters.lastPoints = model->points;
    const int32_t code = (int32_t)(building - buildingStates) + 1;
    for (LightZone *z = lightZones; z < lightZonesEnd; z++)
        if (z->building == code)
            z->active = 0;
}

// Works on the model's own part-triangle list, not on the building's collision triangles, which
// switch_part_triangles handles.
void mark_part_triangles(int32_t part, BuildingState *building)
{
    Model *model = building->model;
    for (PartTriangle *t = model_part_triangles(model); t < model_part_triangles_end(model); t++)
        if (t->part == part)
            t->gone = 1;
}

void drop_bonus_on_first_part(BuildingState *building)
{
    int32_t down = 0;
    for (int32_t p = 1; p <= building->partCount; p++)
        down += building->damage[p] == PART_DESTROYED;
    // Exactly one destroyed part means the hit just landed was the first to finish a part; later
    // ones make the count 2 or more. Falling parts do not count.
    if (down == 1)
        spawn_bonus_items(building->x / 32, building->y / 32, building->z / 32, building->radius / 32, building->cell,
                          building->model->bonusItems);
}

// ---- Targets, counts and the won test ----

int32_t all_targets_destroyed()
{
    // A level without buildings has its targets met from the start.
    if (buildingsEnd == buildingStates)
        return 1;
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (!b->damage[0])
            continue;
        // A target is down only by its listed parts; the destroyed flag is not consulted. On a
        // level without a list, or for a target without a record, the answer is therefore 0.
        const TargetPartRecord *record = level_has_target_list() ? record_of(b) : nullptr;
        if (!record || !listed_parts_down(b, record))
            return 0;
    }
    return 1;
}

uint8_t count_destroyed_targets()
{
    uint8_t n = 0;
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++)
        if (b->damage[0] && target_parts_down(b))
            n++;
    return n;
}

int32_t target_parts_down(const BuildingState *building)
{
    const TargetPartRecord *record = record_of(building);
    return record && listed_parts_down(building, record);
}

// Searches buildings, required slots and path blockers in turn, carrying one best distance through
// all three, so a later group wins only by being nearer. The kind left in buildingCounters (1
// building, 2 slot, 3 blocker, 0 none) tells what type the returned pointer has.
const void *find_nearest_target()
{
    const int32_t px[3] = {playerX, playerY, playerZ};
    int32_t best = FAR_AWAY;
    const void *found = nullptr;
    buildingCounters.nearestTargetKind = 0;
    buildingCounters.nearestTargetCorners = nullptr;
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (!b->damage[0] || b->destroyed)
            continue;
        const int32_t d = (int32_t)distance3(px[0], px[1], px[2], b->x, b->y, b->z);
        if (d >= best)
            continue;
        const TargetPartRecord *record = record_of(b);
        if (level_has_target_list() && record && listed_parts_down(b, record))
            continue;
        best = d;
        found = b;
        buildingCounters.nearestTargetKind = 1;
        buildingCounters.nearestTargetCorners =
            reinterpret_cast<const int16_t *>(model_at(b->model, b->model->footprintBox));
    }
    const int16_t *slot_corners = nullptr;
    if (const void *slot = nearest_required_slot(px, &best, &slot_corners)) {
        found = slot;
        buildingCounters.nearestTargetKind = 2;
        buildingCounters.nearestTargetCorners = slot_corners;
    }
    // The blocker table has no count; a level of 0xFF ends it.
    for (const PathBlocker *k = pathBlockers; k->level != 0xFF; k++) {
        if (k->level != levelno || !blocker_active(*k))
            continue;
        const int32_t d = (int32_t)distance3(px[0], px[1], px[2], k->x, k->y, k->z);
        if (d < best) {
            best = d;
            found = k;
            buildingCounters.nearestTargetKind = 3;
            buildingCounters.nearestTargetCorners = &k->corner[0][0];
        }
    }
    return found;
}

int32_t nearest_target_ahead_of_carrier()
{
    const int32_t cx = carrier_x(), cz = carrier_z();
    int32_t best = FAR_AWAY;
    // Heights are passed as 0, so the distance is measured flat, while the real y is still stored
    // for the caller.
    auto keep = [&best, cx, cz](int32_t x, int32_t y, int32_t z) {
        const int32_t d = distance_3d(cx, 0, cz, x, 0, z);
        if (d >= best)
            return;
        best = d;
        buildingCounters.aheadX = x;
        buildingCounters.aheadY = y;
        buildingCounters.aheadZ = z;
    };
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (!b->damage[0] || b->destroyed || target_parts_down(b))
            continue;
        // A building behind the carrier (smaller z) is dropped only once the carrier is farther
        // from its centre than its radius, so one it is still passing stays a target.
        if (b->z < cz && distance_2d(cx, cz, b->x, b->z) > b->radius)
            continue;
        keep(b->boxX, b->y, b->boxZ);
    }
    for (int32_t i = 0; i < explosives.requiredCount; i++) {
        const RequiredSlot &q = explosives.required[i];
        if (!q.filled)
            keep(q.x, q.y, q.z);
    }
    for (const PathBlocker *k = pathBlockers; k->level != 0xFF; k++)
        if (k->level == levelno && k->z >= cz && blocker_active(*k))
            keep(k->x, k->y, k->z);
    // When nothing was kept this is FAR_AWAY and aheadX, aheadY and aheadZ still hold an earlier
    // result, so test the distance before using them.
    buildingCounters.aheadDistance = best;
    return best;
}

// With toughness 1, 3 and 255, all destroyed, the total and the destroyed count are both 1, and
// the points are those of the first two buildings.
void count_buildings(int32_t only_targets)
{
    int32_t total = 0, destroyed = 0, points = 0;
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        if (only_targets) {
            if (!b->damage[0])
                continue;
            buildingCounters.lastCountedKind = b->kind;
        }
        const uint8_t toughness = b->model->toughness;
        if (toughness == UNCOUNTED)
            continue;
        if (toughness != FLIMSY)
            total++;
        // The countEveryBuilding flag makes standing buildings score as destroyed for a single
        // call; it is cleared at the end.
        if (b->destroyed || buildingCounters.countEveryBuilding) {
            points += b->model->points;
            if (toughness != FLIMSY)
                destroyed++;
        }
    }
    buildingCounters.buildingTotal = (uint8_t)total;
    levelStatusNew.bd = (uint8_t)destroyed;
    levelStatusNew.ip = (uint32_t)points;
    buildingCounters.countEveryBuilding = 0;
}

int32_t no_blocker_ahead()
{
    const int32_t cz = carrier_z();
    for (const PathBlocker *k = pathBlockers; k->level != 0xFF; k++)
        if (k->level == levelno && k->z >= cz && blocker_active(*k))
            return 0;
    return 1;
}

int32_t all_explosives2_set()
{
    return required_slots_filled();
}

void check_level_won()
{
    if (!buildingCounters.levelWonRequest)
        return;
    // The request is used up even when the conditions below fail, so it has to be raised again for
    // another try.
    buildingCounters.levelWonRequest = 0;
    const bool carrier = levelState.carrierPresent != 0;
    if (carrier || levelState.setpiecePresent) {
        if (!buildingCounters.allTargetsDown || !all_explosives2_set() || !no_blocker_ahead())
            return;
        successRequest = 1;
        pauseRequest = 1;
        // With a carrier the level does not end here: success and pause are requested, but
        // loop_done is left alone.
        if (carrier)
            return;
    } else {
        successRequest = 1;
        pauseRequest = 1;
    }
    // A replay fades out and returns before the finished mark and loop_done are set.
    if (game_mode == MODE_REPLAY) {
        fade_out_quick_to(MODE_REPLAY);
        return;
    }
    buildingCounters.levelFinishedMark = 1;
    loop_done = MODE_LEVEL_DONE;
}

HitKindSet hitKinds, hitKinds2;

namespace {

int32_t holds(const HitKindSet &set, uint8_t n)
{
    for (int i = 0; i < set.count; i++)
        if (set.kinds[i] == n)
            return 1;
    return 0;
}

} // namespace

void reset_hit_kinds()
{
    // Only the count is cleared; the old kinds stay in the array but are not read past the count.
    hitKinds.count = 0;
}

void reset_hit_kinds2()
{
    hitKinds2.count = 0;
}

// A kind already held is not added again, and when the slots are full a new one is dropped.
void add_hit_kind(uint8_t n)
{
    if (holds(hitKinds, n) || hitKinds.count == HIT_KIND_SLOTS)
        return;
    hitKinds.kinds[hitKinds.count++] = n;
}

int32_t has_hit_kind(uint8_t n)
{
    return holds(hitKinds, n);
}

int32_t has_other_hit_kind(uint8_t n)
{
    for (int i = 0; i < hitKinds.count; i++)
        if (hitKinds.kinds[i] != n)
            return 1;
    return 0;
}

int32_t had_hit_kind(uint8_t n)
{
    return holds(hitKinds2, n);
}

// Takes the snapshot had_hit_kind reads, so it must run before reset_hit_kinds empties the current
// set. On a mode's frame 0 the snapshot is emptied even if kinds were already added.
void copy_hit_kinds()
{
    if (modeFrameCount == 0 || hitKinds.count == 0) {
        hitKinds2.count = 0;
        return;
    }
    hitKinds2 = hitKinds;
}
