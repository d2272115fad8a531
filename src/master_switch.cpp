/*
 * Runs the game's main loop as a machine of modes, each a bit of a 64-bit word. init_game picks
 * the first mode; master_switch then repeats three steps: enter the mode in loop_done, draw frames
 * until loop_done is set again, and finish the mode off. An entry action runs while game_mode
 * still holds the mode being left and loop_done the one being entered, and several choose by both.
 * Where it calls reset_mode_state, the pool and the win, loss and pause flags start afresh, so old
 * values are read before that call and new ones set after it.
 */
#include "src/level_effects.h"
#include "port/sdk/libc.h"
#include "src/master_switch.h"
#include "src/blur.h"
#include "src/bonus_items.h"
#include "src/object254.h"

#include "port/host/overlay.h"
#include "port/host/pool.h"
#include "port/host/replay.h"
#include "port/host/thread.h"
#include "port/host/widen.h"
#include "src/audio.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/fades.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/effects.h"
#include "src/object_collision.h"
#include "src/particles.h"
#include "src/font.h"
#include "src/digger.h"
#include "src/draw_passes.h"
#include "src/frontend/frontend.h"
#include "src/game_modes.h"
#include "src/outcome.h"
#include "src/recording.h"
#include "src/sequences.h"
#include "src/stats_perm.h"
#include "src/ghostdigger.h"
#include "src/academy.h"
#include "src/hints.h"
#include "src/sprites.h"
#include "src/collectables.h"
#include "src/hud_panel.h"
#include "src/tokens.h"
#include "src/target_markers.h"
#include "src/tazzo.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/gfx_task.h"
#include "src/frontend/front_models.h"
#include "src/frontend/level_table.h"
#include "src/level_features.h"
#include "src/projectiles.h"
#include "src/objectives.h"
#include "src/level_frame.h"
#include "src/level_status.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/models.h"
#include "src/placeholder_data.h"
#include "src/tracks.h"
#include "src/utils2.h"
#include "src/textures.h"
#include "src/texture_lists.h"
#include "src/water.h"

#include <bit>
#include <cstring>
#include <iterator>

// The running mode. It is normally a single bit; a word with several bits is accepted too, but
// then master_switch_transition runs no entry action for it.
uint64_t game_mode;
// Zero while the current mode goes on. Setting it to a mode ends the frame loop in master_switch
// after the frame in progress, and the word is then the mode entered next.
uint64_t loop_done;
uint64_t previousGameMode;

uint32_t modeFrameCount;
uint32_t levelFrameCount;
uint32_t unpausedFrameCount;

uint8_t playerNumber;
uint8_t playerNumberAtStart;
uint8_t chosenDiggerKind = 1;
// One byte for each player slot, holding levelno + 1 so that 0 can mean no level: level 0 is
// stored as 1. enter_level_end writes it.
uint8_t saveIt[4];
// The state of a kind-1 level. enter_level_end fills it through record_status and
// enter_level_start hands it to initlevel when the level is already completed.
uint8_t pakBuffer[64];
uint8_t paused;
uint8_t pauseRequest;
uint8_t unpauseRequest;
uint8_t levelWon;
uint8_t levelLost;

uint16_t *depthBuffer;

// Filled with STACK_CANARY_FILL at the end of init_game and searched after each frame for a word
// that has changed.
uint64_t stackCanary[STACK_CANARY_WORDS];
MessageQueue textureDmaMessageQ;

