#include "port/host/digest.h"

#include "src/beacons.h"
#include "src/buildings.h"
#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/digger11.h"
#include "src/digger_modules.h"
#include "src/explosives.h"
#include "src/frontend/frontend.h"
#include "src/gfx_task.h"
#include "src/gun_vehicle.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/object254.h"
#include "src/pickups.h"
#include "src/sched.h"
#include "src/stats_perm.h"
#include "src/utils2.h"
#include "src/vehicles.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> file_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Digest : public testing::Test {
protected:
    void SetUp() override
    {
        path = testing::TempDir() + "digest_test_" + std::to_string(getpid()) + ".txt";
        env.set("PORT_DIGEST", path.c_str());
        digest_reset();
        game_mode = 0x10;
        levelno = 0;
        levelFrameCount = 0;
        randomSeed = 0;
        playerNumber = 0;
        memset(players, 0, sizeof players);
        scheduler = Scheduler{};
        stats_perm_reset();  // the level keys read the level's status
        clear_level();
    }

    static void clear_level()
    {
        chaseCamera = ChaseCamera{};
        successRequest = 0;
        cmo_hit_request = 0;
        buildings_reset();
        buildingStates[0] = BuildingState{};
        buildingStates[1] = BuildingState{};
        beacons_reset();
        gun_vehicle_reset();  // the ammo key reads kind 10's
        digger_modules_reset(); // the "v" keys read the placed vehicles
        models_reset();         // the "vB" keys follow the placed moving geometry
        digger11_reset();       // and read the three records
        currentDigger = 0;      // the "pv" key
        explosives_reset();     // the "tnt" and "blk" keys
        pickups_reset();        // the "box" key
    }

    void TearDown() override
    {
        digest_reset();
        std::remove(path.c_str());
        game_mode = 0;
        randomSeed = 0;
        levelno = 0;
        levelFrameCount = 0;
        memset(players, 0, sizeof players);
        clear_level();
    }

    ScopedEnv env;
    std::string path;
};

const std::string zeros120(120, '0');

// Each step changes the game, then polls; the line the digest writes.
struct Step {
    const char *what;
    void (*change)();
    std::string line;
};

