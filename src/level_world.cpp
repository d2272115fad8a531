/*
 * Turns a loaded level image into a running level. setup_level checks the image, has
 * read_level_header fill levelState with grids and with pointers into the image, builds the
 * tables, spawns what the game mode calls for and then loads the optional features. Those pointers
 * are not copies, so the image has to stay where it is while the level runs. Positions in the
 * records are whole units and are multiplied by 32 to give fine units. The start view and the zone
 * queries rely on what the set-up left behind, so they come after it.
 */
#include "src/level_world.h"

#include "port/sdk/libc.h"
#include "src/carrier.h"
#include "src/digger7.h"
#include "src/digger11.h"
#include "src/setpiece.h"
#include "src/object254.h"

#include "src/beacons.h"
#include "src/collectables.h"
#include "src/tokens.h"
#include "port/host/engine.h"
#include "port/host/overlay.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/animation.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/digger0.h"
#include "src/vehicles.h"
#include "src/driving.h"
#include "src/engine_sound.h"
#include "src/explosives.h"
#include "src/pickups.h"
#include "src/objectives.h"
#include "src/plain_diggers.h"
#include "src/ground.h"
#include "src/model_points.h"
#include "src/fixed_math.h"
#include "src/game_modes.h"
#include "src/utils2.h"
#include "src/chase_camera.h"
#include "src/ghostdigger.h"
#include "src/debris.h"
#include "src/effects.h"
#include "src/level_frame.h"
#include "src/level_draw.h"
#include "src/level_image.h"
#include "src/level_sections.h"
#include "src/level_status.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/textures.h"
#include "src/texture_anims.h"
#include "src/digger.h"
#include "src/recording.h"

#include <cstring>

LevelState levelState;
int32_t levelStartPosition[3];
int32_t levelLayerMode;