namespace {

// Modes that forbid in-between pictures (and swap a finished frame at once).
constexpr uint64_t kNoInterpolationModes = 0xC9FD0FE79BFF80B0ull;
// Frame function masks, tested in this order after the world map.
constexpr uint64_t kBackLoopModes = 0xC9FD8FE7DBFF8080ull;
// Bit 29, the one that enters through enter_vehicle_select. It is clear in kBackLoopModes, so that
// earlier test does not take it. kFrontEndModes is the union of kBackLoopModes, this bit,
// kTitleModes and bit 14, the world map; a mode added to one of these frame loops that needs the
// front end must be added there too.
constexpr uint64_t kDiggerLoopMode = 0x20000000;
constexpr uint64_t kTitleModes = 0x30;
// Modes whose reset loads the front end.
constexpr uint64_t kFrontEndModes = 0xC9FD8FE7FBFFC0B0ull;

// Task tags the main thread waits for.
constexpr int32_t kTagFrame = 1234;
constexpr int32_t kTagSilhouettes = 1567;
constexpr int32_t kTagBlur = 1357;

// VI mode rows for NTSC (TV type 1) and the others.
constexpr int kViRowNtsc = 2;
constexpr int kViRowOther = 16;

// Retraces the title and promotion entries wait before their set-up ends.
constexpr uint32_t kEntrySpinRetraces = 15;

// A level's time in tenths is capped at 59999.
constexpr uint32_t kMaxTenths = 59999;

// The counts of osGetTime kept per frame for debugging are divided by this.
constexpr uint64_t kDebugTimeUnit = 7825;

// The static display list's ROM range and the area it is widened into.
constexpr uint32_t kStaticRom = 0x787F40;
constexpr uint32_t kStaticRomBytes = 0x90;
// Room for the 0x90 ROM bytes once widened: 512 bytes. load_static_area prints how many are left
// over.
alignas(16) uint8_t staticArea[0x200];

// The main thread's scheduler stack (unused on the host, kept for the call).
uint8_t schedulerStack[0x2000];

// The depth buffer.
alignas(64) uint16_t depthStorage[FRAMEBUFFER_BYTES / 2];

MessageQueue mainMessageQ;
OSMesg mainMessages[50];
OSMesg textureDmaMessages[144];

// The switch's own state beyond the shared variables.
struct SwitchState {
    // The mode that follows the one being entered without a frame in between; 0 lets the entered
    // mode run. It is cleared before each entry action, so an action that wants to pass straight
    // on must set it itself.
    uint64_t modeAfterNext;
    // The tune played when the whole transition is over, 0 for none. It is cleared once per
    // transition, not once per pass, so a tune chosen by the first of two chained modes lives on
    // unless the second replaces it.
    uint8_t tuneToStart;
    uint8_t previousPlayer;
    // The number of the current demo sequence, 0 to 8, or -1 after the attract reset so that the
    // first increment gives 0.
    int32_t demoCounter;
    uint32_t storyCounter;
    uint8_t demoAlternate;
    uint8_t worldMapVisited;  // since the attract reset
    uint8_t controllerPresent;
    uint8_t levelFlag8;       // set by mode 8 and by play entered from 0x100
    uint8_t notCompleted;     // the level was not completed before this run
    uint8_t result;           // the results' medal/result byte
    uint8_t staticAreaAdded;  // the loader knows the static area
    // A copy of pakBuffer from before the run just ended, so that the action replay can build the
    // level as the run found it.
    uint8_t savedLevelSave[64];
    uint32_t replayStartCount;
    int32_t canaryIndex;
    uint64_t frameStartTime;
    uint64_t debugFrameTime;  // the frame's own time, for debugging
};

SwitchState sw;

int popcount(uint64_t word)
{
    return std::popcount(word);
}

// The player's state byte for the current level is 1..5: completed.
int level_completed(int player, int level)
{
    // A level outside the table counts as not completed, which lets enter_world_map ask about
    // levelno + 1 without a check of its own.
    if (level < 0 || level >= LEVEL_COUNT)
        return 0;
    uint8_t state = players[player & 3][PLAYER_LEVEL_STATE + level];
    return state >= 1 && state <= 5;
}

// Blocking send of a command word to the save thread.
void pak_command(uint32_t word)
{
    osSendMesg(&pakCommandQ, word, MESG_BLOCK);
}

// Blocking receive of the save thread's reply.
int32_t wait_for_pak()
{
    // Waits for as long as no reply comes, so it may be called only when a command that is
    // answered is outstanding. Each call takes one reply; one left behind would be read as the
    // answer to a later command, and initlevel reports a queue that is not empty.
    OSMesg reply = 0;
    osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
    return static_cast<int32_t>(reply);
}

// Spins until the scheduler has counted this many more retraces.
void spin_retraces(uint32_t count)
{
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFFA to 9 it gives
    // 15.
    uint32_t start = sched_retrace_count();
    while (sched_retrace_count() - start < count)
        thread_spin();
}

// The pop-up window that shows the current level kind's results.
TazzoWindow &level_kind_window_record(int *number)
{
    *number = level_kind_window();
    return tazzoWindows[*number];
}

// Puts the frame's command list into a known state after a reset. The count stored at the end is
// 2, which covers entries 0 and 1.
void write_clear_list(int parity)
{
    GfxCommand *list = gfxFrames[parity].list;
    list[0] = {0xE9000000, 0};
    list[1] = {0xB8000000, 0};
    list[2] = {0xFF10013F, reinterpret_cast<uint64_t>(frameBuffers[parity])};
    list[3] = {0xF7000000, 0x00010001};
    list[4] = {0xE7000000, 0};
    list[5] = {0xF64FC3BC, 0};
    gfxFrameCommands[parity] = 2;
}

// ---- Entry actions ----

void enter_attract()
{
    // After a demo with counter 1, 3, 4 or 6 a story screen comes first. That path leaves
    // demoCounter alone, and on the next entry game_mode is no longer the demo mode, so the
    // sequence moves on then instead of showing the story again.
    int32_t counter = sw.demoCounter;
    if ((counter == 1 || counter == 3 || counter == 4 || counter == 6) && game_mode == MODE_ATTRACT_DEMO) {
        // Redirects the transition. It must come before reset_mode_state, which picks the tune and
        // the front-end load from loop_done.
        loop_done = MODE_STORY;
        reset_mode_state();
        backdrop_load(7);
        // The low two bits choose one of four screens in turn: 0, 1, 2, 3 and 0 again.
        story_screen_load(static_cast<int32_t>(sw.storyCounter & 3));
        set_tazzo_demand(0x8035);
        player_select_init(static_cast<int32_t>(sw.storyCounter & 3));
        sw.storyCounter++;
        return;
    }
    sw.demoCounter++;
    // Counter 8 is the last sequence; the next increment gives 9 and wraps to 0. demoAlternate is
    // set to 0 here because flipping it would give 1, the value that goes with odd counters.
    if (sw.demoCounter == 9) {
        sw.demoCounter = 0;
        sw.demoAlternate = 0;
    } else {
        sw.demoAlternate ^= 1;
    }
    reset_mode_state();
    load_mode_pictures();
    load_hud_panel();
    load_demo_sequence(sw.demoCounter, &levelno);
    if (sw.demoCounter == 0)
        load_credits_image();
    initlevel(nullptr);
}

// Play is reached from several modes and calls no reset, since the level is already built. What is
// done depends on game_mode, the mode being left.
void enter_play()
{
    if (game_mode == 0x100)
        sw.levelFlag8 = 1;
    if (game_mode == MODE_LEVEL_START) {
        // A kind-1 level passes from level start to play within one transition, so the tune
        // reset_mode_state chose is still waiting to be played. Other kinds ran frames in between,
        // and that tune has gone.
        if (current_level_kind() != 1)
            sw.tuneToStart = tune_for_game_mode(loop_done);
        unpauseRequest = 1;
        int32_t completed_kind1 = level_completed(playerNumber, levelno) && current_level_kind() == 1;
        // The tests stop at the first hint that is taken up, so at most one is accepted. An
        // accepted hint keeps the level paused; with none, unpauseRequest stays 1 and pauseRequest
        // becomes 0.
        if (demand_level_hint(82) || demand_level_hint(86) || demand_level_hint(completed_kind1 ? 85 : 87))
            unpauseRequest = 0;
        pauseRequest = !unpauseRequest;
        debug_print("Unpause at start = %d\n", unpauseRequest);
        levelStartTime = replay_read_counter(1, "func_80244930");
        levelFrameCount = 0;
        start_recording();
        const struct {
            const char *name;
            const LevelStatus *status;
        } shown[] = {{"snew", &levelStatusNew}, {"sold", &levelStatusOld}, {"sres", &levelStatusRes},
                     {"srs2", &levelStatusRs2}};
        for (const auto &row : shown)
            debug_print("%s ip=%8d : tc=%5d : bd=%2d : cr=%2d : rt=%3d : coin=%1d : bdn=%1d\n", row.name,
                        row.status->ip, row.status->tc, row.status->bd, row.status->cr, row.status->rt,
                        row.status->coin, row.status->bdn);
    }
    // Bit 36 is the mode whose entry pushes tune 24, sets the volume of category 0 to 0 and asks
    // for a pause; coming back from it undoes all three.
    if (game_mode == 0x1000000000ull) {
        pop_tune_silent();
        set_mode_category_volumes(loop_done);
        unpauseRequest = 1;
    }
}

// Builds the level again and plays the recording back in it. The result windows are prepared
// first.
void enter_action_replay()
{
    int completed = level_completed(playerNumber, levelno);
    if (game_mode & (0x200 | 0x4000000)) {
        overlay_load_front_end();
        levelStatusNew.tc = ticks_to_time(timeInLevel);
        levelStatusOld = levelStatusNew;
        results_compute(frontEndResults, 0, 1);
    }
    // Flags 0x1 and 0x800 are switched against each other in the first two entries, just as
    // enter_results and enter_level_end do with theirs.
    for (int i = 0; i < 3; i++) {
        TazzoEntry &entry = tazzoEntryBank0[actionReplayEntries[i]];
        if (i < 2)
            entry.flags = static_cast<uint16_t>((entry.flags & ~0x800) | 0x1);
        else
            entry.flags |= 0x800;
    }
    // level_completed gives 0 or 1, so this is entry 23 or 24, and the next window's entry 33 or
    // 34.
    tazzoWindows[6].currentEntry = static_cast<uint16_t>(23 + completed);
    tazzoWindows[7].currentEntry = static_cast<uint16_t>(33 + completed);
    sw.replayStartCount = replay_read_counter(0, "func_80244930");
    reset_mode_state();
    // savedLevelSave is filled only when a kind-1 level was completed before the run. completed
    // alone can have become true through that very run, so notCompleted is checked too; without it
    // a first run would be replayed from an old copy.
    if (current_level_kind() == 1 && completed && !sw.notCompleted)
        initlevel(sw.savedLevelSave);
    else
        initlevel(nullptr);
    setup_path_windows();
    start_recorded_playback();
}

// The results window of the level kind, shown again (modes 7 and 27).
void show_results_window(int default_back)
{
    int number = 0;
    TazzoWindow &window = level_kind_window_record(&number);
    // Counts back from the end of the window's entries: with firstEntry 40 and entryCount 5, a
    // default_back of 1 selects 44, the last, and 3 selects 42.
    window.currentEntry = static_cast<uint16_t>(window.firstEntry + window.entryCount - default_back);
    window.flags |= 0x8;
    setup_path_windows();
    if (eepromMode)
        tazzoEntryBank1[eepromModeEntry].flags &= static_cast<uint16_t>(~0x1);
    set_tazzo_demand(0x8000u | static_cast<uint32_t>(number));
}

// Stores the level status when the player has changed since the last time, and remembers the new
// player so that a second call does nothing.
void note_player_change()
{
    if (playerNumber != sw.previousPlayer) {
        sw.previousPlayer = playerNumber;
        save_level_status();
    }
}

// Shows the stored results of a level, coming from the world map, the end sequence or a question
// screen. Nothing is recorded here about a new run; enter_level_end does that.
void enter_results()
{
    bool save_level = false;
    // mode_bit_index is used only for a single mode; with several bits set the special cases are
    // passed over.
    if (popcount(game_mode) == 1) {
        int bit = mode_bit_index(game_mode);
        if (bit == 42 || bit == 55 || bit == 56)
            note_player_change();
        if (bit == 44) {
            overlay_load_front_end();
            sw.tuneToStart = tune_for_game_mode(loop_done);
        }
        if (bit == 14 || bit == 44)
            save_level = (save_level_status() & 0xFF) == 1;
    }
    reset_mode_state();
    // The status's level set-up unloaded the front end; the reset loads it
    // again with fresh save queues, so the save is asked for only now.
    if (save_level)
        pak_command(static_cast<uint32_t>(playerNumber) << 16 | static_cast<uint32_t>(levelno & 0xFF) << 8 |
                    PAK_SAVE_LEVEL);
    int number = 0;
    TazzoWindow &window = level_kind_window_record(&number);
    // The last entry but one is switched off for these results, with the flag pair the other way
    // round from enter_level_end. The remainder keeps the index inside the bank.
    TazzoEntry &entry = tazzoEntryBank0[(window.firstEntry + window.entryCount - 2) % TAZZO_BANK_ENTRIES];
    entry.flags = static_cast<uint16_t>((entry.flags & ~0x1) | 0x800);
    window.currentEntry = static_cast<uint16_t>(window.firstEntry + window.entryCount - 3);
    window.flags &= ~0x8u;
    setup_path_windows();
    set_tazzo_demand(0x8000u | static_cast<uint32_t>(number));
    // Old and new are made equal before the results are computed, since there is no new run to set
    // against the stored one.
    levelStatusOld = levelStatusNew;
    sw.result = results_compute(frontEndResults, 1, 0);
    player_select_init(playerNumber);
    medal_banner_init(sw.result);
    medal_banner_reset(sw.result);
    backdrop_load(1);
    // 0xFF means the level has no collectables to show, so no model is set up for them.
    if (level_collectables_found() != 0xFF)
        collectable_model_init();
}

// Reset; leaving the world map, its last pak command's reply is taken; the
// picture stays blank.
void reset_leaving_world_map()
{
    // The reply has to be taken before the caller goes on to initlevel, which destroys the save
    // thread and reports a reply still waiting.
    uint64_t leaving = game_mode;
    reset_mode_state();
    if (leaving == MODE_WORLD_MAP)
        wait_for_pak();
    osViBlack(1);
}

void enter_level_intro()
{
    reset_leaving_world_map();
    initlevel(nullptr);
    aim_object254_at_carrier();
    if (levelno == 50)
        set_tazzo_demand(0x8024);
}

// Keeps a copy of the starting status in levelStatusRes; enter_level_end uses it as the old status
// when the level had been completed before.
void enter_level_start()
{
    reset_mode_state();
    if (current_level_kind() == 1) {
        // A completed kind-1 level continues from its saved state; otherwise null makes initlevel
        // start without one.
        initlevel(level_completed(playerNumber, levelno) ? pakBuffer : nullptr);
        levelStatusOld = levelStatusNew;
        levelStatusRes = levelStatusNew;
        sw.modeAfterNext = MODE_PLAY;
    } else {
        initlevel(nullptr);
        levelStatusOld = levelStatusNew;
        levelStatusRes = levelStatusNew;
        // Set after the reset, which clears both requests. These kinds stay in level start for
        // some frames, whereas kind 1 goes straight on to play.
        pauseRequest = 1;
    }
}

void enter_world_map()
{
    // Another player may have taken a turn as a guest; the map belongs to the player who started.
    if (playerNumber != playerNumberAtStart) {
        sw.previousPlayer = playerNumberAtStart;
        playerNumber = playerNumberAtStart;
    }
    // Makes the next start of a kind-2 level call init_ghost instead of keeping the present ghost.
    keepGhostFlag = 0;
    overlay_load_front_end();
    set_level_kinds_by_game_state();
    // Only the first visit after an attract reset takes the level from the player's record; later
    // visits keep the level last used.
    if (!sw.worldMapVisited) {
        sw.worldMapVisited = 1;
        open_neighbour_levels(8);
        levelno = players[playerNumber][PLAYER_CURRENT_LEVEL];
        debug_print("going to level %d\n", levelno);
    }
    // Steps to the next level of this run once the present one is completed: with 43 completed and
    // 44 not, the map opens at 44. It moves at most one level per entry, and it comes before the
    // reset because that reads levelno.
    if ((levelno == 43 || levelno == 44 || levelno == 45) && level_completed(playerNumber, levelno) &&
        !level_completed(playerNumber, levelno + 1))
        levelno++;
    reset_mode_state();
    // The reset loads the front end again with fresh save queues, so saves are asked for only
    // after it. The reply is left for the mode that follows the map to take.
    save_dirty_players();
    osViBlack(1);
    load_texture_directory();
    world_map_init(levelno);
}

void enter_vehicle_select()
{
    reset_leaving_world_map();
    load_texture_directory();
    // A result of 0 means there is no choice to show, so the transition passes on to level start
    // without drawing this screen.
    if (digger_loop_init() == 0)
        sw.modeAfterNext = MODE_LEVEL_START;
    else
        backdrop_load(2);
}

void enter_promotion()
{
    reset_mode_state();
    spin_retraces(kEntrySpinRetraces);
    promotion_screen_init();
    backdrop_load(3);
    if (level_collectables_found() != 0xFF)
        collectable_model_init();
    player_select_init(playerNumber);
    // Uses the result enter_level_end stored; that function leaves the banner alone when a
    // promotion follows.
    medal_banner_init(sw.result);
}

void enter_end_sequence()
{
    uint64_t leaving = game_mode;
    take_chosen_level();
    sw.tuneToStart = tune_for_game_mode(loop_done);
    reset_mode_state();
    start_end_sequence();
    // The map's last save command, or the one level 47 leaves behind, is answered here, before
    // initlevel takes the save thread away.
    if (leaving == MODE_WORLD_MAP || levelno == 47)
        wait_for_pak();
    osViBlack(1);
    initlevel(nullptr);
}

// Decides where the saved games are kept. A reply of 0 to the presence command selects the pak and
// its search screen; another reply, or the player's choice to ignore the pak, selects the EEPROM
// with a single player.
void enter_pak_start()
{
    stop_all_sounds();
    reset_mode_state();
    load_texture_directory();
    load_mode_pictures();
    backdrop_load(1);
    pak_command(PAK_REPLY | PAK_PRESENT);
    int32_t reply = wait_for_pak();
    eepromMode = reply != 0 || ignorePakChosen;
    // The choice counts once; the next entry asks the pak again.
    ignorePakChosen = 0;
    if (!eepromMode) {
        player_select_init(4);
        sw.modeAfterNext = MODE_PAK_SEARCH;
        return;
    }
    // One player, slot 0, whose records are the ones in memory.
    playerNumber = 0;
    sw.previousPlayer = 0;
    playerNumberAtStart = 0;
    loadedPlayer = 0;
    chosenDiggerKind = 1;
    pak_command(PAK_REPLY | PAK_EEPROM_PROBE);
    eepromPresent = wait_for_pak();
    if (eepromPresent == 0)
        debug_print("NO EE PRESENT! - USING DUMMY EE\n");
    pak_command(PAK_REPLY | PAK_READ_PLAYER);
    int32_t read = wait_for_pak();
    // Both the read and the restore must report 0. If either fails a new game is made in slot 0
    // and the player is asked for a name.
    if (read == 0 && restore_from_ee() == 0) {
        worldMapFlag[playerNumber] = 1;
        sw.modeAfterNext = MODE_WORLD_MAP;
    } else {
        player_new_game(playerNumber, 1, 1);
        sw.modeAfterNext = MODE_NAME_ENTRY;
    }
}

// Offers to erase the saved game, or goes on to the title within the same transition when no
// EEPROM answers.
void enter_erase()
{
    reset_mode_state();
    pak_command(PAK_REPLY | PAK_EEPROM_PROBE);
    eepromPresent = wait_for_pak();
    if (eepromPresent) {
        load_mode_pictures();
        backdrop_load(1);
        set_question_text("ERASE SAVED GAME!");
        set_tazzo_demand(0x800C);
    } else {
        sw.modeAfterNext = MODE_TITLE;
    }
}

// Starts the round of demos from the beginning. With -1 and 1 set here, the increment and flip in
// enter_attract give sequence 0 and alternate 0.
void enter_attract_reset()
{
    sw.demoCounter = -1;
    sw.demoAlternate = 1;
    sw.worldMapVisited = 0;
    sw.modeAfterNext = MODE_ATTRACT_DEMO;
    ignorePakChosen = 0;
    set_level_kinds_by_game_state();
}

// Level end (mode 27).
void enter_level_end()
{
    // Several bits give -1, which matches none of the cases below and so is treated as the end of
    // a run.
    int bit = popcount(game_mode) == 1 ? mode_bit_index(game_mode) : -1;
    int completed = level_completed(playerNumber, levelno);
    // Coming back from these modes the run has already been recorded, so the results are only
    // computed and shown again. The two groups after this one do the same for their modes.
    if (bit == 6 || bit == 10 || bit == 29) {
        reset_mode_state();
        backdrop_load(1);
        if (level_collectables_found() != 0xFF)
            collectable_model_init();
        player_select_init(playerNumber);
        levelStatusRs2 = levelStatusNew;
        sw.result = results_compute(frontEndResults, 1, 0);
        medal_banner_init(sw.result);
        medal_banner_reset(sw.result);
        // 1 selects the window's last entry and 3 the third from the end. The last is offered only
        // when the starting player had not completed the level before this run.
        show_results_window(sw.notCompleted && playerNumber == playerNumberAtStart ? 1 : 3);
        return;
    }
    if (bit == 42 || bit == 55 || bit == 56) {
        if (playerNumber != sw.previousPlayer) {
            sw.previousPlayer = playerNumber;
            sw.notCompleted = 0;
            save_level_status();
        }
        reset_mode_state();
        if (level_collectables_found() != 0xFF)
            collectable_model_init();
        player_select_init(playerNumber);
        sw.result = results_compute(frontEndResults, 1, 0);
        backdrop_load(1);
        medal_banner_init(sw.result);
        medal_banner_reset(sw.result);
        show_results_window(sw.notCompleted && playerNumber == playerNumberAtStart ? 1 : 3);
        return;
    }
    if (bit == 30) {
        sw.tuneToStart = tune_for_game_mode(loop_done);
        show_results_window(sw.notCompleted && playerNumber == playerNumberAtStart ? 1 : 3);
        return;
    }

    uint8_t level_plus_one = static_cast<uint8_t>(levelno + 1);
    uint8_t &save_it = saveIt[playerNumber & 3];
    // The check only prints; the byte is overwritten either way.
    if (save_it != 0 && save_it != level_plus_one)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n",
                    "!saveIt[playerNumber] || saveIt[playerNumber]==levelno+1", "master_switch", 0);
    save_it = level_plus_one;

