/*
 * Keeps the results of the level being run and turns them into texts, percentages, marks and
 * awards. save_level_status starts a run: it sets the level up through initlevel, then copies
 * levelStatusNew into the other three records, so the old one is the baseline format_level_stats
 * compares with. During the run check_level_awards measures the new record against the level's
 * totals and latches its flags. For the pause, add_elapsed_time formats that record with the
 * running time lent to it, then moves the baseline up.
 */
#include "src/stats_perm.h"
#include "port/sdk/libc.h"
#include "src/buildings.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_status.h"

#include "src/beacons.h"
#include "src/collectables.h"
#include "port/host/overlay.h"
#include "port/host/replay.h"
#include "port/sdk/os.h"
#include "src/debug_print.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "src/bonus_items.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/placeholder_data.h"

#include <cstdio>
#include <cstring>

LevelStatus levelStatusNew, levelStatusOld, levelStatusRes, levelStatusRs2;
char levelStatsText[LEVEL_STATS_TEXTS][LEVEL_STATS_TEXT_BYTES];
LevelAwards levelAwards;
uint8_t playerDirty[4];

namespace {

// Player record bytes: the level bits and the best-time selector per level.
constexpr int kPlayerLevelBits = 84;
constexpr int kPlayerBestSelector = 146;

// The best-time entry of each selector value.
constexpr uint8_t kBestTimeEntry[] = {0, 1, 2, 3, 4, 5, 14, 7, 8, 9, 10, 11, 15, 13, 6, 12};
// The elements are single bytes, so sizeof gives their count, 16.
constexpr int kBestTimeEntries = sizeof kBestTimeEntry;

// The awards in test order: rt, cr, bd, all three; the last one plays a sound.
constexpr int32_t kAwardWindow[4] = {57, 58, 59, 60};
constexpr int32_t kAllAwardsSound = 198;

// The result entries: bank 1 (bd, ip, cr, rt), bank 0 (bd, ip, cr, rt, time).
constexpr int kBank1Entries[4] = {14, 15, 16, 17};
constexpr int kBank0Entries[5] = {18, 19, 20, 21, 22};
constexpr uint16_t kResultFlags = 0x480;
constexpr uint16_t kBlink = 0x4;
constexpr uint16_t kBlinkAndHold = 0x104;
// A mask over game_mode: bits 2, 3, 8 and 9.
constexpr uint64_t kHoldModes = 0x30C;

// The pause results window and its default choice.
constexpr int kPauseResultsWindow = 6;
constexpr uint16_t kPauseResultsChoice = 17;
constexpr uint16_t kEntrySelectable = 0x1;
constexpr uint16_t kEntryNoText = 0x800;

constexpr uint32_t kMaxTenths = 59999;
// The last tick count that still divides to kMaxTenths: 359999 / 6 = 59999.
constexpr uint32_t kMaxTicks = 359999;

enum { TEXT_BD, TEXT_IP, TEXT_CR, TEXT_RT, TEXT_TIME };

uint8_t *player_record()
{
    return players[playerNumber & 3];
}

int level_index()
{
    // A level number outside the table falls back to level 0, so the record and table lookups stay
    // in range.
    return levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0;
}

uint8_t level_state()
{
    return player_record()[PLAYER_LEVEL_STATE + level_index()];
}

int32_t percent(uint32_t value, uint32_t total)
{
    // The division drops the fraction, 2 of 3 giving 66, so 100 is reached only when value is at
    // least total.
    return total == 0 ? 100 : static_cast<int32_t>(value * 100 / total);
}

uint16_t mark(uint32_t now, uint32_t before)
{
    // Only a gain over the earlier result is marked; an equal one is not.
    if (now <= before)
        return 0;
    return (game_mode & kHoldModes) ? kBlinkAndHold : kBlink;
}

void set_entry(TazzoEntry &entry, uint16_t flags, const char *text)
{
    entry.flags = flags;
    entry.text = text;
}

} // namespace

