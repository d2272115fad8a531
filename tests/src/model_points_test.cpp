// A model point through its bone chain: one matrix applied directly (the x
// translation's fraction dropped), two in chain order, none giving the
// defaults. Expected values worked out by hand from the rule.
#include "src/model_points.h"

#include "src/animation_slot.h"
#include "src/digger.h"
#include "src/fixed_math.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/models.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

TEST(TransformModelPoint, ChainsAndDefaults)
{
    alignas(8) uint8_t bones[192] = {};
    Mtx16 m;
    mtx_scale(0x20000, 0x20000, 0x20000, &m);
    m.m[3][0] = 0xA8000;  // 10.5: its fraction is not added to x
    m.m[3][1] = 0x34000;  // 3.25
    m.m[3][2] = -0x10000; // -1
    to_n64_matrix(&m);
    memcpy(bones + 64, &m, 64);
    const int32_t one[1] = {64};
    int32_t y, z, rawY, rawZ;
    EXPECT_EQ(transform_model_point(100, 50, -20, 1, reinterpret_cast<const uint8_t *>(one), bones, 0, 0, 0, &y, &z,
                                    &rawY, &rawZ),
              6720); // (200 + 10) units x 32
    EXPECT_EQ(y, 3304);
    EXPECT_EQ(z, -1312);
    EXPECT_EQ(rawY, 0x674000);
    EXPECT_EQ(rawZ, -0x290000);

    // Translate x by 1, then scale by 3: the first matrix applies first.
    Mtx16 t, s;
    mtx_translate(0x10000, 0, 0, &t);
    mtx_scale(0x30000, 0x30000, 0x30000, &s);
    to_n64_matrix(&t);
    to_n64_matrix(&s);
    memcpy(bones, &t, 64);
    memcpy(bones + 128, &s, 64);
    const int32_t chain[2] = {0, 128};
    EXPECT_EQ(transform_model_point(1, 0, 0, 2, reinterpret_cast<const uint8_t *>(chain), bones, 0, 0, 0, &y, &z,
                                    &rawY, &rawZ),
              192); // (1 + 1) x 3 units
    EXPECT_EQ(transform_model_point(1, 2, 3, 0, nullptr, bones, 4096, -4096, 2049, &y, &z, &rawY, &rawZ), 2);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(z, 1);
    EXPECT_EQ(rawY, -4096);
}

// place_model: scale 2, one turn at a time, then the position; the matrix
// carries model point (10, 3, -1). Row-vector rotations: about x
// (y c - z s, y s + z c), about z (x c - y s, x s + y c), about y
// (x c + z s, -x s + z c). Position x 64 fine units is 2 whole units, whose
// integer half is what x adds; y and z add their whole 16.16 values.
TEST(ModelPoints, PlaceModelScalesTurnsThenPlaces)
{
    struct Row {
        uint16_t ax, ay, az;
    };
    const Row rows[] = {{0, 0, 0}, {1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}, {0, 0, 512}, {300, 0, 0}};
    for (const Row &row : rows) {
        alignas(8) uint8_t matrix[64];
        place_model(64, -2, 5, row.ax, row.ay, row.az, 0x20000, matrix);
        EXPECT_EQ(ground.modelAngleX, row.ax);
        EXPECT_EQ(ground.modelAngleY, row.ay);
        EXPECT_EQ(ground.modelAngleZ, row.az);
        int32_t px = 10, py = 3, pz = -1;
        if (row.ax) {
            const int32_t c = cos12(row.ax), s = sin12(row.ax);
            const int32_t y = py * c - pz * s, z = py * s + pz * c;
            py = y, pz = z;
            px *= 0x10000;
        } else if (row.ay) {
            const int32_t c = cos12(row.ay), s = sin12(row.ay);
            const int32_t x = px * c + pz * s, z = -px * s + pz * c;
            px = x, pz = z;
            py *= 0x10000;
        } else if (row.az) {
            const int32_t c = cos12(row.az), s = sin12(row.az);
            const int32_t x = px * c - py * s, y = px * s + py * c;
            px = x, py = y;
            pz *= 0x10000;
        } else {
            px *= 0x10000, py *= 0x10000, pz *= 0x10000;
        }
        const int32_t X = 2 * px + 0x20000, Y = 2 * py - 0x1000, Z = 2 * pz + 0x2800;
        const int32_t at[1] = {0};
        int32_t y, z, rawY, rawZ;
        EXPECT_EQ(transform_model_point(10, 3, -1, 1, reinterpret_cast<const uint8_t *>(at), matrix, 0, 0, 0, &y, &z,
                                        &rawY, &rawZ),
                  X >> 11)
            << row.ax << " " << row.ay << " " << row.az;
        EXPECT_EQ(rawY, Y) << row.ax << " " << row.ay << " " << row.az;
        EXPECT_EQ(rawZ, Z) << row.ax << " " << row.ay << " " << row.az;
    }
}

