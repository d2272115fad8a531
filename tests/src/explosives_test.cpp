// The movable objects: an explosive's fuse and blink, its going off; a
// block's snap radius and its drop into the slot; the load refusals.
#include "src/explosives.h"

#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/level_frame.h"
#include "src/object_collision.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

class Explosives : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        building_fixture::reset_level();
        clear_collision_spheres();
        clear_keyed_spheres();
        reset_box_pool(); // a fixture before may have left the pool unset
        explosives_reset();
        cameraShake = {};
        levelno = 3;
    }
    void TearDown() override
    {
        explosives_reset();
        EffectRomTest::TearDown();
    }
    // Two required slots, first and second, and no others.
    void two_required(const RequiredSlot &first, const RequiredSlot &second)
    {
        explosives.requiredCount = 2;
        explosives.required[0] = first;
        explosives.required[1] = second;
    }
    // The unfilled slot strictly nearer to from than best (which it then
    // holds), or null; its corners are kept in corners_.
    const void *nearest(const int32_t from[3], int32_t &best)
    {
        corners_ = nullptr;
        return nearest_required_slot(from, &best, &corners_);
    }
    const int16_t *corners_ = nullptr;
    // One explosive at (x, y, z) fine units, lit, with a fuse of frames.
    Explosive &lit(int16_t frames)
    {
        explosives.explosiveCount = 1;
        Explosive &e = explosives.explosives[0];
        e = Explosive{};
        e.x = 64000;
        e.y = 3200;
        e.z = 64000;
        e.active = 1;
        e.fuse = e.fuseLength = frames;
        e.lit = 1;
        e.radius = 300;
        e.strength = 300;
        return e;
    }
    // Slot 0 of kind at the level's middle with a floor 960 below y 0.
    Slot &slot(uint8_t kind)
    {
        explosives.slotCount = 1;
        Slot &s = explosives.slots[0];
        s = Slot{};
        s.x = 64000;
        s.z = 64000;
        s.floor = -960;
        s.kind = kind;
        return s;
    }
};

TEST_F(Explosives, A60FrameFuseBlinksFasterAndGoesOffAtItsEnd)
{
    // Written from the rule: d = (int)((1 - fuse / 60) x 50) in single
    // precision, reflected at 255 and at 0.
    const std::vector<std::pair<int, int>> blinks = {
        {1, 0},    {2, 1},    {3, 3},    {4, 6},    {5, 10},   {6, 15},  {7, 20}, {8, 26}, {9, 33},
        {10, 41},  {11, 50},  {23, 219}, {24, 238}, {25, 252}, {26, 231}, {27, 209}, {35, 2}, {36, 28},
        {43, 252}, {44, 216}, {50, 19},  {60, 32},
    };
    Explosive &e = lit(60);
    std::vector<int> seen;
    for (int k = 1; k <= 60; k++) {
        update_explosives(0);
        seen.push_back(e.blink);
        EXPECT_EQ(e.fuse, 60 - k) << k;
        EXPECT_EQ(e.active, k < 60 ? 1 : 0) << k;
    }
    for (auto [k, value] : blinks)
        EXPECT_EQ(seen[k - 1], value) << "frame " << k;
    EXPECT_EQ(e.countdown, 5);
    EXPECT_EQ(cameraShake.frames, 10);
    EXPECT_EQ(cameraShake.strength, 400);
}

TEST_F(Explosives, TheAreaDamageComesFiveFramesAfterTheBang)
{
    Explosive &e = lit(1);
    update_explosives(0);
    ASSERT_EQ(e.active, 0);
    for (int k = 1; k <= 5; k++) {
        EXPECT_EQ(e.countdown, 6 - k) << k;
        update_explosives(0);
    }
    EXPECT_EQ(e.countdown, 0);
    EXPECT_EQ(collision.x, e.x);
}

TEST_F(Explosives, AZeroFuseNeverRunsDown)
{
    Explosive &e = lit(0);
    for (int k = 0; k < 300; k++)
        update_explosives(0);
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.fuse, 0);
}

