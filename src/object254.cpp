// Level object 254, the flying transport (see object254.h).
#include "src/object254.h"

#include "port/host/digest.h"
#include "port/host/engine.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/carrier.h"
#include "src/debug_print.h"
#include "src/digger.h"
#include "src/driving.h"
#include "src/fades.h"
#include "src/fixed_math.h"
#include "src/game_modes.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/models.h"
#include "src/music.h"
#include "src/objectives.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/texture_lists.h"
#include "src/utils2.h"

#include <cstdlib>
#include <cstring>

// Flies one transport with a small state machine: it heads for its target, slows, homes in on the
// exact spot, lowers its hoist, climbs away and then circles until it is sent again. The frame
// update runs the state step first and then builds the pose, the model points and the floor height
// from the position that step left. A separate check publishes those results for readers and feeds
// the floor height back as the ground the descent aims for. The state is kept in one global, and
// updates do nothing until the spawn has filled it.
Object254 object254;

namespace {

constexpr int32_t kKind = 254;
constexpr int32_t kScale = 21000;
constexpr int16_t kStartSpeed = 20, kSlowSpeed = 20, kTopSpeed = 160;
constexpr int16_t kAcceleration = 2, kBraking = 4;
constexpr int16_t kIdleTurn = 4;
constexpr int32_t kArrive = 2000;
constexpr int32_t kClimb = 20;
constexpr int32_t kHover = 4000;
constexpr int32_t kNoZone = -32;
constexpr float kShadowDistance = 120.0f;
constexpr int16_t kShadowHalf = 45;
constexpr int16_t kLoopSound = 19, kDropSound = 40;
constexpr int32_t kSoundReach = 16001, kSoundNear = 500;
constexpr int32_t kDropReach = 35000, kDropQuiet = 4001;
constexpr int32_t kHoistSlot = 4;
constexpr uint32_t kCloseWindow = 0x4000;

// The introduction turns toward the player at these distances.
struct ZoomRow {
    int32_t level;
    int32_t distance;
};
constexpr ZoomRow kZoomRows[] = {{4, 48000}, {26, 48000}, {13, 70000}, {29, 70000}, {58, 70000}};
constexpr int32_t kZoomDefault = 30000;

uint8_t *drawn()
{
    return drawn_bones(&object254.inst);
}

uint8_t *other()
{
    return other_bones(&object254.inst);
}

const uint8_t *base()
{
    return instance_model_bytes(&object254.inst);
}

// Headings leave 0-4095 by 4095, not 4096.
uint16_t wrap_heading(int32_t h)
{
    // Corrects one turn at most, so h must lie within a turn of the range: 4096 becomes 1 and -1
    // becomes 4094.
    if (h > 4095)
        h -= 4095;
    else if (h < 0)
        h += 4095;
    return (uint16_t)h;
}

void turn_by(int32_t turn)
{
    DiggerState &s = object254.inst.state;
    s.heading = s.travelHeading = wrap_heading(s.heading + turn);
}

void move_along_heading()
{
    DiggerState &s = object254.inst.state;
    advance_along_heading(s.heading, s.speed, &object254.inst.position[0], &object254.inst.position[2], 0.0f);
}

// A mode request; one already made stands.
void request(uint64_t mode)
{
    if (loop_done == 0)
        loop_done = mode;
}

// Stops exactly on the goal instead of passing it: 9990 toward 10000 by 20 gives 10000. The height
// tests in lower and climb compare for equality and rely on this.
int32_t toward(int32_t value, int32_t goal, int32_t step)
{
    if (value < goal)
        return value + step > goal ? goal : value + step;
    if (value > goal)
        return value - step < goal ? goal : value - step;
    return value;
}

// Both heights are passed as 0, so climbing or sinking does not change the distance that decides
// arrival.
int32_t target_distance()
{
    const int32_t *p = object254.inst.position;
    return (int32_t)distance3(p[0], 0, p[2], object254.targetX, 0, object254.targetZ);
}

int32_t hoist_stopped()
{
    return !object254.inst.slots[kHoistSlot].state;
}

void start_hoist(uint8_t direction)
{
    set_anim_slot_direction(kHoistSlot, direction, object254.inst.slots);
    start_anim_slot(kHoistSlot, 1, object254.inst.slots);
}

void steer(int32_t d)
{
    DiggerState &s = object254.inst.state;
    s.speed = (int16_t)toward(s.speed, kTopSpeed, kAcceleration);
    const int32_t *p = object254.inst.position;
    const int32_t h = object254_direction(p[0], p[2], object254.targetX, object254.targetZ, d);
    int32_t diff = h - s.heading;
    // Takes the short way round: from heading 100 to 4000, the difference 3900 becomes -196.
    if (diff > 2048)
        diff -= 4096;
    else if (diff < -2048)
        diff += 4096;
    // The wanted turn is 1/64 of the heading error, so an error under 64 asks for none and a half
    // turn asks for 32. The actual turn moves toward it by 1 per call, which eases bends in and
    // out.
    const int32_t w = diff / 64;
    object254.turn = (int16_t)toward(object254.turn, w, 1);
    turn_by(object254.turn);
    move_along_heading();
}

void fly(int32_t d)
{
    // Within the zoom distance the flight is redirected to the player's saved position. d still
    // measures the old target, so the arrival test below uses the new one from the next frame on.
    if (game_mode == MODE_LEVEL_ENTRY && d <= object254_zoom_distance(levelno)) {
        request(MODE_INTRO);
        debug_print("moving to zoom2\n");
        object254.targetX = object254.savedPlayer[0];
        object254.targetZ = object254.savedPlayer[2];
        set_tazzo_demand(kCloseWindow);
    }
    // From here x and z stand still until O254_HOME covers the remaining stretch, under 2000
    // units.
    if (d < kArrive) {
        turn_by(object254.turn);
        object254.state = O254_SLOW;
        return;
    }
    steer(d);
}

void idle()
{
    // Settles the turn at 4 from either side, so the transport circles at its current speed, about
    // 1024 frames to a lap.
    if (object254.turn <= kIdleTurn - 1)
        object254.turn++;
    else if (object254.turn > kIdleTurn)
        object254.turn--;
    turn_by(object254.turn);
    move_along_heading();
}

void home(int32_t d)
{
    Object254 &o = object254;
    o.turn = (int16_t)toward(o.turn, 0, 1);
    int32_t *p = o.inst.position;
    if (d != 0) {
        object254_home_step(&p[0], &p[2], o.targetX, o.targetZ, d, o.inst.state.speed);
        const int32_t now = target_distance();
        // bestDistance starts as the distance at the end of O254_SLOW. The first step that comes
        // no nearer means the target was reached or passed, so the position is then set exactly on
        // it.
        if (now < o.bestDistance) {
            o.bestDistance = now;
            return;
        }
    }
    p[0] = o.targetX;
    p[2] = o.targetZ;
    o.state = O254_LOWER;
    start_hoist(ANIM_FORWARDS);
}

void lower()
{
    Object254 &o = object254;
    int32_t &y = o.inst.position[1];
    const int32_t goal = o.groundTarget + kHover;
    if (y != goal) {
        y = toward(y, goal, kClimb);
        return;
    }
    // The hoist was started on leaving home and runs during the descent; both must finish before
    // the drop counts as done.
    if (!hoist_stopped())
        return;
    o.dropDone = 1;
    if (game_mode != MODE_INTRO_C) {
        // Volume falls by 2 per unit of distance: 10000 away gives 15000, while 15500 gives 4000,
        // under the limit, and no sound starts. Close by it is capped at 32767.
        const int32_t v = kDropReach - 2 * distance_2d(playerX, playerZ, o.inst.position[0], o.inst.position[2]);
        if (v >= kDropQuiet) {
            SoundState *drop = play_sound(effectsBank, kDropSound, nullptr);
            if (drop)
                set_sound_param(drop, SOUND_VOLUME, v < 32767 ? v : 32767);
        }
    }
    o.state = O254_CLIMB;
    start_hoist(ANIM_BACKWARDS);
}

void climb()
{
    Object254 &o = object254;
    // Hoist and height may finish in either order, so riseDone remembers the hoist's end until the
    // cruise height is reached too.
    if (hoist_stopped())
        o.riseDone = 1;
    int32_t &y = o.inst.position[1];
    y = toward(y, o.cruiseY, kClimb);
    if (y == o.cruiseY && o.riseDone) {
        o.state = O254_IDLE;
        o.riseDone = 0;
    }
}

void run_object254_states()
{
    Object254 &o = object254;
    DiggerState &s = o.inst.state;
    const int32_t d = target_distance();
    switch (o.state) {
    case O254_IDLE:
        idle();
        break;
    case O254_FLY:
        fly(d);
        break;
    case O254_SLOW:
        // Slowing from 160 to 20 takes 35 frames. The speed may dip below first, 22 becoming 18,
        // and the other branch then sets it to exactly 20.
        if (s.speed > kSlowSpeed) {
            s.speed = (int16_t)(s.speed - kBraking);
            turn_by(o.turn);
        } else {
            s.speed = kSlowSpeed;
            o.bestDistance = d;
            o.state = O254_HOME;
        }
        break;
    case O254_HOME:
        home(d);
        break;
    case O254_LOWER:
        lower();
        break;
    case O254_CLIMB:
        climb();
        break;
    case O254_CALL_OFF:
        if (o.inst.slots[kHoistSlot].phase != 0.0f)
            start_hoist(ANIM_BACKWARDS);
        o.state = O254_IDLE;
        idle();
        break;
    default:
        port_fatal("object 254: state %u", o.state);
    }
    // Lowering and climbing move the height themselves, and following the zone height here would
    // work against them. cruiseY stays as it was too, so the climb returns to the height last
    // found before the descent.
    if (o.state != O254_LOWER && o.state != O254_CLIMB) {
        o.cruiseY = levelState.object254Zones ? find_object254_zone_height(levelState.header) : kNoZone;
        o.inst.position[1] = toward(o.inst.position[1], o.cruiseY, kClimb);
    }
}

void set_pitch(float pitch)
{
    int32_t bits;
    // The parameter travels as an integer, so the float's bits are copied; a plain conversion
    // would turn 0.24 into 0.
    game::memcpy(&bits, &pitch, sizeof bits);
    set_sound_param(object254.engineSound, SOUND_PITCH, bits);
}

void pose_and_place()
{
    Object254 &o = object254;
    DiggerState &s = o.inst.state;
    const int32_t p = kTopSpeed - s.speed;
    if (p != o.lastPitch && o.engineSound)
        set_pitch(object254_sound_pitch(s.speed));
    o.lastPitch = p;
    // The phases must be set before animate_model builds the bones, because the placement and the
    // model points below work from those bones.
    seek_anim_slot(2, 0, o.inst.slots, object254_pitch_phase(s.speed));
    seek_anim_slot(3, 0, o.inst.slots, object254_lean_phase(o.turn));
    animate_model(o.inst.slots, drawn(), other());
    const int32_t *pos = o.inst.position;
    ground.modelAngleX = ground.modelAngleZ = 0;
    ground.modelAngleY = s.heading;
    place_model(pos[0], pos[1], pos[2], kScale, drawn() + digger_placement_offset(&object254.inst));
    update_model_points(kKind, base() + o.inst.model->points, base() + o.inst.model->spheres, drawn());
    if (const ModelPointRecord *point = get_collision_point(kKind, 1)) {
        o.point[0] = point->x;
        o.point[1] = point->y;
        o.point[2] = point->z;
    }
    const LevelGrid &g = levelState.objectGrid;
    // Off the grid, floorY keeps its last value. The 64-bit products keep a large grid's size from
    // overflowing.
    if (pos[0] > 0 && pos[2] > 0 && (int64_t)pos[0] < (int64_t)g.cols * g.cellWidth &&
        (int64_t)pos[2] < (int64_t)g.rows * g.cellDepth)
        o.floorY = find_ground(0, pos[0], pos[2], pos[1], kKind, &s, 1);
    place_vehicle_shadow((uint8_t)kKind, pos[0], o.floorY, pos[2], pos[1], 0, 0, (int16_t)s.heading);
}

} // namespace

