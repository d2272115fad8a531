// Ground contact (see ground.h).
#include "src/ground.h"

#include "port/host/engine.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/buildings.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/fixed_math.h"
#include "src/object_collision.h"
#include "src/hints.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

Ground ground;

namespace {

constexpr int32_t kStepUp = 120;
// Caps the rise carried into a jump as well as the speed of a bounce.
constexpr int32_t kMaxRise = 576;
// Kind 9 facing a step stays in the air under ground more than this above it.
constexpr int32_t kStepUpKind = 9;
constexpr int32_t kStepUpDrop = 1700;
constexpr int32_t kLeaveGap = 30;
// Nine 16-bit coordinates fill bytes 0-17, byte 18 is the surface and byte 19 is the flag that
// ends a search at once.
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

// The bounding box of the triangle in x and z, borders included. It rejects most far points
// cheaply, and it also limits a triangle collapsed to a line, for which the side tests accept
// points anywhere along that line.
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
    // The shorts run x, y, z for one vertex after another; k / 3 picks the vertex and k % 3 the
    // axis. A stored 100 becomes 3200 in world units.
    for (int k = 0; k < 9; k++)
        v[k / 3][k % 3] = level_s16(record + 2 * k) * 32;
}

// The cell of (x, z) in the terrain grid, or -1 outside it.
int32_t terrain_cell(int32_t x, int32_t z)
{
    const LevelGrid &g = levelState.terrainGrid;
    // Negative coordinates must go before the division, which truncates toward zero: -5 / 100 is 0
    // and would land in the first column.
    if (!terrainCells || g.cellWidth <= 0 || g.cellDepth <= 0 || x < 0 || z < 0)
        return -1;
    const int32_t column = x / g.cellWidth, row = z / g.cellDepth;
    if (column >= g.cols || row >= g.rows)
        return -1;
    // Cells are stored row by row: with 10 columns, row 2 and column 3 give index 23.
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
    // The ratio is 16.16 fixed point, so a rise of 50 over a half size of 100 is 32768. The
    // product needs 64 bits because a rise of 32768 already overflows 32. A half size of zero
    // would divide by zero; move_on_ground traps on it first.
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
    // Records are 9 bytes: the kind, then big-endian x, y and z. The first match wins, and an
    // incomplete record at the end is not read.
    for (const uint8_t *r = levelState.spawnList; r && r + 9 <= levelState.spawnListEnd; r += 9) {
        if (r[0] == wanted)
            return r;
    }
    return nullptr;
}

bool outside_bounds(int32_t x, int32_t z, int32_t kind)
{
    // Works in whole units of 32, and the bounds themselves count as inside. For kind 7 on level
    // 0, x 31999 is unit 999 and lies outside the line at 1000, while x 32000 lies inside.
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

// Writes the spawn position back through x and z, so the rest of the move works from the new
// place. Without a matching record the digger stays where it is, even outside the bounds.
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
    // Equal heights in all three history entries make the next rise zero, so no speed from before
    // the respawn is carried over. This follows the physics reset so that the reset cannot
    // overwrite them.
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
    // An empty list is one whose end equals its start, so the end pointer has to be set again
    // after the wipe.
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

// Solves the plane through the three vertices for the height at (x, z). N / D equals -(height +
// 1000), so the absolute value less 1000 gives the height back; this holds for heights from -1000
// up. With vertices (0, 0, 0), (100, 100, 0) and (0, 0, 100) and the point (50, 0), D is -10000, N
// is 10500000 and the result is 50.
int32_t triangle_height(int32_t x, int32_t z, const int32_t v[3][3])
{
    // 64 bits are needed because products of two world coordinates pass the 32-bit range, and N
    // multiplies by a third one.
    const int64_t x1 = v[0][0], y1 = v[0][1], z1 = v[0][2];
    const int64_t x2 = v[1][0], y2 = v[1][1], z2 = v[1][2];
    const int64_t x3 = v[2][0], y3 = v[2][1], z3 = v[2][2];
    const int64_t D = (x1 - x3) * (z1 - z2) - (z1 - z3) * (x1 - x2);
    // D is twice the triangle's area seen from above; zero means a vertical or collapsed triangle,
    // which has no single height here.
    if (D == 0)
        return FLAT_TRIANGLE_HEIGHT;
    const int64_t A = (z1 - z3) * (y1 - y2) - (z1 - z2) * (y1 - y3);
    const int64_t B = (x1 - x2) * (y1 - y3) - (x1 - x3) * (y1 - y2);
    const int64_t N = A * x + B * z - 1000 * D - (A * x2 + B * z2 + D * y2);
    const double q = (double)N / (2000.0 * (double)D);
    return (int32_t)(engine_round_d2l((q < 0 ? -q : q) * 2000.0) - 1000);
}

// Picks the triangle whose height is nearest to ref, above or below. The search starts from
// NO_HEIGHT, which therefore has to lie farther from ref than real heights do. On a tie the later
// triangle wins, and without a hit the surface stays the default.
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
        // Skipping the caller's own kind keeps a vehicle from standing on its own top.
        if (t->key != kind && height_on(x, z, t->world, &h) && distance_to(ref, h) <= distance_to(ref, best)) {
            best = h;
            *key = (uint8_t)t->key;
        }
    }
    return best;
}