TEST_F(Explosives, ANotLitExplosiveStandsAsASolidSphereForTheDriver)
{
    Explosive &e = lit(60);
    e.lit = 0;
    e.speed = 40;
    update_explosives(0);
    EXPECT_EQ(e.fuse, 60);
    EXPECT_EQ(e.speed, 0);
    EXPECT_EQ(has_keyed_sphere(256), 1);
    collision.touched = 0;
    explosives_near(e.x + 26 * 32, e.y, e.z);
    EXPECT_EQ(collision.touched, 1);
    collision.touched = 0;
    explosives_near(e.x + 27 * 32, e.y, e.z);
    EXPECT_EQ(collision.touched, 0);
    explosives_near(e.x, e.y + 26 * 32, e.z);
    EXPECT_EQ(collision.touched, 1);
    collision.touched = 0;
    explosives_near(e.x, e.y + 27 * 32, e.z);
    EXPECT_EQ(collision.touched, 0);
}

TEST_F(Explosives, ABlockSnapsWithinItsKindsRadius)
{
    struct Case {
        uint8_t kind;
        int32_t distance; // whole units
        uint8_t snaps;
        int32_t above = 0; // whole units
    } cases[] = {{0, 30, 1}, {0, 31, 0}, {1, 30, 1}, {1, 31, 0}, {2, 40, 1}, {2, 41, 0}, {0, 0, 1, 30}, {0, 0, 0, 31}};
    for (const Case &c : cases) {
        explosives_reset();
        Slot &s = slot(c.kind);
        explosives.blockCount = 1;
        Block &b = explosives.blocks[0];
        b.x = s.x + c.distance * 32;
        b.y = c.above * 32;
        b.z = s.z;
        b.kind = c.kind;
        update_explosives2(1);
        EXPECT_EQ(b.snapping || b.settled, c.snaps) << int(c.kind) << " at " << c.distance;
        EXPECT_EQ(s.taken, c.snaps) << int(c.kind) << " at " << c.distance;
    }
    // A slot of another kind takes nothing.
    explosives_reset();
    Slot &s = slot(1);
    explosives.blockCount = 1;
    explosives.blocks[0].x = s.x;
    explosives.blocks[0].z = s.z;
    update_explosives2(1);
    EXPECT_EQ(s.taken, 0);
}

TEST_F(Explosives, ABlockDropping960LandsFourTimesAndSettles)
{
    Slot &s = slot(0);
    explosives.requiredCount = 1;
    explosives.required[0].slot = 0;
    static uint8_t records[2][22] = {};
    s.first = add_box_run(records[0], 2, 0);
    s.end = s.first + 2;
    s.taken = 1;
    explosives.blockCount = 1;
    Block &b = explosives.blocks[0];
    b.x = s.x;
    b.z = s.z;
    b.y = b.dropStart = s.floor + 960;
    b.snapping = 1;
    std::vector<int> landings, bounces;
    for (int frame = 0; frame < 200 && !b.settled; frame++) {
        const int t = b.dropTime;
        const int bounce = b.bounce;
        update_explosives2(1);
        if (b.dropTime == 0 && frame > 0) {
            landings.push_back(t);
            if (b.bounce != bounce)
                bounces.push_back(b.bounce);
        }
        if (b.settled)
            landings.push_back(t);
    }
    EXPECT_EQ(landings, (std::vector<int>{16, 16, 8, 4}));
    EXPECT_EQ(bounces, (std::vector<int>{62, 31, 14}));
    EXPECT_EQ(b.y, s.floor);
    EXPECT_EQ(b.snapping, 0);
    EXPECT_EQ(explosives.required[0].filled, 1);
    EXPECT_EQ(required_slots_filled(), 1);
    EXPECT_EQ(s.first[0].active + s.first[1].active, 0);
}

// The arrival sound (100) plays on every frame that finds the block on the
// slot's centre with y still at its drop's start: the first two frames of
// the first drop and of each bounce; the bounce sound (12) at each landing
// but the last (frames 16, 33, 42 of a 960 drop, settling at 47).
TEST_F(Explosives, TheArrivalSoundPlaysWhileTheDropStandsAtItsStart)
{
    SoundRig rig;
    rig.start(16);
    modeFrameCount = 400; // the bounce sound is muted on a mode's first frame
    Slot &s = slot(2);
    static uint8_t records[1][22] = {};
    s.first = add_box_run(records[0], 1, 2);
    s.end = s.first + 1;
    s.taken = 1;
    explosives.blockCount = 1;
    Block &b = explosives.blocks[0];
    b.kind = 2;
    b.x = s.x;
    b.z = s.z;
    b.y = b.dropStart = s.floor + 960;
    b.snapping = 1;
    std::vector<int> arrivals, bounces;
    int settledAt = -1;
    for (int frame = 0; frame < 60 && settledAt < 0; frame++) {
        const int arrived = rig.playing(100), bounced = rig.playing(12);
        update_explosives2(1);
        if (rig.playing(100) != arrived)
            arrivals.push_back(frame);
        if (rig.playing(12) != bounced)
            bounces.push_back(frame);
        if (b.settled)
            settledAt = frame;
    }
    rig.stop();
    modeFrameCount = 0;
    EXPECT_EQ(arrivals, (std::vector<int>{0, 1, 17, 18, 34, 35, 43, 44}));
    EXPECT_EQ(bounces, (std::vector<int>{16, 33, 42}));
    EXPECT_EQ(settledAt, 47);
}

