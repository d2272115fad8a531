// Vehicle switching: entering, refusals, leaving and the per-kind dispatch.
#include "src/digger.h"
#include "src/thrust_walker.h"
#include "src/vehicles.h"
#include "src/wrecker.h"

#include "src/controller.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/digger0.h"
#include "src/models.h"
#include "src/plain_diggers.h"
#include "src/recording.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/frontend/frontend.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/hand_driver.h"
#include "support/sound_rig.h"

#include "src/level_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

void place_model(int32_t kind, int32_t self_move)
{
    MoveableGeometry *g = moveableGeometryEnd++;
    *g = MoveableGeometry{};
    g->kind = kind;
    g->selfMove = self_move;
}

class Digger : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_switch_reset();
        frontend_reset();
        level_frame_reset();
        controller_reset();
        clear_vehicle_flags();
        chaseCamera = ChaseCamera{};
        models_reset();
        terrainCells = nullptr; // the exit spots search open ground only
        game_mode = 0x4;
        rig.start();
    }
    void TearDown() override
    {
        rig.stop();
        enterRequest = 0;
        currentDigger = 0;
        inVehicle = 0;
        digger0_reset();
        models_reset();
    }
    SoundRig rig;

    static uint32_t record_word(int offset)
    {
        uint32_t word;
        memcpy(&word, &players[0][offset], sizeof word);
        return word;
    }
};

TEST_F(Digger, LeavingByKind)
{
    const struct {
        const char *what;
        uint8_t kind;
        bool refused; // the module refuses: kind 3 airborne, kind 9 held
        int32_t placed;
        std::vector<int32_t> parked;  // kinds placed in the level
        bool left;
        bool refusal_sound;
    } rows[] = {
        {"kind 12 never leaves", 12, false, 1, {}, false, true},
        {"kind 7 always may", 7, false, 1, {}, true, false},
        {"kind 3 refused by its module", 3, true, 1, {}, false, true},
        {"kind 9 refused silently", 9, true, 1, {}, false, false},
        {"kind 3 with no spot outside", 3, false, 0, {}, false, true},
        // Kinds 4 and 13 show their leave by the speed they set to 0.
        // Kind 6's own module answers 1 while no strike runs.
        {"kind 6 also parks 4 and 13", 6, false, 1, {4, 13}, true, false},
        {"kind 6 alone", 6, false, 1, {13}, true, false},
        {"kind 17 through the shared module", 17, false, 1, {}, true, false},
    };
    for (const auto &row : rows) {
        SetUp();
        currentDigger = row.kind;
        inVehicle = 1;
        set_hand_driver(row.placed);
        vehicles_reset();
        thrust_walker_reset();
        if (row.refused && row.kind == 3)
            vehicle_of(3)->inst.state.airborne[0] = 1;
        if (row.refused && row.kind == 9) {
            thrust_walker()->spawned = 1;
            thrust_walker()->inst.state.kindByte161 = 3;
        }
        alignas(16) static uint8_t bones13[2][PLAIN_DIGGER_BONE_BYTES];
        alignas(16) static uint8_t bones4[2][VEHICLE_BONE_BYTES];
        plain_diggers_reset();
        for (int32_t kind : row.parked) {
            place_model(kind, 0);
            if (kind == 4) {
                Vehicle *v = vehicle_of(4);
                v->spawned = 1;
                v->inst.bones[0] = bones4[0];
                v->inst.bones[1] = bones4[1];
                v->inst.boneBytes = VEHICLE_BONE_BYTES;
                v->inst.state.speed = 50;
            }
            if (kind == 13) {
                PlainDigger *d = plain_digger(13);
                d->spawned = 1;
                d->inst.bones[0] = bones13[0];
                d->inst.bones[1] = bones13[1];
                d->inst.boneBytes = PLAIN_DIGGER_BONE_BYTES;
                d->inst.state.speed = 50;
            }
        }
        alignas(16) static uint8_t bones6[2][WRECKER_BONE_BYTES];
        wrecker_reset();
        if (row.kind == 6) {
            Wrecker *w = wrecker();
            w->spawned = 1;
            w->inst.bones[0] = bones6[0];
            w->inst.bones[1] = bones6[1];
            w->inst.boneBytes = WRECKER_BONE_BYTES;
        }
        leave_digger();
        wrecker_reset();
        const bool parked13 = std::count(row.parked.begin(), row.parked.end(), 13) > 0;
        EXPECT_EQ(plain_digger(13)->inst.state.speed, parked13 && row.left ? 0 : parked13 ? 50 : 0) << row.what;
        const bool parked4 = std::count(row.parked.begin(), row.parked.end(), 4) > 0;
        EXPECT_EQ(vehicle_of(4)->inst.state.speed, parked4 && row.left ? 0 : parked4 ? 50 : 0) << row.what;
        plain_diggers_reset();
        vehicles_reset();
        thrust_walker_reset();
        EXPECT_EQ(currentDigger, row.left ? 0 : row.kind) << row.what;
        EXPECT_EQ(inVehicle, row.left ? 0 : 1) << row.what;
        EXPECT_EQ(rig.busy() > 0, row.refusal_sound) << row.what;
        if (row.refusal_sound) {
            rig.run_until(sound_player_time() + 70000);
            EXPECT_GT(rig.playing(43), 0) << row.what << ": the refusal is sound 43";
        }
    }
}

