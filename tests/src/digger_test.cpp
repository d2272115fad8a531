// Vehicle switching through the stand-in vehicle modules, whose routines
// note their names: entering, refusals, leaving and the per-kind dispatch.
#include "src/digger.h"

#include "src/controller.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/digger0.h"
#include "src/models.h"
#include "src/plain_diggers.h"
#include "src/frontend/frontend.h"
#include "src/game_seams.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/hand_driver.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;

void place_model(int32_t kind, int32_t self_move)
{
    MoveableGeometry *g = moveableGeometryEnd++;
    *g = MoveableGeometry{};
    g->kind = kind;
    g->selfMove = self_move;
}

void record_call(const char *name)
{
    calls.push_back(name);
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
        levelContentStandIn = LevelContentStandIn{};
        models_reset();
        calls.clear();
        gameSeamTrace = record_call;
        game_mode = 0x4;
        rig.start();
    }
    void TearDown() override
    {
        rig.stop();
        gameSeamTrace = nullptr;
        digger0_reset();
        levelContentStandIn = LevelContentStandIn{};
        models_reset();
    }
    SoundRig rig;

    static bool called(const char *name)
    {
        for (const std::string &c : calls) {
            if (c == name)
                return true;
        }
        return false;
    }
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
        int32_t leave_state, placed;
        std::vector<int32_t> parked;  // kinds placed in the level
        bool left;
        std::vector<std::string> leaves;
        bool refusal_sound;
    } rows[] = {
        {"kind 12 never leaves", 12, 1, 1, {}, false, {}, true},
        {"kind 7 always may", 7, 0, 1, {}, true, {"leave_digger7"}, false},
        {"kind 2 refused by its module", 2, 0, 1, {}, false, {}, true},
        {"kind 2 refused silently", 2, 2, 1, {}, false, {}, false},
        {"kind 2 with no spot outside", 2, 1, 0, {}, false, {}, true},
        // Kinds 4 and 13 have modules of their own; kind 13 shows its leave by
        // the speed it sets to 0.
        {"kind 6 also parks 4 and 13", 6, 1, 1, {4, 13}, true, {"leave_digger6"}, false},
        {"kind 6 alone", 6, 1, 1, {13}, true, {"leave_digger6"}, false},
        {"kind 17 through the shared module", 17, 0, 1, {}, true, {"leave_digger11"}, false},
    };
    for (const auto &row : rows) {
        SetUp();
        currentDigger = row.kind;
        inVehicle = 1;
        levelContentStandIn.leaveState = row.leave_state;
        set_hand_driver(row.placed);
        alignas(16) static uint8_t bones13[2][PLAIN_DIGGER_BONE_BYTES];
        plain_diggers_reset();
        for (int32_t kind : row.parked) {
            place_model(kind, 0);
            if (kind == 13) {
                PlainDigger *d = plain_digger(13);
                d->spawned = 1;
                d->inst.bones[0] = bones13[0];
                d->inst.bones[1] = bones13[1];
                d->inst.boneBytes = PLAIN_DIGGER_BONE_BYTES;
                d->inst.state.speed = 50;
            }
        }
        leave_digger();
        const bool parked13 = std::count(row.parked.begin(), row.parked.end(), 13) > 0;
        EXPECT_EQ(plain_digger(13)->inst.state.speed, parked13 && row.left ? 0 : parked13 ? 50 : 0) << row.what;
        plain_diggers_reset();
        std::vector<std::string> leaves;
        for (const std::string &c : calls) {
            if (c.rfind("leave_digger", 0) == 0)
                leaves.push_back(c);
        }
        EXPECT_EQ(currentDigger, row.left ? 0 : row.kind) << row.what;
        EXPECT_EQ(inVehicle, row.left ? 0 : 1) << row.what;
        EXPECT_EQ(leaves, row.leaves) << row.what;
        EXPECT_EQ(rig.busy() > 0, row.refusal_sound) << row.what;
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
    } rows[] = {{2, 2, 64, true}, {12, 0, 0, true}, {18, 18, 64, true}, {0, 0, 0, false}, {19, 0, 0, false},
                {40, 0, 0, false}, {255, 0, 0, false}};
    for (const auto &row : rows) {
        SetUp();
        enterRequest = row.request;
        enter_digger();
        EXPECT_EQ(currentDigger, row.kind) << int(row.request);
        EXPECT_EQ(vehicleChanged, row.changed) << int(row.request);
        EXPECT_EQ(inVehicle, row.changed) << int(row.request);
        EXPECT_EQ(record_word(16), row.changed ? 1u << row.request : 0u) << int(row.request);
        EXPECT_EQ(called("enter_digger2"), row.request == 2);
    }
}

TEST_F(Digger, ChangeRunsTheKindsRoutineAndRefusesKinds0And12AndAbove18)
{
    const struct {
        int32_t kind;
        int32_t result;
        const char *routine;
    } rows[] = {{0, 0, nullptr}, {2, 1, "enter_digger2"}, {11, 1, "enter_digger11"}, {12, 0, nullptr},
                {17, 1, "enter_digger11"}, {18, 1, "enter_digger11"}, {19, 0, nullptr}, {255, 0, nullptr}};
    for (const auto &row : rows) {
        SetUp();
        EXPECT_EQ(change_digger(row.kind), row.result) << row.kind;
        EXPECT_EQ(calls.empty() ? std::string() : calls.front(), row.routine ? row.routine : "") << row.kind;
    }
}

TEST_F(Digger, UpdateDispatchesByKind)
{
    const struct {
        uint8_t kind;
        const char *routine;
    } rows[] = {{0, nullptr}, {9, "update_digger9"}, {11, "update_digger11"}, {12, nullptr}};
    for (const auto &row : rows) {
        SetUp();
        currentDigger = row.kind;
        enterRequest = 3;
        ridePass = 1;
        update_digger();
        EXPECT_EQ(ridePass, 0) << int(row.kind);
        EXPECT_EQ(calls.empty() ? std::string() : calls.front(), row.routine ? row.routine : "") << int(row.kind);
        EXPECT_EQ(enterRequest, row.kind == 0 ? 0 : 3) << int(row.kind);
    }
}

TEST_F(Digger, ParkedVehiclesMoveByTheirKindButNotTheDrivenOne)
{
    place_model(9, 1);
    place_model(3, 1);
    place_model(4, 0);
    place_model(2, 1);
    place_model(255, 1);
    currentDigger = 3;
    move_parked_diggers();
    EXPECT_EQ(calls, (std::vector<std::string>{"move_digger9"}));
}

} // namespace
