/*
 * Routes entering, leaving, updating and parked movement to each vehicle kind's own routines
 * through one table indexed by kind; currentDigger names the row in force, and 0 is the driver on
 * foot. A wish to enter travels in enterRequest: it is raised outside or by the level 10 zone,
 * acted on by enter_digger, and wiped by update_digger on foot. Leaving asks permission, searches
 * for a free spot outside, runs the kind's leave routine and then sets currentDigger back to 0. In
 * the recording modes both directions also put a marker into the demo input.
 */
#include "src/digger.h"
#include "port/sdk/libc.h"
#include "src/digger7.h"
#include "src/digger11.h"

#include "src/charging_walkers.h"
#include "src/thrust_walker.h"
#include "src/gun_vehicle.h"
#include "src/wrecker.h"
#include "src/chase_camera.h"
#include "src/digger0.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/explosives.h"
#include "src/frontend/frontend.h"
#include "src/recording.h"
#include "src/tazzo.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/level_frame.h"
#include "src/object_collision.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/plain_diggers.h"
#include "src/utils2.h"
#include "src/vehicles.h"
#include "src/blur.h"

#include <cstring>

uint8_t enterRequest;
uint8_t inVehicle;
uint8_t vehicleEntered;
uint8_t vehicleChanged;
uint8_t ridePass;

namespace {

constexpr int32_t kKinds = 19;  // 0 on foot, 1..18 the vehicles

// Per-kind routines; null where the kind has none.
using Routine = void (*)();
using Permission = int32_t (*)();

// canLeave is called without a null test, so every row must supply one, with never or always where
// the kind has no test of its own. The other routines may be null: change_digger turns away kinds
// 0 and 12, and the remaining callers test the pointer first.
struct KindRow {
    Routine change;
    Permission canLeave;
    Routine leave;
    Routine update;
    Routine parkedMove;
};

int32_t never()
{
    return 0;
}

int32_t always()
{
    return 1;
}

void enter_shared()
{
    enter_digger11();
}

// Table routines take no argument, so these three wrappers fix the row number: 0 for kind 11, 1
// for kind 17, 2 for kind 18.
void update_shared0()
{
    update_digger11(0);
}

void update_shared1()
{
    update_digger11(1);
}

void update_shared2()
{
    update_digger11(2);
}

// The position in this table is the kind number, so rows cannot be reordered. Rows 11, 17 and 18
// have no leave routine because theirs needs the kind as an argument and is called directly by
// run_leave.
const KindRow kKindTable[kKinds] = {
    {nullptr, never, nullptr, update_digger0, nullptr},
    {enter_digger1, can_leave_digger1, leave_digger1, update_digger1, move_digger1},
    {enter_digger2, can_leave_digger2, leave_digger2, update_digger2, nullptr},
    {enter_digger3, can_leave_digger3, leave_digger3, update_digger3, move_digger3},
    {enter_digger4, can_leave_digger4, leave_digger4, update_digger4, move_digger4},
    {enter_digger5, can_leave_digger5, leave_digger5, update_digger5, move_digger5},
    {enter_digger6, can_leave_digger6, leave_digger6, update_digger6, nullptr},
    {enter_digger7, always, leave_digger7, update_digger7, nullptr},
    {enter_digger8, can_leave_digger8, leave_digger8, update_digger8, move_digger8},
    {enter_digger9, can_leave_digger9, leave_digger9, update_digger9, move_digger9},
    {enter_digger10, can_leave_digger10, leave_digger10, update_digger10, nullptr},
    {enter_shared, always, nullptr, update_shared0, nullptr},
    {nullptr, never, nullptr, nullptr, nullptr},
    {enter_digger13, can_leave_digger13, leave_digger13, update_digger13, move_digger13},
    {enter_digger14, can_leave_digger14, leave_digger14, update_digger14, move_digger14},
    {enter_digger15, can_leave_digger15, leave_digger15, update_digger15, move_digger15},
    {enter_digger16, can_leave_digger16, leave_digger16, update_digger16, nullptr},
    {enter_shared, always, nullptr, update_shared1, nullptr},
    {enter_shared, always, nullptr, update_shared2, nullptr},
};

// Where the driver is placed on leaving, kinds 1..18.
constexpr int32_t kExitDistance[kKinds] = {0,    2000, 2350, 1400, 1700, 1600, 1030, 1030, 2000, 1600,
                                           1650, 100,  0,    2000, 1850, 1450, 1000, 100,  100};

// Kinds whose module shares one leave routine told the kind.
constexpr uint32_t kSharedKinds = 1u << 11 | 1u << 17 | 1u << 18;
// Kinds that also park kind 4's and kind 13's vehicles.
constexpr int32_t kCarrierKind = 6;
// Kinds after whose entering the level's hint 74 is demanded.
constexpr uint32_t kHintKinds = 1u << 8 | 1u << 13 | 1u << 14 | 1u << 15;
constexpr int32_t kHint = 74;
constexpr uint32_t kHintFromFrame = 11;

constexpr int32_t kSoundRefused = 43;
constexpr uint64_t kRecordModes = 0x4 | 0x100;
constexpr uint16_t kMarkerMethod0 = 64;
constexpr uint16_t kMarkerMethod1 = 128;

// The player's record words at bytes 16 (vehicles used) and 240 (methods).
constexpr int kVehiclesUsed = 16;
constexpr int kMethodWord = 240;

// The change zone: level 10, kind 7, a quadrilateral in position / 32.
constexpr int32_t kZoneLevel = 10;
constexpr int32_t kZoneKind = 7;
constexpr int32_t kZone[4][2] = {{2524, 3508}, {3023, 3427}, {3023, 3327}, {2524, 3277}};
constexpr int32_t kZoneDistance = 8000;

constexpr int32_t kNoModule = 12;
constexpr uint8_t kObject254 = 254;
constexpr uint8_t kCarrier = 255;

// The refusal sounds' handles.
struct RefusalSounds {
    SoundState *enterSound;
    SoundState *leaveSound;
};
RefusalSounds digger;

// The player number is masked to 0..3 to stay inside four records, and the word is copied out
// bytewise so that its offset need not be aligned.
uint32_t record_word(int offset)
{
    uint32_t word = 0;
    game::memcpy(&word, &players[playerNumber & 3][offset], sizeof word);
    return word;
}

// Reads the word, adds one bit and writes it back, leaving the other bits as they were. The bit
// number wraps at 32.
void set_record_bit(int offset, int32_t bit)
{
    uint32_t word = record_word(offset) | 1u << (bit & 31);
    game::memcpy(&players[playerNumber & 3][offset], &word, sizeof word);
}

// Starts the refusal sound only while the handle reports no state, so a request repeated every
// frame does not stack copies of it.
void refuse(SoundState **handle)
{
    if (!get_sound_state(*handle))
        play_sound(effectsBank, kSoundRefused, handle);
}

// Tests the kind's own bit in the method word: for kind 7, a word with 0x80 set gives 128,
// otherwise 64.
uint16_t method_marker(int32_t kind)
{
    return ((record_word(kMethodWord) >> (kind & 31)) & 1) ? kMarkerMethod1 : kMarkerMethod0;
}

int valid_kind(int32_t kind)
{
    return kind >= 0 && kind < kKinds;
}

// The kind must already be valid, since it indexes the table and shifts the mask unchecked;
// leave_digger gets here only after can_leave_digger has tested it.
void run_leave(int32_t kind)
{
    if (kSharedKinds >> kind & 1) {
        leave_digger11(kind);
        return;
    }
    if (kKindTable[kind].leave)
        kKindTable[kind].leave();
    // The carrier's own leave has run by now; kinds 4 and 13 follow only if the level has such a
    // model.
    if (kind == kCarrierKind) {
        if (moveable_geometry_of(4))
            leave_digger4();
        if (moveable_geometry_of(13))
            leave_digger13();
    }
}

} // namespace

