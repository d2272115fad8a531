// The game utilities beyond the generators: decimal digits, word copies,
// angle unwrapping, the spline, the landing approach and hint 76's latch.
#include "src/utils2.h"

#include "src/building_contact.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/collision.h"
#include "src/digger7.h"
#include "src/digger_modules.h"
#include "src/fades.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/placeholder_data.h"
#include "src/setpiece.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "src/target_markers.h"
#include "src/digger_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include <map>
#include <string>

namespace {

// n standing buildings for the landing's recount (their total).
void standing_buildings(int n)
{
    static Model model;
    model.toughness = 2;
    buildings_reset();
    for (int i = 0; i < n; i++) {
        BuildingState &b = *buildingsEnd++;
        b = BuildingState{};
        b.model = &model;
    }
}

TEST(Utils2Small, DecimalDigits)
{
    const struct {
        int32_t value;
        const char *text;
    } rows[] = {{0, "0"}, {7, "7"}, {1000, "1000"}, {90807, "90807"}, {999999999, "999999999"}};
    for (const auto &row : rows) {
        char buffer[10];
        memset(buffer, 'x', sizeof buffer);
        int_to_decimal(row.value, buffer);
        EXPECT_STREQ(buffer, row.text);
    }
}

TEST(Utils2Small, WrapAngleNear)
{
    const struct {
        float reference, angle, result;
    } rows[] = {{0, 350, -10}, {0, 190, -170}, {0, 180, 180}, {0, -190, 170}, {10, 200, -160}, {0, 700, 340}};
    for (const auto &row : rows) {
        float a = row.angle;
        wrap_angle_near(row.reference, &a);
        EXPECT_EQ(a, row.result) << row.reference << " " << row.angle;
    }
}

TEST(Utils2Small, CopyWordsDropsTheRemainder)
{
    const struct {
        int32_t n, copied;
    } rows[] = {{0, 0}, {7, 0}, {8, 8}, {15, 8}, {16, 16}};
    for (const auto &row : rows) {
        uint8_t from[16], to[16];
        memset(from, 0xAB, sizeof from);
        memset(to, 0, sizeof to);
        copy_words(to, from, row.n);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(to[i], i < row.copied ? 0xAB : 0) << row.n << " " << i;
    }
}

TEST(Utils2Small, CardinalSplineStartsAtP1AndEndsAtP2)
{
    utils2_reset();
    init_camera_spline(38);
    const float p[4] = {3200, 6400, 9600, 12800};
    EXPECT_EQ(camera_spline_value(p, 0, 0, 0), 6400);
    EXPECT_EQ(camera_spline_value(p, 1, 1, 1), 9600);
    // Tension 0.5: c3 = 0, c2 = 0, c1 = 3200: a straight line.
    EXPECT_EQ(camera_spline_value(p, 0.5f, 0.25f, 0.125f), 8000);
    // A curve: P = (0, 0, 32, 0): c3 = -48, c2 = 64, c1 = 16, c0 = 0.
    const float q[4] = {0, 0, 32, 0};
    EXPECT_EQ(camera_spline_value(q, 0.5f, 0.25f, 0.125f), 8 + 16 - 6);
    utils2_reset();  // no spline left running for the camera's tests
}

TEST(Utils2Small, CameraSplineStartsAtRest)
{
    utils2_reset();
    levelno = 49;
    init_camera_spline(49);
    ASSERT_TRUE(camera_spline_running());
    update_camera_spline(49);
    int32_t a[3];
    camera_spline_point(a);
    // The path's first two points are equal: point 1 at t = 0.
    EXPECT_EQ(a[0], cameraSplinePoints[11].x * 32);
    EXPECT_EQ(a[1], 200 * 32);
    init_camera_spline(5);
    EXPECT_FALSE(camera_spline_running());
}

// A camera path passes exactly through each of its inner points (a segment
// starts on its second point), whatever the table's order.
TEST(Utils2Small, TheCameraPathPassesThroughEveryInnerPoint)
{
    for (int32_t level : {38, 47, 49}) {
        SCOPED_TRACE(level);
        utils2_reset();
        fade_reset(); // a fade still pending holds the path still
        levelWon = levelLost = 0;
        levelno = level;
        init_camera_spline(level);
        ASSERT_TRUE(camera_spline_running());
        int32_t last = -1;
        for (const CameraSplinePoint &p : cameraSplinePoints) {
            if (p.level == level && p.index > last)
                last = p.index;
        }
        std::vector<std::array<int32_t, 3>> visited;
        for (int frame = 0; frame < 20000; frame++) {
            update_camera_spline(level);
            std::array<int32_t, 3> a;
            camera_spline_point(a.data());
            visited.push_back(a);
        }
        int inner = 0;
        for (const CameraSplinePoint &p : cameraSplinePoints) {
            if (p.level != level || p.index < 1 || p.index > last - 2)
                continue;
            inner++;
            const std::array<int32_t, 3> at = {p.x * 32, p.y * 32, p.z * 32};
            EXPECT_NE(std::find(visited.begin(), visited.end(), at), visited.end()) << "point " << int(p.index);
        }
        EXPECT_GT(inner, 0);
    }
    utils2_reset();
}

class Landing : public ::testing::Test {
protected:
    void SetUp() override
    {
        utils2_reset();
        fade_reset();
        master_switch_reset();
        stats_perm_reset();
        successRequest = 0;
        cmo_hit_request = 0;
        tazzoEntryBank0[42].text = nullptr;
        levelKind = 0;
    }

public:
    struct Event {
        int32_t segment;
        std::string what;
    };

protected:
    // Flies until the level ends or fades; notes each call-out's text and
    // event type by the segment at which it fired.
    std::vector<Event> fly(int32_t level, uint64_t entering, uint64_t mode)
    {
        levelno = level;
        loop_done = entering;
        has_landing_path(level);
        init_landing_path();
        loop_done = 0;
        game_mode = mode;
        std::vector<Event> events;
        for (int frame = 0; frame < 100000; frame++) {
            const char *before = tazzoEntryBank0[42].text;
            update_landing();
            if (tazzoEntryBank0[42].text != before)
                events.push_back({landing.segment, tazzoEntryBank0[42].text});
            if (landing.eventType)
                events.push_back({landing.segment, "event " + std::to_string(landing.eventType)});
            if (successRequest)
                return events.push_back({landing.segment, "success"}), events;
            if (cmo_hit_request)
                return events.push_back({landing.segment, "failure"}), events;
            if (areWeFading())
                return events.push_back({landing.segment, "fade"}), events;
        }
        return events;
    }
};

std::string text(const std::vector<Landing::Event> &events)
{
    std::string out;
    for (const auto &e : events)
        out += std::to_string(e.segment) + ":" + e.what + ";";
    return out;
}

TEST_F(Landing, PathsEndAsTheirRowsSay)
{
    const struct {
        int32_t level;
        uint64_t entering;
        uint8_t bdTotal;
        uint32_t kind;
        const char *events;
    } rows[] = {
        {50, 0x800, 0, 0, "5:success;"},
        {50, 0x4, 0, 0,
         "2:3000 FT!;6:2000 FT!;12:1000 FT!;13:ON FINAL APPROACH!;14:event 2;18:SUCCESSFUL LANDING!;20:success;"},
        {50, 0x4, 1, 0,
         "2:3000 FT!;6:2000 FT!;12:1000 FT!;13:ON FINAL APPROACH!;14:event 2;16:LANDING ABORTED!;19:event 3;"
         "20:DITCHING IN SEA!;21:event 3;23:event 3;24:failure;"},
        {38, 0x4, 0, 0, "4:event 11;5:event 13;6:event 12;8:fade;"},
        // Level 38 has no row for 0x800: it flies its other row.
        {38, 0x800, 0, 0, "4:event 11;5:event 13;6:event 12;8:fade;"},
    };
    for (const auto &row : rows) {
        SetUp();
        standing_buildings(row.bdTotal);
        levelKind = row.kind;
        EXPECT_EQ(text(fly(row.level, row.entering, 0x4)), row.events) << row.level << " " << row.entering;
    }
}

// Each segment starts on its second point, on all three axes.
TEST_F(Landing, ASegmentStartsOnItsSecondPoint)
{
    for (int32_t level : {50, 38}) {
        SCOPED_TRACE(level);
        SetUp();
        levelno = level;
        loop_done = 0x4;
        has_landing_path(level);
        init_landing_path();
        loop_done = 0;
        game_mode = 0x4;
        const LandingPoint *second = nullptr;
        for (const LandingPoint &p : landingPoints) {
            if (p.level == level && p.path == landing.path && p.stage == landing.stage &&
                p.index == landing.segment)
                second = &p;
        }
        ASSERT_NE(second, nullptr);
        update_landing();
        EXPECT_EQ(landing.position[0], second->x * 32);
        EXPECT_EQ(landing.position[1], second->y * 32);
        EXPECT_EQ(landing.position[2], second->z * 32);
    }
}

// The accumulator moves by (P1's speed + t x (P2's speed - P1's speed)) x
// the row's speed (3 on level 50's path 1), P1 the point of the current
// segment's index and P2 the next; at 1000 the segment goes up.
TEST_F(Landing, TheAccumulatorBlendsTheSegmentsTwoPointSpeeds)
{
    levelno = 50;
    loop_done = 0x4;
    has_landing_path(50);
    init_landing_path();
    loop_done = 0;
    game_mode = 0x4;
    standing_buildings(0);
    auto speed = [](int32_t index) {
        for (const LandingPoint &p : landingPoints) {
            if (p.level == 50 && p.path == 1 && p.stage == 0 && p.index == index)
                return static_cast<int32_t>(p.speed);
        }
        ADD_FAILURE() << "no point " << index;
        return 0;
    };
    int steps = 0, differing = 0;
    while (landing.stage == 0 && landing.segment < 20 && steps < 20000) {
        const int32_t segment = landing.segment, before = landing.accumulator;
        const int32_t s1 = speed(segment), s2 = speed(segment + 1);
        differing += s1 != speed(segment - 1);
        const float t = static_cast<float>(before) / 1000.0f;
        const int32_t want = static_cast<int32_t>(static_cast<float>(before) +
                                                  (static_cast<float>(s1) + t * static_cast<float>(s2 - s1)) * 3.0f);
        update_landing();
        steps++;
        if (want >= 1000) {
            EXPECT_EQ(landing.accumulator, 0) << segment;
            EXPECT_EQ(landing.segment, segment + 1);
        } else {
            ASSERT_EQ(landing.accumulator, want) << "segment " << segment << " from " << before;
        }
    }
    EXPECT_EQ(landing.segment, 20);
    EXPECT_GT(differing, 0) << "the path needs a segment whose points' speeds differ";
}

TEST_F(Landing, TheDecisionPoint)
{
    const struct {
        uint32_t kind;
        uint8_t bdTotal;
        uint8_t stage, failed, view, skip;
    } rows[] = {
        {0x80, 1, 1, 0, 0, 0},
        {0, 1, 1, 1, 1, 1},
        {0, 0, 0, 0, 1, 1},
    };
    for (const auto &row : rows) {
        SetUp();
        levelKind = row.kind;
        standing_buildings(row.bdTotal);
        levelno = 50;
        loop_done = 0x4;
        init_landing_path();
        loop_done = 0;
        game_mode = 0x4;
        while (landing.segment < 15)
            update_landing();
        EXPECT_EQ(landing.stage, row.stage);
        EXPECT_EQ(landing.failed, row.failed);
        EXPECT_EQ(landing.view, row.view);
        EXPECT_EQ(landing_skip_flag(), row.skip);
    }
}

// The skip flag the decision point raises holds for the rest of that level
// only: the next level start clears it (else no vehicle is ever driven again).
TEST_F(Landing, TheLevelStartClearsTheDecisionPointsSkipFlag)
{
    levelKind = 0;
    standing_buildings(1);
    levelno = 50;
    loop_done = 0x4;
    init_landing_path();
    loop_done = 0;
    game_mode = 0x4;
    while (landing.segment < 15)
        update_landing();
    ASSERT_EQ(landing_skip_flag(), 1);
    init_landing_path();  // the set piece made again: the flag is not its
    EXPECT_EQ(landing_skip_flag(), 1);
    reset_landing_skip();
    EXPECT_EQ(landing_skip_flag(), 0);
    EXPECT_EQ(landing.stage, 0);
}

TEST_F(Landing, CalloutsDemandTheirWindowOnlyWhilePlaying)
{
    levelno = 50;
    loop_done = 0x4;
    init_landing_path();
    loop_done = 0;
    game_mode = 0x40;
    tazzo_reset();
    while (landing.segment < 2)
        update_landing();
    EXPECT_STREQ(tazzoEntryBank0[42].text, "3000 FT!");
    EXPECT_EQ(tazzoWindows[23].openSound, 213);
    EXPECT_EQ(get_tazzo_demand(), 0);
    game_mode = 0x4;
    while (landing.segment < 6)
        update_landing();
    EXPECT_EQ(get_tazzo_demand(), 0x8017);
}

TEST(HintTriggers, NearVehicleLatchWaitsForEveryVehicleFarAway)
{
    utils2_reset();
    chase_camera_reset();
    tazzo_reset();
    master_switch_reset();
    reset_target_markers();  // no bracketed targets left behind: hint 77 stays away
    levelno = 0;
    playerNumber = 0;
    memset(players, 0, sizeof players);  // hint 76 not yet shown for this save
    game_mode = 0x4;
    currentDigger = 1;
    playerX = playerY = playerZ = 0;
    // The camera's point is not the player's.
    chaseCamera.followed[0] = 5000 * 32;
    models_reset();
    moveableGeometryEnd = moveableGeometry + 2;
    moveableGeometry[0] = MoveableGeometry{};
    moveableGeometry[0].kind = 6;
    moveableGeometry[1] = MoveableGeometry{};
    moveableGeometry[1].kind = 6;
    moveableGeometry[1].x = 900 * 32;
    const struct {
        int32_t distance;  // of the first vehicle, in units of 32
        uint8_t latch;
    } frames[] = {{100, 0}, {99, 1}, {50, 1}, {300, 1}, {50, 1}, {401, 0}, {99, 1}, {100, 1}, {500, 0}, {60, 1}};
    for (const auto &f : frames) {
        moveableGeometry[0].x = f.distance * 32;
        check_hint_triggers();
        EXPECT_EQ(hintTriggers.nearLatch, f.latch) << f.distance;
    }
    // The first time the latch closed, hint 76 was asked for.
    EXPECT_EQ(get_tazzo_demand(), 0xA000u | 76);
    // The height counts as well: 99 units below a player 3100 up is near,
    // 100 below is not (after the latch opened far away).
    playerY = 3100 * 32;
    for (int32_t below : {100, 99}) {
        moveableGeometry[0].x = 500 * 32;
        moveableGeometry[0].y = 0;
        check_hint_triggers();
        ASSERT_EQ(hintTriggers.nearLatch, 0);
        moveableGeometry[0].x = 0;
        moveableGeometry[0].y = (3100 - below) * 32;
        check_hint_triggers();
        EXPECT_EQ(hintTriggers.nearLatch, below <= 99) << below;
    }
    playerY = 0;
    models_reset();
}

// Nothing another row or test left: a fresh play of level 0, which shows
// hints on every play, driving in mode 0x4.
void fresh_hint_play()
{
    utils2_reset();
    chase_camera_reset();
    reset_building_contact();
    tazzo_reset();
    master_switch_reset();
    reset_target_markers();
    clear_ride_links();
    levelno = 0;
    playerNumber = 0;
    memset(players, 0, sizeof players);
    game_mode = 0x4;
}

// Hint 80 comes at exactly 15 touches of group 7; hint 76 is not asked near
// a vehicle that stands on a mount while kind 7's triangles are all intact.
TEST(HintTriggers, Kind7ContactsAndTheMountedVehicle)
{
    struct Row {
        uint8_t contacts;
        int rider, intact, distance;
        uint32_t demand;
    };
    const Row rows[] = {
        {15, 0, 0, 1000, 0xA000u | 80}, {14, 0, 0, 1000, 0}, {16, 0, 0, 1000, 0}, {201, 0, 0, 1000, 0},
        {0, 1, 1, 50, 0}, {0, 1, 0, 50, 0xA000u | 76}, {0, 0, 1, 50, 0xA000u | 76},
    };
    for (const Row &r : rows) {
        fresh_hint_play();
        currentDigger = 0;
        playerX = playerY = playerZ = 0;  // the driven vehicle, whose distance the hint measures
        models_reset();
        moveableGeometryEnd = moveableGeometry + 1;
        moveableGeometry[0] = MoveableGeometry{};
        moveableGeometry[0].kind = 8;
        moveableGeometry[0].x = r.distance * 32;
        const uint8_t mounts[3] = {7, 7, 7};
        if (r.rider)
            set_ride_link(8, mounts);
        digger7TrianglesIntact = static_cast<uint8_t>(r.intact);
        collision.group7Counter = r.contacts;
        check_hint_triggers();
        EXPECT_EQ(get_tazzo_demand(), r.demand) << int(r.contacts) << " " << r.rider << " " << r.intact;
    }
    digger7TrianglesIntact = 0;
    collision.group7Counter = 0;
    clear_ride_links();
    models_reset();
}

} // namespace

