// The master switch driven through scripted loop_done words on a game thread
// of its own: which mode is entered, what the entry actions leave behind and
// how a transition chains into the next.
#include "src/master_switch.h"
#include "src/audio.h"
#include "src/beacons.h"
#include "src/objectives.h"
#include "src/hints.h"
#include "src/tazzo.h"
#include "src/texture_anims.h"

#include "port/host/overlay.h"
#include "port/host/pad.h"
#include "port/host/window.h"
#include "port/host/vi.h"
#include "port/sdk/al_synth.h"
#include "port/host/pool.h"
#include "port/host/rom.h"
#include "port/host/replay.h"
#include "src/controller.h"
#include "src/boot.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/digger.h"
#include "src/draw_passes.h"
#include "src/level_features.h"
#include "src/utils2.h"
#include "src/projectiles.h"
#include "src/tracks.h"
#include "src/water.h"
#include "src/target_markers.h"
#include "src/frontend/pfs_handler.h"
#include "src/drawtext.h"
#include "src/effects.h"
#include "src/particles.h"
#include "src/recording.h"
#include "src/sequences.h"
#include "src/sound_player.h"
#include "src/placeholder_data.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/front_models.h"
#include "src/frontend/world_map.h"
#include "src/frontend/globe.h"
#include "src/frontend/level_table.h"
#include "src/frontend/name_entry.h"
#include "src/music.h"
#include "src/game_modes.h"
#include "src/stats_perm.h"
#include "src/ghostdigger.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/objectives.h"
#include "src/texture_lists.h"
#include "src/textures.h"
#include "src/vi_mode_table.h"
#include "support/minimal_level.h"
#include "support/synthetic_rom.h"
#include "support/music_rig.h"
#include "tests/src/deflate_writer.h"
#include "support/save_file.h"
#include "support/scripted_pak.h"
#include "support/scoped_env.h"
#include "support/virtual_controller.h"
#include "tests/support/front_block.h"
#include "tests/support/image_builder.h"
#include "tests/port/host/thread_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The start light's pictures: five gzip members of a solid 64 x 64 16-bit
// picture (one literal, then copies of it), where the game reads them.
constexpr uint32_t kStartLightRom = 6959792;
// The span of the vehicles' and level objects' models.
constexpr uint32_t kModelsRom = 0x48FE90, kModelsRomEnd = 0x4A5660;
// The beacons of the level file the stand-in gives.
uint32_t levelBeacons = 0;
// Its buildings; their models and the models' index are read from the
// synthetic image, from where its building index starts.
std::vector<MinimalBuilding> levelBuildings;
constexpr uint32_t kBuildingsRom = 0x6EC4C0;
// Whether the stand-in gives a demo file (else the load reads nothing).
bool creditsDemoFile = false;
// Writes them to out (at most size bytes).
void start_light_members(uint8_t *out, uint32_t size)
{
    uint32_t at = 0;
    for (uint8_t k = 1; k <= 5; k++) {
        DeflateWriter w;
        w.block_header(true, 1);
        w.fixed_symbol(k);
        for (int i = 0; i < 31; i++) {
            w.fixed_symbol(285); // length 258
            w.fixed_distance(0);
        }
        w.fixed_symbol(282); // lengths 163-194
        w.bits(193 - 163, 5);
        w.fixed_distance(0);
        w.fixed_symbol(256);
        const std::vector<uint8_t> member = w.member();
        for (size_t i = 0; i < member.size() && at < size; i++)
            out[at++] = member[i];
    }
}

class MasterSwitch : public ThreadTest {
protected:
    // Reads of the texture directory from the ROM.
    static inline uint32_t directoryReads = 0;
    TestSaveFile save_;

    void SetUp() override
    {
        ThreadTest::SetUp();
        load_reset();
        objectives_reset();
        levelBeacons = 0;
        levelBuildings.clear();
        creditsDemoFile = false;
        // The ROM holds only the vehicles' models (the vehicle select loads
        // them), read by the stand-in as the plain reads they are.
        static const std::vector<uint8_t> models = [] {
            std::vector<uint8_t> image(0x800000);
            image_builder_place(image.data(), "m.model_segments()");
            return image;
        }();
        uint8_t *rom = static_cast<uint8_t *>(malloc(models.size()));
        memcpy(rom, models.data(), models.size());
        rom_install_image(rom, static_cast<uint32_t>(models.size()));
        // No DMA here: a level file load gives a minimal
        // level, a sound bank load a bank file with one empty bank, the
        // globe's block its size in zeros, other loads read nothing.
        directoryReads = 0;
        load_set_stand_in([](uint32_t rom, uint8_t *destination, uint32_t *size, int32_t first, int32_t second,
                             int32_t) {
            if (rom == TEXTURE_DIR_ROM)
                directoryReads++;
            if (rom == kStartLightRom)
                start_light_members(destination, *size);
            if (first == 0 && second == 0 && rom >= kModelsRom && rom + *size <= kModelsRomEnd) {
                memcpy(destination, rom_image() + rom, *size);
                return;
            }
            if (!levelBuildings.empty() && first == 0 && second == 0 && rom >= kBuildingsRom &&
                uint64_t(rom) + *size <= 0x800000) {
                static const uint8_t *synthetic = synthetic_rom_copy();
                memcpy(destination, synthetic + rom, *size);
                if (rom == kBuildingsRom)  // the index's words, in the machine's order as the ROM's reads give them
                    for (uint32_t at = 0; at + 4 <= *size; at += 4)
                        std::reverse(destination + at, destination + at + 4);
                return;
            }
            if (is_front_block_rom(rom)) {
                write_front_block(destination, size);
                return;
            }
            if (first == 12 && second == 10)
                *size = write_minimal_level(destination, levelBeacons, levelBuildings.data(),
                                            static_cast<uint32_t>(levelBuildings.size()));
            // The demo file: one sequence of no entries on level 47 (the
            // credits demo's).
            if (creditsDemoFile && rom == DEMO_FILE_ROM && *size >= DEMO_BLOCK_AT) {
                memset(destination, 0, DEMO_BLOCK_AT);
                destination[10] = 47;
                *size = DEMO_BLOCK_AT;
                return;
            }
            // Backdrops and the story portraits: blank pictures of their sizes.
            if (rom == 0x6AD3F0 || rom == 0x6BF2F0 || rom == 0x6D3D30 || rom == 0x68B550) {
                *size = rom == 0x68B550 ? 4 * PORTRAIT_BYTES : BACKDROP_BYTES;
                memset(destination, 0, *size);
                return;
            }
            if (rom == GLOBE_ROM)
                *size = GLOBE_FACES_BYTES + GLOBE_TAIL_BYTES;  // the map's pictures, all zeros
            else if (first == 13 && second == 0) {
                static const uint8_t bank_file[] = {'B', '1', 0, 1, 0, 0, 0, 8,  0, 0, 0, 0,
                                                    0, 0, 0x56, 0x22, 0, 0, 0, 0};
                memcpy(destination, bank_file, sizeof bank_file);
                *size = sizeof bank_file;
            }
        });
        master_switch_reset();
        frontend_reset();
        save_.clear();
        level_frame_reset();
        level_table_reset();
        objectives_reset();
        controller_reset();
        init_controller();  // as at boot: the pak queries answer on its queue
        alClose(alGlobals);  // init_game's audio starts a synthesizer of its own
        fade_reset();
        overlay_reset();
        reset_effect_caches();  // no effect or particle left live by an earlier test
        reset_animation_lists(); // nor a texture animation running
        hints = HintState{};     // nor a hint panel open
        init_particles();
        pool_reset();
        // Loads that read nothing leave the pool as it is: as zeros, as in a
        // fresh process, not what earlier tests wrote there.
        memset(pool_start(), 0, static_cast<size_t>(pool_end() - pool_start()));
        osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
    }

    void TearDown() override
    {
        load_reset();
        rom_reset();
        ThreadTest::TearDown();
    }

    // A fresh start for one row of a results-entry table: the player has the
    // state on the level, which has twenty beacons.
    void start_results_row(int32_t level, uint8_t player, uint8_t state)
    {
        SetUp();
        levelBeacons = 20;
        levelno = level;
        playerNumber = player;
        players[player][PLAYER_LEVEL_STATE + level] = state;
    }

    // Undoes what the rows left that SetUp does not reset.
    void end_results_rows()
    {
        playerNumber = 0;
        levelno = 0;
        levelBeacons = 0;
        pfs_set_medium(nullptr);
        beacons_reset();
    }

    // Runs body on a main thread (id 3, priority 10) until every thread waits.
    void on_main_thread(std::function<void()> body)
    {
        spawn(10, std::move(body));
        run_until_idle();
    }

    // What the stand-in scheduler saw of a task: its done message, flags and
    // whether its list ends with a full sync and an end-list command.
    struct Submitted {
        OSMesg msg;
        uint32_t flags;
        bool well_formed;
    };
    static inline std::vector<Submitted> submitted;

    // Stands in for the scheduler: every task is noted, finished at once and
    // its done message sent.
    void stand_in_scheduler()
    {
        submitted.clear();
        osCreateMesgQueue(&scheduler.interruptQ, scheduler.intBuf, 16);
        spawn(13, [] {
            for (;;) {
                OSMesg message = 0;
                osRecvMesg(&scheduler.interruptQ, &message, MESG_BLOCK);
                SchedTask *task = reinterpret_cast<SchedTask *>(message);
                const GfxCommand *list = static_cast<const GfxCommand *>(task->list.data_ptr);
                size_t commands = task->list.data_size / sizeof(GfxCommand);
                bool well_formed = commands >= 2 && list[commands - 1].w0 == 0xB8000000 &&
                                   list[commands - 2].w0 == 0xE9000000 && list[commands - 2].w1 == 0;
                submitted.push_back({task->msg, task->flags, well_formed});
                osSendMesg(task->msgQ, task->msg, 0);
            }
        });
        run_until_idle();
    }

    // One transition from the current game_mode into word.
    void transition(uint64_t word)
    {
        on_main_thread([word] {
            loop_done = word;
            master_switch_transition();
        });
    }

    // The steps after a mode that ended asking for word.
    void end_mode(uint64_t word)
    {
        on_main_thread([word] {
            loop_done = word;
            master_switch_after_mode();
        });
    }

    // The same with a retrace for the save thread whenever no thread can
    // run, for entry actions that wait for its answers.
    void transition_with_retraces(uint64_t word)
    {
        spawn(10, [word] {
            loop_done = word;
            master_switch_transition();
        });
        for (int idle = 0, runs = 0; idle < 3 && runs < 100000; runs++) {
            if (thread_run_one()) {
                idle = 0;
                continue;
            }
            osSendMesg(&pakRetraceQ, 0, 0);
            scheduler.retraceCount++;
            thread_tick();
            idle++;
        }
    }
};

