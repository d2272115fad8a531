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
#include "support/synthetic_rom.h"
#include "port/host/pack_layout.h"

#include <algorithm>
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

// The synthetic image's map pictures: one 5551 colour each, k counted from
// the first vehicle icon (the classes are 38-46, the token marker 47).
uint16_t map_picture_colour(int k)
{
    return static_cast<uint16_t>(((k * 5 + 3) % 32) << 11 | ((k * 11 + 7) % 16) * 2 << 6 |
                                 ((k * 17 + 3) % 32) << 1 | 1);
}

// Whether the 32 x 32 16-bit picture holds colour in every texel (read
// either byte order: the check is about which picture sits there).
bool picture_is(const uint8_t *picture, uint16_t colour)
{
    const uint16_t swapped = static_cast<uint16_t>(colour << 8 | colour >> 8);
    uint16_t first = 0;
    memcpy(&first, picture, 2);
    if (first != colour && first != swapped)
        return false;
    for (int i = 0; i < 32 * 32; i++) {
        uint16_t texel = 0;
        memcpy(&texel, picture + 2 * i, 2);
        if (texel != first)
            return false;
    }
    return true;
}

// The nine class pictures and the token marker's are carved one after the
// other past the globe block's pictures, each 32 x 32 16-bit (2048 bytes):
// every one keeps its own colour and the block's tail (the root's picture,
// 4096 bytes at the end) is not written over.
TEST_F(GlobeMapTest, TheClassAndTokenPicturesFollowTheBlockEachInItsOwnPlace)
{
    reset_rom_and_pool();
    textures_reset();
    rom_install_image(synthetic_rom_copy(), kRomImageSize);
    drive_with_dma([] { build_globe_scene(); });
    const uint8_t *root_end = globeLists.root + 4096;
    const std::vector<uint8_t> root(globeLists.root, root_end);
    ASSERT_EQ(globeLists.bodies[1] + 4096, globeLists.root);
    const uint8_t *previous_end = root_end;
    for (int c = 0; c < 9; c++) {
        SCOPED_TRACE(testing::Message() << "class " << c);
        const uint8_t *t = globeLists.classTextures[c];
        ASSERT_NE(t, nullptr);
        EXPECT_GE(t, previous_end);
        EXPECT_TRUE(picture_is(t, map_picture_colour(38 + c)));
        previous_end = t + 2048;
    }
    EXPECT_GE(globeLists.tokenTexture, previous_end);
    EXPECT_TRUE(picture_is(globeLists.tokenTexture, map_picture_colour(47)));
    EXPECT_GE(reinterpret_cast<const uint8_t *>(globeLists.sphere), globeLists.tokenTexture + 2048);
    // The root's picture (255, 255, 200, 255 in every texel) and the second
    // body's (0xCF) are untouched by the loads after them.
    for (size_t i = 0; i < root.size(); i++)
        ASSERT_EQ(root[i], (i % 4 == 2 ? 200 : 255)) << "root byte " << i;
    EXPECT_TRUE(std::all_of(globeLists.bodies[1], globeLists.root, [](uint8_t b) { return b == 0xCF; }));
    rom_reset();
    load_reset();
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

namespace {

// Every face in its order (+x, -x, +y, -y, +z, -z): the face's own axis is
// the largest coordinate with the face's sign, and the other two, seen from
// the centre at the face's distance 250, run over the 8 x 8 grid from -250
// in steps of 500/7.
TEST(GlobeSphere, EachFaceCoversItsGridOnItsOwnAxis)
{
    Vtx sphere[SPHERE_VERTICES];
    fill_sphere_vertices(sphere);
    const struct {
        int axis, sign;
    } faces[] = {{0, 1}, {0, -1}, {1, 1}, {1, -1}, {2, 1}, {2, -1}};
    for (int f = 0; f < 6; f++) {
        SCOPED_TRACE(testing::Message() << "face " << f);
        bool seen[8][8] = {};
        for (int k = 0; k < 64; k++) {
            const Vtx &v = sphere[f * 64 + k];
            const double c[3] = {double(v.x), double(v.y), double(v.z)};
            const double own = c[faces[f].axis] * faces[f].sign;
            ASSERT_GT(own, 0.0) << k;
            int cell[2], n = 0;
            for (int a = 0; a < 3; a++) {
                if (a == faces[f].axis)
                    continue;
                EXPECT_LE(std::abs(c[a]), own + 1.0) << k;
                const double grid = (250.0 * c[a] / own + 250.0) / (500.0 / 7.0);
                cell[n] = static_cast<int>(std::lround(grid));
                EXPECT_NEAR(grid, cell[n], 0.05) << k;
                n++;
            }
            ASSERT_TRUE(cell[0] >= 0 && cell[0] < 8 && cell[1] >= 0 && cell[1] < 8) << k;
            EXPECT_FALSE(seen[cell[0]][cell[1]]) << "one vertex a grid point: " << k;
            seen[cell[0]][cell[1]] = true;
        }
    }
}

// The sphere list: per face and row of quads one load of the row's two
// vertex rows (16), then per quad two triangles sharing a diagonal; faces
// 1, 2 and 5 use the other diagonal than faces 0, 3 and 4.
TEST(GlobeSphere, TheSphereListSplitsEachFacesQuadsAlongItsDiagonal)
{
    static Vtx sphere[SPHERE_VERTICES];
    static uint8_t pictures[GLOBE_FACES_BYTES];
    static GfxCommand list[6 * 7 * (1 + 7 * 33) + 1];
    const GlobeLists saved = globeLists;
    globeLists.sphere = sphere;
    globeLists.quads = pictures;
    const GfxCommand *end = build_sphere_list(list);
    globeLists = saved;
    ASSERT_EQ(end - list, static_cast<long>(sizeof list / sizeof list[0]));
    const GfxCommand *p = list;
    // Each face's diagonal: 0 the one from (i, j) to (i + 1, j + 1), 1 the other.
    int diagonal[6] = {-1, -1, -1, -1, -1, -1};
    int loads = 0, quads = 0;
    int row_first = -1;
    std::vector<int> tri;
    for (int n = 0; n < 100000 && (p[n].w0 >> 24) != 0xB8; n++) {
        const uint32_t op = p[n].w0 >> 24;
        if (op == 0x04) {
            const int f = loads / 7, j = loads % 7;
            EXPECT_EQ(p[n].w1, gfx_host_address(sphere + f * 64 + j * 8)) << loads;
            EXPECT_EQ((p[n].w0 >> 20 & 0xF) + 1, 16u) << loads;
            row_first = loads++;
            continue;
        }
        if (op != 0xBF)
            continue;
        for (int s : {16, 8, 0})
            tri.push_back(static_cast<int>(p[n].w1 >> s & 0xFF) / 10);
        if (tri.size() < 6)
            continue;
        const int f = row_first / 7, i = quads % 7;
        const int a = i, b = i + 1, c = 9 + i, d = 8 + i;
        auto in = [&](int x, int t) { return std::count(tri.begin() + 3 * t, tri.begin() + 3 * t + 3, x) == 1; };
        int shared = -1;
        if (in(a, 0) && in(a, 1) && in(c, 0) && in(c, 1))
            shared = 0;
        else if (in(b, 0) && in(b, 1) && in(d, 0) && in(d, 1))
            shared = 1;
        EXPECT_NE(shared, -1) << "quad " << quads;
        if (diagonal[f] == -1)
            diagonal[f] = shared;
        EXPECT_EQ(shared, diagonal[f]) << "quad " << quads;
        tri.clear();
        quads++;
    }
    EXPECT_EQ(loads, 6 * 7);
    EXPECT_EQ(quads, 6 * 49);
    for (int f : {3, 4})
        EXPECT_EQ(diagonal[f], diagonal[0]) << f;
    for (int f : {1, 2, 5})
        EXPECT_NE(diagonal[f], diagonal[0]) << f;
}

// A camera-facing square: its edges are the picture's width and height
// times the factor, both square to the line to the camera, the second edge
// rising (up); the texture's top row at the upper corners unless flipped.
TEST(GlobeSphere, ABillboardFacesTheCameraAtItsPicturesSize)
{
    const struct {
        float centre[3], camera[3];
        int32_t width, height;
        float factor;
        bool flip;
    } rows[] = {
        {{100, 40, -30}, {900, 140, 620}, 32, 16, 1.5f, false},
        {{-60, 200, 10}, {-700, -300, 900}, 20, 40, 2.0f, true},
    };
    for (const auto &r : rows) {
        Vtx v[4];
        billboard_quad(v, r.centre, r.camera, r.width, r.height, r.factor, r.flip);
        double f[3], e1[3], e2[3], mid[3];
        for (int k = 0; k < 3; k++)
            f[k] = r.camera[k] - r.centre[k];
        const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        const int16_t Vtx::*axis[3] = {&Vtx::x, &Vtx::y, &Vtx::z};
        for (int k = 0; k < 3; k++) {
            f[k] /= fl;
            e1[k] = v[1].*axis[k] - v[0].*axis[k];
            e2[k] = v[2].*axis[k] - v[1].*axis[k];
            mid[k] = (v[0].*axis[k] + v[1].*axis[k] + v[2].*axis[k] + v[3].*axis[k]) / 4.0;
            EXPECT_NEAR(mid[k], r.centre[k], 1.0) << k;
            EXPECT_NEAR(v[3].*axis[k] - v[0].*axis[k], e2[k], 1.0) << "a rectangle " << k;
        }
        auto length = [](const double *e) { return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]); };
        EXPECT_NEAR(length(e1), r.width * r.factor, 1.5);
        EXPECT_NEAR(length(e2), r.height * r.factor, 1.5);
        EXPECT_NEAR((e1[0] * f[0] + e1[1] * f[1] + e1[2] * f[2]) / length(e1), 0.0, 0.05);
        EXPECT_NEAR((e2[0] * f[0] + e2[1] * f[1] + e2[2] * f[2]) / length(e2), 0.0, 0.05);
        EXPECT_NEAR(e1[1], 0.0, 1.0) << "the first edge level";
        EXPECT_GT(e2[1], 0.0) << "the second edge rising";
        EXPECT_EQ(v[0].s, 0);
        EXPECT_EQ(v[1].s, r.width << 5);
        EXPECT_EQ(v[0].t, r.flip ? 0 : r.height << 5);
        EXPECT_EQ(v[3].t, r.flip ? r.height << 5 : 0);
    }
}

