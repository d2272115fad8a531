/*
 * Runs one animated picture panel and decides when it opens. init_hints must come first, since it
 * clears the state and carves out the two picture buffers that drawing needs. After that
 * update_progress_history keeps a ring of recent building contacts, turns their counts into hints,
 * and checks the start hint and the carrier's records. Openings here go through show_hint_panel,
 * which refuses while a panel is open, so the earliest request in a frame wins. draw_hint_panel
 * then loads the current picture, steps the animation and closes the panel once its cycles are
 * done.
 */
#include "src/hints.h"
#include "port/sdk/libc.h"
#include "src/carrier.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/building_contact.h"
#include "src/debug_print.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <cstring>

alignas(8) uint8_t hintPanelPicture[0x1000];
alignas(8) Vtx hintPanelVertices[8];

HintState hints;

namespace {

HintState &h = hints;

// The five picture sequences: texture ids, step (frames a picture), and
// whether kind-1 levels put them at the upper left.
constexpr uint16_t kType0[] = {2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 2039, 2040, 2041, 2042, 2043};
constexpr uint16_t kType1[] = {2009, 2010, 2011, 2012, 2013, 2014, 2015, 2016, 2017, 2018, 2019,
                               2020, 2021, 1927, 1928, 1932, 1933, 1934, 1935, 1936, 1937};
constexpr uint16_t kType2[] = {1375, 1376, 1377, 1378, 1379, 1383, 1627, 1628, 1629, 1630, 1631,
                               1632, 1633, 1634, 1900, 1901, 1902, 1903, 1904, 1905, 2028};
constexpr uint16_t kType3[] = {2222, 2223, 2224, 2225, 2226, 2227, 2228, 2229, 2230, 2231,
                               2232, 2233, 2234, 2235, 2236, 2237, 2238, 2238, 2238, 2238,
                               2238, 2238, 2238, 2238, 2238, 2238, 2238, 2238, 2238, 2238};
constexpr uint16_t kType4[] = {2273, 2274, 2275, 2276, 2277, 2278, 2279, 2280, 2281, 2282, 2283, 2284,
                               2285, 2286, 2287, 2288, 2289, 2290, 2291, 2292, 2291, 2290, 2289, 2288,
                               2287, 2288, 2289, 2290, 2291, 2292, 2292, 2292, 2292, 2292};
struct Sequence {
    const uint16_t *ids;
    uint8_t count;
    uint8_t step;
    uint8_t byKind;
};
constexpr Sequence kSequences[HINT_TYPES] = {
    {kType0, sizeof kType0 / 2, 1, 1}, {kType1, sizeof kType1 / 2, 1, 0}, {kType2, sizeof kType2 / 2, 2, 1},
    {kType3, sizeof kType3 / 2, 1, 0}, {kType4, sizeof kType4 / 2, 1, 1},
};

// Layouts: picture quad then frame quad, screen pixels.
constexpr int16_t kLowerRight[8][2] = {{238, 222}, {284, 222}, {284, 177}, {238, 177},
                                       {232, 227}, {290, 227}, {290, 167}, {232, 167}};
constexpr int16_t kUpperLeft[8][2] = {{32, 68}, {78, 68}, {78, 23}, {32, 23}, {26, 73}, {84, 73}, {84, 13}, {26, 13}};

// Bytes 0-1 hold the threshold, 2 the type, 3 the mode, 4 the repeats, 5 the sound and 6 the mark
// that the record has been used.
constexpr int32_t kRecordBytes = 8;
constexpr int32_t kMaxAge = 1001;
constexpr uint32_t kStartHintFrame = 50;
constexpr uint8_t kFlickerAlpha = 80;
constexpr int16_t kFlickerSound = 105;

// A contact's low tests by the sample's kind.
void low_tests(uint8_t kind, int32_t raw, int32_t final_damage, int16_t *low_raw, int16_t *low_final)
{
    // Raw and final damage are tested separately, so one contact can be weak by one measure and
    // strong by the other: kind 4 with raw 400 and final 81 gives a low raw of 1 and a low final
    // of 0. Kinds without a case count as low in both.
    switch (kind) {
    case 3:
    case 9:
        *low_raw = raw < 100;
        *low_final = final_damage < 100;
        break;
    case 4:
    case 5:
        *low_raw = raw <= 400;
        *low_final = final_damage <= 80;
        break;
    default:
        *low_raw = 1;
        *low_final = 1;
        break;
    }
}

void empty_ring()
{
    h.oldest = h.next = 0;
}

int ring_full()
{
    // One slot stays unused so that a full ring differs from an empty one, where oldest equals
    // next; 49 contacts fit.
    return (h.next + 1) % PROGRESS_RING == h.oldest;
}

void recount()
{
    h.strongRaw = h.weakRaw = h.strongFinal = h.weakFinal = 0;
    for (int i = h.oldest; i != h.next; i = (i + 1) % PROGRESS_RING) {
        (h.ring[i].lowRaw ? h.weakRaw : h.strongRaw)++;
        (h.ring[i].lowFinal ? h.weakFinal : h.strongFinal)++;
    }
}

void judge()
{
    recount();
    const uint8_t sr = h.strongRaw, sf = h.strongFinal, wr = h.weakRaw;
    int32_t well_type = -1, well_repeats = 0, well_sound = 0;
    switch (currentDigger) {
    case 3:
        if (sr >= 11 && sf >= 11)
            well_type = 0, well_repeats = 3, well_sound = 178;
        break;
    case 4:
    case 9:
        if (sr >= (currentDigger == 4 ? 41 : 26) && sf >= (currentDigger == 4 ? 41 : 26)) {
            well_type = 4, well_repeats = 1;
            well_sound = pick_random_sound(4);
        }
        break;
    case 5:
        if (sr >= 16 && sf >= 16)
            well_type = 3, well_repeats = 1, well_sound = 99;
        break;
    default:
        break;
    }
    // The ring is emptied even when show_hint_panel refuses, so the same contacts are not judged
    // again and the next verdict needs fresh ones.
    if (well_type >= 0) {
        debug_print("DOING REALLY WELL\n");
        show_hint_panel(well_type, 1, well_repeats, well_sound);
        empty_ring();
    }
    const int k3459 = currentDigger == 3 || currentDigger == 4 || currentDigger == 5 || currentDigger == 9;
    // This needs strong raw damage that hardly ever ends as strong final damage: six contacts of
    // kind 3 with raw 150 and final 20 give sr 6 and sf 0.
    if (k3459 && sr >= 6 && sf <= 1) {
        debug_print("USING WRONG DIGGER\n");
        show_hint_panel(1, 1, 3, 179);
        empty_ring();
    }
    if (k3459 && currentDigger != 9 && wr >= 31 && sf <= 5) {
        debug_print("USING DIGGER INCORRECTLY\n");
        show_hint_panel(2, 1, 2, 88);
        empty_ring();
    }
}

void carrier_hints()
{
    if (!level_has_carrier())
        return;
    // A record is due once z is strictly above its threshold: a threshold of 100 is passed at a
    // carrier_z of 3232, where z becomes 101.
    const uint32_t z = static_cast<uint32_t>(carrier_z()) >> 5;
    for (uint8_t *r = levelState.hintRecords; r && r + kRecordBytes <= levelState.hintRecordsEnd; r += kRecordBytes) {
        int16_t threshold; // native order, as the conversion delivers it
        game::memcpy(&threshold, r, 2);
        if (r[6] || static_cast<int64_t>(threshold) >= static_cast<int64_t>(z))
            continue;
        show_hint_panel(r[2], r[3], r[4], r[5]);
        // The mark is set even when the panel was refused, so a record gets one try. If two fall
        // due in one frame and the first opens the panel, the second is used up without being
        // shown.
        r[6] = 1;
    }
}

} // namespace