namespace {

// The start-view table by digger kind: chase-camera distance, height
// offset, and the third value handed back.
constexpr int16_t startViews[][3] = {
    {3400, 0, 0},    {3400, 300, 0},  {4200, 3000, 2000}, {3400, 1000, 0}, {3000, 1000, 0},
    {3400, 300, 0},  {6000, 9000, 5000}, {3000, 0, 0},    {3000, 1000, 0}, {3400, 600, 1000},
    {3400, 1000, 0}, {3000, 0, 0},    {0, 0, 0},          {3000, 1000, 0}, {3000, 1000, 0},
    {3000, 1000, 0}, {2000, -1000, 600}, {3000, 0, 0},    {3000, 0, 0},
};
constexpr uint32_t START_VIEW_KINDS = sizeof startViews / sizeof startViews[0];

// A spawn record is a kind byte, then four big-endian 16-bit values: x, y, z and one more that is
// passed on unscaled.
constexpr uint32_t SPAWN_RECORD = 9;
constexpr uint32_t ZONE_RECORD = 10;
constexpr int32_t ZONE_3000 = 3000;
// 128 and 0x80 are the same level kind: such a level keeps its own digger kinds and is also
// skipped by object254_rule.
constexpr uint32_t KIND_MAIN = 1, KIND_AGAINST_CLOCK = 128, KIND_NO_OBJECT254 = 0x80;
constexpr uint32_t TRAP_BAD_KIND = 0x802A380C;
constexpr int32_t CARRIER_MODEL = 255, SETPIECE_MODEL = 253, OBJECT254_MODEL = 254, TOKEN_MODEL = 152;

bool own_kinds_kept()
{
    return levelKind == KIND_MAIN || levelKind == KIND_AGAINST_CLOCK;
}

// Skips the kind byte and compares the raw bytes of x, y and z. Equality needs no byte-order
// conversion, and the record's last value may differ.
bool same_place(const uint8_t *a, const uint8_t *b)
{
    return memcmp(a + 1, b + 1, 6) == 0;
}

LevelGrid grid(int32_t cols, int32_t rows, uint16_t width, uint16_t depth)
{
    // The header gives cell sizes in whole units; the shift makes them fine units, so a width of
    // 100 becomes 3200.
    return {cols, rows, (int32_t)width << 5, (int32_t)depth << 5};
}

// The highest value of the zone rectangles of word k holding (px, pz), -1
// when none.
int32_t best_zone(uint8_t *header, int k, int32_t px, int32_t pz)
{
    const LevelSection zones = level_section(header, k);
    int32_t best = -1;
    for (const uint8_t *r = zones.start; r + ZONE_RECORD <= zones.end; r += ZONE_RECORD) {
        // The four edges count as inside. Where zones overlap the highest value wins, so the order
        // of the records doesn't matter.
        if (level_s16(r) <= px && level_s16(r + 2) <= pz && px <= level_s16(r + 4) && pz <= level_s16(r + 6))
            best = best > level_s16(r + 8) ? best : level_s16(r + 8);
    }
    return best;
}

// The carrier record's fields (big-endian): flag, x, z, heading, length.
struct CarrierRecord {
    uint8_t flag;
    int32_t x, z, heading, length;
};

CarrierRecord carrier_record(uint8_t *header)
{
    // Word 21 is also the end of the spawn list, so the carrier record follows directly after that
    // list.
    const uint8_t *c = header + level_word(header, 21);
    return {c[0], level_be_s16(c + 1), level_be_s16(c + 3), level_be_s16(c + 5), level_be_s16(c + 7)};
}

void carrier_rule(uint8_t *header)
{
    const CarrierRecord c = carrier_record(header);
    // A zero flag means no carrier. Other values are handed on to spawn_carrier, and the heading
    // goes through unscaled.
    if (c.flag == 0)
        return;
    spawn_carrier(load_model(CARRIER_MODEL), c.x * 32, c.z * 32, c.heading, c.length * 32, c.flag);
    levelState.carrierPresent = 1;
}

void setpiece_rule()
{
    if (!has_landing_path(levelno))
        return;
    levelState.setpiecePresent = 1;
    create_setpiece(load_model(SETPIECE_MODEL));
}

void object254_rule(uint8_t *header)
{
    // Object 254 depends on the carrier record's flag, not on carrierPresent, so it can appear in
    // results mode or with a save, where carrier_rule isn't called.
    if (carrier_record(header).flag == 0 || levelKind == KIND_NO_OBJECT254)
        return;
    spawn_object254(load_model(OBJECT254_MODEL));
    levelState.object254Present = 1;
}

// Results mode applies object 254's rule alone, without diggers. The attract demo gets the
// diggers, plus the carrier rule in demo 0. Other modes get the diggers and object 254's rule,
// with the carrier and setpiece rules added when there is no save.
void spawn_by_mode(uint8_t *header)
{
    // Cleared first because spawn_level_diggers writes it only when the list has a start record.
    game::bzero(levelStartPosition, sizeof levelStartPosition);
    if (loop_done == MODE_RESULTS) {
        levelState.carrierPresent = levelState.setpiecePresent = levelState.object254Present = 0;
        object254_rule(header);
        return;
    }
    spawn_level_diggers(header);
    levelState.carrierPresent = levelState.setpiecePresent = levelState.object254Present = 0;
    if (loop_done == MODE_ATTRACT_DEMO) {
        if (demoIndex == 0)
            carrier_rule(header);
        return;
    }
    if (!levelState.save) {
        carrier_rule(header);
        setpiece_rule();
    }
    object254_rule(header);
}

// The -v summary of what the set-up built.
void log_level_counts()
{
    if (port_log_level < 1)
        return;
    const int64_t cells = (int64_t)levelState.wallGrid.cols * levelState.wallGrid.rows;
    port_log("level: %d: walls %d + %d, wall kinds %d (%d triangles), triggers %d, model triangles %d, "
             "terrain cells %d, floor triangles %d, light zones %d, spawns %d\n",
             levelno, (int)(wallGrid[0][cells] - wallGrid[0][0]), (int)(wallGrid[1][cells] - wallGrid[1][0]),
             (int)(wallKindsEnd - D_803BD310), (int)(wallKindTrianglesEnd - wallKindTrianglesStart),
             (int)(triggerRecordsEnd - triggerRecords), (int)(modelTrianglesEnd - modelTriangles),
             levelState.terrainGrid.cols * levelState.terrainGrid.rows,
             (int)(floorTrianglesEnd - floorTrianglesStart), (int)(lightZonesEnd - lightZones),
             (int)((levelState.spawnListEnd - levelState.spawnList) / SPAWN_RECORD));
}

// A model offset's address.
uint8_t *model_at(VehicleModel *model, uint32_t offset)
{
    return reinterpret_cast<uint8_t *>(model) + offset;
}

} // namespace

