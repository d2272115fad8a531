// The globe's geometry and scene: the sphere's vertices and normals, the
// orbits' steps, which sites show an icon, the pointer's view of the map and
// the globe block's size check.
#include "src/frontend/globe.h"

#include "port/host/pool.h"
#include "port/host/ui.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/world_map.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/sprites.h"
#include "src/tazzo.h"
#include "support/rom_image_fixture.h"
#include "support/save_thread_fixture.h"
#include "port/host/pack_layout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Face +z is the fifth face; vertex (i, j) of its 8 x 8 grid.
const Vtx &face_z_vertex(const Vtx *sphere, int i, int j)
{
    return sphere[4 * 64 + j * 8 + i];
}

TEST(GlobeSphere, VerticesLieOnTheSphereWithTheirNormalsAsColours)
{
    Vtx sphere[SPHERE_VERTICES];
    fill_sphere_vertices(sphere);
    struct Case {
        int i, j;
        int16_t x, y, z;   // -144.338 .. and -35.007, 245.049 rounded
        int8_t nx, ny, nz; // the unit normal x 127, truncated
    } const cases[] = {
        {0, 0, -144, -144, 144, -73, -73, 73},
        {3, 3, -35, -35, 245, -17, -17, 124},
        {7, 7, 144, 144, 144, 73, 73, 73},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "vertex " << c.i << ", " << c.j);
        const Vtx &v = face_z_vertex(sphere, c.i, c.j);
        EXPECT_EQ(v.x, c.x);
        EXPECT_EQ(v.y, c.y);
        EXPECT_EQ(v.z, c.z);
        EXPECT_EQ(static_cast<int8_t>(v.colour[0]), c.nx);
        EXPECT_EQ(static_cast<int8_t>(v.colour[1]), c.ny);
        EXPECT_EQ(static_cast<int8_t>(v.colour[2]), c.nz);
        EXPECT_EQ(v.colour[3], 255);
        EXPECT_EQ(v.s, c.i * 1024);
        EXPECT_EQ(v.t, c.j * 1024);
    }
    for (const Vtx &v : sphere) {
        const double r = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
        EXPECT_NEAR(r, 250.0, 1.0);
    }
}

class GlobeMapTest : public SaveThreadTest {
protected:
    GlobeMapTest() : SaveThreadTest(0x4000) {}

    void SetUp() override
    {
        SaveThreadTest::SetUp();
        master_switch_reset();
        game_mode = 0x4000;
        controller_reset();
        fade_reset();
        tazzo_reset();
        drawtext_reset();  // no text queue from another test: the label loads no glyph
        currentTazzoWindow = -1;
        players[0][PLAYER_LEVEL_STATE + 0] = 1;
        players[0][PLAYER_GAME_STATE] = 1;
    }
    void TearDown() override
    {
        frontend_reset();
        SaveThreadTest::TearDown();
    }
};

float delta_degrees(float after, float before)
{
    float d = after - before;
    while (d < 0.0f)
        d += 360.0f;
    return d;
}

TEST_F(GlobeMapTest, OrbitsStepByTheirPeriods)
{
    world_map_start(0);
    struct Case {
        int body;
        float step;
    } const cases[] = {{3, 0.2f}, {5, 0.830114f}, {0, 2.675824f}, {6, 0.0f}};
    float before[SCENE_BODIES];
    for (int b = 0; b < SCENE_BODIES; b++)
        before[b] = sceneBodies[b].orbitAngle;
    draw_scene(gfxFrames[0].list, &gfxFrames[0], 0);
    for (const Case &c : cases)
        EXPECT_NEAR(delta_degrees(sceneBodies[c.body].orbitAngle, before[c.body]), c.step, 2e-4) << c.body;
    // The main globe lies its orbit's radius from the root.
    const float *p = sceneBodies[MAIN_GLOBE].position;
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 5984.0f, 0.5f);
}

TEST_F(GlobeMapTest, SitesShowWhenOpenOnTheMainGlobe)
{
    struct Case {
        int level;
        bool shown;
    } const cases[] = {
        {0, true},    // level 0 always
        {19, true},   // a route's end from completed level 0
        {3, true},
        {2, false},   // no route from a completed level
        {58, false},  // locked until 53 is done
        {40, false},  // another body
    };
    for (const Case &c : cases)
        EXPECT_EQ(site_is_shown(c.level), c.shown) << c.level;
}

