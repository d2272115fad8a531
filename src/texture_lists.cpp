/*
 * Writes display-list commands for textured quads, vehicle shadows and building shadows. The quad
 * builders append at the pointer they are given and return the new end. Vehicle shadows live in
 * shadowRecords, looked up by kind: add_vehicle_shadow must make the record before
 * place_vehicle_shadow can fill in its position or render_vehicle_silhouette can draw the model
 * into its image. Building shadows use no records; they are worked out from buildingStates on each
 * call and put their vertices in the frame's own area.
 */
#include "src/texture_lists.h"

#include "port/host/ui.h"
#include "port/sdk/gu.h"
#include "src/buildings.h"
#include "src/draw_passes.h"
#include "src/gfx_task.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/models.h"
#include "src/vtx.h"
#include "src/water.h"

#include <iterator>

namespace {

constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_SETGEOMETRY = 0xB7000000;
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000;
constexpr uint32_t G_RENDERMODE = 0xB900031D;
constexpr uint32_t G_SETCOMBINE = 0xFC000000;
constexpr uint32_t kDepthBit = 0x1;
constexpr uint32_t kLoadTexelsMax = 2048;
constexpr uint32_t kFormatRgba = 0, kFormatIa = 3, kFormatI = 4;

// Clears the geometry bits and switches texturing on for the quads that follow; load_texture_dl
// itself changes just the depth bit.
constexpr GfxCommand kTexturedState[] = {
    {G_PIPESYNC, 0}, {0xBA001402, 0}, {G_CLEARGEOMETRY, 0xFFFFFFFF}, {G_SETGEOMETRY, 0x00100204},
    {0xBB000001, 0xFFFFFFFF},
};

// Load-size texels, 64-bit words a row, and the render tile's line (words)
// by texel size.
struct TexelRule {
    uint32_t loadSize;
    uint32_t (*texels)(uint32_t w, uint32_t h);
    uint32_t (*rowWords)(uint32_t w);
    uint32_t (*line)(uint32_t w);
};
// Indexed by the size code, 0 to 3 for 4, 8, 16 and 32 bits. The two smaller sizes are loaded as
// 16-bit texels, so a 64 x 64 4-bit picture counts as 1024. The 32-bit line equals the 16-bit one
// because texture memory splits such texels into two halves.
constexpr TexelRule kTexelRules[4] = {
    {2, [](uint32_t w, uint32_t h) { return (w * h + 3) / 4; }, [](uint32_t w) { return w / 16; },
     [](uint32_t w) { return (w + 14) / 16; }},
    {2, [](uint32_t w, uint32_t h) { return (w * h + 1) / 2; }, [](uint32_t w) { return w / 8; },
     [](uint32_t w) { return (w + 7) / 8; }},
    {2, [](uint32_t w, uint32_t h) { return w * h; }, [](uint32_t w) { return 2 * w / 8; },
     [](uint32_t w) { return (w + 3) / 4; }},
    {3, [](uint32_t w, uint32_t h) { return w * h; }, [](uint32_t w) { return 4 * w / 8; },
     [](uint32_t w) { return (w + 3) / 4; }},
};

// The record of kind, searched up to the end cursor; null when none.
ShadowRecord *shadow_of(uint8_t kind)
{
    // The first match wins, so a second record added for the same kind would take up room without
    // being found.
    for (int32_t i = 0; i < shadowRecordCount; i++) {
        if (shadowRecords[i].kind == kind)
            return &shadowRecords[i];
    }
    return nullptr;
}

// Building ground shadows: the types that cast one, their state and texture
// load, their vertex slots (four a building from slot 512 of the frame's
// vertex area; 12 buildings end where the look-at pair starts), and the one
// building in level 16 that is always depth-tested.
constexpr int32_t kShadowTypeFirst = 186, kShadowTypeLast = 188;
constexpr int32_t kShadowsMax = 12;
// Building n uses vertices 512 + 4n to 515 + 4n, so the twelfth ends at 559.
constexpr int32_t kShadowFirstVertex = 512;
constexpr int32_t kShadowHalfBase = 60;
constexpr int32_t kShadowRiseUnit = 800;
// Texture coordinates have five fraction bits, so this is texel 63, the last of a 64-texel row.
constexpr int16_t kShadowTexelEnd = 63 << 5;
constexpr int32_t kDepthLevel = 16, kDepthX = 6583, kDepthZ = 3993;
constexpr GfxCommand kBuildingShadowState[] = {
    {G_PIPESYNC, 0}, {0xBA001402, 0}, {G_CLEARGEOMETRY, 0xFFFFFFFF}, {G_SETGEOMETRY, 0x00000204},
    {0xBB000001, 0xFFFFFFFF}, {G_SETCOMBINE | 0x119623, 0xFF2FFFFF}, {0xFA000000, 0xC8C8C8C8},
};
// A fixed load for a 64 x 64 picture of 8-bit texels. Its numbers agree with what load_texture_dl
// computes for that size: 2048 load texels, a row step of (2047 + 8) / 8 = 256 and a line of 8
// words.
constexpr GfxCommand kBuildingShadowLoad[] = {
    {0xF5700000, 0x07080200}, {0xE6000000, 0}, {0xF3000000, 0x077FF100}, {G_PIPESYNC, 0},
    {0xF5681000, 0x00080200}, {0xF2000000, 0x000FC0FC},
};

// The silhouette task: a 64 x 64 view (quarter-pixel scale and translation
// 128), the list's fixed head up to the matrices, and its matrices.
constexpr int32_t kSilhouetteSlot = 1, kSilhouetteTag = 1567;
constexpr int32_t kSilhouetteCommands = 26;
alignas(8) constexpr int16_t kSilhouetteViewport[8] = {128, 128, 511, 0, 128, 128, 511, 0};
constexpr float kSilhouetteFov = 45.0f, kSilhouetteNear = 1.0f, kSilhouetteFar = 1000.0f;
// Kept in static storage because the task's list holds the addresses of these matrices after the
// building function has returned. There is one block, so each silhouette overwrites the one
// before.
struct Silhouette {
    GfxCommand list[kSilhouetteCommands];
    Mtx projection, back, pitch, turn, centre;
    uint16_t perspNorm;
};
Silhouette silhouette;

constexpr uint8_t kFloorSeekingKind = 9;
constexpr int32_t kWaterUnit = 32;

} // namespace

