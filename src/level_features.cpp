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

void load_hud_panel() {}

void select_kind_entry() {}

void reset_target_markers() {}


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

GfxCommand *draw_effects(GfxCommand *cursor)
{
    return cursor;
}
