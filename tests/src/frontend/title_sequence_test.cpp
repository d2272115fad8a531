// The title sequence frame by frame: its two sounds by variant and their end
// with the sequence, and the logo's tiles, places and fading alphas.
#include "src/frontend/title_sequence.h"

#include "port/host/pool.h"
#include "port/sdk/gu.h"
#include "src/controller.h"
#include "src/frontend/front_models.h"
#include "src/frontend/frontend.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/boot.h"
#include "src/master_switch.h"
#include "src/sound_player.h"
#include "support/rom_image_fixture.h"
#include "support/instant_scheduler.h"
#include "support/sound_rig.h"
#include "support/synthetic_rom.h"
#include "tests/port/host/thread_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

class TitleSequenceFrames : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        master_switch_reset();
        frontend_reset();
        controller_reset();
        // The front-end blocks and the logos from the synthetic image.
        reset_rom_and_pool();
        rom_install_image(synthetic_rom_copy(), kRomImageSize);
        osCreateMesgQueue(&gfxTaskDoneQ, doneMessages_, 16);
        spawn(13, instant_scheduler());
        run_until_idle();
        rig_.start();
    }
    void TearDown() override
    {
        rig_.stop();
        rom_reset();
        load_reset();
        ThreadTest::TearDown();
    }

    // Sets the variant up and runs its frames first..last (the mode's frame
    // count), after each calling check(frame).
    template <typename Check>
    void run(int variant, uint32_t first, uint32_t last, Check check)
    {
        drive_with_dma([&] {
            title_sequence_init(variant);
            init_controller();
            for (uint32_t f = first; f <= last; f++) {
                modeFrameCount = f;
                title_sequence_frame();
                wait_gfx_task(1234);
                check(f);
            }
        });
    }

    // The commands of the list the last frame built.
    static std::vector<GfxCommand> last_list()
    {
        const GfxCommand *list = gfxFrames[frameParity].list;
        return std::vector<GfxCommand>(list, list + gfxFrameCommands[frameParity]);
    }

    OSMesg doneMessages_[16];
    SoundRig rig_;
};

// Variant 1 sounds 186 at frame 20 and 187 at 75, variant 2 189 and 184; the
// end at frame 250 stops both.
TEST_F(TitleSequenceFrames, EachVariantSoundsAtTwentyAndSeventyFiveAndItsEndStopsThem)
{
    const struct {
        int variant;
        uint64_t mode;
        int first, second;
    } rows[] = {{1, 0x10, 186, 187}, {2, 0x20, 189, 184}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.variant);
        game_mode = row.mode;
        loop_done = 0;
        std::vector<int> firsts, seconds;
        run(row.variant, 0, 250, [&](uint32_t f) {
            if (f == 19 || f == 20 || f == 74 || f == 75) {
                firsts.push_back(rig_.playing(row.first));
                seconds.push_back(rig_.playing(row.second));
            }
        });
        EXPECT_EQ(firsts, (std::vector<int>{0, 1, 1, 1}));
        EXPECT_EQ(seconds, (std::vector<int>{0, 0, 0, 1}));
        rig_.run_until(sound_player_time() + 100000);
        EXPECT_EQ(rig_.busy(), 0);
    }
}

// Variant 1 from frame 81: eight 32 x 32 tiles of the first picture from
// (26, 42) in primitive colour (40, 0, 255) with alpha min(255, 6 f - 480),
// then the 40 x 24 second picture at (256, 20) in (255, 0, 40) with alpha
// min(255, 4 f - 320). Texture rectangles in 10.2 units.
TEST_F(TitleSequenceFrames, TheLogoFadesInAsEightTilesAndASecondPicture)
{
    const struct {
        uint32_t frame;
        bool logo;
        uint32_t first, second;  // the alphas
    } rows[] = {{80, false, 0, 0}, {81, true, 6, 4}, {100, true, 120, 80}, {122, true, 252, 168},
                {123, true, 255, 172}, {200, true, 255, 255}};
    game_mode = 0x10;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.frame);
        std::vector<GfxCommand> list;
        run(1, row.frame, row.frame, [&](uint32_t) { list = last_list(); });
        std::vector<uint32_t> primitives;
        std::vector<GfxCommand> rectangles, tiles;
        std::vector<uint32_t> images;  // format, size and line width - 1
        for (const GfxCommand &c : list) {
            if (c.w0 == 0xFA000000)
                primitives.push_back(static_cast<uint32_t>(c.w1));
            if (c.w0 >> 24 == 0xE4)
                rectangles.push_back(c);
            if (c.w0 >> 24 == 0xF4)
                tiles.push_back(c);
            if (c.w0 >> 24 == 0xFD)
                images.push_back(c.w0 & 0xFFFFFF);
        }
        if (!row.logo) {
            EXPECT_TRUE(rectangles.empty());
            continue;
        }
        const std::vector<uint32_t> want = {40u << 24 | 255u << 8 | row.first, 255u << 24 | 40u << 8 | row.second};
        EXPECT_EQ(primitives, want);
        ASSERT_EQ(rectangles.size(), 9u);
        ASSERT_EQ(tiles.size(), 9u);
        for (uint32_t i = 0; i < 9; i++) {
            const uint32_t x = i < 8 ? 26 + 32 * i : 256, y = i < 8 ? 42 : 20;
            const uint32_t w = i < 8 ? 32 : 40, h = i < 8 ? 32 : 24;
            const uint32_t s0 = i < 8 ? 32 * i : 0;
            EXPECT_EQ(rectangles[i].w0, 0xE4000000u | (x + w) * 4 << 12 | (y + h) * 4) << i;
            EXPECT_EQ(rectangles[i].w1, x * 4 << 12 | y * 4) << i;
            EXPECT_EQ(tiles[i].w0, 0xF4000000u | s0 * 4 << 12) << i;
            EXPECT_EQ(tiles[i].w1, 0x07000000u | (s0 + w - 1) * 4 << 12 | (h - 1) * 4) << i;
            // IA 8-bit, 256 texels a line; IA 16-bit, 40.
            EXPECT_EQ(images[i], i < 8 ? (3u << 21 | 1u << 19 | 255u) : (3u << 21 | 2u << 19 | 39u)) << i;
        }
    }
}