    uint8_t kind = current_level_kind();
    if (levelWon)
        count_buildings(kind == 0x20 || kind == 0x80);

    // Taken from the value read at the top of the function, so it still tells how things stood
    // before this run when the results are shown again later.
    sw.notCompleted = !completed;
    if (playerNumber == playerNumberAtStart)
        notCompletedFlag |= sw.notCompleted;
    // Must come before record_status below, which writes the new state over pakBuffer.
    if (kind == 1 && completed)
        game::memcpy(sw.savedLevelSave, pakBuffer, sizeof pakBuffer);

    // Stored before reset_mode_state, which calls init_tokens and clears the win and loss flags.
    record_collectables_found();
    store_tokens();

    if (kind == 1) {
        int32_t used = record_status(pakBuffer);
        if (used > LEVEL_SAVE_SIZE - 4)
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "used <= LEVEL_SAVE_SIZE-4",
                        "master_switch", 0);
        if (saveLevel != 0 && saveLevel != level_plus_one)
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!saveLevel || saveLevel==levelno+1",
                        "master_switch", 0);
        saveLevel = level_plus_one;
        // For kind 1 the time adds up over visits: the ticks of this run, in tenths, are added to
        // the value already in the status. 59000 and 2000 would give 61000 and are stored as
        // 59999, which is 99 minutes 59.9 seconds.
        uint32_t tenths = ticks_to_time(timeInLevel) + levelStatusNew.tc;
        levelStatusNew.tc = tenths > kMaxTenths ? kMaxTenths : tenths;
    } else if (levelWon) {
        uint32_t remaining = compute_remaining_time();
        uint32_t limit = levelno >= 0 && levelno < LEVEL_COUNT ? levelInfo[levelno].limits[3] : 0;
        // The time used is the limit less what was left: 1800 with 450 remaining gives 1350. A
        // result of 0 is reported and raised to 1.
        levelStatusNew.tc = limit - remaining;
        if (levelStatusNew.tc == 0) {
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "nss.tc", "master_switch", 0);
            levelStatusNew.tc = 1;
        }
    } else {
        // A lost run gets 0xFFFF, 65535, which lies above the 59999 cap of kind 1 and so cannot be
        // mistaken for one of its times.
        levelStatusNew.tc = 0xFFFF;
    }

    reset_mode_state();
    // A level not completed before has nothing to be measured against, so the new status stands in
    // as the old one; otherwise the status kept at level start is used.
    levelStatusOld = sw.notCompleted ? levelStatusNew : levelStatusRes;
    sw.result = results_compute(frontEndResults, 1, 1);
    levelStatusRs2 = levelStatusNew;

    int number = 0;
    TazzoWindow &window = level_kind_window_record(&number);
    // A promotion is shown first, in the same transition. The banner, backdrop and player set-up
    // are left to enter_promotion, whose own reset would throw away what was loaded here.
    if (frontEndResults[0]) {
        sw.modeAfterNext = MODE_PROMOTION;
        promotionDelay = 220;
        sw.tuneToStart = 0;
    } else {
        medal_banner_init(sw.result);
        backdrop_load(1);
        if (level_collectables_found() != 0xFF)
            collectable_model_init();
        player_select_init(playerNumber);
    }
    TazzoEntry &entry = tazzoEntryBank0[(window.firstEntry + window.entryCount - 2) % TAZZO_BANK_ENTRIES];
    entry.flags = static_cast<uint16_t>((entry.flags | 0x1) & ~0x800);
    show_results_window(sw.notCompleted && playerNumber == playerNumberAtStart ? 1 : 3);
}

