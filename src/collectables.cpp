/*
 * Holds the level's collectables from set-up to drawing, all through the one shared collectables
 * state. Set-up reads the records, takes four bone buffers from the pool and poses an unfound and
 * a found look; these looks are shared, while place and found mark belong to the single
 * collectable. The frame update marks a collectable found when the player is near, and drawing
 * picks the bone buffer by that mark. Set-up clears the marks, so the restore from the level flags
 * has to come after it, and the recording has to come before the next set-up.
 */
#include "src/collectables.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/debris.h"
#include "src/digger_modules.h"
#include "src/effects.h"
#include "src/fixed_math.h"
#include "src/frontend/world_map.h"
#include "src/level_frame.h"
#include "src/level_image.h"
#include "src/model_points.h"
#include "src/models.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/stats_perm.h"
#include "src/utils2.h"

#include <cstring>

CollectablesState collectables;

namespace {

constexpr int32_t kRecordBytes = 8;
// Index of the header word with the section's start offset; the word after it holds the end.
constexpr int32_t kSectionWord = 10;
// In position units, so 20 whole units. The find test uses COLLECTABLE_REACH and not this radius.
constexpr int32_t kRadius = 640;
constexpr int32_t kBoxHalf = 10, kBoxHeight = 20;
enum { UNFOUND, FOUND };
// The burst: 24 pieces of debris kind 21 up a column, 10 units apart, one
// frame apart, growing.
constexpr int32_t kBurstPieces = 24;
constexpr int32_t kBurstStep = 10;
constexpr int32_t kBurstScale = 50000, kBurstScaleStep = 14000;
constexpr uint8_t kBurstKind = 21;
constexpr int32_t kBurstFloor = -65536000;
constexpr int16_t kFoundSound = 94;
// Per collectable in the frame's area: its matrix, then its sub-list.
constexpr uint32_t kSubListCommands = 7;
constexpr uint32_t kAreaBytes = GFX_FRAME_LEVEL_LAYERS - GFX_FRAME_COLLECTABLES;
// 64 is the size of the matrix; the sub-list starts right behind it, so a command added to the
// list in draw_collectables must be counted in kSubListCommands too.
constexpr uint32_t kPerCollectable = 64 + kSubListCommands * sizeof(GfxCommand);
static_assert(kPerCollectable * COLLECTABLE_SLOTS <= kAreaBytes, "the collectables' area holds both");

// A record's s16 (converted to native order with the level's header).
int16_t s16(const uint8_t *p)
{
    // Copied bytewise because a record pointer need not be aligned for an s16.
    int16_t v;
    game::memcpy(&v, p, sizeof v);
    return v;
}

// The level flag of collectable i (1-based bit number).
int32_t flag_of(int32_t i)
{
    // The order is reversed: of two collectables, index 0 has flag 2 and index 1 has flag 1. The
    // count used is the one after the cut to two.
    return collectables.count - i;
}

void set_box(Collectable &c)
{
    const int16_t x = static_cast<int16_t>(c.x / 32), y = static_cast<int16_t>(c.y / 32),
                  z = static_cast<int16_t>(c.z / 32);
    // The bits of k choose the corner: bit 0 the x side, bit 1 the top, bit 2 the z side. So k = 5
    // is x + 10, y, z + 10.
    for (int k = 0; k < 8; k++) {
        Vtx &v = c.box[k];
        v = Vtx{};
        v.x = static_cast<int16_t>(x + ((k & 1) ? kBoxHalf : -kBoxHalf));
        v.y = static_cast<int16_t>(y + ((k & 2) ? kBoxHeight : 0));
        v.z = static_cast<int16_t>(z + ((k & 4) ? kBoxHalf : -kBoxHalf));
    }
}

// Slot 0 plays forwards once at full speed; both buffers sampled.
void set_up_look(AnimationSlot *slots, uint8_t *b0, uint8_t *b1, uint32_t bytes, int32_t found)
{
    init_model_matrices(slots, collectables.model, b0, b1, bytes);
    // The found look also prepares slots 1 and 2, which update_collectables rewinds at a find.
    const int32_t last = found ? 2 : 0;
    for (int32_t n = 0; n <= last; n++) {
        set_anim_slot_speed(n, 100, slots);
        set_anim_slot_direction(n, ANIM_FORWARDS, slots);
        set_anim_slot_end_mode(n, 0, slots);
        set_anim_slot_interpolation(n, 0, slots, slots[n].tension);
    }
    start_anim_slot(0, 1, slots);
    animate_model(slots, b0, b1);
    // The second sampling restarts the slot and swaps the buffers. Drawing does not animate the
    // unfound look again, so both of its parities must get their pose here.
    rewind_anim_slot(0, slots);
    start_anim_slot(0, 1, slots);
    animate_model(slots, b1, b0);
}

void burst(const Collectable &c)
{
    end_all_effects();
    reset_debris();
    for (int32_t k = 0; k < kBurstPieces; k++) {
        DebrisPiece piece{};
        piece.x = c.x * 2048;
        // The step is in whole units: x 32 gives position units, x 2048 the debris scale. Piece 23
        // starts 230 units above the collectable.
        piece.y = (c.y + kBurstStep * k * 32) * 2048;
        piece.z = c.z * 2048;
        piece.scale = kBurstScale + kBurstScaleStep * k;
        piece.floor = kBurstFloor;
        piece.delay = static_cast<uint16_t>(k);
        piece.kind = kBurstKind;
        piece.depthTested = 0;
        spawn_debris_piece(&piece);
    }
    play_sound(effectsBank, kFoundSound, nullptr);
}

} // namespace

