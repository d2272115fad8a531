// Vehicle switching: entering, refusals, leaving and the per-kind dispatch.
#include "src/digger.h"
#include "src/thrust_walker.h"
#include "src/vehicles.h"
#include "src/wrecker.h"

#include "src/controller.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/digger0.h"
#include "src/digger11.h"
#include "src/digger_modules.h"
#include "src/recording.h"
#include "src/tazzo.h"
#include "src/models.h"
#include "src/plain_diggers.h"
#include "src/frontend/frontend.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "support/hand_driver.h"
#include "support/sound_rig.h"
#include "support/tiny_model.h"
#include "src/blur.h"
#include "src/explosives.h"

#include "src/level_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Claims the entry at moveableGeometryEnd and clears it, so everything apart from the kind and the
// self-move value is zero. A test that needs coordinates has to fill them in itself, as the change
// zone test does.
void place_model(int32_t kind, int32_t self_move)
{
    // The post-increment hands over the old end as the new entry and moves the end past it in the
    // same step, so the entry counts as part of the list.
    MoveableGeometry *g = moveableGeometryEnd++;
    *g = MoveableGeometry{};
    g->kind = kind;
    g->selfMove = self_move;
}

// The fixture works on the game's own global state. Tests with a table of rows call SetUp again
// for each row, mostly with no TearDown between, so SetUp has to give a clean start however often
// it runs. State that it doesn't reset, such as the player records and the ride links, carries
// over from row to row unless the test overwrites or clears it.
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
        // Mode 0x4 is one of the two modes in which entering and leaving are recorded. A test that
        // wants another mode must write game_mode after SetUp, or this line overwrites it.
        game_mode = 0x4;
        // Row tables rely on this start giving a silent rig. In LeavingByKind the silent kind 9
        // row comes straight after a row that played sound 43, and it expects no busy voice.
        rig.start();
    }
    // Puts the globals back to the driver on foot with no request pending, so that the next test
    // in the process doesn't begin inside a vehicle. playerNumber isn't among them, so the test
    // that changes it sets it back itself.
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

    // Reads a 32-bit word of player 0's record at a byte offset. The record is an array of bytes,
    // so memcpy avoids alignment and aliasing trouble, and it gives the same byte order as the
    // memcpy writes in the tests.
    static uint32_t record_word(int offset)
    {
        uint32_t word;
        memcpy(&word, &players[0][offset], sizeof word);
        return word;
    }
};

// Each row puts the modules in the state that leads to its answer, runs leave_digger once and then
// compares the driver, the parked vehicles and the sound. The refusals come from real module
// state, not from a stubbed answer.
TEST_F(Digger, LeavingByKind)
{
    const struct {
        const char *what;
        uint8_t kind;
        bool refused; // the module refuses: kind 3 airborne, kind 9 held
        // Handed to set_hand_driver: 1 when the driver finds a place to stand outside, 0 when he
        // doesn't.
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
        // The resets come before the refusal states are written. Two rows use kind 3, and the
        // later one must be refused for want of a spot, not because an airborne flag was left over
        // from the earlier one.
        vehicles_reset();
        thrust_walker_reset();
        if (row.refused && row.kind == 3)
            vehicle_of(3)->inst.state.airborne[0] = 1;
        // Being held takes both values: the walker has to be spawned and its kindByte161 has to be
        // 3. This is the one refusal in the table that plays no sound.
        if (row.refused && row.kind == 9) {
            thrust_walker()->spawned = 1;
            thrust_walker()->inst.state.kindByte161 = 3;
        }
        // Static storage keeps the pointers put in the vehicle records valid after the loop body
        // ends. The rows share the buffers, and none of the checks looks at their contents.
        alignas(16) static uint8_t bones13[2][PLAIN_DIGGER_BONE_BYTES];
        alignas(16) static uint8_t bones4[2][VEHICLE_BONE_BYTES];
        plain_diggers_reset();
        // A parked kind needs both a model entry in the level and a spawned record with its bone
        // buffers. The speed of 50 is the marker: a leave brings it to 0, while a vehicle that was
        // passed over keeps it.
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
        // Only the kind 6 rows reach the wrecker's own leave, so only they give it bone buffers.
        // The reset just before leaves it without a running strike.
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
        // Three cases: parked and left gives 0, parked but refused keeps 50, and not parked gives
        // 0 from the reset. In the "kind 6 alone" row kind 13 is still parked and goes to 0, so
        // its parking doesn't depend on kind 4 being there too.
        EXPECT_EQ(plain_digger(13)->inst.state.speed, parked13 && row.left ? 0 : parked13 ? 50 : 0) << row.what;
        const bool parked4 = std::count(row.parked.begin(), row.parked.end(), 4) > 0;
        EXPECT_EQ(vehicle_of(4)->inst.state.speed, parked4 && row.left ? 0 : parked4 ? 50 : 0) << row.what;
        // These resets have to wait until both speeds have been read, because the checks above
        // look at the live records.
        plain_diggers_reset();
        vehicles_reset();
        thrust_walker_reset();
        EXPECT_EQ(currentDigger, row.left ? 0 : row.kind) << row.what;
        EXPECT_EQ(inVehicle, row.left ? 0 : 1) << row.what;
        // The busy check covers every sound and the next one names the sound. A silent row must
        // therefore have no voice running at all, and a refused one must have exactly one voice on
        // 43.
        EXPECT_EQ(rig.busy() > 0, row.refusal_sound) << row.what;
        EXPECT_EQ(rig.playing(43), row.refusal_sound ? 1 : 0) << row.what;
    }
}

