#include "src/level_features.h"

#include "port/host/replay.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

int16_t hudAlpha;

uint32_t reset_bonus_items(uint8_t *save)
{
    (void)save;
    return 0;
}

void draw_token_count() {}

GfxCommand *draw_effects(GfxCommand *cursor)
{
    return cursor;
}
