/*
 * Records tyre tracks as points in a ring and turns them into a display list. add_track_mark
 * rewrites the entry at newest until enough calls have passed, then commits it by moving newest
 * on. draw_track_marks walks from oldest up to, but not including, newest and joins neighbouring
 * entries with triangles; an entry flagged gap parts one strip from the next. The fading is done
 * in the draw call, so drawing also changes the ring. reset_track_marks sets lastFrame to -1,
 * which makes the first point afterwards open a new strip.
 */
#include "src/tracks.h"

#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/object_collision.h"

#include <cstddef>
#include <cstring>
#include <iterator>

TrackMarks trackMarks;

namespace {

// A triangle in x and z with a height range, both ends included, in whole units. The tables cover
// a four-sided area with two rows that share an edge.
struct NoTrackZone {
    int16_t x0, z0, x1, z1, x2, z2;
    int16_t yLow, yHigh;
};

struct NoTrackLevel {
    int32_t level;
    const NoTrackZone *zones;
    int32_t count;
};

constexpr NoTrackZone kZones29[] = {
    {4300, 4756, 4300, 4681, 3247, 4681, 195, 210}, {4300, 4756, 3247, 4681, 3247, 4756, 195, 210},
    {5321, 7952, 5185, 7952, 5321, 7143, 195, 210}, {5185, 7952, 5321, 7143, 5185, 7143, 195, 210},
};
constexpr NoTrackZone kZones9[] = {
    {3912, 3179, 4342, 3185, 3912, 3334, 95, 105}, {4342, 3185, 3912, 3334, 4342, 3334, 95, 105},
    {3608, 3328, 3608, 3452, 2630, 3257, 95, 105}, {3608, 3452, 2630, 3257, 2630, 3526, 95, 105},
};
constexpr NoTrackZone kZones2[] = {
    {3432, 4215, 3631, 4083, 3614, 3722, 400, 510}, {3432, 4215, 3614, 3722, 3416, 3856, 400, 510},
};
constexpr NoTrackZone kZones16[] = {
    {6739, 3500, 6458, 3513, 6734, 4715, 170, 205}, {6458, 3513, 6734, 4715, 6464, 4697, 170, 205},
    {9021, 7881, 9040, 8030, 7981, 7907, 40, 190},  {9021, 7881, 7981, 7907, 8030, 7719, 40, 190},
};
constexpr NoTrackZone kZones17[] = {
    {2454, 1317, 2794, 1317, 2794, 1447, 280, 318}, {2454, 1317, 2794, 1447, 2454, 1447, 280, 318},
};
constexpr NoTrackZone kZones12[] = {
    {3669, 3623, 3664, 3483, 3511, 3466, 350, 450}, {3669, 3623, 3511, 3466, 3517, 3644, 350, 450},
    {3656, 5179, 3679, 5021, 3501, 4995, 350, 450}, {3656, 5179, 3501, 4995, 3511, 5201, 350, 450},
    {3666, 6738, 3668, 6570, 3511, 6556, 350, 450}, {3666, 6738, 3511, 6556, 3515, 6761, 350, 450},
};
constexpr NoTrackZone kZones18[] = {
    {1116, 450, 1819, 450, 1819, 730, 80, 200},     {1116, 450, 1819, 730, 1116, 730, 80, 200},
    {1116, 1470, 1819, 1470, 1819, 1720, 80, 200},  {1116, 1470, 1819, 1720, 1116, 1720, 80, 200},
    {1116, 1930, 1819, 1930, 1819, 2213, 80, 200},  {1116, 1930, 1819, 2213, 1116, 2213, 80, 200},
    {1116, 2675, 1819, 2675, 1819, 2905, 80, 200},  {1116, 2675, 1819, 2905, 1116, 2905, 80, 200},
};
constexpr NoTrackZone kZones0[] = {
    {1774, 2010, 1769, 2239, 2178, 2204, 10, 200}, {1774, 2010, 2178, 2204, 2178, 2028, 10, 200},
};
constexpr NoTrackZone kZones13[] = {
    {5891, 2748, 6028, 2782, 6132, 2444, 300, 350}, {5891, 2748, 6132, 2444, 6018, 2421, 300, 350},
    {5200, 5508, 5315, 5508, 4990, 6767, 300, 350}, {5200, 5508, 4990, 6767, 4843, 6732, 300, 350},
    {4654, 3203, 4850, 3211, 4850, 3756, 300, 350}, {4654, 3203, 4850, 3756, 4654, 3756, 300, 350},
    {4654, 5460, 4850, 5460, 4850, 6770, 300, 350}, {4654, 5460, 4850, 6770, 4654, 6770, 300, 350},
};
constexpr NoTrackZone kZones4[] = {
    {2547, 3852, 2418, 4065, 3012, 4383, 300, 450}, {2547, 3852, 3012, 4383, 3105, 4272, 300, 450},
};
constexpr NoTrackZone kZones7[] = {
    {2074, 4007, 2388, 4268, 2164, 4868, 0, 300}, {2074, 4007, 2164, 4868, 1676, 4458, 0, 300},
    {2802, 4601, 3130, 4859, 2763, 5350, 0, 300}, {2802, 4601, 2763, 5350, 2287, 4976, 0, 300},
};

// The count is taken from the table itself, so zones can be added without changing a number here.
#define ZONES(level, table) {level, table, (int32_t)std::size(table)}
constexpr NoTrackLevel kNoTrackLevels[] = {
    ZONES(29, kZones29), ZONES(9, kZones9),   ZONES(2, kZones2), ZONES(16, kZones16),
    ZONES(17, kZones17), ZONES(12, kZones12), ZONES(18, kZones18), ZONES(0, kZones0),
    ZONES(13, kZones13), ZONES(4, kZones4),   ZONES(7, kZones7),
};
#undef ZONES

// Has to stay below 79, the most entries the ring can hold, or the fade would never start.
constexpr int32_t kFadeFrom = 70;
constexpr uint8_t kFadeGone = 2;
constexpr uint32_t kSecondSlot = 4;

bool in_no_track_zone(int32_t x, int32_t y, int32_t z)
{
    for (const NoTrackLevel &l : kNoTrackLevels) {
        if (l.level != levelno)
            continue;
        for (int32_t i = 0; i < l.count; i++) {
            const NoTrackZone &t = l.zones[i];
            if (y >= t.yLow && y <= t.yHigh && point_in_triangle_xz(x, z, t.x0, t.z0, t.x1, t.z1, t.x2, t.z2))
                return true;
        }
    }
    return false;
}

uint8_t next_index(uint8_t i)
{
    return (uint8_t)((i + 1) % TRACK_ENTRIES);
}

// When newest catches up with oldest, the oldest entry is given up. Equal indices therefore always
// mean an empty ring, at the cost of holding at most 79 of the 80 entries.
void advance_ring()
{
    trackMarks.newest = next_index(trackMarks.newest);
    if (trackMarks.newest == trackMarks.oldest)
        trackMarks.oldest = next_index(trackMarks.oldest);
}

// Stops at 0, because an unsigned byte would wrap to 255 and the faded strip would turn opaque
// again.
void fade_entry(TrackEntry &e)
{
    for (uint8_t &a : e.alpha)
        if (a)
            a--;
}

bool faded(const TrackEntry &e)
{
    return e.alpha[0] < kFadeGone && e.alpha[1] < kFadeGone;
}

// Vertex numbers are packed into one word, a byte each, scaled by 10 as this triangle command
// expects: 0, 1, 4 becomes 0x00000A28.
GfxCommand tri(uint32_t a, uint32_t b, uint32_t c)
{
    return GfxCommand{0xBF000000, (a * 10) << 16 | (b * 10) << 8 | c * 10};
}

// Points 0 and 1 take the first alpha, points 2 and 3 the second. The colour stays zero, so the
// strip is black and its alpha alone sets the darkness.
void write_vertices(Vtx *out, const TrackEntry &e)
{
    for (int k = 0; k < 4; k++) {
        out[k] = Vtx{};
        out[k].x = e.points[k][0];
        out[k].y = e.points[k][1];
        out[k].z = e.points[k][2];
        out[k].colour[3] = e.alpha[k / 2];
    }
}

} // namespace