int32_t object254_zoom_distance(int32_t level)
{
    for (const ZoomRow &row : kZoomRows)
        if (row.level == level)
            return row.distance;
    return kZoomDefault;
}

void object254_home_step(int32_t *x, int32_t *z, int32_t tx, int32_t tz, int32_t d, int32_t speed)
{
    // Each axis gets its share of the distance in 1024ths. For offsets 300 and 400, d 500 and
    // speed 20, the shares are 614 and 819 and the steps 11 and 15, rounded down.
    const uint32_t ux = (uint32_t)std::abs(tx - *x) * 1024u / (uint32_t)d;
    const uint32_t uz = (uint32_t)std::abs(tz - *z) * 1024u / (uint32_t)d;
    const int32_t sx = (int32_t)(ux * (uint32_t)speed >> 10);
    const int32_t sz = (int32_t)(uz * (uint32_t)speed >> 10);
    *x += tx > *x ? sx : -sx;
    *z += tz > *z ? sz : -sz;
}

int32_t object254_direction(int32_t px, int32_t pz, int32_t tx, int32_t tz, int32_t d)
{
    int32_t h = chord_angle(tx, tz, 0, d, px, pz);
    if (h > 1024)
        h = chord_angle(tx, tz, d, 0, px, pz) + 1024;
    if (h > 2048)
        h = chord_angle(tx, tz, 0, -d, px, pz) + 2048;
    // Only the sides of the turned vector decide between h and its mirror,
    // so a distance past 16 bits is held at the largest one.
    const int16_t r = (int16_t)(d > 32767 ? 32767 : d);
    const int64_t dx = (int64_t)tx - px, dz = (int64_t)tz - pz;
    int32_t ax, az, bx, bz;
    rotate_point(0, r, (uint16_t)h, &ax, &az);
    rotate_point(0, r, (uint16_t)(4095 - h), &bx, &bz);
    // The candidate whose turned vector lies nearer the real offset wins, and a tie keeps h. For h
    // 1000 the mirror is 3095.
    const int64_t a = std::llabs(ax - dx) + std::llabs(az - dz);
    const int64_t b = std::llabs(bx - dx) + std::llabs(bz - dz);
    return b < a ? 4095 - h : h;
}

