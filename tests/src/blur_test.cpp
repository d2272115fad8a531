// The camera-trail blur: the field of view from the trail, the band's
// corners, the pass alphas while fading in and at full strength and by pass
// limit, one pass's commands, the side task's commands, the ends, and the blur copy of a model's
// lists.
#include "src/blur.h"

#include "port/host/pool.h"
#include "src/chase_camera.h"
#include "src/digger_modules.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "support/side_task_fixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

class BlurTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool_reset();
        pool_set_top(pool_start() + 0x100);
        init_blur();
        chaseCamera = ChaseCamera{};
    }
    // A test that fills the pool leaves it empty for the tests after it.
    void TearDown() override { pool_reset(); }
    // Pushes a camera place: eye and target in model units.
    static void push(float ex, float ey, float ez, int32_t tx, int32_t ty, int32_t tz)
    {
        chaseCamera.smoothedEye[0] = (int32_t)(ex * 65536.0f);
        chaseCamera.smoothedEye[1] = (int32_t)(ey * 65536.0f);
        chaseCamera.smoothedEye[2] = (int32_t)(ez * 65536.0f);
        playerX = tx * 32;
        playerY = ty * 32;
        playerZ = tz * 32;
        record_camera_trail();
    }
    // The alphas of the passes one draw appends.
    static std::vector<int> alphas()
    {
        static GfxCommand list[2048];
        const GfxCommand *end = draw_blur(list, nullptr, 0);
        std::vector<int> out;
        for (const GfxCommand *c = list; c < end; c++)
            if ((c->w0 >> 24) == 0xFA)
                out.push_back((int)(c->w1 & 0xFF));
        return out;
    }
    // A trail moving back along z, 100 units a place.
    static void trail(int places)
    {
        for (int i = 0; i < places; i++)
            push(0.0f, 50.0f, 100.0f * i - 100.0f, 0, 0, 100 * i);
    }
};

TEST_F(BlurTest, OneTrailPlaceGives25DegreesAndNoPass)
{
    push(0.0f, 0.0f, -100.0f, 0, 0, 0);
    start_blur(6, 0.25f, 100);
    EXPECT_FLOAT_EQ(blur.fieldOfView, 25.0f);
    EXPECT_TRUE(alphas().empty());
    EXPECT_EQ(blur.passesOn, 1);
}

TEST_F(BlurTest, TheFieldOfViewFollowsTheLastCamerasDistance)
{
    struct Row {
        float distance;
        float fov;
    } const rows[] = {{100.0f, 44.967f}, {25.0f, 75.93f}};
    for (const Row &row : rows) {
        SetUp();
        push(0.0f, 0.0f, 0.0f, 0, 0, 0);
        push(0.0f, 0.0f, -row.distance, 0, 0, 0);
        start_blur(6, 0.25f, 100);
        EXPECT_NEAR(blur.fieldOfView, row.fov, 0.005f) << row.distance;
    }
}

TEST_F(BlurTest, BandCornersAt25Degrees)
{
    push(0.0f, 0.0f, -100.0f, 0, 0, 0);
    start_blur(6, 0.25f, 100);
    const int16_t corners[4][3] = {{-28, 21, -93}, {-28, 14, -94}, {28, 14, -94}, {28, 21, -93}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(blurVertices[i].x, corners[i][0]) << i;
        EXPECT_EQ(blurVertices[i].y, corners[i][1]) << i;
        EXPECT_EQ(blurVertices[i].z, corners[i][2]) << i;
    }
    // The last band ends at the bottom edge, mirrored from the top.
    EXPECT_EQ(blurVertices[21].y, -corners[0][1]);
    EXPECT_EQ(blurVertices[22].y, -corners[0][1]);
}

TEST_F(BlurTest, PassesFadeInThenHoldSixAlphas)
{
    trail(10);
    start_blur(6, 0.25f, 100);
    const std::vector<std::vector<int>> fading = {
        {10}, {16, 10}, {22, 16, 10}, {28, 22, 16, 10}, {34, 28, 22, 16, 10}, {40, 34, 28, 22, 16, 10}};
    for (size_t n = 0; n < fading.size(); n++)
        EXPECT_EQ(alphas(), fading[n]) << "draw " << n + 1;
    EXPECT_EQ(blur.mode, 3);
    EXPECT_EQ(alphas(), fading.back());
    end_blur();
    EXPECT_EQ(blur.mode, 2);
    EXPECT_EQ(alphas(), (std::vector<int>{34, 28, 22, 16, 10}));
}