struct Step {
    uint64_t word;        // written into loop_done
    uint64_t mode;        // game_mode after the transition
    uint64_t previous;    // the mode before its last pass
};

struct ScriptCase {
    const char *name;
    uint64_t start_mode;
    int32_t level;
    std::vector<Step> steps;
};

const ScriptCase scripts[] = {
    // The attract reset chains into the first demo; after demo 1 a story
    // screen is entered instead of the next demo.
    {"attract reset, two demos, then the story screen", 0x20, 0,
     {{MODE_ATTRACT_RESET, MODE_ATTRACT_DEMO, MODE_ATTRACT_RESET},
      {MODE_ATTRACT_DEMO, MODE_ATTRACT_DEMO, MODE_ATTRACT_DEMO},
      {MODE_ATTRACT_DEMO, MODE_STORY, MODE_ATTRACT_DEMO}}},
    // A word with several bits is entered as it is.
    {"several bits", MODE_TITLE, 0, {{0x6, 0x6, MODE_TITLE}}},
    // Mode 57 replaces its own word: the best times are entered.
    {"mode 57 enters the best times", MODE_BEST_TIMES, 0,
     {{MODE_BEST_TIMES_RETURN, MODE_BEST_TIMES, MODE_BEST_TIMES}}},
    // A kind-1 level starts and play begins in the same transition.
    {"kind-1 level start chains into play", MODE_VEHICLE_SELECT, 0,
     {{MODE_LEVEL_START, MODE_PLAY, MODE_LEVEL_START}}},
    // Other kinds stay in the level start, paused.
    {"kind-8 level start stays", MODE_VEHICLE_SELECT, 6,
     {{MODE_LEVEL_START, MODE_LEVEL_START, MODE_VEHICLE_SELECT}}},
    // No saved game in EEPROM mode: a new game and the name entry.
    {"pak start without a saved game", MODE_TITLE, 0, {{MODE_PAK_START, MODE_NAME_ENTRY, MODE_PAK_START}}},
    // With the EEPROM present the erase question stays.
    {"erase with an EEPROM", MODE_TITLE, 0, {{MODE_ERASE, MODE_ERASE, MODE_TITLE}}},
};

TEST_F(MasterSwitch, ScriptedWordsEnterTheirModes)
{
    for (const ScriptCase &script : scripts) {
        SCOPED_TRACE(script.name);
        SetUp();
        game_mode = script.start_mode;
        levelno = script.level;
        for (size_t i = 0; i < script.steps.size(); i++) {
            const Step &step = script.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            transition(step.word);
            EXPECT_EQ(game_mode, step.mode);
            EXPECT_EQ(previousGameMode, step.previous);
            EXPECT_EQ(loop_done, 0u);
        }
        TearDown();
    }
}

// The mode after next: every entry action that chains into a second mode,
// one row each, driven through a transition with the condition that takes
// that branch. Retraces are counted whenever no thread can run, so that
// entry actions that wait for retraces (the title's) finish.
struct ChainCase {
    const char *name;
    uint64_t start_mode;
    int32_t level;
    void (*condition)();
    uint64_t word;
    uint64_t mode;      // game_mode after the chain
    uint64_t previous;  // the mode the chain came from
    uint8_t mapFlag;    // player 0's world-map flag after
};

// A saved game on the EEPROM: a new game's record with its check bytes and
// the semaphore at write-complete.
void write_saved_game()
{
    uint8_t record[PLAYER_RECORD_BYTES] = {'A', 'N', 'N', 'A'};
    memcpy(players[0], record, sizeof record);
    put_block_checks(players[0], PLAYER_RECORD_BYTES);
    for (uint32_t block = 0; block < 32; block++)
        eeprom_file_write(block, players[0] + 8 * block);
    uint64_t complete = SEMAPHORE_COMPLETE;
    eeprom_file_write(63, reinterpret_cast<uint8_t *>(&complete));
    memset(players[0], 0, PLAYER_RECORD_BYTES);
}

const ChainCase chains[] = {
    {"a kind-1 level start: play at once", MODE_VEHICLE_SELECT, 0, [] {}, MODE_LEVEL_START, MODE_PLAY,
     MODE_LEVEL_START, 0},
    {"the vehicle select on a level offering one vehicle: the level starts", MODE_TITLE, 34,
     [] {
         const uint32_t vehicles = NEW_GAME_VEHICLES;
         memcpy(players[0] + PLAYER_VEHICLE_MASK, &vehicles, sizeof vehicles);
     },
     MODE_VEHICLE_SELECT, MODE_LEVEL_START, MODE_VEHICLE_SELECT, 0},
    {"the pak start with a pak present (no EEPROM mode): the pak search", MODE_TITLE, 0,
     [] { ScriptedPak::install().present = 0; }, MODE_PAK_START, MODE_PAK_SEARCH, MODE_PAK_START, 0},
    {"the pak start with a saved game restored: the world map", MODE_TITLE, 0,
     [] { write_saved_game(); }, MODE_PAK_START, MODE_WORLD_MAP, MODE_PAK_START, 1},
    {"the pak start with no saved game: the name entry", MODE_TITLE, 0, [] {}, MODE_PAK_START, MODE_NAME_ENTRY,
     MODE_PAK_START, 0},
    {"the erase without an EEPROM: the title", MODE_NAME_ENTRY, 0, [] { ScriptedPak::install().eeprom = 0; },
     MODE_ERASE, MODE_TITLE, MODE_ERASE, 0},
    {"the attract reset: the first demo", 0x20, 0, [] {}, MODE_ATTRACT_RESET, MODE_ATTRACT_DEMO,
     MODE_ATTRACT_RESET, 0},
};

TEST_F(MasterSwitch, EachModeAfterNextChainsIntoItsMode)
{
    for (const ChainCase &c : chains) {
        SCOPED_TRACE(c.name);
        SetUp();
        game_mode = c.start_mode;
        levelno = c.level;
        c.condition();
        // A retrace whenever no thread can run: spinning threads run again.
        transition_with_retraces(c.word);
        EXPECT_EQ(game_mode, c.mode);
        EXPECT_EQ(previousGameMode, c.previous);
        EXPECT_EQ(loop_done, 0u);
        EXPECT_EQ(worldMapFlag[0], c.mapFlag);
        TearDown();
    }
}

// The entry actions that only show their window: each mode bit's pop-up.
TEST_F(MasterSwitch, EachWindowModeDemandsItsPopUp)
{
    const struct {
        int bit;
        uint32_t demand;
    } rows[] = {{28, 0x8011}, {32, 0x8012}, {34, 0x8013}, {36, 0x8015}, {42, 0x8016},
                {50, 0x8038}, {56, 0x800C}, {59, 0x8059}, {62, 0x800C}};
    for (const auto &r : rows) {
        SetUp();
        // The front end is loaded (its save thread runs) and a pak in port
        // 1 with no notes answers the note list's questions.
        ScriptedPak::install();
        on_main_thread([] { overlay_load_front_end(); });
        game_mode = MODE_TITLE;
        transition_with_retraces(1ull << r.bit);
        EXPECT_EQ(get_tazzo_demand(), r.demand) << r.bit;
        TearDown();
    }
    pfs_set_medium(nullptr);
}

TEST_F(MasterSwitch, AWordWithSeveralBitsRunsNoEntryAction)
{
    game_mode = MODE_PLAY;
    modeFrameCount = 40;
    levelFrameCount = 41;
    transition(0x2000 | 0x4);
    EXPECT_EQ(game_mode, 0x2004u);
    EXPECT_EQ(previousGameMode, MODE_PLAY);
    // No reset ran: the counters and the front end are as they were.
    EXPECT_EQ(modeFrameCount, 40u);
    EXPECT_EQ(levelFrameCount, 41u);
    EXPECT_EQ(frontEndPresent, 0);
}

TEST_F(MasterSwitch, KindOneLevelStartResetsLoadsThenPlays)
{
    // Level 0 is of kind 1; the front end is loaded from the vehicle select.
    game_mode = MODE_VEHICLE_SELECT;
    levelno = 0;
    on_main_thread([] { overlay_load_front_end(); });
    ASSERT_EQ(frontEndPresent, 1);
    modeFrameCount = 12;
    levelFrameCount = 12;
    unpausedFrameCount = 12;
    levelStatusNew.ip = 77;
    levelStatusOld = LevelStatus{};
    scheduler.unpausedRetraceCount = 4321;

    transition(MODE_LEVEL_START);

    // Reset: the counters start again; initlevel: the kind is the level's and
    // the level's set-up unloaded the front end; the copies of new; play's
    // entry from 0x2000: level 0's first hint (87) is demanded, so the level
    // starts paused under it; the level frame count at 0.
    EXPECT_EQ(modeFrameCount, 0u);
    EXPECT_EQ(unpausedFrameCount, 0u);
    EXPECT_EQ(levelFrameCount, 0u);
    EXPECT_EQ(levelKind, 1u);
    EXPECT_EQ(frontEndPresent, 0);
    EXPECT_EQ(levelStatusOld.ip, levelStatusNew.ip);
    EXPECT_EQ(levelStatusRes.ip, levelStatusNew.ip);
    EXPECT_EQ(get_tazzo_demand(), 0xA000u | 87);
    EXPECT_EQ(unpauseRequest, 0);
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(game_mode, MODE_PLAY);
    EXPECT_EQ(previousGameMode, MODE_LEVEL_START);
    // Play's entry takes the level timer as the level's start time.
    EXPECT_EQ(levelStartTime, 4321u);
}

TEST_F(MasterSwitch, OtherLevelStartAsksForAPause)
{
    game_mode = MODE_VEHICLE_SELECT;
    levelno = 6;
    // The reset blanks the picture and clears the pause and the outcome.
    vi_black(0);
    paused = 1;
    levelWon = levelLost = 1;
    transition(MODE_LEVEL_START);
    EXPECT_EQ(levelKind, 8u);
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(game_mode, MODE_LEVEL_START);
    EXPECT_EQ(vi_is_black(), 1);
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(levelWon, 0);
    EXPECT_EQ(levelLost, 0);
    levelno = 0;
}