// Stars come anew at depth 25000 when all four corners lie within
// 231250 / cameraDistance of the centre on both axes; a star beside it
// that lies far off is only moved nearer.
TEST_F(GlobeMapTest, AStarNearTheCentreComesAnewItsNeighbourMovesOn)
{
    world_map_start(0);
    worldMap.globeKind = 0;  // off the main globe: no shift
    struct Row {
        float distance;
        int16_t half;  // star 0's corners at +-half
        bool anew;
    } const rows[] = {
        {925.0f, 100, true},    // within 250
        {3700.0f, 100, false},  // 62: outside
        {1850.0f, 120, true},   // within 125
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.distance << " " << r.half);
        worldMap.cameraDistance = r.distance;
        Vtx *from = reinterpret_cast<Vtx *>(gfx_frame_at(&gfxFrames[0], GFX_FRAME_MAP_STARS));
        const int16_t corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; k++) {
            from[k].x = static_cast<int16_t>(corners[k][0] * r.half);
            from[k].y = static_cast<int16_t>(corners[k][1] * r.half + 3);
            from[k].z = -9000;
            from[4 + k].x = static_cast<int16_t>(2500 + corners[k][0] * 55);
            from[4 + k].y = static_cast<int16_t>(-1700 + corners[k][1] * 55);
            from[4 + k].z = -9000;
        }
        globeLists.starSpeed[0] = 90;
        globeLists.starSpeed[1] = 150;
        move_map_stars(1);
        const Vtx *to = reinterpret_cast<Vtx *>(gfx_frame_at(&gfxFrames[1], GFX_FRAME_MAP_STARS));
        const int moved0 = 9000 - static_cast<int>(90 * r.distance / 925.0f);
        EXPECT_EQ(to[0].z, r.anew ? -25000 : -moved0);
        if (r.anew) {
            // A new star: 110 x 110 about its centre, its 16 x 16 picture
            // over the whole quad.
            EXPECT_EQ(to[1].x - to[0].x, 109);
            EXPECT_EQ(to[2].y - to[1].y, 109);
            const int16_t st[4][2] = {{0, 512}, {512, 512}, {512, 0}, {0, 0}};
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(to[k].s, st[k][0]) << k;
                EXPECT_EQ(to[k].t, st[k][1]) << k;
            }
        }
        EXPECT_EQ(to[4].z, -(9000 - static_cast<int>(150 * r.distance / 925.0f)));
        EXPECT_EQ(to[4].x, 2500 - 55);
        EXPECT_EQ(to[6].y, -1700 + 55);
    }
}

} // namespace

