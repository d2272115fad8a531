/*
 * Checks how display-list commands change the matrix stack, the loaded vertices and their colour,
 * texture coordinates and fog alpha. A typical test writes vertices, lights or fixed-point
 * matrices into memory, builds a list of raw command words holding their addresses, and runs it as
 * one task. It then compares the global gfx_machine.state with values worked out by hand. Since
 * that state is global, the fixture prepares it again before each test, and values planted in it
 * must be set after that and before the run.
 */
#include "port/host/gfx_geometry.h"
#include "port/host/gfx_test_util.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

class GfxGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { gfx_test_start(); }

    // Ends the list before handing over its address, so a test must have added all its commands by
    // the time it calls this.
    void run(TestList &l)
    {
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
    }

    // Stores a float matrix in fixed-point form and returns its index; matrix_address turns that
    // index into the address a matrix command carries.
    uint32_t fixed(const float m[16])
    {
        matrices.emplace_back();
        uint32_t *words = matrices.back().w;
        for (int i = 0; i < 16; i++)
            words[i] = 0;
        fixed_matrix(m, words);
        return (uint32_t)(matrices.size() - 1);
    }
    uint64_t matrix_address(uint32_t index) { return host(matrices[index].w); }

    struct Words {
        uint32_t w[16];
    };
    // A deque leaves existing elements in place when one is appended, so addresses already written
    // into a list stay valid after further calls to fixed. A vector could move them.
    std::deque<Words, GameAllocator<Words>> matrices;
    TestScene scene;
};

const float scale2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
const float translate123[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};

TEST_F(GfxGeometryTest, SplitFixedPointMatricesConvert)
{
    // Element (1, 2) = -1.5 (0xFFFE8000), element (3, 1) = 2.25 (0x00024000).
    uint32_t words[16] = {};
    // Words 0-7 hold the whole halves and words 8-15 the fractions, two columns to a word, so
    // element (row, col) is in word 2 * row + col / 2. Here the whole half is 0xFFFE = -2 and the
    // fraction 0x8000 = 0.5, which add up to -1.5.
    words[2 * 1 + 1] = 0xFFFE0000;  // whole half of (1, 2): upper 16 bits, even column
    words[8 + 2 * 1 + 1] = 0x80000000;
    words[2 * 3 + 0] = 0x00000002;  // (3, 1): lower 16 bits, odd column
    words[8 + 2 * 3 + 0] = 0x00004000;
    float m[16];
    mat4_from_fixed(m, words);
    EXPECT_EQ(m[4 * 1 + 2], -1.5f);
    EXPECT_EQ(m[4 * 3 + 1], 2.25f);
    EXPECT_EQ(m[0], 0.0f);
}

TEST_F(GfxGeometryTest, MultiplyAppliesTheNewMatrixFirst)
{
    uint32_t s = fixed(scale2), t = fixed(translate123);
    TestList l;
    // Loads the scale as the projection, then multiplies by the translation. A point is moved
    // first and scaled second, so the translation row (1, 2, 3) becomes (2, 4, 6); in the opposite
    // order it would stay (1, 2, 3).
    l.add(0x01030000, matrix_address(s)).add(0x01010000, matrix_address(t));
    run(l);
    const float *p = gfx_machine.state.projection;
    EXPECT_EQ(p[12], 2.0f);
    EXPECT_EQ(p[13], 4.0f);
    EXPECT_EQ(p[14], 6.0f);
    EXPECT_EQ(p[15], 1.0f);
    EXPECT_EQ(p[0], 2.0f);
}

TEST_F(GfxGeometryTest, APushAtDepthNineWorksOnTheTopWithoutPushing)
{
    uint32_t s = fixed(scale2);
    TestList l;
    l.add(0x01020000, host(scene.identity));
    for (int i = 0; i < 9; i++)
        l.add(0x01040000, host(scene.identity));  // push, multiply
    // Nine pushes have brought the depth to 9, the last level. This load replaces the matrix
    // there, while level 8 must keep its identity.
    l.add(0x01060000, matrix_address(s));         // push, load at depth 9
    run(l);
    const GfxState &st = gfx_machine.state;
    EXPECT_EQ(st.modelview_depth, 9);
    EXPECT_EQ(st.modelview[9][0], 2.0f);
    EXPECT_EQ(st.modelview[8][0], 1.0f);
}

