// Debris and bending floors: the generated pieces' tables, the templates'
// release rules with full slots, a piece's delay, and a bridge's segment
// moving its keyed points.
#include "src/debris.h"

#include "src/building_contact.h"
#include "src/building_draw.h"
#include "src/effects.h"
#include "src/level_frame.h"
#include "src/level_sections.h"
#include "src/level_world.h"
#include "src/particles.h"
#include "support/bridge_header.h"
#include "support/building_fixture.h"
#include "support/rom_image_fixture.h"

#include "src/water.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace building_fixture;

TEST(GeneratedDebris, KindsAndPieceCountsByPercentage)
{
    struct Kind {
        int32_t r, damage;
        // At 100 damage the draw picks the kind, and the pairs 7/8 and 34/35 sit on the two sides
        // of a boundary: 7 gives kind 0, 8 gives kind 23. The last two rows are below 100 damage,
        // where a draw of 0 and one of 100 both give kind 2.
        uint8_t kind;
    } kinds[] = {{7, 100, 0}, {8, 100, 23}, {34, 100, 1}, {35, 100, 4}, {51, 100, 27}, {57, 100, 26},
                 {74, 100, 3},  {86, 100, 22}, {91, 100, 7}, {100, 100, 6}, {0, 99, 2},   {100, 40, 2}};
    for (const Kind &k : kinds)
        EXPECT_EQ(generated_debris_kind(k.r, k.damage), k.kind) << k.r << " at " << k.damage;
    // The boundaries lie between 50 and 51 and between 85 and 86, so a change of comparison from
    // <= to < shows up here.
    const int32_t counts[][2] = {{0, 1}, {50, 1}, {51, 2}, {85, 2}, {86, 3}, {100, 3}};
    for (const auto &c : counts)
        EXPECT_EQ(generated_piece_count(c[0]), c[1]) << c[0];
}

DebrisPiece piece(uint8_t part, uint8_t threshold, uint8_t kind, uint16_t delay = 0)
{
    // Value-initialised, so the fields not set below, such as the position, damageRadius and
    // damageStrength, are zero; a test that wants area damage sets them itself.
    DebrisPiece p{};
    p.scale = 0x10000;
    p.floor = GENERATED_FLOOR;
    p.part = part;
    p.threshold = threshold;
    p.kind = kind;
    p.delay = delay;
    return p;
}

// Fixture that starts from empty debris slots, no recorded contact and neither of the two
// conditions that delay pieces. Several tests call SetUp() again inside their loops, so it must
// leave a clean state however often it runs.
class Debris : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        reset_level();
        reset_debris();
        reset_building_effects(); // no collapse shaking
        init_water(-1);           // no water: both would send every piece late
        buildingContact = {};
        loop_done = 0;
    }
    void TearDown() override
    {
        reset_debris();
        EffectRomTest::TearDown();
    }
    // With the default debris_scale of 0 the templates alone supply pieces, which lets tests count
    // slots exactly; a test of generated pieces passes a scale such as 3. The scale is written
    // into the finished image, after make_model().
    BuildingState *building(std::vector<DebrisPiece> templates, uint8_t toughness = 1, uint8_t debris_scale = 0)
    {
        ModelDesc d;
        d.parts = 2;
        d.toughness = toughness;
        d.debris = std::move(templates);
        images_.push_back(make_model(d));
        images_.back().model->debrisScale = debris_scale;
        return place(images_.back().model, 10, 100, 0, 100);
    }
    // model->debris is a byte offset from the start of the model, not a pointer. The result points
    // into the live image, so a template's free flag set by spawn_part_debris() can be read back
    // through it.
    DebrisPiece *templates(BuildingState *b)
    {
        return reinterpret_cast<DebrisPiece *>(reinterpret_cast<uint8_t *>(b->model) + b->model->debris);
    }
    // A placed building keeps pointing at its model, as templates() relies on, so the images stay
    // here until the fixture is destroyed.
    std::vector<Image> images_;
};