// Kind 6 gives 1030, for example; a kind outside the table gives 0, which makes the search test
// just the vehicle's own position.
int32_t digger_exit_distance(int32_t kind)
{
    return valid_kind(kind) ? kExitDistance[kind] : 0;
}

// Forgets the sound handles without stopping the sounds. currentDigger and ridePass are not
// touched here.
void clear_vehicle_flags()
{
    enterRequest = 0;
    inVehicle = 0;
    vehicleEntered = 0;
    vehicleChanged = 0;
    digger = RefusalSounds{};
}

// Does not set currentDigger: the kind's change routine still sees the previous value, and the
// caller stores the new one after a result of 1.
int32_t change_digger(int32_t kind)
{
    if (kind <= 0 || kind >= kKinds || kind == kNoModule)
        return 0;
    kKindTable[kind].change();
    if (game_mode & kRecordModes)
        record_demo_input(method_marker(kind), 0, 0);
    debug_print("changing to digger %d\n", kind);
    return 1;
}

// Leaves enterRequest standing, because update_digger clears it once the driver is on foot again.
// The rider test comes before anything is altered, so a refusal has no effect but its sound.
void enter_digger()
{
    int32_t kind = enterRequest;
    // A level object's request (253, 254) enters nothing and leaves the
    // vehicle flags alone: raising them would mark the driver on foot as
    // driving.
    if (kind == 0 || kind >= kKinds)
        return;
    if (has_riders(kind)) {
        refuse(&digger.enterSound);
        return;
    }
    move_riders(kind);
    touch_explosives(kind);
    touch_explosives2(kind);
    reset_steering_flags();
    stop_blur();
    if (change_digger(kind)) {
        currentDigger = static_cast<uint8_t>(kind);
        stop_digger0_animation();
        // The hint needs an unpaused game at frame 11 or later; testing kind < 32 first keeps the
        // shift within the mask's width.
        if (!paused && modeFrameCount >= kHintFromFrame && kind < 32 && (kHintKinds >> kind & 1))
            demand_level_hint(kHint);
    }
    // The kind now driven: a refused change marks the driver's bit.
    set_record_bit(kVehiclesUsed, currentDigger);
    inVehicle = 1;
    vehicleEntered = 1;
    vehicleChanged = 1;
}

