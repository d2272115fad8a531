// Level results. The record written is the current player's PlayerRecord
// and LevelTimes; save_dirty_players stores them.
#include "src/frontend/results.h"

#include "port/sdk/libc.h"
#include "src/debug_print.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/ghostdigger.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"

#include <cstdio>
#include <cstring>

Results results;

namespace {

constexpr uint8_t kKindMain = 1;
constexpr uint8_t kKindLap = 2;
constexpr uint8_t kKindTimed = 128;
// Kinds whose result leaves the record's vehicle byte alone.
constexpr uint8_t kKeepsVehicleKinds = 0x81;
constexpr uint64_t kResultsAfterPlay = 0x8000000;
constexpr uint64_t kResultsViewed = 0x80;
constexpr uint16_t kUnitsTop = 360;
// A unit total of exactly 354 is lifted to 360, which at 12 units a star makes 30 stars.
constexpr uint16_t kUnitsSkipped = 354;
constexpr uint16_t kUnitsPerStar = 12;
constexpr uint16_t kFirstCompletionUnits = 3;
constexpr uint32_t kNoTime = 0xFFFF;
constexpr uint8_t kFirstIconSet = 34;
constexpr uint16_t kStylePlain = 1152;
constexpr uint16_t kStyleShown = 1156;
constexpr uint16_t kStyleStored = 1412;
constexpr int32_t kIconX = 24, kIconY = 100;

// Completion percentage to medal, kind 1: above 99, above 89, below 70.
uint8_t medal_for_share(int32_t p)
{
    if (p > 99)
        return 3;
    if (p > 89)
        return 2;
    if (p < 70)
        return 5;
    return 1;
}

bool completed_state(uint8_t state)
{
    return state >= 1 && state <= 5;
}

bool level_is_main_only(int32_t level)
{
    return level == 38 || level == 47 || level == 49;
}

// A level number outside the table falls back to level 0, so the results below can index the level
// arrays with it directly.
int32_t current_level()
{
    return levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0;
}

uint16_t record_u16(const uint8_t *record, int offset)
{
    uint16_t v;
    game::memcpy(&v, record + offset, sizeof v);
    return v;
}

void put_u16(uint8_t *record, int offset, uint16_t v)
{
    game::memcpy(record + offset, &v, sizeof v);
}

// Keeps the pointer, not a copy, so the text has to outlive the window; the lines built here
// therefore live in results and not in locals.
void set_line(uint16_t entry, const char *text, uint16_t flags)
{
    TazzoEntry &e = tazzoEntryBank1[entry];
    e.text = text;
    e.glyphText = nullptr;
    e.flags = flags;
}

// The window's colour pair: both colours of its name and time lines,
// under the cursor or not.
void colour_lines(uint8_t pair)
{
    for (uint16_t entry : {RESULTS_NAME_ENTRY, RESULTS_TIME_ENTRY}) {
        tazzoEntryBank1[entry].colour = pair;
        tazzoEntryBank1[entry].cursorColour = pair;
    }
}

void print_status(const char *name, const LevelStatus &s)
{
    debug_print("%s ip=%8d : tc=%5d : bd=%2d : cr=%2d : rt=%3d : coin=%1d : bdn=%1d\n", name, s.ip, s.tc, s.bd,
                s.cr, s.rt, s.coin, s.bdn);
}

} // namespace

// Works on levelStatusNew in place. The ghost and the vehicle times are dealt with while now.tc is
// still this run's time; after that it holds the better of this run and the old best, and
// results_compute writes that value into the record.
uint8_t keep_best_vehicle_time(int32_t level, int32_t won, int32_t store)
{
    LevelStatus &now = levelStatusNew;
    const LevelStatus &before = levelStatusOld;
    int32_t slot = playerNumber & 3;
    uint8_t kind = level_info_kind(level);
    const uint8_t *record = players[slot];
    int32_t l = level >= 0 && level < LEVEL_COUNT ? level : 0;
    bool first = !completed_state(record[PLAYER_LEVEL_STATE + l]);

    if (won && loop_done == kResultsAfterPlay && kind == kKindLap)
        keep_ghost_run(time_to_ticks(now.tc));
    if (won && store) {
        if (kind == kKindTimed) {
            now.bdn = 0;
        } else if (before.tc >= now.tc) {
            now.bdn = chosenDiggerKind;
        } else if (now.tc != kNoTime) {
            // A run slower than the best can still be this vehicle's own best: with a best of 500,
            // a run of 520 and an entry of 600, the entry becomes 520 and now.bdn keeps its
            // vehicle. An entry of 0 is an empty one. A run that ties or beats the best is not
            // stored here but by results_compute, under now.bdn.
            uint16_t *entry = vehicle_time_entry(slot, chosenDiggerKind);
            if (entry && (*entry == 0 || *entry > now.tc))
                *entry = static_cast<uint16_t>(now.tc);
        }
    }
    bool new_record = false;
    // A tie takes the second branch: the medal is worked out again, but it is no new record.
    if (!won || before.tc < now.tc) {
        now.tc = before.tc;
    } else {
        now.coin = medal_for_time(level, now.tc, record[PLAYER_GAME_STATE]);
        new_record = now.tc < before.tc;
    }
    char time[16];
    format_time_tenths(time, sizeof time, now.tc, 0);
    game::snprintf(results.timeLine, sizeof results.timeLine, "****%s*", time);
    if (!won) {
        set_line(RESULTS_TIME_ENTRY, results.timeLine, kStylePlain);
        return now.coin;
    }
    // On a first completion there was no earlier result to improve on, so the line stays plain
    // even when new_record is set.
    results.timeStyle = new_record && !first ? (store ? kStyleStored : kStyleShown) : kStylePlain;
    set_line(RESULTS_TIME_ENTRY, results.timeLine, results.timeStyle);
    // The picture table holds one set a vehicle kind; past it there is no icon.
    results.iconSet = now.bdn < MODEL_ICON_ROW_COUNT ? static_cast<uint8_t>(kFirstIconSet + now.bdn) : 0;
    debug_print("getting icon %d\n", results.iconSet);
    if (results.iconSet) {
        const ModelIconRow &row = modelIconRows[now.bdn];
        const uint16_t ids[2] = {row.pictureA, row.pictureB};
        results.iconSlot = load_sprite_set(ids, nullptr, 1, 2, 0, 1.0f);
    }
    // Pair 3 marks a player other than the one at the start; for that one 1 is a first completion
    // or a later viewing, 0 a beaten best time and 2 anything else.
    if (playerNumber == playerNumberAtStart) {
        if (loop_done == kResultsViewed || first)
            results.colourPair = 1;
        else
            results.colourPair = now.tc < before.tc ? 0 : 2;
    } else {
        results.colourPair = 3;
    }
    colour_lines(results.colourPair);
    return now.coin;
}

