// The section builders on hand-made sections: the built-in path blockers and
// their corners, the trigger records and their triangles, the light zones;
// records cut one byte short or holding one entry too many stop the program.
#include "src/level_sections.h"

#include "src/level_frame.h"
#include "src/level_image.h"
#include "port/host/gfx_command.h"
#include "port/host/port.h"
#include "port/host/pool.h"
#include "port/host/port_regions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A level image whose section at word k holds bytes (the next word ends it).
std::vector<uint8_t> image_with(int k, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> image(200 + bytes.size(), 0);
    const uint32_t start = 200, end = 200 + (uint32_t)bytes.size();
    memcpy(image.data() + 4 * k, &start, 4);
    memcpy(image.data() + 4 * (k + 1), &end, 4);
    std::copy(bytes.begin(), bytes.end(), image.begin() + 200);
    return image;
}

TEST(LevelSections, PathBlockersAndTheirCorners)
{
    const struct {
        int32_t x, y, z;
        uint8_t keys[4];
        uint8_t half, level;
    } rows[] = {
        {189728, 6080, 162784, {1, 2, 3, 4}, 60, 14},  {189664, 6080, 175104, {5, 6, 7, 8}, 60, 14},
        {189664, 6080, 188768, {9, 10, 11, 12}, 60, 14}, {167424, 7232, 151008, {1, 2, 3, 4}, 50, 29},
        {167424, 4800, 260416, {5, 6, 7, 8}, 60, 29},
    };
    build_blocker_outlines();
    int n = 0;
    for (const PathBlocker *b = pathBlockers; b->level != 0xFF; b++, n++) {
        ASSERT_LT(n, 5);
        const auto &r = rows[n];
        EXPECT_EQ(b->x, r.x) << n;
        EXPECT_EQ(b->y, r.y) << n;
        EXPECT_EQ(b->z, r.z) << n;
        EXPECT_EQ(memcmp(b->keys, r.keys, 4), 0) << n;
        EXPECT_EQ(b->halfSize, r.half) << n;
        EXPECT_EQ(b->level, r.level) << n;
        const int16_t cx = (int16_t)(r.x >> 5), cy = (int16_t)(r.y >> 5), cz = (int16_t)(r.z >> 5), h = r.half;
        const int16_t corners[4][3] = {
            {(int16_t)(cx - h), cy, (int16_t)(cz - h)}, {(int16_t)(cx + h), cy, (int16_t)(cz - h)},
            {(int16_t)(cx - h), cy, (int16_t)(cz + h)}, {(int16_t)(cx + h), cy, (int16_t)(cz + h)}};
        EXPECT_EQ(memcmp(b->corner, corners, sizeof corners), 0) << n;
    }
    EXPECT_EQ(n, 5);
    // The first row's corners written out: 5929 +- 60, 190, 5087 +- 60.
    EXPECT_EQ(pathBlockers[0].corner[0][0], 5869);
    EXPECT_EQ(pathBlockers[0].corner[3][2], 5147);
}

// Two stored trigger records: mode 1 with two pairs and one triangle of key
// 9, then mode 0 with one ground triangle and its range word, naming key 9
// again and key 4.
std::vector<uint8_t> trigger_bytes()
{
    std::vector<uint8_t> s = {5, 1, 2, 1, 2, 3, 4, 1};
    const uint8_t triangle[20] = {0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0x01, 0x00};
    s.insert(s.end(), triangle, triangle + 20);
    s.push_back(9);
    s.insert(s.end(), {2, 7, 8});
    s.insert(s.end(), {6, 0, 1, 0, 1, 0, 2, 0, 3, 0xFF, 0xFC, 0, 5, 0, 6, 0xAA, 0xBB, 0xCC, 0xDD, 2});
    s.insert(s.end(), triangle, triangle + 20);
    s.push_back(9);
    s.insert(s.end(), triangle, triangle + 20);
    s.push_back(4);
    s.push_back(0);
    return s;
}

class LevelSectionsTriggers : public ::testing::Test {
protected:
    void SetUp() override
    {
        levelno = 3;
        modelTrianglesEnd = modelTriangles;
        triggerRecordsEnd = triggerRecords;
    }
    void TearDown() override
    {
        modelTrianglesEnd = modelTriangles;
        triggerRecordsEnd = triggerRecords;
    }
};

