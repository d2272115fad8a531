// The success and failure stages' timing, the attract pop-ups and the mode
// pictures' states.
#include "src/outcome.h"

#include "src/buildings.h"
#include "src/fades.h"
#include "src/models.h"
#include "src/frontend/pfs_handler.h"
#include "src/sequences.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/recording.h"
#include "src/sched.h"
#include "src/tazzo.h"
#include "src/vtx.h"

#include "port/host/pack_layout.h"
#include "support/music_rig.h"
#include "support/rom_image_fixture.h"
#include "support/seq_image.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // -1: never. Level 50 leaves as soon as its failure window allows (the
    // pop-up system idle), with no sound 50 and no wait.
    const struct {
        int32_t level;
        int32_t windowUntil;  // a window waits for a choice before this retrace
        int32_t firstQuad, black, next;
        int sound50;
    } rows[] = {
        {3, 0, 180, 270, 316, 1},
        {49, 0, -1, -1, -1, 1},  // the credits go on: sounds only
        {50, 0, -1, -1, 0, 0},
        {50, 60, -1, -1, 60, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        levelLost = 1;
        int32_t first = -1, black = -1, next = -1;
        SoundRig rig;
        rig.start();
        for (int32_t r = 0; r < 400; r++) {
            scheduler.retraceCount = 1000 + static_cast<uint32_t>(r);
            tazzoState = r < row.windowUntil ? TAZZO_WAITING : TAZZO_OFF;
            GfxCommand *p = gfxFrames[0].list;
            GfxCommand *end = handle_level_failure(p, &gfxFrames[0]);
            if (end != p && first < 0)
                first = r;
            if (end != p && screenOverlayVertices[0].colour[3] == 255 && black < 0)
                black = r;
            if (areWeFading() && next < 0)
                next = r;
        }
        EXPECT_EQ(first, row.firstQuad) << row.level;
        EXPECT_EQ(black, row.black) << row.level;
        EXPECT_EQ(next, row.next) << row.level;
        EXPECT_EQ(rig.playing(50), row.sound50) << row.level;
        rig.stop();
    }
}

TEST_F(Outcome, SuccessFadesAfterItsWaitOrTheLevelTune)
{
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    // Won at retrace 1000; the success window closes at 1100.
    const struct {
        const char *what;
        int32_t level;
        int32_t kind;
        uint8_t state;  // the player's state for the level (1-5: done before)
        bool music;     // a tune plays when the level is won
        uint32_t fade;  // retraces after the win
        uint32_t window;
        uint8_t counted;  // buildings recounted: only targets on kinds 0x20 and 0x80
    } rows[] = {
        {"done, kind 1: 80 after the window closed", 3, 1, 2, true, 180, 5, 2},
        {"done, kind 1, no music: when the window closes", 3, 1, 2, false, 100, 5, 2},
        {"level 40 for the first time: its tune pushed, 30 after", 40, 0, 0, true, 130, 30, 2},
        {"done, kind 0x20: 480 after the level tune started", 3, 0x20, 2, false, 481, 5, 1},
        {"done, kind 0x80: 480 after the level tune started", 3, 0x80, 2, false, 481, 5, 1},
        {"level 50 for the first time: tune 37 pushed, window 35, 30 after", 50, 0, 0, true, 130, 35, 2},
    };
    // Two counted buildings, one of them a target.
    static Model model;
    model.toughness = 2;
    for (const auto &row : rows) {
        SetUp();
        MusicRig rig;
        rig.start_music();
        levelno = row.level;
        levelKind = row.kind;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + row.level] = row.state;
        if (row.music)
            play_tune(0);
        buildings_reset();
        for (int i = 0; i < 2; i++) {
            BuildingState &b = *buildingsEnd++;
            b = BuildingState{};
            b.model = &model;
            b.damage[0] = static_cast<uint8_t>(i);
        }
        levelWon = 1;
        uint32_t fade = 0;
        for (uint32_t r = 0; r < 600 && !fade; r++) {
            scheduler.retraceCount = 1000 + r;
            if (r == 100) {
                tazzoState = TAZZO_CLOSING;
                currentTazzoWindow = static_cast<int16_t>(outcome.successWindow);
            }
            handle_level_success(gfxFrames[0].list, &gfxFrames[0]);
            if (r == 0) {
                EXPECT_EQ(get_tazzo_demand(), 0xA000u | row.window) << row.what;
                EXPECT_EQ(buildingCounters.buildingTotal, row.counted) << row.what;
            }
            if (areWeFading())
                fade = r;
            rig.frame(736);
            music_after_frame();
        }
        EXPECT_EQ(fade, row.fade) << row.what;
        levelWon = 0;
        buildings_reset();
        rig.stop_music();
    }
}

