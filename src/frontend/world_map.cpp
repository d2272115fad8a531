// The world map (mode 0x4000). From the mode's second frame two side lists
// without swap in slots 2 and 0, then the frame list in slot 1 with swap,
// all tag 1234. The globe's pictures, stars and icons are not drawn yet: the
// main list is a black clear, the route pass computes only the picking and
// the marker list only the flight.
#include "src/frontend/world_map.h"

#include "port/host/replay.h"
#include "port/host/port.h"
#include "port/host/ui.h"
#include "port/sdk/gu.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sequences.h"
#include "src/sound_player.h"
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

uint8_t newRouteFlags;
WorldMap worldMap;

namespace {

constexpr uint8_t kEndOfList = 255;
constexpr int32_t kTagFrame = 1234;
constexpr int32_t kFrontSlot = 1;
constexpr int kSideCommands = 3;

constexpr int32_t kMainGlobe = 3;
constexpr int32_t kNoBody = 6;
constexpr float kSiteRadius = 250.0f;
constexpr float kBrowseDistance = 925.0f;
constexpr float kEntryDistance = 6250.0f;
constexpr float kChosenDistance = 300.0f;
constexpr float kZoomStep = 200.0f;
constexpr float kLeaveStep = 50.0f;
constexpr float kPi = 3.14159265358979f;

constexpr uint16_t kPressAOrStart = 0x9000;
constexpr uint16_t kPressB = 0x4000;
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
constexpr float kGrowthRetraces = 90.0f;

// Lock links: the level stays shut until its link is completed.
struct LockLink {
    uint8_t level, link;
};
constexpr LockLink kLockLinks[] = {{5, 7}, {10, 55}, {15, 28}, {16, 19}, {58, 53}};

// The route's camera: look-at and the globe's offset in its frame.
constexpr float kFieldOfView = 45.0f;
constexpr float kAspect = 4.0f / 3.0f;
constexpr float kNear = 100.0f;
constexpr float kFar = 20000.0f;
constexpr float kGlobeOffsetY = -50.0f;

// The two side lists of each parity: they draw nothing yet.
GfxCommand sideLists[2][2][kSideCommands];
Mtx globeOffset;
SoundState *routeSound;
uint64_t routePairs[LEVEL_COUNT];
int routeGrowing;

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

const uint8_t *player_record()
{
    return players[playerNumber & 3];
}

uint8_t level_state(int32_t level)
{
    return player_record()[PLAYER_LEVEL_STATE + level];
}

bool completed(int32_t level)
{
    uint8_t state = level_state(level);
    return state >= 1 && state <= 5;
}

bool level_bit(int32_t level, int32_t bit)
{
    return (player_record()[PLAYER_LEVEL_BITS + level] >> bit) & 1;
}

int32_t build_side_list(GfxCommand *list)
{
    list[0] = {0xE7000000, 0};
    list[1] = {0xE9000000, 0};
    list[2] = {0xB8000000, 0};
    return kSideCommands;
}

float distance(const float a[3], const float b[3])
{
    float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

// The angle (radians) between two points on the site sphere.
float site_angle(const float a[3], const float b[3])
{
    float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (kSiteRadius * kSiteRadius);
    return acosf(std::clamp(c, -1.0f, 1.0f));
}

// Spherical interpolation; where the angle vanishes the end point.
void slerp(const float a[3], const float b[3], float theta, float t, float out[3])
{
    float s = sinf(theta);
    if (s < 1e-6f) {
        std::copy(b, b + 3, out);
        return;
    }
    float wa = sinf((1.0f - t) * theta) / s, wb = sinf(t * theta) / s;
    for (int i = 0; i < 3; i++)
        out[i] = wa * a[i] + wb * b[i];
}

int32_t route_steps(float chord)
{
    return std::clamp(static_cast<int32_t>(chord / 32.0f), 3, 15);
}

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
    WorldMap &wm = worldMap;
    int32_t kind = bonus_level_kind(site);
    int32_t old = wm.globeKind;
    if (kind != old) {
        wm.mapState = 0;
        wm.cameraDistance = kEntryDistance;
        if (old == kMainGlobe)
            play_tune(kTuneOtherBody);
        else if (old != kNoBody && kind == kMainGlobe)
            play_tune(kTuneMainGlobe);
    }
    if (old != kNoBody)
        play_sound(effectsBank, old == kMainGlobe && kind == kMainGlobe ? kSoundJump : kSoundBody, nullptr);
    wm.flightState = 1;
    wm.routeGrowth = 1.0f;
    wm.globeKind = kind;
    stop_route_sound();
}

// The drawn fraction of a route (growth of new routes after the zoom).
float route_fraction(int32_t x, int32_t y)
{
    const WorldMap &wm = worldMap;
    uint8_t state = level_state(x);
    bool grows = state == 0 || (state > 5 && (newRouteFlags & 1) && y == wm.currentSite);
    if (bonus_level_kind(x) != kMainGlobe || bonus_level_kind(y) != kMainGlobe || newRouteFlags == 0 || !grows)
        return 1.0f;
    if (wm.mapState == 0)
        return 0.0f;
    float since = static_cast<float>(sched_retrace_count() - wm.browseStart) / kGrowthRetraces;
    return std::min(1.0f, std::max(wm.routeGrowth, since));
}

void route_vertex(const float y[3], const float x[3], float theta, float t, int32_t steps, float out[3])
{
    slerp(y, x, theta, t, out);
    float lift = 1.0f + sinf(t * kPi) * static_cast<float>(steps) / 64.0f;
    for (int i = 0; i < 3; i++)
        out[i] *= lift;
}

float pick_difference(float angle)
{
    return fabsf(wrap_degrees(angle - worldMap.stickAngle));
}

// One raised route from a to b: orientation, the pair once a pass, the
// lock, growth and the picking candidate.
void draw_map_route(uint8_t parity, int32_t a, int32_t b, float *best)
{
    WorldMap &wm = worldMap;
    int32_t x = a, y = b;
    if (b != wm.currentSite && level_state(a) != 0) {
        x = b;
        y = a;
    }
    uint64_t bit_x = uint64_t(1) << x, bit_y = uint64_t(1) << y;
    if (routePairs[y] & bit_x)
        return;
    routePairs[y] |= bit_x;
    routePairs[x] |= bit_y;
    if (x != 0 && is_site_locked(x))
        return;
    float fraction = route_fraction(x, y);
    if (fraction < 1.0f && !wm.routeSoundOn) {
        play_sound(effectsBank, kSoundRouteGrowth, &routeSound);
        wm.routeSoundOn = 1;
    }
    routeGrowing |= fraction < 1.0f;
    if (y != wm.currentSite)
        return;
    float angle;
    if (wm.globeKind == kMainGlobe) {
        const float *py = mapSites[y].position, *px = mapSites[x].position;
        int32_t steps = route_steps(distance(py, px));
        float theta = site_angle(py, px);
        float v0[3], v1[3];
        route_vertex(py, px, theta, 0.0f, steps, v0);
        route_vertex(py, px, theta, std::min(1.0f / static_cast<float>(steps), fraction), steps, v1);
        GfxFrame *frame = &gfxFrames[parity];
        int16_t sx0, sy0, sx1, sy1;
        project_to_screen(frame, v0[0], v0[1], v0[2], &sx0, &sy0, nullptr, nullptr, &globeOffset, 1.0f);
        project_to_screen(frame, v1[0], v1[1], v1[2], &sx1, &sy1, nullptr, nullptr, &globeOffset, 1.0f);
        angle = vector_angle(0, 0, static_cast<int16_t>(sx1 - sx0), static_cast<int16_t>(sy1 - sy0));
    } else {
        angle = x < y ? 180.0f : 0.0f;
    }
    float difference = pick_difference(angle);
    if (difference < kPickLimit && difference < *best) {
        *best = difference;
        wm.pointedSite = x;
    }
}

} // namespace

