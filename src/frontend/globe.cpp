// The world map's orrery. The tree walk places the bodies each frame; the
// main globe is drawn in 3-D with the camera, the other bodies as flat
// squares at their projected centres, farthest first.
#include "src/frontend/globe.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/widen.h"
#include "port/sdk/libc.h"
#include "src/drawtext.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/world_map.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/target_markers.h"
#include "src/textures.h"
#include "src/utils2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// size, spin, orbit period, orbit radius, next, child, colour, start angle.
constexpr SceneBody kSceneRows[SCENE_BODIES] = {
    {4476.0f, 27.3f, 27.3f, 614.0f, -1, -1, {200, 200, 200}, 0.0f, {}, {}, 0.0f},
    {20000.0f, 1.0f, 60193.2f, 17992.0f, -1, -1, {40, 40, 180}, 0.0f, {}, {}, 0.0f},
    {6790.0f, 1.0f, 686.9f, 9117.0f, 1, -1, {255, 40, 0}, 72.0f, {}, {}, 0.0f},
    {12750.0f, 1.0f, 365.25f, 5984.0f, 2, 0, {0, 200, 100}, 144.0f, {}, {}, 0.0f},
    {12104.0f, -243.0f, 224.7f, 4328.0f, 3, -1, {255, 120, 0}, 216.0f, {}, {}, 0.0f},
    {4880.0f, 58.7f, 88.0f, 2320.0f, 4, -1, {255, 120, 120}, 288.0f, {}, {}, 0.0f},
    {70000.0f, 25.4f, 0.0f, 0.0f, -1, 5, {255, 255, 90}, 0.0f, {}, {}, 0.0f},
};

} // namespace

// Working copy of the rows above: walk_scene advances the orbit angles and writes the positions
// here, and draw_scene adds camera points and distances. The links form a tree: row 6 has child 5,
// whose next links run 5, 4, 3, 2, 1, and row 3 has child 0.
SceneBody sceneBodies[SCENE_BODIES] = {kSceneRows[0], kSceneRows[1], kSceneRows[2], kSceneRows[3],
                                       kSceneRows[4], kSceneRows[5], kSceneRows[6]};
// One set for each frame parity, so that a list being drawn keeps its matrices while the next one
// is built. A slot holds two: the scale at 0 and the unscaled world placement at 1.
SceneMatrices sceneMatrices[2];
// These are plain pointers into the pool and own nothing; they are good only until the pool is set
// back, and globe_reset clears them.
GlobeLists globeLists;