namespace {

// The site icons, worked from the icon rules: classes 8 down to 0, each
// shown site in the class of its level state, completed sites (not with
// medal 4) also as a mark in class 6 (every found route's bit set, or none
// listed) or 7; each icon a square tangent to the globe over its site at
// radius 248.75, its side 50 x (1.75 for main levels, else 1; +0.3 for the
// marks). Classes 1-4 show the texture's colours, the others the class
// colour; alpha the texture's times the primitive alpha, or the
// environment alpha for classes 0 and 8.
TEST_F(GlobeMapTest, SiteIconsComeByClassWithTheirCombinersAndSquares)
{
    uint8_t *record = players[0];
    memset(record, 0, PLAYER_RECORD_BYTES);
    record[PLAYER_GAME_STATE] = 60;
    const struct {
        int level;
        uint8_t state, bits;
    } sets[] = {{0, 2, 0}, {3, 5, 0x1}, {19, 8, 0}, {50, 1, 0}, {55, 4, 0}, {29, 3, 0x3}};
    for (const auto &s : sets) {
        record[PLAYER_LEVEL_STATE + s.level] = s.state;
        record[PLAYER_LEVEL_BITS + s.level] = s.bits;
    }
    static uint8_t picture[2048];
    const GlobeLists saved = globeLists;
    for (const uint8_t *&t : globeLists.classTextures)
        t = picture;
    auto mark = [&](int level) {
        const uint8_t state = record[PLAYER_LEVEL_STATE + level];
        if (state < 1 || state > 5 || state == 4)
            return -1;
        for (int k = 0; k < 4 && mapSites[level].foundRoutes[k] != 255; k++) {
            if (!(record[PLAYER_LEVEL_BITS + level] >> k & 1))
                return 7;
        }
        return 6;
    };
    struct Icon {
        int cls, level;
        float factor;
    };
    std::vector<Icon> expected;
    for (int c = 8; c >= 0; c--) {
        for (int level = 0; level < 60; level++) {
            if (!site_is_shown(level))
                continue;
            const bool member = c == 6 || c == 7 ? mark(level) == c : record[PLAYER_LEVEL_STATE + level] == c;
            if (member)
                expected.push_back({c, level,
                                    ((levelInfo[level].kind & 0x81) ? 1.75f : 1.0f) + (c == 6 || c == 7 ? 0.3f : 0.0f)});
        }
    }
    static Vtx vertices[120 * 4];
    static GfxCommand list[9 * 9 + 120 * 3 + 1];
    build_site_icon_list(list, vertices);
    globeLists = saved;

    size_t icon = 0;
    int cls = -1;
    for (int n = 0; (list[n].w0 >> 24) != 0xB8 && n < int(sizeof list / sizeof list[0]); n++) {
        const uint32_t op = list[n].w0 >> 24;
        if (op == 0xFC) {
            ASSERT_LT(icon, expected.size());
            cls = expected[icon].cls;
            SCOPED_TRACE(testing::Message() << "class " << cls);
            const uint32_t hi = list[n].w0, lo = list[n].w1;
            const uint32_t colour = cls >= 1 && cls <= 4 ? 1 : 4, alpha = cls == 0 || cls == 8 ? 5 : 3;
            for (int cycle = 0; cycle < 2; cycle++) {
                EXPECT_EQ(cycle ? hi >> 5 & 15 : hi >> 20 & 15, 15u);
                EXPECT_EQ(cycle ? lo >> 24 & 15 : lo >> 28 & 15, 15u);
                EXPECT_EQ(cycle ? hi & 31 : hi >> 15 & 31, 31u);
                EXPECT_EQ(cycle ? lo >> 6 & 7 : lo >> 15 & 7, colour) << "colour";
                EXPECT_EQ(cycle ? lo >> 21 & 7 : hi >> 12 & 7, 1u) << "alpha: the texture's";
                EXPECT_EQ(cycle ? lo >> 3 & 7 : lo >> 12 & 7, 7u);
                EXPECT_EQ(cycle ? lo >> 18 & 7 : hi >> 9 & 7, alpha) << "alpha: times";
                EXPECT_EQ(cycle ? lo & 7 : lo >> 9 & 7, 7u);
            }
            continue;
        }
        if (op != 0x04)
            continue;
        const int count = static_cast<int>(list[n].w0 >> 20 & 0xF) + 1;
        for (int q = 0; q < count / 4; q++, icon++) {
            ASSERT_LT(icon, expected.size());
            const Icon &e = expected[icon];
            SCOPED_TRACE(testing::Message() << "icon " << icon << " level " << e.level << " class " << e.cls);
            EXPECT_EQ(cls, e.cls);
            const Vtx *v = vertices + 4 * icon;
            double mid[3] = {}, edge[4][3];
            const int16_t Vtx::*axis[3] = {&Vtx::x, &Vtx::y, &Vtx::z};
            for (int k = 0; k < 3; k++) {
                for (int c = 0; c < 4; c++) {
                    mid[k] += v[c].*axis[k] / 4.0;
                    edge[c][k] = v[(c + 1) % 4].*axis[k] - v[c].*axis[k];
                }
            }
            float lat = mapSites[e.level].latitude, lon = mapSites[e.level].longitude, site[3];
            globe_point(&lat, &lon, 250.0f, site);
            const double r = std::sqrt(mid[0] * mid[0] + mid[1] * mid[1] + mid[2] * mid[2]);
            EXPECT_NEAR(r, 248.75, 1.0);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(mid[k] / r, site[k] / 250.0, 0.01) << k;
            for (int c = 0; c < 4; c++) {
                const double len = std::sqrt(edge[c][0] * edge[c][0] + edge[c][1] * edge[c][1] + edge[c][2] * edge[c][2]);
                EXPECT_NEAR(len, 50.0 * e.factor, 1.5) << "edge " << c;
                EXPECT_NEAR((edge[c][0] * mid[0] + edge[c][1] * mid[1] + edge[c][2] * mid[2]) / (len * r), 0.0, 0.03)
                    << "tangent " << c;
            }
            const double turn[3] = {edge[0][1] * edge[1][2] - edge[0][2] * edge[1][1],
                                    edge[0][2] * edge[1][0] - edge[0][0] * edge[1][2],
                                    edge[0][0] * edge[1][1] - edge[0][1] * edge[1][0]};
            EXPECT_GT(turn[0] * mid[0] + turn[1] * mid[1] + turn[2] * mid[2], 0.0) << "counter-clockwise from outside";
            if (e.cls == 0 || e.cls >= 5) {
                const uint8_t colours[9][3] = {{0, 0, 0}, {}, {}, {}, {}, {80, 80, 80}, {255, 0, 0}, {0, 255, 0}, {0, 0, 0}};
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(v[0].colour[k], colours[e.cls][k]) << k;
            }
        }
    }
    EXPECT_EQ(icon, expected.size());
    std::vector<int> classes;
    for (const Icon &e : expected)
        if (classes.empty() || classes.back() != e.cls)
            classes.push_back(e.cls);
    EXPECT_EQ(classes, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0})) << "the record fills every class";
}

} // namespace

