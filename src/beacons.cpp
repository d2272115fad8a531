/*
 * Keeps a level's collectable markers from placement to drawing. Set-up turns the level's records
 * into a list in the level pool, each with its grid cell and two vertex sets. The per-frame update
 * flags those near the player as collected and, outside replay mode, records their order, which a
 * replay keeps for its camera. Drawing turns a shared quad to the camera and makes one pass for
 * each picture. The collected flags run parallel to the list by index.
 */
#include "src/beacons.h"

#include "port/host/digest.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/chase_camera.h"
#include "src/digger_modules.h"
#include "src/game_modes.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/object_collision.h"
#include "src/sound_player.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "src/utils2.h"

#include <cmath>
#include <cstring>

alignas(8) Vtx beaconVertices[4];
alignas(8) uint8_t beaconPictures[2][0x400];

BeaconsState beacons;
uint16_t beaconCount;
uint8_t beaconCollected[BEACON_SLOTS];

namespace {

constexpr int32_t kRecordBytes = 6;
constexpr int32_t kReach[] = {60, 100, 200, 50, 120, 120, 0, 0, 50, 200, 120, 0, 0, 50, 50, 50, 100, 0, 0};
constexpr int32_t kKinds = sizeof kReach / sizeof kReach[0];
constexpr float kNoHeading = 999999.0f;
constexpr int32_t kHintFrom = 3;       // hint 70 once more than three are found
constexpr int32_t kHint = 70;
constexpr int16_t kSoundKind64 = 59;
constexpr int16_t kSound = 39;

// The pickup order: kept across the replay of a run (game mode 64).
int16_t pickupOrder[BEACON_SLOTS + 2];

// Cell sizes are in 1/32 units while beacons are in whole ones, hence the shifts. A cell width and
// depth of 3200 become 100, so with 10 columns x 250, z 130 is row 1, column 2, cell 12. The low 8
// bits are kept, here and in player_cell, so both give the same number for one cell.
uint8_t cell_of_whole(int32_t x, int32_t z)
{
    const LevelGrid &g = levelState.objectGrid;
    const int32_t w = g.cellWidth >> 5, d = g.cellDepth >> 5;
    if (w <= 0 || d <= 0)
        return 0;
    return static_cast<uint8_t>(z / d * g.cols + x / w);
}

uint8_t player_cell()
{
    const LevelGrid &g = levelState.objectGrid;
    if (g.cellWidth <= 0 || g.cellDepth <= 0)
        return 0;
    return static_cast<uint8_t>(playerX / g.cellWidth + playerZ / g.cellDepth * g.cols);
}

// One 16 x 16 RGBA 32-bit picture loaded as tile 0.
GfxCommand *load_picture(GfxCommand *p, const uint8_t *picture)
{
    *p++ = GfxCommand{0xFD180000, gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5180000, 0x07080200};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x070FF100};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5180800, 0x00080200};
    *p++ = GfxCommand{0xF2000000, 0x0003C03C};
    return p;
}

// The beacons placed (none without a placement array).
int32_t placed()
{
    return beacons.list ? beaconCount : 0;
}

GfxCommand *beacon_quads(GfxCommand *p, uint8_t collected)
{
    for (int32_t i = 0; i < placed(); i++) {
        const Beacon &b = beacons.list[i];
        if (beaconCollected[i] != collected || !level_cell_visible(b.cell))
            continue;
        *p++ = GfxCommand{0x04300040, gfx_host_address(b.vertices[beacons.vertexSet])};
        *p++ = GfxCommand{0xBF000000, 0x00000A14};
        *p++ = GfxCommand{0xBF000000, 0x0000141E};
    }
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

} // namespace

int32_t beacon_reach(int32_t kind)
{
    return kind >= 0 && kind < kKinds ? kReach[kind] : 0;
}

