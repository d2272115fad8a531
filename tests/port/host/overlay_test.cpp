#include "port/host/overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "port/host/port.h"
#include "port/host/port_regions.h"
#include "port/host/widen.h"
#include "src/frontend/frontend.h"
#include "src/frontend/name_entry.h"
#include "src/frontend/player_select.h"
#include "src/frontend/world_map.h"
#include "src/load.h"
#include "support/rom_loads.h"
#include "support/rom_members.h"

namespace {

// The front end's places in the pool and its console data window.
constexpr uint32_t kImage = 0x19BC00;
constexpr uint32_t kWindow = 0x1BCC40;
constexpr uint32_t kWindowSize = 0x8E50;
constexpr uint32_t kZero = 0x1C5A90;
constexpr uint32_t kZeroSize = 0xDE70;
constexpr uint32_t kWindowAddress = 0x80208040;

// The front end's two members as the test's ROM holds them: a text of
// marker bytes up to the data window, then the data window's size of them.
constexpr uint32_t kTextBytes = kWindow - kImage;

uint8_t *front_end_image()
{
    uint8_t *image = static_cast<uint8_t *>(calloc(kRomImageSize, 1));
    put_rom_members(image, OVERLAY_ROM_START,
                    {std::vector<uint8_t>(kTextBytes, 0xC3), std::vector<uint8_t>(kWindowSize, 0xC3)});
    return image;
}

// Loads the front end on a game thread; returns its -v -v log.
std::string load_front_end_log()
{
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rom_loads_run([] {
        const int level = port_log_level;
        port_log_level = 2;
        overlay_load_front_end();
        port_log_level = level;
    }));
    return testing::internal::GetCapturedStderr();
}

// The PI reads of a load of the front end.
std::vector<std::pair<uint32_t, uint32_t>> load_front_end()
{
    return rom_reads_in(load_front_end_log());
}

// The unpacked lengths of the members a log shows, in order.
std::vector<uint32_t> members_in(const std::string &log)
{
    std::vector<uint32_t> lengths;
    std::regex line("load: gzip \\S+ \\(class \\d+\\) -> \\S+ \\(([0-9A-F]+)\\)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        lengths.push_back(static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)));
    return lengths;
}

bool all_bytes(const uint8_t *p, size_t n, uint8_t value)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != value)
            return false;
    return true;
}

// The front end's variables at boot: distinct patterns.
void set_boot_values()
{
    for (size_t i = 0; i < sizeof playerScreenVertices; i++)
        reinterpret_cast<uint8_t *>(playerScreenVertices)[i] = uint8_t(i + 1);
    for (size_t i = 0; i < sizeof playerScreenList; i++)
        reinterpret_cast<uint8_t *>(playerScreenList)[i] = uint8_t(0x80 + i);
    for (int b = 0; b < 5; b++)
        memset(playerScreenBlocks[b], 0x10 + b, sizeof playerScreenBlocks[b]);
}

// A visit to the front end changes its variables.
void play_with_variables()
{
    memset(playerScreenVertices, 0x55, sizeof playerScreenVertices);
    playerScreenList[3].w1 = 0xDEAD;
    playerScreenBlocks[4][7] = 0x99;
}

void expect_boot_values()
{
    for (size_t i = 0; i < sizeof playerScreenVertices; i++)
        ASSERT_EQ(reinterpret_cast<uint8_t *>(playerScreenVertices)[i], uint8_t(i + 1)) << i;
    for (size_t i = 0; i < sizeof playerScreenList; i++)
        ASSERT_EQ(reinterpret_cast<uint8_t *>(playerScreenList)[i], uint8_t(0x80 + i)) << i;
    for (int b = 0; b < 5; b++)
        ASSERT_TRUE(all_bytes(playerScreenBlocks[b], sizeof playerScreenBlocks[b], uint8_t(0x10 + b))) << b;
}

class Overlay : public testing::Test {
protected:
    void SetUp() override
    {
        overlay_reset();
        rom_loads_start(front_end_image());
        set_boot_values();
        overlay_save_initial();
        overlay_set_rom_range(OVERLAY_ROM_START, OVERLAY_ROM_END);
    }
    void TearDown() override
    {
        rom_loads_stop();
        overlay_reset();
        port_log_level = 0;
    }
};

TEST_F(Overlay, LoadsTheTwoMembersIntoThePoolAndMarksTheFrontEndLoaded)
{
    // 0x16110 bytes from 0x7E3AD0 in 0x4000-byte pieces; both members
    // unpacked, one after the other, at the image's place.
    const std::vector<std::pair<uint32_t, uint32_t>> reads = {
        {0x7E3AD0, 0x4000}, {0x7E7AD0, 0x4000}, {0x7EBAD0, 0x4000},
        {0x7EFAD0, 0x4000}, {0x7F3AD0, 0x4000}, {0x7F7AD0, 0x2110}};
    const std::string log = load_front_end_log();
    EXPECT_EQ(rom_reads_in(log), reads);
    const std::vector<uint32_t> members = {kTextBytes, kWindowSize};
    EXPECT_EQ(members_in(log), members);
    EXPECT_EQ(frontEndPresent, 1);
    // The text stays as unpacked; the window and the zero area are laid over it.
    EXPECT_TRUE(all_bytes(port_pool + kImage, kWindow - kImage, 0xC3));
    EXPECT_TRUE(all_bytes(port_pool + kZero, kZeroSize, 0));
    EXPECT_EQ(load_first_pass_end(), port_pool + kWindow);
}