TEST_F(Digger, ExitDistancesByKind)
{
    // The index is the kind. Kinds 0 and 12 have distance 0: the first is the driver himself and
    // the second is never left.
    const int32_t expected[19] = {0, 2000, 2350, 1400, 1700, 1600, 1030, 1030, 2000, 1600,
                                  1650, 100, 0, 2000, 1850, 1450, 1000, 100, 100};
    for (int32_t kind = 0; kind < 19; kind++)
        EXPECT_EQ(digger_exit_distance(kind), expected[kind]) << kind;
}

// The vehicles-used word gains the bit of the kind driven after the change:
// a refused change (kind 12 has no module) marks the driver's bit 0, not
// the bit of the kind asked for; the bits already there stay.
TEST_F(Digger, EnteringSetsTheKindTheFlagsAndTheRecordsBit)
{
    const struct {
        uint8_t request;
        uint32_t before;
        uint8_t kind;
        // True for kind 12 as well. That request is refused and currentDigger stays 0, yet all
        // three flags are raised, so the flags alone don't show that a vehicle is being driven.
        // Requests 0 and 19 or more change nothing, neither the flags nor the word.
        bool changed;
        uint32_t after;
    } rows[] = {{5, 0, 5, true, 1u << 5},
                {12, 0, 0, true, 1u << 0},
                {12, 1u << 9, 0, true, 1u << 9 | 1u << 0},
                {18, 1u << 3, 18, true, 1u << 3 | 1u << 18},
                {3, 1u << 3, 3, true, 1u << 3},
                {0, 1u << 4, 0, false, 1u << 4},
                {19, 0, 0, false, 0},
                {40, 0, 0, false, 0},
                {254, 0, 0, false, 0},
                {255, 0, 0, false, 0}};
    for (const auto &row : rows) {
        SetUp();
        // Written before the call so that the row can show old bits surviving. With bit 9 set and
        // kind 12 asked for, 0x200 becomes 0x201. It also overwrites whatever the previous row
        // left there.
        memcpy(&players[0][16], &row.before, sizeof row.before);
        enterRequest = row.request;
        enter_digger();
        EXPECT_EQ(currentDigger, row.kind) << int(row.request);
        EXPECT_EQ(vehicleChanged, row.changed) << int(row.request);
        EXPECT_EQ(inVehicle, row.changed) << int(row.request);
        EXPECT_EQ(vehicleEntered, row.changed) << int(row.request);
        EXPECT_EQ(record_word(16), row.after) << int(row.request);
    }
    memset(&players[0][16], 0, 4);
}

