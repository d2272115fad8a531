// The vehicle select's row and input: which kinds a level offers, the
// automatic choice by the mode left, the stick's repeat, A and B. The row's
// models are the image builder's, loaded from a ROM of their rows.
#include "src/frontend/digger_loop.h"

#include "port/host/pool.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/tazzo.h"
#include "src/texture_anims.h"
#include "src/textures.h"
#include "support/instant_scheduler.h"
#include "support/sound_rig.h"
#include "tests/support/image_builder.h"
#include "tests/support/rom_image_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kA = 0x8000;
constexpr uint16_t kB = 0x4000;
constexpr uint16_t kDpadRight = 0x100;
constexpr uint16_t kDpadLeft = 0x200;

class DiggerLoopTest : public RomImageTest {
protected:
    void SetUp() override
    {
        RomImageTest::SetUp();
        ASSERT_TRUE(image_builder_place(image_, "m.model_segments()"));
        install_image();
        load_empty_texture_directory();
        reset();
    }
    void TearDown() override
    {
        // No directory, running texture animation or level row edited here
        // reaches a later test.
        textures_reset();
        reset_animation_lists();
        level_table_reset();
        RomImageTest::TearDown();
    }

    // An empty texture directory: the models of some kinds the rows offer
    // name textures.
    void load_empty_texture_directory()
    {
        textures_reset();
        static OSMesg messages[TEXTURE_QUEUE_MAX];
        osCreateMesgQueue(&textureDmaMessageQ, messages, TEXTURE_QUEUE_MAX);
        drive_with_dma([] { load_texture_directory(); });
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
    SoundRig rig;
    rig.start();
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
    EXPECT_EQ(rig.playing(29), 2);
    input_frame(kDpadRight, 0);
    input_frame(0, 0);
    EXPECT_EQ(diggerLoop.selected, 3) << "the end of the row holds";
    EXPECT_EQ(rig.playing(208), 1);
    // The D-pad steps back along the row (sound 29) to its start, which holds.
    const struct {
        int selected;
        uint8_t kind;
        int steps, ends;
    } lefts[] = {{2, 5, 3, 1}, {1, 4, 4, 1}, {0, 3, 5, 1}, {0, 3, 5, 2}};
    for (const auto &left : lefts) {
        input_frame(kDpadLeft, 0);
        input_frame(0, 0);
        EXPECT_EQ(diggerLoop.selected, left.selected);
        EXPECT_EQ(chosenDiggerKind, left.kind);
        EXPECT_EQ(rig.playing(29), left.steps);
        EXPECT_EQ(rig.playing(208), left.ends);
    }
    rig.stop();
}

// The stick held left gathers into the left accumulator only: one step left
// on frame 4, then the row's start holds without gathering.
TEST_F(DiggerLoopTest, AStickHeldLeftStepsLeftAndHoldsAtTheStart)
{
    game_mode = MODE_WORLD_MAP;
    levelno = 11;  // 3 4 5 10, starting on 4
    init();
    SoundRig rig;
    rig.start();
    modeFrameCount = 0;
    for (int i = 0; i < 3; i++)
        input_frame(0, 0);
    std::vector<uint32_t> steps;
    int16_t last = diggerLoop.selected;
    for (int i = 0; i < 40; i++) {
        uint32_t frame = modeFrameCount;
        input_frame(0, -40);
        if (diggerLoop.selected != last) {
            steps.push_back(frame);
            last = diggerLoop.selected;
        }
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{4}));
    EXPECT_EQ(diggerLoop.selected, 0);
    EXPECT_EQ(chosenDiggerKind, 3);
    EXPECT_EQ(rig.playing(208), 0);
    rig.stop();
}

// A held stick steps the moment its sum reaches 750 exactly: armed at 750
// on frame 3, stepped on frame 4 (|x| left over), then |x| a frame; with 50
// the sum is 750 on even frame 18, with 30 on frame 28, then 750 again on
// odd frame 53, so the next step waits for frame 54.
TEST_F(DiggerLoopTest, AHeldStickStepsWhenItsSumReachesExactly750)
{
    const struct {
        uint64_t from;     // the mode left: the automatic choice
        uint8_t kind;      // the current kind before
        int8_t x;
        std::vector<uint32_t> steps;
        int selected;
    } rows[] = {
        {MODE_WORLD_MAP, 4, 50, {4, 18}, 3},          // 3 4 5 10 from the middle (4)
        {0x8000000, 10, -30, {4, 28, 54}, 0},         // from the last entry (10)
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(int(r.x));
        reset();
        game_mode = r.from;
        chosenDiggerKind = r.kind;
        levelno = 11;
        init();
        modeFrameCount = 0;
        for (int i = 0; i < 3; i++)
            input_frame(0, 0);
        std::vector<uint32_t> steps;
        int16_t last = diggerLoop.selected;
        for (int i = 0; i < 70; i++) {
            const uint32_t frame = modeFrameCount;
            input_frame(0, r.x);
            if (diggerLoop.selected != last) {
                steps.push_back(frame);
                last = diggerLoop.selected;
            }
        }
        EXPECT_EQ(steps, r.steps);
        EXPECT_EQ(diggerLoop.selected, r.selected);
    }
}