bool is_site_locked(int32_t level)
{
    if (level == 0)
        return false;
    for (const LockLink &l : kLockLinks) {
        if (l.level == level && !completed(l.link))
            return true;
    }
    const LevelInfo &info = levelInfo[level];
    bool main_kind = (level >= 43 && level <= 46) || (info.kind & 0x81);
    return player_record()[PLAYER_GAME_STATE] < info.stage && main_kind;
}

void open_neighbour_levels(int32_t state)
{
    uint8_t *record = players[playerNumber & 3];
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
            if (level_bit(i, k) && record[PLAYER_LEVEL_STATE + n] == 0)
                record[PLAYER_LEVEL_STATE + n] = static_cast<uint8_t>(state);
        }
    }
}

void globe_point(float *latitude, float *longitude, float radius, float out[3])
{
    float lat = *latitude, lon = *longitude;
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
    out[2] = -radius * cl * sinf(radians(lon));
}

namespace {

// Boot-time values of the map's variables.
struct WorldMapInitial {
    WorldMap map;
    uint8_t newRouteFlags;
    SoundState *routeSound;
};
WorldMapInitial worldMapInitial;

} // namespace

const FrontEndVariable worldMapVariables[] = {
    {&worldMap, sizeof worldMap, 0, 0, &worldMapInitial.map},
    {&newRouteFlags, sizeof newRouteFlags, 0, 0, &worldMapInitial.newRouteFlags},
    {&routeSound, sizeof routeSound, 0, 0, &worldMapInitial.routeSound},
    {nullptr, 0, 0, 0, nullptr},
};