namespace {

constexpr float kMainSize = 12750.0f;
constexpr float kRadius = 250.0f;
constexpr float kIconRadius = 248.75f;
constexpr float kYearDays = 365.25f;
constexpr float kOrbitFrames = 1800.0f;
constexpr float kPi = 3.14159265358979f;

// The quads' textures: 7 x 7 quads a face, five levels of 17 .. 2 texels.
constexpr int kFaces = 6;
constexpr int kGrid = 8;
constexpr int kQuads = kGrid - 1;
// The stride from one quad to the next. The five levels take (289 + 81 + 25 + 9 + 4) * 2 = 816
// bytes, so the last 24 bytes of a quad are not read.
constexpr uint32_t kQuadBytes = 840;
constexpr int kLevels = 5;
// Each level is (16 >> k) + 1 texels wide: the extra column and row lie on the edge shared with
// the neighbouring quad, so filtering there stays inside the tile.
constexpr int kLevelTexels[kLevels] = {17, 9, 5, 3, 2};
constexpr int kQuadTexels = 16;
// Faces 1, 2 and 5 split their quads along the other diagonal.
constexpr bool kOtherDiagonal[kFaces] = {false, true, true, false, false, true};
// Each face's grid axes u, v and its normal n (u x v = n).
constexpr int8_t kFaceAxes[kFaces][3][3] = {
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
};

// The tail of the block, counted back from its end.
constexpr uint32_t kStarBytes = 1536;
constexpr uint32_t kPictureBytes = 4096;
constexpr uint32_t kStarPictureBytes = 512;
constexpr int kStarPictures = 3;

// Site icons: nine classes, drawn from 8 down to 0.
constexpr int kClasses = 9;
struct IconClass {
    uint8_t colour[3];
    uint8_t combine;  // 0 texture times the primitive alpha, 1 class colour at the primitive alpha, 2 at the environment alpha
};
constexpr IconClass kIconClasses[kClasses] = {
    {{0, 0, 0}, 2},       {{255, 255, 255}, 0}, {{255, 255, 255}, 0}, {{255, 255, 255}, 0}, {{255, 255, 255}, 0},
    {{80, 80, 80}, 1},    {{255, 0, 0}, 1},     {{0, 255, 0}, 1},     {{0, 0, 0}, 2},
};
// A level takes two icons at most: one in the class equal to its state, and one mark in class 6 or
// 7.
constexpr int kMaxIcons = 2 * LEVEL_COUNT;
constexpr float kIconHalf = 25.0f;
constexpr float kBigIcon = 1.75f;
constexpr float kMarkBonus = 0.3f;
constexpr int32_t kIconTexels = 32;

// Token markers: the token table's levels in bit order.
constexpr uint8_t kTokenLevels[] = {10, 17, 33, 14, 13, 4};
constexpr int kTokens = static_cast<int>(sizeof kTokenLevels);
constexpr float kTokenLatitude = 2.5f, kTokenLongitude = 4.0f, kTokenSize = 2.25f;

// Stars.
constexpr int32_t kStarSpan = 4000;
constexpr int32_t kStarFar = 25000;
constexpr int32_t kStarLow = -55, kStarHigh = 54;
// A star quad spans 109 units, so one with a corner past 4000 has all its corners past 3889.
// Moving it by 7780 brings it in at the opposite side: corners at 3892 and 4001 become -3888 and
// -3779.
constexpr int32_t kStarWrap = 7780;
constexpr int32_t kStarKeepLow = -3890, kStarKeepHigh = 3889;
constexpr float kStarShift = 40.0f;
constexpr float kStarCentre = 231250.0f;

// Bodies other than the main globe: squares of size x 64 / 12750 quarter
// pixels (times 10000 / distance beyond 1).
constexpr float kBodyPixels = 64.0f;
constexpr float kBodyNear = 10000.0f;
constexpr int32_t kBodyLimit = 4096;

// Display-list words.
constexpr uint32_t G_PIPESYNC = 0xE7000000, G_LOADSYNC = 0xE6000000, G_ENDDL = 0xB8000000;
constexpr uint32_t G_CALL = 0x06000000;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040, G_MTX_MUL_MODELVIEW = 0x01000040;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040, G_MTX_MUL_PROJECTION = 0x01010040;
constexpr uint32_t G_SETGEOMETRY = 0xB7000000, G_CLEARGEOMETRY = 0xB6000000;
constexpr uint32_t G_SHADE = 0x4, G_SMOOTH = 0x200, G_CULL_BACK = 0x2000, G_LIGHTING = 0x20000, G_ZBUFFER = 0x1;
constexpr uint32_t G_CYCLE = 0xBA001402, G_ONE_CYCLE = 0, G_TWO_CYCLE = 0x100000;
constexpr uint32_t G_TEXTURE_LOD = 0xBA001001, G_LOD_ON = 0x10000;
constexpr uint32_t G_FILTER = 0xBA000C02, G_BILERP = 0x2000;
constexpr uint32_t G_TEXTURE_PERSP = 0xBA001301, G_PERSP_ON = 0x80000;
constexpr uint32_t G_RENDERMODE = 0xB900031D;
constexpr uint32_t G_RM_OPAQUE = 0x0F0A4000, G_RM_XLU = 0x00504240;
constexpr uint32_t G_SETPRIM = 0xFA000000, G_SETENV = 0xFB000000;
constexpr uint32_t G_NUMLIGHTS_1 = 0x80000040;
constexpr uint32_t G_LIGHT_0 = 0x03860010, G_LIGHT_1 = 0x03880010;
constexpr uint32_t G_TEXRECT = 0xE4000000;
constexpr uint32_t G_FMT_RGBA = 0, G_FMT_IA = 3;
constexpr uint32_t G_SIZ_8 = 1, G_SIZ_16 = 2, G_SIZ_32 = 3;
constexpr uint32_t G_CLAMP = 2;

// Inputs: colour 1 TEXEL0, 2 TEXEL1, 3 PRIMITIVE, 4 SHADE, 5 ENVIRONMENT,
// 13 LOD fraction, 15 / 31 / 7 zero; alpha 7 zero, 6 one.
constexpr GfxCommand kCombineGlobe = map_combine(2, 1, 13, 1, 7, 7, 7, 6, 0, 15, 4, 7, 7, 7, 7, 0);
// The combiner computes (a - b) * c + d. Here the colour is the texel alone and the alpha is texel
// alpha times primitive alpha, so the primitive fades the icon without tinting it.
constexpr GfxCommand kCombineTexturePrim = map_combine(15, 15, 31, 1, 1, 7, 3, 7, 15, 15, 31, 1, 1, 7, 3, 7);
constexpr GfxCommand kCombineShadePrim = map_combine(15, 15, 31, 4, 1, 7, 3, 7, 15, 15, 31, 4, 1, 7, 3, 7);
constexpr GfxCommand kCombineShadeEnv = map_combine(15, 15, 31, 4, 1, 7, 5, 7, 15, 15, 31, 4, 1, 7, 5, 7);
// Colour from the primitive only, alpha still from the texture: this paints the picture's
// silhouette in one flat colour.
constexpr GfxCommand kCombinePrimMask = map_combine(15, 15, 31, 3, 1, 7, 3, 7, 15, 15, 31, 3, 1, 7, 3, 7);
constexpr GfxCommand kCombineTint = map_combine(1, 15, 3, 7, 1, 7, 3, 7, 1, 15, 3, 7, 1, 7, 3, 7);

float radians(float degrees)
{
    return degrees * (kPi / 180.0f);
}

// The microcode wants vertex indices multiplied by 10. Indices refer to the last vertex load, so
// they must stay below the count loaded there.
uint32_t tri(int a, int b, int c)
{
    return static_cast<uint32_t>(a * 10) << 16 | static_cast<uint32_t>(b * 10) << 8 | static_cast<uint32_t>(c * 10);
}

// Loads to vertex slot 0 onwards. The count less one sits in four bits, so count must be 1 to 16;
// four vertices give the word 0x04300040.
GfxCommand vertex_load(const void *vertices, int count)
{
    return GfxCommand{0x04000000u | static_cast<uint32_t>(count - 1) << 20 | static_cast<uint32_t>(count * 16),
                      gfx_host_address(vertices)};
}

// Takes bytes from the pool top, aligned to 16, and stops the program when they do not fit.
// carve(0) reserves nothing but leaves the top aligned, for data whose size is known only after
// loading; the caller must then move the top past it.
uint8_t *carve(uint32_t bytes)
{
    uint8_t *top = pool_top();
    align_pointer(&top, 16);
    if (top + bytes > pool_end())
        port_fatal("globe: no room in the pool for %u bytes", bytes);
    pool_set_top(top + bytes);
    return top;
}

// A whole picture into texture memory by a block load (loaded as 16-bit
// units, 32-bit pictures as themselves) and set as render tile 0.
GfxCommand *load_picture(GfxCommand *p, const uint8_t *picture, uint32_t format, uint32_t size, int32_t width,
                         int32_t height)
{
    // Shifting by the size code and back by one gives bytes: 32 x 32 at 16 bits is 2048 bytes,
    // 1024 units and 8 words a row, and the row step in the load command comes to 2055 / 8 = 256,
    // which is 2048 / 8.
    const uint32_t bytes = static_cast<uint32_t>(width * height) << size >> 1;
    const uint32_t load_size = size == G_SIZ_32 ? G_SIZ_32 : G_SIZ_16;
    const uint32_t units = load_size == G_SIZ_32 ? bytes / 4 : bytes / 2;
    const uint32_t row_words = std::max(1u, (static_cast<uint32_t>(width) << size >> 1) / 8);
    // A 32-bit texture is split between the two halves of texture memory, so its tile line counts
    // half the words of a row: 16 words become 8 for a width of 32.
    const uint32_t line = size == G_SIZ_32 ? row_words / 2 : row_words;
    *p++ = GfxCommand{0xFD000000u | load_size << 19, gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5000000u | load_size << 19, 0x07000000};
    *p++ = GfxCommand{G_LOADSYNC, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000u | std::min(units - 1, 0x7FFu) << 12 | ((2047 + row_words) / row_words)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5000000u | format << 21 | size << 19 | line << 9, G_CLAMP << 18 | G_CLAMP << 8};
    *p++ = GfxCommand{0xF2000000, static_cast<uint32_t>(width - 1) * 4 << 12 | static_cast<uint32_t>(height - 1) * 4};
    return p;
}

// Quad (i, j)'s five levels as tiles 0-4, each level shifted by its number
// and offset to the quad's place in the face's texture coordinates.
GfxCommand *quad_texture(GfxCommand *p, const uint8_t *quad, int i, int j)
{
    uint32_t offset = 0, tmem = 0;
    for (int k = 0; k < kLevels; k++) {
        const uint32_t w = static_cast<uint32_t>(kLevelTexels[k]);
        // Rows are rounded up to whole 8-byte words in texture memory: 17 texels are 34 bytes,
        // hence 5 words. The levels take 85, 27, 10, 3 and 2 words, 127 together. The rows in the
        // source are not padded, which is why a tile load is used and not a block load.
        const uint32_t line = (w * 2 + 7) / 8;
        *p++ = GfxCommand{0xFD000000u | G_SIZ_16 << 19 | (w - 1), gfx_host_address(quad + offset)};
        *p++ = GfxCommand{0xF5000000u | G_SIZ_16 << 19 | line << 9 | tmem, 0x07000000};
        *p++ = GfxCommand{G_LOADSYNC, 0};
        *p++ = GfxCommand{0xF4000000, 0x07000000u | (w - 1) * 4 << 12 | (w - 1) * 4};
        // The tile's shift divides the face coordinates by 2 to the power k, so the origin is
        // divided likewise. For i = 3 the levels cover texels 48-64, 24-32, 12-16, 6-8 and 3-4 of
        // their own scale.
        const uint32_t s0 = static_cast<uint32_t>(i * kQuadTexels) >> k, t0 = static_cast<uint32_t>(j * kQuadTexels) >> k;
        const uint32_t shift = static_cast<uint32_t>(k);
        *p++ = GfxCommand{0xF5000000u | G_SIZ_16 << 19 | line << 9 | tmem,
                          shift << 24 | G_CLAMP << 18 | shift << 10 | G_CLAMP << 8 | shift};
        *p++ = GfxCommand{0xF2000000u | s0 * 4 << 12 | t0 * 4, shift << 24 | (s0 + w - 1) * 4 << 12 | (t0 + w - 1) * 4};
        offset += w * w * 2;
        tmem += line * w;
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

// A square tangent to the globe over (latitude, longitude), corners
// counter-clockwise seen from outside; flip turns its texture upside down.
void site_icon_quad(Vtx *v, float latitude, float longitude, float factor, bool flip)
{
    float lat = latitude, lon = longitude, centre[3];
    globe_point(&lat, &lon, kIconRadius, centre);
    // Unit tangents at the site; east x north points outwards. At latitude 0 and longitude 0 they
    // are (0, 0, -1) and (0, 1, 0), and the outward direction is (1, 0, 0). This gives the corners
    // the winding that back-face culling needs to hide icons on the far side.
    const float east[3] = {-sinf(radians(lon)), 0.0f, -cosf(radians(lon))};
    const float north[3] = {-sinf(radians(lat)) * cosf(radians(lon)), cosf(radians(lat)),
                            sinf(radians(lat)) * sinf(radians(lon))};
    const float half = kIconHalf * factor;
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Texture coordinates carry five fraction bits, so the far edge of a 32-texel picture is 1024.
    // Row 0 is the picture's top, hence t = 0 at the northern corners unless flipped.
    const int16_t top = flip ? kIconTexels << 5 : 0, bottom = flip ? 0 : kIconTexels << 5;
    for (int k = 0; k < 4; k++) {
        Vtx &out = v[k];
        out = Vtx{};
        out.x = static_cast<int16_t>(lroundf(centre[0] + half * (corner[k][0] * east[0] + corner[k][1] * north[0])));
        out.y = static_cast<int16_t>(lroundf(centre[1] + half * (corner[k][0] * east[1] + corner[k][1] * north[1])));
        out.z = static_cast<int16_t>(lroundf(centre[2] + half * (corner[k][0] * east[2] + corner[k][1] * north[2])));
        out.s = corner[k][0] < 0 ? 0 : static_cast<int16_t>(kIconTexels << 5);
        out.t = corner[k][1] < 0 ? bottom : top;
    }
}

void icon_colour(Vtx *v, int count, const uint8_t colour[3])
{
    for (int k = 0; k < count; k++) {
        std::copy(colour, colour + 3, v[k].colour);
        v[k].colour[3] = 255;
    }
}

// Icons of one list in groups of four: a vertex load and two triangles an icon.
GfxCommand *draw_icon_groups(GfxCommand *p, const Vtx *v, int icons)
{
    // Four icons are 16 vertices, the most one load can hold. The vertices are addressed directly,
    // so they must stay in place for as long as the list is used.
    for (int first = 0; first < icons; first += 4) {
        const int n = std::min(4, icons - first);
        *p++ = vertex_load(v + first * 4, n * 4);
        for (int q = 0; q < n; q++) {
            *p++ = GfxCommand{0xBF000000, tri(4 * q, 4 * q + 1, 4 * q + 2)};
            *p++ = GfxCommand{0xBF000000, tri(4 * q, 4 * q + 2, 4 * q + 3)};
        }
    }
    return p;
}

GfxCommand class_combine(int c)
{
    switch (kIconClasses[c].combine) {
    case 0:
        return kCombineTexturePrim;
    case 1:
        return kCombineShadePrim;
    default:
        return kCombineShadeEnv;
    }
}

bool big_site(int32_t level)
{
    return (levelInfo[level].kind & 0x81) != 0;
}

// The class of site's mark: 6 with every found route's level bit set (or
// none listed), 7 with one missing; -1 for no mark.
int mark_class(int32_t level, const uint8_t *record)
{
    const uint8_t state = record[PLAYER_LEVEL_STATE + level];
    if (state < 1 || state > 5 || state == 4)
        return -1;
    // The list holds up to four routes and ends early at 255. With routes {7, 9, 255} and level
    // bits 1, route 0 is found and route 1 is not, so the result is 7; bits 3 give 6.
    for (int k = 0; k < 4 && mapSites[level].foundRoutes[k] != 255; k++) {
        if (!((record[PLAYER_LEVEL_BITS + level] >> k) & 1))
            return 7;
    }
    return 6;
}

// Builds markers for the tokens the current player holds at this moment; a token gained later
// shows only after a rebuild. The markers are drawn twice from the same vertices: first as
// silhouettes in the primitive colour set by the caller, then textured on top. With no token or no
// texture the list is just its end.
GfxCommand *build_token_list(GfxCommand *p, Vtx *vertices)
{
    const uint8_t bits = players[playerNumber & 3][PLAYER_TOKENS];
    int tokens = 0;
    for (int k = 0; k < kTokens; k++) {
        if (!((bits >> k) & 1))
            continue;
        const MapSite &site = mapSites[kTokenLevels[k]];
        site_icon_quad(vertices + 4 * tokens, site.latitude + kTokenLatitude, site.longitude + kTokenLongitude,
                       kTokenSize, true);
        const uint8_t white[3] = {255, 255, 255};
        icon_colour(vertices + 4 * tokens, 4, white);
        tokens++;
    }
    if (tokens > 0 && globeLists.tokenTexture) {
        p = load_picture(p, globeLists.tokenTexture, G_FMT_RGBA, G_SIZ_16, kIconTexels, kIconTexels);
        *p++ = kCombinePrimMask;
        p = draw_icon_groups(p, vertices, tokens);
        *p++ = GfxCommand{G_PIPESYNC, 0};
        *p++ = kCombineTexturePrim;
        p = draw_icon_groups(p, vertices, tokens);
    }
    *p++ = GfxCommand{G_ENDDL, 0};
    return p;
}

Vtx *star_vertices(uint8_t parity)
{
    return reinterpret_cast<Vtx *>(gfx_frame_at(&gfxFrames[parity & 1], GFX_FRAME_MAP_STARS));
}

// A star anew: a 110 x 110 quad about a random centre, at depth.
void place_map_star(Vtx *stars, int index, int32_t depth)
{
    const int32_t cx = random_range(-kStarSpan, kStarSpan), cy = random_range(-kStarSpan, kStarSpan);
    const int32_t corner[4][2] = {{kStarLow, kStarLow}, {kStarHigh, kStarLow}, {kStarHigh, kStarHigh}, {kStarLow, kStarHigh}};
    for (int k = 0; k < 4; k++) {
        Vtx &v = stars[index * 4 + k];
        v = Vtx{};
        v.x = static_cast<int16_t>(cx + corner[k][0]);
        v.y = static_cast<int16_t>(cy + corner[k][1]);
        v.z = static_cast<int16_t>(-depth);
        v.s = static_cast<int16_t>(corner[k][0] < 0 ? 0 : 16 << 5);
        v.t = static_cast<int16_t>(corner[k][1] < 0 ? 16 << 5 : 0);
        v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
    }
}

// Builds one list that serves both parities: its vertex loads go through segment 2, so they reach
// the stars of whichever frame is being drawn. Star i keeps picture i % 3 and its speed for good,
// even when it is placed anew.
GfxCommand *build_star_list(GfxCommand *p)
{
    for (int i = 0; i < MAP_STARS; i++) {
        const int32_t depth = random_range(0, kStarFar);
        place_map_star(star_vertices(0), i, depth);
        globeLists.starSpeed[i] = static_cast<uint8_t>(random_range(80, 200));
    }
    // move_map_stars derives one parity's stars from the other's, so both must start out equal.
    game::memcpy(star_vertices(1), star_vertices(0), MAP_STARS * 4 * sizeof(Vtx));
    for (int i = 0; i < MAP_STARS; i++) {
        p = load_picture(p, globeLists.stars + (i % kStarPictures) * kStarPictureBytes, G_FMT_RGBA, G_SIZ_16, 16, 16);
        *p++ = GfxCommand{0x04300040, seg2_address(GFX_FRAME_MAP_STARS + static_cast<uint32_t>(i) * 64)};
        *p++ = GfxCommand{0xBF000000, tri(0, 1, 2)};
        *p++ = GfxCommand{0xBF000000, tri(0, 2, 3)};
    }
    *p++ = GfxCommand{G_ENDDL, 0};
    return p;
}

// Slot of a body in a parity's matrices: the main globe first.
int matrix_slot(int body)
{
    // Putting the main globe at slot 0 lets draw_main_globe take m[0] directly. Bodies below it
    // move up by one and bodies above keep their number, so no two share a slot.
    return body == MAIN_GLOBE ? 0 : body < MAIN_GLOBE ? body + 1 : body;
}

// Places a body and its siblings along next, and recurses into child with the body's own placement
// as parent, so a satellite follows the body it circles. Orbits advance here, so a second call for
// the same frame would move the bodies twice as fast.
void walk_scene(int body, float parent[4][4], uint8_t parity)
{
    for (; body >= 0; body = sceneBodies[body].next) {
        SceneBody &b = sceneBodies[body];
        if (b.orbitPeriod != 0.0f)
            b.orbitAngle += kYearDays * 360.0f / b.orbitPeriod / kOrbitFrames;
        float latitude = 0.0f, offset[3];
        globe_point(&latitude, &b.orbitAngle, b.orbitRadius, offset);
        float move[4][4], world[4][4], scale[4][4];
        guTranslateF(move, -offset[0], -offset[1], -offset[2]);
        guMtxCatF(move, parent, world);
        const float s = b.size / kMainSize;
        guScaleF(scale, s, s, s);
        // The scale is kept out of the world matrix: children inherit world, and a large parent
        // would otherwise stretch their orbits.
        Mtx *out = sceneMatrices[parity & 1].m[matrix_slot(body)];
        guMtxF2L(scale, &out[0]);
        guMtxF2L(world, &out[1]);
        for (int k = 0; k < 3; k++)
            b.position[k] = world[3][k];
        if (b.child >= 0)
            walk_scene(b.child, world, parity);
    }
}

// Gives 1 when the first body is nearer, which puts the farther one in front: distances 500 and
// 800 give 1, while 800 and 500, or equal ones, give 0. It reads the stored distances, so
// draw_scene must fill them before sorting.
int32_t compare_body_distance(const void *a, const void *b)
{
    const float da = sceneBodies[*static_cast<const uint8_t *>(a)].distance;
    const float db = sceneBodies[*static_cast<const uint8_t *>(b)].distance;
    return da < db ? 1 : 0;
}

// A body's flat square at its projected centre; none when it lies too far
// off the screen or behind the camera.
GfxCommand *draw_body(GfxCommand *p, GfxFrame *frame, int body)
{
    const SceneBody &b = sceneBodies[body];
    int16_t sx, sy;
    project_to_screen(frame, b.position[0], b.position[1], b.position[2], &sx, &sy, nullptr, nullptr, nullptr, 4.0f);
    // The side in quarter pixels.
    float side = b.size * kBodyPixels / kMainSize;
    // A body of size 20000 starts at about 100 quarter pixels, 25 pixels. At distance 20000 that
    // halves, and at 5000 it doubles. The test also keeps a distance of zero out of the division.
    if (b.distance > 1.0f)
        side *= kBodyNear / b.distance;
    // The screen position is in quarter pixels too. Squares that shrink to nothing, or have an
    // edge more than 4096 quarter pixels (1024 pixels) from the screen's origin, are dropped
    // before any command is written.
    const int32_t half = static_cast<int32_t>(side / 2.0f);
    if (half <= 0 || sx + half > kBodyLimit || sx - half < -kBodyLimit || sy + half > kBodyLimit ||
        sy - half < -kBodyLimit)
        return p;
    const bool root = body == SCENE_ROOT;
    const uint8_t *picture = root ? globeLists.root : globeLists.bodies[body == 1 || body == 4 ? 0 : 1];
    if (!picture)
        return p;
    // Both kinds of picture take 4096 bytes, the whole of texture memory: 32 x 32 at 32 bits or 64
    // x 64 at 8 bits. So each body must load its own picture just before its rectangle.
    const int32_t texels = root ? 32 : 64;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_SETPRIM, static_cast<uint32_t>(b.colour[0]) << 24 | b.colour[1] << 16 | b.colour[2] << 8 | 255};
    p = root ? load_picture(p, picture, G_FMT_RGBA, G_SIZ_32, texels, texels)
             : load_picture(p, picture, G_FMT_IA, G_SIZ_8, texels, texels);
    // Texels a pixel (four quarter pixels), in 5.10 below.
    const float step = static_cast<float>(texels) * 4.0f / side;
    int32_t left = sx - half, top = sy - half;
    const int32_t right = std::min(sx + half, 1280), bottom = std::min(sy + half, 960);
    float s0 = 0.0f, t0 = 0.0f;
    // A rectangle cannot start at a negative position, so the part off the left or top is cut and
    // the texture start moves in by the same amount. With 64 texels on a side of 128 the step is 2
    // texels a pixel; left = -40 cuts 10 pixels and starts at texel 20.
    if (left < 0) {
        s0 = static_cast<float>(-left) / 4.0f * step;
        left = 0;
    }
    if (top < 0) {
        t0 = static_cast<float>(-top) / 4.0f * step;
        top = 0;
    }
    if (right <= left || bottom <= top)
        return p;
    // The steps have ten fraction bits and the start coordinates five: a step of 2 is written as
    // 2048 and a start of 20 as 640.
    const uint32_t d = static_cast<uint32_t>(step * 1024.0f) & 0xFFFF;
    *p++ = GfxCommand{G_TEXRECT | static_cast<uint32_t>(right) << 12 | static_cast<uint32_t>(bottom),
                      static_cast<uint32_t>(left) << 12 | static_cast<uint32_t>(top)};
    *p++ = GfxCommand{0xB4000000, (static_cast<uint32_t>(s0 * 32.0f) & 0xFFFF) << 16 | (static_cast<uint32_t>(t0 * 32.0f) & 0xFFFF)};
    *p++ = GfxCommand{0xB3000000, d << 16 | d};
    return p;
}

// The main globe with the projection, the camera and its matrices: lit
// and textured, then its site icons and token markers.
GfxCommand *draw_main_globe(GfxCommand *p, uint8_t parity)
{
    const WorldMap &wm = worldMap;
    // Matrices multiplied later act on the vertices earlier: a vertex passes the frame's map
    // translation, then the scale m[0], then the world placement m[1].
    Mtx *m = sceneMatrices[parity & 1].m[0];
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(&m[1])};
    *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(&m[0])};
    *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, seg2_address(GFX_FRAME_MAP_TRANSLATION)};
    *p++ = GfxCommand{0xBC000002, G_NUMLIGHTS_1};
    *p++ = GfxCommand{G_LIGHT_0, seg2_address(GFX_FRAME_MAP_LIGHT)};
    *p++ = GfxCommand{G_LIGHT_1, seg2_address(GFX_FRAME_MAP_LIGHT + 16)};
    *p++ = GfxCommand{G_CLEARGEOMETRY, 0xFFFFFFFF};
    *p++ = GfxCommand{G_SETGEOMETRY, G_LIGHTING | G_SHADE | G_SMOOTH | G_CULL_BACK};
    *p++ = GfxCommand{G_CYCLE, G_TWO_CYCLE};
    *p++ = GfxCommand{G_TEXTURE_LOD, G_LOD_ON};
    *p++ = GfxCommand{G_FILTER, G_BILERP};
    *p++ = GfxCommand{G_TEXTURE_PERSP, G_PERSP_ON};
    *p++ = GfxCommand{G_RENDERMODE, G_RM_OPAQUE};
    *p++ = kCombineGlobe;
    *p++ = GfxCommand{0xBB000000u | (kLevels - 1) << 11 | 1, 0x80008000};
    // The sphere is drawn lit and in two cycles to blend two texture levels. Afterwards only
    // lighting is cleared, because the icons' vertex bytes are colours and not normals; back-face
    // culling stays on and hides icons behind the globe.
    if (globeLists.sphereList)
        *p++ = GfxCommand{G_CALL, gfx_host_address(globeLists.sphereList)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CLEARGEOMETRY, G_LIGHTING};
    *p++ = GfxCommand{G_CYCLE, G_ONE_CYCLE};
    *p++ = GfxCommand{G_TEXTURE_LOD, 0};
    *p++ = GfxCommand{G_RENDERMODE, G_RM_XLU};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{G_SETPRIM, 0xFFFFFF00u | wm.routeAlpha};
    *p++ = GfxCommand{G_SETENV, 0xFFFFFF00u | static_cast<uint32_t>(wm.routeAlpha * 2 / 3)};
    // Icons use the primitive alpha, or the environment alpha for classes 0 and 8, which is two
    // thirds of it: a route alpha of 255 gives 170. The lists stay fixed while the alpha changes
    // from frame to frame.
    if (globeLists.iconList)
        *p++ = GfxCommand{G_CALL, gfx_host_address(globeLists.iconList)};
    // The dark primitive colour set here is what the token list's first, silhouette pass paints;
    // its second pass takes only the alpha from it.
    if (globeLists.tokenList) {
        *p++ = GfxCommand{G_SETPRIM, 0x20202000u | wm.routeAlpha};
        *p++ = GfxCommand{G_CALL, gfx_host_address(globeLists.tokenList)};
    }
    return p;
}

} // namespace