TEST_F(LevelSectionsTriggers, RecordsAndTheirTriangles)
{
    std::vector<uint8_t> image = image_with(26, trigger_bytes());
    build_model_triggers(image.data());
    ASSERT_EQ(triggerRecordsEnd - triggerRecords, 2);
    const TriggerRecord &a = triggerRecords[0], &b = triggerRecords[1];
    EXPECT_EQ(a.ownerKey, 5);
    EXPECT_EQ(a.mode, 1);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(memcmp(a.data, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(a.triangleCount, 1);
    EXPECT_EQ(a.keys[0], 9);
    EXPECT_EQ(a.extraCount, 2);
    EXPECT_EQ(a.extra[0], 7);
    EXPECT_EQ(a.extra[1], 8);
    EXPECT_EQ(b.ownerKey, 6);
    EXPECT_EQ(b.mode, 0);
    EXPECT_EQ(b.count, 1);
    const int32_t ground[6] = {32, 64, 96, -128, 160, 192};
    EXPECT_EQ(memcmp(b.data, ground, sizeof ground), 0);
    EXPECT_EQ(memcmp(b.data + 24, "\xAA\xBB\xCC\xDD", 4), 0);
    EXPECT_EQ(b.triangleCount, 2);
    EXPECT_EQ(b.keys[0], 9);
    EXPECT_EQ(b.keys[1], 4);
    EXPECT_EQ(b.extraCount, 0);
    // Key 9's triangle is built once, with key 4's after it.
    ASSERT_EQ(modelTrianglesEnd - modelTriangles, 2);
    EXPECT_EQ(modelTriangles[0].triggerKey, 9);
    EXPECT_EQ(modelTriangles[0].sourceKind, 1);
    EXPECT_EQ(modelTriangles[0].angle, 0x0100);
    EXPECT_EQ(modelTriangles[1].triggerKey, 4);
}

TEST_F(LevelSectionsTriggers, ShortOrOverfullRecordsAreRefused)
{
    const std::vector<uint8_t> whole = trigger_bytes();
    ASSERT_EQ(whole.size(), 95u); // the second record from byte 32
    const struct {
        const char *what;
        size_t cut;      // bytes taken off the end
        size_t at;       // a byte changed (0: none)
        uint8_t value;
        const char *message;
    } cases[] = {
        {"one byte short", 1, 0, 0, "a trigger record's extra count past its section"},
        {"the second head two bytes long", 61, 0, 0, "a trigger record's head past its section"},
        {"the extra bytes one short", 0, 94, 1, "a trigger record's extra bytes past its section"},
        {"99 pairs", 0, 2, 99, "more condition pairs than a trigger record holds"},
        {"46 pairs reach the end", 0, 2, 46, "a trigger record's triangle count past its section"},
        {"47 pairs", 0, 2, 47, "trigger pairs past their section"},
        {"9 triangles", 0, 7, 9, "more trigger triangles than a trigger record holds"},
        {"the triangles past the end", 0, 51, 3, "trigger triangles past their section"},
        {"12 extra bytes", 0, 29, 12, "more extra bytes than a trigger record holds"},
        {"9 ground triangles", 0, 34, 9, "more floor triangles than a trigger record holds"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes(whole.begin(), whole.end() - c.cut);
        if (c.at)
            bytes[c.at] = c.value;
        std::vector<uint8_t> image = image_with(26, bytes);
        EXPECT_EXIT(build_model_triggers(image.data()), testing::ExitedWithCode(1), c.message) << c.what;
    }
    // Exactly 98 pairs and 11 extra bytes fit.
    std::vector<uint8_t> full = {1, 1, 98};
    full.insert(full.end(), 196, 0);
    full.push_back(0);
    full.push_back(11);
    full.insert(full.end(), 11, 5);
    std::vector<uint8_t> image = image_with(26, full);
    build_model_triggers(image.data());
    EXPECT_EQ(triggerRecords[0].count, 98);
    EXPECT_EQ(triggerRecords[0].extraCount, 11);
    EXPECT_EQ(triggerRecords[0].extra[10], 5);
}

// A stored 22-byte wall record: nine big-endian s16 vertex
// coordinates (whole units), a big-endian angle, the solid side, the event.
std::vector<uint8_t> wall_record(const int16_t *v, uint16_t angle, uint8_t solid, uint8_t event)
{
    std::vector<uint8_t> r;
    for (int i = 0; i < 9; i++) {
        const int16_t c = v[i];
        r.push_back(uint8_t((uint16_t)c >> 8));
        r.push_back(uint8_t(c));
    }
    r.push_back(uint8_t(angle >> 8));
    r.push_back(uint8_t(angle));
    r.push_back(solid);
    r.push_back(event);
    return r;
}

const int16_t kWallA[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
const int16_t kWallB[9] = {-1, 0, 0, 0, 0, 5, 3, 0, 0};
const int16_t kWallC[9] = {100, 0, 0, 0, 0, 100, 0, 50, 0};

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

void append_u32(std::vector<uint8_t> &to, uint32_t value)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&value);
    to.insert(to.end(), p, p + 4);
}

class LevelSectionsWalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        levelno = 3;
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
    }
    void TearDown() override
    {
        level_sections_reset();
        wallKindsEnd = D_803BD310;
        pool_reset();
    }
};

