// The level frame on a main thread of its own with a stand-in scheduler: the
// world steps of a paused and an unpaused frame, the side tasks, the pause,
// the zoom and the view switch, the score notices and the top-level list.
#include "src/sprites.h"
#include "src/textures.h"
#include "src/bonus_items.h"
#include "src/target_markers.h"
#include "src/explosives.h"
#include "src/pickups.h"
#include "src/projectiles.h"
#include "src/tracks.h"
#include "src/level_effects.h"
#include "src/radar.h"
#include "src/carrier.h"
#include "src/object254.h"
#include "src/setpiece.h"
#include "src/digger7.h"
#include "src/digger11.h"
#include "src/gun_vehicle.h"
#include "src/charging_walkers.h"
#include "src/thrust_walker.h"
#include "src/wrecker.h"
#include "src/beacons.h"
#include "src/ghostdigger.h"
#include "src/collectables.h"
#include "src/tokens.h"
#include "src/buildings.h"
#include "src/level_frame.h"
#include "src/building_draw.h"
#include "src/collision.h"
#include "src/hints.h"
#include "src/recording.h"
#include "src/ground.h"
#include "src/placeholder_data.h"

#include "port/host/port_regions.h"
#include "port/host/window.h"
#include "src/blur.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/debris.h"
#include "src/draw_passes.h"
#include "src/drawtext.h"
#include "src/effects.h"
#include "src/engine_sound.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/gfx_task.h"
#include "src/level_draw.h"
#include "src/level_features.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/music.h"
#include "src/objectives.h"
#include "src/outcome.h"
#include "src/particles.h"
#include "src/plain_diggers.h"
#include "src/tazzo.h"
#include "src/texture_anims.h"
#include "src/stats_perm.h"
#include "src/texture_lists.h"
#include "src/vehicles.h"
#include "src/utils2.h"
#include "support/cached_glyphs.h"
#include "support/instant_scheduler.h"
#include "support/music_rig.h"
#include "support/sound_rig.h"
#include "support/seq_image.h"
#include "support/scoped_env.h"
#include "tests/port/host/thread_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

alignas(16) GfxCommand layerBuffers[2][LEVEL_LAYERS][4];

class LevelFrame : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        master_switch_reset();
        frontend_reset();
        level_frame_reset();
        level_table_reset();
        controller_reset();
        fade_reset();
        sky_reset();
        utils2_reset();
        tazzo_reset();
        drawtext_reset();
        gfx_task_reset();
        models_reset();
        reset_animation_lists();
        objectives_reset();
        beacons_reset();
        reset_effect_caches();
        reset_debris();
        particles_reset();
        plain_diggers_reset();
        vehicles_reset();
        blur_reset();
        music_reset();
        reset_shadow_records();
        engine_sound_reset();
        textures_reset(); // no texture directory or transfers left by another test
        sprites.next = SPRITE_SLOTS; // and no pictures loaded (no ROM here)
        // The level features and vehicles another test may leave live.
        buildings_reset();
        reset_building_effects(); // no dust or falling parts left by another test
        bonus_items_reset();
        reset_target_markers();
        explosives_reset();
        pickups_reset();
        reset_projectiles();
        reset_track_marks();
        reset_shock_rings();
        radar_reset();
        carrier_reset();
        object254_reset();
        setpiece_reset();
        digger7_reset();
        digger11_reset();
        gun_vehicle_reset();
        charging_walkers_reset();
        thrust_walker_reset();
        wrecker_reset();
        chaseCamera = ChaseCamera{};
        level_world_reset();
        enterRequest = 0;
        hints = HintState{}; // no panel left open with another test's pictures
        for (int p = 0; p < 2; p++) {
            for (int l = 0; l < LEVEL_LAYERS; l++)
                levelLayerLists[p][l] = layerBuffers[p][l];
        }
        osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
        spawn(13, instant_scheduler());
        run_until_idle();
        on_main([] { init_controller(); });
        game_mode = 0x4;
        levelno = 15;
        levelKind = 1;
        // No SI read: the frames take padData as the cases set it.
        pakBusy = 1;
    }

    void TearDown() override
    {
        pakBusy = 0;
        level_world_reset();
        for (auto &parity : levelLayerLists) {
            for (auto &list : parity)
                list = nullptr;
        }
        ThreadTest::TearDown();
    }

    void on_main(std::function<void()> body)
    {
        spawn(10, std::move(body));
        run_until_idle();
    }

    // Frames as the master switch runs them (counters advanced after each),
    // on one main thread: before(k) runs ahead of frame k, after(k) behind it.
    void frames(int count, std::function<void(int)> before = nullptr, std::function<void(int)> after = nullptr)
    {
        on_main([count, before, after] {
            for (int k = 0; k < count; k++) {
                if (before)
                    before(k);
                master_switch_frame();
                if (after)
                    after(k);
            }
        });
    }
    void frame() { frames(1); }
};

// A kind-1 level in mode 0x4 with no carrier, set piece or object 254: the
// level's event byte and the collapse shaking (at the building draw) go
// every frame, paused or not.
TEST_F(LevelFrame, AFramesWorldStepsRunOnlyUnpaused)
{
    for (int paused_case = 0; paused_case < 2; paused_case++) {
        SCOPED_TRACE(paused_case ? "paused" : "unpaused");
        SetUp();
        modeFrameCount = 6;
        levelFrameCount = 6;
        paused = static_cast<uint8_t>(paused_case);
        // Totals not reached: no award sound in the trace.
        beaconCount = 1;
        buildingCounters.bonusItemTotal = 1;
        buildingCounters.buildingTotal = 1;
        // The level's event byte goes every frame; the collapse-shaking
        // flag with the building draw, which a pause does not stop.
        collision.eventByte = 9;
        buildingEffects.collapseShaking = 1;
        frame();
        EXPECT_EQ(collision.eventByte, 0);
        EXPECT_EQ(buildingEffects.collapseShaking, 0);
        TearDown();
    }
}

TEST_F(LevelFrame, SideTasksStartOnTheSecondFrameAndTheCellTestOnTheFirstEvenFrameFromSix)
{
    // Each level-cell test takes one from the culling's delay count; the
    // driver's silhouette goes to slot 1 under tag 1567.
    std::vector<std::string> seen;
    reset_shadow_records();
    add_vehicle_shadow(0, 40.0f, 15, 15);
    reset_visible_cells(100);
    frames(
        10,
        [](int) {
            for (SchedTask &task : gfxTasks[1])
                task.msg = 0;
        },
        [&seen](int k) {
            std::string side = "-";
            if (levelDraw.delay != 100 - (k >= 6) - (k >= 8))
                side = "?";
            for (const SchedTask &task : gfxTasks[1]) {
                if (task.msg == static_cast<OSMesg>(1567 | 1 << 16))
                    side = "shadow";
            }
            if (side == "-" && levelDraw.delay < 100 && (k == 6 || k == 8))
                side = "cell";
            seen.push_back(side);
        });
    reset_shadow_records();
    const std::vector<std::string> expected = {"-", "shadow", "-", "shadow", "-", "shadow",
                                               "cell", "shadow", "cell", "shadow"};
    EXPECT_EQ(seen, expected);
}

TEST_F(LevelFrame, APauseFromTheFirstFrameRestartsTheLevelCountWhenLifted)
{
    pauseRequest = 1;
    frame();  // frame 0 pauses: the parity before its flip is 0
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(pausedParity, 0);
    frames(2);
    unpauseRequest = 1;
    frame();  // frame 3 flips to parity 0: the same as at the pause, still paused
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(levelFrameCount, 4u);
    frame();  // frame 4 flips to parity 1: lifted, and the level's count restarts
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(levelFrameCount, 1u) << "0 at the frame's end, then the switch's count";
    EXPECT_EQ(bHoldOffLatch, 1u) << "a held B is ignored after the unpause";
    EXPECT_EQ(drawParity, frameParity);
}

TEST_F(LevelFrame, PauseFreezesTheDrawParity)
{
    frames(2);
    pauseRequest = 1;
    frame();  // frame 2 starts on parity 0
    EXPECT_EQ(pausedParity, 0);
    EXPECT_EQ(drawParity, 0);
    frame();
    EXPECT_EQ(drawParity, 0) << "while paused the frozen parity is drawn";
    EXPECT_EQ(frameParity, 0);
}

struct ZoomCase {
    const char *what;
    uint16_t buttons;
    float start;
    std::vector<float> zooms;  // after each frame
};

TEST_F(LevelFrame, ZoomMovesInStepsAndEndsExactlyOnItsLimits)
{
    const ZoomCase cases[] = {
        {"C-up from 1.3", 0x8, 1.3f,
         {1.25f, 1.2000000476837158f, 1.1500000953674316f, 1.1000001430511475f, 1.0500001907348633f,
          1.000000238418579f, 1.0f, 1.0f}},
        {"C-down from 1.3", 0x4, 1.3f,
         {1.3499999046325684f, 1.3999998569488525f, 1.4499998092651367f, 1.499999761581421f, 1.5f, 1.5f}},
        {"both: C-up wins", 0xC, 1.3f, {1.25f}},
    };
    for (const ZoomCase &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        viewZoom = c.start;
        modeFrameCount = levelFrameCount = 10;
        std::vector<float> zooms;
        frames(
            static_cast<int>(c.zooms.size()), [&c](int) { padData.button = c.buttons; },
            [&zooms](int) { zooms.push_back(viewZoom); });
        EXPECT_EQ(zooms, c.zooms);
        TearDown();
    }
}

TEST_F(LevelFrame, CDownAtTheFarZoomSwitchesToTheMapViewAndCUpComesBackWithoutZooming)
{
    levelState.carrierPresent = 1;
    viewZoom = 1.5f;
    modeFrameCount = levelFrameCount = 10;
    frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x4; });  // C-down newly pressed at 1.5
    EXPECT_EQ(loop_done, 0x100u);
    EXPECT_EQ(mapScrollOffset, 0);

    // The map view: C-up pressed goes back and latches the zoom.
    game_mode = 0x100;
    loop_done = 0;
    frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x8; });
    EXPECT_EQ(loop_done, 0x4u);
    EXPECT_EQ(zoomLatch, 1);

    // Back in the driving view with C-up still held: no zoom until released.
    game_mode = 0x4;
    loop_done = 0;
    frames(2);
    EXPECT_EQ(viewZoom, 1.5f);
    padData.button = 0;
    frame();
    EXPECT_EQ(zoomLatch, 0);
    padData.button = 0x8;
    frame();
    EXPECT_EQ(viewZoom, 1.45f);
}

TEST_F(LevelFrame, TheMapViewNeedsACarrierOrASetPiece)
{
    viewZoom = 1.5f;
    modeFrameCount = levelFrameCount = 10;
    frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x4; });
    EXPECT_EQ(loop_done, 0u);
}

TEST_F(LevelFrame, AwardsBeyondTheRingsFourAreLostAndEachShowsFor31Frames)
{
    // Six awards in frames 1 to 6: four are queued, two lost.
    std::vector<int32_t> shown;
    for (int f = 1; f <= 6; f++) {
        scoreNotices.pending = 100 * f;
        update_score_notices();
    }
    for (int f = 0; f < 200; f++) {
        int32_t before = scoreNotices.shownValue;
        update_score_notices();
        if (scoreNotices.shownValue != before && scoreNotices.shownValue != 0)
            shown.push_back(scoreNotices.shownValue);
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{200, 300, 400}))
        << "100 was shown from frame 1; 500 and 600 were lost";

    // One notice alone: 31 frames shown, alpha in and out.
    SetUp();
    scoreNotices.pending = 50;
    std::vector<int> alphas;
    int frames = 0;
    do {
        update_score_notices();
        if (scoreNotices.shownValue)
            alphas.push_back(scoreNotices.shownAlpha);
        frames++;
    } while (scoreNotices.shownValue != 0 && frames < 100);
    EXPECT_EQ(alphas.size(), 31u);
    EXPECT_EQ(alphas.front(), 0);     // timer 30: (30 - 15) / -15 x 255 + 255
    EXPECT_EQ(alphas[15], 255);       // timer 15: 15 / 15 x 255
    EXPECT_EQ(alphas.back(), 0);      // timer 0
    EXPECT_EQ(alphas[14], 238);       // timer 16: (1 / -15) x 255 + 255 = 238
}

