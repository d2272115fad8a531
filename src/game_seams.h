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

// ---- Level run words ----

// The level's per-run words at the end of its set-up: the per-level
// counters the level features keep.
void init_level_run_words(const int32_t position[3]);

// ---- Pop-up windows ----


// ---- Front-end tunes and sequences ----


// ---- Front-end models ----

// The front-end model block of a title variant or the promotion; null (none
// drawn) until the front-end models are built.
const uint8_t *front_model_load(int32_t block);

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
// Tests: an answer in place of end_sequence_running's stand-in.
extern int32_t (*endSequenceRunningFake)();

// Level world.
void clear_collision_frame_flag();
int32_t ride_lock_value();

// Level features and HUD.
void clear_building_frame_flag();
int32_t level_has_objective_area();
GfxCommand *draw_bonus_items(GfxCommand *p, GfxFrame *frame);
void update_bonus_items();

// Demo input, awards, outcome, attract and credits stages, camera spline,
// hint triggers, landing flags, ghost.
int32_t end_sequence_running();

// What the chase camera reads of the level's objects, targets, sequences
// and pop-up windows (positions in position units).
void marked_target_point(int32_t out[3]);
void nearest_target_position(int32_t out[3]);
void course_point(float out[3]);
int32_t start_view_height_offset();
// The gauge overlay's reading (0-100) and a vehicle kind's ammunition count.
int32_t gauge_percent();
int32_t ammo_count(int32_t kind);


// Vehicle modules (the per-kind routines).
int32_t change_blocked();

int32_t ground_type_under_vehicle();
int32_t vehicle_spin_angle();
const uint8_t *level_shadow_texture();

// Audio.
int32_t port_autostart_or_replay();
// ---- Results and progress: the neighbours of the results, sequences,
// demo input and ghost ----
// The hint triggers' inputs from the level world and the vehicles (tests set them; all 0 until their modules land).
struct SeamHintInputs {
    int32_t kind7Contacts;
    uint32_t mountKinds;   // bit k: kind k stands on a mount
    int32_t kind7Done;
};
extern SeamHintInputs seamHintInputs;
int32_t collision_kind7_contacts();
void player_position(int32_t out[3]);
int32_t digger_on_mount(int32_t kind);
int32_t all_kind7_objects_done();
void driven_vehicle_angles(uint16_t out[3]);
void place_model_angles(const int32_t position[3], const int32_t angles[3], float scale, uint8_t *matrix);
float vehicle_model_scale(int32_t kind);
// ==== Level set-up: the calls and inputs of setup_level's later parts ====

// ---- Bone animation and level drawing ----

struct VehicleModel;

// ---- Diggers, the carrier, the set piece, level object 254 ----
// Each spawn records its arguments, in call order (at most 64 kept).
enum SeamSpawnWhat { SPAWN_DIGGER, SPAWN_CARRIER, SPAWN_SETPIECE, SPAWN_OBJECT254 };
struct SeamSpawn {
    int32_t what;
    int32_t kind; // digger kind; the carrier's flag byte
    const VehicleModel *model;
    int32_t x, y, z;
    int32_t heading;
    int32_t length; // the carrier's path length
};
extern SeamSpawn seamSpawns[64];
extern int32_t seamSpawnCount;
// The spawn record of the diggers (the harness prints it).
void note_digger_spawn(int32_t kind, const VehicleModel *model, int32_t x, int32_t y, int32_t z, int32_t heading);
int32_t has_landing_path(int32_t level);

// ---- Per-level tables of the collision, the driving and the features ----
void clear_level_counters();
// The driving's ride-pass flag (triples the base value).
extern uint8_t ridePass;

// ---- Level features ----

// ---- Framework inputs ----
extern int32_t demoIndex;

// Tests: the inputs back to their reset values, the spawn record emptied.
void level_seams_reset();

// ==== The collision's neighbours: buildings, movable objects, keyed
// spheres, effects, explosives, ride links and kind 7 ====

struct CollisionTriangle;





// ==== The digger modules' neighbours ====

struct DiggerState;
// The ride-on handlers of the riders without a module yet.
// The camera-trail blur's start and its boost hold (no blur yet).

// ==== The buildings' neighbours: debris, bonus items, required slots ====

struct BuildingState;
// Releases count bonus items around (x, y, z) (whole units; none yet).
void spawn_bonus_items(int32_t x, int32_t y, int32_t z, int32_t spread, int32_t cell, int32_t count);
