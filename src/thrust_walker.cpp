// The thrust walker, kind 9 (see thrust_walker.h).
#include "src/thrust_walker.h"

#include "port/host/engine.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/driving.h"
#include "src/effects.h"
#include "src/engine_sound.h"
#include "src/frontend/level_table.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/music.h"
#include "src/particles.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Selects this module's own records in the shared model, collision and motion calls, so the same
// number has to go to each of them.
constexpr int32_t kKind = 9;
constexpr int32_t kScale = vehicle_model_scale(kKind);
constexpr int16_t kMountOffset[3][2] = {{400, 400}, {-400, 400}, {400, -400}};
// Gear rows and rate: walking, and every other state.
constexpr int16_t kWalkRows[5][3] = {{-100, 0, 4}, {0, 150, 4}, {0, 150, 4}, {0, 150, 4}, {0, 150, 4}};
// Both tables must keep the same shape: set_ground_values copies whichever applies into gearRow
// using the size of kWalkRows.
constexpr int16_t kAirRows[5][3] = {{-200, 0, 2}, {0, 250, 2}, {0, 250, 2}, {0, 250, 2}, {0, 250, 2}};
constexpr int32_t kWalkRate = 12, kAirRate = 4;
constexpr int32_t kTractionMode = 4;
constexpr float kGravityFactor = 1.0f, kKnockedGravityFactor = 4.0f;
constexpr uint8_t kLandingThreshold = 255, kBounceDivisor = 255;
constexpr float kSlopeLength = 120.0f;
constexpr int32_t kHalfSize = 120;
constexpr float kDeflectionFactor = 0.25f;
constexpr float kShadowDistance = 100.0f;
constexpr int16_t kShadowHalf = 45;
constexpr int8_t kNoDeflection[] = {-1};

// The order matters. Range tests take AIR to HELD as flight and AIR to STOMP as every state that
// steers freely, so a value inserted between them would join those tests.
enum : uint8_t { WALK = 0, AIR = 1, KNOCKED = 2, HELD = 3, STOMP = 4, REST = 5 };

// Thrust and camera.
constexpr int32_t kPushTop = 30;
// Each pair is distance, then height offset. Both change by kCameraTravel across the band, 3400 -
// 2400 = 1000 and 600 + 2400 = 3000, so moving one end means changing the travel too.
constexpr int32_t kCameraLow[2] = {3400, 600}, kCameraHigh[2] = {1000, 3000};
constexpr int32_t kCameraTravel = 2400;
constexpr uint8_t kCooldown = 10;
constexpr uint8_t kAirCount = 9;
constexpr uint8_t kStompFrames = 20;
// The since-stomp counters stop at this value, which keeps them from overflowing. Spawn starts
// them here as well; a start at zero would make collide treat a new machine as one that has just
// stomped.
constexpr int32_t kNever = 999999;
constexpr int32_t kStompVelocity = -1200;
constexpr int32_t kKnockVelocity = 330;
constexpr int16_t kKnockedSpeed = 20;
constexpr int16_t kLandSpeedLow = -100, kLandSpeedHigh = 150;
// A gap of up to 199 gets a hop in step_up, and from 200 update raises ground.stepUp, so the two
// limits must stay adjacent.
constexpr int32_t kHop = 30, kHopReach = 199, kLiftReach = 2999, kStepFrom = 200;
constexpr uint8_t kFatalSurface = 100;
constexpr int32_t kFatalHopReach = 2500;
constexpr uint8_t kLWindow = 4, kLTapsToStomp = 3;
constexpr int32_t kSteerWide = 50;
constexpr uint8_t kSteerLow = 20, kSteerHigh = 100, kSteerStep = 2;
constexpr double kSteerDivisor = 1.5;
constexpr int32_t kAirDecay = 8, kDrift = 1;
constexpr uint8_t kRestFrames = 30;

// Slots.
constexpr int kJets = 1, kLeanY = 3, kLeanX = 4, kDive = 5, kWalk = 6, kSit = 7, kRest = 8, kStand = 9;
constexpr int kLanding = 31;
constexpr int32_t kWalkKey = 2;
constexpr int32_t kStandSpeed = 3, kSitSpeed = 3, kDiveSpeed = 10, kLandingSpeed = 50, kRestSpeed = 1;
constexpr int32_t kWalkDivisor = 16;
constexpr float kTension = 0.5f;

// Leans.
constexpr int32_t kLeanStick = 31;
constexpr float kLeanXStep = 0.02f, kLeanXSpan = 540.0f, kLeanMin = 0.1f, kLeanMax = 0.9f;
constexpr float kLeanYSpan = 160.0f, kLeanYRate = 0.06f, kLeanYBack = 0.005f;
constexpr float kLeanAfterRest = 0.1f;