// The pointer reads the map's own variables: after the zoom the current
// site's marker lies on the screen's middle column below its centre (the
// globe's offset), faces the camera and is the level a click there picks.
TEST_F(GlobeMapTest, ThePointerFindsTheCurrentSiteOnTheScreen)
{
    world_map_start(0);
    for (int i = 0; i < 300; i++)
        world_map_step(0);
    frameParity = 1;  // the pointer reads the frame not being built
    const float *p = mapSites[0].position;
    float x = 0.0f, y = 0.0f;
    ASSERT_EQ(ui_project_point(p[0], p[1], p[2], &x, &y), 1);
    EXPECT_NEAR(x, 160.0f, 2.0f);
    EXPECT_GT(y, 121.0f);
    EXPECT_EQ(ui_map_level_at(x, y), 0);
    const float *q = mapSites[19].position;
    float x19 = 0.0f, y19 = 0.0f;
    ASSERT_EQ(ui_project_point(q[0], q[1], q[2], &x19, &y19), 1);
    EXPECT_GT(x19, x) << "site 19 lies east, to the right";
    EXPECT_LT(y19, y) << "and north, higher up";
    EXPECT_EQ(ui_map_level_at(x19, y19), 19);
    EXPECT_EQ(worldMap.pointerState, 3);
    EXPECT_EQ(worldMap.inputReady, 1);
    EXPECT_EQ(worldMap.flightTarget, 255);
    frameParity = 0;
}

// A wanted site (the pointer's pick) goes before the stick's own pick and
// is cleared by the jump.
TEST_F(GlobeMapTest, AWantedSiteTakesTheNextJump)
{
    world_map_start(0);
    for (int i = 0; i < 300; i++)
        world_map_step(0);
    worldMap.wantedSite = 3;
    padStickX = 40;
    padStickY = 0;
    world_map_step(0);
    EXPECT_EQ(worldMap.currentSite, 3);
    EXPECT_EQ(worldMap.wantedSite, 255);
    EXPECT_EQ(worldMap.flightTarget, 3);
    padStickX = 0;
}

TEST_F(GlobeMapTest, AGlobeBlockFourBytesShortIsFatal)
{
    EXPECT_EXIT(
        {
            // The block's stream unpacks to four bytes fewer than the pictures.
            std::vector<uint8_t> block(GLOBE_FACES_BYTES + GLOBE_TAIL_BYTES - 4, 0x3C);
            size_t length = 0;
            uint8_t *stream = pack_lzss(block.data(), block.size(), 13, &length);
            uint8_t *image = static_cast<uint8_t *>(calloc(kRomImageSize, 1));
            memcpy(image + GLOBE_ROM, stream, length);
            free(stream);
            reset_rom_and_pool();
            rom_install_image(image, kRomImageSize);
            drive_with_dma([] { build_globe_scene(); });
        },
        testing::ExitedWithCode(1), "fatal: globe: ");
}

} // namespace

