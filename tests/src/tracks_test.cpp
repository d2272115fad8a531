// Tyre tracks: the wheel points turned and placed, commits every segment,
// a missed frame ending the strip, the ring's 79 entries and the fade above
// 70, the no-track zones' heights, and the strips' sub-list.
#include "src/tracks.h"

#include "src/level_frame.h"
#include "src/master_switch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Tracks : public testing::Test {
protected:
    void SetUp() override
    {
        levelno = 12;
        levelFrameCount = 100;
        reset_track_marks();
    }
    void TearDown() override
    {
        levelno = 0;
        levelFrameCount = 0;
        reset_track_marks();
    }
    // A call of a vehicle at (x, y, z) whole units on the next frame.
    void mark(int32_t segment, int32_t x = 2048, int32_t y = 0, int32_t z = 1000, int32_t style = 0)
    {
        add_track_mark(segment, y * 32, 400, -300, -400, -300, x * 32, z * 32, 0, 3, 50, 60, style);
        levelFrameCount++;
    }
    std::vector<GfxCommand> list = std::vector<GfxCommand>(64);
};

TEST_F(Tracks, TheWheelsPointsAreTurnedAndPlaced)
{
    mark(1);
    const TrackEntry &e = trackMarks.ring[1];
    const int16_t expected[4][3] = {{2063, 0, 990}, {2057, 0, 990}, {2038, 0, 990}, {2032, 0, 990}};
    for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(e.points[k][a], expected[k][a]) << k << " " << a;
    EXPECT_EQ(e.alpha[0], 50);
    EXPECT_EQ(e.alpha[1], 60);
    // The height in whole units.
    mark(1, 2048, 37, 1000);
    EXPECT_EQ(trackMarks.ring[2].points[3][1], 37);
    reset_track_marks();
    mark(1);
    // A quarter turn (1024 of 4095) carries the left wheel (400, -300) to
    // (-300, -400) and the half width (3, 0) to (0, -2.9999998).
    add_track_mark(1, 0, 400, -300, -400, -300, 2048 * 32, 1000 * 32, 1024, 3, 50, 60, 0);
    const TrackEntry &q = trackMarks.ring[2];
    EXPECT_EQ(q.points[0][0], 2038);
    EXPECT_EQ(q.points[0][2], 987 - 2);
}

TEST_F(Tracks, ASegmentOf3CommitsEveryThirdCallAndAMissedFrameOpensANewStrip)
{
    std::vector<int32_t> held;
    for (int k = 0; k < 9; k++) {
        mark(3);
        held.push_back(track_marks_held());
    }
    // The first call opens a strip after a gap entry.
    EXPECT_EQ(held, (std::vector<int32_t>{1, 1, 2, 2, 2, 3, 3, 3, 4}));
    EXPECT_EQ(trackMarks.ring[0].gap, 1);
    for (int k = 1; k <= 3; k++)
        EXPECT_EQ(trackMarks.ring[k].gap, 0);
    // Frame skipped: the uncommitted point becomes the gap.
    levelFrameCount++;
    mark(3);
    EXPECT_EQ(trackMarks.ring[4].gap, 1);
    EXPECT_EQ(trackMarks.newest, 5);
}

TEST_F(Tracks, SeventyOneEntriesFadeTheOldestSeventyDoNot)
{
    // The first call leaves a gap entry too: n calls hold n + 1 entries.
    const struct {
        int calls;
        int held;
        uint8_t alpha; // the oldest's first alpha after one draw
    } rows[] = {{69, 70, 50}, {70, 71, 49}, {71, 72, 49}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        for (int k = 0; k < row.calls; k++)
            mark(1);
        ASSERT_EQ(track_marks_held(), row.held);
        const uint8_t oldest = trackMarks.oldest;
        trackMarks.ring[oldest].alpha[0] = 50;
        trackMarks.ring[oldest].alpha[1] = 50;
        draw_track_marks(list.data(), 0);
        EXPECT_EQ(trackMarks.ring[oldest].alpha[0], row.alpha) << row.held;
        EXPECT_EQ(trackMarks.oldest, oldest);
    }
}

