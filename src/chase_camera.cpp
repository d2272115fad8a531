/*
 * Places the camera each frame: it takes the followed position, speed and heading from
 * chaseCamera, picks an eye and a target for the current mode or view, eases both, and builds the
 * look-at matrices for drawing and for visibility. Speed and heading first become a look-ahead
 * offset that shifts the chase eye and its target alike. Positions come in at 32 to a world unit,
 * the eye is kept in 16.16 world units and the target in float world units. The eased eye and
 * target carry over from frame to frame, so the order of steps in the update matters. A cut
 * requested before the update makes the eye jump, and is cleared when the update ends.
 */
#include "src/chase_camera.h"
#include "src/sequences.h"
#include "src/setpiece.h"
#include "src/carrier.h"
#include "src/object254.h"
#include "src/beacons.h"
#include "src/buildings.h"
#include "src/level_world.h"

#include "port/host/engine.h"
#include "port/host/ui.h"
#include "port/sdk/gu.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/fixed_math.h"
#include "src/tazzo.h"
#include "src/outcome.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/object_collision.h"
#include "src/target_markers.h"
#include "src/master_switch.h"
#include "src/utils2.h"

#include <cmath>
#include <cstdlib>

ChaseCamera chaseCamera;
// Frames left and current strength of a shake; the update counts the frames down and weakens the
// strength.
CameraShake cameraShake;

