// The save thread and its commands. Saves go to the EEPROM (the start
// player's record, one best time a level, the semaphore) or to a controller
// pak note per slot; in EEPROM mode the rest of a note lives in
// eepromNoteImage for the run. A record reads as good only with matching
// check bytes and the semaphore at write-complete, so a save cut short
// reads as damaged.
#include "src/frontend/pfs_handler.h"

#include "port/host/eeprom.h"
#include "port/host/overlay.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/host/thread.h"
#include "port/host/vi.h"
#include "port/sdk/libc.h"
#include "port/sdk/os_io.h"
#include "src/boot.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/player.h"
#include "src/frontend/pak_wait.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sched.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The LevelSave number of each level: the shipped main levels in order
// (38, 47 and 49 keep no save). Fixed, so that the kinds' rewrite on the
// world map cannot move a level's save.
constexpr int8_t kNoSave = -1;
// A level's position here is its save number: level 9 stands at index 6, so its save lies 6
// buffers into the note's level saves. Inserting or reordering entries would move the saves in
// notes already written.
constexpr uint8_t kSavedLevels[] = {0, 1, 2, 3, 4, 5, 9, 10, 12, 13, 14, 15, 16, 17, 18, 26, 29, 33, 50, 57, 58};
static_assert(std::size(kSavedLevels) == LEVEL_SAVE_COUNT, "one number per saved level");

constexpr int32_t kPakThreadId = 2;
constexpr int32_t kPakThreadPriority = 11;
constexpr int32_t kRetryLimit = 4;
constexpr int32_t kFindTries = 3;
constexpr int32_t kWaitMessage = 91;
constexpr int32_t kGiveUpMessage = 92;
constexpr int32_t kDamagedMessage = 93;

constexpr uint64_t kEraseMode = MODE_ERASE;
constexpr uint64_t kStartWithoutPakMode = MODE_PAK_START;
constexpr uint64_t kPakScreenModes = 0x10e18000;

constexpr uint8_t kEepromTimeBlock = 32;
constexpr uint8_t kEepromSemaphoreBlock = 63;
constexpr int32_t kTimeLimit = 59999;
constexpr int32_t kBlankPieces = 32;
constexpr int32_t kCheckStride = 128;
constexpr int32_t kNoteListEntry = 37;
constexpr int32_t kNoteListSlots = 16;
constexpr int kPorts = 4;
constexpr uint8_t kPakPlugged = 0x01;  // a port's status: a pak is plugged in

constexpr uint32_t kGameCode = 0x4B5A5257;  // "KZRW"
constexpr const char kGameName[] = "TOLVRANE GAME";

// The pak's character codes 0-68.
constexpr char kPakChars[] = "\0-------------- 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!ab'de,-./:k?m---";
static_assert(sizeof kPakChars - 1 == 69, "69 pak codes");

// The built-in record used while no EEPROM answers (or with boot flag -l).
constexpr uint8_t kDummyName[] = "PLAYER1";
constexpr uint8_t kDummyGameState = 1;

// The state that goes back to its start values as one group, by assigning pfsInitial.
// pakNoteStates holds pakNoteCount valid entries, counted from 0.
struct Reloaded {
    uint8_t dummyPlayerRecord[PLAYER_RECORD_BYTES];
    uint8_t pakNoteExt[4];
    uint8_t pakNoteGameName[16];
    PakNoteState pakNoteStates[kNoteListSlots];
    int32_t pakNoteCount;
    int32_t pakFreeBytes;
    uint8_t pakWaitDrawn;
    int32_t pakErrorMessage;
};

OSMesg pakCommandMessages[8];
OSMesg pakToGameMessages[8];
OSMesg pakRetraceMessage;
uint8_t pakThreadStack[0x2000];
Reloaded make_initial()
{
    Reloaded r{};
    game::memcpy(r.dummyPlayerRecord + PLAYER_NAME, kDummyName, sizeof kDummyName);
    uint32_t mask = NEW_GAME_VEHICLES;
    game::memcpy(r.dummyPlayerRecord + PLAYER_VEHICLE_MASK, &mask, sizeof mask);
    r.dummyPlayerRecord[PLAYER_GAME_STATE] = kDummyGameState;
    // The name and extension are plain text here; pfs_handler_init turns them into pak codes
    // before the thread starts.
    r.pakNoteExt[0] = '1';
    game::memcpy(r.pakNoteGameName, kGameName, sizeof kGameName);
    return r;
}

// The front end's reloaded variables of the thread and their start values.
const Reloaded pfsInitial = make_initial();
// This must stay below pfsInitial: globals in one file are initialised in the order of their
// definitions, and this one copies the other.
Reloaded pfs = pfsInitial;

// ---- The host's pak library as the default medium ----

void host_query(ControllerStatus *status)
{
    osContGetQuery(status);
}

int32_t host_init()
{
    return osPfsInit(nullptr, nullptr, 0);
}

int32_t host_repair()
{
    return osPfsChecker(nullptr);
}

int32_t host_create(int32_t slot, int32_t *file)
{
    (void)slot;
    return osPfsAllocateFile(nullptr, PAK_COMPANY_CODE, kGameCode, pfs.pakNoteGameName, pfs.pakNoteExt,
                             PAK_NOTE_BYTES, file);
}

int32_t host_remove(const PakNoteState *note)
{
    PakNoteState copy = *note;
    return osPfsDeleteFile(nullptr, copy.companyCode, copy.gameCode, copy.gameName, copy.extension);
}

int32_t host_find(int32_t slot, int32_t *file)
{
    (void)slot;
    return osPfsFindFile(nullptr, PAK_COMPANY_CODE, kGameCode, pfs.pakNoteGameName, pfs.pakNoteExt, file);
}

