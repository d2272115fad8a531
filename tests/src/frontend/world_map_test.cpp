// The world map's rules one frame at a time: the lock rule, the opening of
// neighbours, the zoom, the flights, the choice and the stick's picking
// through the camera and the screen projection.
#include "src/frontend/world_map.h"

#include "src/controller.h"
#include "src/drawtext.h"
#include "src/font.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/frontend/globe.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sched.h"
#include "src/tazzo.h"
#include "support/music_rig.h"
#include "support/save_thread_fixture.h"
#include "support/seq_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kA = 0x8000;

class WorldMapTest : public SaveThreadTest {
protected:
    WorldMapTest() : SaveThreadTest(0x4000) {}

    void SetUp() override
    {
        SaveThreadTest::SetUp();
        master_switch_reset();
        game_mode = 0x4000;
        controller_reset();
        fade_reset();
        tazzo_reset();
        // No text queue left by a mode start in another test: the site's
        // label queues nothing, so no glyph load reads a texture directory.
        drawtext_reset();
        currentTazzoWindow = -1;
    }
};

uint8_t *record()
{
    return players[0];
}

void set_game_state(uint8_t state)
{
    record()[PLAYER_GAME_STATE] = state;
}

void complete(int level)
{
    record()[PLAYER_LEVEL_STATE + level] = 1;
}

// Player 0's record: only this game state and these levels completed.
void start_record(uint8_t game_state, const std::vector<int> &done)
{
    memset(record(), 0, PLAYER_RECORD_BYTES);
    set_game_state(game_state);
    for (int level : done)
        complete(level);
}

// One map frame after a controller read giving these buttons and stick.
void map_frame(uint16_t buttons, int8_t x, int8_t y)
{
    padButtonsLast = padButtons;
    padButtons = buttons;
    padStickXLast = padStickX;
    padStickYLast = padStickY;
    padStickX = x;
    padStickY = y;
    world_map_step(0);
}

// Frames at rest until the zoom, the label and the camera have settled.
void settle()
{
    for (int i = 0; i < 300; i++)
        map_frame(0, 0, 0);
}

// Level 0 done with new routes to show: the map is started at retrace
// now and run until its zoom in has ended.
void zoom_in_to_new_routes(uint32_t now)
{
    complete(0);
    set_game_state(1);
    newRouteFlags = 1;
    scheduler.retraceCount = now;
    world_map_start(0);
    while (worldMap.mapState == 0)
        map_frame(0, 0, 0);
}

struct LockCase {
    int level;
    uint8_t gameState;
    int done;  // a completed level, -1 none
    bool locked;
};

TEST_F(WorldMapTest, LockRuleByStageKindAndLinkedLevel)
{
    const LockCase cases[] = {
        {3, 0, -1, true},   {50, 5, -1, true},   {43, 8, -1, true},   {5, 2, -1, true},
        {5, 1, 7, true},    {58, 2, 17, true},   {0, 0, -1, false},   {3, 1, -1, false},
        {50, 6, -1, false}, {43, 9, -1, false},  {5, 2, 7, false},    {15, 1, 28, false},
        {58, 2, 53, false}, {37, 0, -1, false},
        {10, 255, -1, true}, {10, 255, 55, false}, {16, 255, -1, true}, {16, 255, 19, false},
        {15, 255, -1, true}, {58, 255, -1, true}, {5, 255, -1, true},
        {46, 8, -1, true},  {46, 9, -1, false}, {42, 1, -1, false},
    };
    for (const LockCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " state " << int(c.gameState) << " done "
                                        << c.done);
        memset(record(), 0, PLAYER_RECORD_BYTES);
        set_game_state(c.gameState);
        if (c.done >= 0)
            complete(c.done);
        EXPECT_EQ(is_site_locked(c.level), c.locked);
    }
}

struct OpenCase {
    const char *name;
    std::vector<int> done;
    uint8_t gameState;
    std::vector<std::pair<int, uint8_t>> levelBits;
    std::vector<int> opened;
};