TEST_F(Digger, ExitDistancesByKind)
{
    const int32_t expected[19] = {0, 2000, 2350, 1400, 1700, 1600, 1030, 1030, 2000, 1600,
                                  1650, 100, 0, 2000, 1850, 1450, 1000, 100, 100};
    for (int32_t kind = 0; kind < 19; kind++)
        EXPECT_EQ(digger_exit_distance(kind), expected[kind]) << kind;
}

TEST_F(Digger, EnteringSetsTheKindTheFlagsAndTheRecordsBit)
{
    const struct {
        uint8_t request;
        uint8_t kind;
        uint16_t marker;
        bool changed;
    } rows[] = {{5, 5, 64, true}, {12, 0, 0, true}, {18, 18, 64, true}, {0, 0, 0, false}, {19, 0, 0, false},
                {40, 0, 0, false}, {255, 0, 0, false}};
    for (const auto &row : rows) {
        SetUp();
        enterRequest = row.request;
        enter_digger();
        EXPECT_EQ(currentDigger, row.kind) << int(row.request);
        EXPECT_EQ(vehicleChanged, row.changed) << int(row.request);
        EXPECT_EQ(inVehicle, row.changed) << int(row.request);
        EXPECT_EQ(record_word(16), row.changed ? 1u << row.request : 0u) << int(row.request);
    }
}

// While a demo is recorded (modes 0x4 and 0x100) entering records one
// centred entry: 128 when the player's method bit of the kind (record word
// at byte 240) is set, else 64.
TEST_F(Digger, EnteringRecordsTheKindsControlMethod)
{
    const struct {
        uint64_t mode;
        uint8_t kind;
        uint32_t methods;
        uint16_t buttons;
    } rows[] = {{0x4, 5, 1u << 5, 128}, {0x4, 5, 1u << 4 | 1u << 6, 64}, {0x100, 18, 1u << 18, 128},
                {0x100, 3, 0, 64},     {0x8, 5, 1u << 5, 0}};
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        recording_reset();
        uint8_t saved[4];
        memcpy(saved, &players[0][240], 4);
        memcpy(&players[0][240], &row.methods, 4);
        enterRequest = row.kind;
        enter_digger();
        memcpy(&players[0][240], saved, 4);
        EXPECT_EQ(currentDigger, row.kind);
        EXPECT_EQ(demoRecording.buttons, row.buttons) << int(row.kind) << " mode " << row.mode;
        EXPECT_EQ(demoRecording.stickX, 0);
        EXPECT_EQ(demoRecording.stickY, 0);
    }
    recording_reset();
}

// Entering kind 8, 13, 14 or 15 unpaused from the mode's 11th frame on asks
// for hint 74 (level 0 lists it), shown at once.
TEST_F(Digger, EnteringAPlainVehicleAsksForHint74)
{
    const struct {
        uint8_t kind;
        uint32_t frame;
        uint8_t paused;
        bool hint;
    } rows[] = {{8, 11, 0, true},  {13, 11, 0, true}, {14, 40, 0, true}, {15, 11, 0, true},
                {8, 10, 0, false}, {8, 11, 1, false}, {5, 11, 0, false}, {3, 11, 0, false}};
    for (const auto &row : rows) {
        SetUp();
        tazzo_reset();
        levelno = 0;
        modeFrameCount = row.frame;
        paused = row.paused;
        enterRequest = row.kind;
        enter_digger();
        paused = 0;
        modeFrameCount = 0;
        EXPECT_EQ(currentDigger, row.kind);
        EXPECT_EQ(get_tazzo_demand(), row.hint ? 0xA000u | 74u : 0u) << int(row.kind) << " frame " << row.frame;
    }
    tazzo_reset();
}

TEST_F(Digger, ChangeRunsTheKindsRoutineAndRefusesKinds0And12AndAbove18)
{
    const struct {
        int32_t kind;
        int32_t result;
    } rows[] = {{0, 0}, {1, 1}, {11, 1}, {12, 0}, {17, 1}, {18, 1}, {19, 0}, {255, 0}};
    for (const auto &row : rows) {
        SetUp();
        chaseCamera.distance = 1;
        EXPECT_EQ(change_digger(row.kind), row.result) << row.kind;
        // The shared module's enter sets its camera.
        if (row.kind == 11 || row.kind == 17 || row.kind == 18) {
            EXPECT_EQ(chaseCamera.distance, 3000) << row.kind;
        }
    }
}

TEST_F(Digger, UpdateDispatchesByKind)
{
    const struct {
        uint8_t kind;
    } rows[] = {{0}, {3}, {12}};
    for (const auto &row : rows) {
        SetUp();
        currentDigger = row.kind;
        enterRequest = 3;
        ridePass = 1;
        update_digger();
        EXPECT_EQ(ridePass, 0) << int(row.kind);
        EXPECT_EQ(enterRequest, row.kind == 0 ? 0 : 3) << int(row.kind);
    }
}

} // namespace