uint8_t init_level_stats()
{
    uint8_t *record = player_record();
    levelStatusNew.bdn = record[kPlayerBestSelector + level_index()];
    // Kind 1 levels look up selector 1 whatever the record holds; bdn still keeps the record's own
    // selector.
    uint32_t index = levelKind == 1 ? 1 : levelStatusNew.bdn;
    // A selector from a save may be any byte: past the table there is no time.
    levelStatusNew.tc = index < kBestTimeEntries
                            ? levelTimes[playerNumber & 3][kBestTimeEntry[index]]
                            : 0xFFFF;
    uint8_t state = level_state();
    levelStatusNew.coin = state & 7;
    game::bzero(levelAwards.flag, sizeof levelAwards.flag);
    levelAwards.completed = state >= 1 && state <= 5;
    levelAwards.savePending = 0;
    // A state of 0 wraps to 255 here.
    return static_cast<uint8_t>(state - 1);
}

void format_time_tenths(char *text, uint32_t size, uint32_t tenths, int32_t flag)
{
    (void)flag;
    // Two digits of minutes: a time past 99:59.9 shows that.
    if (tenths > 59999)
        tenths = 59999;
    // 754 tenths gives 754 / 600 = 1 minute, 75 % 60 = 15 seconds and 4 tenths: "01:15.4".
    game::snprintf(text, size, "%02u:%02u.%u", tenths / 600, tenths / 10 % 60, tenths % 10);
}

int32_t format_level_stats()
{
    const LevelStatus &s = levelStatusNew;
    const LevelStatus &o = levelStatusOld;
    int32_t bd = percent(s.bd, buildingCounters.buildingTotal);
    int32_t cr = percent(s.cr, buildingCounters.bonusItemTotal);
    int32_t rt = percent(s.rt, static_cast<uint16_t>(beaconCount));
    char time[LEVEL_STATS_TEXT_BYTES - 8];
    format_time_tenths(time, sizeof time, s.tc, 0);
    game::snprintf(levelStatsText[TEXT_BD], LEVEL_STATS_TEXT_BYTES, "***%2d (%d%c)*", s.bd, bd, '%');
    game::snprintf(levelStatsText[TEXT_IP], LEVEL_STATS_TEXT_BYTES, "***$%d*", s.ip);
    game::snprintf(levelStatsText[TEXT_CR], LEVEL_STATS_TEXT_BYTES, "***%2d (%d%c)*", s.cr, cr, '%');
    game::snprintf(levelStatsText[TEXT_RT], LEVEL_STATS_TEXT_BYTES, "***%2d (%d%c)*", s.rt, rt, '%');
    game::snprintf(levelStatsText[TEXT_TIME], LEVEL_STATS_TEXT_BYTES, "***%s*", time);

    // The marks stand in the order of the first four texts and of both entry tables, so one index
    // serves all of them in the loop below.
    const uint16_t marks[4] = {mark(s.bd, o.bd), mark(s.ip, o.ip), mark(s.cr, o.cr), mark(s.rt, o.rt)};
    uint16_t replay = loop_done == MODE_REPLAY ? 0x100 : 0;
    for (int i = 0; i < 4; i++) {
        set_entry(tazzoEntryBank1[kBank1Entries[i]], kResultFlags | marks[i], levelStatsText[i]);
        set_entry(tazzoEntryBank0[kBank0Entries[i]], kResultFlags | marks[i] | replay, levelStatsText[i]);
    }
    // The time is set apart from the loop: it has an entry in bank 0 only and gets no blink mark.
    set_entry(tazzoEntryBank0[kBank0Entries[4]], kResultFlags | replay, levelStatsText[TEXT_TIME]);
    // With bd 80, cr 50 and rt 100 the result is 90 in EEPROM mode, where crates are left out, and
    // 230 / 3 = 76 otherwise.
    return eepromMode ? (bd + rt) / 2 : (bd + cr + rt) / 3;
}

