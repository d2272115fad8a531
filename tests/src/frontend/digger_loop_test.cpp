// The vehicle select's row and input: which kinds a level offers, the
// automatic choice by the mode left, the stick's repeat, A and B. The row's
// models are the image builder's, loaded from a ROM of their rows.
#include "src/frontend/digger_loop.h"

#include "src/controller.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/texture_anims.h"
#include "tests/support/image_builder.h"
#include "tests/support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kA = 0x8000;
constexpr uint16_t kB = 0x4000;
constexpr uint16_t kDpadRight = 0x100;

class DiggerLoopTest : public RomImageTest {
protected:
    void SetUp() override
    {
        RomImageTest::SetUp();
        ASSERT_TRUE(image_builder_place(image_, "m.model_segments()"));
        install_image();
        reset();
    }

    // The selection's own start, before each case of a table.
    void reset()
    {
        models_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        master_switch_reset();
        frontend_reset();
        level_table_reset();
        controller_reset();
        fade_reset();
        const uint32_t vehicles = NEW_GAME_VEHICLES;
        memcpy(players[0] + PLAYER_VEHICLE_MASK, &vehicles, sizeof vehicles);
    }

    // digger_loop_init on a game thread (its models load by DMA).
    int32_t init()
    {
        int32_t shown = -1;
        drive_with_dma([&] { shown = digger_loop_init(); });
        return shown;
    }
};

std::vector<int> row()
{
    return std::vector<int>(diggerLoop.offered, diggerLoop.offered + diggerLoop.count);
}

void input_frame(uint16_t buttons, int8_t x)
{
    padButtonsLast = padButtons;
    padButtons = buttons;
    padStickXLast = padStickX;
    padStickX = x;
    digger_loop_input();
    modeFrameCount++;
}

