// The save thread's commands on a scripted pak and on the EEPROM file: the
// replies, where each record lands, the retries, repairs and give-ups.
#include "src/frontend/pfs_handler.h"

#include "port/host/eeprom.h"
#include "port/host/replay.h"
#include "port/host/si.h"
#include "src/controller.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "support/save_thread_fixture.h"
#include "support/scripted_pak.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kStartWithoutPak = 0x20000000000000ull;
constexpr uint64_t kPlayerSelect = 0x10000;

class PfsHandler : public SaveThreadTest {
protected:
    PfsHandler() : SaveThreadTest(0x10) {}

    // Sends a word with the reply bit and takes the reply (main thread).
    static int32_t ask(uint32_t word)
    {
        osSendMesg(&pakCommandQ, word | PAK_REPLY, MESG_BLOCK);
        OSMesg reply = 0;
        osRecvMesg(&pakToGameMessageQ, &reply, MESG_BLOCK);
        return static_cast<int32_t>(reply);
    }

    static void send(uint32_t word) { osSendMesg(&pakCommandQ, word, MESG_BLOCK); }
};

TEST_F(PfsHandler, TheProbesAnswerOneEach)
{
    ScriptedPak &pak = ScriptedPak::install();
    pak.present = 1;
    loop_done = kStartWithoutPak;
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(PAK_PRESENT));
        replies.push_back(ask(PAK_EEPROM_PROBE));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{1, 1}));
}

// The host's EEPROM always answers: command 16 gives 1 (present).
TEST_F(PfsHandler, TheHostsEepromAnswersTheProbe)
{
    loop_done = kStartWithoutPak;
    std::vector<int32_t> replies;
    on_main_thread([&] { replies.push_back(ask(PAK_EEPROM_PROBE)); });
    EXPECT_EQ(replies, (std::vector<int32_t>{1}));
}

// Port 1's answer to the controllers' query decides both commands: a pak
// with no error is started (its status is the probe's reply), anything else
// is "no pak". The host's own library (nothing installed) has none.
TEST_F(PfsHandler, TheProbeAndThePakCheckFollowTheQuery)
{
    const struct {
        const char *name;
        bool scripted;
        int32_t present;
        uint8_t error;
        int32_t init;
        uint8_t mask;
        int32_t probe, check;
    } rows[] = {
        {"the host: no pak", false, 0, 0, 0, 0, 1, 1},
        {"a pak", true, 0, 0, 0, 1, 0, 0},
        {"a pak whose start reports a note", true, 0, 0, 9, 1, 9, 0},
        {"no pak", true, 1, 0, 0, 0, 1, 1},
        {"a pak behind a query error", true, 0, 4, 0, 0, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.scripted) {
            ScriptedPak &pak = ScriptedPak::install();
            pak.present = row.present;
            pak.query_error = row.error;
            pak.init_result = row.init;
        }
        loop_done = kStartWithoutPak;  // "no pak" ends the command
        pakFullFromSlot = 2;
        uint8_t mask = 0xF0;
        uint8_t error = 0xFF;
        std::vector<int32_t> replies;
        on_main_thread([&] {
            error = query_controller_paks(controller_si_queue(), &mask);
            replies.push_back(ask(PAK_PROBE));
            replies.push_back(ask(PAK_PRESENT));
        });
        EXPECT_EQ(mask, row.mask);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(replies, (std::vector<int32_t>{row.probe, row.check}));
        EXPECT_EQ(pakFullFromSlot, 4);
        // The query took its message: the controller's queue is free again.
        EXPECT_EQ(controller_si_queue()->validCount, 0);
        TearDown();
    }
}

// START held at boot, read once from the controller, with port 1's pak or
// without it. A pad read that reports an error holds nothing.
uint16_t bootButtons;

void boot_pad(uint16_t *buttons, int8_t *, int8_t *)
{
    *buttons = bootButtons;
}

