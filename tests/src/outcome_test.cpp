// The failure stage's timing, the attract pop-ups and the mode pictures'
// states.
#include "src/outcome.h"

#include "src/fades.h"
#include "src/game_seams.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/tazzo.h"

#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Outcome : public ::testing::Test {
protected:
    void SetUp() override
    {
        outcome_reset();
        master_switch_reset();
        fade_reset();
        tazzo_reset();
        scheduler.retraceCount = 1000;
        game_mode = 0x4;
    }
};

TEST_F(Outcome, FailureFadesToBlackThenAsksForTheNextMode)
{
    const struct {
        int32_t level;
        uint32_t firstQuad, black, next;
    } rows[] = {
        {3, 180, 270, 316},
        {49, 0, 0, 0},  // the credits go on: sounds only
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        levelLost = 1;
        uint32_t first = 0, black = 0, next = 0;
        SoundRig rig;
        rig.start();
        for (uint32_t r = 0; r < 400; r++) {
            scheduler.retraceCount = 1000 + r;
            GfxCommand *p = gfxFrames[0].list;
            GfxCommand *end = handle_level_failure(p, &gfxFrames[0]);
            if (end != p && !first)
                first = r;
            if (end != p && screenOverlayVertices[0].colour[3] == 255 && !black)
                black = r;
            if (areWeFading() && !next)
                next = r;
        }
        EXPECT_EQ(first, row.firstQuad) << row.level;
        EXPECT_EQ(black, row.black) << row.level;
        EXPECT_EQ(next, row.next) << row.level;
        EXPECT_EQ(rig.playing(50), 1) << row.level;
        rig.stop();
    }
}

TEST_F(Outcome, AttractPopupsFollowTheirTable)
{
    const struct {
        int32_t demo;
        uint64_t mode;
        std::vector<uint32_t> demands;  // frame << 16 | window
    } rows[] = {
        {0, 0x2, {150u << 16 | 62, 400u << 16 | 37, 700u << 16 | 38}},
        {0, 0x100000000000ull, {100u << 16 | 39, 300u << 16 | 40, 500u << 16 | 41, 700u << 16 | 42}},
        {1, 0x2, {180u << 16 | 43, 470u << 16 | 44}},
        {6, 0x2, {180u << 16 | 49, 470u << 16 | 50}},
        {8, 0x2, {180u << 16 | 52}},
    };
    for (const auto &row : rows) {
        SetUp();
        demoIndex = row.demo;
        game_mode = row.mode;
        std::vector<uint32_t> seen;
        for (uint32_t f = 0; f < 800; f++) {
            modeFrameCount = f;
            tazzo_reset();
            time_attract_popups();
            if (get_tazzo_demand())
                seen.push_back(f << 16 | (get_tazzo_demand() & 0xFF));
            EXPECT_EQ(attract_allows_leaving(), f >= 130) << f;
        }
        EXPECT_EQ(seen, row.demands) << row.demo;
    }
}

TEST_F(Outcome, ModePicturesStates)
{
    modePictures.state = 0;
    modePictures.alpha0 = 255;
    modePictures.y1 = 165;
    game_mode = 0x2;
    int32_t length = 0;
    uint32_t state1 = 0, state2 = 0, state3 = 0;
    for (uint32_t f = 0; f < 200; f++) {
        modeFrameCount = f;
        draw_mode_overlay(gfxFrames[0].list, &gfxFrames[0], 0, &length);
        if (modePictures.state == 1 && !state1)
            state1 = f;
        if (modePictures.state == 2 && !state2)
            state2 = f;
        if (modePictures.state == 3 && !state3)
            state3 = f;
    }
    // 60: state 1; alpha 255 falls by 8 to 0 in 32 frames; y 165 by 10 to 16 in 15.
    EXPECT_EQ(state1, 60u);
    EXPECT_EQ(state2, 92u);
    EXPECT_EQ(state3, 107u);
    EXPECT_EQ(modePictures.y1, 16);
}

} // namespace
