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

// Stand-ins until the pop-up windows land: no window, idle.
int16_t currentTazzoWindow = -1;
int16_t tazzoState = 1;

// Stand-in until the name entry lands: an empty wheel, never shown.
NameEntryWheel nameEntryWheel;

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