void reset_track_marks()
{
    trackMarks.oldest = trackMarks.newest = 0;
    trackMarks.segment = 0;
    trackMarks.lastFrame = -1;
    game::bzero(trackMarks.ring, sizeof trackMarks.ring);
}

// Adding 80 before the remainder handles a wrapped ring: oldest 78 and newest 3 give 5.
int32_t track_marks_held()
{
    return (trackMarks.newest - trackMarks.oldest + TRACK_ENTRIES) % TRACK_ENTRIES;
}

void add_track_mark(int32_t segment_frames, int32_t y, int32_t left_dx, int32_t left_dz, int32_t right_dx,
                    int32_t right_dz, int32_t x, int32_t z, int32_t heading, int32_t half_width, int32_t alpha1,
                    int32_t alpha2, int32_t style)
{
    if (in_no_track_zone(x >> 5, y >> 5, z >> 5))
        return;
    float m[4][4];
    // A full turn is 4095 heading units, so 1024 is about 90 degrees.
    guRotateF(m, (float)(int16_t)heading / 4095.0f * 360.0f, 0.0f, 1.0f, 0.0f);
    float ulx, uly, ulz, urx, ury, urz, fhx, fhy, fhz;
    guMtxXFMF(m, (float)(int16_t)left_dx, 0.0f, (float)(int16_t)left_dz, &ulx, &uly, &ulz);
    guMtxXFMF(m, (float)(int16_t)right_dx, 0.0f, (float)(int16_t)right_dz, &urx, &ury, &urz);
    guMtxXFMF(m, (float)(half_width & 0xFF), 0.0f, 0.0f, &fhx, &fhy, &fhz);
    const int32_t hx = (int32_t)fhx, hz = (int32_t)fhz;
    const int32_t frame = (int32_t)levelFrameCount;
    // A strip goes on only if the last call was on the frame just before. Otherwise the
    // uncommitted entry becomes a gap and a fresh one is started: after frame 100, a call on 101
    // continues but one on 103 breaks the strip.
    if (trackMarks.lastFrame == -1 || trackMarks.lastFrame != frame - 1) {
        trackMarks.ring[trackMarks.newest].gap = 1;
        advance_ring();
    }
    TrackEntry &e = trackMarks.ring[trackMarks.newest];
    // The turned offsets are added before the shift by 5, so they count in the same units as x and
    // z; hx and hz are added after it and are whole units.
    const int32_t lx = (int32_t)(ulx + (float)x) >> 5, lz = (int32_t)(ulz + (float)z) >> 5;
    const int32_t rx = (int32_t)(urx + (float)x) >> 5, rz = (int32_t)(urz + (float)z) >> 5;
    const int32_t points[4][2] = {{lx + hx, lz + hz}, {lx - hx, lz - hz}, {rx + hx, rz + hz}, {rx - hx, rz - hz}};
    for (int k = 0; k < 4; k++) {
        e.points[k][0] = (int16_t)points[k][0];
        e.points[k][1] = (int16_t)(y >> 5);
        e.points[k][2] = (int16_t)points[k][1];
    }
    e.alpha[0] = (uint8_t)alpha1;
    e.alpha[1] = (uint8_t)alpha2;
    e.style = (uint8_t)style;
    trackMarks.segment++;
    // Until this count is reached, later calls overwrite the same entry. With segment_frames 3 the
    // third call commits it; with 0 or 1 every call does.
    if (trackMarks.segment >= (uint8_t)segment_frames) {
        trackMarks.segment = 0;
        e.gap = 0;
        advance_ring();
    }
    trackMarks.lastFrame = frame;
}