// Effects and sounds.
constexpr int32_t kEmitterKind = 4;
constexpr int8_t kJetTop = 50;
constexpr uint8_t kRestPuffEvery = 4;
constexpr int32_t kJetPuffScale = 90000;
constexpr int32_t kShockScale = 140000;
constexpr uint8_t kShakeFrames = 20;
constexpr int32_t kShakeStrength = 800;
constexpr int16_t kStepSoundKey0 = 90, kStepSoundKey3 = 91, kDiveSound = 92, kStompSound = 125;
constexpr int16_t kThrustSound = 2, kAirSound = 15;

ThrustWalker walker;

DiggerState &st()
{
    return walker.inst.state;
}

int32_t &pos(int axis)
{
    return walker.inst.position[axis];
}

AnimationSlot *slots()
{
    return walker.inst.slots;
}

bool running(int n)
{
    return walker.inst.slots[n].state == 1;
}

// The two bone buffers change roles with the parity of the frame: this one is posed, placed and
// collided now, while other() is the one of the opposite parity.
uint8_t *drawn()
{
    return walker.inst.bones[frameParity & 1];
}

uint8_t *other()
{
    return walker.inst.bones[(frameParity & 1) ^ 1];
}

bool thrust_held()
{
    return holdA || holdL || holdR;
}

// Every contact point flies from the current height with velocity v.
void launch(int32_t v)
{
    // A launch in mid-air replaces the old arc, restarting height, velocity and frame count. A
    // caller that wants to keep its momentum must therefore add current_rise() to v, and launch(0)
    // cancels whatever rise or fall there was.
    DiggerState &s = st();
    for (int i = 0; i < 3; i++) {
        s.airborne[i] = 1;
        s.takeoffSpeed[i] = v;
        s.airFrames[i] = 1;
        s.takeoffHeight[i] = pos(1);
    }
}

// What point 0 rose by in its last air step.
int32_t current_rise()
{
    const DiggerState &s = st();
    // Height along the arc is t * t * gravity + t * v, and the last step is the difference between
    // t and t - 1. With v 30, gravity -1 and airFrames 4, t is 3: (-9 + 90) - (-4 + 60) = 25. The
    // floor of 1 keeps t - 1 from going negative right after a launch.
    const int32_t t = s.airFrames[0] > 1 ? s.airFrames[0] - 1 : 1;
    const int32_t v = s.takeoffSpeed[0];
    const int32_t now = engine_round_f2i((float)(t * t) * ground.gravity) + t * v;
    const int32_t before = engine_round_f2i((float)((t - 1) * (t - 1)) * ground.gravity) + (t - 1) * v;
    return now - before;
}

void play_once(int n, int32_t speed)
{
    set_anim_slot_speed(n, speed, slots());
    start_anim_slot(n, 1, slots());
}

// Leaves REST for WALK at once and plays the standing slot a single time. While that slot runs,
// walk_cycle holds back, the rest countdown is refilled and can_leave_digger9 answers 2, so the
// running slot serves as the transition state.
void stand_up()
{
    AnimationSlot *a = slots();
    st().kindByte161 = WALK;
    stop_anim_slot(kSit, a);
    stop_anim_slot(kRest, a);
    seek_anim_slot(kWalk, kWalkKey, a, 0.0f);
    seek_anim_slot(kStand, 0, a, 0.0f);
    set_anim_slot_direction(kStand, ANIM_FORWARDS, a);
    set_anim_slot_interpolation(kStand, 0, a, 0.0f);
    set_anim_slot_end_mode(kStand, 1, a);
    play_once(kStand, kStandSpeed);
}

// Moves v by at most step and stops exactly on target, so a lean settles without swinging around
// it.
float toward(float v, float target, float step)
{
    if (v < target)
        return v + step < target ? v + step : target;
    return v - step > target ? v - step : target;
}

void pose_lean(int n, float v)
{
    seek_anim_slot(n, v < 0.5f ? 1 : 2, slots(), v);
}