int32_t host_read_write(int32_t file, int32_t write, int32_t offset, int32_t length, uint8_t *data)
{
    return osPfsReadWriteFile(nullptr, file, static_cast<uint8_t>(write), offset, length, data);
}

int32_t host_state(int32_t file, PakNoteState *out)
{
    return osPfsFileState(nullptr, file, out);
}

int32_t host_free_bytes(int32_t *bytes)
{
    return osPfsFreeBlocks(nullptr, bytes);
}

int32_t host_eeprom_probe()
{
    // osEepromProbe answers with the EEPROM's type, or 0 for none. This reduces it to 1 or 0, a
    // yes or no rather than an error code; judge therefore lets the command through before it
    // looks at results.
    return osEepromProbe(&pakRetraceQ) != 0;
}

constexpr PakMedium kHostMedium = {host_query, host_init,       host_repair, host_create,    host_remove,
                                   host_find,  host_read_write, host_state,  host_free_bytes, host_eeprom_probe};
// The pak operations and the EEPROM probe go through this table. The EEPROM's reads and writes do
// not: they go straight to eeprom_long_read and eeprom_long_write.
const PakMedium *medium = &kHostMedium;

// ---- Modes ----

bool erase_mode()
{
    return game_mode == kEraseMode || loop_done == kEraseMode;
}

// Saves go to the EEPROM (and the note image).
bool ee_saves()
{
    return eepromMode || erase_mode();
}

bool use_dummy()
{
    return !eepromPresent || bootFlags.l;
}

bool level_in_range(int32_t level)
{
    return level >= 0 && level < LEVEL_COUNT;
}

bool completed_state(uint8_t state)
{
    // State 8 passes bound_record as valid but does not count as completed, so such a level has no
    // best time to check.
    return state >= 1 && state <= 5;
}

// The levels whose best time the EEPROM keeps.
bool keeps_best_time(const uint8_t *record, int32_t level)
{
    return completed_state(record[PLAYER_LEVEL_STATE + level]) && level != 38 && level != 47 && level != 49;
}

// ---- Reading a record from outside ----

// Puts a record field that indexes a table into its range.
void bound_byte(uint8_t *record, int32_t offset, uint8_t value, const char *what)
{
    if (record[offset] == value)
        return;
    port_log("save: %s %u out of range, read as %u\n", what, record[offset], value);
    record[offset] = value;
}

// Matching check bytes show only that the record is as it was written, not that its values fit the
// tables they index. So 31 stars become 30, a level state of 7 becomes 0 and token bits 0xFF
// become 0x3F, with a log line for each changed byte.
void bound_record(uint8_t *record)
{
    uint8_t level = record[PLAYER_CURRENT_LEVEL];
    bound_byte(record, PLAYER_CURRENT_LEVEL, level < LEVEL_COUNT ? level : 0, "last level");
    bound_byte(record, PLAYER_STARS, std::min<uint8_t>(record[PLAYER_STARS], 30), "stars");
    bound_byte(record, PLAYER_GAME_STATE, std::min<uint8_t>(record[PLAYER_GAME_STATE], 13), "game state");
    bound_byte(record, PLAYER_TOKENS, record[PLAYER_TOKENS] & 0x3F, "token bits");
    for (int32_t l = 0; l < LEVEL_COUNT; l++) {
        uint8_t state = record[PLAYER_LEVEL_STATE + l];
        bound_byte(record, PLAYER_LEVEL_STATE + l, state <= 5 || state == 8 ? state : 0, "level state");
        bound_byte(record, PLAYER_LEVEL_VEHICLE + l,
                   std::min<uint8_t>(record[PLAYER_LEVEL_VEHICLE + l], VEHICLE_SLOTS - 1), "vehicle");
    }
}

uint16_t bound_time(uint16_t time)
{
    // 59999 itself is valid; 60000 and up are read as 59999.
    if (time <= kTimeLimit)
        return time;
    port_log("save: best time %u out of range, read as %d\n", time, kTimeLimit);
    return kTimeLimit;
}

// ---- EEPROM ----

void ee_read(uint8_t block, uint8_t *data, int32_t length)
{
    eeprom_long_read(&pakRetraceQ, block, data, length);
}

void ee_write(uint8_t block, uint8_t *data, int32_t length)
{
    eeprom_long_write(&pakRetraceQ, block, data, length);
}

// Leaves the note's file number in pakFileNo[slot], which the read or write that follows uses. It
// is looked up again before each pak transfer, so a number from an earlier pak is not relied on.
int32_t find_note(int32_t slot)
{
    int32_t status = 0;
    for (int32_t t = 0; t < kFindTries; t++) {
        status = medium->find(slot, &pakFileNo[slot]);
        if (status == 0)
            break;
    }
    return status;
}

// Reads or writes a piece of the slot's note: the note image in EEPROM mode,
// else the pak.
int32_t note_transfer(int32_t slot, int32_t write, int32_t offset, int32_t length, uint8_t *data)
{
    // The image holds a single note and slot plays no part in its offsets. A transfer here cannot
    // fail, but offset + length must stay within PAK_NOTE_BYTES.
    if (eepromMode) {
        if (write)
            game::memcpy(eepromNoteImage + offset, data, static_cast<size_t>(length));
        else
            game::memcpy(data, eepromNoteImage + offset, static_cast<size_t>(length));
        return PAK_OK;
    }
    int32_t status = find_note(slot);
    // If the note was not found the loop does not run and the find's status is returned; otherwise
    // the status is that of the last of up to three transfers.
    for (int32_t t = 0; status == 0 && t < kFindTries; t++) {
        status = medium->read_write(pakFileNo[slot], write, offset, length, data);
        if (status == 0)
            break;
    }
    return status;
}