// An invalid kind counts as a refusal. On foot the answer is 0 as well, from never.
int32_t can_leave_digger()
{
    int32_t kind = currentDigger;
    if (!valid_kind(kind))
        return 0;
    return kKindTable[kind].canLeave();
}

// currentDigger must hold the vehicle's kind until the end, since place_driver_outside reads it to
// choose the exit direction and the starting height.
void leave_digger()
{
    int32_t allowed = can_leave_digger();
    int32_t kind = currentDigger;
    if (allowed == 2)
        return;
    // The || order matters: the search moves the driver's record and probes the world, so it must
    // not start unless permission is exactly 1. A blocked exit sounds the same refusal as a denied
    // one.
    if (allowed != 1 || !place_driver_outside(digger_exit_distance(kind))) {
        refuse(&digger.leaveSound);
        return;
    }
    inVehicle = 0;
    stop_blur();
    clear_explosive_flags();
    clear_explosive2_flags();
    reset_steering_flags();
    run_leave(kind);
    currentDigger = 0;
    if (game_mode & kRecordModes)
        record_demo_input(method_marker(0), 0, 0);
}

// ridePass is cleared even when the kind is invalid and nothing else runs.
void update_digger()
{
    ridePass = 0;
    int32_t kind = currentDigger;
    if (!valid_kind(kind))
        return;
    // Clearing comes before the on-foot update, so a request raised during that update survives
    // until the next call.
    if (kind == 0)
        enterRequest = 0;
    if (kKindTable[kind].update)
        kKindTable[kind].update();
}

// Walks the level's models rather than the kinds, so a parkedMove routine runs once for each
// self-moving model of its kind.
void move_parked_diggers()
{
    for (const MoveableGeometry *model = moveableGeometry; model < moveableGeometryEnd; model++) {
        if (!model->selfMove || model->kind == currentDigger)
            continue;
        if (valid_kind(model->kind) && kKindTable[model->kind].parkedMove)
            kKindTable[model->kind].parkedMove();
        else if (model->kind != kObject254 && model->kind != kCarrier)
            debug_print("MOVEABLE GEOMETRY MOVE ROUTINE NOT WRITTEN YET\n");
    }
}

// A request set here is lost if update_digger runs on foot before enter_digger sees it, so this
// check belongs between the two.
void check_digger_change_zone()
{
    // The level world's change-blocking flag is never raised (nothing sets
    // it), so only the driver on foot on the zone's level is tested.
    if (currentDigger != 0 || levelno != kZoneLevel)
        return;
    for (const MoveableGeometry *model = moveableGeometry; model < moveableGeometryEnd; model++) {
        if (model->kind != kZoneKind)
            continue;
        // The quadrilateral is cut along the diagonal from corner 0 to corner 2 and each half is
        // tested. A vehicle at x 86400, z 108800 becomes (2700, 3400), which lies in the second
        // half.
        int32_t x = model->x / 32, z = model->z / 32;
        int inside = point_in_triangle_xz(x, z, kZone[0][0], kZone[0][1], kZone[1][0], kZone[1][1], kZone[2][0],
                                          kZone[2][1]) ||
                     point_in_triangle_xz(x, z, kZone[0][0], kZone[0][1], kZone[2][0], kZone[2][1], kZone[3][0],
                                          kZone[3][1]);
        // The distance uses full position units, not the divided ones: 8000 here is 250 on the
        // scale of the zone's corners.
        if (inside && distance_3d(model->x, model->y, model->z, chaseCamera.followed[0], chaseCamera.followed[1],
                                  chaseCamera.followed[2]) < kZoneDistance)
            enterRequest = kZoneKind;
        // The first kind 7 model decides; later ones are not looked at.
        return;
    }
}
