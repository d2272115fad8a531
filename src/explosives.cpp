// The two families of movable level objects (see explosives.h).
#include "src/explosives.h"

#include "port/host/digest.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/buildings.h"
#include "src/carrier.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger_modules.h"
#include "src/driving.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/music.h"
#include "src/object_collision.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs two families of pushable boxes: explosives with a fuse, and blocks that drop into matching
// slots. Set-up turns level records into one shared state; each frame the updates move every
// object, test it against diggers and buildings and steer it by the collision code's deflection
// window, and the draw functions then append commands built from the result. Each update ends by
// remembering the mover's position and kind, because the next frame's push speed is the distance
// covered since. An object at rest holds a keyed sphere and a sliding one gives it up. Objects
// standing on a digger's surface can instead be mounted, and then follow it through mount-local
// coordinates.
alignas(16) GfxCommand explosive2Lists[3][40];
alignas(8) Vtx explosive2Vertices[3][20];

ExplosivesState explosives;

namespace {

// The explosive kinds: their box and the two texture pairs (sides, top).
struct ExplosiveKind {
    int16_t box[2][3];
    uint16_t textures[4];
};
// Indexed by the record's kind byte. Both boxes are 30 units a side with the origin at the centre
// of the base, so y is the height of the underside; kind 1 differs only in its top pair.
const ExplosiveKind kExplosiveKinds[] = {
    {{{-15, 0, -15}, {15, 30, 15}}, {1798, 1799, 1798, 1799}},
    {{{-15, 0, -15}, {15, 30, 15}}, {1798, 1799, 1002, 1003}},
};
constexpr int32_t kExplosiveKindCount = sizeof kExplosiveKinds / sizeof kExplosiveKinds[0];
// There are 32 fine units to a whole unit, so this is 26 units, and the building radius below is
// 29.
constexpr int32_t kPassRadius = 832;      // fine units
constexpr int32_t kBuildingRadius = 928;  // fine units
constexpr int32_t kTextureSide = 32;      // the explosives' textures, texels a side

// The block kinds.
struct BlockKind {
    uint16_t texture;
    int32_t width, height;   // texels
    int32_t nearRadius;      // fine units
    int32_t snapRadius;      // whole units
    int32_t depth;           // fine units
};
// A slot's kind must equal the block's, so the three rows stay distinct although only the snap
// radius of the last one differs.
const BlockKind kBlockKinds[] = {
    {1164, 64, 32, 1600, 30, 960},
    {1164, 64, 32, 1600, 30, 960},
    {1164, 64, 32, 1600, 40, 960},
};
constexpr int32_t kBlockKindCount = sizeof kBlockKinds / sizeof kBlockKinds[0];

// Push caps by digger kind 0..18 (fine units a frame).
constexpr int16_t kPushCap[] = {0, 135, 105, 150, 150, 135, 0, 150, 200, 2000, 175, 0, 0, 195, 190, 185, 105, 0, 0};
constexpr int32_t kPushKinds = sizeof kPushCap / sizeof kPushCap[0];
constexpr int32_t kUncappedLevel = 34;    // pushes at the mover's pace
constexpr int32_t kSlipperyLevel = 43;    // slides farther
// Taken off the speed each frame while an object is loose; half the friction gives roughly twice
// as many frames of sliding.
constexpr int16_t kFriction = 8, kSlipperyFriction = 4;
constexpr int32_t kPushExtra = 8, kPushExtra2 = 10;

constexpr int32_t kRecordBytes = 12;
constexpr int32_t kBlockBytes = 8;
constexpr int32_t kSlotBytes = 10;
constexpr int32_t kTriangleBytes = 22;
constexpr int32_t kFuseFrames = 60;       // a fuse second
constexpr uint8_t kCountdown = 5;
constexpr int32_t kSmallestTurn = 100;    // a narrower window holds an explosive
constexpr int32_t kSmallestTurn2 = 300;   // and a block
constexpr int32_t kBlinkTop = 255, kBlinkSpeed = 50;
constexpr int32_t kSettleSpeed = 19;      // a landing slower than this settles
constexpr int32_t kRequiredCorner = 40;   // whole units
constexpr int32_t kExplosiveOwner = 201, kBlockOwner = 200;
constexpr uint8_t kShakeFrames = 10;
constexpr int32_t kShake = 400;
constexpr int32_t kSlideHintKind = 4, kSlideHint = 84;
constexpr int32_t kKindCarrier = 9;       // pushes even standing still
constexpr int32_t kSphereBase = 256;      // keyed sphere ids of the first family
constexpr int16_t kSoundFuse = 115, kSoundSlide = 7, kSoundBang = 16, kSoundArrive = 100, kSoundBounce = 12;
constexpr uint16_t kWindowOpenHigh = 4095;

// Draw words.
constexpr uint32_t G_PIPESYNC = 0xE7000000, G_POPMTX = 0xBD000000, G_TRI1 = 0xBF000000;
// The vertex word loads 8 vertices, 0x80 bytes, from index 0. The matrix word pushes and
// multiplies the 64-byte modelview, so every use needs a matching G_POPMTX.
constexpr uint32_t G_MTX_PUSH_MUL = 0x01040040, G_VTX_8 = 0x04700080, G_DL = 0x06000000;
// The 0xB6 word clears all geometry modes and 0xB7 sets just depth, shade and smooth shading.
// Culling therefore stays off, which the faces need, since opposite sides in kSides wind in
// opposite directions.
constexpr GfxCommand kExplosiveHead[] = {
    {G_PIPESYNC, 0},           {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000205},
    {0xBA001402, 0},           {0xB900031D, 0x00552078},
    {0xFC277E4E, 0x11FCFC7E},  // (texel 1 - texel 0) x primitive LOD fraction + texel 0
    {0xBB000001, 0xFFFFFFFF},
};
constexpr GfxCommand kBlockHead[] = {
    {G_PIPESYNC, 0},           {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000205},
    {0xBA001402, 0},           {0xB900031D, 0x00552078},
    {0xFC121824, 0xFF33FFFF},  // texel x shade
    {0xBB000001, 0xFFFFFFFF},
};
// The box's faces by corner (k: x high for k & 1, z high for k & 2, top
// for k & 4): the four sides, then the top.
constexpr uint8_t kSides[4][4] = {{0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
constexpr uint8_t kTop[4] = {4, 5, 7, 6};

// Splits the face a, b, c, d into a-b-c and a-c-d, so the corners must be given in order round the
// edge: {0, 1, 5, 4} becomes 0-1-5 and 0-5-4. The microcode wants each vertex index times 10.
GfxCommand *quad(GfxCommand *p, const uint8_t c[4])
{
    *p++ = GfxCommand{G_TRI1, (uint32_t)(c[0] * 10) << 16 | (uint32_t)(c[1] * 10) << 8 | c[2] * 10u};
    *p++ = GfxCommand{G_TRI1, (uint32_t)(c[0] * 10) << 16 | (uint32_t)(c[2] * 10) << 8 | c[3] * 10u};
    return p;
}

// The matrices of each parity's list.
struct ExplosivesFrame {
    Mtx explosives[EXPLOSIVE_SLOTS];
    Mtx blocks[BLOCK_SLOTS];
};
// The draw lists hold the addresses of these matrices, so each parity has its own set: building
// one frame must not overwrite what the other parity's list points at.
ExplosivesFrame explosivesFrames[2];

// Ends the run with the level and section in the message. It does not return, so the checks that
// call it need no way out of their own.
[[noreturn]] void refuse(const char *section, const char *what, long long value)
{
    port_fatal("level %d: %s: %s (%lld)", levelno, section, what, value);
}

// Copies the bytes because a record can lie at an odd address, where a direct 16-bit load would
// not be allowed.
int16_t read_s16(const uint8_t *p)
{
    int16_t v;
    game::memcpy(&v, p, sizeof v);
    return v;
}

uint16_t read_u16(const uint8_t *p)
{
    uint16_t v;
    game::memcpy(&v, p, sizeof v);
    return v;
}

// A record's x, y, z (s16 whole units) in fine units, y on the surface
// nearest it, and that surface's owner.
void place_on_surface(const uint8_t *r, int32_t *x, int32_t *y, int32_t *z, uint8_t *owner)
{
    *x = read_s16(r) * 32;
    *z = read_s16(r + 4) * 32;
    *y = nearest_surface_height(*x, *z, read_s16(r + 2) * 32);
    *owner = (uint8_t)nearestSurfaceOwner;
}

// The bytes of [start, end), refusing an end before the start.
int64_t section_bytes(const uint8_t *start, const uint8_t *end, const char *section)
{
    // A missing bound counts as an empty section, so set-up goes on with no objects instead of
    // refusing the level.
    if (!start || !end)
        return 0;
    if (end < start)
        refuse(section, "the section ends before it starts", (long long)(start - end));
    return end - start;
}

// The window's width as the objects measure it.
int32_t window_width()
{
    // Angles run from 0 to 4095, so a window whose high end lies below its low end passes through
    // 0: low 4000 and high 200 give -3800 + 4095 = 295. One spanning 2049 or more has half a turn
    // taken off: 0 to 3000 gives 952.
    int32_t w = collision.deflectionHigh - collision.deflectionLow;
    if (collision.deflectionHigh < collision.deflectionLow)
        w += 4095;
    else if (w >= 2049)
        w -= 2048;
    return w;
}

bool window_open()
{
    // The full range means that no test has narrowed the window, so nothing stands in the object's
    // way. Callers ask this before they use the width.
    return collision.deflectionLow == 0 && collision.deflectionHigh == kWindowOpenHigh;
}

int16_t push_cap(int32_t kind)
{
    // A kind outside the table gets 0, the same as the kinds that cannot push, because a capped
    // speed then comes out as 0.
    return kind >= 0 && kind < kPushKinds ? kPushCap[kind] : 0;
}

// The ground distance (fine units) from the remembered point to the point.
int32_t moved(const int32_t last[3], int32_t x, int32_t z)
{
    // Both heights are passed as 0, so a mover's climb or fall adds nothing to the push.
    return distance_3d(last[0], 0, last[2], x, 0, z);
}

// Friction: a speed of 1 or more drops (so that 1 to 7 turns negative for a
// frame), anything less becomes 0.
int16_t slow_down(int16_t speed)
{
    const int16_t friction = levelno == kSlipperyLevel ? kSlipperyFriction : kFriction;
    // With friction 8 a speed of 10 goes to 2, then -6, then 0. Tests for a non-zero speed still
    // act on the -6, while tests for a speed above 0 take the object as stopped.
    return speed >= 1 ? (int16_t)(speed - friction) : 0;
}

bool sound_playing(const SoundState *s)
{
    return s && get_sound_state(s);
}

void stop_handle(SoundState **s)
{
    // The handle is cleared as well as stopped, so that a later sound_playing answers no without
    // asking the player about an old handle.
    if (*s)
        stop_sound(*s);
    *s = nullptr;
}

// The first explosive other than n that is lit and active; -1 for none.
int32_t other_lit(int32_t n)
{
    // Lets the explosives share one fuse sound: it starts only when no other is burning, and
    // set_off_explosive uses this search to hand it on.
    for (int32_t i = 0; i < explosives.explosiveCount; i++) {
        const Explosive &e = explosives.explosives[i];
        if (i != n && e.lit && e.active)
            return i;
    }
    return -1;
}

void remember_player(int32_t last[3])
{
    last[0] = playerX;
    last[1] = playerY;
    last[2] = playerZ;
}

// Moves (x, z) by speed along heading and puts y on the surface there.
void slide(int32_t *x, int32_t *y, int32_t *z, int16_t speed, uint16_t heading, uint8_t *owner)
{
    // Called for the moved point it leaves in objectPass; its return value is not used. The height
    // is then looked up at the new point, starting from the old y, and the owner is read straight
    // after that lookup, which sets it.
    floor_height_at(*x, *z, speed, heading);
    *x = objectPass.movedX;
    *z = objectPass.movedZ;
    *y = nearest_surface_height(*x, *z, *y);
    *owner = (uint8_t)nearestSurfaceOwner;
}

// The next blink value: the step d grows as the fuse runs out; it reflects
// at 255 and at 0.
void step_blink(Explosive &e)
{
    // With 300 of 600 frames left d is 25. From 240 going up, 265 passes 255 and reflects to 245;
    // from 10 going down, -15 reflects to 15. The step never exceeds 50 while the fuse lies
    // between 0 and its length, so one reflection is enough. The caller must rule out a length of
    // 0, which is divided by here.
    const int32_t d = (int32_t)((1.0f - (float)e.fuse / (float)e.fuseLength) * (float)kBlinkSpeed);
    const int32_t b = e.blink;
    if (!e.blinkDown) {
        if (b + d > kBlinkTop) {
            e.blink = (uint16_t)(2 * kBlinkTop - b - d);
            e.blinkDown = 1;
        } else {
            e.blink = (uint16_t)(b + d);
        }
    } else if (b - d < 0) {
        e.blink = (uint16_t)(d - b);
        e.blinkDown = 0;
    } else {
        e.blink = (uint16_t)(b - d);
    }
}

void object_matrix(Mtx *out, uint16_t heading, int32_t x, int32_t y, int32_t z)
{
    float r[4][4], t[4][4], m[4][4];
    // The rotation comes first in the product, so the box turns about its own origin and is then
    // carried to its place. Headings map 4095 to 360 degrees and positions drop from fine to whole
    // units.
    guRotateF(r, (float)heading / 4095.0f * 360.0f, 0.0f, 1.0f, 0.0f);
    guTranslateF(t, (float)x / 32.0f, (float)y / 32.0f, (float)z / 32.0f);
    guMtxCatF(r, t, m);
    guMtxF2L(m, out);
}

// ---- The first family's update steps ----

// Steps 5 and 6: the diggers' pass, lighting, pushing and the bounce.
// Returns whether it bounced.
bool pass_explosive(int32_t n, int32_t kind)
{
    Explosive &e = explosives.explosives[n];
    // Sets the point that the damage calls below measure from, as they are given only a radius. It
    // has to be called again for each object.
    begin_explosion(e.x, e.y, e.z);
    bool bounce_pass = false;
    if (damage_diggers_at_explosion(kPassRadius)) {
        // The carrier sets an explosive off at once, whereas a driven digger only lights it. The
        // active test keeps one that has already gone off from going off twice.
        if (objectPass.carrierHit) {
            cmo_hit_request = 1;
            if (e.active)
                set_off_explosive(n);
        }
        if (objectPass.playerHit)
            driving.pushing = 1;
        // Lit only on the first touch by a driven kind, so pushing it further does not restart
        // anything. The frame number stored serves here as a plain yes or no.
        if (kind != 0 && !e.lit) {
            if (other_lit(n) < 0)
                play_sound(effectsBank, kSoundFuse, &e.fuseSound);
            e.lit = (int32_t)levelFrameCount;
        }
        // The remembered position belongs to the kind driven last frame. After a change of vehicle
        // the distance between the two would read as a huge push, so that frame gives no speed.
        if (kind == explosives.lastKind) {
            // The extra 8 makes up for the friction taken off later in the same update: a mover
            // covering 100 gives 108, which leaves 100 for the next slide. Kind 2, capped at 105,
            // would leave 97.
            int32_t speed = moved(explosives.last, playerX, playerZ) + kPushExtra;
            if (levelno != kUncappedLevel && speed > push_cap(kind))
                speed = push_cap(kind);
            e.speed = (int16_t)speed;
            bounce_pass = e.speed != 0;
        } else {
            e.speed = 0;
        }
    } else {
        // Nobody touches it, but one still sliding from an earlier push must go on testing for
        // obstacles.
        bounce_pass = e.speed != 0;
    }
    if (!bounce_pass)
        return false;
    // The window is saved before the tests, since a change in either end is how this function
    // knows that the explosive met something.
    const uint16_t lo = collision.deflectionLow, hi = collision.deflectionHigh;
    test_explosion_hit(e.x, e.y, e.z, kPassRadius, kExplosiveOwner, 0);
    // An explosive without a radius does its damage to the building it touches. One with a radius
    // passes 0 here and does its damage when the countdown ends.
    if (damage_buildings_at_explosion(kBuildingRadius, e.radius == 0 ? e.strength : 0) && e.active)
        set_off_explosive(n);
    return collision.deflectionLow != lo || collision.deflectionHigh != hi;
}

void stand_explosive(int32_t n)
{
    Explosive &e = explosives.explosives[n];
    // The base of 256 keeps these ids clear of the blocks, which use their plain index. The sphere
    // also bars the slide in the next update, until slide_explosive removes it.
    set_keyed_sphere(kSphereBase + n, e.x, e.y, e.z, kPassRadius);
    e.speed = 0;
}

void slide_explosive(int32_t n, int32_t kind)
{
    Explosive &e = explosives.explosives[n];
    // Removing the sphere is what allows movement: an object pushed from rest loses it in this
    // frame and makes its first slide in the next.
    remove_keyed_sphere(kSphereBase + n);
    e.speed = slow_down(e.speed);
    // Started only when not already playing, so the loop is not restarted each frame. The hint is
    // asked for at the same moment and so comes once per slide sound.
    if (e.speed > 0 && e.active && !sound_playing(e.slideSound)) {
        play_sound(effectsBank, kSoundSlide, &e.slideSound);
        if (kind == kSlideHintKind)
            demand_level_hint(kSlideHint);
    }
}

void update_explosive(int32_t n, int32_t kind)
{
    Explosive &e = explosives.explosives[n];
    // Must come before the active test, because an explosive is already inactive while this runs.
    // Set to 5, it reaches 1 on the fifth update after the bang, and the area damage is done then,
    // once.
    if (e.countdown) {
        if (e.countdown-- == 1) {
            begin_explosion(e.x, e.y, e.z);
            if (e.radius)
                damage_at_explosion(e.strength, e.radius);
        }
    }
    if (!e.active)
        return;
    // The fuse burns only once lit. One with a length of 0 never goes off this way and has no
    // blink to step.
    if (e.lit) {
        if (e.fuse > 0 && e.fuse-- == 1)
            set_off_explosive(n);
        if (e.fuseLength)
            step_blink(e);
    }
    if (kind == 0)
        e.speed = 0;
    else if (e.speed && !has_keyed_sphere(kSphereBase + n))
        slide(&e.x, &e.y, &e.z, e.speed, e.heading, &e.surfaceOwner);
    // This runs even if the fuse has just set the explosive off. The inactive one then fails the
    // stand test below and goes through slide_explosive, which takes its keyed sphere away.
    const bool bounced = pass_explosive(n, kind);
    bool stand;
    // An open window lets it run on along its old heading. A window of 100 or more turns it, by
    // clear_heading if this pass narrowed the window and otherwise to the deflection heading.
    // Anything narrower, such as 1000 to 1060, wedges it in place.
    if (window_open()) {
        stand = kind == 0;
    } else if (window_width() >= kSmallestTurn) {
        e.heading = bounced ? clear_heading(e.heading) : get_deflection_heading();
        stand = kind == 0;
    } else {
        stand = true;
    }
    if (stand && e.active)
        stand_explosive(n);
    else
        slide_explosive(n, kind);
    if (e.speed == 0 && sound_playing(e.slideSound))
        stop_handle(&e.slideSound);
}

// ---- The second family's update steps ----

void take_slot(Block &b)
{
    // A block resting on a surface with any other owner cannot take a slot; it has to be on owner
    // 0's first.
    if (b.surfaceOwner != 0)
        return;
    const int32_t snap = kBlockKinds[b.kind].snapRadius;
    // Takes the first free slot of its kind within range, not the nearest, so the order in the
    // level data decides between overlapping slots.
    for (int32_t s = 0; s < explosives.slotCount; s++) {
        Slot &slot = explosives.slots[s];
        if (slot.kind != b.kind || slot.taken)
            continue;
        if (distance_3d(b.x / 32, b.y / 32, b.z / 32, slot.x / 32, slot.y / 32, slot.z / 32) > snap)
            continue;
        // The range test above counts height in whole units, but the approach is measured over the
        // ground in fine units. Marking the slot taken now keeps other blocks out while this one
        // is still on its way.
        b.distanceLeft = distance_3d(b.x, 0, b.z, slot.x, 0, slot.z);
        b.dropStart = b.y;
        b.snapping = 1;
        b.slot = (uint8_t)s;
        slot.taken = 1;
        return;
    }
}

void fill_required_slot(int32_t slot)
{
    // Required slots are a separate list that points back by index, so filling a slot that is not
    // required changes nothing.
    for (int32_t i = 0; i < explosives.requiredCount; i++)
        if (explosives.required[i].slot == slot)
            explosives.required[i].filled = 1;
}

// Onto the slot's centre, then the drop with its bounces.
void drop_block(Block &b)
{
    Slot &slot = explosives.slots[b.slot];
    int32_t x = b.x, z = b.z;
    const int32_t d = b.distanceLeft;
    // Moves by the fraction speed / d of what is left: with 100 to go at speed 20, a fifth of each
    // offset, leaving 80.
    if (d > 0 && b.speed > 0) {
        x += (int32_t)((int64_t)(slot.x - b.x) * b.speed / d);
        z += (int32_t)((int64_t)(slot.z - b.z) * b.speed / d);
    }
    const int32_t left = distance_3d(x, 0, z, slot.x, 0, slot.z);
    // Keeps approaching only while the distance shrinks. A block out of speed gets left equal to
    // d, falls through and is put on the centre at once, so it cannot stall on the rim.
    if (left < d && left > 0) {
        b.x = x;
        b.z = z;
        b.distanceLeft = left;
        return;
    }
    b.x = slot.x;
    b.z = slot.z;
    b.distanceLeft = 0;
    // Again on the first two frames of every drop: y still holds its start.
    if (b.dropStart == b.y)
        play_sound(effectsBank, kSoundArrive, nullptr);
    // A parabola with upward speed b.bounce and a fall that gains 8 a frame. From rest the offsets
    // are -4, -16, -36 and so on.
    const int32_t t = b.dropTime;
    b.y = b.dropStart + t * (b.bounce - 4 * t);
    if (b.y >= slot.floor) {
        b.dropTime++;
        return;
    }
    b.y = slot.floor;
    // The length of the last frame's step, y(t) - y(t - 1). A drop of 960 lands at t = 16 with
    // 124, so it bounces at 62, then 31, then 14; the next landing is at 14, under the limit, and
    // settles.
    const int32_t v = std::abs(b.bounce + 4 - 8 * t);
    if (v > kSettleSpeed) {
        b.bounce = v / 2;
        b.dropTime = 0;
        b.dropStart = slot.floor;
        play_sound(effectsBank, kSoundBounce, nullptr);
        return;
    }
    // Final: update_block returns early for a settled block. Only now are the slot's own collision
    // boxes cleared and the goal counted.
    b.settled = 1;
    b.snapping = 0;
    clear_box_hits(slot.first, slot.end);
    fill_required_slot(b.slot);
}

void update_block(int32_t n, int32_t kind, const int32_t carrier[3])
{
    Block &b = explosives.blocks[n];
    if (b.settled)
        return;
    const BlockKind &k = kBlockKinds[b.kind];
    // While snapping, drop_block alone moves the block, so the ordinary slide and the slot search
    // are skipped.
    if (!b.snapping) {
        if (kind == 0)
            b.speed = 0;
        else if (b.speed && !has_keyed_sphere(n))
            slide(&b.x, &b.y, &b.z, b.speed, b.heading, &b.surfaceOwner);
        take_slot(b);
    }
    begin_explosion(b.x, b.y, b.z);
    if (damage_diggers_at_explosion(k.nearRadius)) {
        if (objectPass.playerHit && !objectPass.carrierHit)
            driving.pushing = 1;
        // As with explosives the kind must match last frame's. The player must also be moving,
        // since the extra push of 10 would otherwise drive the block away from a parked vehicle;
        // kind 9 is exempt.
        const bool by_player = kind == explosives.lastKind2 && (playerSpeed != 0 || kind == kKindCarrier);
        if (objectPass.carrierHit || by_player) {
            // The carrier takes precedence when both touch. The speed is its own travel since last
            // frame, but the cap is still that of the driven kind, so with kind 0 even the carrier
            // gives no speed.
            const int32_t *last = objectPass.carrierHit ? explosives.lastCarrier : explosives.last2;
            const int32_t x = objectPass.carrierHit ? carrier[0] : playerX;
            const int32_t z = objectPass.carrierHit ? carrier[2] : playerZ;
            const int32_t speed = moved(last, x, z) + kPushExtra2;
            b.speed = (int16_t)(speed < push_cap(kind) ? speed : push_cap(kind));
        } else {
            b.speed = 0;
        }
    }
    // Stays true for a block at rest, which makes no obstacle tests; the heading then comes from
    // the deflection window.
    bool unchanged = true;
    if (b.speed) {
        const uint16_t lo = collision.deflectionLow, hi = collision.deflectionHigh;
        test_explosion_hit(b.x, b.y, b.z, k.nearRadius, kBlockOwner, b.kind);
        damage_buildings_at_explosion(k.nearRadius, 0);
        unchanged = collision.deflectionLow == lo && collision.deflectionHigh == hi;
    }
    bool hold = kind == 0;
    if (!window_open()) {
        if (window_width() < kSmallestTurn2)
            hold = true;
        else
            b.heading = unchanged ? get_deflection_heading() : clear_heading(b.heading);
    }
    // A snapping block stays loose even where the window would hold it, because a sphere and a
    // zeroed speed would cut its approach short.
    if (!hold || b.snapping) {
        remove_keyed_sphere(n);
        b.speed = slow_down(b.speed);
    } else {
        set_keyed_sphere(n, b.x, b.y, b.z, k.nearRadius);
        b.speed = 0;
    }
    // Comes after friction, so the approach uses this frame's reduced speed. The block may settle
    // here, which the sound test below must see.
    if (b.snapping)
        drop_block(b);
    const bool sliding = !b.snapping && !b.settled && b.speed > 0;
    if (sliding && !sound_playing(b.slideSound))
        play_sound(effectsBank, kSoundSlide, &b.slideSound);
    else if (!sliding && b.slideSound)
        stop_handle(&b.slideSound);
}

// Mounted objects: back to the world through the mount of kind (in 32
// bits: a world position past 1023 units does not fit 16).
void follow_mount(int32_t kind, int32_t *x, int32_t *y, int32_t *z, int16_t mount_x, int16_t mount_z)
{
    *x = mount_local_to_world(kind, mount_x, mount_z, z);
    *y = nearest_surface_height(*x, *z, *y);
}

} // namespace

// ---- Set-up ----

void init_explosives(uint8_t *records, uint8_t *end)
{
    const char *section = "tntCrates";
    // Cleared before anything is read, so an empty section leaves no explosives, and fields the
    // records do not set start at 0.
    game::bzero(explosives.explosives, sizeof explosives.explosives);
    explosives.explosiveCount = 0;
    game::bzero(explosives.last, sizeof explosives.last);
    explosives.lastKind = 0;
    const int64_t bytes = section_bytes(records, end, section);
    const int64_t count = bytes / kRecordBytes;
    // A partial record at the end is tolerated and at most logged: 25 bytes give 2 explosives and
    // leave 1 byte.
    if (bytes % kRecordBytes && port_log_level >= 1)
        port_log("explosives: level %d: %s: %lld bytes after the last whole record left alone\n", levelno, section,
                 (long long)(bytes % kRecordBytes));
    if (count > EXPLOSIVE_SLOTS)
        refuse(section, "more explosives than the 20 kept", count);
    uint8_t *top = pool_top();
    // Rounds up to 8 bytes: a remainder of 5 adds 3. The outer remainder makes an aligned address
    // add 0 instead of 8.
    top += (8 - reinterpret_cast<uintptr_t>(top) % 8) % 8;
    const uint64_t need = (uint64_t)count * 8 * sizeof(Vtx);
    // Checked before any vertex is written. The first test matters because the rounding may step
    // past the end, and the unsigned difference would then wrap to a huge amount of room.
    if (top > pool_end() || (uint64_t)(pool_end() - top) < need)
        refuse(section, "the explosives' boxes pass the pool", count);
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *r = records + i * kRecordBytes;
        const uint8_t kind = r[6];
        if (kind >= kExplosiveKindCount)
            refuse(section, "an explosive kind past 1", kind);
        const ExplosiveKind &k = kExplosiveKinds[kind];
        Explosive &e = explosives.explosives[i];
        place_on_surface(r, &e.x, &e.y, &e.z, &e.surfaceOwner);
        e.kind = kind;
        // The record holds seconds: 10 becomes 600 frames, and the largest, 255, becomes 15300,
        // which fits 16 bits.
        e.fuse = e.fuseLength = (int16_t)(r[7] * kFuseFrames);
        e.radius = read_u16(r + 8);
        e.strength = read_u16(r + 10);
        e.active = 1;
        for (int t = 0; t < 4; t++)
            e.textures[t] = get_texture(k.textures[t], nullptr);
        // Built once about the origin; movement and heading come from the matrix at draw time, so
        // these vertices are not touched again.
        e.vertices = reinterpret_cast<Vtx *>(top) + 8 * i;
        build_object_box(e.vertices, k.box, 0, 0, 0, kTextureSide);
    }
    explosives.explosiveCount = (int32_t)count;
    // Claims the whole run, alignment included, so that later pool users start after the boxes.
    pool_set_top(top + need);
}

void init_explosives2(uint8_t *section, uint8_t *end)
{
    const char *name = "blocks";
    game::bzero(explosives.blocks, sizeof explosives.blocks);
    game::bzero(explosives.slots, sizeof explosives.slots);
    game::bzero(explosives.required, sizeof explosives.required);
    explosives.blockCount = explosives.slotCount = 0;
    explosives.requiredCount = 0;
    game::bzero(explosives.last2, sizeof explosives.last2);
    game::bzero(explosives.lastCarrier, sizeof explosives.lastCarrier);
    explosives.lastKind2 = 0;
    driving.pushing = 0;
    reset_box_pool();
    const int64_t bytes = section_bytes(section, end, name);
    // Too short to hold even the block count, so the level has no blocks or slots; the state
    // cleared above stands.
    if (bytes < 2)
        return;
    const int64_t blocks = read_s16(section);
    if (blocks < 0 || blocks > BLOCK_SLOTS)
        refuse(name, "a block count outside 0 to 8", blocks);
    // The section is a 16-bit block count, 8 bytes a block, a 16-bit slot count, then slots of
    // varying length. Two blocks put the slot count at byte 18, and its two bytes must lie inside
    // before they are read.
    int64_t at = 2 + blocks * kBlockBytes;
    if (at + 2 > bytes)
        refuse(name, "the blocks and the slot count pass the section", at + 2);
    for (int64_t i = 0; i < blocks; i++) {
        const uint8_t *r = section + 2 + i * kBlockBytes;
        // The kind and the spare byte arrive as one converted 16-bit field.
        const uint8_t kind = (uint8_t)(read_u16(r + 6) >> 8);
        if (kind >= kBlockKindCount)
            refuse(name, "a block kind past 2", kind);
        Block &b = explosives.blocks[i];
        place_on_surface(r, &b.x, &b.y, &b.z, &b.surfaceOwner);
        b.kind = kind;
        b.texture = get_texture(kBlockKinds[kind].texture, nullptr);
    }
    explosives.blockCount = (int32_t)blocks;
    const int64_t slots = read_s16(section + at);
    at += 2;
    if (slots < 0 || slots > SLOT_SLOTS)
        refuse(name, "a slot count outside 0 to 8", slots);
    for (int64_t i = 0; i < slots; i++) {
        // A slot's length depends on its triangle count, so the fixed 10 bytes are checked before
        // the count is read, and the triangle records after it.
        if (at + kSlotBytes > bytes)
            refuse(name, "a slot passes the section", at);
        const uint8_t *r = section + at;
        const int32_t triangles = r[7];
        if (at + kSlotBytes + (int64_t)triangles * kTriangleBytes > bytes)
            refuse(name, "a slot's triangle records pass the section", at);
        Slot &s = explosives.slots[i];
        s.x = read_s16(r) * 32;
        s.y = read_s16(r + 2) * 32;
        s.z = read_s16(r + 4) * 32;
        s.kind = r[6];
        // The block comes to rest one block depth, 30 units, under the slot's y. A slot kind past
        // the table borrows row 0's depth to keep the index in range, but no block can match it.
        s.floor = s.y - kBlockKinds[s.kind < kBlockKindCount ? s.kind : 0].depth;
        // The slot owns the run [first, end) of collision boxes, which drop_block clears when a
        // block settles.
        s.first = add_box_run(r + kSlotBytes, triangles, s.kind);
        s.end = s.first + triangles;
        if (read_s16(r + 8)) {
            if (explosives.requiredCount >= REQUIRED_SLOTS)
                refuse(name, "more required slots than the 8 kept", explosives.requiredCount + 1);
            RequiredSlot &q = explosives.required[explosives.requiredCount++];
            q.x = s.x;
            q.y = s.y;
            q.z = s.z;
            // Corners of an 80-unit square round the slot in whole units: bit 0 of c picks the x
            // side, bit 1 the z side.
            for (int c = 0; c < 4; c++) {
                q.corners[c][0] = (int16_t)(s.x / 32 + (c & 1 ? kRequiredCorner : -kRequiredCorner));
                q.corners[c][1] = (int16_t)(s.y / 32);
                q.corners[c][2] = (int16_t)(s.z / 32 + (c & 2 ? kRequiredCorner : -kRequiredCorner));
            }
            q.filled = 0;
            q.slot = (uint8_t)i;
        }
        at += kSlotBytes + (int64_t)triangles * kTriangleBytes;
    }
    explosives.slotCount = (int32_t)slots;
}

// ---- Each frame ----

void update_explosives(int32_t kind)
{
    // update_explosives2 only sets this flag, so in a frame this update has to run first or it
    // would wipe what the blocks reported.
    driving.pushing = 0;
    for (int32_t n = 0; n < explosives.explosiveCount; n++)
        update_explosive(n, kind);
    // Remembered after the loop, so every explosive measures the push from the same earlier
    // position.
    remember_player(explosives.last);
    explosives.lastKind = (uint8_t)kind;
}

void set_off_explosive(int32_t n)
{
    // An index out of range is ignored, but an explosive that has already gone off is not, so
    // callers test active first.
    if (n < 0 || n >= explosives.explosiveCount)
        return;
    Explosive &e = explosives.explosives[n];
    spawn_explosion_smoke(e.x, e.y, e.z);
    e.active = 0;
    e.countdown = kCountdown;
    shake_camera(kShakeFrames, kShake);
    // If another lit explosive remains, the shared fuse sound is started again on its handle, so
    // silencing this one does not silence them all.
    stop_handle(&e.fuseSound);
    const int32_t other = other_lit(n);
    if (other >= 0)
        play_sound(effectsBank, kSoundFuse, &explosives.explosives[other].fuseSound);
    stop_handle(&e.slideSound);
    play_sound(effectsBank, kSoundBang, nullptr);
}

void ground_explosives(int32_t kind)
{
    for (int32_t n = 0; n < explosives.explosiveCount; n++) {
        Explosive &e = explosives.explosives[n];
        if (!e.active || !e.mounted)
            continue;
        follow_mount(kind, &e.x, &e.y, &e.z, e.mountX, e.mountZ);
        begin_explosion(e.x, e.y, e.z);
        // A carried explosive can still go off against a building, by the same rule as a sliding
        // one.
        if (damage_buildings_at_explosion(kBuildingRadius, e.radius == 0 ? e.strength : 0))
            set_off_explosive(n);
    }
}

void update_explosives2(int32_t kind)
{
    int32_t carrier[3];
    // Read once before the loop and stored after it, so all the blocks see the same carrier
    // movement.
    carrier_position(carrier);
    for (int32_t n = 0; n < explosives.blockCount; n++)
        update_block(n, kind, carrier);
    remember_player(explosives.last2);
    game::memcpy(explosives.lastCarrier, carrier, sizeof carrier);
    explosives.lastKind2 = (uint8_t)kind;
}

void ground_explosives2(int32_t kind)
{
    for (int32_t n = 0; n < explosives.blockCount; n++) {
        Block &b = explosives.blocks[n];
        if (b.mounted)
            follow_mount(kind, &b.x, &b.y, &b.z, b.mountX, b.mountZ);
    }
}

void touch_explosives(int32_t kind)
{
    for (int32_t n = 0; n < explosives.explosiveCount; n++) {
        Explosive &e = explosives.explosives[n];
        // Matches those standing on this digger's own surface. Their position is kept relative to
        // the mount, and the speed is zeroed so that they do not slide off while carried.
        if (!e.active || e.surfaceOwner != kind)
            continue;
        e.speed = 0;
        e.mounted = 1;
        e.mountX = get_mount_local(kind, e.x, e.z, &e.mountZ);
    }
}

void touch_explosives2(int32_t kind)
{
    for (int32_t n = 0; n < explosives.blockCount; n++) {
        Block &b = explosives.blocks[n];
        if (b.surfaceOwner != kind)
            continue;
        b.speed = 0;
        b.mounted = 1;
        b.mountX = get_mount_local(kind, b.x, b.z, &b.mountZ);
    }
}

void clear_explosive_flags()
{
    // Covers the whole array, not just the count in use, which also clears unused entries
    // harmlessly.
    for (Explosive &e : explosives.explosives)
        e.mounted = 0;
}

void clear_explosive2_flags()
{
    for (Block &b : explosives.blocks)
        b.mounted = 0;
}

// ---- Near tests ----

void explosives_near(int32_t x, int32_t y, int32_t z)
{
    for (int32_t n = 0; n < explosives.explosiveCount; n++) {
        const Explosive &e = explosives.explosives[n];
        // Compared in whole units, so 26 is the limit. The flag is only ever set here, so the
        // caller has to clear it before asking.
        if (e.active && distance_3d(x / 32, y / 32, z / 32, e.x / 32, e.y / 32, e.z / 32) <= kPassRadius / 32)
            collision.touched = 1;
    }
}

void explosives_near_radius(int32_t x, int32_t y, int32_t z, int32_t r)
{
    for (int32_t n = 0; n < explosives.explosiveCount; n++) {
        const Explosive &e = explosives.explosives[n];
        // Unlike explosives_near this leaves out mounted ones and adds the caller's radius: r =
        // 320 gives (832 + 320) / 32 = 36 units.
        if (e.active && !e.mounted &&
            distance_3d(x / 32, y / 32, z / 32, e.x / 32, e.y / 32, e.z / 32) <= (kPassRadius + r) / 32)
            collision.touched = 1;
    }
}

void explosives2_near(int32_t x, int32_t y, int32_t z, int32_t r)
{
    for (int32_t n = 0; n < explosives.blockCount; n++) {
        const Block &b = explosives.blocks[n];
        // Settled blocks no longer count as obstacles, nor do mounted ones.
        if (!b.settled && !b.mounted &&
            distance_3d(x / 32, y / 32, z / 32, b.x / 32, b.y / 32, b.z / 32) <=
                (kBlockKinds[b.kind].nearRadius + r) / 32)
            collision.touched = 1;
    }
}

// ---- Required slots ----

const void *nearest_required_slot(const int32_t from[3], int32_t *best, const int16_t **corners)
{
    const void *found = nullptr;
    for (int32_t i = 0; i < explosives.requiredCount; i++) {
        const RequiredSlot &q = explosives.required[i];
        if (q.filled)
            continue;
        // *best is both input and output: its starting value is the search limit, and it shrinks
        // with each nearer slot. A tie keeps the earlier slot. With none in reach the result is
        // null and *corners is left as it was.
        const int32_t d = (int32_t)distance3(from[0], from[1], from[2], q.x, q.y, q.z);
        if (d < *best) {
            *best = d;
            found = &q;
            *corners = &q.corners[0][0];
        }
    }
    return found;
}

int32_t required_slots_filled()
{
    // With no required slots the loop does not run and the answer is 1.
    for (int32_t i = 0; i < explosives.requiredCount; i++)
        if (!explosives.required[i].filled)
            return 0;
    return 1;
}

// ---- Drawing ----

void build_object_box(Vtx *v, const int16_t box[2][3], int16_t x, int16_t y, int16_t z, int32_t side)
{
    for (int c = 0; c < 8; c++) {
        // The bits of c choose the corner, in the numbering kSides and kTop rely on: c = 5 is x
        // high, z low, top.
        const int xi = c & 1, zi = (c >> 1) & 1, yi = c >> 2;
        v[c] = Vtx{};
        v[c].x = (int16_t)(x + box[xi][0]);
        v[c].y = (int16_t)(y + box[yi][1]);
        v[c].z = (int16_t)(z + box[zi][2]);
        // Texture coordinates have 5 fractional bits, so the far edge of a 32-texel side is 31 x
        // 32 = 992.
        v[c].s = (int16_t)(xi * (side - 1) * 32);
        v[c].t = (int16_t)(zi * (side - 1) * 32);
        v[c].colour[0] = v[c].colour[1] = v[c].colour[2] = v[c].colour[3] = 255;
    }
}

GfxCommand *load_object_texture(GfxCommand *p, const void *image, int32_t tile, uint32_t tmem, uint32_t width,
                                uint32_t height)
{
    const uint32_t texels = width * height;
    // Row length in 64-bit words for 16-bit texels: 8 at width 32, 16 at width 64. dxt is 2048 /
    // words rounded up, 256 and 128 for those, and steps the loader from row to row.
    const uint32_t words = width * 2 / 8;
    const uint32_t dxt = (2047 + words) / words;
    // The masks are powers of two, so 5 stands for 32 texels and 6 for 64. Widths other than 64
    // and 32 are taken as 16, as are heights other than 32.
    const uint32_t mask_s = width == 64 ? 6 : width == 32 ? 5 : 4, mask_t = height == 32 ? 5 : 4;
    *p++ = GfxCommand{0xFD100000, gfx_host_address(image)};
    *p++ = GfxCommand{0xF5100000 | tmem, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000 | (texels - 1) << 12 | dxt};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5100000 | words << 9 | tmem, (uint32_t)tile << 24 | mask_t << 14 | mask_s << 4};
    *p++ = GfxCommand{0xF2000000, (uint32_t)tile << 24 | ((width - 1) * 4) << 12 | (height - 1) * 4};
    return p;
}