TEST_F(GfxGeometryTest, PopStopsAtDepthZeroAndMarksTheCombinedMatrix)
{
    TestList l;
    // One push and two pops: the second pop finds depth 0 and must not take it below.
    l.add(0x01040000, host(scene.identity)).add(0xBD000000).add(0xBD000000);
    run(l);
    EXPECT_EQ(gfx_machine.state.modelview_depth, 0);
    EXPECT_EQ(gfx_machine.state.combined_dirty, 1);
}

TEST_F(GfxGeometryTest, PopReturnsToTheParentMatrixForTheNextVertices)
{
    uint32_t t = fixed(translate123);
    scene.vertex(0, 10, 20, 30, 0, 0, 0, 0, 0, 0);
    TestList l;
    scene.start(l);
    GfxCommand v = vertex_command(scene.vertices, 0, 1), v1 = vertex_command(scene.vertices, 1, 1);
    // Both vertex commands read the same scene vertex, into slot 0 and slot 1, so the pop between
    // them is the only cause of a difference: x is 10 + 1 = 11 before it and 10 after.
    l.add(0x01040000, matrix_address(t)).add(v.w0, v.w1).add(0xBD000000).add(v1.w0, host(scene.vertices));
    run(l);
    const GfxVertex &a = gfx_machine.state.vertices[0], &b = gfx_machine.state.vertices[1];
    EXPECT_EQ(a.x, 11.0f);
    EXPECT_EQ(a.y, 22.0f);
    EXPECT_EQ(a.z, 33.0f);
    EXPECT_EQ(a.w, 1.0f);
    EXPECT_EQ(b.x, 10.0f);
    EXPECT_EQ(b.z, 30.0f);
}

TEST_F(GfxGeometryTest, SixteenVerticesAtSlotEightLoadEight)
{
    for (int i = 0; i < 16; i++)
        scene.vertex(i, i + 1, 0, 0, 0, 0, 0, 0, 0, 0);
    // A marker just below the first slot loaded, to show that the eight vertices that do not fit
    // are dropped and not written elsewhere. Slots 8-15 receive x = 1 to 8.
    gfx_machine.state.vertices[7].x = -5.0f;
    TestList l;
    scene.start(l);
    GfxCommand v = vertex_command(scene.vertices, 8, 16);
    l.add(v.w0, v.w1);
    run(l);
    EXPECT_EQ(gfx_machine.state.vertices[8].x, 1.0f);
    EXPECT_EQ(gfx_machine.state.vertices[15].x, 8.0f);
    EXPECT_EQ(gfx_machine.state.vertices[7].x, -5.0f);
    EXPECT_EQ(gfx.vertex_loads, 1u);
}

TEST_F(GfxGeometryTest, UnlitVerticesKeepTheirColourAndScaledTextureCoordinates)
{
    scene.vertex(0, 64, -32, 16, 64, -32, 10, 20, 30, 40);
    TestList l;
    scene.start(l);
    GfxCommand v = vertex_command(scene.vertices, 0, 1);
    // Texture scales of 0x8000 / 0x10000 = 0.5 for both axes; coordinates are also divided by 32,
    // so s = 64 * 0.5 / 32 = 1 and t = -32 * 0.5 / 32 = -0.5.
    l.add(0xBB000001, 0x80008000).add(v.w0, v.w1);
    run(l);
    const GfxState &s = gfx_machine.state;
    const GfxVertex &a = s.vertices[0];
    EXPECT_EQ(a.s, 1.0f);
    EXPECT_EQ(a.t, -0.5f);
    EXPECT_EQ(a.r, 10.0f);
    EXPECT_EQ(a.a, 40.0f);
    EXPECT_EQ(s.vertex_screen[0][0], 64.0f);
    EXPECT_EQ(s.vertex_screen[0][1], -32.0f);
    EXPECT_EQ(s.vertex_screen[0][2], 1.0f);
}