// The level intro on level 50 shows its window; other levels none.
TEST_F(MasterSwitch, TheLevelIntroOfLevelFiftyShowsItsWindow)
{
    const struct {
        int32_t level;
        bool shown;
    } rows[] = {{50, true}, {49, false}, {2, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        SetUp();
        stand_in_scheduler();
        game_mode = MODE_TITLE;
        levelno = row.level;
        transition(MODE_LEVEL_ENTRY);
        ASSERT_EQ(game_mode, MODE_LEVEL_ENTRY);
        EXPECT_EQ(get_tazzo_demand() == 0x8024u, row.shown);
        TearDown();
    }
    levelno = 0;
}

// Once a level is won or lost, each mode's end in play or the map view
// records a frame of no input.
TEST_F(MasterSwitch, AfterALevelsOutcomeEachModeEndRecordsNoInput)
{
    const struct {
        uint64_t mode;
        uint8_t won, lost;
        int32_t written;
    } rows[] = {
        {MODE_PLAY, 1, 0, 1}, {MODE_PLAY, 0, 1, 1}, {MODE_MAP_VIEW, 1, 0, 1},
        {MODE_PLAY, 0, 0, 0}, {MODE_RESULTS, 1, 1, 0}, {0x1, 1, 0, 0}, {MODE_ATTRACT_DEMO, 0, 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << int(row.won) << int(row.lost));
        recording_reset();
        start_recording();
        record_demo_input(0x8000, 3, 4);  // held
        game_mode = row.mode;
        loop_done = 0;
        levelWon = row.won;
        levelLost = row.lost;
        master_switch_after_mode();
        EXPECT_EQ(demoRecording.written, row.written);
        EXPECT_EQ(demoRecording.buttons, row.written ? 0 : 0x8000);
    }
    levelWon = levelLost = 0;
    game_mode = 0;
    recording_reset();
}

// The ghost's two buffers are reserved by the coming level's kind: entered
// from the vehicle select (the last level's kind still in levelKind), a
// kind-2 level loads above them, and its recording cannot reach its data.
TEST_F(MasterSwitch, AGhostLevelLoadsAboveItsGhostBuffers)
{
    for (const uint8_t stale : {1, 2}) {
        SCOPED_TRACE(stale);
        SetUp();
        game_mode = MODE_VEHICLE_SELECT;
        levelno = 11;
        levelKind = stale;
        transition(MODE_LEVEL_START);
        ASSERT_EQ(levelKind, 2u);
        EXPECT_EQ(ghost.recording, 1);
        EXPECT_GE(levelState.header, reinterpret_cast<uint8_t *>(ghost.recorded) + GHOST_BUFFER_BYTES);
        // The reserve keeps the level file on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(levelState.header) % 16, 0u);
    }
}

// Picking a level on the world map clears the first-completion flag (the
// end of a level not completed before sets it) and the level flag byte
// (mode 0x100 sets it); a level end on a completed level sets no flag.
TEST_F(MasterSwitch, PickingALevelClearsTheFirstCompletionAndLevelFlags)
{
    const struct {
        const char *name;
        uint8_t state;  // the player's state for the level
        uint64_t after; // the mode entered after the level end
        int flags;
    } rows[] = {
        {"first completion, then mode 0x100", 0, 0x100, 3},
        {"a completed level, then mode 0x100", 2, 0x100, 2},
        {"first completion, then the title", 0, MODE_TITLE, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        game_mode = MODE_TITLE;
        transition(MODE_PAK_START);  // the save thread runs
        levelno = 2;
        players[0][PLAYER_LEVEL_STATE + levelno] = row.state;
        game_mode = MODE_PLAY;
        transition(MODE_LEVEL_END);
        transition(row.after);
        EXPECT_EQ(master_switch_level_flags(), row.flags);
        on_main_thread([] { send_level_pak_commands(); });
        EXPECT_EQ(master_switch_level_flags(), 0);
        TearDown();
    }
}

TEST_F(MasterSwitch, PakStartAsksTheSaveThreadAndStartsANewGame)
{
    game_mode = MODE_TITLE;
    transition(MODE_PAK_START);
    // Command 15 answered "no usable pak": EEPROM mode; command 16 found the
    // EEPROM; command 6 answered and no saved game was restored: a new game
    // for player 0, whose name entry sent command 20 and took its reply.
    EXPECT_EQ(eepromMode, 1);
    EXPECT_EQ(eepromPresent, 1);
    EXPECT_EQ(playerNumber, 0);
    // Slot 0's records are the ones in memory.
    EXPECT_EQ(playerNumberAtStart, 0);
    EXPECT_EQ(loadedPlayer, 0);
    EXPECT_EQ(ignorePakChosen, 0);
    // The name entry empties the new game's name for the wheel.
    EXPECT_EQ(memcmp(players[0], "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(game_mode, MODE_NAME_ENTRY);
    EXPECT_EQ(pakToGameMessageQ.validCount, 0);
    EXPECT_EQ(pakBusy, 0);
}

TEST_F(MasterSwitch, IgnorePakStartsWithoutThePakItFound)
{
    // IGNORE PAK is chosen in the loaded front end; the pak start then finds
    // a pak and still plays without it, on the EEPROM, and forgets the choice.
    for (int chosen = 0; chosen < 2; chosen++) {
        SCOPED_TRACE(chosen);
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.eeprom = 0;
        game_mode = MODE_NAME_ENTRY;
        transition(MODE_ERASE);  // no EEPROM: nothing asked, the front end loaded
        ASSERT_EQ(frontEndPresent, 1);
        pak.present = 0;
        pak.eeprom = 1;
        ignorePakChosen = static_cast<uint8_t>(chosen);
        transition(MODE_PAK_START);
        EXPECT_EQ(eepromMode, chosen);
        EXPECT_EQ(game_mode, chosen ? MODE_NAME_ENTRY : MODE_PAK_SEARCH);
        EXPECT_EQ(ignorePakChosen, 0);
        TearDown();
    }
}

TEST_F(MasterSwitch, TheBestTimesReturnToTheModeTheyWereEnteredFrom)
{
    const uint64_t from[] = {MODE_RESULTS, 0x8000000};
    for (uint64_t mode : from) {
        SCOPED_TRACE(mode);
        SetUp();
        game_mode = mode;
        transition(MODE_BEST_TIMES);
        EXPECT_EQ(game_mode, MODE_BEST_TIMES);
        EXPECT_EQ(confirmReturnMode, mode);
        EXPECT_EQ(backdrop.number, 3);
        TearDown();
    }
}

// The best times' return shows the best-times window and goes on into mode 42.
TEST_F(MasterSwitch, TheBestTimesReturnDemandsItsWindowAndEntersModeFortyTwo)
{
    game_mode = MODE_BEST_TIMES;
    transition(MODE_BEST_TIMES_RETURN);
    EXPECT_EQ(get_tazzo_demand(), 0x8016u);
    EXPECT_EQ(game_mode, MODE_BEST_TIMES);
}

TEST_F(MasterSwitch, TheAttractResetRestartsTheDemoCycle)
{
    sequences_reset();
    game_mode = 0x20;
    transition(MODE_ATTRACT_RESET);
    EXPECT_EQ(game_mode, MODE_ATTRACT_DEMO);
    // Demo 0 loads the credits image, demo 1 does not.
    EXPECT_NE(credits.image, nullptr);
    credits.image = nullptr;
    // Demos 0 and 1 run; the third demo entry after demo 1 is the story.
    transition(MODE_ATTRACT_DEMO);
    EXPECT_EQ(game_mode, MODE_ATTRACT_DEMO);
    EXPECT_EQ(credits.image, nullptr);
    transition(MODE_ATTRACT_DEMO);
    EXPECT_EQ(game_mode, MODE_STORY);
    // From the story screen the next demo (2) runs, then demo 3 ...
    transition(MODE_ATTRACT_DEMO);
    EXPECT_EQ(game_mode, MODE_ATTRACT_DEMO);
    transition(MODE_ATTRACT_DEMO);
    EXPECT_EQ(game_mode, MODE_ATTRACT_DEMO);
    // ... after which the story is shown again.
    transition(MODE_ATTRACT_DEMO);
    EXPECT_EQ(game_mode, MODE_STORY);
    sequences_reset();
}

// The level kind's pop-up window the last demand named, its default
// choice counted back from its end, and its second-to-last entry.
const TazzoWindow &demanded_window()
{
    return tazzoWindows[get_tazzo_demand() & 0x7FFF];
}

int default_back(const TazzoWindow &w)
{
    return w.firstEntry + w.entryCount - w.currentEntry;
}

uint16_t second_to_last_flags(const TazzoWindow &w)
{
    return tazzoEntryBank0[(w.firstEntry + w.entryCount - 2) % TAZZO_BANK_ENTRIES].flags;
}

// The results window was demanded on backdrop 1, with its default choice
// `back` entries from the end and the second-to-last entry's offer (bit 0)
// and mark (bit 11) as `flags`.
void expect_results_window(int back, uint16_t flags)
{
    const TazzoWindow &w = demanded_window();
    EXPECT_EQ(get_tazzo_demand() & 0x8000, 0x8000u);
    EXPECT_EQ(default_back(w), back);
    EXPECT_EQ(second_to_last_flags(w) & 0x801, flags);
    EXPECT_EQ(backdrop.number, 1);
}

struct LevelEndCase {
    const char *name;
    int32_t level;
    uint8_t won;
    uint32_t ticks;     // the level time in retrace pairs of the level frame
    uint32_t expected;  // the new status's time in tenths
};

// Level 6 (kind 8) has the time limit 1500 tenths; level 0 is of kind 1.
const LevelEndCase levelEnds[] = {
    {"won, limit minus the time left", 6, 1, 0, 1500},
    {"lost", 6, 0, 0, 0xFFFF},
    {"kind 1 adds the time played", 0, 1, 600, 100},
    {"kind 1 caps at 59999", 0, 1, 400000, 59999},
};

TEST_F(MasterSwitch, LevelEndTimesAndSaveMarks)
{
    for (const LevelEndCase &c : levelEnds) {
        SCOPED_TRACE(c.name);
        SetUp();
        game_mode = MODE_PLAY | 0x2000;  // not one-hot: the full level end runs
        levelno = c.level;
        levelWon = c.won;
        timeInLevel = c.ticks;
        levelStatusNew = LevelStatus{};
        transition(MODE_LEVEL_END);
        EXPECT_EQ(levelStatusNew.tc, c.expected);
        EXPECT_EQ(saveIt[0], c.level + 1);
        EXPECT_EQ(levelStatusRs2.tc, c.expected);
        EXPECT_EQ(game_mode, MODE_LEVEL_END);
        // Not completed before, by the starting player: the last entry is
        // the default; the second-to-last is offered (bit 0) and not marked.
        expect_results_window(1, 0x1);
        TearDown();
    }
}

// The results after a level entered from a mode that saves nothing: the
// second-to-last entry is marked (bit 11) and not offered (bit 0), the
// default choice is three back from the end, on backdrop 1.
TEST_F(MasterSwitch, TheResultsAfterALevelMarkTheirWindow)
{
    game_mode = MODE_TITLE;
    levelno = 2;
    transition(MODE_RESULTS);
    EXPECT_EQ(game_mode, MODE_RESULTS);
    expect_results_window(3, 0x800);
}

// Results entered from the cut scene on a main level finished before whose
// status was never saved (the blank marker): a status is made up for its
// medal (twenty beacons, no buildings: the share of the beacons collected,
// from bit 7 of byte 0) and the save thread writes it to the player's note
// at the level's save number (levels 2 and 9 are numbers 2 and 6).
// Otherwise the buffer is the level's status as it was and nothing is saved.
TEST_F(MasterSwitch, ResultsOfAFinishedMainLevelWithoutAStatusMakeOneForItsMedalAndSaveIt)
{
    const struct {
        int32_t level;
        uint8_t player, state;
        bool blank;
        int32_t savedAt;  // -1: no save
        uint8_t status[3];
    } rows[] = {
        {2, 0, 1, true, 2176 + 64 * 2, {0xFF, 0xFC, 0x00}},  // 70%: 14 of 20
        {2, 0, 2, true, 2176 + 64 * 2, {0xFF, 0xFF, 0xC0}},  // 90%: 18
        {2, 0, 3, true, 2176 + 64 * 2, {0xFF, 0xFF, 0xF0}},  // 100%: all 20
        {2, 0, 4, true, 2176 + 64 * 2, {0xC0, 0x00, 0x00}},  // 10%: 2
        {2, 0, 5, true, 2176 + 64 * 2, {0xC0, 0x00, 0x00}},  // no medal: made up as the fourth
        {9, 1, 3, true, 2176 + 64 * 6, {0xFF, 0xFF, 0xF0}},  // another level and player
        {2, 0, 0, true, -1, {}},                             // not finished
        {2, 0, 6, true, -1, {}},
        {6, 0, 3, true, -1, {}},                             // not a main level
        {2, 0, 3, false, -1, {}},                            // a status already saved
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << " state " << int(row.state));
        start_results_row(row.level, row.player, row.state);
        uint8_t before[sizeof pakBuffer];
        for (size_t i = 0; i < sizeof before; i++)
            before[i] = static_cast<uint8_t>(0x11 * i);
        if (row.blank)
            memcpy(before, &LEVEL_SAVE_BLANK_MARKER, sizeof LEVEL_SAVE_BLANK_MARKER);
        memcpy(pakBuffer, before, sizeof before);
        game_mode = MODE_CUT_SCENE;
        ScriptedPak &pak = ScriptedPak::install();
        transition(MODE_RESULTS);
        if (row.savedAt >= 0) {
            EXPECT_EQ(std::vector<uint8_t>(pakBuffer, pakBuffer + 3), std::vector<uint8_t>(row.status, row.status + 3));
            using Transfer = std::tuple<int32_t, int32_t, int32_t>;
            EXPECT_EQ(pak.log, std::vector<Transfer>{Transfer(row.player, 1, row.savedAt)});
            EXPECT_EQ(0, memcmp(pak.notes[row.player] + row.savedAt, row.status, 3));
        } else {
            EXPECT_EQ(memcmp(pakBuffer, before, sizeof before), 0);
            EXPECT_TRUE(pak.log.empty());
        }
        TearDown();
    }
    end_results_rows();
}

// Whichever way the level's status is set up on the results' entry (made
// up for a blank save, restored from the save, or the level's own start),
// the new record holds the player's figures for it (best-time selector from
// byte 146 + level, the kind-1 best time at entry 1, the medal from the
// state, the beacons the made-up status collected) and the two result
// screens' records are copies of it.
TEST_F(MasterSwitch, TheResultsEntryCopiesTheLevelsNewStatusToTheResultRecords)
{
    const struct {
        uint8_t player, state;
        bool blank;
        uint16_t beacons;
    } rows[] = {
        {0, 1, true, 14},  // 70% of 20, made up
        {1, 3, false, 0},  // the saved status: no beacon bit set
        {0, 0, true, 0},   // not finished: the level's own start
        {2, 6, false, 0},
    };
    LevelStatus junk;
    memset(&junk, 0x5A, sizeof junk);
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "player " << int(row.player) << " state " << int(row.state));
        start_results_row(2, row.player, row.state);
        players[row.player][146 + 2] = 9;
        levelTimes[row.player][1] = static_cast<uint16_t>(4321 + row.player);
        levelTimes[row.player][9] = 777;
        memset(pakBuffer, 0, sizeof pakBuffer);
        if (row.blank)
            memcpy(pakBuffer, &LEVEL_SAVE_BLANK_MARKER, sizeof LEVEL_SAVE_BLANK_MARKER);
        levelStatusNew = levelStatusRes = levelStatusRs2 = junk;
        game_mode = MODE_CUT_SCENE;
        ScriptedPak::install();
        transition(MODE_RESULTS);
        EXPECT_EQ(levelStatusNew.bdn, 9);
        EXPECT_EQ(levelStatusNew.tc, 4321u + row.player);
        EXPECT_EQ(levelStatusNew.coin, row.state & 7);
        EXPECT_EQ(levelStatusNew.rt, row.beacons);
        EXPECT_EQ(memcmp(&levelStatusRes, &levelStatusNew, sizeof levelStatusNew), 0);
        EXPECT_EQ(memcmp(&levelStatusRs2, &levelStatusNew, sizeof levelStatusNew), 0);
        TearDown();
    }
    end_results_rows();
}

// A status made up on the results' entry is counted on the level it was
// applied to: the buildings it destroyed give bd and their points ip. Five
// buildings: models 0 (500 points), 10 (1500), 0, 10, and the switch (56,
// counted by nothing); four candidates. The medal's share of them plus one
// goes down in list order: 10% gives 1, 70% gives 4 x 70 / 100 + 1 = 3,
// 100% all 4; no medal is made up as the fourth. A saved status is applied
// as it is: the second and fourth down, the first with one part of two.
TEST_F(MasterSwitch, AMadeUpStatusCountsTheBuildingsItDestroyed)
{
    const struct {
        uint8_t state;
        bool blank;
        uint8_t bd;
        uint32_t ip;
    } rows[] = {
        {4, true, 1, 500}, {1, true, 3, 2500}, {3, true, 4, 4000}, {5, true, 1, 500}, {2, false, 2, 3000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << int(row.state));
        SetUp();
        levelBuildings = {{1000, 0, 1000, 0, 0, 0},
                          {1400, 0, 1000, 10, 0, 0},
                          {1800, 0, 1000, 0, 0, 0},
                          {2200, 0, 1000, 10, 0, 0},
                          {2600, 0, 1000, 56, 0, 0}};
        levelno = 2;
        playerNumber = 0;
        players[0][PLAYER_LEVEL_STATE + 2] = row.state;
        memset(pakBuffer, 0, sizeof pakBuffer);
        if (row.blank) {
            memcpy(pakBuffer, &LEVEL_SAVE_BLANK_MARKER, sizeof LEVEL_SAVE_BLANK_MARKER);
        } else {
            pakBuffer[0] = 0xB3;  // parts 1, -, 1 2, - -, 1 2 of the first four
        }
        game_mode = MODE_CUT_SCENE;
        ScriptedPak::install();
        transition(MODE_RESULTS);
        EXPECT_EQ(buildingCounters.buildingTotal, 4);
        EXPECT_EQ(levelStatusNew.bd, row.bd);
        EXPECT_EQ(levelStatusNew.ip, row.ip);
        EXPECT_EQ(levelStatusOld.bd, row.bd);
        EXPECT_EQ(levelStatusOld.ip, row.ip);
        EXPECT_EQ(memcmp(&levelStatusRes, &levelStatusNew, sizeof levelStatusNew), 0);
        EXPECT_EQ(memcmp(&levelStatusRs2, &levelStatusNew, sizeof levelStatusNew), 0);
        TearDown();
    }
    levelBuildings.clear();
    playerNumber = 0;
    levelno = 0;
    pfs_set_medium(nullptr);
}

// The level end reached from a screen of another player's results sets that
// player's status up again: the earlier result (old) it is compared with is
// the new record, not what the last player left there.
TEST_F(MasterSwitch, AnotherPlayersLevelEndComparesWithTheirOwnStatus)
{
    LevelStatus junk;
    memset(&junk, 0x5A, sizeof junk);
    levelno = 2;
    playerNumber = 1;
    players[1][PLAYER_LEVEL_STATE + 2] = 2;
    players[1][146 + 2] = 4;
    levelTimes[1][1] = 3456;
    memset(pakBuffer, 0, sizeof pakBuffer);
    levelStatusNew = levelStatusOld = levelStatusRes = levelStatusRs2 = junk;
    game_mode = 1ull << 42;
    ScriptedPak::install();
    transition(MODE_LEVEL_END);
    EXPECT_EQ(game_mode, MODE_LEVEL_END);
    EXPECT_EQ(levelStatusNew.tc, 3456u);
    EXPECT_EQ(levelStatusNew.bdn, 4);
    EXPECT_EQ(levelStatusNew.coin, 2);
    EXPECT_EQ(memcmp(&levelStatusOld, &levelStatusNew, sizeof levelStatusNew), 0);
    EXPECT_EQ(memcmp(&levelStatusRes, &levelStatusNew, sizeof levelStatusNew), 0);
    EXPECT_EQ(memcmp(&levelStatusRs2, &levelStatusNew, sizeof levelStatusNew), 0);
    playerNumber = 0;
    levelno = 0;
    pfs_set_medium(nullptr);
}

// Results entered from the world map take the reply of the map's last pak
// command, then make up and save the status as from the cut scene.
TEST_F(MasterSwitch, ResultsFromTheWorldMapTakeItsLastPakReplyAndSaveTheStatus)
{
    levelBeacons = 20;
    ScriptedPak &pak = ScriptedPak::install();
    on_main_thread([] { overlay_load_front_end(); });
    osSendMesg(&pakToGameMessageQ, 0, 0);  // the map's last reply, not yet taken
    levelno = 2;
    players[0][PLAYER_LEVEL_STATE + levelno] = 3;
    memcpy(pakBuffer, &LEVEL_SAVE_BLANK_MARKER, sizeof LEVEL_SAVE_BLANK_MARKER);
    game_mode = MODE_WORLD_MAP;
    transition(MODE_RESULTS);
    EXPECT_EQ(game_mode, MODE_RESULTS);
    EXPECT_EQ(pakToGameMessageQ.validCount, 0);
    const uint8_t status[] = {0xFF, 0xFF, 0xF0};  // 100%: all 20 beacons
    EXPECT_EQ(memcmp(pakBuffer, status, sizeof status), 0);
    using Transfer = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(pak.log, std::vector<Transfer>{Transfer(0, 1, 2176 + 64 * 2)});
    levelno = 0;
    levelBeacons = 0;
    pfs_set_medium(nullptr);
    beacons_reset();
}

// The world map opens on the level after 43, 44 or 45 once that one is
// completed and the next is not; on the player's current level otherwise.
TEST_F(MasterSwitch, TheWorldMapOpensOnTheNextOfLevelsFortyThreeToFortyFive)
{
    const struct {
        int32_t current;
        uint8_t state, nextState;
        int32_t shown;
    } rows[] = {
        {43, 1, 0, 44}, {44, 5, 0, 45}, {45, 3, 0, 46}, {44, 1, 2, 44},
        {44, 0, 0, 44}, {42, 1, 0, 42}, {46, 1, 0, 46}, {20, 1, 0, 20},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.current);
        SetUp();
        players[0][PLAYER_CURRENT_LEVEL] = static_cast<uint8_t>(row.current);
        players[0][PLAYER_LEVEL_STATE + row.current] = row.state;
        players[0][PLAYER_LEVEL_STATE + row.current + 1] = row.nextState;
        game_mode = MODE_RESULTS;
        transition_with_retraces(MODE_WORLD_MAP);
        EXPECT_EQ(game_mode, MODE_WORLD_MAP);
        EXPECT_EQ(levelno, row.shown);
        TearDown();
    }
    levelno = 0;
}