TEST_F(BlurTest, TheImageIsCarvedAlignedAndTheTrailHoldsModelUnits)
{
    pool_reset();
    pool_set_top(pool_start() + 0x101);
    init_blur();
    const uintptr_t image = reinterpret_cast<uintptr_t>(blur.image);
    EXPECT_EQ(image % 64, 0u);
    EXPECT_GE(image, reinterpret_cast<uintptr_t>(pool_start() + 0x101));
    EXPECT_LT(image, reinterpret_cast<uintptr_t>(pool_start() + 0x101 + 64));
    EXPECT_EQ(pool_top(), reinterpret_cast<uint8_t *>(blur.image) + 120 * 90 * 2);
    push(1.5f, -2.0f, 300.25f, 10, -20, 30);
    const BlurTrailEntry &e = blur.trail[0];
    const float expect[6] = {1.5f, -2.0f, 300.25f, 10.0f, -20.0f, 30.0f};
    for (int a = 0; a < 3; a++) {
        EXPECT_FLOAT_EQ(e.eye[a], expect[a]) << a;
        EXPECT_FLOAT_EQ(e.target[a], expect[3 + a]) << a;
    }
    EXPECT_EQ(blur.next, 1);
    EXPECT_EQ(blur.oldest, 0);
}

TEST_F(BlurTest, PassesStandAtTheTrailsCamerasInBetween)
{
    // Eyes at z -100, 0, ..., 800 (100 above the target's ground); the
    // first pass stands at the newest place, the next ones a quarter of the
    // way back each; an eye straight above its target moves by 2 on x and z.
    for (int i = 0; i < 10; i++)
        push(0.0f, 100.0f, 100.0f * i - 100.0f, 0, 0, 100 * i - 100);
    start_blur(6, 0.25f, 100);
    for (int n = 0; n < 6; n++)
        alphas();
    const float z[6] = {800.0f, 775.0f, 750.0f, 725.0f, 700.0f, 675.0f};
    for (int i = 0; i < 6; i++) {
        const Mtx &m = blur.passes[0][i];
        // Row 3 of the split layout: integer halves in words 6-7, fractions
        // in words 14-15.
        auto element = [&m](int k) {
            const uint32_t whole = (uint32_t)m.m[1][2 + k / 2], part = (uint32_t)m.m[3][2 + k / 2];
            const int shift = k % 2 ? 0 : 16;
            return (double)(int16_t)(whole >> shift) + (double)((part >> shift) & 0xFFFF) / 65536.0;
        };
        EXPECT_NEAR(element(0), 2.0, 0.01) << i;
        EXPECT_NEAR(element(1), 100.0, 0.01) << i;
        EXPECT_NEAR(element(2), z[i] + 2.0, 0.01) << i;
    }
}

// The nudge reaches an eye within 0.5 of its target on both x and z, the
// bound included; each axis alone past it leaves the eye where it is.
TEST_F(BlurTest, AnEyeWithinHalfAUnitOfItsTargetIsNudged)
{
    struct Row {
        float dx, dz; // eye less target, model units
        float wantX, wantZ;
    } const rows[] = {
        {0.5f, -0.5f, 302.5f, 403.5f},
        {0.5625f, 0.0f, 300.5625f, 402.0f},
        {0.0f, -0.5625f, 300.0f, 401.4375f},
        {-0.4375f, 0.25f, 301.5625f, 404.25f},
    };
    for (const Row &row : rows) {
        init_blur();
        for (int i = 0; i < 3; i++)
            push(300.0f + row.dx, 90.0f, 402.0f + row.dz, 300, 10, 402);
        start_blur(2, 0.5f, 100);
        alphas();
        const Mtx &m = blur.passes[0][0];
        auto element = [&m](int k) {
            const uint32_t whole = (uint32_t)m.m[1][2 + k / 2], part = (uint32_t)m.m[3][2 + k / 2];
            const int shift = k % 2 ? 0 : 16;
            return (double)(int16_t)(whole >> shift) + (double)((part >> shift) & 0xFFFF) / 65536.0;
        };
        EXPECT_NEAR(element(0), row.wantX, 0.002) << row.dx << " " << row.dz;
        EXPECT_NEAR(element(2), row.wantZ, 0.002) << row.dx << " " << row.dz;
    }
}