namespace {

// Each landing call-out shows its text in window 23 with its own sound.
TEST_F(Landing, EachCalloutOpensWithItsOwnSound)
{
    const struct {
        const char *text;
        uint16_t sound;
    } callouts[] = {{"ON FINAL APPROACH!", 215}, {"LANDING ABORTED!", 218}, {"DITCHING IN SEA!", 119},
                    {"SUCCESSFUL LANDING!", 130}, {"3000 FT!", 213}, {"2000 FT!", 211}, {"1000 FT!", 209}};
    std::vector<std::string> seen;
    for (uint8_t standing : {0, 1}) {
        SetUp();
        standing_buildings(standing);
        levelno = 50;
        loop_done = 0x4;
        has_landing_path(50);
        init_landing_path();
        loop_done = 0;
        game_mode = 0x4;
        for (int frame = 0; frame < 100000 && !successRequest && !cmo_hit_request && !areWeFading(); frame++) {
            const char *before = tazzoEntryBank0[42].text;
            update_landing();
            const char *now = tazzoEntryBank0[42].text;
            if (now == before || !now)
                continue;
            seen.push_back(now);
            SCOPED_TRACE(now);
            bool known = false;
            for (const auto &c : callouts) {
                if (std::string(c.text) == now) {
                    known = true;
                    EXPECT_EQ(tazzoWindows[23].openSound, c.sound);
                }
            }
            EXPECT_TRUE(known);
        }
    }
    EXPECT_EQ(seen.size(), 11u);  // five call-outs on the landing, six on the aborted one
}

} // namespace