void create_collectables(uint8_t *header)
{
    CollectablesState &s = collectables;
    // Leaves count 0 and no model, so on a level without records the update and the drawing do
    // nothing.
    s = CollectablesState{};
    const uint8_t *first = header + level_word(header, kSectionWord);
    // Taken in 64 bits so that an end before the start comes out negative and is caught below. 16
    // bytes are two records; 12 bytes are fatal.
    const int64_t bytes =
        static_cast<int64_t>(level_word(header, kSectionWord + 1)) - level_word(header, kSectionWord);
    if (bytes < 0 || bytes % kRecordBytes)
        port_fatal("level %d: collectables: the section's %lld bytes are not whole 8-byte records", levelno,
                   static_cast<long long>(bytes));
    int64_t records = bytes / kRecordBytes;
    if (records == 0)
        return;
    if (records > COLLECTABLE_SLOTS) {
        if (port_log_level >= 1)
            port_log("collectables: level %d lists %lld, the first %d kept\n", levelno,
                     static_cast<long long>(records), COLLECTABLE_SLOTS);
        records = COLLECTABLE_SLOTS;
    }
    s.model = load_model(COLLECTABLE_MODEL);
    for (int64_t i = 0; i < records; i++) {
        const uint8_t *r = first + kRecordBytes * i;
        Collectable &c = s.list[s.count++];
        c.x = s16(r) * 32;
        c.y = s16(r + 2) * 32;
        c.z = s16(r + 4) * 32;
        c.radius = kRadius;
        c.found = 0;
        c.fourth = s16(r + 6);
        set_box(c);
    }
    const uint32_t bone_bytes = model_bone_bytes(s.model);
    uint8_t *top = pool_top();
    // Rounds up to 8 bytes: an address with remainder 5 gets 3 more. The outer remainder keeps an
    // aligned address where it is.
    top += (8 - reinterpret_cast<uintptr_t>(top) % 8) % 8;
    // The rounding can push top past the end, so that is tested first; the unsigned difference
    // would otherwise turn huge. The four buffers are two looks by two parities.
    if (top > pool_end() || static_cast<uint64_t>(pool_end() - top) < 4ull * bone_bytes)
        port_fatal("level %d: collectables: the pool has no room for the bone buffers", levelno);
    for (int look = 0; look < 2; look++) {
        for (int parity = 0; parity < 2; parity++) {
            s.bones[look][parity] = top;
            top += bone_bytes;
        }
    }
    // Reserves the buffers before the looks are set up, so later pool users start behind them.
    pool_set_top(top);
    for (int look = UNFOUND; look <= FOUND; look++)
        set_up_look(s.looks[look], s.bones[look][0], s.bones[look][1], bone_bytes, look);
}