void leans()
{
    const float speed = (float)std::abs(st().speed);
    float target = 0.5f;
    // The stick picks the side and the speed the amount: at speed 108 the target is 0.5 + 108 /
    // 540 = 0.7, while at a standstill it stays upright. The clamp then keeps it within 0.1 to
    // 0.9.
    if (padStickX >= kLeanStick)
        target = 0.5f + speed / kLeanXSpan;
    else if (padStickX <= -kLeanStick)
        target = 0.5f - speed / kLeanXSpan;
    target = target < kLeanMin ? kLeanMin : target > kLeanMax ? kLeanMax : target;
    walker.leanX = toward(walker.leanX, target, kLeanXStep);
    pose_lean(kLeanX, 1.0f - walker.leanX);
    const float y_target = 0.5f + padStickY / kLeanYSpan;
    const float off = walker.leanY - 0.5f, want = y_target - 0.5f;
    // True when the machine already leans further than the stick asks, or to the opposite side.
    // Both cases sink back toward upright at the slow kLeanYBack rate instead of following the
    // stick.
    const bool beyond = (off > 0 && want >= 0 && off > want) || (off < 0 && want <= 0 && off < want) ||
                        (off > 0 && want < 0) || (off < 0 && want > 0);
    if (padStickY == 0 || beyond) {
        walker.leanY = toward(walker.leanY, 0.5f, kLeanYBack);
    } else {
        // The step shrinks as the lean grows. From upright with the stick at 40 the target is
        // 0.75; the first step is 0.06 * 0.5 = 0.03, the next 0.06 * 0.47 = 0.0282.
        const float distance = std::abs(walker.leanY - 0.5f);
        walker.leanY = toward(walker.leanY, y_target, kLeanYRate * (0.5f - distance));
    }
    pose_lean(kLeanY, walker.leanY);
}

// Begins the dive in two stages: the machine loses its vertical speed here while the dive slot
// plays, and the STOMP case in states() fires the downward launch once that slot has ended.
// stompArmed makes that second launch happen once per stomp.
void start_stomp()
{
    DiggerState &s = st();
    AnimationSlot *a = slots();
    walker.lTaps = walker.lWindow = 0;
    walker.stompTimer = kStompFrames;
    walker.stompArmed = 1;
    s.kindByte161 = STOMP;
    launch(0);
    stop_anim_slot(kLeanX, a);
    stop_anim_slot(kLeanY, a);
    seek_anim_slot(kDive, 0, a, 0.0f);
    set_anim_slot_direction(kDive, ANIM_FORWARDS, a);
    set_anim_slot_end_mode(kDive, 1, a);
    play_once(kDive, kDiveSpeed);
    play_sound(effectsBank, kDiveSound, nullptr);
}

void air_controls()
{
    DiggerState &s = st();
    leans();
    // A pending knock is consumed here, whether collide or landing_and_lift_off left it. It
    // replaces the current arc with an upward launch and skips the stomp input for this frame.
    if (walker.knocked) {
        if (!s.passedDestroyedPart)
            s.speed = (int16_t)(s.speed > kKnockedSpeed ? kKnockedSpeed
                                                        : s.speed < -kKnockedSpeed ? -kKnockedSpeed : s.speed);
        launch(kKnockVelocity);
        walker.knocked = 0;
        return;
    }
    // No stomp until the countdown has run out, which takes nine frames begun in flight, nor while
    // the timer of the last one runs, nor over the fatal surface. L changes are not counted during
    // that time either.
    if (walker.airCountdown != 0 || walker.stompTimer != 0 || s.surfaceMax == kFatalSurface)
        return;
    // Presses and releases both count, so press, release, press makes three. Each change refills
    // the window to 4 and each quiet frame takes one off; the fourth quiet frame in a row clears
    // the count.
    if (holdL != walker.lastL) {
        walker.lTaps = walker.lWindow ? (uint8_t)(walker.lTaps + 1) : 1;
        walker.lWindow = kLWindow;
        walker.lastL = holdL;
    } else if (walker.lWindow && --walker.lWindow == 0) {
        walker.lTaps = 0;
    }
    if (walker.lTaps >= kLTapsToStomp || (holdB && !walker.prevB))
        start_stomp();
}

void stop_if_playing(SoundState *&handle)
{
    if (handle)
        stop_sound(handle);
}

