// Bonus items (see bonus_items.h).
#include "src/bonus_items.h"

#include "port/host/digest.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/digger_modules.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/level_status.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/object254.h"
#include "src/sound_player.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "src/utils2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs a fixed set of small figures that leave a spawn point, wait in an area, flee from the
// player and are carried off one at a time by object254. spawn_bonus_items fills free slots,
// update_bonus_items moves each item through its states, and draw_bonus_items shows them as
// camera-facing pictures. An item goes from running to waiting, may switch between waiting and
// fleeing, and is chosen, taken and freed through the state and flags shared with object254. Item
// positions are in whole units, while the player and object254 use units 32 times finer.
alignas(8) Vtx bonusItemVertices[4];
alignas(8) uint8_t bonusItemPictures[31][0x500];

BonusItems bonusItems;

namespace {

constexpr int32_t kMaxSpread = 200;
constexpr int32_t kTurnRange = 500;
constexpr int16_t kSpawnHeading = 4000;
constexpr float kFarAway = 1e8f;
constexpr int32_t kRunStep = 5;
constexpr int32_t kSpeedDivisor = 40, kLeastSpeed = 2;
constexpr uint8_t kHold = 5;
constexpr int32_t kTransportFrames = 600, kIntroductionFrames = 2000;
constexpr int32_t kHint = 72;
constexpr int16_t kSoundRelease = 36, kSoundFlee = 36, kSoundChosen = 37;
constexpr int32_t kThirdItem = 2;
constexpr int32_t kFleeSoundSlot = 1;
constexpr int32_t kSoundReach = 35000, kSoundFull = 2233, kSoundQuiet = 4001;
constexpr int32_t kWaitFrames = 6, kWaitTicks = 5;
constexpr int32_t kRunFrames = 8, kRunTicks = 10;
// The pictures' order: waiting 0-5, the running rows from 6 (eight each),
// the hanging one last.
constexpr int32_t kRunPictures = 6, kHangingPicture = 30;

int32_t whole(int32_t fine)
{
    // Division rounds toward zero, where a shift would round down: -33 gives -1, not -2.
    return fine / 32;
}

uint16_t wrap_4095(int32_t h)
{
    // Takes off one turn at most, which is enough for a heading in range plus a half turn: 3000 +
    // 2048 = 5048 becomes 953.
    return static_cast<uint16_t>(h > 4095 ? h - 4095 : h);
}

int16_t clamp_into(int32_t v, int32_t low, int32_t high)
{
    return static_cast<int16_t>(v < low ? low : v > high ? high : v);
}

int32_t step_toward(int32_t from, int32_t to, int32_t step)
{
    return to >= from ? from + step : from - step;
}

void play_at(int16_t sound, int32_t volume)
{
    if (SoundState *s = play_sound(effectsBank, sound, nullptr))
        set_sound_param(s, SOUND_VOLUME, volume);
}

void flee(BonusItem &b, int32_t slot)
{
    // The item heads a quarter turn from the player's heading, plus its own offset so that the
    // items spread out. For ph = 3500 the sum 4524 wraps to 429.
    const int32_t ph = playerHeading + b.turnOffset;
    b.heading = static_cast<int16_t>(ph >= 3072 ? ph + 1024 - 4095 : ph + 1024);
    const int32_t moving = std::abs(playerSpeed);
    // The goal is a fortieth of the player's speed, but at least 2 while the player moves: 400
    // gives 10, 60 gives 1 and is raised to 2. The speed follows by one per call, so the item
    // gathers pace and slows gradually.
    int32_t goal = moving / kSpeedDivisor;
    if (moving != 0 && goal < kLeastSpeed)
        goal = kLeastSpeed;
    if (b.speed < goal)
        b.speed++;
    else if (b.speed > goal)
        b.speed--;
    int32_t dx, dz;
    bonus_item_step(b.heading, b.speed, &dx, &dz);
    const int32_t lowX = b.areaX - b.areaHalf, highX = b.areaX + b.areaHalf - 1;
    const int32_t lowZ = b.areaZ - b.areaHalf, highZ = b.areaZ + b.areaHalf - 1;
    // Both the step forward and the step back are worked out and held inside the area, so that the
    // better one can be picked below. At an edge the clamped step gains little distance, which is
    // what turns the item round.
    const int16_t fx = clamp_into(b.x + dx, lowX, highX), fz = clamp_into(b.z + dz, lowZ, highZ);
    const int16_t bx = clamp_into(b.x - dx, lowX, highX), bz = clamp_into(b.z - dz, lowZ, highZ);
    uint8_t forward;
    if (b.holdFrames != 0) {
        // After a change of direction the choice is kept for five calls, or an item with two
        // nearly equal options could flip back and forth each frame.
        b.holdFrames--;
        forward = b.forward;
    } else {
        const int32_t df = distance_2d(fx * 32, fz * 32, playerX, playerZ);
        const int32_t db = distance_2d(bx * 32, bz * 32, playerX, playerZ);
        forward = df >= db;
        if (forward != b.forward)
            b.holdFrames = kHold;
    }
    // The heading was computed for the forward step; half a turn makes the picture face the way
    // the item really moves.
    if (!forward)
        b.heading = static_cast<int16_t>(wrap_4095(b.heading + 2048));
    b.forward = forward;
    b.x = forward ? fx : bx;
    b.z = forward ? fz : bz;
    // One slot speaks for the group, and only on entering the state. This test and the next read
    // the old state, so they must stay ahead of the assignment.
    if (slot == kFleeSoundSlot && b.state != BONUS_FLEEING)
        play_sound(effectsBank, kSoundFlee, nullptr);
    // object254 is on its way to this item, so it has to be told that its target has left.
    if (b.state == BONUS_CHOSEN)
        object254.state = O254_CALL_OFF;
    b.state = BONUS_FLEEING;
}

void flee_step()
{
    for (int32_t i = 0; i < BONUS_ITEM_SLOTS; i++) {
        BonusItem &b = bonusItems.items[i];
        // Items still running out are left alone until they have landed.
        if (b.state != BONUS_WAITING && b.state != BONUS_CHOSEN && b.state != BONUS_FLEEING)
            continue;
        if (bonus_item_near_player(i))
            flee(b, i);
        else if (b.state == BONUS_FLEEING)
            b.state = BONUS_WAITING;
    }
}

void run_out_step()
{
    for (BonusItem &b : bonusItems.items) {
        if (b.state != BONUS_RUNNING)
            continue;
        const int32_t d = distance_2d(b.landX, b.landZ, b.x, b.z);
        // A growing distance means the item has stepped past its landing point. From 3 units short
        // on one axis it moves to 2 beyond, then back to 3 short, and stops there because 3 is
        // more than 2. Testing for zero first also keeps the divisions below from dividing by
        // zero.
        if (d <= 0 || static_cast<float>(d) > b.lastDistance) {
            b.state = BONUS_WAITING;
            continue;
        }
        // Splits the 5-unit step by direction: gaps of 30 and 40 at distance 50 give steps of 3
        // and 4. Fractions are cut off.
        const int32_t sx = static_cast<int32_t>(static_cast<float>(std::abs(b.landX - b.x)) / d * kRunStep);
        const int32_t sz = static_cast<int32_t>(static_cast<float>(std::abs(b.landZ - b.z)) / d * kRunStep);
        b.x = static_cast<int16_t>(step_toward(b.x, b.landX, sx));
        b.z = static_cast<int16_t>(step_toward(b.z, b.landZ, sz));
        b.lastDistance = static_cast<float>(d);
    }
}

void choose_for_transport()
{
    int32_t nearest = -1, farthest = -1, nearD = 0, farD = 0;
    const int32_t *t = object254.inst.position;
    for (int32_t i = 0; i < BONUS_ITEM_SLOTS; i++) {
        const BonusItem &b = bonusItems.items[i];
        if (b.state != BONUS_WAITING)
            continue;
        const int32_t d = distance_2d(b.x * 32, b.z * 32, t[0], t[2]);
        // Strict comparisons let the lower slot win a tie. With a single waiting item, nearest and
        // farthest are the same.
        if (nearest < 0 || d < nearD) {
            nearest = i;
            nearD = d;
        }
        if (farthest < 0 || d > farD) {
            farthest = i;
            farD = d;
        }
    }
    if (nearest < 0)
        return;
    // After a completed pickup the nearest item is next; after a reset or a timeout it is the
    // farthest.
    const int32_t slot = bonusItems.pickNearest ? nearest : farthest;
    BonusItem &b = bonusItems.items[slot];
    send_object254(b.x * 32, b.y * 32, b.z * 32);
    b.state = BONUS_CHOSEN;
    bonusItems.transportTimer = kTransportFrames;
    bonusItems.transportItem = static_cast<uint8_t>(slot);
    // Volume falls with twice the fine distance: 5000 gives 30000. At 2233 the formula yields
    // 32767, so it joins the full-volume case without a jump, and beyond 30999 nothing is played.
    const int32_t twice = 2 * distance_2d(playerX, playerZ, b.x * 32, b.z * 32);
    if (twice < kSoundFull)
        play_at(kSoundChosen, 32767);
    else if (kSoundReach - twice >= kSoundQuiet)
        play_at(kSoundChosen, kSoundReach - twice);
}

void transport_step()
{
    BonusItems &bi = bonusItems;
    if (object254.dropDone) {
        for (BonusItem &b : bi.items) {
            if (b.state == BONUS_CHOSEN) {
                b.state = BONUS_TAKEN;
                b.animFrame = 0;
                break;
            }
        }
        // The flag is cleared here so that one pickup is handled only once.
        object254.dropDone = 0;
        bi.transportTimer = TRANSPORT_TIMER_NONE;
        bi.pickNearest = 1;
    } else if (--bi.transportTimer == 0) {
        // Time is up: object254 is called off and the item goes back to waiting, unless it has
        // already left the chosen state, for example by fleeing.
        object254.state = O254_CALL_OFF;
        BonusItem &b = bi.items[bi.transportItem % BONUS_ITEM_SLOTS];
        if (b.state == BONUS_CHOSEN)
            b.state = BONUS_WAITING;
        bi.pickNearest = 0;
    }
    // A taken item keeps its slot until object254 is idle again, because the draw code needs that
    // state to show it hanging. Only then is the slot freed and the next item chosen.
    if (object254.state != O254_IDLE)
        return;
    for (BonusItem &b : bi.items)
        if (b.state == BONUS_TAKEN)
            b.state = BONUS_FREE;
    choose_for_transport();
}

// One 16-bit picture, 16 x 40 texels, as tile 0.
GfxCommand *load_picture(GfxCommand *p, const uint8_t *picture)
{
    constexpr uint32_t texels = BONUS_PICTURE_WIDTH * BONUS_PICTURE_HEIGHT;
    // Eight-byte words per row: 16 texels of 2 bytes make 4. The load command then carries 639 as
    // its last texel and 2048 / 4 = 512 as its row step, rounded up.
    constexpr uint32_t line = BONUS_PICTURE_WIDTH * 2 / 8;
    *p++ = GfxCommand{0xFD100000, gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5100000, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000u | (texels - 1) << 12 | (2048 + line - 1) / line};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5100000u | line << 9, 0};
    *p++ = GfxCommand{0xF2000000, (BONUS_PICTURE_WIDTH - 1) << 14 | (BONUS_PICTURE_HEIGHT - 1) << 2};
    return p;
}