TEST_F(LevelFrame, ANoticeIsPlacedByTheCamerasHeading)
{
    const struct {
        int16_t heading;
        uint32_t kind;
        int16_t x, y;
        uint8_t left;
    } rows[] = {{0x000, 1, 30, 30, 1}, {0xE00, 8, 30, 60, 1}, {0x1FF, 1, 30, 30, 1}, {0x200, 1, 30, 160, 1},
                {0x5FF, 1, 30, 160, 1}, {0x600, 1, 250, 160, 0}, {0xA00, 1, 250, 37, 0}, {0xDFF, 1, 250, 37, 0}};
    for (const auto &row : rows) {
        SetUp();
        chaseCamera.heading = row.heading;
        levelKind = row.kind;
        scoreNotices.pending = 10;
        update_score_notices();
        EXPECT_EQ(scoreNotices.shownX, row.x) << row.heading;
        EXPECT_EQ(scoreNotices.shownY, row.y) << row.heading;
        EXPECT_EQ(scoreNotices.shownLeftAligned, row.left) << row.heading;
    }
}

TEST_F(LevelFrame, ShownPointsFollowTheLevelsPoints)
{
    levelPoints = 1000;
    std::vector<uint32_t> steps;
    while (shownPoints != levelPoints && steps.size() < 100) {
        update_score_notices();
        steps.push_back(shownPoints);
    }
    EXPECT_EQ(steps.size(), 24u);
    EXPECT_EQ(std::vector<uint32_t>(steps.begin(), steps.begin() + 5), (std::vector<uint32_t>{110, 209, 298, 378, 450}));
    EXPECT_EQ(steps.back(), 1000u);
}

TEST_F(LevelFrame, WinAndLossAreSettledAtTheFramesEndOnce)
{
    const struct {
        uint8_t success, fail;
        uint8_t won, lost;
    } rows[] = {{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 0}, {0, 0, 0, 0}};
    for (const auto &row : rows) {
        SetUp();
        successRequest = row.success;
        cmo_hit_request = row.fail;
        frame();
        EXPECT_EQ(levelWon, row.won);
        EXPECT_EQ(levelLost, row.lost);
        EXPECT_EQ(successRequest, 0);
        EXPECT_EQ(cmo_hit_request, 0);
        // No later request changes the outcome.
        frames(1, [](int) { cmo_hit_request = 1; });
        EXPECT_EQ(levelLost, row.lost || (!row.won && !row.lost));
        TearDown();
    }
}

TEST_F(LevelFrame, AWonLevelFadesOn301RetracesAfterItsTuneStartedOrAtOnceWithoutMusic)
{
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    const struct {
        const char *what;
        bool music;
        uint32_t after;  // retraces since the level tune started
        bool fades;
    } rows[] = {
        {"playing, 300 after", true, 300, false},
        {"playing, 301 after", true, 301, true},
        {"playing, 5000 after", true, 5000, true},
        {"stopped", false, 0, true},
    };
    for (const auto &row : rows) {
        SetUp();
        MusicRig rig;
        rig.start_music();
        scheduler.retraceCount = 20000;
        if (row.music)
            play_level_tune();
        rig.frame(736);
        music_after_frame();
        ASSERT_EQ(audio_player_state(seqPlayer), row.music ? AL_PLAYING : AL_STOPPED) << row.what;
        game_mode = MODE_LEVEL_DONE;
        scheduler.retraceCount = 20000 + row.after;
        frame();
        EXPECT_EQ(areWeFading() != 0, row.fades) << row.what;
        rig.stop_music();
        TearDown();
    }
}

// The list's opcodes for mode 0x4 on level 15 with every neighbour a
// stand-in that adds nothing.
const std::vector<uint8_t> kLevel15Opcodes = {
    0xBC, 0xBC, 0xBC, 0x06, 0x06, 0xE7, 0xBA, 0xB6, 0xFE, 0xFF, 0xF7, 0xF6,  // head
    0xFF,                                                                    // the colour image
    0xE7, 0xBA, 0xF7, 0xE7, 0xF6,                                            // below the sky
    0xE7, 0x03, 0x03, 0x01, 0x01, 0x01, 0xB4,                                // camera
    0xBA, 0xBC, 0xBC, 0xBC, 0xBC,                                            // clip ratios
    0xBC, 0xB6, 0x06, 0x06,                                                  // layer 1
    0xB6, 0xB7, 0x06, 0x06,                                                  // layer 2
    0xB6, 0xB7, 0x06, 0xE7,                                                  // buildings 0x3EC00
    0xBC, 0xE7, 0xB7, 0xBA, 0xFC, 0x06,                                      // the level's layer lists
    0xE7, 0xBA, 0xB9, 0xB6, 0xB7, 0xBB, 0xFC, 0xFA, 0xE7,                    // tyre tracks: none
    0xE7, 0xBA, 0xBA, 0xB6, 0xB7, 0xBB, 0xFC, 0xBA, 0xB9,                    // shadow pass 0's state
    0xE7, 0xBA, 0xB6, 0xB7, 0xBB, 0xFC, 0xFA, 0xE7,                          // building shadows' state
    0xB6, 0xB7, 0x06, 0xE7,                                                  // buildings 0x10EE0
    0xE7, 0xBA, 0xBA, 0xB6, 0xB7, 0xBB, 0xFC, 0xBA, 0xB9,                    // shadow pass 1's state
    0xB6, 0xB7, 0xE7, 0xBA, 0xB9, 0xFC, 0xBB,                                // the beacons' state
    0xFD, 0xF5, 0xE6, 0xF3, 0xE7, 0xF5, 0xF2, 0xE7,                          // not collected: none
    0xFD, 0xF5, 0xE6, 0xF3, 0xE7, 0xF5, 0xF2, 0xE7,                          // collected: none
    0xE7, 0xB6, 0xB7, 0xBA, 0xB9, 0xFC, 0xBB, 0xE7,                          // the shells' state: none
    0xE7, 0xB6, 0xB7, 0xBA, 0xFC, 0xBB, 0xE7,                                // the pickups' state: none
    0x06,                                                                    // effects list 1
    0xB6, 0xB7, 0x06, 0x06,                                                  // layer 3
    0xB6, 0xB7, 0x06, 0x06,                                                  // layer 4
    0xB6, 0xB7, 0x06, 0xE7, 0xB6, 0xB7, 0x06, 0xE7,                          // buildings 0x11610, 0x3ECD0
    0xE7, 0xBA, 0xBA, 0xB6, 0xB7, 0xBB, 0xFC, 0xBA, 0xB9,                    // shadow pass 2's state
    0x06,                                                                    // effects list 2
    0x01, 0x01, 0xB6, 0xB7, 0xE7, 0xBA, 0xBB,                                // the radar (no carrier): state,
    0xFD, 0xF5, 0xE6, 0xF3, 0xE8, 0xFD, 0xF5, 0xE6, 0xF3, 0xE7,              //   its two pictures,
    0xF5, 0xF2, 0xF5, 0xF2, 0xBA, 0xB9, 0xFC, 0xFA, 0x04, 0xBF, 0xBF,        //   the disc,
    0xBB, 0xE7, 0xBA, 0xFC, 0xFA,                                            //   no blips,
    0xE7, 0xB9, 0x01, 0x04, 0xBF, 0xBF, 0xBD, 0xE7,                          //   the needle, no sweep
    0x01, 0x01, 0xB6, 0xB7, 0xE7, 0xBA, 0xB9, 0xFC, 0xBA, 0xBB,              // the text flush, nothing queued
};

TEST_F(LevelFrame, TheTopLevelListOfLevel15)
{
    int32_t length = 0;
    GfxFrame *frame = &gfxFrames[0];
    GfxCommand *end = build_level_dl(frame, &length);
    ASSERT_EQ(length, static_cast<int32_t>(kLevel15Opcodes.size()));
    EXPECT_EQ(end, frame->list + length);
    std::vector<uint8_t> opcodes;
    for (int32_t k = 0; k < length; k++)
        opcodes.push_back(static_cast<uint8_t>(frame->list[k].w0 >> 24));
    EXPECT_EQ(opcodes, kLevel15Opcodes);

    const uint64_t depth = reinterpret_cast<uintptr_t>(depthBuffer);
    const GfxCommand head[12] = {
        {0xBC000006, 0},
        {0xBC000806, reinterpret_cast<uintptr_t>(frame)},
        {0xBC000406, reinterpret_cast<uintptr_t>(level_data_address())},
        {0x06000000, reinterpret_cast<uintptr_t>(port_regions.setup60)},
        {0x06000000, reinterpret_cast<uintptr_t>(port_regions.setup10)},
        {0xE7000000, 0},
        {0xBA001402, 0x300000},
        {0xB6000000, 1},
        {0xFE000000, depth},
        {0xFF10013F, depth},
        {0xF7000000, 0xFFFCFFFC},
        {0xF64FC3BC, 0},
    };
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(frame->list[k].w0, head[k].w0) << k;
        EXPECT_EQ(frame->list[k].w1, head[k].w1) << k;
    }
    // The effects' lists: layer 0 after the shells, layer 1 after layer 4.
    std::vector<int32_t> effects[2];
    for (int32_t k = 0; k < length; k++) {
        for (int32_t layer = 0; layer < 2; layer++) {
            if (frame->list[k].w0 == 0x06000000u &&
                frame->list[k].w1 == reinterpret_cast<uintptr_t>(effects_list(frameParity, layer)))
                effects[layer].push_back(k);
        }
    }
    ASSERT_EQ(effects[0].size(), 1u);
    ASSERT_EQ(effects[1].size(), 1u);
    EXPECT_LT(effects[0][0], effects[1][0]);
    // The screen below a sky of no rows takes the level's colour from row 0.
    EXPECT_EQ(frame->list[15].w1, 0x10511051u);
    EXPECT_EQ(frame->list[17].w0, 0xF64FC3BCu);
    EXPECT_EQ(frame->list[17].w1, 0u);
}

TEST_F(LevelFrame, TheFourLayerPairsGoInOrderWithThisParitysLists)
{
    // Each layer: this parity's list, then the level's static list; layer 1
    // after clearing every geometry mode, layers 2 to 4 with depth test set.
    frameParity = 1;
    int32_t length = 0;
    GfxFrame *frame = &gfxFrames[1];
    build_level_dl(frame, &length);
    int32_t at[LEVEL_LAYERS] = {-1, -1, -1, -1};
    for (int32_t k = 0; k < length; k++) {
        const GfxCommand &c = frame->list[k];
        for (int32_t layer = 0; layer < LEVEL_LAYERS; layer++) {
            EXPECT_FALSE(c.w0 == 0x06000000u && c.w1 == reinterpret_cast<uintptr_t>(layerBuffers[0][layer]))
                << "the other parity's layer " << layer + 1 << " at " << k;
            if (c.w0 == 0x06000000u && c.w1 == reinterpret_cast<uintptr_t>(layerBuffers[1][layer])) {
                EXPECT_EQ(at[layer], -1) << "layer " << layer + 1 << " called twice";
                at[layer] = k;
            }
        }
    }
    for (int32_t layer = 0; layer < LEVEL_LAYERS; layer++) {
        SCOPED_TRACE(layer + 1);
        ASSERT_GE(at[layer], 2);
        if (layer > 0) {
            EXPECT_GT(at[layer], at[layer - 1]);
        }
        const GfxCommand &next = frame->list[at[layer] + 1];
        EXPECT_EQ(next.w0, 0x06000000u);
        EXPECT_EQ(next.w1, reinterpret_cast<uintptr_t>(level_static_layer_list(layer)));
        const GfxCommand &before = frame->list[at[layer] - 1];
        if (layer == 0) {
            EXPECT_EQ(before.w0 >> 24, 0xB6u);
        } else {
            EXPECT_EQ(before.w0 >> 24, 0xB7u);
            EXPECT_EQ(before.w1, 1u);
            EXPECT_EQ(frame->list[at[layer] - 2].w0 >> 24, 0xB6u);
        }
    }
}