// A grid of two cells: cell 0 holds two records, cell 1 one; each triangle
// carries the cells from its own to the grid's end as its owner index.
TEST_F(LevelSectionsWalls, GridWallsByCell)
{
    std::vector<uint8_t> bytes;
    append_u32(bytes, 4 + 2 * 22);
    append(bytes, wall_record(kWallA, 0x0123, 1, 9));
    append(bytes, wall_record(kWallB, 0x0800, 0, 4));
    append_u32(bytes, 48 + 4 + 22);
    append(bytes, wall_record(kWallC, 0x0FFF, 1, 200));
    std::vector<uint8_t> image = image_with(27, bytes);
    const int16_t cols = 2, rows = 1;
    memcpy(image.data() + 16, &cols, 2);
    memcpy(image.data() + 18, &rows, 2);
    build_wall_grid_layer1(image.data());
    CollisionTriangle **table = wallGrid[0];
    ASSERT_EQ(table[1] - table[0], 2);
    ASSERT_EQ(table[2] - table[1], 1);
    const struct {
        int32_t first, last; // vertex 0 x and vertex 2 z, times 8
        uint16_t angle, owner;
        uint8_t solid, event;
    } expected[] = {{8, 80, 0x0123, 2, 1, 9}, {-8, 0, 0x0800, 2, 0, 4}, {800, 0, 0x0FFF, 1, 1, 200}};
    for (int i = 0; i < 3; i++) {
        const CollisionTriangle &t = table[0][i];
        EXPECT_EQ(t.vertex[0][0], expected[i].first) << i;
        EXPECT_EQ(t.vertex[2][2], expected[i].last) << i;
        EXPECT_EQ(t.angle, expected[i].angle) << i;
        EXPECT_EQ(t.ownerIndex, expected[i].owner) << i;
        EXPECT_EQ(t.solidSide, expected[i].solid) << i;
        EXPECT_EQ(t.eventByte, expected[i].event) << i;
        EXPECT_EQ(t.sourceKind, 0) << i;
    }
}