TEST_F(Debris, WithEverySlotBusyAThresholdTemplateIsLostAndAnEveryHitOneKept)
{
    BuildingState *b = building({piece(1, 50, 2), piece(1, TEMPLATE_EVERY_HIT, 2)});
    // A delay of 100 keeps the fillers waiting in their slots; this test runs no update that could
    // release them.
    const DebrisPiece filler = piece(2, 0, 2, 100);
    for (int k = 0; k < DEBRIS_SLOTS; k++)
        ASSERT_EQ(spawn_debris_piece(&filler), 1);
    EXPECT_EQ(spawn_debris_piece(&filler), 0);
    // 25 is over the contact of 20 that every-hit templates need, and the damage of 60 passes the
    // threshold of 50, so both templates try for a slot and both fail.
    buildingContact.lastContactDamage = 25;
    spawn_part_debris(b, 1, 60);
    // The threshold template is marked as used although no piece came of it, while the every-hit
    // one stays available for the next hit.
    EXPECT_EQ(templates(b)[0].free, 1);
    EXPECT_EQ(templates(b)[1].free, 0);
    // With one slot opened by hand, the same hit must fill slot 7 from the every-hit template,
    // since the threshold template is already spent.
    debrisSlots[7].free = 1;
    spawn_part_debris(b, 1, 60);
    EXPECT_EQ(debrisSlots[7].free, 0);
    EXPECT_EQ(debrisSlots[7].threshold, TEMPLATE_EVERY_HIT);
    EXPECT_EQ(count_busy_debris(), DEBRIS_SLOTS);
}

TEST_F(Debris, TemplatesReleaseByPartThresholdAndContact)
{
    // A contact of 0 rules out the every-hit template, so the first four rows test part and
    // threshold alone. Damage 100 passes 50 and 100 together and releases two pieces; 49 falls one
    // short of the lower threshold.
    struct Case {
        const char *what;
        int32_t part, damage;
        uint16_t contact;
        int busy;
    } cases[] = {
        {"both thresholds passed at once", 1, 100, 0, 2},
        {"one threshold passed", 1, 60, 0, 1},
        {"no threshold passed", 1, 49, 0, 0},
        {"another part's damage", 2, 100, 0, 0},
        {"an every-hit template after a hit of 20", 2, 10, 20, 1},
        {"an every-hit template after a hit of 19", 2, 10, 19, 0},
    };
    for (const Case &c : cases) {
        // Run again by hand to empty the slots and clear the last contact; otherwise the busy
        // count would include pieces of the case before.
        SetUp();
        BuildingState *b = building({piece(1, 50, 2), piece(1, 100, 2), piece(2, TEMPLATE_EVERY_HIT, 2)});
        buildingContact.lastContactDamage = c.contact;
        spawn_part_debris(b, c.part, c.damage);
        EXPECT_EQ(count_busy_debris(), c.busy) << c.what;
    }
}

TEST_F(Debris, GeneratedPiecesNeedAHitOf20BelowFullDamage)
{
    struct Case {
        int32_t damage;
        uint16_t contact;
        bool some;
    } cases[] = {{50, 10, false}, {50, 20, true}, {100, 0, true}};
    for (const Case &c : cases) {
        SetUp();
        // No templates and a debris scale of 3, so whatever fills a slot here was generated.
        BuildingState *b = building({}, 1, 3);
        buildingContact.lastContactDamage = c.contact;
        spawn_part_debris(b, 1, c.damage);
        EXPECT_EQ(count_busy_debris() > 0, c.some) << c.damage << " " << c.contact;
        if (c.some) {
            EXPECT_EQ(debrisSlots[0].delay, 0);
            EXPECT_EQ(debrisSlots[0].floor, GENERATED_FLOOR);
            // Scale: the debris scale times a draw from the row's range.
            EXPECT_GE(debrisSlots[0].scale, 3 * (c.damage < 100 ? 15000 : 40000));
            // Both damage levels share the upper bound, 3 * 171072 = 513216. The lower one is 3 *
            // 15000 = 45000 at 50 damage and 3 * 40000 = 120000 at 100.
            EXPECT_LE(debrisSlots[0].scale, 3 * 171072);
        }
    }
}

TEST_F(Debris, APieceOfDelay10StartsItsEffectInThe11thUpdate)
{
    // Kind 19 has no colour variants, so its effect row is 19 whatever the time stamp.
    const DebrisPiece p = piece(1, 0, 19, 10);
    spawn_debris_piece(&p);
    for (int k = 1; k <= 10; k++) {
        update_debris();
        EXPECT_EQ(count_active_effects(), 0) << k;
    }
    // The delay has run out: this update starts the effect and gives the slot back, so no piece is
    // left busy.
    update_debris();
    EXPECT_EQ(count_active_effects(), 1);
    EXPECT_EQ(effects.slots[0].descriptor, effect_table_row(19));
    EXPECT_EQ(count_busy_debris(), 0);
}