// A chosen vehicle is logged with the level and every offered kind.
TEST_F(DiggerLoopTest, TheChoiceIsLoggedWithTheKindsOffered)
{
    const int level = port_log_level;
    port_log_level = 1;
    game_mode = MODE_WORLD_MAP;
    levelno = 11;
    init();
    modeFrameCount = 10;
    testing::internal::CaptureStderr();
    input_frame(kA, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    port_log_level = level;
    EXPECT_NE(log.find("level 11 offers 3 4 5 10, chose 4"), std::string::npos) << log;
}

// Each entry's instance: two bone buffers of 6000 bytes one after the
// other, the model's first two sections, then the same two in the
// instance's copy of the model's lists, made after the bone buffers (the
// copy keeps the sections' distance from each other).
TEST_F(DiggerLoopTest, EachEntryHasTwoBoneBuffersAndTwoPairsOfSections)
{
    game_mode = MODE_WORLD_MAP;
    levelno = 11;  // 3 4 5 10
    init();
    ASSERT_EQ(diggerLoop.count, 4);
    for (int i = 0; i < diggerLoop.count; i++) {
        SCOPED_TRACE(i);
        const FrontModel &m = diggerLoop.models[i];
        EXPECT_EQ(m.bones[1], m.bones[0] + 6000);
        for (GfxCommand *s : m.sections)
            ASSERT_NE(s, nullptr);
        EXPECT_NE(m.sections[0], m.sections[1]);
        const uint8_t *model = reinterpret_cast<const uint8_t *>(m.model);
        EXPECT_LT(reinterpret_cast<const uint8_t *>(m.sections[0]), m.bones[0]) << "in the model";
        EXPECT_GT(reinterpret_cast<const uint8_t *>(m.sections[0]), model);
        EXPECT_GE(reinterpret_cast<const uint8_t *>(m.sections[2]), m.bones[1] + 6000) << "in the copy";
        EXPECT_EQ(m.sections[3] - m.sections[2], m.sections[1] - m.sections[0]);
    }
}

// The collectable model stands at (150, -45, 0) at scale 1.5 and turns 3
// degrees a drawn frame, a whole turn in 120 frames.
TEST_F(DiggerLoopTest, TheCollectableModelStandsInPlaceAndTurnsThreeDegreesAFrame)
{
    drive_with_dma([] { collectable_model_init(); });
    FrontModel &m = frontModels.collectable.model;
    ASSERT_NE(m.model, nullptr);
    float t[4][4], k[4][4];
    guMtxL2F(t, &m.translation);
    guMtxL2F(k, &m.scale);
    EXPECT_NEAR(t[3][0], 150.0f, 0.01f);
    EXPECT_NEAR(t[3][1], -45.0f, 0.01f);
    EXPECT_NEAR(t[3][2], 0.0f, 0.01f);
    EXPECT_NEAR(k[0][0], 1.5f, 0.001f);
    EXPECT_NEAR(k[2][2], 1.5f, 0.001f);
    static GfxCommand list[256];
    const struct {
        int frames;
        int32_t spin;
    } rows[] = {{1, 3}, {118, 357}, {1, 0}, {1, 3}, {120, 3}};
    for (const auto &r : rows) {
        for (int i = 0; i < r.frames; i++)
            draw_collectable_model(&gfxFrames[0], list);
        EXPECT_EQ(frontModels.collectable.spin, r.spin);
    }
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

// Every kind by the table: with all modelled kinds offered and the kind driven chosen
// from play, its entry stands at 380 x its index with the kind's height
// offset and scale, starts the kind's animation slot (end mode, spline,
// speed), plays its engine sound and aims the camera at its distance (the
// camera starting four times as far).
TEST_F(DiggerLoopTest, EveryKindTakesItsRowOfTheTable)
{
    struct Row {
        float height, scale, distance;
        int sound, slot;
        uint8_t endMode, interpolation;
        float tension;
        uint8_t speed;
    } const rows[DIGGER_KINDS] = {
        {-75, 2, 220, 0, 1, 0, 0, 0, 3},        {-75, 0.8f, 400, 54, 1, 1, 0, 0, 3},
        {-250, 1.4f, 800, 80, 1, 0, 1, 0.5f, 3}, {-50, 0.9f, 320, 140, 1, 0, 0, 0, 3},
        {-80, 0.6f, 400, 11, 1, 1, 0, 0, 3},     {-93, 1.2f, 460, 5, 1, 0, 0, 0, 3},
        {-75, 0.075f, 400, 0, 2, 1, 0, 0, 3},    {-75, 0.4f, 400, 32, 1, 0, 0, 0, 3},
        {-53, 0.9f, 320, 206, 1, 0, 0, 0, 3},    {-180, 1, 550, 2, 6, 0, 1, 0.5f, 3},
        {-50, 0.85f, 320, 148, 1, 0, 0, 0, 12},  {-75, 1, 320, 114, 1, 0, 0, 0, 3},
        {-75, 1.2f, 500, 0, 0, 0, 0, 0, 3},      {-50, 1, 320, 206, 1, 0, 0, 0, 3},
        {-65, 1, 320, 123, 1, 0, 0, 0, 3},       {-50, 1, 320, 206, 1, 0, 0, 0, 3},
        {-65, 1, 320, 80, 1, 0, 1, 0.5f, 3},     {-75, 1, 320, 114, 1, 0, 0, 0, 3},
        {-75, 1, 320, 114, 1, 0, 0, 0, 3},
    };
    SoundRig rig;
    rig.start();
    // Kind 12 has no model (no level offers it); 17 and 18 use kind 11's.
    const uint32_t modelled = ((1u << DIGGER_KINDS) - 1) & ~(1u << 12);
    int index = 0;
    for (int kind = 0; kind < DIGGER_KINDS; kind++) {
        if (!(modelled >> kind & 1))
            continue;
        SCOPED_TRACE(kind);
        const Row &r = rows[kind];
        reset();
        memcpy(players[0] + PLAYER_VEHICLE_MASK, &modelled, sizeof modelled);
        levelno = 11;
        levelInfo[11].vehicleMask = modelled;
        game_mode = MODE_PLAY;
        chosenDiggerKind = static_cast<uint8_t>(kind);
        const int busy = rig.busy(), playing = r.sound != 0 ? rig.playing(r.sound) : 0;
        ASSERT_EQ(init(), 1);
        ASSERT_EQ(diggerLoop.count, DIGGER_KINDS - 1);
        ASSERT_EQ(diggerLoop.selected, index);
        FrontModel &m = diggerLoop.models[index];
        float t[4][4], k[4][4];
        guMtxL2F(t, &m.translation);
        guMtxL2F(k, &m.scale);
        EXPECT_NEAR(t[3][0], 380.0f * static_cast<float>(index), 0.01f);
        EXPECT_NEAR(t[3][1], r.height, 0.01f);
        EXPECT_NEAR(k[1][1], r.scale, 0.001f);
        const AnimationSlot &a = m.slots[r.slot];
        EXPECT_EQ(a.state, 1);
        EXPECT_EQ(a.endMode, r.endMode);
        EXPECT_EQ(a.interpolation, r.interpolation);
        EXPECT_FLOAT_EQ(a.tension, r.tension);
        EXPECT_EQ(a.speed, r.speed);
        EXPECT_FLOAT_EQ(diggerLoop.cameraDistanceTarget, r.distance);
        EXPECT_FLOAT_EQ(diggerLoop.cameraDistance, 4 * r.distance);
        EXPECT_FLOAT_EQ(diggerLoop.cameraX, 380.0f * static_cast<float>(index));
        if (r.sound != 0) {
            EXPECT_EQ(rig.playing(r.sound), playing + 1);
        }
        EXPECT_EQ(rig.busy(), busy + (r.sound != 0 ? 1 : 0));
        index++;
    }
    rig.stop();
}

// One frame on the second of four entries. The title "SELECT VEHICLE!" (14
// glyphs) is queued twice: a black shadow of alpha 160 at y 24, then, while
// the level timer mod 20 is at most 15, the face at y 21 over the same
// places, (255, 255 - p, 0) at the top and (255, p, 0) at the bottom, p
// moving by 30 each time it is drawn; glyphs 21 high. The arrows (bob 1
// after the first frame, half width 1 / 4 + 12, half height 16): the right
// one round (265, 32) over its shadow round (269, 35), the left one round
// (51, 32) over its shadow round (47, 35); white to red over black of alpha
// 160.
TEST_F(DiggerLoopTest, TheFrameDrawsThePulsingTitleAndTheArrowsBesideTheChoice)
{
    game_mode = MODE_WORLD_MAP;
    levelno = 11;
    ASSERT_EQ(init(), 1);
    ASSERT_EQ(diggerLoop.selected, 1);
    game_mode = MODE_VEHICLE_SELECT;
    tazzo_reset();  // no pop-up window left by another test adds its text
    init_text();
    const char *title = "SELECT VEHICLE!";
    for (int i = 0; title[i]; i++) {
        glyphCache.codes[i] = text_char(title[i]).code;
        glyphCache.ages[i] = 3;
    }
    static OSMesg done[16];
    osCreateMesgQueue(&gfxTaskDoneQ, done, 16);
    spawn(13, instant_scheduler());
    const struct {
        uint32_t timer;
        bool face;
        uint8_t pulse;
    } rows[] = {{0, true, 0}, {15, true, 30}, {16, false, 0}, {20, true, 60}};
    uint32_t frame = 0;
    auto check = [&](const auto &row) {
        EXPECT_EQ(textQueue.glyphCount, row.face ? 28 : 14);
        const Vtx *v = textQueue.vertices[frameParity];
        for (int g = 0; g < 14; g++) {
            const Vtx *shadow = v + 4 * g;
            EXPECT_EQ(shadow[0].y, 24) << g;
            EXPECT_EQ(shadow[2].y, 45) << g;
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(shadow[0].colour[c], c == 3 ? 160 : 0) << g;
            if (!row.face || textQueue.glyphCount != 28)
                continue;
            const Vtx *face = v + 4 * (14 + g);
            EXPECT_EQ(face[0].x, shadow[0].x) << g;
            EXPECT_EQ(face[2].x, shadow[2].x) << g;
            EXPECT_EQ(face[0].y, 21) << g;
            EXPECT_EQ(face[2].y, 42) << g;
            const uint8_t top[4] = {255, static_cast<uint8_t>(255 - row.pulse), 0, 255};
            const uint8_t bottom[4] = {255, row.pulse, 0, 255};
            for (int c = 0; c < 4; c++) {
                EXPECT_EQ(face[0].colour[c], top[c]) << g;
                EXPECT_EQ(face[1].colour[c], top[c]) << g;
                EXPECT_EQ(face[2].colour[c], bottom[c]) << g;
                EXPECT_EQ(face[3].colour[c], bottom[c]) << g;
            }
        }
        if (frame != 1)
            return;
        const Vtx *quads =
            reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[frameParity], GFX_FRAME_SCREEN_VERTICES));
        const struct {
            int x, y;
            bool shadow;
        } boxes[] = {{269, 35, true}, {265, 32, false}, {47, 35, true}, {51, 32, false}};
        for (int b = 0; b < 4; b++) {
            SCOPED_TRACE(b);
            const Vtx *q = quads + 4 * b;
            int left = q[0].x, right = q[0].x, top = q[0].y, bottom = q[0].y, white = 0, red = 0;
            for (int k = 0; k < 4; k++) {
                left = std::min<int>(left, q[k].x);
                right = std::max<int>(right, q[k].x);
                top = std::min<int>(top, q[k].y);
                bottom = std::max<int>(bottom, q[k].y);
                const uint8_t *c = q[k].colour;
                if (boxes[b].shadow) {
                    EXPECT_EQ(c[0] | c[1] | c[2], 0) << k;
                    EXPECT_EQ(c[3], 160) << k;
                }
                white += c[0] == 255 && c[1] == 255 && c[2] == 255 && c[3] == 255;
                red += c[0] == 255 && c[1] == 0 && c[2] == 0 && c[3] == 255;
            }
            EXPECT_EQ(left, boxes[b].x - 12);
            EXPECT_EQ(right, boxes[b].x + 12);
            EXPECT_EQ(top, boxes[b].y - 16);
            EXPECT_EQ(bottom, boxes[b].y + 16);
            if (!boxes[b].shadow) {
                EXPECT_EQ(white, 2);
                EXPECT_EQ(red, 2);
            }
        }
    };
    drive_with_dma([&] {
        init_controller();
        for (const auto &row : rows) {
            SCOPED_TRACE(row.timer);
            scheduler.unpausedRetraceCount = row.timer;
            modeFrameCount = frame++;
            digger_loop_frame();
            wait_gfx_task(1234);
            check(row);
        }
    });
    drawtext_reset();
}

} // namespace