// Wall kinds: id, key count, keys, triangle count, 20-byte triangles; the
// kind's word holds the id in bits 16-23 and the count in bits 24-31, and
// triangle j of m is tagged m - 1 - j. Seven keys fit; eight, or a ninth
// kind, stop the program.
TEST_F(LevelSectionsWalls, WallKindsAndTheirLimits)
{
    auto kind = [](uint8_t id, std::vector<uint8_t> keys, std::vector<const int16_t *> triangles) {
        std::vector<uint8_t> r = {id, (uint8_t)keys.size()};
        for (uint8_t k : keys)
            r.push_back(k);
        r.push_back((uint8_t)triangles.size());
        for (const int16_t *v : triangles) {
            std::vector<uint8_t> t = wall_record(v, 0x0456, 1, 1);
            r.insert(r.end(), t.begin(), t.begin() + 20);
        }
        return r;
    };
    std::vector<uint8_t> bytes = kind(5, {3, 4}, {kWallA, kWallB});
    append(bytes, kind(7, {1, 2, 3, 4, 5, 6, 7}, {kWallC}));
    std::vector<uint8_t> image = image_with(25, bytes);
    build_wall_kinds(image.data());
    ASSERT_EQ(wallKindsEnd - D_803BD310, 2);
    ASSERT_EQ(wallKindTrianglesEnd - wallKindTrianglesStart, 3);
    const WallKind &a = D_803BD310[0], &b = D_803BD310[1];
    EXPECT_EQ(a.word, 5u << 16 | 2u << 24);
    EXPECT_EQ(a.keyCount, 2);
    EXPECT_EQ(a.keys[1], 4);
    EXPECT_EQ(b.word, 7u << 16 | 1u << 24);
    EXPECT_EQ(b.keyCount, 7);
    EXPECT_EQ(b.keys[6], 7);
    const struct {
        const CollisionTriangle *t;
        int32_t first, last;
        uint8_t tag;
    } rows[] = {{a.triangles[0], 8, 80, 1}, {a.triangles[1], -8, 0, 0}, {b.triangles[0], 800, 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(r.t->vertex[0][0], r.first);
        EXPECT_EQ(r.t->vertex[2][2], r.last);
        EXPECT_EQ(r.t->angle, 0x0456);
        EXPECT_EQ(r.t->tag, r.tag);
        EXPECT_EQ(r.t->sourceKind, 1);
    }
    const char *message = "level 3: more walls or kinds than D_803BD310 has room for";
    std::vector<uint8_t> eight_keys = kind(5, {1, 2, 3, 4, 5, 6, 7, 8}, {kWallA});
    image = image_with(25, eight_keys);
    EXPECT_EXIT(build_wall_kinds(image.data()), testing::ExitedWithCode(1), message);
    std::vector<uint8_t> nine;
    for (int i = 0; i < 9; i++)
        append(nine, kind((uint8_t)i, {}, {}));
    image = image_with(25, std::vector<uint8_t>(nine.begin(), nine.begin() + 8 * 3));
    build_wall_kinds(image.data());
    EXPECT_EQ(wallKindsEnd - D_803BD310, 8);
    image = image_with(25, nine);
    EXPECT_EXIT(build_wall_kinds(image.data()), testing::ExitedWithCode(1), message);
}

// Terrain cells: each record a u32 offset of the next record, then its
// 20-byte triangles. The table holds each cell's first triangle and, last,
// the record after the last cell + 4, so a cell runs to 4 bytes before the
// next entry. A cell that is not whole triangles stops the program.
TEST_F(LevelSectionsWalls, TerrainCellsAndTheEntryAfterThem)
{
    std::vector<uint8_t> bytes;
    append_u32(bytes, 4 + 2 * 20);
    bytes.insert(bytes.end(), 2 * 20, 7);
    append_u32(bytes, 44 + 4 + 20);
    bytes.insert(bytes.end(), 20, 8);
    std::vector<uint8_t> image = image_with(12, bytes);
    const int16_t cols = 2, rows = 1;
    memcpy(image.data() + 8, &cols, 2);
    memcpy(image.data() + 10, &rows, 2);
    build_terrain_cell_table(image.data());
    const uint8_t *section = image.data() + 200;
    EXPECT_EQ(terrainCells[0], section + 4);
    EXPECT_EQ(terrainCells[1], section + 48);
    EXPECT_EQ(terrainCells[2], section + 68 + 4);
    const uint32_t short_cell = 4 + 2 * 20 - 1;
    memcpy(image.data() + 200, &short_cell, 4);
    EXPECT_EXIT(build_terrain_cell_table(image.data()), testing::ExitedWithCode(1),
                "a terrain cell is not whole 20-byte triangles");
}

// Floor groups: every one of a group's ten segment offsets must name a whole
// matrix of the buffer (64 bytes here); the last one too.
TEST_F(LevelSectionsWalls, EachOfTenFloorSegmentsNamesAWholeMatrix)
{
    const struct {
        int segment;
        uint16_t offset;
        bool refused;
    } rows[] = {{9, 0, false}, {9, 32, true}, {9, 64, true}, {0, 32, true}};
    for (const auto &r : rows) {
        std::vector<uint8_t> bytes;
        append_u32(bytes, 64);
        std::vector<uint8_t> head(44, 0);
        head[0] = head[1] = 0xFF; // the last group
        memcpy(head.data() + 20 + 2 * r.segment, &r.offset, 2);
        append(bytes, head);
        std::vector<uint8_t> image = image_with(29, bytes);
        const uint32_t end = 200 + (uint32_t)bytes.size();
        memcpy(image.data() + 4 * 40, &end, 4);
        if (r.refused) {
            EXPECT_EXIT(build_floor_triangles(image.data()), testing::ExitedWithCode(1),
                        "a floor segment's matrix offset is not a whole matrix in the buffer")
                << r.segment << " " << r.offset;
        } else {
            build_floor_triangles(image.data());
            EXPECT_EQ(floorTrianglesEnd, floorTrianglesStart);
        }
    }
}

TEST(LevelSections, LightZones)
{
    levelno = 3;
    // Ambient 40; one zone at (100, 2, 300) radius 50, mode 1, keys 7 and 8,
    // building code 3, light 200; a second with no keys.
    std::vector<uint8_t> bytes = {40, 0, 100, 0, 2, 0x01, 0x2C, 0, 50, 1, 2, 7, 8, 3, 200,
                                  0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0};
    std::vector<uint8_t> image = image_with(24, bytes);
    build_light_zones(image.data());
    EXPECT_EQ(ambientLight, 40);
    ASSERT_EQ(lightZonesEnd - lightZones, 2);
    const LightZone &z = lightZones[0];
    EXPECT_EQ(z.x, 3200);
    EXPECT_EQ(z.y, 64);
    EXPECT_EQ(z.z, 9600);
    EXPECT_EQ(z.radius, 1600);
    EXPECT_EQ(z.mode, 1);
    EXPECT_EQ(z.keyCount, 2);
    EXPECT_EQ(z.keys[1], 8);
    EXPECT_EQ(z.building, 3);
    EXPECT_EQ(z.light, 200);
    EXPECT_EQ(z.active, 1);
    EXPECT_EQ(lightZones[1].keyCount, 0);
    EXPECT_EQ(lightZones[1].radius, 32);
    // An empty section: no ambient light, no zones.
    ambientLight = 9;
    image = image_with(24, {});
    build_light_zones(image.data());
    EXPECT_EQ(ambientLight, 0);
    EXPECT_EQ(lightZonesEnd, lightZones);
    // One byte short, and 16 keys.
    image = image_with(24, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_EXIT(build_light_zones(image.data()), testing::ExitedWithCode(1), "a light zone's keys past its section");
    image = image_with(24, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3));
    EXPECT_EXIT(build_light_zones(image.data()), testing::ExitedWithCode(1), "a light zone past its section");
    bytes[10] = 16;
    image = image_with(24, bytes);
    EXPECT_EXIT(build_light_zones(image.data()), testing::ExitedWithCode(1), "more keys than a light zone holds");
}

} // namespace