namespace {

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
constexpr float kTwoPi = 6.2831854820251465f;

// Subjects beyond the vehicle kinds.
constexpr int32_t kSubjectSetPiece = 253;
constexpr int32_t kSubjectObject254 = 254;
constexpr int32_t kSubjectCarrier = 255;

// Per-subject parameters: speed bounds, target height offset, heading step
// b, lead step d and lead factor e. Rows without bounds or offset leave them.
struct SubjectRow {
    int32_t subject;
    uint8_t setsBounds, setsOffset;
    int16_t min, max;
    int32_t offset;
    // b is in heading units a frame, 4096 to a turn; d is in speed units a frame; e is position
    // units of look-ahead for each unit of speed lead.
    int32_t b;
    float d;
    int32_t e;
};
// A row with both bounds 0, such as 6 or 253, clamps every speed to 0, so the lead eases back to 0
// and no look-ahead remains. A subject without a row keeps the bounds and offset of the one before
// it.
constexpr SubjectRow kSubjects[] = {
    {0, 1, 1, -25, 85, 0, 15, 0.25f, 20},      {1, 1, 1, -165, 205, 0, 30, 0.75f, 11},
    {2, 1, 1, -85, 145, 2000, 30, 0.75f, 11},  {3, 1, 1, -165, 235, 0, 30, 3.0f, 7},
    {4, 1, 1, -165, 235, 0, 30, 0.75f, 9},     {5, 1, 1, -105, 205, 0, 30, 0.75f, 9},
    {6, 1, 1, 0, 0, 5000, 30, 0.75f, 11},      {7, 1, 1, -165, 235, 0, 30, 0.75f, 11},
    {8, 1, 1, -165, 335, 0, 30, 3.0f, 7},      {9, 1, 1, -85, 135, 1000, 30, 0.75f, 11},
    {10, 1, 1, -135, 245, 0, 30, 0.75f, 9},    {11, 1, 1, -165, 235, 0, 30, 0.75f, 11},
    {13, 1, 1, -165, 325, 0, 30, 3.0f, 7},     {14, 1, 1, -165, 315, 0, 30, 3.0f, 7},
    {15, 1, 1, -165, 305, 0, 30, 3.0f, 7},     {16, 1, 1, -85, 145, 600, 30, 0.75f, 2},
    {17, 1, 1, -165, 235, 0, 30, 0.75f, 11},   {18, 1, 1, -165, 235, 0, 30, 0.75f, 11},
    {253, 1, 1, 0, 0, 0, 30, 0.75f, 11},       {254, 1, 1, 0, 0, 0, 30, 0.75f, 11},
    {255, 1, 0, 0, 0, 0, 30, 0.75f, 11},
};

// The visibility camera's near-eye factor by the driven kind.
constexpr float kNearEye[19] = {3.5f, 1.4f, 1.6f, 4.8f, 5.0f, 5.0f, 1.6f, 1.6f, 4.8f, 1.6f,
                                5.0f, 1.6f, 0.0f, 4.8f, 4.8f, 4.8f, 1.6f, 1.6f, 1.6f};

// Turns: 45 degrees at 3 a frame, the sounds, the fixed yaw of the zones.
constexpr float kTurnDegrees = 45.0f;
// At this step a 45 degree turn takes 15 frames.
constexpr float kTurnStep = 3.0f;
constexpr float kZoneYaw = 135.0f;
constexpr int32_t kSoundTurnUp = 221;
constexpr int32_t kSoundTurnDown = 220;
constexpr int32_t kSoundRefused = 208;
// A level starts with the eye this high above the followed point; a lifting
// level sinks from here to its base height.
constexpr int32_t kStartHeight = 3000;

// Level 4's fixed-yaw zone as two triangles in position / 32.
constexpr int32_t kLevel4Zone[2][6] = {{3670, 2284, 3000, 1700, 4200, 500}, {3670, 2284, 4200, 500, 4900, 1200}};

// The eye is held as position x 2048 (world units in 16.16).
constexpr int32_t kEyeScale = 2048;
constexpr uint8_t kLiftOwner = 201;  // the camera's key in the world test
constexpr float kWorldScale = 65536.0f;

// State private to the camera that outlives a frame. The targets and the drift are in world units,
// unlike the eyes in chaseCamera, which are 16.16.
struct CameraState {
    int32_t subject;
    int32_t previousSubject;
    int16_t speedMin, speedMax;
    int32_t targetHeightOffset;
    // A full turn fills 16 bits, so a difference cast to int16_t comes out as the short way round.
    int16_t orbit;  // 65536 a turn
    float target[3];
    float smoothedTarget[3];
    // What is left between the eased target and the real one; it shrinks toward 0 after each
    // change of view.
    float drift[3];
    uint8_t driftSettled;
    // Scale of the eye's distance from the target in an attract demo's sequence; 1 leaves the eye
    // where it is.
    float replayBlend;
    uint8_t view75, view73, view77, view88;
};
CameraState cam;

// A one degree tolerance on each side of the 135 degree zone yaw, so small float errors do not
// unlock it.
int yaw_locked_band(float yaw)
{
    return yaw >= 134.0f && yaw <= 136.0f;
}

// Brings an angle back into one turn by whole turns: -3 gives 357 and 360 gives 0. polar_offset
// relies on this range for the sign of z.
float wrap_degrees(float v)
{
    while (v >= 360.0f)
        v -= 360.0f;
    while (v < 0.0f)
        v += 360.0f;
    return v;
}

// True on the frame the button goes down, not while it is held, so one press asks for one turn.
int pressed_turn_first()
{
    return holdCLeft && !lastCLeft;
}

int pressed_turn_second()
{
    return holdCRight && !lastCRight;
}

// One frame of a running turn: 3 degrees toward the target yaw, ending on
// it when it reaches or passes it.
void step_turn()
{
    ChaseCamera &c = chaseCamera;
    if (!c.turningUp && !c.turningDown)
        return;
    // The distance is measured in the direction of travel and wrapped, so a turn may cross 0:
    // turning up from 350 to 35 gives -315, wrapped to 45 degrees left.
    float remaining = c.turningUp ? wrap_degrees(c.targetYaw - c.yaw) : wrap_degrees(c.yaw - c.targetYaw);
    // Landing exactly on the target keeps the yaw from overshooting and circling round again.
    if (remaining <= kTurnStep) {
        c.yaw = c.targetYaw;
        c.turningUp = 0;
        c.turningDown = 0;
        return;
    }
    c.yaw = wrap_degrees(c.turningUp ? c.yaw + kTurnStep : c.yaw - kTurnStep);
}

// A linear search by subject number; null when the table has no such row, which callers must
// check.
const SubjectRow *subject_row(int32_t subject)
{
    for (const SubjectRow &row : kSubjects) {
        if (row.subject == subject)
            return &row;
    }
    return nullptr;
}

int32_t clamp_speed(int32_t w)
{
    if (w < cam.speedMin)
        return cam.speedMin;
    if (w > cam.speedMax)
        return cam.speedMax;
    return w;
}

// Eases speedLead toward the clamped speed so that the view slides ahead gradually. While driving
// it moves by d a frame; otherwise it returns ten times as fast, and only from beyond the speed,
// so coasting never makes the lead grow.
void speed_lead(int32_t speed, float d)
{
    float &lead = chaseCamera.speedLead;
    float w = static_cast<float>(clamp_speed(speed));
    // Driving means A held with forward speed or, in the three listed modes, B held while rolling
    // backward. A pause counts as not driving.
    int moving = !paused && ((holdA && w > 0) || (in_game_modes(MODE_ATTRACT_DEMO | MODE_PLAY | MODE_MAP_VIEW) && w < 0 && holdB));
    if (moving) {
        if (in_game_modes(MODE_ATTRACT_DEMO | MODE_PLAY | MODE_MAP_VIEW)) {
            // The lead rises only while a whole step fits: with d 0.75 and speed 20 it climbs to
            // 19.5 and rests there, since 20.25 would pass the speed.
            if (lead > w)
                lead -= d;
            else if (lead < w && lead + d <= w)
                lead += d;
        } else if (lead > w && w >= 0) {
            // In the other modes the lead may only fall back to a lower forward speed; it does not
            // build up.
            lead -= 10.0f * d;
        }
        return;
    }
    if (w <= 0 && lead < w)
        lead = lead + 10.0f * d > w ? w : lead + 10.0f * d;
    else if (w >= 0 && lead > w)
        lead = lead - 10.0f * d < w ? w : lead - 10.0f * d;
}

// Turns followedHeading toward the heading by at most b a frame, along the shorter way round. The
// heading must already be masked to 0..4095, as the update does.
void follow_heading(int32_t heading, int32_t b)
{
    float &h = chaseCamera.followedHeading;
    float n = static_cast<float>(heading);
    float step = static_cast<float>(b);
    // Up to half a turn apart, the direct way is the short one, and the step is cut off at the
    // heading.
    if (std::fabs(n - h) <= 2048.0f) {
        if (h < n)
            h = h + step > n ? n : h + step;
        else if (h > n)
            h = h - step < n ? n : h - step;
        return;
    }
    if (n < h) {
        // The short way leads up across the wrap. From 4090 toward 10 with b 30, moved is 4120,
        // which is past 10 + 4095, so the heading lands on 10.
        float moved = h + step;
        if (moved >= n + 4095.0f)
            h = n;
        else
            h = moved > 4095.0f ? moved - 4095.0f : moved;
    } else {
        float moved = h - step;
        if (moved <= n - 4095.0f)
            h = n;
        else
            h = moved < 0.0f ? moved + 4095.0f : moved;
    }
}

// The look-ahead by quadrant of the followed heading.
void look_ahead(int32_t e, int32_t *lx, int32_t *lz)
{
    int32_t h = engine_trunc_f2i(chaseCamera.followedHeading);
    float angle = static_cast<float>(h % 1024) * kTwoPi / 4096.0f;
    float s = game_sinf(angle), c = game_cosf(angle);
    float sx, sz;
    // The sine and cosine cover a quarter turn, and each case rotates them into place: heading 0
    // points along +z, 1024 along +x, 2048 along -z and 3072 along -x.
    switch ((h / 1024) & 3) {
    case 0:
        sx = s;
        sz = c;
        break;
    case 1:
        sx = c;
        sz = -s;
        break;
    case 2:
        sx = -s;
        sz = -c;
        break;
    default:
        sx = -c;
        sz = s;
        break;
    }
    // The offset's length in position units: a lead of 20 with e 11 looks 220 units ahead. The
    // table's speeds and factors keep this well inside 16 bits.
    float lead = static_cast<float>(e) * chaseCamera.speedLead;
    *lx = static_cast<int16_t>(engine_trunc_f2i(lead * sx));
    *lz = static_cast<int16_t>(engine_trunc_f2i(lead * sz));
}

// Takes position units. Since 32 of them make a world unit, times 2048 gives 16.16: 32 becomes
// 65536. Positions must stay below 1048576 in size or the product overflows.
void set_eye(int32_t x, int32_t y, int32_t z)
{
    chaseCamera.eye[0] = x * kEyeScale;
    chaseCamera.eye[1] = y * kEyeScale;
    chaseCamera.eye[2] = z * kEyeScale;
}

// Takes position units like set_eye but stores float world units, so 32 becomes 1.0.
void set_target(int32_t x, int32_t y, int32_t z)
{
    cam.target[0] = static_cast<float>(x) / 32.0f;
    cam.target[1] = static_cast<float>(y) / 32.0f;
    cam.target[2] = static_cast<float>(z) / 32.0f;
}

// The window-75 view's point: the level's switch building (position units).
void marked_target_point(int32_t out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = buildingCounters.switchPosition[i] * 32;
}

// The window-73 view's point: the nearest target ahead of the carrier, as
// the buildings last found it.
void nearest_target_point(int32_t out[3])
{
    out[0] = buildingCounters.aheadX;
    out[1] = buildingCounters.aheadY;
    out[2] = buildingCounters.aheadZ;
}

// Puts the eye 8000 units behind the set piece's heading and 3500 above it. The angle closes a
// tenth of the remaining gap a frame, or jumps at the start of a mode and on a cut.
void setpiece_orbit(int32_t lx, int32_t lz)
{
    int32_t p[3];
    setpiece_position(p);
    int16_t wanted = static_cast<int16_t>(setpiece_heading() * 16);
    // The int16_t cast picks the short way: from 32000 to -32000 the raw gap of -64000 becomes
    // 1536, so the orbit moves on by 153.
    if (modeFrameCount >= 2 && !chaseCamera.cut)
        cam.orbit = static_cast<int16_t>(cam.orbit + static_cast<int16_t>(wanted - cam.orbit) / 10);
    else
        cam.orbit = wanted;
    // Read as unsigned, the orbit gives an angle from 0 up to a full turn rather than a negative
    // one.
    float a = static_cast<float>(static_cast<uint16_t>(cam.orbit)) * kTwoPi / 65536.0f;
    set_eye(p[0] + lx - engine_trunc_f2i(8000.0f * game_sinf(a)), p[1] + 3500,
            p[2] + lz - engine_trunc_f2i(8000.0f * game_cosf(a)));
}

// Circles the followed point at twice the chase distance. Sign 1 puts the eye ahead of the
// heading, looking back, and -1 puts it behind. It eases cam.orbit as setpiece_orbit does, and
// both share that one angle.
void replay_orbit(const int32_t *p, int32_t lx, int32_t lz, int sign, int with_look)
{
    int16_t wanted = static_cast<int16_t>(chaseCamera.heading * 16);
    if (chaseCamera.cut)
        cam.orbit = wanted;
    else
        cam.orbit = static_cast<int16_t>(cam.orbit + static_cast<int16_t>(wanted - cam.orbit) / 10);
    float a = static_cast<float>(static_cast<uint16_t>(cam.orbit)) * kTwoPi / 65536.0f;
    float reach = 2.0f * static_cast<float>(chaseCamera.distance);
    // The 50 units are added to this frame's raw eye and not accumulated, so releasing the button
    // takes them away again.
    int32_t look = with_look ? 50 * (holdCUp ? 1 : holdCDown ? -1 : 0) : 0;
    set_eye(p[0] + lx + sign * engine_trunc_f2i(reach * game_sinf(a)), p[1] + chaseCamera.baseHeight + look,
            p[2] + lz + sign * engine_trunc_f2i(reach * game_cosf(a)));
}

// The eye during play, first match wins: an objective area's fixed eye, a camera spline, the views
// 75, 73 or 77 and 88, then the ordinary chase.
void chase_eye(int32_t lx, int32_t lz)
{
    ChaseCamera &c = chaseCamera;
    if (c.objectiveArea) {
        // areaEye is copied as it is, so it must already be in the eye's 16.16 scale.
        for (int i = 0; i < 3; i++)
            c.eye[i] = c.areaEye[i];
        return;
    }
    // These values are written into chaseCamera itself and so stay in force after this call, where
    // the lift also reads the base height.
    if (levelKind == 0x40) {
        c.distance = 9000;
        c.baseHeight = 11000;
        c.height = 11000;
    }
    int32_t p[3];
    int32_t ox = 0, oz = 0;
    if (camera_spline_running()) {
        // Spline points are offsets from the set piece or, without one, the carrier, so the path
        // moves along with it.
        int32_t base[3], point[3];
        if (level_has_setpiece())
            setpiece_position(base);
        else
            carrier_position(base);
        camera_spline_point(point);
        set_eye(base[0] + point[0], base[1] + point[1], base[2] + point[2]);
    } else if (cam.view75) {
        marked_target_point(p);
        // About 3535.5, the same radius polar_offset makes from a distance of 2500.
        float r = sqrtf(12500000.0f);
        set_eye(p[0] + engine_trunc_f2i(game_sinf(c.yaw * kDegreesToRadians) * r), p[1] + 5000,
                p[2] + engine_trunc_f2i(game_cosf(c.yaw * kDegreesToRadians) * r));
    } else if (cam.view73 || cam.view77) {
        if (cam.view73)
            nearest_target_point(p);
        else
            marker_box_middle(p);
        polar_offset(2500, c.yaw, &ox, &oz);
        set_eye(p[0] + ox, p[1] + 5000, p[2] + oz);
    } else if (cam.view88) {
        // The yaw is taken relative to the vehicle, so this view turns with it: heading 1024 is 90
        // degrees, and with a camera yaw of 135 the result is 90 - 135 + 180 = 135.
        float yaw = static_cast<float>(c.heading) * 360.0f / 4096.0f - c.yaw + 180.0f;
        yaw = static_cast<float>(static_cast<int32_t>(wrap_degrees(yaw)) % 360);
        int32_t distance = c.distance;
        if (currentDigger != 2 && currentDigger != 9)
            distance /= 2;
        // yaw was wrapped and cut to whole degrees above, which meets polar_offset's need for a
        // yaw inside one turn.
        polar_offset(distance, yaw, &ox, &oz);
        set_eye(c.followed[0] + ox, c.followed[1] + c.height * 3 / 5, c.followed[2] + oz);
    } else {
        polar_offset(c.distance, c.yaw, &ox, &oz);
        int32_t height = c.highView && yaw_locked_band(c.yaw) ? 14600 : c.height;
        set_eye(c.followed[0] + lx + ox, c.followed[1] + height, c.followed[2] + lz + oz);
    }
}

// Picks the raw eye by game mode; target_by_mode tests the modes separately, so a change to one
// mode's framing usually needs both. Modes not named here fall through to chase_eye.
void eye_by_mode(int32_t lx, int32_t lz)
{
    ChaseCamera &c = chaseCamera;
    const int32_t *f = c.followed;
    int32_t p[3];
    int setpiece = level_has_setpiece();
    int level0 = levelno == 0;
    if (in_game_modes(MODE_INTRO | MODE_LEVEL_ENTRY)) {
        if (setpiece)
            setpiece_orbit(lx, lz);
        else
            set_eye(f[0] + lx - 500, f[1] + 6000, f[2] + lz + 500);
    } else if (game_mode == MODE_REPLAY) {
        if ((levelKind == 1 || levelKind == 0x80) && level_has_carrier()) {
            carrier_position(p);
            set_eye(p[0] + lx, p[1] + 2000, p[2] + lz);
        } else if ((levelKind == 1 || levelKind == 0x80) && setpiece) {
            setpiece_orbit(lx, lz);
        } else if (levelKind == 2 || levelKind == 0x20) {
            replay_orbit(f, lx, lz, 1, 1);
        } else if (levelKind == 0x10 || levelKind == 0x40) {
            float point[3];
            // The course point is in world units, so it is scaled by 32 to the position units
            // set_eye expects.
            beacon_course_point(point);
            set_eye(engine_trunc_f2i(point[0] * 32.0f) + lx, engine_trunc_f2i(point[1] * 32.0f) + 2000,
                    engine_trunc_f2i(point[2] * 32.0f) + lz);
        } else {
            replay_orbit(f, lx, lz, -1, 0);
        }
    } else if (game_mode == MODE_MAP_VIEW) {
        if (setpiece) {
            setpiece_orbit(lx, lz);
        } else {
            carrier_position(p);
            // mapScrollOffset also moves the map view's target, so scrolling slides the view
            // without tilting it.
            set_eye(p[0] + 4000, p[1] + 25000, p[2] + mapScrollOffset + 7000);
        }
    } else if (game_mode == MODE_OUTCOME || game_mode == MODE_REPLAY_END) {
        // The sign puts the two ending modes' eyes on opposite sides of the subject.
        int sign = game_mode == MODE_OUTCOME ? 1 : -1;
        if (setpiece) {
            setpiece_position(p);
            set_eye(p[0] + lx - sign * 6000, p[1] + 3400, p[2] + lz + sign * 6000);
        } else if (!levelLost) {
            carrier_position(p);
            set_eye(p[0] + lx + sign * 4000, p[1] + (level0 ? 5400 : 2400), p[2] + lz - sign * 4000);
        } else {
            carrier_position(p);
            if (sign > 0)
                set_eye(p[0] + lx + 16000, p[1] + 15000, p[2] + lz - 3000);
            else
                set_eye(p[0] + lx - 16000, p[1] + 15000, p[2] + 3000 - lz);
        }
    } else if (game_mode == MODE_INTRO_C) {
        set_eye(f[0] + lx - 4000, f[1] + 5000, f[2] + lz + 4000);
    } else {
        chase_eye(lx, lz);
    }
}

// Picks the raw target to go with eye_by_mode's eye. The modes with a fixed subject return early;
// what is left is play, where splines and marked views come before the followed point.
void target_by_mode(int32_t lx, int32_t lz)
{
    ChaseCamera &c = chaseCamera;
    const int32_t *f = c.followed;
    int32_t p[3];
    int setpiece = level_has_setpiece();
    if (in_game_modes(MODE_INTRO | MODE_LEVEL_ENTRY | MODE_INTRO_C)) {
        if (setpiece) {
            setpiece_position(p);
            set_target(p[0], p[1] + 2000, p[2]);
        } else {
            object254_position(p);
            set_target(p[0] + lx, p[1], p[2] + lz);
        }
        return;
    }
    if (game_mode == MODE_REPLAY && setpiece) {
        setpiece_position(p);
        set_target(p[0], p[1] + 2000, p[2]);
        return;
    }
    if (game_mode == MODE_MAP_VIEW) {
        if (setpiece) {
            setpiece_position(p);
            set_target(p[0], p[1] + 2000, p[2]);
        } else {
            carrier_position(p);
            set_target(p[0], p[1], p[2] + mapScrollOffset + 11000);
        }
        return;
    }
    if (game_mode == MODE_OUTCOME || game_mode == MODE_REPLAY_END) {
        if (setpiece) {
            setpiece_position(p);
            set_target(p[0] + lx, p[1] + 2000, p[2] + lz);
        } else {
            carrier_position(p);
            set_target(p[0] + lx, p[1], p[2] + lz);
        }
        return;
    }
    if (camera_spline_running() && setpiece) {
        setpiece_position(p);
        set_target(p[0], p[1] + 6000, p[2]);
    } else if (camera_spline_running() && level_has_carrier()) {
        carrier_position(p);
        set_target(p[0], p[1], p[2]);
    } else if (cam.view75 || cam.view73 || cam.view77) {
        if (cam.view75)
            marked_target_point(p);
        else if (cam.view73)
            nearest_target_point(p);
        else
            marker_box_middle(p);
        set_target(p[0], p[1], p[2]);
    } else {
        // The same look-ahead is in the ordinary chase eye, so the lead shifts the whole view
        // instead of turning it.
        set_target(f[0] + lx, f[1] + cam.targetHeightOffset, f[2] + lz);
    }
}

// Runs after both mode functions because it replaces what they set; where several cases hold, the
// last one stands.
void overrides(int32_t lx, int32_t lz)
{
    const int32_t *f = chaseCamera.followed;
    int32_t p[3];
    if (levelno == 49 && levelLost) {
        carrier_position(p);
        set_eye(p[0] + lx + 16000, p[1] + 15000, p[2] + lz - 3000);
    }
    if (cam.subject == kSubjectSetPiece && landing.view) {
        // On a set piece level landing.view also forces a cut, so a second orbit call in the same
        // frame sets the angle again rather than advancing it twice.
        setpiece_orbit(lx, lz);
        setpiece_position(p);
        set_target(p[0], p[1] + 2000, p[2]);
    }
    if (game_mode == MODE_REPLAY && levelno == 59) {
        set_eye(f[0] + 6400, f[1] + 12400, f[2] - 6400);
        set_target(f[0], f[1], f[2]);
    }
}

float eye_world(int axis)
{
    return static_cast<float>(chaseCamera.smoothedEye[axis]) / kWorldScale;
}

// Drops the sign of part, so callers must restore the direction themselves. A zero length returns
// 0, which covers an eye right above the target.
uint16_t asin_of(float part, float whole)
{
    if (whole <= 0.0f)
        return 0;
    // The ratio is a 16-bit fraction; a full 1.0 would be 65536, so it is held at 65535.
    float ratio = std::fabs(part) / whole * 65536.0f;
    return asin_fraction2(ratio >= 65535.0f ? 65535u : static_cast<uint32_t>(engine_trunc_f2i(ratio)));
}

// Derives the sky's yaw and pitch from the smoothed eye and target, so shake and the free camera's
// pitch do not move the sky.
void sky_angles()
{
    float dx = eye_world(0) - cam.smoothedTarget[0];
    float dy = eye_world(1) - cam.smoothedTarget[1];
    float dz = eye_world(2) - cam.smoothedTarget[2];
    float horizontal = sqrtf(dx * dx + dz * dz);
    int quadrant;
    float part;
    // Each quadrant measures from its own starting axis, so the yaw grows steadily from +z through
    // +x, -z and -x without a jump at the borders.
    if (dx >= 0.0f && dz >= 0.0f) {
        quadrant = 0;
        part = dx;
    } else if (dx >= 0.0f) {
        quadrant = 1;
        part = dz;
    } else if (dz < 0.0f) {
        quadrant = 2;
        part = dx;
    } else {
        quadrant = 3;
        part = dz;
    }
    chaseCamera.skyYaw = static_cast<int16_t>(1024 * quadrant + asin_of(part, horizontal) / 16);
    float distance = sqrtf(dx * dx + dy * dy + dz * dz);
    int32_t pitch = asin_of(dy, distance) / 8;
    // A second angle for the same height at a fixed distance of 20000; the stored pitch is the
    // difference between the two. The height is capped so that the ratio cannot exceed 1.
    int32_t level = asin_of(std::fabs(dy) > 20000.0f ? 20000.0f : dy, 20000.0f) / 8;
    // asin_of ignored the sign, so an eye below the target mirrors both angles; the 4096s cancel
    // and the difference just changes sign.
    if (dy < 0.0f) {
        pitch = 4096 - pitch;
        level = 4096 - level;
    }
    chaseCamera.skyPitch = static_cast<int16_t>(pitch - level);
}

} // namespace