TEST_F(WorldMapTest, OpenNeighbourLevelsFollowsRoutesLocksAndFoundRoutes)
{
    const OpenCase cases[] = {
        {"new game", {}, 1, {}, {}},
        {"level 0", {0}, 1, {}, {3, 19, 28, 55}},
        {"level 0 at state 0", {0}, 0, {}, {19, 28, 55}},
        {"levels 0 and 28", {0, 28}, 1, {}, {3, 15, 19, 55}},
        {"level 17", {17}, 2, {}, {13}},
        {"levels 17 and 53", {17, 53}, 2, {}, {13, 58}},
        {"level 2, bit 0", {2}, 1, {{2, 1}}, {37}},
        {"level 2, bits 0-1", {2}, 1, {{2, 3}}, {27, 37}},
        {"levels 38, 40, 43", {38, 40, 43}, 9, {}, {44}},
        {"level 29 at state 2", {29}, 2, {}, {18}},
        {"found route to a completed level", {2, 37}, 1, {{2, 1}}, {}},
    };
    // The current player's record only: player 1's as well as player 0's.
    for (int player : {0, 1}) {
        playerNumber = player;
        for (const OpenCase &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", player " << player);
            memset(players[0], 0, PLAYER_RECORD_BYTES);
            memset(players[1], 0, PLAYER_RECORD_BYTES);
            uint8_t *r = players[player];
            r[PLAYER_GAME_STATE] = c.gameState;
            for (int level : c.done)
                r[PLAYER_LEVEL_STATE + level] = 1;
            for (auto [level, bits] : c.levelBits)
                r[PLAYER_LEVEL_BITS + level] = bits;
            open_neighbour_levels(8);
            std::vector<int> opened;
            for (int level = 0; level < LEVEL_COUNT; level++) {
                if (r[PLAYER_LEVEL_STATE + level] == 8)
                    opened.push_back(level);
                EXPECT_EQ(players[1 - player][PLAYER_LEVEL_STATE + level], 0) << level;
            }
            EXPECT_EQ(opened, c.opened);
        }
    }
    playerNumber = 0;
}

TEST_F(WorldMapTest, GlobePointNormalisesItsAngles)
{
    struct Case {
        float lat, lon, radius;
        float x, y, z, lat_after, lon_after;
    } const cases[] = {
        {0, 0, 250, 250, 0, 0, 0, 0},
        {0, 90, 250, 0, 0, -250, 0, 90},
        {-100, 10, 100, -17.1010f, -98.4808f, 3.0154f, -80, -170},
        {100, -10, 100, -17.1010f, 98.4808f, -3.0154f, 80, 170},
        {0, 180, 250, -250, 0, 0, 0, -180},
        {20, -200, 250, -220.7556f, 85.5050f, -80.3485f, 20, 160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "/" << c.lon);
        float lat = c.lat, lon = c.lon, p[3];
        globe_point(&lat, &lon, c.radius, p);
        EXPECT_FLOAT_EQ(lat, c.lat_after);
        EXPECT_FLOAT_EQ(lon, c.lon_after);
        EXPECT_NEAR(p[0], c.x, 2e-3);
        EXPECT_NEAR(p[1], c.y, 2e-3);
        EXPECT_NEAR(p[2], c.z, 2e-3);
    }
}

TEST_F(WorldMapTest, ZoomEndsOnFrame27AndAChoiceLeavesOnItsThirteenthFrame)
{
    on_main_thread([] {
        complete(0);
        set_game_state(1);
        world_map_start(0);
        int zoom_end = 0;
        for (int frame = 1; frame <= 40 && !zoom_end; frame++) {
            map_frame(0, 0, 0);
            if (worldMap.mapState == 1)
                zoom_end = frame;
        }
        EXPECT_EQ(zoom_end, 27);
        EXPECT_FLOAT_EQ(worldMap.cameraDistance, 925.0f);
        settle();
        int chosen = 0;
        for (int frame = 1; frame <= 20 && !chosen; frame++) {
            map_frame(frame == 1 ? kA : 0, 0, 0);
            if (loop_done != 0)
                chosen = frame;
        }
        EXPECT_EQ(chosen, 13);
        EXPECT_EQ(levelno, 0);
    });
}

// A gentle push (below the jump's magnitude) toward each of eight
// directions: the first that points at the site.
bool direction_to(int site, int8_t *x, int8_t *y)
{
    const int8_t dirs[8][2] = {{0, 40}, {30, 30}, {40, 0}, {30, -30}, {0, -40}, {-30, -30}, {-40, 0}, {-30, 30}};
    for (const auto &d : dirs) {
        map_frame(0, static_cast<int8_t>(d[0] / 2), static_cast<int8_t>(d[1] / 2));
        if (worldMap.pointedSite == site) {
            *x = d[0];
            *y = d[1];
            return true;
        }
    }
    return false;
}

TEST_F(WorldMapTest, StickPicksTheRouteNearestItsAngle)
{
    struct Pick {
        int8_t x, y;
        uint8_t gameState;
        int site;
    } const picks[] = {
        {40, 40, 1, 19}, {-40, -40, 1, 3}, {-40, 40, 1, 28}, {40, -40, 1, 55}, {-40, -40, 0, -1},
    };
    for (const Pick &p : picks) {
        SCOPED_TRACE(testing::Message() << "stick " << int(p.x) << ", " << int(p.y));
        memset(record(), 0, PLAYER_RECORD_BYTES);
        complete(0);
        set_game_state(p.gameState);
        world_map_start(0);
        settle();
        map_frame(0, static_cast<int8_t>(p.x / 2), static_cast<int8_t>(p.y / 2));
        EXPECT_EQ(worldMap.pointedSite, p.site);
        map_frame(0, p.x, p.y);
        EXPECT_EQ(worldMap.currentSite, p.site < 0 ? 0 : p.site) << "the push jumps there";
    }
}