uint8_t results_compute(uint8_t *promotion, int32_t won, int32_t store)
{
    int32_t slot = playerNumber & 3;
    int32_t level = current_level();
    uint8_t *record = players[slot];
    LevelStatus &now = levelStatusNew;
    print_status("new", now);
    print_status("old", levelStatusOld);
    print_status("res", levelStatusRes);
    print_status("rs2", levelStatusRs2);
    debug_print("units %d\n", record_u16(record, PLAYER_UNITS));

    uint8_t kind = current_level_kind();
    // Taken before the state is overwritten at the end, since the bonus units and the first level
    // time depend on it.
    bool first = !completed_state(record[PLAYER_LEVEL_STATE + level]);
    uint8_t result;
    results.iconSet = 0;
    results.iconSlot = SPRITE_NONE;
    if (kind == kKindMain) {
        int32_t share = format_level_stats();
        if (store) {
            if (won) {
                now.coin = medal_for_share(share);
                if (first) {
                    // Three units on top of the medal's own, added once because a completed state
                    // is stored below.
                    put_u16(record, PLAYER_UNITS, static_cast<uint16_t>(record_u16(record, PLAYER_UNITS) +
                                                                        kFirstCompletionUnits));
                    debug_print("Units up 3\n");
                }
                now.bdn = 1;
            } else {
                now.coin = 0;
            }
        }
        result = now.coin;
    } else {
        result = keep_best_vehicle_time(level, won, store);
    }

    game::snprintf(results.nameLine, sizeof results.nameLine, "%s", levelNames[level]);
    set_line(RESULTS_NAME_ENTRY, results.nameLine, 0);

    *promotion = 0;
    if (!(store && won))
        return result;
    if (level_is_main_only(level))
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "levelno!=38 && levelno!=47 && levelno!=49",
                    "stats", 0);
    if (kind == kKindMain)
        game::memcpy(record + PLAYER_LEVEL_POINTS, &levelPoints, sizeof levelPoints);

    uint16_t units = record_u16(record, PLAYER_UNITS);
    if (units <= kUnitsTop - 1) {
        // The medal difference is paid, so a replay earns only its improvement: 40 units with
        // medal 1 before and 3 now become 42. The remainder by 5 makes state 5, completed without
        // a medal, worth nothing. At 360 the total is full and is no longer changed.
        units = static_cast<uint16_t>(units + now.coin % 5 - levelStatusOld.coin % 5);
        if (units == kUnitsSkipped)
            units = kUnitsTop;
        put_u16(record, PLAYER_UNITS, units);
        debug_print("UNITS UP %d\n", units);
    }
    // One star a call: with 40 units, 40 / 12 is 3, so a record showing 1 star goes to 2 and
    // catches up on a later stored win.
    if (record[PLAYER_STARS] < units / kUnitsPerStar) {
        *promotion = 1;
        record[PLAYER_STARS]++;
    }
    if (!(kind & kKeepsVehicleKinds))
        record[PLAYER_LEVEL_VEHICLE + level] = now.bdn;
    // For kinds other than 1 now.tc has already been reduced to the better time, so no comparison
    // is needed here.
    if (uint16_t *entry = vehicle_time_entry(slot, now.bdn))
        *entry = static_cast<uint16_t>(now.tc);
    if (kind == kKindMain && first)
        levelTimes[slot][0] = static_cast<uint16_t>(now.tc);
    record[PLAYER_LEVEL_STATE + level] = result;
    // The strip shows medals and stars from the record, so it is rebuilt once they are final.
    player_info_reset(slot);
    return result;
}

GfxCommand *draw_results_icon(GfxCommand *p)
{
    if (results.iconSlot == SPRITE_NONE)
        return p;
    p = begin_sprite_dl(p);
    p = draw_sprite(p, results.iconSlot, kIconX, kIconY, 255, 1, 1.0f);
    return end_sprite_dl(p);
}

void results_reset()
{
    results = Results{};
}