GfxCommand *begin_textured_dl(GfxCommand *p)
{
    for (const GfxCommand &c : kTexturedState)
        *p++ = c;
    return p;
}

// Appends one quad of four vertices. Its triangles are 0, 1, 3 and 0, 2, 3, so vertices 0 and 3
// must be opposite corners; the order differs from that of the building shadows, which goes round
// the square.
GfxCommand *load_texture_dl(GfxCommand *p, const void *vertices, const void *image, uint32_t type, int32_t width,
                            int32_t height, int32_t depth)
{
    const int free_camera = ui_free_camera_on();
    const int depth_tested = depth || free_camera;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{depth_tested ? G_SETGEOMETRY : G_CLEARGEOMETRY, kDepthBit};
    *p++ = GfxCommand{0x04300040, gfx_host_address(vertices)};
    // The low byte of type is the texel size and the next three bits the format: 0x302 is size 2,
    // format 3. A size of 4 or more skips the load and draws with the texture already there.
    const uint32_t size = type & 0xFF;
    const uint32_t format = (type >> 8) & 7;
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (size < 4) {
        const TexelRule &rule = kTexelRules[size];
        uint32_t n = rule.texels(w, h);
        n = n > kLoadTexelsMax ? kLoadTexelsMax : n;
        uint32_t words = rule.rowWords(w);
        // A row narrower than one 64-bit word gives 0 here, and the division below needs at least
        // 1.
        words = words ? words : 1;
        // The share of a row that one word covers, in 1/2048 and rounded up: a 4-bit row of 64
        // texels has 4 words and gives 2051 / 4 = 512.
        const uint32_t dxt = ((2047 + words) / words) & 0xFFF;
        const uint32_t count = n ? n - 1 : 0;
        *p++ = GfxCommand{0xFD000000u | format << 21 | rule.loadSize << 19, gfx_host_address(image)};
        *p++ = GfxCommand{0xF5000000u | format << 21 | rule.loadSize << 19, 0x07080200};
        *p++ = GfxCommand{0xE6000000, 0};
        *p++ = GfxCommand{0xF3000000, 0x07000000u | (count > 0x7FF ? 0x7FF : count) << 12 | dxt};
        *p++ = GfxCommand{G_PIPESYNC, 0};
        *p++ = GfxCommand{0xF5000000u | format << 21 | size << 19 | rule.line(w) << 9, 0x00080200};
        *p++ = GfxCommand{0xF2000000, ((w - 1) * 4) << 12 | (h - 1) * 4};
    }
    // An intensity texture gets one combiner, plain RGBA and IA another; other formats keep the
    // render mode and combiner set earlier. A depth request takes precedence over the free camera
    // in choosing the mode.
    if (format == kFormatI) {
        *p++ = GfxCommand{G_RENDERMODE, depth ? 0x00552230u : free_camera ? 0x0F0A4C10u : 0x0F0A4000u};
        *p++ = GfxCommand{G_SETCOMBINE | 0x127E24, 0xFFFFF9FC};
    } else if ((format == kFormatRgba && type < 256) || format == kFormatIa) {
        *p++ = GfxCommand{G_RENDERMODE, depth ? 0x00504B50u : free_camera ? 0x00504F50u : 0x00504340u};
        *p++ = GfxCommand{G_SETCOMBINE | 0x121824, 0xFF33FFFF};
    }
    *p++ = GfxCommand{0xBF000000, 0x00000A1E};
    *p++ = GfxCommand{0xBF000000, 0x0000141E};
    return p;
}

