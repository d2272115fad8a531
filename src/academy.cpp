/*
 * Moves a player through the game states, held as one byte in the player's save record.
 * switch_game_state asks state_holds whether the current state's goal is still open and, if not,
 * runs leave_state and advances the byte. The other entry points read that byte to pick a
 * backdrop, tune, sequence or next mode, and request a mode by writing loop_done. Everything works
 * on the record that playerNumber selects, so that must be set first.
 */
#include "src/academy.h"
#include "port/sdk/libc.h"
#include "src/frontend/pfs_handler.h"

#include "port/host/overlay.h"
#include "src/audio.h"
#include "src/boot.h"
#include "src/debug_print.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/placeholder_data.h"
#include "src/sequences.h"
#include "src/tazzo.h"

#include <cstdio>
#include <cstring>

namespace {

// By game state 0..13.
constexpr uint8_t kBackdrop[] = {0, 0, 5, 5, 5, 4, 6, 4, 0, 5, 5, 9, 6, 0};
constexpr uint8_t kTune[] = {0, 0, 40, 40, 37, 40, 27, 39, 0, 37, 37, 26, 26, 0};
// The entries are single bytes, so sizeof is also the number of states.
constexpr int kStates = sizeof kBackdrop;
static_assert(sizeof kTune == kStates, "one tune per state");

// The levels that hold the six token kinds, in bit order.
constexpr uint8_t kTokenLevel[] = {10, 17, 33, 14, 13, 4};
constexpr int kTokens = sizeof kTokenLevel;
// Six kinds give (1 << 6) - 1 = 0x3F, one bit for each token.
constexpr uint8_t kAllTokens = (1u << kTokens) - 1;

// The level whose completion ends states 5, 6 and 7.
constexpr int32_t kStateLevel[3] = {49, 50, 40};

// The star counts of states 8, 9, 11 and 12, and the stars state 12 grants.
constexpr uint16_t kStars8 = 222;
constexpr uint16_t kStars9 = 233;
constexpr uint16_t kStars11 = 297;
constexpr uint16_t kStars12 = 353;
constexpr uint16_t kStarsFinal = 360;
constexpr uint8_t kRankFinal = 30;

constexpr uint64_t kSpecialMode = 0x800000000000ull;
constexpr uint64_t kStateTenMode = 0x4000000000000ull;

// The "IN %s." text of state 4's screen.
char tokenLevelText[48];

uint8_t *record()
{
    return players[playerNumber & 3];
}

uint16_t stars()
{
    uint16_t value;
    // The count sits inside a byte record, so it is copied out rather than read through a cast
    // pointer, which could break alignment and aliasing rules.
    game::memcpy(&value, record() + PLAYER_UNITS, sizeof value);
    return value;
}

int state_level_done(int32_t level)
{
    uint8_t state = record()[PLAYER_LEVEL_STATE + level];
    // Values 1 to 5 count as completed; 0 and anything above 5 do not.
    return state >= 1 && state <= 5;
}

// Some kind-1 level of this state is not completed yet.
int kind1_level_open(int32_t state)
{
    for (int level = 0; level < LEVEL_COUNT; level++)
        if (levelInfo[level].kind == 1 && levelInfo[level].stage == state && !state_level_done(level))
            return 1;
    // Also reached when the state has no kind-1 level at all, so such a state does not hold.
    return 0;
}

// Returns nonzero while the state's goal is still open. The star limits differ at the edge: state
// 8 ends on reaching 222, but state 9 still holds at 233 and needs 234. States 11 and 12 differ in
// the same way, ending at 297 and at 354.
int state_holds(int32_t s)
{
    int c = bootFlags.C;
    switch (s) {
    case 0:
        return game_mode == MODE_CUT_SCENE;
    case 1:
    case 2:
    case 3:
        return kind1_level_open(s);
    case 4:
        // The mask keeps stray high bits in the token byte from affecting the comparison.
        return (record()[PLAYER_TOKENS] & kAllTokens) != kAllTokens;
    case 5:
    case 6:
    case 7:
        return !state_level_done(kStateLevel[s - 5]);
    case 8:
        return stars() < kStars8;
    case 9:
        return stars() <= kStars9 && !c;
    case 10:
        return 0;
    case 11:
        return stars() < kStars11 || c;
    case 12:
        return stars() <= kStars12 && !c;
    case 13:
        return 1;
    default:
        return 1;
    }
}

// What a state does when it gives way, before the state moves.
void leave_state(int32_t s)
{
    switch (s) {
    case 9:
        ramp_music_volume(0.0f);
        overlay_load_front_end();
        tally_stars();
        break;
    case 11:
        ramp_music_volume(0.0f);
        overlay_load_front_end();
        regrade_medals();
        break;
    case 12: {
        // Sets the count outright to 360 instead of adding to it, whatever the player had.
        uint16_t value = kStarsFinal;
        game::memcpy(record() + PLAYER_UNITS, &value, sizeof value);
        record()[PLAYER_STARS] = kRankFinal;
        debug_print(" ***** YOU CAN STOP NOW!! ***** \n");
        break;
    }
    default:
        break;
    }
}

} // namespace

