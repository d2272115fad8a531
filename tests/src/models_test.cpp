// The model tables, and placed instances over a hand-made model: the copy of
// its display-list area, the blur clone by keep-blur and level kind, the
// search by kind and the list's bound.
#include "src/models.h"

#include "port/host/pool.h"
#include "src/level_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Ids are looked up, not computed. Ids 11, 17 and 18 share one range, id 3 lies just before id 0
// in the ROM, and 12, 19 and 151 are gaps between listed ids.
TEST(ModelTables, RangesById)
{
    struct Row {
        int32_t id;
        bool found;
        // Byte offsets into the ROM, the end exclusive: id 0 ends at 0x4929D0, where id 1 starts.
        // Rows with found false leave both unchecked.
        uint32_t start, end;
    };
    const Row rows[] = {
        {0, true, 0x491E00, 0x4929D0},   {1, true, 0x4929D0, 0x494390},   {2, true, 0x494390, 0x496AD0},
        {3, true, 0x490AC0, 0x491E00},   {4, true, 0x496AD0, 0x497AF0},   {5, true, 0x497AF0, 0x4989E0},
        {6, true, 0x49AD20, 0x49B630},   {7, true, 0x49B630, 0x49BCE0},   {8, true, 0x49BCE0, 0x49C480},
        {9, true, 0x49C480, 0x49E8E0},   {10, true, 0x49E8E0, 0x49F7A0},  {11, true, 0x49F7A0, 0x49FF70},
        {17, true, 0x49F7A0, 0x49FF70},  {18, true, 0x49F7A0, 0x49FF70},  {13, true, 0x49FF70, 0x4A0720},
        {14, true, 0x4A0720, 0x4A1000},  {15, true, 0x4A1000, 0x4A1690},  {16, true, 0x4A1690, 0x4A4120},
        {150, true, 0x4903C0, 0x490AC0}, {152, true, 0x48FE90, 0x4903C0}, {253, true, 0x4A4120, 0x4A5660},
        {254, true, 0x4989E0, 0x499690}, {255, true, 0x499690, 0x49AD20}, {12, false, 0, 0},
        {19, false, 0, 0},               {151, false, 0, 0},              {-1, false, 0, 0},
        {256, false, 0, 0},
    };
    for (const Row &row : rows) {
        uint32_t start = 0, end = 0;
        EXPECT_EQ(model_rom_range(row.id, &start, &end), row.found) << row.id;
        if (row.found) {
            EXPECT_EQ(start, row.start) << row.id;
            EXPECT_EQ(end, row.end) << row.id;
        }
    }
}

TEST(ModelTables, TheSecondTableHoldsNineIds)
{
    // Running from -1 to 259 also catches an id cut down to a byte: 259 would turn into 3, which
    // is listed.
    for (int32_t id = -1; id < 260; id++) {
        const bool listed = id == 3 || id == 4 || id == 5 || id == 8 || id == 9 || id == 10 || id == 13 ||
                            id == 14 || id == 15;
        uint32_t start = 0, end = 0, s2 = 0, e2 = 0;
        EXPECT_EQ(model_index_rom_range(id, &start, &end), listed) << id;
        if (listed) {
            // An assertion, since comparing against s2 and e2 means nothing unless the first table
            // has the id too.
            ASSERT_TRUE(model_rom_range(id, &s2, &e2));
            EXPECT_EQ(start, s2);
            EXPECT_EQ(end, e2);
        }
    }
}

// A model with an area of six commands at +80: entries at commands 0-5 and
// the extra list at 5.
struct alignas(16) HandModel {
    VehicleModel head;
    // Brings the area to +80, so the byte offsets written in SetUp match the layout.
    uint8_t pad[4];
    GfxCommand area[6];
};

class ModelInstances : public testing::Test {
protected:
    HandModel model{};

    void SetUp() override
    {
        pool_reset();
        // The top starts 0x100 bytes into the pool, so a copy placed at the pool's start instead
        // of its current top would be noticed.
        pool_set_top(pool_start() + 0x100);
        models_reset();
        const uint32_t area = offsetof(HandModel, area);
        // The header holds byte offsets from the model's start, which registration turns into
        // pointers. The area runs from 80 to 80 + 6 x 16 = 176, end exclusive.
        model.head.vertices = 76;
        model.head.listArea = area;
        model.head.listAreaEnd = area + sizeof model.area;
        // Command numbers, not bytes: entry 5 is command 4, at 80 + 64 = 144. The repeats check
        // that entries sharing a command still share it in the copy.
        const uint32_t entries[9] = {0, 1, 2, 3, 3, 4, 4, 5, 5};
        for (int i = 0; i < 9; i++)
            model.head.entries[i] = area + 16 * entries[i];
        model.head.extraList = area + 16 * 5;
        // Entries 0-2 are one end command each; the rest render-mode and sync
        // commands.
        for (uint32_t i = 0; i < 6; i++)
            model.area[i] = {i < 3 ? 0xB8000000u : 0xE7000000u + i, 0x100u * i};
    }
    // The instances point at this fixture's model.
    void TearDown() override
    {
        // The blur test changes this global, so it is put back for whatever runs next.
        levelKind = 0;
        models_reset();
    }
};