int32_t add_vehicle_shadow(uint8_t kind, float render_distance, int16_t half_width, int16_t half_length)
{
    if (shadowRecordCount >= SHADOW_RECORD_ROOM)
        return 0;
    ShadowRecord &r = shadowRecords[shadowRecordCount++];
    // Clears the place and pass as well, so until the shadow is placed its heights read as 0.
    r = ShadowRecord{};
    r.kind = kind;
    r.renderDistance = render_distance;
    r.halfWidth = half_width;
    r.halfLength = half_length;
    return 1;
}

void place_vehicle_shadow(uint8_t kind, int32_t x, int32_t ground, int32_t z, int32_t vehicle_height,
                          int16_t tilt_x, int16_t tilt_z, int16_t heading)
{
    // Without a record for the kind nothing is stored, and the floor-height queries below are not
    // made.
    ShadowRecord *r = shadow_of(kind);
    if (!r)
        return;
    uint8_t pass = 0;
    int32_t floor = ground;
    if (kind == kFloorSeekingKind) {
        // The building-top query leaves its height in the floor height; a
        // chosen water surface replaces it there, and both passes read it.
        const int found = find_building_top_height(x, vehicle_height, z);
        // Starts at 0 so that a query which stores nothing fails the water > 0 test.
        int16_t surface = 0;
        get_water_height(x / kWaterUnit, z / kWaterUnit, &surface);
        const int32_t water = surface * kWaterUnit;
        // Water wins when it is above both the ground and any roof found. With ground 320 and a
        // surface of 20, water is 640: a roof at 600 gives pass 2 and floor 640, a roof at 700
        // gives pass 1 and floor 700.
        if (water > 0 && vehicle_height - water < vehicle_height - ground &&
            (!found || water > ::ground.buildingTopHeight)) {
            pass = 2;
            ::ground.buildingTopHeight = water;
        } else if (found) {
            pass = 1;
        }
        if (pass)
            floor = ::ground.buildingTopHeight;
    }
    r->x = x;
    r->z = z;
    r->y = floor;
    r->vehicleHeight = vehicle_height;
    r->groundHeight = ground;
    r->tiltX = tilt_x;
    r->tiltZ = tilt_z;
    r->heading = heading;
    r->pass = pass;
}

