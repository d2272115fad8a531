// The name-entry wheel frame by frame: slots by angle, a flick, typing,
// deleting, the refusals and the ways out, the turning sound.
#include "src/frontend/name_entry.h"

#include "port/host/pool.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/frontend/frontend.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/tazzo.h"
#include "src/vtx.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint16_t kA = 0x8000, kB = 0x4000, kStart = 0x1000;

class NameEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        frontend_reset();
        fade_reset();
        tazzo_reset();
        currentTazzoWindow = 11;
        tazzoState = TAZZO_WAITING;
        game_mode = 0x40000;
        loop_done = 0;
        modeFrameCount = 5;
        playerNumber = 1;
        memset(name_, 0xAA, sizeof name_);
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name_);
        rig_.start();
    }
    void TearDown() override
    {
        rig_.stop();
        padStickX = 0;
        padButtons = padButtonsLast = 0;
        tazzo_reset();
        eepromMode = 0;
        drawtext_reset();
        scheduler.retraceCount = 0;
    }
    // One frame with buttons newly pressed and the stick's x.
    void frame(uint16_t pressed = 0, int8_t stick = 0)
    {
        padButtonsLast = 0;
        padButtons = pressed;
        padStickX = stick;
        int32_t count = 0;
        run_name_entry(list_, &gfxFrames[0], &count);
    }
    // Turns the wheel to the slot, presses A and lets the character land.
    void type_slot(int32_t slot)
    {
        nameEntryWheel.angle = nameEntryWheel.targetAngle = name_wheel_angle(slot);
        frame(kA);
        for (int i = 0; i < 100 && nameEntryWheel.flying; i++)
            frame();
    }
    // Gives the text queue storage and caches every glyph the wheel shows
    // (no loads); the queue is dropped again at the end of the test.
    static void queue_text()
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        frameParity = 0;
        init_text();
        for (int32_t i = 0; i < NAME_WHEEL_SLOTS; i++) {
            glyphCache.codes[i] = text_char(static_cast<char>(name_wheel_character(i))).code;
            glyphCache.ages[i] = 3;
        }
    }
    std::string name() const { return std::string(reinterpret_cast<const char *>(name_)); }

    uint8_t name_[12];
    GfxCommand list_[4096];
    SoundRig rig_;
};

TEST_F(NameEntry, SlotsFollowTheAngleAndTheTwoRows)
{
    const struct {
        int16_t angle;
        int32_t slot;
        uint8_t character;
    } cases[] = {
        {0x7FFF, 0, 'A'},
        {-995, 17, 'R'},     // (33760 + 995) / 1986 = 17.5
        {-2, 17, 'R'},       // 33762 / 1986 = 17 exactly
        {-1, 16, 'Q'},       // 33761 / 1986 = 16.9995
        {-30785, 32, 127},   // 64545 / 1986 = 32.5: the delete mark
        {-31776, 32, 127},   // 65536 / 1986 = 32.99
        {-31777, 0, 'A'},    // 65537 / 1986 would be 33, past the last slot
        {-31778, 0, 'A'},    // wraps to the first
        {name_wheel_angle(25), 25, 'Z'},
        {name_wheel_angle(26), 26, '1'},
        {name_wheel_angle(31), 31, '.'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(name_wheel_index(c.angle), c.slot) << c.angle;
        EXPECT_EQ(name_wheel_character(name_wheel_index(c.angle)), c.character) << c.angle;
    }
}

TEST_F(NameEntry, InitEmptiesTheEightNameBytesAndPointsTheWindowAtThem)
{
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(name_[i], 0) << i;
    EXPECT_EQ(name_[8], 0xAA);
    const TazzoWindow &w = tazzoWindows[11];
    EXPECT_STREQ(tazzoEntryBank0[w.firstEntry].text, "ENTER NAME!");
    EXPECT_EQ(tazzoEntryBank0[w.firstEntry + 1].text, reinterpret_cast<const char *>(name_));
    EXPECT_EQ(nameEntryWheel.angle, 0x7FFF);
    EXPECT_EQ(nameEntryWheel.maxLength, 7);
}

TEST_F(NameEntry, AOneFrameFlickMovesOneSlotInItsDirection)
{
    const struct {
        int8_t stick;
        int32_t slot;
    } cases[] = {{15, 1}, {-15, 32}, {9, 0}};
    for (const auto &c : cases) {
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name_);
        frame(0, c.stick);
        for (int i = 0; i < 200; i++)
            frame();
        EXPECT_EQ(nameEntryWheel.index, c.slot) << int(c.stick);
        EXPECT_EQ(nameEntryWheel.targetAngle, name_wheel_angle(c.slot)) << int(c.stick);
        EXPECT_LT(std::abs(nameEntryWheel.angle - nameEntryWheel.targetAngle), 16) << int(c.stick);
    }
}

