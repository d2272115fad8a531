// Thin stand-ins for the game modules not built yet. Each carries the name
// of the call that replaces it and is deleted when that call lands.
#include "src/game_seams.h"

#include "src/level_frame.h"
#include "src/sched.h"

LevelStatus levelStatusNew, levelStatusOld, levelStatusRes, levelStatusRs2;

// ---- Replay ----

// Seam: replaced by replay_mode_switch.
void replay_mode_switch() {}

// Seam: replaced by replay_read_counter (the live values outside a replay).
uint32_t replay_read_counter(int32_t flag, const char *key)
{
    (void)key;
    return flag == 0 ? sched_retrace_count() : timeInLevel;
}

// Seam: replaced by replay_note_reseed.
void replay_note_reseed() {}

// Seam: replaced by replay_has_read (its argument outside a replay).
int32_t replay_has_read(int32_t allowed)
{
    return allowed;
}

// ---- Level statistics and status ----

// Seam: replaced by save_level_status.
uint32_t save_level_status()
{
    return 0;
}

// Seam: replaced by init_level_stats.
void init_level_stats()
{
    levelStatusNew = LevelStatus{};
}

// Seam: replaced by ticks_to_time.
uint32_t ticks_to_time(uint32_t ticks)
{
    return ticks < 360000 ? ticks / 6 : 59999;
}

// ---- Game states, special levels, sequences and credits ----

// Seam: replaced by switch_game_state.
int32_t switch_game_state()
{
    return 0;
}

// Seam: replaced by enter_special_level.
void enter_special_level() {}

// Seam: replaced by dispatch_level_kind.
void dispatch_level_kind() {}

// Seam: replaced by finish_sequence.
void finish_sequence(int32_t which)
{
    (void)which;
}

// Seam: replaced by load_credits_image.
void load_credits_image() {}

// Seam: replaced by start_end_sequence.
void start_end_sequence() {}

// Seam: replaced by take_chosen_level.
void take_chosen_level() {}

// ---- Chase camera and vehicles ----

// Seam: replaced by the chase camera's start values.
void reset_chase_camera() {}

// Seam: replaced by the vehicle flags' reset.
void clear_vehicle_flags() {}

// Seam: replaced by the level frame's and chase camera's per-level words.
void init_level_run_words(const int32_t position[3])
{
    (void)position;
}

// ---- Pop-up windows ----

// Seam: replaced by set_tazzo_demand.
void set_tazzo_demand(uint32_t demand)
{
    (void)demand;
}

// Seam: replaced by demand_level_hint (no hint opens).
int32_t demand_level_hint(int32_t hint)
{
    (void)hint;
    return 0;
}

// Seam: replaced by init_tazzo_windows.
void init_tazzo_windows(int32_t keep_typing)
{
    (void)keep_typing;
}

// Seam: replaced by setup_path_windows.
void setup_path_windows() {}

// Seam: replaced by the question window's text.
void set_question_text(const char *text)
{
    (void)text;
}

// ---- Game utilities beyond the random generators ----

// Seam: replaced by init_camera_spline.
void init_camera_spline(int32_t level)
{
    (void)level;
}

// Seam: replaced by reset_hint_triggers.
void reset_hint_triggers() {}

// ---- Sprites, shadows, sky, text and glyphs ----

// Seam: replaced by the sprite reset.
void reset_sprites() {}

// Seam: replaced by load_sprite_set for the level's extra sprite.
void load_level_extra_sprite(int32_t level)
{
    (void)level;
}

// Seam: replaced by the shadow-record list reset.
void reset_shadow_records() {}

// Seam: replaced by the shadow-record list's count.
int32_t shadow_record_count()
{
    return 0;
}

// Seam: replaced by render_shadow_silhouette.
void render_shadow_silhouette(int32_t record)
{
    (void)record;
}

// Seam: replaced by init_sky_backdrop.
void init_sky_backdrop(uint32_t kind, int32_t level)
{
    (void)kind;
    (void)level;
}

// Seam: replaced by init_text.
void init_text() {}

// Seam: replaced by age_glyph_cache.
void age_glyph_cache() {}

// ---- Controller steering, demo input, ghost ----

// Seam: replaced by reset_steering_flags.
void reset_steering_flags() {}

// Seam: replaced by load_demo_sequence (no demo input; the level stays).
void load_demo_sequence(int32_t counter, int32_t *level)
{
    (void)counter;
    (void)level;
}