// One row of the lighting test: the vertex normal as signed bytes and the colour expected from it.
// The ambient light is not counted in lights.
struct LightCase {
    const char *name;
    int lights;                 // directional lights
    int normal[3];
    float rgb[3];
};

TEST_F(GfxGeometryTest, LightingAddsDirectionalLightsToTheAmbientOne)
{
    // Expected colour is ambient plus each light times the cosine of its angle to the normal, with
    // negative cosines adding nothing. Facing light 0 gives 10 + 100, 20 + 50, 30 + 25. The normal
    // (90, 90, 0) is scaled to unit length first, hence 0.7071 for both lights.
    const LightCase cases[] = {
        {"no directional light: the ambient colour", 0, {0, 127, 0}, {100, 50, 25}},
        {"a zero normal: the ambient colour", 2, {0, 0, 0}, {10, 20, 30}},
        {"facing light 0", 2, {0, 127, 0}, {110, 70, 55}},
        {"halfway between both", 2, {90, 90, 0}, {10 + 0.70710677f * 100 + 0.70710677f * 200,
                                                   20 + 0.70710677f * 50 + 0.70710677f * 200,
                                                   30 + 0.70710677f * 25 + 0.70710677f * 200}},
        {"facing away: nothing added", 2, {0, -127, 0}, {10, 20, 30}},
        {"capped at 255", 2, {127, 0, 0}, {210, 220, 230}},
    };
    for (const LightCase &c : cases) {
        // The framework calls SetUp once per test, not per row, so it is repeated here to keep
        // lights and modes of the previous row out of this one.
        SetUp();
        scene = TestScene();
        // The ambient light comes after the directional ones, so with none of them it takes slot
        // 0, and with two it takes slot 2.
        if (c.lights == 0) {
            scene.light(0, 100, 50, 25, 0, 0, 0);
        } else {
            scene.light(0, 100, 50, 25, 0, 127, 0);
            scene.light(1, 200, 200, 200, 127, 0, 0);
            scene.light(2, 10, 20, 30, 0, 0, 0);
        }
        scene.vertex(0, 0, 0, 0, 0, 0, c.normal[0], c.normal[1], c.normal[2], 77);
        TestList l;
        scene.start(l);
        // The light count is sent as 0x80000000 + 32 * (directional + 1), for example 0x80000060
        // for two.
        l.add(0xB7000000, GFX_GEOM_LIGHTING).add(0xBC000002, 0x80000000u + 32 * (c.lights + 1));
        // The loop runs to c.lights inclusive to send the ambient light too; with two directional
        // lights the indices are 0x86, 0x88 and 0x8A.
        for (int i = 0; i <= c.lights; i++)
            l.add(0x03000000u | (uint32_t)(0x86 + 2 * i) << 16, host(scene.lights[i]));
        GfxCommand v = vertex_command(scene.vertices, 0, 1);
        l.add(v.w0, v.w1);
        run(l);
        const GfxVertex &a = gfx_machine.state.vertices[0];
        EXPECT_NEAR(a.r, c.rgb[0], 1e-3) << c.name;
        EXPECT_NEAR(a.g, c.rgb[1], 1e-3) << c.name;
        EXPECT_NEAR(a.b, c.rgb[2], 1e-3) << c.name;
        // Lighting replaces only the colour; alpha still comes from the vertex.
        EXPECT_EQ(a.a, 77.0f) << c.name;
    }
}