// Collects the shown sites class by class into the shared vertex array and writes one textured
// batch per class. Lower classes are written later and so cover higher ones. States are read now,
// so a changed record needs a new list. The array needs room for kMaxIcons quads.
GfxCommand *build_site_icon_list(GfxCommand *p, Vtx *vertices)
{
    const uint8_t *record = players[playerNumber & 3];
    Vtx *v = vertices;
    for (int c = kClasses - 1; c >= 0; c--) {
        Vtx *first = v;
        for (int32_t level = 0; level < LEVEL_COUNT; level++) {
            if (!site_is_shown(level))
                continue;
            float factor = big_site(level) ? kBigIcon : 1.0f;
            // Classes 6 and 7 are marks, not states. A marked site also has an icon in its state
            // class, which is 5 or lower and so is drawn over the mark. The bonus leaves a rim:
            // half a side is 32.5 against 25 for a plain site, 51.25 against 43.75 for a big one.
            if (c == 6 || c == 7) {
                if (mark_class(level, record) != c)
                    continue;
                factor += kMarkBonus;
            } else if (record[PLAYER_LEVEL_STATE + level] != c) {
                continue;
            }
            site_icon_quad(v, mapSites[level].latitude, mapSites[level].longitude, factor, false);
            icon_colour(v, 4, kIconClasses[c].colour);
            v += 4;
        }
        const int icons = static_cast<int>(v - first) / 4;
        if (icons == 0 || !globeLists.classTextures[c])
            continue;
        *p++ = GfxCommand{G_PIPESYNC, 0};
        *p++ = class_combine(c);
        p = load_picture(p, globeLists.classTextures[c], G_FMT_RGBA, G_SIZ_16, kIconTexels, kIconTexels);
        p = draw_icon_groups(p, first, icons);
    }
    *p++ = GfxCommand{G_ENDDL, 0};
    return p;
}