TEST_F(LevelFrame, TheTwoScreenOrthographicsSpanTheScreenAndTheDepthRange)
{
    // 0..319 x 0..239 at 0xC0 and 0..1279 x 0..959 at 0x100, near -20000,
    // far 20000: x scale 2 / width, z scale -2 / 40000 with no z offset.
    const struct {
        uint32_t offset;
        float right, bottom;
    } rows[] = {{0xC0, 319.0f, 239.0f}, {0x100, 1279.0f, 959.0f}};
    int32_t length = 0;
    GfxFrame *frame = &gfxFrames[0];
    std::memset(gfx_frame_at(frame, 0xC0), 0, 0x80);
    build_level_dl(frame, &length);
    const float tol = 2.0f / 65536.0f;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.offset);
        float m[4][4];
        guMtxL2F(m, reinterpret_cast<Mtx *>(gfx_frame_at(frame, row.offset)));
        EXPECT_NEAR(m[0][0], 2.0f / row.right, tol);
        EXPECT_NEAR(std::fabs(m[1][1]), 2.0f / row.bottom, tol);
        EXPECT_NEAR(m[2][2], -2.0f / 40000.0f, tol);
        EXPECT_NEAR(m[3][0], -1.0f, tol);
        EXPECT_NEAR(std::fabs(m[3][1]), 1.0f, tol);
        EXPECT_NEAR(m[3][2], 0.0f, tol);
        EXPECT_NEAR(m[3][3], 1.0f, tol);
        EXPECT_NEAR(m[0][1], 0.0f, tol);
        EXPECT_NEAR(m[1][0], 0.0f, tol);
    }
}

TEST_F(LevelFrame, TheLevelListStepsTheFlashOverlayInThePlayModesOnly)
{
    // On foot the overlay fades by 10 a list, in modes 0x4 and 0x100 only.
    const struct {
        uint64_t mode;
        int16_t alpha;
    } rows[] = {{0x4, 190}, {0x100, 190}, {0x8, 200}, {0x1, 200}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        game_mode = row.mode;
        currentDigger = 0;
        flashOverlay = FlashOverlay{};
        flashOverlay.active = 1;
        flashOverlay.alpha = 200;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        EXPECT_EQ(flashOverlay.alpha, row.alpha);
        EXPECT_EQ(flashOverlay.active, 1);
    }
    flashOverlay = FlashOverlay{};
    game_mode = 0x4;
}

TEST_F(LevelFrame, FillColourBelowTheSkyByLevel)
{
    const struct {
        int32_t level;
        uint32_t fill;
    } rows[] = {{13, 0xD55FD55F}, {14, 0xD55FD55F}, {16, 0xD55FD55F}, {52, 0xD55FD55F},
                {15, 0x10511051}, {0, 0x00010001},  {17, 0x00010001}, {51, 0x00010001}};
    for (const auto &row : rows) {
        levelno = row.level;
        int32_t length = 0;
        build_level_dl(&gfxFrames[1], &length);
        EXPECT_EQ(gfxFrames[1].list[15].w0, 0xF7000000u);
        EXPECT_EQ(gfxFrames[1].list[15].w1, row.fill) << row.level;
    }
}

TEST_F(LevelFrame, TheLevelsColourFillsFromTheSkysLastRow)
{
    // The fill starts at row max(n, 1) - 1 for a sky covering n rows.
    static uint8_t skyPictures[2][2048];
    const int32_t rows[] = {0, 1, 2, 3, 131};
    int32_t length = 0;
    build_level_dl(&gfxFrames[0], &length);
    const int16_t pitch = static_cast<int16_t>(chaseCamera.skyPitch);
    for (int32_t n : rows) {
        SCOPED_TRACE(n);
        sky = SkyState{};
        sky.on = 1;
        sky.textures[0] = {1335, skyPictures[0], 2, 0, 0, 2};
        sky.textures[1] = {1649, skyPictures[1], 2, 0, 0, 0};
        // Rows covered: horizon - 0.22 x pitch + 120, whole rows.
        sky.horizon = static_cast<float>(n) + 0.5f - 120.0f + 0.22f * static_cast<float>(pitch);
        build_level_dl(&gfxFrames[0], &length);
        ASSERT_EQ(static_cast<int16_t>(chaseCamera.skyPitch), pitch);
        int32_t fill = -1;
        for (int32_t k = 12; k + 2 < length && fill < 0; k++) {
            if (gfxFrames[0].list[k].w0 == 0xF7000000u && gfxFrames[0].list[k].w1 == 0x10511051u)
                fill = k + 2;
        }
        ASSERT_GE(fill, 0);
        const uint32_t top = static_cast<uint32_t>((n > 1 ? n : 1) - 1);
        EXPECT_EQ(gfxFrames[0].list[fill].w0, 0xF64FC3BCu);
        EXPECT_EQ(gfxFrames[0].list[fill].w1, top << 2);
    }
    sky_reset();
}

TEST_F(LevelFrame, BeaconsTriggersAndBothExplosiveFamiliesInOrderAndTheOutcomeBeforeTheTextFlush)
{
    // A trigger object, an explosive, a block and a lost level with a
    // carrier, its fade under way: the beacons' first picture comes before
    // the trigger's texture, then the explosive, then the block; the
    // failure's fade quad comes before the 3-D text's flush.
    static uint8_t triggerPicture[2048];
    triggerState = TriggerState{};
    triggerState.count = 1;
    triggerState.texture = triggerPicture;
    triggerState.objects[0].active = 1;
    // One explosive and one block: the two families follow the trigger in
    // that order.
    alignas(16) static uint8_t boxPictures[5][2048];
    alignas(16) static Vtx boxCorners[8];
    explosives.explosiveCount = 1;
    explosives.explosives[0] = Explosive{};
    explosives.explosives[0].active = 1;
    for (int i = 0; i < 4; i++)
        explosives.explosives[0].textures[i] = boxPictures[i];
    explosives.explosives[0].vertices = boxCorners;
    explosives.blockCount = 1;
    explosives.blocks[0] = Block{};
    explosives.blocks[0].texture = boxPictures[4];
    levelState.carrierPresent = 1;
    levelLost = 1;
    outcome.failureLatched = 1;
    outcome.failureStart = scheduler.retraceCount - 200;
    int32_t length = 0;
    GfxFrame *frame = &gfxFrames[0];
    build_level_dl(frame, &length);
    const uint64_t beacon = reinterpret_cast<uintptr_t>(beaconPictures[0]);
    const uint64_t trigger = reinterpret_cast<uintptr_t>(triggerPicture);
    const uint64_t quad = reinterpret_cast<uintptr_t>(&screenOverlayVertices[0]);
    const uint64_t ortho = reinterpret_cast<uintptr_t>(gfx_frame_at(frame, GFX_FRAME_ORTHO));
    int32_t at_beacon = -1, at_trigger = -1, at_quad = -1, at_flush = -1, at_explosive = -1, at_block = -1;
    for (int32_t k = 0; k < length; k++) {
        const GfxCommand &c = frame->list[k];
        if (c.w1 == reinterpret_cast<uintptr_t>(boxCorners))
            at_explosive = k;
        if (c.w0 >> 24 == 0xFD && c.w1 == reinterpret_cast<uintptr_t>(boxPictures[4]))
            at_block = k;
        if (c.w0 == 0xFD180000u && c.w1 == beacon && at_beacon < 0)
            at_beacon = k;
        if (c.w0 >> 24 == 0xFD && c.w1 == trigger)
            at_trigger = k;
        if (c.w0 == 0x04300040u && c.w1 == quad)
            at_quad = k;
        if (c.w0 >> 24 == 0x01 && c.w1 == ortho)
            at_flush = k;
    }
    ASSERT_GE(at_beacon, 0);
    ASSERT_GE(at_trigger, 0);
    ASSERT_GE(at_quad, 0);
    ASSERT_GE(at_flush, 0);
    ASSERT_GE(at_explosive, 0);
    ASSERT_GE(at_block, 0);
    EXPECT_LT(at_beacon, at_trigger);
    EXPECT_LT(at_trigger, at_explosive);
    EXPECT_LT(at_explosive, at_block);
    EXPECT_LT(at_quad, at_flush);
    // The flush ends the list: projection, model view, the text state.
    EXPECT_EQ(length - at_flush, 10);
    triggerState = TriggerState{};
    explosives_reset();
    levelState.carrierPresent = 0;
    levelLost = 0;
    outcome_reset();
}

TEST_F(LevelFrame, ALostLevelsListStepsTheVehiclesSpinOnceAList)
{
    // The angle gains the speed, which gains 3: 0 + 1 + 4 after two lists;
    // the scale shrinks by 0.04 a list. A level whose kind has a bit of 0x81
    // does not spin.
    const struct {
        uint8_t kind;
        float angle, scale;
    } rows[] = {{2, 5.0f, 0.92f}, {0x80, 0.0f, 1.0f}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.kind));
        reset_lost_vehicle_spin();
        levelKind = row.kind;
        levelLost = 1;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        build_level_dl(&gfxFrames[0], &length);
        EXPECT_EQ(lostVehicleSpin.angle, row.angle);
        EXPECT_NEAR(lostVehicleSpin.scale, row.scale, 1e-6f);
    }
    levelLost = 0;
    levelKind = 1;
    reset_lost_vehicle_spin();
}

TEST_F(LevelFrame, TheTargetArrowPointsFromThePlayersXAndZ)
{
    // The target ahead at (6000, 3000): from (2000, 3000) and (4000, 3000)
    // it lies the same way (+x), from (6000, 0) another way (+z).
    levelState.carrierPresent = 1;
    carrier.inst.position[0] = 100 * 32;
    carrier.inst.position[2] = 100 * 32;
    const int32_t places[3][2] = {{2000, 3000}, {4000, 3000}, {6000, 0}};
    Mtx arrows[3];
    for (int i = 0; i < 3; i++) {
        // The target ahead is found again later in each list.
        buildingCounters.aheadX = 6000 * 32;
        buildingCounters.aheadZ = 3000 * 32;
        buildingCounters.aheadDistance = 5000;
        playerX = places[i][0] * 32;
        playerZ = places[i][1] * 32;
        memset(&radar.arrow[0], 0, sizeof radar.arrow[0]);
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        arrows[i] = radar.arrow[0];
    }
    EXPECT_EQ(memcmp(&arrows[0], &arrows[1], sizeof arrows[0]), 0);
    EXPECT_NE(memcmp(&arrows[0], &arrows[2], sizeof arrows[0]), 0);
    levelState.carrierPresent = 0;
    buildingCounters = BuildingCounters{};
    playerX = playerZ = 0;
}

TEST_F(LevelFrame, AnActiveTokenIsDrawnBetweenTheFirstEffectsAndLayerThree)
{
    // Its model is called once, after this parity's first effects list and
    // before layer 3; an inactive token is not drawn.
    alignas(16) static GfxCommand tokenModel[2];
    alignas(16) static uint8_t tokenVertices[64];
    levelState.tokenList = reinterpret_cast<uint8_t *>(tokenModel);
    levelState.tokenVertices = tokenVertices;
    for (uint8_t active : {1, 0}) {
        SCOPED_TRACE(int(active));
        tokens.active = active;
        int32_t length = 0;
        GfxFrame *frame = &gfxFrames[0];
        build_level_dl(frame, &length);
        int32_t effects = -1, token = -1, layer3 = -1, calls = 0;
        for (int32_t k = 0; k < length; k++) {
            const GfxCommand &c = frame->list[k];
            if (c.w0 != 0x06000000u)
                continue;
            if (c.w1 == reinterpret_cast<uintptr_t>(effects_list(0, 0)))
                effects = k;
            if (c.w1 == reinterpret_cast<uintptr_t>(tokenModel)) {
                token = k;
                calls++;
            }
            if (c.w1 == reinterpret_cast<uintptr_t>(layerBuffers[0][2]))
                layer3 = k;
        }
        EXPECT_EQ(calls, active);
        if (active) {
            EXPECT_GT(token, effects);
            EXPECT_LT(token, layer3);
        }
    }
    tokens.active = 0;
    levelState.tokenList = levelState.tokenVertices = nullptr;
}