void restore_collectables_found()
{
    for (int32_t i = 0; i < collectables.count; i++)
        collectables.list[i].found = static_cast<int16_t>(test_level_bit(flag_of(i)));
}

void record_collectables_found()
{
    for (int32_t i = 0; i < collectables.count; i++) {
        // Flags are set here but not cleared, so a find kept from an earlier visit stays.
        if (collectables.list[i].found)
            set_level_bit(flag_of(i));
    }
}

uint8_t level_collectables_found()
{
    // A level number out of range falls back to site 0 instead of reading outside the table.
    const MapSite &site = mapSites[levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0];
    if (site.foundRoutes[0] == 255)
        return 255;
    // With two routes the two flag tests are added, so the result does not tell which collectable
    // was found.
    if (site.foundRoutes[1] != 255)
        return static_cast<uint8_t>(test_level_bit(1) + test_level_bit(2));
    return static_cast<uint8_t>(test_level_bit(1));
}

void update_collectables()
{
    CollectablesState &s = collectables;
    for (int32_t i = 0; i < s.count; i++) {
        Collectable &c = s.list[i];
        // Keeps the status change, the event and the burst to one time per collectable.
        if (c.found)
            continue;
        // Both places are cut to whole units before the distance is taken, so fractions of a unit
        // don't count.
        if (distance3(c.x / 32, c.y / 32, c.z / 32, playerX / 32, playerY / 32, playerZ / 32) > COLLECTABLE_REACH)
            continue;
        c.found = 1;
        // Both collectables share the found look, so a second find restarts these slots for the
        // first one as well.
        rewind_anim_slot(2, s.looks[FOUND]);
        rewind_anim_slot(1, s.looks[FOUND]);
        complete_level_status();
        raise_level_event71();
        burst(c);
    }
}

GfxCommand *draw_collectables(GfxCommand *p, GfxFrame *frame, int32_t parity)
{
    CollectablesState &s = collectables;
    if (s.count == 0)
        return p;
    // The model's vertices and entries are offsets from the model's own start.
    const uint8_t *base = reinterpret_cast<const uint8_t *>(s.model);
    *p++ = GfxCommand{0xBC001806, gfx_host_address(base + s.model->vertices)};
    for (int32_t i = 0; i < s.count; i++) {
        const Collectable &c = s.list[i];
        uint8_t *area = gfx_frame_at(frame, GFX_FRAME_COLLECTABLES + kPerCollectable * static_cast<uint32_t>(i));
        Mtx16 place;
        // Position units x 2048 make one whole unit 65536, which is 1.0 in 16.16 fixed point.
        mtx_translate(c.x * 2048, c.y * 2048, c.z * 2048, &place);
        to_n64_matrix(&place);
        game::memcpy(area, &place, sizeof place);
        GfxCommand *sub = reinterpret_cast<GfxCommand *>(area + sizeof place);
        // The box is loaded before the matrix because its corners are already level coordinates.
        // The cull command ends the list it stands in when the box is out of view, so the list is
        // a separate one: the frame's main list then goes on with the next collectable.
        const GfxCommand list[kSubListCommands] = {
            {0x04700080, gfx_host_address(c.box)},
            {0xBE000000, 0x0000000E},
            {0x01040040, gfx_host_address(area)},
            {0x06000000, gfx_host_address(base + s.model->entries[0])},
            {0x06000000, gfx_host_address(base + s.model->entries[1])},
            {0xBD000000, 0},
            {0xB8000000, 0},
        };
        game::memcpy(sub, list, sizeof list);
        *p++ = GfxCommand{0xBC001C06, gfx_host_address(s.bones[c.found ? FOUND : UNFOUND][parity & 1])};
        *p++ = GfxCommand{0x06000000, gfx_host_address(sub)};
    }
    // Outside the loop, so two found collectables don't play at double speed. It also runs before
    // anything is found, hence the rewind at a find.
    animate_model(s.looks[FOUND], s.bones[FOUND][parity & 1], s.bones[FOUND][(parity & 1) ^ 1]);
    return p;
}