float game_sinf(float x)
{
    return game::sinf(x);
}

float game_cosf(float x)
{
    return fcos(x);
}

// Gives the offset of a point at this yaw, with a radius of distance times the square root of 2,
// so on a diagonal each axis is about distance long: 2500 at 135 degrees gives roughly 2500 and
// -2500. yaw must lie within 0 to 360.
void polar_offset(int32_t distance, float yaw, int32_t *x, int32_t *z)
{
    float n = static_cast<float>(distance);
    float r = sqrtf(2.0f * n * n);
    int32_t ox = engine_trunc_f2i(game_sinf(yaw * kDegreesToRadians) * r);
    float fx = static_cast<float>(ox);
    // z comes from the circle's equation instead of a cosine; the clamp below keeps rounding from
    // putting a negative number into the square root.
    float rest = r * r - fx * fx;
    int32_t oz = engine_trunc_f2i(sqrtf(rest > 0.0f ? rest : 0.0f));
    // The root is positive, so the half turn where the cosine is negative gets its sign here.
    if (yaw >= 90.0f && yaw < 270.0f)
        oz = -oz;
    // Removes what truncating x leaves over near the x axis: at 90 degrees with distance 2500, x
    // is 3535 and the root still gives about 61, which should count as 0.
    if (oz > -100 && oz < 100)
        oz = 0;
    *x = ox;
    *z = oz;
}