// Modes without a case need no preparation and keep what is loaded. The actions that do not call
// reset_mode_state open a window over the present screen or go on with it, so they rely on the
// mode being left.
void run_entry_action(int bit)
{
    switch (bit) {
    case 1:
        enter_attract();
        break;
    case 2:
        enter_play();
        break;
    case 3:
        pauseRequest = 1;
        play_level_second_tune();
        break;
    case 4:
        reset_mode_state();
        title_sequence_init(1);
        spin_retraces(kEntrySpinRetraces);
        break;
    case 5:
        reset_mode_state();
        title_sequence_init(2);
        break;
    case 6:
        enter_action_replay();
        break;
    case 7:
        enter_results();
        break;
    case 8:
        sw.levelFlag8 = 1;
        break;
    case 11:
        enter_level_intro();
        break;
    case 13:
        enter_level_start();
        break;
    case 14:
        enter_world_map();
        break;
    case 16:
        sw.tuneToStart = tune_for_game_mode(loop_done);
        load_mode_pictures();
        player_menu_new_game();
        player_info_reset(playerNumber);
        set_tazzo_demand(0x800A);
        break;
    case 18:
        // The reply is awaited before the name screen opens, so that no answer is left in the
        // queue for a later command.
        pak_command(PAK_REPLY | PAK_WRITE_SEMAPHORE | static_cast<uint32_t>(playerNumber) << 16);
        wait_for_pak();
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, players[playerNumber & 3]);
        set_tazzo_demand(0x800B);
        load_mode_pictures();
        sw.tuneToStart = tune_for_game_mode(loop_done);
        break;
    case 22:
        player_menu_erase();
        set_tazzo_demand(0x800A);
        break;
    case 27:
        enter_level_end();
        break;
    case 28:
        pak_command(PAK_REPLY | PAK_PROBE);
        player_info_reset(4);
        set_tazzo_demand(0x8011);
        break;
    case 29:
        enter_vehicle_select();
        break;
    case 30:
        enter_promotion();
        break;
    case 32:
        pak_list_files();
        set_tazzo_demand(0x8012);
        sw.tuneToStart = tune_for_game_mode(loop_done);
        break;
    case 34:
        set_tazzo_demand(0x8013);
        break;
    case 36:
        push_tune(24);
        set_category_volume(0, 0);
        select_kind_entry();
        set_tazzo_demand(0x8015);
        pauseRequest = 1;
        break;
    case 42:
        reset_mode_state();
        backdrop_load(3);
        player_select_init(playerNumber);
        load_mode_pictures();
        // reset_mode_state does not change game_mode, so this is the mode the question was asked
        // from.
        confirmReturnMode = game_mode;
        set_tazzo_demand(0x8016);
        break;
    case 43:
        reset_mode_state();
        load_mode_pictures();
        backdrop_load(1);
        pak_command(PAK_REPLY | PAK_PROBE);
        set_tazzo_demand(0x8011);
        break;
    case 44:
        enter_end_sequence();
        break;
    case 47:
        sw.tuneToStart = tune_for_game_mode(loop_done);
        break;
    case 50:
        reset_mode_state();
        load_texture_directory();
        load_mode_pictures();
        backdrop_load(4);
        player_select_init(4);
        set_tazzo_demand(0x8038);
        break;
    case 53:
        enter_pak_start();
        break;
    case 54:
        enter_erase();
        break;
    case 56:
        set_question_text("BECOME GUEST PLAYER:");
        set_tazzo_demand(0x800C);
        break;
    case 57:
        player_info_text(playerNumber, 1);
        best_times_mark_rows();
        set_tazzo_demand(0x8016);
        // This bit is only a way in: game_mode is taken from loop_done after the action, so the
        // mode that runs is the best times.
        loop_done = MODE_BEST_TIMES;
        break;
    case 58:
        enter_attract_reset();
        break;
    case 59:
        reset_mode_state();
        backdrop_load(1);
        load_mode_pictures();
        set_tazzo_demand(0x8059);
        break;
    case 62:
        reset_mode_state();
        backdrop_load(1);
        set_question_text("QUIT GAME!");
        set_tazzo_demand(0x800C);
        break;
    default:
        break;
    }
}

} // namespace