uint8_t game_state_backdrop(int32_t state)
{
    // The state comes from a save byte and may lie past the table, in which case 0 is used.
    return state >= 0 && state < kStates ? kBackdrop[state] : 0;
}

uint8_t game_state_tune(int32_t state)
{
    return state >= 0 && state < kStates ? kTune[state] : 0;
}

int32_t switch_game_state()
{
    // A reference into the record, so each assignment below changes the save data directly.
    uint8_t &state = record()[PLAYER_GAME_STATE];
    uint8_t entry = state;
    // One call can pass several states. From state 1, with the kind-1 levels of 1 to 3 done and a
    // token missing, it moves to 2, 3 and then 4, where it stops.
    for (;;) {
        uint8_t s = state;
        // A saved state past the last may come from any save: it holds.
        if (s > GAME_STATE_LAST) {
            debug_print("Undefined gameState case !!!!\n");
            break;
        }
        int holds = state_holds(s);
        if (!holds)
            leave_state(s);
        // On this path the state moves by at most one a call, whether or not it holds, and only if
        // saveIt is set for the player.
        if (bootFlags.C && s != GAME_STATE_LAST) {
            if (saveIt[playerNumber & 3])
                state = static_cast<uint8_t>(s + 1);
            break;
        }
        if (holds)
            break;
        state = static_cast<uint8_t>(s + 1);
        debug_print("going to game state %d\n", state);
        // State 10 never holds, so without this stop the loop would run straight through it and
        // dispatch_level_kind would not see it.
        if (s == 9)
            break;
    }
    debug_print("game state %d to %d\n", entry, state);
    return state != entry;
}

void enter_special_level()
{
    int32_t state = record()[PLAYER_GAME_STATE];
    // These states have no special level, so nothing is changed for them.
    if (state == 1 || state == 8 || state == GAME_STATE_LAST || state > GAME_STATE_LAST)
        return;
    loop_done = kSpecialMode;
    reset_mode_state();
    backdrop_load(game_state_backdrop(state));
    if (state == 6)
        save_dirty_players();
    if (state == 4) {
        uint8_t tokens = record()[PLAYER_TOKENS];
        int32_t lowest = -1;
        // Finds the lowest level number among the missing tokens. The table is not sorted, so all
        // entries are checked: with bits 0 and 5 missing the levels are 10 and 4, and 4 wins. With
        // none missing, lowest stays -1 and the question text is left alone.
        for (int i = 0; i < kTokens; i++)
            if (!(tokens & (1u << i)) && (lowest < 0 || kTokenLevel[i] < lowest))
                lowest = kTokenLevel[i];
        if (lowest >= 0) {
            game::snprintf(tokenLevelText, sizeof tokenLevelText, "IN %s.", levelNames[lowest]);
            set_question_text(tokenLevelText);
        }
    }
    // The demand number follows the state: state 4 gives 0x801A.
    set_tazzo_demand(0x8016u + static_cast<uint32_t>(state));
}

// Chooses the next mode from the state. States 0, 1, 8 and 13 fall to the default and leave
// loop_done as it was.
void dispatch_level_kind()
{
    int32_t state = record()[PLAYER_GAME_STATE];
    switch (state) {
    case 5:
        prepare_sequence(0);
        loop_done = MODE_CUT_SCENE;
        break;
    case 6:
        // Both checks only print; the mode change below goes ahead either way.
        if (levelno != 50 || record()[PLAYER_CURRENT_LEVEL] != 50)
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "levelno==50", "academy", 0);
        if (!frontEndPresent)
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "frontEndPresent", "academy", 0);
        loop_done = MODE_LEVEL_ENTRY;
        notCompletedFlag = 0;
        best_times_reset_unplayed(playerNumber);
        break;
    case 7:
        prepare_sequence(1);
        loop_done = MODE_CUT_SCENE;
        break;
    case 9:
        prepare_sequence(3);
        loop_done = MODE_CUT_SCENE;
        break;
    case 10:
        loop_done = kStateTenMode;
        break;
    case 2:
    case 3:
    case 4:
    case 11:
    case 12:
        loop_done = MODE_WORLD_MAP;
        break;
    default:
        break;
    }
}

void start_level_tune()
{
    // Acts only on a mode's frame 0, so calling this every frame does not restart the tune.
    if (modeFrameCount == 0)
        start_tune(game_state_tune(record()[PLAYER_GAME_STATE]), 1.0f);
}
