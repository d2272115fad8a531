// Entry points and shared records of the game's modules that are not built
// yet, each a thin seam named after what replaces it. Each one goes when its
// module lands; the records move to their owners with them.
#pragma once

#include "port/sdk/os.h"
#include "src/chase_camera.h"
#include "src/fades.h"
#include "src/tazzo.h"

#include <cstdint>

#include "src/stats_perm.h"

#include "src/academy.h"
#include "src/sequences.h"
#include "src/recording.h"
#include "src/ghostdigger.h"
#include "src/outcome.h"

// ---- Pop-up windows ----


// ---- Front-end tunes and sequences ----



#include "src/utils2.h"

// ---- Sprites, shadows, sky, fades, text and glyphs ----

// ---- Controller steering, demo input, ghost ----


// ---- Level frame neighbours ----
// The level frame's and level display list's calls into the level world,
// the level features, the pop-up windows, text, sprites, sky, overlays,
// fades, outcome and attract stages, demo input, the camera, the vehicles
// and the audio. Each notes its name to gameSeamTrace when one is set
// (tests record a frame's calls in order).

#include "port/host/gfx_command.h"

struct GfxFrame;
union Mtx;
struct LookAt;

extern void (*gameSeamTrace)(const char *name);
// Tests: a scripted demo playback in place of play_demo_input's stand-in.
extern int32_t (*playDemoInputFake)();

// Level world.
int32_t ride_lock_value();

// Level features and HUD.




// Vehicle modules (the per-kind routines).
int32_t change_blocked();

int32_t ground_type_under_vehicle();
int32_t vehicle_spin_angle();
const uint8_t *level_shadow_texture();

// ---- Results and progress: the neighbours of the results, sequences,
// demo input and ghost ----
void place_model_angles(const int32_t position[3], const int32_t angles[3], float scale, uint8_t *matrix);
float vehicle_model_scale(int32_t kind);
// ==== Level set-up: the calls and inputs of setup_level's later parts ====

// ---- Bone animation and level drawing ----

struct VehicleModel;



// ---- Level features ----



// ==== The collision's neighbours: buildings, movable objects, keyed
// spheres, effects, explosives, ride links and kind 7 ====

struct CollisionTriangle;





// ==== The digger modules' neighbours ====

struct DiggerState;
// The ride-on handlers of the riders without a module yet.
// The camera-trail blur's start and its boost hold (no blur yet).

// ==== The buildings' neighbours: debris, bonus items, required slots ====

struct BuildingState;