// Writes 7 rows of 7 quads for each face. One load brings in two neighbouring grid rows, 16
// vertices, which serve a whole row of quads; only the texture changes between quads.
GfxCommand *build_sphere_list(GfxCommand *p)
{
    for (int f = 0; f < kFaces; f++) {
        for (int j = 0; j < kQuads; j++) {
            *p++ = vertex_load(globeLists.sphere + f * kGrid * kGrid + j * kGrid, 2 * kGrid);
            for (int i = 0; i < kQuads; i++) {
                // Quads are stored by face, then row, then column: face 1, j = 2, i = 3 is quad 49
                // + 14 + 3 = 66, at byte 55440.
                const uint8_t *quad = globeLists.quads + (static_cast<uint32_t>(f * kQuads * kQuads + j * kQuads + i)) * kQuadBytes;
                p = quad_texture(p, quad, i, j);
                // a and b lie on row j, c and d on row j + 1, in order around the quad. Either
                // diagonal keeps this order, so the triangles face outwards on both paths.
                const int a = i, b = i + 1, c = kGrid + i + 1, d = kGrid + i;
                if (kOtherDiagonal[f]) {
                    *p++ = GfxCommand{0xBF000000, tri(a, b, d)};
                    *p++ = GfxCommand{0xBF000000, tri(b, c, d)};
                } else {
                    *p++ = GfxCommand{0xBF000000, tri(a, b, c)};
                    *p++ = GfxCommand{0xBF000000, tri(a, c, d)};
                }
            }
        }
    }
    *p++ = GfxCommand{G_ENDDL, 0};
    return p;
}

