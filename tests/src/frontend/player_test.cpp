// The player routines against a scripted pak: each dirty player's save is
// bracketed by its own semaphore writes, in slot order; the entry modes of
// picked levels; a new game's record.
#include "src/frontend/player.h"

#include "src/level_frame.h"
#include "src/tazzo.h"
#include "support/save_thread_fixture.h"
#include "support/scripted_pak.h"

#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

class Player : public SaveThreadTest {
protected:
    Player() : SaveThreadTest(0x4000) {}
};

TEST_F(Player, DirtyPlayersAreSavedOneAfterTheOtherEachBracketed)
{
    ScriptedPak &pak = ScriptedPak::install();
    for (auto &dirty : saveIt)
        dirty = 0;  // no player left dirty by another test
    saveIt[1] = 4;  // level 3
    saveIt[3] = 8;  // level 7
    saveLevel = 4;
    playerNumber = 3;
    levelno = 9;
    on_main_thread([] { save_dirty_players(); });
    using T = std::tuple<int32_t, int32_t, int32_t>;
    const std::vector<T> expected = {
        {1, 1, 3552}, {1, 1, 0}, {1, 1, 256 + 32 * 3}, {1, 1, 3552},
        {3, 1, 3552}, {3, 1, 0}, {3, 1, 256 + 32 * 7}, {3, 1, 2176 + 64 * 3}, {3, 1, 3552},
    };
    EXPECT_EQ(pak.log, expected);
    EXPECT_EQ(saveIt[1], 0);
    EXPECT_EQ(saveIt[3], 0);
    EXPECT_EQ(saveLevel, 0);
    EXPECT_EQ(players[1][PLAYER_CURRENT_LEVEL], 9);
    uint64_t semaphore = 0;
    memcpy(&semaphore, pak.notes[3] + PAK_NOTE_SEMAPHORE, 8);
    EXPECT_EQ(semaphore, SEMAPHORE_COMPLETE);
}

// Slot 0 is saved like any other, before slot 2; without a level save
// pending, each is semaphore, record, times, semaphore.
TEST_F(Player, SlotZeroIsSavedFirst)
{
    ScriptedPak &pak = ScriptedPak::install();
    for (auto &dirty : saveIt)
        dirty = 0;
    saveIt[0] = 2;  // level 1
    saveIt[2] = 6;  // level 5
    saveLevel = 0;
    playerNumber = 2;
    levelno = 13;
    on_main_thread([] { save_dirty_players(); });
    using T = std::tuple<int32_t, int32_t, int32_t>;
    const std::vector<T> expected = {
        {0, 1, 3552}, {0, 1, 0}, {0, 1, 256 + 32 * 1}, {0, 1, 3552},
        {2, 1, 3552}, {2, 1, 0}, {2, 1, 256 + 32 * 5}, {2, 1, 3552},
    };
    EXPECT_EQ(pak.log, expected);
    EXPECT_EQ(saveIt[0], 0);
    EXPECT_EQ(saveIt[2], 0);
    EXPECT_EQ(players[0][PLAYER_CURRENT_LEVEL], 13);
    EXPECT_EQ(players[2][PLAYER_CURRENT_LEVEL], 13);
}