int32_t read_semaphore(int32_t slot, uint64_t *value)
{
    if (eepromMode) {
        ee_read(kEepromSemaphoreBlock, reinterpret_cast<uint8_t *>(value), 8);
        return PAK_OK;
    }
    // The pak is read and written in blocks of 32 bytes; the semaphore is the first 8 of them.
    uint8_t block[32];
    int32_t status = note_transfer(slot, 0, PAK_NOTE_SEMAPHORE, sizeof block, block);
    game::memcpy(value, block, sizeof *value);
    debug_print("Getting SEMAPHORE %llu\n", static_cast<unsigned long long>(*value));
    return status;
}

int32_t write_semaphore(int32_t slot, uint64_t value)
{
    if (ee_saves()) {
        ee_write(kEepromSemaphoreBlock, reinterpret_cast<uint8_t *>(&value), 8);
        // The erase ends here: it leaves no finished save, yet must last.
        if (erase_mode() && !use_dummy())
            eeprom_file_commit();
        return PAK_OK;
    }
    debug_print("PUTTING SEMAPHORE %llu\n", static_cast<unsigned long long>(value));
    uint8_t block[32] = {};
    game::memcpy(block, &value, sizeof value);
    // The lookup has its three tries, but the write is made once. Another attempt comes only from
    // pak_thread running the command again.
    int32_t status = find_note(slot);
    return status != 0 ? status : medium->read_write(pakFileNo[slot], 1, PAK_NOTE_SEMAPHORE, sizeof block, block);
}

// ---- The commands ----

// A record that reads as damaged becomes a new game without asking: the
// host keeps the file as read beside it at its first write, and says where.
int32_t damaged(const char *why)
{
    // The log line appears only for a real EEPROM save; the result is the same in each case, so
    // callers can return it directly.
    if (ee_saves() && !use_dummy())
        port_log("save %s: the saved game reads as damaged (%s): a new game starts\n", eeprom_path(), why);
    return PAK_DAMAGED;
}

// A write puts the check bytes in and returns after the transfer. A read has to pass three stages
// in this order: the check bytes, then the semaphore, then the bounding of single fields. Bounding
// comes last because it changes bytes that the checks cover.
int32_t player_transfer(int32_t slot, int32_t write)
{
    uint8_t *record = players[slot];
    if (write)
        put_block_checks(record, PLAYER_RECORD_BYTES);
    int32_t status = PAK_OK;
    if (ee_saves()) {
        if (!use_dummy()) {
            if (write)
                ee_write(0, record, PLAYER_RECORD_BYTES);
            else
                ee_read(0, record, PLAYER_RECORD_BYTES);
        } else if (write) {
            game::memcpy(pfs.dummyPlayerRecord, record, PLAYER_RECORD_BYTES);
        } else {
            game::memcpy(record, pfs.dummyPlayerRecord, PLAYER_RECORD_BYTES);
        }
        // Keeps the start of the note image equal to the record in both directions. The copy is
        // made before the check below, which zeroes the check bytes in the record, so the image
        // keeps them as transferred.
        game::memcpy(eepromNoteImage, record, PLAYER_RECORD_BYTES);
    } else {
        status = note_transfer(slot, write, 0, PLAYER_RECORD_BYTES, record);
    }
    if (write || status != PAK_OK)
        return status;
    if (check_block_checks(record, PLAYER_RECORD_BYTES) != PAK_OK)
        return damaged("its check bytes do not match");
    uint64_t semaphore = 0;
    status = read_semaphore(slot, &semaphore);
    if (status != PAK_OK)
        return status;
    // check_block_checks has already zeroed the record's last four bytes, so the check bytes
    // cannot make an empty record look used.
    if (semaphore == 0 && std::all_of(record, record + PLAYER_RECORD_BYTES, [](uint8_t b) { return b == 0; }))
        return PAK_DAMAGED;  // an empty save: nothing to warn about
    if (semaphore == SEMAPHORE_IN_PROGRESS && is_new_game(slot))
        return PAK_DAMAGED;  // an erased game, or one never named: nothing lost
    // Any value but complete ends here, including ones that are neither of the two known states;
    // only the reason in the log differs.
    if (semaphore != SEMAPHORE_COMPLETE)
        return damaged(semaphore == SEMAPHORE_IN_PROGRESS ? "a save was cut short" : "no finished save");
    bound_record(record);
    return PAK_OK;
}

// levelTimes has one table per slot and none per level, so reading a level replaces the table
// loaded before it. In the note the tables lie one after another, each at its level number times
// the table size.
int32_t times_transfer(int32_t slot, int32_t level, int32_t write)
{
    if (!level_in_range(level))
        return PAK_INVALID;
    uint8_t *block = reinterpret_cast<uint8_t *>(levelTimes[slot]);
    constexpr int32_t size = sizeof levelTimes[0];
    if (write)
        put_block_checks(block, size);
    int32_t status = note_transfer(slot, write, PAK_NOTE_TIMES + size * level, size, block);
    if (!eepromMode)
        for (int32_t e = 0; e < 14; e++)
            debug_print("time %d: %d\n", e, levelTimes[slot][e]);
    if (write || status != PAK_OK)
        return status;
    if (check_block_checks(block, size) != PAK_OK)
        return PAK_DAMAGED;
    // The last two entries are the check bytes' place and are already zero by now, so bounding the
    // whole table does them no harm.
    for (uint16_t &time : levelTimes[slot])
        time = bound_time(time);
    return PAK_OK;
}