GfxCommand *draw_track_marks(GfxCommand *list, int32_t parity)
{
    // At most two entries fade per call: the oldest, and its neighbour once the oldest was already
    // below 2. The oldest is dropped only when both were gone, because the piece between them
    // still shows the neighbour's alpha. From alpha 100 it takes 99 calls to reach 1, and the
    // 100th starts on the neighbour.
    if (track_marks_held() > kFadeFrom) {
        TrackEntry &oldest = trackMarks.ring[trackMarks.oldest];
        const bool gone = faded(oldest);
        fade_entry(oldest);
        if (gone) {
            const uint8_t next = next_index(trackMarks.oldest);
            TrackEntry &after = trackMarks.ring[next];
            const bool after_gone = faded(after);
            fade_entry(after);
            if (after_gone)
                trackMarks.oldest = next;
        }
    }
    // The caller's list needs room for ten commands: eight of setup, the call of the sub-list and
    // the closing sync.
    GfxCommand *p = list;
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x005041C8};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x204};
    *p++ = GfxCommand{0xBB000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFDF8FC};
    *p++ = GfxCommand{0xFA000000, 0};

    // Each parity has its own vertices and sub-list, so filling one leaves the other's data
    // untouched.
    Vtx *vertices = trackMarks.vertices[parity & 1];
    GfxCommand *q = trackMarks.list[parity & 1];
    GfxCommand *const end = q + TRACK_LIST_COMMANDS - 1; // one kept for the end
    uint8_t i = trackMarks.oldest;
    bool full = false;
    while (i != trackMarks.newest && !full) {
        if (trackMarks.ring[i].gap) {
            i = next_index(i);
            continue;
        }
        const uint8_t style = trackMarks.ring[i].style;
        uint32_t slot = 0;
        bool first = true;
        for (; i != trackMarks.newest && !trackMarks.ring[i].gap; i = next_index(i)) {
            // A strip's first entry only loads vertices; later ones add two triangles, or four for
            // style 0. The longest case, 79 joined entries of style 0, takes 1 + 78 * 5 = 391
            // commands, which fits before the end command.
            const uint32_t needed = 1 + (first ? 0 : style == 0 ? 4 : 2);
            if (end - q < (ptrdiff_t)needed) {
                full = true;
                break;
            }
            Vtx *v = vertices + 4 * i;
            write_vertices(v, trackMarks.ring[i]);
            // The load goes to slot 0 or 4 in turn, so the previous entry's vertices stay loaded
            // for the joining triangles.
            if (style == 0)
                *q++ = GfxCommand{slot ? 0x04340040u : 0x04300040u, gfx_host_address(v)};
            else
                *q++ = GfxCommand{slot ? 0x04140020u : 0x04100020u, gfx_host_address(v)};
            if (!first) {
                // For a strip's second entry a is 0 and b is 4, giving triangles 0, 1, 4 and 1, 4,
                // 5.
                const uint32_t a = slot ? 0 : kSecondSlot, b = slot;
                // a: the previous entry's slot, b: this one's.
                *q++ = tri(a, a + 1, b);
                *q++ = tri(a + 1, b, b + 1);
                if (style == 0) {
                    *q++ = tri(a + 2, a + 3, b + 2);
                    *q++ = tri(a + 3, b + 2, b + 3);
                }
            }
            first = false;
            slot = slot ? 0 : kSecondSlot;
        }
    }
    // An empty sub-list is neither ended nor called.
    if (q != trackMarks.list[parity & 1]) {
        *q++ = GfxCommand{0xB8000000, 0};
        *p++ = GfxCommand{0x06000000, gfx_host_address(trackMarks.list[parity & 1])};
    }
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}