// The screens that load a backdrop of their own; each entry's reset blanks
// the picture until the next frame is shown.
TEST_F(MasterSwitch, ScreensLoadTheirBackdrops)
{
    const struct {
        uint64_t word;
        int32_t backdrop;
        int32_t player;  // the player the screen shows (4: all of them)
    } rows[] = {
        {MODE_PROMOTION, 3, 0}, {1ull << 42, 3, 0}, {1ull << 43, 1, 0}, {1ull << 50, 4, 4}, {MODE_RESULTS, 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        SetUp();
        playerNumber = 0;
        backdrop.number = -1;
        vi_black(0);
        game_mode = MODE_TITLE;
        transition_with_retraces(row.word);
        EXPECT_EQ(game_mode, row.word);
        EXPECT_EQ(backdrop.number, row.backdrop);
        EXPECT_EQ(vi_is_black(), 1);
        EXPECT_EQ(playerNumber, row.player);
        playerNumber = 0;
        TearDown();
    }
}

// The action replay offers its two choices and hides the third; its
// windows' default choices are one further on a level completed before.
TEST_F(MasterSwitch, TheActionReplaysChoicesFollowTheLevelsCompletion)
{
    const struct {
        uint8_t state;
        uint16_t window6, window7;
    } rows[] = {{0, 23, 33}, {2, 24, 34}, {6, 23, 33}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.state));
        SetUp();
        stand_in_scheduler();
        levelno = 2;
        players[0][PLAYER_LEVEL_STATE + 2] = row.state;
        game_mode = MODE_PLAY;
        // The third entry only gains bit 11: its other bits stay as they were.
        const uint16_t thirdBefore = tazzoEntryBank0[actionReplayEntries[2]].flags;
        transition(MODE_REPLAY);
        ASSERT_EQ(game_mode, MODE_REPLAY);
        EXPECT_EQ(tazzoWindows[6].currentEntry, row.window6);
        EXPECT_EQ(tazzoWindows[7].currentEntry, row.window7);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(tazzoEntryBank0[actionReplayEntries[i]].flags & 0x801, 0x1) << i;
        EXPECT_EQ(tazzoEntryBank0[actionReplayEntries[2]].flags, thirdBefore | 0x800);
        TearDown();
    }
    levelno = 0;
}

