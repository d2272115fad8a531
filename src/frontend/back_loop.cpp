// The frame function of most front-end screens. Each call finishes a
// pending controller-pak wait, turns a window's choice into the next mode,
// submits last frame's list and builds this one, and once no window is open
// decides where a window-less mode goes. It never switches mode itself: it
// writes loop_done or starts a fade whose end writes it.
#include "src/frontend/frontend.h"

#include "port/host/replay.h"
#include "port/host/port_regions.h"
#include "port/host/window.h"
#include "port/sdk/libc.h"
#include "src/audio.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/frontend/front_models.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/gfx_task.h"
#include "src/outcome.h"
#include "src/sequences.h"
#include "src/academy.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/textures.h"

#include <algorithm>
#include <bit>
#include <cstdio>

// Written from the pak's reply in finish_pak_wait. Mode bits 15 and 37 read it once the search
// window has gone: 1 goes on, 0 returns to the search.
uint8_t pakReplyOk;
// Set when the player window is left through an entry past the player rows while all four slots
// have state 0. Bit 15 tests it before pakReplyOk, so the game starts without the pak instead of
// searching again.
uint8_t ignorePakChosen;
// Outlives tazzoResult, which take_choice clears, so that bit 56 can still tell yes from no after
// its window has closed.
uint16_t lastTazzoChoice;
// Entry index picked in the note list (bit 32). Bit 38 uses it to find the text for the question,
// and bit 39 to name the note to delete.
int16_t pakNoteChoice;
uint64_t confirmReturnMode;
// Slot 0 to 3, or 4 while no player is loaded. Bit 25 sets it together with playerNumberAtStart.
uint8_t loadedPlayer = 4;
// -1 hides both the collectable model and its count.
int8_t collectablesFound = -1;
char collectablesText[8];

