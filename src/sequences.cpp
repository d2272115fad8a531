/*
 * Fills sequenceState from a table row, starts the demo, pop-up or credits that belong to a level,
 * and closes a sequence by recording progress and handing the next mode and level to loop_done and
 * levelno. prepare_sequence has to run before take_chosen_level and finish_sequence, which read
 * what it stored; start_end_sequence goes by levelno instead. The credits share one record:
 * reset_credits places the lines below the screen before draw_credits scrolls them, and
 * load_credits_image must set the image pointer before draw_credits_image puts it in the display
 * list.
 */
#include "src/sequences.h"

#include "port/host/pool.h"
#include "port/host/widen.h"
#include "src/audio.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/hud_panel.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/placeholder_data.h"
#include "src/recording.h"

#include <cstring>

SequenceState sequenceState;
CreditsState credits;

namespace {

// Sequences 5..9 end in the results when the level was completed, else in
// the level's opening.
constexpr uint64_t kByCompletion = 0;

// One row gives both endings the same level and mode, so endings 0 and 1 of a sequence prepared
// here differ just in the sound that finish_sequence plays.
struct SequenceRow {
    int32_t number;
    uint8_t level, levelAfter;
    uint64_t modeAfter;
    uint8_t active;
};
constexpr SequenceRow kSequences[] = {
    {0, 49, 50, MODE_WORLD_MAP, 0}, {1, 38, 40, MODE_WORLD_MAP, 1}, {3, 38, 43, MODE_WORLD_MAP, 1},
    {4, 47, 0, MODE_WORLD_MAP, 1},  {5, 55, 55, kByCompletion, 1},  {6, 28, 28, kByCompletion, 1},
    {7, 53, 53, kByCompletion, 1},  {8, 7, 7, kByCompletion, 1},    {9, 19, 19, kByCompletion, 1},
};

// The end sequence of a level: its demo (-1 none), pop-up and selection.
struct EndRow {
    int32_t level;
    int32_t demo;
    uint32_t popup;
    int32_t selection;
};
constexpr EndRow kEndSequences[] = {
    {7, 12, 0x8044, 3}, {19, 13, 0x8045, 9}, {28, 10, 0x8042, 1}, {53, 11, 0x8043, 2}, {55, 9, 0x8041, 5},
};
constexpr int32_t kRecordedLevel = 38;
constexpr int32_t kCreditsDemoLevel = 47;
constexpr int32_t kCreditsLevel = 49;

// Finish bits of the story levels in the player's byte 238.
constexpr int kPlayerStoryBits = 238;
// A level paired with a byte. In kFinishBits the byte is a bit mask; in kChosenSequences it is a
// sequence number for prepare_sequence.
struct FinishRow {
    int32_t level;
    uint8_t bit;
};
constexpr FinishRow kFinishBits[] = {{7, 8}, {19, 16}, {28, 2}, {53, 4}, {55, 1}};

// The world map's story levels and their sequences.
constexpr FinishRow kChosenSequences[] = {{7, 8}, {19, 9}, {28, 6}, {38, 1}, {53, 7}, {55, 5}};

constexpr int32_t kLeaveSound = 30;

// The credits image and its fade.
constexpr uint32_t kCreditsRom = 0x48FA70;
constexpr uint32_t kCreditsRomBytes = 0x420;
constexpr int32_t kFadeStep = 64;
// The last fade value that still takes a step: 190 + 64 = 254 stays within the alpha byte.
constexpr int32_t kFadeLast = 190;

// The credit lines: the centre x by flag (0: drawn from x 0), the extra y by flag.
constexpr int32_t kCreditsTop = -49;
constexpr int32_t kCreditsBottom = 239;
// Minus the bottom limit, so the first line starts at y = 0 - (-239) = 239, the lowest position
// still drawn.
constexpr int32_t kScrollStart = -239;
constexpr uint32_t kCreditsPopupFrame = 100;
constexpr uint32_t kCreditsScrollFrame = 396;
constexpr int32_t kLostPopupCount = 125;

// States 1 to 5 count as completed; 0 and anything above 5 do not. finish_sequence writes 5, which
// therefore passes this test.
int player_completed(int32_t level)
{
    uint8_t state = players[playerNumber & 3][PLAYER_LEVEL_STATE + level];
    return state >= 1 && state <= 5;
}

// The flags are tested in order, so 0x1 wins over 0x4, and 0x4 over 0x8, when several are set.
int32_t credit_x(int32_t flags)
{
    if (flags & 0x1)
        return 160;
    if (flags & 0x4)
        return 106;
    if (flags & 0x8)
        return 213;
    return 0;
}

// The spacings add up: flags 0x30 give 38 + 22 = 60, and a line with none of the three bits leaves
// the next one at the same y, which lets several columns share a row.
int32_t credit_advance(int32_t flags)
{
    return ((flags & 0x20) ? 38 : 0) + ((flags & 0x10) ? 22 : 0) + ((flags & 0x40) ? 17 : 0);
}

} // namespace

