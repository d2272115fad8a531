// Thin stand-ins for the game modules not built yet. Each carries the name
// of the call that replaces it and is deleted when that call lands.
#include "src/game_seams.h"

#include "src/gfx_task.h"

#include "port/host/overlay.h"
#include "port/sdk/gu.h"
#include "src/beacons.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/controller.h"
#include "src/digger_modules.h"
#include "src/chase_camera.h"
#include "src/fades.h"
#include "src/fixed_math.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/vehicles.h"

#include <cstring>


void (*gameSeamTrace)(const char *name);
int32_t (*playDemoInputFake)();
int32_t (*endSequenceRunningFake)();
uint8_t kind9StateFlag;
LevelContentStandIn levelContentStandIn;

namespace {

void note(const char *name)
{
    if (gameSeamTrace)
        gameSeamTrace(name);
}

// The lists the stand-ins own: each holds an end command, written again
// every frame by the stage that owns it.

} // namespace

// ---- Chase camera and vehicles ----

// Seam: replaced by the level frame's and chase camera's per-level words.
void init_level_run_words(const int32_t position[3])
{
    (void)position;
}

// ---- Pop-up windows ----

// Seam: replaced by front_model_load (no model).
const uint8_t *front_model_load(int32_t block)
{
    (void)block;
    return nullptr;
}

// Seam: replaced by is_token_collected (no token is held).
int32_t is_token_collected(int32_t level)
{
    (void)level;
    return 0;
}


// ---- Sprites, shadows, sky, text and glyphs ----




// ---- Controller steering, demo input, ghost ----

// ---- Level frame neighbours ----



// Seam: replaced by carrier_x.
int32_t carrier_x()
{
    return 0;
}

// Seam: replaced by carrier_z.
int32_t carrier_z()
{
    return 0;
}

// Seam: replaced by carrier_start_z.
int32_t carrier_start_z()
{
    return 0;
}

// Seam: replaced by carrier_path_length.
int32_t carrier_path_length()
{
    return 0;
}

// Seam: replaced by clear_collision_frame_flag.
void clear_collision_frame_flag()
{
    note("clear_collision_frame_flag");
}

// Seam: replaced by update_carrier_sound.
void update_carrier_sound()
{
    note("update_carrier_sound");
}

// Seam: replaced by update_object254_sound.
void update_object254_sound()
{
    note("update_object254_sound");
}

// Seam: replaced by update_object254.
void update_object254()
{
    note("update_object254");
}

// Seam: replaced by check_object254_goal.
void check_object254_goal()
{
    note("check_object254_goal");
}

// Seam: replaced by update_carrier.
void update_carrier()
{
    note("update_carrier");
}

// Seam: replaced by update_setpiece.
// The stand-in set piece flies the landing path where the level has one.
void update_setpiece()
{
    note("update_setpiece");
    if (level_has_setpiece() && landing.row >= 0)
        update_landing();
}

// Seam: replaced by ride_lock_value.
int32_t ride_lock_value()
{
    return 0;
}

// Seam: replaced by clear_building_frame_flag.
void clear_building_frame_flag()
{
    note("clear_building_frame_flag");
}

// Seam: replaced by ground_explosives.
void ground_explosives(int32_t kind)
{
    note("ground_explosives");
    (void)kind;
}

// Seam: replaced by ground_explosives2.
void ground_explosives2(int32_t kind)
{
    note("ground_explosives2");
    (void)kind;
}

// Seam: replaced by update_trigger_objects.
void update_trigger_objects()
{
    note("update_trigger_objects");
}

// Seam: replaced by update_token.
void update_token(int32_t x, int32_t y, int32_t z)
{
    note("update_token");
    (void)x;
    (void)y;
    (void)z;
}

// Seam: replaced by update_water.
void update_water(int32_t parity)
{
    note("update_water");
    (void)parity;
}


// Seam: replaced by update_explosives.
void update_explosives(int32_t kind)
{
    note("update_explosives");
    (void)kind;
}

// Seam: replaced by update_explosives2.
void update_explosives2(int32_t kind)
{
    note("update_explosives2");
    (void)kind;
}

// Seam: replaced by update_projectiles.
void update_projectiles()
{
    note("update_projectiles");
}

// Seam: replaced by update_pickups.
void update_pickups(int32_t kind)
{
    note("update_pickups");
    (void)kind;
}


// Seam: replaced by update_collectables.
void update_collectables()
{
    note("update_collectables");
}

// Seam: replaced by update_level_spans.
void update_level_spans(int32_t level)
{
    note("update_level_spans");
    (void)level;
}