// Runs after the state has been settled for the frame, since the rest countdown, the jets and the
// sounds depend on the new kindByte161 and on thrustStarted.
void effects_rest_and_sounds(uint8_t state)
{
    DiggerState &s = st();
    const bool resting = s.kindByte161 == REST;
    // wasAirborne still holds the previous frame's value here, so this catches just the frame in
    // which thrust leaves the ground.
    if (walker.thrustStarted && !walker.wasAirborne) {
        const ModelPointRecord *p = get_collision_point(kKind, 1);
        if (p)
            start_emitter(kEmitterKind, p->x, p->y, p->z, shadow_floor_y(kKind));
    }
    if (resting || walker.thrustStarted)
        walker.jetLevel = (int8_t)(walker.jetLevel < kJetTop ? walker.jetLevel + 1 : kJetTop);
    else
        walker.jetLevel = (int8_t)(walker.jetLevel > 0 ? walker.jetLevel - 1 : 0);
    // The level climbs or falls by one a frame, so the jets take 50 frames to reach their top
    // speed of 50 / 4 = 12; levels below 4 give speed 0.
    set_anim_slot_speed(kJets, walker.jetLevel / 4, slots());
    bool puff = walker.thrustStarted;
    // Thrust puffs every frame. At rest the timer runs 0, 3, 2, 1 and puffs at 0, giving one puff
    // in four frames.
    if (resting && !puff) {
        puff = walker.puffTimer == 0;
        walker.puffTimer = puff ? kRestPuffEvery - 1 : walker.puffTimer - 1;
    }
    if (puff) {
        for (int point = 1; point <= 2; point++)
            spawn_effect(effect_table_row(EFFECT_ROW_JET_PUFF), kJetPuffScale, 1, kKind, point, 1, 0, 0, 0, 0, 0,
                         0, 0, 1, 1);
    }
    // Standing up or landing is not standing still: a machine that sat down
    // again before it had stood up would never let the driver out.
    if (s.speed != 0 || s.kindByte161 != WALK || running(kStand) || running(kLanding)) {
        walker.restTimer = kRestFrames;
    } else if (walker.restTimer && --walker.restTimer == 0) {
        s.kindByte161 = REST;
        AnimationSlot *a = slots();
        stop_anim_slot(kWalk, a);
        seek_anim_slot(kSit, 0, a, 0.0f);
        set_anim_slot_direction(kSit, ANIM_FORWARDS, a);
        set_anim_slot_interpolation(kSit, 0, a, 0.0f);
        set_anim_slot_end_mode(kSit, 1, a);
        play_once(kSit, kSitSpeed);
    }
    (void)state;
    // Read again because the countdown above may just have changed the state to REST.
    const uint8_t now = s.kindByte161;
    if (now == WALK || now == STOMP)
        stop_if_playing(walker.airSound);
    // The two looping sounds exclude each other: thrust silences the air sound, and the air sound
    // can start in states AIR to HELD when there is no thrust. A non-null handle means the sound
    // is already playing and must not be started twice.
    if (walker.thrustStarted) {
        if (!walker.thrustSound)
            play_sound(effectsBank, kThrustSound, &walker.thrustSound);
        stop_if_playing(walker.airSound);
    } else {
        stop_if_playing(walker.thrustSound);
        if (now >= AIR && now <= HELD && !walker.airSound)
            play_sound(effectsBank, kAirSound, &walker.airSound);
    }
}

// Must come last on each path through states(), because the code before it compares against the
// previous frame's airborne flag and B button.
void finish_step()
{
    walker.wasAirborne = st().airborne[0] == 1;
    walker.prevB = holdB;
}

void walk_cycle()
{
    DiggerState &s = st();
    AnimationSlot *a = slots();
    // The landing and standing animations have to finish before the legs may walk.
    if (running(kLanding) || running(kStand))
        return;
    set_anim_slot_direction(kWalk, s.speed < 0 ? ANIM_BACKWARDS : ANIM_FORWARDS, a);
    // Integer division: speed 150 gives an animation speed of 9, and speeds below 16 leave the
    // legs still.
    set_anim_slot_speed(kWalk, std::abs(s.speed) / kWalkDivisor, a);
    set_anim_slot_interpolation(kWalk, 1, a, kTension);
    if (!running(kWalk))
        start_anim_slot(kWalk, LOOP_FOREVER, a);
    const int16_t key = a[kWalk].keyIndex;
    // A key can last several frames, so the step sounds on the change to key 0 or 3 and not on
    // each frame spent there.
    if (key != walker.lastStepKey && (key == 0 || key == 3))
        play_sound(effectsBank, key == 0 ? kStepSoundKey0 : kStepSoundKey3, nullptr);
    walker.lastStepKey = key;
}

void thrust(uint8_t state)
{
    // KNOCKED is refused here because states() handles thrust for it separately. These returns
    // come before the cooldown, so its ten frames are counted after the knock or stomp is over and
    // below the high mark.
    if (pos(1) > walker.highMark || state == KNOCKED || state == STOMP)
        return;
    if (walker.thrustCooldown) {
        walker.thrustCooldown--;
        return;
    }
    if (!thrust_held())
        return;
    // Relaunching every frame with the last rise plus the push makes thrust accumulate like an
    // acceleration. With a rise of 20 halfway up the band, the new velocity is 20 + 15 = 35. From
    // the ground there is no rise to keep.
    const int32_t p = st().airborne[0] == 1 ? current_rise() + thrust_push(pos(1), walker.lowMark, walker.highMark)
                                            : kPushTop;
    launch(p);
    walker.thrustStarted = 1;
}