// Searches one grid cell for the terrain nearest to ref. Outside the grid, surface and cell are
// left unwritten, so a caller must set them first or not read them.
int32_t find_terrain_height(int32_t x, int32_t z, int32_t ref, int32_t *height, uint8_t *surface,
                            const uint8_t **hit, const uint8_t **cell)
{
    *height = NO_HEIGHT;
    *hit = nullptr;
    const int32_t c = terrain_cell(x, z);
    if (c < 0)
        return 0;
    *cell = terrainCells[c];
    // A cell's records end 4 bytes before the next cell starts, so the table needs one more entry
    // after the last cell.
    const uint8_t *end = terrainCells[c + 1] - 4;
    int32_t found = 0;
    for (const uint8_t *r = terrainCells[c]; r + kTerrainRecord <= end; r += kTerrainRecord) {
        int32_t v[3][3], h;
        terrain_vertices(r, v);
        if (!height_on(x, z, v, &h))
            continue;
        // A record with byte 19 set wins at once, whatever its distance and whatever was found
        // before it.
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

// Chooses between floor triangles, object tops and terrain for contact point i, then stores the
// height, surface and mount key in `ground`. The key is nonzero only when an object top wins,
// which is how the ride link learns what the vehicle stands on.
int32_t find_ground(int32_t i, int32_t x, int32_t z, int32_t c, int32_t kind, DiggerState *state,
                    int32_t default_surface)
{
    // Measuring from 120 above the point favours higher ground. With c at 1000, surfaces at 1000
    // and 1200 lie 120 and 80 away, so the point steps up to 1200.
    const int32_t r = c + kStepUp;
    uint8_t floor_surface, key, terrain_surface = 1;
    const int32_t g = find_floor_height(x, z, r, default_surface, &floor_surface);
    const int32_t h = find_object_top_height(x, z, r, kind, &key);
    int32_t t;
    const uint8_t *hit = nullptr, *cell = nullptr;
    const int32_t found = find_terrain_height(x, z, r, &t, &terrain_surface, &hit, &cell);
    int32_t height;
    uint8_t surface, mount = 0;
    // With nothing underneath, the point keeps its own height.
    if (!found && g == NO_HEIGHT && h == NO_HEIGHT) {
        height = c, surface = 1;
    } else if (found && distance_to(r, t) <= distance_to(r, g) && distance_to(r, t) <= distance_to(r, h)) {
        height = t, surface = terrain_surface;
        const int32_t c_index = terrain_cell(x, z);
        const int32_t count = (int32_t)((terrainCells[c_index + 1] - 4 - cell) / kTerrainRecord);
        // Kind 255 uses slots 3 to 5 and the other kinds 0 to 2, so the two groups do not push
        // each other's records out.
        const int32_t slot = kind == 255 ? i + 3 : i;
        // In cells of seven or more records the hit is swapped into the point's slot near the
        // front, where a flagged record ends the next search early. This writes to the level's
        // terrain data, so the cells must be writable and their record order is not fixed.
        if (count >= kSwapFrom && slot < count) {
            uint8_t *a = const_cast<uint8_t *>(cell) + slot * kTerrainRecord;
            uint8_t *b = const_cast<uint8_t *>(hit);
            uint8_t tmp[kTerrainRecord];
            game::memcpy(tmp, a, kTerrainRecord);
            game::memcpy(a, b, kTerrainRecord);
            game::memcpy(b, tmp, kTerrainRecord);
        }
    } else if (distance_to(r, h) < distance_to(r, g)) {
        height = h, surface = 1, mount = key;
    } else {
        height = g, surface = floor_surface;
        // Set here but not cleared; move_on_ground clears it before stepping its points.
        state->onFloorTriangle = 1;
    }
    ground.ptMountKey[i] = mount;
    ground.ptSurface[i] = surface;
    // Ground below zero is raised to zero.
    ground.ptGround[i] = height > 0 ? height : 0;
    return ground.ptGround[i];
}

// Decides whether a point on the ground stays there or takes off. It carries the last frame's rise
// on by one frame and adds gravity; if that path ends at least 30 above the ground found, the
// point is in the air.
void step_grounded_point(int32_t i, int32_t x, int32_t z, int32_t kind, DiggerState *state)
{
    const int32_t f = state->pointHeight[i][0], l = state->pointHeight[i][1];
    int32_t px, pz;
    contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
    const int32_t o = find_ground(i, px, pz, f, kind, state, 1);
    // Only upward motion is capped. With heights 1000 now and 960 before, the rise is 40; with
    // gravity -10 the prediction is 1030, so the point leaves ground at 1000 or lower.
    const int32_t rise = f - l < kMaxRise ? f - l : kMaxRise;
    const int32_t predicted = f + rise + engine_round_f2i(ground.gravity);
    if (predicted - kLeaveGap >= o) {
        state->takeoffSpeed[i] = rise;
        // The predicted height is already frame 1 of the flight, so the next step continues with
        // frame 2.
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
    // The height comes from the take-off values each time, so rounding does not build up. With
    // take-off height 1000, speed 40 and gravity -10, frame 2 gives -40 + 80, or 1040, and frame 3
    // gives -90 + 120, or 1030.
    const int32_t fall = engine_round_f2i((float)(t * t) * ground.gravity) + t * v;
    const int32_t target = state->takeoffHeight[i] + fall;
    int32_t px, pz;
    contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
    const int32_t o = find_ground(i, px, pz, state->pointHeight[i][0], kind, state, 1);
    // Landing needs ground at or above the path. The exception keeps kind 9, while it faces a
    // step, below ground more than 1700 higher instead of lifting it there.
    if (o < target || (kind == kStepUpKind && ground.stepUp && o - target > kStepUpDrop)) {
        ground.ptHeight[i] = target > 0 ? target : 0;
        ground.ptAirborne[i] = 1;
        return;
    }
    ground.ptHeight[i] = o;
    // The landing speed is the change in fall over the last frame: in the example above, frame 3
    // gives |30 - 40|, or 10.
    int32_t s = std::abs(fall - ((t - 1) * v + engine_round_f2i((float)((t - 1) * (t - 1)) * ground.gravity)));
    if (s > ground.landingThreshold) {
        if (ground.landingSound)
            play_sound(effectsBank, kBounceSound, nullptr);
        // A faster landing bounces: part of its speed becomes the new upward take-off speed,
        // capped at kMaxRise. A divisor of zero counts as 1.
        s = s / (ground.bounceDivisor ? ground.bounceDivisor : 1);
        state->takeoffSpeed[i] = s < kMaxRise ? s : kMaxRise;
        state->airFrames[i] = 2;
        state->takeoffHeight[i] = o;
        ground.ptAirborne[i] = 1;
    } else {
        ground.ptAirborne[i] = 0;
    }
}

// Moves a digger to (x, z) and derives its height, tilt, shadow and surface from three contact
// points. The steps depend on each other: the bounds check may change x and z, the points read the
// old height history before it is shifted, and mount sampling comes last.
void move_on_ground(int32_t x, int32_t z, int32_t *out_x, int32_t *out_z, int32_t *out_y, int32_t kind,
                    int32_t half_length, int32_t half_width, DiggerState *state)
{
    if (outside_bounds(x, z, kind))
        respawn(&x, &z, kind, state);
    state->onFloorTriangle = 0;
    // When the six offsets are zero the three points coincide, so point 0 is stepped alone and its
    // results are copied to the others.
    ground.singlePoint = 1;
    for (int i = 0; i < 3; i++)
        ground.singlePoint &= state->contactOffset[i][0] == 0 && state->contactOffset[i][1] == 0;
    // surfaceMax still holds the previous move's value here. With a divisor of 8, a landing speed
    // of 160 bounces at 20.
    if (levelno == kBounceLevel && state->surfaceMax == kBounceSurface)
        ground.bounceDivisor = kBounceLevelDivisor;
    // Multiplies the shared value in place, and it keeps this value after the call.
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
        // Shifted from the oldest entry to the newest; the other order would copy the new height
        // into all three. The difference between entries 0 and 1 is the rise the next grounded
        // step carries on.
        state->pointHeight[i][2] = state->pointHeight[i][1];
        state->pointHeight[i][1] = state->pointHeight[i][0];
        state->pointHeight[i][0] = ground.ptHeight[i];
    }
    *out_x = x;
    *out_z = z;
    *out_y = (int32_t)(((uint32_t)ground.ptHeight[1] + (uint32_t)ground.ptHeight[2]) >> 1);
    // The tilts below divide by both half sizes.
    if (half_width == 0 || half_length == 0)
        engine_trap_break(kTrapHalfSize, 7);
    // Points 0 and 1 span the width and give the z tilt; points 0 and 2 span the length and give
    // the x tilt.
    ground.modelAngleZ = (uint16_t)-tilt(ground.ptHeight[1] - ground.ptHeight[0], half_width);
    ground.modelAngleX = (uint16_t)tilt(ground.ptHeight[2] - ground.ptHeight[0], half_length);
    // The shadow is tilted by the ground under the points, not by their own heights, so it stays
    // on the ground while the vehicle is in the air.
    const int32_t shadow_z = -tilt(ground.ptGround[1] - ground.ptGround[0], half_width);
    const int32_t shadow_x = tilt(ground.ptGround[2] - ground.ptGround[0], half_length);
    place_vehicle_shadow((uint8_t)kind, x, (ground.ptGround[1] + ground.ptGround[2]) >> 1, z, *out_y,
                         (int16_t)shadow_x, (int16_t)shadow_z, (int16_t)state->heading);
    int32_t sum = 0;
    uint8_t top = 0;
    for (int i = 0; i < 3; i++) {
        const uint8_t s = ground.ptSurface[i];
        // Special surfaces from 100 up count as 2 in the average, though the maximum keeps their
        // real value. Surfaces 1, 1 and 103 average to 4 / 3, or 1, with a maximum of 103.
        sum += s < kRoughFrom ? s : 2;
        top = s > top ? s : top;
    }
    state->surfaceAverage = (uint8_t)(sum / 3);
    state->surfaceMax = top;
    ground.currentSurface = top;
    // Point 0 has to be on the ground for a fatal surface to count, but the surface itself may lie
    // under any of the three points. Surface 100 also spares the first mode frame and four kinds.
    const bool point0_down = state->airborne[0] == 0;
    if (point0_down && top == kFatalSurface)
        ground.levelFailed = 1;
    if (point0_down && top == kFatalSurfaceRunning && modeFrameCount != 0 && kind != 9 && kind != 11 &&
        kind != 17 && kind != 18)
        ground.levelFailed = 1;
    // Sampling reuses find_ground, which overwrites the surfaces, ground heights and mount keys in
    // `ground`, so it has to follow every use of them above.
    if (kind != 255 && !ridePass && ground.levelHasMounts)
        sample_mount_points(x, z, kind, state);
}

// Puts a digger on what lies nearest to its height, with no step-up allowance and no flight. An
// object top is taken before terrain even if the terrain is nearer, and with neither the point
// stays at *y.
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
        // Filling the whole history gives the next move a rise of zero.
        state->pointHeight[i][0] = state->pointHeight[i][1] = state->pointHeight[i][2] = h;
        sum += surface;
    }
    set_ride_link(kind, ground.ptMountKey);
    *y = (state->pointHeight[1][0] + state->pointHeight[2][0]) >> 1;
    state->surfaceAverage = (uint8_t)(sum / 3);
}