void setup_level(uint8_t *header, uint8_t *save)
{
    check_level_header(header);
    // Has to be set before spawn_by_mode, which tests it to decide on the carrier and the
    // setpiece.
    levelState.save = save;
    read_level_header(header);
    check_draw_tables(header);
    load_texture_directory();
    load_level_list_textures(header + level_word(header, 30), header + level_word(header, 33));
    load_animated_texture_frames(header);
    fix_level_display_lists(header);
    reset_animation_lists();
    build_wall_grid_layer1(header);
    build_wall_grid_layer2(header);
    build_wall_kinds(header);
    build_model_triggers(header);
    build_terrain_cell_table(header);
    build_floor_triangles(header);
    build_blocker_outlines();
    reset_matrix_copies();
    init_visible_cells();
    build_light_zones(header);
    reset_effect_caches();
    clear_damage_queue();
    load_buildings(header);
    reset_debris();
    init_explosives2(header + level_word(header, 15), header + level_word(header, 16));
    objectives.turboGranted = 0;
    spawn_by_mode(header);
    load_ghost_model();
    create_collectables(header);
    load_token_model();
    levelState.hintRecords = header + level_word(header, 22);
    levelState.hintRecordsEnd = header + level_word(header, 23);
    // Neighbouring sections share a word: word 14 ends the beacons and starts the explosives, and
    // word 15 ends those and starts the explosives2 section.
    init_beacons(header + level_word(header, 13), header + level_word(header, 14));
    init_explosives(header + level_word(header, 14), header + level_word(header, 15));
    init_pickups(header + level_word(header, 8), header + level_word(header, 9));
    frontEndPresent = 0;
    // Applied after the spawns and loads above, and skipped in the attract demo and cut scenes
    // even if a save was passed.
    if (save && loop_done != MODE_ATTRACT_DEMO && loop_done != MODE_CUT_SCENE)
        apply_status(save);
    log_level_counts();
}

void read_level_header(uint8_t *header)
{
    const LevelHeader *h = reinterpret_cast<const LevelHeader *>(header);
    levelState.header = header;
    levelState.baseValue = (float)h->gravity;
    levelState.dataStart = header + sizeof(LevelHeader);
    levelState.terrainTriangles2Start = header + level_word(header, 9);
    levelState.terrainTriangles2End = header + level_word(header, 10);
    levelState.objectGrid = grid(h->objectCols, h->objectRows, h->objectCellWidth, h->objectCellDepth);
    levelState.terrainGrid = grid(h->terrainCols, h->terrainRows, h->terrainCellWidth, h->terrainCellDepth);
    levelState.wallGrid = grid(h->wallCols, h->wallRows, h->wallCellWidth, h->wallCellDepth);
    // These resets have to stay ahead of the spawns: spawn_level_diggers later sets
    // ground.levelHasMounts, and the spawn rules put the carrier, setpiece and object 254 in
    // place.
    clear_collision_spheres();
    digger_modules_reset();
    plain_diggers_reset();
    carrier_reset();
    digger7_reset();
    digger11_reset();
    setpiece_reset();
    object254_reset();
    clear_model_points();
    ground_reset();
    driving_reset();
    engine_sound_reset();
    digger0_reset();
    vehicles_reset();
    levelState.spawnList = header + level_word(header, 20);
    levelState.spawnListEnd = header + level_word(header, 21);
    const uint8_t *bounds = header + level_word(header, 19);
    for (int i = 0; i < 4; i++)
        levelState.bounds[i] = (int16_t)level_s16(bounds + 2 * i);
    levelState.object254Zones = header + level_word(header, 17);
    collision.group7Counter = 0;
    levelLayerMode = level_layer_mode(header);
}