uint32_t save_level_status()
{
    if (!frontEndPresent)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "frontEndPresent", "stats_perm", 0);
    // Read before reset_mode_state, so that the test below sees the mode being left.
    uint64_t leaving = game_mode;
    reset_mode_state();
    if (leaving == MODE_WORLD_MAP) {
        // Coming from the world map, this blocks until a message arrives on the queue; pakBuffer
        // is read only after that.
        OSMesg reply = 0;
        osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
    }
    uint32_t created = 0;
    uint8_t state = level_state();
    uint64_t marker = 0;
    // The first eight bytes of the buffer tell a blank save from a stored status. Copying them out
    // avoids reading the buffer through a 64-bit pointer.
    game::memcpy(&marker, pakBuffer, sizeof marker);
    // Three ways to start: a level not completed, or of another kind than 1, starts plain; a
    // completed one with a blank save gets a status made from its medal; otherwise the stored
    // status goes to initlevel.
    if (!(state >= 1 && state <= 5) || levelInfo[level_index()].kind != 1) {
        initlevel(nullptr);
    } else if (marker == LEVEL_SAVE_BLANK_MARKER) {
        initlevel(nullptr);
        debug_print("Creating status ...\n");
        uint8_t medal = state & 7;
        // Medal 5 creates the same status as medal 4; 1 to 4 are passed as they are.
        create_status(pakBuffer, medal == 5 ? 4 : medal);
        apply_status(pakBuffer);
        count_buildings(0);
        reset_bonus_items(pakBuffer);
        created = 1;
    } else {
        initlevel(pakBuffer);
    }
    // Must follow initlevel: the copies are the run's starting values, and results blink only once
    // they rise above levelStatusOld.
    levelStatusOld = levelStatusNew;
    levelStatusRes = levelStatusNew;
    levelStatusRs2 = levelStatusNew;
    return created;
}

void copy_block16(const void *source, void *destination)
{
    // bcopy takes the source first, the reverse of memcpy.
    game::bcopy(source, destination, 16);
}

void set_level_bit(int32_t n)
{
    // n counts from 1: n = 1 sets 0x01 and n = 8 sets 0x80. The mask wraps larger values, so 9
    // would be bit 0 again.
    player_record()[kPlayerLevelBits + level_index()] |= static_cast<uint8_t>(1u << ((n - 1) & 7));
    playerDirty[playerNumber & 3] |= 0x2;
}

int32_t test_level_bit(int32_t n)
{
    return (player_record()[kPlayerLevelBits + level_index()] >> ((n - 1) & 7)) & 1;
}

void complete_level_status()
{
    if (!(game_mode & (MODE_PLAY | MODE_MAP_VIEW)))
        return;
    uint8_t state = level_state();
    // Nothing is saved if the player number changed since the start, as the result would go to
    // another player's record.
    if (!(state >= 1 && state <= 5) || levelKind == 1 || playerNumber != playerNumberAtStart)
        return;
    record_collectables_found();
    pauseRequest = 1;
    fade_out_to(MODE_WORLD_MAP, 1.25f);
    saveIt[playerNumber & 3] = static_cast<uint8_t>(levelno + 1);
    levelAwards.savePending = 1;
}

void mark_level_statistics_complete()
{
    // bd is not written here as rt and cr are: it follows from the next count_buildings, which
    // check_level_awards runs while the bd award is still open.
    buildingCounters.countEveryBuilding = 1;
    levelStatusNew.rt = static_cast<uint16_t>(beaconCount);
    levelStatusNew.cr = buildingCounters.bonusItemTotal;
    set_level_bit(2);
    set_level_bit(1);
}

void raise_level_event71()
{
    demand_level_hint(71);
}

