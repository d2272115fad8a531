// The world map's orrery: seven bodies on circular orbits, the main globe (a
// cube projected onto a sphere of radius 250, one texture of five levels a
// quad) with its site icons and token markers, and a star field. The lists
// that do not change while the map lasts are built once into the pool when
// the map is entered; the scene is drawn every frame.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"
#include "src/vtx.h"

#include <cstdint>

struct GfxFrame;

// A combiner word from its sixteen inputs (cycle 0 colour a, b, c, d, alpha
// a, b, c, d, then cycle 1 alike).
constexpr GfxCommand map_combine(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t d0, uint32_t aa0, uint32_t ab0,
                                 uint32_t ac0, uint32_t ad0, uint32_t a1, uint32_t b1, uint32_t c1, uint32_t d1,
                                 uint32_t aa1, uint32_t ab1, uint32_t ac1, uint32_t ad1)
{
    return GfxCommand{0xFC000000u | (a0 & 0xF) << 20 | (c0 & 0x1F) << 15 | (aa0 & 7) << 12 | (ac0 & 7) << 9 |
                          (a1 & 0xF) << 5 | (c1 & 0x1F),
                      (b0 & 0xF) << 28 | (b1 & 0xF) << 24 | (aa1 & 7) << 21 | (ac1 & 7) << 18 | (d0 & 7) << 15 |
                          (ab0 & 7) << 12 | (ad0 & 7) << 9 | (d1 & 7) << 6 | (ab1 & 7) << 3 | (ad1 & 7)};
}

constexpr int SCENE_BODIES = 7;
constexpr int32_t MAIN_GLOBE = 3;
constexpr int32_t SCENE_ROOT = 6;

// The globe's pictures: one LZSS stream (2^13 ring) unpacking to the faces'
// quad textures, then (counted back from its end) the stars, the marker's
// frames, the two body pictures and the root's picture.
constexpr uint32_t GLOBE_ROM = 0x66C900;
constexpr uint32_t GLOBE_ROM_BYTES = 0x1EC50;
constexpr uint32_t GLOBE_FACES_BYTES = 246960;
constexpr uint32_t GLOBE_TAIL_BYTES = 26112;
constexpr int SPHERE_VERTICES = 6 * 64;
constexpr int MAP_STARS = 128;
constexpr int MAP_ROUTE_SLOTS = 368;  // 0x17000 bytes of 256-byte route slots

// The map's areas of a GfxFrame (front-end only): the route list's
// translation, the stars' and the marker's vertices, the light record, and
// the route and marker lists.
constexpr uint32_t GFX_FRAME_MAP_TRANSLATION = 0x1280;
constexpr uint32_t GFX_FRAME_MAP_STARS = 0x33080;
constexpr uint32_t GFX_FRAME_MAP_MARKER = GFX_FRAME_MAP_STARS + MAP_STARS * 4 * 16;
constexpr uint32_t GFX_FRAME_MAP_LIGHT = GFX_FRAME_MAP_MARKER + 4 * 16;
constexpr uint32_t GFX_FRAME_MAP_LISTS = 0x11D40;
constexpr int32_t MAP_LIST_COMMANDS = (0x33080 - 0x11D40) / 16;

// One body of the scene: its static row, then what each frame computes.
struct SceneBody {
    float size;
    float spin;
    float orbitPeriod;   // 0: does not orbit
    float orbitRadius;
    int8_t next, child;  // tree links, -1 none
    uint8_t colour[3];
    float orbitAngle;    // degrees, advanced every frame
    float position[3];
    float cameraPoint[3];
    float distance;
};
extern SceneBody sceneBodies[SCENE_BODIES];

// Per frame parity, every body's scale and world matrices in that order, the
// main globe's first (896 bytes).
struct SceneMatrices {
    Mtx m[SCENE_BODIES][2];
};
static_assert(sizeof(SceneMatrices) == 896, "a parity's scene matrices are 896 bytes");
extern SceneMatrices sceneMatrices[2];

// What the map's entry carves from the pool: the unpacked pictures and the
// static lists (null until built).
struct GlobeLists {
    const uint8_t *quads;
    const uint8_t *stars, *markerFrames[3], *bodies[2], *root;
    const uint8_t *classTextures[9], *tokenTexture;
    Vtx *sphere;
    GfxCommand *sphereList, *iconList, *tokenList, *starList;
    uint8_t *routeVertices[2];
    uint8_t starSpeed[MAP_STARS];
};
extern GlobeLists globeLists;

// The sphere's 384 vertices: face after face (+x, -x, +y, -y, +z, -z), 8 x 8
// a face row by row, at radius 250, the unit normal x 127 as colour.
void fill_sphere_vertices(Vtx *out);

// The main globe's list from globeLists.sphere and globeLists.quads into
// p: per face and row of quads one load of the row's two vertex rows, then
// each quad's five texture levels and its two triangles. Returns the end.
GfxCommand *build_sphere_list(GfxCommand *p);

// The site icons into p and their vertices (four an icon): classes 8 down
// to 0, each shown site in the class of its level state, completed sites
// also in class 6 or 7 by their found routes' level bits; each class with
// its combiner and picture (a class without a picture is skipped). Returns
// the end.
GfxCommand *build_site_icon_list(GfxCommand *p, Vtx *vertices);

// Loads the globe's pictures (fatal "globe: ..." when the block unpacks to
// fewer than the faces and the tail need) and builds the sphere, site-icon,
// token and star lists and the route buffers.
void build_globe_scene();

// Whether the site's icon is shown: not locked, on the main globe, and level
// 0, completed or the end of an open route from a completed level.
bool site_is_shown(int32_t level);

// Advances the orbits, places the bodies, writes the camera of the current
// body into the frame and draws the bodies far to near (the main globe with
// its icons and tokens). Returns the list's end.
GfxCommand *draw_scene(GfxCommand *p, GfxFrame *frame, uint8_t parity);

// Moves the stars into this parity's vertices from the other parity's.
void move_map_stars(uint8_t parity);

// Four vertices of a camera-facing square of the texture's size times
// factor about centre (main-globe units), seen from the camera point.
void billboard_quad(Vtx *v, const float centre[3], const float camera[3], int32_t width, int32_t height,
                    float factor, bool flip);

// Tests: the scene's rows and the lists back to their boot values.
void globe_reset();