// Resets the motion and the shake but leaves the distance, base height and lift settings in
// chaseCamera alone.
void reset_chase_camera()
{
    ChaseCamera &c = chaseCamera;
    for (int32_t &axis : c.followed)
        axis = 0;
    c.height = kStartHeight;
    c.speed = 0;
    c.yaw = kZoneYaw;
    c.targetYaw = kZoneYaw;
    c.turningUp = 0;
    c.turningDown = 0;
    c.speedLead = 0.0f;
    c.followedHeading = 0.0f;
    cameraShake = CameraShake{};
    cam.replayBlend = 1.0f;
}

// Clears everything, then applies the reset, because the yaw, height and replay blend must not
// start at 0.
void chase_camera_reset()
{
    chaseCamera = ChaseCamera{};
    cam = CameraState{};
    reset_chase_camera();
}

// Copies the player's state into the fields the update follows, so it has to run before the update
// for the frame to use the current position.
void follow_driven_digger()
{
    ChaseCamera &c = chaseCamera;
    c.followed[0] = playerX;
    c.followed[1] = playerY;
    c.followed[2] = playerZ;
    c.speed = playerSpeed;
    c.heading = static_cast<int16_t>(playerHeading);
}

// Nonzero where the yaw must stay at 135 degrees. Level 4's triangles are in world units, while
// the limits of levels 13 and 16 are in position units: 272000 is 8500 world units.
int32_t camera_zone_locks_yaw()
{
    if (in_game_modes(MODE_ATTRACT_DEMO | MODE_CUT_SCENE))
        return 0;
    const int32_t *f = chaseCamera.followed;
    switch (levelno) {
    case 4: {
        int32_t x = f[0] / 32, z = f[2] / 32;
        for (const auto &t : kLevel4Zone) {
            if (point_in_triangle_xz(x, z, t[0], t[1], t[2], t[3], t[4], t[5]))
                return 1;
        }
        return 0;
    }
    case 13:
        return f[0] > 272000 && f[2] > 288000;
    case 16:
        return f[0] > 288000 && f[2] > 256000;
    case 59:
        return 1;
    default:
        return 0;
    }
}