namespace {

// Seen from each body's own camera that body stands mid-screen: its square
// is drawn in its colour from the scene's table.
TEST_F(GlobeMapTest, EachBodyIsDrawnInItsOwnColour)
{
    static uint8_t picture[4096];
    const struct {
        int body;
        uint32_t colour;  // r, g, b, 255
    } rows[] = {
        {0, 0xC8C8C8FF}, {1, 0x2828B4FF}, {2, 0xFF2800FF}, {4, 0xFF7800FF}, {5, 0xFF7878FF},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.body);
        world_map_start(0);
        globeLists.bodies[0] = globeLists.bodies[1] = globeLists.root = picture;
        worldMap.globeKind = r.body;
        worldMap.cameraDistance = 6250.0f;
        static GfxCommand list[4096];
        const GfxCommand *end = draw_scene(list, &gfxFrames[0], 0);
        std::vector<uint32_t> colours;
        uint32_t prim = 0;
        for (const GfxCommand *c = list; c < end; c++) {
            if ((c->w0 >> 24) == 0xFA)
                prim = c->w1;
            if ((c->w0 >> 24) == 0xE4)
                colours.push_back(prim);
        }
        EXPECT_NE(std::find(colours.begin(), colours.end(), r.colour), colours.end()) << std::hex << r.colour;
        globeLists = GlobeLists{};
    }
}

} // namespace