// Seam: replaced by level_has_objective_area.
int32_t level_has_objective_area()
{
    return 0;
}

// Seam: replaced by draw_water.
GfxCommand *draw_water(GfxCommand *p, int32_t parity, int32_t pass)
{
    note("draw_water");
    (void)p;
    (void)parity;
    (void)pass;
    return p;
}

// Seam: replaced by draw_track_marks.
GfxCommand *draw_track_marks(GfxCommand *p, GfxFrame *frame)
{
    note("draw_track_marks");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_collectables.
GfxCommand *draw_collectables(GfxCommand *p, GfxFrame *frame)
{
    note("draw_collectables");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_trigger_objects.
GfxCommand *draw_trigger_objects(GfxCommand *p, GfxFrame *frame)
{
    note("draw_trigger_objects");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_explosives.
GfxCommand *draw_explosives(GfxCommand *p, GfxFrame *frame)
{
    note("draw_explosives");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_explosives2.
GfxCommand *draw_explosives2(GfxCommand *p, GfxFrame *frame)
{
    note("draw_explosives2");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_projectiles.
GfxCommand *draw_projectiles(GfxCommand *p, GfxFrame *frame)
{
    note("draw_projectiles");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_pickups.
GfxCommand *draw_pickups(GfxCommand *p, GfxFrame *frame)
{
    note("draw_pickups");
    (void)p;
    (void)frame;
    return p;
}


// Seam: replaced by draw_token.
GfxCommand *draw_token(GfxCommand *p, GfxFrame *frame)
{
    note("draw_token");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_scatter_quads.
GfxCommand *draw_scatter_quads(GfxCommand *p, GfxFrame *frame)
{
    note("draw_scatter_quads");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_bonus_items.
GfxCommand *draw_bonus_items(GfxCommand *p, GfxFrame *frame)
{
    note("draw_bonus_items");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_shock_rings.
GfxCommand *draw_shock_rings(GfxCommand *p, int32_t parity)
{
    note("draw_shock_rings");
    (void)p;
    (void)parity;
    return p;
}

// Seam: replaced by draw_offscreen_arrow.
GfxCommand *draw_offscreen_arrow(GfxCommand *p, GfxFrame *frame)
{
    note("draw_offscreen_arrow");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_flash_overlay.
GfxCommand *draw_flash_overlay(GfxCommand *p, GfxFrame *frame)
{
    note("draw_flash_overlay");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_target_brackets.
GfxCommand *draw_target_brackets(GfxCommand *p, GfxFrame *frame, int32_t flag)
{
    note("draw_target_brackets");
    (void)p;
    (void)frame;
    (void)flag;
    return p;
}

// Seam: replaced by draw_target_arrow.
GfxCommand *draw_target_arrow(GfxCommand *p, GfxFrame *frame)
{
    note("draw_target_arrow");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by draw_radar.
GfxCommand *draw_radar(GfxCommand *p, GfxFrame *frame)
{
    note("draw_radar");
    (void)p;
    (void)frame;
    return p;
}

// Seam: replaced by update_bonus_items.
void update_bonus_items()
{
    note("update_bonus_items");
}

// Seam: replaced by end_sequence_running.
int32_t end_sequence_running()
{
    if (endSequenceRunningFake)
        return endSequenceRunningFake();
    return 0;
}

// Seam: replaced by port_autostart_or_replay.
int32_t port_autostart_or_replay()
{
    return 0;
}

// Seam: replaced by enter_digger2.
void enter_digger2()
{
    note("enter_digger2");
}

// Seam: replaced by enter_digger6.
void enter_digger6()
{
    note("enter_digger6");
}

// Seam: replaced by enter_digger7.
void enter_digger7()
{
    note("enter_digger7");
}

// Seam: replaced by enter_digger9.
void enter_digger9()
{
    note("enter_digger9");
}

// Seam: replaced by enter_digger10.
void enter_digger10()
{
    note("enter_digger10");
}

// Seam: replaced by enter_digger16.
void enter_digger16()
{
    note("enter_digger16");
}

// Seam: replaced by enter_digger11.
void enter_digger11()
{
    note("enter_digger11");
}

// Seam: replaced by can_leave_digger9.
int32_t can_leave_digger9()
{
    return levelContentStandIn.leaveState;
}

// Seam: replaced by digger_leave_state.
int32_t digger_leave_state(int32_t kind)
{
    (void)kind;
    return levelContentStandIn.leaveState;
}

// Seam: replaced by leave_digger2.
void leave_digger2()
{
    note("leave_digger2");
}

// Seam: replaced by leave_digger6.
void leave_digger6()
{
    note("leave_digger6");
}

// Seam: replaced by leave_digger7.
void leave_digger7()
{
    note("leave_digger7");
}

// Seam: replaced by leave_digger9.
void leave_digger9()
{
    note("leave_digger9");
}

// Seam: replaced by leave_digger10.
void leave_digger10()
{
    note("leave_digger10");
}

// Seam: replaced by leave_digger16.
void leave_digger16()
{
    note("leave_digger16");
}

// Seam: replaced by leave_digger11.
void leave_digger11(int32_t kind)
{
    note("leave_digger11");
    (void)kind;
}

// Seam: replaced by update_digger2.
void update_digger2()
{
    note("update_digger2");
    publish_stand_in(2);
}

// Seam: replaced by update_digger6.
void update_digger6()
{
    note("update_digger6");
    publish_stand_in(6);
}

// Seam: replaced by update_digger7.
void update_digger7()
{
    note("update_digger7");
    publish_stand_in(7);
}

// Seam: replaced by update_digger9.
void update_digger9()
{
    note("update_digger9");
    publish_stand_in(9);
}

// Seam: replaced by update_digger10.
void update_digger10()
{
    note("update_digger10");
    publish_stand_in(10);
}

// Seam: replaced by update_digger16.
void update_digger16()
{
    note("update_digger16");
    publish_stand_in(16);
}

// Seam: replaced by update_digger11.
void update_digger11(int32_t row)
{
    static const int32_t kRowKinds[3] = {11, 17, 18};
    note("update_digger11");
    publish_stand_in(kRowKinds[row < 0 || row > 2 ? 0 : row]);
}

// Seam: replaced by move_digger9.
void move_digger9()
{
    note("move_digger9");
}

// Seam: replaced by touch_explosives.
void touch_explosives(int32_t kind)
{
    note("touch_explosives");
    (void)kind;
}

// Seam: replaced by touch_explosives2.
void touch_explosives2(int32_t kind)
{
    note("touch_explosives2");
    (void)kind;
}

// Seam: replaced by clear_explosive_flags.
void clear_explosive_flags()
{
    note("clear_explosive_flags");
}

// Seam: replaced by clear_explosive2_flags.
void clear_explosive2_flags()
{
    note("clear_explosive2_flags");
}

// Seam: replaced by change_blocked.
int32_t change_blocked()
{
    return 0;
}

// Seam: replaced by carrier_position (the origin).
void carrier_position(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by setpiece_position (the landing path's point).
void setpiece_position(int32_t out[3])
{
    for (int axis = 0; axis < 3; axis++)
        out[axis] = landing.position[axis];
}

// Seam: replaced by object254_position (the origin).
void object254_position(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by marked_target_point (the origin).
void marked_target_point(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by nearest_target_position (the origin).
void nearest_target_position(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by marker_box_middle (the origin).
void marker_box_middle(int32_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by course_point (the origin).
void course_point(float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
}

// Seam: replaced by setpiece_heading.
int32_t setpiece_heading()
{
    return 0;
}

// Seam: replaced by object254_speed.
int32_t object254_speed()
{
    return 0;
}

// Seam: replaced by object254_heading.
int32_t object254_heading()
{
    return 0;
}

// Seam: replaced by start_view_height_offset.
int32_t start_view_height_offset()
{
    return 0;
}

// Seam: replaced by the water surface under a cell (none: 0).
int32_t get_water_height(int32_t cell_x, int32_t cell_z)
{
    (void)cell_x;
    (void)cell_z;
    return 0;
}

// Seam: replaced by the gauge's reading (0-100) of the level world.
int32_t gauge_percent()
{
    return 0;
}

// Seam: replaced by the driven vehicles' ammunition counts.
int32_t ammo_count(int32_t kind)
{
    return kind == 1 ? digger1_ammunition() : 0;
}


// Seam: replaced by the water's draw pass (no water).
int32_t water_draws_late()
{
    return 0;
}

// Seam: replaced by the carrier's hidden flag.
int32_t carrier_hidden()
{
    return 0;
}

// Seam: replaced by the ground type under the driven vehicle.
int32_t ground_type_under_vehicle()
{
    return 0;
}

// Seam: replaced by the driven vehicle's spin angle.
int32_t vehicle_spin_angle()
{
    return 0;
}

// Seam: replaced by the level world's 32 x 32 shadow texture (none).
const uint8_t *level_shadow_texture()
{
    return nullptr;
}


int32_t lastHintDemanded = -1;
SeamHintInputs seamHintInputs;

// Seam: replaced by the level world's count of kind-7 contacts.
int32_t collision_kind7_contacts()
{
    return seamHintInputs.kind7Contacts;
}

// Seam: replaced by the driven vehicle's position (the chase camera's
// followed point).
void player_position(int32_t out[3])
{
    for (int axis = 0; axis < 3; axis++)
        out[axis] = chaseCamera.followed[axis];
}

// Seam: replaced by the vehicle table's stands-on-a-mount flag.
int32_t digger_on_mount(int32_t kind)
{
    return kind >= 0 && kind < 32 && ((seamHintInputs.mountKinds >> kind) & 1);
}

// Seam: replaced by the level world's all-kind-7-objects-done flag.
int32_t all_kind7_objects_done()
{
    return seamHintInputs.kind7Done;
}

// Seam: replaced by the target brackets' on-screen count.
int32_t targets_bracketed()
{
    return seamHintInputs.bracketed;
}

// Seam: replaced by the driven vehicle's three angles.
void driven_vehicle_angles(uint16_t out[3])
{
    out[0] = out[1] = out[2] = 0;
}

// Seam: replaced by place_model_angles (writes nothing).
void place_model_angles(const int32_t position[3], const int32_t angles[3], float scale, uint8_t *matrix)
{
    note("place_model_angles");
    (void)position;
    (void)angles;
    (void)scale;
    (void)matrix;
}

// Seam: replaced by the vehicle table's model scale.
float vehicle_model_scale(int32_t kind)
{
    (void)kind;
    return 1.0f;
}

// Seam: replaced by the set piece's height.
void set_setpiece_height(int32_t height)
{
    seamHintInputs.setpieceHeight = height;
}

// ---- Results and progress: the neighbours of the results, sequences,
// demo input and ghost ----

// Seam: replaced by the front end's tally_stars.
void tally_stars()
{
    note("tally_stars");
}

// Seam: replaced by the front end's regrade_medals.
void regrade_medals()
{
    note("regrade_medals");
}

// Seam: replaced by restore_digger2_state.
void restore_digger2_state(const uint8_t *block)
{
    note("restore_digger2_state");
    (void)block;
}

// Seam: replaced by restore_digger9_state.
void restore_digger9_state(const uint8_t *block)
{
    note("restore_digger9_state");
    (void)block;
}

// Seam: replaced by restore_digger10_state.
void restore_digger10_state(const uint8_t *block)
{
    note("restore_digger10_state");
    (void)block;
}

// Seam: replaced by restore_digger16_state.
void restore_digger16_state(const uint8_t *block)
{
    note("restore_digger16_state");
    (void)block;
}

// ---- Ammunition of the vehicle kinds without a module ----

// Seam: replaced by kind 10's module's ammunition count.
int16_t digger10_ammunition()
{
    return 0;
}

// ==== Level set-up: the calls and inputs of setup_level's later parts ====

SeamSpawn seamSpawns[64];
int32_t seamSpawnCount;
int32_t object254X, object254Z;
uint8_t ridePass;
int32_t demoIndex;
uint8_t tokenPresent;
int16_t tokenPosition[3];

namespace {

void note_spawn(const SeamSpawn &spawn)
{
    if (seamSpawnCount < (int32_t)(sizeof seamSpawns / sizeof seamSpawns[0]))
        seamSpawns[seamSpawnCount++] = spawn;
}

} // namespace




void note_digger_spawn(int32_t kind, const VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    note_spawn({SPAWN_DIGGER, kind, model, x, y, z, heading, 0});
}

// Seam: replaced by spawn_carrier.
void spawn_carrier(VehicleModel *model, int32_t x, int32_t z, int32_t heading, int32_t length, int32_t flag)
{
    note_spawn({SPAWN_CARRIER, flag, model, x, 0, z, heading, length});
}

// Seam: replaced by create_setpiece.
void create_setpiece(VehicleModel *model)
{
    init_landing_path();
    note_spawn({SPAWN_SETPIECE, 253, model, 0, 0, 0, 0, 0});
}

// Seam: replaced by spawn_object254.
void spawn_object254(VehicleModel *model)
{
    note_spawn({SPAWN_OBJECT254, 254, model, 0, 0, 0, 0, 0});
}

// Seam: replaced by the per-level flags and counters of the collision, the
// driving, the buildings and the explosives.
void clear_level_counters() {}


// Seam: replaced by init_explosives2.
void init_explosives2(uint8_t *start, uint8_t *end)
{
    (void)start;
    (void)end;
}

// Seam: replaced by create_collectables.
void create_collectables(uint8_t *header)
{
    (void)header;
}

// Seam: replaced by init_explosives.
void init_explosives(uint8_t *start, uint8_t *end)
{
    (void)start;
    (void)end;
}

// Seam: replaced by init_pickups.
void init_pickups(uint8_t *start, uint8_t *end)
{
    (void)start;
    (void)end;
}

void level_seams_reset()
{
    seamSpawnCount = 0;
    object254X = object254Z = 0;
    ridePass = 0;
    demoIndex = 0;
    tokenPresent = 0;
    tokenPosition[0] = tokenPosition[1] = tokenPosition[2] = 0;
    chaseCamera = {};
}

// ==== The collision's neighbours ====

// Seam: replaced by the buildings' list.



// Seam: replaced by explosives_near_radius.
void explosives_near_radius(int32_t x, int32_t y, int32_t z, int32_t r)
{
    (void)x;
    (void)y;
    (void)z;
    (void)r;
}

// Seam: replaced by explosives2_near.
void explosives2_near(int32_t x, int32_t y, int32_t z, int32_t r)
{
    (void)x;
    (void)y;
    (void)z;
    (void)r;
}

// Seam: replaced by kind 7's module flag.
uint8_t digger7TrianglesIntact;

void collision_seams_reset()
{
    digger7TrianglesIntact = 0;
}

// ==== The digger modules' neighbours ====

// Seam: replaced by explosives_near.
void explosives_near(int32_t x, int32_t y, int32_t z)
{
    note("explosives_near");
    (void)x;
    (void)y;
    (void)z;
}


// ---- The vehicles' neighbours ----

// Seam: replaced by measure_mount_digger9.
void measure_mount_digger9(int32_t mount)
{
    note("measure_mount");
    (void)mount;
}

// Seam: replaced by ride_mount_digger9.
void ride_mount_digger9(int32_t mount)
{
    note("ride_mount");
    (void)mount;
}

// Seam: replaced by measure_mount_digger10.
void measure_mount_digger10(int32_t mount)
{
    note("measure_mount");
    (void)mount;
}

// Seam: replaced by ride_mount_digger10.
void ride_mount_digger10(int32_t mount)
{
    note("ride_mount");
    (void)mount;
}

// Seam: replaced by add_track_mark.
void add_track_mark(int32_t segment_frames, int32_t y, int32_t left_dx, int32_t left_dz, int32_t right_dx,
                    int32_t right_dz, int32_t x, int32_t z, int32_t heading, int32_t half_width, int32_t alpha1,
                    int32_t alpha2, int32_t style)
{
    note("add_track_mark");
    (void)segment_frames, (void)y, (void)left_dx, (void)left_dz, (void)right_dx, (void)right_dz;
    (void)x, (void)z, (void)heading, (void)half_width, (void)alpha1, (void)alpha2, (void)style;
}

// Seam: replaced by the trigger objects' timer.
int32_t trigger_timer()
{
    return 0;
}

// ==== The buildings' neighbours: debris, bonus items, required slots ====


// Seam: replaced by spawn_bonus_items (none released).
void spawn_bonus_items(int32_t x, int32_t y, int32_t z, int32_t spread, int32_t cell, int32_t count)
{
    (void)x;
    (void)y;
    (void)z;
    (void)spread;
    (void)cell;
    (void)count;
}

// Seam: replaced by the required slots' search (the level has none).
const void *nearest_required_slot(const int32_t from[3], int32_t *best, const int16_t **corners)
{
    (void)from;
    (void)best;
    (void)corners;
    return nullptr;
}

// Seam: replaced by the required slots' test (none, so all filled).
int32_t required_slots_filled()
{
    return 1;
}


// Seam: replaced by move_animated_object: no motion (the identity pushed
// into both lists, the base position kept).
void move_animated_object(int32_t x, int32_t y, int32_t z, int32_t type, Mtx *matrix, uint8_t *state,
                          BuildingList *slot_a, BuildingList *slot_b, int32_t parameter, int32_t now[3])
{
    (void)type;
    (void)state;
    (void)parameter;
    Mtx16 identity;
    mtx_scale(FIXED_ONE, FIXED_ONE, FIXED_ONE, &identity);
    to_n64_matrix(&identity);
    memcpy(matrix, &identity, sizeof identity);
    BuildingList *slots[2] = {slot_a, slot_b};
    for (BuildingList *slot : slots)
        if (slot->p + 1 < slot->end)
            *slot->p++ = GfxCommand{0x01040040, gfx_host_address(matrix)};
    now[0] = x;
    now[1] = y;
    now[2] = z;
}