// A held stick turns the wheel by s x |s| / 8 a frame (the stick dead below
// 10); on release the wheel eases by a sixteenth of the way to its target,
// here the next slot (the stick passed no slot).
TEST_F(NameEntry, AHeldStickTurnsBySpeedOverEightThenEasesBySixteenths)
{
    const int16_t start = name_wheel_angle(5);  // 22837
    const struct {
        int8_t stick;
        int frames;
        int16_t angle;
    } cases[] = {
        {40, 3, 22237},   // 1600 / 8 = 200 a frame
        {-23, 2, 22971},  // -529 >> 3 = -67 a frame
        {10, 1, 22825},   // 100 >> 3 = 12
        {9, 1, 22837},    // dead: the wheel stays on its target
    };
    for (const auto &c : cases) {
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name_);
        nameEntryWheel.angle = nameEntryWheel.targetAngle = start;
        for (int i = 0; i < c.frames; i++)
            frame(0, c.stick);
        EXPECT_EQ(nameEntryWheel.angle, c.angle) << int(c.stick);
    }
    // After 40 x 3: slot 5 still under the wheel, so the release aims at slot
    // 6 (20851) and eases (22237 - 20851) >> 4 = 86.
    name_entry_init("ENTER NAME!", nameLetters, 7, 30, name_);
    nameEntryWheel.angle = nameEntryWheel.targetAngle = start;
    nameEntryWheel.index = 5;
    for (int i = 0; i < 3; i++)
        frame(0, 40);
    frame();
    EXPECT_EQ(nameEntryWheel.targetAngle, name_wheel_angle(6));
    EXPECT_EQ(nameEntryWheel.angle, 22237 - 86);
}

TEST_F(NameEntry, TypedCharactersLandDeleteRemovesTheLastAndAnEighthIsRefused)
{
    type_slot(0);
    type_slot(1);
    EXPECT_EQ(name(), "AB");
    EXPECT_EQ(rig_.playing(145), 2);
    EXPECT_EQ(rig_.playing(1), 2);
    type_slot(32);  // A on the delete mark
    EXPECT_EQ(name(), "A");
    EXPECT_EQ(rig_.playing(228), 1);
    frame(kB);
    EXPECT_EQ(name(), "");
    for (int32_t slot : {2, 3, 26, 27, 30, 31, 25})
        type_slot(slot);
    EXPECT_EQ(name(), "CD12/.Z");
    EXPECT_EQ(rig_.playing(43), 0);
    type_slot(4);
    EXPECT_EQ(name(), "CD12/.Z");
    EXPECT_EQ(rig_.playing(43), 1);
    EXPECT_EQ(name_[7], 0);
    EXPECT_EQ(name_[8], 0xAA);
}

TEST_F(NameEntry, StartAcceptsANameAndRefusesAnEmptyOne)
{
    frame(kStart);
    EXPECT_EQ(rig_.playing(43), 1);
    EXPECT_EQ(loop_done, 0u);
    EXPECT_EQ(get_tazzo_demand(), 0u);
    type_slot(7);
    frame(kStart);
    EXPECT_EQ(loop_done, 0x1000000u);
    EXPECT_EQ(playerSlotState[1], 1);
    EXPECT_EQ(get_tazzo_demand(), 0x4000u);
}