void settle_parked(DiggerState *state, int32_t *y, int32_t x, int32_t z, int32_t kind, int32_t surface)
{
    // Copied first so that the three points search from the same height.
    const int32_t ref = *y;
    for (int i = 0; i < 3; i++) {
        int32_t px, pz;
        contact_point(state->contactOffset[i][0], state->contactOffset[i][1], state->heading, x, z, &px, &pz);
        const int32_t h = find_ground(i, px, pz, ref, kind, state, surface);
        state->pointHeight[i][0] = state->pointHeight[i][1] = state->pointHeight[i][2] = h;
        // Replaces the surface find_ground has just stored, so the caller's surface holds whatever
        // the point stands on.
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
        // The returned height is not needed; the call is made for the mount key it leaves in
        // ptMountKey.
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
    // A point exactly on an edge counts as inside, so neighbouring triangles leave no gap between
    // them.
    return point == 0.0f || (point > 0.0f && inner > 0.0f) || (point < 0.0f && inner < 0.0f);
}

} // namespace

// Compares the point with a known inner point (u, v) on the three edges, so the vertices may run
// in either direction.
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
    // Halfway between the first corner and the middle of the opposite side, which is inside a
    // triangle that is not collapsed. For (0, 0), (100, 0) and (0, 100) it is (25, 25).
    const float u = ((bx + cx) / 2.0f + ax) / 2.0f, v = ((bz + cz) / 2.0f + az) / 2.0f;
    return point_on_inner_side((float)x, (float)z, ax, az, bx, bz, cx, cz, u, v);
}

