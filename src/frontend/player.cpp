// The player records as a whole. Every save is bracketed: semaphore in
// progress, record, times, EEPROM best time, level save, semaphore complete;
// the save thread runs them in order, so a save cut short reads as damaged.
#include "src/frontend/player.h"
#include "port/host/overlay.h"
#include "port/sdk/libc.h"
#include "src/music.h"

#include "src/debug_print.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"

#include <cstdio>
#include <cstring>

// Holds the level plus one, with 0 for no level save waiting: save_dirty_players sends saveLevel -
// 1 and then sets it back to 0, so level 0 is stored as 1.
uint8_t saveLevel;
// Static because the window's entries keep pointers to these rows; a row must stay valid for as
// long as its entry is shown.
char slotMenuText[4][25];
uint8_t unusableSlots;

namespace {

constexpr char kNewGameName[8] = {'N', 'E', 'W', ' ', 'G', 'A', 'M', 'E'};

// The player window's rows: the slots are bank 0's entries 2-5, the last
// row entry 6. The erase menu is shown in the same window and rewrites them.
constexpr int kFirstSlotEntry = 2;
constexpr int kLastRowEntry = 6;
constexpr uint16_t kEntrySelectable = 0x1;
constexpr uint16_t kEntryHidden = 0x800;

char eraseText[4][25];

void send(uint32_t word)
{
    // Blocks while the queue is full, so a command is delayed rather than dropped and the order of
    // a save's steps holds.
    osSendMesg(&pakCommandQ, word, MESG_BLOCK);
}

// States 1 to 5 count as completed. A level outside the table is false before the record is
// touched, and the slot is masked to 0-3.
bool completed(int32_t slot, int32_t level)
{
    if (level < 0 || level >= LEVEL_COUNT)
        return false;
    uint8_t state = players[slot & 3][PLAYER_LEVEL_STATE + level];
    return state >= 1 && state <= 5;
}

// The record of a new game: zeros, the starting vehicles and the name's 8
// characters (the clear has made byte 8 its terminator).
void clear_to_new_game(int32_t slot)
{
    uint8_t *record = players[slot];
    game::bzero(record, PLAYER_RECORD_BYTES);
    uint32_t mask = NEW_GAME_VEHICLES;
    game::memcpy(record + PLAYER_VEHICLE_MASK, &mask, sizeof mask);
    game::memcpy(record + PLAYER_NAME, kNewGameName, sizeof kNewGameName);
    // Slot states: 0 no usable note, 1 a game under way, 2 a new game. The erase menu offers only
    // state 1.
    playerSlotState[slot] = 2;
}

void slot_row(char *out, size_t size, const char *format, int32_t slot, const uint8_t *name)
{
    // The limit of 8 characters is needed: byte 8 is the name's terminator only while the current
    // level stored there is 0. Slots are shown from 1, so slot 0 reads "1 : NEW GAME".
    game::snprintf(out, size, format, slot + 1, 8, reinterpret_cast<const char *>(name));
}

void new_game_in_place(int32_t slot)
{
    clear_to_new_game(slot);
    send(pak_word(PAK_WRITE_PLAYER, slot, 0));
    // Only this last command asks for a reply. The save thread works in order, so the reply also
    // means the record's write has been dealt with and the record may change again.
    pak_send_and_wait(pak_word(PAK_SEMAPHORE_DONE, slot, 0));
}

void clear_times(int32_t slot)
{
    game::bzero(levelTimes[slot], sizeof levelTimes[slot]);
}

} // namespace

bool record_is_new_game(const uint8_t *record)
{
    return memcmp(record + PLAYER_NAME, kNewGameName, sizeof kNewGameName) == 0;
}

bool is_new_game(int32_t slot)
{
    return record_is_new_game(players[slot & 3]);
}