TEST_F(LevelFrame, HiddenCollectablesFollowTheBuildingsSecondList)
{
    // A collectable of the level: its model's vertices are loaded after the
    // call of the buildings' list at 0x10EE0.
    static VehicleModel model;
    model = VehicleModel{};
    collectables = CollectablesState{};
    collectables.count = 1;
    collectables.model = &model;
    int32_t length = 0;
    GfxFrame *frame = &gfxFrames[0];
    build_level_dl(frame, &length);
    const uint64_t ee0 = reinterpret_cast<uintptr_t>(port_regions.segment2 + 0x10EE0);
    int32_t buildings = -1, found = -1;
    for (int32_t k = 0; k < length; k++) {
        const GfxCommand &c = frame->list[k];
        if (c.w0 == 0x06000000u && c.w1 == ee0)
            buildings = k;
        if (c.w0 == 0xBC001806u && c.w1 == reinterpret_cast<uintptr_t>(&model) && found < 0)
            found = k;
    }
    ASSERT_GE(buildings, 0);
    ASSERT_GE(found, 0);
    EXPECT_LT(buildings, found);
    collectables = CollectablesState{};
}

TEST_F(LevelFrame, TheGhostIsDrawnAfterTheLastBuildingsListAndBeforeTheSecondEffects)
{
    // A ghost run being replayed: its model is called once, after the
    // buildings' list at 0x3ECD0 and before this parity's second effects list.
    alignas(16) static GfxCommand ghostModel[2];
    levelState.ghostModel = reinterpret_cast<uint8_t *>(ghostModel);
    levelState.ghostList = reinterpret_cast<uint8_t *>(ghostModel);
    ghost.replay = 1;
    int32_t length = 0;
    GfxFrame *frame = &gfxFrames[0];
    build_level_dl(frame, &length);
    const uint64_t cd0 = reinterpret_cast<uintptr_t>(port_regions.segment2 + 0x3ECD0);
    int32_t buildings = -1, drawn = -1, effects = -1, calls = 0;
    for (int32_t k = 0; k < length; k++) {
        const GfxCommand &c = frame->list[k];
        if (c.w0 != 0x06000000u)
            continue;
        if (c.w1 == cd0)
            buildings = k;
        if (c.w1 == reinterpret_cast<uintptr_t>(ghostModel)) {
            drawn = k;
            calls++;
        }
        if (c.w1 == reinterpret_cast<uintptr_t>(effects_list(0, 1)))
            effects = k;
    }
    EXPECT_EQ(calls, 1);
    EXPECT_GT(drawn, buildings);
    EXPECT_LT(drawn, effects);
    ghost.replay = 0;
    levelState.ghostModel = levelState.ghostList = nullptr;
}

TEST_F(LevelFrame, AWonOrLostLevelNoLongerCallsTheTwoBuildingLists)
{
    const uint64_t c00 = reinterpret_cast<uintptr_t>(port_regions.segment2 + 0x3EC00);
    const uint64_t cd0 = reinterpret_cast<uintptr_t>(port_regions.segment2 + 0x3ECD0);
    const uint64_t ee0 = reinterpret_cast<uintptr_t>(port_regions.segment2 + 0x10EE0);
    for (int outcome = 0; outcome < 3; outcome++) {
        levelWon = outcome == 1;
        levelLost = outcome == 2;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        int seen_c00 = 0, seen_cd0 = 0, seen_ee0 = 0;
        for (int32_t k = 0; k < length; k++) {
            const GfxCommand &c = gfxFrames[0].list[k];
            if (c.w0 >> 24 != 0x06)
                continue;
            seen_c00 += c.w1 == c00;
            seen_cd0 += c.w1 == cd0;
            seen_ee0 += c.w1 == ee0;
        }
        EXPECT_EQ(seen_c00, outcome == 0) << outcome;
        EXPECT_EQ(seen_cd0, outcome == 0) << outcome;
        EXPECT_EQ(seen_ee0, 1) << outcome;
    }
}

TEST_F(LevelFrame, EveryListTheFrameCallsEnds)
{
    frames(2);
    // The list built last frame: each call's target holds an end by its end.
    const GfxFrame &built = gfxFrames[frameParity];
    (void)built;
    int32_t length = gfxFrameCommands[frameParity];
    ASSERT_GT(length, 70);
    EXPECT_EQ(gfxFrames[frameParity].list[length - 1].w0, 0xB8000000u);
    EXPECT_EQ(gfxFrames[frameParity].list[length - 2].w0, 0xE9000000u);
    for (uint32_t offset : {0x10DA0u, 0x10EE0u, 0x11610u, 0x3EC00u, 0x3ECD0u}) {
        GfxCommand c;
        memcpy(&c, reinterpret_cast<const uint8_t *>(&gfxFrames[frameParity]) + offset, sizeof c);
        EXPECT_EQ(c.w0, 0xB8000000u) << std::hex << offset;
    }
}

// START in the opening modes begins the level, except on level 50 when
// the level was not reached from the world map.
TEST_F(LevelFrame, StartInTheOpeningModesBeginsTheLevel)
{
    const struct {
        int32_t level;
        uint64_t previous;
        uint64_t asked;
    } rows[] = {{15, 0x4000, 0x2000}, {15, 0x8, 0x2000}, {50, 0x4000, 0x2000}, {50, 0x8, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << " from " << std::hex << row.previous);
        SetUp();
        game_mode = 0x1;
        levelno = row.level;
        previousGameMode = row.previous;
        modeFrameCount = levelFrameCount = 20;
        frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x1000; });
        EXPECT_EQ(loop_done, row.asked);
        TearDown();
    }
}

// In the replay modes, 161 retraces in, an idle pop-up system shows the
// level kind's window unless the player (of this player number) has done
// a level of another kind.
TEST_F(LevelFrame, TheReplayShowsTheKindsWindowUnlessTheLevelIsDone)
{
    const struct {
        uint32_t kind;
        uint8_t state, otherState;  // this player's, player 0's
        uint32_t since;             // retraces since the mode started
        bool shows;
    } rows[] = {
        {2, 3, 0, 200, false}, {2, 0, 3, 200, true}, {2, 6, 0, 200, true},
        {1, 3, 0, 200, true},  {2, 0, 0, 160, false}, {2, 0, 0, 161, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " state " << int(row.state) << " after "
                                        << row.since);
        SetUp();
        game_mode = 0x400;
        levelKind = row.kind;
        playerNumber = 1;
        players[1][PLAYER_LEVEL_STATE + 15] = row.state;
        players[0][PLAYER_LEVEL_STATE + 15] = row.otherState;
        modeFrameCount = levelFrameCount = 20;
        modeStartTime = 1000;
        scheduler.retraceCount = 1000 + row.since;
        frame();
        EXPECT_EQ(get_tazzo_demand() != 0 || tazzo_state() != 1, row.shows);
        players[1][PLAYER_LEVEL_STATE + 15] = players[0][PLAYER_LEVEL_STATE + 15] = 0;
        playerNumber = 0;
        TearDown();
    }
}

// The map view's caption shows for retraces 16..39 of every 40.
TEST_F(LevelFrame, TheMapViewCaptionBlinks)
{
    const struct {
        uint32_t retrace;
        bool shown;
    } rows[] = {{15, false}, {16, true}, {39, true}, {40, false}, {56, true}};
    for (const auto &row : rows) {
        SetUp();
        game_mode = 0x100;
        levelKind = 2;  // no points counter
        scheduler.retraceCount = row.retrace;
        init_text();
        cache_every_glyph();
        const int32_t before = textQueue.glyphCount;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        EXPECT_EQ(textQueue.glyphCount > before, row.shown) << row.retrace;
        TearDown();
    }
}

// PRESS START in the opening shows from 21 of every 50 retraces, never on
// level 47.
TEST_F(LevelFrame, PressStartBlinksEvery50RetracesButNotOnLevel47)
{
    const struct {
        int32_t level;
        uint32_t retrace;
        bool shown;
    } rows[] = {{15, 20, false}, {15, 21, true}, {15, 49, true}, {15, 50, false}, {15, 71, true}, {47, 21, false}};
    for (const auto &row : rows) {
        SetUp();
        game_mode = 0x1;
        levelno = row.level;
        levelKind = 2;
        players[playerNumber & 3][PLAYER_GAME_STATE] = 1;
        scheduler.retraceCount = row.retrace;
        init_text();
        cache_every_glyph();
        const int32_t before = textQueue.glyphCount;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        EXPECT_EQ(textQueue.glyphCount > before, row.shown) << row.level << " " << row.retrace;
        players[playerNumber & 3][PLAYER_GAME_STATE] = 0;
        TearDown();
    }
}

// Leaving the carrier warnings plays the all-clear only when coming from
// the close state (thresholds 12000 and 6000 on level 1).
TEST_F(LevelFrame, TheCarrierWarningEndsWithASoundOnlyFromClose)
{
    const struct {
        int32_t first;
        int playing;
    } rows[] = {{3000, 1}, {8000, 0}};
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        levelno = 1;
        update_carrier_distance(row.first);
        update_carrier_distance(20000);
        EXPECT_EQ(rig.playing(104), row.playing) << row.first;
        rig.stop();
        TearDown();
    }
}

// The blur is drawn (a fading-out blur loses a pass) only unpaused, outside
// the replay modes and on levels whose kind is not 0x40.
TEST_F(LevelFrame, TheBlurIsDrawnOnlyWhereItBelongs)
{
    const struct {
        uint32_t kind;
        uint64_t mode;
        uint8_t paused;
        int32_t passesAfter;
    } rows[] = {{2, 0x4, 0, 4}, {0x40, 0x4, 0, 5}, {2, 0x4, 1, 5}, {2, 0x40, 0, 5}, {2, 0x400, 0, 5}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << std::hex << row.kind << " mode " << row.mode << " paused "
                                        << int(row.paused));
        SetUp();
        levelKind = row.kind;
        game_mode = row.mode;
        paused = row.paused;
        blur.mode = 2;
        blur.passesOn = 5;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        EXPECT_EQ(blur.passesOn, row.passesAfter);
        paused = 0;
        blur_reset();
        TearDown();
    }
}

TEST_F(LevelFrame, CarrierWarningThresholdsByLevelAndCarrierDepth)
{
    // State 0 from the far threshold up, 2 below the near one, else 1.
    const struct {
        int32_t level, z, far, near;
    } rows[] = {
        {9, 100321, 36000, 18000}, {9, 100320, 12000, 6000},  {12, 0, 26000, 20000},
        {13, 0, 55000, 35000},     {14, 177601, 25000, 20000}, {14, 177600, 22000, 17500},
        {14, 80001, 22000, 17500}, {14, 80000, 14000, 8000},   {15, 0, 24000, 18000},
        {16, 0, 33000, 23000},     {18, 0, 36000, 28000},      {29, 0, 22000, 14000},
        {58, 0, 36000, 30000},     {1, 0, 12000, 6000},        {10, 0, 12000, 6000},
    };
    SoundRig rig;
    rig.start();
    for (const auto &row : rows) {
        levelno = row.level;
        carrier.inst.position[2] = row.z;
        chaseCamera.followed[2] = row.z;
        const struct {
            int32_t distance;
            uint8_t state;
        } steps[] = {{row.far, 0}, {row.far - 1, 1}, {row.near, 1}, {row.near - 1, 2}, {row.far, 0}};
        for (const auto &step : steps) {
            update_carrier_distance(step.distance);
            EXPECT_EQ(carrierWarning, step.state) << row.level << " z " << row.z << " d " << step.distance;
        }
    }
    carrier.inst.position[2] = 0;
    rig.stop();
}

TEST_F(LevelFrame, TheCloseCarrierWarningSoundsAndAFarPlayerGetsTheHintPanel)
{
    const struct {
        const char *what;
        int32_t player_x;   // the carrier stands at the origin
        int32_t distance;   // the first distance from state 0
        int sound38;
        bool panel;
    } rows[] = {
        {"close, player near", 0, 5999, 1, false},
        {"near, player near", 0, 6000, 0, false},
        {"close, player 20001 away", 20001, 5999, 1, true},
        {"near, player 20000 away", 20000, 6000, 0, false},
    };
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        levelno = 1;
        chaseCamera.followed[0] = row.player_x;
        update_carrier_distance(row.distance);
        EXPECT_EQ(rig.playing(38), row.sound38) << row.what;
        EXPECT_EQ(rig.playing(108), row.panel ? 1 : 0) << row.what;
        EXPECT_EQ(hints.open, row.panel ? 1 : 0) << row.what;
        EXPECT_EQ(hints.repeats, row.panel ? 7 : 0) << row.what;
        // The panel's arguments are 1, 1, 7, 108.
        EXPECT_EQ(hints.type, row.panel ? 1 : 0) << row.what;
        EXPECT_EQ(hints.mode, row.panel ? 1 : 0) << row.what;
        rig.stop();
        hints = HintState{};
        TearDown();
    }
}