TEST_F(WorldMapTest, FlightsTakeTheirStepsAndAChoiceInFlightWaits)
{
    on_main_thread([] {
        complete(0);
        set_game_state(1);
        world_map_start(0);
        settle();
        // 0 to 3: a 121-unit chord, 3 steps, 0.4 / 3 a frame.
        map_frame(0, -20, -20);
        map_frame(0, -40, -40);
        ASSERT_EQ(worldMap.currentSite, 3);
        int frames = 1;
        map_frame(kA, -40, -40);  // chosen while flying: pending
        frames++;
        EXPECT_EQ(worldMap.selectPending, 1);
        EXPECT_EQ(worldMap.mapState, 1);
        while (worldMap.flightState != 0 && frames < 50) {
            map_frame(0, -40, -40);
            frames++;
        }
        EXPECT_EQ(frames, 8);
        map_frame(0, -40, -40);
        EXPECT_EQ(worldMap.mapState, 2) << "the pending choice is taken once the flight ends";
        EXPECT_EQ(levelno, 3);
    });
}

TEST_F(WorldMapTest, LongFlightAndRearmBeforeTheNextJump)
{
    complete(5);
    set_game_state(13);
    world_map_start(5);
    settle();
    // 5 to 4 over the pole: a 247-unit chord, 7 steps, 0.4 / 7 a frame.
    int8_t x = 0, y = 0;
    ASSERT_TRUE(direction_to(4, &x, &y));
    map_frame(0, x, y);
    ASSERT_EQ(worldMap.currentSite, 4);
    int frames = 1;
    while (worldMap.flightState != 0 && frames < 50) {
        map_frame(0, x, y);
        frames++;
    }
    EXPECT_EQ(frames, 18);
}

TEST_F(WorldMapTest, NoNewJumpUntilTheStickComesBack)
{
    complete(0);
    set_game_state(1);
    world_map_start(0);
    settle();
    map_frame(0, 20, 20);
    map_frame(0, 40, 40);
    ASSERT_EQ(worldMap.currentSite, 19);
    // Pushed back toward 0 without letting go: the route points there, but
    // no jump; 38² + 8² = 1508 is not back either.
    for (int i = 0; i < 30; i++)
        map_frame(0, -40, -40);
    EXPECT_EQ(worldMap.pointedSite, 0);
    map_frame(0, 38, 8);
    for (int i = 0; i < 5; i++)
        map_frame(0, -40, -40);
    EXPECT_EQ(worldMap.currentSite, 19);
    // 38² + 7² = 1493 is: the next push jumps.
    map_frame(0, 38, 7);
    map_frame(0, -40, -40);
    map_frame(0, -40, -40);
    EXPECT_EQ(worldMap.currentSite, 0);
}

TEST_F(WorldMapTest, BQuitsOnlyWhileBrowsing)
{
    complete(0);
    set_game_state(1);
    world_map_start(0);
    newRouteFlags = 1;
    map_frame(0x4000, 0, 0);  // zooming in: ignored
    EXPECT_FALSE(areWeFading());
    settle();
    map_frame(0, 0, 0);
    map_frame(0x4000, 0, 0);
    EXPECT_TRUE(areWeFading());
    EXPECT_EQ(newRouteFlags, 0);
    EXPECT_EQ(worldMap.mapState, 1);
}

// The alphas by state: zooming in, the routes rise by 10 a frame (to 255)
// and the pointer is off; browsing, the routes are full, the label rises by
// 32 (255 from 224) and the pointer is on; after a choice the routes fall
// by 25 and the label by 64 a frame (to 0) and the pointer is off again.
TEST_F(WorldMapTest, RouteAndLabelAlphasFollowTheMapsState)
{
    complete(0);
    set_game_state(1);
    world_map_start(0);
    const struct {
        int frame;
        uint8_t route;
        uint8_t pointer;
    } zoom[] = {{1, 10, 0}, {5, 50, 0}, {25, 250, 0}, {26, 255, 0}};
    int frame = 0;
    for (const auto &z : zoom) {
        while (frame < z.frame) {
            map_frame(0, 0, 0);
            frame++;
        }
        EXPECT_EQ(worldMap.mapState, 0) << z.frame;
        EXPECT_EQ(worldMap.routeAlpha, z.route) << z.frame;
        EXPECT_EQ(worldMap.pointerState, z.pointer) << z.frame;
    }
    map_frame(0, 0, 0);  // frame 27: browsing
    EXPECT_EQ(worldMap.mapState, 1);
    EXPECT_EQ(worldMap.pointerState, 3);
    worldMap.labelAlpha = 0;
    const int16_t labels[] = {32, 64, 96, 128, 160, 192, 224, 255, 255};
    for (int16_t label : labels) {
        map_frame(0, 0, 0);
        EXPECT_EQ(worldMap.labelAlpha, label);
        EXPECT_EQ(worldMap.routeAlpha, 255);
    }
    EXPECT_TRUE(worldMap.inputReady);
    const struct {
        uint8_t route;
        int16_t label;
    } leave[] = {{230, 191}, {205, 127}, {180, 63}, {155, 0}, {130, 0}};
    for (size_t i = 0; i < sizeof leave / sizeof leave[0]; i++) {
        map_frame(i == 0 ? kA : 0, 0, 0);
        EXPECT_EQ(worldMap.mapState, 2) << i;
        EXPECT_EQ(worldMap.routeAlpha, leave[i].route) << i;
        EXPECT_EQ(worldMap.labelAlpha, leave[i].label) << i;
        EXPECT_EQ(worldMap.pointerState, 0) << i;
        EXPECT_FALSE(worldMap.inputReady) << i;
    }
}