// Works from levelno and so gives the kind of the coming level. The variable levelKind holds that
// of the last level built until initlevel renews it.
uint8_t current_level_kind()
{
    return level_info_kind(levelno);
}

// enter_attract adds 1 before it loads, so n leads to sequence n + 1, and 8 leads to 0.
void set_demo_counter(int32_t n)
{
    sw.demoCounter = n;
    sw.demoAlternate = 0;
}

int is_level_done(int32_t level)
{
    return level_completed(playerNumber, level);
}

uint8_t *level_data_address()
{
    return staticArea;
}

void load_static_area()
{
    // The area is made known to the loader once, while its contents are loaded again on every
    // reset. master_switch_reset clears the mark along with the rest of sw.
    if (!sw.staticAreaAdded) {
        load_add_area(staticArea, sizeof staticArea);
        sw.staticAreaAdded = 1;
    }
    uint32_t static_size = kStaticRomBytes;
    widen_load(kStaticRom, staticArea, &static_size, 10, 0, 2);
    debug_print("Static end = 0x%x, space=0x%x (%d) bytes\n", static_size,
                static_cast<uint32_t>(sizeof staticArea - static_size), static_cast<int>(sizeof staticArea - static_size));
}

int mode_allows_interpolation()
{
    // Four of the kFrontEndModes bits are absent from this mask and so allow in-between pictures:
    // 14, 29, 30 and 47.
    return (game_mode & kNoInterpolationModes) == 0;
}