TEST_F(LevelFrame, ZoomSoundsOnlyWhenTheButtonIsNewlyPressed)
{
    const struct {
        const char *what;
        uint16_t buttons;
        int id;
    } rows[] = {{"C-up zooms in", 0x8, 221}, {"C-down zooms out", 0x4, 220}};
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        viewZoom = 1.25f;
        modeFrameCount = levelFrameCount = 10;
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 1); // no award sound in between
        frames(3, [&row](int k) { padData.button = k == 0 ? 0 : row.buttons; });
        EXPECT_EQ(rig.playing(row.id), 1) << row.what;
        EXPECT_EQ(rig.busy(), 1) << row.what;
        rig.stop();
        TearDown();
    }
}

TEST_F(LevelFrame, TheWindowBrowserPagesWithSound29WithinItsRange)
{
    const struct {
        const char *what;
        uint16_t buttons;
        int16_t shown;
        int sound;
    } rows[] = {
        {"R from 106", 0x10, 106, 29},
        {"R from 107", 0x10, 107, 208},
        {"Z from 96", 0x2000, 96, 29},
        {"Z from 95", 0x2000, 95, 208},
    };
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        game_mode = MODE_BROWSER;
        frames(2, [&row](int k) {
            currentTazzoWindow = row.shown;
            tazzoState = 2;
            padData.button = k == 0 ? 0 : row.buttons;
        });
        EXPECT_EQ(rig.playing(row.sound), 1) << row.what;
        EXPECT_EQ(rig.playing(row.sound == 29 ? 208 : 29), 0) << row.what;
        rig.stop();
        TearDown();
    }
}

TEST_F(LevelFrame, TheMapScrollsAlongTheCarriersPathAndSlidesThePauseWindowAway)
{
    // The speed grows by 100 a frame up to 800; the offset keeps the
    // carrier's z + offset within (start z - 400, start z + path length).
    const struct {
        const char *what;
        uint16_t buttons;
        int frames;
        int32_t path;
        int32_t offset, speed;
        int16_t windowX;
    } rows[] = {
        {"Z for 10 frames", 0x2000, 10, 100000, 5200, 800, 32 - 240},
        {"Z up to the path's end", 0x2000, 3, 500, 500, 300, 32 - 72},
        {"R back to 400 behind the start", 0x10, 3, 100000, -400, 300, 32 - 72},
        {"neither: the speed drops", 0, 3, 100000, 0, 0, 32},
        {"Z until the window is off screen", 0x2000, 12, 100000, 6800, 800, -256},
    };
    const TazzoWindow saved = tazzoWindows[0];
    for (const auto &row : rows) {
        SetUp();
        levelState.carrierPresent = 1;
        carrier.startZ = 100000;
        carrier.inst.position[2] = 100000;
        carrier.pathLength = row.path;
        game_mode = MODE_MAP_VIEW;
        modeFrameCount = levelFrameCount = 20;
        tazzoWindows[0].x = 32;
        tazzoWindows[0].flags |= 0x20;
        tazzoWindow0Size = 1.0f;
        frames(row.frames, [&row](int) {
            paused = 1;
            pauseRequest = 0;
            tazzoState = 2;
            currentTazzoWindow = 0;
            padData.button = row.buttons;
        });
        EXPECT_EQ(mapScrollOffset, row.offset) << row.what;
        EXPECT_EQ(mapScrollSpeed, row.speed) << row.what;
        EXPECT_EQ(tazzoWindows[0].x, row.windowX) << row.what;
        // Only the input flag changes: it is cleared while the map scrolls.
        EXPECT_EQ(tazzoWindows[0].flags, row.buttons ? saved.flags & ~0x20u : saved.flags | 0x20u) << row.what;
        paused = 0;
        tazzoWindows[0] = saved;
        carrier_reset();
        tazzoWindow0Size = 1.0f;
        TearDown();
    }
}

TEST_F(LevelFrame, ThePauseWindowComesBack32PixelsAFrameAndGrowsBackToFullSize)
{
    // Outside the map scroll window 0 returns: x = (x if negative, else 0)
    // + 32, size = min(size / 0.8, 1), and the input flag comes back only
    // when the size is exactly 1. Window 1 is not touched.
    const struct {
        const char *what;
        int16_t x;
        float size;
        int frames;
        int16_t windowX;
        float windowSize;
        bool inputFlag;
    } rows[] = {
        {"one frame from the left", -100, 0.5f, 1, -68, 0.625f, false},
        {"one frame, the size reaches 1", -100, 0.9f, 1, -68, 1.0f, true},
        {"from the right it rests at 32", 200, 0.5f, 1, 32, 0.625f, false},
        {"five frames from the left", -100, 0.9f, 5, 32, 1.0f, true},
        {"four frames from the left", -100, 0.9f, 4, 28, 1.0f, true},
    };
    const TazzoWindow saved0 = tazzoWindows[0];
    const TazzoWindow saved1 = tazzoWindows[1];
    for (const auto &row : rows) {
        SetUp();
        game_mode = MODE_PLAY;
        modeFrameCount = levelFrameCount = 20;
        tazzoWindows[0].x = row.x;
        tazzoWindows[0].flags &= ~0x20u;
        tazzoWindows[1].x = -77;
        tazzoWindows[1].flags &= ~0x20u;
        const TazzoWindow before1 = tazzoWindows[1];
        tazzoWindow0Size = row.size;
        frames(row.frames);
        EXPECT_EQ(tazzoWindows[0].x, row.windowX) << row.what;
        EXPECT_FLOAT_EQ(tazzoWindow0Size, row.windowSize) << row.what;
        EXPECT_EQ((tazzoWindows[0].flags & 0x20u) != 0, row.inputFlag) << row.what;
        EXPECT_EQ(tazzoWindows[1].x, before1.x) << row.what;
        EXPECT_EQ(tazzoWindows[1].flags, before1.flags) << row.what;
        tazzoWindows[0] = saved0;
        tazzoWindows[1] = saved1;
        tazzoWindow0Size = 1.0f;
        TearDown();
    }
}

TEST_F(LevelFrame, TheDriverOnFootEntersTheRequestedVehicleOutsideTheOpeningModes)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint8_t driving; // currentDigger before the frame
        uint8_t kind;    // currentDigger after it
    } rows[] = {
        {"driving mode, on foot", 0x4, 0, 5},
        {"map view, on foot", 0x100, 0, 5},
        {"opening", 0x1, 0, 0},
        {"level entry", 0x800, 0, 0},
        {"intro C", 0x1000, 0, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        players[0][PLAYER_GAME_STATE] = 1; // no opening window demanded
        modeFrameCount = levelFrameCount = 20;
        frames(1, [&row](int) {
            game_mode = row.mode;
            currentDigger = row.driving;
            enterRequest = 5;
        });
        EXPECT_EQ(currentDigger, row.kind) << row.what;
        currentDigger = 0;
        enterRequest = 0;
        vehicles_reset();
        TearDown();
    }
}

TEST_F(LevelFrame, TheCameraFollowsWhatTheDrivenVehiclePublished)
{
    frames(1, [](int) {
        playerX = 1111;
        playerY = 2222;
        playerZ = 3333;
        playerSpeed = 44;
        playerHeading = 555;
    });
    EXPECT_EQ(chaseCamera.followed[0], 1111);
    EXPECT_EQ(chaseCamera.followed[1], 2222);
    EXPECT_EQ(chaseCamera.followed[2], 3333);
    EXPECT_EQ(chaseCamera.speed, 44);
    EXPECT_EQ(chaseCamera.heading, 555);
    playerX = playerY = playerZ = 0;
    playerSpeed = 0;
    playerHeading = 0;
}

TEST_F(LevelFrame, AFrameAwaitsOnlyTheTextureLoadsItStarted)
{
    // Two messages left from loads counted by an earlier frame: this frame
    // starts its count at 0, so it takes none of them.
    const MessageQueue saved = textureDmaMessageQ;
    static OSMesg messages[144];
    osCreateMesgQueue(&textureDmaMessageQ, messages, 144);
    on_main([] {
        for (int i = 0; i < 2; i++)
            osSendMesg(&textureDmaMessageQ, 0, 0);
    });
    const int32_t queued = textureDmaMessageQ.validCount;
    ASSERT_GE(queued, 2);
    frames(1, [](int) {
        nextdma = 2;
        no_palette_dmas = 2;
    });
    EXPECT_EQ(textureDmaMessageQ.validCount, queued);
    EXPECT_EQ(nextdma, 0);
    EXPECT_EQ(no_palette_dmas, 0);
    on_main([] {
        OSMesg m = 0;
        while (osRecvMesg(&textureDmaMessageQ, &m, 0) == 0) {
        }
    });
    textureDmaMessageQ = saved;
}