// Mode 0 wraps from the last picture to the first and counts a cycle there. Mode 1 runs forward
// and back, and each direction is a cycle. Sequence 2 in mode 1 with 2 repeats makes 20 picture
// changes each way at 2 frames each, so it is done on the 80th call. A higher mode keeps the
// picture still.
int32_t advance_hint_panel()
{
    const int last = h.pictureCount - 1;
    if (h.mode <= 1 && ++h.stepCounter >= h.step) {
        h.stepCounter = 0;
        if (h.mode == 0) {
            if (++h.picture > last) {
                h.picture = 0;
                h.cycles++;
            }
        } else if (!h.backwards) {
            if (h.picture < last)
                h.picture++;
            if (h.picture >= last) {
                h.cycles++;
                h.backwards = 1;
            }
        } else {
            if (h.picture > 0)
                h.picture--;
            if (h.picture == 0) {
                h.cycles++;
                h.backwards = 0;
            }
        }
    }
    // The count grows by at most one a call, so the equality cannot be stepped over; a repeat
    // count of 0 is met on the first call.
    return h.cycles == h.repeats;
}

namespace {

// A burst's alpha runs 80, 65, 50, 35, 20, 5 over six frames, and then a new burst may start at
// random. In the first cycle pictures 0 to 4 hold 80 instead.
void flicker(uint8_t shown_picture, uint8_t first_cycle)
{
    if (first_cycle && shown_picture <= 4) {
        h.flickerAlpha = kFlickerAlpha;
        if (shown_picture == 0)
            play_sound(effectsBank, kFlickerSound, nullptr);
    } else if (h.flickerCounter) {
        h.flickerAlpha = static_cast<uint8_t>(h.flickerAlpha > 15 ? h.flickerAlpha - 15 : 0);
        h.flickerCounter--;
    } else if (random_range(0, 20) == 0) {
        h.flickerCounter = 5;
        h.flickerAlpha = kFlickerAlpha;
        play_sound(effectsBank, kFlickerSound, nullptr);
    } else {
        h.flickerAlpha = 0;
    }
}

} // namespace