TEST_F(DiggerLoopTest, TheRowIsThePlayersAndTheLevelsVehicles)
{
    struct Case {
        int level;
        std::vector<int> offered;
        int32_t shown;
        int selected;
    } const cases[] = {
        {27, {3, 4, 5}, 1, 1},
        {6, {4, 5, 10}, 1, 1},
        {11, {3, 4, 5, 10}, 1, 1},
        {34, {4}, 0, 0},
        {19, {9}, 0, 0},
        {38, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        game_mode = MODE_WORLD_MAP;
        levelno = c.level;
        chosenDiggerKind = 1;
        EXPECT_EQ(init(), c.shown);
        EXPECT_EQ(row(), c.offered);
        if (!c.offered.empty()) {
            EXPECT_EQ(diggerLoop.selected, c.selected);
            EXPECT_EQ(chosenDiggerKind, c.offered[c.selected]);
        } else {
            EXPECT_EQ(chosenDiggerKind, 1) << "nothing offered: the kind stays";
        }
    }
}

TEST_F(DiggerLoopTest, EachEntryStandsInTheRowWithItsKindsModelAndAnimation)
{
    // Level 11 offers 3 4 5 10. Per kind: height offset, scale, animation
    // slot, end mode, speed.
    struct Row {
        uint8_t kind;
        float height, scale;
        int slot;
        uint8_t endMode, speed;
    } const rows[] = {
        {3, -50, 0.9f, 1, 0, 3}, {4, -80, 0.6f, 1, 1, 3}, {5, -93, 1.2f, 1, 0, 3}, {10, -50, 0.85f, 1, 0, 12},
    };
    game_mode = MODE_WORLD_MAP;
    levelno = 11;
    ASSERT_EQ(init(), 1);
    for (int i = 0; i < 4; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(static_cast<int>(r.kind));
        FrontModel &m = diggerLoop.models[i];
        ASSERT_NE(m.model, nullptr);
        float t[4][4], k[4][4];
        guMtxL2F(t, &m.translation);
        guMtxL2F(k, &m.scale);
        EXPECT_NEAR(t[3][0], 380.0f * static_cast<float>(i), 0.01f);
        EXPECT_NEAR(t[3][1], r.height, 0.01f);
        EXPECT_NEAR(k[0][0], r.scale, 0.001f);
        EXPECT_NEAR(k[2][2], r.scale, 0.001f);
        const AnimationSlot &a = m.slots[r.slot];
        EXPECT_EQ(a.state, 1);
        EXPECT_EQ(a.loopCount, LOOP_FOREVER);
        EXPECT_EQ(a.endMode, r.endMode);
        EXPECT_EQ(a.speed, r.speed);
        EXPECT_EQ(m.bones[1], m.bones[0] + FRONT_MODEL_BONE_BYTES);
    }
    float tilt[4][4];
    guMtxL2F(tilt, &diggerLoop.tilt);
    EXPECT_NEAR(tilt[1][2], 0.342f, 0.001f) << "20 degrees about x";
}

TEST_F(DiggerLoopTest, AnotherPlayerIsOfferedOnlyKindsWithATime)
{
    playerNumber = 1;
    playerNumberAtStart = 0;
    levelno = 11;
    game_mode = MODE_WORLD_MAP;
    levelTimes[0][vehicleTimeSlot[5]] = 300;
    levelTimes[0][vehicleTimeSlot[10]] = 400;
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(row(), (std::vector<int>{5, 10}));
}

TEST_F(DiggerLoopTest, TheModeLeftChoosesTheRow)
{
    struct Case {
        uint64_t mode;
        uint8_t kind;         // chosenDiggerKind before
        uint8_t recordKind;   // the record's kind for the level
        int selected;
    } const cases[] = {
        {MODE_RESULTS, 1, 3, 0},   {MODE_RESULTS, 1, 5, 2},   {MODE_RESULTS, 1, 9, 1},
        {MODE_PLAY, 5, 3, 2},      {MODE_MAP_VIEW, 3, 5, 0},  {MODE_LEVEL_END, 4, 3, 1},
        {MODE_LEVEL_END, 16, 3, 1}, {MODE_WORLD_MAP, 5, 5, 1}, {MODE_TITLE, 5, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << " kind " << std::dec
                                        << int(c.kind));
        game_mode = c.mode;
        levelno = 27;
        chosenDiggerKind = c.kind;
        players[0][PLAYER_LEVEL_VEHICLE + 27] = c.recordKind;
        init();
        EXPECT_EQ(diggerLoop.selected, c.selected);
    }
}

TEST_F(DiggerLoopTest, HeldStickStepsOnEvenFramesAsItsDeflectionAddsUp)
{
    game_mode = MODE_WORLD_MAP;
    levelno = 11;  // 3 4 5 10, starting on 4
    init();
    modeFrameCount = 0;
    input_frame(0, 0);
    input_frame(0, 0);
    input_frame(0, 0);  // frame 2 done; the push starts on odd frame 3
    std::vector<uint32_t> steps;
    int16_t last = diggerLoop.selected;
    for (int i = 0; i < 80; i++) {
        uint32_t frame = modeFrameCount;
        input_frame(0, 40);
        if (diggerLoop.selected != last) {
            steps.push_back(frame);
            last = diggerLoop.selected;
        }
    }
    // Armed at 750 on odd frame 3, stepped on frame 4 (790 - 750 = 40 left);
    // 40 a frame reaches 750 again on frame 22 (760), which is even.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], 4u);
    EXPECT_EQ(steps[1], 22u);
    EXPECT_EQ(diggerLoop.selected, 3);
    EXPECT_EQ(chosenDiggerKind, 10);
    input_frame(kDpadRight, 0);
    input_frame(0, 0);
    EXPECT_EQ(diggerLoop.selected, 3) << "the end of the row holds";
}

TEST_F(DiggerLoopTest, AFromTheEleventhFrameAndBGoesBackWithTheKind)
{
    struct Case {
        uint64_t previous;
        uint64_t back;
    } const cases[] = {
        {MODE_RESULTS, MODE_RESULTS}, {MODE_LEVEL_END, MODE_LEVEL_END}, {MODE_WORLD_MAP, MODE_WORLD_MAP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from 0x" << std::hex << c.previous);
        reset();
        game_mode = MODE_WORLD_MAP;
        levelno = 11;
        chosenDiggerKind = 16;
        init();
        EXPECT_EQ(chosenDiggerKind, 4);
        game_mode = MODE_VEHICLE_SELECT;
        previousGameMode = c.previous;
        modeFrameCount = 0;
        for (int i = 0; i < 9; i++)
            input_frame(0, 0);
        input_frame(kA, 0);  // frame 9: too early
        EXPECT_FALSE(areWeFading());
        input_frame(0, 0);
        input_frame(kB, 0);  // frame 11
        EXPECT_EQ(loop_done, c.back);
        EXPECT_EQ(chosenDiggerKind, 16);
        loop_done = 0;
    }
    reset();
    game_mode = MODE_WORLD_MAP;
    levelno = 11;
    init();
    modeFrameCount = 10;
    input_frame(kA, 0);
    EXPECT_TRUE(areWeFading());
    EXPECT_EQ(chosenDiggerKind, 4);
}

} // namespace