TEST_F(Tracks, TheRingHolds79EntriesAndFadesOnlyAbove70)
{
    // The first call also leaves the gap entry before the strip.
    for (int k = 0; k < 69; k++)
        mark(1);
    ASSERT_EQ(track_marks_held(), 70);
    const uint8_t oldest = trackMarks.oldest;
    draw_track_marks(list.data(), 0);
    EXPECT_EQ(trackMarks.ring[(oldest + 1) % 80].alpha[0], 50);
    for (int k = 0; k < 200; k++)
        mark(1);
    EXPECT_EQ(track_marks_held(), 79);
    const TrackEntry &first = trackMarks.ring[trackMarks.oldest];
    EXPECT_EQ(first.alpha[0], 50);
    draw_track_marks(list.data(), 0);
    EXPECT_EQ(first.alpha[0], 49);
    EXPECT_EQ(first.alpha[1], 59);
    // One alpha below 2 is not enough.
    trackMarks.ring[trackMarks.oldest].alpha[0] = 1;
    trackMarks.ring[trackMarks.oldest].alpha[1] = 5;
    const uint8_t kept = trackMarks.oldest;
    draw_track_marks(list.data(), 0);
    EXPECT_EQ(trackMarks.oldest, kept);
    // Once both alphas of the oldest are below 2 it goes.
    trackMarks.ring[trackMarks.oldest].alpha[0] = 1;
    trackMarks.ring[trackMarks.oldest].alpha[1] = 0;
    const uint8_t before = trackMarks.oldest;
    trackMarks.ring[(before + 1) % 80].alpha[0] = 1;
    trackMarks.ring[(before + 1) % 80].alpha[1] = 1;
    draw_track_marks(list.data(), 0);
    EXPECT_EQ(trackMarks.oldest, (before + 1) % 80);
}

TEST_F(Tracks, Level4sZoneTakesNoTracksWithinItsHeights)
{
    levelno = 4;
    struct Case {
        int32_t y;
        bool recorded;
    };
    for (const Case &c : {Case{350, false}, Case{300, false}, Case{450, false}, Case{299, true}, Case{451, true}}) {
        SCOPED_TRACE(c.y);
        reset_track_marks();
        mark(1, 2659, c.y, 4100);
        EXPECT_EQ(track_marks_held() > 0, c.recorded);
        EXPECT_EQ(trackMarks.lastFrame != -1, c.recorded);
    }
    // Outside the triangles any height takes tracks; other levels have no zone.
    reset_track_marks();
    mark(1, 2000, 350, 4100);
    EXPECT_EQ(track_marks_held(), 2);
    levelno = 12;
    reset_track_marks();
    mark(1, 2659, 350, 4100);
    EXPECT_EQ(track_marks_held(), 2);
}

TEST_F(Tracks, AStripDrawsIntoTheSubListJoiningEachEntryToTheLast)
{
    EXPECT_EQ(draw_track_marks(list.data(), 0) - list.data(), 9); // state and a sync: nothing drawn
    for (int k = 0; k < 3; k++)
        mark(1);
    GfxCommand *end = draw_track_marks(list.data(), 1);
    ASSERT_EQ(end - list.data(), 10);
    EXPECT_EQ(list[8].w0, 0x06000000u);
    const GfxCommand *q = reinterpret_cast<const GfxCommand *>(list[8].w1);
    EXPECT_EQ(q, trackMarks.list[1]);
    // Entries 1, 2 and 3 committed: slots 0, 4, 0.
    EXPECT_EQ(q[0].w0, 0x04300040u);
    EXPECT_EQ(q[1].w0, 0x04340040u);
    const uint64_t joined[4] = {(0u << 16) | (10u << 8) | 40u, (10u << 16) | (40u << 8) | 50u,
                                (20u << 16) | (30u << 8) | 60u, (30u << 16) | (60u << 8) | 70u};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(q[2 + k].w1, joined[k]);
    EXPECT_EQ(q[6].w0, 0x04300040u);
    EXPECT_EQ(q[7].w1, (40u << 16) | (50u << 8) | 0u);
    EXPECT_EQ(q[11].w0, 0xB8000000u);
    // Black, with each strip's alpha.
    const Vtx *v = reinterpret_cast<const Vtx *>(q[0].w1);
    EXPECT_EQ(v[0].colour[0], 0);
    EXPECT_EQ(v[1].colour[3], 50);
    EXPECT_EQ(v[2].colour[3], 60);
}