void init_hints()
{
    const uint8_t *first = levelState.hintRecords, *end = levelState.hintRecordsEnd;
    const int64_t bytes = (first && end) ? end - first : 0;
    if (bytes < 0)
        port_fatal("level %d: hint records: the section ends %lld bytes before it starts", levelno,
                   static_cast<long long>(-bytes));
    if (bytes % kRecordBytes && port_log_level >= 1)
        port_log("hints: level %d: %lld bytes after the last whole 8-byte record left alone\n", levelno,
                 static_cast<long long>(bytes % kRecordBytes));
    h = HintState{};
    // Room for the largest decoded texture: a picture of another size can
    // never write past its buffer.
    uint8_t *top = pool_top();
    top += (16 - reinterpret_cast<uintptr_t>(top) % 16) % 16;
    // The comparison with the pool's end must come first: with top past it, the difference would
    // be negative and turn into a huge unsigned size.
    if (top > pool_end() || static_cast<uint64_t>(pool_end() - top) < 2ull * TEXTURE_MAX_BYTES)
        port_fatal("level %d: hint records: the pool has no room for the panel's pictures", levelno);
    h.buffers[0] = top;
    h.buffers[1] = top + TEXTURE_MAX_BYTES;
    pool_set_top(top + 2 * TEXTURE_MAX_BYTES);
    // Starting with sequence 2 gives a type outside 0-4 something to show and keeps pictureCount,
    // which draw_hint_panel divides by, from being 0.
    h.pictures = kSequences[2].ids;
    h.pictureCount = kSequences[2].count;
    h.step = kSequences[2].step;
}

void show_hint_panel(int32_t type, int32_t mode, int32_t repeats, int32_t sound)
{
    // The refusal comes before the sound, so a refused request is silent and leaves the running
    // panel as it is.
    if (!(game_mode & HINT_MODES) || h.open)
        return;
    if (sound)
        play_sound(effectsBank, static_cast<int16_t>(sound), nullptr);
    h.open = 1;
    h.repeats = static_cast<uint8_t>(repeats);
    h.cycles = 0;
    h.backwards = 0;
    h.picture = 0;
    h.stepCounter = 0;
    h.mode = static_cast<uint8_t>(mode);
    h.type = static_cast<uint8_t>(type);
    h.flickerCounter = 0;
    if (type >= 0 && type < HINT_TYPES) {
        h.pictures = kSequences[type].ids;
        h.pictureCount = kSequences[type].count;
        h.step = kSequences[type].step;
    }
    const int upper_left = (type < 0 || type >= HINT_TYPES || kSequences[type].byKind) && levelKind == 1;
    const int16_t(*layout)[2] = upper_left ? kUpperLeft : kLowerRight;
    for (int k = 0; k < 8; k++) {
        hintPanelVertices[k].x = layout[k][0];
        hintPanelVertices[k].y = layout[k][1];
    }
}

