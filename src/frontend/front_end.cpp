// The front end's set-up calls and shared records. Until the screens are
// built the set-ups load nothing and the answers are those of a player with
// no saved game and no collectables.
#include "src/frontend/frontend.h"

#include "src/frontend/digger_loop.h"
#include "src/frontend/world_map.h"

#include <cstring>

uint8_t worldMapFlag[4];
int32_t promotionDelay;
uint8_t keepGhostFlag;
uint8_t startHeldWithPak;
uint8_t startHeldWithoutPak;
uint8_t notCompletedFlag;
uint8_t frontEndResults[16];

void frontend_reset()
{
    world_map_reset();
    digger_loop_reset();
    pfs_handler_reset();
    player_reset();
    back_loop_reset();
    name_entry_reset();
    player_info_clear();
    memset(worldMapFlag, 0, sizeof worldMapFlag);
    promotionDelay = 0;
    keepGhostFlag = 0;
    startHeldWithPak = 0;
    startHeldWithoutPak = 0;
    notCompletedFlag = 0;
    memset(frontEndResults, 0, sizeof frontEndResults);
}

void backdrop_load(int32_t picture)
{
    (void)picture;
}

void story_screen_load(int32_t screen)
{
    (void)screen;
}

uint8_t results_compute(uint8_t *results, int32_t a, int32_t b)
{
    (void)a;
    (void)b;
    results[0] = 0;
    return 0;
}

void medal_banner_init(uint8_t result)
{
    (void)result;
}

void medal_banner_reset(uint8_t result)
{
    (void)result;
}

void pak_screen_model_init() {}

void promotion_screen_init() {}

void best_times_build() {}

void best_times_mark_rows() {}