namespace {

constexpr uint64_t kPakSearch = MODE_PAK_SEARCH;
constexpr uint64_t kNoteListSearch = MODE_BOOT_PAK_SEARCH;
// Bits 7, 27 and 31. The first two take a choice through results_choice; bit 31 is closed by
// count_promotion_delay.
constexpr uint64_t kResultsModes = 0x80 | 0x8000000 | 0x80000000;
constexpr uint64_t kStory = MODE_STORY;
constexpr uint64_t kPromotion = 0x40000000;
constexpr uint64_t kTimeBonus = 0x4000000000000ull;
constexpr uint64_t kTimeBonusEnd = 0x8000000000000ull;
constexpr uint64_t kStartWithoutPak = MODE_PAK_START;
constexpr uint64_t kAttract = MODE_ATTRACT_RESET;
constexpr uint64_t kTuneEachFrame = 0x800000000000ull;
// Modes whose window-less step runs.
constexpr uint64_t kWindowLessModes = 0x81d9836583b28000ull;

// Must be tested before choice_index, which would turn it into a large negative index.
constexpr uint16_t kCancelled = 0xFFFF;
constexpr uint16_t kYes = 12;
constexpr uint16_t kPressAOrStart = 0x9000;
constexpr int32_t kFrontSlot = 1;
constexpr int kPlayerWindow = 10;
constexpr int kNameWindow = 11;
// Modes that show the player screen.
constexpr uint64_t kPlayerScreenModes = 0x818d04001afb8080ull;
constexpr int kQuestionWindow = 12;
constexpr int kQuestionLine = 9;
constexpr int kTimeBonusWindow = 56;
// A demand word for set_tazzo_demand. The same number written to loop_done elsewhere in this file
// is a mode and has nothing to do with it.
constexpr uint32_t kCloseWindow = 0x4000;
constexpr uint32_t kOpenQuestion = 0x800c;
constexpr int32_t kPakWaitSound = 115;
constexpr int32_t kPromotionCloseSound = 28;
constexpr int32_t kStorySound = 30;
constexpr int32_t kCountHiddenFrames = 6;
constexpr int32_t kCountPeriod = 20;
constexpr int32_t kCountShadowX = 280, kCountShadowY = 140, kCountShadowWidth = 26, kCountShadowHeight = 22;
// The depth cleared (quarter pixels) where the collectable model stands.
constexpr uint32_t kCollectableDepth[4] = {55, 110 * 4, 300 * 4, 160 * 4};
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000, G_ZBUFFER = 0x1;
constexpr uint32_t G_CALL = 0x06000000, G_PIPESYNC = 0xE7000000, G_SETCYCLE = 0xBA001402;
constexpr uint32_t kCycleFill = 0x300000, kCycleOne = 0;
constexpr uint32_t G_COLORIMAGE_320 = 0xFF10013F, G_FILLCOLOR = 0xF7000000;
// The fill colour register holds two 16-bit pixels, so the value is given twice: black with the
// alpha bit set.
constexpr uint32_t kBlankFill = 0x00010001;
// The corner (319, 239) in quarter pixels. In the fill cycle the right and bottom edges are
// included, so this covers 320 x 240.
constexpr uint32_t kFillScreen = 0xF6000000u | (319u * 4) << 12 | 239u * 4;
// The clip ratios: 3 on each side (words at 0x04, 0x0C, 0x14, 0x1C).
constexpr uint32_t kClipWords[4][2] = {{0xBC000404, 3}, {0xBC000C04, 3}, {0xBC001404, 0xFFFD}, {0xBC001C04, 0xFFFD}};
// Modes that show the overlay pictures.
constexpr uint64_t kOverlayModes = 0x898c0fe313f78002ull;
constexpr int32_t kCountX = 282, kCountY = 142, kCountSize = 18;

// Sound handle of the search. While it is null, finish_pak_wait starts the sound, so it must
// return to null when the wait ends.
SoundState *pakWaitSound;

// Boot-time values of the frame loop's variables.
struct BackLoopInitial {
    uint8_t pakReplyOk;
    uint8_t ignorePakChosen;
    uint16_t lastTazzoChoice;
    int16_t pakNoteChoice;
    uint64_t confirmReturnMode;
    int8_t collectablesFound;
    char collectablesText[8];
    SoundState *pakWaitSound;
};
BackLoopInitial backLoopInitial;

bool window_waits()
{
    return tazzoState == 2;
}

// Flag 0 is the non-blocking send, so a full queue does not stall the frame; the word is then not
// queued.
void send_pak(uint32_t word)
{
    osSendMesg(&pakCommandQ, word, 0);
}

// Step 1: the search window is up: its reply decides where to go.
void finish_pak_wait()
{
    if (game_mode != kPakSearch && game_mode != kNoteListSearch)
        return;
    if (!pakWaitSound)
        play_sound(effectsBank, kPakWaitSound, &pakWaitSound);
    // The receive below blocks the game, so it waits until the window is up. Until then each frame
    // returns here with the sound left running.
    if (!window_waits())
        return;
    OSMesg reply = 0;
    osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
    // One request has one reply. Another one left in the queue would be taken as the answer to a
    // later search.
    if (pakToGameMessageQ.validCount != 0)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "MQ_IS_EMPTY(&pakToGameMessageQ)", "back_loop",
                    62);
    pakReplyOk = reply == 0;
    // Neither branch judges the reply itself: both go to a window-less mode (bit 15 or 37) that
    // reads pakReplyOk. The player list is built only after a good reply.
    if (game_mode == kPakSearch) {
        if (reply == 0)
            list_pak_players();
        loop_done = 0x8000;
    } else {
        loop_done = 0x2000000000ull;
    }
    if (pakWaitSound)
        stop_sound(pakWaitSound);
    pakWaitSound = nullptr;
    // The next mode's step in decide_without_window does nothing until the window is gone, so the
    // close has to be asked for here.
    set_tazzo_demand(kCloseWindow);
}