TEST_F(GfxGeometryTest, TextureGenerationFollowsTheLookAtDirections)
{
    scene.light(0, 0, 0, 0, 0, 0, 0);
    scene.light(1, 0, 0, 0, 127, 0, 0);  // look-at x along +x
    scene.light(2, 0, 0, 0, 0, 0, 127);  // look-at y along +z
    scene.vertex(0, 0, 0, 0, 5, 5, 127, 0, 0, 255);
    TestList l;
    scene.start(l);
    GfxCommand v = vertex_command(scene.vertices, 0, 1);
    l.add(0xB7000000, GFX_GEOM_LIGHTING | GFX_GEOM_TEXTURE_GEN)
        .add(0xBB000001, 0x80008000)
        .add(0xBC000002, 0x80000000u + 32)
        .add(0x03860000, host(scene.lights[0]))
        .add(0x03840000, host(scene.lights[1]))
        .add(0x03820000, host(scene.lights[2]))
        .add(v.w0, v.w1);
    run(l);
    const GfxVertex &a = gfx_machine.state.vertices[0];
    // A cosine of -1 to 1 maps to 0 to 32768 before the texture scale. The normal lies along
    // look-at x (cosine 1, 32768) and at right angles to look-at y (cosine 0, 16384); the vertex's
    // own coordinates of 5 are not used.
    EXPECT_FLOAT_EQ(a.s, 32768.0f * 0.5f / 32.0f);
    EXPECT_FLOAT_EQ(a.t, 16384.0f * 0.5f / 32.0f);
}

TEST_F(GfxGeometryTest, FogSetsAlphaFromDepthOnlyInFrontOfTheEye)
{
    static const float flip_w[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1};
    uint32_t behind = fixed(flip_w);
    scene.vertex(0, 0, 0, 1, 0, 0, 0, 0, 0, 99);
    scene.vertex(1, 0, 0, 3, 0, 0, 0, 0, 0, 99);
    scene.vertex(2, 0, 0, -1, 0, 0, 0, 0, 0, 99);
    TestList l;
    scene.start(l);
    GfxCommand v = vertex_command(scene.vertices, 0, 3);
    // The fog word packs two signed halves, multiplier 0x0080 = 128 and offset 0xFFC0 = -64.
    l.add(0xB7000000, GFX_GEOM_FOG).add(0xBC000008, 0x0080FFC0).add(v.w0, v.w1);
    run(l);
    const GfxState &s = gfx_machine.state;
    EXPECT_EQ(s.vertices[0].a, 64.0f);   // -64 + 128 x 1
    EXPECT_EQ(s.vertices[1].a, 255.0f);  // 320, clamped
    EXPECT_EQ(s.vertices[2].a, 0.0f);    // -192, clamped
    TestList l2;
    // With this projection w becomes -1, so the vertex is behind the eye and keeps its own alpha
    // of 99.
    l2.add(0x01030000, matrix_address(behind)).add(v.w0, v.w1);
    run(l2);
    EXPECT_EQ(gfx_machine.state.vertices[0].a, 99.0f);
}

TEST_F(GfxGeometryTest, MoveWordChangesOneFieldOfALoadedVertex)
{
    TestList l;
    // The offset is 40 * record + field: field 20 holds s and t, field 16 the colour. Coordinates
    // are signed and divided by 32, so 0x0040 gives 2 and 0xFFE0 gives -1. Records past 15 wrap
    // round, 17 to slot 1. Field 8 changes nothing, so slot 4 stays zero.
    l.add(0xBC000000u | (40 * 3 + 20) << 8 | 12, 0x0040FFE0)
        .add(0xBC000000u | (40 * 3 + 16) << 8 | 12, 0x11223344)
        .add(0xBC000000u | (40 * 17 + 20) << 8 | 12, 0x00200020)
        .add(0xBC000000u | (40 * 4 + 8) << 8 | 12, 0xFFFFFFFF)
        .add(0xBC000000u | (40 * 21 + 20) << 8 | 12, 0x00600020);  // record 21: slot 5
    run(l);
    const GfxState &s = gfx_machine.state;
    EXPECT_EQ(s.vertices[3].s, 2.0f);
    EXPECT_EQ(s.vertices[3].t, -1.0f);
    EXPECT_EQ(s.vertices[3].r, 0x11);
    EXPECT_EQ(s.vertices[3].g, 0x22);
    EXPECT_EQ(s.vertices[3].b, 0x33);
    EXPECT_EQ(s.vertices[3].a, 0x44);
    EXPECT_EQ(s.vertices[1].s, 1.0f);
    EXPECT_EQ(s.vertices[4].x, 0.0f);
    EXPECT_EQ(s.vertices[4].s, 0.0f);
    EXPECT_EQ(s.vertices[5].s, 3.0f);
    EXPECT_EQ(s.vertices[5].t, 1.0f);
}

}  // namespace
