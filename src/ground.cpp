// Ground contact (see ground.h).
#include "src/ground.h"

#include "port/host/engine.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/fixed_math.h"
#include "src/game_seams.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"

#include <cstdlib>
#include <cstring>

Ground ground;

namespace {

constexpr int32_t kStepUp = 120;
constexpr int32_t kMaxRise = 576;
constexpr int32_t kLeaveGap = 30;
constexpr int32_t kTerrainRecord = 20;
constexpr int32_t kSwapFrom = 7;
constexpr int16_t kBounceSound = 12;
constexpr uint32_t kTrapAirborne = 0x802A87FC;
constexpr uint32_t kTrapHalfSize = 0x802A8B74;
constexpr uint8_t kFatalSurface = 102;
constexpr uint8_t kFatalSurfaceRunning = 100;
constexpr uint8_t kRoughFrom = 100;
constexpr int32_t kRespawnEffect = 19;
constexpr int32_t kRespawnEffectSize = 1000000;
constexpr int32_t kBounceLevel = 12;
constexpr uint8_t kBounceSurface = 103;
constexpr uint8_t kBounceLevelDivisor = 8;

// The kind-7 put-back lines: level, axis (0 x, 1 z), the lowest whole unit.
struct PutBackLine {
    int32_t level, axis, lowest;
};
constexpr PutBackLine kKind7Lines[] = {{0, 0, 1000}, {18, 1, 900}, {13, 1, 1100}};

int32_t distance_to(int32_t ref, int32_t height)
{
    return std::abs(ref - height);
}

bool in_rectangle(int32_t x, int32_t z, const int32_t v[3][3])
{
    int32_t lx = v[0][0], hx = v[0][0], lz = v[0][2], hz = v[0][2];
    for (int k = 1; k < 3; k++) {
        lx = v[k][0] < lx ? v[k][0] : lx;
        hx = v[k][0] > hx ? v[k][0] : hx;
        lz = v[k][2] < lz ? v[k][2] : lz;
        hz = v[k][2] > hz ? v[k][2] : hz;
    }
    return x >= lx && x <= hx && z >= lz && z <= hz;
}

// A candidate's height under (x, z), or false when (x, z) is off it.
bool height_on(int32_t x, int32_t z, const int32_t v[3][3], int32_t *height)
{
    if (!in_rectangle(x, z, v) || !point_in_triangle_float(x, z, v[0][0], v[0][2], v[1][0], v[1][2], v[2][0], v[2][2]))
        return false;
    *height = triangle_height(x, z, v);
    return true;
}

void terrain_vertices(const uint8_t *record, int32_t v[3][3])
{
    for (int k = 0; k < 9; k++)
        v[k / 3][k % 3] = level_s16(record + 2 * k) * 32;
}

// The cell of (x, z) in the terrain grid, or -1 outside it.
int32_t terrain_cell(int32_t x, int32_t z)
{
    const LevelGrid &g = levelState.terrainGrid;
    if (!terrainCells || g.cellWidth <= 0 || g.cellDepth <= 0 || x < 0 || z < 0)
        return -1;
    const int32_t column = x / g.cellWidth, row = z / g.cellDepth;
    if (column >= g.cols || row >= g.rows)
        return -1;
    return row * g.cols + column;
}

// A digger's contact point i in the world: its offset turned by heading.
void contact_point(int16_t ox, int16_t oz, uint16_t heading, int32_t x, int32_t z, int32_t *px, int32_t *pz)
{
    int32_t rx, rz;
    rotate_point(ox, oz, heading, &rx, &rz);
    *px = x + rx;
    *pz = z + rz;
}

// The body's tilt from a rise over a half size (12-bit, signed by the rise).
int32_t tilt(int32_t rise, int32_t half)
{
    if (rise >= 0)
        return atan_ratio((uint32_t)((int64_t)rise * 65536 / half)) >> 4;
    return -(atan_ratio((uint32_t)((int64_t)-rise * 65536 / half)) >> 4);
}

// The spawn record a digger of kind is put back at (null: none). Where the
// level's kind is neither 1 nor 128 the chosen vehicle spawned from the
// kind-1 record; the driver keeps his own.
const uint8_t *respawn_record(int32_t kind)
{
    const int32_t wanted = (kind != 0 && levelKind != 1 && levelKind != 128) ? 1 : kind;
    for (const uint8_t *r = levelState.spawnList; r && r + 9 <= levelState.spawnListEnd; r += 9) {
        if (r[0] == wanted)
            return r;
    }
    return nullptr;
}

bool outside_bounds(int32_t x, int32_t z, int32_t kind)
{
    const int32_t px = x >> 5, pz = z >> 5;
    const int16_t *b = levelState.bounds;
    if (px < b[0] || pz < b[1] || px > b[2] || pz > b[3])
        return true;
    if (kind != 7)
        return false;
    for (const PutBackLine &line : kKind7Lines) {
        if (line.level == levelno && (line.axis ? pz : px) < line.lowest)
            return true;
    }
    return false;
}

void respawn(int32_t *x, int32_t *z, int32_t kind, DiggerState *state)
{
    const uint8_t *r = respawn_record(kind);
    if (!r)
        return;
    ground.respawned = 1;
    *x = level_be_s16(r + 1) * 32;
    const int32_t y = level_be_s16(r + 3) * 32;
    *z = level_be_s16(r + 5) * 32;
    reset_digger_physics(state);
    for (int i = 0; i < 3; i++)
        state->pointHeight[i][0] = state->pointHeight[i][1] = state->pointHeight[i][2] = y;
    spawn_table_effect_option(*x, y, *z, kRespawnEffect, kRespawnEffectSize);
    show_hint_panel(1, 1, 4, 108);
}

void step_point(int32_t i, int32_t x, int32_t z, int32_t kind, DiggerState *state)
{
    switch (state->airborne[i]) {
    case 0:
        step_grounded_point(i, x, z, kind, state);
        break;
    case 1:
        step_airborne_point(i, x, z, kind, state);
        break;
    default:
        engine_trap_break(kTrapAirborne, 7);
    }
}

} // namespace

