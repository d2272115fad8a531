/*
 * Holds the HUD's alpha and builds the token message while a token is active.
 */
#include "src/level_features.h"

#include "port/host/replay.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/tokens.h"

int16_t hudAlpha;

void draw_token_count()
{
    if (tokens.active)
        build_token_message(levelno);
}