TEST_F(LevelFrame, TheHudAlphaRisesBy16ToItsModesLimit)
{
    const struct {
        const char *what;
        uint64_t mode;
        int16_t start;
        std::vector<int16_t> alphas;
    } rows[] = {
        {"play: up to 255", 0x4, 200, {216, 232, 248, 255, 255}},
        {"replay: up to 180", 0x40, 140, {156, 172, 180, 180}},
        {"replay: above the limit drops to it", 0x400, 250, {180}},
    };
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        hudAlpha = row.start;
        // No window of the replay is due yet (it comes 161 retraces in).
        scheduler.retraceCount = 0;
        modeStartTime = 0;
        std::vector<int16_t> alphas;
        frames(
            static_cast<int>(row.alphas.size()), [&row](int) { game_mode = row.mode; },
            [&alphas](int) { alphas.push_back(hudAlpha); });
        EXPECT_EQ(alphas, row.alphas) << row.what;
        hudAlpha = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, TheIntroDemandsItsWindowsOnFrames10And150)
{
    const struct {
        const char *what;
        uint32_t frame;
        int32_t level;
        uint8_t gameState;
        uint32_t demand;
    } rows[] = {
        {"frame 10, state 0", 10, 15, 0, 0x803F},
        {"frame 10, state 1", 10, 15, 1, 0},
        {"frame 11, state 0", 11, 15, 0, 0},
        {"frame 150", 150, 15, 1, 0x8040},
        {"frame 150 on level 50", 150, 50, 1, 0},
        {"frame 151", 151, 15, 1, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        game_mode = MODE_INTRO;
        levelno = row.level;
        players[0][PLAYER_GAME_STATE] = row.gameState;
        modeFrameCount = row.frame;
        frame();
        // The demand is taken by the window system within the frame.
        EXPECT_EQ(currentTazzoWindow, row.demand ? int16_t(row.demand & 0xFF) : int16_t(-1)) << row.what;
        players[0][PLAYER_GAME_STATE] = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, TheViewKeysBackAndStartPlayTheirSounds)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint16_t button; // newly pressed on the second frame
        float zoom;
        int sound;
        int32_t delay; // the visible cells' reset delay, -1 none
    } rows[] = {
        {"C-down at the far zoom opens the map view", 0x4, 0x4, 1.5f, 223, 10},
        {"C-up in the map view goes back", 0x100, 0x8, 1.5f, 223, 10},
        {"B leaves the replay", 0x40, 0x4000, 1.0f, 222, -1},
        {"Start in the intro begins the level", 0x1, 0x1000, 1.0f, 30, -1},
    };
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        game_mode = row.mode;
        previousGameMode = 0x4000;
        levelState.carrierPresent = 1;
        viewZoom = row.zoom;
        modeFrameCount = levelFrameCount = 20;
        levelDraw.delay = 0;
        frames(2, [&row](int k) { padData.button = k == 0 ? 0 : row.button; });
        EXPECT_NE(loop_done, 0u) << row.what;
        if (row.delay >= 0) {
            EXPECT_EQ(levelDraw.delay, row.delay) << row.what;
        }
        EXPECT_EQ(rig.playing(row.sound), 1) << row.what;
        rig.stop();
        loop_done = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, PausingOverThePauseWindowOpensTheMapView)
{
    const struct {
        const char *what;
        int16_t shown;
        uint64_t asked;
    } rows[] = {{"window 0 shown", 0, 0x100}, {"another window shown", 5, 0}};
    for (const auto &row : rows) {
        SetUp();
        levelState.carrierPresent = 1;
        modeFrameCount = levelFrameCount = 20;
        mapScrollOffset = 500;
        levelDraw.delay = 0;
        frames(1, [&row](int) {
            pauseRequest = 1;
            currentTazzoWindow = row.shown;
        });
        EXPECT_EQ(paused, 1) << row.what;
        EXPECT_EQ(loop_done, row.asked) << row.what;
        EXPECT_EQ(levelDraw.delay, row.asked ? 10 : 0) << row.what;
        EXPECT_EQ(mapScrollOffset, row.asked ? 0 : 500) << row.what;
        paused = 0;
        loop_done = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, BLeavesTheLevelEntryForTheWorldMapExceptLevel50sFromElsewhere)
{
    const struct {
        const char *what;
        uint64_t mode;
        int32_t level;
        uint64_t previous;
        uint64_t asked;
    } rows[] = {
        {"level entry", 0x800, 15, 0x8, 0x4000},
        {"level 50's entry from elsewhere", 0x800, 50, 0x8, 0},
        {"level 50's entry from the map", 0x1000, 50, 0x4000, 0x4000},
        {"level 51's entry from elsewhere", 0x1000, 51, 0x8, 0x4000},
    };
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        game_mode = row.mode;
        levelno = row.level;
        previousGameMode = row.previous;
        modeFrameCount = levelFrameCount = 20;
        frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x4000; });
        EXPECT_EQ(loop_done, row.asked) << row.what;
        EXPECT_EQ(rig.playing(222), row.asked ? 1 : 0) << row.what;
        rig.stop();
        loop_done = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, BInTheReplayGoesToTheLevelEndOnlyWhenTheLevelIsDone)
{
    // This player's state for the level: 1..5 done (level end), 0 and 6
    // not (world map). Player 0's state is not this player's.
    const struct {
        uint64_t mode;
        uint8_t state, otherState;
        uint64_t asked;
    } rows[] = {
        {0x40, 1, 0, 0x8000000},  {0x40, 5, 0, 0x8000000}, {0x40, 0, 3, 0x4000},
        {0x40, 6, 0, 0x4000},     {0x400, 3, 0, 0x8000000}, {0x400, 0, 2, 0x4000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.mode << " state " << int(row.state));
        SetUp();
        SoundRig rig;
        rig.start();
        game_mode = row.mode;
        levelno = 15;
        levelKind = 2;
        playerNumber = 1;
        players[1][PLAYER_LEVEL_STATE + 15] = row.state;
        players[0][PLAYER_LEVEL_STATE + 15] = row.otherState;
        previousGameMode = 0x8;
        modeFrameCount = levelFrameCount = 20;
        // Before the replay window (161 retraces into the mode): the empty
        // playback is not yet ended by a fade, which would hold B.
        modeStartTime = 1000;
        scheduler.retraceCount = 1020;
        frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x4000; });
        EXPECT_EQ(loop_done, row.asked);
        EXPECT_EQ(rig.playing(222), 1);
        rig.stop();
        players[1][PLAYER_LEVEL_STATE + 15] = players[0][PLAYER_LEVEL_STATE + 15] = 0;
        playerNumber = 0;
        loop_done = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, LiftingThePauseInTheMapViewGoesBackToDriving)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint64_t asked;
    } rows[] = {{"map view", 0x100, 0x4}, {"driving", 0x4, 0}};
    for (const auto &row : rows) {
        SetUp();
        levelState.carrierPresent = 1;
        game_mode = row.mode;
        modeFrameCount = levelFrameCount = 20;
        levelDraw.delay = 0;
        frames(1, [](int) {
            paused = 1;
            unpauseRequest = 1;
            pausedParity = 2; // never the frame's parity
        });
        EXPECT_EQ(paused, 0) << row.what;
        EXPECT_EQ(loop_done, row.asked) << row.what;
        EXPECT_EQ(levelDraw.delay, row.asked ? 10 : 0) << row.what;
        loop_done = 0;
        TearDown();
    }
}

TEST_F(LevelFrame, AFarCarrierClosesTheWarningAndHintWindowsOnly)
{
    const struct {
        int16_t shown;
        int16_t state;
        uint32_t demand;
    } rows[] = {{2, 2, 0x4000}, {3, 4, 0x4000}, {73, 2, 0x4000}, {74, 2, 0}, {72, 2, 0}, {73, 3, 0}};
    for (const auto &row : rows) {
        SetUp();
        levelno = 1;
        currentTazzoWindow = row.shown;
        tazzoState = row.state;
        update_carrier_distance(12000);
        EXPECT_EQ(get_tazzo_demand(), row.demand) << row.shown << " in state " << row.state;
        TearDown();
    }
}

// Touching level-ending ground on a kind-1 level: a completed level ends in
// success with sound 43 and a quick fade (to the replay again from the
// replay, else to the level's end); a level not yet completed ends in failure.
TEST_F(LevelFrame, LevelEndingGroundWinsACompletedKind1LevelElseLosesIt)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint8_t state;
        int sound;
        uint8_t won, lost;
        uint64_t fadeTo;
    } rows[] = {
        {"done, driving", 0x4, 2, 1, 1, 0, 0x8000000},
        {"done, state 5, replay", 0x40, 5, 1, 1, 0, 0x40},
        {"state 1, map view", 0x100, 1, 1, 1, 0, 0x8000000},
        {"not played", 0x4, 0, 0, 0, 1, 0},
        {"state 6", 0x4, 6, 0, 0, 1, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        game_mode = row.mode;
        players[0][PLAYER_LEVEL_STATE + 15] = row.state;
        modeFrameCount = levelFrameCount = 20;
        ground.levelFailed = 1;
        frame();
        EXPECT_EQ(rig.playing(43), row.sound) << row.what;
        EXPECT_EQ(levelWon, row.won) << row.what;
        EXPECT_EQ(levelLost, row.lost) << row.what;
        EXPECT_EQ(fade_pending_mode(), row.fadeTo) << row.what;
        rig.stop();
        players[0][PLAYER_LEVEL_STATE + 15] = 0;
        ground_reset();
        TearDown();
    }
}

// B in a cut scene goes back to the world map, except on levels 47 and 49
// and on level 38 unless the scene was entered from the world map.
TEST_F(LevelFrame, BLeavesACutSceneForTheWorldMapExceptOnLevels47And49)
{
    const struct {
        const char *what;
        int32_t level;
        uint64_t previous;
        uint64_t asked;
    } rows[] = {
        {"level 15 from elsewhere", 15, 0x8, 0x4000},
        {"level 47 from the map", 47, 0x4000, 0},
        {"level 49 from the map", 49, 0x4000, 0},
        {"level 38 from the map", 38, 0x4000, 0x4000},
        {"level 38 from elsewhere", 38, 0x8, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        game_mode = 0x100000000000;
        levelno = row.level;
        previousGameMode = row.previous;
        modeFrameCount = levelFrameCount = 20;
        // B is the player's press as read, whatever the scene's own input
        // plays (levels 38 and 49 play none).
        static const DemoEntry scene[] = {{{0, 0}, 0, 0, 0}, {{0, 0}, 0, 0, 0}, {{0, 0}, 0, 0, 0}};
        demoPlayback = DemoPlayback{};
        demoPlayback.entries = scene;
        demoPlayback.count = 2;
        frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x4000; });
        demoPlayback = DemoPlayback{};
        EXPECT_EQ(loop_done, row.asked) << row.what;
        EXPECT_EQ(rig.playing(222), row.asked ? 1 : 0) << row.what;
        rig.stop();
        loop_done = 0;
        TearDown();
    }
}

// Level 50's opening with its set piece fades to the level start from its
// 51st mode frame, only with the pop-up system idle.
TEST_F(LevelFrame, Level50sOpeningFadesToTheLevelStartFromModeFrame51)
{
    const struct {
        const char *what;
        uint64_t mode;
        int32_t level;
        uint32_t modeFrame;
        uint64_t fadeTo;
    } rows[] = {
        {"frame 50", 0x1, 50, 50, 0},
        {"frame 51", 0x1, 50, 51, 0x2000},
        {"frame 51, entry", 0x800, 50, 51, 0x2000},
        {"frame 400, opening C", 0x1000, 50, 400, 0x2000},
        {"level 51", 0x1, 51, 51, 0},
        {"driving", 0x4, 50, 51, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        levelno = row.level;
        previousGameMode = 0x4000;
        levelState.setpiecePresent = 1;
        modeFrameCount = levelFrameCount = row.modeFrame;
        frame();
        EXPECT_EQ(fade_pending_mode(), row.fadeTo) << row.what;
        levelState.setpiecePresent = 0;
        TearDown();
    }
}

// The captions' places and sizes: each first glyph lies where the same text
// drawn at the caption's place lies.
TEST_F(LevelFrame, TheCaptionsArePlacedByTheirMode)
{
    const struct {
        const char *text;
        uint64_t mode;
        uint32_t retrace;
        uint8_t kind;
        int32_t x, y, size;
        uint8_t proportional;
        uint8_t paused, carrier, setpiece;
        int16_t window, state;
        int32_t notice;  // a score notice shown after the counter "$0"
    } rows[] = {
        {"PRESS START", 0x1, 25, 2, 92, 196, 26, 1, 0, 0, 0, -1, 0, 0},
        {"MISSILE VIEW", 0x100, 16, 2, 24, 20, 15, 1, 0, 0, 0, -1, 0, 0},
        {"$0", 0x4, 0, 1, 280, 18, 20, 0, 0, 0, 0, -1, 0, 0},  // the points counter
        {"SHUTTLE VIEW", 0x100, 16, 2, 24, 20, 15, 1, 0, 0, 1, -1, 1, 0},
        {"USE Z/R TO MOVE MAP", 0x100, 16, 2, 24, 20, 15, 1, 1, 1, 0, 0, 2, 0},
        {"USE Z/R TO TURN PAGES", 0x2000000000000000ull, 16, 2, 24, 20, 15, 1, 1, 0, 0, 95, 2, 0},
        {"$50", 0x4, 0, 1, 250, 160, 35, 0, 0, 0, 0, -1, 1, 50},
    };
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        levelKind = row.kind;
        hudAlpha = 255;
        levelPoints = shownPoints = 0;
        players[0][PLAYER_GAME_STATE] = 1;
        scheduler.retraceCount = row.retrace;
        paused = row.paused;
        levelState.carrierPresent = row.carrier;
        levelState.setpiecePresent = row.setpiece;
        if (row.state) {
            currentTazzoWindow = row.window;
            tazzoState = row.state;
        }
        scoreNotices.shownValue = row.notice;
        scoreNotices.shownX = static_cast<int16_t>(row.x);
        scoreNotices.shownY = static_cast<int16_t>(row.y);
        scoreNotices.shownLeftAligned = row.proportional;
        scoreNotices.shownAlpha = 255;
        init_text();
        cache_every_glyph();
        reset_text_list();
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        const int32_t count = static_cast<int32_t>(strlen(row.text) - std::count(row.text, row.text + strlen(row.text), ' '));  // a space draws nothing
        const int32_t first = row.notice ? 4 * 2 : 0;
        ASSERT_GE(textQueue.vertexCount, first + 4 * count) << row.text;
        std::vector<Vtx> shown(textQueue.vertices[0] + first, textQueue.vertices[0] + first + 4 * count);
        reset_text_list();
        draw_text(nullptr, row.text, 0, 1, 0, row.x, row.y, row.size, row.size, row.proportional, 255, 255, 255, 255);
        ASSERT_EQ(textQueue.vertexCount, 4 * count) << row.text;
        for (int v = 0; v < 4 * count; v++) {
            EXPECT_EQ(shown[v].x, textQueue.vertices[0][v].x) << row.text << " " << v;
            EXPECT_EQ(shown[v].y, textQueue.vertices[0][v].y) << row.text << " " << v;
        }
        players[0][PLAYER_GAME_STATE] = 0;
        hudAlpha = 0;
        paused = 0;
        levelState.carrierPresent = levelState.setpiecePresent = 0;
        scoreNotices = {};
        tazzo_reset();
        TearDown();
    }
}