// The open window's entry index of a choice, counted from its last entry.
int32_t choice_index(uint16_t choice)
{
    // An index outside the table falls back to window 0, which keeps the read below in bounds.
    int window = currentTazzoWindow >= 0 && currentTazzoWindow < TAZZO_WINDOW_COUNT ? currentTazzoWindow : 0;
    const TazzoWindow &w = tazzoWindows[window];
    // Counts backwards: with firstEntry 2 and entryCount 4, choice 5 gives 0 and choice 2 gives 3.
    // Callers can thus number entries from the bottom, whatever the window's length.
    return w.firstEntry + w.entryCount - 1 - choice;
}

bool all_slots_unusable()
{
    return playerSlotState[0] == 0 && playerSlotState[1] == 0 && playerSlotState[2] == 0 &&
           playerSlotState[3] == 0;
}

// Bits 42 and 55 use this to go straight on for a player already in use, and to ask first for a
// different one.
bool is_current_player()
{
    return playerNumber == loadedPlayer || playerNumber == playerNumberAtStart;
}

// Cases count from the window's last entry, so windows with fewer rows share the same code.
// Cancelling does the same as the last entry.
void results_choice(uint16_t choice)
{
    if (choice == kCancelled) {
        loop_done = 0x4000;
        return;
    }
    uint8_t kind = level_info_kind(levelno);
    switch (choice_index(choice)) {
    case 0:
        loop_done = 0x4000;
        break;
    case 1:
        loop_done = 0x40;
        break;
    case 2:
        // The same row leads to different modes by the level's kind: 1 and 128 go to 0x2000,
        // others to 0x20000000. The ghost flag is set only for kind 2 coming from bit 27.
        if (kind == 1 || kind == 128) {
            loop_done = 0x2000;
        } else {
            loop_done = 0x20000000;
            if (game_mode == 0x8000000 && kind == 2)
                keepGhostFlag = 1;
        }
        break;
    case 3:
        loop_done = 0x40000000000ull;
        break;
    default:
        break;
    }
}

// Step 2: a window's choice, by the mode's bit.
void take_choice(uint16_t choice)
{
    // The bit index is asked for only when exactly one bit is set. A mode word with none or
    // several becomes -1 and falls to the default case.
    int bit = std::popcount(game_mode) == 1 ? mode_bit_index(game_mode) : -1;
    debug_print("tazzoSelection in back_loop is %d %d\n", choice, bit);
    switch (bit) {
    case 7:
    case 27:
        results_choice(choice);
        break;
    case 16:
        if (choice == kCancelled) {
            loop_done = 0x8000000000000000ull;
            // Slot 4 means no player, so this takes the player's text off the screen.
            player_info_text(4, 1);
        } else if (tazzoWindows[kPlayerWindow].currentEntry < 6) {
            loop_done = 0x2000000;
        } else if (all_slots_unusable()) {
            pakReplyOk = 0;
            ignorePakChosen = 1;
            loop_done = 0x8000;
        } else {
            loop_done = 0x800000;
        }
        break;
    // The answer to the question that bit 20 opened. Yes starts a new game in the slot; both
    // answers then return to the slot menu through bit 23.
    case 19:
        if (choice == kYes)
            player_new_game(playerNumber, 0, 0);
        player_info_text(4, 1);
        loop_done = 0x800000;
        break;
    case 22:
        if (choice == kCancelled) {
            player_info_text(4, 1);
            loop_done = 0x200000;
        } else {
            // Entries 2 to 5 become slots 0 to 3, so choice 3 is slot 1. Choice 6 gives 4 and a
            // choice of 1 wraps to 255; both fail the test below and take the way out through
            // 0x200000.
            playerNumber = static_cast<uint8_t>(choice - 2);
            loop_done = playerNumber < 4 ? 0x100000 : 0x200000;
        }
        break;
    // On a cancel or an empty list loop_done stays 0. The window then closes and
    // decide_without_window fades to 0x10.
    case 32:
        if (choice != kCancelled && pak_has_notes()) {
            pakNoteChoice = static_cast<int16_t>(choice);
            loop_done = 0x4000000000ull;
        }
        break;
    case 39:
        if (choice == kYes)
            send_pak(PAK_DELETE_LISTED | static_cast<uint32_t>(static_cast<uint16_t>(pakNoteChoice)) << 16);
        loop_done = 0x10000000000ull;
        break;
    // A cancel puts back the loaded player, undoing what browsing the rows did to playerNumber. A
    // different player from the current one must be confirmed first.
    case 42:
        if (choice == kCancelled) {
            playerNumber = loadedPlayer;
            loop_done = confirmReturnMode;
        } else {
            loop_done = is_current_player() ? confirmReturnMode : 0x100000000000000ull;
        }
        break;
    case 48:
        fade_out_quick_to(kStartWithoutPak);
        break;
    case 50:
        player_select_init(4);
        loop_done = kTimeBonusEnd;
        break;
    // No mode is written here; once the window has closed, the window-less step of bit 54 fades
    // out for either answer.
    case 54:
        if (choice == kYes)
            player_new_game(playerNumber, 0, 1);
        break;
    case 56:
        player_info_text(4, 1);
        break;
    case 62:
        fade_out_to(choice == kYes ? kAttract : 0x4000, 0.5f);
        break;
    default:
        debug_print("backdrop illegal tazzo selection\n");
        break;
    }
    // Keep the choice before clearing the result. The clear makes back_loop_frame act on a choice
    // once, not on each following frame.
    lastTazzoChoice = choice;
    tazzoResult = 0;
}