void ground_reset()
{
    ground = Ground{};
    ground.objectTopsEnd = ground.objectTops;
}

int32_t level_end_contact()
{
    return ground.levelFailed;
}

void clear_object_tops()
{
    ground.objectTopsEnd = ground.objectTops;
}

int32_t triangle_height(int32_t x, int32_t z, const int32_t v[3][3])
{
    const int64_t x1 = v[0][0], y1 = v[0][1], z1 = v[0][2];
    const int64_t x2 = v[1][0], y2 = v[1][1], z2 = v[1][2];
    const int64_t x3 = v[2][0], y3 = v[2][1], z3 = v[2][2];
    const int64_t D = (x1 - x3) * (z1 - z2) - (z1 - z3) * (x1 - x2);
    if (D == 0)
        return FLAT_TRIANGLE_HEIGHT;
    const int64_t A = (z1 - z3) * (y1 - y2) - (z1 - z2) * (y1 - y3);
    const int64_t B = (x1 - x2) * (y1 - y3) - (x1 - x3) * (y1 - y2);
    const int64_t N = A * x + B * z - 1000 * D - (A * x2 + B * z2 + D * y2);
    const double q = (double)N / (2000.0 * (double)D);
    return (int32_t)(engine_round_d2l((q < 0 ? -q : q) * 2000.0) - 1000);
}

int32_t find_floor_height(int32_t x, int32_t z, int32_t ref, int32_t default_surface, uint8_t *surface)
{
    int32_t best = NO_HEIGHT;
    *surface = (uint8_t)default_surface;
    for (const FloorTriangle *t = floorTrianglesStart; t && t < floorTrianglesEnd; t++) {
        int32_t h;
        if (height_on(x, z, t->vertex, &h) && distance_to(ref, h) <= distance_to(ref, best)) {
            best = h;
            *surface = t->surface;
        }
    }
    return best;
}

int32_t find_object_top_height(int32_t x, int32_t z, int32_t ref, int32_t kind, uint8_t *key)
{
    int32_t best = NO_HEIGHT;
    *key = 0;
    for (const ObjectTopTriangle *t = ground.objectTops; t < ground.objectTopsEnd; t++) {
        int32_t h;
        if (t->key != kind && height_on(x, z, t->world, &h) && distance_to(ref, h) <= distance_to(ref, best)) {
            best = h;
            *key = (uint8_t)t->key;
        }
    }
    return best;
}

