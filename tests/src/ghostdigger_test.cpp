// The ghost vehicle: which runs are kept, the pose between samples, the
// angle wrap by 4095 and the model patch.
#include "port/host/pool.h"
#include "src/chase_camera.h"
#include "src/ground.h"
#include "src/ghostdigger.h"

#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/sched.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

alignas(16) GhostSample storedBuffer[GHOST_SAMPLES + 1];
alignas(16) GhostSample recordedBuffer[GHOST_SAMPLES + 1];

class GhostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ghost_reset();
        ghost.stored = storedBuffer;
        ghost.recorded = recordedBuffer;
        memset(storedBuffer, 0, sizeof storedBuffer);
        game_mode = 0x4;
    }
    void stored(std::initializer_list<GhostSample> samples)
    {
        int n = 0;
        for (const GhostSample &s : samples)
            storedBuffer[n++] = s;
        ghost.storedCount = n;
        ghost.present = 1;
    }
    // Pose at c retraces into the replay.
    void pose_at(int32_t c, int32_t p[3], int32_t a[3])
    {
        ghost.replayStart = static_cast<int32_t>(scheduler.unpausedRetraceCount) - c;
        ghost_sample_position(p, a);
    }
};

TEST_F(GhostTest, KeepingRuns)
{
    const struct {
        uint32_t best;
        uint8_t overrun;
        uint32_t time;
        uint8_t present;
        uint32_t bestAfter;
    } rows[] = {
        {GHOST_NO_TIME, 0, 393000, 1, 393000},  // the first run is kept
        {1000, 0, 1000, 1, 1000},               // not worse: kept
        {1000, 0, 1001, 0, 1000},               // slower: not kept
        {1000, 1, 900, 0, 900},                 // overrun: not stored, time kept
    };
    for (const auto &row : rows) {
        SetUp();
        ghost.bestTime = row.best;
        ghost.overrun = row.overrun;
        ghost.count = 5;
        recordedBuffer[0].x = 77;
        keep_ghost_run(row.time);
        EXPECT_EQ(ghost.present, row.present);
        EXPECT_EQ(ghost.bestTime, row.bestAfter);
        if (row.time <= row.best) {
            EXPECT_EQ(ghost.storedCount, 5);
            EXPECT_EQ(storedBuffer[0].x, 77);
        }
    }
}

// The two sample buffers lie in the pool, after the decompression workspace:
// the recording at 0x1A000 and the stored ghost at 0xA000.
TEST_F(GhostTest, TheBuffersLieInThePoolAfterTheWorkspace)
{
    init_ghost();
    start_ghost_recording();
    chaseCamera.followed[0] = 4160;
    chaseCamera.followed[1] = -96;
    chaseCamera.followed[2] = 2112;
    record_ghost_sample();
    keep_ghost_run(4000);
    uint8_t *base = pool_start();
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    for (uint32_t offset : {0x1A000u, 0xA000u}) {
        SCOPED_TRACE(offset);
        GhostSample s;
        memcpy(&s, base + offset, sizeof s);
        EXPECT_EQ(s.x, 4160);
        EXPECT_EQ(s.y, -96);
        EXPECT_EQ(s.z, 2112);
    }
}

TEST_F(GhostTest, ASampleTakesTheFollowedPointAndTheDrivenVehiclesAngles)
{
    start_ghost_recording();
    chaseCamera.followed[0] = 320;
    chaseCamera.followed[1] = -64;
    chaseCamera.followed[2] = 96;
    ground.modelAngleX = 5;
    ground.modelAngleY = 4000;
    ground.modelAngleZ = 4095;
    record_ghost_sample();
    ASSERT_EQ(ghost.count, 1);
    const GhostSample &s = ghost.recorded[0];
    EXPECT_EQ(s.x, 320);
    EXPECT_EQ(s.y, -64);
    EXPECT_EQ(s.z, 96);
    EXPECT_EQ(s.angles[0], 5);
    EXPECT_EQ(s.angles[1], 4000);
    EXPECT_EQ(s.angles[2], 4095);
    // Each sample's time counts the retraces since the recording's first.
    scheduler.unpausedRetraceCount += 7;
    record_ghost_sample();
    scheduler.unpausedRetraceCount += 5;
    record_ghost_sample();
    ASSERT_EQ(ghost.count, 3);
    EXPECT_EQ(ghost.recorded[0].time, 0);
    EXPECT_EQ(ghost.recorded[1].time, 7);
    EXPECT_EQ(ghost.recorded[2].time, 12);
    ground = Ground{};
    chaseCamera = ChaseCamera{};
}