// The sites' routes, found routes and map words, folded site by site; the
// digests were worked from the shipped table independently of this code.
TEST(WorldMapSites, RoutesFoldToTheShippedTablesDigest)
{
    uint64_t routes = 0, found = 0, words = 0;
    for (const MapSite &site : mapSites) {
        for (uint8_t r : site.routes)
            routes = routes * 1000003u + r;
        for (uint8_t r : site.foundRoutes)
            found = found * 1000003u + r;
        words = words * 1000003u + site.mapWord;
        EXPECT_EQ(site.spare, 0u);
    }
    EXPECT_EQ(routes, 0xC4DEB29D0334F4C9ULL);
    EXPECT_EQ(found, 0x70B72803F0ACD2C2ULL);
    EXPECT_EQ(words, 0x371EAA8F4FD0F3FAULL);
}

// A stick jump to a site on another body zooms in anew onto it: the tune
// changes leaving the main globe (19) and coming back to it (12), not
// between two other bodies; the jump sounds 29 between main-globe sites,
// else 63; entering the map does neither.
TEST_F(WorldMapTest, AJumpToAnotherBodyZoomsAnewWithItsTuneAndSound)
{
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    MusicRig rig;
    rig.start_music();
    for (int level : {38, 40, 43, 50})
        complete(level);
    set_game_state(13);
    play_tune(5);
    world_map_start(38);
    settle();
    EXPECT_EQ(current_tune(), 5) << "entering the map changes no tune";
    EXPECT_EQ(rig.busy(), 0) << "and plays no sound";
    const struct {
        int to;
        uint8_t tune;  // playing after the jump
        int sound;
        bool zoom;
    } jumps[] = {
        {40, 19, 63, true},   // main globe to body 0
        {43, 19, 63, true},   // body 0 to body 5
        {40, 19, 63, true},
        {38, 12, 63, true},   // back on the main globe
        {50, 12, 29, false},  // along the main globe
    };
    for (const auto &j : jumps) {
        SCOPED_TRACE(testing::Message() << "to " << j.to);
        int8_t x = 0, y = 0;
        if (!direction_to(j.to, &x, &y)) {
            ADD_FAILURE() << "no stick direction points there";
            break;
        }
        const int before29 = rig.playing(29), before63 = rig.playing(63);
        map_frame(0, x, y);
        EXPECT_EQ(worldMap.currentSite, j.to);
        EXPECT_EQ(current_tune(), j.tune);
        EXPECT_EQ(rig.playing(29) - before29, j.sound == 29 ? 1 : 0);
        EXPECT_EQ(rig.playing(63) - before63, j.sound == 63 ? 1 : 0);
        EXPECT_EQ(worldMap.mapState, j.zoom ? 0 : 1);
        EXPECT_FLOAT_EQ(worldMap.cameraDistance, j.zoom ? 6250.0f - 200.0f : 925.0f);
        EXPECT_EQ(worldMap.flightState, 2);
        settle();
    }
    rig.stop_music();
}

struct GrowthCase {
    const char *name;
    std::vector<int> done;
    int current;
    std::vector<std::pair<int, uint8_t>> states;  // other levels' states
    uint8_t flags;                                 // newRouteFlags
    uint8_t gameState;
    bool grows;
};