void landing_and_lift_off(uint8_t state)
{
    DiggerState &s = st();
    AnimationSlot *a = slots();
    // Sets the knock pending, so air_controls throws the machine upward later in this same frame.
    // Returning early keeps the contact from being taken as a landing.
    if (s.touchedUnbreakable) {
        s.kindByte161 = HELD;
        walker.knocked = 1;
        return;
    }
    const bool air = s.airborne[0] == 1;
    if (walker.wasAirborne && !air && !walker.knocked) {
        // All height samples are levelled to the landing height, so nothing measured in flight
        // carries over into the walk.
        for (int i = 0; i < 3; i++)
            s.pointHeight[i][0] = s.pointHeight[i][1] = s.pointHeight[i][2] = pos(1);
        seek_anim_slot(kWalk, kWalkKey, a, 0.0f);
        stop_anim_slot(kDive, a);
        stop_anim_slot(kLeanX, a);
        stop_anim_slot(kLeanY, a);
        // A stomp lands without the landing animation; states() gives it the shock and the camera
        // shake instead.
        if (state != STOMP) {
            blend_animations(kLeanY, kWalk, a);
            play_once(kLanding, kLandingSpeed);
        }
        // Flight allows -200 to 250, so the speed is cut back to the walking range on touchdown:
        // 230 becomes 150.
        s.speed = (int16_t)(s.speed < kLandSpeedLow ? kLandSpeedLow : s.speed > kLandSpeedHigh ? kLandSpeedHigh
                                                                                              : s.speed);
        s.kindByte161 = WALK;
    } else if (!walker.wasAirborne && air) {
        stop_anim_slot(kWalk, a);
        stop_anim_slot(kStand, a);
        // This tests the state from the start of the frame, because stand_up has already turned
        // REST into WALK by now.
        walker.leanY = state == REST ? kLeanAfterRest : 0.5f;
        walker.leanX = 0.5f;
        s.kindByte161 = AIR;
    }
}

// Handles level geometry at or above the machine's own height. A gap of 0 to 199 gets a small hop
// with the jets, 200 to 2999 sets it airborne with no velocity, and a larger gap is ignored. It
// sets AIR itself because landing_and_lift_off has already run this frame.
void step_up()
{
    if (!find_level_triangle_height(pos(0), pos(2), pos(1)) || ground.levelTriangleHeight < pos(1))
        return;
    const int32_t above = ground.levelTriangleHeight - pos(1);
    if (above <= kHopReach) {
        st().kindByte161 = AIR;
        launch(kHop);
        walker.thrustStarted = 1;
    } else if (above <= kLiftReach) {
        st().kindByte161 = AIR;
        launch(0);
    }
}