TEST_F(Explosives, TheNearestRequiredSlotNotFilled)
{
    two_required(RequiredSlot{1000, 0, 1000, {}, 0, 0}, RequiredSlot{3000, 0, 1000, {}, 0, 1});
    const int32_t from[3] = {2900, 0, 1000};
    int32_t best = 9999999;
    EXPECT_EQ(nearest(from, best), &explosives.required[1]);
    EXPECT_EQ(best, 100);
    EXPECT_EQ(corners_, &explosives.required[1].corners[0][0]);
    explosives.required[1].filled = 1;
    best = 9999999;
    EXPECT_EQ(nearest(from, best), &explosives.required[0]);
    EXPECT_EQ(required_slots_filled(), 0);
}

TEST_F(Explosives, RequiredSlotDistancesRoundToTheNearestUnit)
{
    // The first slot lies sqrt(60^2 + 81^2) = 100.80 away (101), the second
    // sqrt(100^2 + 10^2) = 100.499 away (100): the second is nearer, and the
    // best distance becomes 100. Cut to whole units both would be 100 and
    // the first would stay.
    two_required(RequiredSlot{5060, 700, 3081, {}, 0, 3}, RequiredSlot{4900, 710, 3000, {}, 0, 5});
    const int32_t from[3] = {5000, 700, 3000};
    int32_t best = 9999999;
    EXPECT_EQ(nearest(from, best), &explosives.required[1]);
    EXPECT_EQ(best, 100);
    best = 101;
    EXPECT_EQ(nearest(from, best), &explosives.required[1]);
    best = 100; // only a strictly nearer slot is taken
    EXPECT_EQ(nearest(from, best), nullptr);
    explosives.requiredCount = 0;
}

TEST_F(Explosives, TheNearTestsReachThePassRadiusPlusTheExtra)
{
    // Within (pass radius + extra) / 32 whole units, the bound included:
    // (832 + 957) / 32 = 55 for explosives, (1600 + 957) / 32 = 79 for
    // blocks; mounted objects and settled blocks pass over.
    struct Case {
        bool block;
        int32_t dx;      // whole units from the object
        int32_t extra;   // fine units
        uint8_t mounted, settled, active;
        uint8_t touched;
    } cases[] = {
        {false, 26, 0, 0, 0, 1, 1},     {false, 55, 957, 0, 0, 1, 1}, {false, 56, 957, 0, 0, 1, 0},
        {false, 10, 957, 1, 0, 1, 0},   {false, 10, 957, 0, 0, 0, 0}, {true, 79, 957, 0, 0, 1, 1},
        {true, 80, 957, 0, 0, 1, 0},    {true, 10, 957, 1, 0, 1, 0},  {true, 10, 957, 0, 1, 1, 0},
    };
    for (const Case &c : cases) {
        explosives_reset();
        explosives.explosiveCount = 2; // the second one far away
        explosives.explosives[1].active = 1;
        explosives.explosives[1].x = 1000000;
        explosives.blockCount = 2;
        explosives.blocks[1].x = 1000000;
        Explosive &e = explosives.explosives[0];
        e.active = c.active;
        e.mounted = c.mounted;
        Block &b = explosives.blocks[0];
        b.mounted = c.mounted;
        b.settled = c.settled;
        collision.touched = 0;
        if (c.block)
            explosives2_near(c.dx * 32, 0, 0, c.extra);
        else
            explosives_near_radius(c.dx * 32, 0, 0, c.extra);
        EXPECT_EQ(collision.touched, c.touched) << c.block << " at " << c.dx;
    }
    // Only the counted objects: the ones past the counts lie at the point.
    explosives_reset();
    explosives.explosiveCount = 1;
    explosives.explosives[0].active = 1;
    explosives.explosives[0].x = 1000000;
    explosives.explosives[1].active = 1;
    explosives.blockCount = 1;
    explosives.blocks[0].x = 1000000;
    collision.touched = 0;
    explosives_near(0, 0, 0);
    explosives_near_radius(0, 0, 0, 957);
    explosives2_near(0, 0, 0, 957);
    EXPECT_EQ(collision.touched, 0);
}