TEST_F(GhostTest, RecordingOverruns)
{
    start_ghost_recording();
    for (int i = 0; i < GHOST_SAMPLES + 3; i++)
        record_ghost_sample();
    EXPECT_EQ(ghost.count, GHOST_SAMPLES);
    EXPECT_EQ(ghost.overrun, 1);
}

TEST_F(GhostTest, PoseBetweenSamples)
{
    stored({{0, 0, 0, {0, 0, 0}, 0}, {100, 10, -100, {100, 0, 0}, 10}, {200, 20, -200, {200, 0, 0}, 20},
            {300, 30, -300, {300, 0, 0}, 30}, {400, 40, -400, {400, 0, 0}, 40}});
    const struct {
        int32_t c;
        int32_t x, angle;
    } rows[] = {
        {0, 0, 0}, {5, 50, 50}, {15, 150, 150},
        // Past the last samples the ghost waits at the last one.
        {35, 400, 400}, {1000, 400, 400},
    };
    for (const auto &row : rows) {
        ghost.index = 0;
        int32_t p[3], a[3];
        pose_at(row.c, p, a);
        EXPECT_EQ(p[0], row.x) << row.c;
        EXPECT_EQ(p[2], -row.x) << row.c;
        EXPECT_EQ(a[0], row.angle) << row.c;
    }
}

TEST_F(GhostTest, FewSamples)
{
    int32_t p[3], a[3];
    stored({{7, 8, 9, {1, 2, 3}, 0}});
    pose_at(50, p, a);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(a[2], 3);
    // Two samples at one time: f = 1, the second sample.
    stored({{7, 8, 9, {1, 2, 3}, 5}, {17, 18, 19, {11, 12, 13}, 5}});
    ghost.index = 0;
    pose_at(5, p, a);
    EXPECT_EQ(p[0], 17);
    EXPECT_EQ(a[0], 11);
}

TEST_F(GhostTest, AnglesWrapBy4095)
{
    const struct {
        uint16_t from, to;
        float f;
        int32_t angle;
    } rows[] = {
        {4000, 100, 0.5f, 2},     // forward through 0: 195 apart
        {100, 4000, 0.5f, 2},     // backward: 100 - 97.5
        {1000, 2000, 0.5f, 1500},
        {0, 2048, 0.5f, 1024},    // exactly half a turn: no wrap
        {0, 2049, 0.5f, 3072},    // -2046 apart: -1023 + 4095
    };
    for (const auto &row : rows) {
        GhostSample a{}, b{};
        a.angles[1] = row.from;
        b.angles[1] = row.to;
        int32_t p[3], angles[3];
        ghost_interpolate(a, b, row.f, p, angles);
        EXPECT_EQ(angles[1], row.angle) << row.from << " " << row.to;
    }
}

TEST_F(GhostTest, ModelPatch)
{
    GfxCommand list[] = {
        {0xB900031D, 0x00552078}, {0xB900031D, 0x0C193078}, {0xB900031D, 0x12345678},
        {0xB900021D, 0x00552078}, {0xFC121824, 0xFF33FFFF}, {0xE7000000, 0},
    };
    patch_ghost_model(reinterpret_cast<uint8_t *>(list), reinterpret_cast<uint8_t *>(list + 6));
    EXPECT_EQ(list[0].w1, 0x005049D8u);
    EXPECT_EQ(list[1].w1, 0x0C1849D8u);
    EXPECT_EQ(list[2].w1, 0x12345678u);  // not in the table: left as it is
    EXPECT_EQ(list[3].w1, 0x00552078u);  // not a render-mode shift
    EXPECT_EQ(list[4].w0, 0xFC119623u);
    EXPECT_EQ(list[4].w1, 0xFF2FFFFFu);
    EXPECT_EQ(list[5].w0, 0xE7000000u);
    // Every render mode of the table and its translucent form.
    const uint32_t modes[][2] = {
        {0x00552078, 0x005049D8}, {0x005049D8, 0x005049D8}, {0x00553078, 0x005049D8},
        {0x0C192078, 0x0C1849D8}, {0x0C1849D8, 0x0C1849D8}, {0x0C193078, 0x0C1849D8},
    };
    for (const auto &mode : modes) {
        GfxCommand c = {0xB900031D, mode[0]};
        patch_ghost_model(reinterpret_cast<uint8_t *>(&c), reinterpret_cast<uint8_t *>(&c + 1));
        EXPECT_EQ(c.w1, mode[1]) << std::hex << mode[0];
    }
    // The shift is bits 8-23 of w0: 3 with the length in bits 0-7 of any
    // value, but not with a bit set above the shift's low byte.
    const struct {
        uint32_t w0;
        uint32_t w1;
    } shifts[] = {
        {0xB9000300, 0x005049D8}, {0xB90003FF, 0x005049D8}, {0xB901031D, 0x00552078},
        {0xB980031D, 0x00552078}, {0xB900131D, 0x00552078}, {0xB900041D, 0x00552078},
    };
    for (const auto &row : shifts) {
        GfxCommand c = {row.w0, 0x00552078};
        patch_ghost_model(reinterpret_cast<uint8_t *>(&c), reinterpret_cast<uint8_t *>(&c + 1));
        EXPECT_EQ(c.w1, row.w1) << std::hex << row.w0;
    }
}

