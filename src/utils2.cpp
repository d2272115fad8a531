/*
 * Gathers game helpers: two random sequences, integer distances, decimal text, a matrix for
 * turning about a point, two spline-driven paths, and the checks that raise level hints. Both
 * paths work alike: an init function picks the level's row and builds a basis from its tension,
 * then each update takes four control points around the current segment, evaluates the curve at
 * accumulator / 1000 and moves the accumulator on. The landing path also obeys call-out numbers
 * stored in its points, which change its stage, view and messages. Computed positions have 32
 * units to the whole unit used in the tables.
 */
#include "src/utils2.h"
#include "port/sdk/libc.h"
#include "src/setpiece.h"

#include "port/host/engine.h"
#include "port/host/replay.h"
#include "port/sdk/os.h"
#include "port/sdk/gu.h"
#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/debug_print.h"
#include "src/digger7.h"
#include "src/digger_modules.h"
#include "src/fades.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "src/models.h"
#include "src/target_markers.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/stats_perm.h"
#include "src/digger_modules.h"

#include <cmath>
#include <cstring>

uint32_t randomSeed;
uint32_t randomSeed2;

namespace {

constexpr uint32_t kRandomMultiplier = 1103515245u;
constexpr uint32_t kRandomIncrement = 12345u;
constexpr uint32_t kRandom2Seed = 637453u;

// Steps a state; the draw is a + (b - a) x f in single precision, f the low
// 31 bits over 2^31, rounded half up in double and truncated toward zero.
int32_t random_draw(uint32_t *state, int32_t a, int32_t b)
{
    *state = *state * kRandomMultiplier + kRandomIncrement;
    float f = static_cast<float>(*state & 0x7FFFFFFFu) * (1.0f / 2147483648.0f);
    // Subtracting as unsigned lets a very wide range wrap instead of overflowing a signed integer.
    int32_t span = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
    float v = static_cast<float>(a) + static_cast<float>(span) * f;
    // Both ends can come up. For 0 to 10, a v of 0.4 gives 0, 0.5 gives 1 and 9.5 gives 10, so the
    // two end values are about half as likely as those between.
    return static_cast<int32_t>(static_cast<double>(v) + 0.5);
}

} // namespace

// The count passes through the replay module before it is used as the seed, and the reseed is
// reported there afterwards.
void seed_random()
{
    randomSeed = static_cast<uint32_t>(replay_read_clock(REPLAY_CLOCK_COUNT, osGetCount()));
    replay_note_reseed();
}

// Starts from a fixed seed, so the draws of random_range2 repeat exactly after each call. Draws
// from random_range do not disturb them, as the two states are separate.
void seed_random2()
{
    randomSeed2 = kRandom2Seed;
}

int32_t random_range(int32_t a, int32_t b)
{
    return random_draw(&randomSeed, a, b);
}

int32_t random_range2(int32_t a, int32_t b)
{
    return random_draw(&randomSeed2, a, b);
}

namespace {

// The root is taken in single precision and cut to an integer, so very long distances are
// approximate.
int32_t distance_of(int64_t sum)
{
    return engine_trunc_f2i(sqrtf(static_cast<float>(sum)));
}

// Squares in 64 bits because a difference of 50000 already gives 2500000000, too much for 32.
int64_t square(int32_t a, int32_t b)
{
    int64_t d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    return d * d;
}

} // namespace

int32_t distance_3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2)
{
    return distance_of(square(x1, x2) + square(y1, y2) + square(z1, z2));
}

int32_t distance_2d(int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    return distance_of(square(x1, x2) + square(z1, z2));
}

// Writes at most nine digits and the closing zero, so the buffer needs 10 bytes and value should
// lie between 0 and 999999999. Leading zeros are skipped, but the last place is always written:
// 407 gives "407" and 0 gives "0".
void int_to_decimal(int32_t value, char *buffer)
{
    int started = 0;
    for (int32_t place = 100000000; place >= 1; place /= 10) {
        int32_t digit = value / place % 10;
        if (digit != 0 || started || place == 1) {
            *buffer++ = static_cast<char>('0' + digit);
            started = 1;
        }
    }
    *buffer = 0;
}