TEST_F(Explosives, APushedExplosiveSlidesAndSlowsByEight)
{
    Explosive &e = lit(60);
    e.lit = 0;
    e.heading = 1024; // along +x
    e.speed = 30;
    explosives.lastKind = 1;
    const int32_t x0 = e.x;
    std::vector<int> moved;
    for (int k = 0; k < 5; k++) {
        update_explosives(1);
        moved.push_back(e.x - x0);
    }
    // Each frame it moves by its speed, then slows by 8; 30, 22, 14, 6, then
    // -2 once (back), then 0.
    EXPECT_EQ(moved, (std::vector<int>{30, 52, 66, 72, 70}));
    EXPECT_EQ(e.speed, 0);
    EXPECT_EQ(e.z, 64000);
    // A keyed sphere holds it where it stands.
    e.speed = 30;
    set_keyed_sphere(256, e.x, e.y, e.z, 832);
    const int32_t x1 = e.x;
    update_explosives(1);
    EXPECT_EQ(e.x, x1);
}

TEST_F(Explosives, OnlyActiveExplosivesAreDrawnWithTheirBlink)
{
    explosives.explosiveCount = 3;
    Vtx boxes[3][8];
    for (int n = 0; n < 3; n++) {
        explosives.explosives[n].active = n != 1;
        explosives.explosives[n].blink = (uint16_t)(40 + n);
        explosives.explosives[n].vertices = boxes[n];
    }
    std::vector<GfxCommand> list(400);
    GfxCommand *end = draw_explosives(list.data(), nullptr);
    std::vector<uint32_t> prims, vertices;
    for (GfxCommand *c = list.data(); c < end; c++) {
        if (c->w0 >> 24 == 0xFA)
            prims.push_back((uint32_t)c->w0 & 0xFF);
        if (c->w0 >> 24 == 0x04)
            vertices.push_back((uint32_t)c->w0);
    }
    EXPECT_EQ(prims, (std::vector<uint32_t>{40, 42}));
    EXPECT_EQ(vertices.size(), 2u);
    explosives.explosiveCount = 0;
    EXPECT_EQ(draw_explosives(list.data(), nullptr), list.data());
}

TEST(ObjectBoxes, TheCornersSpanTheKindsBox)
{
    const int16_t box[2][3] = {{-15, 0, -15}, {15, 30, 15}};
    Vtx v[8];
    build_object_box(v, box, 100, 10, -100, 32);
    for (int c = 0; c < 8; c++) {
        EXPECT_EQ(v[c].x, c & 1 ? 115 : 85) << c;
        EXPECT_EQ(v[c].y, c & 4 ? 40 : 10) << c;
        EXPECT_EQ(v[c].z, c & 2 ? -85 : -115) << c;
        EXPECT_EQ(v[c].s, c & 1 ? 31 * 32 : 0) << c;
        EXPECT_EQ(v[c].t, c & 2 ? 31 * 32 : 0) << c;
    }
}

