// The wrecking machine, kind 6 (see wrecker.h).
#include "src/wrecker.h"

#include "port/host/engine.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_contact.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/model_points.h"
#include "src/model_triangles.h"
#include "src/models.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/texture_lists.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kKind = 6;
// Three corners of a square around the machine, as x and z offsets; the mount points below lie 10
// units further out on each axis.
constexpr int16_t kContactOffset[3][2] = {{80, 80}, {-80, 80}, {80, -80}};
constexpr int16_t kMountOffset[3][2] = {{90, 90}, {-90, 90}, {90, -90}};
constexpr int32_t kScale = vehicle_model_scale(kKind);
constexpr float kShadowDistance = 150.0f;
constexpr int16_t kShadowHalf = 45;
constexpr int32_t kCameraDistance = 6000, kCameraHeight = 9000;
constexpr int8_t kNoDeflection[] = {-1};

// Slots and their limits.
constexpr int kStrike = 2, kSwing = 4, kBoom = 5;
constexpr float kBoomTop = 0.9f, kBoomBottom = 0.1f;
constexpr int32_t kToolLevel = 17;
constexpr int32_t kStrikeEndKey = 1;
constexpr int16_t kBoomSound = 111, kSwingSound = 110, kStrikeSound = 109;

Wrecker machine;

// This and the next helpers look into machine at each call, so they stay right after a spawn
// replaces it.
DiggerState &st()
{
    return machine.inst.state;
}

int32_t &pos(int axis)
{
    return machine.inst.position[axis];
}

AnimationSlot *slots()
{
    return machine.inst.slots;
}

bool running(int n)
{
    return machine.inst.slots[n].state == 1;
}

uint8_t *drawn()
{
    // The two bone buffers swap roles with frameParity: this one is written in the current frame,
    // and other() is the remaining one.
    return machine.inst.bones[frameParity & 1];
}

uint8_t *other()
{
    return machine.inst.bones[(frameParity & 1) ^ 1];
}

void loop_sound(int16_t id, SoundState *&handle)
{
    // A non-null handle counts as already playing, so a button held over many frames does not
    // start the sound again each frame.
    if (!handle)
        play_sound(effectsBank, id, &handle);
}

void stop_if_playing(SoundState *handle)
{
    if (handle)
        stop_sound(handle);
}

void run(int n, int32_t direction)
{
    // Only direction and speed change here, so a slot that enter_digger6 started carries on from
    // its present phase.
    set_anim_slot_direction(n, direction, slots());
    set_anim_slot_speed(n, 1, slots());
}

void strike()
{
    set_anim_slot_direction(kStrike, ANIM_FORWARDS, slots());
    start_anim_slot(kStrike, 1, slots());
    // Marks a strike under way, which makes can_leave_digger6 answer 0 until controls() finds the
    // slot stopped.
    st().kindByte161 = 1;
}

// Slot 2 stands at its end: key 1 with its phase x 100 rounded to 100.
bool strike_at_end()
{
    const AnimationSlot &s = slots()[kStrike];
    // Rounding allows for float error: a phase of 0.996 counts as the end, 0.994 gives 99 and does
    // not.
    return s.keyIndex == kStrikeEndKey && std::lround(s.phase * 100.0f) == 100;
}

// The struck, boom, swing, tool and strike steps (an early return ends the
// frame's inputs; the strike's end is tested after them in any case).
void controls_before_end()
{
    DiggerState &s = st();
    // Set by the previous frame's building collision. Boom and swing halt and a strike starts
    // whatever the buttons say.
    if (s.kindByte162) {
        set_anim_slot_speed(kBoom, 0, slots());
        set_anim_slot_speed(kSwing, 0, slots());
        strike();
        return;
    }
    // The limits are tested before the move, so a step may end slightly past them. A wins over B
    // below the top; at a phase of 0.93, A no longer raises the boom, and B, if held too, lowers
    // it.
    if (holdA && slots()[kBoom].phase <= kBoomTop) {
        run(kBoom, ANIM_FORWARDS);
        loop_sound(kBoomSound, machine.boomSound);
    } else if (holdB && slots()[kBoom].phase >= kBoomBottom) {
        run(kBoom, ANIM_BACKWARDS);
        loop_sound(kBoomSound, machine.boomSound);
    } else {
        set_anim_slot_speed(kBoom, 0, slots());
        stop_if_playing(machine.boomSound);
    }
    if (holdDLeft || holdDRight) {
        // Left wins when both directions are held.
        run(kSwing, holdDLeft ? ANIM_FORWARDS : ANIM_BACKWARDS);
        loop_sound(kSwingSound, machine.swingSound);
    } else {
        set_anim_slot_speed(kSwing, 0, slots());
        stop_if_playing(machine.swingSound);
    }
    // On other levels tool stays null, and the test below then skips the triangle search.
    const CollisionSphere *tool = levelno == kToolLevel ? kind6_tool_sphere() : nullptr;
    if (tool && find_level_triangle_height(tool->x, tool->z, tool->y)) {
        // Without this test, a tool resting on the triangles would start the strike anew each
        // frame after it had ended.
        if (!strike_at_end())
            strike();
        return;
    }
    // kindByte161 blocks a second start while a strike runs, so holding L or R repeats it only
    // after it ends.
    if (!s.kindByte161 && (holdL || holdR)) {
        loop_sound(kStrikeSound, machine.strikeSound);
        start_anim_slot(kStrike, 1, slots());
        s.kindByte161 = 1;
    }
}