void master_switch_reset()
{
    game_mode = 0;
    loop_done = 0;
    previousGameMode = 0;
    modeFrameCount = 0;
    levelFrameCount = 0;
    unpausedFrameCount = 0;
    playerNumber = 0;
    playerNumberAtStart = 0;
    game::bzero(saveIt, sizeof saveIt);
    game::bzero(pakBuffer, sizeof pakBuffer);
    paused = 0;
    pauseRequest = 0;
    unpauseRequest = 0;
    levelWon = 0;
    levelLost = 0;
    game::bzero(stackCanary, sizeof stackCanary);
    sw = SwitchState{};
    // Set after sw is cleared, because the 0 left by clearing would mean that word 0 of the canary
    // had changed.
    sw.canaryIndex = -1;
}

void master_switch_clear_level_flags()
{
    sw.notCompleted = 0;
    sw.levelFlag8 = 0;
}

// Packs the two flags: 1 for notCompleted, 2 for levelFlag8, 3 for both.
int master_switch_level_flags()
{
    return (sw.notCompleted ? 1 : 0) | (sw.levelFlag8 ? 2 : 0);
}

int master_switch_canary_index()
{
    return sw.canaryIndex;
}

// Runs once before the first transition. Each queue is created before it is handed on, as
// gfxTaskDoneQ is to the scheduler, and loop_done must be non-zero at the end because the first
// transition enters it.
void init_game()
{
    game_mode = 0x20;
    osCreateMesgQueue(&mainMessageQ, mainMessages, static_cast<int32_t>(std::size(mainMessages)));
    osCreateMesgQueue(&textureDmaMessageQ, textureDmaMessages, static_cast<int32_t>(std::size(textureDmaMessages)));
    osCreateScheduler(&scheduler, schedulerStack + sizeof schedulerStack, 13, osTvType == 1 ? kViRowNtsc : kViRowOther,
                      1);
    osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, static_cast<int32_t>(std::size(gfxTaskDoneMsgs)));
    osScAddClient(&scheduler, &mainClient, &gfxTaskDoneQ, 1, 1);
    sw.controllerPresent = init_controller() & 1;
    init_audio();
    debug_print("audio inited\n");
    osViSetSpecialFeatures(2);
    osViSetSpecialFeatures(64);
    init_framebuffers();
    depthBuffer = depthStorage;
    init_ucode_table();
    osWritebackDCacheAll();
    read_start_with_pak();
    // The order gives the priority: a missing controller wins over a held start button, and a
    // start held with a pak over one held without.
    if (!sw.controllerPresent)
        loop_done = MODE_NO_CONTROLLER;
    else if (startHeldWithPak)
        loop_done = MODE_BOOT_PAK_SEARCH;
    else if (startHeldWithoutPak)
        loop_done = MODE_ERASE;
    else
        loop_done = MODE_TITLE;
    for (uint64_t &word : stackCanary)
        word = STACK_CANARY_FILL;
}

