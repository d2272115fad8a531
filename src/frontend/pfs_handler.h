// The save thread: one PakCommand word at a time from pakCommandQ, run
// against the controller pak or the EEPROM, retried while the medium reports
// trouble, answered on pakToGameMessageQ when the word asks for it. It lives
// while the front end is loaded; the records it keeps live for the run.
#pragma once

#include "port/sdk/os.h"
#include "port/sdk/os_io.h"
#include "src/sched.h"

#include <cstdint>

// ---- PakCommand words ----
// Bits 0-7 the command, 8-15 the level, 16-23 the slot (command 5: the
// note's pop-up entry, 17: a file number), 24-31 non-zero for a reply.
enum : uint32_t {
    PAK_PROBE = 1,
    PAK_CREATE_NOTE = 3,
    PAK_DELETE_NOTE = 4,
    PAK_DELETE_LISTED = 5,
    PAK_READ_PLAYER = 6,
    PAK_WRITE_PLAYER = 7,
    PAK_READ_TIMES = 8,
    PAK_WRITE_TIMES = 9,
    PAK_READ_EE_TIME = 10,
    PAK_WRITE_EE_TIME = 11,
    PAK_READ_LEVEL = 12,
    PAK_SAVE_LEVEL = 13,
    PAK_FREE_SPACE = 14,
    PAK_PRESENT = 15,
    PAK_EEPROM_PROBE = 16,
    PAK_NOTE_STATE = 17,
    PAK_REPAIR = 18,
    PAK_GIVE_UP = 19,
    PAK_WRITE_SEMAPHORE = 20,
    PAK_SEMAPHORE_DONE = 21,
    PAK_ACKNOWLEDGE = 22,
    PAK_REPLY = 0x1000000,
};

// A command's word for a slot and level.
uint32_t pak_word(uint32_t command, int32_t slot, int32_t level);

// Sends a word with the reply bit and waits for the reply (main thread).
int32_t pak_send_and_wait(uint32_t word);

// Results: 0 success, 1-11 the pak library's status codes, and a damaged
// save (a check byte or the semaphore does not match).
constexpr int32_t PAK_OK = 0;
constexpr int32_t PAK_NO_PAK = 1;
constexpr int32_t PAK_INCONSISTENT = 3;
constexpr int32_t PAK_INVALID = 5;
constexpr int32_t PAK_DATA_FULL = 7;
constexpr int32_t PAK_DAMAGED = 451458;

// ---- The saves' layout ----
constexpr int PLAYER_RECORD_BYTES = 256;
constexpr int LEVEL_TIMES_ENTRIES = 16;
constexpr int PAK_NOTE_BYTES = 3584;
constexpr int PAK_NOTE_TIMES = 256;       // + 32 * level
constexpr int PAK_NOTE_LEVEL_SAVES = 2176;  // + 64 * save number
constexpr int PAK_NOTE_SEMAPHORE = 3552;
constexpr int LEVEL_SAVE_COUNT = 21;
constexpr int EEPROM_TIME_BLOCKS = 30;

// Fixed values of this program's saves; docs/save-format.md gives them as
// file bytes. All distinct and non-zero.
constexpr uint64_t SEMAPHORE_IN_PROGRESS = 0x4D51574F524B494EULL;  // "MQWORKIN"
constexpr uint64_t SEMAPHORE_COMPLETE = 0x4D51534156454421ULL;     // "MQSAVED!"
constexpr uint16_t BEST_TIME_MASK = 0x5A3C;
constexpr uint64_t LEVEL_SAVE_BLANK = 0x4D51424C414E4B21ULL;      // "MQBLANK!"
constexpr uint16_t PAK_COMPANY_CODE = 0x4D51;

// The players' records and the best times of the level being dealt with.
// The times directly follow the records: the host's EEPROM CRC finds a
// field's width by its offset from the records' start.
struct SaveRecords {
    uint8_t players[4][PLAYER_RECORD_BYTES];
    uint16_t levelTimes[4][LEVEL_TIMES_ENTRIES];
};
extern SaveRecords saveRecords;
extern uint8_t (&players)[4][PLAYER_RECORD_BYTES];
extern uint16_t (&levelTimes)[4][LEVEL_TIMES_ENTRIES];

// PlayerRecord fields.
constexpr int PLAYER_NAME = 0;
constexpr int PLAYER_CURRENT_LEVEL = 8;
constexpr int PLAYER_UNITS = 10;
constexpr int PLAYER_STARS = 12;
constexpr int PLAYER_VEHICLE_MASK = 16;
constexpr int PLAYER_LEVEL_POINTS = 20;
constexpr int PLAYER_LEVEL_STATE = 24;
constexpr int PLAYER_LEVEL_BITS = 84;
constexpr int PLAYER_TOKENS = 144;
constexpr int PLAYER_GAME_STATE = 145;
constexpr int PLAYER_LEVEL_VEHICLE = 146;
constexpr int PLAYER_CHECKS = 252;
constexpr uint32_t NEW_GAME_VEHICLES = 0x1063E;