TEST_F(PfsHandler, StartHeldAtBootIsReadWithThePak)
{
    const struct {
        const char *name;
        uint16_t buttons;
        uint8_t padError;
        int32_t present;
        uint8_t queryError;
        int32_t held;
        uint8_t withPak, withoutPak;
    } rows[] = {
        {"nothing held, a pak", 0, 0, 0, 0, 0, 0, 0},
        {"A and Z held, a pak", 0xA000, 0, 0, 0, 0, 0, 0},
        {"START held, a pak", 0x1000, 0, 0, 0, 1, 1, 0},
        {"START and A held, a pak", 0x9000, 0, 0, 0, 1, 1, 0},
        {"START held, no pak", 0x1000, 0, 1, 0, 1, 0, 1},
        {"START held, the query fails", 0x1000, 0, 0, 4, 1, 0, 1},
        {"START held, the pad read fails", 0x1000, 4, 0, 0, 0, 0, 0},
    };
    const ReplayTap tap = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, boot_pad};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.present = row.present;
        pak.query_error = row.queryError;
        bootButtons = row.buttons;
        replay_set_tap(&tap);
        si_inject_channel_error(0, row.padError);
        startHeldWithPak = startHeldWithoutPak = 7;
        int32_t held = -1;
        on_main_thread([&] { held = read_start_with_pak(); });
        replay_set_tap(nullptr);
        si_reset();
        EXPECT_EQ(held, row.held);
        EXPECT_EQ(startHeldWithPak, row.withPak);
        EXPECT_EQ(startHeldWithoutPak, row.withoutPak);
        EXPECT_EQ(controller_si_queue()->validCount, 0);
        TearDown();
    }
}

TEST_F(PfsHandler, ARepairedWordIsAnsweredOnceByItsQueuedCopy)
{
    ScriptedPak &pak = ScriptedPak::install();
    pak.transfer_results = {PAK_INCONSISTENT};
    game_mode = kPlayerSelect;  // a damaged save ends the command at once
    std::vector<int32_t> replies;
    on_main_thread([&] { replies.push_back(ask(pak_word(PAK_READ_PLAYER, 1, 0))); });
    // The empty note's semaphore is not complete: damaged, answered once.
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_DAMAGED}));
    EXPECT_EQ(pak.repairs, 1);
    EXPECT_EQ(pakToGameMessageQ.validCount, 0);
    EXPECT_EQ(pakCommandQ.validCount, 0);
}

// A full pak (7; or 8 in the pak screens with a pak in port 1) is answered
// and lowers the slot from which the pak is full.
TEST_F(PfsHandler, AFullPakLowersTheSlotFromWhichItIsFull)
{
    const struct {
        const char *name;
        uint64_t mode;
        int32_t result;
        int32_t slot;
        uint8_t before, after;
    } rows[] = {
        {"7 from slot 2", 0x10, 7, 2, 4, 2},
        {"7 from slot 0", 0x10, 7, 0, 4, 0},
        {"7 above the lowest", 0x10, 7, 3, 1, 1},
        {"8 in the player select", kPlayerSelect, 8, 1, 4, 1},
        {"8 in the player select above the lowest", kPlayerSelect, 8, 3, 2, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.transfer_results = {row.result};
        game_mode = row.mode;
        pakFullFromSlot = row.before;
        std::vector<int32_t> replies;
        on_main_thread([&] { replies.push_back(ask(pak_word(PAK_WRITE_PLAYER, row.slot, 0))); });
        EXPECT_EQ(replies, (std::vector<int32_t>{row.result}));
        EXPECT_EQ(pakFullFromSlot, row.after);
        TearDown();
    }
}

TEST_F(PfsHandler, AFailureRetriedFourTimesGivesUpWithAnAnswer)
{
    ScriptedPak &pak = ScriptedPak::install();
    pak.transfer_results = {6, 6, 6, 6, 6};
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_WRITE_TIMES, 0, 5)));
        replies.push_back(ask(PAK_ACKNOWLEDGE));
    });
    // Five runs, then the in-progress semaphore goes to the note.
    EXPECT_EQ(replies, (std::vector<int32_t>{6, 0}));
    EXPECT_EQ(pak.transfers, 6);
    uint64_t semaphore = 0;
    memcpy(&semaphore, pak.notes[0] + PAK_NOTE_SEMAPHORE, sizeof semaphore);
    EXPECT_EQ(semaphore, SEMAPHORE_IN_PROGRESS);
}

