// The front end's set-up calls and shared records. Until the screens are
// built the set-ups load nothing and the answers are those of a player with
// no saved game and no collectables.
#include "src/frontend/frontend.h"

#include "port/sdk/libc.h"
#include "src/frontend/digger_loop.h"
#include "src/frontend/front_models.h"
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
    game::bzero(worldMapFlag, sizeof worldMapFlag);
    promotionDelay = 0;
    keepGhostFlag = 0;
    startHeldWithPak = 0;
    startHeldWithoutPak = 0;
    notCompletedFlag = 0;
    game::bzero(frontEndResults, sizeof frontEndResults);
    results_reset();
    medals_reset();
    backdrop_reset();
    best_times_reset();
    front_models_reset();
}

