// The section builders on hand-made sections: the built-in path blockers and
// their corners, the trigger records and their triangles, the light zones;
// records cut one byte short or holding one entry too many stop the program.
#include "src/level_sections.h"

#include "src/level_frame.h"
#include "src/level_image.h"
#include "port/host/gfx_command.h"
#include "port/host/port.h"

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