// A piece with an area damage hits every standing part of the buildings
// its radius reaches with its strength in sixteenths: x 16, over the
// building's toughness.
TEST_F(Debris, AnAreaPieceDamagesByItsStrengthTimesSixteen)
{
    // The division drops the remainder: strength 5 over toughness 3 is 80 / 3, which gives 26. A
    // radius of 0 queues nothing, however strong the piece.
    const struct {
        uint8_t strength, toughness;
        uint16_t radius;
        int32_t amount; // per part; 0 none queued
    } rows[] = {{3, 1, 10, 48}, {3, 2, 10, 24}, {1, 1, 10, 16}, {5, 3, 10, 26}, {3, 1, 0, 0}};
    for (const auto &row : rows) {
        // The framework has already called SetUp() once, so tearing down first keeps the calls
        // paired in each round.
        TearDown();
        SetUp();
        // The count below takes in each entry with a delay, so the queue must be empty before the
        // piece goes off.
        for (DamageQueueEntry &e : damageQueue)
            e = {};
        BuildingState *b = building({}, row.toughness);
        DebrisPiece p = piece(0, 0, 19);
        // A piece's position is in 2048ths of the building's units; this puts it right at the
        // building, within the radius of 10.
        p.x = b->x * 2048;
        p.y = b->y * 2048;
        p.z = b->z * 2048;
        p.damageRadius = row.radius;
        p.damageStrength = row.strength;
        spawn_debris_piece(&p);
        update_debris();
        int queued = 0;
        for (const DamageQueueEntry &e : damageQueue) {
            // A delay of zero marks an entry that is not in use.
            if (!e.delay)
                continue;
            queued++;
            EXPECT_EQ(e.building, b);
            EXPECT_EQ(e.amount, row.amount) << int(row.strength) << "/" << int(row.toughness);
        }
        // The model has two parts, both standing, and each gets its own entry.
        EXPECT_EQ(queued, row.amount ? 2 : 0) << int(row.strength) << "/" << int(row.toughness);
    }
    for (DamageQueueEntry &e : damageQueue)
        e = {};
}

// Kind 21 alone goes to the late list (no collapse shaking, no water).
TEST_F(Debris, OnlyKind21StartsInTheLateList)
{
    // Kinds 20 and 22 are the neighbours on both sides, to catch a range test in place of an exact
    // match.
    const struct {
        uint8_t kind, late;
    } rows[] = {{20, 0}, {21, 1}, {22, 0}};
    for (const auto &r : rows) {
        SetUp();
        const DebrisPiece p = piece(1, 0, r.kind);
        spawn_debris_piece(&p);
        update_debris();
        ASSERT_EQ(count_active_effects(), 1) << (int)r.kind;
        EXPECT_EQ(effects.slots[0].lateList != 0, r.late != 0) << (int)r.kind;
    }
}

TEST_F(Debris, DustKindsStartABurstUnlessTheBuildingIsFlimsy)
{
    // In the two rows with a burst the emitter index equals the stamp divided by 0x100: 0x300
    // gives 3. Kind 2 raises no dust, and toughness 1 suppresses it even for kind 0.
    struct Case {
        uint8_t toughness, kind;
        uint64_t stamp;
        int emitter; // -1: no burst
    } cases[] = {{2, 0, 0x100, 1}, {2, 6, 0x300, 3}, {2, 2, 0x100, -1}, {1, 0, 0x100, -1}};
    for (const Case &c : cases) {
        SetUp();
        init_particles();
        BuildingState *b = building({}, c.toughness);
        frameTimeStamp = c.stamp;
        const DebrisPiece p = piece(1, 0, c.kind);
        start_piece_dust(&p, b);
        EXPECT_EQ(particles.active, c.emitter >= 0 ? 1 : 0) << (int)c.kind;
        if (c.emitter >= 0) {
            EXPECT_EQ(particles.kind, emitterKinds[c.emitter]) << (int)c.kind;
        }
    }
    // The time stamp is global and picks emitters, so it is put back for the tests that follow.
    frameTimeStamp = 0;
}

TEST_F(Debris, ALandingPartReleasesItsOwnLandingTemplatesOnce)
{
    ModelDesc d;
    d.parts = 2;
    // Part 2 owns the last two templates. They take slots 0 and 1 in table order, so kind 4 in
    // slot 1 also shows that part 1's template was passed over.
    d.landing = {piece(1, 0, 8), piece(2, 0, 8), piece(2, 0, 4)};
    images_.push_back(make_model(d));
    BuildingState *b = place(images_.back().model, 10, 100, 0, 100);
    spawn_landing_debris(b, 2);
    EXPECT_EQ(count_busy_debris(), 2);
    // The templates were used up by the first landing, so a second call adds nothing.
    spawn_landing_debris(b, 2);
    EXPECT_EQ(count_busy_debris(), 2);
    EXPECT_EQ(debrisSlots[1].kind, 4);
}