// A level end from the action replay shows the earlier result: nothing is
// written into the player's record.
TEST_F(MasterSwitch, ALevelEndFromTheReplayLeavesTheRecordAsItWas)
{
    game_mode = MODE_TITLE;
    transition(MODE_PAK_START);  // the save thread runs
    levelno = 0;
    levelWon = 1;
    levelStatusNew = LevelStatus{};
    levelStatusNew.tc = 100;
    levelStatusNew.bd = 100;
    levelStatusNew.cr = 100;
    levelStatusNew.rt = 100;
    uint8_t before[PLAYER_RECORD_BYTES];
    memcpy(before, players[0], sizeof before);
    game_mode = 0x40;
    transition(MODE_LEVEL_END);
    EXPECT_EQ(memcmp(players[0], before, sizeof before), 0);
    EXPECT_EQ(backdrop.number, 1);
}

TEST_F(MasterSwitch, FrameCountersAdvanceAndTheCanaryScanFindsTheTopmostOverwrite)
{
    game_mode = MODE_TITLE;
    stand_in_scheduler();
    on_main_thread([] {
        init_controller();
        loop_done = 0x20;
        master_switch_transition();
        for (uint64_t &word : stackCanary)
            word = STACK_CANARY_FILL;
        paused = 1;
        master_switch_frame();
        paused = 0;
        master_switch_frame();
    });
    EXPECT_EQ(modeFrameCount, 2u);
    EXPECT_EQ(levelFrameCount, 2u);
    EXPECT_EQ(unpausedFrameCount, 1u);
    EXPECT_EQ(master_switch_canary_index(), -1);

    stackCanary[3] = 0;
    stackCanary[200] = 0;
    on_main_thread([] { master_switch_frame(); });
    EXPECT_EQ(master_switch_canary_index(), 200);
    // Nothing else changes.
    EXPECT_EQ(modeFrameCount, 3u);
    EXPECT_EQ(loop_done, 0u);
}

struct FrameCase {
    const char *name;
    uint64_t mode;
    std::vector<std::vector<OSMesg>> frames;  // done messages (tag | slot << 16) by frame
    std::vector<uint32_t> swapping;            // the slots submitted with swap
};

const FrameCase frameCases[] = {
    // The world map adds two lists without swap from its second frame on.
    {"world map", 0x4000, {{1234 | 1 << 16}, {1234 | 2 << 16, 1234, 1234 | 1 << 16}}, {1}},
    {"front end", 0x80, {{1234 | 1 << 16}, {1234 | 1 << 16}}, {1}},
    {"vehicle select", 0x20000000, {{1234 | 1 << 16}, {1234 | 1 << 16}}, {1}},
    {"title", 0x20, {{1234 | 1 << 16}, {1234 | 1 << 16}}, {1}},
    // The level frame submits in slot 3; on odd parities the driven kind's
    // shadow silhouette goes first, in slot 1 (the driver has a record).
    {"level", 0x4, {{1234 | 3 << 16}, {1567 | 1 << 16, 1234 | 3 << 16}}, {3}},
};

TEST_F(MasterSwitch, EachFrameFunctionSubmitsItsListsInItsSlots)
{
    for (const FrameCase &c : frameCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        stand_in_scheduler();
        on_main_thread([] { init_controller(); });
        game_mode = c.mode;
        reset_shadow_records();
        add_vehicle_shadow(0, 40.0f, 15, 15);
        // Level 0, a main level (no objective clock); no text queue: the
        // HUD's texts load no glyph pictures here.
        levelKind = level_info_kind(levelno);
        drawtext_reset();
        for (size_t frame = 0; frame < c.frames.size(); frame++) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            submitted.clear();
            on_main_thread([] { master_switch_frame(); });
            ASSERT_EQ(submitted.size(), c.frames[frame].size());
            for (size_t k = 0; k < submitted.size(); k++) {
                uint32_t slot = static_cast<uint32_t>(submitted[k].msg >> 16);
                bool swaps = std::find(c.swapping.begin(), c.swapping.end(), slot) != c.swapping.end();
                EXPECT_EQ(submitted[k].msg, c.frames[frame][k]);
                EXPECT_EQ(submitted[k].flags, swaps ? 0x43u : 0x3u);
                // The first frame submits the list the mode's reset left.
                // The silhouette ends with its model call: no full sync.
                if (frame > 0 && (submitted[k].msg & 0xFFFF) != 1567) {
                    EXPECT_TRUE(submitted[k].well_formed);
                }
            }
            // Every done message was taken.
            EXPECT_EQ(gfxTaskDoneQ.validCount, 0);
        }
        EXPECT_EQ(loop_done, 0u);
        reset_shadow_records();
        TearDown();
    }
}

TEST_F(MasterSwitch, ATitleEndsOnlyWhileNothingElseWasAsked)
{
    stand_in_scheduler();
    on_main_thread([] { init_controller(); });
    game_mode = MODE_TITLE;
    modeFrameCount = 250;
    loop_done = 0;
    on_main_thread([] { title_sequence_frame(); });
    EXPECT_EQ(loop_done, 0x20u);

    game_mode = 0x20;
    modeFrameCount = 250;
    loop_done = MODE_ATTRACT_DEMO;
    on_main_thread([] { title_sequence_frame(); });
    EXPECT_EQ(loop_done, MODE_ATTRACT_DEMO);
    loop_done = 0;
    modeFrameCount = 249;
    on_main_thread([] { title_sequence_frame(); });
    EXPECT_EQ(loop_done, 0u);
    modeFrameCount = 250;
    on_main_thread([] { title_sequence_frame(); });
    EXPECT_EQ(loop_done, MODE_ATTRACT_RESET);
}