// The billboard's corners turned to face the camera.
void turned_corners(int16_t out[4][3])
{
    float m[4][4];
    // Computed once per frame and shared, since all the billboards face the same way.
    guRotateF(m, chaseCamera.yaw - 135.0f, 0.0f, 1.0f, 0.0f);
    for (int k = 0; k < 4; k++) {
        float ox, oy, oz;
        guMtxXFMF(m, bonusItemVertices[k].x, bonusItemVertices[k].y, bonusItemVertices[k].z, &ox, &oy, &oz);
        out[k][0] = static_cast<int16_t>(ox);
        out[k][1] = static_cast<int16_t>(oy);
        out[k][2] = static_cast<int16_t>(oz);
    }
}

GfxCommand *quad(GfxCommand *p, Vtx *v, const int16_t corners[4][3], int32_t x, int32_t y, int32_t z, int mirrored)
{
    // The corners are written to v, not to the shared bonusItemVertices, and the list keeps v's
    // address. Each quad in a frame therefore needs its own four vertices.
    for (int k = 0; k < 4; k++) {
        v[k] = bonusItemVertices[k];
        v[k].x = static_cast<int16_t>(corners[k][0] + x);
        v[k].y = static_cast<int16_t>(corners[k][1] + y);
        v[k].z = static_cast<int16_t>(corners[k][2] + z);
        // k ^ 1 pairs corners 0 with 1 and 2 with 3, so exchanging their s coordinates flips the
        // picture sideways.
        if (mirrored)
            v[k].s = static_cast<int16_t>(bonusItemVertices[k ^ 1].s);
    }
    *p++ = GfxCommand{0x04300040, gfx_host_address(v)};
    *p++ = GfxCommand{0xBF000000, 0x00000A14};
    *p++ = GfxCommand{0xBF000000, 0x0000141E};
    return p;
}