TEST_F(Digger, EnteringSetsTheBitInTheCurrentPlayersRecord)
{
    // Player 2 drives: only its vehicles-used word takes kind 6's bit.
    const uint32_t before[4] = {1u << 1, 1u << 2, 1u << 3, 1u << 4};
    // Each of the four records starts with a different bit, so a write to the wrong record, or one
    // that replaces the word instead of adding to it, shows up.
    for (int player = 0; player < 4; player++)
        memcpy(&players[player][16], &before[player], 4);
    // The number counts from 0 and indexes the records directly. Record 2 starts at 1 << 3 = 8 and
    // must end at 8 + 64 = 72.
    playerNumber = 2;
    enterRequest = 6;
    enter_digger();
    EXPECT_EQ(currentDigger, 6);
    for (int player = 0; player < 4; player++) {
        uint32_t word = 0;
        memcpy(&word, &players[player][16], 4);
        EXPECT_EQ(word, player == 2 ? (1u << 3 | 1u << 6) : before[player]) << player;
        memset(&players[player][16], 0, 4);
    }
    playerNumber = 0;
}

// Before the change, entering measures the vehicle's riders, mounts the
// explosives resting on it (both families), clears the steering modes and
// stops the blur, whether the change then succeeds (kind 5) or is refused
// (kind 12, no module); only a success stops the driver's blend slot.
TEST_F(Digger, EnteringPreparesTheVehicleBeforeTheChange)
{
    const struct {
        uint8_t request;
        uint8_t blendStopped;
    } rows[] = {{5, 1}, {12, 0}};
    for (const auto &row : rows) {
        SetUp();
        // The world is built after SetUp and before the spawn, so that the rider is set down on
        // flat ground. The TinyModel belongs to this pass of the loop, which is why the vehicles
        // are reset before the pass ends.
        flat_digger_world(2);
        TinyModel model;
        make_model(&model, 128);
        spawn_vehicle(3, &model.head, 65536, 0, 40000, 700);
        clear_ride_links();
        // All three contact points of vehicle 3 rest on the requested kind. That is what lets kind
        // 5 be entered here; a rider with only some of its points on the vehicle gets the entry
        // refused, as the sound 43 test shows.
        const uint8_t on[3] = {row.request, row.request, row.request};
        set_ride_link(3, on);
        Vehicle *rider = vehicle_of(3);
        // The third measure takes the rider's heading. It is cleared first, so that the 700
        // expected below can only come from a measurement made while entering.
        rider->inst.state.mountMeasure[2] = 0;
        explosives.explosiveCount = 1;
        explosives.explosives[0] = Explosive{};
        explosives.explosives[0].active = 1;
        explosives.explosives[0].surfaceOwner = row.request;
        // The explosive's speed of 9 and the block's of 7 are there to be lost: mounting sets both
        // to 0, which wouldn't show if they started at rest.
        explosives.explosives[0].speed = 9;
        explosives.blockCount = 1;
        explosives.blocks[0] = Block{};
        explosives.blocks[0].surfaceOwner = row.request;
        explosives.blocks[0].speed = 7;
        // The steering modes, the blur and blend slot 31 all start switched on, so each zero
        // checked below must have been written by enter_digger.
        turnInPlace = 1;
        exactHeadingMode = 1;
        blur.mode = 2;
        digger0.inst.slots[31].state = 1;
        enterRequest = row.request;
        enter_digger();
        EXPECT_EQ(rider->inst.state.mountMeasure[2], 700) << int(row.request);
        EXPECT_EQ(explosives.explosives[0].mounted, 1) << int(row.request);
        EXPECT_EQ(explosives.explosives[0].speed, 0) << int(row.request);
        EXPECT_EQ(explosives.blocks[0].mounted, 1) << int(row.request);
        EXPECT_EQ(explosives.blocks[0].speed, 0) << int(row.request);
        EXPECT_EQ(turnInPlace, 0) << int(row.request);
        EXPECT_EQ(exactHeadingMode, 0) << int(row.request);
        EXPECT_EQ(blur.mode, 0) << int(row.request);
        EXPECT_EQ(digger0.inst.slots[31].state, row.blendStopped ? 0 : 1) << int(row.request);
        explosives.explosiveCount = explosives.blockCount = 0;
        vehicles_reset();
        clear_ride_links();
        digger0_reset();
        level_world_reset();
    }
}

