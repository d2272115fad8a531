/*
 * Runs small display lists through the renderer and checks the draw calls it records for lines,
 * triangles and rectangles, along with clipping and coverage. The fixture's run() loads scene
 * vertices, appends a test's commands and executes the list; the rectangle tests build their own
 * lists, and the last two tests call the geometry functions directly. Calls are recorded as
 * software kinds after SetUp, and as GL kinds once gfx_record_reset(true) is called. The renderer
 * state is global, so tests that loop over cases call SetUp again before each one.
 */
#include "port/host/gfx_draw.h"
#include "port/host/gfx_test_util.h"

#include <gtest/gtest.h>

namespace {

class GfxDrawTest : public ::testing::Test {
protected:
    void SetUp() override { gfx_test_start(); }

    // Loads `count` scene vertices (clip = model, viewport 160 x 120 around
    // the centre), runs `body`, and ends the list.
    void run(int count, std::initializer_list<GfxCommand> body, uint32_t geometry = GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH)
    {
        TestList l;
        scene.start(l);
        GfxCommand v = vertex_command(scene.vertices, 0, count);
        // Clears every geometry bit first, so just the bits in `geometry` end up set. The vertices
        // are loaded before the body runs, so a body that changes the matrix must load them again.
        l.add(0xB6000000, 0xFFFFFFFF).add(0xB7000000, geometry).add(v.w0, v.w1);
        for (const GfxCommand &c : body)
            l.add(c.w0, c.w1);
        l.end();
        gfx_run_task(l.address(), 0, 0, 1);
    }

    TestScene scene;
};

TEST_F(GfxDrawTest, ALineIsAQuadAroundTheSegment)
{
    gfx_record_reset(true);
    // Width byte 10: half width (5 + 1.5) / 2 = 3.25 pixels.
    scene.vertex(0, -1, 0, 0, 0, 0, 255, 0, 0, 255);
    scene.vertex(1, 1, 0, 0, 0, 0, 0, 255, 0, 255);
    // The low three bytes hold the first vertex, the second vertex and the width, with vertex
    // numbers times 10: 0x00, 0x0A, 0x0A means vertex 0, vertex 1 and width 10.
    run(2, {{0xB5000000, 0x0000A0A}});
    const auto &calls = gfx_record_calls();
    ASSERT_EQ(calls.size(), 1u);
    const GfxRecord &r = calls[0];
    EXPECT_EQ(r.kind, GFX_REC_GL_TRIANGLES);
    ASSERT_EQ(r.count, 4);
    const float expected[4][2] = {{0, 123.25f}, {320, 123.25f}, {320, 116.75f}, {0, 116.75f}};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(r.v[i][0], expected[i][0]) << "corner " << i;
        EXPECT_FLOAT_EQ(r.v[i][1], expected[i][1]) << "corner " << i;
    }
    EXPECT_EQ(r.v[1][7], 255.0f);  // the end's colour
    EXPECT_FALSE(r.has_flat);
    EXPECT_EQ(gfx.triangles, 1u);
}

TEST_F(GfxDrawTest, AFlatLineTakesItsColourFromTheFirstOrSecondVertex)
{
    scene.vertex(0, -1, 0, 0, 0, 0, 10, 0, 0, 1);
    scene.vertex(1, 1, 0, 0, 0, 0, 20, 0, 0, 2);
    struct Case {
        int flag;
        float red;
    };
    // Flag 1 picks the second vertex, also with the top bit set; flag 2 falls back to the first.
    const Case cases[] = {{0x00, 10}, {0x01, 20}, {0x81, 20}, {0x02, 10}};
    for (const Case &c : cases) {
        SetUp();
        gfx_record_reset(true);
        run(2, {{0xB5000000, (uint64_t)c.flag << 24 | 0x0000A00}}, GFX_GEOM_SHADE);
        ASSERT_EQ(gfx_record_calls().size(), 1u);
        EXPECT_TRUE(gfx_record_calls()[0].has_flat);
        EXPECT_EQ(gfx_record_calls()[0].flat[0], c.red) << "flag " << c.flag;
    }
}