// All slots and levels share pakBuffer: the sender fills it before a save and takes its contents
// before the next level command.
int32_t level_save_transfer(int32_t slot, int32_t level, int32_t write)
{
    int32_t number = level_save_number(level);
    // A level without a number answers OK and leaves pakBuffer untouched, so OK alone does not
    // mean that a save was read into it.
    if (number < 0)
        return PAK_OK;
    if (write)
        put_block_checks(pakBuffer, sizeof pakBuffer);
    int32_t status =
        note_transfer(slot, write, PAK_NOTE_LEVEL_SAVES + static_cast<int32_t>(sizeof pakBuffer) * number,
                      sizeof pakBuffer, pakBuffer);
    if (write || status != PAK_OK)
        return status;
    return check_block_checks(pakBuffer, sizeof pakBuffer);
}

// Two levels share each 8-byte block, every time followed by its check word. Level 12 uses block
// 32 + 6 = 38 with entries 0 and 1, level 13 the same block with entries 2 and 3.
int32_t ee_time_transfer(int32_t slot, int32_t level, int32_t write)
{
    if (!eepromMode)
        return PAK_OK;
    if (!level_in_range(level))
        return PAK_INVALID;
    if (slot != playerNumberAtStart)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "player==playerNumberAtStart",
                    "pfsHandler", 0);
    uint16_t *pair = eepromTimeBlocks[level / 2];
    uint8_t block = static_cast<uint8_t>(kEepromTimeBlock + level / 2);
    if (write) {
        // The time saved is that of the vehicle recorded for the level in the player record, so
        // both the record and levelTimes must be up to date before this command.
        uint16_t time = vehicle_time(slot, players[slot][PLAYER_LEVEL_VEHICLE + level]);
        pair[2 * (level & 1)] = time;
        pair[2 * (level & 1) + 1] = time ^ BEST_TIME_MASK;
        debug_print("%d %d EEWRITE %x %x\n", level, time, time, time ^ BEST_TIME_MASK);
        // The whole block is written, the neighbouring level's pair included, so eepromTimeBlocks
        // must already hold that pair or it is overwritten with what is there.
        ee_write(block, reinterpret_cast<uint8_t *>(pair), 8);
        return PAK_OK;
    }
    ee_read(block, reinterpret_cast<uint8_t *>(pair), 8);
    int32_t result = PAK_OK;
    // Given the even level of a block, this covers both of its levels, as 12 and 13 for block 38.
    // The upper bound matters when the last level has no partner.
    for (int32_t l = level; l <= level + 1 && l < LEVEL_COUNT; l++) {
        // A level that is not completed may have a blank pair that would fail its check; skipping
        // it keeps that from being reported as damage. The player record must be read first, since
        // its level states decide this.
        if (!keeps_best_time(players[slot], l))
            continue;
        uint16_t time = pair[2 * (l & 1)];
        uint16_t check = pair[2 * (l & 1) + 1];
        debug_print("%d EETIMES: %d %d\n", l, time, check ^ BEST_TIME_MASK);
        if (uint16_t *entry = vehicle_time_entry(slot, players[slot][PLAYER_LEVEL_VEHICLE + l]))
            *entry = bound_time(time);
        if ((time ^ check) != BEST_TIME_MASK) {
            char why[48];
            game::snprintf(why, sizeof why, "level %d's best time fails its check", static_cast<int>(l));
            result = damaged(why);
        }
    }
    return result;
}

// The pak's start on port 1 when the query finds one there; the
// controllers are started again after it.
int32_t probe()
{
    // 4 lies past the last slot, so after a fresh start no slot counts as full. judge lowers it
    // when a pak turns out to be full.
    pakFullFromSlot = 4;
    uint8_t mask = 0;
    int32_t result = PAK_NO_PAK;
    if (query_controller_paks(controller_si_queue(), &mask) == 0 && (mask & 1))
        result = medium->init();
    init_controller();
    return result;
}

int32_t note_state(int32_t file)
{
    if (pfs.pakNoteCount >= kNoteListSlots)
        return PAK_INVALID;
    // Fills the entry just past the listed ones without counting it. pak_list_files raises the
    // count when the reply is OK, so an entry from a failed query is reused by the next file.
    return medium->state(file, &pfs.pakNoteStates[pfs.pakNoteCount]);
}

int32_t delete_listed(int32_t entry)
{
    // The field is a window entry number, and the listed notes begin at entry 37: entry 39 means
    // note 2. Entries past the listed notes, such as the page counts, are refused.
    int32_t index = entry - kNoteListEntry;
    if (index < 0 || index >= pfs.pakNoteCount)
        return PAK_INVALID;
    return medium->remove(&pfs.pakNoteStates[index]);
}

int32_t delete_slot_note(int32_t slot)
{
    (void)slot;
    PakNoteState own{};
    own.companyCode = PAK_COMPANY_CODE;
    own.gameCode = kGameCode;
    game::memcpy(own.gameName, pfs.pakNoteGameName, sizeof own.gameName);
    game::memcpy(own.extension, pfs.pakNoteExt, sizeof own.extension);
    return medium->remove(&own);
}