// A note is looked up at most three times before its transfer; result 5
// (no such note) ends the command with that answer.
TEST_F(PfsHandler, ANoteLookupIsTriedThreeTimes)
{
    const struct {
        std::deque<int32_t> finds;
        int32_t reply, lookups, transfers;
    } rows[] = {
        {{}, 0, 1, 1},
        {{5, 5, 0}, 0, 3, 1},
        {{5, 5, 5, 0}, 5, 3, 0},
        {{5, 5, 5, 5, 5}, 5, 3, 0},
    };
    for (const auto &row : rows) {
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.find_results = row.finds;
        std::vector<int32_t> replies;
        on_main_thread([&] { replies.push_back(ask(pak_word(PAK_WRITE_PLAYER, 1, 0))); });
        EXPECT_EQ(replies, (std::vector<int32_t>{row.reply}));
        EXPECT_EQ(pak.finds, row.lookups) << row.finds.size();
        EXPECT_EQ(pak.transfers, row.transfers) << row.finds.size();
        TearDown();
    }
}

// A record whose check bytes hold reads by its note's semaphore: good only
// at write-complete (a record of zeros has good check bytes).
TEST_F(PfsHandler, ARecordReadsAsGoodOnlyWithTheSemaphoreComplete)
{
    const struct {
        uint64_t semaphore;
        int32_t reply;
    } rows[] = {{SEMAPHORE_COMPLETE, PAK_OK}, {SEMAPHORE_IN_PROGRESS, PAK_DAMAGED}, {0, PAK_DAMAGED}};
    for (const auto &row : rows) {
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        memcpy(pak.notes[2] + PAK_NOTE_SEMAPHORE, &row.semaphore, sizeof row.semaphore);
        game_mode = kPlayerSelect;  // a damaged save ends the command at once
        std::vector<int32_t> replies;
        on_main_thread([&] { replies.push_back(ask(pak_word(PAK_READ_PLAYER, 2, 0))); });
        EXPECT_EQ(replies, (std::vector<int32_t>{row.reply})) << std::hex << row.semaphore;
        TearDown();
    }
}

// A slot's note is named in pak codes: the game's name and '1' + slot.
TEST_F(PfsHandler, TheSlotsNoteIsDeletedByItsName)
{
    ScriptedPak &pak = ScriptedPak::install();
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_DELETE_NOTE, 2, 0)));
        replies.push_back(ask(pak_word(PAK_DELETE_NOTE, 0, 0)));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_OK, PAK_OK}));
    ASSERT_EQ(pak.removed.size(), 2u);
    const uint8_t name[16] = {45, 40, 37, 47, 43, 26, 39, 30, 15, 32, 26, 38, 30};  // "TOLVRANE GAME"
    const uint8_t extensions[2][4] = {{19, 0, 0, 0}, {17, 0, 0, 0}};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(memcmp(pak.removed[i].gameName, name, sizeof name), 0) << i;
        EXPECT_EQ(memcmp(pak.removed[i].extension, extensions[i], 4), 0) << i;
    }
}

TEST_F(PfsHandler, ARecordOfAnySlotGoesToTheEepromsFirstBlocks)
{
    eepromMode = 1;
    eepromPresent = 1;
    memcpy(players[2], "ZED", 4);
    uint32_t mask = 0x01020304;
    memcpy(players[2] + PLAYER_VEHICLE_MASK, &mask, 4);
    on_main_thread([&] { ask(pak_word(PAK_WRITE_PLAYER, 2, 0)); });
    const uint8_t *file = eeprom_image();
    EXPECT_EQ(memcmp(file, "ZED", 4), 0);
    EXPECT_EQ(file[16], 0x01);
    EXPECT_EQ(file[19], 0x04);
    EXPECT_EQ(memcmp(eepromNoteImage, players[2], 4), 0);
}