// The mount side.

namespace {

constexpr int32_t kTopTriangleShorts = 10;
constexpr int32_t kMountLocal = 0;  // which vertex set a query searches
constexpr int32_t kMountWorld = 1;
constexpr int32_t kHalfTurnAsin = 8200;
constexpr uint32_t kAsinCap = 65535;

// The triangle's x, z in the searched set (world or model).
void top_corners(const ObjectTopTriangle &t, int32_t set, int32_t c[3][2])
{
    for (int k = 0; k < 3; k++) {
        c[k][0] = set == kMountWorld ? t.world[k][0] : t.model[k][0];
        c[k][1] = set == kMountWorld ? t.world[k][2] : t.model[k][2];
    }
}

bool top_holds(const int32_t c[3][2], int32_t x, int32_t z)
{
    int32_t v[3][3];
    for (int k = 0; k < 3; k++)
        v[k][0] = c[k][0], v[k][1] = 0, v[k][2] = c[k][1];
    return in_rectangle(x, z, v) && point_in_triangle_float(x, z, c[0][0], c[0][1], c[1][0], c[1][1], c[2][0], c[2][1]);
}

// Maps (x, z) from set `from` of mount key's triangle holding it to the
// other set; false when no triangle of key holds it.
bool map_on_mount(int32_t key, int32_t from, int32_t x, int32_t z, int32_t out[2])
{
    for (const ObjectTopTriangle *t = ground.objectTops; t < ground.objectTopsEnd; t++) {
        int32_t a[3][2], b[3][2];
        if (t->key != key)
            continue;
        top_corners(*t, from, a);
        if (!top_holds(a, x, z))
            continue;
        top_corners(*t, from == kMountWorld ? kMountLocal : kMountWorld, b);
        // A point on a corner takes the matching corner directly, without rounding. This also
        // works for a collapsed triangle, which the division below cannot handle.
        for (int k = 0; k < 3; k++) {
            if (a[k][0] == x && a[k][1] == z) {
                out[0] = b[k][0], out[1] = b[k][1];
                return true;
            }
        }
        // Writes the point as corner 0 plus s of one edge and u of the other, then applies the
        // same shares to the other set. With corners (0, 0), (100, 0) and (0, 100), the point (25,
        // 50) gives s 0.25 and u 0.5.
        const float e1x = (float)(a[1][0] - a[0][0]), e1z = (float)(a[1][1] - a[0][1]);
        const float e2x = (float)(a[2][0] - a[0][0]), e2z = (float)(a[2][1] - a[0][1]);
        const float d = e1x * e2z - e2x * e1z;
        if (d == 0.0f)
            continue;
        const float px = (float)(x - a[0][0]), pz = (float)(z - a[0][1]);
        const float s = (px * e2z - e2x * pz) / d, u = (e1x * pz - px * e1z) / d;
        for (int c = 0; c < 2; c++)
            out[c] = engine_round_f2i((float)b[0][c] + s * (float)(b[1][c] - b[0][c]) + u * (float)(b[2][c] - b[0][c]));
        return true;
    }
    return false;
}

// |(P - Q) + offset turned by angle|, and the L1 size of the same sum.
float chord(int32_t dx, int32_t dz, const int16_t offset[2], uint16_t angle, int32_t *l1)
{
    int32_t rx, rz;
    rotate_point(offset[0], offset[1], angle, &rx, &rz);
    const int64_t cx = (int64_t)dx + rx, cz = (int64_t)dz + rz;
    if (l1)
        *l1 = (int32_t)(std::llabs(cx) + std::llabs(cz));
    return std::sqrt((float)cx * (float)cx + (float)cz * (float)cz);
}

// In a circle of radius arm, half a chord divided by the radius is the sine of half the angle. A
// chord of 100 with an arm of 100 gives 32768 in 16-bit fractions; the cap covers chords longer
// than the diameter.
uint16_t half_chord_asin(float chord_length, float arm)
{
    const int64_t f = engine_round_f2i(chord_length * 0.5f / arm * 65536.0f);
    return asin_fraction((uint32_t)(f < 0 ? 0 : (f > kAsinCap ? kAsinCap : f)));
}

// Adds two 12-bit angles and corrects by one turn at most: 4000 + 200 gives 105, and 10 - 20 gives
// 4085.
uint16_t wrap_add(int32_t a, int32_t b)
{
    int32_t h = a + b;
    if (h >= 4096)
        h -= 4095;
    if (h < 0)
        h += 4095;
    return (uint16_t)h;
}

} // namespace