// Routes whose far end is still closed grow after a level's first
// completion (the growth sound loops meanwhile, the drawn part is nothing
// while zooming in); far ends open but not completed (state above 5) only
// grow on the current site's routes with bit 0 of the flags; a route to
// another body never grows.
TEST_F(WorldMapTest, NewRoutesGrowByTheFlagsAndTheirFarEnds)
{
    const std::vector<std::pair<int, uint8_t>> zeroOpen = {{3, 8}, {19, 8}, {28, 8}, {55, 8}, {50, 8}};
    const GrowthCase cases[] = {
        {"first completion", {0}, 0, {}, 1, 1, true},
        {"no flags", {0}, 0, {}, 0, 1, false},
        {"flag bit 1 only", {0}, 0, {}, 2, 1, true},
        {"open ends of the current site", {0}, 0, zeroOpen, 1, 1, true},
        {"open ends without bit 0", {0}, 0, zeroOpen, 2, 1, false},
        {"open ends of another site", {0}, 2, zeroOpen, 1, 1, false},
        {"far end open", {24}, 24, {{37, 8}}, 1, 13, true},
        {"far end open at 6", {24}, 24, {{37, 6}}, 1, 13, true},
        {"far end completed without a medal", {24}, 24, {{37, 5}}, 1, 13, false},
        {"far end locked", {7}, 7, {}, 1, 1, false},
        {"closed end on another body", {38}, 38, {}, 1, 13, false},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.name);
        start_record(c.gameState, c.done);
        for (auto [level, state] : c.states)
            record()[PLAYER_LEVEL_STATE + level] = state;
        newRouteFlags = c.flags;
        world_map_start(c.current);
        map_frame(0, 0, 0);
        EXPECT_EQ(worldMap.mapState, 0);
        EXPECT_EQ(worldMap.routeSoundOn, c.grows ? 1 : 0) << "zooming in";
    }
    newRouteFlags = 0;
}

// After the zoom the new routes take 90 retraces to grow whole; the first
// jump shows them whole at once.
TEST_F(WorldMapTest, NewRoutesGrowOverNinetyRetracesOrUntilTheFirstJump)
{
    const uint32_t retraces = scheduler.retraceCount;
    zoom_in_to_new_routes(1000);
    ASSERT_EQ(worldMap.browseStart, 1000u);
    const struct {
        uint32_t since;
        uint8_t growing;
    } steps[] = {{0, 1}, {45, 1}, {89, 1}, {90, 0}, {91, 0}};
    for (const auto &s : steps) {
        scheduler.retraceCount = 1000 + s.since;
        map_frame(0, 0, 0);
        EXPECT_EQ(worldMap.routeSoundOn, s.growing) << s.since;
    }
    scheduler.retraceCount = 1045;
    map_frame(0, 0, 0);
    EXPECT_EQ(worldMap.routeSoundOn, 1) << "growing again";
    for (int i = 0; i < 20; i++)
        map_frame(0, 0, 0);  // the label in
    map_frame(0, 20, 20);
    map_frame(0, 40, 40);
    ASSERT_EQ(worldMap.currentSite, 19);
    EXPECT_EQ(worldMap.routeSoundOn, 0) << "whole after the jump";
    newRouteFlags = 0;
    scheduler.retraceCount = retraces;
}

// Level 24's one route to 37 (a 129.8-unit chord: 4 steps) seen from above
// 24: first as a flat shadow (black, half the alpha), then raised and red
// shading toward (255, 128, 128); level 52's found route to 24 (129.4
// units, 4 steps) raised, green shading to yellow; all glowing where the
// visibility is near 0.915; each one vertex load and four segments of width
// 1. Vertices and colours were worked from the route rules by a separate
// script.
TEST_F(WorldMapTest, ARouteIsAnArcColouredByItsPassAndVisibility)
{
    static uint8_t routeBuffer[MAP_ROUTE_SLOTS * 256];
    uint8_t *const saved = globeLists.routeVertices[0];
    globeLists.routeVertices[0] = routeBuffer;
    struct Vertex {
        int slot, i;
        float x, y, z;
        int r, g, b, a;
    };
    struct Scene {
        int site;
        uint8_t levelBits;
        size_t routes;
        std::vector<Vertex> vertices;
    } const scenes[] = {
        {24, 0, 2, {
            {0, 0, -187.5f, 125.0f, 108.3f, 0, 0, 0, 117},
            {0, 2, -180.3f, 163.9f, 56.1f, 0, 0, 0, 113},
            {0, 4, -160.7f, 191.5f, 0.0f, 0, 0, 0, 102},
            {1, 0, -187.5f, 125.0f, 108.3f, 255, 211, 211, 235},
            {1, 1, -193.7f, 152.1f, 86.5f, 255, 110, 52, 244},
            {1, 2, -191.6f, 174.1f, 59.6f, 255, 183, 68, 242},
            {1, 3, -179.6f, 187.2f, 29.5f, 255, 148, 98, 227},
            {1, 4, -160.7f, 191.5f, 0.0f, 255, 18, 18, 204},
        }},
        {52, 1, 1, {
            {0, 0, -216.5f, 0.0f, 125.0f, 211, 255, 211, 235},
            {0, 1, -224.1f, 34.1f, 129.4f, 177, 255, 49, 244},
            {0, 2, -222.2f, 68.8f, 128.3f, 255, 255, 61, 242},
            {0, 3, -208.9f, 99.9f, 120.6f, 220, 255, 93, 227},
            {0, 4, -187.5f, 125.0f, 108.3f, 18, 222, 18, 204},
        }},
    };
    for (const Scene &scene : scenes) {
        SCOPED_TRACE(testing::Message() << "site " << scene.site);
        start_record(13, {scene.site});
        record()[PLAYER_LEVEL_BITS + scene.site] = scene.levelBits;
        world_map_start(scene.site);
        settle();
        const GfxCommand *list = map_route_list(0);
        std::vector<GfxCommand> drawn;
        for (int i = 0; i < map_route_commands(0); i++) {
            const uint64_t op = list[i].w0 >> 24;
            if (op == 0x04 || op == 0xB5)
                drawn.push_back(list[i]);
        }
        ASSERT_EQ(drawn.size(), 5 * scene.routes);
        for (size_t slot = 0; slot < scene.routes; slot++) {
            const GfxCommand &load = drawn[slot * 5];
            EXPECT_EQ(load.w0, 0x04000000u | 4u << 20 | 5u * 16) << slot;
            EXPECT_EQ(load.w1, gfx_host_address(routeBuffer + slot * 256)) << slot;
            for (uint32_t i = 0; i < 4; i++)
                EXPECT_EQ(drawn[slot * 5 + 1 + i].w1, (i * 10) << 16 | ((i + 1) * 10) << 8 | 1u) << slot << " " << i;
        }
        for (const Vertex &c : scene.vertices) {
            SCOPED_TRACE(testing::Message() << "slot " << c.slot << " vertex " << c.i);
            const Vtx &v = reinterpret_cast<const Vtx *>(routeBuffer + c.slot * 256)[c.i];
            EXPECT_NEAR(v.x, c.x, 0.6);
            EXPECT_NEAR(v.y, c.y, 0.6);
            EXPECT_NEAR(v.z, c.z, 0.6);
            EXPECT_NEAR(v.colour[0], c.r, 1);
            EXPECT_NEAR(v.colour[1], c.g, 1);
            EXPECT_NEAR(v.colour[2], c.b, 1);
            EXPECT_NEAR(v.colour[3], c.a, 1);
        }
    }
    globeLists.routeVertices[0] = saved;
}

