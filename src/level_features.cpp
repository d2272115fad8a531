#include "src/level_features.h"

#include "port/host/replay.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

int16_t hudAlpha;

void init_tokens(int32_t level)
{
    (void)level;
}

void init_blur() {}

void load_hud_panel() {}

void select_kind_entry() {}

void reset_target_markers() {}

uint32_t objectiveStart;

void setup_objectives(int32_t level)
{
    (void)level;
    objectiveStart = replay_read_counter(0, "func_80262320");
}

// The introduction's texts and sounds are not built: only its end, on the
// frame parity the last pause recorded, between 4 and 5 seconds in.
void update_objective_text()
{
    uint32_t since = replay_read_counter(0, "func_80262840") - objectiveStart;
    if (since >= 240 && since <= 299 && frameParity == pausedParity && loop_done == 0)
        loop_done = MODE_PLAY;
}

// The clock, the counters and the outcome are not built: only the
// introduction of mode 0x2000.
void check_objectives()
{
    if (game_mode == MODE_LEVEL_START)
        update_objective_text();
}

void init_hints() {}

void init_flash_overlay() {}

void reset_shock_rings() {}

void init_trigger_objects(int32_t level)
{
    (void)level;
}

uint32_t reset_bonus_items(uint8_t *save)
{
    (void)save;
    return 0;
}

void reset_track_marks() {}

void reset_projectiles() {}

void init_water(int32_t level)
{
    (void)level;
}

void init_scatter_quads(int32_t level)
{
    (void)level;
}

void draw_token_count() {}

void restore_collectables_found() {}

void record_collectables_found() {}

void store_tokens() {}

uint32_t compute_remaining_time()
{
    return 0;
}

GfxCommand *draw_effects(GfxCommand *cursor)
{
    return cursor;
}