// Gives the raw target of the last update, without drift or shake.
void chase_camera_target(float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = cam.target[i];
}

int32_t camera_window88_view()
{
    return cam.view88;
}

// Starts turns from the buttons or from a zone, advances a running turn by one step, then adds the
// yaw from the user interface. A pause stops all of it.
void turn_camera_by_c_buttons()
{
    ChaseCamera &c = chaseCamera;
    if (paused)
        return;
    int zone = camera_zone_locks_yaw();
    int either = pressed_turn_first() || pressed_turn_second();
    if (zone) {
        // Once the target yaw is 135 the turn is under way or done, so it is not started again
        // each frame.
        if (!yaw_locked_band(c.targetYaw)) {
            c.turningUp = 0;
            c.turningDown = 0;
            c.targetYaw = kZoneYaw;
            // Chooses the shorter way to 135: from 340 going up takes 155 degrees, while going
            // down would take 205.
            if (c.yaw <= kZoneYaw || c.yaw > kZoneYaw + 180.0f)
                c.turningUp = 1;
            else
                c.turningDown = 1;
        }
        if (either && in_game_modes(MODE_PLAY | MODE_MAP_VIEW))
            play_sound(effectsBank, kSoundRefused, nullptr);
    } else if (game_mode != MODE_LEVEL_START && !c.turningUp && !c.turningDown) {
        if (pressed_turn_first()) {
            c.targetYaw = wrap_degrees(c.yaw + kTurnDegrees);
            c.turningUp = 1;
            if (game_mode != MODE_REPLAY)
                play_sound(effectsBank, kSoundTurnUp, nullptr);
        } else if (pressed_turn_second()) {
            c.targetYaw = wrap_degrees(c.yaw - kTurnDegrees);
            c.turningDown = 1;
            play_sound(effectsBank, kSoundTurnDown, nullptr);
        }
    }
    step_turn();
    if (!zone && game_mode != MODE_LEVEL_START) {
        float t = static_cast<float>(ui_take_yaw()) / 1000.0f;
        if (t != 0.0f) {
            // Both yaws shift together, so a turn in progress keeps the same distance left to go.
            // The value arrives in thousandths of a degree.
            c.yaw = wrap_degrees(c.yaw + t);
            c.targetYaw = wrap_degrees(c.targetYaw + t);
        }
    }
    if (c.turningUp || c.turningDown)
        reset_visible_cells(2);
}