// Stores a mount's top triangles in both model and world coordinates, which lets map_on_mount
// convert between the two. The list holds two counts, the matrix offsets and then 20-byte
// triangles. Sizes and offsets are checked before the first slot is written.
void publish_mount_top(int32_t key, const uint8_t *list, const uint8_t *list_end, const uint8_t *bones,
                       uint32_t bone_bytes)
{
    if (list_end - list < 4)
        port_fatal("ground: mount kind %d: a top list of %d bytes has no head", key, (int)(list_end - list));
    const int32_t count = level_s16(list), n = level_s16(list + 2);
    const uint8_t *offsets = list + 4;
    const int64_t size = list_end - list;
    // Two triangles and one matrix need 4 + 4 + 40, or 48 bytes. The sum is 64-bit so that large
    // counts cannot wrap past the check.
    if (count < 0 || n < 0 || 4 + 4 * (int64_t)n + (int64_t)count * kTopTriangleShorts * 2 > size)
        port_fatal("ground: mount kind %d: a top list of %d triangles and %d matrices runs past its %d bytes", key,
                   count, n, (int)size);
    const uint8_t *triangles = offsets + 4 * n;
    for (int32_t m = 0; m < n; m++) {
        const int64_t at = (int32_t)level_u32(offsets + 4 * m);
        if (at < 0 || at + 64 > (int64_t)bone_bytes)
            port_fatal("ground: mount kind %d: top matrix %d at %lld lies outside the %u-byte bone buffer", key, m,
                       (long long)at, bone_bytes);
    }
    ObjectTopTriangle *cursor = ground.objectTops;
    for (int32_t i = 0; i < count; i++) {
        // Slots that already carry this key are reused in order, so publishing again updates the
        // triangles in place; when none is left, a new slot is added at the end.
        while (cursor < ground.objectTopsEnd && cursor->key != key)
            cursor++;
        ObjectTopTriangle *t = cursor;
        if (t == ground.objectTopsEnd) {
            if (ground.objectTopsEnd == ground.objectTops + OBJECT_TOP_SLOTS)
                port_fatal("ground: mount kind %d: more than %d top triangles", key, OBJECT_TOP_SLOTS);
            ground.objectTopsEnd++;
        }
        cursor = t + 1;
        const uint8_t *r = triangles + (int64_t)i * kTopTriangleShorts * 2;
        t->key = (uint16_t)key;
        for (int k = 0; k < 3; k++) {
            int32_t raw_y, raw_z;
            for (int c = 0; c < 3; c++)
                t->model[k][c] = (int16_t)level_s16(r + 2 * (3 * k + c));
            t->world[k][0] = transform_model_point(t->model[k][0], t->model[k][1], t->model[k][2], n, offsets, bones,
                                                   0, 0, 0, &t->world[k][1], &t->world[k][2], &raw_y, &raw_z);
        }
    }
}