// On level 9 a point anywhere in the rectangle x 166400..208000, z
// 74560..112000 shows the cells 1, 2, 4, 5, 8; elsewhere, and on other
// levels, the visible-cell list stays.
TEST_F(GhostTest, TheTriggerQuadOfLevelNine)
{
    const struct {
        int32_t level, x, z;
        bool shown;
    } rows[] = {
        {9, 168000, 108000, true},   // the first triangle only
        {9, 206000, 108000, true},   // the second only
        {9, 187200, 75000, true},    // near the lower edge
        {9, 187200, 110000, true},   // near the upper edge, mid-x
        {9, 166400, 112000, true},   // a corner
        {9, 208000, 74560, true},    // the opposite corner
        {9, 166400, 93280, true},    // on each edge, and a unit beyond it
        {9, 166399, 93280, false},
        {9, 208000, 93280, true},
        {9, 208001, 93280, false},
        {9, 187200, 74560, true},
        {9, 187200, 74559, false},
        {9, 187200, 112000, true},
        {9, 187200, 112001, false},
        {9, 166401, 111999, true},   // beside the diagonal's ends
        {9, 207999, 74561, true},
        {9, 207998, 74561, true},
        {9, 166399, 74560, false},   // a unit beyond each corner
        {9, 166400, 112001, false},
        {9, 208000, 74559, false},
        {9, 208000, 112001, false},
        {9, 208001, 112000, false},  // and a unit beside each corner
        {9, 166399, 112000, false},
        {9, 208001, 74560, false},
        {9, 166400, 74559, false},
        {9, 100000, 90000, false},   // left of it
        {9, 120000, 80000, false},
        {9, 187200, 120000, false},  // beyond it
        {9, 210000, 80000, false},
        {8, 187200, 75000, false},   // another level
    };
    const int16_t cells[] = {1, 2, 4, 5, 8, -1};
    int16_t saved[sizeof levelDraw.sorted / sizeof levelDraw.sorted[0]];
    memcpy(saved, levelDraw.sorted, sizeof saved);
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.level << " " << row.x << " " << row.z);
        for (int16_t &cell : levelDraw.sorted)
            cell = 77;
        levelno = row.level;
        check_trigger_quad(row.x, row.z);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(levelDraw.sorted[i], row.shown ? cells[i] : 77) << i;
        EXPECT_EQ(levelDraw.sorted[6], 77);
    }
    levelno = 0;
    memcpy(levelDraw.sorted, saved, sizeof saved);
}