// The demo's leave permission (raised at its frame 130) is the demo's own:
// a front-end mode's overlay on its first frame clears only the closing's
// start, nor does another mode's picture set-up take it back.
TEST_F(Outcome, TheLeavePermissionIsTheDemos)
{
    const struct {
        const char *what;
        uint64_t frontEndMode;  // overlay frame 0 run in it
        uint64_t setUp;         // mode whose pictures are then set up (0 none)
        int32_t allowed;
    } rows[] = {
        {"name entry's first frame", 0x40000, 0, 1},
        {"player record written", 0x1000000, 0, 1},
        {"pak search", 0x10000000, 0, 1},
        {"name entry set up", 0x1000000, 0x40000, 1},
        {"player select set up", 0x40000, 0x10000, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        game_mode = 0x2;
        demoIndex = 3;
        for (uint32_t f = 128; f <= 131; f++) {
            modeFrameCount = f;
            time_attract_popups();
        }
        ASSERT_EQ(attract_allows_leaving(), 1);
        outcome.closingStart = 4321;
        game_mode = row.frontEndMode;
        modeFrameCount = 0;
        int32_t length = 0;
        draw_mode_overlay(gfxFrames[0].list, &gfxFrames[0], 0, &length);
        EXPECT_EQ(outcome.closingStart, 0u);
        if (row.setUp) {
            loop_done = row.setUp;
            load_mode_pictures();
            loop_done = 0;
        }
        EXPECT_EQ(attract_allows_leaving(), row.allowed);
        EXPECT_EQ(sequence_allows_leaving(), row.allowed);
    }
    outcome_reset();
}

// The pictures' rectangles: the texel times the primitive colour, whose
// alpha is the picture's; the load tile strides as the drawn tile does
// (31 texels of 2 bytes: 8 words a row; picture 1's strips of 56: 14).
TEST_F(Outcome, PicturesTakeTheirAlphaFromThePrimitiveColour)
{
    alignas(8) static uint8_t picture[280 * 155 * 2];
    const struct {
        int32_t state, alpha0, overlayAlpha;
        uint32_t prim;
    } rows[] = {{4, 100, 0, 100}, {3, 0, 90, 45}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.state);
        SetUp();
        game_mode = 0x8000;
        modeFrameCount = 9;
        modePictures.state = row.state;
        modePictures.alpha0 = row.alpha0;
        modePictures.overlayAlpha = row.overlayAlpha - 10;  // rises by 10 in this mode
        modePictures.picture[0] = modePictures.picture[1] = picture;
        modePictures.rows[0] = 155;
        modePictures.rows[1] = 62;
        modePictures.y1 = 16;
        int32_t length = 0;
        GfxCommand *start = gfxFrames[0].list;
        GfxCommand *end = draw_mode_overlay(start, &gfxFrames[0], 0, &length);
        int combines = 0, prims = 0, loads = 0;
        for (GfxCommand *c = start; c < end; c++) {
            uint32_t op = static_cast<uint32_t>(c->w0 >> 24);
            if (op == 0xFC) {
                combines++;
                EXPECT_EQ(c->w0, 0xFC119623u);
                EXPECT_EQ(c->w1, 0xFF2FFFFFu);
            }
            if (op == 0xFA) {
                prims++;
                EXPECT_EQ(c->w1 & 0xFF, row.prim);
            }
            if (op == 0xF4) {
                loads++;
                ASSERT_EQ(c[-2].w0 >> 24, 0xF5u);
                EXPECT_EQ(c[-2].w1 >> 24, 7u);
                EXPECT_EQ(c[-2].w0 >> 9 & 0x1FF, row.state == 4 ? 8u : 14u);
            }
        }
        EXPECT_EQ(combines, 1);
        EXPECT_EQ(prims, 1);
        EXPECT_EQ(loads, row.state == 4 ? 25 : 2 * 5);
    }
    outcome_reset();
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
        {2, 0x2, {180u << 16 | 45}},
        {3, 0x2, {180u << 16 | 46}},
        {4, 0x2, {180u << 16 | 47}},
        {5, 0x2, {180u << 16 | 48}},
        {6, 0x2, {180u << 16 | 49, 470u << 16 | 50}},
        {7, 0x2, {180u << 16 | 51}},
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
    modePictures.overlayAlpha = 0;
    game_mode = 0x2;
    int32_t length = 0;
    uint32_t state1 = 0, state2 = 0, state3 = 0;
    std::vector<int32_t> overlay;
    for (uint32_t f = 0; f < 200; f++) {
        modeFrameCount = f;
        draw_mode_overlay(gfxFrames[0].list, &gfxFrames[0], 0, &length);
        overlay.push_back(modePictures.overlayAlpha);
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
    // Mode 0x2 raises the overlay alpha by 10 a frame up to 255.
    EXPECT_EQ(overlay[0], 10);
    EXPECT_EQ(overlay[24], 250);
    EXPECT_EQ(overlay[25], 255);

    // State 4 in mode 0x200000: picture 0's alpha falls by 6 to 0.
    modePictures.state = 4;
    game_mode = 0x200000;
    for (const auto &step : {std::pair<int32_t, int32_t>{100, 94}, {5, 0}}) {
        modePictures.alpha0 = step.first;
        draw_mode_overlay(gfxFrames[0].list, &gfxFrames[0], 0, &length);
        EXPECT_EQ(modePictures.alpha0, step.second) << step.first;
    }
}

// What one overlay frame drew: the fill rectangle, the black quad's alpha
// (-1: none), picture rectangles, the camera's projection product.
struct OverlayDraw {
    int fill;
    int quadAlpha;
    int pictures;
    int camera;
};

OverlayDraw overlay_frame(uint32_t frame, uint32_t retrace)
{
    modeFrameCount = frame;
    scheduler.retraceCount = retrace;
    screenOverlayVertices[0].colour[3] = 0xEE;
    int32_t length = 0;
    GfxCommand *start = gfxFrames[0].list;
    GfxCommand *end = draw_mode_overlay(start, &gfxFrames[0], 0, &length);
    OverlayDraw d{0, -1, 0, 0};
    const GfxCommand *loaded = nullptr;
    for (GfxCommand *c = start; c < end; c++) {
        uint32_t op = static_cast<uint32_t>(c->w0 >> 24);
        if (op == 0xF4)
            loaded = c;
        if (op == 0xF2 && loaded) {  // the tile is sized as it was loaded
            EXPECT_EQ(c->w0 & 0xFFFFFF, loaded->w0 & 0xFFFFFF);
            EXPECT_EQ(c->w1 & 0xFFFFFF, loaded->w1 & 0xFFFFFF);
        }
        d.fill |= op == 0xF6 && c[-1].w1 == 0x00010001;
        d.pictures += op == 0xE4;
        d.camera |= c->w0 == 0x01010040 && c->w1 == seg2_address(0x140);
        if (op == 0x04)
            d.quadAlpha = screenOverlayVertices[0].colour[3];
    }
    return d;
}

TEST_F(Outcome, AttractClosingOnlyWhileTheEndSequenceRuns)
{
    // Blend start 40; the closing's clock starts at the first frame from
    // it (retrace 2000): 60 retraces later alpha 60 x 2.125 = 127, from 120
    // on the screen is filled. Without the end sequence the pictures are
    // drawn at every frame and the screen is never filled.
    const struct {
        int running;
        uint32_t frame, retrace;
        OverlayDraw want;
    } rows[] = {
        {0, 39, 1998, {0, -1, 1, 0}}, {0, 40, 2000, {0, -1, 1, 0}},   {0, 200, 2320, {0, -1, 1, 0}},
        {1, 39, 1998, {0, -1, 0, 1}}, {1, 40, 2000, {0, 0, 0, 1}},    {1, 70, 2060, {0, 127, 0, 1}},
        {1, 99, 2119, {0, 252, 0, 1}}, {1, 100, 2120, {1, -1, 0, 1}}, {1, 200, 2320, {1, -1, 0, 1}},
    };
    for (const auto &row : rows) {
        SetUp();
        sequenceState.active = static_cast<uint8_t>(row.running);
        game_mode = 0x2;
        demoPlayback.opening = 40;
        modePictures.state = 3;
        modePictures.y1 = 16;
        modePictures.overlayAlpha = 255;
        static uint8_t picture1[280 * 62 * 2];
        modePictures.picture[1] = picture1;
        modePictures.rows[1] = 62;
        // The frames before, from mode frame 0 (which clears the closing).
        for (uint32_t f = 0; f < row.frame; f++)
            overlay_frame(f, f < 40 ? 1998 : 2000 + (row.retrace - 2000) * (f - 40) / (row.frame - 40));
        OverlayDraw d = overlay_frame(row.frame, row.retrace);
        EXPECT_EQ(d.fill, row.want.fill) << row.running << " " << row.frame;
        EXPECT_EQ(d.quadAlpha, row.want.quadAlpha) << row.running << " " << row.frame;
        EXPECT_EQ(d.pictures > 0, row.want.pictures) << row.running << " " << row.frame;
        EXPECT_EQ(d.camera, row.want.camera) << row.running << " " << row.frame;
    }
    sequenceState.active = 0;
}

// The mode pictures load from their fixed ROM places: picture 0 at
// 0x487050 (156 texels wide), picture 1 at 0x489E70 (280 wide); the rows
// loaded are the unpacked bytes over two bytes a texel and the width.
class OutcomePictures : public RomImageTest {};

TEST_F(OutcomePictures, LoadFromTheirRomPlaces)
{
    const struct {
        uint32_t rom;
        int32_t width, rows;
        uint8_t seed;
    } pictures[] = {{0x487050, 156, 20, 0x11}, {0x489E70, 280, 12, 0x77}};
    std::vector<std::vector<uint8_t>> texels;
    for (const auto &p : pictures) {
        std::vector<uint8_t> t(size_t(p.width) * p.rows * 2), packed;
        for (size_t i = 0; i < t.size(); i++)
            t[i] = uint8_t(p.seed + i / 64);
        pack_gzip_member(t.data(), t.size(), "picture", 0, 9, packed);
        memcpy(image_ + p.rom, packed.data(), packed.size());
        image_[p.rom - 1] = 0xA5;  // the byte before is another segment's
        texels.push_back(t);
    }
    install_image();
    outcome_reset();
    loop_done = 0;
    drive_with_dma([] { load_mode_pictures(); });
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(modePictures.rows[k], pictures[k].rows);
        ASSERT_NE(modePictures.picture[k], nullptr);
        EXPECT_EQ(memcmp(modePictures.picture[k], texels[size_t(k)].data(), texels[size_t(k)].size()), 0);
    }
    outcome_reset();
}

