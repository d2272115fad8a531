// The world map (mode 0x4000). From the mode's second frame the main list in
// slot 2 and the route list in slot 0, both without swap, then the marker
// list in slot 1 with swap, all tag 1234.
#include "src/frontend/world_map.h"

#include "port/host/replay.h"
#include "port/host/port.h"
#include "port/host/ui.h"
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/globe.h"
#include "src/frontend/level_table.h"
#include "src/gfx_task.h"
#include "port/host/port_regions.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sequences.h"
#include "src/sound_player.h"
#include "src/sprites.h"
#include "src/target_markers.h"
#include "src/tazzo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// latitude, longitude (degrees), found routes, routes, then the position.
MapSite mapSites[LEVEL_COUNT] = {
    {356, mapSiteNames[0], mapSiteNames[0], 0, 0.0f, 0.0f, {255, 255, 255, 255}, {28, 19, 3, 55, 50, 255, 255, 255}, {}},
    {356, mapSiteNames[1], mapSiteNames[1], 0, -20.0f, -120.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[2], mapSiteNames[2], 0, 20.0f, 60.0f, {37, 27, 255, 255}, {5, 13, 9, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[3], mapSiteNames[3], 0, -20.0f, -20.0f, {20, 6, 255, 255}, {29, 53, 15, 10, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[4], mapSiteNames[4], 0, 70.0f, 180.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[5], mapSiteNames[5], 0, 50.0f, 20.0f, {41, 255, 255, 255}, {4, 33, 2, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[6], mapSiteNames[6], 0, -30.0f, -10.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[7], mapSiteNames[7], 0, 40.0f, 20.0f, {255, 255, 255, 255}, {5, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[8], mapSiteNames[8], 0, 10.0f, 30.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[9], mapSiteNames[9], 0, 20.0f, 120.0f, {51, 31, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[10], mapSiteNames[10], 0, -20.0f, 20.0f, {21, 34, 255, 255}, {13, 17, 16, 3, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[11], mapSiteNames[11], 0, 70.0f, 0.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[12], mapSiteNames[12], 0, -70.0f, 110.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[13], mapSiteNames[13], 0, -20.0f, 60.0f, {32, 255, 255, 255}, {26, 17, 2, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[14], mapSiteNames[14], 0, -70.0f, -110.0f, {23, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[15], mapSiteNames[15], 0, 20.0f, -20.0f, {25, 30, 255, 255}, {33, 18, 16, 3, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[16], mapSiteNames[16], 0, 20.0f, 20.0f, {22, 8, 255, 255}, {7, 2, 15, 10, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[17], mapSiteNames[17], 0, -50.0f, 20.0f, {255, 255, 255, 255}, {10, 12, 13, 58, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[18], mapSiteNames[18], 0, 20.0f, -60.0f, {48, 255, 255, 255}, {29, 15, 33, 57, 255, 255, 255, 255}, {}},
    {0, mapSiteNames[19], mapSiteNames[19], 0, 10.0f, 10.0f, {255, 255, 255, 255}, {16, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[20], mapSiteNames[20], 0, -10.0f, -30.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[21], mapSiteNames[21], 0, -30.0f, 10.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[22], mapSiteNames[22], 0, 30.0f, 10.0f, {11, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[23], mapSiteNames[23], 0, -50.0f, 180.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[24], mapSiteNames[24], 0, 30.0f, -150.0f, {255, 255, 255, 255}, {37, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[25], mapSiteNames[25], 0, 10.0f, -30.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[26], mapSiteNames[26], 0, -20.0f, 120.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[27], mapSiteNames[27], 0, 10.0f, 50.0f, {56, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {296, mapSiteNames[28], mapSiteNames[28], 0, 10.0f, -10.0f, {255, 255, 255, 255}, {15, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[29], mapSiteNames[29], 0, -20.0f, -60.0f, {42, 39, 255, 255}, {1, 58, 18, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[30], mapSiteNames[30], 0, 30.0f, -10.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[31], mapSiteNames[31], 0, 45.0f, 100.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[32], mapSiteNames[32], 0, -10.0f, 50.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[33], mapSiteNames[33], 0, 50.0f, -20.0f, {35, 255, 255, 255}, {18, 5, 4, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[34], mapSiteNames[34], 0, -10.0f, 30.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[35], mapSiteNames[35], 0, 50.0f, -70.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[36], mapSiteNames[36], 0, -20.0f, 180.0f, {52, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[37], mapSiteNames[37], 0, 50.0f, 180.0f, {59, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[38], mapSiteNames[38], 0, 0.0f, -140.0f, {255, 255, 255, 255}, {40, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[39], mapSiteNames[39], 0, -40.0f, -80.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[40], mapSiteNames[40], 0, 10.0f, -140.0f, {255, 255, 255, 255}, {43, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[41], mapSiteNames[41], 0, 50.0f, 70.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[42], mapSiteNames[42], 0, -10.0f, -80.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[43], mapSiteNames[43], 0, 20.0f, -140.0f, {255, 255, 255, 255}, {44, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[44], mapSiteNames[44], 0, 30.0f, -140.0f, {255, 255, 255, 255}, {45, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[45], mapSiteNames[45], 0, 40.0f, -140.0f, {255, 255, 255, 255}, {46, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[46], mapSiteNames[46], 0, 50.0f, -140.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {0, mapSiteNames[47], mapSiteNames[47], 0, 70.0f, 0.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[48], mapSiteNames[48], 0, 10.0f, -80.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[49], mapSiteNames[49], 0, 0.0f, -10.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[50], mapSiteNames[50], 0, 0.0f, -15.0f, {255, 255, 255, 255}, {38, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[51], mapSiteNames[51], 0, 0.0f, 90.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[52], mapSiteNames[52], 0, 0.0f, -150.0f, {24, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {10, mapSiteNames[53], mapSiteNames[53], 0, -40.0f, -20.0f, {255, 255, 255, 255}, {58, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[54], mapSiteNames[54], 0, 0.0f, 150.0f, {36, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[55], mapSiteNames[55], 0, -10.0f, 10.0f, {255, 255, 255, 255}, {10, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[56], mapSiteNames[56], 0, 0.0f, 40.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[57], mapSiteNames[57], 0, 20.0f, -120.0f, {255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[58], mapSiteNames[58], 0, -50.0f, -20.0f, {255, 255, 255, 255}, {14, 17, 29, 255, 255, 255, 255, 255}, {}},
    {356, mapSiteNames[59], mapSiteNames[59], 0, 30.0f, 150.0f, {54, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, {}},
};

// While this is 0, routes are drawn whole. Any other value lets route_fraction grow the routes to
// levels in state 0; bit 0 adds those to levels in a state above 5, when they start at the current
// site.
uint8_t newRouteFlags;
// The state that the update, the three list builders and the pointer share. kMapPointer holds
// addresses of its fields, so it is reset by assignment in place.
WorldMap worldMap;

namespace {

constexpr uint8_t kEndOfList = 255;
// The same value as kEndOfList, but for single site fields such as wantedSite and flightTarget.
// pointedSite is signed and uses -1 instead.
constexpr uint8_t kNoSite = 255;
constexpr int32_t kTagFrame = 1234;
constexpr int32_t kFrontSlot = 1;

// Radius of the sphere the sites lie on. site_angle divides by its square, so both its points must
// have been made with this radius.
constexpr float kSiteRadius = 250.0f;
// Where the entry zoom stops, and also the fixed radius of cameraPoint whatever cameraDistance is.
constexpr float kBrowseDistance = 925.0f;
constexpr float kEntryDistance = 6250.0f;
constexpr float kChosenDistance = 300.0f;
// Per update. The entry zoom from 6250 passes 925 on its 27th update (6250 - 27 * 200 = 850) and
// is then set to 925.
constexpr float kZoomStep = 200.0f;
// Per update. A chosen level's zoom runs from 925 to 275 in 13 updates, which is the first value
// at or below kChosenDistance.
constexpr float kLeaveStep = 50.0f;
constexpr float kPi = 3.14159265358979f;

constexpr uint16_t kPressAOrStart = 0x9000;
constexpr uint16_t kPressB = 0x4000;
// Both limits are compared with the squared stick length. A stick at (38, 0) gives 1444 and
// rearms; (39, 0) gives 1521 and may jump.
constexpr int32_t kStickRearm = 1499;
constexpr int32_t kStickJump = 1500;
constexpr float kPickLimit = 45.0f;
constexpr uint64_t kQuitMode = 0x4000000000000000ull;

constexpr int16_t kSoundChoose = 30;
constexpr int16_t kSoundQuit = 222;
constexpr int16_t kSoundJump = 29;
constexpr int16_t kSoundBody = 63;
constexpr int16_t kSoundRouteGrowth = 124;
constexpr uint8_t kTuneOtherBody = 19;
constexpr uint8_t kTuneMainGlobe = 12;
// Retraces a new route takes to reach full length, counted from the end of the zoom.
constexpr float kGrowthRetraces = 90.0f;

// Lock links: the level stays shut until its link is completed.
struct LockLink {
    // Both are level numbers. The link counts as completed when its state is 1 to 5.
    uint8_t level, link;
};
constexpr LockLink kLockLinks[] = {{5, 7}, {10, 55}, {15, 28}, {16, 19}, {58, 53}};

// The map's perspective and the globe's offset in its frame.
constexpr float kFieldOfView = 45.0f;
constexpr float kAspect = 4.0f / 3.0f;
constexpr float kNear = 100.0f;
constexpr float kFar = 20000.0f;
constexpr float kGlobeOffsetY = -50.0f;

// The site's name: centred on x 160, glyphs 24 wide, white shading to blue.
constexpr int32_t kLabelCentre = 160;
constexpr int32_t kLabelWidth = 24;
constexpr uint8_t kLabelTop[4] = {255, 255, 255, 255};
constexpr uint8_t kLabelBottom[4] = {0, 0, 255, 255};

// Vehicle icons: one sprite slot of two pieces a digger kind; the kinds
// without an icon; the rows they are drawn in.
constexpr uint32_t kNoIconKinds = 1u << 0 | 1u << 6 | 1u << 7 | 1u << 11 | 1u << 12 | 1u << 17 | 1u << 18;
constexpr int32_t kIconKindsShown = 18;
constexpr float kIconScale = 0.8125f;
// Columns run 174, 130, 86, 42. The fourth lower icon takes x to -2, past the limit, so a site
// shows at most seven icons: four below and three above.
constexpr int32_t kIconFirstX = 174, kIconStepX = 44, kIconLastX = 40;
constexpr int32_t kIconLowerY = 192, kIconUpperY = 22;

// Routes: the pair table, the slots, the colours by pass.
constexpr int32_t kRouteSlotBytes = 256;
struct RouteColours {
    // Red, green and blue from 0 to 255 at the two ends and halfway along; route_colour blends
    // between them.
    float end[3], middle[3];
    // Divides the route's alpha, so 2 draws it at half strength.
    float alphaDivisor;
    // Lifts the route off the sphere in an arc and gives it the glow. A shadow stays on the
    // surface without one.
    bool raised;
};
constexpr RouteColours kShadowRoute = {{0, 0, 0}, {0, 0, 0}, 2.0f, false};
constexpr RouteColours kFoundRoute = {{0, 255, 0}, {255, 255, 0}, 1.0f, true};
constexpr RouteColours kPlainRoute = {{255, 0, 0}, {255, 128, 128}, 1.0f, true};

// The marker: a 32 x 32 RGBA 32-bit picture of three frames, a frame every
// three retraces; the light: one directional light of length 120 and an
// ambient light.
constexpr int32_t kMarkerTexels = 32;
constexpr int32_t kMarkerFrameRetraces = 3;
// Kept below 127 so that each component of the direction fits a signed byte.
constexpr float kLightLength = 120.0f;
constexpr uint8_t kLightColour = 255, kAmbientColour = 96;

constexpr uint32_t G_PIPESYNC = 0xE7000000, G_FULLSYNC = 0xE9000000, G_ENDDL = 0xB8000000;
constexpr uint32_t G_CALL = 0x06000000;
constexpr uint32_t G_PERSPNORM = 0xB4000000;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040, G_MTX_MUL_PROJECTION = 0x01010040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040, G_MTX_MUL_MODELVIEW = 0x01000040;
// The low bits hold the image width less one: 0x13F is 319.
constexpr uint32_t G_COLORIMAGE_320 = 0xFF10013F, G_DEPTHIMAGE = 0xFE000000;
constexpr uint32_t G_CYCLE = 0xBA001402, G_CYCLE_FILL = 0x300000, G_CYCLE_ONE = 0;
// A fill word covers two 16-bit pixels, so the colour stands in it twice.
constexpr uint32_t G_FILLCOLOR = 0xF7000000, G_BLACK = 0x00010001;
constexpr uint32_t G_FILTER = 0xBA000C02, G_BILERP = 0x2000;
constexpr uint32_t G_TEXTURE_PERSP = 0xBA001301, G_PERSP_ON = 0x80000;
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000, G_SETGEOMETRY = 0xB7000000;
constexpr uint32_t G_SHADE_SMOOTH = 0x204;
constexpr uint32_t G_RENDERMODE = 0xB900031D, G_RM_XLU = 0x00504240;
constexpr uint32_t G_SETPRIM = 0xFA000000;
// Colour and alpha: the shade; the texture times the primitive alpha; the texture.
constexpr GfxCommand kCombineShade = map_combine(15, 15, 31, 4, 7, 7, 7, 4, 15, 15, 31, 4, 7, 7, 7, 4);
constexpr GfxCommand kCombineTexturePrim = map_combine(15, 15, 31, 1, 1, 7, 3, 7, 15, 15, 31, 1, 1, 7, 3, 7);
constexpr GfxCommand kCombineTexture = map_combine(15, 15, 31, 1, 7, 7, 7, 1, 15, 15, 31, 1, 7, 7, 7, 1);

// The lists after the main one: the route list, then the marker list.
int32_t routeCommands[2], markerCommands[2];
// Where each frame's marker list begins. draw_map_routes sets it to the end of its own list, so
// the two share one block of frame memory.
GfxCommand *markerLists[2];
// Handle of the growth sound, filled in through its address by play_sound and cleared by
// stop_route_sound.
SoundState *routeSound;
// One mask a site: bit x of entry y is set once the pair has been handled in this pass. A mask has
// 64 bits, so LEVEL_COUNT must not exceed 64.
uint64_t routePairs[LEVEL_COUNT];
// Set by a route drawn short of its full length this frame. draw_map_routes reads it to stop the
// sound, then clears it.
int routeGrowing;
// Vertex slots used this frame. The shadow pass and the coloured passes count together against
// MAP_ROUTE_SLOTS.
int32_t routesDrawn;
// The sites as the pointer reads them: 64 bytes a site, the found routes at
// 12-15, the routes at 16-23, the position at 24-35.
uint8_t siteView[LEVEL_COUNT][64];
constexpr int kViewFound = 12, kViewRoutes = 16, kViewPosition = 24;

// Brings an angle into -180 up to but not including 180: 200 gives -160, and 180 itself gives
// -180. Applied to a difference of two angles it gives the shorter way round.
float wrap_degrees(float a)
{
    while (a >= 180.0f)
        a -= 360.0f;
    while (a < -180.0f)
        a += 360.0f;
    return a;
}

float radians(float degrees)
{
    return degrees * (kPi / 180.0f);
}

// The mask keeps the index within 0 to 3.
const uint8_t *player_record()
{
    return players[playerNumber & 3];
}

uint8_t level_state(int32_t level)
{
    return player_record()[PLAYER_LEVEL_STATE + level];
}

// States 1 to 5 count as completed. State 0 and states above 5 do not, though the latter are no
// longer untouched.
bool completed(int32_t level)
{
    uint8_t state = level_state(level);
    return state >= 1 && state <= 5;
}

// Bit k of a level's byte says whether entry k of its foundRoutes has been found.
bool level_bit(int32_t level, int32_t bit)
{
    return (player_record()[PLAYER_LEVEL_BITS + level] >> bit) & 1;
}

float distance(const float a[3], const float b[3])
{
    float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

// The angle (radians) between two points on the site sphere.
float site_angle(const float a[3], const float b[3])
{
    // The dot product over the squared radius is the cosine. Rounding can push it just past 1 for
    // equal points, where acosf would return NaN, hence the clamp.
    float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (kSiteRadius * kSiteRadius);
    return acosf(std::clamp(c, -1.0f, 1.0f));
}

// Spherical interpolation; where the angle vanishes the end point.
void slerp(const float a[3], const float b[3], float theta, float t, float out[3])
{
    // The weights divide by this sine. It vanishes for equal points and also for opposite ones,
    // where no single arc exists.
    float s = sinf(theta);
    if (s < 1e-6f) {
        std::copy(b, b + 3, out);
        return;
    }
    // At t 0 the weights are 1 and 0, at t 1 they are 0 and 1. In between, the result keeps the
    // radius: for a right angle at t 0.5 both are 0.707.
    float wa = sinf((1.0f - t) * theta) / s, wb = sinf(t * theta) / s;
    for (int i = 0; i < 3; i++)
        out[i] = wa * a[i] + wb * b[i];
}

// One step for each 32 units of chord, from 3 to 15. A chord of 250 gives 7. The upper limit is
// what keeps the points array and the vertex slot from overflowing; the count also sets the arc's
// height and the marker's speed.
int32_t route_steps(float chord)
{
    return std::clamp(static_cast<int32_t>(chord / 32.0f), 3, 15);
}

// Clears the handle and the flag together, so that the next growing route can start the sound
// again.
void stop_route_sound()
{
    if (routeSound)
        stop_sound(routeSound);
    routeSound = nullptr;
    worldMap.routeSoundOn = 0;
}

// The site change of a stick jump (and of world_map_init from body 6).
void change_site(int32_t site)
{
    // Callers set previousSite and currentSite themselves; the old body is known here from
    // globeKind, which is replaced only after the comparisons.
    WorldMap &wm = worldMap;
    int32_t kind = bonus_level_kind(site);
    int32_t old = wm.globeKind;
    // Another body starts the entry zoom again from the far distance. A jump within one body
    // leaves the zoom alone.
    if (kind != old) {
        wm.mapState = 0;
        wm.cameraDistance = kEntryDistance;
        if (old == MAIN_GLOBE)
            play_tune(kTuneOtherBody);
        else if (old != SCENE_ROOT && kind == MAIN_GLOBE)
            play_tune(kTuneMainGlobe);
    }
    // SCENE_ROOT stands for no earlier body, as on entering the map, and stays silent. The jump
    // sound is for two sites on the main globe; moves to, from or within other bodies use the body
    // sound.
    if (old != SCENE_ROOT)
        play_sound(effectsBank, old == MAIN_GLOBE && kind == MAIN_GLOBE ? kSoundJump : kSoundBody, nullptr);
    // Only requests the flight. fly_map_marker reads the end points when the next marker list is
    // built.
    wm.flightState = 1;
    // Growth 1 makes new routes appear whole once the map is being browsed. world_map_start sets
    // it back to 0 after this call so that they grow on entry.
    wm.routeGrowth = 1.0f;
    wm.globeKind = kind;
    stop_route_sound();
}

// The drawn fraction of a route (growth of new routes after the zoom).
float route_fraction(int32_t x, int32_t y)
{
    // x is the far end and y the end the route grows from, as draw_map_route has ordered them.
    const WorldMap &wm = worldMap;
    uint8_t state = level_state(x);
    bool grows = state == 0 || (state > 5 && (newRouteFlags & 1) && y == wm.currentSite);
    if (bonus_level_kind(x) != MAIN_GLOBE || bonus_level_kind(y) != MAIN_GLOBE || newRouteFlags == 0 || !grows)
        return 1.0f;
    // During the entry zoom a growing route has no length yet.
    if (wm.mapState == 0)
        return 0.0f;
    // 45 retraces after the zoom ended gives 0.5. The larger of this and routeGrowth counts, so a
    // routeGrowth of 1 skips the growth.
    float since = static_cast<float>(sched_retrace_count() - wm.browseStart) / kGrowthRetraces;
    return std::min(1.0f, std::max(wm.routeGrowth, since));
}

// The fraction t runs from y (0) to x (1), the direction in which a route grows.
void route_vertex(const float y[3], const float x[3], float theta, float t, int32_t steps, bool raised, float out[3])
{
    slerp(y, x, theta, t, out);
    if (!raised)
        return;
    // The arc is highest halfway and zero at both ends, and longer routes rise higher. With 8
    // steps the middle factor is 1.125, taking radius 250 to 281.25. fly_map_marker uses the same
    // formula, so the marker rides on the raised route.
    float lift = 1.0f + sinf(t * kPi) * static_cast<float>(steps) / 64.0f;
    for (int i = 0; i < 3; i++)
        out[i] *= lift;
}

// From 0 to 180 degrees, measured the short way: a route at 350 and a stick at 10 differ by 20.
float pick_difference(float angle)
{
    return fabsf(wrap_degrees(angle - worldMap.stickAngle));
}

// Each frame has its own copy. world_map_start writes it, and both the lists and the screen
// projection of routes use it.
Mtx *globe_offset(uint8_t parity)
{
    return reinterpret_cast<Mtx *>(gfx_frame_at(&gfxFrames[parity & 1], GFX_FRAME_MAP_TRANSLATION));
}

// Clamped before the conversion, since converting a float outside the byte's range is undefined.
uint8_t colour_byte(float value)
{
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// A route's vertex colour by the fraction along it and its visibility.
void route_colour(const RouteColours &c, float t, float v, uint8_t out[4])
{
    const WorldMap &wm = worldMap;
    // The two weights add up to 0.5, so doubling the sum blends fully. At t 0.25 both are 0.25 and
    // a found route's red is 2 * 0.25 * 255 = 127.5, halfway between 0 and 255.
    const float d = fabsf(t - 0.5f), e = 0.5f - d;
    // Bright where the visibility v is near glowCentre. With the values from world_map_start the
    // numerator is about 2.11, so v 0.01 away adds about 211 and v 0.5 adds about 5. The floor of
    // 0.001 avoids a division by zero.
    const float glow = c.raised ? wm.glowScale * wm.glowWidth * wm.glowWidth / std::max(0.001f, fabsf(v - wm.glowCentre))
                                : 0.0f;
    out[0] = colour_byte(std::min(255.0f, 2.0f * (d * c.end[0] + e * c.middle[0]) + glow));
    // Green fades with v, while blue takes 1 - v and red ignores it, so a route shifts in hue as
    // it turns away. A raised route's v can exceed 1, which makes the blue term negative;
    // colour_byte clamps it.
    out[1] = colour_byte(std::min(255.0f, 2.0f * (d * c.end[1] + e * c.middle[1]) * v + glow));
    out[2] = colour_byte(std::min(255.0f, (1.0f - v) * 2.0f * (d * c.end[2] + e * c.middle[2]) + glow));
    // At visibility 0 a vertex is transparent, so routes fade out towards the horizon. routeAlpha
    // fades all of them together.
    out[3] = colour_byte(static_cast<float>(wm.routeAlpha) * v / c.alphaDivisor);
}

// One route from a to b: orientation, the pair once a pass, the lock,
// growth, its vertices and segments, and (picking passes) the candidate.
GfxCommand *draw_map_route(GfxCommand *p, uint8_t parity, int32_t a, int32_t b, const RouteColours &colours,
                           bool picking, float *best)
{
    WorldMap &wm = worldMap;
    int32_t x = a, y = b;
    // Makes y the near end and x the far one. Normally y is a, the completed level; when b is the
    // current site the order stays a, b as x, y, so the route starts at the current site and x can
    // be picked.
    if (b != wm.currentSite && level_state(a) != 0) {
        x = b;
        y = a;
    }
    uint64_t bit_x = uint64_t(1) << x, bit_y = uint64_t(1) << y;
    // A route listed at both of its sites is met twice; the second meeting ends here. The same
    // test keeps a pair already drawn as a found route from being drawn again as a plain one.
    if (routePairs[y] & bit_x)
        return p;
    routePairs[y] |= bit_x;
    routePairs[x] |= bit_y;
    // A locked far end hides the route and also keeps it from being picked.
    if (x != 0 && is_site_locked(x))
        return p;
    float fraction = route_fraction(x, y);
    // One sound serves all growing routes. The flag stays set until stop_route_sound.
    if (fraction < 1.0f && !wm.routeSoundOn) {
        play_sound(effectsBank, kSoundRouteGrowth, &routeSound);
        wm.routeSoundOn = 1;
    }
    routeGrowing |= fraction < 1.0f;

    const float *py = mapSites[y].position, *px = mapSites[x].position;
    const int32_t steps = route_steps(distance(py, px));
    const float theta = site_angle(py, px);
    // The largest step count is 15, so index 15 is the last one used.
    float points[16][3];
    float visible[16];
    for (int32_t i = 0; i <= steps; i++) {
        // Points past the grown part gather at its tip. With 4 steps and a fraction of 0.5, t runs
        // 0, 0.25, 0.5, 0.5, 0.5, so the command count does not depend on growth.
        const float t = std::min(static_cast<float>(i) / static_cast<float>(steps), fraction);
        route_vertex(py, px, theta, t, steps, colours.raised, points[i]);
        const float *c = wm.cameraPoint;
        // The dot product with the camera point, 0 for anything on the side turned away. Straight
        // below the camera a surface point gives 250 * 925 / 250000 = 0.925, and the highest arc
        // about 1.14.
        visible[i] = std::max(0.0f, (points[i][0] * c[0] + points[i][1] * c[1] + points[i][2] * c[2]) / 250000.0f);
    }
    // Picking comes before the early returns below, so a route that is not drawn for want of a
    // buffer or a slot can still be chosen.
    if (picking && y == wm.currentSite) {
        float angle;
        // On the main globe the route's direction is that of its first segment on the screen,
        // since the globe turns under the camera.
        if (wm.globeKind == MAIN_GLOBE) {
            GfxFrame *frame = &gfxFrames[parity & 1];
            Mtx *m = sceneMatrices[parity & 1].m[0];
            int16_t sx0, sy0, sx1, sy1;
            project_to_screen(frame, points[0][0], points[0][1], points[0][2], &sx0, &sy0, &m[1], &m[0],
                              globe_offset(parity), 1.0f);
            project_to_screen(frame, points[1][0], points[1][1], points[1][2], &sx1, &sy1, &m[1], &m[0],
                              globe_offset(parity), 1.0f);
            angle = vector_angle(0, 0, static_cast<int16_t>(sx1 - sx0), static_cast<int16_t>(sy1 - sy0));
        } else {
            // On other bodies the site numbers decide: a lower number lies at 180 degrees, a
            // higher one at 0.
            angle = x < y ? 180.0f : 0.0f;
        }
        // Compared with the stick's last angle. The closest route under 45 degrees wins, and the
        // earlier one on a tie.
        float difference = pick_difference(angle);
        if (difference < kPickLimit && difference < *best) {
            *best = difference;
            // Read by world_map_update in the next step, so a jump goes by the picture drawn
            // before it.
            wm.pointedSite = x;
        }
    }
    // Routes between sites of other bodies take part in picking but have no picture.
    if (bonus_level_kind(x) != MAIN_GLOBE && bonus_level_kind(y) != MAIN_GLOBE)
        return p;
    uint8_t *buffer = globeLists.routeVertices[parity & 1];
    if (!buffer)
        return p;
    // The slot count is fixed, so further routes are dropped. The flag limits the message to one
    // until world_map_start clears the state.
    if (routesDrawn >= MAP_ROUTE_SLOTS) {
        if (!wm.routesCapped && port_log_level >= 1)
            port_log("frontend: world map: more than %d routes; the rest are not drawn\n", MAP_ROUTE_SLOTS);
        wm.routesCapped = 1;
        return p;
    }
    // Each frame parity has its own buffer, so writing this frame's vertices leaves those of the
    // list sent last untouched.
    Vtx *v = reinterpret_cast<Vtx *>(buffer + routesDrawn++ * kRouteSlotBytes);
    for (int32_t i = 0; i <= steps; i++) {
        const float t = std::min(static_cast<float>(i) / static_cast<float>(steps), fraction);
        v[i] = Vtx{};
        v[i].x = static_cast<int16_t>(lroundf(points[i][0]));
        v[i].y = static_cast<int16_t>(lroundf(points[i][1]));
        v[i].z = static_cast<int16_t>(lroundf(points[i][2]));
        route_colour(colours, t, visible[i], v[i].colour);
    }
    *p++ = GfxCommand{0x04000000u | static_cast<uint32_t>(steps) << 20 | static_cast<uint32_t>((steps + 1) * 16),
                      gfx_host_address(v)};
    // One line command a segment. The command takes each vertex index times 10, with the width in
    // its lowest byte.
    for (int32_t i = 0; i < steps; i++) {
        // A segment is dropped when either end is on the far side, so a line does not cut across
        // the globe's edge.
        if (visible[i] <= 0.0f || visible[i + 1] <= 0.0f)
            continue;
        // Truncated to a whole number. At the browsing distance with visibility 0.9 it is 2 -
        // 0.925 / 1.45 = 1.36, so 1; at 6250 the minimum takes over and it is 0.
        const float width = 2.0f - std::min(2.0f, (wm.cameraDistance / 1000.0f) / (1.0f + visible[i] / 2.0f));
        *p++ = GfxCommand{0xB5000000, static_cast<uint32_t>(i * 10) << 16 | static_cast<uint32_t>((i + 1) * 10) << 8 |
                                          static_cast<uint32_t>(width)};
    }
    return p;
}

// Every completed level's routes in one pass.
GfxCommand *draw_route_pass(GfxCommand *p, uint8_t parity, const RouteColours &colours, bool picking, float *best)
{
    // Only completed levels offer routes, so one between two levels that are not completed stays
    // hidden.
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!completed(i))
            continue;
        for (uint8_t n : mapSites[i].routes) {
            if (n == kEndOfList)
                break;
            p = draw_map_route(p, parity, i, n, colours, picking, best);
        }
    }
    return p;
}

// The route and marker lists' common head: segments, set-up lists, the
// images, the projection with the camera and the main globe's frame.
GfxCommand *globe_frame_head(GfxCommand *p, uint8_t parity)
{
    GfxFrame *frame = &gfxFrames[parity & 1];
    // m[1] is loaded first, then multiplied by m[0] and the globe's offset. draw_map_route hands
    // the same three matrices to project_to_screen, so picking agrees with the picture.
    Mtx *m = sceneMatrices[parity & 1].m[0];
    p = segment_word(p, 0, 0);
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    // Segment 2 must point to this frame before the seg2_address operands below are used, as they
    // are offsets into it.
    p = segment_word(p, 2, gfx_host_address(frame));
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup60)};
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup10)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(frameBuffers[parity & 1])};
    *p++ = GfxCommand{G_DEPTHIMAGE, gfx_host_address(depthBuffer)};
    *p++ = GfxCommand{G_PERSPNORM, worldMap.perspNorm};
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = GfxCommand{G_MTX_MUL_PROJECTION, seg2_address(GFX_FRAME_CAMERA)};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(&m[1])};
    *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(&m[0])};
    *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, seg2_address(GFX_FRAME_MAP_TRANSLATION)};
    *p++ = GfxCommand{G_CLEARGEOMETRY, 0xFFFFFFFF};
    *p++ = GfxCommand{G_SETGEOMETRY, G_SHADE_SMOOTH};
    *p++ = GfxCommand{G_CYCLE, G_CYCLE_ONE};
    *p++ = GfxCommand{G_RENDERMODE, G_RM_XLU};
    return p;
}

// A 32 x 32 RGBA 32-bit picture into texture memory as render tile 0.
GfxCommand *load_marker_frame(GfxCommand *p, const uint8_t *picture)
{
    *p++ = GfxCommand{0xFD180000, gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5180000, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x073FF080};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5181000, 0x00080200};
    *p++ = GfxCommand{0xF2000000, 0x0007C07C};
    return p;
}

// The marker list: the flight, the marker, the scene's light, the fade.
GfxCommand *build_marker_list(GfxCommand *p, uint8_t parity)
{
    WorldMap &wm = worldMap;
    GfxFrame *frame = &gfxFrames[parity & 1];
    p = globe_frame_head(p, parity);
    // The flight advances here, once for each list built, and must do so before the marker's quad
    // and the light read markerPoint.
    fly_map_marker();
    *p++ = GfxCommand{G_FILTER, G_BILERP};
    *p++ = GfxCommand{G_TEXTURE_PERSP, G_PERSP_ON};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{G_SETPRIM, 0xFFFFFF00u | wm.routeAlpha};
    *p++ = kCombineTexturePrim;
    // Retraces 0 to 2 show picture 0, 3 to 5 picture 1, 6 to 8 picture 2, and 9 starts again.
    const uint32_t which = replay_read_counter(0, "func_801FC5B8") / kMarkerFrameRetraces % 3;
    // Without a picture the marker is left out, but the light and the fade below are still
    // written.
    if (globeLists.markerFrames[which]) {
        Vtx *quad = reinterpret_cast<Vtx *>(gfx_frame_at(frame, GFX_FRAME_MAP_MARKER));
        billboard_quad(quad, wm.markerPoint, wm.cameraPoint, kMarkerTexels, kMarkerTexels, 1.0f, false);
        p = load_marker_frame(p, globeLists.markerFrames[which]);
        *p++ = GfxCommand{0x04300040, seg2_address(GFX_FRAME_MAP_MARKER)};
        *p++ = GfxCommand{0xBF000000, 0x00000A14};
        *p++ = GfxCommand{0xBF000000, 0x0000141E};
    }
    *p++ = GfxCommand{0xBB000000, 0};
    // The light: direction bytes from the marker's point, then the ambient.
    uint8_t *light = gfx_frame_at(frame, GFX_FRAME_MAP_LIGHT);
    // Clears the padding as well. The directional light takes the first 16 bytes, and the ambient
    // light starts at byte 16.
    game::bzero(light, 32);
    float d[3] = {wm.markerPoint[0], wm.markerPoint[1], wm.markerPoint[2]};
    const float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; k++) {
        // Each light holds its colour twice, at offsets 0 and 4.
        light[k] = light[4 + k] = kLightColour;
        // Goes through a signed byte so that negative components keep their bit pattern: a marker
        // straight below the centre gives -120, stored as 136. A zero length would divide by zero
        // and gives 0 instead.
        light[8 + k] = static_cast<uint8_t>(static_cast<int8_t>(length > 0.0f ? d[k] / length * kLightLength : 0.0f));
        light[16 + k] = light[20 + k] = kAmbientColour;
    }
    // Added last so that it covers everything the three lists have drawn.
    p = draw_fade(frame, p);
    *p++ = GfxCommand{G_FULLSYNC, 0};
    *p++ = GfxCommand{G_ENDDL, 0};
    return p;
}

// The vehicle icons of the current site: alternately a lower and an upper
// row, right to left.
GfxCommand *draw_vehicle_icons(GfxCommand *p)
{
    const WorldMap &wm = worldMap;
    const LevelInfo &info = levelInfo[wm.currentSite];
    uint32_t player_mask;
    // Copied as bytes, so the mask's place in the record needs no alignment.
    game::memcpy(&player_mask, player_record() + PLAYER_VEHICLE_MASK, sizeof player_mask);
    // 0 with the label fully shown and 42 with it gone: the lower row then slides from 192 to 234
    // and the upper from 22 to -20.
    const int32_t fade = (255 - wm.labelAlpha) / 6;
    const uint8_t alpha = static_cast<uint8_t>(std::clamp<int32_t>(wm.labelAlpha, 0, 255));
    int32_t x = kIconFirstX, lower_x = kIconFirstX;
    bool lower = true;
    p = begin_sprite_dl(p);
    for (int32_t kind = 0; kind < kIconKindsShown; kind++) {
        const uint32_t bit = 1u << kind;
        // A kind needs the level's bit, and the player's bit too unless the level's kind is 1.
        if (!(info.vehicleMask & bit) || (info.kind != 1 && !(player_mask & bit)) || (kNoIconKinds & bit))
            continue;
        // Each column is filled below first, then above at the same x, which lower_x remembers
        // after x has moved on.
        if (lower) {
            p = draw_sprite(p, static_cast<uint8_t>(wm.iconSlot + kind), x, kIconLowerY + fade, alpha, 0, kIconScale);
            lower_x = x;
            x -= kIconStepX;
        } else {
            p = draw_sprite(p, static_cast<uint8_t>(wm.iconSlot + kind), lower_x, kIconUpperY - fade, alpha, 0,
                            kIconScale);
        }
        lower = !lower;
        if (x <= kIconLastX)
            break;
    }
    return end_sprite_dl(p);
}

// Copies the positions as they are now, so it must run after globe_point has worked them out.
void write_site_view()
{
    for (int32_t level = 0; level < LEVEL_COUNT; level++) {
        uint8_t *row = siteView[level];
        game::bzero(row, sizeof siteView[level]);
        game::memcpy(row + kViewFound, mapSites[level].foundRoutes, 4);
        game::memcpy(row + kViewRoutes, mapSites[level].routes, 8);
        game::memcpy(row + kViewPosition, mapSites[level].position, 3 * sizeof(float));
    }
}

int32_t map_scroll_offset()
{
    return static_cast<int32_t>(tazzo_scroll());
}

void map_picture_offset(int picture, int *x, int *y)
{
    (void)picture;
    *x = 0;
    *y = 0;
}

// The map as the pointer reads and drives it.
const UiGame kMapPointer = {
    map_scroll_offset,
    map_picture_offset,
    fade_pending_mode,
    UiMap{&worldMap.pointerState, &worldMap.currentSite, &worldMap.wantedSite, &worldMap.inputReady,
          &worldMap.flightTarget, worldMap.cameraPoint, &worldMap.cameraLongitude, &siteView[0][0],
          reinterpret_cast<const uint8_t *>(sceneMatrices), &worldMap.perspNorm},
};

} // namespace

// A site is shut either by an uncompleted link or by the player's game state being below the
// level's stage. Site 0 is never shut.
bool is_site_locked(int32_t level)
{
    if (level == 0)
        return false;
    for (const LockLink &l : kLockLinks) {
        // Level 58, for example, stays shut until level 53 is completed, whatever the stage.
        if (l.level == level && !completed(l.link))
            return true;
    }
    const LevelInfo &info = levelInfo[level];
    // The stage test applies to levels 43 to 46 and to kinds with a bit of 0x81 set. Other levels
    // can be shut only by a link.
    bool main_kind = (level >= 43 && level <= 46) || (info.kind & 0x81);
    return player_record()[PLAYER_GAME_STATE] < info.stage && main_kind;
}

// Gives the state to levels still at 0 that a completed level leads to; levels with a state keep
// theirs.
void open_neighbour_levels(int32_t state)
{
    uint8_t *record = players[playerNumber & 3];
    // The record changes while it is being scanned. A state above 5 does not count as completed,
    // so opening goes one route deep; 1 to 5 would let a newly opened level open its own
    // neighbours if its number comes later.
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!completed(i))
            continue;
        for (uint8_t n : mapSites[i].routes) {
            if (n == kEndOfList)
                break;
            if (record[PLAYER_LEVEL_STATE + n] == 0 && (n == 0 || !is_site_locked(n)))
                record[PLAYER_LEVEL_STATE + n] = static_cast<uint8_t>(state);
        }
        for (int k = 0; k < 4; k++) {
            uint8_t n = mapSites[i].foundRoutes[k];
            if (n == kEndOfList)
                break;
            // A found route needs its bit but, unlike a plain route, does not ask is_site_locked.
            if (level_bit(i, k) && record[PLAYER_LEVEL_STATE + n] == 0)
                record[PLAYER_LEVEL_STATE + n] = static_cast<uint8_t>(state);
        }
    }
}

// Turns latitude and longitude into a point with y up, and writes the normalised angles back to
// the caller. It folds once over a pole, so the latitude should lie within -270 to 270.
void globe_point(float *latitude, float *longitude, float radius, float out[3])
{
    float lat = *latitude, lon = *longitude;
    // Past a pole the point comes down the other side: latitude 100 and longitude 20 become 80 and
    // -160.
    if (lat >= 90.0f) {
        lat = 180.0f - lat;
        lon += 180.0f;
    } else if (lat < -90.0f) {
        lat = -180.0f - lat;
        lon += 180.0f;
    }
    lon = wrap_degrees(lon);
    *latitude = lat;
    *longitude = lon;
    float cl = cosf(radians(lat));
    out[0] = radius * cl * cosf(radians(lon));
    out[1] = radius * sinf(radians(lat));
    // z is negated, so longitude 90 on the equator lies at -radius.
    out[2] = -radius * cl * sinf(radians(lon));
}

namespace {

// Boot-time values of the map's variables.
struct WorldMapInitial {
    // Each field has the type of its live variable; worldMapVariables pairs them by address and
    // size.
    WorldMap map;
    uint8_t newRouteFlags;
    SoundState *routeSound;
    SceneBody bodies[SCENE_BODIES];
};
WorldMapInitial worldMapInitial;

} // namespace

// The row with a null address closes the table.
const FrontEndVariable worldMapVariables[] = {
    {&worldMap, sizeof worldMap, 0, 0, &worldMapInitial.map},
    {&newRouteFlags, sizeof newRouteFlags, 0, 0, &worldMapInitial.newRouteFlags},
    {&routeSound, sizeof routeSound, 0, 0, &worldMapInitial.routeSound},
    {sceneBodies, sizeof sceneBodies, 0, 0, worldMapInitial.bodies},
    {nullptr, 0, 0, 0, nullptr},
};

void world_map_reset()
{
    worldMap = WorldMap{};
    // Here -1 means none, because 0 is a real site.
    worldMap.pointedSite = -1;
    worldMap.wantedSite = kNoSite;
    newRouteFlags = 0;
    routeSound = nullptr;
    // world_map_start works the positions out again from latitude and longitude.
    for (MapSite &s : mapSites)
        std::fill(s.position, s.position + 3, 0.0f);
    globe_reset();
    // Detaches kMapPointer until world_map_start hands it over again.
    ui_set_game(nullptr);
}

void world_map_start(int32_t level)
{
    WorldMap &wm = worldMap;
    // Kept across the reset, as world_map_init has already loaded the sprites into this slot.
    const uint8_t icon_slot = wm.iconSlot;
    wm = WorldMap{};
    wm.iconSlot = icon_slot;
    wm.wantedSite = kNoSite;
    routeSound = nullptr;
    // A level outside the table falls back to site 0.
    level = level >= 0 && level < LEVEL_COUNT ? level : 0;
    const MapSite &site = mapSites[level];
    // The camera starts a quarter turn off on both axes, and the easing in world_map_update swings
    // it towards the site during the zoom.
    wm.cameraLongitude = wrap_degrees(site.longitude - 90.0f);
    wm.cameraLatitude = wrap_degrees(site.latitude - 90.0f);
    // These matrices do not change while the map runs, so both frames get them once here.
    for (uint8_t parity = 0; parity < 2; parity++) {
        GfxFrame &frame = gfxFrames[parity];
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_PROJECTION)), &wm.perspNorm,
                      kFieldOfView, kAspect, kNear, kFar, 1.0f);
        guTranslate(globe_offset(parity), 0.0f, kGlobeOffsetY, 0.0f);
        guMtxIdent(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_IDENTITY)));
    }
    // Must precede change_site: with SCENE_ROOT as the old body it starts the zoom without a tune
    // or a sound.
    wm.globeKind = SCENE_ROOT;
    change_site(level);
    wm.currentSite = static_cast<uint8_t>(level);
    // Equal sites make the flight requested by change_site end at once, with the marker resting on
    // the site.
    wm.previousSite = wm.labelSite = level;
    wm.flightState = 1;
    wm.flightTarget = kNoSite;
    // A stick already held on entering has to come back to the centre before it can jump.
    wm.stickRearmed = 0;
    wm.pointedSite = -1;
    wm.routeAlpha = 0;
    // Must follow change_site, which sets it to 1; at 0 the new routes grow after the zoom.
    wm.routeGrowth = 0.0f;
    wm.labelAlpha = 0;
    wm.glowCentre = 0.915f;
    wm.glowWidth = 0.009f;
    wm.glowScale = 26100.0f;
    // Needed before write_site_view, which copies the positions. The angles are written back
    // normalised, so a longitude of 180 becomes -180.
    for (MapSite &s : mapSites)
        globe_point(&s.latitude, &s.longitude, kSiteRadius, s.position);
    write_site_view();
    wm.selectPending = 0;
    ui_set_game(&kMapPointer);
}

// The slot must be stored before world_map_start, which carries it over its reset.
void world_map_init(int32_t level)
{
    build_globe_scene();
    worldMap.iconSlot = load_vehicle_icon_sprites();
    world_map_start(level);
}

void world_map_update()
{
    WorldMap &wm = worldMap;
    // Only buttons that went down since the last reading.
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    int32_t fading = areWeFading();
    // A press during a flight is kept in selectPending and tried again each update until the
    // marker has landed, so the level chosen is the one flown to.
    if (wm.selectPending || (!fading && wm.mapState == 1 && (pressed & kPressAOrStart))) {
        if (wm.flightState != 0) {
            wm.selectPending = 1;
        } else {
            stop_looping_sounds();
            play_sound(effectsBank, kSoundChoose, nullptr);
            // State 2 starts the closing zoom below and blocks B and further jumps, which need
            // state 1.
            wm.mapState = 2;
            debug_print("selected level %d\n", wm.currentSite);
            levelno = wm.currentSite;
            send_level_pak_commands();
            wm.selectPending = 0;
        }
    }
    // If A was accepted just above, mapState is already 2 and B has no effect in this update.
    if ((pressed & kPressB) && !fading && wm.mapState == 1) {
        newRouteFlags = 0;
        play_sound(effectsBank, kSoundQuit, nullptr);
        fade_out_quick_to(kQuitMode);
        levelno = wm.currentSite;
    }

    int32_t sx = padStickX, sy = padStickY;
    // The squared length is used for the thresholds and again below for the camera's speed.
    int32_t m = sx * sx + sy * sy;
    if (m <= kStickRearm)
        wm.stickRearmed = 1;
    // A centred stick has no direction, so the last angle stays.
    if (m != 0)
        wm.stickAngle = vector_angle(0, 0, static_cast<int16_t>(sx), static_cast<int16_t>(-sy));
    // The pointer's wanted site goes before the picked one while it is open.
    const bool wanted = wm.wantedSite != kNoSite && ui_map_level_open(wm.wantedSite);
    // pointedSite comes from the last draw_map_routes; it is -1 when no route lay within 45
    // degrees of the stick.
    const int32_t target = wanted ? wm.wantedSite : wm.pointedSite;
    // Even a wanted site needs the stick pushed past the limit. A label alpha of 255 means that
    // the last flight has ended and the name is fully back.
    if (m > kStickJump && wm.stickRearmed && target >= 0 && wm.labelAlpha == 255 && wm.mapState == 1 &&
        currentTazzoWindow < 0) {
        wm.stickRearmed = 0;
        wm.wantedSite = kNoSite;
        // Saved before currentSite is overwritten, since the flight starts from it.
        wm.previousSite = wm.currentSite;
        wm.currentSite = static_cast<uint8_t>(target);
        change_site(wm.currentSite);
    }

    switch (wm.mapState) {
    case 2:
        wm.cameraDistance -= kLeaveStep;
        wm.routeAlpha = static_cast<uint8_t>(std::max(0, wm.routeAlpha - 25));
        wm.labelAlpha = static_cast<int16_t>(std::max(0, wm.labelAlpha - 64));
        // loop_done is set once; while it is not 0 the zoom goes on without choosing the mode
        // again.
        if (wm.cameraDistance <= kChosenDistance && loop_done == 0) {
            loop_done = get_loop_done(levelno);
            if (port_log_level >= 1)
                port_log("frontend: world map: level %d chosen, mode 0x%llX\n", levelno,
                         static_cast<unsigned long long>(loop_done));
        }
        break;
    case 0:
        // Reaches 255 on the 26th update, one before the zoom ends.
        wm.routeAlpha = static_cast<uint8_t>(std::min(255, wm.routeAlpha + 10));
        wm.cameraDistance -= kZoomStep;
        if (wm.cameraDistance <= kBrowseDistance) {
            wm.mapState = 1;
            wm.cameraDistance = kBrowseDistance;
            // The moment from which route_fraction counts the growth.
            wm.browseStart = replay_read_counter(0, "func_801F8980");
        }
        break;
    default:
        wm.routeAlpha = 255;
        // During a flight fly_map_marker owns the label's alpha. At rest it climbs from 0 to 255
        // in eight updates.
        if (wm.flightState == 0)
            wm.labelAlpha = wm.labelAlpha >= 224 ? 255 : static_cast<int16_t>(wm.labelAlpha + 32);
        break;
    }
    // Hides the marker as well as the routes away from the main globe, as both take their alpha
    // from it.
    if (wm.globeKind != MAIN_GLOBE)
        wm.routeAlpha = 0;

    float before[3];
    std::copy(wm.cameraPoint, wm.cameraPoint + 3, before);
    // Uses the angles left by the last update, so the easing below shows one update later.
    globe_point(&wm.cameraLatitude, &wm.cameraLongitude, kBrowseDistance, wm.cameraPoint);
    wm.cameraChange[0] = wm.cameraPoint[0] - before[0];
    wm.cameraChange[1] = wm.cameraPoint[1] - before[1];
    float target_lat = mapSites[wm.currentSite].latitude, target_lon = mapSites[wm.currentSite].longitude;
    // In ten-thousandths of the remaining angle: at least 5 percent an update, and 16 percent with
    // the stick at length 80 (6400 / 4 = 1600).
    float k = std::max(500.0f, static_cast<float>(m) / 4.0f);
    // A drag replaces the target and the speed. Its angles come in thousandths of a degree.
    if (ui_globe_drag(0)) {
        target_lon = static_cast<float>(ui_globe_drag(1)) / 1000.0f;
        target_lat = static_cast<float>(ui_globe_drag(2)) / 1000.0f;
        k = static_cast<float>(ui_globe_drag(3));
    }
    // The wrap turns the camera the short way: from 170 to -170 the difference is -20, so it moves
    // on to 171 instead of back.
    wm.cameraLongitude -= wrap_degrees(wm.cameraLongitude - target_lon) * k / 10000.0f;
    wm.cameraLatitude -= wrap_degrees(wm.cameraLatitude - target_lat) * k / 10000.0f;

    wm.pointerState = wm.mapState == 1 && wm.globeKind == MAIN_GLOBE ? 3 : 0;
    // The conditions of a jump apart from the stick's push and the target, taken after this
    // update's changes.
    wm.inputReady = wm.stickRearmed && wm.labelAlpha == 255 && wm.mapState == 1 && currentTazzoWindow < 0;
}

void build_world_map_list(uint8_t parity)
{
    const WorldMap &wm = worldMap;
    GfxFrame *frame = &gfxFrames[parity & 1];
    GfxCommand *p = frame->list;
    reset_text_list();
    p = segment_word(p, 0, 0);
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    // Needed before the seg2_address operands below.
    p = segment_word(p, 2, gfx_host_address(frame));
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup60)};
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup10)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE, G_CYCLE_FILL};
    *p++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(frameBuffers[parity & 1])};
    *p++ = GfxCommand{G_FILLCOLOR, G_BLACK};
    // Done in fill mode; the sync after it lets the fill finish before the cycle type changes.
    p = fill_rectangle(p, 0, 0, 319, 239);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE, G_CYCLE_ONE};
    *p++ = GfxCommand{G_FILTER, G_BILERP};
    *p++ = GfxCommand{G_TEXTURE_PERSP, G_PERSP_ON};
    *p++ = GfxCommand{G_PERSPNORM, wm.perspNorm};
    if (globeLists.starList) {
        // The stars must be moved for this parity before the list that draws them is called.
        move_map_stars(parity);
        *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
        *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
        *p++ = GfxCommand{G_CLEARGEOMETRY, 0xFFFFFFFF};
        *p++ = GfxCommand{G_SETGEOMETRY, G_SHADE_SMOOTH};
        *p++ = GfxCommand{G_RENDERMODE, G_RM_XLU};
        *p++ = kCombineTexture;
        *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
        *p++ = GfxCommand{G_CALL, gfx_host_address(globeLists.starList)};
    }
    p = draw_scene(p, frame, parity);
    // The name's height follows its alpha: 28 at 255, 14 at 126, and 0 below 9. Its top moves from
    // 18 to 25 between the first two, so it stays centred on the same line.
    const int32_t height = wm.labelAlpha / 9;
    const uint8_t alpha = static_cast<uint8_t>(std::clamp<int32_t>(wm.labelAlpha, 0, 255));
    const uint8_t top[4] = {kLabelTop[0], kLabelTop[1], kLabelTop[2], alpha};
    const uint8_t bottom[4] = {kLabelBottom[0], kLabelBottom[1], kLabelBottom[2], alpha};
    if (height > 0)
        draw_text_gradient(p, mapSites[wm.labelSite].name, 0, 1, kLabelCentre, 0, (28 - height) / 2 + 18,
                           kLabelWidth, height, 1, top, bottom);
    // The name was only queued by draw_text_gradient and enters the list here.
    p = flush_text_3d(p, frame);
    p = draw_vehicle_icons(p);
    *p++ = GfxCommand{G_FULLSYNC, 0};
    *p++ = GfxCommand{G_ENDDL, 0};
    // Counted for world_map_frame, which sends this list on its next call.
    gfxFrameCommands[parity & 1] = static_cast<int32_t>(p - frame->list);
}

void draw_map_routes(uint8_t parity)
{
    WorldMap &wm = worldMap;
    GfxCommand *start = map_route_list(parity);
    GfxCommand *p = globe_frame_head(start, parity);
    *p++ = kCombineShade;
    *p++ = GfxCommand{0xBB000000, 0};
    // The pick starts afresh each frame, and one best value runs through the found and the plain
    // routes.
    float best = kPickLimit;
    wm.pointedSite = -1;
    routesDrawn = 0;
    // Cleared before the shadows and again after them, so that each pair gets a shadow and a
    // coloured line. It is not cleared between found and plain routes, which gives the found
    // colour precedence.
    game::bzero(routePairs, sizeof routePairs);
    p = draw_route_pass(p, parity, kShadowRoute, false, &best);
    game::bzero(routePairs, sizeof routePairs);
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!completed(i))
            continue;
        for (int k = 0; k < 4 && mapSites[i].foundRoutes[k] != kEndOfList; k++) {
            if (level_bit(i, k))
                p = draw_map_route(p, parity, i, mapSites[i].foundRoutes[k], kFoundRoute, true, &best);
        }
    }
    p = draw_route_pass(p, parity, kPlainRoute, true, &best);
    // No route was short of full length this frame, so the growth is over.
    if (wm.routeSoundOn && !routeGrowing)
        stop_route_sound();
    routeGrowing = 0;
    *p++ = GfxCommand{G_FULLSYNC, 0};
    *p++ = GfxCommand{G_ENDDL, 0};
    routeCommands[parity & 1] = static_cast<int32_t>(p - start);
    // The marker list continues straight after this one, so the routes have to be finished before
    // it is begun.
    markerLists[parity & 1] = p;
}

// State 1 is a flight asked for, 2 one under way and 0 the marker at rest. markerPoint is worked
// out in all three.
void fly_map_marker()
{
    WorldMap &wm = worldMap;
    if (wm.flightState == 1) {
        std::copy(mapSites[wm.previousSite].position, mapSites[wm.previousSite].position + 3, wm.flightFrom);
        std::copy(mapSites[wm.currentSite].position, mapSites[wm.currentSite].position + 3, wm.flightTo);
        wm.flightSteps = route_steps(distance(wm.flightFrom, wm.flightTo));
        wm.flightAngle = site_angle(wm.flightFrom, wm.flightTo);
        wm.flightT = 0.0f;
        // With equal sites there is nothing to fly; the angle is 0 and slerp returns the end
        // point, the site itself.
        wm.flightState = wm.previousSite != wm.currentSite ? 2 : 0;
    }
    if (wm.flightState == 2) {
        // Longer flights take more frames: 8 steps advance by 0.05, about 20 frames, and 15 steps
        // take about 38.
        wm.flightT += 0.4f / static_cast<float>(wm.flightSteps);
        if (wm.flightT > 1.0f) {
            wm.flightT = 1.0f;
            wm.flightState = 0;
        }
        // Fades the name out and in again: 255 at the start, 127 at t 0.25, 0 halfway and 255 on
        // landing.
        wm.labelAlpha = static_cast<int16_t>(fabsf(0.5f - wm.flightT) * 510.0f);
        // The name changes halfway, when it cannot be seen.
        if (wm.flightT >= 0.5f)
            wm.labelSite = wm.currentSite;
    }
    wm.flightTarget = wm.flightState != 0 ? wm.currentSite : kNoSite;
    slerp(wm.flightFrom, wm.flightTo, wm.flightAngle, wm.flightT, wm.markerPoint);
    // The lift of route_vertex, so the marker follows the raised line and touches the sphere at
    // both ends.
    float lift = 1.0f + static_cast<float>(wm.flightSteps) * sinf(wm.flightT * kPi) / 64.0f;
    for (float &c : wm.markerPoint)
        c *= lift;
}

GfxCommand *map_route_list(uint8_t parity)
{
    return reinterpret_cast<GfxCommand *>(gfx_frame_at(&gfxFrames[parity & 1], GFX_FRAME_MAP_LISTS));
}

int32_t map_route_commands(uint8_t parity)
{
    return routeCommands[parity & 1];
}

// Valid once draw_map_routes has run for this parity, as that sets where the list begins.
GfxCommand *map_marker_list(uint8_t parity)
{
    return markerLists[parity & 1];
}

int32_t map_marker_commands(uint8_t parity)
{
    return markerCommands[parity & 1];
}

void world_map_frame()
{
    begin_texture_loads();
    start_controller_read();
    // The first frame of the mode has no map lists to send yet. Later calls send what the previous
    // call built.
    if (modeFrameCount > 0) {
        const uint8_t built = frameParity;
        send_gfx_task(gfxFrames[built].list, gfxFrameCommands[built], 2, 0, kTagFrame, 0);
        send_gfx_task(map_route_list(built), routeCommands[built], 0, 0, kTagFrame, 0);
        send_gfx_task(markerLists[built], markerCommands[built], kFrontSlot, 1, kTagFrame, 0);
        // Flipped after sending, so the new lists go into the other frame while the sent ones are
        // being drawn.
        frameParity ^= 1;
    } else {
        submit_frame_list(kFrontSlot, 0);
    }
    // Completes the read begun at the top, so that world_map_step works with this frame's buttons
    // and stick.
    read_controller();
    world_map_step(frameParity);
    finish_texture_loads();
}

// The order matters: the update settles site, zoom and camera for the lists, and the routes must
// come before the marker list, whose start they set. The flight moves last, so the next update
// sees its result.
void world_map_step(uint8_t parity)
{
    world_map_update();
    build_world_map_list(parity);
    draw_map_routes(parity);
    GfxCommand *marker = markerLists[parity & 1];
    GfxCommand *end = build_marker_list(marker, parity);
    markerCommands[parity & 1] = static_cast<int32_t>(end - marker);
}