// The item's picture this frame; advances its animation.
int32_t animate(BonusItem &b, int32_t *mirrored)
{
    *mirrored = 0;
    const int standing =
        b.state == BONUS_WAITING || b.state == BONUS_CHOSEN || (b.state == BONUS_FLEEING && b.speed == 0);
    if (standing) {
        // The picture changes on every sixth call. Hidden items are not animated, so theirs stands
        // still.
        if (++b.animTimer > kWaitTicks) {
            b.animTimer = 0;
            if (++b.animFrame >= kWaitFrames)
                b.animFrame = 0;
        }
        // The running cycle has eight frames, so a frame of 6 or 7 may be left over from it; 7
        // becomes 1 here instead of reaching into the running pictures.
        return b.animFrame % kWaitFrames;
    }
    // The speed drives the timer, so faster items move their legs faster: speed 2 needs six calls
    // per picture, speed 5 only three.
    b.animTimer = static_cast<uint8_t>(b.animTimer + b.speed);
    if (b.animTimer > kRunTicks) {
        b.animTimer = 0;
        if (++b.animFrame >= kRunFrames)
            b.animFrame = 0;
    }
    const int32_t row = bonus_item_running_row(chaseCamera.yaw, b.heading, mirrored);
    // Row 2, frame 7 gives 6 + 16 + 7 = 29, the last picture before the hanging one.
    return kRunPictures + row * kRunFrames + b.animFrame % kRunFrames;
}

} // namespace