// While a demo is recorded (modes 0x4 and 0x100) entering records one
// centred entry: 128 when the player's method bit of the kind (record word
// at byte 240) is set, else 64.
TEST_F(Digger, EnteringRecordsTheKindsControlMethod)
{
    // The second row sets the bits on either side of kind 5, 16 + 64 = 80, and still expects 64. A
    // shift that is off by one would give 128 there.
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
        // The method word is put back before the checks, so a failing check can't leave it
        // changed. The checks need only what was recorded.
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
    // The rows straddle the limit: frame 10 gives no hint and frame 11 does. Pausing suppresses
    // the hint but not the change, since currentDigger is checked in every row.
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
        // The frame count and the pause flag are written after SetUp, because its resets would
        // otherwise come after them.
        modeFrameCount = row.frame;
        paused = row.paused;
        enterRequest = row.kind;
        enter_digger();
        paused = 0;
        modeFrameCount = 0;
        EXPECT_EQ(currentDigger, row.kind);
        // A demand for hint 74 reads 0xA000 | 0x4A = 0xA04A. With no demand the value is 0, as
        // tazzo_reset left it.
        EXPECT_EQ(get_tazzo_demand(), row.hint ? 0xA000u | 74u : 0u) << int(row.kind) << " frame " << row.frame;
    }
    tazzo_reset();
}

// Calls change_digger directly, without a request, so its return value can be checked: 1 when a
// module took the kind, 0 when none exists.
TEST_F(Digger, ChangeRunsTheKindsRoutineAndRefusesKinds0And12AndAbove18)
{
    const struct {
        int32_t kind;
        int32_t result;
    } rows[] = {{0, 0}, {1, 1}, {11, 1}, {12, 0}, {17, 1}, {18, 1}, {19, 0}, {255, 0}};
    for (const auto &row : rows) {
        SetUp();
        // A distance of 1 can't be mistaken for the 3000 that the shared module sets.
        chaseCamera.distance = 1;
        EXPECT_EQ(change_digger(row.kind), row.result) << row.kind;
        // The shared module's enter sets its camera.
        if (row.kind == 11 || row.kind == 17 || row.kind == 18) {
            EXPECT_EQ(chaseCamera.distance, 3000) << row.kind;
        }
    }
}

// ridePass is cleared whatever is being driven, even for kind 12, which has no module. The pending
// request is used up only on foot; while a vehicle is driven it stays at 3.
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

TEST_F(Digger, EnteringDemandsTheDiggingHintOnlyForItsKindsFromFrame11)
{
    // Unlike the hint test above, these rows include kind 12, where the change itself is refused,
    // and the kinds 7 and 16, which are entered without a hint.
    const struct {
        uint8_t kind;
        uint32_t frame;
        uint8_t paused;
        bool hint;
    } rows[] = {{8, 11, 0, true}, {13, 11, 0, true}, {14, 11, 0, true}, {15, 40, 0, true},
                {8, 10, 0, false}, {8, 11, 1, false}, {7, 11, 0, false}, {16, 11, 0, false},
                {12, 11, 0, false}};
    for (const auto &row : rows) {
        SetUp();
        tazzo_reset();
        levelno = 0; // the level whose hint list holds the digging hint
        modeFrameCount = row.frame;
        paused = row.paused;
        enterRequest = row.kind;
        enter_digger();
        EXPECT_EQ(get_tazzo_demand(), row.hint ? 0xA000u | 74 : 0u) << int(row.kind) << " " << row.frame;
        paused = 0;
        tazzo_reset();
    }
}