TEST_F(PfsHandler, ANewGameRecordHasTheKnownCheckBytes)
{
    uint8_t *record = players[0];
    memcpy(record, "NEW GAME", 8);
    uint32_t mask = NEW_GAME_VEHICLES;
    memcpy(record + PLAYER_VEHICLE_MASK, &mask, 4);
    eeprom_set_save_records(players[0]);
    put_block_checks(record, PLAYER_RECORD_BYTES);
    const uint8_t expected[4] = {0xD7, 0, 0, 0};
    EXPECT_EQ(memcmp(record + PLAYER_CHECKS, expected, 4), 0);
    EXPECT_EQ(check_block_checks(record, PLAYER_RECORD_BYTES), PAK_OK);
    record[3] ^= 1;
    EXPECT_EQ(check_block_checks(record, PLAYER_RECORD_BYTES), PAK_DAMAGED);
}

TEST_F(PfsHandler, ALevelSaveHasTwoCheckBytes)
{
    uint8_t block[64];
    for (int i = 0; i < 64; i++)
        block[i] = static_cast<uint8_t>(i);
    put_block_checks(block, sizeof block);
    const uint8_t expected[4] = {0x33, 0x2B, 0, 0};
    EXPECT_EQ(memcmp(block + 60, expected, 4), 0);
    // The checks are the block's last four bytes: the byte after it stays.
    uint8_t times[33];
    memset(times, 0x5C, sizeof times);
    put_block_checks(times, 32);
    EXPECT_EQ(times[32], 0x5C);
}

// A level save read back is checked: one changed byte gives 451458.
TEST_F(PfsHandler, ALevelSaveReadBackIsChecked)
{
    eepromMode = 1;
    eepromPresent = 1;
    constexpr int kLevel = 3;  // save number 3
    for (int i = 0; i < 64; i++)
        pakBuffer[i] = static_cast<uint8_t>(3 * i + 1);
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_SAVE_LEVEL, 0, kLevel)));
        memset(pakBuffer, 0, 64);
        replies.push_back(ask(pak_word(PAK_READ_LEVEL, 0, kLevel)));
        eepromNoteImage[2176 + 64 * 3 + 5] ^= 1;
        replies.push_back(ask(pak_word(PAK_READ_LEVEL, 0, kLevel)));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_OK, PAK_OK, PAK_DAMAGED}));
    eepromMode = 0;
}

struct SaveNumberCase {
    int32_t level;
    int32_t number;
};

TEST_F(PfsHandler, LevelSavesSitAtTheirFixedNumbersWhateverTheKinds)
{
    const SaveNumberCase cases[] = {{0, 0},   {9, 6},   {33, 17}, {50, 18}, {57, 19}, {58, 20}, {38, -1},
                                    {47, -1}, {49, -1}, {6, -1},  {59, -1}, {1, 1},   {2, 2},   {3, 3},
                                    {4, 4},   {5, 5},   {10, 7},  {12, 8},  {13, 9},  {14, 10}, {15, 11},
                                    {16, 12}, {17, 13}, {18, 14}, {26, 15}, {29, 16}};
    players[0][PLAYER_GAME_STATE] = 11;
    loop_done = 0x4000;
    set_level_kinds_by_game_state();
    ASSERT_EQ(levelInfo[33].kind, 128);
    for (const SaveNumberCase &c : cases)
        EXPECT_EQ(level_save_number(c.level), c.number) << c.level;
    eepromMode = 1;
    for (int i = 0; i < 60; i++)
        pakBuffer[i] = static_cast<uint8_t>(0xA0 + i);
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_SAVE_LEVEL, 0, 33)));
        replies.push_back(ask(pak_word(PAK_SAVE_LEVEL, 0, 38)));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(memcmp(eepromNoteImage + 3264, pakBuffer, 60), 0);
    // Level 38 has no save: nothing else in the image changed.
    int written = 0;
    for (int i = 0; i < PAK_NOTE_BYTES; i++)
        written += eepromNoteImage[i] != 0;
    EXPECT_LE(written, 64);
}