// Outside the rising modes, or under a window whose flags hold 0x1000000,
// the HUD alpha falls by 16 a frame to 0; a window without that flag lets it
// rise.
TEST_F(LevelFrame, TheHudAlphaFallsBy16ToZeroOutsideItsModesOrUnderAFlaggedWindow)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint32_t flags;  // of the window shown (none when 0)
        int16_t start;
        std::vector<int16_t> alphas;
    } rows[] = {
        {"opening", 0x1, 0, 40, {24, 8, 0, 0}},
        {"driving, flagged window", 0x4, 0x1000000, 33, {17, 1, 0}},
        {"driving, window without the flag", 0x4, 0x1, 200, {216, 232}},
    };
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        hudAlpha = row.start;
        players[0][PLAYER_GAME_STATE] = 1;  // no opening window demanded
        const uint32_t flags = tazzoWindows[5].flags;
        tazzoWindows[5].flags = row.flags;
        std::vector<int16_t> alphas;
        frames(
            static_cast<int>(row.alphas.size()),
            [&row](int) {
                game_mode = row.mode;
                currentTazzoWindow = row.flags ? 5 : -1;
            },
            [&alphas](int) { alphas.push_back(hudAlpha); });
        EXPECT_EQ(alphas, row.alphas) << row.what;
        tazzoWindows[5].flags = flags;
        currentTazzoWindow = -1;
        players[0][PLAYER_GAME_STATE] = 0;
        hudAlpha = 0;
        paused = 0;
        levelState.carrierPresent = levelState.setpiecePresent = 0;
        scoreNotices = {};
        tazzo_reset();
        TearDown();
    }
}

// The carrier and its warnings run on levels whose kind has bit 0x01 or
// 0x80: a target 1000 ahead of the carrier sounds the close warning.
TEST_F(LevelFrame, TheCarrierWarnsOnlyOnLevelKindsWithBits0x81)
{
    const struct {
        uint8_t kind;
        int sound38;
    } rows[] = {{1, 1}, {0x80, 1}, {2, 0}, {0x40, 0}};
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        levelno = 1;
        levelKind = row.kind;
        levelState.carrierPresent = 1;
        modeFrameCount = levelFrameCount = 20;
        explosives.requiredCount = 1;
        explosives.required[0] = RequiredSlot{};
        explosives.required[0].x = 0;
        explosives.required[0].z = carrier_z() + 1000;
        explosives.required[0].x = carrier_x();
        frame();
        EXPECT_EQ(rig.playing(38), row.sound38) << int(row.kind);
        rig.stop();
        levelState.carrierPresent = 0;
        explosives_reset();
        TearDown();
    }
}

// Only levels not of kind 1 end the start boost's blur, once the level timer
// has run 91 past the level's start.
TEST_F(LevelFrame, TheBlurHoldEnds91TimerTicksIntoALevelNotOfKind1)
{
    const struct {
        uint8_t kind;
        uint32_t elapsed;
        int32_t armed;
    } rows[] = {{2, 90, 1}, {2, 91, 0}, {2, 200, 0}, {1, 200, 1}};
    for (const auto &row : rows) {
        SetUp();
        levelKind = row.kind;
        levelStartTime = 5000;
        set_blur_hold(1);
        frames(1, [&row](int) { scheduler.unpausedRetraceCount = 5000 + row.elapsed; });
        EXPECT_EQ(blur_end_armed(), row.armed) << row.elapsed << " kind " << int(row.kind);
        set_blur_hold(0);
        scheduler.unpausedRetraceCount = 0;
        TearDown();
    }
}

// Level 50 takes its time while it runs when it was completed at its start
// and the player's state for it is no longer 1..5; other levels only at
// their end.
TEST_F(LevelFrame, Level50TakesItsTimeBeforeItsEndWhenReplayedAfterItsCompletion)
{
    const struct {
        const char *what;
        int32_t level;
        uint8_t completed;
        uint8_t state50, state51;
        uint32_t time;
    } rows[] = {
        {"level 50, completed, state 0", 50, 1, 0, 0, 123},
        {"level 50, completed, state 0, level 51 done", 50, 1, 0, 3, 123},
        {"level 50, completed, state 3", 50, 1, 3, 0, 0},
        {"level 50, not completed", 50, 0, 0, 0, 0},
        {"level 51, completed, state 0", 51, 1, 0, 0, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        levelKind = 2;
        levelAwards.completed = row.completed;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 50] = row.state50;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 51] = row.state51;
        levelStartTime = 1000;
        timeInLevel = 0;
        frames(1, [](int) { scheduler.unpausedRetraceCount = 1123; });
        EXPECT_EQ(static_cast<uint32_t>(timeInLevel), row.time) << row.what;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 50] = 0;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 51] = 0;
        levelAwards.completed = 0;
        scheduler.unpausedRetraceCount = 0;
        TearDown();
    }
}

// Window 88's view (shown, the pop-ups not closing, no objective area) is a
// camera cut when it differs from what the camera last took: the visible
// cells start over with delay 10.
TEST_F(LevelFrame, Window88sViewCutsTheCamera)
{
    const struct {
        const char *what;
        int16_t window;
        int16_t state;
        uint8_t area;
        int32_t delay;
    } rows[] = {
        {"window 88 shown", 88, 2, 0, 10},
        {"window 89 shown", 89, 2, 0, 0},
        {"window 88 closing", 88, 8, 0, 0},
        {"window 88 over an objective area", 88, 2, 1, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        chase_camera_reset(); // the camera took no window 88 yet
        levelKind = 2;
        levelDraw.delay = 0;
        chaseCamera.objectiveArea = row.area;
        frames(1, [&row](int) {
            currentTazzoWindow = row.window;
            tazzoState = row.state;
        });
        EXPECT_EQ(levelDraw.delay, row.delay) << row.what;
        tazzo_reset();
        TearDown();
    }
}

// A level with a carrier that is won or lost in the driving or map view, or
// in the replay, asks for its outcome mode and starts the visible cells over
// with delay 50.
TEST_F(LevelFrame, AnOutcomeRequestLeavesForTheOutcomeModeWithTheCellsReset)
{
    const struct {
        uint64_t mode;
        uint64_t next;
    } rows[] = {{0x4, 0x200}, {0x100, 0x200}, {0x40, 0x400}};
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        levelKind = 2;
        levelState.carrierPresent = 1;
        levelDraw.delay = 0;
        cmo_hit_request = 1;
        int32_t length = 0;
        on_main([&length] { build_level_dl(&gfxFrames[0], &length); });
        EXPECT_EQ(loop_done, row.next) << row.mode;
        EXPECT_EQ(levelDraw.delay, 50) << row.mode;
        cmo_hit_request = 0;
        loop_done = 0;
        carrier_reset();
        TearDown();
    }
}

// The jitter of a frame: the time stamp taken at its start, mod 40 - 20, by
// hundreds and by ten-thousands.
TEST_F(LevelFrame, TheFramesJitterComesFromItsTimeStamp)
{
    const struct {
        uint64_t time;
        int16_t jitter[3];
    } rows[] = {
        {39, {19, -20, -20}},
        {1234567, {-13, 5, -17}},
        {99990000, {-20, 0, 19}},
        {987654321, {-19, 3, -15}},
    };
    for (const auto &row : rows) {
        SetUp();
        frames(1, [&row](int) { set_time(row.time); });
        EXPECT_EQ(frameTimeStamp, row.time);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(frameJitter[i], row.jitter[i]) << row.time << " " << i;
        TearDown();
    }
}

// The list's segment words: 0 none, 2 this frame's area, 1 the level's
// data, 8 the level header's pointer, 10 this parity's bending floor.
TEST_F(LevelFrame, TheListSetsItsSegments)
{
    for (int parity = 0; parity < 2; parity++) {
        frameParity = static_cast<uint8_t>(parity);
        GfxFrame *frame = &gfxFrames[parity];
        const struct {
            uint32_t segment;
            uint64_t address;
        } rows[] = {
            {0, 0},
            {2, reinterpret_cast<uintptr_t>(frame)},
            {1, reinterpret_cast<uintptr_t>(level_data_address())},
            {8, reinterpret_cast<uintptr_t>(level_segment8_address())},
            {10, reinterpret_cast<uintptr_t>(bending_floor_data(parity))},
        };
        int32_t length = 0;
        build_level_dl(frame, &length);
        for (const auto &row : rows) {
            int found = 0;
            for (int32_t k = 0; k < length; k++) {
                const GfxCommand &c = frame->list[k];
                if (c.w0 == (0xBC000006u | row.segment * 4 << 8)) {
                    found++;
                    EXPECT_EQ(c.w1, row.address) << "segment " << row.segment << " parity " << parity;
                }
            }
            EXPECT_EQ(found, 1) << "segment " << row.segment;
        }
    }
    frameParity = 0;
}

// The replay indicator blinks at (264, 18) in the replay of a level not of
// kind 1, else at (24, 18); the objective area's at (264, 190) while driving.
TEST_F(LevelFrame, TheIndicatorsArePlacedByModeAndKind)
{
    static uint8_t pieces[2][2048];
    const struct {
        const char *what;
        uint64_t mode;
        int32_t level;
        uint8_t kind;
        uint8_t area;
        bool replay;
        int32_t x, y;
    } rows[] = {
        {"replay of a kind-2 level", 0x40, 15, 2, 0, true, 264, 18},
        {"replay end of a kind-2 level", 0x400, 15, 2, 0, true, 264, 18},
        {"replay of a kind-1 level", 0x40, 15, 1, 0, true, 24, 18},
        {"level 38 driving", 0x4, 38, 2, 0, true, 24, 18},
        {"objective area driving", 0x4, 15, 2, 1, false, 264, 190},
        {"objective area in the map view", 0x100, 15, 2, 1, false, 264, 190},
    };
    for (const auto &row : rows) {
        SetUp();
        sprites = SpriteState{};
        sprites.slots[0] = SpriteSlot{{pieces[0], pieces[1]}, 1, 0, 1.0f, {}};
        sprites.next = 1;
        (row.replay ? replaySprite : levelExtraSprite) = 0;
        game_mode = row.mode;
        levelno = row.level;
        levelKind = row.kind;
        chaseCamera.objectiveArea = row.area;
        scheduler.retraceCount = 400; // within the blink's shown part
        GfxCommand expected[64];
        const GfxCommand *expected_end = draw_blinking_sprite(expected, 0, row.x, row.y);
        ASSERT_NE(expected_end, expected) << row.what;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        const GfxCommand *list = gfxFrames[0].list;
        const auto same = [](const GfxCommand &a, const GfxCommand &b) { return a.w0 == b.w0 && a.w1 == b.w1; };
        EXPECT_NE(std::search(list, list + length, static_cast<const GfxCommand *>(expected), expected_end, same), list + length) << row.what;
        replaySprite = levelExtraSprite = SPRITE_NONE;
        sprites = SpriteState{};
        sprites.next = SPRITE_SLOTS;
        TearDown();
    }
}

// The radar, driving on a level of kind 1 or 0x80; on level 50 only once
// the player's state for it is 1..5.
TEST_F(LevelFrame, TheRadarOnLevel50WaitsForItsCompletion)
{
    const struct {
        const char *what;
        int32_t level;
        uint8_t kind;
        uint8_t state50, state51;
        bool drawn;
    } rows[] = {
        {"level 50 done", 50, 0x80, 3, 0, true},
        {"level 50 not done", 50, 0x80, 0, 0, false},
        {"level 50 not done, level 51 done", 50, 0x80, 0, 3, false},
        {"level 51 not done", 51, 0x80, 0, 0, true},
        {"level 51 of kind 2", 51, 2, 0, 0, false},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        levelKind = row.kind;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 50] = row.state50;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 51] = row.state51;
        int32_t length = 0;
        build_level_dl(&gfxFrames[0], &length);
        bool drawn = false;
        for (int32_t k = 0; k < length; k++)
            drawn |= gfxFrames[0].list[k].w0 == 0xFD700000u &&
                     gfxFrames[0].list[k].w1 == reinterpret_cast<uintptr_t>(radarPicture);
        EXPECT_EQ(drawn, row.drawn) << row.what;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 50] = 0;
        players[playerNumber & 3][PLAYER_LEVEL_STATE + 51] = 0;
        TearDown();
    }
}

