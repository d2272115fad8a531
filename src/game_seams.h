// Entry points and shared records of the game's modules that are not built
// yet, each a thin seam named after what replaces it. Each one goes when its
// module lands; the records move to their owners with them.
#pragma once

#include "port/sdk/os.h"

#include <cstdint>

// ---- Replay ----

void replay_mode_switch();
uint32_t replay_read_counter(int32_t flag, const char *key);
void replay_note_reseed();
int32_t replay_has_read(int32_t allowed);

// ---- Level statistics and status ----

struct LevelStatus {
    uint32_t ip;
    uint32_t tc;
    uint8_t bd;
    uint8_t cr;
    uint8_t coin;
    uint8_t bdn;
    uint16_t rt;
};
extern LevelStatus levelStatusNew, levelStatusOld, levelStatusRes, levelStatusRs2;
uint32_t save_level_status();
void init_level_stats();
uint32_t ticks_to_time(uint32_t ticks);

// ---- Game states, special levels, sequences and credits ----

int32_t switch_game_state();
void enter_special_level();
void dispatch_level_kind();
void finish_sequence(int32_t which);
void load_credits_image();
void start_end_sequence();
void take_chosen_level();

// ---- Chase camera and vehicles ----

void reset_chase_camera();
void clear_vehicle_flags();
// The level's per-run words at the end of its set-up: the camera values,
// the enter request, the per-level counters, and the chase camera's
// followed point from the positions the set-up filled.
void init_level_run_words(const int32_t position[3]);

// ---- Pop-up windows ----

void set_tazzo_demand(uint32_t demand);
int32_t demand_level_hint(int32_t hint);
void init_tazzo_windows(int32_t keep_typing);
void setup_path_windows();
void set_question_text(const char *text);

// ---- Game utilities beyond the random generators ----

void init_camera_spline(int32_t level);
void reset_hint_triggers();

// ---- Sprites, shadows, sky, fades, text and glyphs ----

void reset_sprites();
void load_level_extra_sprite(int32_t level);
void reset_shadow_records();
int32_t shadow_record_count();
void render_shadow_silhouette(int32_t record);
void init_sky_backdrop(uint32_t kind, int32_t level);
void init_text();
void age_glyph_cache();

// ---- Controller steering, demo input, ghost ----

void reset_steering_flags();
void load_demo_sequence(int32_t counter, int32_t *level);
void record_demo_input(uint16_t buttons, int8_t stick_x, int8_t stick_y);
void start_recording();
void start_recorded_playback();
void setup_demo_digger();
int32_t demo_running();
void init_ghost();
void start_ghost_recording();
void start_ghost_replay();

// ==== Level set-up: the calls and inputs of setup_level's later parts ====

// ---- Bone animation and level drawing ----
void reset_animation_lists();
void reset_matrix_copies();

// ---- Models (null: nothing draws yet) ----
uint8_t *load_model(int32_t number);
uint8_t *load_model_by_index(int32_t kind);

// ---- Diggers, the carrier, the set piece, level object 254 ----
// Each spawn records its arguments, in call order (at most 64 kept).
enum SeamSpawnWhat { SPAWN_DIGGER, SPAWN_CARRIER, SPAWN_SETPIECE, SPAWN_OBJECT254 };
struct SeamSpawn {
    int32_t what;
    int32_t kind; // digger kind; the carrier's flag byte
    const uint8_t *model;
    int32_t x, y, z;
    int32_t heading;
    int32_t length; // the carrier's path length
};
extern SeamSpawn seamSpawns[64];
extern int32_t seamSpawnCount;
void spawn_digger_of_kind(int32_t kind, uint8_t *model, int32_t x, int32_t y, int32_t z, int32_t heading);
void spawn_carrier(uint8_t *model, int32_t x, int32_t z, int32_t heading, int32_t length, int32_t flag);
void create_setpiece(uint8_t *model);
void spawn_object254(uint8_t *model);
int32_t has_landing_path(int32_t level);
// Level object 254's position (fine units).
extern int32_t object254X, object254Z;

// ---- Per-level tables of the collision, the driving and the features ----
void clear_ride_links();
void clear_model_points();
void clear_object_tops();
void clear_level_counters();
// The driving's ride-pass flag (triples the base value).
extern uint8_t ridePass;

// ---- Level features ----
void reset_effect_caches();
void clear_damage_queue();
void load_buildings(uint8_t *header);
void reset_debris();
void init_explosives2(uint8_t *start, uint8_t *end);
void create_collectables(uint8_t *header);
void init_beacons(uint8_t *start, uint8_t *end);
void init_explosives(uint8_t *start, uint8_t *end);
void init_pickups(uint8_t *start, uint8_t *end);
void apply_status(uint8_t *save);

// ---- Framework inputs ----
extern int32_t demoIndex;
extern uint8_t ghostOn, ghostKind;
extern uint8_t tokenPresent;
extern int16_t tokenPosition[3];
// The vehicle kind the player chose to start in.
extern uint8_t currentVehicleKind;
struct ChaseCamera {
    int16_t distance;
    int16_t height;
};
extern ChaseCamera chaseCamera;
extern int32_t playerX, playerZ;
void patch_ghost_model(uint8_t *start, uint8_t *end);

// Tests: the inputs back to their reset values, the spawn record emptied.
void level_seams_reset();