// Lays an 8 x 8 grid on each face of a cube and pushes the points out to the sphere. The corner
// (-250, -250, 250) is 433 long and lands at about (-144, -144, 144). Faces have their own
// vertices even along shared edges, since their texture coordinates differ.
void fill_sphere_vertices(Vtx *out)
{
    const float step = 2.0f * kRadius / static_cast<float>(kQuads);
    for (int f = 0; f < kFaces; f++) {
        const int8_t(*axes)[3] = kFaceAxes[f];
        for (int j = 0; j < kGrid; j++) {
            for (int i = 0; i < kGrid; i++) {
                const float u = -kRadius + step * static_cast<float>(i), v = -kRadius + step * static_cast<float>(j);
                float p[3];
                for (int k = 0; k < 3; k++)
                    p[k] = u * axes[0][k] + v * axes[1][k] + kRadius * axes[2][k];
                const float length = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                Vtx &vtx = out[f * kGrid * kGrid + j * kGrid + i];
                vtx = Vtx{};
                vtx.x = static_cast<int16_t>(lroundf(p[0] * kRadius / length));
                vtx.y = static_cast<int16_t>(lroundf(p[1] * kRadius / length));
                vtx.z = static_cast<int16_t>(lroundf(p[2] * kRadius / length));
                // The draw sets a texture scale of one half, so 1024 a quad becomes 512, which is
                // 16 texels with five fraction bits, matching the tile origins in quad_texture.
                vtx.s = static_cast<int16_t>(i * 1024);
                vtx.t = static_cast<int16_t>(j * 1024);
                // With lighting on, these bytes are read as a signed normal: a component of -0.577
                // becomes -73, stored as 183.
                for (int k = 0; k < 3; k++)
                    vtx.colour[k] = static_cast<uint8_t>(static_cast<int8_t>(p[k] / length * 127.0f));
                vtx.colour[3] = 255;
            }
        }
    }
}

