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

// Level start, in initlevel's order.
// The token message (how many remain, where the next lies) for a level
// whose token may be collected; nothing otherwise.
void draw_token_count();

// Level end.

// A draw stage: appends to the list and returns the new cursor.
GfxCommand *draw_effects(GfxCommand *cursor);
