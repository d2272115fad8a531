// The set piece, level object 253 (see setpiece.h).
#include "src/setpiece.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/chase_camera.h"
#include "src/effects.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/model_points.h"
#include "src/models.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"
#include "src/utils2.h"

#include <cstring>

// The single instance. create_setpiece and setpiece_reset overwrite it whole, so anything set
// before them is lost.
SetPiece setpiece;

namespace {

constexpr int32_t kKind = 253;
constexpr int32_t kScale = 71000;
constexpr float kShadowDistance = 120.0f;
constexpr int16_t kShadowHalf = 45;
constexpr int16_t kLoopSound0 = 106, kLoopSound1 = 127;
constexpr int32_t kLoudTo = 12800;
constexpr int16_t kGearSound = 102, kEvent3Sound = 120, kEngineSound = 131;
constexpr int16_t kTouchSound[3] = {6, 6, 8};
constexpr uint8_t kShakeFrames = 20;
constexpr int32_t kShakeStrength = 400;
// A timer reload, not the period: the effect starts at 0, four updates count 4 down to 0, and the
// next one starts it again, so it repeats every 5 updates.
constexpr uint8_t kEffectSpacing = 4;
constexpr int32_t kShockRow = 4, kShockScale = 1080000, kShockPoint = 4;
constexpr int32_t kJetRow = 18;
constexpr int32_t kJets[3][2] = {{4, 340000}, {5, 340000}, {6, 380000}};

// The bone buffer being posed for this frame; other() is its partner. Both are looked up afresh at
// each use rather than kept.
uint8_t *drawn()
{
    return drawn_bones(&setpiece.inst);
}

uint8_t *other()
{
    return other_bones(&setpiece.inst);
}

const uint8_t *base()
{
    return instance_model_bytes(&setpiece.inst);
}

void start_at_point(int32_t row, int32_t point, int32_t scale)
{
    spawn_effect(effect_table_row(row), scale, 1, kKind, point, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Acts on the landing's event for this frame, then runs the effects that earlier events switched
// on. Jets have no event that turns them off here, while shake ends with 12 and smoke with 13.
void event_step()
{
    SetPiece &p = setpiece;
    const int32_t event = landing.eventType;
    if (event)
        port_log("setpiece: event %d\n", event);
    switch (event) {
    case 2:
        // create_setpiece left slot 1 running at speed 0, so the speed has to be set before the
        // slot is started for its single pass.
        set_anim_slot_speed(1, 1, p.inst.slots);
        set_anim_slot_direction(1, ANIM_FORWARDS, p.inst.slots);
        start_anim_slot(1, 1, p.inst.slots);
        play_sound(effectsBank, kGearSound, nullptr);
        break;
    case 3:
        play_sound(effectsBank, kEvent3Sound, nullptr);
        break;
    case 11:
        p.jetsOn = p.shakeOn = p.smokeOn = 1;
        play_sound(effectsBank, kEngineSound, nullptr);
        break;
    case 12:
        play_sound(effectsBank, kLoopSound1, &p.loopSound);
        p.shakeOn = 0;
        break;
    case 13:
        p.smokeOn = 0;
        break;
    default:
        break;
    }
    // A failed landing gives no touch-down sounds. Each point is latched in touched, so it sounds
    // once even if it rises and drops again. The points are those placed by the previous update,
    // since this runs before update_model_points.
    if (!landing.failed) {
        for (int i = 0; i < 3; i++) {
            const ModelPointRecord *point = get_collision_point(kKind, i + 1);
            if (p.touched[i] || !point || point->y > p.landingHeight)
                continue;
            p.touched[i] = 1;
            play_sound(effectsBank, kTouchSound[i], nullptr);
            port_log("setpiece: point %d down\n", i + 1);
        }
    }
    // Written again at each update, so the shake cannot run out while shakeOn is set; clearing the
    // flag just ends the refreshing.
    if (p.shakeOn) {
        cameraShake.frames = kShakeFrames;
        cameraShake.strength = kShakeStrength;
    }
    if (p.smokeOn) {
        if (p.smokeTimer) {
            p.smokeTimer--;
        } else {
            start_at_point(kShockRow, kShockPoint, kShockScale);
            p.smokeTimer = kEffectSpacing;
        }
    }
    if (p.jetsOn) {
        if (p.jetsTimer) {
            p.jetsTimer--;
        } else {
            for (const int32_t *jet : kJets)
                start_at_point(kJetRow, jet[0], jet[1]);
            p.jetsTimer = kEffectSpacing;
        }
    }
}

// The landing moves first, since position, events and angles are read from it. The pose follows,
// then the placement, and the collision points come last because they are worked out from the
// finished bones.
void update()
{
    SetPiece &p = setpiece;
    update_landing();
    int32_t *pos = p.inst.position;
    for (int axis = 0; axis < 3; axis++)
        pos[axis] = landing.position[axis];
    // Skipped for the update made during creation, when this object's points have not been placed
    // yet and the touch-down test would have nothing current to look at.
    if (!p.spawning) {
        if (p.loopSound) {
            // The camera's eye is held 2048 times finer than the position, so it is shifted down
            // by 11 before the two are compared.
            const int64_t d = distance3(pos[0], pos[1], pos[2], chaseCamera.smoothedEye[0] >> 11,
                                        chaseCamera.smoothedEye[1] >> 11, chaseCamera.smoothedEye[2] >> 11);
            set_sound_param(p.loopSound, SOUND_VOLUME, setpiece_loop_volume((int32_t)d));
        }
        event_step();
    }
    animate_model(p.inst.slots, drawn(), other());
    p.heading = (uint16_t)landing.angles[1];
    place_model(pos[0], pos[1], pos[2], (uint16_t)landing.angles[0], (uint16_t)landing.angles[1],
                (uint16_t)landing.angles[2], kScale, drawn() + digger_placement_offset(&p.inst));
    update_model_points(kKind, base() + p.inst.model->points, base() + p.inst.model->spheres, drawn());
}

} // namespace

// Full volume up to 12800, then one step less for every 4 units: at 20000 it is 32767 - 1800 =
// 30967. From 143868 on it is 0, never negative.
int32_t setpiece_loop_volume(int32_t d)
{
    const int32_t far = d > kLoudTo ? (d - kLoudTo) >> 2 : 0;
    return far >= 32767 ? 0 : 32767 - far;
}

// Clears the record first, which also wipes landingHeight, so set_setpiece_height must be called
// after that point to have an effect.
void create_setpiece(VehicleModel *model)
{
    setpiece = SetPiece{};
    SetPiece &p = setpiece;
    DiggerInstance &inst = p.inst;
    take_instance_bones(&inst, kKind, 0, model, SETPIECE_BONE_BYTES);
    AnimationSlot *slots = inst.slots;
    sample_spawn_pose(&inst);
    init_landing_path();
    p.variant = landing.path;
    // Stops the game on a path other than 0 or 1.
    if (p.variant > 1)
        port_fatal("set piece: landing path %u", p.variant);
    if (p.variant == 0) {
        // The volume change is queued with no delay and the play at least a microsecond later, so
        // the loop starts silent until update sets the volume by distance. The handle may be null
        // when no sound state was free.
        play_sound(effectsBank, kLoopSound0, &p.loopSound);
        if (p.loopSound)
            set_sound_param(p.loopSound, SOUND_VOLUME, 0);
        seek_anim_slot(2, 1, slots, 0.0f);
    }
    // Both slots loop at speed 0, which holds the spawn pose until something gives a slot a speed.
    for (int slot = 2; slot >= 1; slot--) {
        set_anim_slot_speed(slot, 0, slots);
        set_anim_slot_direction(slot, ANIM_FORWARDS, slots);
        set_anim_slot_end_mode(slot, 1, slots);
        start_anim_slot(slot, LOOP_FOREVER, slots);
    }
    add_vehicle_shadow((uint8_t)kKind, kShadowDistance, kShadowHalf, kShadowHalf);
    p.spawned = 1;
    p.spawning = 1;
    update();
    p.spawning = 0;
    // The update above posed just one of the two buffers; the copy gives the other the same placed
    // pose, so the first swap shows no stale bones.
    game::memcpy(other(), drawn(), SETPIECE_BONE_BYTES);
}

void update_setpiece()
{
    if (setpiece.spawned)
        update();
}

void set_setpiece_height(int32_t height)
{
    setpiece.landingHeight = height;
}

void setpiece_position(int32_t out[3])
{
    for (int axis = 0; axis < 3; axis++)
        out[axis] = setpiece.inst.position[axis];
}

int32_t setpiece_heading()
{
    return setpiece.heading;
}

// Forgets the loop sound without stopping it. The player clears a handle only while it still
// points at the ending state, so the emptied field stays null.
void setpiece_reset()
{
    setpiece = SetPiece{};
}