void spawn_level_diggers(uint8_t *header)
{
    const LevelSection list = level_section(header, 20);
    // An empty list leaves startDiggerKind as it was and the start position at the zeros from
    // spawn_by_mode.
    if (list.start == list.end) {
        ridePass = 0;
        levelState.kindFlag = 0;
        return;
    }
    const uint8_t *start = nullptr;
    for (const uint8_t *r = list.start; r + SPAWN_RECORD <= list.end && !start; r += SPAWN_RECORD) {
        if (r[0] == 0)
            start = r;
    }
    if (start) {
        for (int axis = 0; axis < 3; axis++)
            levelStartPosition[axis] = level_be_s16(start + 1 + 2 * axis) * 32;
        for (const uint8_t *r = list.start; r + SPAWN_RECORD <= list.end; r += SPAWN_RECORD) {
            // A record at the start point's exact place settles the start digger kind; with
            // several, the last one wins. Without a start record the kind stays unchanged.
            if (r[0] != 0 && same_place(r, start))
                levelState.startDiggerKind = own_kinds_kept() ? r[0] : chosenDiggerKind;
        }
    }
    ridePass = 0;
    levelState.kindFlag = 0;
    for (const uint8_t *r = list.start; r + SPAWN_RECORD <= list.end; r += SPAWN_RECORD) {
        int32_t kind = r[0];
        // Outside the level kinds that keep their own, kind 1 is a placeholder: with
        // chosenDiggerKind 6, a kind-1 record spawns kind 6. The swap comes before the tests
        // below, so they see the kind actually spawned.
        if (kind == 1 && !own_kinds_kept())
            kind = chosenDiggerKind;
        if (kind == 6 || kind == 7 || kind == 11 || kind == 17 || kind == 18)
            levelState.kindFlag = ground.levelHasMounts = 1;
        // The accepted kinds match startViews, whose row 12 is all zero and whose last row is 18.
        // The kind-0 start record passes and is spawned like the others.
        if (kind == 12 || kind > 18)
            engine_trap_syscall2(TRAP_BAD_KIND);
        VehicleModel *model = load_model(kind);
        spawn_digger_of_kind(kind, model, level_be_s16(r + 1) * 32, level_be_s16(r + 3) * 32,
                             level_be_s16(r + 5) * 32, level_be_s16(r + 7));
    }
}

int32_t set_start_view()
{
    // A kind past the table leaves the camera untouched. Kind 6, for example, sets distance 6000
    // and height offset 9000 and returns 5000.
    if (levelState.startDiggerKind >= START_VIEW_KINDS)
        return 0;
    const int16_t *row = startViews[levelState.startDiggerKind];
    chaseCamera.distance = row[0];
    chaseCamera.heightOffset = row[1];
    return row[2];
}

void update_player_zone(uint8_t *header)
{
    // Positions go from fine to whole units to match the zone records. The shift is unsigned, so a
    // negative coordinate turns into a huge positive one (-32 becomes 134217727) that no 16-bit
    // edge reaches.
    const int32_t best = best_zone(header, 16, (int32_t)((uint32_t)playerX >> 5), (int32_t)((uint32_t)playerZ >> 5));
    if (best == ZONE_3000) {
        chaseCamera.highView = 1;
        return;
    }
    // A zone value of 40 with height offset 300 gives 40 * 32 + 300 = 1580. Outside the zones best
    // is -1, which puts the base 32 below the offset. Value 3000 is a marker rather than a height
    // and returns above, leaving baseHeight as it was.
    chaseCamera.baseHeight = (int16_t)(best * 32 + chaseCamera.heightOffset);
    chaseCamera.highView = 0;
}