TEST_F(Overlay, EveryLoadGivesTheScreensVariablesTheirBootValues)
{
    // The frame loop's, the world map's and the name entry's variables come
    // back at each load; the slot whose records are in memory stays.
    pakReplyOk = 0;
    ignorePakChosen = 0;
    lastTazzoChoice = 0;
    pakNoteChoice = 0;
    confirmReturnMode = 0;
    collectablesFound = -1;
    worldMap = WorldMap{};
    worldMap.currentSite = 5;
    newRouteFlags = 0;
    nameEntryWheel = NameEntryWheel{};
    nameEntryWheel.length = 2;
    loadedPlayer = 4;
    overlay_save_initial();
    for (int visit = 0; visit < 2; visit++) {
        SCOPED_TRACE(visit);
        pakReplyOk = 1;
        ignorePakChosen = 1;
        lastTazzoChoice = 12;
        pakNoteChoice = 3;
        confirmReturnMode = 0x80;
        collectablesFound = 2;
        worldMap.currentSite = 9;
        newRouteFlags = 1;
        nameEntryWheel.length = 6;
        loadedPlayer = static_cast<uint8_t>(visit);
        frontEndPresent = 0;  // a level was played
        load_front_end();
        EXPECT_EQ(pakReplyOk, 0);
        EXPECT_EQ(ignorePakChosen, 0);
        EXPECT_EQ(lastTazzoChoice, 0);
        EXPECT_EQ(pakNoteChoice, 0);
        EXPECT_EQ(confirmReturnMode, 0u);
        EXPECT_EQ(collectablesFound, -1);
        EXPECT_EQ(worldMap.currentSite, 5);
        EXPECT_EQ(newRouteFlags, 0);
        EXPECT_EQ(nameEntryWheel.length, 2);
        EXPECT_EQ(loadedPlayer, visit);
    }
    loadedPlayer = 4;
}

TEST_F(Overlay, TheWindowHoldsEachVariableAtItsConsoleAddress)
{
    load_front_end();
    const uint8_t *window = port_pool + kWindow;
    auto at = [&](uint32_t address) { return window + (address - kWindowAddress); };

    EXPECT_EQ(0, memcmp(at(0x80208380), playerScreenVertices, 0x80));
    // The list gives its console size (0x48 bytes) of its native bytes, no more.
    EXPECT_EQ(0, memcmp(at(0x80208400), playerScreenList, 0x48));
    EXPECT_TRUE(all_bytes(at(0x80208448), 0x802084F0 - 0x80208448, 0));
    // The blocks keep the console's spacing (0xB38), with zeros between them.
    for (uint32_t b = 0; b < 5; b++) {
        SCOPED_TRACE(b);
        uint32_t address = 0x802084F0 + 0xB38 * b;
        EXPECT_EQ(0, memcmp(at(address), playerScreenBlocks[b], 0xAB8));
        EXPECT_TRUE(all_bytes(at(address + 0xAB8), 0x80, 0));
    }
    EXPECT_TRUE(all_bytes(window, 0x340, 0));
    EXPECT_TRUE(all_bytes(at(0x8020BC88), 0x80210E90 - 0x8020BC88, 0));
}

TEST_F(Overlay, ASecondEntryWithTheFrontEndLoadedOnlyBlanks)
{
    EXPECT_FALSE(load_front_end().empty());
    play_with_variables();
    memset(port_pool + kZero, 0x77, 16);
    EXPECT_TRUE(load_front_end().empty());
    EXPECT_EQ(playerScreenBlocks[4][7], 0x99);
    EXPECT_EQ(port_pool[kZero], 0x77);
}

TEST_F(Overlay, AfterALevelTheNextLoadRestoresTheBootValuesAndClearsTheZeroArea)
{
    EXPECT_FALSE(load_front_end().empty());
    play_with_variables();
    // A level: its set-up unloads the front end and the pool is used freely.
    frontEndPresent = 0;
    memset(port_pool + kImage, 0x66, kZero + kZeroSize - kImage);

    EXPECT_FALSE(load_front_end().empty());
    EXPECT_EQ(frontEndPresent, 1);
    expect_boot_values();
    EXPECT_TRUE(all_bytes(port_pool + kZero, kZeroSize, 0));
    EXPECT_EQ(0, memcmp(port_pool + kWindow + 0x340, playerScreenVertices, 0x80));
}

TEST_F(Overlay, LogsTheLoadWithVerbosity)
{
    port_log_level = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rom_loads_run([] {
        overlay_load_front_end();
        overlay_load_front_end();
    }));
    // The save thread's start logs its creation first.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.ends_with("front end loaded\n")) << log;
    EXPECT_EQ(log.find("front end loaded"), log.rfind("front end loaded")) << log;
}

} // namespace
