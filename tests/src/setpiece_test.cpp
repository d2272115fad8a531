// The set piece's loop volume by the camera's distance: full to 12800, then
// a quarter step down a unit, silent (0, still playing) beyond
// 12800 + 4 x 32767.
#include "src/setpiece.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include "src/chase_camera.h"
#include "src/draw_passes.h"
#include "src/master_switch.h"
#include "src/utils2.h"
#include "src/effects.h"
#include "src/textures.h"
#include "support/rom_image_fixture.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"
#include "support/shadow_record.h"

namespace {

TEST(SetPiece, LoopVolumeByDistance)
{
    struct Case {
        int32_t d, volume;
    } cases[] = {{0, 32767},         {12800, 32767},         {12804, 32766}, {52800, 22767},
                 {12800 + 4 * 32767, 0}, {12800 + 4 * 32767 + 4, 0}, {2000000000, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(setpiece_loop_volume(c.d), c.volume) << c.d;
}

// The set piece on a level without a landing row: the landing step leaves
// the position and the event as the test writes them.
class SetPieceEvents : public EffectRomTest {
protected:
    void SetUp() override
    {
        EffectRomTest::SetUp();
        rig.start();
        flat_digger_world(12);
        // The world's pool reset took the texture directory's room back.
        textures_reset();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
        reset_shadow_records();
        setpiece_reset();
        landing = LandingState{};
        cameraShake = CameraShake{};
        make_keyed_model(&model, 2, 30);
    }
    void TearDown() override
    {
        loop_done = 0;
        landing = LandingState{};
        cameraShake = CameraShake{};
        setpiece_reset();
        digger_modules_reset();
        models_reset();
        level_world_reset();
        reset_shadow_records();
        reset_effect_caches();
        rig.stop();
        EffectRomTest::TearDown();
    }
    void create(uint64_t mode)
    {
        loop_done = mode;
        landing.position[1] = 1000 * 32;
        create_setpiece(&model.tiny.head);
    }
    void frame(uint8_t event, int32_t y = 1000 * 32)
    {
        landing.eventType = event;
        landing.position[1] = y;
        frameParity ^= 1;
        update_setpiece();
    }

    SoundRig rig;
    // The test model with five keys on slot 2's animation.
    KeyedModel model;
};

TEST_F(SetPieceEvents, EachEventPlaysItsSoundAndElevenShakesUntilTwelve)
{
    create(0);
    ASSERT_EQ(setpiece.variant, 1);
    // event, sound played by it, shake (20 frames, 400) in force after it
    const struct {
        uint8_t event;
        int sound;
        bool shake;
    } rows[] = {{0, 0, false}, {2, 102, false}, {3, 120, false}, {5, 0, false}, {11, 131, true},
                {0, 0, true},  {13, 0, true},   {12, 127, false}, {0, 0, false}};
    const int sounds[] = {102, 120, 131, 127, 106};
    int played[5] = {};
    for (const auto &row : rows) {
        cameraShake = CameraShake{};
        frame(row.event);
        for (int i = 0; i < 5; i++) {
            played[i] += sounds[i] == row.sound;
            EXPECT_EQ(rig.playing(sounds[i]), played[i]) << int(row.event) << " " << sounds[i];
        }
        EXPECT_EQ(cameraShake.frames, row.shake ? 20 : 0) << int(row.event);
        EXPECT_EQ(cameraShake.strength, row.shake ? 400 : 0) << int(row.event);
        if (row.event == 11) {
            // Smoke (ground shock 1080000 at point 4) and jets (340000 at
            // points 4 and 5, 380000 at 6) start with it, each taken once
            // where its point stood.
            const struct {
                int32_t row, scale, count;
            } starts[] = {{4, 1080000, 1}, {18, 340000, 2}, {18, 380000, 1}};
            for (const auto &e : starts) {
                int n = 0;
                for (const EffectSlot &slot : effects.slots)
                    n += slot.active && slot.scale == e.scale && slot.descriptor == effect_table_row(e.row);
                EXPECT_EQ(n, e.count) << e.scale;
            }
        }
        if (row.event == 2) {
            EXPECT_EQ(setpiece.inst.slots[1].state, 1);
            EXPECT_EQ(setpiece.inst.slots[1].speed, 1);
            EXPECT_EQ(setpiece.inst.slots[1].loopCount, 1) << "played once";
        }
    }
    EXPECT_NE(setpiece.loopSound, nullptr) << "event 12's loop is the set piece's own";
}

TEST_F(SetPieceEvents, TheCreatingFrameRunsNoEventAndTheHeadingIsTheApproachs)
{
    // An event standing at creation waits for the first frame after it;
    // on a main level the set piece takes no blur copy of its model.
    levelKind = 1;
    landing.eventType = 11;
    create(0);
    EXPECT_EQ(setpiece.jetsOn, 0);
    EXPECT_EQ(setpiece.shakeOn, 0);
    EXPECT_EQ(cameraShake.frames, 0);
    EXPECT_EQ(rig.playing(131), 0);
    ASSERT_NE(moveable_geometry_of(253), nullptr);
    EXPECT_EQ(moveable_geometry_of(253)->blurCopy, nullptr);
    frame(11);
    EXPECT_EQ(setpiece.jetsOn, 1);
    EXPECT_EQ(cameraShake.frames, 20);
    landing.angles[0] = 300;
    landing.angles[1] = 1700;
    landing.angles[2] = 2900;
    frame(0);
    EXPECT_EQ(setpiece_heading(), 1700);

    // Variant 0's loop starts silent even with the eye at the set piece:
    // the creating frame does not set its volume by the distance.
    TearDown();
    SetUp();
    chaseCamera.smoothedEye[1] = 1000 * 32 * 2048;
    create(0x800);
    rig.run_until(sound_player_time() + 20000);
    ASSERT_NE(setpiece.loopSound, nullptr);
    EXPECT_EQ(setpiece.loopSound->volume, 0);
    frame(0);
    rig.run_until(sound_player_time() + 20000);
    EXPECT_EQ(setpiece.loopSound->volume, 32767);
    chaseCamera = ChaseCamera{};
}

TEST_F(SetPieceEvents, VariantZeroLoops106FromTheStartAndVariantOneIsSilent)
{
    const struct {
        uint64_t mode;
        uint8_t variant;
        int loop106;
    } rows[] = {{0x800, 0, 1}, {0, 1, 0}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        create(row.mode);
        EXPECT_EQ(setpiece.variant, row.variant);
        EXPECT_EQ(rig.playing(106), row.loop106) << int(row.variant);
        EXPECT_EQ(rig.busy(), row.loop106) << int(row.variant);
        EXPECT_EQ(setpiece.loopSound != nullptr, row.loop106 == 1) << int(row.variant);
        EXPECT_EQ(setpiece.inst.slots[2].keyIndex, row.variant == 0 ? 1 : 0) << int(row.variant);
        const ShadowRecord *shadow = shadow_record_of(253);
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->renderDistance, 120.0f);
        EXPECT_EQ(shadow->halfWidth, 45);
        EXPECT_EQ(shadow->halfLength, 45);
    }
}

TEST_F(SetPieceEvents, APointTouchesDownOnceUnlessTheApproachDitches)
{
    // Point 1 (sound 6) comes down through the touch-down height.
    for (uint8_t failed : {0, 1}) {
        TearDown();
        SetUp();
        create(0);
        // Below the test's other model point records (height 0).
        set_setpiece_height(-500 * 32);
        landing.failed = failed;
        frame(0);
        EXPECT_EQ(rig.playing(6), 0);
        for (int n = 0; n < 3; n++)
            frame(0, -1000 * 32);
        EXPECT_EQ(rig.playing(6), failed ? 0 : 1) << int(failed);
        EXPECT_EQ(setpiece.touched[0], failed ? 0 : 1);
    }
}

TEST_F(SetPieceEvents, TheLoopsVolumeFollowsTheEyesDistanceOnEachAxis)
{
    // 52800 units from the eye along one axis: 32767 - (52800 - 12800) / 4.
    const struct {
        int32_t dx, dy, dz, volume;
    } rows[] = {{52800, 0, 0, 22767}, {0, 52800, 0, 22767}, {0, 0, 52800, 22767}, {0, 0, 12800, 32767},
                {0, 0, 0, 32767}};
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        create(0x800);
        ASSERT_NE(setpiece.loopSound, nullptr);
        chaseCamera.smoothedEye[0] = row.dx * 2048;
        chaseCamera.smoothedEye[1] = (1000 * 32 + row.dy) * 2048;
        chaseCamera.smoothedEye[2] = row.dz * 2048;
        frame(0);
        rig.run_until(sound_player_time() + 20000);
        ASSERT_NE(setpiece.loopSound, nullptr);
        EXPECT_EQ(setpiece.loopSound->volume, row.volume) << row.dx << " " << row.dy << " " << row.dz;
        chaseCamera = ChaseCamera{};
    }
}

} // namespace