// The next attract demo's set-up takes the last demo's leave permission
// back: it may be left again only from its own frame 130.
TEST_F(OutcomePictures, AnAttractDemosSetUpTakesTheLeavePermissionBack)
{
    for (uint32_t rom : {0x487050u, 0x489E70u}) {
        std::vector<uint8_t> texels(size_t(280) * 2 * 4, 0x5A), packed;
        pack_gzip_member(texels.data(), texels.size(), "picture", 0, 9, packed);
        memcpy(image_ + rom, packed.data(), packed.size());
    }
    install_image();
    outcome_reset();
    game_mode = 0x2;
    demoIndex = 2;
    modeFrameCount = 130;
    time_attract_popups();
    ASSERT_EQ(attract_allows_leaving(), 1);
    loop_done = 0x2;
    drive_with_dma([] { load_mode_pictures(); });
    loop_done = 0;
    EXPECT_EQ(attract_allows_leaving(), 0);
    EXPECT_EQ(modePictures.state, 0);
    modeFrameCount = 129;
    time_attract_popups();
    EXPECT_EQ(attract_allows_leaving(), 0);
    modeFrameCount = 130;
    time_attract_popups();
    EXPECT_EQ(attract_allows_leaving(), 1);
    outcome_reset();
    tazzo_reset();
}

} // namespace

