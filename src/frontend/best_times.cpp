// Best times. Rows are built in the pop-up system's dynamic entry buffer;
// their texts live in the pool until the next mode change.
#include "src/frontend/best_times.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"

#include <cstdio>
#include <cstring>

// best_times_build has to fill this before the marking, the button handler or the icon drawing is
// of use, as those three only read it. A row's index is its group times 4 plus its rank from 0.
BestTimes bestTimes;

namespace {

constexpr int kWindow = 22;
constexpr uint8_t kNoOwner = 4;
constexpr uint8_t kKindTimed = 128;
constexpr uint8_t kTimedFormState = 11;
constexpr uint16_t kRowFlags = 0x1400;
constexpr uint16_t kOwnRow = 0x4;
constexpr uint16_t kCursorStop = 0x1;
constexpr int16_t kRowX = 36;
constexpr int16_t kRowStep = 17;
constexpr int16_t kGroupStep = 100;
constexpr uint16_t kRowSound = 30;
constexpr uint8_t kFirstMedalPicture = 18;
constexpr uint16_t kChangeButtons = 0x2010;
constexpr int32_t kSoundSame = 208, kSoundOther = 29;
constexpr const char *kRanks[4] = {"1ST", "2ND", "3RD", "4TH"};

// A row while sorting: its time (0 none), owner and medal picture.
struct Row {
    uint16_t time;
    uint8_t owner;
    uint8_t picture;
};
// Here kind is the vehicle's number, not the level's kind that best_times_build holds under the
// same name.
struct Group {
    Row rows[4];
    uint8_t kind;
};

// A levelno outside the table counts as level 0, so the lookups that use the result stay in range.
int32_t level()
{
    return levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0;
}

uint16_t time_of(int32_t player, int32_t vehicle)
{
    return vehicle_time(player, vehicle);
}

bool saved(int32_t player)
{
    return playerSlotState[player & 3] == 1;
}

// Rows with a time before rows without; shorter times first.
int32_t compare_rows(const Row &a, const Row &b)
{
    // Gives 1 only when a belongs behind b, otherwise 0 and never a negative: times 0 and 900 give
    // 1, 900 and 0 give 0, and two empty rows give 0.
    if (!a.time || !b.time)
        return !a.time && b.time;
    return a.time > b.time;
}

int32_t compare_row(const void *a, const void *b)
{
    return compare_rows(*static_cast<const Row *>(a), *static_cast<const Row *>(b));
}

int32_t compare_group(const void *a, const void *b)
{
    // The first row stands for the group's best time only once the group's own rows are sorted, so
    // that sort has to come first.
    return compare_rows(static_cast<const Group *>(a)->rows[0], static_cast<const Group *>(b)->rows[0]);
}

bool owns_a_row(int32_t player)
{
    for (uint32_t i = 0; i < bestTimes.rows; i++)
        if (bestTimes.owners[i] == player)
            return true;
    return false;
}

} // namespace