// The erase menu offers only the saved games (state 1): a new game's row is
// hidden and cannot be chosen; the new-game menu offers every usable slot.
// Both menus are shown in the player window (10), the rows read through it.
TEST_F(Player, TheEraseMenuOffersOnlySavedGames)
{
    constexpr int kWindow = 10;
    ScriptedPak::install();
    game_mode = 0x10000;
    on_main_thread([] { list_pak_players(); });  // a fresh pak: four new games
    const char *names[4] = {nullptr, "ALICE\0\0\0", nullptr, "BOB\0\0\0\0\0"};
    for (int slot : {1, 3}) {
        memcpy(players[slot], names[slot], 8);
        on_main_thread([slot] {
            osSendMesg(&pakCommandQ, pak_word(PAK_WRITE_PLAYER, slot, 0), MESG_BLOCK);
            pak_send_and_wait(pak_word(PAK_SEMAPHORE_DONE, slot, 0));
        });
    }
    const TazzoWindow &w = tazzoWindows[kWindow];
    ASSERT_EQ(w.entryCount, 5);
    auto flags = [&w](int k) { return tazzoEntryBank0[w.firstEntry + k].flags; };
    on_main_thread([] { player_menu_erase(); });
    const struct {
        uint8_t state;
        const char *erase;  // nullptr: hidden
        const char *menu;
    } rows[4] = {{2, nullptr, "1 : NEW GAME"}, {1, "ERASE 2 : ALICE", "2 : ALICE"}, {2, nullptr, "3 : NEW GAME"},
                 {1, "ERASE 4 : BOB", "4 : BOB"}};
    for (int slot = 0; slot < 4; slot++) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(playerSlotState[slot], rows[slot].state);
        EXPECT_EQ((flags(slot) & 0x800) != 0, rows[slot].erase == nullptr);
        EXPECT_EQ((flags(slot) & 0x1) != 0, rows[slot].erase != nullptr);
        if (rows[slot].erase) {
            EXPECT_STREQ(print_window_text(kWindow, slot, 0), rows[slot].erase);
        }
    }
    EXPECT_STREQ(print_window_text(kWindow, 4, 0), "GO BACK");
    on_main_thread([] { player_menu_new_game(); });
    EXPECT_EQ(unusableSlots, 0);
    for (int slot = 0; slot < 4; slot++) {
        SCOPED_TRACE(slot);
        EXPECT_STREQ(print_window_text(kWindow, slot, 0), rows[slot].menu);
        EXPECT_EQ(flags(slot) & 0x801, 0x1);  // shown again and selectable
    }
    EXPECT_STREQ(print_window_text(kWindow, 4, 0), "ERASE GAME");
}

// Each new-game window reads the pak again (a game saved since shows) and
// counts its unusable slots from 0.
TEST_F(Player, TheNewGameWindowReadsThePakAgainAndCountsFromZero)
{
    constexpr int kWindow = 10;
    ScriptedPak::install();
    game_mode = 0x10000;
    on_main_thread([] { player_menu_new_game(); });  // a fresh pak: four new games
    EXPECT_STREQ(print_window_text(kWindow, 2, 0), "3 : NEW GAME");
    memcpy(players[2], "CAROL\0\0\0", 8);
    on_main_thread([] {
        osSendMesg(&pakCommandQ, pak_word(PAK_WRITE_PLAYER, 2, 0), MESG_BLOCK);
        pak_send_and_wait(pak_word(PAK_SEMAPHORE_DONE, 2, 0));
    });
    unusableSlots = 3;
    on_main_thread([] { player_menu_new_game(); });
    EXPECT_EQ(unusableSlots, 0);
    EXPECT_STREQ(print_window_text(kWindow, 2, 0), "3 : CAROL");
    EXPECT_STREQ(print_window_text(kWindow, 4, 0), "ERASE GAME");
}

// A slot with no note gets one and a new game while the pak has room; once
// the pak reports data full (7) or, in the player select, directory full (8)
// for a slot, that slot and every later one without a note reads "PAK FULL"
// without another creation, shown but not selectable. Only when all four are
// full is the last row "IGNORE PAK".
TEST_F(Player, SlotsPastAFullPakReadPakFullAndCannotBeChosen)
{
    constexpr int kWindow = 10;
    const struct {
        const char *name;
        bool missing[4];
        std::vector<int32_t> create_results;
        std::vector<int32_t> created;
        uint8_t states[4];
        int unusable;
        const char *last_row;
    } cases[] = {
        {"full from slot 1", {true, true, true, true}, {0, 7}, {0, 1}, {2, 0, 0, 0}, 3, "ERASE GAME"},
        {"directory full at slot 1, slot 3 has its note", {false, true, true, false}, {8}, {1}, {2, 0, 0, 2}, 2,
         "ERASE GAME"},
        {"full from slot 0", {true, true, true, true}, {7}, {0}, {0, 0, 0, 0}, 4, "IGNORE PAK"},
        {"room for the one missing note", {false, false, true, false}, {}, {2}, {2, 2, 2, 2}, 0, "ERASE GAME"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPak &pak = ScriptedPak::install();
        game_mode = 0x10000;
        on_main_thread([] { osSendMesg(&pakCommandQ, pak_word(PAK_PROBE, 0, 0), MESG_BLOCK); });
        ASSERT_EQ(pakFullFromSlot, 4);
        for (int slot = 0; slot < 4; slot++)
            pak.missing[slot] = c.missing[slot];
        pak.create_results.assign(c.create_results.begin(), c.create_results.end());
        const TazzoWindow &w = tazzoWindows[kWindow];
        for (int k = 0; k < 4; k++)
            tazzoEntryBank0[w.firstEntry + k].flags |= 0x801;  // hidden and selectable before
        unusableSlots = 1;
        on_main_thread([] { player_menu_new_game(); });
        EXPECT_EQ(pak.created, c.created);
        EXPECT_EQ(unusableSlots, c.unusable);
        for (int slot = 0; slot < 4; slot++) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(playerSlotState[slot], c.states[slot]);
            char row[32];
            snprintf(row, sizeof row, "%d : %s", slot + 1, c.states[slot] == 0 ? "PAK FULL" : "NEW GAME");
            EXPECT_STREQ(print_window_text(kWindow, slot, 0), row);
            EXPECT_EQ(tazzoEntryBank0[w.firstEntry + slot].flags & 0x801, c.states[slot] == 0 ? 0 : 0x1);
        }
        EXPECT_STREQ(print_window_text(kWindow, 4, 0), c.last_row);
    }
}