namespace {

// The states the mode pictures start in by the mode requested, and the
// overlay alpha falling by 10 a frame to 0 in the falling modes.
TEST_F(Outcome, ModePicturesStartByModeAndTheOverlayFalls)
{
    const struct {
        uint64_t mode;
        int32_t state, alpha0, x0;
    } rows[] = {{0x40000, 4, 0, 42}, {0x10000, 3, 0, 13}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        modePictures.state = 9;
        modePictures.alpha0 = 77;
        modePictures.x0 = 13;
        loop_done = row.mode;
        load_mode_pictures();
        EXPECT_EQ(modePictures.state, row.state);
        EXPECT_EQ(modePictures.alpha0, row.alpha0);
        EXPECT_EQ(modePictures.x0, row.x0);
    }
    loop_done = 0;

    const struct {
        uint64_t mode;
        int32_t from, to;
    } steps[] = {{0x20000, 255, 245}, {0x1000000, 25, 15}, {0x100000000000000, 5, 0}, {0x4, 100, 100}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.mode);
        game_mode = step.mode;
        modeFrameCount = 5;
        modePictures.state = 3;
        modePictures.overlayAlpha = step.from;
        int32_t length = 0;
        draw_mode_overlay(gfxFrames[0].list, &gfxFrames[0], 0, &length);
        EXPECT_EQ(modePictures.overlayAlpha, step.to);
    }
    game_mode = 0x4;
}

} // namespace