GfxCommand *draw_box_sides(GfxCommand *p)
{
    for (const uint8_t *side : kSides)
        p = quad(p, side);
    return p;
}

GfxCommand *draw_box_top(GfxCommand *p)
{
    return quad(p, kTop);
}

GfxCommand *draw_explosives(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    ExplosivesFrame &f = explosivesFrames[frameParity & 1];
    bool head = false;
    for (int32_t n = 0; n < explosives.explosiveCount; n++) {
        const Explosive &e = explosives.explosives[n];
        if (!e.active)
            continue;
        // The shared state goes out just before the first active explosive, so with none active
        // the list gets no commands at all.
        if (!head) {
            for (const GfxCommand &c : kExplosiveHead)
                *p++ = c;
            head = true;
        }
        object_matrix(&f.explosives[n], e.heading, e.x, e.y, e.z);
        *p++ = GfxCommand{G_MTX_PUSH_MUL, gfx_host_address(&f.explosives[n])};
        *p++ = GfxCommand{0xFA000000 | (e.blink & 0xFF), 0xFFFFFFFF};
        *p++ = GfxCommand{G_VTX_8, gfx_host_address(e.vertices)};
        // Both textures of a pair are loaded because the combiner mixes them by the blink value
        // set above: 0 shows the first alone, 255 almost only the second.
        p = load_object_texture(p, e.textures[0], 0, 0, kTextureSide, kTextureSide);
        // A 32 x 32 texture takes 2048 bytes, 0x100 words, so the second starts where the first
        // ends and the two fill texture memory.
        p = load_object_texture(p, e.textures[1], 1, 0x100, kTextureSide, kTextureSide);
        p = draw_box_sides(p);
        // The top pair replaces the side pair in the same tiles, so the sides must be drawn before
        // this. The eight vertices stay loaded for both.
        p = load_object_texture(p, e.textures[2], 0, 0, kTextureSide, kTextureSide);
        p = load_object_texture(p, e.textures[3], 1, 0x100, kTextureSide, kTextureSide);
        p = draw_box_top(p);
        *p++ = GfxCommand{G_POPMTX, 0};
    }
    if (head)
        *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

GfxCommand *draw_explosives2(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    if (explosives.blockCount == 0)
        return p;
    ExplosivesFrame &f = explosivesFrames[frameParity & 1];
    for (const GfxCommand &c : kBlockHead)
        *p++ = c;
    for (int32_t n = 0; n < explosives.blockCount; n++) {
        const Block &b = explosives.blocks[n];
        const BlockKind &k = kBlockKinds[b.kind];
        // Blocks are drawn at heading 0: b.heading steers their slide but does not turn the
        // picture.
        object_matrix(&f.blocks[n], 0, b.x, b.y, b.z);
        *p++ = GfxCommand{G_MTX_PUSH_MUL, gfx_host_address(&f.blocks[n])};
        p = load_object_texture(p, b.texture, 0, 0, (uint32_t)k.width, (uint32_t)k.height);
        *p++ = GfxCommand{G_DL, gfx_host_address(explosive2Lists[b.kind])};
        *p++ = GfxCommand{G_POPMTX, 0};
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

// ---- Diagnostics ----

void explosives_digest_keys()
{
    char value[EXPLOSIVE_SLOTS * 48];
    // An empty set writes no key, so levels without explosives keep their digest free of it.
    if (explosives.explosiveCount >= 1 && explosives.explosiveCount <= EXPLOSIVE_SLOTS) {
        size_t at = 0;
        for (int32_t n = 0; n < explosives.explosiveCount; n++) {
            const Explosive &e = explosives.explosives[n];
            at += (size_t)game::snprintf(value + at, sizeof value - at, "%s%u,%d,%d,%d,%d", n ? "/" : "", e.active, e.x,
                                   e.y, e.z, e.fuse);
        }
        digest_key("tnt", "%s", value);
    }
    if (explosives.blockCount >= 1 && explosives.blockCount <= BLOCK_SLOTS) {
        size_t at = 0;
        for (int32_t n = 0; n < explosives.blockCount; n++) {
            const Block &b = explosives.blocks[n];
            at += (size_t)game::snprintf(value + at, sizeof value - at, "%s%d,%d,%d,%u", n ? "/" : "", b.x, b.y, b.z,
                                   b.settled);
        }
        digest_key("blk", "%s", value);
    }
}

void explosives_reset()
{
    explosives = ExplosivesState{};
    // This flag lives outside the state record, so replacing the record does not clear it.
    driving.pushing = 0;
}
