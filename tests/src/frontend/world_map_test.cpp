// The world map's rules one frame at a time: the lock rule, the opening of
// neighbours, the zoom, the flights, the choice and the stick's picking
// through the camera and the screen projection.
#include "src/frontend/world_map.h"

#include "src/controller.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/tazzo.h"
#include "support/save_thread_fixture.h"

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
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        memset(record(), 0, PLAYER_RECORD_BYTES);
        set_game_state(c.gameState);
        for (int level : c.done)
            complete(level);
        for (auto [level, bits] : c.levelBits)
            record()[PLAYER_LEVEL_BITS + level] = bits;
        open_neighbour_levels(8);
        std::vector<int> opened;
        for (int level = 0; level < LEVEL_COUNT; level++) {
            if (record()[PLAYER_LEVEL_STATE + level] == 8)
                opened.push_back(level);
        }
        EXPECT_EQ(opened, c.opened);
    }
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

} // namespace