TEST_F(Digest, LinesCarryWhatChangedAndFullLinesAtModeAndLevelChanges)
{
    const Step steps[] = {
        {"first line: full", [] {}, "1 10 0 0 * rng=00000000 clk=0 med=" + zeros120 + " units=0 gs=0"},
        {"nothing changed", [] {}, "2 10 0 0"},
        {"the random state and the retraces", [] {
             randomSeed = 0x2A;
             scheduler.retraceCount = 7;
             levelFrameCount = 3;
         },
         "3 10 0 3 rng=0000002A clk=7"},
        {"the player's record", [] {
             players[0][PLAYER_LEVEL_STATE + 1] = 0xB5;
             players[0][10] = 3;   // units, native order
             players[0][145] = 9;
         },
         "4 10 0 3 med=00B5" + std::string(116, '0') + " units=3 gs=9"},
        {"another player", [] { playerNumber = 1; }, "5 10 0 3 med=" + zeros120 + " units=0 gs=0"},
        {"a level mode: full, with the level keys", [] {
             game_mode = 4;
             modeFrameCount = 2;
             scheduler.unpausedRetraceCount = 5;
             levelPoints = 1234;
             chaseCamera.followed[0] = 65536;
             chaseCamera.followed[1] = -9600;
             chaseCamera.followed[2] = 32000;
             successRequest = 1;
             buildingCounters.buildingTotal = 2;
             buildingCounters.bonusItemTotal = 3;
             beaconCount = 4;
         },
         "6 4 0 3 * rng=0000002A clk=7 med=" + zeros120 +
             " units=0 gs=0 t=5 fc=2 pv=0 p=65536,-9600,32000 won=1 lost=0 st=0,0,0,0,0 tc=0 of=2,3,4 dmg=1234"
             " ammo=0,0"},
        {"a level key changes", [] { modeFrameCount = 3; }, "7 4 0 3 fc=3"},
        {"the followed point and the failure request", [] {
             chaseCamera.followed[1] = -9632;
             successRequest = 0;
             cmo_hit_request = 1;
         },
         "8 4 0 3 p=65536,-9632,32000 won=0 lost=1"},
        {"two buildings: their keys, damage in hex a part", [] {
             BuildingState &a = buildingStates[0];
             a.destroyed = 1;
             a.x = 320, a.y = -64, a.z = 6400;
             a.partCount = 2;
             a.damage[1] = 100;
             a.damage[2] = 42;
             BuildingState &b = buildingStates[1];
             b.x = 1, b.y = 2, b.z = 3;
             b.partCount = 17;   // at most 16 parts are shown
             b.damage[16] = 255;
             buildingsEnd = buildingStates + 2;
         },
         "9 4 0 3 b0=1/320,-64,6400/642A b1=0/1,2,3/" + std::string(30, '0') + "FF"},
        {"a key that went away", [] { buildingsEnd = buildingStates + 1; }, "10 4 0 3 b1=~"},
        {"explosives, blocks and pickups: tnt, blk, then box", [] {
             pickups.count = 2;
             explosives.blockCount = 1;
             explosives.blocks[0].x = 7, explosives.blocks[0].y = 8, explosives.blocks[0].z = 9;
             explosives.blocks[0].settled = 1;
             explosives.explosiveCount = 1;
             Explosive &e = explosives.explosives[0];
             e.active = 1;
             e.x = 32, e.y = 64, e.z = 96;
             e.fuse = 5;
         },
         "11 4 0 3 tnt=1,32,64,96,5 blk=7,8,9,1 box=2:0"},
        {"a three-part vehicle placed: each record's position, headings and speed", [] {
             MoveableGeometry *g = moveableGeometryEnd++;
             *g = MoveableGeometry{};
             g->kind = 17;
             const int32_t values[3][6] = {
                 {11, -22, 33, 44, 55, -66}, {101, 202, -303, 404, 505, 606}, {7, 8, 9, 4095, 1, -2}};
             for (int n = 0; n < DIGGER11_ROWS; n++) {
                 DiggerInstance &inst = digger11Rows[n].inst;
                 inst.position[0] = values[n][0];
                 inst.position[1] = values[n][1];
                 inst.position[2] = values[n][2];
                 inst.state.heading = static_cast<uint16_t>(values[n][3]);
                 inst.state.travelHeading = static_cast<uint16_t>(values[n][4]);
                 inst.state.speed = static_cast<int16_t>(values[n][5]);
             }
         },
         "12 4 0 3 vB.0=11,-22,33,44,55,-66 vB.1=101,202,-303,404,505,606 vB.2=7,8,9,4095,1,-2"},
        {"back to a front-end mode: full, no =~", [] { game_mode = 0x4000; },
         "13 4000 0 3 * rng=0000002A clk=7 med=" + zeros120 + " units=0 gs=0"},
        {"a level change: full", [] { levelno = 12; }, "14 4000 12 3 * rng=0000002A clk=7 med=" + zeros120 + " units=0 gs=0"},
    };
    for (const Step &step : steps) {
        step.change();
        digest_poll(static_cast<uint32_t>(&step - steps + 1));
    }
    digest_close();
    std::vector<std::string> lines = file_lines(path);
    ASSERT_EQ(lines.size(), std::size(steps) + 1);
    EXPECT_EQ(lines[0], "# marrowquist gameplay digest 1: poll mode level frame [*] key=value...");
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(lines[static_cast<size_t>(&step - steps + 1)], step.line);
    }
    levelPoints = 0;
    modeFrameCount = 0;
}

// A digest that cannot be opened stops the run at once, naming the file.
TEST_F(Digest, AFileThatCannotBeOpenedIsFatal)
{
    env.set("PORT_DIGEST", "/nonexistent/folder/digest.txt");
    EXPECT_EXIT(digest_poll(1), testing::ExitedWithCode(1),
                "fatal: digest: can't write /nonexistent/folder/digest.txt");
}

TEST_F(Digest, NoVariableNoFile)
{
    env.unset("PORT_DIGEST");
    remove(path.c_str());
    digest_poll(1);
    FILE *file = fopen(path.c_str(), "r");
    EXPECT_EQ(file, nullptr);
    if (file)
        fclose(file);
}