// Turns about the point (x, y, z): the point is moved to the origin, turned by a about the z axis,
// then by b about the y axis, and moved back. Changing the order of the steps gives a different
// pose.
void build_pose_matrix(int16_t x, int16_t y, int16_t z, int16_t a, int16_t b, Mtx *out)
{
    // 4095 angle units to 360 degrees.
    constexpr float kUnitsPerDegree = 11.375f;
    float m[4][4], step[4][4], product[4][4];
    guTranslateF(m, static_cast<float>(-x), static_cast<float>(-y), static_cast<float>(-z));
    guRotateF(step, static_cast<float>(a) / kUnitsPerDegree, 0.0f, 0.0f, 1.0f);
    guMtxCatF(m, step, product);
    guRotateF(step, static_cast<float>(b) / kUnitsPerDegree, 0.0f, 1.0f, 0.0f);
    guMtxCatF(product, step, m);
    guTranslateF(step, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    guMtxCatF(m, step, product);
    guMtxF2L(product, out);
}

// n is in bytes and is rounded down to a multiple of 8, so 20 copies 16. The early return also
// keeps a negative n from becoming a huge size.
void copy_words(void *destination, const void *source, int32_t n)
{
    if (n < 8)
        return;
    game::bcopy(source, destination, static_cast<size_t>(n / 8) * 8);
}

// Shifts the angle by one turn at most, to within half a turn of the reference if the two start
// less than 540 degrees apart. With reference 350, an angle of 10 becomes 370, so interpolation
// takes the short way round.
void wrap_angle_near(float reference, float *angle)
{
    float d = *angle - reference;
    if (d > 180.0f)
        *angle -= 360.0f;
    else if (d < -180.0f)
        *angle += 360.0f;
}

// Rows hold the weights of the four points for t cubed, t squared, t and the constant. At t = 0
// the curve is at the second point and at t = 1 at the third, so neighbouring segments meet; s
// sets how strongly the outer points bend it.
void spline_basis(SplineBasis *basis, float s)
{
    float two_s = static_cast<float>(2.0 * static_cast<double>(s));
    float three_less = static_cast<float>(3.0 - 2.0 * static_cast<double>(s));
    const float rows[4][4] = {
        {-s, 2.0f - s, s - 2.0f, s},
        {two_s, s - 3.0f, three_less, -s},
        {-s, 0.0f, s, 0.0f},
        {0.0f, 1.0f, 0.0f, 0.0f},
    };
    game::memcpy(basis->m, rows, sizeof rows);
}

namespace {

// Separate bases let the two paths use different tensions. Each is filled by its path's init
// function, which has to run before values are taken from it.
SplineBasis cameraBasis;
SplineBasis landingBasis;

// The four coefficients are cut to integers before the polynomial is evaluated, so the result can
// differ slightly from a pure float calculation.
int32_t spline_value(const SplineBasis &basis, const float p[4], float t, float t2, float t3)
{
    int32_t c[4];
    for (int k = 0; k < 4; k++) {
        const float *r = basis.m[k];
        c[k] = engine_trunc_f2i(r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + r[3] * p[3]);
    }
    float v = static_cast<float>(c[3]) + static_cast<float>(c[2]) * t + static_cast<float>(c[1]) * t2 +
              static_cast<float>(c[0]) * t3;
    return engine_trunc_f2i(v);
}

// The camera spline's rows: level, tension, speed.
struct CameraSplineRow {
    int32_t level;
    float tension;
    uint8_t speed;
};
constexpr CameraSplineRow kCameraRows[] = {{38, 0.5f, 4}, {49, 0.5f, 1}, {47, 0.5f, 5}};
// Means no row, and is also the number of rows searched by init_camera_spline, so it has to grow
// with kCameraRows.
constexpr uint8_t kNoCameraRow = 3;

struct CameraSpline {
    uint8_t running;
    uint8_t row;
    int32_t point[3];
    int32_t accumulator;
    int32_t segment;
};
// Segments count from 1, since the curve also needs the point before the segment's start.
CameraSpline cameraSpline{0, kNoCameraRow, {}, 0, 1};

// The landing rows: level, path, fade at end, tension, set-piece height,
// floor, speed, the segment counts ending stages 0, 1, 2.
struct LandingRow {
    int32_t level;
    uint8_t path;
    uint8_t fadeAtEnd;
    float tension;
    int16_t height;
    // In whole units; -1 means no lower limit.
    int16_t floor;
    uint8_t speed;
    uint8_t segments[3];
};
constexpr LandingRow kLandingRows[] = {
    {50, 1, 0, 0.5f, 180, -1, 3, {20, 24, 0}},
    {50, 0, 0, 0.5f, 0, -1, 4, {5, 0, 0}},
    {38, 1, 1, 0.5f, 0, 60, 4, {8, 0, 0}},
};
constexpr int kLandingRowCount = sizeof kLandingRows / sizeof kLandingRows[0];

// Has to match the 1000.0f by which the accumulators are divided to get t.
constexpr int32_t kSegmentLength = 1000;

// The landing call-outs 4..10: text and sound.
struct Callout {
    const char *text;
    int32_t sound;
};
// Indexed by callout - 4, so the order matters: call-out 7 is the fourth row.
constexpr Callout kCallouts[] = {
    {"ON FINAL APPROACH!", 215}, {"LANDING ABORTED!", 218}, {"DITCHING IN SEA!", 119},
    {"SUCCESSFUL LANDING!", 130}, {"3000 FT!", 213},        {"2000 FT!", 211},
    {"1000 FT!", 209},
};
constexpr int32_t kFirstCallout = 4;
constexpr int32_t kCalloutWindow = 23;
constexpr int32_t kCalloutEntry = 42;

void report_missing(int line)
{
    debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "found", "utils2", line);
}

// The point of the level with this index; missing, the point with the
// highest index below it (the path stays at the last point found).
const CameraSplinePoint *camera_point(int32_t level, int32_t index)
{
    // Stays null when the level has no point at or below the index; the caller then leaves its
    // position as it was.
    const CameraSplinePoint *below = nullptr;
    // The two loops together visit each row once, in table order.
    for (int i = 0; i < CAMERA_SPLINE_POINTS; i += 3) {
        for (int k = i; k < i + 3 && k < CAMERA_SPLINE_POINTS; k++) {
            const CameraSplinePoint &p = cameraSplinePoints[k];
            if (p.level != level)
                continue;
            if (p.index == index)
                return &p;
            if (p.index < index && (!below || p.index > below->index))
                below = &p;
        }
    }
    report_missing(181);
    return below;
}

const LandingPoint *landing_point_exact(int32_t level, int32_t path, int32_t stage, int32_t index)
{
    for (const LandingPoint &p : landingPoints)
        if (p.level == level && p.path == path && p.stage == stage && p.index == index)
            return &p;
    return nullptr;
}

// By the current stage, else stage 0; missing, the last point found below.
const LandingPoint *landing_point(int32_t level, int32_t path, int32_t stage, int32_t index)
{
    const LandingPoint *p = landing_point_exact(level, path, stage, index);
    if (!p)
        p = landing_point_exact(level, path, 0, index);
    if (p)
        return p;
    report_missing(387);
    // At each lower index the current stage is tried before stage 0. Near the end of a path this
    // repeats its last point as a control point.
    for (int32_t i = index - 1; i >= 0; i--) {
        p = landing_point_exact(level, path, stage, i);
        if (!p)
            p = landing_point_exact(level, path, 0, i);
        if (p)
            return p;
    }
    return nullptr;
}

// Blends the speeds of the segment's two end points by t. Speeds 10 and 20 at t = 0.5 with row
// speed 4 add 60, or 60 thousandths of the segment.
int32_t advance(int32_t accumulator, float t, int32_t speed1, int32_t speed2, int32_t row_speed)
{
    float step = (static_cast<float>(speed1) + t * static_cast<float>(speed2 - speed1)) * static_cast<float>(row_speed);
    return engine_trunc_f2i(static_cast<float>(accumulator) + step);
}

int level_stands_still()
{
    return levelWon || levelLost || areWeFading();
}

// Acts on the number stored in the point just reached; numbers without a case, such as 0, do
// nothing.
void landing_callout(int32_t callout)
{
    switch (callout) {
    case 1:
        if (levelKind == 0x80) {
            landing.stage = 1;
            break;
        }
        count_buildings(0);
        // Too few buildings down marks the landing as failed and moves it to stage 1. The view and
        // skip flags are set either way.
        if (levelStatusNew.bd < buildingCounters.buildingTotal) {
            landing.failed = 1;
            landing.stage = 1;
        }
        landing.view = 1;
        landing.skip = 1;
        break;
    case 2:
    case 3:
    case 11:
    case 12:
    case 13:
        // Lasts until the next update_landing that finds its points, which clears it before
        // handling a new call-out.
        landing.eventType = static_cast<uint8_t>(callout);
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: {
        const Callout &c = kCallouts[callout - kFirstCallout];
        TazzoWindow &window = tazzoWindows[kCalloutWindow];
        TazzoEntry &entry = tazzoEntryBank0[kCalloutEntry];
        entry.text = c.text;
        entry.glyphText = nullptr;
        window.openSound = static_cast<uint16_t>(c.sound);
        // The text and sound are stored in any mode, but the window is raised, and the tune pushed
        // for call-out 10, only during play or in the map view.
        int play = (game_mode & (MODE_PLAY | MODE_MAP_VIEW)) != 0;
        if (play)
            set_tazzo_demand(0x8000u | kCalloutWindow);
        if (callout == 10 && play)
            push_level_tune();
        break;
    }
    default:
        break;
    }
}

} // namespace