void best_times_build()
{
    BestTimes &bt = bestTimes;
    const int32_t l = level();
    const uint8_t kind = level_info_kind(l);
    TazzoEntry *entries = tazzo_dynamic_entries();
    // One entry more than the rows can fill is cleared, because a timed level appends an extra
    // entry behind them.
    game::bzero(entries, sizeof(TazzoEntry) * (BEST_TIMES_ROWS + 1));
    bt.texts = reinterpret_cast<char(*)[BEST_TIMES_TEXT_BYTES]>(pool_top());
    pool_set_top(pool_top() + sizeof(char[BEST_TIMES_ROWS][BEST_TIMES_TEXT_BYTES]));
    memset(bt.owners, kNoOwner, sizeof bt.owners);
    game::bzero(bt.groups, sizeof bt.groups);

    for (int32_t p = 0; p < 4; p++) {
        uint8_t state = players[p][PLAYER_LEVEL_STATE + l];
        // Runs for all four players before any group is formed, since the loops below look the
        // times up. A slot that is not saved, has saveIt set or has a state outside 1 to 5 is
        // reset instead of read.
        if (saved(p) && saveIt[p] == 0 && state >= 1 && state <= 5)
            pak_send_and_wait(pak_word(PAK_READ_TIMES, p, l));
        else
            best_times_reset_unplayed(p);
    }

    Group groups[BEST_TIMES_GROUPS];
    int32_t count = 0;
    const uint8_t *start = players[playerNumberAtStart & 3];
    uint32_t mask;
    // The mask lies inside a byte array, so it is copied out rather than read through a cast
    // pointer.
    game::memcpy(&mask, start + PLAYER_VEHICLE_MASK, sizeof mask);
    for (int32_t v = 0; v < BEST_TIMES_GROUPS; v++) {
        bool offered = kind == kKindTimed ? v == 0 : ((mask >> v) & 1) != 0;
        // The starting player's time decides whether a group exists: a vehicle only the other
        // players have times for is left out.
        if (!offered || time_of(playerNumberAtStart, v) == 0)
            continue;
        Group &g = groups[count++];
        g.kind = static_cast<uint8_t>(v);
        for (int32_t q = 0; q < 4; q++) {
            uint8_t state = players[q][PLAYER_GAME_STATE];
            uint16_t time = time_of(q, v);
            // A player without a usable time still takes a row, with owner 4. Each group thus
            // keeps exactly four rows, which the i / 4 and i % 4 arithmetic depends on.
            if (!saved(q) || time == 0 || (kind == kKindTimed && state < kTimedFormState)) {
                g.rows[q] = {0, kNoOwner, 0};
                continue;
            }
            // Medal 3 gives picture 21, and 5 would wrap round to 18.
            g.rows[q] = {time, static_cast<uint8_t>(q),
                         static_cast<uint8_t>(medal_for_time(l, time, state) % 5 + kFirstMedalPicture)};
        }
        shell_sort(g.rows, 4, sizeof(Row), compare_row);
    }
    shell_sort(groups, count, sizeof(Group), compare_group);

    bt.rows = static_cast<uint32_t>(count) * 4;
    for (uint32_t i = 0; i < bt.rows; i++) {
        const Row &row = groups[i / 4].rows[i % 4];
        TazzoEntry &e = entries[i];
        e.flags = static_cast<uint16_t>(kRowFlags | (i % 4 == 2 ? kCursorStop : 0));
        e.x = kRowX;
        // Row 6 is the third of group 1, so its y is 17 * 2 + 100 = 134.
        e.y = static_cast<int16_t>(kRowStep * (i % 4) + kGroupStep * (i / 4));
        e.width = 16;
        e.height = 17;
        e.sound = kRowSound;
        e.icon = row.picture;
        bt.owners[i] = row.owner;
        if (i % 4 == 0)
            bt.groups[i / 4] = groups[i / 4].kind;
        if (!row.time)
            continue;
        // Four bytes shorter than the row's text, leaving room for the three-letter rank and its
        // space.
        char time[12], body[BEST_TIMES_TEXT_BYTES - 4];
        format_time_tenths(time, sizeof time, row.time, 0);
        game::snprintf(body, sizeof body, "%-7.7s %s", reinterpret_cast<const char *>(players[row.owner] + PLAYER_NAME),
                 time);
        game::snprintf(bt.texts[i], BEST_TIMES_TEXT_BYTES, "%s %s", kRanks[i % 4], body);
        e.text = bt.texts[i];
        if (port_log_level >= 1)
            port_log("frontend: best times: group %u row %u \"%s\"\n", i / 4, i % 4, bt.texts[i]);
    }
    // The extra entry is counted in the window but not in bt.rows, so marking and ownership pass
    // over it.
    uint32_t shown = bt.rows;
    if (kind == kKindTimed) {
        TazzoEntry &extra = entries[shown++];
        extra.x = -32;
        extra.y = 40;
        extra.icon = 13;
        extra.colour = extra.cursorColour = 7;
    }
    TazzoWindow &w = tazzoWindows[kWindow];
    w.firstEntry = 0;
    w.entryCount = static_cast<uint16_t>(shown);
    // Entry 2 is the first group's third row, the first to carry kCursorStop.
    w.currentEntry = 2;
    best_times_mark_rows();
    bt.icons = kind == kKindTimed || bt.rows == 0 ? SPRITE_NONE : load_vehicle_icon_sprites();
}

void best_times_mark_rows()
{
    TazzoEntry *entries = tazzo_dynamic_entries();
    for (uint32_t i = 0; i < bestTimes.rows; i++) {
        TazzoEntry &e = entries[i];
        uint8_t owner = bestTimes.owners[i];
        // The bit is cleared as well as set, so this can run again whenever playerNumber changes.
        e.flags = static_cast<uint16_t>(owner == playerNumber ? e.flags | kOwnRow : e.flags & ~kOwnRow);
        // The starting player's pair wins when both players are the same one. Empty rows, with
        // owner 4, get pair 7.
        uint8_t pair = owner == playerNumberAtStart ? 6 : owner == playerNumber ? 2 : 7;
        e.colour = e.cursorColour = pair;
    }
}

void best_times_refresh()
{
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    if (!(pressed & kChangeButtons))
        return;
    // From player 2 the search tries 3, 0, 1 and then 2 itself. If 2 is the only owner it finds
    // itself and just the kSoundSame sound plays; if nobody owns a row, the next slot is taken.
    int32_t taken = (playerNumber + 1) & 3;
    for (int32_t step = 1; step <= 4; step++) {
        int32_t p = (playerNumber + step) & 3;
        if (saved(p) && owns_a_row(p)) {
            taken = p;
            break;
        }
    }
    if (taken == playerNumber) {
        play_sound(effectsBank, kSoundSame, nullptr);
        return;
    }
    play_sound(effectsBank, kSoundOther, nullptr);
    playerNumber = static_cast<uint8_t>(taken);
    player_info_text(taken, 1);
    best_times_mark_rows();
}

GfxCommand *draw_best_times(GfxCommand *p)
{
    if (level_info_kind(level()) == kKindTimed || bestTimes.icons == SPRITE_NONE || bestTimes.rows == 0)
        return p;
    uint32_t group = tazzoWindows[kWindow].currentEntry / 4;
    // Also stops the extra entry or an empty list from indexing a group that was not built.
    if (group >= bestTimes.rows / 4)
        return p;
    uint8_t kind = bestTimes.groups[group];
    if (kind >= MODEL_ICON_ROW_COUNT)
        return p;
    p = begin_sprite_dl(p);
    p = draw_sprite(p, static_cast<uint8_t>(bestTimes.icons + kind), 24, 100, 255, 1, 1.0f);
    return end_sprite_dl(p);
}

void best_times_reset()
{
    bestTimes = BestTimes{};
    bestTimes.icons = SPRITE_NONE;
}