// Gives the coming mode an empty pool and cleared flags. loop_done must already hold that mode and
// levelno its level, since the tune, the front end, the ghost room and the tokens are chosen from
// them.
void reset_mode_state()
{
    osViBlack(1);
    sw.tuneToStart = tune_for_game_mode(loop_done);

    reset_level_frame_state();
    unpausedFrameCount = 0;
    levelFrameCount = 0;
    modeFrameCount = 0;
    hudAlpha = 0;

    seed_random();
    seed_random2();
    reset_controller_state();
    reset_steering_flags();

    load_static_area();

    write_clear_list(frameParity);

    pool_end_level();
    // The pool's first bytes, from an address aligned to 16, are the RSP output buffer; the top is
    // then set above that workspace so that later loads do not run into it.
    rspOutputBuffer = pool_start();
    align_pointer(&rspOutputBuffer, 16);
    pool_set_top(rspOutputBuffer + PORT_POOL_WORKSPACE);
    // The pool's pictures go with it.
    backdrop_reset();
    front_models_reset();

    // The coming level's kind: levelKind still holds the last level's, and a
    // kind-2 level entered through the vehicle select would record its ghost
    // over its own data.
    if (current_level_kind() == 2 && !(loop_done & MODE_ATTRACT_DEMO) && !(loop_done & 0x100000000000ull)) {
        debug_print("Allocating ghost buffer memory\n");
        // Keeps 128 KiB for the ghost below everything loaded afterwards, so it has to be taken
        // before the textures and models.
        pool_set_top(pool_top() + 0x20000);
    }

    textureDirectoryLoaded = 0;
    models_reset();
    load_texture_directory();
    reset_shadow_records();
    init_blur();

    levelWon = 0;
    levelLost = 0;
    pauseRequest = 0;
    unpauseRequest = 0;
    paused = 0;
    sw.levelFlag8 = 0;

    if (loop_done & kFrontEndModes)
        overlay_load_front_end();

    init_tokens(levelno);
    reset_sprites();
    if (loop_done == MODE_BEST_TIMES)
        best_times_build();

    init_tazzo_windows(0);
    debug_print("Tazzo windows allocated %d bytes, %x\n", 0, 0);

    finish_controller_read();
    init_text();
}

// Builds the level levelno names at the top of the pool. save is the kept state of a kind-1 level,
// or null to start without one. The callers here run reset_mode_state first, which empties the
// pool and makes room for the ghost.
void initlevel(uint8_t *save)
{
    levelKind = current_level_kind();
    reset_chase_camera();
    currentDigger = 0;
    clear_vehicle_flags();
    reset_lost_vehicle_spin();
    reset_landing_skip();

    // The front end's save thread ends here, so it must be idle and its replies taken. The two
    // checks only print, and the thread is destroyed in any case.
    if (frontEndPresent) {
        if (pakBusy)
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!pakBusy", "master_switch", 0);
        if (pakToGameMessageQ.validCount != 0)
            debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "MQ_IS_EMPTY(&pakToGameMessageQ)",
                        "master_switch", 0);
        osScRemoveClient(&scheduler, &pakClient);
        osDestroyThread(&pakThread);
    }

    ghost.recording = 0;
    ghost.replay = 0;
    ghostOn = 0;
    if (levelKind == 2 && loop_done == MODE_LEVEL_START) {
        // With keepGhostFlag set, the ghost from the last run is kept to race against again.
        if (!keepGhostFlag)
            init_ghost();
        start_ghost_recording();
        start_ghost_replay();
    }

    uint8_t *header = load_level_at_pool_top(levelno);

    init_level_stats();
    reset_target_markers();
    set_object254_start(levelno);
    set_level_ramp(levelno);
    set_level_field_of_view(levelno);
    clear_keyed_spheres();

    debug_print("enter initlevel game_mode=%d loop_done=%d\n", static_cast<int>(game_mode),
                static_cast<int>(loop_done));
    setup_level(header, save);
    debug_print("exit initlevel allocated %d bytes, %x\n", static_cast<int>(pool_top() - header), 0);
    carve_level_pool();

    // Bit 1 is the attract demo, which does not take the player's finds into its level.
    if (loop_done != 0x2 && level_completed(playerNumber, levelno))
        restore_collectables_found();

    count_buildings(levelKind == 0x80 || levelKind == 0x20);
    setup_objectives(levelno);
    load_level_extra_sprite(levelno);
    init_hints();
    init_overlay_a();
    init_overlay_b();
    init_overlay_c();
    init_flash_overlay();
    reset_shock_rings();
    init_trigger_objects(levelno);
    if (levelKind == 1)
        reset_bonus_items(save);
    init_particles();
    reset_track_marks();
    reset_projectiles();
    init_water(levelno);
    init_scatter_quads(levelno);
    init_camera_spline(levelno);
    reset_hint_triggers();

    int32_t shadows = shadow_record_count();
    // Each silhouette that starts a task is waited for before the next is begun.
    for (int32_t record = 0; record < shadows; record++) {
        if (render_vehicle_silhouette(shadowRecords[record].kind))
            wait_gfx_task(kTagSilhouettes);
    }

    init_sky_backdrop(levelKind, levelno);
    enterRequest = 0;
    for (int axis = 0; axis < 3; axis++)
        chaseCamera.followed[axis] = levelStartPosition[axis];
    currentDigger = 0;
    levelPoints = eepromMode ? levelStatusNew.ip : 0;
    // The points lie as plain bytes in the player's record, so they are copied out rather than
    // read through a pointer of another type.
    if (!eepromMode)
        game::memcpy(&levelPoints, &players[playerNumber & 3][PLAYER_LEVEL_POINTS], sizeof levelPoints);
    timeInLevel = 0;
    levelStartTime = 0;
    if (demo_running())
        setup_demo_digger();

    debug_print("Level %d: mem_pool=0x%x, code seg=0x%x, space=%d bytes\n", levelno, 0, 0,
                static_cast<int>(pool_end() - pool_top()));
    draw_token_count();
    set_start_view();
    init_effect_caches();
}