struct EntryCase {
    int32_t level;
    uint8_t state;
    uint8_t kind;
    uint32_t mode;
};

TEST_F(Player, APickedLevelEntersByItsStateAndKind)
{
    const EntryCase cases[] = {
        {11, 3, 2, 0x80},        // a completed lap level: its results
        {3, 5, 1, 0x80},         // completed without a medal
        {3, 8, 128, 0x800},      // an open timed main level: its introduction
        {3, 8, 1, 0x800},
        {11, 8, 2, 0x20000000},  // an open lap level: the vehicle select
        {6, 0, 8, 0x20000000},
        {0, 2, 1, 0x80},         // level 0 is a level like the others
        {59, 4, 2, 0x80},
        // No level: the bytes beside the states are not read as states.
        {-1, 3, 2, 0x20000000},
        {60, 3, 2, 0x20000000},
    };
    playerNumber = 0;
    for (const EntryCase &c : cases) {
        players[0][PLAYER_LEVEL_STATE + c.level] = c.state;
        if (c.level >= 0 && c.level < LEVEL_COUNT)
            levelInfo[c.level].kind = c.kind;
        EXPECT_EQ(level_entry_mode(c.level), c.mode) << c.level << " " << int(c.state);
    }
}

TEST_F(Player, ANewGameIsItsEightCharactersAndTheStartingVehicles)
{
    memset(players[2], 0xAB, PLAYER_RECORD_BYTES);
    std::vector<uint32_t> words;
    player_new_game(2, 0, 1);
    OSMesg message;
    while (osRecvMesg(&pakCommandQ, &message, 0) == 0)
        words.push_back(static_cast<uint32_t>(message));
    EXPECT_EQ(words, (std::vector<uint32_t>{7 | 2 << 16, 20 | 2 << 16}));
    EXPECT_EQ(memcmp(players[2], "NEW GAME", 8), 0);
    EXPECT_EQ(players[2][8], 0);
    uint32_t mask = 0;
    memcpy(&mask, players[2] + PLAYER_VEHICLE_MASK, 4);
    EXPECT_EQ(mask, 0x1063Eu);
    EXPECT_EQ(playerSlotState[2], 2);
    for (int i = 20; i < PLAYER_RECORD_BYTES; i++)
        ASSERT_EQ(players[2][i], 0) << i;
}

} // namespace

namespace {

// The restored times block of level: vehicle_a's entry a, vehicle_b's b.
void expect_restored_times(int level, int vehicle_a, uint16_t a, int vehicle_b, uint16_t b)
{
    const uint8_t *block = eepromNoteImage + PAK_NOTE_TIMES + 32 * level;
    uint16_t got_a, got_b;
    memcpy(&got_a, block + 2 * vehicleTimeSlot[vehicle_a], 2);
    memcpy(&got_b, block + 2 * vehicleTimeSlot[vehicle_b], 2);
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_b, b);
}