// The marker takes one of its three pictures by the retrace count (a new
// one every 3 retraces) at the routes' alpha, and the scene's light comes
// from its point: at rest over site 24 the unit vector of (-187.5, 125,
// 108.3) times 120, white, over a grey (96) ambient light.
TEST_F(WorldMapTest, TheMarkerCyclesItsPicturesAndLightsFromItsPoint)
{
    static uint8_t pictures[3][4096];
    const uint8_t *saved[3];
    std::copy(globeLists.markerFrames, globeLists.markerFrames + 3, saved);
    for (int i = 0; i < 3; i++)
        globeLists.markerFrames[i] = pictures[i];
    const uint32_t retraces = scheduler.retraceCount;
    complete(24);
    set_game_state(13);
    world_map_start(24);
    settle();
    uint8_t *light = gfx_frame_at(&gfxFrames[0], GFX_FRAME_MAP_LIGHT);
    memset(light, 0xAA, 33);
    const struct {
        uint32_t retrace;
        int picture;
    } rows[] = {{600, 2}, {602, 2}, {603, 0}, {605, 0}, {606, 1}, {608, 1}, {609, 2}};
    for (const auto &r : rows) {
        scheduler.retraceCount = r.retrace;
        map_frame(0, 0, 0);
        const GfxCommand *list = map_marker_list(0);
        int loads = 0;
        uint64_t prim = 0;
        for (int i = 0; i < map_marker_commands(0); i++) {
            if (list[i].w0 == 0xFD180000u) {
                loads++;
                EXPECT_EQ(list[i].w1, gfx_host_address(pictures[r.picture])) << r.retrace;
            }
            if (list[i].w0 == 0xFA000000u)
                prim = list[i].w1;
        }
        EXPECT_EQ(loads, 1) << r.retrace;
        EXPECT_EQ(prim, 0xFFFFFFFFu) << "the routes' alpha, 255 while browsing";
    }
    EXPECT_NEAR(static_cast<int8_t>(light[8]), -90, 1);
    EXPECT_NEAR(static_cast<int8_t>(light[9]), 60, 1);
    EXPECT_NEAR(static_cast<int8_t>(light[10]), 52, 1);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(light[k], 255) << k;
        EXPECT_EQ(light[4 + k], 255) << k;
        EXPECT_EQ(light[16 + k], 96) << k;
        EXPECT_EQ(light[20 + k], 96) << k;
    }
    for (int pad : {3, 7, 11, 12, 13, 14, 15, 19, 23, 24, 31})
        EXPECT_EQ(light[pad], 0) << "the record's other bytes are cleared: " << pad;
    EXPECT_EQ(light[32], 0xAA) << "and nothing after it";
    std::copy(saved, saved + 3, globeLists.markerFrames);
    scheduler.retraceCount = retraces;
}

