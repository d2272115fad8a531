// The four player records as a whole: new games, the slots' listing and
// menus, the restore from the EEPROM, what picking a level does and the
// saving of every player with results waiting. Main game thread; the save
// thread is reached only through PakCommand words.
#pragma once

#include <cstdint>

// Per slot the level + 1 whose results wait to be saved (0 none), and the
// level + 1 of the LevelSave in pakBuffer waiting for the current player.
extern uint8_t saveLevel;
// The player menu's rows and how many slots cannot be used.
extern char slotMenuText[4][25];
extern uint8_t unusableSlots;

// Clears the slot's record to a new game ("NEW GAME", the starting
// vehicles), marks the slot new and sends the record and then the semaphore
// (in progress when pending, else complete). With wait the semaphore word
// asks for a reply, which is awaited; returns the queue call's result.
int32_t player_new_game(int32_t slot, int32_t wait, int32_t pending);

// Whether a player record (in the game's order) is a new game, named
// "NEW GAME"; is_new_game asks it of the slot's record.
bool record_is_new_game(const uint8_t *record);
bool is_new_game(int32_t slot);

// Reads every slot's record; a damaged one becomes a new game at once, an
// unreadable one a new note and game while the pak has room, else "PAK
// FULL". Fills slotMenuText and playerSlotState.
void list_pak_players();

// The player window (one row a slot, then "IGNORE PAK" or "ERASE GAME") and
// the erase window (the saved games, then "GO BACK").
void player_menu_new_game();
void player_menu_erase();

// At the start without a pak: rebuilds the start player's times and level
// saves from the EEPROM's best times. 0, or the damaged-save result when a
// best time fails its check.
int32_t restore_from_ee();

// The mode that picking the level on the world map enters.
uint32_t level_entry_mode(int32_t level);

// Picking a level: opens the neighbours of completed levels, clears the
// master switch's first-completion and level flags, and asks the save
// thread for the level's saves; the last word's reply is taken when the
// world map is left.
void send_level_pak_commands();

// Saves every slot with results waiting, each bracketed by its semaphore
// writes, and waits for each.
void save_dirty_players();

// Clears the slot's times unless it has completed the current level.
void best_times_reset_unplayed(int32_t slot);

// Tests: the module's variables back to their start values.
void player_reset();