TEST_F(PfsHandler, TheTimesOfVehicleSlotsSixAndTwelveAreLostToTheChecks)
{
    eepromMode = 1;
    eeprom_set_save_records(players[0]);
    for (int e = 0; e < LEVEL_TIMES_ENTRIES; e++)
        levelTimes[1][e] = static_cast<uint16_t>(100 + e);
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_WRITE_TIMES, 1, 7)));
        memset(levelTimes[1], 0, sizeof levelTimes[1]);
        replies.push_back(ask(pak_word(PAK_READ_TIMES, 1, 7)));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(levelTimes[1][vehicleTimeSlot[0]], 100);
    EXPECT_EQ(levelTimes[1][vehicleTimeSlot[16]], 110);
    EXPECT_EQ(levelTimes[1][vehicleTimeSlot[6]], 0);
    EXPECT_EQ(levelTimes[1][vehicleTimeSlot[12]], 0);
}

TEST_F(PfsHandler, DamagedSlotsBecomeNewGamesAndReadAsNewAfterwards)
{
    ScriptedPak::install();
    game_mode = kPlayerSelect;
    on_main_thread([&] { list_pak_players(); });
    for (int slot = 0; slot < 4; slot++) {
        EXPECT_EQ(playerSlotState[slot], 2);
        EXPECT_EQ(memcmp(players[slot], "NEW GAME", 8), 0);
    }
    EXPECT_STREQ(slotMenuText[1], "2 : NEW GAME");
    memset(playerSlotState, 0, sizeof playerSlotState);
    std::vector<int32_t> replies;
    on_main_thread([&] { replies.push_back(ask(pak_word(PAK_READ_PLAYER, 3, 0))); });
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_OK}));
}

TEST_F(PfsHandler, PakCharactersRoundTrip)
{
    uint8_t text[] = "TOLVRANE GAME-1?~";
    text_to_pak_chars(text);
    const uint8_t codes[] = {45, 40, 37, 47, 43, 26, 39, 30, 15, 32, 26, 38, 30, 1, 17, 64, 15, 0};
    EXPECT_EQ(memcmp(text, codes, sizeof codes), 0);
    pak_chars_to_text(text);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "TOLVRANE GAME-1? ");
    uint8_t high[] = {69, 200, 0};
    pak_chars_to_text(high);
    EXPECT_STREQ(reinterpret_cast<char *>(high), "--");
}

} // namespace

// A saved game read back from the EEPROM is bounded: a level state above 5
// other than 8 reads as 0, a vehicle past the last slot as the last slot.
TEST_F(PfsHandler, ARecordReadBackHasItsLevelStatesAndVehiclesBounded)
{
    const struct {
        int level;
        uint8_t state, vehicle;            // as saved
        uint8_t read_state, read_vehicle;  // as read back
    } rows[] = {
        {3, 5, VEHICLE_SLOTS - 1, 5, VEHICLE_SLOTS - 1},
        {4, 6, VEHICLE_SLOTS, 0, VEHICLE_SLOTS - 1},
        {5, 8, 0, 8, 0},
        {6, 9, 200, 0, VEHICLE_SLOTS - 1},
    };
    eepromMode = 1;
    eepromPresent = 1;
    loop_done = kStartWithoutPak;
    memcpy(players[0], "ANNA", 4);
    players[0][PLAYER_GAME_STATE] = 13;  // the last stage stays
    for (const auto &r : rows) {
        players[0][PLAYER_LEVEL_STATE + r.level] = r.state;
        players[0][PLAYER_LEVEL_VEHICLE + r.level] = r.vehicle;
    }
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_WRITE_PLAYER, 0, 0)));
        replies.push_back(ask(pak_word(PAK_SEMAPHORE_DONE, 0, 0)));
        memset(players[0], 0, PLAYER_RECORD_BYTES);
        replies.push_back(ask(pak_word(PAK_READ_PLAYER, 0, 0)));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_OK, PAK_OK, PAK_OK}));
    for (const auto &r : rows) {
        EXPECT_EQ(players[0][PLAYER_LEVEL_STATE + r.level], r.read_state) << r.level;
        EXPECT_EQ(players[0][PLAYER_LEVEL_VEHICLE + r.level], r.read_vehicle) << r.level;
    }
    EXPECT_EQ(players[0][PLAYER_GAME_STATE], 13);
}