void init_beacons(uint8_t *first, uint8_t *end)
{
    beaconCount = 0;
    game::bzero(beaconCollected, sizeof beaconCollected);
    levelStatusNew.rt = 0;
    // In replay mode the order and its length survive. Otherwise entry 0 is zeroed, so
    // beacon_course_point names beacon 0 before the first pickup.
    if (game_mode != MODE_REPLAY) {
        beacons.pickupLength = 0;
        pickupOrder[0] = 0;
    }
    beacons.pickups = pickupOrder;
    // Forces a rebuild at the first draw: the new vertices still hold the bare quad, not yet moved
    // to each beacon's position.
    beacons.cachedHeading = kNoHeading;
    beacons.vertexSet = 0;
    const int64_t bytes = (first && end) ? end - first : 0;
    if (bytes < 0)
        port_fatal("level %d: beacons: the section ends %lld bytes before it starts", levelno,
                   static_cast<long long>(-bytes));
    // 20 bytes make three beacons and leave 2 unused, which is not fatal.
    if (bytes % kRecordBytes && port_log_level >= 1)
        port_log("beacons: level %d: %lld bytes after the last whole 6-byte record left alone\n", levelno,
                 static_cast<long long>(bytes % kRecordBytes));
    const int64_t count = bytes / kRecordBytes;
    if (count > BEACON_SLOTS)
        port_fatal("level %d: beacons: %lld beacons, more than the %d kept", levelno, static_cast<long long>(count),
                   BEACON_SLOTS);
    uint8_t *top = pool_top();
    top += (8 - reinterpret_cast<uintptr_t>(top) % 8) % 8;
    const uint64_t need = static_cast<uint64_t>(count) * sizeof(Beacon);
    // Aligning can step past the end, so that is tested before the subtraction, whose negative
    // result would turn into a huge unsigned size.
    if (top > pool_end() || static_cast<uint64_t>(pool_end() - top) < need)
        port_fatal("level %d: beacons: %lld beacons pass the pool", levelno, static_cast<long long>(count));
    beacons.list = reinterpret_cast<Beacon *>(top);
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *r = first + i * kRecordBytes;
        Beacon &b = beacons.list[i];
        b = Beacon{};
        // The conversion delivers the placements in native order.
        game::memcpy(&b.x, r, 2);
        game::memcpy(&b.y, r + 2, 2);
        game::memcpy(&b.z, r + 4, 2);
        b.cell = cell_of_whole(b.x, b.z);
        // draw_beacons rewrites just x, y and z, so the rest of each vertex comes from this copy.
        for (auto &set : b.vertices)
            game::memcpy(set, beaconVertices, sizeof set);
    }
    beaconCount = static_cast<uint16_t>(count);
    pool_set_top(top + need);
}

void update_beacons()
{
    if (placed() == 0)
        return;
    const uint8_t cell = player_cell();
    const int32_t reach = beacon_reach(currentDigger);
    const int32_t px = playerX >> 5, py = playerY >> 5, pz = playerZ >> 5;
    int sounded = 0;
    for (int32_t i = 0; i < placed(); i++) {
        const Beacon &b = beacons.list[i];
        if (beaconCollected[i] || b.cell != cell || distance_3d(px, py, pz, b.x, b.y, b.z) >= reach)
            continue;
        levelStatusNew.rt++;
        if (levelStatusNew.rt > kHintFrom && !paused)
            demand_level_hint(kHint);
        if (game_mode != MODE_REPLAY && beacons.pickupLength + 1 < BEACON_SLOTS + 2) {
            // Writes the index twice, so the list has a spare entry repeating the latest pickup.
            // Beacon 7 gives [7, 7] with length 1; beacon 3 then overwrites the second and gives
            // [7, 3, 3] with length 2.
            pickupOrder[beacons.pickupLength + 1] = static_cast<int16_t>(i);
            pickupOrder[beacons.pickupLength] = static_cast<int16_t>(i);
            beacons.pickupLength++;
        }
        spawn_effect_at(b.x, b.y + 5, b.z);
        beaconCollected[i] = 1;
        // One sound per call, however many beacons are collected in it.
        if (!sounded) {
            play_sound(effectsBank, levelKind == 64 ? kSoundKind64 : kSound, nullptr);
            sounded = 1;
        }
    }
}

