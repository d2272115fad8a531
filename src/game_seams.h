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

// Non-zero when the level's token is held.
int32_t is_token_collected(int32_t level);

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

// Level world. The stand-in vehicle modules allow leaving unless a test
// says so.
struct LevelContentStandIn {
    int32_t leaveState = 1; // the modules' leave answer (0 refuse)
};
extern LevelContentStandIn levelContentStandIn;
extern uint8_t kind9StateFlag;
int32_t carrier_x();
int32_t carrier_z();
int32_t carrier_start_z();
int32_t carrier_path_length();
void clear_collision_frame_flag();
void update_carrier_sound();
void update_object254_sound();
void update_object254();
void check_object254_goal();
void update_carrier();
void update_setpiece();
int32_t ride_lock_value();

// Level features and HUD.
void clear_building_frame_flag();
void ground_explosives(int32_t kind);
void ground_explosives2(int32_t kind);
void update_trigger_objects();
void update_token(int32_t x, int32_t y, int32_t z);
void update_water(int32_t parity);
void update_explosives(int32_t kind);
void update_explosives2(int32_t kind);
void update_projectiles();
void update_pickups(int32_t kind);
void update_collectables();
void update_level_spans(int32_t level);
int32_t level_has_objective_area();
GfxCommand *draw_water(GfxCommand *p, int32_t parity, int32_t pass);
GfxCommand *draw_track_marks(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_collectables(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_trigger_objects(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_explosives(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_explosives2(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_projectiles(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_pickups(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_token(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_scatter_quads(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_bonus_items(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_shock_rings(GfxCommand *p, int32_t parity);
GfxCommand *draw_offscreen_arrow(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_flash_overlay(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_target_brackets(GfxCommand *p, GfxFrame *frame, int32_t flag);
GfxCommand *draw_target_arrow(GfxCommand *p, GfxFrame *frame);
GfxCommand *draw_radar(GfxCommand *p, GfxFrame *frame);
void update_bonus_items();

// Demo input, awards, outcome, attract and credits stages, camera spline,
// hint triggers, landing flags, ghost.
int32_t end_sequence_running();

// What the chase camera reads of the level's objects, targets, sequences
// and pop-up windows (positions in position units).
void carrier_position(int32_t out[3]);
void setpiece_position(int32_t out[3]);
int32_t setpiece_heading();
void object254_position(int32_t out[3]);
int32_t object254_speed();
int32_t object254_heading();
void marked_target_point(int32_t out[3]);
void nearest_target_position(int32_t out[3]);
void marker_box_middle(int32_t out[3]);
void course_point(float out[3]);
int32_t start_view_height_offset();
// Whether the level's water draws in the later pass, so that effects go
// to the late list (no water: 0).
int32_t water_draws_late();
// The water surface under a cell (in units of 32; 0 none).
int32_t get_water_height(int32_t cell_x, int32_t cell_z);
// The gauge overlay's reading (0-100) and a vehicle kind's ammunition count.
int32_t gauge_percent();
int32_t ammo_count(int32_t kind);


// Vehicle modules (the per-kind routines).
void enter_digger2();
void enter_digger6();
void enter_digger7();
void enter_digger9();
void enter_digger10();
void enter_digger16();
void enter_digger11();
int32_t can_leave_digger9();
int32_t digger_leave_state(int32_t kind);
void leave_digger2();
void leave_digger6();
void leave_digger7();
void leave_digger9();
void leave_digger10();
void leave_digger16();
void leave_digger11(int32_t kind);
void update_digger2();
void update_digger6();
void update_digger7();
void update_digger9();
void update_digger10();
void update_digger16();
void update_digger11(int32_t row);
void move_digger9();
void touch_explosives(int32_t kind);
void touch_explosives2(int32_t kind);
void clear_explosive_flags();
void clear_explosive2_flags();
int32_t change_blocked();

int32_t carrier_hidden();
int32_t ground_type_under_vehicle();
int32_t vehicle_spin_angle();
const uint8_t *level_shadow_texture();

// Audio.
int32_t port_autostart_or_replay();
// ---- Results and progress: the neighbours of the results, sequences,
// demo input and ghost ----
void tally_stars();
void regrade_medals();
// The hint triggers' inputs from the level world, the vehicles and the
// target brackets (tests set them; all 0 until their modules land).
struct SeamHintInputs {
    int32_t kind7Contacts;
    uint32_t mountKinds;   // bit k: kind k stands on a mount
    int32_t kind7Done;
    int32_t bracketed;
    int32_t setpieceHeight;
};
extern SeamHintInputs seamHintInputs;
int32_t collision_kind7_contacts();
void player_position(int32_t out[3]);
int32_t digger_on_mount(int32_t kind);
int32_t all_kind7_objects_done();
int32_t targets_bracketed();
void set_setpiece_height(int32_t height);
void driven_vehicle_angles(uint16_t out[3]);
void place_model_angles(const int32_t position[3], const int32_t angles[3], float scale, uint8_t *matrix);
float vehicle_model_scale(int32_t kind);
// The vehicle modules' restore from a demo's block of a vehicle's whole
// state (178 bytes, position included).
void restore_digger2_state(const uint8_t *block);
void restore_digger9_state(const uint8_t *block);
void restore_digger10_state(const uint8_t *block);
void restore_digger16_state(const uint8_t *block);
// ---- Ammunition of the vehicle kinds without a module ----

// The ammunition count of vehicle kind 10 (0 until its module lands and
// keeps it).
int16_t digger10_ammunition();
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
void spawn_carrier(VehicleModel *model, int32_t x, int32_t z, int32_t heading, int32_t length, int32_t flag);
void create_setpiece(VehicleModel *model);
void spawn_object254(VehicleModel *model);
int32_t has_landing_path(int32_t level);
// Level object 254's position (fine units).
extern int32_t object254X, object254Z;

// ---- Per-level tables of the collision, the driving and the features ----
void clear_level_counters();
// The driving's ride-pass flag (triples the base value).
extern uint8_t ridePass;

// ---- Level features ----
void init_explosives2(uint8_t *start, uint8_t *end);
void create_collectables(uint8_t *header);
void init_explosives(uint8_t *start, uint8_t *end);
void init_pickups(uint8_t *start, uint8_t *end);

// ---- Framework inputs ----
extern int32_t demoIndex;
extern uint8_t tokenPresent;
extern int16_t tokenPosition[3];

// Tests: the inputs back to their reset values, the spawn record emptied.
void level_seams_reset();

// ==== The collision's neighbours: buildings, movable objects, keyed
// spheres, effects, explosives, ride links and kind 7 ====

struct CollisionTriangle;


// The explosives' near tests with an extra radius (no explosives: nothing).
void explosives_near_radius(int32_t x, int32_t y, int32_t z, int32_t r);
void explosives2_near(int32_t x, int32_t y, int32_t z, int32_t r);


// Kind 7's module flag: none of its model triangles is switched off.
extern uint8_t digger7TrianglesIntact;

// Tests: the kind-7 flag cleared.
void collision_seams_reset();

// ==== The digger modules' neighbours ====

struct DiggerState;
// The explosives' near test at a spot (none yet).
void explosives_near(int32_t x, int32_t y, int32_t z);
// The ride-on handlers of the riders without a module yet.
void measure_mount_digger9(int32_t mount);
void measure_mount_digger10(int32_t mount);
void ride_mount_digger9(int32_t mount);
void ride_mount_digger10(int32_t mount);
// A tyre track's mark (no tracks yet).
void add_track_mark(int32_t segment_frames, int32_t y, int32_t left_dx, int32_t left_dz, int32_t right_dx,
                    int32_t right_dz, int32_t x, int32_t z, int32_t heading, int32_t half_width, int32_t alpha1,
                    int32_t alpha2, int32_t style);
// The trigger objects' timer (0: not running).
int32_t trigger_timer();

// ==== The buildings' neighbours: debris, bonus items, required slots ====

struct BuildingState;
// Releases count bonus items around (x, y, z) (whole units; none yet).
void spawn_bonus_items(int32_t x, int32_t y, int32_t z, int32_t spread, int32_t cell, int32_t count);
// The required slot not yet filled nearest from (closer than *best, which it
// lowers), with its corner points; null for none.
const void *nearest_required_slot(const int32_t from[3], int32_t *best, const int16_t **corners);
// Whether every required slot of the level is filled.
int32_t required_slots_filled();
// A moving building's motion of type (none yet: the identity matrix, pushed
// into both lists; now keeps the base position x, y, z).
struct BuildingList;
union Mtx;
void move_animated_object(int32_t x, int32_t y, int32_t z, int32_t type, Mtx *matrix, uint8_t *state,
                          BuildingList *slot_a, BuildingList *slot_b, int32_t parameter, int32_t now[3]);