void world_map_reset()
{
    worldMap = WorldMap{};
    worldMap.pointedSite = -1;
    newRouteFlags = 0;
    routeSound = nullptr;
    for (MapSite &s : mapSites)
        std::fill(s.position, s.position + 3, 0.0f);
}

void world_map_init(int32_t level)
{
    WorldMap &wm = worldMap;
    wm = WorldMap{};
    routeSound = nullptr;
    level = level >= 0 && level < LEVEL_COUNT ? level : 0;
    const MapSite &site = mapSites[level];
    wm.cameraLongitude = wrap_degrees(site.longitude - 90.0f);
    wm.cameraLatitude = wrap_degrees(site.latitude - 90.0f);
    for (GfxFrame &frame : gfxFrames)
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_PROJECTION)), &wm.perspNorm,
                      kFieldOfView, kAspect, kNear, kFar, 1.0f);
    guTranslate(&globeOffset, 0.0f, kGlobeOffsetY, 0.0f);
    wm.globeKind = kNoBody;
    change_site(level);
    wm.currentSite = wm.previousSite = wm.labelSite = level;
    wm.flightState = 1;
    wm.stickRearmed = 0;
    wm.pointedSite = -1;
    wm.routeAlpha = 0;
    wm.routeGrowth = 0.0f;
    wm.labelAlpha = 0;
    wm.glowCentre = 0.915f;
    wm.glowWidth = 0.009f;
    wm.glowScale = 26100.0f;
    for (MapSite &s : mapSites)
        globe_point(&s.latitude, &s.longitude, kSiteRadius, s.position);
    wm.selectPending = 0;
}

void world_map_update()
{
    WorldMap &wm = worldMap;
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    int32_t fading = areWeFading();
    if (wm.selectPending || (!fading && wm.mapState == 1 && (pressed & kPressAOrStart))) {
        if (wm.flightState != 0) {
            wm.selectPending = 1;
        } else {
            stop_looping_sounds();
            play_sound(effectsBank, kSoundChoose, nullptr);
            wm.mapState = 2;
            debug_print("selected level %d\n", wm.currentSite);
            levelno = wm.currentSite;
            send_level_pak_commands();
            wm.selectPending = 0;
        }
    }
    if ((pressed & kPressB) && !fading && wm.mapState == 1) {
        newRouteFlags = 0;
        play_sound(effectsBank, kSoundQuit, nullptr);
        fade_out_quick_to(kQuitMode);
        levelno = wm.currentSite;
    }

    int32_t sx = padStickX, sy = padStickY;
    int32_t m = sx * sx + sy * sy;
    if (m <= kStickRearm)
        wm.stickRearmed = 1;
    if (m != 0)
        wm.stickAngle = vector_angle(0, 0, static_cast<int16_t>(sx), static_cast<int16_t>(-sy));
    if (m > kStickJump && wm.stickRearmed && wm.pointedSite >= 0 && wm.labelAlpha == 255 && wm.mapState == 1 &&
        currentTazzoWindow < 0) {
        wm.stickRearmed = 0;
        wm.previousSite = wm.currentSite;
        wm.currentSite = wm.pointedSite;
        change_site(wm.currentSite);
    }

    switch (wm.mapState) {
    case 2:
        wm.cameraDistance -= kLeaveStep;
        wm.routeAlpha = static_cast<uint8_t>(std::max(0, wm.routeAlpha - 25));
        wm.labelAlpha = static_cast<int16_t>(std::max(0, wm.labelAlpha - 64));
        if (wm.cameraDistance <= kChosenDistance && loop_done == 0) {
            loop_done = get_loop_done(levelno);
            if (port_log_level >= 1)
                port_log("frontend: world map: level %d chosen, mode 0x%llX\n", levelno,
                         static_cast<unsigned long long>(loop_done));
        }
        break;
    case 0:
        wm.routeAlpha = static_cast<uint8_t>(std::min(255, wm.routeAlpha + 10));
        wm.cameraDistance -= kZoomStep;
        if (wm.cameraDistance <= kBrowseDistance) {
            wm.mapState = 1;
            wm.cameraDistance = kBrowseDistance;
            wm.browseStart = replay_read_counter(0, "func_801F8980");
        }
        break;
    default:
        wm.routeAlpha = 255;
        if (wm.flightState == 0)
            wm.labelAlpha = wm.labelAlpha >= 224 ? 255 : static_cast<int16_t>(wm.labelAlpha + 32);
        break;
    }
    if (wm.globeKind != kMainGlobe)
        wm.routeAlpha = 0;

    float before[3];
    std::copy(wm.cameraPoint, wm.cameraPoint + 3, before);
    globe_point(&wm.cameraLatitude, &wm.cameraLongitude, kBrowseDistance, wm.cameraPoint);
    wm.cameraChange[0] = wm.cameraPoint[0] - before[0];
    wm.cameraChange[1] = wm.cameraPoint[1] - before[1];
    float target_lat = mapSites[wm.currentSite].latitude, target_lon = mapSites[wm.currentSite].longitude;
    float k = std::max(500.0f, static_cast<float>(m) / 4.0f);
    if (ui_globe_drag(0)) {
        target_lon = static_cast<float>(ui_globe_drag(1)) / 1000.0f;
        target_lat = static_cast<float>(ui_globe_drag(2)) / 1000.0f;
        k = static_cast<float>(ui_globe_drag(3));
    }
    wm.cameraLongitude -= wrap_degrees(wm.cameraLongitude - target_lon) * k / 10000.0f;
    wm.cameraLatitude -= wrap_degrees(wm.cameraLatitude - target_lat) * k / 10000.0f;
}

