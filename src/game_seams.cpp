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
#include "src/gun_vehicle.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/sched.h"

#include <cstring>


void (*gameSeamTrace)(const char *name);
int32_t (*playDemoInputFake)();
LevelContentStandIn levelContentStandIn;

namespace {

// The stand-in ammunition counter of kind 1 that the pickups' grants raise
// until its module lands.
int16_t seamAmmunition;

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


// ---- Sprites, shadows, sky, text and glyphs ----




// ---- Controller steering, demo input, ghost ----

// ---- Level frame neighbours ----




// Seam: replaced by ride_lock_value.
int32_t ride_lock_value()
{
    return 0;
}

// Seam: replaced by render_blur_passes.
void render_blur_passes()
{
    note("render_blur_passes");
}


// Seam: replaced by blur_end_armed.
int32_t blur_end_armed()
{
    return 0;
}

// Seam: replaced by end_blur.
void end_blur()
{
    note("end_blur");
}



// Seam: replaced by record_camera_trail.
void record_camera_trail()
{
    note("record_camera_trail");
}



// Seam: replaced by draw_blur.
GfxCommand *draw_blur(GfxCommand *p, GfxFrame *frame, int32_t parity)
{
    note("draw_blur");
    (void)p;
    (void)frame;
    (void)parity;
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

// Seam: replaced by update_bonus_items.
void update_bonus_items()
{
    note("update_bonus_items");
}



// Seam: replaced by enter_digger1.
void enter_digger1()
{
    note("enter_digger1");
}

// Seam: replaced by enter_digger3.
void enter_digger3()
{
    note("enter_digger3");
}

// Seam: replaced by enter_digger4.
void enter_digger4()
{
    note("enter_digger4");
}

// Seam: replaced by enter_digger5.
void enter_digger5()
{
    note("enter_digger5");
}

// Seam: replaced by can_leave_digger1.
int32_t can_leave_digger1()
{
    return levelContentStandIn.leaveState;
}

// Seam: replaced by digger_leave_state.
int32_t digger_leave_state(int32_t kind)
{
    (void)kind;
    return levelContentStandIn.leaveState;
}

// Seam: replaced by leave_digger1.
void leave_digger1()
{
    note("leave_digger1");
}

// Seam: replaced by leave_digger3.
void leave_digger3()
{
    note("leave_digger3");
}

// Seam: replaced by leave_digger4.
void leave_digger4()
{
    note("leave_digger4");
}

// Seam: replaced by leave_digger5.
void leave_digger5()
{
    note("leave_digger5");
}

// Seam: replaced by update_digger1.
void update_digger1()
{
    note("update_digger1");
    publish_stand_in(1);
}

// Seam: replaced by update_digger3.
void update_digger3()
{
    note("update_digger3");
    publish_stand_in(3);
}

// Seam: replaced by update_digger4.
void update_digger4()
{
    note("update_digger4");
    publish_stand_in(4);
}

// Seam: replaced by update_digger5.
void update_digger5()
{
    note("update_digger5");
    publish_stand_in(5);
}

// Seam: replaced by move_digger1.
void move_digger1()
{
    note("move_digger1");
}

// Seam: replaced by move_digger3.
void move_digger3()
{
    note("move_digger3");
}

// Seam: replaced by move_digger4.
void move_digger4()
{
    note("move_digger4");
}

// Seam: replaced by move_digger5.
void move_digger5()
{
    note("move_digger5");
}

// Seam: replaced by stop_blur.
void stop_blur()
{
    note("stop_blur");
}

// Seam: replaced by change_blocked.
int32_t change_blocked()
{
    return 0;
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

// Seam: replaced by course_point (the origin).
void course_point(float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
}

// Seam: replaced by start_view_height_offset.
int32_t start_view_height_offset()
{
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
    return kind == 1 ? digger1_ammunition() : kind == 10 ? digger10_ammunition() : 0;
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

// ---- Results and progress: the neighbours of the results, sequences,
// demo input and ghost ----

// Seam: replaced by restore_digger1_state.
void restore_digger1_state(const uint8_t *block)
{
    note("restore_digger1_state");
    (void)block;
}

// Seam: replaced by restore_digger3_state.
void restore_digger3_state(const uint8_t *block)
{
    note("restore_digger3_state");
    (void)block;
}

// Seam: replaced by restore_digger4_state.
void restore_digger4_state(const uint8_t *block)
{
    note("restore_digger4_state");
    (void)block;
}

// Seam: replaced by restore_digger5_state.
void restore_digger5_state(const uint8_t *block)
{
    note("restore_digger5_state");
    (void)block;
}

// ---- Ammunition of the vehicle kinds without a module ----

// Seam: replaced by kind 1's module's ammunition count.
int16_t digger1_ammunition()
{
    return seamAmmunition;
}

SeamSpawn seamSpawns[64];
int32_t seamSpawnCount;

namespace {

void note_spawn(const SeamSpawn &spawn)
{
    if (seamSpawnCount < (int32_t)(sizeof seamSpawns / sizeof seamSpawns[0]))
        seamSpawns[seamSpawnCount++] = spawn;
}

} // namespace




// Seam: replaced by clone_dl_for_blur (no clone).
void clone_dl_for_blur(GfxCommand *start, GfxCommand *end, GfxCommand **copy)
{
    (void)start;
    (void)end;
    *copy = nullptr;
    note("clone_dl_for_blur");
}

void note_digger_spawn(int32_t kind, const VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    note_spawn({SPAWN_DIGGER, kind, model, x, y, z, heading, 0});
}

// Seam: replaced by the per-level flags and counters of the collision, the
// driving, the buildings and the explosives.
void clear_level_counters()
{
    seamAmmunition = 0;
}


void level_seams_reset()
{
    seamSpawnCount = 0;
    chaseCamera = {};
}

// ==== The collision's neighbours ====

// Seam: replaced by the buildings' list.



// ==== The digger modules' neighbours ====


// Seam: replaced by measure_mount_digger3.
void measure_mount_digger3(int32_t mount)
{
    note("measure_mount");
    (void)mount;
}

// Seam: replaced by ride_mount_digger3.
void ride_mount_digger3(int32_t mount)
{
    note("ride_mount");
    (void)mount;
}

// Seam: replaced by measure_mount_digger4.
void measure_mount_digger4(int32_t mount)
{
    note("measure_mount");
    (void)mount;
}

// Seam: replaced by ride_mount_digger4.
void ride_mount_digger4(int32_t mount)
{
    note("ride_mount");
    (void)mount;
}

// Seam: replaced by measure_mount_digger5.
void measure_mount_digger5(int32_t mount)
{
    note("measure_mount");
    (void)mount;
}

// Seam: replaced by ride_mount_digger5.
void ride_mount_digger5(int32_t mount)
{
    note("ride_mount");
    (void)mount;
}

uint8_t blurBoostHold;

// Seam: replaced by start_blur.
void start_blur(int32_t passes, float step, int32_t size)
{
    note("start_blur");
    (void)passes;
    (void)step;
    (void)size;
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



// Seam: replaced by the vehicle modules' own grants (kind 1's
// add_ammunition_box(); kind 10 keeps its own): one box, 10 rounds.
void grant_ammunition(int32_t kind)
{
    if (kind == 10)
        add_digger10_ammunition();
    else if (kind == 1)
        seamAmmunition = (int16_t)(seamAmmunition + 10);
}