TEST_F(BlurTest, FadingOutTakesAPassAFrame)
{
    trail(10);
    start_blur(6, 0.25f, 100);
    for (int n = 0; n < 6; n++)
        alphas();
    end_blur();
    for (size_t passes = 5; passes >= 1; passes--) {
        EXPECT_EQ(alphas().size(), passes);
        EXPECT_EQ(blur.mode, 2);
    }
    EXPECT_TRUE(alphas().empty());
    EXPECT_EQ(blur.mode, 0);
}

TEST_F(BlurTest, AShortTrailEndsThePassesEarly)
{
    // Two places at step 0.25: four passes between them, then the oldest.
    trail(2);
    start_blur(10, 0.25f, 100);
    for (int n = 0; n < 9; n++)
        alphas();
    EXPECT_EQ(alphas().size(), 4u);
}

TEST_F(BlurTest, EndingAndStopping)
{
    trail(3);
    start_blur(6, 0.25f, 100);
    alphas();
    end_blur();
    EXPECT_EQ(blur.mode, 0) << "one pass on ends at once";
    start_blur(6, 0.25f, 100);
    alphas();
    alphas();
    set_blur_hold(1);
    end_blur();
    EXPECT_EQ(blur.mode, 1) << "the hold keeps it";
    EXPECT_EQ(blur_end_armed(), 1);
    set_blur_hold(0);
    end_blur();
    EXPECT_EQ(blur.mode, 2);
    stop_blur();
    EXPECT_EQ(is_blur_active(), 0);
    EXPECT_TRUE(alphas().empty());
    start_blur(6, 0.25f, 100);
    alphas();
    alphas();
    stop_blur();
    end_blur();
    EXPECT_EQ(is_blur_active(), 0) << "an end after a stop fades nothing back in";
    EXPECT_TRUE(alphas().empty());
}

TEST_F(BlurTest, APassLimitOfOneHasNoAlphaStep)
{
    trail(4);
    start_blur(1, 0.25f, 100);
    EXPECT_EQ(alphas(), std::vector<int>{40});
    EXPECT_EQ(blur.mode, 3);
}

TEST_F(BlurTest, RenderWordsOfTheCopy)
{
    struct Row {
        uint32_t from, to;
    } const rows[] = {{0x00552078, 0x00552230}, {0x005049D8, 0x00504A50}, {0x00553078, 0x00553078},
                      {0x00112078, 0x00112078}, {0x00553077, 0x00553077}, {0x00552230, 0x00552230}};
    for (const Row &row : rows)
        EXPECT_EQ(blur_render_word(row.from), row.to) << std::hex << row.from;
}

TEST_F(BlurTest, TheCopyDropsEndsMapsRenderModesAndCloses)
{
    const GfxCommand source[] = {
        {0xE7000000, 0},          {0xB900031D, 0x00552078}, {0xB8000000, 0}, {0xB900021D, 0x00552078},
        {0xB8000000, 0},          {0x06000000, 0x1234},     {0xB8000000, 0},
    };
    uint8_t *top = pool_top();
    GfxCommand *copy = nullptr;
    clone_dl_for_blur(source, source + 7, &copy, 5);
    ASSERT_EQ(reinterpret_cast<uint8_t *>(copy), top);
    const GfxCommand expect[] = {{0xE7000000, 0},          {0xB900031D, 0x00552230}, {0xB900021D, 0x00552078},
                                 {0x06000000, 0x1234},     {0xB8000000, 0}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(copy[i].w0, expect[i].w0) << i;
        EXPECT_EQ(copy[i].w1, expect[i].w1) << i;
    }
    EXPECT_EQ(pool_top(), top + sizeof expect);
}