// pak_thread may run the same command several times with the same arguments, so each case has to
// bear being repeated after a failure.
int32_t run_command(uint32_t command, int32_t slot, int32_t level, int32_t field)
{
    switch (command) {
    case PAK_PROBE:
    case 2:
        return probe();
    case PAK_CREATE_NOTE:
        return medium->create(slot, &pakFileNo[slot]);
    case PAK_DELETE_NOTE:
        return delete_slot_note(slot);
    case PAK_DELETE_LISTED:
        return delete_listed(field);
    case PAK_READ_PLAYER:
    case PAK_WRITE_PLAYER:
        return player_transfer(slot, command == PAK_WRITE_PLAYER);
    case PAK_READ_TIMES:
    case PAK_WRITE_TIMES:
        return times_transfer(slot, level, command == PAK_WRITE_TIMES);
    case PAK_READ_EE_TIME:
    case PAK_WRITE_EE_TIME:
        return ee_time_transfer(slot, level, command == PAK_WRITE_EE_TIME);
    case PAK_READ_LEVEL:
    case PAK_SAVE_LEVEL:
        return level_save_transfer(slot, level, command == PAK_SAVE_LEVEL);
    case PAK_FREE_SPACE:
        return medium->free_bytes(&pfs.pakFreeBytes);
    case PAK_PRESENT:
        return pak_check_present();
    case PAK_EEPROM_PROBE:
        return medium->eeprom_probe();
    case PAK_NOTE_STATE:
        return note_state(field);
    case PAK_REPAIR:
        return medium->repair();
    // judge answers 10 with Retry each time, so this command always uses up its retries and ends
    // in give_up, which marks the save unfinished.
    case PAK_GIVE_UP:
        debug_print("pak command %d returned %d\n", PAK_GIVE_UP, 10);
        return 10;
    // Nothing here enforces the order: the sender has to put the record writes between this
    // command and PAK_SEMAPHORE_DONE. Sending the second one early would make an incomplete save
    // read as good.
    case PAK_WRITE_SEMAPHORE:
        return write_semaphore(slot, SEMAPHORE_IN_PROGRESS);
    case PAK_SEMAPHORE_DONE:
        return write_semaphore(slot, SEMAPHORE_COMPLETE);
    case PAK_ACKNOWLEDGE:
        return PAK_OK;
    default:
        debug_print("Nonsense pak message\n");
        port_log("save: unknown save command %u answered %d\n", command, PAK_INVALID);
        return PAK_INVALID;
    }
}

void wait_retrace()
{
    OSMesg message = 0;
    osRecvMesg(&pakRetraceQ, &message, MESG_BLOCK);
}

// What the thread does with a command's result.
enum class Next { Done, Wait, Repair, Retry };

// A full pak (7, or 8 in the pak screens with a pak present) lowers the
// slot from which the pak is full.
Next judge(uint32_t command, int32_t slot, int32_t result)
{
    if (command == PAK_EEPROM_PROBE || command == PAK_ACKNOWLEDGE)
        return Next::Done;
    bool pak_screens = (game_mode & kPakScreenModes) != 0;
    switch (result) {
    case 0:
    case 5:
    case 9:
        return Next::Done;
    case 1:
        return loop_done == kStartWithoutPakMode ? Next::Done : Next::Wait;
    case 7:
        break;
    case 8:
        // The mode is tested first because pak_check_present runs a whole controller query. Its 0
        // means that a pak is there, and only then is 8 taken as a full pak.
        if (!pak_screens || pak_check_present() != 0)
            return Next::Wait;
        break;
    case 3:
        return Next::Repair;
    case 6:
    case 10:
    case 11:
        return Next::Retry;
    case PAK_DAMAGED:
        // In the pak screens, or when starting without a pak, the sender gets the damage at once.
        // Elsewhere the read is tried again, since a single bad read may also fail the checks, and
        // give_up follows if it stays bad.
        return pak_screens || loop_done == kStartWithoutPakMode ? Next::Done : Next::Retry;
    default:
        return Next::Wait;
    }
    // The mark only moves down: full at slot 2 and then at slot 3 leaves 2, while full at slot 1
    // sets 1. The command still ends as Done and the sender sees the failing result.
    if (slot < pakFullFromSlot)
        pakFullFromSlot = static_cast<uint8_t>(slot);
    return Next::Done;
}

// After the retries: the semaphore says in progress, so the record reads as
// damaged from now on; the sender gets the failing result.
void give_up(int32_t slot, uint32_t word, int32_t result, int32_t reply)
{
    if (result != PAK_INCONSISTENT)
        pfs.pakErrorMessage = result == PAK_DAMAGED ? kDamagedMessage : kGiveUpMessage;
    // The status is ignored: the command has already failed, and the sender is told of that
    // failure, not of this write's.
    write_semaphore(slot, SEMAPHORE_IN_PROGRESS);
    wait_retrace();
    port_log("save: save command %u failed with %d after %d tries; the save is marked unfinished\n", word & 0xFF,
             result, kRetryLimit);
    // reply is 0 here when a repair has put the original command back in the queue; that later run
    // then answers the sender, who must not get two replies.
    if (reply)
        osSendMesg(&pakToGameMessageQ, static_cast<uint32_t>(result), MESG_BLOCK);
}

// The main thread waits for this reply: the save thread shows why with a
// frame of its own.
void draw_wait_frame(int32_t message)
{
    draw_pak_wait_frame(message);
    // Tells pak_thread to close the message window once the command is over.
    pfs.pakWaitDrawn = 1;
}