int32_t find_terrain_height(int32_t x, int32_t z, int32_t ref, int32_t *height, uint8_t *surface,
                            const uint8_t **hit, const uint8_t **cell)
{
    *height = NO_HEIGHT;
    *hit = nullptr;
    const int32_t c = terrain_cell(x, z);
    if (c < 0)
        return 0;
    *cell = terrainCells[c];
    const uint8_t *end = terrainCells[c + 1] - 4;
    int32_t found = 0;
    for (const uint8_t *r = terrainCells[c]; r + kTerrainRecord <= end; r += kTerrainRecord) {
        int32_t v[3][3], h;
        terrain_vertices(r, v);
        if (!height_on(x, z, v, &h))
            continue;
        if (r[19]) {
            *height = h, *surface = r[18], *hit = r;
            ground.lastTerrainTriangle = r;
            return 1;
        }
        if (distance_to(ref, h) <= distance_to(ref, *height)) {
            *height = h, *surface = r[18], *hit = r, found = 1;
            ground.lastTerrainTriangle = r;
        }
    }
    return found;
}

int32_t find_ground(int32_t i, int32_t x, int32_t z, int32_t c, int32_t kind, DiggerState *state,
                    int32_t default_surface)
{
    const int32_t r = c + kStepUp;
    uint8_t floor_surface, key, terrain_surface = 1;
    const int32_t g = find_floor_height(x, z, r, default_surface, &floor_surface);
    const int32_t h = find_object_top_height(x, z, r, kind, &key);
    int32_t t;
    const uint8_t *hit = nullptr, *cell = nullptr;
    const int32_t found = find_terrain_height(x, z, r, &t, &terrain_surface, &hit, &cell);
    int32_t height;
    uint8_t surface, mount = 0;
    if (!found && g == NO_HEIGHT && h == NO_HEIGHT) {
        height = c, surface = 1;
    } else if (found && distance_to(r, t) <= distance_to(r, g) && distance_to(r, t) <= distance_to(r, h)) {
        height = t, surface = terrain_surface;
        const int32_t c_index = terrain_cell(x, z);
        const int32_t count = (int32_t)((terrainCells[c_index + 1] - 4 - cell) / kTerrainRecord);
        const int32_t slot = kind == 255 ? i + 3 : i;
        if (count >= kSwapFrom && slot < count) {
            uint8_t *a = const_cast<uint8_t *>(cell) + slot * kTerrainRecord;
            uint8_t *b = const_cast<uint8_t *>(hit);
            uint8_t tmp[kTerrainRecord];
            memcpy(tmp, a, kTerrainRecord);
            memcpy(a, b, kTerrainRecord);
            memcpy(b, tmp, kTerrainRecord);
        }
    } else if (distance_to(r, h) < distance_to(r, g)) {
        height = h, surface = 1, mount = key;
    } else {
        height = g, surface = floor_surface;
        state->onFloorTriangle = 1;
    }
    ground.ptMountKey[i] = mount;
    ground.ptSurface[i] = surface;
    ground.ptGround[i] = height > 0 ? height : 0;
    return ground.ptGround[i];
}

void step_grounded_point(int32_t i, int32_t x, int32_t z, int32_t kind, DiggerState *state)
{
    const int32_t f = state->pointHeight[i][0], l = state->pointHeight[i][1];
    int32_t px, pz;
    contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
    const int32_t o = find_ground(i, px, pz, f, kind, state, 1);
    const int32_t rise = f - l < kMaxRise ? f - l : kMaxRise;
    const int32_t predicted = f + rise + engine_round_f2i(ground.gravity);
    if (predicted - kLeaveGap >= o) {
        state->takeoffSpeed[i] = rise;
        state->airFrames[i] = 2;
        state->takeoffHeight[i] = f;
        ground.ptHeight[i] = predicted;
        ground.ptAirborne[i] = 1;
    } else {
        ground.ptHeight[i] = o;
        ground.ptAirborne[i] = 0;
    }
}