LandingState landing;
HintTriggers hintTriggers;

int32_t camera_spline_value(const float p[4], float t, float t2, float t3)
{
    return spline_value(cameraBasis, p, t, t2, t3);
}

int32_t landing_spline_value(const float p[4], float t, float t2, float t3)
{
    return spline_value(landingBasis, p, t, t2, t3);
}

// Without a matching row running stays 0, and update_camera_spline then does nothing.
void init_camera_spline(int32_t level)
{
    cameraSpline.running = 0;
    cameraSpline.row = kNoCameraRow;
    for (uint8_t r = 0; r < kNoCameraRow; r++) {
        if (kCameraRows[r].level != level)
            continue;
        cameraSpline.row = r;
        cameraSpline.running = 1;
        spline_basis(&cameraBasis, kCameraRows[r].tension);
        cameraSpline.accumulator = 0;
        cameraSpline.segment = 1;
        return;
    }
}

void update_camera_spline(int32_t level)
{
    if (!cameraSpline.running)
        return;
    const CameraSplinePoint *p[4];
    for (int i = 0; i < 4; i++) {
        p[i] = camera_point(level, cameraSpline.segment - 1 + i);
        if (!p[i])
            return;
    }
    float t = static_cast<float>(cameraSpline.accumulator) / 1000.0f;
    for (int axis = 0; axis < 3; axis++) {
        float c[4];
        for (int i = 0; i < 4; i++) {
            // Reads x, y and z as an array, so the three have to stay next to each other, in this
            // order, in the point structure.
            const int16_t *xyz = &p[i]->x;
            c[i] = static_cast<float>(xyz[axis] * 32);
        }
        cameraSpline.point[axis] = camera_spline_value(c, t, t * t, t * t * t);
    }
    // While the level is won, lost or fading, the point is still computed but no longer moves
    // along the path.
    if (!level_stands_still())
        cameraSpline.accumulator = advance(cameraSpline.accumulator, t, p[1]->speed, p[2]->speed,
                                           kCameraRows[cameraSpline.row].speed);
    // What exceeds 1000 is dropped, not carried over: 1040 restarts the next segment at 0.
    if (cameraSpline.accumulator >= kSegmentLength) {
        cameraSpline.accumulator = 0;
        cameraSpline.segment++;
    }
}