// Routes drawn (vertex loads) by both frame parities, each into its own
// parity's buffer: a route listed from both of its ends once a pass (13 and
// 17), a found route in the second pass only, locked far ends not at all,
// a route with both ends off the main globe (40 to 43) not at all.
TEST_F(WorldMapTest, EachRouteIsDrawnOnceAPassIntoItsParitysBuffer)
{
    static uint8_t buffers[2][MAP_ROUTE_SLOTS * 256];
    uint8_t *const saved[2] = {globeLists.routeVertices[0], globeLists.routeVertices[1]};
    globeLists.routeVertices[0] = buffers[0];
    globeLists.routeVertices[1] = buffers[1];
    struct Row {
        const char *name;
        std::vector<int> done;
        uint8_t gameState;
        std::vector<std::pair<int, uint8_t>> levelBits;
        int routes;
    } const rows[] = {
        {"24 to 37", {24}, 13, {}, 2},
        {"13 and 17 share a route", {13, 17}, 13, {}, 8},
        {"2 with its first found route", {2}, 13, {{2, 1}}, 5},
        {"0 at state 0: 3 and 50 locked", {0}, 0, {}, 6},
        {"38 and 40: 40 to 43 off the main globe", {38, 40}, 13, {}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        start_record(r.gameState, r.done);
        for (auto [level, bits] : r.levelBits)
            record()[PLAYER_LEVEL_BITS + level] = bits;
        world_map_start(r.done[0]);
        for (uint8_t parity = 0; parity < 2; parity++) {
            world_map_step(parity);
            const GfxCommand *list = map_route_list(parity);
            int loads = 0;
            for (int i = 0; i < map_route_commands(parity); i++) {
                if ((list[i].w0 >> 24) == 0x04) {
                    EXPECT_EQ(list[i].w1, gfx_host_address(buffers[parity] + 256 * loads)) << int(parity);
                    loads++;
                }
            }
            EXPECT_EQ(loads, r.routes) << int(parity);
        }
    }
    globeLists.routeVertices[0] = saved[0];
    globeLists.routeVertices[1] = saved[1];
}

// The site's name over the globe: no text while the label alpha is below 9,
// else glyphs of height alpha / 9 whose top lies at (28 - height) / 2 + 18,
// white at the top shading to blue at the bottom at the label's alpha.
TEST_F(WorldMapTest, TheSitesNameGrowsWithTheLabelAlpha)
{
    init_text();
    const char *name = mapSites[24].name;
    for (int i = 0; name[i]; i++) {
        glyphCache.codes[i] = text_char(name[i]).code;
        glyphCache.ages[i] = 3;
    }
    world_map_start(24);
    const struct {
        int16_t label;
        int height;
    } rows[] = {{0, 0}, {8, 0}, {9, 1}, {130, 14}, {255, 28}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "label " << r.label);
        worldMap.labelAlpha = r.label;
        build_world_map_list(0);
        if (r.height == 0) {
            EXPECT_EQ(textQueue.glyphCount, 0);
            continue;
        }
        ASSERT_GT(textQueue.glyphCount, 0);
        const Vtx *v = textQueue.vertices[frameParity];
        const int top = (28 - r.height) / 2 + 18;
        for (int g = 0; g < textQueue.glyphCount; g++) {
            const Vtx *q = v + 4 * g;
            EXPECT_EQ(q[0].y, top) << g;
            EXPECT_EQ(q[2].y, top + r.height) << g;
            const uint8_t white[4] = {255, 255, 255, static_cast<uint8_t>(r.label)};
            const uint8_t blue[4] = {0, 0, 255, static_cast<uint8_t>(r.label)};
            for (int c = 0; c < 4; c++) {
                EXPECT_EQ(q[0].colour[c], white[c]) << g;
                EXPECT_EQ(q[1].colour[c], white[c]) << g;
                EXPECT_EQ(q[2].colour[c], blue[c]) << g;
                EXPECT_EQ(q[3].colour[c], blue[c]) << g;
            }
        }
    }
    drawtext_reset();
}

// The main list clears the whole 320 x 240 screen to black first.
TEST_F(WorldMapTest, TheMainListClearsTheScreenToBlack)
{
    world_map_start(0);
    build_world_map_list(0);
    const GfxCommand *list = gfxFrames[0].list;
    int i = 0;
    while (i < gfxFrameCommands[0] && (list[i].w0 >> 24) != 0xF6)
        i++;
    ASSERT_LT(i, gfxFrameCommands[0]);
    ASSERT_GT(i, 0);
    EXPECT_EQ(list[i - 1].w0, 0xF7000000u);
    EXPECT_EQ(list[i - 1].w1, 0x00010001u);
    EXPECT_EQ(list[i].w0, 0xF6000000u | (319u * 4) << 12 | 239u * 4);
    EXPECT_EQ(list[i].w1, 0u);
}