TEST_F(Digger, ChangingAndLeavingRecordTheControlMethodMarker)
{
    // Entering records 128 when the method word has the kind's bit, else 64;
    // leaving records 64 + 64 x the word's bit 0. Only modes 0x4 and 0x100.
    const struct {
        const char *what;
        uint64_t mode;
        uint32_t methods;
        // In the two leave rows that record, the vehicle is kind 7. With only bit 7 set the marker
        // is still 64, because leaving looks at the driver's bit 0 and not at the bit of the
        // vehicle left.
        uint8_t kind; // entered; 0: leave kind 7 instead
        uint16_t marker; // 0: nothing recorded
    } rows[] = {
        {"enter, own bit", 0x4, 1u << 5, 5, 128},
        {"enter, another bit", 0x4, 1u << 4 | 1u << 6 | 1u, 5, 64},
        {"enter in mode 0x100", 0x100, 1u << 18, 18, 128},
        {"enter in a mode that does not record", 0x8, 1u << 5, 5, 0},
        {"enter in the intro", 0x1, 1u << 5, 5, 0},
        {"leave, bit 0", 0x4, 1u, 0, 128},
        {"leave, the vehicle's bit only", 0x100, 1u << 7, 0, 64},
        {"leave in a mode that does not record", 0x2000, 1u, 0, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        recording_reset();
        game_mode = row.mode;
        memcpy(&players[0][240], &row.methods, sizeof row.methods);
        if (row.kind) {
            enterRequest = row.kind;
            enter_digger();
        } else {
            // Kind 7 may always be left, and the hand driver finds a spot, so the leave goes
            // through in every mode. What the mode decides is whether a marker is recorded.
            currentDigger = 7;
            inVehicle = 1;
            set_hand_driver(1);
            leave_digger();
            EXPECT_EQ(currentDigger, 0) << row.what;
        }
        EXPECT_EQ(demoRecording.buttons, row.marker) << row.what;
        // One entry at most: a change or a leave records its marker once, not on every frame.
        EXPECT_EQ(demoRecording.written, row.marker ? 1 : 0) << row.what;
        // The marker goes with a centred stick.
        EXPECT_EQ(demoRecording.stickX, 0) << row.what;
        EXPECT_EQ(demoRecording.stickY, 0) << row.what;
        memset(&players[0][240], 0, 4);
        recording_reset();
    }
}

TEST_F(Digger, RefusalSound43IsNotRestartedWhilePlaying)
{
    const struct {
        const char *what;
        bool enter; // entering a carried vehicle, else leaving kind 12
    } rows[] = {{"entering a carried vehicle", true}, {"leaving kind 12", false}};
    for (const auto &row : rows) {
        SetUp();
        // The same refusal is provoked three times without a SetUp between. If the sound were
        // started anew on another voice, the counts below would be above 1.
        for (int i = 0; i < 3; i++) {
            if (row.enter) {
                clear_ride_links();
                // Contact points 0 and 1 of vehicle 8 rest on 7 and its third rests on nothing, so
                // 7 has a rider only partly on it. This refusal comes before the flags are raised,
                // so inVehicle stays 0, unlike a request for kind 12.
                const uint8_t mounts[3] = {7, 7, 0};
                set_ride_link(8, mounts);
                enterRequest = 7;
                enter_digger();
                EXPECT_EQ(currentDigger, 0) << row.what;
                EXPECT_EQ(inVehicle, 0) << row.what;
            } else {
                currentDigger = 12;
                leave_digger();
                EXPECT_EQ(currentDigger, 12) << row.what;
            }
        }
        EXPECT_EQ(rig.playing(43), 1) << row.what;
        EXPECT_EQ(rig.busy(), 1) << row.what;
        clear_ride_links();
        // A full TearDown keeps this row's voice out of the next row's counts. The rig is started
        // again because the fixture's own TearDown still follows the last row and stops it.
        TearDown();
        rig.start();
    }
}

TEST_F(Digger, TheSharedModuleLeavesTheRowOfTheKindLeft)
{
    // The shared leave keeps the row's pose: its first bone buffer copied to the second.
    const struct {
        uint8_t kind;
        int32_t row;
    } rows[] = {{11, 0}, {17, 1}, {18, 2}};
    alignas(16) static uint8_t bones[DIGGER11_ROWS][2][DIGGER11_BONE_BYTES];
    for (const auto &row : rows) {
        SetUp();
        digger11_reset();
        for (int n = 0; n < DIGGER11_ROWS; n++) {
            Digger11Row &r = digger11Rows[n];
            r.spawned = 1;
            // Every row begins with the first buffer at 0x5A and the second at 0. After the leave,
            // only the row of the kind left may have 0x5A in the last byte of its second buffer.
            // Checking the last byte also catches a copy that stops short.
            memset(bones[n][0], 0x5A, DIGGER11_BONE_BYTES);
            memset(bones[n][1], 0, DIGGER11_BONE_BYTES);
            r.inst.bones[0] = bones[n][0];
            r.inst.bones[1] = bones[n][1];
            r.inst.boneBytes = DIGGER11_BONE_BYTES;
        }
        currentDigger = row.kind;
        inVehicle = 1;
        set_hand_driver(1);
        leave_digger();
        EXPECT_EQ(currentDigger, 0) << int(row.kind);
        for (int n = 0; n < DIGGER11_ROWS; n++)
            EXPECT_EQ(bones[n][1][DIGGER11_BONE_BYTES - 1], n == row.row ? 0x5A : 0) << int(row.kind) << " row " << n;
        digger11_reset();
    }
}

TEST_F(Digger, TheChangeZoneAsksForKind7WhenItIsParkedInsideAndNear)
{
    // Points are in position / 32; the corners (2524, 3508), (3023, 3427),
    // (3023, 3327), (2524, 3277). Rows near an edge lie one unit off it, on
    // either side, worked from the edge's line.
    const struct {
        const char *what;
        // The top edge falls 81 over 499 units. At x 2531 it lies at 3508 - 7 x 81 / 499 = 3506.9,
        // so z 3507 is outside. The bottom edge rises 50 over 499: at x 2573 it lies at 3281.9, so
        // z 3282 is inside, while at x 2534 it lies just over 3278, which puts z 3278 outside.
        int32_t x, z;     // position / 32 of the parked vehicle
        // In position units, not divided by 32. It is the whole distance between the two points,
        // so 7999 is near enough and 8000 is not.
        int32_t rise;     // the followed point's height above it
        int32_t level;
        uint8_t driving;  // currentDigger
        int32_t kind;     // the parked model's kind
        uint8_t request;
    } rows[] = {
        {"middle, near", 2773, 3380, 7999, 10, 0, 7, 7},
        {"middle, 8000 away", 2773, 3380, 8000, 10, 0, 7, 0},
        {"above the top edge near corner 0", 2531, 3507, 0, 10, 0, 7, 0},
        {"above corner 0", 2525, 3508, 0, 10, 0, 7, 0},
        {"above the top edge near corner 1", 2561, 3502, 0, 10, 0, 7, 0},
        {"above the top edge further on", 2555, 3503, 0, 10, 0, 7, 0},
        {"over the bottom edge", 2573, 3282, 0, 10, 0, 7, 7},
        {"under the bottom edge near corner 3", 2534, 3278, 0, 10, 0, 7, 0},
        {"over corner 3", 2525, 3278, 0, 10, 0, 7, 7},
        {"on the right edge near corner 2", 3023, 3330, 0, 10, 0, 7, 7},
        {"left of the left edge", 2523, 3400, 0, 10, 0, 7, 0},
        {"right of the right edge", 3024, 3400, 0, 10, 0, 7, 0},
        {"another level", 2773, 3380, 0, 11, 0, 7, 0},
        {"driving", 2773, 3380, 0, 10, 3, 7, 0},
        {"another kind parked", 2773, 3380, 0, 10, 0, 8, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        levelno = row.level;
        currentDigger = row.driving;
        MoveableGeometry *g = moveableGeometryEnd++;
        *g = MoveableGeometry{};
        g->kind = row.kind;
        // The 16 puts the vehicle half a unit past the whole number, so dividing by 32 gives the
        // row's value back: 2773 x 32 + 16 = 88752, and 88752 / 32 is 2773 with the fraction
        // dropped.
        g->x = row.x * 32 + 16;
        g->y = 1000;
        g->z = row.z * 32 + 16;
        // The followed point shares x and z with the vehicle and differs only in height, so the
        // distance test depends on the rise alone.
        chaseCamera.followed[0] = g->x;
        chaseCamera.followed[1] = g->y + row.rise;
        chaseCamera.followed[2] = g->z;
        enterRequest = 0;
        check_digger_change_zone();
        EXPECT_EQ(enterRequest, row.request) << row.what;
        // Takes the parked entry out again, so that each row's list holds just its own vehicle.
        models_reset();
    }
}

} // namespace