// The mode is settled here, not at the end: a row with kByCompletion looks at the player's level
// state now, so a later change of that state does not alter the ending. An unknown number leaves
// the previous sequence in place.
void prepare_sequence(int32_t number)
{
    debug_print("prepare sequence %d\n", number);
    for (const SequenceRow &row : kSequences) {
        if (row.number != number)
            continue;
        uint64_t mode = row.modeAfter;
        if (mode == kByCompletion)
            mode = player_completed(row.level) ? MODE_RESULTS : MODE_LEVEL_START;
        sequenceState.number = static_cast<uint8_t>(number);
        sequenceState.level = row.level;
        sequenceState.levelAfter[0] = sequenceState.levelAfter[1] = row.levelAfter;
        sequenceState.modeAfter[0] = sequenceState.modeAfter[1] = mode;
        sequenceState.active = row.active;
        return;
    }
    debug_print("unknown sequence number %d\n", number);
}

void take_chosen_level()
{
    levelno = sequenceState.level;
}

// The three special levels are handled first, then the table. Levels found in neither start
// nothing.
void start_end_sequence()
{
    if (levelno == kRecordedLevel) {
        start_recorded_playback();
        return;
    }
    if (levelno == kCreditsLevel) {
        reset_credits();
        return;
    }
    if (levelno == kCreditsDemoLevel) {
        set_demo_counter(0);
        load_demo_sequence(0, &levelno);
        return;
    }
    for (const EndRow &row : kEndSequences) {
        if (row.level != levelno)
            continue;
        set_demo_counter(row.demo);
        // levelno is passed by address and may change in this call, so the row has to be matched
        // before it and the remaining values come from the row.
        load_demo_sequence(row.demo, &levelno);
        sequenceState.selection = row.selection;
        set_tazzo_demand(row.popup);
        load_hud_panel();
        return;
    }
}

void finish_sequence(int32_t alternative)
{
    // Comes before the leave sound: stopping works on the sounds listed at that moment, so one
    // started afterwards is not caught.
    stop_all_sounds();
    int32_t level = sequenceState.level;
    int finished = 0;
    for (const FinishRow &row : kFinishBits) {
        if (row.level == level) {
            // The bit is added to the others, so earlier finishes are kept: a byte of 1 (level 55)
            // becomes 9 after level 7 with bit 8.
            players[playerNumber & 3][kPlayerStoryBits] |= row.bit;
            finished = 1;
        }
    }
    if (!finished && (level == kRecordedLevel || level == kCreditsDemoLevel || level == kCreditsLevel))
        players[playerNumber & 3][PLAYER_LEVEL_STATE + level] = 5;
    int which = alternative ? 1 : 0;
    if (alternative)
        play_sound(effectsBank, kLeaveSound, nullptr);
    loop_done = sequenceState.modeAfter[which];
    levelno = sequenceState.levelAfter[which];
    debug_print("finishing sequence and going to level %d\n", levelno);
}