float object254_pitch_phase(int32_t speed)
{
    return (float)(kTopSpeed - speed) / 320.0f;
}

float object254_lean_phase(int32_t turn)
{
    // Straight flight is phase 0.5, turn 8 gives 0.375 and turn -8 gives 0.625. Turns of 1 and -1
    // count as straight, so tiny steering corrections do not show as a lean.
    if (turn < -1)
        return 0.5f + (float)-turn / 64.0f;
    const int32_t t = turn == 1 || turn == -1 ? 0 : turn;
    return (float)(32 - t) / 64.0f;
}

float object254_sound_pitch(int32_t speed)
{
    return (float)(kTopSpeed - speed) * -0.004f + 0.8f;
}

int32_t object254_sound_volume(int32_t d)
{
    // Full volume up to 500 units, then one less per unit. The caller stops the loop from 16001
    // on, so the quietest value it sets is 17267.
    return 32767 - (d > kSoundNear ? d - kSoundNear : 0);
}

void spawn_object254(VehicleModel *model)
{
    object254 = Object254{};
    Object254 &o = object254;
    DiggerInstance &inst = o.inst;
    take_instance_bones(&inst, kKind, 1, model, OBJECT254_BONE_BYTES);
    for (int axis = 0; axis < 3; axis++)
        inst.position[axis] = objectives.object254Start[axis];
    DiggerState &s = inst.state;
    s.heading = s.travelHeading = 0;
    s.speed = kStartSpeed;
    AnimationSlot *slots = inst.slots;
    sample_spawn_pose(&inst);
    set_anim_slot_speed(1, 9, slots);
    set_anim_slot_direction(1, ANIM_FORWARDS, slots);
    set_anim_slot_end_mode(1, 0, slots);
    start_anim_slot(1, LOOP_FOREVER, slots);
    start_anim_slot(2, LOOP_FOREVER, slots);
    start_anim_slot(3, LOOP_FOREVER, slots);
    set_anim_slot_speed(kHoistSlot, 1, slots);
    set_anim_slot_direction(kHoistSlot, ANIM_BACKWARDS, slots);
    set_anim_slot_end_mode(kHoistSlot, 1, slots);
    start_anim_slot(kHoistSlot, 1, slots);
    add_vehicle_shadow((uint8_t)kKind, kShadowDistance, kShadowHalf, kShadowHalf);
    // Must be set before the update below, which otherwise returns at once. That update builds the
    // first pose, which is then copied so both bone buffers hold it.
    o.spawned = 1;
    o.lastPitch = kTopSpeed - kStartSpeed;
    update_object254();
    game::memcpy(other(), drawn(), OBJECT254_BONE_BYTES);
}