int32_t camera_spline_running()
{
    return cameraSpline.running;
}

void camera_spline_point(int32_t out[3])
{
    for (int axis = 0; axis < 3; axis++)
        out[axis] = cameraSpline.point[axis];
}

// Also stores the fade flag of the level's first row, which update_landing reads at the end of
// stage 0. init_landing_path does not set it, so this call is needed for the flag to be right.
int32_t has_landing_path(int32_t level)
{
    for (const LandingRow &row : kLandingRows) {
        if (row.level == level) {
            landing.fadeAtEnd = row.fadeAtEnd;
            return 1;
        }
    }
    return 0;
}

void init_landing_path()
{
    landing.path = loop_done == MODE_LEVEL_ENTRY ? 0 : 1;
    // Remembers the level's first row of another path as a fallback. Level 38 has path 1 only, so
    // a level entry, which asks for path 0, still ends up on that row.
    int32_t other = -1;
    landing.row = -1;
    for (int r = 0; r < kLandingRowCount; r++) {
        if (kLandingRows[r].level != levelno)
            continue;
        if (kLandingRows[r].path == landing.path) {
            landing.row = r;
            break;
        }
        if (other < 0)
            other = r;
    }
    // A level without a row for this path flies its other one.
    if (landing.row < 0 && other >= 0) {
        landing.row = other;
        landing.path = kLandingRows[other].path;
    }
    landing.accumulator = 0;
    landing.segment = 1;
    landing.stage = 0;
    landing.failed = 0;
    landing.view = 0;
    landing.eventType = 0;
    if (landing.row < 0)
        return;
    const LandingRow &row = kLandingRows[landing.row];
    spline_basis(&landingBasis, row.tension);
    set_setpiece_height(row.height * 32);
}