// With pending set the save is left marked in progress, for a later command to complete. Without
// wait the result is that of queueing the last command and says nothing about the pak.
int32_t player_new_game(int32_t slot, int32_t wait, int32_t pending)
{
    slot &= 3;
    clear_to_new_game(slot);
    send(pak_word(PAK_WRITE_PLAYER, slot, 0));
    uint32_t semaphore = pak_word(pending ? PAK_WRITE_SEMAPHORE : PAK_SEMAPHORE_DONE, slot, 0);
    if (!wait)
        return osSendMesg(&pakCommandQ, semaphore, MESG_BLOCK);
    osSendMesg(&pakCommandQ, semaphore | PAK_REPLY, MESG_BLOCK);
    OSMesg reply = 0;
    // The reply must be taken off the queue here, or the next waiting command would receive it as
    // its own. The value returned is the receive call's, not the reply.
    return osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
}

void list_pak_players()
{
    for (int32_t slot = 0; slot < 4; slot++) {
        int32_t result = pak_send_and_wait(pak_word(PAK_READ_PLAYER, slot, 0));
        if (result == PAK_DAMAGED) {
            new_game_in_place(slot);
        } else if (result != PAK_OK) {
            // The limit is tested again after the create, because the save thread may have changed
            // it meanwhile. With a limit of 2, unreadable slots 2 and 3 are marked full without
            // trying to create a note.
            bool created = slot < pakFullFromSlot && pak_send_and_wait(pak_word(PAK_CREATE_NOTE, slot, 0)) == PAK_OK &&
                           slot < pakFullFromSlot;
            if (created) {
                new_game_in_place(slot);
            } else {
                playerSlotState[slot] = 0;
                game::snprintf(slotMenuText[slot], sizeof slotMenuText[slot], "%d : %s", slot + 1, "PAK FULL");
            }
        } else {
            playerSlotState[slot] = is_new_game(slot) ? 2 : 1;
        }
        if (playerSlotState[slot] != 0)
            slot_row(slotMenuText[slot], sizeof slotMenuText[slot], "%d : %.*s", slot, players[slot]);
    }
}

void player_menu_new_game()
{
    list_pak_players();
    unusableSlots = 0;
    for (int32_t slot = 0; slot < 4; slot++) {
        TazzoEntry &entry = tazzoEntryBank0[kFirstSlotEntry + slot];
        entry.text = slotMenuText[slot];
        // The erase menu may have hidden this row, so showing the player window must clear the
        // flag as well as put the text back.
        entry.flags = static_cast<uint16_t>(entry.flags & ~kEntryHidden);
        if (playerSlotState[slot] == 0) {
            entry.flags = static_cast<uint16_t>(entry.flags & ~kEntrySelectable);
            unusableSlots++;
        } else {
            entry.flags = static_cast<uint16_t>(entry.flags | kEntrySelectable);
        }
    }
    tazzoEntryBank0[kLastRowEntry].text = unusableSlots == 4 ? "IGNORE PAK" : "ERASE GAME";
}

void player_menu_erase()
{
    list_pak_players();
    for (int32_t slot = 0; slot < 4; slot++) {
        TazzoEntry &entry = tazzoEntryBank0[kFirstSlotEntry + slot];
        if (playerSlotState[slot] == 1) {
            slot_row(eraseText[slot], sizeof eraseText[slot], "ERASE %d : %.*s", slot, players[slot]);
            entry.text = eraseText[slot];
            entry.flags = static_cast<uint16_t>((entry.flags | kEntrySelectable) & ~kEntryHidden);
        } else {
            // Empty, full and new-game slots have nothing to erase; their rows go but keep their
            // entries, so the other rows' numbering is unchanged.
            entry.flags = static_cast<uint16_t>((entry.flags & ~kEntrySelectable) | kEntryHidden);
        }
    }
    tazzoEntryBank0[kLastRowEntry].text = "GO BACK";
}

