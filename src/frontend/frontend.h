// The front end as the game framework meets it: its frame functions, its
// set-up calls at mode changes, the save thread and the shared records.
// Each frame reads the controller around the submission of a well-formed
// list, a mode ends only through loop_done, and the save thread answers
// every command.
#pragma once

#include "port/sdk/os.h"
#include "src/frontend/name_entry.h"
#include "src/frontend/pfs_handler.h"
#include "src/frontend/player.h"
#include "src/frontend/player_select.h"
#include "src/frontend/backdrop.h"
#include "src/frontend/best_times.h"
#include "src/frontend/medals.h"
#include "src/frontend/results.h"
#include "src/sched.h"

#include <cstdint>

// Front-end bytes the master switch reads or writes.
extern uint8_t worldMapFlag[4];
extern int32_t promotionDelay;
extern uint8_t keepGhostFlag;
extern uint8_t startHeldWithPak;
extern uint8_t startHeldWithoutPak;
extern uint8_t notCompletedFlag;

// The frame loop's variables: the last pak reply was 0, IGNORE PAK was
// chosen (the master switch starts without the pak and clears it), the
// last window choice, the pak note chosen, the mode the best
// times return to, the slot whose records are in memory (4 none), the
// level's collectables found (-1 none to show) and their count's text as
// drawn this frame (empty while hidden).
extern uint8_t pakReplyOk;
extern uint8_t ignorePakChosen;
extern uint16_t lastTazzoChoice;
extern int16_t pakNoteChoice;
extern uint64_t confirmReturnMode;
extern uint8_t loadedPlayer;
extern int8_t collectablesFound;
extern char collectablesText[8];
// The frame loop's front-end variable records.
extern const FrontEndVariable backLoopVariables[];

// Frame functions: one frame each (start the controller read, submit the
// list built last frame, read the controller, build the next list).
void back_loop_frame();
void world_map_frame();
void digger_loop_frame();
void title_sequence_frame();

// Set-up calls at mode changes.
void title_sequence_init(int32_t variant);
void set_level_kinds_by_game_state();
void open_neighbour_levels(int32_t count);
void world_map_init(int32_t level);
// Builds the vehicle row; true when the player has a choice (two or more).
int32_t digger_loop_init();

// The results record (its first byte asks for a promotion).
extern uint8_t frontEndResults[16];

// Tests: the front end's variables back to their boot values, the save
// thread's records and queues with them.
void frontend_reset();
void back_loop_reset();