int master_switch_knows_mode(uint64_t mode)
{
    // The modes by name and the modes each frame loop takes: one of them
    // alone, or the opening views together.
    static constexpr uint64_t named[] = {
        MODE_INTRO, MODE_ATTRACT_DEMO, MODE_PLAY, MODE_LEVEL_DONE, MODE_TITLE, MODE_REPLAY, MODE_RESULTS,
        MODE_MAP_VIEW, MODE_OUTCOME, MODE_REPLAY_END, MODE_LEVEL_ENTRY, MODE_INTRO_C, MODE_LEVEL_START,
        MODE_WORLD_MAP, MODE_NAME_ENTRY, MODE_KIND_TIMED, MODE_LEVEL_END, MODE_PAK_SEARCH, MODE_VEHICLE_SELECT,
        MODE_PROMOTION, MODE_BEST_TIMES, MODE_BOOT_PAK_SEARCH, MODE_CUT_SCENE, MODE_SEQUENCE_LEAVE, MODE_STORY,
        MODE_PAK_START, MODE_ERASE, MODE_BEST_TIMES_RETURN, MODE_ATTRACT_RESET, MODE_NO_CONTROLLER, MODE_BROWSER,
    };
    uint64_t known = kBackLoopModes | kDiggerLoopMode | kTitleModes | kFrontEndModes;
    for (uint64_t m : named)
        known |= m;
    // Zero is not a single bit either and falls through to the comparison with MODE_INTROS.
    if (popcount(mode) == 1)
        return (mode & known) != 0;
    return mode == MODE_INTROS;
}

namespace {

// A results or promotion screen shows the level's hidden collectables
// found (-1: the level has none to show).
void note_collectables_found()
{
    // In other modes collectablesFound keeps its last value.
    constexpr uint64_t kShowsCollectables = MODE_RESULTS | MODE_LEVEL_END | 0x80000000ull | MODE_PROMOTION;
    if (!(game_mode & kShowsCollectables))
        return;
    const uint8_t found = level_collectables_found();
    collectablesFound = found == 0xFF ? -1 : static_cast<int8_t>(found);
}

} // namespace

// Enters the mode in loop_done, which must not be 0. A completed kind-1 level shows the chain: the
// first pass runs enter_level_start, making level start the game_mode and play the loop_done; the
// second runs enter_play, which finds level start as the mode being left; then loop_done is 0 and
// the frames begin.
void master_switch_transition()
{
    sw.tuneToStart = 0;
    do {
        replay_mode_switch();
        sw.modeAfterNext = 0;
        uint64_t c = loop_done;
        if (popcount(c) > 1) {
            previousGameMode = game_mode;
            game_mode = c;
            loop_done = 0;
            break;
        }
        run_entry_action(mode_bit_index(c));
        previousGameMode = game_mode;
        // Read from loop_done again and not from c, because an action may have redirected it, as
        // enter_attract does for the story screen.
        game_mode = loop_done;
        note_collectables_found();
        loop_done = sw.modeAfterNext;
    } while (loop_done != 0);
    if (sw.tuneToStart != 0)
        play_tune(sw.tuneToStart);
}

// Draws one frame through the first loop whose mask matches, with the level itself as the last
// choice, and waits for its graphics tasks before the counters move.
void master_switch_frame()
{
    sw.frameStartTime = osGetTime();
    age_glyph_cache();
    if (game_mode & MODE_WORLD_MAP) {
        world_map_frame();
        if (gfxTaskInFlight[2])
            wait_gfx_task(kTagFrame);
        if (gfxTaskInFlight[0])
            wait_gfx_task(kTagFrame);
    } else if (game_mode & kBackLoopModes) {
        back_loop_frame();
    } else if (game_mode & kDiggerLoopMode) {
        digger_loop_frame();
    } else if (game_mode & kTitleModes) {
        title_sequence_frame();
    } else {
        run_level_frame();
        if (gfxTaskInFlight[1])
            wait_gfx_task(kTagSilhouettes);
        if (gfxTaskInFlight[2])
            wait_gfx_task(kTagBlur);
    }
    // Measured before the last wait, so the time spent waiting for the frame's own task is not
    // included.
    sw.debugFrameTime = (osGetTime() - sw.frameStartTime) / kDebugTimeUnit;

    wait_gfx_task(kTagFrame);

    sw.canaryIndex = -1;
    // Goes from the top down and stops at the first changed word: if words 0 to 3 have changed,
    // the index is 3. It stays -1 when none has.
    for (int i = STACK_CANARY_WORDS - 1; i >= 0; i--) {
        if (stackCanary[i] != STACK_CANARY_FILL) {
            sw.canaryIndex = i;
            debug_print("stack end =%d\n", i);
            break;
        }
    }

    modeFrameCount++;
    levelFrameCount++;
    if (!paused)
        unpausedFrameCount++;
}

// Runs between the last frame of a mode and the next transition, while game_mode is still the mode
// that ended and levelWon and levelLost have not been cleared by a reset.
void master_switch_after_mode()
{
    if ((game_mode & (0x4 | 0x100)) && (levelWon || levelLost))
        record_demo_input(0, 0, 0);
    if (areWeFading())
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!areWeFading()", "master_switch", 0);

    // Bits 45, 49 and 46 have no entry action; the work for them is done here instead.
    if (loop_done == 0x200000000000ull)
        finish_sequence(0);
    else if (loop_done == 0x2000000000000ull)
        dispatch_level_kind();
    else if (loop_done == 0x400000000000ull)
        finish_sequence(1);

    // Tested after the calls above, so a world map they choose is seen as well. A guest's turn
    // does not move the game state on.
    if (playerNumber == playerNumberAtStart && loop_done == MODE_WORLD_MAP && switch_game_state() != 0)
        enter_special_level();
}

// The main thread's function; it does not return.
void master_switch(void *argument)
{
    (void)argument;
    init_game();
    for (;;) {
        master_switch_transition();
        while (loop_done == 0)
            master_switch_frame();
        master_switch_after_mode();
    }
}