int32_t restore_from_ee()
{
    debug_print("restoring from EE memory\n");
    int32_t slot = playerNumber & 3;
    const uint8_t *record = players[slot];
    int32_t result = PAK_OK;
    for (int32_t level = 0; level < LEVEL_COUNT && result == PAK_OK; level++) {
        // One EEPROM block serves two levels: level 6 reads the block that level 7 uses too. The
        // read comes before the skip below, so a completed level 7 has its time even when level 6
        // was never completed.
        if (level % 2 == 0)
            result = pak_send_and_wait(pak_word(PAK_READ_EE_TIME, slot, level));
        uint8_t state = record[PLAYER_LEVEL_STATE + level];
        bool keeps = state >= 1 && state <= 5 && level != 38 && level != 47 && level != 49;
        if (!keeps || result != PAK_OK)
            continue;
        if (level_save_number(level) >= 0) {
            uint64_t blank = LEVEL_SAVE_BLANK;
            game::memcpy(pakBuffer, &blank, sizeof blank);
            // Waits because pakBuffer is the one buffer the thread writes level saves from; the
            // next pass must not touch it earlier.
            pak_send_and_wait(pak_word(PAK_SAVE_LEVEL, slot, level));
        }
        // A fresh block: the times of the level restored before must not
        // go out as this level's.
        clear_times(slot);
        // Vehicle slots whose entry is a check half give null; such a level's times block is still
        // written, with no time in it.
        if (uint16_t *entry = vehicle_time_entry(slot, record[PLAYER_LEVEL_VEHICLE + level]))
            *entry = ee_best_time(level);
        pak_send_and_wait(pak_word(PAK_WRITE_TIMES, slot, level));
    }
    return result;
}

// Completion is tested first, so a completed level gives the results mode whatever its kind. A
// level outside the table ends at vehicle selection.
uint32_t level_entry_mode(int32_t level)
{
    if (completed(playerNumber, level))
        return MODE_RESULTS;
    if (level >= 0 && level < LEVEL_COUNT && (levelInfo[level].kind & 0x81))
        return MODE_LEVEL_ENTRY;
    return MODE_VEHICLE_SELECT;
}

void send_level_pak_commands()
{
    open_neighbour_levels(8);
    master_switch_clear_level_flags();
    int32_t slot = playerNumber & 3;
    if (!completed(slot, levelno)) {
        // Both paths queue exactly one reply, so whoever waits for it need not know whether
        // anything was read. It is not taken here.
        send(pak_word(PAK_ACKNOWLEDGE, slot, levelno) | PAK_REPLY);
        best_times_reset_unplayed(slot);
        return;
    }
    if (level_save_number(levelno) >= 0)
        send(pak_word(PAK_READ_LEVEL, slot, levelno));
    // The times are asked for last and carry the reply, so its arrival means the level save's read
    // has been run too.
    send(pak_word(PAK_READ_TIMES, slot, levelno) | PAK_REPLY);
}

void save_dirty_players()
{
    bool first = true;
    for (int32_t slot = 0; slot < 4; slot++) {
        if (saveIt[slot] == 0)
            continue;
        if (first)
            ramp_music_volume(0.0f);
        first = false;
        // saveIt holds the level plus one, 0 meaning nothing to save: a value of 13 saves level
        // 12.
        int32_t level = saveIt[slot] - 1;
        send(pak_word(PAK_WRITE_SEMAPHORE, slot, 0));
        debug_print("saving player %d on level %d\n", slot, level);
        // Set before the write is queued, since the thread may take the record as soon as the
        // command is there. It is the level now current, which can differ from the one whose times
        // are saved.
        players[slot][PLAYER_CURRENT_LEVEL] = static_cast<uint8_t>(levelno);
        send(pak_word(PAK_WRITE_PLAYER, slot, level));
        send(pak_word(PAK_WRITE_TIMES, slot, level));
        send(pak_word(PAK_WRITE_EE_TIME, slot, level));
        if (saveLevel != 0 && slot == playerNumber) {
            send(pak_word(PAK_SAVE_LEVEL, slot, saveLevel - 1));
            saveLevel = 0;
        }
        // Waiting for each slot keeps its record and times unchanged until the thread has been
        // through the whole bracket; only then is the slot's mark cleared.
        pak_send_and_wait(pak_word(PAK_SEMAPHORE_DONE, slot, level));
        saveIt[slot] = 0;
    }
}

void best_times_reset_unplayed(int32_t slot)
{
    // Only prints; the function carries on afterwards.
    if (!frontEndPresent)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "frontEndPresent", "bestTimes", 279);
    if (!completed(slot, levelno))
        clear_times(slot & 3);
}

void player_reset()
{
    saveLevel = 0;
    game::bzero(slotMenuText, sizeof slotMenuText);
    game::bzero(eraseText, sizeof eraseText);
    unusableSlots = 0;
}