void update_object254()
{
    if (!object254.spawned)
        return;
    run_object254_states();
    pose_and_place();
}

void update_object254_sound()
{
    Object254 &o = object254;
    if (!o.spawned)
        return;
    const int32_t *pos = o.inst.position;
    const int32_t d = (int32_t)distance3(playerX, playerY, playerZ, pos[0], pos[1], pos[2]);
    if (d >= kSoundReach) {
        if (o.engineSound)
            stop_sound(o.engineSound);
        return;
    }
    if (!o.engineSound)
        play_sound(effectsBank, kLoopSound, &o.engineSound);
    if (!o.engineSound)
        return;
    set_sound_param(o.engineSound, SOUND_VOLUME, object254_sound_volume(d));
    set_sound_param(o.engineSound, SOUND_PAN, carrier_sound_pan(playerX - pos[0]));
}

void check_object254_goal()
{
    Object254 &o = object254;
    if (!o.spawned)
        return;
    o.publishedSpeed = o.inst.state.speed;
    o.publishedHeading = o.inst.state.heading;
    for (int axis = 0; axis < 3; axis++)
        o.publishedPoint[axis] = o.point[axis];
    // Replaces the height given to send_object254, so the descent follows the floor found under
    // the transport.
    o.groundTarget = o.floorY;
    if (game_mode == MODE_INTRO_C) {
        if (o.state == O254_CLIMB || o.floorY >= o.point[1])
            fade_out_quick_to(MODE_LEVEL_START);
    } else if (o.state == O254_LOWER) {
        request(MODE_INTRO_C);
    }
}

void send_object254(int32_t x, int32_t y, int32_t z)
{
    object254.targetX = x;
    object254.targetZ = z;
    object254.groundTarget = y;
    object254.state = O254_FLY;
}

// The getters return what the last check_object254_goal stored, so readers see one unchanged place
// between checks.
void object254_position(int32_t out[3])
{
    for (int axis = 0; axis < 3; axis++)
        out[axis] = object254.publishedPoint[axis];
}

int32_t object254_speed()
{
    return object254.publishedSpeed;
}

int32_t object254_heading()
{
    return object254.publishedHeading;
}

void object254_digest_key()
{
    if (!object254.spawned || !moveable_geometry_of(kKind))
        return;
    const DiggerState &s = object254.inst.state;
    const int32_t *p = object254.inst.position;
    digest_key("vFE", "%d,%d,%d,%u,%u,%d", p[0], p[1], p[2], s.heading, s.travelHeading, s.speed);
}

void object254_reset()
{
    object254 = Object254{};
}