int32_t shadow_floor_y(uint8_t kind)
{
    const ShadowRecord *r = shadow_of(kind);
    return r ? r->y : 0;
}

int32_t shadow_source_y(uint8_t kind)
{
    const ShadowRecord *r = shadow_of(kind);
    // The ground passed to place_vehicle_shadow, which differs from shadow_floor_y when a roof or
    // water was chosen.
    return r ? r->groundHeight : 0;
}

void render_shadow_silhouette(ShadowRecord *record, int32_t x, int32_t y, int32_t z, float distance,
                              const GfxCommand *model_list, const void *segment6, const void *segment7)
{
    Silhouette &s = silhouette;
    // Must come before the head is built, since the list takes a copy of perspNorm.
    guPerspective(&s.projection, &s.perspNorm, kSilhouetteFov, 1.0f, kSilhouetteNear, kSilhouetteFar, 1.0f);
    guTranslate(&s.back, 0.0f, 0.0f, -distance);
    guRotate(&s.pitch, -90.0f, 1.0f, 0.0f, 0.0f);
    guRotate(&s.turn, 180.0f, 0.0f, 1.0f, 0.0f);
    // Vertices meet the matrices in the reverse of list order: this one brings the model to the
    // origin, then it is turned, pitched to be seen from above and moved back by distance.
    guTranslate(&s.centre, static_cast<float>(-x) / 32.0f, static_cast<float>(-y) / 32.0f,
                static_cast<float>(-z) / 32.0f);
    const GfxCommand head[] = {
        {0x03800010, gfx_host_address(kSilhouetteViewport)},
        {G_CLEARGEOMETRY, 0xFFFFFFFF},
        {0xBB000000, 0},
        {0xBC000006, 0},
        {0xBC001806, gfx_host_address(segment6)},
        {0xBC001C06, gfx_host_address(segment7)},
        {G_PIPESYNC, 0},
        // Clear the picture: fill cycle into the record's 8-bit image.
        {0xED000000, 0x000FC0FC},
        {0xFA000000, 0xFFFFFFFF},
        {0xBA000602, 0xC0},
        {0xBA001402, 0x300000},
        {0xFF48003F, gfx_host_address(record->image)},
        {0xF7000000, 0x00010001},
        {0xF60FC0FC, 0},
        // Draw in the primitive colour (white), from above.
        {G_PIPESYNC, 0},
        {0xBA001402, 0},
        {G_RENDERMODE, 0x0F0A0000},
        {0xFCFFFFFF, 0xFFFDF6FB},
        {0x01030040, gfx_host_address(&s.projection)},
        {0xB4000000, s.perspNorm},
        {0x01020040, gfx_host_address(&s.back)},
        {0x01000040, gfx_host_address(&s.pitch)},
        {0x01000040, gfx_host_address(&s.turn)},
        {0x01000040, gfx_host_address(&s.centre)},
    };
    static_assert(std::size(head) == kSilhouetteCommands - 2, "the head, the call and the end");
    GfxCommand *p = s.list;
    for (const GfxCommand &c : head)
        *p++ = c;
    // Without a model the task still runs and leaves the picture cleared.
    if (model_list)
        *p++ = GfxCommand{0x06000000, gfx_host_address(model_list)};
    *p++ = GfxCommand{0xB8000000, 0};
    send_gfx_task(s.list, static_cast<int32_t>(p - s.list), kSilhouetteSlot, 0, kSilhouetteTag, 0);
}