// A best time written to the EEPROM reads back with its check word.
TEST_F(PfsHandler, ABestTimeOnTheEepromReadsBackWithItsCheck)
{
    eepromMode = 1;
    eepromPresent = 1;
    loop_done = kStartWithoutPak;
    // Levels 4 and 5 share a block; a read of 4 takes both.
    players[0][PLAYER_LEVEL_STATE + 4] = 1;
    players[0][PLAYER_LEVEL_VEHICLE + 4] = 0;
    players[0][PLAYER_LEVEL_STATE + 5] = 2;
    players[0][PLAYER_LEVEL_VEHICLE + 5] = 1;
    levelTimes[0][vehicleTimeSlot[0]] = 1234;
    levelTimes[0][vehicleTimeSlot[1]] = 4321;
    std::vector<int32_t> replies;
    on_main_thread([&] {
        replies.push_back(ask(pak_word(PAK_WRITE_EE_TIME, 0, 4)));
        replies.push_back(ask(pak_word(PAK_WRITE_EE_TIME, 0, 5)));
        levelTimes[0][vehicleTimeSlot[0]] = 0;
        levelTimes[0][vehicleTimeSlot[1]] = 0;
        replies.push_back(ask(pak_word(PAK_READ_EE_TIME, 0, 4)));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_OK, PAK_OK, PAK_OK}));
    EXPECT_EQ(levelTimes[0][vehicleTimeSlot[0]], 1234);
    EXPECT_EQ(levelTimes[0][vehicleTimeSlot[1]], 4321);
}

// Reading a level's best time from the EEPROM fills that level's pair and
// no byte of the next one (the last pair is the array's end).
TEST_F(PfsHandler, ReadingABestTimeFromTheEepromTouchesOnlyItsPair)
{
    // A level completed with any medal (states 1-5) keeps its best time.
    const struct {
        int32_t level;
        uint8_t state;
    } rows[] = {{4, 1}, {10, 5}, {58, 3}};
    for (const auto &row : rows) {
        const int32_t level = row.level;
        SCOPED_TRACE(level);
        SetUp();
        eepromMode = 1;
        eepromPresent = 1;
        loop_done = kStartWithoutPak;
        players[0][PLAYER_LEVEL_STATE + level] = row.state;
        players[0][PLAYER_LEVEL_VEHICLE + level] = 0;
        // The level's pair on the EEPROM (block 32 + level / 2); the next
        // block holds other bytes.
        const uint16_t time = 777;
        uint16_t pair[4] = {time, static_cast<uint16_t>(time ^ BEST_TIME_MASK), 0, 0};
        eeprom_file_write(32 + level / 2, reinterpret_cast<const uint8_t *>(pair));
        const uint8_t other[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        eeprom_file_write(32 + level / 2 + 1, other);
        memset(eepromTimeBlocks, 0, sizeof eepromTimeBlocks);
        std::vector<int32_t> replies;
        on_main_thread([&] { replies.push_back(ask(pak_word(PAK_READ_EE_TIME, 0, level))); });
        EXPECT_EQ(replies, (std::vector<int32_t>{PAK_OK}));
        EXPECT_EQ(ee_best_time(level), time);
        EXPECT_EQ(levelTimes[0][vehicleTimeSlot[0]], time);
        for (int32_t pairIndex = 0; pairIndex < EEPROM_TIME_BLOCKS; pairIndex++) {
            if (pairIndex == level / 2)
                continue;
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(eepromTimeBlocks[pairIndex][k], 0) << pairIndex;
            }
        }
        players[0][PLAYER_LEVEL_STATE + level] = 0;
        TearDown();
    }
}

// The note list asks about the sixteen files 0-15 and lists the notes
// found in order: entries from 37, "PAK EMPTY!" when there is none, the
// window's entries empty + count + 4 and rows (empty + count + 1) / 2 + 36.
// Each of the four check bytes of a record is held: a change to any one
// of them reads as damaged (451458).
TEST_F(PfsHandler, EveryCheckByteOfARecordIsHeld)
{
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        uint8_t *record = players[1];
        for (int i = 0; i < PLAYER_RECORD_BYTES; i++)
            record[i] = static_cast<uint8_t>(i * 7 + 3);
        put_block_checks(record, PLAYER_RECORD_BYTES);
        ASSERT_EQ(check_block_checks(record, PLAYER_RECORD_BYTES), PAK_OK);
        put_block_checks(record, PLAYER_RECORD_BYTES);
        record[PLAYER_RECORD_BYTES - 4 + k] ^= 0x20;
        EXPECT_EQ(check_block_checks(record, PLAYER_RECORD_BYTES), 451458);
    }
}