// Decides whether a site appears for the current player. Sites that are out of range, locked or of
// another body are refused first, so no later rule can bring them back. After that, level 0,
// finished levels and levels reachable from a finished one are shown.
bool site_is_shown(int32_t level)
{
    if (level < 0 || level >= LEVEL_COUNT || is_site_locked(level) || bonus_level_kind(level) != MAIN_GLOBE)
        return false;
    const uint8_t *record = players[playerNumber & 3];
    auto done = [record](int32_t l) {
        const uint8_t state = record[PLAYER_LEVEL_STATE + l];
        return state >= 1 && state <= 5;
    };
    if (level == 0 || done(level))
        return true;
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!done(i))
            continue;
        for (uint8_t n : mapSites[i].routes) {
            if (n == 255)
                break;
            if (n == level)
                return true;
        }
        // Found routes count only when their bit is set. With routes {12, 20, 255} and bits 2,
        // level 20 is shown through this site but 12 is not.
        for (int k = 0; k < 4 && mapSites[i].foundRoutes[k] != 255; k++) {
            if (mapSites[i].foundRoutes[k] == level && ((record[PLAYER_LEVEL_BITS + i] >> k) & 1))
                return true;
        }
    }
    return false;
}

// Loads the map's pictures and carves its buffers and lists at the pool top. Order matters: the
// lists hold the addresses of textures and vertices, so those come first. The bodies are not reset
// here, so their orbits go on from where they were.
void build_globe_scene()
{
    globeLists = GlobeLists{};
    // The block unpacks in place at the aligned top. size goes in as the ROM byte count and comes
    // back as the unpacked one, which alone tells where the top must move and where the tail ends.
    uint8_t *block = carve(0);
    uint32_t size = GLOBE_ROM_BYTES;
    widen_load(GLOBE_ROM, block, &size, 13, 0, LOAD_LZSS);
    if (size < GLOBE_FACES_BYTES + GLOBE_TAIL_BYTES)
        port_fatal("globe: the block at ROM %06X unpacks to %u bytes, fewer than the %u its pictures need", GLOBE_ROM,
                   size, GLOBE_FACES_BYTES + GLOBE_TAIL_BYTES);
    pool_set_top(block + size);
    const uint8_t *end = block + size;
    globeLists.quads = block;
    globeLists.root = end - kPictureBytes;
    globeLists.bodies[1] = end - 2 * kPictureBytes;
    globeLists.bodies[0] = end - 3 * kPictureBytes;
    // The three marker frames are the sixth, fifth and fourth pictures from the end, in that
    // order, just before the two body pictures and the root's. The star pictures lie in front of
    // them.
    for (int k = 0; k < 3; k++)
        globeLists.markerFrames[k] = end - static_cast<uint32_t>(6 - k) * kPictureBytes;
    globeLists.stars = end - 6 * kPictureBytes - kStarBytes;

    if (!textureDirectoryLoaded)
        load_texture_directory();
    for (int c = 0; c < kClasses; c++) {
        uint8_t *t = carve(0);
        pool_set_top(t + load_texture(mapIconClassTextures[c], nullptr));
        globeLists.classTextures[c] = t;
    }
    uint8_t *token = carve(0);
    pool_set_top(token + load_texture(mapTokenTexture, nullptr));
    globeLists.tokenTexture = token;

    globeLists.sphere = reinterpret_cast<Vtx *>(carve(SPHERE_VERTICES * sizeof(Vtx)));
    fill_sphere_vertices(globeLists.sphere);
    // 33 commands a quad, a vertex load a row of quads, the end.
    constexpr int kSphereCommands = kFaces * kQuads * (1 + kQuads * (6 * kLevels + 3)) + 1;
    globeLists.sphereList = reinterpret_cast<GfxCommand *>(carve(kSphereCommands * sizeof(GfxCommand)));
    build_sphere_list(globeLists.sphereList);

    Vtx *icons = reinterpret_cast<Vtx *>(carve(kMaxIcons * 4 * sizeof(Vtx)));
    // The worst case: a sync, a combine and seven load commands for each class, then two triangles
    // and at most one vertex load for each icon, and the end. Adding a command to a batch means
    // raising this.
    constexpr int kIconCommands = kClasses * 9 + kMaxIcons * 3 + 1;
    globeLists.iconList = reinterpret_cast<GfxCommand *>(carve(kIconCommands * sizeof(GfxCommand)));
    build_site_icon_list(globeLists.iconList, icons);

    Vtx *tokens = reinterpret_cast<Vtx *>(carve(kTokens * 4 * sizeof(Vtx)));
    // Six tokens need 39 commands: 7 for the picture, 14 for each of the two passes, 3 between and
    // before them, and the end.
    globeLists.tokenList = reinterpret_cast<GfxCommand *>(carve(64 * sizeof(GfxCommand)));
    build_token_list(globeLists.tokenList, tokens);

    for (uint8_t *&buffer : globeLists.routeVertices)
        buffer = carve(MAP_ROUTE_SLOTS * 256);

    // Seven commands load a star's picture, one its vertices and two draw its triangles; the last
    // ends the list.
    constexpr int kStarCommands = MAP_STARS * 10 + 1;
    globeLists.starList = reinterpret_cast<GfxCommand *>(carve(kStarCommands * sizeof(GfxCommand)));
    build_star_list(globeLists.starList);
}