// Reuses one shared line of the question window. Only the pointer is stored, so text must stay
// valid while the window shows it; glyphText is cleared so that no earlier code string stays
// beside it.
void open_question(const char *text, uint16_t size)
{
    TazzoEntry &line = tazzoEntryBank1[kQuestionLine];
    line.text = text;
    line.glyphText = nullptr;
    line.width = size;
    line.height = size;
    set_tazzo_demand(kOpenQuestion);
}

// Step 19: where a window-less mode goes.
void decide_without_window()
{
    // Moves on only when the window is off, nothing is queued, pending or held for it, no fade
    // runs and no mode change is written yet. The loop_done test protects a choice taken earlier
    // in the same frame.
    if (!(game_mode & kWindowLessModes) || tazzoState != 1 || tazzo_demand_pending() || is_demand_held() ||
        areWeFading() || loop_done != 0 || tazzo_window_queued())
        return;
    // The mask test passes if one listed bit is set among several, but the switch needs exactly
    // one.
    if (std::popcount(game_mode) != 1) {
        debug_print("illegal tazzo wait game mode %d\n", static_cast<int>(game_mode));
        return;
    }
    switch (mode_bit_index(game_mode)) {
    case 15:
        if (ignorePakChosen)
            fade_out_quick_to(kStartWithoutPak);
        else
            loop_done = pakReplyOk ? 0x10000 : kPakSearch;
        break;
    case 21:
        loop_done = 0x10000;
        break;
    case 17:
        loop_done = 0x40000;
        break;
    // The mode change and the question go together: bit 19 is the mode that takes the answer.
    case 20:
        loop_done = 0x80000;
        open_question(slotMenuText[playerNumber & 3], 20);
        break;
    case 23:
        loop_done = 0x400000;
        break;
    // Order matters: the write is queued ahead of the word that asks for a reply, so the reply
    // request stands behind the save.
    case 24:
        send_pak(pak_word(PAK_WRITE_PLAYER, playerNumber, 0));
        send_pak(pak_word(PAK_SEMAPHORE_DONE, playerNumber, 0) | PAK_REPLY);
        prepare_sequence(4);
        fade_out_quick_to(0x100000000000ull);
        break;
    // This is where a picked slot becomes the current player. Slot state 1 fades to 0x4000;
    // another state goes to 0x20000, which passes on to 0x40000.
    case 25:
        loadedPlayer = playerNumberAtStart = playerNumber;
        if (playerSlotState[playerNumber & 3] == 1)
            fade_out_quick_to(0x4000);
        else
            loop_done = 0x20000;
        break;
    case 31:
        loop_done = 0x40000000;
        break;
    case 32:
    case 54:
        fade_out_to(0x10, 0.5f);
        break;
    case 37:
        loop_done = pakReplyOk ? 0x100000000ull : kNoteListSearch;
        break;
    case 40:
        loop_done = 0x100000000ull;
        break;
    case 38:
        loop_done = 0x8000000000ull;
        // Going through uint16_t keeps the remainder from being negative, so the index stays
        // inside the bank.
        open_question(tazzoEntryBank1[static_cast<uint16_t>(pakNoteChoice) % TAZZO_BANK_ENTRIES].text, 15);
        break;
    case 47:
        fade_out_to(0x2000000000000ull, 0.75f);
        ramp_music_volume(0.0f);
        break;
    case 48:
        fade_out_to(0x2, 0.5f);
        break;
    case 51:
        playerNumber = playerNumberAtStart;
        fade_out_to(0x4000, 0.6f);
        break;
    case 55:
        loop_done = is_current_player() ? confirmReturnMode : 0x100000000000000ull;
        break;
    // Reads the stored answer, since the window and tazzoResult are gone by now. Yes goes on to
    // the mode that was waiting for the confirmation.
    case 56:
        if (lastTazzoChoice == kYes)
            fade_out_quick_to(confirmReturnMode);
        else
            loop_done = 0x200000000000000ull;
        break;
    case 63:
        fade_out_quick_to(kAttract);
        break;
    default:
        break;
    }
}