void update_landing()
{
    if (landing.row < 0)
        return;
    const LandingRow &row = kLandingRows[landing.row];
    const LandingPoint *p[4];
    for (int i = 0; i < 4; i++) {
        p[i] = landing_point(levelno, landing.path, landing.stage, landing.segment - 1 + i);
        if (!p[i])
            return;
    }
    float t = static_cast<float>(landing.accumulator) / 1000.0f;
    float t2 = t * t;
    float t3 = t2 * t;
    for (int axis = 0; axis < 3; axis++) {
        float a[4];
        for (int i = 0; i < 4; i++)
            a[i] = static_cast<float>(p[i]->angles[axis]);
        // Works left to right, against neighbours already adjusted: 350, 10, 20 becomes 350, 370,
        // 380, a smooth turn without a jump.
        for (int i = 1; i < 4; i++)
            wrap_angle_near(a[i - 1], &a[i]);
        int32_t degrees = landing_spline_value(a, t, t2, t3);
        // Converts degrees to 4095ths of a turn, cutting the fraction: 90 gives 1023.
        landing.angles[axis] = static_cast<int16_t>(static_cast<int32_t>(degrees / 360.0 * 4095.0));
        float c[4];
        for (int i = 0; i < 4; i++) {
            const int16_t *xyz = &p[i]->x;
            c[i] = static_cast<float>(xyz[axis] * 32);
        }
        landing.position[axis] = landing_spline_value(c, t, t2, t3);
    }
    if (row.floor != -1 && landing.position[1] < row.floor * 32)
        landing.position[1] = row.floor * 32;
    landing.eventType = 0;
    // On a level that stands still the pose above is refreshed, but an unfinished segment goes no
    // further and no call-out is handled.
    if (level_stands_still()) {
        if (landing.accumulator < kSegmentLength)
            return;
    } else {
        landing.accumulator = advance(landing.accumulator, t, p[1]->speed, p[2]->speed, row.speed);
        if (landing.accumulator < kSegmentLength)
            return;
    }
    landing.accumulator = 0;
    landing.segment++;
    // The segment count runs on when the stage changes, so a stage 1 limit is measured from the
    // start of the path: on level 50, path 1, stage 0 ends at 20 and stage 1 at 24. The test for
    // stage 2 keeps the index inside the array of three.
    if (landing.stage <= 2 && landing.segment >= row.segments[landing.stage]) {
        if (landing.stage == 1) {
            cmo_hit_request = 1;
            pauseRequest = 1;
        } else if (landing.stage == 0) {
            if (landing.fadeAtEnd == 1) {
                fade_out_to(0x200000000000ull, 0.5f);
            } else {
                successRequest = 1;
                pauseRequest = 1;
            }
        }
    }
    // p[2] is the point just reached. It is handled after the end test, so a stage it sets first
    // counts when the next segment ends.
    landing_callout(p[2]->callout);
}