// Moves the bodies, places the camera and draws from far to near. The walk must come first, since
// camera points and distances are taken from the new positions. The depth buffer is off, so the
// sorted order alone decides what covers what.
GfxCommand *draw_scene(GfxCommand *p, GfxFrame *frame, uint8_t parity)
{
    const WorldMap &wm = worldMap;
    float root[4][4];
    guMtxIdentF(root);
    walk_scene(SCENE_ROOT, root, parity);
    // Every body gets a view point, its distance scaled by size: for size 20000 and a camera
    // distance of 925 it is about 1451. Only the main globe uses the camera's latitude and
    // longitude.
    for (int body = 0; body < SCENE_BODIES; body++) {
        SceneBody &b = sceneBodies[body];
        float latitude = body == MAIN_GLOBE ? wm.cameraLatitude : 0.0f;
        float longitude = body == MAIN_GLOBE ? wm.cameraLongitude : 0.0f;
        float offset[3];
        globe_point(&latitude, &longitude, b.size / kMainSize * wm.cameraDistance, offset);
        for (int k = 0; k < 3; k++)
            b.cameraPoint[k] = b.position[k] + offset[k];
    }
    const int32_t current = wm.globeKind >= 0 && wm.globeKind < SCENE_BODIES ? wm.globeKind : MAIN_GLOBE;
    const SceneBody &c = sceneBodies[current];
    // With the camera straight above the body, the view would run parallel to the up vector and
    // guLookAt could form no sideways axis; the extra unit in x keeps them apart. Distances are
    // measured from this shifted eye.
    const float eye[3] = {c.cameraPoint[0] + 1.0f, c.cameraPoint[1], c.cameraPoint[2]};
    guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_CAMERA)), eye[0], eye[1], eye[2], c.position[0],
             c.position[1], c.position[2], 0.0f, 1.0f, 0.0f);
    uint8_t order[SCENE_BODIES];
    for (int body = 0; body < SCENE_BODIES; body++) {
        SceneBody &b = sceneBodies[body];
        const float dx = b.position[0] - eye[0], dy = b.position[1] - eye[1], dz = b.position[2] - eye[2];
        b.distance = sqrtf(dx * dx + dy * dy + dz * dz);
        order[body] = static_cast<uint8_t>(body);
    }
    shell_sort(order, SCENE_BODIES, 1, compare_body_distance);

    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = GfxCommand{G_MTX_MUL_PROJECTION, seg2_address(GFX_FRAME_CAMERA)};
    *p++ = GfxCommand{G_CLEARGEOMETRY, G_ZBUFFER};
    *p++ = GfxCommand{G_RENDERMODE, G_RM_XLU};
    *p++ = kCombineTint;
    for (uint8_t body : order) {
        if (body == MAIN_GLOBE) {
            p = draw_main_globe(p, parity);
            // When the main globe is the one looked at, the drawing ends with it and nearer bodies
            // are left out. Otherwise the render mode and combiner it changed are set back for the
            // remaining flat squares.
            if (current == MAIN_GLOBE)
                break;
            *p++ = GfxCommand{G_RENDERMODE, G_RM_XLU};
            *p++ = kCombineTint;
            *p++ = GfxCommand{0xBB000000, 0xFFFFFFFF};
            continue;
        }
        p = draw_body(p, frame, body);
    }
    return p;
}