// Step 16's count (formatted this frame when shown): a black shadow, then
// yellow shading to red, both at the window's alpha.
void draw_collectables_count()
{
    if (!collectablesText[0])
        return;
    // Clamped before the narrowing cast, so 300 becomes 255 and does not wrap to 44.
    const uint8_t alpha = static_cast<uint8_t>(std::clamp<int32_t>(tazzo_alpha(), 0, 255));
    const uint8_t black[4] = {0, 0, 0, alpha};
    const uint8_t yellow[4] = {255, 255, 0, alpha};
    const uint8_t red[4] = {255, 0, 0, alpha};
    draw_text_gradient(nullptr, collectablesText, 0, 1, 0, kCountShadowX, kCountShadowY, kCountShadowWidth,
                       kCountShadowHeight, 1, black, black);
    draw_text_gradient(nullptr, collectablesText, 0, 1, 0, kCountX, kCountY, kCountSize, kCountSize, 1, yellow, red);
}

// Steps 3 and 4: segments, the fixed set-up lists, clip ratios and fill
// cycle; the depth cleared where the screen's models stand; then this
// parity's frame buffer, blanked where no backdrop covers it.
GfxCommand *begin_list(GfxFrame *frame)
{
    const int32_t parity = frameParity;
    GfxCommand *cursor = frame->list;
    cursor = segment_word(cursor, 0, 0);
    cursor = segment_word(cursor, 2, gfx_host_address(frame));
    cursor = segment_word(cursor, 1, gfx_host_address(level_data_address()));
    *cursor++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup60)};
    *cursor++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup10)};
    for (const auto &word : kClipWords)
        *cursor++ = GfxCommand{word[0], word[1]};
    *cursor++ = GfxCommand{G_PIPESYNC, 0};
    *cursor++ = GfxCommand{G_SETCYCLE, kCycleFill};
    // Done before the colour image is pointed at the frame buffer below, so that the blank fill
    // lands there whatever target the depth clear used. The fill cycle must already be set.
    if (game_mode & kResultsModes)
        cursor = front_depth_clear(cursor, kCollectableDepth, parity);
    else if (game_mode == kPromotion)
        cursor = front_depth_clear(cursor, FRONT_DEPTH_WHOLE, parity);
    *cursor++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(frameBuffers[parity])};
    *cursor++ = GfxCommand{G_FILLCOLOR, kBlankFill};
    *cursor++ = GfxCommand{kFillScreen, 0};
    return cursor;
}