TEST_F(GfxDrawTest, ADegenerateLineGetsAHorizontalOffset)
{
    gfx_record_reset(true);
    // Both ends are vertex 0, so the segment has no direction to take a perpendicular from. Width
    // 0 gives a half width of (0 + 1.5) / 2 = 0.75 pixels.
    run(1, {{0xB5000000, 0x00000000}});
    const auto &calls = gfx_record_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].v[0][0], 160.0f + 0.75f);
    EXPECT_FLOAT_EQ(calls[0].v[2][0], 160.0f - 0.75f);
}

TEST_F(GfxDrawTest, InSoftwareALineIsTwoTriangles)
{
    // Makes the line vertical, so its two sides differ in x and the checks below can tell corner 2
    // from corner 1.
    scene.vertex(1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    run(2, {{0xB5000000, 0x0000A0A}});
    const auto &calls = gfx_record_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, GFX_REC_SW_TRIANGLE);
    EXPECT_FLOAT_EQ(calls[1].v[0][0], calls[0].v[0][0]);  // corners 0, 2, 3
    EXPECT_FLOAT_EQ(calls[1].v[1][0], calls[0].v[2][0]);
}

TEST_F(GfxDrawTest, CullingDropsTrianglesByTheSignOfTheirArea)
{
    // Counter-clockwise with y up: a positive cross product.
    scene.vertex(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    scene.vertex(1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    scene.vertex(2, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    struct Case {
        uint32_t cull;
        int a, b, c;
        bool drawn;
    };
    // Order 0, 1, 2 has edges (1, 0) and (0, 1), whose cross product is 1; swapping the last two
    // vertices makes it -1. Back culling drops the positive one, front culling the negative one.
    const Case cases[] = {
        {GFX_GEOM_CULL_BACK, 0, 1, 2, false},
        {GFX_GEOM_CULL_BACK, 0, 2, 1, true},
        {GFX_GEOM_CULL_FRONT, 0, 1, 2, true},
        {GFX_GEOM_CULL_FRONT, 0, 2, 1, false},
        {GFX_GEOM_CULL_FRONT | GFX_GEOM_CULL_BACK, 0, 2, 1, false},
        {0, 0, 1, 2, true},
    };
    for (const Case &c : cases) {
        SetUp();
        run(3, {triangle_command(c.a, c.b, c.c)}, GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH | c.cull);
        EXPECT_EQ(gfx_record_calls().size(), c.drawn ? 1u : 0u) << std::hex << c.cull << " " << c.b;
        // A culled triangle is still counted.
        EXPECT_EQ(gfx.triangles, 1u);
    }
}

TEST_F(GfxDrawTest, ATriangleBehindTheEyeIsClippedToAQuadrilateral)
{
    scene.vertex(0, -1, -1, 0, 0, 0, 0, 0, 0, 0);
    scene.vertex(1, 1, -1, 0, 0, 0, 0, 0, 0, 0);
    scene.vertex(2, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    // w = 1 - y: the third vertex has w 0.
    static const float tilt[16] = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
    static uint32_t m[16];
    fixed_matrix(tilt, m);
    // The load inside run() came before this matrix, so the vertices are loaded again under the
    // tilt. They then have w 2, 2 and 0, which leaves the third outside the w limit.
    run(3, {{0x01020000, host(m)}, {0x04200000, host(scene.vertices)}, triangle_command(0, 1, 2)});
    const auto &calls = gfx_record_calls();
    ASSERT_EQ(calls.size(), 2u);  // fan triangles of the clipped quadrilateral
    // The new vertices sit on w = 0.001, a quarter of the way from the
    // second and the first vertex (w 2) towards the third (w 0).
    float q_new = calls[0].v[2][3];
    // Slot 3 of a recorded vertex holds 1 / w. The fan triangles share the first corner, and the
    // last corner of each is one of the two new vertices.
    EXPECT_NEAR(1.0f / q_new, 0.001f, 1e-6);
    EXPECT_NEAR(1.0f / calls[1].v[2][3], 0.001f, 1e-6);
    EXPECT_NEAR(1.0f / calls[0].v[0][3], 2.0f, 1e-6);
}

TEST_F(GfxDrawTest, FlatShadeComesFromTheNamedVertexOrIsBlack)
{
    scene.vertex(0, 0, 0, 0, 0, 0, 10, 0, 0, 1);
    scene.vertex(1, 1, 0, 0, 0, 0, 20, 0, 0, 2);
    scene.vertex(2, 0, 1, 0, 0, 0, 30, 0, 0, 3);
    struct Case {
        uint32_t geometry;
        int flag;
        bool flat;
        float rgba[4];
    };
    // Flag 5 names no corner and falls back to the first; without GFX_GEOM_SHADE the colour is
    // opaque black whatever corner is named. The smooth case has no flat colour, so its rgba stays
    // empty and is not compared.
    const Case cases[] = {
        {GFX_GEOM_SHADE | GFX_GEOM_SHADING_SMOOTH, 1, false, {}},
        {GFX_GEOM_SHADE, 0, true, {10, 0, 0, 1}},
        {GFX_GEOM_SHADE, 1, true, {20, 0, 0, 2}},
        {GFX_GEOM_SHADE, 2, true, {30, 0, 0, 3}},
        {GFX_GEOM_SHADE, 5, true, {10, 0, 0, 1}},
        {0, 2, true, {0, 0, 0, 255}},
    };
    for (const Case &c : cases) {
        SetUp();
        run(3, {triangle_command(0, 1, 2, c.flag)}, c.geometry);
        ASSERT_EQ(gfx_record_calls().size(), 1u);
        const GfxRecord &r = gfx_record_calls()[0];
        EXPECT_EQ(r.has_flat, c.flat) << c.geometry << " " << c.flag;
        for (int i = 0; c.flat && i < 4; i++)
            EXPECT_EQ(r.flat[i], c.rgba[i]) << c.geometry << " " << c.flag;
    }
}

TEST_F(GfxDrawTest, SoftwareVerticesCarryTheirAttributesTimesQ)
{
    static const float w2[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
    static uint32_t m[16];
    fixed_matrix(w2, m);
    scene.vertex(0, 0, 0, 0, 64, 32, 100, 50, 20, 10);
    scene.vertex(1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    scene.vertex(2, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    run(3, {{0x01020000, host(m)}, {0xBB000001, 0xFFFFFFFF}, {0x04200000, host(scene.vertices)}, triangle_command(0, 1, 2)});
    ASSERT_EQ(gfx_record_calls().size(), 1u);
    const float *v = gfx_record_calls()[0].v[0];
    // The texture scale 0xFFFF is taken over 65536, just under 1, and coordinates are in 1/32
    // texels. With w 2, q is 0.5, so an s of 64 becomes almost 1 and a red of 100 becomes 50.
    const float scale = 65535.0f / 65536.0f;
    EXPECT_FLOAT_EQ(v[0], 160.0f);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
    EXPECT_FLOAT_EQ(v[3], 0.5f);
    EXPECT_FLOAT_EQ(v[4], 64.0f * scale / 32.0f * 0.5f);
    EXPECT_FLOAT_EQ(v[5], 32.0f * scale / 32.0f * 0.5f);
    EXPECT_FLOAT_EQ(v[6], 50.0f);
    EXPECT_FLOAT_EQ(v[9], 5.0f);
}

TEST_F(GfxDrawTest, ACopyModeTextureRectangleCoversTheScreen)
{
    // Rectangle corners are in quarter pixels, and copy mode includes the last pixel, so 319 gives
    // an exclusive edge of 320. 0x0040 / 32 gives s 2.0, and 0x1000 / 1024 gives the step of 4.0.
    TestList l;
    l.add(0xBA001402, 0x00200000)
        .add(0xE4000000u | (319 << 2) << 12 | (239 << 2), 2u << 24)
        .add(0xB4000000, 0x00400020)
        .add(0xB3000000, 0x10000400)
        .end();
    gfx_run_task(l.address(), 0, 0, 1);
    // Each pixel counts a quarter in copy mode: 320 * 240 / 4 = 19200.
    EXPECT_EQ(gfx.covered, 19200.0);
    ASSERT_EQ(gfx_record_calls().size(), 1u);
    const GfxRecord &r = gfx_record_calls()[0];
    EXPECT_EQ(r.kind, GFX_REC_SW_TEX_RECT);
    EXPECT_EQ(r.rect.x0, 0);
    EXPECT_EQ(r.rect.y0, 0);
    EXPECT_EQ(r.rect.x1, 320);
    EXPECT_EQ(r.rect.y1, 240);
    EXPECT_EQ(r.rect.tile, 2);
    EXPECT_EQ(r.rect.s, 2.0f);
    EXPECT_EQ(r.rect.t, 1.0f);
    EXPECT_EQ(r.rect.dsdx, 1.0f);  // 4.0 in copy mode, divided by 4
    EXPECT_EQ(r.rect.dtdy, 1.0f);
    // The 0xB4 command is consumed as part of the rectangle, so it is not counted as an opcode.
    EXPECT_EQ(gfx.opcode_counts[0xB4], 0u);
}

TEST_F(GfxDrawTest, AScissoredTextureRectangleStartsItsCoordinatesAtTheBox)
{
    gfx_record_reset(true);
    struct Case {
        int flip;
        float s0, t0;
    };
    // The rectangle starts at (10, 10) and the scissor at (20, 15), which cuts 10 columns and 5
    // rows. Unflipped, s advances along x: 1 + 10 * 0.5 = 6. Flipped, it advances along y: 1 + 5 *
    // 0.5 = 3.5.
    const Case cases[] = {{0, 1.0f + 10 * 0.5f, 2.0f + 5 * 0.25f}, {1, 1.0f + 5 * 0.5f, 2.0f + 10 * 0.25f}};
    for (const Case &c : cases) {
        SetUp();
        gfx_record_reset(true);
        TestList l;
        l.add(0xED000000u | (20 << 14) | (15 << 2), (300u << 14) | (200u << 2))
            .add((c.flip ? 0xE5000000u : 0xE4000000u) | (100 << 2) << 12 | (50 << 2), (10u << 2) << 12 | (10u << 2))
            .add(0xB4000000, 0x00200040)
            .add(0xB3000000, 0x02000100)
            .end();
        gfx_run_task(l.address(), 0, 0, 1);
        ASSERT_EQ(gfx_record_calls().size(), 1u);
        const GfxTexRect &r = gfx_record_calls()[0].rect;
        EXPECT_EQ(gfx_record_calls()[0].kind, GFX_REC_GL_TEX_RECT);
        EXPECT_EQ(r.x0, 20);
        EXPECT_EQ(r.y0, 15);
        EXPECT_EQ(r.x1, 100);
        EXPECT_EQ(r.y1, 50);
        EXPECT_EQ(r.flip, c.flip);
        EXPECT_FLOAT_EQ(r.s0, c.s0);
        EXPECT_FLOAT_EQ(r.t0, c.t0);
        EXPECT_EQ(gfx.covered, 80.0 * 35.0);
    }
}

TEST_F(GfxDrawTest, FillRectanglesClipToTheScissorAndClearDepth)
{
    static uint16_t depth[320 * 240 + 1];  // the second colour image starts a pixel in
    TestList l;
    // The first fill targets the depth image itself, so it is recorded as a depth clear as well as
    // a fill. The second colour image has a different address, so its fill is recorded alone, cut
    // to the scissor at 100.
    l.add(0xBA001402, 0x00300000)
        .add(0xFE000000, host(depth))
        .add(0xFF10013F, host(depth))
        .add(0xF6000000u | (319 << 14) | (239 << 2), 0)
        .add(0xFF10013F, host(depth) + 2)
        .add(0xED000000u, (100u << 14) | (100u << 2))
        .add(0xF6000000u | (319 << 14) | (239 << 2), (90u << 14) | (80u << 2))
        .end();
    gfx_run_task(l.address(), 0, 0, 1);
    const auto &calls = gfx_record_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, GFX_REC_SW_CLEAR_DEPTH);
    EXPECT_EQ(calls[1].kind, GFX_REC_SW_FILL_RECT);
    EXPECT_EQ(calls[1].box[2], 320);
    EXPECT_EQ(calls[1].box[3], 240);
    EXPECT_EQ(calls[1].cycle_type, 3);
    EXPECT_EQ(calls[2].kind, GFX_REC_SW_FILL_RECT);
    EXPECT_EQ(calls[2].box[0], 90);
    EXPECT_EQ(calls[2].box[1], 80);
    EXPECT_EQ(calls[2].box[2], 100);
    EXPECT_EQ(calls[2].box[3], 100);
    EXPECT_EQ(gfx.covered, 320.0 * 240.0 * 0.25 + 10.0 * 20.0 * 0.25);
}

TEST_F(GfxDrawTest, AFillRectangleIntoATargetSkipsTheSoftwareSpans)
{
    gfx_record_reset(true);
    static uint16_t image[320 * 240];
    TestList l;
    l.add(0xFF10013F, host(image)).add(0xF6000000u | (10 << 14) | (10 << 2), 0).end();
    gfx_run_task(l.address(), 0, 0, 1);
    ASSERT_EQ(gfx_record_calls().size(), 1u);
    EXPECT_EQ(gfx_record_calls()[0].kind, GFX_REC_GL_FILL_RECT);
    // Outside fill mode the right edge stays exclusive, so 10 is kept as it is.
    EXPECT_EQ(gfx_record_calls()[0].box[2], 10);
}

TEST_F(GfxDrawTest, ClippingKeepsInsideVerticesAndAddsCrossings)
{
    GfxVertex in[3] = {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {2, 0, 0, -1, 4, 0, 0, 0, 0, 0}, {0, 2, 0, 1, 0, 0, 0, 0, 0, 0}};
    GfxVertex out[4];
    ASSERT_EQ(clip_polygon(in, 3, out, 0), 4);
    // Edge 0 -> 1: w from 1 to -1 crosses 0.001 at 0.4995 of the way.
    EXPECT_FLOAT_EQ(out[1].x, 2 * 0.4995f);
    EXPECT_FLOAT_EQ(out[1].s, 4 * 0.4995f);
    EXPECT_NEAR(out[1].w, 0.001f, 1e-7);
    EXPECT_NEAR(out[2].w, 0.001f, 1e-7);
    EXPECT_EQ(out[3].y, 2.0f);
    // Here z is below -w for each vertex, so clipping against plane 1 leaves nothing.
    GfxVertex behind[3] = {{0, 0, -2, 1, 0, 0, 0, 0, 0, 0}, {0, 0, -2, 1, 0, 0, 0, 0, 0, 0}, {0, 0, -3, 1, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(clip_polygon(behind, 3, out, 1), 0);
}

TEST_F(GfxDrawTest, CoverageIsTheAreaWithinTheScissorBox)
{
    // No list runs in this test, so the scissor box is written directly.
    gfx_machine.state.scissor[2] = 320;
    gfx_machine.state.scissor[3] = 240;
    GfxScreenVertex tri[3] = {{10, 10, 0, 1, 0, 0, 0, 0, 0, 0}, {30, 10, 0, 1, 0, 0, 0, 0, 0, 0}, {10, 30, 0, 1, 0, 0, 0, 0, 0, 0}};
    polygon_coverage(tri, 3);
    EXPECT_EQ(gfx.covered, 200.0);
    // This triangle reaches past the left edge, so what counts is its bounding box cut to the
    // scissor, x 0 to 2 and y 10 to 12, not its own area. The total adds up across calls.
    GfxScreenVertex edge[3] = {{-100, 10, 0, 1, 0, 0, 0, 0, 0, 0}, {2, 10, 0, 1, 0, 0, 0, 0, 0, 0}, {-100, 12, 0, 1, 0, 0, 0, 0, 0, 0}};
    polygon_coverage(edge, 3);
    EXPECT_EQ(gfx.covered, 200.0 + 4.0);  // the box inside the scissor, 2 x 2
}

}  // namespace