// Writes this parity's stars from the other parity's, so it needs one call a frame with the parity
// alternating; a repeated parity would start again from the same older positions.
void move_map_stars(uint8_t parity)
{
    const WorldMap &wm = worldMap;
    const Vtx *from = star_vertices(parity ^ 1);
    Vtx *to = star_vertices(parity);
    const bool main_globe = wm.globeKind == MAIN_GLOBE;
    const float distance = std::max(1.0f, wm.cameraDistance);
    // The half-width of the middle area kept free of stars: 250 at a camera distance of 925, 125
    // at 1850. The distance is held to at least 1 for this division.
    const int32_t near = static_cast<int32_t>(kStarCentre / distance);
    for (int i = 0; i < MAP_STARS; i++) {
        Vtx *v = to + i * 4;
        std::copy(from + i * 4, from + i * 4 + 4, v);
        if (main_globe) {
            const int32_t dx = static_cast<int32_t>(kStarShift * wm.cameraChange[0]);
            const int32_t dy = static_cast<int32_t>(kStarShift * wm.cameraChange[1]);
            for (int k = 0; k < 4; k++) {
                v[k].x = static_cast<int16_t>(v[k].x - dx);
                v[k].y = static_cast<int16_t>(v[k].y + dy);
            }
        }
        // A star of speed 100 comes 100 units nearer a frame at distance 925, and 200 at 1850.
        // Below zero it has passed the camera and is placed anew.
        const int32_t depth = -v[0].z - static_cast<int32_t>(globeLists.starSpeed[i] * wm.cameraDistance / 925.0f);
        bool anew = depth < 0;
        for (int axis = 0; axis < 2 && !anew; axis++) {
            auto coordinate = [&](int k) -> int16_t & { return axis == 0 ? v[k].x : v[k].y; };
            bool beyond = false;
            for (int k = 0; k < 4; k++)
                beyond |= coordinate(k) > kStarSpan || coordinate(k) < -kStarSpan;
            if (!beyond)
                continue;
            // Only a quad whose four corners all moved is still whole; with fewer the star would
            // be torn across the map, so it is placed anew instead.
            int moved = 0;
            for (int k = 0; k < 4; k++) {
                int16_t &c = coordinate(k);
                if (c > kStarKeepHigh) {
                    c = static_cast<int16_t>(c - kStarWrap);
                    moved++;
                } else if (c < kStarKeepLow) {
                    c = static_cast<int16_t>(c + kStarWrap);
                    moved++;
                }
            }
            anew = moved != 4;
        }
        if (!anew) {
            // Only a star with all four corners inside the middle square is replaced; one that
            // merely overlaps its edge stays.
            bool centred = true;
            for (int k = 0; k < 4; k++)
                centred &= std::abs(v[k].x) < near && std::abs(v[k].y) < near;
            anew = centred;
        }
        if (anew) {
            place_map_star(to, i, kStarFar);
            continue;
        }
        for (int k = 0; k < 4; k++)
            v[k].z = static_cast<int16_t>(-depth);
    }
}

// Builds a quad around centre that faces the camera and stays upright. Width and height are in
// texels and also set the texture coordinates, so they must stay below 1024 to fit sixteen bits
// after the shift by five.
void billboard_quad(Vtx *v, const float centre[3], const float camera[3], int32_t width, int32_t height,
                    float factor, bool flip)
{
    float f[3] = {camera[0] - centre[0], camera[1] - centre[1], camera[2] - centre[2]};
    guNormalize(&f[0], &f[1], &f[2]);
    // right = up x forward with up (0, 1, 0); then up = forward x right.
    float r[3] = {f[2], 0.0f, -f[0]};
    // With the camera exactly above or below the centre, up and forward are parallel and the cross
    // product is zero, which cannot be normalised; +x is used instead.
    if (r[0] == 0.0f && r[2] == 0.0f)
        r[0] = 1.0f;
    guNormalize(&r[0], &r[1], &r[2]);
    const float u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    const float hw = static_cast<float>(width) * factor / 2.0f, hh = static_cast<float>(height) * factor / 2.0f;
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; k++) {
        v[k] = Vtx{};
        v[k].x = static_cast<int16_t>(lroundf(centre[0] + hw * corner[k][0] * r[0] + hh * corner[k][1] * u[0]));
        v[k].y = static_cast<int16_t>(lroundf(centre[1] + hw * corner[k][0] * r[1] + hh * corner[k][1] * u[1]));
        v[k].z = static_cast<int16_t>(lroundf(centre[2] + hw * corner[k][0] * r[2] + hh * corner[k][1] * u[2]));
        v[k].s = static_cast<int16_t>(corner[k][0] < 0 ? 0 : width << 5);
        const bool low = (corner[k][1] < 0) != flip;
        v[k].t = static_cast<int16_t>(low ? height << 5 : 0);
        v[k].colour[0] = v[k].colour[1] = v[k].colour[2] = v[k].colour[3] = 255;
    }
}

// Drops the pointers without freeing, since the memory belongs to the pool, and puts the bodies
// back to their starting angles. After this the lists are null until build_globe_scene runs again.
void globe_reset()
{
    globeLists = GlobeLists{};
    game::bzero(sceneMatrices, sizeof sceneMatrices);
    std::copy(kSceneRows, kSceneRows + SCENE_BODIES, sceneBodies);
}