// Takes one command word at a time, runs it, and repeats it as judge decides until it is done or
// given up. Waits have no limit, while repairs and retries share one count. A sender that asked
// for a reply gets one for its word, either here or from give_up.
void pak_thread(void *argument)
{
    (void)argument;
    for (;;) {
        pakBusy = 0;
        OSMesg message = 0;
        // The serial bus's event goes to the game's serial queue around the
        // wait (a controller read may run meanwhile).
        osSetEventMesg(EVENT_SI, controller_si_queue(), 0);
        osRecvMesg(&pakCommandQ, &message, MESG_BLOCK);
        osSetEventMesg(EVENT_SI, controller_si_queue(), 0);
        // No command is started while a reset is pending, so a save is not begun that the reset
        // would cut short.
        while (sched_reset_pending())
            thread_spin();
        uint32_t word = static_cast<uint32_t>(message);
        uint32_t command = word & 0xFF;
        int32_t level = static_cast<int32_t>(word >> 8 & 0xFF);
        int32_t field = static_cast<int32_t>(word >> 16 & 0xFF);
        // For the commands on listed notes the field can exceed 3: entry 37 gives slot 1 here, but
        // those commands use the whole field and not the slot.
        int32_t slot = field & 3;
        int32_t reply = static_cast<int32_t>(word >> 24 & 0xFF);
        // Pak code 17 is the character 1, so slots 0 to 3 get the note extensions 1 to 4. This is
        // how host_create, host_find and delete_slot_note reach the right note though they ignore
        // their slot argument; it must be set before the command runs.
        pfs.pakNoteExt[0] = static_cast<uint8_t>(slot + 17);
        pakBusy = 1;
        n64_wait_until(replay_save_gate, thread_is_waiting_on(&pakToGameMessageQ));
        // This comes before run_command because the pak queries expect the serial queue to be
        // empty: a leftover message would look like their own answer.
        finish_controller_read();
        pfs.pakWaitDrawn = 0;
        int32_t retries = 0;
        int warned = 0;
        bool gave_up = false;
        int32_t result = run_command(command, slot, level, field);
        for (;;) {
            debug_print("pak command %d returned %d\n", command, result);
            Next next = judge(command, slot, result);
            if (next == Next::Done)
                break;
            // The limit is tested before another run, so a command that keeps failing runs five
            // times: once, then four retries.
            if ((next == Next::Repair || next == Next::Retry) && retries >= kRetryLimit) {
                give_up(slot, word, result, reply);
                gave_up = true;
                break;
            }
            if (next == Next::Repair) {
                debug_print("trying to fix pak ...\n");
                // The original word goes back into the queue and its later run sends the reply, so
                // this round sends none. If the queue is full the reply stays with this round and
                // carries the repair's result. The test on command keeps a repair that fails again
                // from queueing the word twice.
                if (command != PAK_REPAIR && osSendMesg(&pakCommandQ, word, 0) == 0)
                    reply = 0;
                command = PAK_REPAIR;
            }
            if (next == Next::Wait && !warned) {
                warned = 1;
                port_log("save: save command %u returned %d: retried at every retrace until it succeeds "
                         "(message %d)\n",
                         word & 0xFF, result, kWaitMessage);
            }
            if (next != Next::Wait)
                retries++;
            else if (!sched_reset_pending() && thread_is_waiting_on(&pakToGameMessageQ))
                draw_wait_frame(kWaitMessage);
            // Limits the attempts to one per retrace; without it a missing pak would be queried
            // without pause.
            wait_retrace();
            result = run_command(command, slot, level, field);
        }
        // give_up has already waited for a retrace and sent any reply, so the normal ending is
        // skipped; pakBusy is cleared at the top of the loop.
        if (gave_up)
            continue;
        OSMesg retrace = 0;
        // With flag 0 this only takes a retrace message that is already there and does not wait
        // for one.
        osRecvMesg(&pakRetraceQ, &retrace, n64_load_waits_on() ? MESG_BLOCK : 0);
        // The window state is put back before the reply is sent, because the reply lets the main
        // thread run on and use the windows.
        if (pfs.pakWaitDrawn) {
            tazzoState = 1;
            currentTazzoWindow = -1;
        }
        if (reply)
            osSendMesg(&pakToGameMessageQ, static_cast<uint32_t>(result), MESG_BLOCK);
    }
}

} // namespace

bool pak_keeps_best_time(const uint8_t *record, int32_t level)
{
    return keeps_best_time(record, level);
}

// Must not be called on the save thread, which would wait for a reply that only it can send.
// Replies do not name their command, so only one caller may be waiting at a time.
int32_t pak_send_and_wait(uint32_t word)
{
    osSendMesg(&pakCommandQ, word | PAK_REPLY, MESG_BLOCK);
    OSMesg reply = 0;
    osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
    return static_cast<int32_t>(reply);
}

SaveRecords saveRecords;
// players and levelTimes are names for parts of saveRecords, so clearing that one object in
// pfs_handler_reset clears both.
uint8_t (&players)[4][PLAYER_RECORD_BYTES] = saveRecords.players;
uint16_t (&levelTimes)[4][LEVEL_TIMES_ENTRIES] = saveRecords.levelTimes;

// Maps a vehicle to its entry in a time table: vehicle 14 uses entry 6, and vehicles 10 and 16
// share entry 10. Numbers from TIME_CHECK_ENTRY on stand for no time, which keeps vehicles from
// writing over the check bytes.
const uint8_t vehicleTimeSlot[VEHICLE_SLOTS] = {0, 1, 2, 3, 4, 5, 14, 7, 8, 9, 10, 11, 15, 13, 6, 12, 10};

uint16_t *vehicle_time_entry(int32_t slot, int32_t vehicle)
{
    if (vehicle < 0 || vehicle >= VEHICLE_SLOTS || vehicleTimeSlot[vehicle] >= TIME_CHECK_ENTRY)
        return nullptr;
    return &levelTimes[slot & 3][vehicleTimeSlot[vehicle]];
}

uint16_t vehicle_time(int32_t slot, int32_t vehicle)
{
    const uint16_t *entry = vehicle_time_entry(slot, vehicle);
    // A vehicle without a time entry reads as 0.
    return entry ? *entry : 0;
}

alignas(8) uint8_t eepromNoteImage[PAK_NOTE_BYTES];
uint16_t eepromTimeBlocks[EEPROM_TIME_BLOCKS][4];