// Set-up refusals: the level and the section named, exit status 1.
TEST_F(Explosives, TooManyOrBrokenRecordsAreRefused)
{
    std::vector<uint8_t> tnt(21 * 12, 0);
    EXPECT_EXIT(init_explosives(tnt.data(), tnt.data() + tnt.size()), testing::ExitedWithCode(1),
                "level 3: tntCrates: more explosives than the 20 kept \\(21\\)");
    tnt[6] = 2;
    EXPECT_EXIT(init_explosives(tnt.data(), tnt.data() + 12), testing::ExitedWithCode(1),
                "level 3: tntCrates: an explosive kind past 1");
    struct Case {
        std::vector<uint8_t> section;
        const char *message;
    } cases[] = {
        {{9, 0}, "level 3: blocks: a block count outside 0 to 8 \\(9\\)"},
        {{0, 0, 9, 0}, "level 3: blocks: a slot count outside 0 to 8 \\(9\\)"},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, "level 3: blocks: a block kind past 2"},
        {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0}, "level 3: blocks: a slot's triangle records pass"},
        {{0, 0, 1, 0, 0, 0}, "level 3: blocks: a slot passes the section"},
        {{2, 0, 0}, "level 3: blocks: the blocks and the slot count pass the section"},
    };
    for (Case &c : cases)
        EXPECT_EXIT(init_explosives2(c.section.data(), c.section.data() + c.section.size()),
                    testing::ExitedWithCode(1), c.message);
    // Eight slots, each required: accepted.
    std::vector<uint8_t> required(4 + 8 * 10, 0);
    required[2] = 8;
    for (int i = 0; i < 8; i++)
        required[4 + 10 * i + 8] = 1;
    init_explosives2(required.data(), required.data() + required.size());
    EXPECT_EQ(explosives.requiredCount, 8);
}

// Bytes after the last whole 12-byte record (a section padded by another
// tool) are left alone: the whole records before them make the explosives.
TEST_F(Explosives, BytesAfterTheLastWholeRecordAreLeftAlone)
{
    std::vector<uint8_t> tnt(20 * 12 + 11, 0);
    for (size_t i = 0; i < 20; i++)
        tnt[i * 12 + 8] = (uint8_t)(i + 1); // radius
    struct Row {
        size_t bytes;
        int32_t count;
    } const rows[] = {{13, 1}, {23, 1}, {24, 2}, {11, 0}, {1, 0}, {20 * 12 + 11, 20}};
    for (const Row &row : rows) {
        init_explosives(tnt.data(), tnt.data() + row.bytes);
        EXPECT_EQ(explosives.explosiveCount, row.count) << row.bytes;
        for (int32_t n = 0; n < row.count; n++)
            EXPECT_EQ(explosives.explosives[n].radius, n + 1) << row.bytes << " " << n;
        EXPECT_EQ(explosives.explosives[row.count < 20 ? row.count : 19].active, row.count < 20 ? 0 : 1)
            << row.bytes;
    }
}

TEST_F(Explosives, EachRecordGivesAnExplosiveWithItsBoxAndFuse)
{
    struct Record {
        int16_t x, y, z;
        uint8_t kind, fuse;
        uint16_t radius, strength;
    } records[] = {{100, 0, 200, 0, 2, 300, 250}, {1000, 0, 500, 1, 0, 150, 10}};
    static_assert(sizeof(Record) == 12);
    uint8_t bytes[sizeof records];
    memcpy(bytes, records, sizeof records);
    init_explosives(bytes, bytes + sizeof bytes);
    ASSERT_EQ(explosives.explosiveCount, 2);
    for (int n = 0; n < 2; n++) {
        const Explosive &e = explosives.explosives[n];
        const Record &r = records[n];
        EXPECT_EQ(e.x, r.x * 32) << n;
        EXPECT_EQ(e.z, r.z * 32) << n;
        EXPECT_EQ(e.kind, r.kind) << n;
        EXPECT_EQ(e.fuse, r.fuse * 60) << n;
        EXPECT_EQ(e.fuseLength, r.fuse * 60) << n;
        EXPECT_EQ(e.radius, r.radius) << n;
        EXPECT_EQ(e.strength, r.strength) << n;
        EXPECT_EQ(e.active, 1) << n;
        EXPECT_EQ(e.lit, 0) << n;
        // The box from (-15, 0, -15) to (15, 30, 15) about its own origin;
        // texture coordinates 0 or 31 x 32.
        ASSERT_NE(e.vertices, nullptr);
        std::set<int> xs, ys, zs, ss;
        for (int c = 0; c < 8; c++) {
            xs.insert(e.vertices[c].x);
            ys.insert(e.vertices[c].y);
            zs.insert(e.vertices[c].z);
            ss.insert(e.vertices[c].s);
        }
        EXPECT_EQ(xs, (std::set<int>{-15, 15})) << n;
        EXPECT_EQ(ys, (std::set<int>{0, 30})) << n;
        EXPECT_EQ(zs, (std::set<int>{-15, 15})) << n;
        EXPECT_EQ(ss, (std::set<int>{0, 992})) << n;
    }
    // Kind 0 shows its first pair twice.
    EXPECT_EQ(explosives.explosives[0].textures[2], explosives.explosives[0].textures[0]);
    EXPECT_EQ(explosives.explosives[0].textures[3], explosives.explosives[0].textures[1]);
    EXPECT_EQ(explosives.explosives[1].vertices, explosives.explosives[0].vertices + 8);
}