void controls()
{
    controls_before_end();
    if (!running(kStrike)) {
        st().kindByte161 = 0;
        stop_if_playing(machine.strikeSound);
    }
}

void place()
{
    const VehicleModel *model = machine.inst.model;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(model);
    // The machine stands upright whatever the ground's slope; only the heading turns it. The
    // angles are set before the placing calls.
    ground.modelAngleX = ground.modelAngleZ = 0;
    ground.modelAngleY = st().heading;
    place_model(pos(0), pos(1), pos(2), kScale, drawn() + digger_placement_offset(&machine.inst));
    // The model's sections are byte offsets from its start. Spheres, points, mount top and
    // triangles all read the bones just placed in drawn(), so place_model has to come first.
    update_collision_spheres(pos(0), pos(1), pos(2), kKind, base + model->spheres, base + model->spheresEnd,
                             drawn());
    update_model_points(kKind, base + model->points, base + model->spheres, drawn());
    publish_mount_top(kKind, base + model->triangles, base + model->animations, drawn(), machine.inst.boneBytes);
    update_model_triangles(pos(0), pos(2), kKind, base + model->triangles, st().heading, slots(), drawn());
}

void update()
{
    DiggerState &s = st();
    update_object_light(kKind, pos(0), pos(1), pos(2));
    // During the spawn frame the pad is ignored, so the machine takes its first pose without
    // reacting to held buttons.
    if (!s.spawning)
        controls();
    sample_mount_points(pos(0), pos(2), kKind, &s);
    animate_model(slots(), drawn(), other());
    place();
    // Cleared only after controls() has read the last frame's value, and before this frame's
    // collisions give a new one.
    s.kindByte162 = 0;
    begin_digger_collision(pos(0), pos(1), pos(2), kNoDeflection, 0, 0, 0, 0, 0, 0, kKind, &s);
    collide_digger(kKind, &s);
    // Only the tool's and the buildings' blocking hits stop the machine: a
    // touch of another digger or of the world leaves it running.
    const uint8_t digger_touch = collision.touched;
    // Setting the digger touch aside leaves only later hits in the flag. A digger touch alone
    // gives kindByte162 = 0, so the next frame's controls work as usual; a building hit makes that
    // frame strike.
    collision.touched = 0;
    trigger_explosives_at_kind6_sphere();
    contactSlots = slots();
    collide_digger_with_buildings(kKind, &s);
    s.kindByte162 = collision.touched;
    // The earlier touch is put back so that check_digger_collision sees both kinds.
    collision.touched |= digger_touch;
    check_digger_collision();
    publish_driven_digger(kKind, &machine.inst);
}

} // namespace

Wrecker *wrecker()
{
    // Never null, even before a spawn; spawned tells whether there is a machine.
    return &machine;
}

void spawn_digger6(VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    machine = Wrecker{};
    DiggerInstance &inst = machine.inst;
    take_digger_instance(&inst, kKind, model, WRECKER_BONE_BYTES, 1, x, y, z, heading);
    DiggerState &s = inst.state;
    // The offsets go in between taking the instance and settling it, so settle_digger_instance
    // gets a state that already holds them.
    game::memcpy(s.contactOffset, kContactOffset, sizeof kContactOffset);
    game::memcpy(s.mountOffset, kMountOffset, sizeof kMountOffset);
    settle_digger_instance(&inst, kKind, kScale, kShadowDistance, kShadowHalf);
    machine.spawned = 1;
    s.spawning = 1;
    // Runs one full frame at once, so the pose, spheres and triangles exist before the first
    // regular update.
    update();
    s.spawning = 0;
    // The spawn frame filled only one parity's buffer; the copy gives the other the same pose.
    game::memcpy(other(), drawn(), WRECKER_BONE_BYTES);
}

void update_digger6()
{
    if (machine.spawned)
        update();
}

void enter_digger6()
{
    if (!machine.spawned)
        return;
    AnimationSlot *a = slots();
    chaseCamera.distance = kCameraDistance;
    chaseCamera.heightOffset = kCameraHeight;
    // The strike slot is prepared but not started here; a control or a hit starts it.
    set_anim_slot_speed(kStrike, 1, a);
    set_anim_slot_direction(kStrike, ANIM_FORWARDS, a);
    set_anim_slot_end_mode(kStrike, 1, a);
    set_anim_slot_speed(kSwing, 0, a);
    set_anim_slot_direction(kSwing, ANIM_FORWARDS, a);
    set_anim_slot_end_mode(kSwing, 0, a);
    // Swing and boom are started to loop but at speed 0, so they hold still until run() gives them
    // speed 1.
    start_anim_slot(kSwing, LOOP_FOREVER, a);
    set_anim_slot_speed(kBoom, 0, a);
    set_anim_slot_direction(kBoom, ANIM_FORWARDS, a);
    set_anim_slot_end_mode(kBoom, 1, a);
    start_anim_slot(kBoom, LOOP_FOREVER, a);
}

int32_t can_leave_digger6()
{
    return machine.spawned && st().kindByte161 == 0;
}

void leave_digger6()
{
    if (!machine.spawned)
        return;
    // Makes both buffers equal, so the machine left behind shows one pose at either parity.
    copy_bone_buffer(machine.inst.bones[0], machine.inst.bones[1], machine.inst.boneBytes);
    stop_if_playing(machine.swingSound);
    stop_if_playing(machine.boomSound);
    stop_if_playing(machine.strikeSound);
}

void wrecker_reset()
{
    // With spawned cleared, update, enter and leave do nothing and can_leave_digger6 answers 0.
    machine = Wrecker{};
}