// The camera flies in from 8000 at frame 20 by 7600 / 60 a frame and stays
// at its frame-79 distance (400 + 7600 / 60) from frame 80; the spin turns
// by 3 degrees a frame from 0 (variant 1) or 90 (variant 2) about y, and this
// parity's spin matrix holds it.
TEST_F(TitleSequenceFrames, TheModelFliesInThenSpinsByThreeDegreesAFrame)
{
    const struct {
        int variant;
        uint32_t frame;
        float distance;
        float angle;  // after the frame
    } rows[] = {
        {1, 20, 8000.0f, 3.0f},   {1, 21, 7873.33f, 6.0f},  {1, 79, 526.67f, 180.0f},
        {1, 80, 526.67f, 183.0f}, {1, 81, 526.67f, 186.0f}, {2, 20, 8000.0f, 93.0f},
    };
    game_mode = 0x10;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.frame);
        game_mode = row.variant == 1 ? 0x10 : 0x20;
        float distance = -1, angle = -1, m00 = 2, m02 = 2;
        run(row.variant, 20, row.frame, [&](uint32_t f) {
            if (f != row.frame)
                return;
            distance = title_sequence().distance;
            angle = title_sequence().spinAngle;
            float mf[4][4];
            guMtxL2F(mf, &frontModels.block.spin[frameParity & 1]);
            m00 = mf[0][0];
            m02 = mf[0][2];
        });
        EXPECT_NEAR(distance, row.distance, 0.01);
        EXPECT_NEAR(angle, row.angle, 0.001);
        const double r = row.angle * M_PI / 180.0;
        EXPECT_NEAR(m00, std::cos(r), 0.001);
        EXPECT_NEAR(m02, -std::sin(r), 0.001);
    }
}

// The background fills the screen with grey min(185, trunc(9.25 f)) as a
// 5-5-5-1 pixel with its alpha bit set (variant 1), black for variant 2, over
// the whole screen; before it only the depth buffer's clear fills.
TEST_F(TitleSequenceFrames, TheBackgroundBrightensToGreyOneEightyFiveInTheFirstVariant)
{
    const struct {
        int variant;
        uint32_t frame;
        uint32_t level;  // 8-bit grey
    } rows[] = {{1, 0, 0}, {1, 10, 92}, {1, 19, 175}, {1, 20, 185}, {1, 140, 185}, {2, 10, 0}, {2, 140, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.variant << " " << row.frame);
        game_mode = row.variant == 1 ? 0x10 : 0x20;
        loop_done = 0;
        std::vector<GfxCommand> list;
        run(row.variant, row.frame, row.frame, [&](uint32_t) { list = last_list(); });
        std::vector<uint32_t> fills;
        size_t background = 0;
        for (size_t i = 0; i < list.size(); i++) {
            if (list[i].w0 != 0xF7000000)
                continue;
            fills.push_back(static_cast<uint32_t>(list[i].w1));
            background = i;
        }
        const uint32_t v = row.level >> 3;
        const uint32_t pixel = v << 11 | v << 6 | v << 1 | 1;
        EXPECT_EQ(fills, (std::vector<uint32_t>{0xFFFCFFFC, pixel << 16 | pixel}));
        // The whole screen, (0, 0) to (319, 239).
        ASSERT_LT(background + 1, list.size());
        EXPECT_EQ(list[background + 1].w0, 0xF64FC3BCu);
        EXPECT_EQ(list[background + 1].w1, 0u);
    }
}