// Both parities' lists: the main list opens with segments 0, 1 and 2 (2 the
// parity's frame); the route and marker lists each end with a full sync and
// the end command at the count kept for their submission.
TEST_F(WorldMapTest, EachParitysListsOpenWithTheirSegmentsAndEndAtTheirCounts)
{
    complete(13);
    set_game_state(13);
    world_map_start(13);
    for (uint8_t parity : {1, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "parity " << int(parity));
        world_map_step(parity);
        const GfxCommand *main = gfxFrames[parity].list;
        ASSERT_GE(gfxFrameCommands[parity], 3);
        EXPECT_EQ(main[0].w0, 0xBC000006u);
        EXPECT_EQ(main[0].w1, 0u);
        EXPECT_EQ(main[1].w0, 0xBC000406u);
        EXPECT_EQ(main[2].w0, 0xBC000806u);
        EXPECT_EQ(main[2].w1, gfx_host_address(&gfxFrames[parity]));
        const struct {
            const char *name;
            const GfxCommand *list;
            int32_t count;
        } lists[] = {
            {"route", map_route_list(parity), map_route_commands(parity)},
            {"marker", map_marker_list(parity), map_marker_commands(parity)},
        };
        for (const auto &l : lists) {
            ASSERT_GE(l.count, 4) << l.name;
            EXPECT_EQ(l.list[l.count - 2].w0 >> 24, 0xE9u) << l.name;
            EXPECT_EQ(l.list[l.count - 1].w0 >> 24, 0xB8u) << l.name;
        }
    }
}

// Routes take their colour and alpha from their vertices (the shade) in
// both combiner cycles: no texture, primitive or environment term.
TEST_F(WorldMapTest, RoutesAreDrawnInTheirVertexColoursAndAlpha)
{
    complete(13);
    set_game_state(13);
    world_map_start(13);
    world_map_step(0);
    const GfxCommand *list = map_route_list(0);
    int i = 0;
    while (i < map_route_commands(0) && (list[i].w0 >> 24) != 0xFC)
        i++;
    ASSERT_LT(i, map_route_commands(0));
    const uint32_t hi = list[i].w0, lo = list[i].w1;
    const struct {
        const char *name;
        uint32_t value, zero_or_shade;
    } fields[] = {
        {"colour a0", hi >> 20 & 15, 15}, {"colour c0", hi >> 15 & 31, 31}, {"alpha a0", hi >> 12 & 7, 7},
        {"alpha c0", hi >> 9 & 7, 7},     {"colour a1", hi >> 5 & 15, 15},  {"colour c1", hi & 31, 31},
        {"colour b0", lo >> 28 & 15, 15}, {"colour b1", lo >> 24 & 15, 15}, {"alpha a1", lo >> 21 & 7, 7},
        {"alpha c1", lo >> 18 & 7, 7},    {"colour d0", lo >> 15 & 7, 4},   {"alpha b0", lo >> 12 & 7, 7},
        {"alpha d0", lo >> 9 & 7, 4},     {"colour d1", lo >> 6 & 7, 4},    {"alpha b1", lo >> 3 & 7, 7},
        {"alpha d1", lo & 7, 4},
    };
    for (const auto &f : fields)
        EXPECT_EQ(f.value, f.zero_or_shade) << f.name;
}

// While new routes grow the looping sound is the growth sound, 124.
TEST_F(WorldMapTest, GrowingRoutesLoopTheGrowthSound)
{
    MusicRig::set_native(std::vector<std::vector<uint8_t>>(TUNE_COUNT, endless_tune_image()), TUNE_COUNT);
    MusicRig rig;
    rig.start_music();
    const uint32_t retraces = scheduler.retraceCount;
    zoom_in_to_new_routes(2000);
    scheduler.retraceCount = 2030;
    map_frame(0, 0, 0);
    ASSERT_EQ(worldMap.routeSoundOn, 1);
    EXPECT_EQ(rig.playing(124), 1);
    EXPECT_EQ(rig.busy(), 1) << "no other sound";
    newRouteFlags = 0;
    scheduler.retraceCount = retraces;
    rig.stop_music();
}

// Each frame keeps the camera point's change in x and y since the last
// frame (the stars move by it); during a flight the camera moves.
TEST_F(WorldMapTest, TheCameraKeepsItsChangeSinceTheLastFrame)
{
    complete(0);
    set_game_state(13);
    world_map_start(0);
    settle();
    int8_t x = 0, y = 0;
    map_frame(0, 20, 20);  // the stick toward 19
    map_frame(0, 40, 40);  // the jump
    ASSERT_EQ(worldMap.currentSite, 19);
    for (int i = 0; i < 4; i++) {
        const float before[2] = {worldMap.cameraPoint[0], worldMap.cameraPoint[1]};
        map_frame(0, x, y);
        const float change[2] = {worldMap.cameraPoint[0] - before[0], worldMap.cameraPoint[1] - before[1]};
        EXPECT_GT(std::fabs(change[0]) + std::fabs(change[1]), 0.01f) << i;
        EXPECT_NEAR(worldMap.cameraChange[0], change[0], 0.01f) << i;
        EXPECT_NEAR(worldMap.cameraChange[1], change[1], 0.01f) << i;
    }
}

} // namespace
