// The charging walkers, kinds 2 and 16 (see charging_walkers.h).
#include "src/charging_walkers.h"

#include "port/host/engine.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/blur.h"
#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/driving.h"
#include "src/effects.h"
#include "src/engine_sound.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"
#include "src/utils2.h"

#include <cstdlib>
#include <cstring>

namespace {

// What each kind sets; everything else is the one pattern.
struct WalkerKind {
    int32_t kind;
    int32_t scale;
    int32_t cameraDistance, cameraHeight;
    int16_t chargeSpeed;         // held while the charge runs
    int32_t steerBusy;           // the steering value while busy (below), at speed
    uint8_t busyLast;            // the last action that steers with steerBusy
    int32_t steerWalk;
    // Also the number of entries of kGaitSlots the kind may use, so it must not exceed 3.
    uint8_t gaits;               // walk cycles in use
    // Must rise from first to second. Kind 2 has two gaits, so its second entry, 32767, is not
    // reached.
    int16_t gaitFrom[2];         // |speed| at which gaits 1 and 2 begin
    int32_t windUpBlend;         // the blend into the charge run
    int32_t strikeKey;           // the strike animation's first key
    int32_t recoverySpeed;       // the strike animation played out
    uint8_t dust;                // dust while walking and striking
    uint8_t restartOnPhase;      // a cycle restarts twice when its phase was not 0 (else when it ran backwards)
    uint8_t windUpSoundsFirst;   // a wind-up ended by a hit stops the sounds before the speed
    int32_t levelAnimSpeed;      // the model's texture animation on entering
    uint8_t idleBackAndForth;    // entering sets the idles to ping-pong on a spline (else their speeds only)
    uint8_t runBreakEndsBlur;    // a break-through in the run ends the blur at once (else when the strike blend ends)
    uint32_t trap;               // an action or gait out of range
};
constexpr WalkerKind kKinds[] = {
    {2, vehicle_model_scale(2), 4200, 3000, 446, 50, 2, 120, 2, {120, 32767}, 35, 3, 8, 1, 0, 0, 25, 1, 0, 0x802B192C},
    {16, vehicle_model_scale(16), 2000, -1000, 280, 5, 4, 110, 3, {60, 110}, 80, 0, 5, 0, 1, 1, 100, 0, 1, 0x802B192C},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

constexpr int16_t kMountOffset[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
constexpr int16_t kGearRow[5][3] = {{-100, 0, 4}, {0, 160, 4}, {0, 160, 4}, {0, 160, 4}, {0, 160, 4}};

constexpr float kGravityFactor = 4.0f;
constexpr uint8_t kLandingThreshold = 40, kBounceDivisor = 3;
constexpr int32_t kTractionMode = 3, kBrakeStep = 12;
constexpr int32_t kFollowRate = 23000;
constexpr float kSlopeLength = 120.0f;
constexpr int32_t kHalfSize = 120;
constexpr float kDeflectionFactor = 0.25f;
constexpr float kShadowDistance = 100.0f;
constexpr int16_t kShadowHalf = 45;
constexpr int8_t kNoDeflection[] = {-1};
constexpr DiggerCollisionSetting kCollisionSetting = {kNoDeflection, 0, 0, 0, 0, 0};
constexpr uint16_t kModelTurn = 1024;  // the model faces a quarter turn ahead

// Actions (byte 161).
enum : uint8_t { WALK = 0, WIND_UP = 1, CHARGE = 2, STRIKE = 3, RECOVER = 4 };
// Compared with the signed speed, so a reversing walker cannot charge.
constexpr int16_t kChargeFrom = 150;
constexpr int16_t kChargeEndSpeed = 60;
constexpr int32_t kBlurPasses = 6, kBlurSize = 100;
constexpr float kBlurStep = 0.1f;

// Slots.
constexpr int kBlend = 31, kRun = 2, kStrike = 3;
// Indexed by the gait byte: gait 0 is the slow walk in slot 1, which the ends of a charge and the
// first steps also use.
constexpr int kGaitSlots[3] = {1, 5, 6};
constexpr int kIdleSlots[3] = {7, 8, 9};
constexpr int32_t kStartBlend = 40, kStopBlend = 30, kStrikeBlend = 33, kEndBlend = 50;
constexpr int32_t kRunSpeed = 10;
// Whole-number division: speed 120 plays a cycle at 5, speed 110 at 4, and anything below 24 at 0.
constexpr int32_t kCycleDivisor = 24;
constexpr int32_t kIdleChance = 30;
constexpr int32_t kIdleSpeeds[3] = {2, 2, 4};
constexpr float kTension = 0.5f;

// Sounds.
constexpr int16_t kStepSoundKey6 = 78, kStepSoundKey2 = 79;
constexpr int16_t kBreathSound = 80, kChargeSound = 81, kStrikeSound = 75;

// Kind 2's dust: while walking when the frame's time stamp has bits 8-11
// and 13 clear, at point 2 and following it; while striking, at point 1
// where it was.
constexpr uint64_t kDustStampBits = 0x2F00;
constexpr int32_t kDustScale = 60000, kStrikeDustScale = 140000;
constexpr int32_t kDustPoint = 2, kStrikeDustPoint = 1;

// Runs parallel to kKinds: the same index gives a kind's settings and its state.
ChargingWalker records[kKindCount];

int index_of(int32_t kind)
{
    for (int i = 0; i < kKindCount; i++)
        if (kKinds[i].kind == kind)
            return i;
    return -1;
}

// Ties a kind's fixed settings to its live record for the length of a call. It only borrows both
// pointers, and both are null when there is nothing to act on, so callers test d before using the
// helpers, which do not check.
struct Module {
    const WalkerKind *k;
    ChargingWalker *d;
    DiggerState &s() { return d->inst.state; }
    int32_t &pos(int axis) { return d->inst.position[axis]; }
    AnimationSlot *a() { return d->inst.slots; }
    const uint8_t *base() { return reinterpret_cast<const uint8_t *>(d->inst.model); }
    // The low bit of frameParity picks one of the two bone buffers, and other() is always the
    // remaining one.
    uint8_t *drawn() { return d->inst.bones[frameParity & 1]; }
    uint8_t *other() { return d->inst.bones[(frameParity & 1) ^ 1]; }
    bool running(int n) { return d->inst.slots[n].state == 1; }
};

Module module_of(int32_t kind)
{
    const int i = index_of(kind);
    // An unknown kind and one that has not been spawned look the same to the callers, which then
    // do nothing.
    if (i < 0 || !records[i].spawned)
        return {nullptr, nullptr};
    return {&kKinds[i], &records[i]};
}

void play_once(Module &m, int n, int32_t speed)
{
    set_anim_slot_speed(n, speed, m.a());
    start_anim_slot(n, 1, m.a());
}

void seek_start(Module &m, int n)
{
    seek_anim_slot(n, 0, m.a(), 0.0f);
}

// The gait's walk cycle slot (a gait out of range is the game's trap).
int gait_slot(Module &m)
{
    // Byte 162 of the state holds the gait. It is checked against the kind's own count, so gait 2
    // is valid for kind 16 but traps for kind 2, although the slot table has three entries.
    const uint8_t gait = m.s().kindByte162;
    if (gait >= m.k->gaits)
        engine_trap_break(m.k->trap, 7);
    return kGaitSlots[gait];
}

uint8_t gait_for(Module &m, int32_t speed)
{
    uint8_t gait = 0;
    // Climbs while the next threshold is met, ignoring the sign. For kind 16 a speed of -70 passes
    // 60 but not 110 and gives gait 1, and 110 gives gait 2.
    while (gait + 1 < m.k->gaits && std::abs(speed) >= m.k->gaitFrom[gait])
        gait++;
    return gait;
}

// The first running slot of the list is blended into target and stopped
// (stopped first when stop_first); with none running, the list's first slot
// from key 0 is blended into target.
void blend_first_running(Module &m, const int *list, int n, int target, bool stop_first)
{
    // Only one slot is used as the source: if several run, the order of the list decides.
    for (int i = 0; i < n; i++) {
        if (!m.running(list[i]))
            continue;
        if (stop_first)
            stop_anim_slot(list[i], m.a());
        blend_animations(list[i], target, m.a());
        if (!stop_first)
            stop_anim_slot(list[i], m.a());
        return;
    }
    seek_start(m, list[0]);
    blend_animations(list[0], target, m.a());
}

void dust(Module &m, int32_t scale, int32_t point, int32_t taken_once)
{
    // Kind 16 has this switched off, so the calls from the shared action code have no effect for
    // it.
    if (m.k->dust)
        spawn_effect(effect_table_row(EFFECT_ROW_DUST), scale, 1, m.k->kind, point, taken_once, 0, 0, 0, 0, 0,
                     0, 0, 1, 1);
}

// The charge ends: walking on at 60 (a reversing walker keeps its speed),
// the slot (31: the blend itself, not stopped) blended into the slow walk.
void end_charge(Module &m, int slot, bool sounds_first)
{
    DiggerState &s = m.s();
    // The sounds are stopped once either way; the flag only chooses whether that comes before or
    // after the speed change.
    if (sounds_first)
        stop_digger_sounds();
    if (s.speed >= 0)
        s.speed = kChargeEndSpeed;
    if (!sounds_first)
        stop_digger_sounds();
    // The walk is set to its first key before the blend, since that is the pose the blend has to
    // arrive at.
    seek_start(m, kGaitSlots[0]);
    // The blend slot is its own source here and is played again a few lines below, so it is not
    // stopped as an ordinary slot would be.
    if (slot != kBlend)
        stop_anim_slot(slot, m.a());
    blend_animations(slot, kGaitSlots[0], m.a());
    set_anim_slot_direction(kBlend, ANIM_FORWARDS, m.a());
    set_anim_slot_end_mode(kBlend, 0, m.a());
    play_once(m, kBlend, kEndBlend);
    // Matches the start_blur made when the wind-up began.
    end_blur();
    s.kindByte161 = WALK;
}

// A part broke under the charge: half speed, the strike from slot.
void strike(Module &m, int slot)
{
    DiggerState &s = m.s();
    // Kind 2 drops from 446 to 223 and kind 16 from 280 to 140.
    s.speed = (int16_t)(s.speed >> 1);
    // A break during the wind-up ends the blur at once for both kinds. From the run only kind 16
    // does so, and kind 2 keeps it until the strike blend is over.
    if (slot == kBlend || m.k->runBreakEndsBlur)
        end_blur();
    s.kindByte161 = STRIKE;
    seek_anim_slot(kStrike, m.k->strikeKey, m.a(), 0.0f);
    blend_animations(slot, kStrike, m.a());
    if (slot != kBlend)
        stop_anim_slot(slot, m.a());
    play_once(m, kBlend, kStrikeBlend);
    // Stays set while the strike blend runs. The STRIKE action clears it when the blend ends,
    // RECOVER raises it once more at its end, and walk clears it again.
    buildingContact.strike = 1;
}

bool charge_pressed()
{
    // The A and B buttons count only under control method 0, while L and R work under every
    // method.
    return ((controlMethod == 0 && (holdA || holdB)) || holdL || holdR);
}

void footsteps(Module &m)
{
    // Only the first running gait is looked at, and the return below leaves the loop after it.
    for (int g = 0; g < m.k->gaits; g++) {
        const int n = kGaitSlots[g];
        if (!m.running(n))
            continue;
        const int16_t key = m.a()[n].keyIndex;
        // A key can last several frames, so the sound is tied to the change of key. The last key
        // is stored for the other keys too, so that the next pass over key 2 or 6 sounds again.
        if (key != m.d->lastStepKey && (key == 6 || key == 2))
            play_sound(effectsBank, key == 6 ? kStepSoundKey6 : kStepSoundKey2, nullptr);
        m.d->lastStepKey = key;
        return;
    }
}

void walk(Module &m)
{
    DiggerState &s = m.s();
    // Byte 163 of the state is 1 while walking and 0 while standing, so this runs on the first
    // moving frame and blends out of whichever idle is playing.
    if (!s.kindByte163) {
        seek_start(m, kGaitSlots[0]);
        blend_first_running(m, kIdleSlots, 3, kGaitSlots[0], false);
        play_once(m, kBlend, kStartBlend);
    }
    s.kindByte163 = 1;
    // While the blend plays, no charge can begin and no walk cycle is started, so its pose is not
    // disturbed.
    if (m.running(kBlend))
        return;
    buildingContact.strike = 0;
    if (charge_pressed() && s.speed >= kChargeFrom) {
        // The slot is read before the action changes, because the current gait is the source of
        // the blend into the run.
        const int cycle = gait_slot(m);
        s.kindByte161 = WIND_UP;
        seek_start(m, kRun);
        blend_animations(cycle, kRun, m.a());
        stop_anim_slot(cycle, m.a());
        play_once(m, kBlend, m.k->windUpBlend);
        start_blur(kBlurPasses, kBlurStep, kBlurSize);
        return;
    }
    if ((frameTimeStamp & kDustStampBits) == 0)
        dust(m, kDustScale, kDustPoint, 0);
    int cycle = gait_slot(m);
    // The gait is chosen again only when the current cycle has stopped, so a change of speed does
    // not cut a stride short.
    if (!m.running(cycle)) {
        // This refers to the live slot, so the choice between one and two plays has to be made
        // before the slot is sought and started below.
        const AnimationSlot &stopped = m.a()[cycle];
        const bool twice = m.k->restartOnPhase ? stopped.phase != 0.0f : stopped.direction == ANIM_BACKWARDS;
        s.kindByte162 = gait_for(m, s.speed);
        // The gait may just have changed, so the slot is looked up again before it is started.
        cycle = gait_slot(m);
        seek_start(m, cycle);
        start_anim_slot(cycle, twice ? 2 : 1, m.a());
    }
    // Set every frame, so a cycle already under way follows a change between forwards and reverse.
    set_anim_slot_direction(cycle, s.speed < 0 ? ANIM_BACKWARDS : ANIM_FORWARDS, m.a());
    set_anim_slot_speed(cycle, std::abs(s.speed) / kCycleDivisor, m.a());
}

void stand(Module &m)
{
    DiggerState &s = m.s();
    // The first still frame after walking: the blend into the idle pose is set up once, and
    // clearing the byte keeps it from starting again.
    if (s.kindByte163) {
        seek_start(m, kIdleSlots[0]);
        // A blend caught halfway is stopped and becomes the source itself, so the pose carries on
        // from where it was instead of jumping to a gait.
        if (m.running(kBlend)) {
            stop_anim_slot(kBlend, m.a());
            blend_animations(kBlend, kIdleSlots[0], m.a());
        } else {
            blend_first_running(m, kGaitSlots, m.k->gaits, kIdleSlots[0], true);
        }
        play_once(m, kBlend, kStopBlend);
        s.kindByte163 = 0;
    }
    // Slots 7, 8 and 9 are the idles of kIdleSlots. A new one is drawn only when neither a blend
    // nor an idle is running.
    if (m.running(kBlend) || m.running(7) || m.running(8) || m.running(9))
        return;
    if (random_range2(0, kIdleChance) == 0) {
        const int n = kIdleSlots[random_range2(0, 2)];
        seek_start(m, n);
        start_anim_slot(n, 1, m.a());
    }
}

// The action state machine, once a frame before the motion.
void actions(Module &m)
{
    // WALK leads to WIND_UP and that to CHARGE. Either of these falls back to WALK when blocked,
    // or goes to STRIKE when a part breaks; STRIKE leads to RECOVER and that to WALK. A CHARGE
    // that hits nothing returns to WALK when its run animation stops.
    DiggerState &s = m.s();
    // The head-on flag comes from the collision step of the previous update, because the actions
    // run before this frame's motion.
    const bool blocked = m.d->headOn || s.touchedBuilding;
    switch (s.kindByte161) {
    case WALK:
        footsteps(m);
        if (s.speed != 0)
            walk(m);
        else
            stand(m);
        break;
    case WIND_UP:
        // The handle guards against starting the loop again in each frame of the wind-up.
        if (!engineSound.engineLoop)
            play_sound(effectsBank, kChargeSound, &engineSound.engineLoop);
        // A broken part is tested before a block, so a hit that reports both becomes a strike and
        // not the end of the charge.
        if (s.passedDestroyedPart) {
            strike(m, kBlend);
        } else if (blocked) {
            end_charge(m, kBlend, m.k->windUpSoundsFirst);
        } else {
            // Written again every frame, because the speed and slope steps later in update work on
            // the same value and would otherwise wear the charge down.
            s.speed = m.k->chargeSpeed;
            if (!m.running(kBlend)) {
                play_once(m, kRun, kRunSpeed);
                s.kindByte161 = CHARGE;
            }
        }
        break;
    case CHARGE:
        if (s.passedDestroyedPart) {
            strike(m, kRun);
        } else if (blocked) {
            end_charge(m, kRun, true);
        } else {
            s.speed = m.k->chargeSpeed;
            // The run was started for a single play, so its length limits how long a charge lasts.
            if (!m.running(kRun))
                end_charge(m, kRun, true);
        }
        break;
    case STRIKE:
        if (engineSound.engineLoop) {
            stop_digger_sounds();
            play_sound(effectsBank, kStrikeSound, nullptr);
        }
        dust(m, kStrikeDustScale, kStrikeDustPoint, 1);
        reset_hit_kinds2();
        // STRIKE lasts as long as the blend into the strike pose; the strike animation itself
        // plays during RECOVER.
        if (!m.running(kBlend)) {
            buildingContact.strike = 0;
            end_blur();
            play_once(m, kStrike, m.k->recoverySpeed);
            s.kindByte161 = RECOVER;
        }
        break;
    case RECOVER:
        dust(m, kStrikeDustScale, kStrikeDustPoint, 1);
        reset_hit_kinds2();
        if (!m.running(kStrike)) {
            buildingContact.strike = 1;
            // Every gait goes back to its first key, so the walk resumes from a known pose
            // whichever gait comes next.
            for (int g = 0; g < m.k->gaits; g++)
                seek_start(m, kGaitSlots[g]);
            s.kindByte161 = WALK;
        }
        break;
    default:
        // Reached when the action byte is above RECOVER, the limit that
        // charging_walker_byte_limits reports.
        engine_trap_break(m.k->trap, 7);
    }
}

int32_t steering_value(Module &m)
{
    const DiggerState &s = m.s();
    // A walker that stands still cannot turn on the spot.
    if (s.speed == 0)
        return 0;
    // Kind 2 steers with 50 instead of 120 in WIND_UP and CHARGE. Kind 16 steers with 5 instead of
    // 110 through RECOVER as well.
    if (s.kindByte161 >= WIND_UP && s.kindByte161 <= m.k->busyLast)
        return m.k->steerBusy;
    return m.k->steerWalk;
}

void place(Module &m)
{
    const uint16_t h = m.s().heading;
    // The other two angles are zeroed because ground is shared and could still hold another
    // model's tilt.
    ground.modelAngleX = ground.modelAngleZ = 0;
    // Adds the quarter turn and wraps the sum to stay within 4095: heading 0 gives 1024, 3071
    // gives 4095 and 3072 gives 1.
    ground.modelAngleY = (uint16_t)(h >= 4096 - kModelTurn ? h - (4095 - kModelTurn) : h + kModelTurn);
    place_digger_instance(&m.d->inst, m.k->kind, m.k->scale);
}

void collide(Module &m)
{
    DiggerState &s = m.s();
    collide_digger_instance(&m.d->inst, m.k->kind, kCollisionSetting);
    // A standing building part narrows the window as a wall does.
    collide_digger_with_buildings(m.k->kind, &s);
    // Tested after both collision calls, so one response covers walls and buildings. The flags set
    // here take effect in the next update: collided holds the deflected heading, and headOn ends a
    // charge.
    if (collision.narrowed) {
        m.d->collided = 1;
        respond_to_hit(&s, kDeflectionFactor, &m.d->deflected, &m.d->headOn);
    } else {
        m.d->collided = 0;
        m.d->headOn = 0;
    }
}

void update(Module &m)
{
    DiggerState &s = m.s();
    update_object_light(m.k->kind, m.pos(0), m.pos(1), m.pos(2));
    // The spawning update needs only the motion and the pose, so no action is taken in it.
    if (!s.spawning)
        actions(m);
    // These fields are shared with the other vehicles, so they are set before every ground step.
    ground.gravity = levelState.baseValue * kGravityFactor;
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
    uint16_t heading = s.heading;
    steer_digger(steering_value(m), &heading);
    s.heading = heading;
    int32_t traction;
    update_speed(&s, kTractionMode, kBrakeStep, &traction);
    // Coasting applies to walking alone; in the other actions it would work against the speed they
    // set.
    if (s.kindByte161 == WALK)
        coast_to_stop(&s);
    turn_digger(kFollowRate, &s, 0);
    m.d->slope = slope_factor(&s, m.d->slope);
    apply_slope_and_friction(&s, 0, m.k->kind, kSlopeLength);
    // Uses the deflection found by the previous update's collision, and must come before the
    // advance so that this step already follows the held heading.
    if (m.d->collided)
        hold_deflected_heading(&m.d->deflected, &s);
    int32_t x = m.pos(0), z = m.pos(2);
    advance_along_heading(s.travelHeading, s.speed, &x, &z, m.d->slope);
    ground.landingSound = 0;
    move_on_ground(x, z, &m.pos(0), &m.pos(2), &m.pos(1), m.k->kind, kHalfSize, kHalfSize, &s);
    // The pose comes first, then the placement that uses it, then the collision at the new place;
    // publishing comes last so that it passes on the finished state.
    animate_model(m.a(), m.drawn(), m.other());
    place(m);
    collide(m);
    publish_driven_digger(m.k->kind, &m.d->inst);
}

} // namespace

ChargingWalker *charging_walker(int32_t kind)
{
    const int i = index_of(kind);
    return i < 0 ? nullptr : &records[i];
}

void spawn_charging_walker(int32_t kind, VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    const int i = index_of(kind);
    if (i < 0)
        return;
    const WalkerKind &k = kKinds[i];
    ChargingWalker &d = records[i];
    // Clears everything a previous level or spawn left behind before the instance is filled.
    d = ChargingWalker{};
    DiggerInstance &inst = d.inst;
    take_digger_instance(&inst, kind, model, CHARGING_WALKER_BONE_BYTES, 1, x, y, z, heading);
    DiggerState &s = inst.state;
    // All three contact points sit at the walker's centre, while the mount points are spread 80
    // out from it.
    game::bzero(s.contactOffset, sizeof s.contactOffset);
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    // Starts out as walking, so the first still frame blends from the walk cycle into an idle.
    s.kindByte163 = 1;
    game::memcpy(s.gearRow, kGearRow, sizeof kGearRow);
    settle_digger_instance(&inst, kind, k.scale, kShadowDistance, kShadowHalf);
    d.spawned = 1;
    Module m{&k, &d};
    // The slow walk is started so that the update below has a running slot to pose the model from.
    seek_start(m, kGaitSlots[0]);
    start_anim_slot(kGaitSlots[0], 1, inst.slots);
    s.spawning = 1;
    update(m);
    s.spawning = 0;
    // Both buffers get the first pose, as the next frame may draw from the other one.
    game::memcpy(m.other(), m.drawn(), CHARGING_WALKER_BONE_BYTES);
    // An old handle would keep the wind-up from starting its sound.
    engineSound.engineLoop = nullptr;
}

void update_charging_walker(int32_t kind)
{
    Module m = module_of(kind);
    if (m.d)
        update(m);
}

void enter_charging_walker(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return;
    m.s().sliding = 0;
    chaseCamera.distance = m.k->cameraDistance;
    chaseCamera.heightOffset = m.k->cameraHeight;
    // The handle is kept in the record so that leaving can stop this sound.
    play_sound(effectsBank, kBreathSound, &m.d->breathSound);
    const TextureAnimationRecord *level_anim = digger_texture_anim(kind, 0);
    set_owner_anim_speed(level_anim, m.k->levelAnimSpeed);
    start_owner_anim(level_anim, LOOP_FOREVER);
    for (int i = 0; i < 3; i++) {
        set_anim_slot_speed(kIdleSlots[i], kIdleSpeeds[i], m.a());
        if (!m.k->idleBackAndForth)
            continue;
        set_anim_slot_end_mode(kIdleSlots[i], 1, m.a());
        set_anim_slot_interpolation(kIdleSlots[i], 1, m.a(), kTension);
    }
    for (int g = 0; g < m.k->gaits; g++)
        set_anim_slot_interpolation(kGaitSlots[g], 1, m.a(), kTension);
    // The strike slot is set to mode 0 without tension, unlike the gaits above.
    set_anim_slot_interpolation(kStrike, 0, m.a(), 0.0f);
}

int32_t can_leave_charging_walker(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return 0;
    const DiggerState &s = m.s();
    // Leaving needs all three contact points off the airborne state and the plain walking action,
    // so it is refused in every phase of a charge.
    return s.airborne[0] != 1 && s.airborne[1] != 1 && s.airborne[2] != 1 && s.kindByte161 == WALK;
}

void leave_charging_walker(int32_t kind)
{
    Module m = module_of(kind);
    if (!m.d)
        return;
    m.s().speed = 0;
    // Makes the two bone buffers equal, so the pose of the parked walker does not depend on
    // frameParity.
    copy_bone_buffer(m.d->inst.bones[0], m.d->inst.bones[1], m.d->inst.boneBytes);
    // Both a blend and the charge sounds could still be running here, so each is stopped
    // explicitly.
    stop_anim_slot(kBlend, m.a());
    stop_digger_sounds();
    if (m.d->breathSound)
        stop_sound(m.d->breathSound);
}

void restore_charging_walker(int32_t kind, const uint8_t *block)
{
    Module m = module_of(kind);
    if (m.d)
        restore_digger_state(block, &m.s(), &m.pos(0), &m.pos(1), &m.pos(2));
}

bool charging_walker_byte_limits(int32_t kind, uint8_t *action, uint8_t *gait)
{
    // Needs only a known kind, not a spawned one. The limits are the highest values the action
    // switch and gait_slot take without trapping: action 4 for both kinds, gait 1 for kind 2 and
    // gait 2 for kind 16. On false the outputs are left untouched.
    const int i = index_of(kind);
    if (i < 0)
        return false;
    *action = RECOVER;
    *gait = (uint8_t)(kKinds[i].gaits - 1);
    return true;
}

void enter_digger2() { enter_charging_walker(2); }
void enter_digger16() { enter_charging_walker(16); }
int32_t can_leave_digger2() { return can_leave_charging_walker(2); }
int32_t can_leave_digger16() { return can_leave_charging_walker(16); }
void leave_digger2() { leave_charging_walker(2); }
void leave_digger16() { leave_charging_walker(16); }
void update_digger2() { update_charging_walker(2); }
void update_digger16() { update_charging_walker(16); }
void restore_digger2_state(const uint8_t *block) { restore_charging_walker(2, block); }
void restore_digger16_state(const uint8_t *block) { restore_charging_walker(16, block); }

void charging_walkers_reset()
{
    // With spawned back at 0, module_of returns nulls and the update, enter, leave and restore
    // calls do nothing until the next spawn.
    for (ChargingWalker &d : records)
        d = ChargingWalker{};
}