// Latches each award the first time its result equals the level's total. When several are reached
// in one frame, the last one tested supplies the window, so the all-three award wins over the
// single ones.
void check_level_awards()
{
    int32_t award = 0;
    auto test = [&award](int i, bool reached) {
        // Copied before the flag can change, so a flag that is set while its previous value is 0
        // was won in this very check.
        levelAwards.previous[i] = levelAwards.flag[i];
        if (levelAwards.flag[i] || !reached)
            return;
        levelAwards.flag[i] = 1;
        award = kAwardWindow[i];
    };
    test(0, levelStatusNew.rt == static_cast<uint16_t>(beaconCount));
    test(1, levelStatusNew.cr == buildingCounters.bonusItemTotal);
    // bd must be fresh for the test below; once its award is won the recount is skipped.
    if (!levelAwards.flag[2])
        count_buildings(0);
    test(2, levelStatusNew.bd == buildingCounters.buildingTotal);
    // Tested last because it reads the three flags as this frame's tests have just left them.
    test(3, levelAwards.flag[0] && levelAwards.flag[1] && levelAwards.flag[2]);
    // On frame 0 the flags latch silently, so a total that is met from the start, such as zero
    // beacons, is not announced later either.
    if (levelFrameCount == 0 || award == 0)
        return;
    // Bit 15 marks a demand already standing, which makes the 16-bit value negative. The award's
    // window is then dropped, not queued, since its flag is already set; the all-three sound still
    // plays.
    if (static_cast<int16_t>(get_tazzo_demand()) >= 0)
        set_tazzo_demand(0x8000u | static_cast<uint32_t>(award));
    if (award == kAwardWindow[3])
        play_sound(effectsBank, kAllAwardsSound, nullptr);
}

void add_elapsed_time(uint32_t start)
{
    // The unsigned difference stays right when the counter wraps once between the two readings.
    uint32_t elapsed = replay_read_counter(1, "func_80285EF4") - start;
    count_buildings(0);
    LevelStatus shown = levelStatusNew;
    shown.tc += ticks_to_time(elapsed);
    LevelStatus kept = levelStatusNew;
    // format_level_stats reads levelStatusNew, so the copy with the running time is swapped in for
    // that call and taken out again. Without the swap back, each pause would add its elapsed time
    // to the run for good.
    levelStatusNew = shown;
    format_level_stats();
    levelStatusNew = kept;
    levelStatusOld.ip = levelStatusNew.ip;
    levelStatusOld.tc = levelStatusNew.tc;
    // Eight bytes from bd on cover bd, cr, coin, bdn, rt and the spare bytes; with ip and tc the
    // whole record is copied. This comes after the formatting, so the gains just shown were marked
    // and later ones are measured from here.
    game::memcpy(&levelStatusOld.bd, &levelStatusNew.bd, 8);
    // The action replay's two choices are hidden and the pause's own one
    // offered; the window waits for it.
    for (int i = 0; i < 3; i++) {
        TazzoEntry &entry = tazzoEntryBank0[actionReplayEntries[i]];
        entry.flags = static_cast<uint16_t>(i < 2 ? (entry.flags & ~kEntrySelectable) | kEntryNoText
                                                  : (entry.flags & ~kEntryNoText) | kEntrySelectable);
    }
    TazzoWindow &window = tazzoWindows[kPauseResultsWindow];
    window.currentEntry = kPauseResultsChoice;
    window.flags |= 0x80;
    window.autoClose = 0;
    set_tazzo_demand(0x8006);
    pauseRequest = 1;
}

uint32_t ticks_to_time(uint32_t ticks)
{
    // 600 ticks give 100 tenths, ten seconds at 60 ticks a second.
    return ticks <= kMaxTicks ? ticks / 6 : kMaxTenths;
}

uint32_t time_to_ticks(uint32_t tenths)
{
    // Only the low 16 bits count, and the fraction lost in ticks_to_time does not come back: 605
    // ticks give 100 tenths, then 600 ticks.
    return (tenths & 0xFFFF) * 6;
}

void stats_perm_reset()
{
    levelStatusNew = levelStatusOld = levelStatusRes = levelStatusRs2 = LevelStatus{};
    game::bzero(levelStatsText, sizeof levelStatsText);
    levelAwards = LevelAwards{};
    game::bzero(playerDirty, sizeof playerDirty);
}