// Each entry's four vertices are its own points, x, y and z in place, and
// stay whole while the later entries' vertices are written.
TEST_F(Tracks, EachEntrysVerticesHoldItsOwnPoints)
{
    const int32_t places[3][3] = {{2048, 37, 1000}, {2100, 41, 1300}, {2170, 45, 1650}};
    for (const auto &at : places)
        mark(1, at[0], at[1], at[2]);
    draw_track_marks(list.data(), 1);
    const GfxCommand *q = trackMarks.list[1];
    int entry = 1;
    for (int n = 0; n < TRACK_LIST_COMMANDS && q[n].w0 != 0xB8000000u; n++) {
        if (q[n].w0 != 0x04300040u && q[n].w0 != 0x04340040u)
            continue;
        const Vtx *v = reinterpret_cast<const Vtx *>(q[n].w1);
        const TrackEntry &e = trackMarks.ring[entry];
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(v[k].x, e.points[k][0]) << entry << " " << k;
            EXPECT_EQ(v[k].y, e.points[k][1]) << entry << " " << k;
            EXPECT_EQ(v[k].z, e.points[k][2]) << entry << " " << k;
            EXPECT_EQ(v[k].colour[3], k < 2 ? 50 : 60) << entry << " " << k;
        }
        entry++;
    }
    EXPECT_EQ(entry, 4);
    // The places themselves, in whole units: y as given, z 10 behind.
    EXPECT_EQ(trackMarks.ring[2].points[0][1], 41);
    EXPECT_EQ(trackMarks.ring[3].points[1][2], 1640);
}

// The oldest entry goes only once both its alphas are below 2; with one
// below 2 it fades alone and the next entry is left as it was.
TEST_F(Tracks, OneFadedAlphaLeavesTheNextEntryAlone)
{
    for (int k = 0; k < 200; k++)
        mark(1);
    ASSERT_EQ(track_marks_held(), 79);
    const uint8_t oldest = trackMarks.oldest, next = (oldest + 1) % 80;
    const struct {
        uint8_t a0, a1;
        uint8_t next0, next1; // the next entry's alphas after the draw
        bool moved;
    } rows[] = {{1, 5, 1, 5, false}, {5, 1, 1, 5, false}, {1, 0, 0, 4, false}, {0, 1, 0, 4, false}};
    for (const auto &r : rows) {
        trackMarks.oldest = oldest;
        trackMarks.ring[oldest].alpha[0] = r.a0;
        trackMarks.ring[oldest].alpha[1] = r.a1;
        trackMarks.ring[next].alpha[0] = 1;
        trackMarks.ring[next].alpha[1] = 5;
        draw_track_marks(list.data(), 0);
        EXPECT_EQ(trackMarks.ring[next].alpha[0], r.next0) << int(r.a0) << int(r.a1);
        EXPECT_EQ(trackMarks.ring[next].alpha[1], r.next1) << int(r.a0) << int(r.a1);
        EXPECT_EQ(trackMarks.oldest, r.moved ? next : oldest) << int(r.a0) << int(r.a1);
    }
}