TEST_F(Debris, AGeneratingBuildingsLandingPartThrowsOnePieceAtItsPivot)
{
    ModelDesc d;
    d.parts = 2;
    // Three coordinates per part: part 2 has its pivot at 7, 30, -5.
    d.pivots = {0, 0, 0, 7, 30, -5};
    images_.push_back(make_model(d));
    images_.back().model->debrisScale = 3;
    BuildingState *b = place(images_.back().model, 10, 100, 40, 100);
    spawn_landing_debris(b, 2);
    ASSERT_EQ(count_busy_debris(), 1);
    const DebrisPiece &p = debrisSlots[0];
    EXPECT_EQ(p.x, 7 * 65536);
    // The height comes from the building alone; the pivot's 30 is not added.
    EXPECT_EQ(p.y, b->y * 2048);
    EXPECT_EQ(p.z, -5 * 65536);
    EXPECT_EQ(p.kind, 4);
    EXPECT_GE(p.scale, 3 * 65536);
    EXPECT_LE(p.scale, 3 * 90000);
    EXPECT_EQ(p.floor, GENERATED_FLOOR);
    EXPECT_EQ(p.delay, 0);
}

TEST_F(Debris, KindsOneAndThreeTakeAColourVariantByTheTimeStamp)
{
    // The variant advances once per 16 stamps and repeats after seven steps: for kind 1, stamp 96
    // is step 6 and gives row 14, and stamp 112 is back at row 1. Kind 19 ignores the stamp.
    struct Case {
        uint8_t kind;
        uint32_t t;
        int row;
    } cases[] = {{1, 0, 1}, {1, 16, 9}, {1, 6 * 16, 14}, {1, 7 * 16, 1}, {3, 15, 3}, {3, 16, 15}, {19, 999, 19}};
    for (const Case &c : cases)
        EXPECT_EQ(debris_effect(c.kind, c.t), effect_table_row(c.row)) << (int)c.kind << " " << c.t;
}

TEST_F(Debris, ASegmentMovesTheBridgesKeyedLineOnly)
{
    std::vector<uint8_t> header = bridge_header();
    levelState.header = header.data();
    build_floor_triangles(header.data());
    ASSERT_EQ(floorTrianglesEnd - floorTrianglesStart, 16);
    frameParity = 1;
    set_bend_segment(1, 0, 0, -3145728, 0); // segments run 1 to 10
    set_bend_segment(1, 4, 0, -3145728, 5 * 2048);
    update_bending_vertices();
    int moved = 0;
    for (const FloorTriangle *t = floorTrianglesStart; t < floorTrianglesEnd; t++) {
        for (int v = 0; v < 3; v++) {
            const bool line4 = t->vertex[v][2] == 1200 * 32 + 5;
            EXPECT_EQ(t->vertex[v][1], line4 ? 9600 - 1536 : 9600);
            moved += line4;
        }
    }
    EXPECT_EQ(moved, 6); // line 4 ends two triangles and starts two more, three points of them on it
    // The segment's matrix in this parity's buffer: a translation of y.
    const int32_t *m = reinterpret_cast<const int32_t *>(floorMatrixBuffers[1] + 256);
    // Integer halves: word 6 holds m30 (0) and m31 (-48), word 7 m32 (0) and m33 (1).
    EXPECT_EQ((uint32_t)m[6], 0x0000FFD0u);
    EXPECT_EQ(m[7], 1);
    // Group 1's data begins at the start of the buffer that frameParity selects, here buffer 1.
    EXPECT_EQ(bending_floor_data(1), floorMatrixBuffers[1]);
    // Past the last group nothing changes.
    set_bend_segment(2, 4, 0, 0, 0);
    // A lookup past the last group gives null, and the set_bend_segment() call above must cope
    // with that.
    EXPECT_EQ(find_bend_record(2), nullptr);
    // The header is a local vector; the global pointer must not outlive it.
    levelState.header = nullptr;
}