// When no triangle of the mount holds the point, the result is the pair from the last successful
// mapping, whichever mount that was for.
int32_t mount_world_to_local(int32_t key, int32_t x, int32_t z, int32_t *local_z)
{
    int32_t out[2];
    if (map_on_mount(key, kMountWorld, x, z, out))
        ground.mountLocal[0] = out[0], ground.mountLocal[1] = out[1];
    *local_z = ground.mountLocal[1];
    return ground.mountLocal[0];
}

int32_t mount_local_to_world(int32_t key, int32_t local_x, int32_t local_z, int32_t *z)
{
    int32_t out[2];
    if (map_on_mount(key, kMountLocal, local_x, local_z, out))
        ground.mountWorld[0] = out[0], ground.mountWorld[1] = out[1];
    *z = ground.mountWorld[1];
    return ground.mountWorld[0];
}

// The narrowing loses nothing for a mapped point, because it lies within a triangle whose corners
// are 16-bit model coordinates.
int16_t get_mount_local(int32_t key, int32_t x, int32_t z, int16_t *local_z)
{
    int32_t lz;
    const int32_t lx = mount_world_to_local(key, x, z, &lz);
    *local_z = (int16_t)lz;
    return (int16_t)lx;
}

int16_t get_mount_world(int32_t key, int32_t local_x, int32_t local_z, int16_t *z)
{
    int32_t wz;
    const int32_t wx = mount_local_to_world(key, local_x, local_z, &wz);
    *z = (int16_t)wz;
    return (int16_t)wx;
}