// Builds both matrices for one frame. The look-ahead must exist before the eye and target are
// chosen, the zoom works on the raw eye before easing, and the lift tests the eased eye, so its
// new height shows from the next frame on.
void update_chase_camera(Mtx *camera, LookAt *lookat, Mtx *visibility)
{
    ChaseCamera &c = chaseCamera;
    turn_camera_by_c_buttons();
    // Cleared before the cut test and the overrides below read it.
    if (in_game_modes(MODE_OUTCOME | MODE_REPLAY_END))
        landing.view = 0;

    // Views and cuts.
    int32_t shown = tazzo_shown_window();
    int32_t state = tazzo_state();
    int32_t entry = tazzo_current_entry();
    uint8_t view75 = game_mode == MODE_LEVEL_DONE || (shown == 75 && state == 2 && entry == 333);
    uint8_t view73 = shown == 73 && state == 2 && entry == 304;
    uint8_t view77 = shown == 77 && state == 2 && entry != 356;
    uint8_t view88 = shown == 88 && state != 8 && !c.objectiveArea;
    // Compared with last frame's flags before they are overwritten. A change here restarts the
    // target's drift and lets the eye glide, while a change of view 88 cuts.
    int forced = view75 != cam.view75 || view73 != cam.view73 || view77 != cam.view77;
    if (view88 != cam.view88)
        c.cut = 1;
    cam.view75 = view75;
    cam.view73 = view73;
    cam.view77 = view77;
    cam.view88 = view88;
    int setpiece = level_has_setpiece();
    int setpiece_cut = setpiece && (in_game_modes(MODE_REPLAY | MODE_MAP_VIEW | MODE_LEVEL_ENTRY) || landing.view);
    if (modeFrameCount < 2 || game_mode == MODE_MAP_VIEW || setpiece_cut)
        c.cut = 1;

    // Smoothing factors.
    float fx = 0.5f, fy = currentDigger == 9 ? 0.06f : 0.03f, fz = 0.5f;
    constexpr uint64_t kEndModes = MODE_OUTCOME | MODE_REPLAY_END | MODE_CUT_SCENE;
    // A lost level is tested first, so its faster factors win over those of the special views.
    if (levelLost && in_game_modes(kEndModes)) {
        fx = 0.2f, fy = 0.1f, fz = 0.2f;
    } else if (view73 || view75 || view77 || game_mode == MODE_LEVEL_DONE ||
               (levelWon && in_game_modes(MODE_LEVEL_DONE | kEndModes))) {
        fx = 0.08f, fy = 0.03f, fz = 0.08f;
    } else if (in_game_modes(MODE_INTRO | MODE_LEVEL_ENTRY | MODE_INTRO_C)) {
        fx = 0.06f, fy = 0.03f, fz = 0.03f;
    } else if (game_mode == MODE_REPLAY && (levelKind == 0x10 || levelKind == 0x40)) {
        fx = 0.1f, fy = 0.03f, fz = 0.1f;
    }
    // A factor of 1 closes the whole gap, so the eye follows exactly.
    if (game_mode == MODE_REPLAY && levelno == 59)
        fx = fy = fz = 1.0f;

    // Subject and parameters.
    if (in_game_modes(MODE_MAP_VIEW | MODE_OUTCOME | MODE_REPLAY_END))
        cam.subject = setpiece ? kSubjectSetPiece : kSubjectCarrier;
    else if (in_game_modes(MODE_INTRO | MODE_LEVEL_ENTRY | MODE_INTRO_C))
        cam.subject = setpiece ? kSubjectSetPiece : kSubjectObject254;
    else
        cam.subject = currentDigger;
    if (!vehicleEntered)
        cam.targetHeightOffset = set_start_view();
    // With these left at 0 the speed lead and followed heading hold still and there is no
    // look-ahead, as before the vehicle is entered.
    int32_t b = 0, e = 0;
    float d = 0.0f;
    const SubjectRow *row = subject_row(cam.subject);
    if (row) {
        if (row->setsBounds) {
            cam.speedMin = row->min;
            cam.speedMax = row->max;
        }
        if (row->setsOffset && vehicleEntered)
            cam.targetHeightOffset = row->offset;
        if (!(game_mode == MODE_ATTRACT_DEMO && sequenceState.active) && vehicleEntered) {
            b = row->b;
            d = row->d;
            e = row->e;
        }
    }
    int32_t speed = c.speed;
    int32_t heading = c.heading;
    if (cam.subject == kSubjectSetPiece) {
        speed /= 2;
        heading /= 2;
        // The halved heading is stored back, so c.heading has to be filled again before the next
        // update.
        c.heading = static_cast<int16_t>(heading);
    } else if (cam.subject == kSubjectObject254) {
        speed = object254_speed();
        heading = object254_heading();
    } else if (cam.subject == kSubjectCarrier) {
        speed /= 2;
    }
    // An integer halving, so 11 becomes 5.
    if (game_mode == MODE_REPLAY)
        e >>= 1;

    speed_lead(speed, d);
    // The mask brings negative headings into range: -1 becomes 4095.
    follow_heading(heading & 0xFFF, b);
    int32_t lx = 0, lz = 0;
    look_ahead(e, &lx, &lz);

    eye_by_mode(lx, lz);
    target_by_mode(lx, lz);
    overrides(lx, lz);

    // Zoom.
    if (in_game_modes(MODE_PLAY | MODE_LEVEL_START | MODE_BROWSER) && !camera_spline_running() && !setpiece_cut &&
        levelno != 35 && !cam.view88) {
        // The target is in world units, and so are these limits.
        if (levelno == 16 && cam.target[0] >= 8718.0f && cam.target[0] <= 8919.0f && cam.target[2] >= 9051.0f &&
            cam.target[2] <= 9251.0f) {
            viewZoom = 1.5f;
            fy = 0.1f;
        }
        for (int i = 0; i < 3; i++) {
            float eye = static_cast<float>(c.eye[i]) / kWorldScale;
            // Scales the eye's distance from the target: at zoom 1.5 an eye 100 units away moves
            // to 150. Easing follows, so a zoom change is gradual unless there is a cut.
            c.eye[i] = engine_trunc_f2i((cam.target[i] + (eye - cam.target[i]) * viewZoom) * kWorldScale);
        }
    }

    // Smoothing.
    int changed = forced || cam.subject != cam.previousSubject;
    if (c.cut) {
        for (int i = 0; i < 3; i++)
            c.smoothedEye[i] = c.eye[i];
        changed = 1;
    } else {
        const float factor[3] = {fx, fy, fz};
        // The step is truncated, so at 0.03 the eye stops once fewer than 34 of the 65536 parts of
        // a unit remain, too little to see.
        for (int i = 0; i < 3; i++)
            c.smoothedEye[i] += engine_trunc_f2i(factor[i] * static_cast<float>(c.eye[i] - c.smoothedEye[i]));
    }

    // Lift.
    if (!c.liftEnabled) {
        c.height = c.baseHeight;
    } else if (!yaw_locked_band(c.yaw)) {
        // The larger radius starts a rise and the smaller one ends it. With an obstacle between
        // the two, lifting flips on and off while the height stays put, so the camera does not
        // bob.
        int32_t radius = c.lifting ? c.liftRadius : c.liftRadius + 1600;
        const int32_t ex = c.smoothedEye[0] / kEyeScale, ey = c.smoothedEye[1] / kEyeScale,
                      ez = c.smoothedEye[2] / kEyeScale;
        // The explosion test serves as an overlap probe at the eye, in position units; the begin
        // and closing calls must bracket it for hit to mean this test.
        begin_explosion(ex, ey, ez);
        test_explosion_hit(ex, ey, ez, radius, kLiftOwner, 0);
        int hit = explosion_window_closed();
        if (!c.lifting) {
            if (hit)
                c.lifting = 1;
            else
                c.height = c.height - c.liftStep < c.baseHeight ? c.baseHeight : c.height - c.liftStep;
        } else if (hit) {
            int32_t up = c.height + c.liftStep;
            c.height = up > static_cast<int32_t>(c.liftMaximum) ? static_cast<int32_t>(c.liftMaximum) : up;
        } else {
            c.lifting = 0;
        }
    } else {
        // At the fixed yaw no obstacle is tested; the height just sinks to its base.
        c.height = c.height - c.liftStep < c.baseHeight ? c.baseHeight : c.height - c.liftStep;
    }

    // Target drift.
    if (changed) {
        // The eased target keeps its place when the real one jumps. Without a cut, a jump from 100
        // to 140 gives a drift of -40, shrunk to -38 in the same frame, so the view aims at 102.
        for (int i = 0; i < 3; i++)
            cam.drift[i] = cam.smoothedTarget[i] - cam.target[i];
        cam.previousSubject = cam.subject;
        cam.driftSettled = 0;
    }
    if (cam.driftSettled) {
        for (int i = 0; i < 3; i++)
            cam.smoothedTarget[i] = cam.target[i];
    } else {
        if (!c.cut) {
            cam.drift[0] *= 0.95f;
            cam.drift[1] *= 0.97f;
            cam.drift[2] *= 0.95f;
        }
        for (int i = 0; i < 3; i++)
            cam.smoothedTarget[i] = cam.target[i] + cam.drift[i];
        // All three axes must be nearly closed. From then on the target is followed with no lag
        // until the next change; a drift of 40 at 0.95 takes about 117 frames.
        if (std::fabs(cam.drift[0]) < 0.1f && std::fabs(cam.drift[1]) < 0.1f && std::fabs(cam.drift[2]) < 0.1f) {
            cam.driftSettled = 1;
            for (int i = 0; i < 3; i++)
                cam.smoothedTarget[i] = cam.target[i];
        }
    }

    // Shake.
    float shaken[3] = {cam.smoothedTarget[0], cam.smoothedTarget[1], cam.smoothedTarget[2]};
    if (cameraShake.frames > 0) {
        // At least 1, because it is the divisor of the remainder below.
        int32_t a = cameraShake.strength < 1 ? 1 : cameraShake.strength;
        if (in_game_modes(MODE_ATTRACT_DEMO | MODE_PLAY | MODE_OUTCOME | MODE_CUT_SCENE | MODE_BROWSER)) {
            uint64_t t = frameTimeStamp;
            const uint64_t divisors[3] = {1, 100, 10000};
            // Different digits of the time stamp give each axis its own jitter, centered on 0: a
            // strength of 64 gives -32 to 31 position units, about one world unit either way.
            for (int i = 0; i < 3; i++)
                shaken[i] += static_cast<float>(static_cast<int32_t>((t / divisors[i]) % static_cast<uint64_t>(a)) - a / 2) /
                             32.0f;
        }
        cameraShake.frames--;
        // Loses about a sixth a frame: 60 becomes 51, then 44. It levels off at 11 rather than 0,
        // so the frame count is what ends the shake.
        cameraShake.strength = a - a / 6 + 1;
    }

    // Replay blend.
    if (game_mode == MODE_ATTRACT_DEMO && sequenceState.active && modeFrameCount > demo_blend_start()) {
        for (int i = 0; i < 3; i++) {
            float eye = static_cast<float>(c.smoothedEye[i]) / kWorldScale;
            // The pulled-in eye is stored back, so the next frame eases from there.
            c.smoothedEye[i] = engine_trunc_f2i(
                (cam.smoothedTarget[i] + (eye - cam.smoothedTarget[i]) * cam.replayBlend) * kWorldScale);
        }
        // Falls from 1 to about 0.4 over some 60 frames; reset_chase_camera sets it back to 1.
        if (cam.replayBlend > 0.4f)
            cam.replayBlend -= 0.01f;
    }

    float eye[3] = {eye_world(0), eye_world(1), eye_world(2)};

    // Free camera.
    if (game_mode == MODE_PLAY && !camera_spline_running() && !view73 && !view75 && !view77 && !cam.view88) {
        float dx = eye[0] - cam.smoothedTarget[0], dz = eye[2] - cam.smoothedTarget[2];
        float horizontal = sqrtf(dx * dx + dz * dz);
        // Closer than one unit there is no usable direction, and the division below would blow up.
        if (horizontal >= 1.0f) {
            float height = eye[1] - cam.smoothedTarget[1];
            float reach = ui_camera_pitch(0, horizontal, height);
            float rise = ui_camera_pitch(1, horizontal, height);
            // Keeps the compass direction and replaces only the horizontal length. The change is
            // made to the local eye, so the next frame's easing does not see it.
            eye[0] = cam.smoothedTarget[0] + dx * reach / horizontal;
            eye[2] = cam.smoothedTarget[2] + dz * reach / horizontal;
            eye[1] = cam.smoothedTarget[1] + rise;
        }
    }

    // Matrices; an eye right above the target is moved aside for a valid look-at.
    int nudge = std::fabs(eye[0] - shaken[0]) < 0.5f && std::fabs(eye[2] - shaken[2]) < 0.5f;
    if (nudge) {
        eye[0] += 2.0f;
        eye[2] += 2.0f;
    }
    guLookAtReflect(camera, lookat, eye[0], eye[1], eye[2], shaken[0], shaken[1], shaken[2], 0.0f, 1.0f, 0.0f);
    sky_angles();

    float k = currentDigger < 19 ? kNearEye[currentDigger] : 0.0f;
    float vx = eye[0] - cam.smoothedTarget[0], vy = eye[1] - cam.smoothedTarget[1], vz = eye[2] - cam.smoothedTarget[2];
    float distance = sqrtf(vx * vx + vy * vy + vz * vz);
    float f = k;
    if (distance > 0.0f) {
        // Limits the visibility eye to 10000 units from the target: with k 5 and a distance of
        // 4000, reduce is 2.5, so f is 2.5 and the eye sits at exactly 10000. Below 2000 the full
        // factor 5 stays.
        float reduce = (k * distance - 10000.0f) / distance;
        f = k - (reduce > 0.0f ? reduce : 0.0f);
    }
    float near[3] = {cam.smoothedTarget[0] + f * vx, cam.smoothedTarget[1] + f * vy, cam.smoothedTarget[2] + f * vz};
    if (nudge) {
        near[0] += 2.0f;
        near[2] += 2.0f;
    }
    guLookAt(visibility, near[0], near[1], near[2], cam.smoothedTarget[0], cam.smoothedTarget[1],
             cam.smoothedTarget[2], 0.0f, 1.0f, 0.0f);
    // A cut lasts one update; whoever wants another must set it again.
    c.cut = 0;
}

// The subject's top speed from the camera table, such as 335 for kind 8. A result of 0 can mean
// either no row or a row whose maximum is 0.
int32_t chase_speed_limit(int32_t subject)
{
    const SubjectRow *row = subject_row(subject);
    return row && row->setsBounds ? row->max : 0;
}