// A model-point list of two entries, each one translate matrix: the key's
// records are found by key before the first free one, and consecutive.
TEST(ModelPoints, RecordsByKeyThenFree)
{
    alignas(8) uint8_t bones[128] = {};
    Mtx16 t;
    mtx_translate(0x40000, 0x10000, -0x20000, &t); // (4, 1, -2) units
    to_n64_matrix(&t);
    memcpy(bones + 64, &t, 64);
    // s16 x, y, z, u16 n, then n s32 offsets (native order).
    alignas(4) uint8_t list[24] = {};
    const int16_t p0[4] = {1, 2, 3, 1}, p1[4] = {-1, 0, 5, 1};
    const int32_t off = 64;
    memcpy(list, p0, 8);
    memcpy(list + 8, &off, 4);
    memcpy(list + 12, p1, 8);
    memcpy(list + 20, &off, 4);

    clear_model_points();
    for (const ModelPointRecord &r : modelPointRecords)
        EXPECT_EQ(r.x, -1);
    update_model_points(5, list, list + 12, bones); // the first free record is record 0
    EXPECT_EQ(modelPointRecords[0].key, 5);
    EXPECT_EQ(modelPointRecords[0].x, (1 + 4) * 32);
    EXPECT_EQ(modelPointRecords[1].x, -1);
    modelPointRecords[0] = ModelPointRecord{7, 7, 7, 3};
    update_model_points(9, list, list + 24, bones);
    const ModelPointRecord want[2] = {{(1 + 4) * 32, (2 + 1) * 32, (3 - 2) * 32, 9}, {(-1 + 4) * 32, 32, 3 * 32, 9}};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(modelPointRecords[1 + i].x, want[i].x) << i;
        EXPECT_EQ(modelPointRecords[1 + i].y, want[i].y) << i;
        EXPECT_EQ(modelPointRecords[1 + i].z, want[i].z) << i;
        EXPECT_EQ(modelPointRecords[1 + i].key, 9) << i;
    }
    EXPECT_EQ(modelPointRecords[3].x, -1);
    // Record 0 freed: key 9 is still found where it is.
    modelPointRecords[0].x = -1;
    update_model_points(9, list, list + 12, bones);
    EXPECT_EQ(modelPointRecords[0].x, -1);
    EXPECT_EQ(modelPointRecords[1].x, want[0].x);

    struct Ask {
        int32_t key, index, record; // record -1: none
    };
    const Ask asks[] = {{9, 1, 1}, {9, 2, 2}, {9, 0, -1}, {3, 1, -1}, {4, 1, -1}};
    for (const Ask &a : asks) {
        const ModelPointRecord *r = get_collision_point(a.key, a.index);
        if (a.record < 0)
            EXPECT_EQ(r, nullptr) << a.key << " " << a.index;
        else
            EXPECT_EQ(r, &modelPointRecords[a.record]) << a.key << " " << a.index;
    }
    modelPointRecords[MODEL_POINT_SLOTS - 1] = ModelPointRecord{1, 1, 1, 4};
    EXPECT_EQ(get_collision_point(4, 1), &modelPointRecords[MODEL_POINT_SLOTS - 1]);
    EXPECT_EQ(get_collision_point(4, 2), nullptr);

    // 26 records fit; a 27th point is fatal, naming the key.
    std::vector<uint8_t> many(12 * 27);
    for (int i = 0; i < 27; i++)
        memcpy(many.data() + 12 * i, list, 12);
    clear_model_points();
    update_model_points(6, many.data(), many.data() + 12 * 26, bones);
    EXPECT_EQ(modelPointRecords[MODEL_POINT_SLOTS - 1].key, 6);
    clear_model_points();
    EXPECT_EXIT(update_model_points(6, many.data(), many.data() + many.size(), bones), testing::ExitedWithCode(1),
                "model points: kind 6 has more than 26 model points");
    clear_model_points();
}