// One pass's commands: the prefix, the pass (colour, matrix, the band's
// first 16 vertices and strips 0-3, its last 8 and strips 4-5, the pop),
// the suffix. Triangles name their vertices x 10 (the microcode's units).
TEST_F(BlurTest, OnePassDrawsSixStripsBetweenPrefixAndSuffix)
{
    trail(10);
    push(0.0f, 0.0f, 100.0f, 0, 50, 0);
    start_blur(6, 0.25f, 100);
    static GfxCommand list[256];
    const GfxCommand *end = draw_blur(list, nullptr, 1);
    // The pass stands at the newest place: its matrix's third row is the
    // look direction, (eye - target) / |eye - target| = (0, -50, 100) / 111.8.
    const Mtx &m = blur.passes[1][0];
    auto element = [&m](int r, int c) {
        const int e = 4 * r + c, w = e / 2, shift = e % 2 ? 0 : 16;
        const uint32_t whole = (uint32_t)m.m[w / 4][w % 4], part = (uint32_t)m.m[(w + 8) / 4][(w + 8) % 4];
        return (double)(int16_t)(whole >> shift) + (double)((part >> shift) & 0xFFFF) / 65536.0;
    };
    EXPECT_NEAR(element(2, 0), 0.0, 0.01);
    EXPECT_NEAR(element(2, 1), -0.4472, 0.01);
    EXPECT_NEAR(element(2, 2), 0.8944, 0.01);
    std::vector<GfxCommand> want = {
        {0xE7000000, 0},          {0xBA000602, 0x80},       {0xBA000402, 0x10},       {0xB6000000, 0xFFFFFFFF},
        {0xB7000000, 0x204},      {0xBA001402, 0},          {0xB900031D, 0x00504240}, {0xFC119623, 0xFF2FFFFF},
        {0xBA000C02, 0x2000},     {0xBB000001, 0xFFFFFFFF},
        {0xFA000000, 0xFFFFFF00u | 10}, // 40 - 30 / 5 x (6 - 1)
        {0x01040040, gfx_host_address(&blur.passes[1][0])},
        {0x04F00100, gfx_host_address(&blurVertices[0])},
    };
    auto strip = [&](int s, uint32_t v) {
        const uint8_t *image = reinterpret_cast<const uint8_t *>(blur.image) + 3600 * s;
        const GfxCommand words[] = {
            {0xFD100000, gfx_host_address(image)},
            {0xF5100000, 0x07080200},
            {0xE6000000, 0},
            {0xF3000000, 0x07707045},
            {0xE7000000, 0},
            {0xF5103C00, 0x00080200},
            {0xF2000000, 0x001DC038},
            {0xBF000000, (v * 10) << 16 | ((v + 1) * 10) << 8 | (v + 2) * 10},
            {0xBF000000, (v * 10) << 16 | ((v + 2) * 10) << 8 | (v + 3) * 10},
        };
        want.insert(want.end(), std::begin(words), std::end(words));
    };
    for (int s = 0; s < 4; s++)
        strip(s, 4 * (uint32_t)s);
    want.push_back({0x04700080, gfx_host_address(&blurVertices[16])});
    strip(4, 0);
    strip(5, 4);
    want.push_back({0xBD000000, 0});
    want.push_back({0xE7000000, 0});
    want.push_back({0xBA000602, 0});
    want.push_back({0xE7000000, 0});
    ASSERT_EQ((size_t)(end - list), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(list[i].w0, want[i].w0) << i;
        EXPECT_EQ(list[i].w1, want[i].w1) << i;
    }
}

// The alpha step is 30 / (limit - 1) (whole), the first alpha 40 less a
// step for each pass still to come; limits above 10 count as 10.
TEST_F(BlurTest, AlphaStepsByPassLimit)
{
    struct Row {
        int32_t limit;
        std::vector<std::vector<int>> draws;
    };
    const Row rows[] = {
        {2, {{10}, {40, 10}, {40, 10}}},
        {4, {{10}, {20, 10}, {30, 20, 10}, {40, 30, 20, 10}}},
        {12, {{13}, {16, 13}}},
    };
    for (const Row &row : rows) {
        blur_reset();
        init_blur();
        trail(10);
        start_blur(row.limit, 0.25f, 100);
        EXPECT_EQ(blur.passLimit, row.limit < 10 ? row.limit : 10);
        for (size_t n = 0; n < row.draws.size(); n++)
            EXPECT_EQ(alphas(), row.draws[n]) << "limit " << row.limit << " draw " << n + 1;
    }
}