// Frame 250 ends the sequence: from mode 0x10 into 0x20, from 0x20 back to
// the attract cycle, and there with the boot flag -c sound 104. Frame 249
// asks for nothing.
TEST_F(TitleSequenceFrames, FrameTwoFiftyEndsTheSequenceIntoItsNextMode)
{
    const struct {
        uint64_t mode;
        int variant;
        int32_t flag_c;
        uint32_t frame;
        uint64_t next;
        int debug_sound;
    } rows[] = {
        {0x10, 1, 0, 249, 0, 0},
        {0x10, 1, 0, 250, 0x20, 0},
        {0x10, 1, 1, 250, 0x20, 0},
        {0x20, 2, 0, 249, 0, 0},
        {0x20, 2, 0, 250, 0x400000000000000ull, 0},
        {0x20, 2, 1, 249, 0, 0},
        {0x20, 2, 1, 250, 0x400000000000000ull, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.flag_c << " " << row.frame);
        game_mode = row.mode;
        loop_done = 0;
        bootFlags.c = row.flag_c;
        int sound = -1;
        run(row.variant, row.frame, row.frame, [&](uint32_t) { sound = rig_.playing(104); });
        EXPECT_EQ(loop_done, row.next);
        EXPECT_EQ(sound, row.debug_sound);
        rig_.run_until(sound_player_time() + 100000);
    }
    bootFlags.c = 0;
    loop_done = 0;
}

// The mode's first two frames set the view: perspective 45 degrees, 4:3,
// near 40, far 8000, scale 0.25; variant 1 lifts the model by -130 and tilts
// it by 35 degrees about x, variant 2 only tilts it by -10. Frame 2 leaves
// them as they are.
TEST_F(TitleSequenceFrames, TheFirstTwoFramesSetTheViewOfTheVariant)
{
    const struct {
        int variant;
        float lift, tilt;
    } rows[] = {{1, -130.0f, 35.0f}, {2, 0.0f, -10.0f}};
    Mtx projection, tilt, translation;
    uint16_t norm = 0;
    guPerspective(&projection, &norm, 45.0f, 4.0f / 3.0f, 40.0f, 8000.0f, 0.25f);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.variant);
        game_mode = row.variant == 1 ? 0x10 : 0x20;
        loop_done = 0;
        guRotate(&tilt, row.tilt, 1.0f, 0.0f, 0.0f);
        guTranslate(&translation, 0.0f, row.lift, 0.0f);
        // Variant 1 draws the second front-end block, variant 2 the third.
        frontModels.block.block = -1;
        run(row.variant, 0, 0, [&](uint32_t) { EXPECT_EQ(frontModels.block.block, row.variant); });
        for (uint32_t last : {0u, 1u}) {
            SCOPED_TRACE(last);
            run(row.variant, last, last, [&](uint32_t) {
                EXPECT_EQ(memcmp(gfx_frame_at(&gfxFrames[frameParity & 1], GFX_FRAME_PROJECTION), &projection,
                                 sizeof projection), 0);
                EXPECT_EQ(frontModels.block.perspNorm, norm);
                EXPECT_EQ(memcmp(&frontModels.block.tilt, &tilt, sizeof tilt), 0);
                EXPECT_EQ(memcmp(&frontModels.block.translation, &translation, sizeof translation), 0);
            });
        }
        run(row.variant, 2, 2, [&](uint32_t) {
            memset(&frontModels.block.tilt, 0x5A, sizeof tilt);
        });
        run(row.variant, 2, 2, [&](uint32_t) {
            Mtx marked;
            memset(&marked, 0x5A, sizeof marked);
            EXPECT_EQ(memcmp(&frontModels.block.tilt, &marked, sizeof marked), 0);
        });
    }
}

// From frame 221 a black rectangle covers the screen with alpha
// (255 f - 56100) / 30 mod 256: 8 at 221, 127 at 235, 255 at 250; none
// before. Variant 2 has no logo, so the rectangle's colour is the only
// primitive colour.
TEST_F(TitleSequenceFrames, TheFadeToBlackRisesOverTheLastThirtyFrames)
{
    const struct {
        uint32_t frame;
        std::vector<uint32_t> primitives;
    } rows[] = {{220, {}}, {221, {8}}, {235, {127}}, {249, {246}}, {250, {255}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.frame);
        game_mode = 0x20;
        loop_done = 0;
        std::vector<GfxCommand> list;
        run(2, row.frame, row.frame, [&](uint32_t) { list = last_list(); });
        std::vector<uint32_t> primitives;
        for (const GfxCommand &c : list)
            if (c.w0 == 0xFA000000)
                primitives.push_back(static_cast<uint32_t>(c.w1));
        EXPECT_EQ(primitives, row.primitives);
    }
    loop_done = 0;
}

} // namespace
