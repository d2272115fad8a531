// The level features' shared values as the framework meets them: the level
// save's size, the HUD's alpha and the token message at level start.
#pragma once

#include <cstdint>

// The bytes a level save may use, and what record_status may fill of them.
constexpr int LEVEL_SAVE_SIZE = 64;

// The HUD's alpha, cleared at every mode reset.
extern int16_t hudAlpha;

// The token message (how many remain, where the next lies) for a level
// whose token may be collected; nothing otherwise.
void draw_token_count();
