// The level features and HUD as the framework meets them: their set-ups at
// level start and mode reset, the level end's counts and the level save.
// Until they are built each set-up does nothing, each count finds nothing
// and each draw stage returns its cursor unchanged, so the list stays valid.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// The bytes a level save may use, and what record_status may fill of them.
constexpr int LEVEL_SAVE_SIZE = 64;

// The HUD's alpha, cleared at every mode reset.
extern int16_t hudAlpha;

// Mode reset.
void init_tokens(int32_t level);
void load_hud_panel();
void select_kind_entry();

// Level start, in initlevel's order.
void reset_target_markers();
void init_flash_overlay();
void reset_shock_rings();
void init_trigger_objects(int32_t level);
uint32_t reset_bonus_items(uint8_t *save);
void reset_track_marks();
void reset_projectiles();
void init_water(int32_t level);
void init_scatter_quads(int32_t level);
void draw_token_count();
void restore_collectables_found();

// Level end.
void record_collectables_found();
void store_tokens();

// A draw stage: appends to the list and returns the new cursor.
GfxCommand *draw_effects(GfxCommand *cursor);