// Step 7: the time-bonus summary's tune on its first frame, and its
// window takes input once the player shown is the one who played.
void time_bonus_frame()
{
    if (game_mode != kTimeBonus)
        return;
    if (modeFrameCount == 0) {
        play_tune_at_volume(39, 0.0f);
        push_tune(15);
    }
    // Runs while no player is shown. Putting back a real player makes the test fail from then on,
    // so the set-up is not repeated each frame.
    if (!tazzo_window_selectable() && playerNumber == 4) {
        playerNumber = playerNumberAtStart;
        player_info_reset(playerNumber);
        tazzoWindows[kTimeBonusWindow].flags |= 0x20;
    }
}

// Step 10: the highlighted row of the player window is the player shown.
void follow_player_row()
{
    if (game_mode != 0x10000 && game_mode != 0x400000)
        return;
    // Entry 2 is slot 0, so entry 6 gives 4, which shows no player.
    int32_t row = tazzoWindows[kPlayerWindow].currentEntry - 2;
    if (row != playerNumber) {
        // Taken before playerNumber changes: it tells player_info_text whether a player was on
        // show until now.
        int32_t had_player = playerNumber != 4;
        playerNumber = static_cast<uint8_t>(row);
        player_info_text(row, had_player);
    }
}

// Step 13: the medal banner, and the collectable model while a window waits.
GfxCommand *draw_results_screen(GfxCommand *cursor, GfxFrame *frame)
{
    if (!(game_mode & kResultsModes))
        return cursor;
    cursor = draw_medal_banner(cursor, frame);
    if (collectablesFound != -1 && window_waits()) {
        cursor = draw_collectable_model(frame, cursor);
        *cursor++ = GfxCommand{G_CLEARGEOMETRY, G_ZBUFFER};
    }
    if (window_waits())
        cursor = draw_results_icon(cursor);
    return cursor;
}

// Step 14: the results before a promotion close by themselves.
void count_promotion_delay()
{
    if (game_mode != 0x80000000)
        return;
    // With a delay of 2, two frames count down and the third asks for the close, provided the
    // window is waiting by then. Bit 31 then moves on to the promotion screen.
    if (promotionDelay > 0) {
        promotionDelay--;
    } else if (window_waits()) {
        set_tazzo_demand(kCloseWindow);
        play_sound(effectsBank, kPromotionCloseSound, nullptr);
    }
}

// Step 15: the controller; A or START leaves the story screen.
void read_screen_input()
{
    read_controller();
    // New presses only: with 0x8000 held last frame and 0x9000 now, 0x1000 is left. A button held
    // from the screen before does not skip this one.
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    if (game_mode == kStory && (pressed & kPressAOrStart) && !areWeFading() && loop_done == 0 &&
        port_no_autostart()) {
        play_sound(effectsBank, kStorySound, nullptr);
        set_category_volume(0, 0);
        set_category_volume(5, 0);
        fade_out_quick_to(kStartWithoutPak);
    }
    if (game_mode == kTuneEachFrame)
        start_level_tune();
}

// Step 16: the count is shown 14 retraces in 20.
void format_collectables_count()
{
    collectablesText[0] = '\0';
    // Remainders 0 to 5 hide the count and 6 to 19 show it: counter 45 gives 5, hidden, and 46
    // gives 6, shown.
    bool shown = replay_read_counter(0, "func_801FE990") % kCountPeriod >= kCountHiddenFrames;
    // An int8_t needs at most four characters and the ending zero, so it fits in the 8 bytes.
    if ((game_mode & kResultsModes) && shown && collectablesFound != -1 && window_waits())
        game::snprintf(collectablesText, sizeof collectablesText, "%d", collectablesFound);
}

// The time-bonus summary's windows lie under the player screen; every
// other screen's over everything.
bool windows_under_player_screen()
{
    return game_mode == kTimeBonus || game_mode == kTimeBonusEnd;
}

} // namespace