// Seam: replaced by record_demo_input.
void record_demo_input(uint16_t buttons, int8_t stick_x, int8_t stick_y)
{
    (void)buttons;
    (void)stick_x;
    (void)stick_y;
}

// Seam: replaced by start_recording.
void start_recording() {}

// Seam: replaced by start_recorded_playback.
void start_recorded_playback() {}

// Seam: replaced by setup_demo_digger.
void setup_demo_digger() {}

// Seam: replaced by the demo player's running flag.
int32_t demo_running()
{
    return 0;
}

// Seam: replaced by init_ghost.
void init_ghost() {}

// Seam: replaced by start_ghost_recording.
void start_ghost_recording() {}

// Seam: replaced by start_ghost_replay.
void start_ghost_replay() {}

// ==== Level set-up: the calls and inputs of setup_level's later parts ====

SeamSpawn seamSpawns[64];
int32_t seamSpawnCount;
int32_t object254X, object254Z;
uint8_t ridePass;
int32_t demoIndex;
uint8_t ghostOn, ghostKind;
uint8_t tokenPresent;
int16_t tokenPosition[3];
uint8_t currentVehicleKind = 1;
ChaseCamera chaseCamera;
int32_t playerX, playerZ;

namespace {

void note_spawn(const SeamSpawn &spawn)
{
    if (seamSpawnCount < (int32_t)(sizeof seamSpawns / sizeof seamSpawns[0]))
        seamSpawns[seamSpawnCount++] = spawn;
}

} // namespace

// Seam: replaced by reset_animation_lists.
void reset_animation_lists() {}

// Seam: replaced by reset_matrix_copies.
void reset_matrix_copies() {}

// Seam: replaced by load_model (no model).
uint8_t *load_model(int32_t number)
{
    (void)number;
    return nullptr;
}

// Seam: replaced by load_model_by_index (no model).
uint8_t *load_model_by_index(int32_t kind)
{
    (void)kind;
    return nullptr;
}

// Seam: replaced by the digger modules' spawn operations.
void spawn_digger_of_kind(int32_t kind, uint8_t *model, int32_t x, int32_t y, int32_t z, int32_t heading)
{
    note_spawn({SPAWN_DIGGER, kind, model, x, y, z, heading, 0});
}

// Seam: replaced by spawn_carrier.
void spawn_carrier(uint8_t *model, int32_t x, int32_t z, int32_t heading, int32_t length, int32_t flag)
{
    note_spawn({SPAWN_CARRIER, flag, model, x, 0, z, heading, length});
}

// Seam: replaced by create_setpiece.
void create_setpiece(uint8_t *model)
{
    note_spawn({SPAWN_SETPIECE, 253, model, 0, 0, 0, 0, 0});
}

// Seam: replaced by spawn_object254.
void spawn_object254(uint8_t *model)
{
    note_spawn({SPAWN_OBJECT254, 254, model, 0, 0, 0, 0, 0});
}

// Seam: replaced by has_landing_path (no level has one).
int32_t has_landing_path(int32_t level)
{
    (void)level;
    return 0;
}

// Seam: replaced by the ride-link table's reset.
void clear_ride_links() {}

// Seam: replaced by the model-point slots' reset.
void clear_model_points() {}

// Seam: replaced by the object-top list's reset.
void clear_object_tops() {}

// Seam: replaced by the per-level flags and counters of the collision, the
// driving, the buildings and the explosives.
void clear_level_counters() {}

// Seam: replaced by reset_effect_caches.
void reset_effect_caches() {}

// Seam: replaced by clear_damage_queue.
void clear_damage_queue() {}

// Seam: replaced by load_buildings.
void load_buildings(uint8_t *header)
{
    (void)header;
}

// Seam: replaced by reset_debris.
void reset_debris() {}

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

// Seam: replaced by init_beacons.
void init_beacons(uint8_t *start, uint8_t *end)
{
    (void)start;
    (void)end;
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

// Seam: replaced by apply_status.
void apply_status(uint8_t *save)
{
    (void)save;
}

// Seam: replaced by patch_ghost_model.
void patch_ghost_model(uint8_t *start, uint8_t *end)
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
    ghostOn = ghostKind = 0;
    tokenPresent = 0;
    tokenPosition[0] = tokenPosition[1] = tokenPosition[2] = 0;
    currentVehicleKind = 1;
    chaseCamera = {};
    playerX = playerZ = 0;
}