void clear_hint_panel()
{
    h.open = 0;
}

int32_t progress_entries()
{
    return (h.next - h.oldest + PROGRESS_RING) % PROGRESS_RING;
}

void update_progress_history(uint32_t frame)
{
    // Entries lie in frame order, so ageing can stop at the first young one: a contact of frame
    // 100 stays through frame 1100 and goes at 1101. It runs before the insertion below, to free
    // slots for it.
    while (h.oldest != h.next && static_cast<int32_t>(frame) - h.ring[h.oldest].frame >= kMaxAge)
        h.oldest = static_cast<uint8_t>((h.oldest + 1) % PROGRESS_RING);
    BuildingContact &c = buildingContact;
    if (c.hitFlag) {
        // With the ring full the new contact is dropped and the older ones stay, but the judgement
        // still runs.
        if (!ring_full()) {
            ProgressEntry &e = h.ring[h.next];
            e.kind = c.hitKind;
            low_tests(c.hitKind, c.rawDamage, c.finalDamage, &e.lowRaw, &e.lowFinal);
            e.frame = static_cast<int32_t>(frame);
            h.next = static_cast<uint8_t>((h.next + 1) % PROGRESS_RING);
        }
        judge();
    }
    if (frame == kStartHintFrame && !levelWon && !levelLost) {
        const int32_t sound = pick_random_sound(1);
        show_hint_panel(2, 1, 2, sound);
    }
    carrier_hints();
    c.hitFlag = 0;
}

GfxCommand *draw_hint_panel(GfxCommand *p, GfxFrame *frame, int32_t parity)
{
    (void)frame;
    if (!h.open || !h.buffers[0] || !h.pictures)
        return p;
    // With a parity that alternates, this frame's picture goes into the other buffer and does not
    // overwrite the one the previous frame's commands point at.
    uint8_t *buffer = h.buffers[parity & 1];
    // Both values are taken before advance_hint_panel changes them, so the flicker matches the
    // picture loaded for this frame.
    const uint8_t shown = h.picture;
    const uint8_t first_cycle = h.cycles == 0;
    queue_texture_load_u16(h.pictures[shown % h.pictureCount], buffer, nullptr);
    const int done = advance_hint_panel();
    flicker(shown, first_cycle);
    *p++ = GfxCommand{0x01030040, seg2_address(GFX_FRAME_ORTHO)};
    *p++ = GfxCommand{0x01020040, seg2_address(GFX_FRAME_IDENTITY)};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0x00100000};
    *p++ = GfxCommand{0xB900031D, 0x0F0A4000};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000204};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFC757E44, 0xFFFFF83C};
    *p++ = GfxCommand{0xFA000000, h.flickerAlpha};
    *p++ = GfxCommand{0xFD100000, gfx_host_address(buffer)};
    *p++ = GfxCommand{0xF5100000, 0x070C0300};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x0763F0CD};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5101400, 0x000C0300};
    *p++ = GfxCommand{0xF2000000, 0x0009C09C};
    *p++ = GfxCommand{0x04700080, gfx_host_address(hintPanelVertices)};
    *p++ = GfxCommand{0xBF000000, 0x000A14};
    *p++ = GfxCommand{0xBF000000, 0x00141E};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504240};
    *p++ = GfxCommand{0xFC121824, 0xFF33FFFF};
    *p++ = GfxCommand{0xFD180000, gfx_host_address(hintPanelPicture)};
    *p++ = GfxCommand{0xF5180000, 0x070C0300};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x073FF080};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5181000, 0x000C0300};
    *p++ = GfxCommand{0xF2000000, 0x0007C07C};
    *p++ = GfxCommand{0xBF000000, 0x28323C};
    *p++ = GfxCommand{0xBF000000, 0x283C46};
    *p++ = GfxCommand{0xE7000000, 0};
    if (done)
        h.open = 0;
    return p;
}