// Finds the heading at which the turned offset best cancels the world vector from q to p. The
// chord between the two gives the size of the turn but not its direction, so both directions are
// tried at the end.
uint16_t ride_heading(int32_t mount, int32_t px, int32_t pz, int32_t qx, int32_t qz, const int16_t offset[2],
                      uint16_t heading)
{
    int32_t wpz, wqz;
    const int32_t wpx = mount_local_to_world(mount, px, pz, &wpz);
    const int32_t wqx = mount_local_to_world(mount, qx, qz, &wqz);
    const int32_t dx = wpx - wqx, dz = wpz - wqz;
    const float arm = std::sqrt((float)dx * (float)dx + (float)dz * (float)dz);
    // Coincident points give no direction: the heading stays.
    if (arm == 0.0f)
        return heading;
    const int32_t f = heading & 4095;
    int32_t v;
    const uint16_t a0 = half_chord_asin(chord(dx, dz, offset, (uint16_t)f, nullptr), arm);
    // Shifting by 3, not by 4 as tilt does, doubles the half angle. The limit of 8200 becomes
    // 1025, about a quarter turn; beyond it the measurement is repeated from a heading 1024
    // further on, then 2048, and that start is added back.
    if (a0 < kHalfTurnAsin) {
        v = a0 >> 3;
    } else {
        const uint16_t a1 = half_chord_asin(chord(dx, dz, offset, (uint16_t)(f >= 3072 ? f + 1024 - 4095 : f + 1024),
                                                  nullptr), arm);
        if (a1 < kHalfTurnAsin) {
            v = (a1 >> 3) + 1024;
        } else {
            const uint16_t a2 = half_chord_asin(
                chord(dx, dz, offset, (uint16_t)(f >= 2048 ? f + 2048 - 4095 : f + 2048), nullptr), arm);
            v = (a2 >> 3) + 2048;
        }
    }
    const uint16_t plus = wrap_add(f, v), minus = wrap_add(f, -v);
    int32_t l1_plus, l1_minus;
    chord(dx, dz, offset, plus, &l1_plus);
    chord(dx, dz, offset, minus, &l1_minus);
    // The better heading leaves the smaller remainder; on a tie the minus side is taken.
    return l1_plus < l1_minus ? plus : minus;
}

