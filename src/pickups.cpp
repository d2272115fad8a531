// Ammunition pickups (see pickups.h).
#include "src/pickups.h"

#include "port/host/digest.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/digger_modules.h"
#include "src/explosives.h"
#include "src/gun_vehicle.h"
#include "src/level_frame.h"
#include "src/music.h"
#include "src/object_collision.h"
#include "src/sound_player.h"
#include "src/textures.h"
#include "src/utils2.h"
#include "src/vehicles.h"

#include <cstring>

// Keeps a level's ammunition boxes from loading to fading out. init_pickups turns the level's
// records into entries with textures and pool vertices; update_pickups then lets the matching
// digger collect a box and makes it an obstacle to other vehicles, and draw_pickups shows what has
// not faded away. The collected flags are also packed into hex digits for the digest. All of it
// shares the global pickups, whose count bounds every loop, so a level without records simply does
// nothing.
PickupsState pickups;

namespace {

struct PickupKind {
    // The first texture goes on the box's sides, the second on its top.
    uint16_t textures[2];
    int32_t digger;          // the digger kind that collects it
};
// Indexed by the kind in a pickup's record, so the order of the rows is part of the level data's
// format.
const PickupKind kKinds[] = {
    {{2453, 2453}, 10},
    {{2455, 2455}, 1},
};
constexpr int32_t kKindCount = sizeof kKinds / sizeof kKinds[0];
// Whole units around the pickup's position, which is the middle of the box's base.
constexpr int16_t kBox[2][3] = {{-10, 0, -10}, {10, 20, 10}};
constexpr uint32_t kTextureSide = 16;
constexpr int32_t kSolidRadius = 640;     // fine units
constexpr int32_t kReach = 100;           // whole units
// Added to a box's index to form its sphere key; setting and removing must use the same sum.
constexpr int32_t kSphereBase = 65536;
// A fade from 255 takes 13 updates: twelve steps leave 15, and the thirteenth goes to 0.
constexpr uint16_t kFadeStep = 20;
constexpr int32_t kRecordBytes = 8;
constexpr int16_t kSound = 112;
constexpr int32_t kDigestMost = 15;

constexpr uint32_t G_PIPESYNC = 0xE7000000, G_RENDERMODE = 0xB900031D;
constexpr uint32_t kSolid = 0x00552078, kTranslucent = 0x005049D8;
constexpr GfxCommand kHead[] = {
    {G_PIPESYNC, 0},          {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000205},
    {0xBA001402, 0},          {0xFCFFFFFF, 0xFFFCF67B},  // texel colour, primitive alpha
    {0xBB000001, 0xFFFFFFFF},
};
[[noreturn]] void refuse(const char *what, long long value)
{
    port_fatal("level %d: ammoBoxes: %s (%lld)", levelno, what, value);
}

// A box's ten rounds go to the module of the kind that collects it.
void grant_box(int32_t kind)
{
    if (kind == 10)
        add_digger10_ammunition();
    else if (kind == 1)
        add_ammunition_box();
}

} // namespace

void init_pickups(uint8_t *records, uint8_t *end)
{
    pickups_reset();
    if (!records || !end)
        return;
    if (end < records)
        refuse("the section ends before it starts", (long long)(records - end));
    const int64_t bytes = end - records;
    // Only whole records count: 20 bytes give 2 pickups and 4 bytes left over, which are logged
    // but don't stop the level.
    const int64_t count = bytes / kRecordBytes;
    if (bytes % kRecordBytes && port_log_level >= 1)
        port_log("pickups: level %d: ammoBoxes: %lld bytes after the last whole record left alone\n", levelno,
                 (long long)(bytes % kRecordBytes));
    if (count > PICKUP_SLOTS)
        refuse("more pickups than the 25 kept", count);
    uint8_t *top = pool_top();
    // Rounds up to a multiple of 8: an address 3 past one gains 5, and the outer remainder keeps
    // an aligned address where it is.
    top += (8 - reinterpret_cast<uintptr_t>(top) % 8) % 8;
    const uint64_t need = (uint64_t)count * 8 * sizeof(Vtx);
    // The rounding may carry top past the pool's end, so that is tested first; the unsigned
    // difference would otherwise wrap to a huge value and pass.
    if (top > pool_end() || (uint64_t)(pool_end() - top) < need)
        refuse("the pickups' boxes pass the pool", count);
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *r = records + i * kRecordBytes;
        int16_t f[4];
        game::memcpy(f, r, sizeof f);
        // Only the low byte of the fourth value is used, so the range check sees 0 to 255 and
        // never a negative index.
        const uint8_t kind = (uint8_t)f[3];
        if (kind >= kKindCount)
            refuse("a pickup kind past 1", kind);
        Pickup &q = pickups.list[i];
        q.x = f[0];
        q.y = f[1];
        q.z = f[2];
        q.kind = kind;
        q.collected = 0;
        q.fade = 255;
        for (int t = 0; t < 2; t++)
            q.textures[t] = get_texture(kKinds[kind].textures[t], nullptr);
        q.vertices = reinterpret_cast<Vtx *>(top) + 8 * i;
        build_object_box(q.vertices, kBox, q.x, q.y, q.z, kTextureSide);
    }
    pickups.count = (int32_t)count;
    pool_set_top(top + need);
}