namespace {

// A display-list area of seven commands from byte 200: a two-command layer
// prefix (geometry mode, other-mode-low with shift 3), the first layer list
// (a call of command 4 by its offset, the end), and the called list (other
// mode, other-mode-low with shift 2, the end).
std::vector<uint8_t> display_list_image()
{
    const GfxCommand commands[7] = {
        {0xB7ull << 24, 0}, {0xB9ull << 24 | 3 << 8, 0}, {0x06ull << 24, 4 * 16}, {0xB8ull << 24, 0},
        {0xEFull << 24, 0}, {0xB9ull << 24 | 2 << 8, 0}, {0xB8ull << 24, 0}};
    std::vector<uint8_t> image(200 + sizeof commands, 0);
    memcpy(image.data() + 200, commands, sizeof commands);
    const uint32_t start = 200, end = 200 + sizeof commands, layer = 200 + 2 * 16;
    for (int k = 30; k <= 48; k++)
        memcpy(image.data() + 4 * k, &end, 4);
    for (int k : {30, 31, 32, 34})
        memcpy(image.data() + 4 * k, &start, 4);
    for (int k : {35, 36, 37, 38, 39})
        memcpy(image.data() + 4 * k, &layer, 4);
    return image;
}

class LevelSectionsLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        levelno = 3;
        freeCamera = port_settings.free_camera;
    }
    void TearDown() override { port_settings.free_camera = freeCamera; }
    int freeCamera = 0;
};

TEST_F(LevelSectionsLists, CallsRelocateAndTheFreeCameraDepthTests)
{
    for (int free : {0, 1}) {
        port_settings.free_camera = free;
        std::vector<uint8_t> image = display_list_image();
        fix_level_display_lists(image.data());
        auto *c = reinterpret_cast<GfxCommand *>(image.data() + 200);
        EXPECT_EQ(c[2].w1, (uint64_t)reinterpret_cast<uintptr_t>(&c[4])) << free;
        for (int n = 0; n < 4; n++)
            EXPECT_EQ(levelHeaderLayers[n], &c[2]) << n;
        const uint64_t patched[7] = {1, 0x30, c[2].w1, 0, 0x30, 0, 0};
        for (int i : {0, 1, 4, 5})
            EXPECT_EQ(c[i].w1, free ? patched[i] : 0) << free << " command " << i;
    }
}