MessageQueue pakCommandQ;
MessageQueue pakRetraceQ;
MessageQueue pakToGameMessageQ;
GameThread pakThread;
SchedClient pakClient;
uint8_t pakBusy;
uint8_t eepromMode;
int32_t eepromPresent;
uint8_t pakFullFromSlot = 4;
uint8_t playerSlotState[4];
int32_t pakFileNo[4];

// Packs the command into bits 0-7, the level into 8-15 and the slot or entry into 16-23: slot 2
// and level 12 add 0x20000 and 0xC00. The top byte stays 0, meaning no reply, until
// pak_send_and_wait sets it.
uint32_t pak_word(uint32_t command, int32_t slot, int32_t level)
{
    return command | static_cast<uint32_t>(level & 0xFF) << 8 | static_cast<uint32_t>(slot & 0xFF) << 16;
}

uint16_t ee_best_time(int32_t level)
{
    if (!level_in_range(level))
        return 0;
    // Answers from the blocks held in memory without touching the EEPROM, so a time shows only
    // after its block has been read or written.
    return std::min<uint16_t>(eepromTimeBlocks[level / 2][2 * (level & 1)], kTimeLimit);
}

int32_t level_save_number(int32_t level)
{
    for (size_t n = 0; n < std::size(kSavedLevels); n++)
        if (kSavedLevels[n] == level)
            return static_cast<int32_t>(n);
    return kNoSave;
}

// Each of the four check bytes sums, modulo 256, the checksums of every fourth 32-byte piece. In a
// 256-byte block, check 1 covers the pieces at 32 and 160. Only whole pieces count.
void put_block_checks(uint8_t *block, int32_t size)
{
    // The check bytes lie inside the block and may fall in a summed piece, so they are zeroed
    // first; otherwise the result would depend on the old ones.
    game::bzero(block + size - 4, 4);
    uint8_t checks[4] = {};
    for (int32_t k = 0; k < 4; k++)
        for (int32_t at = 32 * k; at + kBlankPieces <= size; at += kCheckStride)
            checks[k] = static_cast<uint8_t>(checks[k] + n64_save_block_crc(block + at));
    game::memcpy(block + size - 4, checks, 4);
}

int32_t check_block_checks(uint8_t *block, int32_t size)
{
    uint8_t stored[4];
    game::memcpy(stored, block + size - 4, 4);
    put_block_checks(block, size);
    int32_t result = memcmp(stored, block + size - 4, 4) == 0 ? PAK_OK : PAK_DAMAGED;
    // The check bytes are left zero in memory whether they matched or not, so a block has to go
    // through put_block_checks again before it is written or checked once more.
    game::bzero(block + size - 4, 4);
    return result;
}

// Answers like an error code: 0 when port 1 has a pak, 1 when it has none or its controller fails.
int32_t pak_check_present()
{
    MessageQueue *queue = controller_si_queue();
    OSMesg pending = 0;
    // A message already waiting would end the query's wait before its own answer came. It is taken
    // out here and put back afterwards, so whoever started that read still receives it.
    int32_t taken = osRecvMesg(queue, &pending, 0) == 0;
    if (taken)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "no controller read outstanding",
                    "pfsHandler", 0);
    uint8_t mask = 0;
    uint8_t error = query_controller_paks(queue, &mask);
    if (taken)
        osSendMesg(queue, pending, 0);
    return error != 0 || !(mask & 1);
}

// Sets bit n of the mask for a pak on port n + 1, so paks in ports 1 and 3 give 5. The returned
// error is that of port 1 alone; a failing controller on another port only leaves its bit clear.
uint8_t query_controller_paks(MessageQueue *queue, uint8_t *mask)
{
    ControllerStatus status[kPorts] = {};
    osContStartQuery(queue);
    while (queue->validCount == 0)
        thread_spin();
    OSMesg message = 0;
    osRecvMesg(queue, &message, 0);
    medium->query(status);
    *mask = 0;
    for (int port = 0; port < kPorts; port++)
        if ((status[port].status & kPakPlugged) && status[port].error == 0)
            *mask = static_cast<uint8_t>(*mask | 1 << port);
    return status[0].error;
}

int32_t read_start_with_pak()
{
    MessageQueue *queue = controller_si_queue();
    ControllerPad pads[kPorts] = {};
    OSMesg message = 0;
    osContStartReadData(queue);
    osRecvMesg(queue, &message, MESG_BLOCK);
    osContGetReadData(pads);
    int32_t start = pads[0].error == 0 && (pads[0].button & BUTTON_START) != 0;
    uint8_t mask = 0;
    uint8_t error = query_controller_paks(queue, &mask);
    // With START held exactly one of the two flags is set; without it both are cleared. A failing
    // pak query counts as no pak.
    startHeldWithPak = error == 0 && (mask & 1) && start;
    startHeldWithoutPak = start && !startHeldWithPak;
    return start;
}

int32_t pak_has_notes()
{
    // Reflects the last pak_list_files call, not the pak that is plugged in now.
    return pfs.pakNoteCount != 0;
}