// Command 5 deletes the listed note its entry names (37 + its place); an
// entry past the list deletes nothing and answers 5 (invalid).
TEST_F(PfsHandler, ADeleteNamesAListedNoteOrNone)
{
    const struct {
        int32_t entry;
        int32_t reply;
        int32_t deleted;  // file of the note deleted, -1 none
    } rows[] = {{37, 0, 3}, {39, 0, 15}, {40, 5, -1}, {36, 5, -1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.entry);
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.note_states.resize(20);
        for (int32_t file : {3, 9, 15}) {
            PakNoteState &note = pak.note_states[file];
            note.fileSize = 512 * (file + 1);
            memset(note.gameName, 1, sizeof note.gameName);
        }
        int32_t reply = -1;
        on_main_thread([&] {
            pak_list_files();
            reply = ask(PAK_DELETE_LISTED | static_cast<uint32_t>(row.entry) << 16);
        });
        EXPECT_EQ(reply, row.reply);
        ASSERT_EQ(pak.removed.size(), row.deleted < 0 ? 0u : 1u);
        if (row.deleted >= 0) {
            EXPECT_EQ(pak.removed[0].fileSize, static_cast<uint32_t>(512 * (row.deleted + 1)));
        }
        TearDown();
    }
}

// A command that drew no wait frame leaves the pop-up state as it found it
// (a window up, waiting for a choice).
TEST_F(PfsHandler, ACommandWithoutAWaitLeavesThePopUpsAlone)
{
    ScriptedPak &pak = ScriptedPak::install();
    pak.transfer_results = {0};
    tazzoState = 2;
    currentTazzoWindow = 12;
    int32_t reply = -1;
    on_main_thread([&] { reply = ask(pak_word(PAK_WRITE_PLAYER, 1, 0)); });
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(tazzoState, 2);
    EXPECT_EQ(currentTazzoWindow, 12);
}

TEST_F(PfsHandler, TheNoteListAsksSixteenFilesAndListsTheNotesFound)
{
    const struct {
        std::vector<int32_t> files;  // the files holding a note
        int32_t listed;
        uint16_t entries, rows;
    } rows[] = {
        {{}, 0, 5, 37},
        {{0}, 1, 5, 37},
        {{3, 9, 15}, 3, 7, 38},
        {{16, 17}, 0, 5, 37},  // past the pak's sixteen: not asked
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16, 20, 44},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.files.size());
        SetUp();
        ScriptedPak &pak = ScriptedPak::install();
        pak.note_states.resize(20);
        for (int32_t file : row.files) {
            PakNoteState &note = pak.note_states[file];
            note.fileSize = 512 * (file + 1);
            memset(note.gameName, 1, sizeof note.gameName);
        }
        int32_t any = -1;
        on_main_thread([&] { any = pak_list_files(); });
        std::vector<int32_t> sixteen;
        for (int32_t f = 0; f < 16; f++)
            sixteen.push_back(f);
        EXPECT_EQ(pak.states_asked, sixteen);
        EXPECT_EQ(any, row.listed != 0);
        EXPECT_EQ(pak_has_notes(), row.listed != 0);
        EXPECT_EQ(tazzoWindows[18].entryCount, row.entries);
        EXPECT_EQ(tazzoWindows[18].height, row.rows);
        if (row.listed == 0) {
            EXPECT_STREQ(tazzoEntryBank1[37].text, "PAK EMPTY!");
        } else {
            // The first note listed is the lowest file holding one: its pages.
            const std::string pages = "(" + std::to_string(2 * (row.files[0] + 1)) + ")";
            EXPECT_NE(std::string(tazzoEntryBank1[37].text).find(pages), std::string::npos)
                << tazzoEntryBank1[37].text;
        }
        // The free pages, the pages a player needs and the question follow.
        const int32_t after = 37 + row.listed + (row.listed == 0);
        EXPECT_STREQ(tazzoEntryBank1[after].text, "0 PAGES FREE");
        EXPECT_STREQ(tazzoEntryBank1[after + 1].text, "14 NEEDED PER PLAYER");
        EXPECT_STREQ(tazzoEntryBank1[after + 2].text, "DELETE THIS FILE?");
        if (row.listed == 16) {
            // A full list takes no seventeenth state.
            int32_t reply = -1;
            on_main_thread([&] { reply = ask(pak_word(PAK_NOTE_STATE, 0, 0)); });
            EXPECT_EQ(reply, PAK_INVALID);
            EXPECT_EQ(pak.states_asked.size(), 16u);
        }
        TearDown();
    }
}