// Scans a separate triangle list from end to end, with no grid. Without a hit,
// ground.levelTriangleHeight keeps its earlier value, so the return value has to be checked first.
int32_t find_level_triangle_height(int32_t x, int32_t z, int32_t ref)
{
    int32_t best = NO_HEIGHT, found = 0;
    const uint8_t *start = levelState.terrainTriangles2Start, *end = levelState.terrainTriangles2End;
    for (const uint8_t *r = start; r && end && r + kTerrainRecord <= end; r += kTerrainRecord) {
        int32_t v[3][3], h;
        terrain_vertices(r, v);
        if (height_on(x, z, v, &h) && distance_to(ref, h) <= distance_to(ref, best)) {
            best = h;
            found = 1;
        }
    }
    if (found)
        ground.levelTriangleHeight = best;
    return found;
}

int32_t find_building_top_height(int32_t x, int32_t y, int32_t z)
{
    int32_t found = 0;
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        Model *model = b->model;
        int16_t rect[4];
        game::memcpy(rect, reinterpret_cast<const uint8_t *>(model) + model->footprintRect, sizeof rect);
        const int32_t x1 = rect[0] * 32, z1 = rect[1] * 32, x2 = rect[2] * 32, z2 = rect[3] * 32;
        // The footprint's corners may be stored in either order, hence the minimum and maximum.
        if (x < std::min(x1, x2) || x > std::max(x1, x2) || z < std::min(z1, z2) || z > std::max(z1, z2))
            continue;
        // Starts over for each building, so where footprints overlap the last building with a hit
        // sets the height.
        int64_t best = INT64_MAX;
        const uint8_t *end = reinterpret_cast<const uint8_t *>(model_part_triangles_end(model));
        for (const uint8_t *r = reinterpret_cast<const uint8_t *>(model_part_triangles(model));
             r + sizeof(PartTriangle) <= end; r += sizeof(PartTriangle)) {
            PartTriangle t;
            game::memcpy(&t, r, sizeof t);
            if (t.gone)
                continue;
            int32_t v[3][3], h;
            for (int k = 0; k < 9; k++)
                v[k / 3][k % 3] = t.points[k] * 32;
            // Takes the highest top that is not above y: with y at 1000, tops at 600 and 900 leave
            // gaps of 400 and 100, so 900 is kept.
            if (!height_on(x, z, v, &h) || h > y || (int64_t)y - h > best)
                continue;
            best = (int64_t)y - h;
            ground.buildingTopHeight = h;
            found = 1;
        }
    }
    return found;
}