TEST_F(NameEntry, BOnAnEmptyNameLeavesByTheSaveMode)
{
    const struct {
        uint8_t eeprom;
        uint64_t mode;
    } cases[] = {{1, 0x400000000000000ull}, {0, 0x200000}};
    for (const auto &c : cases) {
        fade_reset();
        loop_done = 0;
        eepromMode = c.eeprom;
        frame(kB);
        for (int i = 0; i < 200 && areWeFading(); i++) {
            scheduler.retraceCount += 10;
            fade_step();
        }
        EXPECT_EQ(loop_done, c.mode) << int(c.eeprom);
        EXPECT_EQ(get_tazzo_demand(), 0x4000u);
    }
    EXPECT_EQ(rig_.playing(222), 2);
}

TEST_F(NameEntry, NoInputBeforeTheWindowWaits)
{
    tazzoState = TAZZO_OPENING;
    frame(kA);
    frame(kStart);
    EXPECT_EQ(nameEntryWheel.flying, 0);
    EXPECT_EQ(rig_.playing(145) + rig_.playing(43), 0);
}

TEST_F(NameEntry, EachSlotChangeSoundsButNotOnTheFirstFrame)
{
    nameEntryWheel.angle = nameEntryWheel.targetAngle = name_wheel_angle(5);
    frame();
    EXPECT_EQ(rig_.playing(144), 0);
    nameEntryWheel.angle = nameEntryWheel.targetAngle = name_wheel_angle(6);
    frame();
    frame();
    EXPECT_EQ(rig_.playing(144), 1);
    nameEntryWheel.angle = nameEntryWheel.targetAngle = name_wheel_angle(8);
    frame();
    EXPECT_EQ(rig_.playing(144), 2);
    // D-pad right, left (each sounds 12), up (nothing).
    const struct {
        uint16_t pressed;
        int sounds;
    } pads[] = {{0x0100, 1}, {0x0200, 2}, {0x0800, 2}};
    for (const auto &pad : pads) {
        frame(pad.pressed);
        EXPECT_EQ(rig_.playing(12), pad.sounds) << pad.pressed;
    }
}

// The name box's two frame quads (screen vertices 48-55) centre on (160,
// 150 + 15) round the one-character box (30 x 3/5 = 18 wide): the outer
// one 10 beyond it plus the wobble / 5, the inner one 4 beyond it; corners in
// the window frame's vertex colours 0-3 and 4-7, their alpha times the box's
// (16 a frame). The wobble moves 1 a frame and turns at 15 and -15.
TEST_F(NameEntry, TheNameBoxFrameBreathesWithTheWobble)
{
    Vtx kept[8];
    memcpy(kept, tazzoVertices, sizeof kept);
    for (int k = 0; k < 8; k++) {
        const uint8_t colour[4] = {static_cast<uint8_t>(10 * k + 1), 7, 200, 255};
        memcpy(tazzoVertices[k].colour, colour, sizeof colour);
    }
    const struct {
        int frames;
        int wobble;
        uint8_t alpha;
    } rows[] = {{1, 1, 16}, {5, 5, 80}, {15, 15, 240}, {16, 14, 255}, {45, -15, 255}, {46, -14, 255}};
    int done = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.frames);
        for (; done < row.frames; done++)
            frame();
        ASSERT_EQ(nameEntryWheel.wobble, row.wobble);
        const Vtx *v = reinterpret_cast<const Vtx *>(gfx_frame_at(&gfxFrames[0], GFX_FRAME_SCREEN_VERTICES)) + 48;
        const int outer = row.wobble / 5;
        EXPECT_EQ(v[0].x, 160 - (9 + 10 + outer));
        EXPECT_EQ(v[0].y, 165 - (15 + 10 + outer));
        EXPECT_EQ(v[2].x, 160 + (9 + 10 + outer));
        EXPECT_EQ(v[2].y, 165 + (15 + 10 + outer));
        EXPECT_EQ(v[4].x, 160 - (9 + 4));
        EXPECT_EQ(v[6].y, 165 + (15 + 4));
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(v[k].colour[0], 10 * k + 1) << k;
            EXPECT_EQ(v[k].colour[3], row.alpha) << k;
        }
    }
    // The list loads the eight vertices from 48 and draws two triangles a quad.
    const uint64_t load = seg2_address(GFX_FRAME_SCREEN_VERTICES + 16 * 48);
    int loads = 0, triangles = 0;
    for (size_t i = 0; i + 1 < sizeof list_ / sizeof list_[0]; i++) {
        if (list_[i].w1 != load || list_[i].w0 >> 24 != 0x04)
            continue;
        loads++;
        EXPECT_EQ(list_[i].w0, 0x04000000u | 7u << 20 | 128u);
        // Blended over the screen (the box fades in), coloured by its corners.
        bool blended = false, shaded = false;
        for (size_t j = i > 8 ? i - 8 : 0; j < i; j++) {
            blended |= list_[j].w0 == 0xB900031Du && list_[j].w1 == 0x00504240u;
            shaded |= list_[j].w0 == 0xFCFFFFFFu && list_[j].w1 == 0xFFFE793Cu;
        }
        EXPECT_TRUE(blended);
        EXPECT_TRUE(shaded);
        for (size_t j = i + 1; list_[j].w0 >> 24 == 0xBF; j++)
            triangles++;
    }
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(triangles, 4);
    memcpy(tazzoVertices, kept, sizeof kept);
}