namespace {

// The failure's fade quad: render mode 0x504340, geometry 0x204, then
// triangles (0, 1, 2) and (0, 2, 3).
TEST_F(Outcome, TheFailureQuadsRenderStateAndTriangles)
{
    levelno = 3;
    levelLost = 1;
    GfxCommand *end = nullptr;
    for (uint32_t r = 0; r <= 200; r++) {
        scheduler.retraceCount = 1000 + r;
        end = handle_level_failure(gfxFrames[0].list, &gfxFrames[0]);
    }
    const GfxCommand *list = gfxFrames[0].list;
    ASSERT_GE(end - list, 2);
    const GfxCommand *geometry =
        std::find_if(list, static_cast<const GfxCommand *>(end), [](const GfxCommand &c) { return c.w0 == 0xB7000000u; });
    ASSERT_NE(geometry, end);
    EXPECT_EQ(geometry->w1, 0x204u);
    const GfxCommand *render =
        std::find_if(list, static_cast<const GfxCommand *>(end), [](const GfxCommand &c) { return c.w0 == 0xB900031Du; });
    ASSERT_NE(render, end);
    EXPECT_EQ(render->w1, 0x504340u);
    EXPECT_EQ(end[-2].w0, 0xBF000000u);
    EXPECT_EQ(end[-2].w1, 0x0A14u);
    EXPECT_EQ(end[-1].w0, 0xBF000000u);
    EXPECT_EQ(end[-1].w1, 0x141Eu);
    levelLost = 0;
}

} // namespace