namespace {

// The rows' set-piece heights are world units / 32: level 50's landing
// hands the set piece 180 x 32; level 38's row has none.
TEST_F(Landing, TheSetPieceHeightIsTheRowsTimes32)
{
    const struct {
        int32_t level;
        int32_t setPieceHeight;
    } rows[] = {{50, 180 * 32}, {38, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        SetUp();
        setpiece.landingHeight = -7;
        levelno = row.level;
        loop_done = 0x4;
        has_landing_path(row.level);
        init_landing_path();
        EXPECT_EQ(setpiece.landingHeight, row.setPieceHeight);
    }
    setpiece.landingHeight = 0;
}

// Level 18's hint 81: the player west of x 44800 within 130 of (1329, 4193)
// in units of 32.
TEST(HintTriggers, Level18AsksForHint81NearItsPoint)
{
    const struct {
        int32_t x, z;  // position units
        bool hint;
    } rows[] = {
        {1329 * 32, (4193 - 129) * 32, true},  {1329 * 32, (4193 - 130) * 32, false},
        {(1329 + 129) * 32, 4193 * 32, false}, // x 46656: not below 44800
        {44799, 4193 * 32, true},              {44800, 4193 * 32, false},
        {(1329 - 129) * 32, 4193 * 32, true},  {(1329 - 130) * 32, 4193 * 32, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << " " << row.z);
        utils2_reset();
        tazzo_reset();
        master_switch_reset();
        memset(players, 0, sizeof players);
        models_reset();
        levelno = 18;
        playerNumber = 0;
        game_mode = 0x4;
        currentDigger = 1;
        playerX = row.x;
        playerY = 0;
        playerZ = row.z;
        check_hint_triggers();
        EXPECT_EQ(get_tazzo_demand() == (0xA000u | 81), row.hint);
    }
    levelno = 0;
    playerX = playerZ = 0;
}

// Hint 76 looks at every vehicle while none is driven, else only at the
// driven kind and kinds 0, 6, 7, 254 and 255; hint 77 comes with two
// targets bracketed. Level 0 shows hints on every play.
TEST(HintTriggers, WhichKindsCountAsNearAndTheBracketedTargets)
{
    struct Row {
        uint8_t driven;
        int32_t kind;
        uint8_t bracketed;
        uint32_t demand;
    };
    const Row rows[] = {
        {1, 254, 0, 0xA000u | 76}, {1, 255, 0, 0xA000u | 76}, {1, 6, 0, 0xA000u | 76},
        {1, 7, 0, 0xA000u | 76},   {1, 1, 0, 0xA000u | 76},   {1, 3, 0, 0},
        {1, 253, 0, 0},            {0, 3, 0, 0xA000u | 76},   {1, 3, 2, 0xA000u | 77},
        {1, 3, 3, 0xA000u | 77},   {1, 3, 1, 0},
    };
    for (const Row &r : rows) {
        fresh_hint_play();
        currentDigger = r.driven;
        playerX = playerZ = 8000 * 32;  // the vehicle 30 across and 40 along: 50 away
        playerY = 0;
        models_reset();
        moveableGeometryEnd = moveableGeometry + 1;
        moveableGeometry[0] = MoveableGeometry{};
        moveableGeometry[0].kind = r.kind;
        moveableGeometry[0].x = 8030 * 32;
        moveableGeometry[0].z = 8040 * 32;
        targetMarkers.bracketed = r.bracketed;
        digger7TrianglesIntact = 0;
        collision.group7Counter = 0;
        check_hint_triggers();
        EXPECT_EQ(get_tazzo_demand(), r.demand) << int(r.driven) << " " << r.kind << " " << int(r.bracketed);
    }
    reset_target_markers();
    currentDigger = 0;
    levelno = 0;
    playerX = playerZ = 0;
    models_reset();
}

} // namespace