// The LevelTimes entry of each vehicle slot (digger kinds 0-16). Entries
// 14 and 15 are the block's check halves: the slots that name them (kinds
// 6 and 12) keep no time.
constexpr int VEHICLE_SLOTS = 17;
constexpr int TIME_CHECK_ENTRY = 14;
extern const uint8_t vehicleTimeSlot[VEHICLE_SLOTS];
// The player's (slot 0-3) times entry of a vehicle slot; null for a slot
// past the table or one whose entry is a check half.
uint16_t *vehicle_time_entry(int32_t slot, int32_t vehicle);
// That entry's time; 0 where there is none.
uint16_t vehicle_time(int32_t slot, int32_t vehicle);

// The one LevelSave buffer (the save thread reads into it and writes from
// it) and the note image that keeps times and level saves in EEPROM mode.
extern uint8_t pakBuffer[64];
extern uint8_t eepromNoteImage[PAK_NOTE_BYTES];
extern uint16_t eepromTimeBlocks[EEPROM_TIME_BLOCKS][4];

// ---- The thread and its queues ----
extern MessageQueue pakCommandQ;
extern MessageQueue pakRetraceQ;
extern MessageQueue pakToGameMessageQ;
extern GameThread pakThread;
extern SchedClient pakClient;
extern uint8_t pakBusy;
extern uint8_t eepromMode;
extern int32_t eepromPresent;
extern uint8_t pakFullFromSlot;
extern uint8_t playerSlotState[4];
extern int32_t pakFileNo[4];

// Called by the front end's load: creates the thread (id 2, priority 11)
// and its queues, adds the retrace client and starts the thread.
void pfs_handler_init();

// Check bytes of a save block (size a multiple of 32): byte k of the last
// four is the 8-bit sum of the CRC-8 of the 32-byte pieces at 128 i + 32 k.
void put_block_checks(uint8_t *block, int32_t size);
// Zeroes the stored check bytes and recomputes them: 0 when they matched,
// else PAK_DAMAGED.
int32_t check_block_checks(uint8_t *block, int32_t size);

// Whether a record (256 bytes) keeps a best time for a level (0-59): the
// level completed and not one of the levels without times.
bool pak_keeps_best_time(const uint8_t *record, int32_t level);

// The EEPROM's best time of a level as last read (at most 59999).
uint16_t ee_best_time(int32_t level);

// The LevelSave number of a level (0-20), -1 for a level without a save.
int32_t level_save_number(int32_t level);

// The note list (main thread, through commands 17 and 14): fills the note
// window's lines; returns whether any note is listed.
int32_t pak_list_files();
int32_t pak_has_notes();

// 1 when port 1 holds no usable pak, 0 when it holds one.
int32_t pak_check_present();

// Queries the controllers on the serial queue (the SI event bound to it):
// spins until the query's message is there and takes it. mask gets bit k
// for each port k with a pak plugged in and no error; returns port 1's
// error byte (0 none).
uint8_t query_controller_paks(MessageQueue *queue, uint8_t *mask);

// At boot: one controller read and the paks' query on the controller's
// queue. With no error and a pak in port 1, startHeldWithPak := START held;
// startHeldWithoutPak := START held and startHeldWithPak clear. Returns
// START held in its low bit.
int32_t read_start_with_pak();

// In-place conversions of a NUL-terminated text to and from pak codes.
void text_to_pak_chars(uint8_t *text);
void pak_chars_to_text(uint8_t *text);

// The controller pak as the thread uses it, and the EEPROM's probe. The
// default is the console's library of the host (a controller in port 1
// without a pak, an EEPROM); tests install a scripted one. Every pak call
// returns a pak status (0 success).
struct PakNoteState {
    int32_t fileSize;
    uint32_t gameCode;
    uint16_t companyCode;
    uint8_t extension[4];
    uint8_t gameName[16];
};
struct PakMedium {
    void (*query)(ControllerStatus *status);  // four ports' status once a query is done
    int32_t (*init)();                        // the pak library's start on port 1
    int32_t (*repair)();
    int32_t (*create)(int32_t slot, int32_t *file);
    int32_t (*remove)(const PakNoteState *note);
    int32_t (*find)(int32_t slot, int32_t *file);
    int32_t (*read_write)(int32_t file, int32_t write, int32_t offset, int32_t length, uint8_t *data);
    int32_t (*state)(int32_t file, PakNoteState *out);
    int32_t (*free_bytes)(int32_t *bytes);
    int32_t (*eeprom_probe)();                // 1 when an EEPROM answers
};
// Installs a medium (null: the default).
void pfs_set_medium(const PakMedium *medium);

// Tests: the records, the image and the front end's save variables back to
// their start values, the queues recreated empty.
void pfs_handler_reset();