TEST_F(MasterSwitch, ModeHelpers)
{
    const struct {
        uint64_t word;
        int bit;
        int interpolates;  // as game_mode
    } cases[] = {
        {0x1, 0, 1},
        {0x2, 1, 1},
        {0x4, 2, 1},
        {0x10, 4, 0},
        {0x20, 5, 0},
        {0x80, 7, 0},
        {0x100, 8, 1},
        {0x4000, 14, 1},
        {0x8000, 15, 0},
        {0x20000000, 29, 1},
        {0x8000000000000000ull, 63, 0},
        {0x4000000000000000ull, 62, 0},
        {0x2000000000000000ull, 61, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(mode_bit_index(c.word), c.bit);
        game_mode = c.word;
        EXPECT_EQ(mode_allows_interpolation(), c.interpolates);
    }
    // The modes the switch knows: one named or looped bit alone, or the
    // opening views together.
    const struct {
        uint64_t mode;
        int known;
    } modes[] = {
        {MODE_PLAY, 1}, {MODE_WORLD_MAP, 1}, {MODE_BROWSER, 1}, {MODE_INTROS, 1},
        {1ull << 35, 0}, {1ull << 60, 0}, {MODE_PLAY | MODE_TITLE, 0}, {0, 0},
    };
    for (const auto &m : modes)
        EXPECT_EQ(master_switch_knows_mode(m.mode), m.known) << m.mode;
    game_mode = 0;
    // A level is done when the current player's state for it is 1..5; a
    // level outside the table never is, whatever the byte there holds.
    const struct {
        int32_t level;
        uint8_t state;
        int done;
    } levels[] = {{2, 0, 0}, {2, 1, 1}, {2, 5, 1}, {2, 6, 0}, {LEVEL_COUNT - 1, 3, 1}, {LEVEL_COUNT, 3, 0}, {-1, 3, 0}};
    playerNumber = 1;
    for (const auto &l : levels) {
        uint8_t &state = players[1][PLAYER_LEVEL_STATE + l.level];
        state = l.state;
        EXPECT_EQ(is_level_done(l.level), l.done) << l.level << " " << int(l.state);
        state = 0;
    }
    playerNumber = 0;
}

// Boot reads the controller once: START held there asks for the pak search
// with a pak in port 1 and for the erase question without one.
uint16_t bootButtons;
int bootReads;

void boot_pad(uint16_t *buttons, int8_t *, int8_t *)
{
    *buttons = bootButtons;
}

void count_read()
{
    bootReads++;
}

// The game's audio starts its thread at priority 12: it runs at once (and
// registers with the scheduler) under a caller of priority 11, not under one
// of 12.
TEST_F(MasterSwitch, TheAudioThreadStartsAtPriorityTwelve)
{
    const struct {
        int32_t caller;
        bool ranFirst;
    } rows[] = {{11, true}, {12, false}};
    static OSMesg commands[8];
    for (const auto &row : rows) {
        SCOPED_TRACE(row.caller);
        SetUp();
        osCreateMesgQueue(&scheduler.cmdQ, commands, 8);
        scheduler.clientList = nullptr;
        static bool registered;
        registered = false;
        spawn(row.caller, [] {
            init_audio();
            registered = scheduler.clientList != nullptr;
        });
        run_until_idle();
        EXPECT_EQ(registered, row.ranFirst);
        EXPECT_NE(scheduler.clientList, nullptr);  // it has run by now either way
        scheduler.clientList = nullptr;
        alClose(alGlobals);
        sound_player_reset();
        seqPlayer = nullptr;
        musicBank = effectsBank = nullptr;
        music_reset();
        TearDown();
    }
}

// The scheduler's video mode follows the TV type: row 2 for NTSC (type 1),
// row 16 for the others.
TEST_F(MasterSwitch, InitGameSetsTheVideoModeOfTheTvType)
{
    const struct {
        int32_t tv;
        int row;
    } rows[] = {{1, 2}, {0, 16}, {2, 16}};
    const int32_t before = osTvType;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tv);
        SetUp();
        osTvType = row.tv;
        on_main_thread([] { init_game(); });
        pfs_set_medium(nullptr);
        EXPECT_EQ(vi_current_mode(), &viModeTable[row.row]);
        osTvType = before;
        TearDown();
    }
}

TEST_F(MasterSwitch, InitGameAsksForTheTitleAndFillsTheCanary)
{
    const struct {
        const char *name;
        uint16_t buttons;
        bool pak;
        uint64_t mode;
    } rows[] = {
        {"nothing held (the host: no pak)", 0, false, MODE_TITLE},
        {"START held (the host: no pak)", 0x1000, false, MODE_ERASE},
        {"B held, a pak", 0x4000, true, MODE_TITLE},
        {"START held, a pak", 0x1000, true, MODE_BOOT_PAK_SEARCH},
    };
    const ReplayTap tap = {count_read, nullptr, nullptr, nullptr, nullptr, nullptr, boot_pad};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.pak)
            ScriptedPak::install().present = 0;
        bootButtons = row.buttons;
        bootReads = 0;
        replay_set_tap(&tap);
        on_main_thread([] { init_game(); });
        replay_set_tap(nullptr);
        pfs_set_medium(nullptr);
        EXPECT_EQ(bootReads, 1);
        EXPECT_EQ(game_mode, 0x20u);
        EXPECT_EQ(loop_done, row.mode);
        for (uint64_t word : stackCanary)
            ASSERT_EQ(word, STACK_CANARY_FILL);
        TearDown();
    }
}

// A mode's reset clears the frame counters and the frame parity and leaves
// the list its first frame submits: a full sync and the end command, then
// the clear of that parity's picture (colour image, fill colour, pipe sync,
// the 320 x 240 fill rectangle).
TEST_F(MasterSwitch, AResetLeavesAListThatSyncsAndEndsThenTheClear)
{
    init_framebuffers();
    for (GfxFrame &frame : gfxFrames)
        std::fill(frame.list, frame.list + 6, GfxCommand{0xDEAD, 0xBEEF});
    gfxFrameCommands[0] = 99;
    frameParity = 1;
    modeFrameCount = levelFrameCount = unpausedFrameCount = 7;
    game_mode = MODE_TITLE;
    on_main_thread([] { reset_mode_state(); });
    EXPECT_EQ(modeFrameCount, 0u);
    EXPECT_EQ(levelFrameCount, 0u);
    EXPECT_EQ(unpausedFrameCount, 0u);
    EXPECT_EQ(frameParity, 0);
    const GfxCommand expected[] = {
        {0xE9000000, 0},          {0xB8000000, 0}, {0xFF10013F, reinterpret_cast<uint64_t>(frameBuffers[0])},
        {0xF7000000, 0x00010001}, {0xE7000000, 0}, {0xF64FC3BC, 0},
    };
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gfxFrames[0].list[i].w0, expected[i].w0);
        EXPECT_EQ(gfxFrames[0].list[i].w1, expected[i].w1);
    }
    EXPECT_EQ(gfxFrameCommands[0], 2);
    game_mode = 0;
}

// The level end shown again from the best times: the pak start made player
// 0 the previous player, who keeps the first completion and its default
// choice; another player becomes the previous player, the flag is cleared
// and the default is three back. The results shown first for that player
// already made them the previous player: the flag stays.
TEST_F(MasterSwitch, ALevelEndShownForAnotherPlayerForgetsTheFirstCompletion)
{
    const struct {
        bool resultsFirst;
        uint8_t player;
        int flag;  // the first-completion flag after
        int back;  // the default choice counted back from the window's end
    } rows[] = {{false, 0, 1, 1}, {false, 1, 0, 3}, {true, 1, 1, 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.resultsFirst << " " << int(row.player));
        SetUp();
        game_mode = MODE_TITLE;
        transition(MODE_PAK_START);  // EEPROM mode: the three player numbers 0
        ASSERT_EQ(eepromMode, 1);
        levelno = 2;
        players[0][PLAYER_LEVEL_STATE + levelno] = 0;
        game_mode = MODE_PLAY;
        transition(MODE_LEVEL_END);
        ASSERT_EQ(master_switch_level_flags() & 1, 1);
        playerNumber = row.player;
        if (row.resultsFirst) {
            game_mode = MODE_BEST_TIMES;
            transition(MODE_RESULTS);
            ASSERT_EQ(game_mode, MODE_RESULTS);
        }
        // In EEPROM mode the results window withdraws one entry of the
        // second bank.
        uint16_t &eepromEntry = tazzoEntryBank1[eepromModeEntry].flags;
        const uint16_t entryBefore = eepromEntry;
        eepromEntry |= 0x1;
        game_mode = MODE_BEST_TIMES;
        transition(MODE_LEVEL_END);
        EXPECT_EQ(game_mode, MODE_LEVEL_END);
        EXPECT_EQ(master_switch_level_flags() & 1, row.flag);
        EXPECT_EQ(default_back(demanded_window()), row.back);
        EXPECT_EQ(eepromEntry & 0x1, 0);
        eepromEntry = entryBefore;
        TearDown();
    }
    playerNumber = 0;
    levelno = 0;
}

// The name entry marks its player's save as in progress: the semaphore of
// that player's note on the pak.
TEST_F(MasterSwitch, TheNameEntryMarksItsPlayersSaveInProgress)
{
    for (const uint8_t player : {1, 2}) {
        SCOPED_TRACE(int(player));
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        on_main_thread([] { overlay_load_front_end(); });
        playerNumber = player;
        game_mode = MODE_TITLE;
        transition_with_retraces(MODE_NAME_ENTRY);
        EXPECT_EQ(game_mode, MODE_NAME_ENTRY);
        EXPECT_EQ(get_tazzo_demand(), 0x800Bu);
        EXPECT_EQ(nameEntryWheel.maxLength, 7);
        EXPECT_EQ(nameEntryWheel.glyphSize, 30);
        using Transfer = std::tuple<int32_t, int32_t, int32_t>;
        EXPECT_EQ(pak.log, std::vector<Transfer>{Transfer(player, 1, PAK_NOTE_SEMAPHORE)});
        uint64_t semaphore = 0;
        memcpy(&semaphore, pak.notes[player] + PAK_NOTE_SEMAPHORE, sizeof semaphore);
        EXPECT_EQ(semaphore, SEMAPHORE_IN_PROGRESS);
        TearDown();
    }
    playerNumber = 0;
    pfs_set_medium(nullptr);
}

// Mode 36 pauses the level under its window and silences category 0.
TEST_F(MasterSwitch, ModeThirtySixPausesAndSilencesCategoryZero)
{
    const int32_t before = get_category_volume(0);
    set_category_volume(0, 0x7FFF);
    music_reset();
    game_mode = MODE_PLAY;
    transition(1ull << 36);
    EXPECT_EQ(current_tune(), 24);
    EXPECT_EQ(get_category_volume(0), 0);
    EXPECT_EQ(pauseRequest, 1);
    EXPECT_EQ(get_tazzo_demand(), 0x8015u);
    set_category_volume(0, before);
}