void step_airborne_point(int32_t i, int32_t x, int32_t z, int32_t kind, DiggerState *state)
{
    const int32_t t = state->airFrames[i];
    state->airFrames[i] = t + 1;
    const int32_t v = state->takeoffSpeed[i];
    const int32_t fall = engine_round_f2i((float)(t * t) * ground.gravity) + t * v;
    const int32_t target = state->takeoffHeight[i] + fall;
    int32_t px, pz;
    contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
    const int32_t o = find_ground(i, px, pz, state->pointHeight[i][0], kind, state, 1);
    if (o < target) {
        ground.ptHeight[i] = target > 0 ? target : 0;
        ground.ptAirborne[i] = 1;
        return;
    }
    ground.ptHeight[i] = o;
    int32_t s = std::abs(fall - ((t - 1) * v + engine_round_f2i((float)((t - 1) * (t - 1)) * ground.gravity)));
    if (s > ground.landingThreshold) {
        if (ground.landingSound)
            play_sound(effectsBank, kBounceSound, nullptr);
        s = s / (ground.bounceDivisor ? ground.bounceDivisor : 1);
        state->takeoffSpeed[i] = s < kMaxRise ? s : kMaxRise;
        state->airFrames[i] = 2;
        state->takeoffHeight[i] = o;
        ground.ptAirborne[i] = 1;
    } else {
        ground.ptAirborne[i] = 0;
    }
}

void move_on_ground(int32_t x, int32_t z, int32_t *out_x, int32_t *out_z, int32_t *out_y, int32_t kind,
                    int32_t half_length, int32_t half_width, DiggerState *state)
{
    if (outside_bounds(x, z, kind))
        respawn(&x, &z, kind, state);
    state->onFloorTriangle = 0;
    ground.singlePoint = 1;
    for (int i = 0; i < 3; i++)
        ground.singlePoint &= state->contactOffset[i][0] == 0 && state->contactOffset[i][1] == 0;
    if (levelno == kBounceLevel && state->surfaceMax == kBounceSurface)
        ground.bounceDivisor = kBounceLevelDivisor;
    if (ridePass)
        ground.gravity *= 3.0f;
    step_point(0, x, z, kind, state);
    if (ground.singlePoint) {
        for (int i = 1; i < 3; i++) {
            ground.ptAirborne[i] = ground.ptAirborne[0];
            ground.ptHeight[i] = ground.ptHeight[0];
            ground.ptGround[i] = ground.ptGround[0];
            ground.ptSurface[i] = ground.ptSurface[0];
            ground.ptMountKey[i] = ground.ptMountKey[0];
            state->takeoffSpeed[i] = state->takeoffSpeed[0];
            state->airFrames[i] = state->airFrames[0];
            state->takeoffHeight[i] = state->takeoffHeight[0];
        }
    } else {
        step_point(1, x, z, kind, state);
        step_point(2, x, z, kind, state);
    }
    for (int i = 0; i < 3; i++) {
        state->airborne[i] = ground.ptAirborne[i];
        state->pointHeight[i][2] = state->pointHeight[i][1];
        state->pointHeight[i][1] = state->pointHeight[i][0];
        state->pointHeight[i][0] = ground.ptHeight[i];
    }
    *out_x = x;
    *out_z = z;
    *out_y = (int32_t)(((uint32_t)ground.ptHeight[1] + (uint32_t)ground.ptHeight[2]) >> 1);
    if (half_width == 0 || half_length == 0)
        engine_trap_break(kTrapHalfSize, 7);
    ground.modelAngleZ = (uint16_t)-tilt(ground.ptHeight[1] - ground.ptHeight[0], half_width);
    ground.modelAngleX = (uint16_t)tilt(ground.ptHeight[2] - ground.ptHeight[0], half_length);
    const int32_t shadow_z = -tilt(ground.ptGround[1] - ground.ptGround[0], half_width);
    const int32_t shadow_x = tilt(ground.ptGround[2] - ground.ptGround[0], half_length);
    place_vehicle_shadow((uint8_t)kind, x, (ground.ptGround[1] + ground.ptGround[2]) >> 1, z, *out_y,
                         (int16_t)shadow_x, (int16_t)shadow_z, (int16_t)state->heading);
    int32_t sum = 0;
    uint8_t top = 0;
    for (int i = 0; i < 3; i++) {
        const uint8_t s = ground.ptSurface[i];
        sum += s < kRoughFrom ? s : 2;
        top = s > top ? s : top;
    }
    state->surfaceAverage = (uint8_t)(sum / 3);
    state->surfaceMax = top;
    ground.currentSurface = top;
    const bool point0_down = state->airborne[0] == 0;
    if (point0_down && top == kFatalSurface)
        ground.levelFailed = 1;
    if (point0_down && top == kFatalSurfaceRunning && modeFrameCount != 0 && kind != 9 && kind != 11 &&
        kind != 17 && kind != 18)
        ground.levelFailed = 1;
    if (kind != 255 && !ridePass && ground.levelHasMounts)
        sample_mount_points(x, z, kind, state);
}

