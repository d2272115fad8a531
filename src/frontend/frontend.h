// The front end as the game framework meets it: its frame functions, its
// set-up calls at mode changes, the save thread and the shared records.
// Until the front end itself is built these keep only the protocols the
// framework relies on: each frame reads the controller around the
// submission of a well-formed list, a mode ends only through loop_done, and
// the save thread answers every command.
#pragma once

#include "port/sdk/os.h"
#include "src/sched.h"

#include <cstdint>

// A player's 256-byte save record; four in memory, chosen by playerNumber.
constexpr int PLAYER_RECORD_BYTES = 256;
extern uint8_t players[4][PLAYER_RECORD_BYTES];

// Player record fields the framework reads.
constexpr int PLAYER_CURRENT_LEVEL = 8;
constexpr int PLAYER_LEVEL_POINTS = 20;
constexpr int PLAYER_LEVEL_STATE = 24;
constexpr int PLAYER_GAME_STATE = 145;

// Front-end bytes the master switch reads or writes.
extern uint8_t eepromModeRequest;
extern uint8_t eepromMode;
extern int32_t eepromPresent;
extern uint8_t worldMapFlag[4];
extern uint64_t keptGameMode;
extern int32_t promotionDelay;
extern uint8_t keepGhostFlag;
extern uint8_t startHeldWithPak;
extern uint8_t startHeldWithoutPak;
extern uint8_t notCompletedFlag;

// The save thread: its command queue, the replies to the game and the busy
// byte (no controller read starts while it is set).
extern MessageQueue pakCommandQ;
extern MessageQueue pakToGameMessageQ;
extern uint8_t pakBusy;

// The save thread's commands the master switch sends.
enum : uint32_t {
    PAK_PROBE = 1,
    PAK_READ_PLAYER = 6,
    PAK_SAVE_LEVEL = 13,
    PAK_PRESENT = 15,
    PAK_EEPROM_PROBE = 16,
    PAK_WRITE_SEMAPHORE = 20,
    PAK_REPLY = 0x1000000,
};

// Frame functions: one frame each (start the controller read, submit the
// list built last frame, read the controller, build the next list).
void back_loop_frame();
void world_map_frame();
void digger_loop_frame();
void title_sequence_frame();

// Called by the front end's overlay load: creates and starts the save
// thread (id 2, priority 11) with its queues and scheduler client.
void pfs_handler_init();

// The save thread's record and client, which initlevel removes.
extern GameThread pakThread;
extern SchedClient pakClient;

// Set-up calls at mode changes.
void read_start_with_pak();
void title_sequence_init(int32_t variant);
void backdrop_load(int32_t picture);
void story_screen_load(int32_t screen);
void player_select_init(int32_t player);
uint8_t results_compute(uint8_t *results, int32_t a, int32_t b);
void medal_banner_init(uint8_t result);
void medal_banner_reset(uint8_t result);
uint8_t level_collectables_found();
void pak_screen_model_init();
void set_level_kinds_by_game_state();
void open_neighbour_levels(int32_t count);
void save_dirty_players();
void world_map_init(int32_t level);
void player_menu_new_game();
void player_menu_erase();
void player_info_reset(int32_t player);
void player_info_text(int32_t player, int32_t flag);
void name_entry_init(const char *title, const uint8_t *characters, int32_t length, int32_t size, uint8_t *record);
int32_t digger_loop_init();
void promotion_screen_init();
void pak_list_files();
void best_times_build();
void best_times_mark_rows();
void player_new_game(int32_t player, int32_t a, int32_t b);
int32_t restore_from_ee();

// What the stand-ins above and the save thread's stand-in answer until
// their modules land (the console of this port: an EEPROM, no controller
// pak, no saved game). Tests change them to reach the other answers;
// frontend_reset restores these.
struct FrontEndStandIn {
    int32_t diggerLoopInit;   // digger_loop_init: 1 (the vehicle select stays)
    int32_t restoreFromEe;    // restore_from_ee: 1 (no saved game restored)
    int32_t pakAnswer;        // the pak probe and presence commands: 1 (no pak)
    int32_t eepromAnswer;     // the EEPROM probe: 1 (present)
};
extern FrontEndStandIn frontEndStandIn;

// The results record (its first byte asks for a promotion).
extern uint8_t frontEndResults[16];

// Tests: the front end's variables back to their boot values, the save
// thread's queues recreated empty.
void frontend_reset();