int32_t find_object254_zone_height(uint8_t *header)
{
    const int32_t *p = object254.inst.position;
    return best_zone(header, 17, (int32_t)((uint32_t)p[0] >> 5), (int32_t)((uint32_t)p[2] >> 5)) * 32;
}

void load_ghost_model()
{
    if (!ghostOn)
        return;
    VehicleModel *model = load_model_by_index(ghostKind);
    levelState.ghostModel = reinterpret_cast<uint8_t *>(model);
    levelState.ghostVertices = model_at(model, model->vertices);
    levelState.ghostList = model_at(model, model->entries[0]);
    // The bone block starts with two 32-bit sizes, total and stored, followed by the stored bytes.
    // The buffer takes the stored part and is then filled up with identity matrices: with room for
    // four and two stored, the last two become identities.
    const uint8_t *bones = model_at(model, model->bones);
    uint32_t total;
    int32_t stored;
    game::memcpy(&total, bones, 4);
    game::memcpy(&stored, bones + 4, 4);
    uint8_t *buffer = pool_top();
    if (stored < 0 || (uint32_t)stored > total || total % sizeof(Mtx16) != 0 ||
        total > (uint64_t)(pool_end() - buffer))
        port_fatal("level %d: the ghost's bone buffer (0x%X bytes, 0x%X stored) does not fit", levelno, total,
                   (uint32_t)stored);
    game::memcpy(buffer, bones + 8, (uint32_t)stored);
    Mtx16 identity;
    mtx_scale(FIXED_ONE, FIXED_ONE, FIXED_ONE, &identity);
    to_n64_matrix(&identity);
    for (uint32_t at = (uint32_t)stored; at + sizeof identity <= total; at += sizeof identity)
        game::memcpy(buffer + at, &identity, sizeof identity);
    pool_set_top(buffer + total);
    levelState.ghostBones = buffer;
    patch_ghost_model(model_at(model, model->entries[0]), model_at(model, model->entries[1]));
}

void load_token_model()
{
    if (!tokens.active)
        return;
    VehicleModel *model = load_model(TOKEN_MODEL);
    uint8_t *vertices = model_at(model, model->vertices);
    uint8_t *end = model_at(model, model->bones);
    // Vertices are 16 bytes each, start with x, y and z as 16-bit values, and run up to the bone
    // block. The position is added into the loaded model itself, so a second pass over the same
    // copy would move it twice.
    for (uint8_t *v = vertices; v + 16 <= end; v += 16) {
        for (int c = 0; c < 3; c++) {
            int16_t field;
            game::memcpy(&field, v + 2 * c, 2);
            field = (int16_t)(field + tokens.position[c]);
            game::memcpy(v + 2 * c, &field, 2);
        }
    }
    levelState.tokenVertices = vertices;
    levelState.tokenList = model_at(model, model->entries[0]);
}

uint8_t *level_segment8_address()
{
    return levelState.header;
}

GfxCommand *level_static_layer_list(int32_t layer)
{
    alignas(16) static GfxCommand noLevel[1] = {{0xB8000000, 0}}; // an end
    if (!levelState.header)
        return noLevel;
    // Masking keeps the word between 36 and 39; layer 5 would use word 37.
    return reinterpret_cast<GfxCommand *>(levelState.header + level_word(levelState.header, 36 + (layer & 3)));
}

uint32_t read_status_register()
{
    return engine_read_cop0(12);
}

void level_world_reset()
{
    // Drops the pointers without freeing what they point to. levelStartPosition keeps its value
    // here; spawn_by_mode clears it.
    levelState = {};
    levelLayerMode = 0;
    level_sections_reset();
}