TEST_F(Digest, AnEmptyVariableNoFile)
{
    env.set("PORT_DIGEST", "");
    testing::internal::CaptureStderr();
    digest_poll(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The dump's size is the format's: 85 bytes of header, 153 name lines and
// the entries' fixed sizes, 3,407,120 bytes in all, whatever the state.
TEST(Dump, SizeIsTheFormats)
{
    EXPECT_EQ(dump_size(), 3407120u);
    const std::string path = testing::TempDir() + "dump_test_" + std::to_string(getpid()) + ".bin";
    testing::internal::CaptureStderr();
    ASSERT_EQ(dump_write_file(path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dumped " + path + "\n");
    FILE *file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    fseek(file, 0, SEEK_END);
    EXPECT_EQ(ftell(file), 3407120);
    fclose(file);
    std::remove(path.c_str());
}

// The dump's entries by name: each name's bytes.
std::map<std::string, std::string> dump_entries(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string header;
    std::getline(in, header);
    std::map<std::string, std::string> out;
    std::string name;
    size_t size = 0;
    while (in >> name >> size) {
        in.get();
        std::string bytes(size, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        out[name] = bytes;
    }
    return out;
}

// Each placed vehicle's record and x, y, z words go under the names of its
// kind's place in the order 0-10, 13-16, 254, 255; the three-part
// vehicle's (11, 17, 18) one after the other in one record and one
// position block.
TEST(Dump, VehicleRecordsLieUnderTheirKindsNames)
{
    struct Row {
        int32_t kind;
        const char *record;
        size_t offset;  // in the record entry
        const char *position;  // the x word's entry, or the block's
        size_t position_offset;
    };
    const Row rows[] = {
        {10, "D_803F7B50", 0, "D_803F7BF8", 0},  {13, "D_803F8AA0", 0, "D_803F8B48", 0},
        {14, "D_803F8E80", 0, "D_803F8F28", 0},  {15, "D_803F9250", 0, "D_803F92F8", 0},
        {16, "D_803FC500", 0, "D_803FC5A8", 0},  {254, "D_803FC8D0", 0, "D_803FC978", 0},
        {255, "D_803FCCA0", 0, "D_803FCD48", 0}, {11, "D_803F8550", 0, "D_803F8748", 0},
        {17, "D_803F8550", 168, "D_803F8748", 12}, {18, "D_803F8550", 336, "D_803F8748", 24},
    };
    static DiggerInstance instances[std::size(rows)];
    digger_modules_reset();
    object254_reset();
    carrier_reset();
    object254.spawned = 1;  // the transport and the carrier keep their own records
    carrier.spawned = 1;
    for (size_t i = 0; i < std::size(rows); i++) {
        DiggerInstance *inst = rows[i].kind == 254   ? &object254.inst
                               : rows[i].kind == 255 ? &carrier.inst
                                                     : &instances[i];
        *inst = DiggerInstance{};
        memset(&inst->state, 0x40 + static_cast<int>(i), sizeof inst->state);
        inst->position[0] = 1000 + static_cast<int32_t>(i);
        if (inst == &instances[i])
            file_digger_instance(rows[i].kind, inst);
    }
    const std::string path = testing::TempDir() + "dump_kinds_" + std::to_string(getpid()) + ".bin";
    ASSERT_EQ(dump_write_file(path.c_str()), 0);
    digger_modules_reset();
    object254_reset();
    carrier_reset();
    const auto entries = dump_entries(path);
    std::remove(path.c_str());
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(testing::Message() << "kind " << r.kind);
        ASSERT_EQ(entries.count(r.record), 1u);
        ASSERT_EQ(entries.count(r.position), 1u);
        const std::string &record = entries.at(r.record), &position = entries.at(r.position);
        ASSERT_GE(record.size(), r.offset + 168);
        EXPECT_EQ(record.substr(r.offset, sizeof(DiggerState)),
                  std::string(sizeof(DiggerState), static_cast<char>(0x40 + i)));
        int32_t x = 0;
        ASSERT_GE(position.size(), r.position_offset + 4);
        memcpy(&x, position.data() + r.position_offset, 4);
        EXPECT_EQ(x, 1000 + static_cast<int32_t>(i));
    }
}

// The dump's entries in the format's order, each with its size; and the
// main variables under their own names (distinct values, so two entries
// exchanged show).
TEST(Dump, EntriesComeInTheFormatsOrderUnderTheirNames)
{
    struct Entry {
        const char *name;
        size_t size;
    };
    const Entry expected[] = {
    {"D_80000400", 307200}, {"D_8004B400", 2496768}, {"D_803FF600", 2552}, {"D_803FFFF8", 4}, {"D_803FFFFC", 4},
    {"D_80315440", 872}, {"D_80364A90", 8}, {"D_802E8BDC", 4}, {"D_80358064", 4}, {"D_80358060", 4},
    {"D_8036B968", 4}, {"D_80364AF0", 1024}, {"D_80364AE8", 1}, {"D_80364456", 1}, {"D_803643E0", 4},
    {"D_803643E4", 4}, {"D_803643E8", 4}, {"D_803643D9", 1}, {"D_803643DA", 1}, {"D_8036EA70", 16}, {"D_8036EB92", 1},
    {"D_8036EB93", 1}, {"D_8036EB90", 2}, {"D_803649F0", 4}, {"D_803F8B72", 2}, {"D_803EDC00", 2},
    {"D_80364460", 2496}, {"D_803F4030", 14520}, {"D_8039B070", 2080}, {"D_8039B610", 4}, {"D_8039C550", 512},
    {"D_8039C710", 4}, {"D_8039AF00", 600}, {"D_8039B068", 4}, {"D_803ED760", 168}, {"D_803EDB40", 168},
    {"D_803EDF10", 168}, {"D_803EE2E0", 168}, {"D_803EE6C0", 168}, {"D_803EEA90", 168}, {"D_803EEE70", 168},
    {"D_803EF630", 168}, {"D_803EFA20", 168}, {"D_803EFDF0", 168}, {"D_803F7B50", 168}, {"D_803F8AA0", 168},
    {"D_803F8E80", 168}, {"D_803F9250", 168}, {"D_803FC500", 168}, {"D_803FC8D0", 168}, {"D_803FCCA0", 168},
    {"D_803F8550", 504}, {"D_803F8748", 36}, {"D_803ED808", 4}, {"D_803ED80C", 4}, {"D_803ED810", 4},
    {"D_803EDBE8", 4}, {"D_803EDBEC", 4}, {"D_803EDBF0", 4}, {"D_803EDFB8", 4}, {"D_803EDFBC", 4}, {"D_803EDFC0", 4},
    {"D_803EE38C", 4}, {"D_803EE390", 4}, {"D_803EE394", 4}, {"D_803EE768", 4}, {"D_803EE76C", 4}, {"D_803EE770", 4},
    {"D_803EEB38", 4}, {"D_803EEB3C", 4}, {"D_803EEB40", 4}, {"D_803EEF18", 4}, {"D_803EEF1C", 4}, {"D_803EEF20", 4},
    {"D_803EF6DC", 4}, {"D_803EF6E0", 4}, {"D_803EF6E4", 4}, {"D_803EFAC8", 4}, {"D_803EFACC", 4}, {"D_803EFAD0", 4},
    {"D_803EFE98", 4}, {"D_803EFE9C", 4}, {"D_803EFEA0", 4}, {"D_803F7BF8", 4}, {"D_803F7BFC", 4}, {"D_803F7C00", 4},
    {"D_803F8B48", 4}, {"D_803F8B4C", 4}, {"D_803F8B50", 4}, {"D_803F8F28", 4}, {"D_803F8F2C", 4}, {"D_803F8F30", 4},
    {"D_803F92F8", 4}, {"D_803F92FC", 4}, {"D_803F9300", 4}, {"D_803FC5A8", 4}, {"D_803FC5AC", 4}, {"D_803FC5B0", 4},
    {"D_803FC978", 4}, {"D_803FC97C", 4}, {"D_803FC980", 4}, {"D_803FCD48", 4}, {"D_803FCD4C", 4}, {"D_803FCD50", 4},
    {"D_80364EF0", 128}, {"D_80364F70", 240}, {"D_80364A98", 8}, {"D_80364AA0", 8}, {"D_8036C778", 8},
    {"D_8036C784", 1}, {"D_8036BB18", 2}, {"D_8036BB1C", 2}, {"D_802154B2", 2}, {"D_802154B4", 2}, {"D_802154BE", 2},
    {"D_802154BC", 1}, {"D_80215924", 1}, {"D_802082FC", 24}, {"D_80208314", 60}, {"D_80208350", 8},
    {"D_80215944", 4}, {"D_80215948", 4}, {"D_8021594C", 4}, {"D_80215950", 4}, {"D_80215440", 4}, {"D_80215444", 4},
    {"D_80215448", 4}, {"D_8021544C", 4}, {"D_8039CAF0", 40960}, {"D_803653B0", 168}, {"D_80365350", 4},
    {"D_802E8BD0", 1}, {"D_8036BB30", 4}, {"D_8036BB3C", 2}, {"D_8036BB3E", 2}, {"D_802F8BDC", 3024},
    {"D_802F49F4", 3600}, {"D_802E8F94", 4080}, {"D_8020D810", 3840}, {"D_803156F8", 514592}, {"D_80217B70", 1792},
    {"D_80217B6C", 4}, {"D_8035805C", 1}, {"D_8035807C", 2}, {"D_8021A905", 1}, {"D_8021A907", 1}, {"D_8021A90C", 4},
    {"D_8021A910", 4}, {"D_8021A914", 4}, {"D_8021A91C", 4}, {"D_8021A920", 4}, {"D_8021A924", 2}, {"D_8021AB2C", 2},
    };
    game_mode = 0x4;
    levelno = 23;
    levelFrameCount = 1201;
    modeFrameCount = 347;
    randomSeed = 0x5EED1234;
    playerNumber = 2;
    currentDigger = 9;
    chaseCamera.followed[0] = 7000;
    chaseCamera.followed[1] = 8000;
    chaseCamera.followed[2] = 9000;
    cmo_hit_request = 1;
    successRequest = 0;
    levelPoints = 4321;
    const std::string path = testing::TempDir() + "dump_order_" + std::to_string(getpid()) + ".bin";
    ASSERT_EQ(dump_write_file(path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::string header;
    std::getline(in, header);
    std::vector<std::pair<std::string, std::string>> got;
    std::string name;
    size_t size = 0;
    while (in >> name >> size) {
        in.get();
        std::string bytes(size, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        got.emplace_back(name, bytes);
    }
    in.close();
    std::remove(path.c_str());
    game_mode = 0;
    levelno = 0;
    levelFrameCount = modeFrameCount = 0;
    randomSeed = 0;
    playerNumber = 0;
    currentDigger = 0;
    chaseCamera.followed[0] = chaseCamera.followed[1] = chaseCamera.followed[2] = 0;
    cmo_hit_request = successRequest = 0;
    levelPoints = 0;
    ASSERT_EQ(got.size(), std::size(expected));
    std::map<std::string, std::string> by_name;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].first, expected[i].name) << i;
        EXPECT_EQ(got[i].second.size(), expected[i].size) << expected[i].name;
        by_name[got[i].first] = got[i].second;
    }
    auto value = [&by_name](const char *entry) {
        const std::string &bytes = by_name[entry];
        uint64_t v = 0;
        memcpy(&v, bytes.data(), std::min<size_t>(bytes.size(), sizeof v));
        return v;
    };
    const struct {
        const char *name;
        uint64_t value;
    } values[] = {
        {"D_80364A90", 0x4},     {"D_802E8BDC", 23},   {"D_80358064", 1201}, {"D_80358060", 347},
        {"D_8036B968", 0x5EED1234}, {"D_80364AE8", 2}, {"D_80364456", 9},    {"D_803643E0", 7000},
        {"D_803643E4", 8000},    {"D_803643E8", 9000}, {"D_803643D9", 1},    {"D_803643DA", 0},
        {"D_803649F0", 4321},
    };
    for (const auto &v : values)
        EXPECT_EQ(value(v.name), v.value) << v.name;
}

// The framebuffer region holds the first framebuffer, then the second; the
// two ammunition counts are kind 10's, then kind 1's; the beacon total is
// the level's.
TEST(Dump, TheFramebuffersAndTheAmmunitionLieInTheirOrder)
{
    uint16_t *const saved[2] = {frameBuffers[0], frameBuffers[1]};
    init_framebuffers();
    std::fill(frameBuffers[0], frameBuffers[0] + FRAMEBUFFER_BYTES / 2, uint16_t{0x1111});
    std::fill(frameBuffers[1], frameBuffers[1] + FRAMEBUFFER_BYTES / 2, uint16_t{0x2222});
    vehicles_reset();
    gun_vehicle_reset();
    add_ammunition_box();
    add_ammunition_box();
    beaconCount = 4321;
    const std::string path = testing::TempDir() + "dump_buffers_" + std::to_string(getpid()) + ".bin";
    ASSERT_EQ(dump_write_file(path.c_str()), 0);
    beaconCount = 0;
    std::fill(frameBuffers[0], frameBuffers[0] + FRAMEBUFFER_BYTES, uint16_t{0});
    frameBuffers[0] = saved[0];
    frameBuffers[1] = saved[1];
    vehicles_reset();
    gun_vehicle_reset();
    const auto entries = dump_entries(path);
    std::remove(path.c_str());
    const std::string &pictures = entries.at("D_80000400");
    ASSERT_EQ(pictures.size(), 2 * FRAMEBUFFER_BYTES);
    EXPECT_EQ(pictures.substr(0, FRAMEBUFFER_BYTES), std::string(FRAMEBUFFER_BYTES, '\x11'));
    EXPECT_EQ(pictures.substr(FRAMEBUFFER_BYTES), std::string(FRAMEBUFFER_BYTES, '\x22'));
    int16_t ammo[2] = {-1, -1};
    memcpy(&ammo[0], entries.at("D_803F8B72").data(), 2);
    memcpy(&ammo[1], entries.at("D_803EDC00").data(), 2);
    EXPECT_EQ(ammo[0], 0);
    EXPECT_EQ(ammo[1], 20);   // two boxes of 10
    uint16_t beacons = 0;
    memcpy(&beacons, entries.at("D_8036EB90").data(), 2);
    EXPECT_EQ(beacons, 4321);
}

TEST(Dump, AFileThatCannotBeWrittenIsReported)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(dump_write_file("/nonexistent/folder/game_1.bin"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dump: can't write /nonexistent/folder/game_1.bin\n");
}

// A dump list names read numbers in decimal: commas between them (PORT_DUMP)
// or any one character (the replay's); the read whose number is listed
// writes game_<number>.bin in the working folder.
TEST(Dump, AListedReadWritesItsDump)
{
    const struct {
        const char *list;
        DumpListSeparator separator;
        uint32_t read;
        bool dumped;
    } rows[] = {
        {"3,9,19", DUMP_LIST_COMMAS, 9, true},
        {"3,9,19", DUMP_LIST_COMMAS, 19, true},
        {"3,9,19", DUMP_LIST_COMMAS, 1, false},
        {"3,9 19", DUMP_LIST_COMMAS, 19, false},
        {"3 9;19", DUMP_LIST_ANY_CHARACTER, 19, true},
        {"12", DUMP_LIST_COMMAS, 1, false},
        {"99999999999,5", DUMP_LIST_COMMAS, 5, true},
        {"", DUMP_LIST_COMMAS, 0, false},
    };
    const std::string folder = testing::TempDir() + "dump_list_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    char kept[4096];
    ASSERT_NE(getcwd(kept, sizeof kept), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.list << " " << row.read);
        const std::string name = "game_" + std::to_string(row.read) + ".bin";
        testing::internal::CaptureStderr();
        dump_if_listed(row.list, row.read, row.separator);
        testing::internal::GetCapturedStderr();
        FILE *file = fopen(name.c_str(), "rb");
        EXPECT_EQ(file != nullptr, row.dumped);
        if (file) {
            fclose(file);
            remove(name.c_str());
        }
    }
    EXPECT_EQ(chdir(kept), 0);
    rmdir(folder.c_str());
}

} // namespace