// The state machine, once a frame before the motion.
void states()
{
    DiggerState &s = st();
    const uint8_t state = s.kindByte161;
    s.kindByte162 = state;
    if (state >= AIR && state <= HELD)
        walker.airCountdown = walker.airCountdown ? walker.airCountdown - 1 : 0;
    else
        walker.airCountdown = kAirCount;
    if (walker.stompTimer)
        walker.stompTimer--;
    // Counts the frames after the timer passes 3 and 2, as the next line does for 4. collide uses
    // both as short grace periods: with the timer set to 20 in frame 0, it stands at 4 in frame 16
    // and sinceStomp4 stays within 3 through frame 19.
    walker.sinceStomp3 = (walker.stompTimer == 2 || walker.stompTimer == 3) ? 0
                         : walker.sinceStomp3 < kNever                       ? walker.sinceStomp3 + 1
                                                                             : kNever;
    walker.sinceStomp4 = walker.stompTimer == 4 ? 0 : walker.sinceStomp4 < kNever ? walker.sinceStomp4 + 1 : kNever;
    walker.thrustStarted = 0;
    // Thrust comes first so that a launch from rest is seen by the stand_up test and then by the
    // lift-off test in this same frame.
    thrust(state);
    if (state == REST && (s.speed != 0 || s.airborne[0] == 1 || s.airborne[1] == 1 || s.airborne[2] == 1))
        stand_up();
    landing_and_lift_off(state);
    step_up();
    // Near the fatal surface the machine is bounced up again every frame and the state switch is
    // skipped. air_controls still runs for the leans and a pending knock, and the closing steps
    // must still run too.
    if (s.surfaceMax == kFatalSurface && pos(1) < shadow_floor_y(kKind) + kFatalHopReach) {
        s.kindByte161 = AIR;
        launch(kHop);
        walker.thrustStarted = 1;
        air_controls();
        effects_rest_and_sounds(state);
        finish_step();
        return;
    }
    // landing_and_lift_off has just turned the stomp into a walk, which is the moment of impact,
    // so this fires once per stomp.
    if (s.kindByte161 == WALK && state == STOMP) {
        play_sound(effectsBank, kStompSound, nullptr);
        cameraShake.frames = kShakeFrames;
        cameraShake.strength = kShakeStrength;
        spawn_effect(effect_table_row(EFFECT_ROW_GROUND_SHOCK), kShockScale, 0, pos(0) * 2048, pos(1) * 2048,
                     pos(2) * 2048, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    switch (s.kindByte161) {
    case WALK:
        walk_cycle();
        break;
    case KNOCKED:
        walker.thrustCooldown = kCooldown;
        // Thrust breaks a knock at once, with no cooldown. In the first frame after knock(),
        // though, air_controls finds the knock still pending and overwrites this launch with its
        // own.
        if (thrust_held()) {
            s.kindByte161 = AIR;
            launch(current_rise() + thrust_push(pos(1), walker.lowMark, walker.highMark));
            walker.thrustStarted = 1;
        }
        air_controls();
        break;
    case STOMP:
        if (walker.stompArmed && !running(kDive)) {
            launch(kStompVelocity);
            walker.stompArmed = 0;
        }
        walker.thrustCooldown = kCooldown;
        break;
    case REST:
        // The resting loop waits for the sitting animation to end and is started once, not
        // restarted every frame.
        if (!running(kSit) && !running(kRest)) {
            set_anim_slot_speed(kRest, kRestSpeed, slots());
            set_anim_slot_interpolation(kRest, 1, slots(), kTension);
            start_anim_slot(kRest, LOOP_FOREVER, slots());
        }
        break;
    case AIR:
    case HELD:
        air_controls();
        break;
    default:
        engine_trap_break(0, 7);
    }
    effects_rest_and_sounds(state);
    finish_step();
}

// Gravity and gear rows follow the state, and ground is shared, so this must run before anything
// that reads them. A knocked machine gets four times the gravity.
void set_ground_values()
{
    DiggerState &s = st();
    const bool walking = s.kindByte161 == WALK;
    ground.gravity = levelState.baseValue * (s.kindByte161 == KNOCKED ? kKnockedGravityFactor : kGravityFactor);
    ground.landingThreshold = kLandingThreshold;
    ground.bounceDivisor = kBounceDivisor;
    game::memcpy(s.gearRow, walking ? kWalkRows : kAirRows, sizeof kWalkRows);
}

void place()
{
    const VehicleModel *model = walker.inst.model;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(model);
    // The model is kept upright and turns by its heading alone, even on a slope.
    ground.modelAngleX = ground.modelAngleZ = 0;
    ground.modelAngleY = st().heading;
    place_model(pos(0), pos(1), pos(2), kScale, drawn() + digger_placement_offset(&walker.inst));
    // collide returns at once for REST, so the spheres are left as they were while it sits.
    if (st().kindByte161 != REST)
        update_collision_spheres(pos(0), pos(1), pos(2), kKind, base + model->spheres, base + model->spheresEnd,
                                 drawn());
    update_model_points(kKind, base + model->points, base + model->spheres, drawn());
}

// Only marks the knock; the launch and the speed limit are applied by air_controls in the next
// frame.
void knock()
{
    st().kindByte161 = KNOCKED;
    walker.knocked = 1;
}

void deflect()
{
    walker.wasDeflected = 1;
    respond_to_hit(&st(), kDeflectionFactor, &walker.deflectedHeading);
}

// Sorts a contact by how the machine was moving: in the air, or shortly after a stomp, it is
// knocked back; on foot it is turned aside. Needs the bones and spheres that place() has just
// updated.
void collide()
{
    DiggerState &s = st();
    const uint8_t state = s.kindByte161;
    if (state == REST)
        return;
    const int32_t option = (state >= AIR && state <= HELD) ? 1 : (state == STOMP || walker.sinceStomp4 <= 3) ? 2 : 0;
    begin_digger_collision(pos(0), pos(1), pos(2), kNoDeflection, 1, (uint8_t)option, 0, s.speed, 0, 0, kKind, &s);
    collide_digger(kKind, &s);
    check_digger_collision();
    // The world check reports a touch of kind 7's model triangles: in the
    // air that knocks it, where another wall only turns it aside.
    if (collision.group7Flag && state >= AIR && state <= STOMP) {
        knock();
        return;
    }
    if (collision.narrowed) {
        deflect();
        return;
    }
    contactSlots = slots();
    collide_digger_with_buildings(kKind, &s);
    // Building contact changes nothing during a stomp, so the dive is not turned aside. Clearing
    // the flag here also ends the held heading once the machine is free.
    if (!collision.touched || state == STOMP) {
        walker.wasDeflected = 0;
        return;
    }
    if ((state >= AIR && state <= HELD) || walker.sinceStomp3 <= 3 || s.airborne[0] == 1)
        knock();
    else
        deflect();
}

void publish()
{
    publish_driven_digger(kKind, &walker.inst);
}

void update()
{
    DiggerState &s = st();
    update_object_light(kKind, pos(0), pos(1), pos(2));
    // Needed before states(), whose thrust reads ground.gravity through current_rise.
    set_ground_values();
    // During spawn the state machine and the camera are left out; that one pass just settles,
    // poses and publishes the machine.
    if (!s.spawning) {
        states();
        int32_t distance, height;
        thrust_camera(pos(1), walker.lowMark, walker.highMark, &distance, &height);
        chaseCamera.distance = (int16_t)distance;
        chaseCamera.heightOffset = (int16_t)height;
    }
    // states() may have changed the state, so gravity and gear rows are set again before the
    // motion uses them.
    set_ground_values();
    const uint8_t state = s.kindByte161;
    int32_t steering;
    if (state >= AIR && state <= STOMP) {
        // Holding the stick past 50 builds the turn up by 2 a frame, from 20 to 100 in 40 frames;
        // easing off drops it straight back to 20.
        walker.steerStrength = std::abs(padStickX) > kSteerWide
                                   ? (uint8_t)(walker.steerStrength + kSteerStep < kSteerHigh
                                                   ? walker.steerStrength + kSteerStep
                                                   : kSteerHigh)
                                   : kSteerLow;
        steering = walker.steerStrength;
    } else {
        // On foot the turn depends on speed: 150 gives 100, a standing machine does not turn, and
        // reversing flips the sign.
        steering = engine_round_d2i((double)s.speed / kSteerDivisor);
    }
    uint16_t heading = s.heading;
    steer_digger(steering, &heading);
    s.heading = heading;
    int32_t traction;
    update_speed(&s, kTractionMode, state == WALK ? kWalkRate : kAirRate, &traction);
    if (state != WALK) {
        // With the stick centred the speed falls by 8 and then by kDrift below, so 100 becomes 91
        // after one frame. The max and min stop it at 0 instead of letting it change sign.
        if (padStickY == 0 && controlMethod == 0)
            s.speed = (int16_t)(s.speed > 0 ? std::max(s.speed - kAirDecay, 0) : std::min(s.speed + kAirDecay, 0));
    } else {
        coast_to_stop(&s);
    }
    walker.slope = s.airborne[0] == 1 ? 0.0f : slope_factor(&s, walker.slope);
    if (state != WALK)
        s.speed = (int16_t)(s.speed > 0 ? s.speed - kDrift : s.speed < 0 ? s.speed + kDrift : 0);
    else
        apply_slope_and_friction(&s, 1, kKind, kSlopeLength);
    if (walker.wasDeflected)
        hold_deflected_heading(&walker.deflectedHeading, &s);
    int32_t x = pos(0), z = pos(2);
    advance_along_heading(s.travelHeading, s.speed, &x, &z, walker.slope);
    // Looks at the place it is about to enter, not where it stands. The flag is shared and is
    // cleared right after the move so that it does not reach another machine's step.
    ground.stepUp = find_level_triangle_height(x, z, pos(1)) && ground.levelTriangleHeight >= pos(1) + kStepFrom;
    ground.landingSound = 0;
    move_on_ground(x, z, &pos(0), &pos(2), &pos(1), kKind, kHalfSize, kHalfSize, &s);
    ground.stepUp = 0;
    // The order is fixed: the bones are posed first, place() positions them and derives spheres
    // and points, and collide() tests those.
    animate_model(slots(), drawn(), other());
    place();
    collide();
    publish();
}

} // namespace

ThrustWalker *thrust_walker()
{
    return &walker;
}

int32_t thrust_walker_airborne()
{
    const uint8_t state = walker.inst.state.kindByte161;
    return walker.spawned && state != WALK && state != REST;
}

int32_t thrust_push(int32_t y, int32_t low, int32_t high)
{
    if (y <= low)
        return kPushTop;
    // y is above low here, so an empty band gives no push and the division below cannot be by
    // zero.
    if (high <= low)
        return 0;
    // With a band of 0 to 3000, height 1000 gives 30 - 10 = 20. Above the high mark the unsigned
    // difference wraps and the cast makes it negative: 4500 gives 30 - 45 = -15, which the KNOCKED
    // case can pass on.
    return (int32_t)(kPushTop - (uint32_t)(y - low) * (uint32_t)kPushTop / (uint32_t)(high - low));
}

void thrust_camera(int32_t y, int32_t low, int32_t high, int32_t *distance, int32_t *height)
{
    if (y < low) {
        *distance = kCameraLow[0];
        *height = kCameraLow[1];
    } else if (y >= high) {
        *distance = kCameraHigh[0];
        *height = kCameraHigh[1];
    } else {
        // The range is at least 1 here because low <= y < high. With a band of 0 to 3000, height
        // 1000 gives distance 3400 - 800 = 2600 and height 600 + 800 = 1400.
        const int32_t t = y - low, r = high - low;
        *distance = kCameraLow[0] - t * kCameraTravel / r;
        *height = kCameraLow[1] + t * kCameraTravel / r;
    }
}

void spawn_digger9(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    walker = ThrustWalker{};
    DiggerInstance &inst = walker.inst;
    take_digger_instance(&inst, kKind, model, THRUST_WALKER_BONE_BYTES, 1, x, y, z, heading);
    DiggerState &s = inst.state;
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    // A level number past the table falls back to row 0.
    const LevelInfo &row = levelInfo[levelno < LEVEL_COUNT ? levelno : 0];
    walker.lowMark = row.heightBand[0] * 32;
    walker.highMark = row.heightBand[1] * 32;
    game::memcpy(s.gearRow, kWalkRows, sizeof kWalkRows);
    settle_digger_instance(&inst, kKind, kScale, kShadowDistance, kShadowHalf);
    seek_anim_slot(kWalk, kWalkKey, inst.slots, 0.0f);
    set_anim_slot_loops(kWalk, LOOP_FOREVER, inst.slots);
    walker.leanX = walker.leanY = 0.5f;
    walker.steerStrength = kSteerLow;
    walker.restTimer = kRestFrames;
    walker.airCountdown = kAirCount;
    walker.sinceStomp3 = walker.sinceStomp4 = kNever;
    walker.spawned = 1;
    engineSound.engineLoop = nullptr;
    s.spawning = 1;
    update();
    s.spawning = 0;
    // Both buffers start with the same pose, so the first frame that uses the opposite parity does
    // not begin from empty bones.
    game::memcpy(other(), drawn(), THRUST_WALKER_BONE_BYTES);
}

void update_digger9()
{
    if (walker.spawned)
        update();
}

void enter_digger9()
{
    if (!walker.spawned)
        return;
    AnimationSlot *a = slots();
    // The lean slots run at speed 0; their pose comes from the seeks in pose_lean, not from
    // playback.
    for (int n : {kLeanY, kLeanX}) {
        set_anim_slot_speed(n, 0, a);
        set_anim_slot_direction(n, ANIM_FORWARDS, a);
        set_anim_slot_end_mode(n, 1, a);
        set_anim_slot_interpolation(n, 1, a, 1.0f);
        start_anim_slot(n, LOOP_FOREVER, a);
    }
    set_anim_slot_speed(kJets, 0, a);
    set_anim_slot_direction(kJets, ANIM_FORWARDS, a);
    set_anim_slot_end_mode(kJets, 0, a);
    start_anim_slot(kJets, LOOP_FOREVER, a);
}

int32_t can_leave_digger9()
{
    if (!walker.spawned)
        return 0;
    const DiggerState &s = st();
    if (s.airborne[0] == 1 || s.airborne[1] == 1 || s.airborne[2] == 1)
        return 0;
    switch (s.kindByte161) {
    case REST:
        // Asking to leave is what makes a resting machine stand up, so the caller has to ask
        // again; the answer becomes 1 once the standing animation is over.
        stand_up();
        return 2;
    case WALK:
        return running(kLanding) || running(kStand) ? 2 : 1;
    default:
        return 2;
    }
}

void leave_digger9()
{
    if (!walker.spawned)
        return;
    st().speed = 0;
    copy_bone_buffer(walker.inst.bones[0], walker.inst.bones[1], walker.inst.boneBytes);
    stop_anim_slot(kLanding, slots());
    // Both sounds loop until stopped, and the other place that stops them is the driven update.
    stop_if_playing(walker.thrustSound);
    stop_if_playing(walker.airSound);
}

void move_digger9()
{
    if (!walker.spawned)
        return;
    // A parked machine is settled and placed without states(), so its state and animations stay as
    // they were.
    settle_parked(&st(), &pos(1), pos(0), pos(2), kKind, 0);
    place();
    publish_instance_position(pos(0), pos(1), pos(2), kKind, st().onFloorTriangle);
}

void restore_digger9_state(const uint8_t *block)
{
    if (walker.spawned)
        restore_digger_state(block, &st(), &pos(0), &pos(1), &pos(2));
}

void measure_mount_digger9(int32_t mount)
{
    if (!walker.spawned)
        return;
    int32_t local_z;
    st().mountMeasure[0] = (int16_t)mount_world_to_local(mount, pos(0), pos(2), &local_z);
    st().mountMeasure[1] = (int16_t)local_z;
}

// Turns the mount-relative position stored by measure_mount_digger9 back into world coordinates,
// so the machine travels with the mount. The measure must have been taken first.
void ride_mount_digger9(int32_t mount)
{
    if (!walker.spawned)
        return;
    int32_t z;
    pos(0) = mount_local_to_world(mount, st().mountMeasure[0], st().mountMeasure[1], &z);
    pos(2) = z;
    // This path bypasses update(), so the ground values have to be set here before the move.
    set_ground_values();
    ground.landingSound = 0;
    move_on_ground(pos(0), pos(2), &pos(0), &pos(2), &pos(1), kKind, kHalfSize, kHalfSize, &st());
    place();
    publish();
}

void thrust_walker_reset()
{
    walker = ThrustWalker{};
}