// A segment writes its move into the three keyed points of each record
// only: a record whose first word happens to equal the key keeps its corners.
TEST_F(Debris, ASegmentWritesOnlyTheThreePointsOfEachRecord)
{
    std::vector<uint8_t> header = bridge_header();
    // The floor section starts at 200: a 4-byte size word, a 44-byte group head, then records of
    // 68 bytes. A record is 20 bytes of corners followed by three keyed points of 16 bytes.
    const size_t second = 200 + 4 + 44 + 68;  // the second record: a triangle's corners first
    const int16_t corner[2] = {64, 0};     // x 64, y 0: as a word, segment 1's key
    memcpy(header.data() + second, corner, sizeof corner);
    levelState.header = header.data();
    build_floor_triangles(header.data());
    const std::vector<uint8_t> before(header.begin() + second, header.begin() + second + 20);
    frameParity = 0;
    // Three different moves, 1, 2 and 3 once divided by 2048, so swapped axes would show.
    set_bend_segment(1, 1, 2048, 2 * 2048, 3 * 2048);
    EXPECT_EQ(std::vector<uint8_t>(header.begin() + second, header.begin() + second + 20), before);
    // Its own second point, keyed 64, took the move in 2048ths.
    int32_t moved[3];
    // Skips the corners (20), the first keyed point (16) and the second point's key (4) to reach
    // its three move words.
    memcpy(moved, header.data() + second + 20 + 16 + 4, sizeof moved);
    EXPECT_EQ(moved[0], 1);
    EXPECT_EQ(moved[1], 2);
    EXPECT_EQ(moved[2], 3);
    levelState.header = nullptr;
}

TEST_F(Debris, AFloorSectionTooShortForItsSizeWordHasNoGroups)
{
    std::vector<uint8_t> header = bridge_header();
    const uint32_t end = 200 + 3;
    // Ends the section at 203, three bytes after its start, so even the 4-byte size word does not
    // fit and must not be read as one.
    memcpy(header.data() + 4 * 40, &end, 4);
    levelState.header = header.data();
    EXPECT_EQ(find_bend_record(1), nullptr);
    levelState.header = nullptr;
}

} // namespace

namespace {

// A matrix buffer size short of whole matrices (another tool's level) is
// rounded up to them: both buffers hold whole identities and every segment
// offset below the size names a whole matrix.
TEST(FloorGroups, ABufferSizeShortOfWholeMatricesIsRoundedUp)
{
    // A matrix takes 64 bytes: 449 is one byte over seven matrices and rounds up to eight, 512
    // stays as it is, and 513 needs a ninth, 576 bytes.
    const struct {
        uint32_t stored, bytes;
    } rows[] = {{449, 512}, {500, 512}, {511, 512}, {512, 512}, {513, 576}};
    for (const auto &row : rows) {
        std::vector<uint8_t> header = bridge_header();
        memcpy(header.data() + 200, &row.stored, 4);
        pool_reset();
        levelno = 4;
        build_floor_triangles(header.data());
        ASSERT_EQ(floorMatrixBuffers[1] - floorMatrixBuffers[0], (ptrdiff_t)row.bytes) << row.stored;
        EXPECT_EQ(floorTrianglesEnd - floorTrianglesStart, 16) << row.stored;
        // The triangles follow straight after the second buffer, so a buffer laid out by the
        // stored size would overlap them or shift them.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(floorTrianglesStart), floorMatrixBuffers[1] + row.bytes)
            << row.stored;
        for (const uint8_t *b : {floorMatrixBuffers[0], floorMatrixBuffers[1]}) {
            uint32_t first;
            // Reads the last matrix of the rounded size, the one that a fill stopping at the
            // stored size would leave incomplete.
            memcpy(&first, b + row.bytes - 64, 4);
            EXPECT_EQ(first, 0x00010000u) << row.stored; // the identity's integer m00, m01
        }
        level_sections_reset();
    }
}

TEST(FloorGroupsDeathTest, ALinkOrASegmentOffsetOutOfPlaceIsRefused)
{
    // Segment offsets are two bytes each and begin 20 bytes into the group, after the section's
    // size word. 512 is a multiple of 64 but lies at the buffer's end, where no matrix starts; 65
    // is inside but off the grid.
    struct Case {
        const char *what;
        size_t at;      // byte of the section (after the header)
        uint16_t value;
        const char *message;
    } cases[] = {
        {"a segment offset at S", 4 + 20 + 2 * 3, 512, "not a whole matrix in the buffer"},
        {"a segment offset not a multiple of 64", 4 + 20, 65, "not a whole matrix in the buffer"},
        {"a link naming no group", 4, 100, "link does not name the next group"},
    };
    for (const Case &c : cases) {
        // A fresh header for each case, so that just one value is wrong at a time and the message
        // can be tied to it.
        std::vector<uint8_t> header = bridge_header();
        memcpy(header.data() + 200 + c.at, &c.value, 2);
        // The statement runs in a child process, so the exit and its changes to the pool and
        // levelno do not reach this one. Both the exit code 1 and the message on stderr must
        // match.
        EXPECT_EXIT(
            {
                pool_reset();
                levelno = 4;
                build_floor_triangles(header.data());
            },
            testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

} // namespace