void draw_scene_camera(uint8_t parity)
{
    const WorldMap &wm = worldMap;
    float latitude = wm.globeKind == kMainGlobe ? wm.cameraLatitude : 0.0f;
    float longitude = wm.globeKind == kMainGlobe ? wm.cameraLongitude : 0.0f;
    float eye[3];
    // Bodies other than the main globe are not placed yet: each stands at
    // the origin at its own scale.
    float scale = 1.0f;
    globe_point(&latitude, &longitude, scale * wm.cameraDistance, eye);
    guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(&gfxFrames[parity], GFX_FRAME_CAMERA)), eye[0] + 1.0f, eye[1],
             eye[2], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
}

void draw_map_routes(uint8_t parity)
{
    WorldMap &wm = worldMap;
    float best = kPickLimit;
    wm.pointedSite = -1;
    memset(routePairs, 0, sizeof routePairs);
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!completed(i))
            continue;
        for (int k = 0; k < 4 && mapSites[i].foundRoutes[k] != kEndOfList; k++) {
            if (level_bit(i, k))
                draw_map_route(parity, i, mapSites[i].foundRoutes[k], &best);
        }
    }
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!completed(i))
            continue;
        for (uint8_t n : mapSites[i].routes) {
            if (n == kEndOfList)
                break;
            draw_map_route(parity, i, n, &best);
        }
    }
    if (wm.routeSoundOn && !routeGrowing)
        stop_route_sound();
    routeGrowing = 0;
}

void fly_map_marker()
{
    WorldMap &wm = worldMap;
    if (wm.flightState == 1) {
        std::copy(mapSites[wm.previousSite].position, mapSites[wm.previousSite].position + 3, wm.flightFrom);
        std::copy(mapSites[wm.currentSite].position, mapSites[wm.currentSite].position + 3, wm.flightTo);
        wm.flightSteps = route_steps(distance(wm.flightFrom, wm.flightTo));
        wm.flightAngle = site_angle(wm.flightFrom, wm.flightTo);
        wm.flightT = 0.0f;
        wm.flightState = wm.previousSite != wm.currentSite ? 2 : 0;
    }
    if (wm.flightState == 2) {
        wm.flightT += 0.4f / static_cast<float>(wm.flightSteps);
        if (wm.flightT > 1.0f) {
            wm.flightT = 1.0f;
            wm.flightState = 0;
        }
        wm.labelAlpha = static_cast<int16_t>(fabsf(0.5f - wm.flightT) * 510.0f);
        if (wm.flightT >= 0.5f)
            wm.labelSite = wm.currentSite;
    }
    slerp(wm.flightFrom, wm.flightTo, wm.flightAngle, wm.flightT, wm.markerPoint);
    float lift = 1.0f + static_cast<float>(wm.flightSteps) * sinf(wm.flightT * kPi) / 64.0f;
    for (float &c : wm.markerPoint)
        c *= lift;
}

void world_map_frame()
{
    begin_texture_loads();
    start_controller_read();
    if (modeFrameCount > 0) {
        int32_t commands = build_side_list(sideLists[frameParity][0]);
        send_gfx_task(sideLists[frameParity][0], commands, 2, 0, kTagFrame, 0);
        commands = build_side_list(sideLists[frameParity][1]);
        send_gfx_task(sideLists[frameParity][1], commands, 0, 0, kTagFrame, 0);
    }
    submit_frame_list(kFrontSlot, 0);
    read_controller();
    build_clear_frame_list(frameParity, 0x00010001);
    world_map_step(frameParity);
    // The fade ends the list that is shown (the marker list's place).
    GfxCommand *cursor = reopen_frame_list(frameParity);
    cursor = draw_fade(&gfxFrames[frameParity], cursor);
    close_frame_list(frameParity, cursor);
    finish_texture_loads();
}

void world_map_step(uint8_t parity)
{
    world_map_update();
    draw_scene_camera(parity);
    draw_map_routes(parity);
    fly_map_marker();
}
