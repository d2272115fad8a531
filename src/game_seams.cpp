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
#include "src/vehicles.h"

#include <cstring>


void (*gameSeamTrace)(const char *name);
int32_t (*playDemoInputFake)();
int32_t (*endSequenceRunningFake)();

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


// ---- Sprites, shadows, sky, text and glyphs ----




// ---- Controller steering, demo input, ghost ----

// ---- Level frame neighbours ----



// Seam: replaced by clear_collision_frame_flag.
void clear_collision_frame_flag()
{
    note("clear_collision_frame_flag");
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




// Seam: replaced by level_has_objective_area.
int32_t level_has_objective_area()
{
    return 0;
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

SeamSpawn seamSpawns[64];
int32_t seamSpawnCount;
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

// Seam: replaced by the per-level flags and counters of the collision, the
// driving, the buildings and the explosives.
void clear_level_counters() {}


void level_seams_reset()
{
    seamSpawnCount = 0;
    ridePass = 0;
    demoIndex = 0;
    tokenPresent = 0;
    tokenPosition[0] = tokenPosition[1] = tokenPosition[2] = 0;
    chaseCamera = {};
}

// ==== The collision's neighbours ====

// Seam: replaced by the buildings' list.



// ==== The digger modules' neighbours ====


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