// The free camera's depth patch reaches every record of the first layer's two
// draw tables: single-cell records of 20 bytes, multi-cell records of 20 bytes
// and 4 per cell. Commands 8-11 are the four records' ranges; command 7, just
// after the called list's end, lies in none of them (command 5 here is a
// pipe sync, so only the end command stops the walk before it).
TEST_F(LevelSectionsLists, TheDepthPatchWalksEveryDrawRecord)
{
    std::vector<uint8_t> image = display_list_image();
    const uint32_t area = 200, commands = 13, tables = area + commands * 16;
    image.resize(tables + 40 + 44, 0);
    for (uint32_t i = 7; i < commands; i++) {
        const GfxCommand c = {(i == commands - 1 ? 0xB8ull : 0xB7ull) << 24, 0};
        memcpy(image.data() + area + 16 * i, &c, 16);
    }
    const GfxCommand sync = {0xE7ull << 24, 0};
    memcpy(image.data() + area + 16 * 5, &sync, 16);
    auto put = [&](uint32_t at, uint32_t value) { memcpy(image.data() + at, &value, 4); };
    // Single cells: commands 8 and 9 in cells 0 and 1.
    for (uint32_t r = 0; r < 2; r++) {
        const uint32_t at = tables + 20 * r, from = area + 16 * (8 + r);
        put(at, from), put(at + 4, from), put(at + 8, from + 16), put(at + 12, 0), put(at + 16, r);
    }
    // Several cells: command 10 over one cell, command 11 over none.
    const uint32_t multi = tables + 40;
    put(multi, area + 16 * 10), put(multi + 4, area + 16 * 10), put(multi + 8, area + 16 * 11);
    put(multi + 12, 0), put(multi + 16, 1), put(multi + 20, 3);
    put(multi + 24, area + 16 * 11), put(multi + 28, area + 16 * 11), put(multi + 32, area + 16 * 12);
    put(multi + 36, 0), put(multi + 40, 0);
    put(4 * 31, area), put(4 * 33, tables);
    for (int k = 41; k <= 44; k++)
        put(4 * k, multi);
    for (int k = 45; k <= 48; k++)
        put(4 * k, multi + 44);
    put(4 * 40, tables);
    for (int free : {0, 1}) {
        port_settings.free_camera = free;
        std::vector<uint8_t> copy = image;
        fix_level_display_lists(copy.data());
        auto *c = reinterpret_cast<GfxCommand *>(copy.data() + area);
        for (uint32_t i = 7; i < 12; i++)
            EXPECT_EQ(c[i].w1, free && i > 7 ? 1u : 0u) << free << " command " << i;
    }
}

TEST_F(LevelSectionsLists, UnrelocatedOrStrayCallsAreRefused)
{
    const struct {
        const char *what;
        int command;
        uint64_t w1;
        int sectionWord; // word set to end section 31 past the prefix (0: none)
        const char *message;
    } cases[] = {
        {"a call past the area", 2, 7 * 16, 0, "a call's target is not a command"},
        {"a call between commands", 2, 4 * 16 + 8, 0, "a call's target is not a command"},
        {"a call in section 31 before the relocated lists", 0, 0, 32, "a drawn call that is never relocated"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> image = display_list_image();
        auto *list = reinterpret_cast<GfxCommand *>(image.data() + 200);
        if (c.sectionWord) {
            list[c.command].w0 = 0x06ull << 24;
            const uint32_t end = 200 + 16;
            memcpy(image.data() + 4 * c.sectionWord, &end, 4);
        } else {
            list[c.command].w1 = c.w1;
        }
        EXPECT_EXIT(fix_level_display_lists(image.data()), testing::ExitedWithCode(1), c.message) << c.what;
    }
    // The last command is a call target.
    std::vector<uint8_t> image = display_list_image();
    reinterpret_cast<GfxCommand *>(image.data() + 200)[2].w1 = 6 * 16;
    fix_level_display_lists(image.data());
}

} // namespace