uint32_t reset_bonus_items(uint8_t *save)
{
    BonusItems &bi = bonusItems;
    game::bzero(bi.items, sizeof bi.items);
    seed_random();
    bi.transportTimer = TRANSPORT_TIMER_NONE;
    bi.transportItem = 0;
    bi.pickNearest = 0;
    // Only the count comes back from a save; the items themselves start cleared.
    levelStatusNew.cr = static_cast<uint8_t>(save ? restoredBonusItems : 0);
    return 0;
}

void spawn_bonus_items(int32_t x, int32_t y, int32_t z, int32_t spread, int32_t cell, int32_t count)
{
    levelStatusNew.cr = static_cast<uint8_t>(levelStatusNew.cr + count);
    if (count != 0 && !paused)
        demand_level_hint(kHint);
    const int32_t f = spread < kMaxSpread ? spread : kMaxSpread;
    int32_t slot = 0;
    for (int32_t n = 0; n < count; n++) {
        // slot is not advanced after a spawn: the filled slot is no longer free, so the next
        // search steps past it.
        while (slot < BONUS_ITEM_SLOTS && bonusItems.items[slot].state != BONUS_FREE)
            slot++;
        if (slot == BONUS_ITEM_SLOTS)
            return;
        if (n == kThirdItem)
            play_sound(effectsBank, kSoundRelease, nullptr);
        BonusItem &b = bonusItems.items[slot];
        b.x = static_cast<int16_t>(x);
        b.y = static_cast<int16_t>(y);
        b.z = static_cast<int16_t>(z);
        // The area's centre lies about one spread away in -x and +z, with a fifth of jitter: for f
        // = 200 that is x - 200 and z + 200, each give or take 40.
        b.areaX = static_cast<int16_t>(x + random_range2(-f / 5, f / 5) - f);
        b.areaZ = static_cast<int16_t>(z + f + random_range2(-f / 5, f / 5));
        // Half as wide again as the area, so with f = 200 items react to a player up to 100 units
        // outside it.
        b.fleeHalf = static_cast<int16_t>(f * 3 / 2);
        b.areaHalf = static_cast<int16_t>(f);
        b.landX = static_cast<int16_t>(b.areaX + random_range2(-f, f));
        b.landZ = static_cast<int16_t>(b.areaZ + random_range2(-f, f));
        b.animFrame = b.animTimer = 0;
        b.turnOffset = static_cast<int16_t>(random_range2(-kTurnRange, kTurnRange));
        b.cell = static_cast<uint8_t>(cell);
        b.state = BONUS_RUNNING;
        b.heading = kSpawnHeading;
        // Larger than any real distance, so the first run-out step cannot mistake itself for an
        // overshoot.
        b.lastDistance = kFarAway;
        b.holdFrames = 0;
        b.speed = 0;
    }
}

void update_bonus_items()
{
    // Fleeing comes first so that an item scared off in this update is no longer a candidate for
    // transport. One that lands in the second step can be chosen in the third.
    flee_step();
    run_out_step();
    transport_step();
}

void aim_object254_at_carrier()
{
    Object254 &o = object254;
    int32_t c[3];
    carrier_position(c);
    o.targetX = c[0];
    o.targetZ = c[2];
    o.savedPlayer[0] = playerX;
    o.savedPlayer[1] = playerY;
    o.savedPlayer[2] = playerZ;
    o.state = O254_FLY;
    // The flight to the carrier uses the same countdown as a pickup, so transport_step calls it
    // off if it lasts too long.
    bonusItems.transportTimer = kIntroductionFrames;
}