void settle_on_ground(DiggerState *state, int32_t *y, int32_t x, int32_t z, int32_t kind)
{
    int32_t sum = 0;
    for (int i = 0; i < 3; i++) {
        int32_t px, pz;
        contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
        uint8_t key, surface = 1;
        int32_t h = find_object_top_height(px, pz, *y, kind, &key);
        if (h == NO_HEIGHT) {
            const uint8_t *hit, *cell;
            if (!find_terrain_height(px, pz, *y, &h, &surface, &hit, &cell))
                h = *y;
        }
        ground.ptMountKey[i] = key;
        ground.ptSurface[i] = surface;
        state->pointHeight[i][0] = state->pointHeight[i][1] = state->pointHeight[i][2] = h;
        sum += surface;
    }
    set_ride_link(kind, ground.ptMountKey);
    *y = (state->pointHeight[1][0] + state->pointHeight[2][0]) >> 1;
    state->surfaceAverage = (uint8_t)(sum / 3);
}

void settle_parked(DiggerState *state, int32_t *y, int32_t x, int32_t z, int32_t kind, int32_t surface)
{
    const int32_t ref = *y;
    for (int i = 0; i < 3; i++) {
        int32_t px, pz;
        contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
        const int32_t h = find_ground(i, px, pz, ref, kind, state, surface);
        state->pointHeight[i][0] = state->pointHeight[i][1] = state->pointHeight[i][2] = h;
        ground.ptSurface[i] = (uint8_t)surface;
    }
    *y = (state->pointHeight[2][0] + state->pointHeight[1][0]) >> 1;
    state->surfaceAverage = (uint8_t)surface;
    ground.modelAngleX = ground.modelAngleZ = 0;
}

void sample_mount_points(int32_t x, int32_t z, int32_t kind, DiggerState *state)
{
    for (int i = 0; i < 3; i++) {
        int32_t px, pz;
        contact_point(state->mountOffset[i][0], state->mountOffset[i][1], state->heading, x, z, &px, &pz);
        find_ground(i, px, pz, state->pointHeight[i][0], kind, state, 1);
    }
    set_ride_link(kind, ground.ptMountKey);
}

// The point-in-triangle test.

namespace {

// The cross product of the edge (ax, az) -> (bx, bz) with the point.
float edge_cross(float ax, float az, float bx, float bz, float px, float pz)
{
    return (bx - ax) * (pz - az) - (bz - az) * (px - ax);
}

bool same_side(float point, float inner)
{
    return point == 0.0f || (point > 0.0f && inner > 0.0f) || (point < 0.0f && inner < 0.0f);
}

} // namespace

int32_t point_on_inner_side(float px, float pz, float ax, float az, float bx, float bz, float cx, float cz,
                            float u, float v)
{
    return same_side(edge_cross(ax, az, bx, bz, px, pz), edge_cross(ax, az, bx, bz, u, v)) &&
           same_side(edge_cross(ax, az, cx, cz, px, pz), edge_cross(ax, az, cx, cz, u, v)) &&
           same_side(edge_cross(bx, bz, cx, cz, px, pz), edge_cross(bx, bz, cx, cz, u, v));
}

int32_t point_in_triangle_float(int32_t x, int32_t z, int32_t x1, int32_t z1, int32_t x2, int32_t z2, int32_t x3,
                                int32_t z3)
{
    const float ax = (float)x1, az = (float)z1, bx = (float)x2, bz = (float)z2, cx = (float)x3, cz = (float)z3;
    const float u = ((bx + cx) / 2.0f + ax) / 2.0f, v = ((bz + cz) / 2.0f + az) / 2.0f;
    return point_on_inner_side((float)x, (float)z, ax, az, bx, bz, cx, cz, u, v);
}