int32_t render_vehicle_silhouette(uint8_t kind)
{
    ShadowRecord *r = shadow_of(kind);
    if (!r)
        return 0;
    const MoveableGeometry *g = moveable_geometry_of(kind);
    if (!g) {
        // The shadow record exists but the model does not, so an empty picture is drawn and the
        // call still counts as done.
        render_shadow_silhouette(r, 0, 0, 0, r->renderDistance, nullptr, nullptr, nullptr);
        return 1;
    }
    // Parity 1 draws the model's own lists, parity 0 the instance's copies.
    const int parity = frameParity & 1;
    const GfxCommand *list = parity ? g->lists[0] : g->listCopies[0];
    render_shadow_silhouette(r, g->x, g->y, g->z, r->renderDistance, list, g->vertices, g->bones[parity]);
    return 1;
}

// While this is null, draw_building_shadows writes its state commands but no shadows.
uint8_t *buildingShadowTexture;

GfxCommand *draw_building_shadows(GfxCommand *p, GfxFrame *frame)
{
    for (const GfxCommand &c : kBuildingShadowState)
        *p++ = c;
    const int free_camera = ui_free_camera_on();
    // The vertices are written through this pointer, while the list names the same place by its
    // segment 2 address; both must use the same offset.
    Vtx *area = reinterpret_cast<Vtx *>(gfx_frame_at(frame, GFX_FRAME_SCREEN_VERTICES));
    int32_t drawn = 0;
    for (const BuildingState *b = buildingStates; buildingShadowTexture && b < buildingsEnd; b++) {
        if (b->destroyed || b->kind < kShadowTypeFirst || b->kind > kShadowTypeLast)
            continue;
        if (drawn == kShadowsMax)
            break;
        // The half side changes by 1 for every 800 units between surface and building: a surface
        // 8000 below gives 60 - 10 = 50. The clamp stops it at 0 rather than letting the square
        // turn inside out.
        const int32_t rise = (b->surfaceHeight - b->y) / kShadowRiseUnit;
        const int32_t half = kShadowHalfBase + (rise > -kShadowHalfBase ? rise : -kShadowHalfBase);
        const int32_t x = b->x / 32, y = b->surfaceHeight / 32, z = b->z / 32;
        const int32_t first = kShadowFirstVertex + 4 * drawn;
        const int32_t corners[4][4] = {{x - half, z - half, 0, 0},
                                       {x + half, z - half, kShadowTexelEnd, 0},
                                       {x + half, z + half, kShadowTexelEnd, kShadowTexelEnd},
                                       {x - half, z + half, 0, kShadowTexelEnd}};
        for (int i = 0; i < 4; i++) {
            area[first + i] = Vtx{static_cast<int16_t>(corners[i][0]), static_cast<int16_t>(y),
                                  static_cast<int16_t>(corners[i][1]), 0, static_cast<int16_t>(corners[i][2]),
                                  static_cast<int16_t>(corners[i][3]), {0xFF, 0xFF, 0xFF, 0xFF}};
        }
        // One load serves all the shadows of the call, as nothing later in the loop replaces the
        // texture.
        if (drawn == 0) {
            *p++ = GfxCommand{0xFD700000, gfx_host_address(buildingShadowTexture)};
            for (const GfxCommand &c : kBuildingShadowLoad)
                *p++ = c;
        }
        // Compared after the division by 32, so kDepthX and kDepthZ are in the vertices' units.
        const int always_depth = levelno == kDepthLevel && x == kDepthX && z == kDepthZ;
        *p++ = GfxCommand{G_PIPESYNC, 0};
        *p++ = GfxCommand{always_depth || free_camera ? G_SETGEOMETRY : G_CLEARGEOMETRY, kDepthBit};
        *p++ = GfxCommand{G_RENDERMODE, always_depth ? 0x00504B50u : free_camera ? 0x00504F50u : 0x00504340u};
        *p++ = GfxCommand{0x04300040, seg2_address(GFX_FRAME_SCREEN_VERTICES + 16 * static_cast<uint32_t>(first))};
        *p++ = GfxCommand{0xBF000000, 0x00000A1E};
        *p++ = GfxCommand{0xBF000000, 0x000A141E};
        // Counts just the buildings drawn, so skipped ones leave no gap in the vertex slots.
        drawn++;
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}