namespace {

// Sprite slots 0-18 (one a digger kind) of two pieces each.
void fake_icon_sprites()
{
    static uint8_t piece[2048];
    reset_sprites();
    for (int k = 0; k < 19; k++) {
        sprites.slots[k].pieces[0] = sprites.slots[k].pieces[1] = piece;
        sprites.slots[k].pieceCount = 2;
        sprites.slots[k].scale = 1.0f;
    }
    sprites.next = 19;
}

// The vehicle icons of a level with kinds 1-4: lower and upper rows in turn,
// the upper at the lower's x, the lower row stepping 44 to the left; the
// lower row mirrors the upper about the fade (y 192 at full label).
TEST_F(GlobeMapTest, VehicleIconsAlternateBetweenTheRows)
{
    fake_icon_sprites();
    levelInfo[5].kind = 1;
    levelInfo[5].vehicleMask = 0x1E;  // kinds 1-4
    world_map_start(5);
    worldMap.labelAlpha = 255;
    build_world_map_list(0);
    std::vector<std::pair<int, int>> corners;  // each sprite's first piece
    const GfxCommand *list = gfxFrames[0].list;
    for (int i = 0, n = 0; i < gfxFrameCommands[0]; i++) {
        if ((list[i].w0 >> 24) != 0xE4)
            continue;
        if (n++ % 2 == 0)
            corners.emplace_back(static_cast<int>((list[i].w1 >> 12) & 0xFFF), static_cast<int>(list[i].w1 & 0xFFF));
    }
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_EQ(corners[1].first, corners[0].first) << "the upper icon over the lower";
    EXPECT_EQ(corners[2].first, corners[0].first - 44 * 4);
    EXPECT_EQ(corners[3].first, corners[2].first);
    EXPECT_EQ(corners[0].second - corners[1].second, (192 - 22) * 4);
    EXPECT_EQ(corners[2].second, corners[0].second);
    reset_sprites();
}

// The vehicle icons a site shows: the level's kinds that have an icon, all
// of them on a level of kind 1, else only those in the player's vehicle
// mask; after the lower row's fourth icon (x 42) no more. A fading label
// moves the rows apart by (255 - label alpha) / 6 each and fades them
// with it.
TEST_F(GlobeMapTest, VehicleIconsByTheLevelsKindsAndThePlayersMask)
{
    fake_icon_sprites();
    const struct {
        int level;
        uint32_t playerMask;
        size_t icons;
    } rows[] = {
        {0, 0, 2},            // kind 1: kinds 4 and 8 (7 has no icon)
        {3, 0, 2},            // kinds 4 and 16
        {8, 0, 0},            // kind 16: only the player's vehicles
        {8, 0x38, 3},         // kinds 3-5
        {8, 0xFFFFFFFF, 7},   // eight kinds, seven drawn
        {6, 0x10, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "level " << r.level);
        memcpy(players[0] + PLAYER_VEHICLE_MASK, &r.playerMask, sizeof r.playerMask);
        world_map_start(r.level);
        std::vector<std::pair<int, int>> corners[2];
        for (int label : {255, 129}) {
            worldMap.labelAlpha = static_cast<int16_t>(label);
            build_world_map_list(0);
            const GfxCommand *list = gfxFrames[0].list;
            uint64_t prim = 0;
            for (int i = 0, n = 0; i < gfxFrameCommands[0]; i++) {
                if ((list[i].w0 >> 24) == 0xFA)
                    prim = list[i].w1;
                if ((list[i].w0 >> 24) != 0xE4)
                    continue;
                EXPECT_EQ(prim & 0xFF, static_cast<uint64_t>(label)) << "the icons' alpha is the label's";
                if (n++ % 2 == 0)
                    corners[label == 255].emplace_back(static_cast<int>((list[i].w1 >> 12) & 0xFFF),
                                                       static_cast<int>(list[i].w1 & 0xFFF));
            }
        }
        ASSERT_EQ(corners[1].size(), r.icons);
        ASSERT_EQ(corners[0].size(), r.icons);
        for (size_t i = 0; i < r.icons; i++) {
            EXPECT_EQ(corners[0][i].first, corners[1][i].first) << i;
            EXPECT_EQ(corners[0][i].second - corners[1][i].second, (i % 2 == 0 ? 21 : -21) * 4) << i;
        }
    }
    reset_sprites();
}

} // namespace

namespace {

// Player 1's found routes: level 2's first found route (37) shows once bit
// 0 of level 2's level bits is set, its second (27) while bit 1 is clear
// does not.
TEST_F(GlobeMapTest, FoundRoutesShowTheirEndsByTheLevelBits)
{
    playerNumber = 1;
    uint8_t *record = players[1];
    memset(record, 0, PLAYER_RECORD_BYTES);
    record[PLAYER_GAME_STATE] = 13;
    record[PLAYER_LEVEL_STATE + 2] = 1;
    EXPECT_FALSE(site_is_shown(37));
    record[PLAYER_LEVEL_BITS + 2] = 0x1;
    EXPECT_TRUE(site_is_shown(37));
    EXPECT_FALSE(site_is_shown(27));
    record[PLAYER_LEVEL_BITS + 2] = 0x2;
    EXPECT_FALSE(site_is_shown(37));
    EXPECT_TRUE(site_is_shown(27));
    playerNumber = 0;
}

} // namespace