// The give-up command answers 10, a failure that is retried: after four
// tries the save is given up, answered with 10 and marked unfinished.
TEST_F(PfsHandler, TheGiveUpCommandFailsWith10)
{
    ScriptedPak &pak = ScriptedPak::install();
    std::vector<int32_t> replies;
    on_main_thread([&] { replies.push_back(ask(pak_word(PAK_GIVE_UP, 0, 0))); });
    EXPECT_EQ(replies, (std::vector<int32_t>{10}));
    uint64_t semaphore = 0;
    memcpy(&semaphore, pak.notes[0] + PAK_NOTE_SEMAPHORE, sizeof semaphore);
    EXPECT_EQ(semaphore, SEMAPHORE_IN_PROGRESS);
}

namespace {

// Reads the EEPROM file's bytes.
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> bytes(1024);
    FILE *in = fopen(path.c_str(), "rb");
    if (!in)
        return {};
    bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
    fclose(in);
    return bytes;
}

} // namespace

// A saved game erased with "ERASE SAVED GAME!" and the run ended before any
// new save: the next run reads a new game, says nothing of damage, and the
// erased save is left only as "FILE.bak".
TEST_F(PfsHandler, AnErasedSaveStaysErasedInTheNextRun)
{
    eepromMode = 1;
    eepromPresent = 1;
    game_mode = kStartWithoutPak;
    memcpy(players[0], "ZED", 4);
    on_main_thread([&] {
        ask(pak_word(PAK_WRITE_SEMAPHORE, 0, 0));
        ask(pak_word(PAK_WRITE_PLAYER, 0, 0));
        ask(pak_word(PAK_SEMAPHORE_DONE, 0, 0));
    });
    const std::vector<uint8_t> saved = file_bytes(save_.path());
    ASSERT_EQ(saved.size(), 512u);
    ASSERT_EQ(memcmp(saved.data(), "ZED", 4), 0);

    eeprom_reset();  // a later run erases it
    eeprom_set_save_records(players[0]);
    game_mode = MODE_ERASE;
    memset(players[0], 0, PLAYER_RECORD_BYTES);
    memcpy(players[0], "NEW GAME", 8);
    on_main_thread([&] {
        send(pak_word(PAK_WRITE_PLAYER, 0, 0));
        send(pak_word(PAK_WRITE_SEMAPHORE, 0, 0));
    });
    const std::vector<uint8_t> erased = file_bytes(save_.path());
    ASSERT_EQ(erased.size(), 512u);
    EXPECT_EQ(memcmp(erased.data(), "NEW GAME", 8), 0);
    EXPECT_EQ(memcmp(erased.data() + 504, "MQWORKIN", 8), 0);
    EXPECT_EQ(file_bytes(save_.path() + ".bak"), saved);

    eeprom_reset();  // the run ends; the next one reads the file afresh
    eeprom_set_save_records(players[0]);
    game_mode = kStartWithoutPak;
    memset(players[0], 0xEE, PLAYER_RECORD_BYTES);
    testing::internal::CaptureStderr();
    std::vector<int32_t> replies;
    on_main_thread([&] { replies.push_back(ask(pak_word(PAK_READ_PLAYER, 0, 0))); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(replies, (std::vector<int32_t>{PAK_DAMAGED}));
    EXPECT_EQ(memcmp(players[0], "NEW GAME", 8), 0);
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
    EXPECT_EQ(file_bytes(save_.path()), erased);
}