TEST_F(Tracks, AOneStripStyleLoadsTwoVerticesAndTwoTriangles)
{
    for (int k = 0; k < 3; k++)
        mark(1, 2048, 0, 1000, 1);
    draw_track_marks(list.data(), 0);
    const GfxCommand *q = trackMarks.list[0];
    EXPECT_EQ(q[0].w0, 0x04100020u);
    EXPECT_EQ(q[1].w0, 0x04140020u);
    EXPECT_EQ(q[4].w0, 0x04100020u);
    EXPECT_EQ(q[7].w0, 0xB8000000u);
}

TEST_F(Tracks, EveryNoTrackZoneHoldsItsTrianglesHeightRange)
{
    // Each level's triangles (x, z corners, whole units) and height range:
    // a point at a triangle's centre takes no track from the least to the
    // greatest height, and one just outside that range does.
    struct Zone {
        int32_t level;
        int16_t corners[6];
        int16_t least, greatest;
    } const zones[] = {
        {29, {4300, 4756, 4300, 4681, 3247, 4681}, 195, 210}, {29, {4300, 4756, 3247, 4681, 3247, 4756}, 195, 210},
        {29, {5321, 7952, 5185, 7952, 5321, 7143}, 195, 210}, {29, {5185, 7952, 5321, 7143, 5185, 7143}, 195, 210},
        {9, {3912, 3179, 4342, 3185, 3912, 3334}, 95, 105},   {9, {4342, 3185, 3912, 3334, 4342, 3334}, 95, 105},
        {9, {3608, 3328, 3608, 3452, 2630, 3257}, 95, 105},   {9, {3608, 3452, 2630, 3257, 2630, 3526}, 95, 105},
        {2, {3432, 4215, 3631, 4083, 3614, 3722}, 400, 510},  {2, {3432, 4215, 3614, 3722, 3416, 3856}, 400, 510},
        {16, {6739, 3500, 6458, 3513, 6734, 4715}, 170, 205}, {16, {6458, 3513, 6734, 4715, 6464, 4697}, 170, 205},
        {16, {9021, 7881, 9040, 8030, 7981, 7907}, 40, 190},  {16, {9021, 7881, 7981, 7907, 8030, 7719}, 40, 190},
        {17, {2454, 1317, 2794, 1317, 2794, 1447}, 280, 318}, {17, {2454, 1317, 2794, 1447, 2454, 1447}, 280, 318},
        {12, {3669, 3623, 3664, 3483, 3511, 3466}, 350, 450}, {12, {3669, 3623, 3511, 3466, 3517, 3644}, 350, 450},
        {12, {3656, 5179, 3679, 5021, 3501, 4995}, 350, 450}, {12, {3656, 5179, 3501, 4995, 3511, 5201}, 350, 450},
        {12, {3666, 6738, 3668, 6570, 3511, 6556}, 350, 450}, {12, {3666, 6738, 3511, 6556, 3515, 6761}, 350, 450},
        {18, {1116, 450, 1819, 450, 1819, 730}, 80, 200},     {18, {1116, 450, 1819, 730, 1116, 730}, 80, 200},
        {18, {1116, 1470, 1819, 1470, 1819, 1720}, 80, 200},  {18, {1116, 1470, 1819, 1720, 1116, 1720}, 80, 200},
        {18, {1116, 1930, 1819, 1930, 1819, 2213}, 80, 200},  {18, {1116, 1930, 1819, 2213, 1116, 2213}, 80, 200},
        {18, {1116, 2675, 1819, 2675, 1819, 2905}, 80, 200},  {18, {1116, 2675, 1819, 2905, 1116, 2905}, 80, 200},
        {0, {1774, 2010, 1769, 2239, 2178, 2204}, 10, 200},   {0, {1774, 2010, 2178, 2204, 2178, 2028}, 10, 200},
        {13, {5891, 2748, 6028, 2782, 6132, 2444}, 300, 350}, {13, {5891, 2748, 6132, 2444, 6018, 2421}, 300, 350},
        {13, {5200, 5508, 5315, 5508, 4990, 6767}, 300, 350}, {13, {5200, 5508, 4990, 6767, 4843, 6732}, 300, 350},
        {13, {4654, 3203, 4850, 3211, 4850, 3756}, 300, 350}, {13, {4654, 3203, 4850, 3756, 4654, 3756}, 300, 350},
        {13, {4654, 5460, 4850, 5460, 4850, 6770}, 300, 350}, {13, {4654, 5460, 4850, 6770, 4654, 6770}, 300, 350},
        {4, {2547, 3852, 2418, 4065, 3012, 4383}, 300, 450},  {4, {2547, 3852, 3012, 4383, 3105, 4272}, 300, 450},
        {7, {2074, 4007, 2388, 4268, 2164, 4868}, 0, 300},    {7, {2074, 4007, 2164, 4868, 1676, 4458}, 0, 300},
        {7, {2802, 4601, 3130, 4859, 2763, 5350}, 0, 300},    {7, {2802, 4601, 2763, 5350, 2287, 4976}, 0, 300},
    };
    for (const Zone &zone : zones) {
        levelno = zone.level;
        const int16_t *c = zone.corners;
        const int32_t x = (c[0] + c[2] + c[4]) / 3, z = (c[1] + c[3] + c[5]) / 3;
        const struct {
            int32_t y;
            bool recorded;
        } probes[] = {{zone.least, false}, {zone.greatest, false}, {zone.least - 1, true}, {zone.greatest + 1, true}};
        for (const auto &probe : probes) {
            reset_track_marks();
            mark(1, x, probe.y, z);
            EXPECT_EQ(trackMarks.lastFrame != -1, probe.recorded)
                << "level " << zone.level << " at " << x << "," << probe.y << "," << z;
        }
        // Around each corner and along each edge: a point inside some zone
        // of the level whose heights hold y takes no track, one outside them
        // all does. Edges belong to the triangle: a point on an edge's line
        // passes that edge.
        for (int step = 0; step < 3 * 16; step++) {
            const int corner = step / 16, along = step % 16, next = (corner + 1) % 3;
            const int32_t cx = c[2 * corner] + (c[2 * next] - c[2 * corner]) * along / 16;
            const int32_t cz = c[2 * corner + 1] + (c[2 * next + 1] - c[2 * corner + 1]) * along / 16;
            for (int dx = -1; dx <= 1; dx++) {
                for (int dz = -1; dz <= 1; dz++) {
                    const int32_t px = cx + dx, pz = cz + dz;
                    bool inside = false;
                    for (const Zone &other : zones) {
                        if (other.level != zone.level || zone.least < other.least || zone.least > other.greatest)
                            continue;
                        const int16_t *o = other.corners;
                        bool none_negative = true, none_positive = true;
                        for (int k = 0; k < 3; k++) {
                            const int64_t ax = o[2 * k], az = o[2 * k + 1];
                            const int64_t bx = o[(2 * k + 2) % 6], bz = o[(2 * k + 3) % 6];
                            const int64_t side = (bx - ax) * (pz - az) - (bz - az) * (px - ax);
                            none_negative = none_negative && side >= 0;
                            none_positive = none_positive && side <= 0;
                        }
                        inside = inside || none_negative || none_positive;
                    }
                    reset_track_marks();
                    mark(1, px, zone.least, pz);
                    EXPECT_EQ(trackMarks.lastFrame != -1, !inside)
                        << "level " << zone.level << " at " << px << "," << pz;
                }
            }
        }
        // Another level's vehicle at the same place takes the track.
        levelno = zone.level == 1 ? 3 : 1;
        reset_track_marks();
        mark(1, x, zone.least, z);
        EXPECT_NE(trackMarks.lastFrame, -1) << "level " << zone.level;
    }
}

} // namespace