// The side task of the current vehicle's blur render: 25 commands in slot
// 2 with tag 1357, the bone buffer the other parity's, the environment the
// instance's light byte; nothing while the blur is off.
class BlurTask : public SideTaskTest {
protected:
    void SetUp() override
    {
        SideTaskTest::SetUp();
        pool_reset();
        pool_set_top(pool_start() + 0x100);
        init_blur();
        chaseCamera = ChaseCamera{};
        moveableGeometryEnd = moveableGeometry;
        MoveableGeometry &g = *moveableGeometryEnd++;
        g = MoveableGeometry{};
        g.kind = 5;
        g.vertices = vertices_;
        g.bones[0] = bones_[0];
        g.bones[1] = bones_[1];
        g.blurCopy = copy_;
        g.light = 0x1234;
        currentDigger = 5;
    }
    void TearDown() override
    {
        moveableGeometryEnd = moveableGeometry;
        currentDigger = 0;
        frameParity = 0;
        blur_reset();
        SideTaskTest::TearDown();
    }
    uint8_t vertices_[16];
    uint8_t bones_[2][64];
    GfxCommand copy_[2];
};

TEST_F(BlurTask, TwentyFiveCommandsOfTheVehicleAlone)
{
    render_blur_passes();
    OSMesg m = 0;
    EXPECT_EQ(osRecvMesg(&scheduler.interruptQ, &m, 0), -1) << "off: no task";
    for (uint8_t parity : {0, 1}) {
        frameParity = parity;
        start_blur(6, 0.25f, 100);
        render_blur_passes();
        ASSERT_EQ(osRecvMesg(&scheduler.interruptQ, &m, 0), 0);
        const SchedTask *task = reinterpret_cast<const SchedTask *>(static_cast<uintptr_t>(m));
        EXPECT_EQ(task->list.data_ptr, reinterpret_cast<const void *>(blur.task));
        EXPECT_EQ(task->list.data_size, 25u * sizeof(GfxCommand));
        EXPECT_EQ(task->msg, (OSMesg)(1357 | 2 << 16));
        const GfxCommand want[25] = {
            {0x03800010, 0},
            {0xB6000000, 0xFFFFFFFF},
            {0xBC000006, 0},
            {0xBC001806, gfx_host_address(vertices_)},
            {0xBC001C06, gfx_host_address(bones_[parity ^ 1])},
            {0xE7000000, 0},
            {0xED000000, 0x001E0168},
            {0xBA000602, 0xC0},
            {0xBA001402, 0x00300000},
            {0xB6000000, 1},
            {0xFE000000, gfx_host_address(depthBuffer)},
            {0xFF100077, gfx_host_address(depthBuffer)},
            {0xF7000000, 0xFFFCFFFC},
            {0xF61DC164, 0},
            {0xE7000000, 0},
            {0xFF100077, gfx_host_address(blur.image)},
            {0xF7000000, 0},
            {0xF61DC164, 0},
            {0xE7000000, 0},
            {0x01030040, gfx_host_address(&blur.projection)},
            {0xB4000000, blur.perspNorm},
            {0x01020040, gfx_host_address(&blur.view)},
            {0xFB000000, 0x34},
            {0x06000000, gfx_host_address(copy_)},
            {0xB8000000, 0},
        };
        for (int i = 0; i < 25; i++) {
            EXPECT_EQ(blur.task[i].w0, want[i].w0) << int(parity) << " " << i;
            if (i > 0) {
                EXPECT_EQ(blur.task[i].w1, want[i].w1) << int(parity) << " " << i;
            }
        }
        // A 120 x 90 viewport in quarter pixels: scale and translation.
        const int16_t *viewport = reinterpret_cast<const int16_t *>(static_cast<uintptr_t>(blur.task[0].w1));
        const int16_t quarters[8] = {240, 180, 511, 0, 240, 180, 511, 0};
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(viewport[i], quarters[i]) << i;
    }
}

