// A level run's results: the four status records, the level's totals they
// are measured against, the in-level awards, the result texts and the level
// status created or restored at the level start.
#pragma once

#include <cstdint>

struct LevelStatus {
    uint32_t ip;   // points of the destroyed buildings
    uint32_t tc;   // time in tenths of a second (at most 59999)
    uint8_t bd;    // buildings destroyed
    uint8_t cr;    // crates
    uint8_t coin;  // the medal (the level state's low three bits)
    uint8_t bdn;   // selects the player's best-time entry
    uint16_t rt;   // beacons collected
    uint8_t spare[2];
};
static_assert(sizeof(LevelStatus) == 16, "a LevelStatus is 16 bytes");

// new: the run now; old: the earlier result; res, rs2: the result screens'.
extern LevelStatus levelStatusNew, levelStatusOld, levelStatusRes, levelStatusRs2;

// The result texts (bd, ip, cr, rt, time), each cut at its buffer.
constexpr int LEVEL_STATS_TEXTS = 5;
constexpr int LEVEL_STATS_TEXT_BYTES = 32;
extern char levelStatsText[LEVEL_STATS_TEXTS][LEVEL_STATS_TEXT_BYTES];

// The award flags (rt, cr, bd, all three), their values before this frame's
// check, whether the level was completed when it started, and whether its
// completion was recorded in this run (a save is pending).
struct LevelAwards {
    uint8_t flag[4];
    uint8_t previous[4];
    uint8_t completed;
    uint8_t savePending;
};
extern LevelAwards levelAwards;

// The player's dirty bits (bit 1: the record changed and needs saving).
extern uint8_t playerDirty[4];

// Level start: new's bdn, best time and medal from the player's record, the
// award flags cleared. Returns the level state - 1 as a byte.
uint8_t init_level_stats();

// Writes the result texts and the result entries' marks; returns the
// completion percentage ((bd% + rt%) / 2 in EEPROM mode, else the mean of
// bd%, cr% and rt%; a total of 0 counts 100 %).
int32_t format_level_stats();

// "MM:SS.T" of a time in tenths (cut at size). flag is kept for callers.
void format_time_tenths(char *text, uint32_t size, uint32_t tenths, int32_t flag);

// Creates or restores the level status at a level start (initlevel runs
// here). Returns 1 in the low byte when a status was created.
uint32_t save_level_status();

void copy_block16(const void *source, void *destination);

// Bit n - 1 of the player's level byte for the current level (n 1..8).
void set_level_bit(int32_t n);
int32_t test_level_bit(int32_t n);

// In the play modes, a completed level of another kind than 1 saves and
// fades to the results; its completion is then recorded (savePending).
void complete_level_status();
// The outcome keys' forced statistics: every building counted at the next
// count, the beacons and bonus items at their totals, level bits 2 and 1.
void mark_level_statistics_complete();
void raise_level_event71();

// Every level frame: the rt, cr, bd and all-three awards.
void check_level_awards();

// The pause menu's results: formats with the elapsed time added.
void add_elapsed_time(uint32_t start);

// Retraces to tenths (t / 6, 59999 from 360000 on) and back.
uint32_t ticks_to_time(uint32_t ticks);
uint32_t time_to_ticks(uint32_t tenths);

// Tests: records, flags and texts cleared.
void stats_perm_reset();