// Level 47 times the attract pop-ups in any mode: on its frame 130 the
// player may leave.
TEST_F(LevelFrame, Level47TimesTheAttractPopUpsInAnyMode)
{
    const struct {
        int32_t level;
        int32_t allowed;
    } rows[] = {{47, 1}, {48, 0}};
    for (const auto &row : rows) {
        SetUp();
        outcome_reset();
        levelno = row.level;
        levelKind = 2;
        modeFrameCount = levelFrameCount = 130;
        frame();
        EXPECT_EQ(attract_allows_leaving(), row.allowed) << row.level;
        outcome_reset();
        TearDown();
    }
}

// Z newly pressed asks to leave the vehicle only on levels of kind 1 or 0x80
// (a vehicle without its record refuses with sound 43).
TEST_F(LevelFrame, TheVehicleIsLeftOnlyOnLevelsOfKind1Or0x80)
{
    const struct {
        uint8_t kind;
        int asked;
    } rows[] = {{1, 1}, {0x80, 1}, {0x81, 0}, {2, 0}};
    for (const auto &row : rows) {
        SetUp();
        SoundRig rig;
        rig.start();
        levelKind = row.kind;
        modeFrameCount = levelFrameCount = 20;
        currentDigger = 1;
        frames(2, [](int k) { padData.button = k == 0 ? 0 : 0x2000; });
        EXPECT_EQ(rig.playing(43), row.asked) << int(row.kind);
        rig.stop();
        currentDigger = 0;
        TearDown();
    }
}

// While driving (modes 0x4 and 0x100) a new press of START, and only of
// START, opens the pause window (window 0) unless the game is paused already.
TEST_F(LevelFrame, StartWhileDrivingOpensThePauseWindow)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint16_t first, second;  // the buttons of the two frames
        uint8_t paused;
        int32_t shown;           // the window shown after the second frame
    } rows[] = {
        {"START in play", 0x4, 0, 0x1000, 0, 0},
        {"START in the map view", 0x100, 0, 0x1000, 0, 0},
        {"A in play", 0x4, 0, 0x8000, 0, -1},
        {"START while paused", 0x4, 0, 0x1000, 1, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        game_mode = row.mode;
        modeFrameCount = levelFrameCount = 20;
        paused = row.paused;
        // The awards are won already: an award window would otherwise open
        // first, and the pause window would wait in the queue behind it.
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 1);
        frames(2, [&row](int k) { padData.button = k == 0 ? row.first : row.second; });
        EXPECT_EQ(tazzo_shown_window(), row.shown);
        EXPECT_EQ(loop_done, 0u);
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 0);
        paused = 0;
        TearDown();
    }
}

// Leaving the warnings pops the tune pushed on entering them, except on a
// level of kind 0x80 whose targets are all down.
TEST_F(LevelFrame, TheWarningsTuneIsKeptOnAKind0x80LevelWithEveryTargetDown)
{
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    const struct {
        uint8_t kind;
        int32_t depth;  // the tune stack after leaving
    } rows[] = {{0x80, 1}, {1, 0}, {0x81, 0}};
    for (const auto &row : rows) {
        SetUp();
        MusicRig rig;
        rig.start_music();
        levelno = 1;
        levelKind = row.kind;  // no buildings: every target is down
        play_level_tune();
        rig.frame(736);
        music_after_frame();
        update_carrier_distance(8000);  // near: the level's tune is pushed
        for (int k = 0; k < 2; k++) {
            music_after_frame();
            rig.frame(736);
        }
        music_after_frame();
        ASSERT_EQ(music_stack_depth(), 1) << int(row.kind);
        update_carrier_distance(20000);
        EXPECT_EQ(music_stack_depth(), row.depth) << int(row.kind);
        rig.stop_music();
        TearDown();
    }
}

// Near the carrier the level's hint 73 is asked for; where the level does
// not list it (or it was shown), window 3.
TEST_F(LevelFrame, TheNearWarningAsksForHint73ElseWindow3)
{
    const struct {
        int32_t level;
        uint32_t demand;
    } rows[] = {{0, 0xA000 | 73}, {1, 0x8003}};
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        update_carrier_distance(8000);  // near on both levels: (12000, 6000)
        EXPECT_EQ(get_tazzo_demand(), row.demand) << row.level;
        TearDown();
    }
}

// START or A in the action replay: a level done, of a kind other than 1,
// goes to the results; otherwise an idle pop-up system shows the level
// kind's window (6 for kind 1, 7 for the others).
TEST_F(LevelFrame, StartOrAInTheReplay)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint16_t button;
        uint32_t kind;
        uint8_t state;     // the player's state for the level
        uint8_t quit;      // the sequence or demo may be left
        int16_t shown;     // the window shown before (-1 none; waiting for a choice)
        uint64_t asked;    // loop_done after
        int32_t window;    // the window shown after
        bool fades;
    } rows[] = {
        {"replay of a done kind-2 level", 0x40, 0x8000, 2, 3, 0, -1, 0x8000000, -1, false},
        {"replay of a done kind-1 level", 0x40, 0x8000, 1, 3, 0, -1, 0, 6, false},
        {"replay of a kind-2 level not done", 0x400, 0x1000, 2, 0, 0, -1, 0, 7, false},
        {"replay under another window", 0x40, 0x8000, 2, 0, 0, 5, 0, 5, false},
        {"replay under window 1", 0x40, 0x8000, 2, 3, 0, 1, 0x8000000, 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        game_mode = row.mode;
        levelKind = row.kind;
        players[0][PLAYER_LEVEL_STATE + 15] = row.state;
        modeFrameCount = levelFrameCount = 20;
        modeStartTime = scheduler.retraceCount = 1000;  // before the replay's own window
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 1);
        set_category_volume(0, 0x7FFF);
        set_category_volume(5, 0x7FFF);
        frames(2, [&row](int k) {
            padData.button = k == 0 ? 0 : row.button;
            outcome.quitAllowed = row.quit;
            if (k == 1 && row.shown >= 0) {
                currentTazzoWindow = row.shown;
                tazzoState = 2;
            }
        });
        EXPECT_EQ(loop_done, row.asked);
        EXPECT_EQ(tazzo_shown_window(), row.window);
        EXPECT_EQ(areWeFading() != 0, row.fades);
        EXPECT_EQ(get_category_volume(0), row.fades ? 0 : 0x7FFF);
        EXPECT_EQ(get_category_volume(5), row.fades ? 0 : 0x7FFF);
        players[0][PLAYER_LEVEL_STATE + 15] = 0;
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 0);
        outcome = OutcomeState{};
        loop_done = 0;
        TearDown();
    }
}

// Level 49 rolls its credits (their pop-up asked for on mode frame 100)
// whenever the pop-up system is idle.
TEST_F(LevelFrame, Level49RollsItsCredits)
{
    const struct {
        int32_t level;
        bool asked;
    } rows[] = {{49, true}, {48, false}};
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        levelKind = 2;
        modeFrameCount = levelFrameCount = 100;
        frame();
        // Taken in the same frame: the pop-up system is no longer idle.
        EXPECT_EQ(get_tazzo_demand() != 0 || tazzo_state() != 1, row.asked) << row.level;
        TearDown();
    }
}

// START or A elsewhere: a cut scene is left once the sequence allows it;
// the attract demo fades to the pak start with categories 0 and 5 silenced
// once its pop-ups allow it, or at once when no scripted presses run; a
// shown pause window (window 0) holds every press back.
TEST_F(LevelFrame, StartOrAInCutScenesAndTheAttractDemo)
{
    const struct {
        const char *what;
        uint64_t mode;
        uint16_t button;
        uint32_t kind;
        uint8_t state;     // the player's state for the level
        uint8_t quit;      // the sequence or demo may be left
        int16_t shown;     // the window shown before (-1 none; waiting for a choice)
        uint64_t asked;    // loop_done after
        int32_t window;    // the window shown after
        bool fades;
        const char *autostart = nullptr;  // PORT_AUTOSTART (unset without)
    } rows[] = {
        {"replay under the pause window", 0x40, 0x8000, 2, 3, 0, 0, 0, 0, false},
        {"cut scene that may be left", 0x100000000000, 0x1000, 2, 0, 1, -1, 0x400000000000, -1, false},
        {"cut scene that may not", 0x100000000000, 0x1000, 2, 0, 0, -1, 0, -1, false},
        {"attract demo", 0x2, 0x1000, 2, 0, 1, -1, 0, -1, true},
        {"attract demo not yet to be left, no autostart", 0x2, 0x1000, 2, 0, 0, -1, 0, -1, true},
        {"attract demo not yet to be left, under autostart", 0x2, 0x1000, 2, 0, 0, -1, 0, -1, false, "2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        ScopedEnv env;
        if (row.autostart)
            env.set("PORT_AUTOSTART", row.autostart);
        else
            env.unset("PORT_AUTOSTART");
        window_reset();
        game_mode = row.mode;
        levelKind = row.kind;
        players[0][PLAYER_LEVEL_STATE + 15] = row.state;
        modeFrameCount = levelFrameCount = 20;
        modeStartTime = scheduler.retraceCount = 1000;  // before the replay's own window
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 1);
        set_category_volume(0, 0x7FFF);
        set_category_volume(5, 0x7FFF);
        // A demo that still plays: its end would fade on its own.
        static const DemoEntry still[2] = {{{0, 0}, 200, 0, 0}, {{0, 0}, 200, 0, 0}};
        demoPlayback = DemoPlayback{};
        demoPlayback.entries = still;
        demoPlayback.count = 1;
        demoPlayback.framesLeft = 200;
        frames(2, [&row](int k) {
            padData.button = k == 0 ? 0 : row.button;
            outcome.quitAllowed = row.quit;
            if (k == 1 && row.shown >= 0) {
                currentTazzoWindow = row.shown;
                tazzoState = 2;
            }
        });
        EXPECT_EQ(loop_done, row.asked);
        EXPECT_EQ(tazzo_shown_window(), row.window);
        EXPECT_EQ(areWeFading() != 0, row.fades);
        EXPECT_EQ(get_category_volume(0), row.fades ? 0 : 0x7FFF);
        EXPECT_EQ(get_category_volume(5), row.fades ? 0 : 0x7FFF);
        players[0][PLAYER_LEVEL_STATE + 15] = 0;
        std::fill(std::begin(levelAwards.flag), std::end(levelAwards.flag), 0);
        outcome = OutcomeState{};
        demoPlayback = DemoPlayback{};
        loop_done = 0;
        TearDown();
    }
    window_reset();  // the next reader takes the environment as restored
}

} // namespace

// Once the replay's window has been shown (161 retraces into the mode), a
// replay whose recording has run out pauses and fades back to the replay:
// half a second from mode 0x40, a second and a quarter from 0x400. Before
// that only the pause is asked for.
TEST_F(LevelFrame, AnEndedReplayFadesToTheReplayOnceItsWindowWasShown)
{
    const struct {
        uint64_t mode;
        uint32_t since;       // retraces since the mode started
        uint64_t fadeTo;      // 0: no fade
        uint32_t blackAfter;  // retraces from the fade's start to the mode change
    } rows[] = {
        {0x40, 200, 0x40, 30},
        {0x400, 200, 0x40, 75},
        {0x400, 160, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " after " << row.since);
        SetUp();
        game_mode = row.mode;
        levelKind = 2;
        players[0][PLAYER_LEVEL_STATE + 15] = 3;  // done: no window is demanded, the pop-ups stay idle
        for (int k = 0; k < 4; k++)
            demoRecording.entries[k] = DemoEntry{{0, 0}, 200, 0, 0};
        demoRecording.written = 3;
        start_recorded_playback();
        modeFrameCount = levelFrameCount = 20;
        modeStartTime = 1000;
        scheduler.retraceCount = 1000 + row.since;
        frame();
        ASSERT_EQ(tazzo_state(), 1);
        ASSERT_EQ(fade_pending_mode(), 0u);
        demoPlayback.position = 4;  // past the count
        paused = 0;
        pauseRequest = 0;
        loop_done = 0;
        play_demo_input();
        EXPECT_EQ(pauseRequest, 1);
        EXPECT_EQ(fade_pending_mode(), row.fadeTo);
        if (row.fadeTo) {
            scheduler.retraceCount = 1000 + row.since + row.blackAfter - 1;
            fade_step();
            EXPECT_EQ(loop_done, 0u);
            scheduler.retraceCount = 1000 + row.since + row.blackAfter;
            fade_step();
            EXPECT_EQ(loop_done, row.fadeTo);
        }
        players[0][PLAYER_LEVEL_STATE + 15] = 0;
        TearDown();
    }
}