// Ranges of other layouts: lists sharing one end command (entries 1-3 on
// the last end), no end at all, an empty range. Each copies what it holds
// with its end commands dropped and one end closing it, and the pool top
// stands right after the copy.
TEST_F(BlurTest, RangesWithFewerEndsThanListsCopyWhatTheyHold)
{
    constexpr GfxCommand kSync{0xE7000000, 0}, kEnd{0xB8000000, 0}, kMode{0xB900031D, 0x005049D8};
    struct Row {
        const char *name;
        std::vector<GfxCommand> source;
        std::vector<GfxCommand> want;
    } const rows[] = {
        {"one shared end", {kSync, kMode, kEnd}, {kSync, {0xB900031D, 0x00504A50}, kEnd}},
        {"two ends", {kSync, kEnd, kSync, kEnd}, {kSync, kSync, kEnd}},
        {"no end", {kSync, kSync}, {kSync, kSync, kEnd}},
        {"only an end", {kEnd}, {kEnd}},
        {"empty", {}, {kEnd}},
    };
    for (const Row &row : rows) {
        pool_set_top(pool_start() + 0x4000);
        uint8_t *top = pool_top();
        GfxCommand *copy = nullptr;
        clone_dl_for_blur(row.source.data(), row.source.data() + row.source.size(), &copy, 8);
        ASSERT_EQ(reinterpret_cast<uint8_t *>(copy), top) << row.name;
        EXPECT_EQ(pool_top(), top + row.want.size() * sizeof(GfxCommand)) << row.name;
        for (size_t i = 0; i < row.want.size(); i++) {
            EXPECT_EQ(copy[i].w0, row.want[i].w0) << row.name << " " << i;
            EXPECT_EQ(copy[i].w1, row.want[i].w1) << row.name << " " << i;
        }
    }
}

// Before the copy the top moves to the copy's start plus the source's
// length less 32 console bytes (four 8-byte commands); the console top grows
// by that much. A range whose copy would run past that point (fewer than five
// end commands) keeps its whole copy below the top.
TEST_F(BlurTest, TheTopStandsAtTheSourcesLengthLessFourCommands)
{
    constexpr GfxCommand kSync{0xE7000000, 0}, kEnd{0xB8000000, 0};
    struct Row {
        int32_t kept, ends;     // commands kept and end commands in the source
        int64_t consoleGrowth;  // bytes the console top moves
    } const rows[] = {
        {4, 6, 10 * 8 - 32}, // room to spare: source less 32
        {4, 5, 9 * 8 - 32},  // the copy just fits
        {4, 4, 5 * 8},       // one end short: the copy's own five commands
        {6, 3, 7 * 8},
    };
    for (const Row &row : rows) {
        std::vector<GfxCommand> source;
        for (int32_t i = 0; i < row.kept; i++)
            source.push_back({kSync.w0, (uint64_t)(i + 1)});
        for (int32_t i = 0; i < row.ends; i++)
            source.insert(source.begin() + (i * 2) % (int64_t)(source.size() + 1), kEnd);
        pool_set_top(pool_start() + 0x4000);
        uint8_t *top = pool_top(), *console = pool_n64_top();
        GfxCommand *copy = nullptr;
        clone_dl_for_blur(source.data(), source.data() + source.size(), &copy, 8);
        ASSERT_EQ(reinterpret_cast<uint8_t *>(copy), top) << row.ends;
        EXPECT_EQ(pool_n64_top() - console, row.consoleGrowth) << row.ends;
        EXPECT_EQ(pool_top() - top, row.consoleGrowth * 2) << row.ends;
        for (int32_t i = 0; i < row.kept; i++)
            EXPECT_EQ(copy[i].w1, (uint64_t)(i + 1)) << row.ends << " " << i;
        EXPECT_EQ(copy[row.kept].w0, kEnd.w0) << row.ends;
    }
}

// The copy is sized by the commands it keeps: the end commands are dropped
// and one added, render modes stay. It fits a pool with exactly that room;
// one command less is refused by name.
TEST_F(BlurTest, TheCopyFitsExactlyTheRoomItNeeds)
{
    const GfxCommand source[5] = {
        {0xE7000000, 0}, {0xB900031D, 0x005049D8}, {0xB8000000, 0}, {0xE7000000, 0}, {0xB8000000, 0}};
    pool_set_top(pool_end() - 4 * sizeof(GfxCommand));
    GfxCommand *copy = nullptr;
    clone_dl_for_blur(source, source + 5, &copy, 8);
    EXPECT_EQ(pool_top(), pool_end());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[3].w0, 0xB8000000u);
    pool_set_top(pool_end() - 3 * sizeof(GfxCommand));
    EXPECT_EXIT(clone_dl_for_blur(source, source + 5, &copy, 8), testing::ExitedWithCode(1),
                "model of kind 8: no room for its 4-command blur copy");
}

} // namespace