GfxCommand *draw_bonus_items(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000205};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504A50};
    *p++ = GfxCommand{0xFC121824, 0xFF33FFFF};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    int16_t corners[4][3];
    turned_corners(corners);
    // One set of quads per parity leaves the previous frame's vertices untouched while this list
    // is built.
    auto &quads = bonusItems.quads[frameParity & 1];
    int taken = 0;
    for (int32_t i = 0; i < BONUS_ITEM_SLOTS; i++) {
        BonusItem &b = bonusItems.items[i];
        if (b.state == BONUS_TAKEN)
            taken = 1;
        if (b.state == BONUS_FREE || b.state == BONUS_TAKEN || !bonus_item_cell_visible(b))
            continue;
        int32_t mirrored;
        const int32_t picture = animate(b, &mirrored);
        p = load_picture(p, bonusItemPictures[picture]);
        p = quad(p, quads[i], corners, b.x, b.y, b.z, mirrored);
    }
    // The taken item is drawn at object254's point instead of its own place, using the spare quad
    // after the last slot, until the rise is done.
    if (taken && !object254.riseDone) {
        p = load_picture(p, bonusItemPictures[kHangingPicture]);
        p = quad(p, quads[BONUS_ITEM_SLOTS], corners, whole(object254.point[0]), whole(object254.point[1]),
                 whole(object254.point[2]), 0);
    }
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

int32_t bonus_item_near_player(int32_t slot)
{
    if (slot < 0 || slot >= BONUS_ITEM_SLOTS)
        return 0;
    // The test is a square around the area's centre, not around the item, so all positions of an
    // item within its area react alike. The upper edges are excluded.
    const BonusItem &b = bonusItems.items[slot];
    const int32_t px = whole(playerX), pz = whole(playerZ);
    return px >= b.areaX - b.fleeHalf && px < b.areaX + b.fleeHalf && pz >= b.areaZ - b.fleeHalf &&
           pz < b.areaZ + b.fleeHalf;
}

int32_t bonus_item_cell_visible(const BonusItem &item)
{
    return level_cell_visible(item.cell);
}

void bonus_item_step(int32_t heading, int32_t speed, int32_t *dx, int32_t *dz)
{
    // Only the angle within the quarter turn is converted: 512 becomes 8193, about an eighth of a
    // 65536-unit turn. The switch then rotates the result by whole quarters, so heading 0 moves
    // along +z and 1024 along +x.
    const uint16_t a = static_cast<uint16_t>((heading % 1024) * 65535 / 4095);
    const int32_t s = speed * sins(a) >> 15, c = speed * coss(a) >> 15;
    switch (heading / 1024) {
    case 0: *dx = s; *dz = c; break;
    case 1: *dx = c; *dz = -s; break;
    case 2: *dx = -s; *dz = -c; break;
    default: *dx = -c; *dz = s; break;
    }
}

int32_t bonus_item_running_row(float yaw, int32_t heading, int32_t *mirrored)
{
    // Turns the camera yaw into heading units and adds the item's heading. For yaw 225 and heading
    // 500 the sum is -1023 + 500 = -523, which wraps to 3572 and picks row 2.
    int32_t u = static_cast<int32_t>((yaw - 135.0f) / -360.0f * 4095.0f) + heading;
    if (u < 0)
        u += 4095;
    *mirrored = u >= 2048 && u < 3072;
    // The third quarter reuses row 0 mirrored, so three rows of pictures serve four directions.
    if (u < 1024 || *mirrored)
        return 0;
    return u < 2048 ? 1 : 2;
}

void bonus_items_digest_key()
{
    char text[BONUS_ITEM_SLOTS * 32 + 1];
    int n = 0;
    for (int32_t i = 0; i < BONUS_ITEM_SLOTS; i++) {
        const BonusItem &b = bonusItems.items[i];
        if (b.state != BONUS_FREE)
            n += game::snprintf(text + n, sizeof text - n, "%s%d:%d,%d,%d,%u", n ? ";" : "", i, b.x, b.y, b.z, b.state);
    }
    // With every slot free nothing was written to text, so it must not be read.
    if (n > 0)
        digest_key("bi", "%s", text);
}

void bonus_items_reset()
{
    // Unlike reset_bonus_items, this clears the quads too and leaves the random seed and the level
    // status alone.
    bonusItems = BonusItems{};
    bonusItems.transportTimer = TRANSPORT_TIMER_NONE;
}