// The wheel's queue on a frame at slot 0 with an empty name: first every
// slot's black shadow at half the alpha (the current one 48 x 40 at
// (x - 11, y), the others 24 x 20 at (x - 4, y + 3)), then the other slots in
// grey 200 24 x 20 at (x, y), last the current one 48 x 40 at (x - 5, y - 5)
// in yellow over orange, full while the retrace count mod 20 is below 15,
// else a third. The window waiting gives alpha 255, otherwise 128. Slot i
// sits at 120 sin a, 96 cos a from the centre, a = 40958 + 1986 i + 0x7FFF.
TEST_F(NameEntry, TheWheelQueuesShadowsGreyCharactersAndABlinkingHighlight)
{
    const struct {
        uint32_t retraces;
        bool waiting;
        uint8_t alpha, highlight;
    } rows[] = {{14, true, 255, 255}, {15, true, 255, 85}, {19, true, 255, 85}, {20, true, 255, 255},
                {3, false, 128, 128},  {16, false, 128, 42}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.retraces);
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name_);
        queue_text();
        tazzoState = row.waiting ? TAZZO_WAITING : TAZZO_OPENING;
        scheduler.retraceCount = row.retraces;
        frame();
        ASSERT_EQ(textQueue.glyphCount, 33 + 32 + 1);
        const Vtx *v = textQueue.vertices[0];
        auto glyph = [v](int g) { return v + 4 * g; };
        for (int g = 0; g < 33; g++) {
            const Vtx *q = glyph(g);
            const int w = g == 0 ? 48 : 24, h = g == 0 ? 40 : 20;
            EXPECT_EQ(q[2].x - q[0].x, w) << g;
            EXPECT_EQ(q[2].y - q[0].y, h) << g;
            EXPECT_EQ(q[0].colour[0] | q[0].colour[1] | q[0].colour[2], 0) << g;
            EXPECT_EQ(q[0].colour[3], row.alpha / 2) << g;
        }
        for (int i = 1; i < 33; i++) {
            const Vtx *grey = glyph(32 + i), *shadow = glyph(i);
            EXPECT_EQ(grey[2].x - grey[0].x, 24) << i;
            EXPECT_EQ(grey[2].y - grey[0].y, 20) << i;
            EXPECT_EQ(grey[0].x - shadow[0].x, 4) << i;
            EXPECT_EQ(shadow[0].y - grey[0].y, 3) << i;
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(grey[k].colour[0], 200) << i;
                EXPECT_EQ(grey[k].colour[2], 200) << i;
                EXPECT_EQ(grey[k].colour[3], row.alpha) << i;
            }
        }
        const Vtx *top = glyph(65), *shadow = glyph(0);
        EXPECT_EQ(top[0].x - shadow[0].x, 6);
        EXPECT_EQ(shadow[0].y - top[0].y, 5);
        EXPECT_EQ(top[2].x - top[0].x, 48);
        EXPECT_EQ(top[2].y - top[0].y, 40);
        const uint8_t upper[4] = {255, 255, 0, row.highlight}, lower[4] = {255, 120, 0, row.highlight};
        for (int k = 0; k < 4; k++) {
            const uint8_t *want = k < 2 ? upper : lower;
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(top[k].colour[c], want[c]) << k << " " << c;
        }
        // Slots 1 and 17 apart by 120 (sin a1 - sin a17), 96 (cos a1 - cos a17).
        EXPECT_NEAR(glyph(33)[0].x - glyph(49)[0].x, 191.88, 1.5);
        EXPECT_NEAR(glyph(33)[0].y - glyph(49)[0].y, 114.97, 1.5);
        drawtext_reset();
    }
}