TEST_F(Explosives, EachKindsNearRadiusReachesOnEveryAxis)
{
    // An extra of 31 puts each bound just below a whole unit: (832 + 31) / 32
    // = 26 for explosives, (1600 + 31) / 32 = 50 for blocks of every kind,
    // both reached; the distance is taken in whole units on all three axes.
    struct Case {
        bool block;
        uint8_t kind;
        int axis;   // 0 x, 1 y, 2 z
        int32_t d;  // whole units from the object
        uint8_t touched;
    } cases[] = {
        {false, 0, 0, 26, 1}, {false, 0, 0, 27, 0}, {false, 0, 1, 26, 1}, {false, 0, 1, 27, 0},
        {false, 0, 2, 27, 0}, {true, 0, 0, 50, 1},  {true, 0, 0, 51, 0},  {true, 1, 0, 50, 1},
        {true, 1, 0, 51, 0},  {true, 2, 0, 50, 1},  {true, 2, 0, 51, 0},  {true, 0, 1, 50, 1},
        {true, 0, 1, 51, 0},  {true, 2, 2, 51, 0},
    };
    for (const Case &c : cases) {
        explosives_reset();
        explosives.explosiveCount = 1;
        Explosive &e = explosives.explosives[0];
        e.active = 1;
        e.x = e.y = e.z = 32000;
        explosives.blockCount = 1;
        Block &b = explosives.blocks[0];
        b.kind = c.kind;
        b.x = b.y = b.z = 32000;
        int32_t at[3] = {32000, 32000, 32000};
        at[c.axis] += c.d * 32;
        collision.touched = 0;
        if (c.block)
            explosives2_near(at[0], at[1], at[2], 31);
        else
            explosives_near_radius(at[0], at[1], at[2], 31);
        EXPECT_EQ(collision.touched, c.touched)
            << c.block << " kind " << (int)c.kind << " axis " << c.axis << " at " << c.d;
    }
}

TEST_F(Explosives, EverySlotKindsFloorLies960BelowIt)
{
    // Three slots of kinds 0, 1 and 2 at y = 10 units: each floor is
    // 10 x 32 - 960 fine units.
    std::vector<uint8_t> section(4 + 3 * 10, 0);
    section[2] = 3;
    for (int i = 0; i < 3; i++) {
        section[4 + 10 * i + 2] = 10; // y
        section[4 + 10 * i + 6] = (uint8_t)i;
    }
    init_explosives2(section.data(), section.data() + section.size());
    ASSERT_EQ(explosives.slotCount, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(explosives.slots[i].kind, i);
        EXPECT_EQ(explosives.slots[i].floor, 10 * 32 - 960) << i;
    }
}

TEST_F(Explosives, BothTexturesOfAPairFitTheTextureMemoryApart)
{
    // Each 32 x 32 16-bit texture takes 256 of the texture memory's 512
    // 8-byte words; tile 0's and tile 1's areas must lie inside it and apart.
    explosives.explosiveCount = 1;
    Vtx box[8];
    explosives.explosives[0].active = 1;
    explosives.explosives[0].vertices = box;
    std::vector<GfxCommand> list(400);
    GfxCommand *end = draw_explosives(list.data(), nullptr);
    int tiles = 0;
    uint32_t start[2] = {0, 0};
    for (GfxCommand *c = list.data(); c < end; c++) {
        if (c->w0 >> 24 != 0xF5)
            continue;
        const uint32_t tile = (uint32_t)(c->w1 >> 24) & 7;
        if (tile > 1)
            continue;
        start[tile] = (uint32_t)c->w0 & 0x1FF;
        tiles++;
        EXPECT_LE(start[tile] + 256, 512u) << tile;
    }
    EXPECT_EQ(tiles, 4); // two pairs
    EXPECT_TRUE(start[0] + 256 <= start[1] || start[1] + 256 <= start[0]) << start[0] << " " << start[1];
    explosives.explosiveCount = 0;
}

} // namespace