// The ghost is drawn where its sample says, at its shown kind's model scale:
// scale, then the first angle about x, the third about z, the second about
// y, then the position / 32 (the matrix words back as 16.16 values), and
// drawn by its ten commands.
TEST_F(GhostTest, TheGhostIsPlacedAtItsPoseWithItsKindsScale)
{
    struct Row {
        uint8_t kind;
        int32_t x, y, z;
        uint16_t angles[3];
        float m[4][3];
    };
    const Row rows[] = {
        {3, 3200, 640, -6400, {0, 0, 0}, {{0.16785f, 0, 0}, {0, 0.16785f, 0}, {0, 0, 0.16785f}, {100, 20, -200}}},
        {9, 0, 0, 0, {1024, 0, 0}, {{0.2594f, 0, 0}, {0, 0, 0.2594f}, {0, -0.2594f, 0}, {0, 0, 0}}},
        {14, 32, 64, 96, {0, 512, 0}, {{0.23737f, 0, -0.23737f}, {0, 0.33569f, 0}, {0.23737f, 0, 0.23737f}, {1, 2, 3}}},
        {10, -320, 0, 320, {0, 0, 1024}, {{0, 0.24414f, 0}, {-0.24414f, 0, 0}, {0, 0, 0.24414f}, {-10, 0, 10}}},
        {15, 64, 32, 0, {256, 1024, 512},
         {{0, 0.14026f, -0.14026f}, {0.07591f, 0.12959f, 0.12959f}, {0.18326f, -0.05368f, -0.05368f}, {2, 1, 0}}},
    };
    alignas(16) static uint8_t model[16], vertices[16], bones[16], ghostList[16];
    for (const Row &row : rows) {
        SetUp();
        stored({{row.x, row.y, row.z, {row.angles[0], row.angles[1], row.angles[2]}, 0}});
        ghost.storedKind = row.kind;
        start_ghost_replay();
        levelState.ghostModel = model;
        levelState.ghostVertices = vertices;
        levelState.ghostBones = bones;
        levelState.ghostList = ghostList;
        GfxFrame *frame = &gfxFrames[0];
        uint8_t *matrix = gfx_frame_at(frame, GFX_FRAME_GHOST_MATRIX);
        memset(matrix, 0, 64);
        GfxCommand list[16];
        ASSERT_EQ(draw_ghost(list, frame) - list, 10);
        auto at = [](const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
        const GfxCommand expected[10] = {
            {0xBC001806, at(levelState.ghostVertices)}, {0xBC001C06, at(levelState.ghostBones)},
            {0x01000040, at(matrix)}, {0xE7000000, 0}, {0xFB000000, 0x000000FF}, {0xFA000000, 0xFFFFFF64},
            {0xB6000000, 0xFFFFFFFF}, {0x06000000, at(levelState.ghostList)},
            {0x01020040, at(gfx_frame_at(frame, 0x1C0))}, {0xE7000000, 0},
        };
        for (int i = 0; i < 10; i++) {
            EXPECT_EQ(list[i].w0, expected[i].w0) << i;
            EXPECT_EQ(list[i].w1, expected[i].w1) << i;
        }
        uint32_t w[16];
        memcpy(w, matrix, sizeof w);
        for (int e = 0; e < 16; e++) {
            const int k = e / 2;
            const uint32_t whole = e % 2 ? w[k] << 16 : w[k] & 0xFFFF0000u;
            const uint32_t fraction = e % 2 ? w[8 + k] & 0xFFFFu : w[8 + k] >> 16;
            const float value = static_cast<float>(static_cast<int32_t>(whole | fraction)) / 65536.0f;
            const int r = e / 4, c = e % 4;
            const float expected = c < 3 ? row.m[r][c] : (r == 3 ? 1.0f : 0.0f);
            EXPECT_NEAR(value, expected, 2e-3f) << "kind " << int(row.kind) << " element " << r << "," << c;
        }
    }
    levelState.ghostModel = levelState.ghostVertices = levelState.ghostBones = levelState.ghostList = nullptr;
}

} // namespace

namespace {

class GhostModes : public GhostTest {
};

// Samples are taken while the level is played (modes 4 and 0x100) only.
TEST_F(GhostModes, SamplesAreRecordedInPlayOnly)
{
    const struct {
        uint64_t mode;
        int32_t recorded;
    } rows[] = {{0x4, 1},   {0x100, 1}, {0x2000, 0}, {0x40, 0}, {0x400, 0},
                {0x8, 0},   {0x2, 0},   {0x200, 0},  {0x800, 0}, {0x8000000, 0}};
    for (const auto &row : rows) {
        SetUp();
        game_mode = row.mode;
        start_ghost_recording();
        record_ghost_sample();
        record_ghost_sample();
        EXPECT_EQ(ghost.count, 2 * row.recorded) << std::hex << row.mode;
    }
}

// During the level's opening the ghost waits at its first sample and its
// clock starts from the timer read then: 10 retraces later it is 10 in.
TEST_F(GhostModes, TheOpeningHoldsTheFirstSampleAndStartsTheClock)
{
    stored({{0, 0, 0, {0, 0, 0}, 0}, {100, 10, -100, {100, 0, 0}, 10}, {200, 20, -200, {200, 0, 0}, 20},
            {300, 30, -300, {300, 0, 0}, 30}, {400, 40, -400, {400, 0, 0}, 40}});
    scheduler.unpausedRetraceCount = 5000;
    ghost.replayStart = 0;
    game_mode = 0x2000;
    int32_t p[3], a[3];
    ghost_sample_position(p, a);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(ghost.replayStart, 5000);
    game_mode = 0x4;
    const struct {
        uint32_t after;
        int32_t x;
    } rows[] = {{0, 0}, {5, 50}, {10, 100}, {15, 150}};
    for (const auto &row : rows) {
        scheduler.unpausedRetraceCount = 5000 + row.after;
        ghost_sample_position(p, a);
        EXPECT_EQ(p[0], row.x) << row.after;
        EXPECT_EQ(p[1], row.x / 10) << row.after;
    }
    scheduler = Scheduler{};
}

} // namespace