int32_t landing_skip_flag()
{
    return landing.skip;
}

void reset_landing_skip()
{
    landing.skip = 0;
}

// Clears the building hit as well, so that an earlier hit does not raise a hint after the reset.
void reset_hint_triggers()
{
    hintTriggers = HintTriggers{};
    buildingContact.buildingHitFlag = 0;
    buildingContact.lastBuildingHit = nullptr;
}

void check_hint_triggers()
{
    constexpr int32_t kNear = 99;
    constexpr int32_t kFar = 400;
    constexpr int32_t kNone = 999999;
    if (collision.group7Counter == 15)
        demand_level_hint(80);
    const int32_t player[3] = {playerX, playerY, playerZ};
    // 44800 is 1400 whole units; the distance is measured in whole units.
    if (levelno == 18 && player[0] < 44800 && distance_2d(player[0] / 32, player[2] / 32, 1329, 4193) < 130)
        demand_level_hint(81);
    // Keeps the kind used before the present one, so it can be left out of the search below. Going
    // from 5 to 0 sets previousKind to 5, and because 0 is never stored in lastKind, going on to 6
    // still leaves 5 there.
    if (currentDigger != hintTriggers.lastKind)
        hintTriggers.previousKind = hintTriggers.lastKind;
    if (currentDigger != 0)
        hintTriggers.lastKind = currentDigger;

    int32_t smallest = kNone;
    for (const MoveableGeometry *m = moveableGeometry; m < moveableGeometryEnd; m++) {
        int32_t kind = m->kind;
        if (kind == hintTriggers.previousKind)
            continue;
        if (!(currentDigger == 0 || kind == currentDigger || kind == 0 || kind == 6 || kind == 7 || kind == 254 ||
              kind == 255))
            continue;
        int32_t d = distance_3d(player[0] / 32, player[1] / 32, player[2] / 32, m->x / 32, m->y / 32, m->z / 32);
        if (d < smallest)
            smallest = d;
        // The latch lets the hint be asked for once per approach. Breaking out here leaves
        // smallest at 99 or less, so the test after the loop cannot release the latch at once.
        if (d <= kNear && !hintTriggers.nearLatch && !(is_rider(kind) && digger7TrianglesIntact)) {
            demand_level_hint(76);
            hintTriggers.nearLatch = 1;
            break;
        }
    }
    // Released only beyond 400, well past the 99 that sets it, so moving about near the edge does
    // not repeat the hint. With no candidate at all, smallest is still 999999 and releases it too.
    if (smallest > kFar)
        hintTriggers.nearLatch = 0;

    if (levelno == 0 && targets_bracketed() >= 2)
        demand_level_hint(77);
    if (levelno == 0 && currentDigger == 7 && player[0] >= 70432)
        demand_level_hint(83);
    // A hit stays pending until the level counts as neither done nor completed. Hint 79 is tried
    // if 78 is refused, and the flag is then cleared whatever the outcome.
    if (buildingContact.buildingHitFlag && !is_level_done(levelno) && !levelAwards.completed) {
        if (!demand_level_hint(78))
            demand_level_hint(79);
        buildingContact.buildingHitFlag = 0;
    }
}

void utils2_reset()
{
    cameraSpline = CameraSpline{0, kNoCameraRow, {}, 0, 1};
    landing = LandingState{};
    // A zeroed row would select the first landing row, and update_landing would start flying it;
    // -1 keeps it idle until init_landing_path has run.
    landing.row = -1;
    hintTriggers = HintTriggers{};
}