GfxCommand *draw_beacons(GfxCommand *p)
{
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000205};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504A50};
    *p++ = GfxCommand{0xFC121824, 0xFF33FFFF};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    const float heading = chaseCamera.yaw;
    if (heading != beacons.cachedHeading || std::isnan(heading)) {
        // Display lists already built hold addresses into the current set, so the new positions go
        // to the other one.
        beacons.vertexSet ^= 1;
        float m[4][4];
        guRotateF(m, heading - 135.0f, 0.0f, 1.0f, 0.0f);
        int16_t turned[4][3];
        for (int k = 0; k < 4; k++) {
            float ox, oy, oz;
            guMtxXFMF(m, beaconVertices[k].x, beaconVertices[k].y, beaconVertices[k].z, &ox, &oy, &oz);
            turned[k][0] = static_cast<int16_t>(ox);
            turned[k][1] = static_cast<int16_t>(oy);
            turned[k][2] = static_cast<int16_t>(oz);
        }
        // Beacons in hidden cells are moved too: they may come into view while the heading stays
        // the same and no rebuild runs.
        for (int32_t i = 0; i < placed(); i++) {
            Beacon &b = beacons.list[i];
            for (int k = 0; k < 4; k++) {
                Vtx &v = b.vertices[beacons.vertexSet][k];
                v.x = static_cast<int16_t>(turned[k][0] + b.x);
                v.y = static_cast<int16_t>(turned[k][1] + b.y);
                v.z = static_cast<int16_t>(turned[k][2] + b.z);
            }
        }
    }
    p = load_picture(p, beaconPictures[0]);
    p = beacon_quads(p, 0);
    p = load_picture(p, beaconPictures[1]);
    p = beacon_quads(p, 1);
    beacons.cachedHeading = heading;
    return p;
}

uint8_t is_beacon_collected(int32_t i)
{
    return i >= 0 && i < beaconCount ? beaconCollected[i] : 0;
}

// Adds no entry to the pickup order, unlike update_beacons, so the count can pass the list's
// length; beacon_course_point clamps for that.
void collect_beacon(int32_t i)
{
    if (i < 0 || i >= beaconCount)
        return;
    beaconCollected[i] = 1;
    levelStatusNew.rt++;
}

// Reads the entry at the collected count, clamped to the list's length, where the repeated latest
// entry sits. With [7, 3, 3] and length 2, counts 0 and 1 give beacons 7 and 3, and a count of 5
// reads entry 2, beacon 3 again.
void beacon_course_point(float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    if (!beacons.pickups)
        return;
    const int32_t at = levelStatusNew.rt < beacons.pickupLength ? levelStatusNew.rt : beacons.pickupLength;
    const int32_t i = beacons.pickups[at];
    if (i < 0 || i >= placed())
        return;
    const Beacon &b = beacons.list[i];
    out[0] = b.x;
    out[1] = b.y;
    out[2] = b.z;
}

// The last digit may cover fewer than four beacons, its missing bits being 0. With six beacons and
// 0, 2 and 5 collected, the digits are 1 + 4 = 5 and 2, giving "52".
const char *beacon_digits()
{
    static char digits[BEACON_SLOTS / 4 + 1];
    const int32_t n = (beaconCount + 3) / 4;
    for (int32_t d = 0; d < n; d++) {
        int v = 0;
        for (int k = 0; k < 4 && 4 * d + k < beaconCount; k++)
            v |= (beaconCollected[4 * d + k] ? 1 : 0) << k;
        digits[d] = "0123456789ABCDEF"[v];
    }
    digits[n] = 0;
    return digits;
}

void beacons_digest_key()
{
    if (placed() != 0)
        digest_key("rdu", "%u:%s", beaconCount, beacon_digits());
}

// The list and pickup pointers become null, which makes placed() return 0 and the course point the
// origin. The pool's top is not moved back.
void beacons_reset()
{
    beaconCount = 0;
    game::bzero(beaconCollected, sizeof beaconCollected);
    beacons = BeaconsState{};
    beacons.cachedHeading = kNoHeading;
}