void update_pickups(int32_t kind)
{
    for (int32_t n = 0; n < pickups.count; n++) {
        Pickup &q = pickups.list[n];
        const PickupKind &k = kKinds[q.kind];
        if (q.collected) {
            // Zero before the step, so the fade never wraps.
            q.fade = q.fade <= kFadeStep ? 0 : (uint16_t)(q.fade - kFadeStep);
        } else if (kind == k.digger) {
            // The sphere goes before the distance is tested, so the collecting digger isn't held
            // off, and a collected box has no sphere left to clear. Switching to another vehicle
            // puts it back on the next update.
            remove_keyed_sphere(kSphereBase + n);
            // The player's position is in fine units and the box's in whole ones, hence the
            // division by 32.
            if (distance_3d(playerX / 32, playerY / 32, playerZ / 32, q.x, q.y, q.z) <= kReach) {
                q.collected = 1;
                play_sound(effectsBank, kSound, nullptr);
                grant_box(k.digger);
            }
        } else {
            set_keyed_sphere(kSphereBase + n, q.x * 32, q.y * 32, q.z * 32, kSolidRadius);
        }
    }
}

GfxCommand *draw_pickups(GfxCommand *p)
{
    for (const GfxCommand &c : kHead)
        *p++ = c;
    // Zero matches neither render mode, so the first box drawn sets its own; later ones write the
    // command only when solid and fading boxes alternate.
    uint32_t mode = 0;
    for (int32_t n = 0; n < pickups.count; n++) {
        const Pickup &q = pickups.list[n];
        if (q.collected && q.fade == 0)
            continue;
        const uint32_t wanted = q.collected ? kTranslucent : kSolid;
        if (wanted != mode)
            *p++ = GfxCommand{G_RENDERMODE, wanted};
        mode = wanted;
        *p++ = GfxCommand{0xFA000000, 0xFFFFFF00u | (q.fade & 0xFF)};
        *p++ = GfxCommand{0x04700080, gfx_host_address(q.vertices)};
        p = load_object_texture(p, q.textures[0], 0, 0, kTextureSide, kTextureSide);
        p = draw_box_sides(p);
        p = load_object_texture(p, q.textures[1], 0, 0, kTextureSide, kTextureSide);
        p = draw_box_top(p);
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

// One hex digit for four boxes, the lowest bit being the first: with boxes 0 and 5 of 6 collected
// the text is "12". The buffer is static, so the next call overwrites the result. 25 boxes need 7
// digits and the closing zero, which fills its 8 bytes.
const char *pickup_digits()
{
    static char digits[PICKUP_SLOTS / 4 + 2];
    const int32_t n = (pickups.count + 3) / 4;
    for (int32_t d = 0; d < n; d++) {
        int v = 0;
        for (int k = 0; k < 4 && 4 * d + k < pickups.count; k++)
            v |= (pickups.list[4 * d + k].collected ? 1 : 0) << k;
        digits[d] = "0123456789ABCDEF"[v];
    }
    digits[n] = 0;
    return digits;
}

void pickups_digest_key()
{
    // Levels with no boxes or more than 15 add no key to the digest.
    if (pickups.count >= 1 && pickups.count <= kDigestMost)
        digest_key("box", "%d:%s", pickups.count, pickup_digits());
}

void pickups_reset()
{
    pickups = PickupsState{};
}