TEST_F(ModelInstances, TheCopyLiesAtThePoolTopWithTheEntriesAtTheirDistances)
{
    // Read before registering, because registration moves the top past what it copies.
    uint8_t *top = pool_top();
    uint8_t b0[8], b1[8];
    MoveableGeometry *g = register_model_instance(4, 1, b0, b1, &model.head);
    EXPECT_EQ(g, moveableGeometry);
    EXPECT_EQ(moveableGeometryEnd, moveableGeometry + 1);
    EXPECT_EQ(g->kind, 4);
    EXPECT_EQ(g->bones[0], b0);
    EXPECT_EQ(g->bones[1], b1);
    EXPECT_EQ(g->selfMove, 0);
    EXPECT_EQ(g->vertices, reinterpret_cast<uint8_t *>(&model) + 76);
    EXPECT_EQ(g->extraList, &model.area[5]);
    const int entries[9] = {0, 1, 2, 3, 3, 4, 4, 5, 5};
    for (int i = 0; i < 9; i++) {
        // The instance keeps both sets of pointers: lists stay in the model itself, while
        // listCopies point to the same commands in the pool copy.
        EXPECT_EQ(g->lists[i], &model.area[entries[i]]) << i;
        EXPECT_EQ(reinterpret_cast<uint8_t *>(g->listCopies[i]), top + 16 * entries[i]) << i;
    }
    EXPECT_EQ(memcmp(top, model.area, sizeof model.area), 0);
    // The blur copy follows: the three end commands dropped, one closing it.
    ASSERT_EQ(reinterpret_cast<uint8_t *>(g->blurCopy), top + sizeof model.area);
    EXPECT_EQ(g->blurCopy[0].w0, 0xB8000000u);
    // 96 bytes of area plus one 16-byte command: none of the six source commands takes up room in
    // the blur copy.
    EXPECT_EQ(pool_top(), top + sizeof model.area + 16);
}

TEST_F(ModelInstances, TheBlurClonesUnlessKeepBlurIsOffOnAMainLevel)
{
    struct Row {
        int32_t keep;
        uint32_t kind;
        // 1 when a clone is expected, 0 when not. Only keep 0 on level kind 1 gives none; a keep
        // of 2 counts as on.
        int calls;
    } const rows[] = {{0, 1, 0}, {0, 2, 1}, {0, 128, 1}, {1, 1, 1}, {1, 2, 1}, {2, 1, 1}};
    for (const Row &row : rows) {
        // Set before registering, since the clone is decided during that call. The rows share one
        // list, and six instances stay well under its limit of 32.
        levelKind = row.kind;
        const MoveableGeometry *g = register_model_instance(1, row.keep, nullptr, nullptr, &model.head);
        EXPECT_EQ(g->blurCopy != nullptr, row.calls == 1) << row.keep << " " << row.kind;
    }
}

TEST_F(ModelInstances, PositionsGoToTheFirstInstanceOfTheKind)
{
    register_model_instance(3, 1, nullptr, nullptr, &model.head);
    register_model_instance(5, 1, nullptr, nullptr, &model.head);
    register_model_instance(5, 1, nullptr, nullptr, &model.head);
    // Kind 5 is placed twice, at entries 1 and 2. The search stops at entry 1, so entry 2 keeps
    // its zero position.
    publish_instance_position(10, -20, 30, 5, 1);
    EXPECT_EQ(moveableGeometry[1].x, 10);
    EXPECT_EQ(moveableGeometry[1].y, -20);
    EXPECT_EQ(moveableGeometry[1].z, 30);
    EXPECT_EQ(moveableGeometry[1].selfMove, 1);
    EXPECT_EQ(moveableGeometry[2].x, 0);
    EXPECT_EQ(moveableGeometry[0].x, 0);
    EXPECT_EQ(find_moveable_geometry(5), &moveableGeometry[1]);
}

using ModelInstancesDeathTest = ModelInstances;

TEST_F(ModelInstancesDeathTest, UnregisteredKindsAndA33rdInstanceAreFatal)
{
    register_model_instance(3, 1, nullptr, nullptr, &model.head);
    // The exit happens in a child process, so the list here still holds its one instance
    // afterwards.
    EXPECT_EXIT(publish_instance_position(0, 0, 0, 4, 0), testing::ExitedWithCode(1),
                "fatal: no placed model of kind 4\n");
    // Starts at 1 because one instance is already placed; the loop fills the list to exactly 32
    // without failing. The next call uses kind 9 to show that the message names the refused
    // instance.
    for (uint32_t i = 1; i < MOVEABLE_GEOMETRY_MAX; i++)
        register_model_instance(3, 1, nullptr, nullptr, &model.head);
    EXPECT_EXIT(register_model_instance(9, 1, nullptr, nullptr, &model.head), testing::ExitedWithCode(1),
                "fatal: model instance of kind 9: more than 32 placed models\n");
}

} // namespace