// A chosen character: the box grows to room for one more (3/5 of the glyph
// size x 39324 / 65536, 18.001, a character, centred on 160) and the character flies from its
// wheel place at 48 x 40 to the box's new last place at the glyph size;
// deleting shrinks the box again (room for one at least).
TEST_F(NameEntry, AChoiceGrowsTheBoxAndAimsTheCharacterAtItsEnd)
{
    const struct {
        const char *typed;
        float width;   // the box's target width after A
        float targetX; // 160 - width / 2 + 18 x length
        float deleted; // the width after one B
        float x1;      // x after the first frame of flight
        int frames;    // frames of flight until both x and y are within 0.15
    } rows[] = {{"", 18, 151, 18, 216.38f, 29}, {"A", 36, 160, 18, 218.18f, 28}, {"ABCD", 90, 187, 72, 223.58f, 26}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name_);
        for (const char *c = row.typed; *c; c++)
            type_slot(*c - 'A');
        nameEntryWheel.angle = nameEntryWheel.targetAngle = name_wheel_angle(7);
        frame(kA);
        ASSERT_EQ(nameEntryWheel.flying, 1);
        EXPECT_NEAR(nameEntryWheel.boxTargetWidth, row.width, 0.01);
        EXPECT_NEAR(nameEntryWheel.flyTarget[0], row.targetX, 0.01);
        EXPECT_FLOAT_EQ(nameEntryWheel.flyTarget[2], 30.0f);
        EXPECT_FLOAT_EQ(nameEntryWheel.flyTarget[3], 30.0f);
        // In flight the wheel leaves the character out (32 shadows, 32 grey,
        // no highlight) and queues it as a black shadow beside it and in the
        // highlight colours at its place, at its current size.
        queue_text();
        frame();
        const int typed = static_cast<int>(strlen(row.typed));
        ASSERT_EQ(textQueue.glyphCount, 32 + 32 + 2 + typed);
        const Vtx *shadow = textQueue.vertices[0] + 4 * 64, *flying = textQueue.vertices[0] + 4 * 65;
        const float *at = nameEntryWheel.flyCurrent;
        // From the current slot's place (x - 5, y - 5) = (232.72, 172.99),
        // 48 x 40, one fifth of the way to the target (y 150, 30 x 30).
        EXPECT_NEAR(at[0], row.x1, 0.3);
        EXPECT_NEAR(at[1], 168.39f, 0.3);
        EXPECT_NEAR(at[2], 44.4f, 0.01);
        EXPECT_NEAR(at[3], 38.0f, 0.01);
        EXPECT_EQ(flying[0].x, static_cast<int>(at[0]));
        EXPECT_EQ(flying[0].y, static_cast<int>(at[1]));
        EXPECT_EQ(flying[2].x - flying[0].x, static_cast<int>(at[2]));
        EXPECT_EQ(flying[2].y - flying[0].y, static_cast<int>(at[3]));
        EXPECT_LE(std::abs(shadow[0].x - flying[0].x), 4);
        EXPECT_LE(std::abs(shadow[0].y - flying[0].y), 4);
        const uint8_t black[4] = {0, 0, 0, 127}, upper[4] = {255, 255, 0, 255}, lower[4] = {255, 120, 0, 255};
        for (int k = 0; k < 4; k++) {
            for (int c = 0; c < 4; c++) {
                EXPECT_EQ(shadow[k].colour[c], black[c]) << k << " " << c;
                EXPECT_EQ(flying[k].colour[c], (k < 2 ? upper : lower)[c]) << k << " " << c;
            }
        }
        drawtext_reset();
        int frames = 1;
        for (; frames < 100 && nameEntryWheel.flying; frames++)
            frame();
        EXPECT_EQ(frames, row.frames);
        frame(kB);
        EXPECT_NEAR(nameEntryWheel.boxTargetWidth, row.deleted, 0.01);
    }
}

} // namespace