TEST(ModelPoints, DistanceAndChordAngle)
{
    struct Dist {
        int32_t a[3], b[3];
        int64_t want;
    };
    const Dist dists[] = {
        {{0, 0, 0}, {3, 4, 12}, 13}, {{10, -5, 2}, {7, -1, 14}, 13}, {{0, 0, 0}, {1, 1, 0}, 1}, // 1.414
        {{0, 0, 0}, {1, 1, 1}, 2},                                                              // 1.732
        {{0, 0, 0}, {0, 0, -7}, 7},
    };
    for (const Dist &d : dists)
        EXPECT_EQ(distance3(d.a[0], d.a[1], d.a[2], d.b[0], d.b[1], d.b[2]), d.want) << d.want;

    // a - c = (2, 0); (b + c) - a = (0, 2): the sine is 2 / 2 / 2 = 0.5,
    // 30 degrees = 5461 of 65536, >> 3. A far b clamps the fraction to 65535
    // (the fine table's last entry, 16383 >> 3); a = c gives 0.
    struct Chord {
        int32_t ax, az, bx, bz, cx, cz, want;
    };
    const Chord chords[] = {
        {2, 0, 2, 2, 0, 0, 682}, {7, 7, 2, 2, 5, 7, 682}, {5, 9, 2, 2, 5, 7, 682}, {1, 0, 10, 0, 0, 0, 2047},
        {3, 3, 9, 9, 3, 3, 0}, {0, 0, 0, -30, 0, 10, 2047},  // a sine of exactly 1 is held at 65535
    };
    for (const Chord &c : chords)
        EXPECT_EQ(chord_angle(c.ax, c.az, c.bx, c.bz, c.cx, c.cz), c.want) << c.ax << " " << c.az;
}

// The light of the instance of kind 3 at a point 500 from the zone centre
// (ambient 100): the first active zone holding it and listing the key.
class ModelPointLight : public ::testing::Test {
protected:
    void SetUp() override
    {
        lightZonesEnd = lightZones;
        moveableGeometryEnd = moveableGeometry;
        ambientLight = 100;
        for (int32_t kind : {2, 3}) {
            *moveableGeometryEnd = MoveableGeometry{};
            moveableGeometryEnd->kind = kind;
            moveableGeometryEnd->light = -1;
            moveableGeometryEnd++;
        }
    }
    void TearDown() override
    {
        lightZonesEnd = lightZones;
        moveableGeometryEnd = moveableGeometry;
        ambientLight = 0;
    }
    static void zone(int32_t radius, uint8_t mode, uint8_t active, uint8_t light, std::initializer_list<uint8_t> keys,
                     uint8_t count)
    {
        LightZone z{};
        z.radius = radius;
        z.mode = mode;
        z.active = active;
        z.light = light;
        int k = 0;
        for (uint8_t key : keys)
            z.keys[k++] = key;
        z.keyCount = count;
        *lightZonesEnd++ = z;
    }
};