// Has a side effect: for a level in kChosenSequences it replaces the prepared sequence. Level 7,
// for instance, prepares sequence 8 and returns the cut scene mode; other levels get their mode
// from level_entry_mode.
uint64_t get_loop_done(int32_t level)
{
    debug_print("get loop done for world %d\n", level);
    for (const FinishRow &row : kChosenSequences) {
        if (row.level == level) {
            prepare_sequence(row.bit);
            return MODE_CUT_SCENE;
        }
    }
    return level_entry_mode(level);
}

void load_credits_image()
{
    uint8_t *top = pool_top();
    uint32_t size = kCreditsRomBytes;
    widen_load(kCreditsRom, top, &size, 12, 0, LOAD_GZIP);
    credits.image = top;
    credits.imageSize = size;
    // Rounds the size up to 16 so the next user of the pool starts aligned relative to the image:
    // 1001 bytes move the top by 1008.
    pool_set_top(top + ((size + 15) & ~15u));
    credits.fade = 0;
}

GfxCommand *draw_credits_image(GfxCommand *list)
{
    for (int i = 0; i < CREDITS_IMAGE_COMMANDS; i++) {
        // Works on a copy, so the shared command table keeps its own alpha and address words.
        GfxCommand c = creditsImageCommands[i];
        if (i == CREDITS_IMAGE_ALPHA)
            c.w1 = (c.w1 & ~0xFFull) | static_cast<uint64_t>(credits.fade & 0xFF);
        if (i == CREDITS_IMAGE_ADDRESS)
            c.w1 = reinterpret_cast<uintptr_t>(credits.image);
        *list++ = c;
    }
    // Stepped after the commands are written, so from 0 the successive calls draw with alpha 0,
    // 64, 128, 192 and then 255 from there on.
    credits.fade = credits.fade <= kFadeLast ? credits.fade + kFadeStep : 255;
    if (credits.fade > 255)
        credits.fade = 255;
    return list;
}

GfxCommand *draw_credits(GfxCommand *list)
{
    int32_t sum = 0;
    for (const CreditLine &line : creditLines) {
        // The sum grows for lines outside the screen too; skipping it for them would shift the
        // lines that follow.
        int32_t y = sum - credits.scroll;
        if (y >= kCreditsTop && y <= kCreditsBottom) {
            const uint8_t(*colours)[4] = creditPalette[line.palette < CREDIT_PALETTE_COUNT ? line.palette : 0];
            // A centred line is placed by its centre; the others start at x 0.
            draw_text_gradient(list, line.text, 0, 1, credit_x(line.flags), 0, y, line.size, line.size, 1,
                               colours[0], colours[1]);
        }
        sum += credit_advance(line.flags);
    }
    // Tested for equality so the pop-up is asked for at one frame count, while the scroll below
    // moves one unit a call from frame 396 onwards.
    if (modeFrameCount == kCreditsPopupFrame)
        set_tazzo_demand(0x8036);
    if (modeFrameCount >= kCreditsScrollFrame)
        credits.scroll++;
    // Counts calls once the level is lost. Call 125 raises the pop-up and tune; later calls wait
    // until tazzo_state is 1, and the fading test keeps a running fade from being started again.
    if (levelLost) {
        credits.counter++;
        if (credits.counter == kLostPopupCount) {
            set_tazzo_demand(0x8037);
            push_tune(37);
        } else if (credits.counter > kLostPopupCount && tazzo_state() == 1 && !areWeFading()) {
            fade_out_to(0x200000000000ull, 0.75f);
        }
    }
    return list;
}

void reset_credits()
{
    credits.scroll = kScrollStart;
    credits.counter = 0;
}

void sequences_reset()
{
    sequenceState = SequenceState{};
    // Zero would read as a real selection, so none has to be set explicitly.
    sequenceState.selection = -1;
    credits = CreditsState{};
}
