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


// ---- Pop-up windows ----



// ---- Sprites, shadows, sky, text and glyphs ----




// ---- Controller steering, demo input, ghost ----

// ---- Level frame neighbours ----





// Seam: replaced by ride_lock_value.
int32_t ride_lock_value()
{
    return 0;
}



// Seam: replaced by change_blocked.
int32_t change_blocked()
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


namespace {


} // namespace








// ==== The collision's neighbours ====

// Seam: replaced by the buildings' list.



// ==== The digger modules' neighbours ====


// ==== The buildings' neighbours: debris, bonus items, required slots ====