// One frame in a fixed order: pak reply and window choice first, then last frame's list is
// submitted, this one is built, and the window-less step comes last. Later drawing covers earlier
// drawing, so moving a call changes what lies on top.
void back_loop_frame()
{
    finish_pak_wait();
    if (tazzoResult != 0)
        take_choice(tazzoResult);

    // Opens the span in which the drawing calls can ask for textures; finish_texture_loads closes
    // it after the list is complete.
    begin_texture_loads();
    submit_frame_list(kFrontSlot, 0);
    GfxFrame *frame = &gfxFrames[frameParity];
    reset_text_list();
    GfxCommand *cursor = begin_list(frame);
    cursor = draw_backdrop(cursor, nullptr);
    *cursor++ = GfxCommand{G_PIPESYNC, 0};
    *cursor++ = GfxCommand{G_SETCYCLE, kCycleOne};
    int32_t length = 0;
    if (windows_under_player_screen())
        cursor = draw_tazzo_windows(cursor, frame, &length);
    time_bonus_frame();
    if (game_mode & kPlayerScreenModes)
        cursor = draw_player_screen(cursor, frame);
    if (game_mode & kOverlayModes)
        cursor = draw_mode_overlay(cursor, frame, frameParity, &length);
    // Comes after the player screen is drawn, so a moved highlight reaches draw_player_screen on
    // the next call.
    follow_player_row();
    // Started here and collected in read_screen_input below; the two must stay in this order.
    start_controller_read();
    if (game_mode == kPromotion)
        cursor = draw_promotion_screen(cursor, frame);
    if (game_mode == kStory)
        cursor = draw_story_screen(cursor);
    cursor = draw_results_screen(cursor, frame);
    count_promotion_delay();
    read_screen_input();
    format_collectables_count();
    draw_collectables_count();
    if (game_mode == MODE_BEST_TIMES) {
        best_times_refresh();
        cursor = draw_best_times(cursor);
    }
    // Emits the text queued since reset_text_list. It precedes the fade so that the text darkens
    // with the screen, while the windows drawn afterwards stay above the fade.
    cursor = flush_text_3d(cursor, frame);
    cursor = draw_fade(frame, cursor);
    if (!windows_under_player_screen())
        cursor = draw_tazzo_windows(cursor, frame, &length);
    if (currentTazzoWindow == kNameWindow && tazzoState != TAZZO_OFF)
        cursor = run_name_entry(cursor, frame, &length);
    close_frame_list(frameParity, cursor);
    finish_texture_loads();
    // Last, so that it sees the demands, fades and loop_done values this frame has written.
    decide_without_window();
}

// loadedPlayer is not among them: the records it names stay in memory
// while a level is played.
const FrontEndVariable backLoopVariables[] = {
    {&pakReplyOk, sizeof pakReplyOk, 0, 0, &backLoopInitial.pakReplyOk},
    {&ignorePakChosen, sizeof ignorePakChosen, 0, 0, &backLoopInitial.ignorePakChosen},
    {&lastTazzoChoice, sizeof lastTazzoChoice, 0, 0, &backLoopInitial.lastTazzoChoice},
    {&pakNoteChoice, sizeof pakNoteChoice, 0, 0, &backLoopInitial.pakNoteChoice},
    {&confirmReturnMode, sizeof confirmReturnMode, 0, 0, &backLoopInitial.confirmReturnMode},
    {&collectablesFound, sizeof collectablesFound, 0, 0, &backLoopInitial.collectablesFound},
    {collectablesText, sizeof collectablesText, 0, 0, backLoopInitial.collectablesText},
    {&pakWaitSound, sizeof pakWaitSound, 0, 0, &backLoopInitial.pakWaitSound},
    {nullptr, 0, 0, 0, nullptr},
};

// Also resets loadedPlayer, which backLoopVariables leaves out on purpose. The sound handle is
// only forgotten here, not stopped.
void back_loop_reset()
{
    pakReplyOk = 0;
    ignorePakChosen = 0;
    lastTazzoChoice = 0;
    pakNoteChoice = 0;
    confirmReturnMode = 0;
    loadedPlayer = 4;
    collectablesFound = -1;
    collectablesText[0] = '\0';
    pakWaitSound = nullptr;
}