// Must run on a thread other than the save thread, because each file is asked for with
// pak_send_and_wait. The line buffers are static since the window entries keep pointers to them
// after the return; the next call overwrites them.
int32_t pak_list_files()
{
    static char lines[kNoteListSlots][40];
    static char freeLine[32];
    static char neededLine[32];
    pfs.pakNoteCount = 0;
    for (int32_t f = 0; f < kNoteListSlots; f++) {
        if (pak_send_and_wait(pak_word(PAK_NOTE_STATE, f, 0)) != PAK_OK)
            continue;
        const PakNoteState &note = pfs.pakNoteStates[pfs.pakNoteCount];
        // A note's name can fill all 16 bytes with no NUL, and its extension all 4. The extra
        // zeroed byte ends the text for pak_chars_to_text.
        uint8_t name[17] = {};
        uint8_t extension[5] = {};
        game::memcpy(name, note.gameName, 16);
        game::memcpy(extension, note.extension, 4);
        pak_chars_to_text(name);
        pak_chars_to_text(extension);
        char *line = lines[pfs.pakNoteCount];
        int32_t pages = note.fileSize / 256;
        // The trailing spaces give the page counts one width: 5 pages get two spaces, 50 pages one
        // and 120 pages none.
        game::snprintf(line, sizeof lines[0], "%16s%c%-4s (%d)%s%s", reinterpret_cast<char *>(name),
                 extension[0] ? '.' : ' ', reinterpret_cast<char *>(extension), pages,
                 note.fileSize <= 25343 ? " " : "", note.fileSize < 2304 ? " " : "");
        tazzoEntryBank1[(kNoteListEntry + pfs.pakNoteCount) % TAZZO_BANK_ENTRIES].text = line;
        pfs.pakNoteCount++;
    }
    int32_t empty = pfs.pakNoteCount == 0;
    TazzoWindow &window = tazzoWindows[18];
    // An empty pak still takes one line for its message. Three notes give 7 entries and height 38;
    // no notes give 5 entries and height 37.
    window.entryCount = static_cast<uint16_t>(empty + pfs.pakNoteCount + 4);
    window.height = static_cast<uint16_t>((empty + pfs.pakNoteCount + 1) / 2 + 36);
    if (empty)
        tazzoEntryBank1[kNoteListEntry].text = "PAK EMPTY!";
    pak_send_and_wait(PAK_FREE_SPACE);
    game::snprintf(freeLine, sizeof freeLine, "%d PAGES FREE", pfs.pakFreeBytes / 256);
    game::snprintf(neededLine, sizeof neededLine, "%d NEEDED PER PLAYER", PAK_NOTE_BYTES / 256);
    // The closing lines follow the last note: with three notes they are entries 40, 41 and 42,
    // with an empty pak 38, 39 and 40.
    int32_t after = kNoteListEntry + empty + pfs.pakNoteCount;
    tazzoEntryBank1[after % TAZZO_BANK_ENTRIES].text = freeLine;
    tazzoEntryBank1[(after + 1) % TAZZO_BANK_ENTRIES].text = neededLine;
    tazzoEntryBank1[(after + 2) % TAZZO_BANK_ENTRIES].text = "DELETE THIS FILE?";
    return !empty;
}

void text_to_pak_chars(uint8_t *text)
{
    for (; *text; text++) {
        // A character with no pak code becomes code 15, a space. Code 0 is not searched, as it
        // ends the text; A becomes 26.
        uint8_t code = 15;
        for (uint8_t c = 1; c < 69; c++) {
            if (static_cast<uint8_t>(kPakChars[c]) == *text) {
                code = c;
                break;
            }
        }
        *text = code;
    }
}

void pak_chars_to_text(uint8_t *text)
{
    // Codes past 68 have no character and show as a dash; code 0 ends the text.
    for (; *text; text++)
        *text = *text > 68 ? '-' : static_cast<uint8_t>(kPakChars[*text]);
}

void pfs_set_medium(const PakMedium *replacement)
{
    // Null brings back the host's own pak library.
    medium = replacement ? replacement : &kHostMedium;
}

void pfs_handler_init()
{
    // The thread is created here but started last, once its queues and the note name are ready. It
    // gets the end of the stack array because the stack grows downwards.
    osCreateThread(&pakThread, kPakThreadId, pak_thread, nullptr, pakThreadStack + sizeof pakThreadStack,
                   kPakThreadPriority);
    osCreateMesgQueue(&pakCommandQ, pakCommandMessages, static_cast<int32_t>(std::size(pakCommandMessages)));
    // With room for one message, retraces that pass during a long command do not pile up and let
    // later waits return at once.
    osCreateMesgQueue(&pakRetraceQ, &pakRetraceMessage, 1);
    osCreateMesgQueue(&pakToGameMessageQ, pakToGameMessages, static_cast<int32_t>(std::size(pakToGameMessages)));
    // The plain text has to be restored before the conversion: converting a name a second time
    // would treat its codes as characters.
    pfs = pfsInitial;
    text_to_pak_chars(pfs.pakNoteGameName);
    text_to_pak_chars(pfs.pakNoteExt);
    debug_print("current pak file size is %d bytes\n", PAK_NOTE_BYTES);
    debug_print("current playerInfo size is %d bytes\n", PLAYER_RECORD_BYTES);
    osScAddClient(&scheduler, &pakClient, &pakRetraceQ, 1, 3);
    osStartThread(&pakThread);
}

// Creating the queues again drops any message left in them. The thread is neither created nor
// started here, and the note name is plain text again until pfs_handler_init converts it.
void pfs_handler_reset()
{
    medium = &kHostMedium;
    pfs = pfsInitial;
    pak_wait_reset();
    game::bzero(&saveRecords, sizeof saveRecords);
    game::bzero(eepromNoteImage, sizeof eepromNoteImage);
    game::bzero(eepromTimeBlocks, sizeof eepromTimeBlocks);
    pakBusy = 0;
    eepromMode = 0;
    eepromPresent = 0;
    pakFullFromSlot = 4;
    game::bzero(playerSlotState, sizeof playerSlotState);
    game::bzero(pakFileNo, sizeof pakFileNo);
    osCreateMesgQueue(&pakCommandQ, pakCommandMessages, static_cast<int32_t>(std::size(pakCommandMessages)));
    osCreateMesgQueue(&pakRetraceQ, &pakRetraceMessage, 1);
    osCreateMesgQueue(&pakToGameMessageQ, pakToGameMessages, static_cast<int32_t>(std::size(pakToGameMessages)));
}