TEST_F(ModelPointLight, FirstZoneHoldingAndListingDecides)
{
    struct Z {
        int32_t radius;
        uint8_t mode, active, light;
        uint8_t keys[2], count;
    };
    struct Row {
        const char *what;
        Z zones[2];
        int zoneCount;
        int32_t point[3];
        int32_t want;
    };
    const Row rows[] = {
        {"fade to ambient", {{1000, 0, 1, 40, {3, 0}, 1}}, 1, {300, 400, 0}, 40 + 500 * 60 / 1000},
        {"flat", {{1000, 1, 1, 40, {3, 0}, 1}}, 1, {300, 400, 0}, 40},
        {"dark fade from 255", {{1000, 0, 1, 0, {3, 0}, 1}}, 1, {300, 400, 0}, 255 - 500 * 155 / 1000},
        {"dark flat", {{1000, 1, 1, 0, {3, 0}, 1}}, 1, {300, 400, 0}, 255},
        {"at the radius", {{1000, 1, 1, 40, {3, 0}, 1}}, 1, {0, 0, 1000}, 40},
        {"past the radius", {{1000, 1, 1, 40, {3, 0}, 1}}, 1, {0, 0, 1001}, 100},
        {"inactive", {{1000, 1, 0, 40, {3, 0}, 1}}, 1, {300, 400, 0}, 100},
        {"key not listed", {{1000, 1, 1, 40, {2, 4}, 2}}, 1, {300, 400, 0}, 100},
        {"key past the count", {{1000, 1, 1, 40, {2, 3}, 1}}, 1, {300, 400, 0}, 100},
        {"second key listed", {{1000, 1, 1, 40, {2, 3}, 2}}, 1, {300, 400, 0}, 40},
        {"first zone decides", {{1000, 1, 1, 40, {3, 0}, 1}, {1000, 1, 1, 80, {3, 0}, 1}}, 2, {300, 400, 0}, 40},
        {"next zone lists it", {{1000, 1, 1, 40, {2, 0}, 1}, {1000, 1, 1, 80, {3, 0}, 1}}, 2, {300, 400, 0}, 80},
        {"next zone holds it", {{400, 1, 1, 40, {3, 0}, 1}, {1000, 0, 1, 0, {3, 0}, 1}}, 2, {300, 400, 0}, 178},
        {"a zone of no size is skipped", {{0, 1, 1, 40, {3, 0}, 1}}, 1, {0, 0, 0}, 100},
    };
    for (const Row &row : rows) {
        SetUp();
        for (int i = 0; i < row.zoneCount; i++) {
            const Z &z = row.zones[i];
            zone(z.radius, z.mode, z.active, z.light, {z.keys[0], z.keys[1]}, z.count);
        }
        update_object_light(3, row.point[0], row.point[1], row.point[2]);
        EXPECT_EQ(moveableGeometry[1].light, row.want) << row.what;
        EXPECT_EQ(moveableGeometry[0].light, -1) << row.what;
    }
}

// Bone buffers follow the frame parity in whole 8-byte steps; the snapshot
// gives back what was saved and copies the bone bytes asked for.
TEST(ModelPoints, BoneCopiesAndFrameSnapshot)
{
    struct Row {
        uint8_t parity;
        uint32_t bytes;
        int copied;
        bool toB;
    };
    const Row rows[] = {{0, 20, 16, true}, {1, 20, 16, false}, {0, 24, 24, true}, {1, 7, 0, false}};
    for (const Row &row : rows) {
        uint8_t a[32], b[32];
        memset(a, 0xAA, sizeof a);
        memset(b, 0xBB, sizeof b);
        frameParity = row.parity;
        copy_bone_buffer(a, b, row.bytes);
        for (int i = 0; i < 32; i++) {
            EXPECT_EQ(a[i], (!row.toB && i < row.copied) ? 0xBB : 0xAA) << i;
            EXPECT_EQ(b[i], (row.toB && i < row.copied) ? 0xAA : 0xBB) << i;
        }
    }
    frameParity = 0;

    uint8_t from[192], to[192];
    for (int i = 0; i < 192; i++)
        from[i] = (uint8_t)i;
    memset(to, 0, sizeof to);
    copy_bone_matrix(from, to, 64);
    for (int i = 0; i < 192; i++)
        EXPECT_EQ(to[i], (i >= 64 && i < 128) ? i : 0) << i;

    AnimationSlot slots[32], back[32];
    memset(slots, 0x5A, sizeof slots);
    memset(back, 0, sizeof back);
    DiggerState state, state_back;
    memset(&state, 0x3C, sizeof state);
    memset(&state_back, 0, sizeof state_back);
    const int32_t position[3] = {11, -22, 33};
    save_frame_state(slots, position, &state);
    memset(slots, 0, sizeof slots);
    int32_t where[3] = {};
    memset(to, 0, sizeof to);
    restore_frame_state(back, where, from, to, 40, &state_back);
    EXPECT_EQ(memcmp(back, (memset(slots, 0x5A, sizeof slots), slots), sizeof slots), 0);
    EXPECT_EQ(memcmp(&state_back, &state, sizeof state), 0);
    EXPECT_EQ(where[0], 11);
    EXPECT_EQ(where[1], -22);
    EXPECT_EQ(where[2], 33);
    for (int i = 0; i < 48; i++)
        EXPECT_EQ(to[i], i < 40 ? i : 0) << i;

    const int16_t contacts[2][2] = {{5, 6}, {100, -30}};
    int32_t z;
    EXPECT_EQ(rotate_contact_point(1, contacts, 0, &z), 100);
    EXPECT_EQ(z, -30);
    EXPECT_EQ(rotate_contact_point(0, contacts, 0, &z), 5);
    EXPECT_EQ(z, 6);
}

} // namespace