// The screens whose entry picks a tune by the mode they enter: the results
// after the end sequence (mode 7 on a main-globe level: tune 12), the
// results over the promotion (mode 27: tune 14, and none of the level end's
// own steps, so no save mark), and mode 47, which only fades the music out.
// Mode 8's entry leaves the music alone.
TEST_F(MasterSwitch, EntriesThatPickATuneStartItOrFadeTheMusic)
{
    const struct {
        const char *what;
        uint64_t from, to;
        uint8_t tune;  // the tune playing after the transition
        bool ramp;     // the music's fade under way (a started tune ends it)
    } rows[] = {
        {"results after the end sequence", MODE_CUT_SCENE, MODE_RESULTS, 12, false},
        {"level end over the promotion", MODE_PROMOTION, MODE_LEVEL_END, 14, false},
        {"mode 47 fades out", MODE_WORLD_MAP, 1ull << 47, 0, true},
        {"mode 8 keeps the music", MODE_PLAY, 1ull << 8, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        ScriptedPak::install();
        music_reset();
        MusicRig rig;  // a sequence player, so that a tune can start
        rig.start();
        musicBank = rig.tones.make();
        music_start_player(&rig.heap);
        levelno = 2;
        game_mode = row.from;
        transition(row.to);
        EXPECT_EQ(game_mode, row.to);
        EXPECT_EQ(current_tune(), row.tune);
        EXPECT_EQ(music_ramp_on(), row.ramp);
        EXPECT_EQ(saveIt[0], 0);
        rig.stop();
        seqPlayer = nullptr;
        musicBank = nullptr;
        music_reset();
        TearDown();
    }
    levelno = 0;
    pfs_set_medium(nullptr);
}

// The end sequence waits for the save thread's reply when entered from the
// world map or on level 47; otherwise a pending reply stays queued.
TEST_F(MasterSwitch, TheEndSequenceWaitsForThePakFromTheMapOrOnLevel47)
{
    const struct {
        uint64_t from;
        int32_t level;
        int32_t left;  // replies still queued after the entry
    } rows[] = {{MODE_PLAY, 47, 0}, {MODE_PLAY, 46, 1}, {MODE_PLAY, 48, 1}, {MODE_WORLD_MAP, 46, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << " from " << std::hex << row.from);
        SetUp();
        on_main_thread([] { overlay_load_front_end(); });
        creditsDemoFile = true;
        sequenceState.level = row.level;
        game_mode = row.from;
        osSendMesg(&pakToGameMessageQ, 0, 0);
        transition(MODE_CUT_SCENE);
        EXPECT_EQ(levelno, row.level);
        EXPECT_EQ(pakToGameMessageQ.validCount, row.left);
        TearDown();
    }
    sequenceState = SequenceState{};
    creditsDemoFile = false;
    levelno = 0;
}

// A mode that ends into the world map, for the starting player, whose game
// state moves on: the special level of the new state is entered instead
// (state 6 gives way once level 50 is completed; 7 holds while level 40 is
// not). A state that holds, another player or another mode: nothing.
TEST_F(MasterSwitch, AGameStateThatMovesOnAtTheWorldMapEntersItsSpecialLevel)
{
    const struct {
        const char *name;
        uint8_t player;
        uint64_t next;
        uint8_t level50;
        uint64_t mode;  // loop_done after
        uint8_t state;  // the player's game state after
        uint32_t demand;  // the pop-up asked for (0: none)
    } rows[] = {
        {"moves on", 0, MODE_WORLD_MAP, 2, 0x800000000000ull, 7, 0x8016 + 7},
        {"holds", 0, MODE_WORLD_MAP, 0, MODE_WORLD_MAP, 6, 0},
        {"another player", 1, MODE_WORLD_MAP, 2, MODE_WORLD_MAP, 6, 0},
        {"another mode", 0, MODE_RESULTS, 2, MODE_RESULTS, 6, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        boot_reset();
        tazzo_reset();
        playerNumber = row.player;
        for (uint8_t *record : {players[0], players[1]}) {
            record[PLAYER_GAME_STATE] = 6;
            record[PLAYER_LEVEL_STATE + 50] = row.level50;
            record[PLAYER_LEVEL_STATE + 40] = 0;
        }
        ASSERT_EQ(get_tazzo_demand(), 0u);
        game_mode = MODE_PLAY;
        end_mode(row.next);
        EXPECT_EQ(loop_done, row.mode);
        EXPECT_EQ(players[row.player][PLAYER_GAME_STATE], row.state);
        EXPECT_EQ(get_tazzo_demand(), row.demand);
        TearDown();
    }
    tazzo_reset();
    master_switch_reset();
}

// The results show the collectable model on a level that has hidden
// collectables, and none on a level without.
TEST_F(MasterSwitch, TheResultsShowTheCollectableModelOnlyWhereTheLevelHasSome)
{
    int32_t with = -1, without = -1;
    for (int32_t level = 0; level < LEVEL_COUNT; level++) {
        int32_t &pick = mapSites[level].foundRoutes[0] == 255 ? without : with;
        if (pick < 0)
            pick = level;
    }
    ASSERT_GE(with, 0);
    ASSERT_GE(without, 0);
    for (const int32_t level : {with, without}) {
        SCOPED_TRACE(level);
        SetUp();
        game_mode = MODE_TITLE;
        levelno = level;
        transition(MODE_RESULTS);
        ASSERT_EQ(game_mode, MODE_RESULTS);
        EXPECT_EQ(frontModels.collectable.model.bones[0] != nullptr, level == with);
        TearDown();
    }
    levelno = 0;
}

// A sequence's end takes its first ending (0x200000000000) or its second
// (0x400000000000): the mode and level after it.
TEST_F(MasterSwitch, EachSequenceEndTakesItsEnding)
{
    const struct {
        uint64_t word;
        uint64_t mode;
        int32_t level;
    } rows[] = {{0x200000000000ull, MODE_RESULTS, 12}, {0x400000000000ull, MODE_TITLE, 21}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        SetUp();
        sequences_reset();
        sequenceState.level = 0xFF;  // no story level
        sequenceState.modeAfter[0] = MODE_RESULTS;
        sequenceState.levelAfter[0] = 12;
        sequenceState.modeAfter[1] = MODE_TITLE;
        sequenceState.levelAfter[1] = 21;
        game_mode = MODE_CUT_SCENE;
        end_mode(row.word);
        EXPECT_EQ(loop_done, row.mode);
        EXPECT_EQ(levelno, row.level);
        sequences_reset();
        TearDown();
    }
    master_switch_reset();
    levelno = 0;
}

// A retry from the replay of a lost run starts the level again through the
// level start's reset and initlevel: every state the last run raised goes
// back to its start value. Each row's raised value differs from its start
// value, so a reset step dropped or writing the wrong field fails its row.
TEST_F(MasterSwitch, ARetryPutsBackTheStatesTheLastRunRaised)
{
    constexpr uint32_t kRecordPoints = 4567; // the player's points, 20 bytes into the record
    struct Row {
        const char *state;
        std::function<void()> raise;
        std::function<bool()> at_start;
    };
    const Row rows[] = {
        {"driving", [] { inVehicle = 1; }, [] { return inVehicle == 0; }},
        {"vehicle entered", [] { vehicleEntered = 1; }, [] { return vehicleEntered == 0; }},
        {"vehicle entered this frame", [] { vehicleChanged = 1; }, [] { return vehicleChanged == 0; }},
        {"enter request", [] { enterRequest = 1; }, [] { return enterRequest == 0; }},
        {"current digger", [] { currentDigger = 7; }, [] { return currentDigger == 0; }},
        {"camera yaw", [] { chaseCamera.yaw = 225.0f; }, [] { return chaseCamera.yaw == 135.0f; }},
        {"camera target yaw", [] { chaseCamera.targetYaw = 180.0f; }, [] { return chaseCamera.targetYaw == 135.0f; }},
        {"camera turning up", [] { chaseCamera.turningUp = 1; }, [] { return chaseCamera.turningUp == 0; }},
        {"camera turning down", [] { chaseCamera.turningDown = 1; }, [] { return chaseCamera.turningDown == 0; }},
        {"camera height", [] { chaseCamera.height = 1750; }, [] { return chaseCamera.height == 3000; }},
        {"camera speed", [] { chaseCamera.speed = 60; }, [] { return chaseCamera.speed == 0; }},
        // The level's start position (none in this level: the origin).
        {"followed point",
         [] {
             chaseCamera.followed[0] = 96;
             chaseCamera.followed[1] = 224;
             chaseCamera.followed[2] = 352;
         },
         [] {
             return chaseCamera.followed[0] == levelStartPosition[0] &&
                    chaseCamera.followed[1] == levelStartPosition[1] &&
                    chaseCamera.followed[2] == levelStartPosition[2];
         }},
        {"lost vehicle spin angle", [] { lostVehicleSpin.angle = 40.0f; }, [] { return lostVehicleSpin.angle == 0.0f; }},
        {"lost vehicle spin speed", [] { lostVehicleSpin.speed = 2.5f; }, [] { return lostVehicleSpin.speed == 1.0f; }},
        {"lost vehicle scale", [] { lostVehicleSpin.scale = 0.25f; }, [] { return lostVehicleSpin.scale == 1.0f; }},
        {"lost vehicle burst", [] { lostVehicleSpin.burstDone = 1; }, [] { return lostVehicleSpin.burstDone == 0; }},
        {"landing skip", [] { landing.skip = 1; }, [] { return landing_skip_flag() == 0; }},
        {"time in level", [] { timeInLevel = 5000; }, [] { return timeInLevel == 0; }},
        {"level start time", [] { levelStartTime = 777; }, [] { return levelStartTime == 0; }},
        {"level points", [] { levelPoints = 123; }, [] { return levelPoints == kRecordPoints; }},
        {"shown points", [] { shownPoints = 321; }, [] { return shownPoints == 0; }},
        {"level won", [] { levelWon = 1; }, [] { return levelWon == 0; }},
        {"level lost", [] { levelLost = 1; }, [] { return levelLost == 0; }},
        {"paused", [] { paused = 1; }, [] { return paused == 0; }},
        {"success request", [] { successRequest = 1; }, [] { return successRequest == 0; }},
        {"hit request", [] { cmo_hit_request = 1; }, [] { return cmo_hit_request == 0; }},
        {"level frames", [] { levelFrameCount = 300; }, [] { return levelFrameCount == 0; }},
        {"mode frames", [] { modeFrameCount = 301; }, [] { return modeFrameCount == 0; }},
        {"unpaused frames", [] { unpausedFrameCount = 302; }, [] { return unpausedFrameCount == 0; }},
        {"hud alpha", [] { hudAlpha = 200; }, [] { return hudAlpha == 0; }},
        {"ghost recording", [] { ghost.recording = 1; }, [] { return ghost.recording == 0; }},
        {"ghost shown", [] { ghostOn = 1; }, [] { return ghostOn == 0; }},
        {"ghost replay", [] { ghost.replay = 1; }, [] { return ghost.replay == 0; }},
        {"locked target", [] { targetMarkers.kind = 2; }, [] { return targetMarkers.kind == 0; }},
        {"target pulses", [] { targetMarkers.pulses = 3; }, [] { return targetMarkers.pulses == 0; }},
        {"no-target hint", [] { targetMarkers.noTargetHint = 1; }, [] { return targetMarkers.noTargetHint == 0; }},
        // Level 6's own values: its object 254 start, no ramp, 45 degrees.
        {"object 254 start",
         [] {
             objectives.object254Start[0] = 11;
             objectives.object254Start[1] = 12;
             objectives.object254Start[2] = 13;
         },
         [] {
             return objectives.object254Start[0] == levelInfo[6].object254Start[0] * 32 &&
                    objectives.object254Start[1] == levelInfo[6].object254Start[1] * 32 &&
                    objectives.object254Start[2] == levelInfo[6].object254Start[2] * 32;
         }},
        {"ramp", [] { objectives.rampFlag = 1; }, [] { return objectives.rampFlag == 0; }},
        {"start position",
         [] {
             levelStartPosition[0] = 64;
             levelStartPosition[1] = 96;
             levelStartPosition[2] = 128;
         },
         [] { return levelStartPosition[0] == 0 && levelStartPosition[1] == 0 && levelStartPosition[2] == 0; }},
        {"shell in flight", [] { projectiles[2].active = 1; }, [] { return projectiles[2].active == 0; }},
        {"track marks held", [] { trackMarks.newest = 5; }, [] { return track_marks_held() == 0; }},
        // The pool is reset under the texture directory: it is read again.
        {"texture directory", [] { directoryReads = 0; }, [] { return directoryReads == 1; }},
        // Level 6 has no water.
        {"water", [] { water.row = reinterpret_cast<const WaterRow *>(&water); }, [] { return water.row == nullptr; }},
        {"field of view", [] { objectives.fieldOfView = 80.0f; }, [] { return objectives.fieldOfView == 45.0f; }},
        {"level kind", [] { levelKind = 2; }, [] { return levelKind == 8u; }},
        {"pop-up window", [] { currentTazzoWindow = 12; }, [] { return currentTazzoWindow == NO_TAZZO_WINDOW; }},
        {"pop-up state", [] { tazzoState = 2; }, [] { return tazzoState == TAZZO_OFF; }},
        {"pop-up result", [] { tazzoResult = 5; }, [] { return tazzoResult == 0; }},
        {"held Z", [] { holdZ = 1; }, [] { return holdZ == 0; }},
        {"turn in place", [] { turnInPlace = 1; }, [] { return turnInPlace == 0; }},
        {"exact heading", [] { exactHeadingMode = 1; }, [] { return exactHeadingMode == 0; }},
        {"shadow records", [] { shadowRecordCount = 3; }, [] { return shadowRecordCount == 0; }},
        // The start view of the start kind (kept by a level without a spawn
        // list): kind 9's row, distance 3400 and height offset 600.
        {"start view",
         [] {
             levelState.startDiggerKind = 9;
             chaseCamera.distance = 1234;
             chaseCamera.heightOffset = 77;
         },
         [] { return chaseCamera.distance == 3400 && chaseCamera.heightOffset == 600; }},
    };

    // The first run: level 6 (kind 8) entered from the vehicle select, then
    // lost and shown in its replay.
    game_mode = MODE_VEHICLE_SELECT;
    levelno = 6;
    playerNumber = 2;
    for (uint32_t slot = 0; slot < 4; slot++) {
        const uint32_t points = slot == 2 ? kRecordPoints : 1000 + slot;
        memcpy(&players[slot][PLAYER_LEVEL_POINTS], &points, sizeof points);
    }
    transition(MODE_LEVEL_START);
    ASSERT_EQ(game_mode, MODE_LEVEL_START);
    game_mode = MODE_REPLAY;
    for (const Row &row : rows)
        row.raise();
    for (const Row &row : rows)
        ASSERT_FALSE(row.at_start()) << row.state;

    transition(MODE_LEVEL_START);

    ASSERT_EQ(game_mode, MODE_LEVEL_START);
    for (const Row &row : rows)
        EXPECT_TRUE(row.at_start()) << row.state;
    playerNumber = 0;
    levelno = 0;
}

// The tests' reset leaves the switch as at start: every counter and flag
// clear, no canary overwrite found.
TEST_F(MasterSwitch, TheTestResetClearsTheSwitch)
{
    game_mode = loop_done = previousGameMode = MODE_PLAY;
    modeFrameCount = levelFrameCount = unpausedFrameCount = 9;
    playerNumber = playerNumberAtStart = 2;
    saveIt[1] = pakBuffer[5] = 3;
    paused = pauseRequest = unpauseRequest = levelWon = levelLost = 1;
    stackCanary[7] = STACK_CANARY_FILL;
    master_switch_reset();
    for (const uint64_t word : {game_mode, loop_done, previousGameMode})
        EXPECT_EQ(word, 0u);
    for (const uint32_t count : {modeFrameCount, levelFrameCount, unpausedFrameCount})
        EXPECT_EQ(count, 0u);
    for (const uint8_t byte : {playerNumber, playerNumberAtStart, saveIt[1], pakBuffer[5], paused, pauseRequest,
                               unpauseRequest, levelWon, levelLost})
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(stackCanary[7], 0u);
    EXPECT_EQ(master_switch_level_flags(), 0);
    EXPECT_EQ(master_switch_canary_index(), -1);
}

// The live controller: SDL's virtual game controller as the game reads it,
// through the SI read each frame starts and the next collects (pad_read
// underneath), in a window that is not deterministic.
class LiveController : public MasterSwitch {
protected:
    void SetUp() override
    {
        MasterSwitch::SetUp();
        saved_settings_ = port_settings;
        port_settings.renderer = 0;
        port_settings.screenshot_prefix = nullptr;
        port_settings.frames = 0;
        // A window on SDL's offscreen driver (a headless run starts no SDL).
        port_settings.headless = 0;
        port_settings.deterministic = 0;
        env_.set("SDL_VIDEODRIVER", "offscreen");
        env_.unset("PORT_AUTOSTART");
        env_.unset("PORT_TYPE");
        env_.set("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
        window_reset();
        pad_reset();
        std::string reason;
        if (!pad_.open(&reason))
            GTEST_SKIP() << reason;
        stand_in_scheduler();
        spawn(10, [this] {
            for (;;) {
                OSMesg message = 0;
                osRecvMesg(&wake_, &message, MESG_BLOCK);
                body_();
                done_ = true;
            }
        });
        run_until_idle();
        on_game_thread([] { init_controller(); });
    }
    void TearDown() override
    {
        window_close();
        pad_reset();
        window_reset();
        port_settings = saved_settings_;
        MasterSwitch::TearDown();
    }

    // Runs body on the game's main thread, one that lives through the test
    // (a thread a frame would outgrow the fixture's threads); retraces pass
    // while it waits for them.
    void on_game_thread(std::function<void()> body)
    {
        body_ = std::move(body);
        done_ = false;
        osSendMesg(&wake_, 0, 0);
        for (int i = 0; !done_ && i < 1000; i++) {
            run_until_idle();
            if (!done_) {
                scheduler.retraceCount++;
                thread_tick();
            }
        }
        ASSERT_TRUE(done_);
    }

    VirtualController pad_;
    ScopedEnv env_;
    PortSettings saved_settings_;
    TestQueue wake_{1};
    std::function<void()> body_;
    bool done_ = false;
};

// The title from its entry: A, B or START newly pressed at frame 100 makes that
// frame the fade's first (221), so the mode ends on its 130th frame (0-99,
// then 221-250) instead of its 251st; START held from frame 1 is never a new
// press (the first five frames drop it and the fifth counts it as held).
TEST_F(LiveController, ANewPressOfAOrBOrStartSkipsTheTitle)
{
    const struct {
        int button;
        uint32_t first, last;  // held on these frames
        int frames;            // frames until the mode asks to end
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_START, 100, 100, 130},
        {SDL_CONTROLLER_BUTTON_START, 100, 104, 130},
        {SDL_CONTROLLER_BUTTON_A, 100, 100, 130},
        {SDL_CONTROLLER_BUTTON_B, 6, 6, 36},
        {SDL_CONTROLLER_BUTTON_B, 2, 2, 251},  // the mode's first five frames drop it
        {SDL_CONTROLLER_BUTTON_START, 5, 5, 251},  // the fifth counts it as held
        {SDL_CONTROLLER_BUTTON_START, 220, 220, 250},
        {SDL_CONTROLLER_BUTTON_START, 221, 221, 251},  // the fade has begun
        {SDL_CONTROLLER_BUTTON_START, 1, 6, 251},
        {SDL_CONTROLLER_BUTTON_X, 100, 100, 251},  // C-left does not skip
        {-1, 0, 0, 251},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " from " << c.first);
        on_game_thread([] {
            loop_done = MODE_TITLE;
            master_switch_transition();
        });
        ASSERT_EQ(game_mode, MODE_TITLE);
        int frames = 0;
        while (loop_done == 0 && frames < 400) {
            uint32_t f = modeFrameCount;
            pad_.hold(f >= c.first && f <= c.last ? c.button : -1);
            on_game_thread([] { master_switch_frame(); });
            frames++;
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(loop_done, 0x20u);
    }
}

// The name entry's wheel turned by the stick: a one-frame flick of 15 to
// either side moves one slot ('B' or the delete mark), a push held turns
// the wheel on.
TEST_F(LiveController, TheStickTurnsTheNameEntryWheel)
{
    const struct {
        int16_t axis;     // the left stick's x, raw
        int held;         // frames
        uint8_t landed;   // the character at the top once settled
    } cases[] = {
        {6144, 1, 'B'},          // 6144 x 80 / 32767 = 15
        {-6144, 1, 127},         // one slot back from 'A' is the delete mark
        {3000, 1, 'A'},          // inside the dead zone
        {0, 0, 'A'},
    };
    static uint8_t name[8];
    static GfxCommand list[4096];
    // The wheel's glyphs come from the texture directory: loaded here, not
    // left by an earlier test.
    textures_reset();
    on_game_thread([] { load_texture_directory(); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.axis);
        tazzo_reset();
        currentTazzoWindow = 11;
        tazzoState = TAZZO_WAITING;
        game_mode = MODE_NAME_ENTRY;
        modeFrameCount = 10;
        levelFrameCount = 10;
        name_entry_init("ENTER NAME!", nameLetters, 7, 30, name);
        auto frame = [this] {
            on_game_thread([] {
                read_controller();
                int32_t count = 0;
                run_name_entry(list, &gfxFrames[0], &count);
                start_controller_read();
                modeFrameCount++;
                levelFrameCount++;
            });
        };
        pad_.hold(-1);
        frame();
        for (int i = 0; i < c.held; i++) {
            pad_.hold(-1, SDL_CONTROLLER_AXIS_LEFTX, c.axis);
            frame();
        }
        for (int i = 0; i < 120; i++) {
            pad_.hold(-1);
            frame();
        }
        EXPECT_EQ(name_wheel_character(nameEntryWheel.index), c.landed);
        EXPECT_EQ(nameEntryWheel.targetAngle, name_wheel_angle(nameEntryWheel.index));
    }
    tazzo_reset();
}

} // namespace