class PlayerRestore : public SaveThreadTest {
protected:
    PlayerRestore() : SaveThreadTest(0x20000000000000) {}
};

// Restoring from the EEPROM writes each completed level's times block with
// that level's best time alone: the EEPROM read of a level pair fills both
// levels' vehicle entries, so the block is cleared before each level even
// while the level being played is completed.
TEST_F(PlayerRestore, EachRestoredTimesBlockHoldsItsOwnLevelsTimeAlone)
{
    constexpr int kVehicleA = 3, kVehicleB = 5;  // levels 2 and 3 (one EEPROM block)
    constexpr uint16_t kTimeA = 1234, kTimeB = 2345;
    eepromMode = 1;
    eepromPresent = 1;
    memset(players[0], 0, PLAYER_RECORD_BYTES);
    players[0][PLAYER_LEVEL_STATE + 2] = 2;
    players[0][PLAYER_LEVEL_STATE + 3] = 3;
    players[0][PLAYER_LEVEL_VEHICLE + 2] = kVehicleA;
    players[0][PLAYER_LEVEL_VEHICLE + 3] = kVehicleB;
    levelno = 2;  // itself completed
    memset(levelTimes, 0, sizeof levelTimes);
    *vehicle_time_entry(0, kVehicleA) = kTimeA;
    *vehicle_time_entry(0, kVehicleB) = kTimeB;
    on_main_thread([] {
        pak_send_and_wait(pak_word(PAK_WRITE_EE_TIME, 0, 2));
        pak_send_and_wait(pak_word(PAK_WRITE_EE_TIME, 0, 3));
    });
    memset(levelTimes, 0, sizeof levelTimes);
    memset(eepromNoteImage, 0, sizeof eepromNoteImage);
    int32_t result = -1;
    on_main_thread([&result] { result = restore_from_ee(); });
    EXPECT_EQ(result, 0);
    const struct {
        int level;
        uint16_t a, b;  // the block's entries of vehicles A and B
    } rows[] = {{2, kTimeA, 0}, {3, 0, kTimeB}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        expect_restored_times(row.level, kVehicleA, row.a, kVehicleB, row.b);
    }
    eepromMode = 0;
}

// The restore reads the current slot's record (slot 2 here; slot 0 holds
// nothing), fetches each EEPROM pair at its even level, and writes the times
// of every completed level but 38, 47 and 49.
TEST_F(PlayerRestore, TheCurrentSlotsLevelsAreRestoredBut47)
{
    constexpr int kSlot = 2, kVehicleA = 3, kVehicleB = 5;
    eepromMode = 1;
    eepromPresent = 1;
    memset(players, 0, sizeof players);
    const struct {
        int level;
        uint8_t state, vehicle;
        uint16_t time;
        uint16_t a, b;  // the restored block's entries of vehicles A and B
    } rows[] = {
        {2, 2, kVehicleA, 1234, 1234, 0},
        {3, 3, kVehicleB, 2345, 0, 2345},
        {47, 3, kVehicleA, 3456, 0, 0},
        {48, 1, kVehicleB, 1999, 0, 1999},
    };
    for (const auto &row : rows) {
        players[kSlot][PLAYER_LEVEL_STATE + row.level] = row.state;
        players[kSlot][PLAYER_LEVEL_VEHICLE + row.level] = row.vehicle;
    }
    playerNumber = kSlot;
    levelno = 5;
    memset(levelTimes, 0, sizeof levelTimes);
    on_main_thread([&rows] {
        for (const auto &row : rows) {
            *vehicle_time_entry(kSlot, row.vehicle) = row.time;
            pak_send_and_wait(pak_word(PAK_WRITE_EE_TIME, kSlot, row.level));
        }
    });
    memset(levelTimes, 0, sizeof levelTimes);
    memset(eepromNoteImage, 0, sizeof eepromNoteImage);
    memset(eepromTimeBlocks, 0, sizeof eepromTimeBlocks);  // the restore reads them
    int32_t result = -1;
    on_main_thread([&result] { result = restore_from_ee(); });
    EXPECT_EQ(result, 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        expect_restored_times(row.level, kVehicleA, row.a, kVehicleB, row.b);
    }
    playerNumber = 0;
    eepromMode = 0;
}

} // namespace
