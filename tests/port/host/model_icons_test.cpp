// Model icons on the synthetic image: loading and conversion, refusals of
// malformed models, the icon's list, interception in the interpreter and the
// world map's chopper. Expected values come from the image builder's layout
// (tools/make_image.py) and from the rules worked in Python by hand.
#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_geometry.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_model_icon.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "tests/port/host/gfx_test_util.h"
#include "port/host/model_icons.h"
#include "port/host/deflate.h"
#include "port/host/pack.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "src/frontend/globe.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<uint8_t> &synthetic_image()
{
    static std::vector<uint8_t> image;
    if (image.empty()) {
        std::string path = std::string(MQ_BINARY_DIR) + "/model_icons_test." + std::to_string(getpid()) + ".z64";
        std::string command = "/usr/bin/python3 " + std::string(MQ_SOURCE_DIR) + "/tools/make_image.py " + path;
        EXPECT_EQ(system(command.c_str()), 0);
        FILE *f = fopen(path.c_str(), "rb");
        if (f) {
            image.resize(8 << 20);
            image.resize(fread(image.data(), 1, image.size(), f));
            fclose(f);
        }
        remove(path.c_str());
    }
    return image;
}

void install(const std::vector<uint8_t> &image)
{
    uint8_t *copy = (uint8_t *)malloc(image.size());
    memcpy(copy, image.data(), image.size());
    rom_install_image(copy, (uint32_t)image.size());
}

uint32_t segment_start(const char *name)
{
    uint32_t start = 0, end = 0;
    EXPECT_TRUE(pack_find_segment(name, &start, &end)) << name;
    return start;
}

// A gzip member of `data`.
std::vector<uint8_t> gzip(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    size_t length = 0;
    uint8_t *body = deflate_buffer(data.data(), data.size(), 9, &length);
    out.insert(out.end(), body, body + length);
    free(body);
    return out;
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    b[at] = (uint8_t)(v >> 24), b[at + 1] = (uint8_t)(v >> 16), b[at + 2] = (uint8_t)(v >> 8), b[at + 3] = (uint8_t)v;
}

const GfxCommand *list_at(uint32_t offset)
{
    return (const GfxCommand *)(uintptr_t)(model_icons_arena() + offset);
}

class ModelIcons : public testing::Test, public InGameMemory {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(synthetic_image().empty());
        install(synthetic_image());
        gfx_reset();
        model_icons_reset();
        port_settings.model_icons = 1;
        unsetenv("PORT_MODEL_ICONS_AS");
    }
    void TearDown() override
    {
        model_icons_reset();
        rom_reset();
        port_settings.model_icons = 0;
    }
};

TEST_F(ModelIcons, LoadsTheSyntheticModels)
{
    // Row 0: entry 100, an 80-byte first member; the second member (vertices
    // first) lands at p = 80, so vertex 0 is the box corner (-30, 0, -40).
    const IconModel *a = model_icons_load_model(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->vertex_count, 8);
    const float want_a[6] = {-30, 0, -40, 30, 40, 40};
    for (int j = 0; j < 6; j++)
        EXPECT_EQ(a->box[j], want_a[j]) << j;
    const int16_t *v = (const int16_t *)(uintptr_t)(model_icons_arena() + a->vertex_area);
    EXPECT_EQ(v[0], -30);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], -40);
    EXPECT_EQ(v[8 * 7], 30);

    // Row 2: entry 102, every triangle under the shade-only combine: no used
    // vertex, so the box covers all nine, the outlier (90, 5, -70) too.
    const IconModel *c = model_icons_load_model(2);
    ASSERT_NE(c, nullptr);
    const float want_c[6] = {-10, 0, -70, 90, 20, 10};
    for (int j = 0; j < 6; j++)
        EXPECT_EQ(c->box[j], want_c[j]) << j;

    // Rows 1 and 2 name texture 16 (type 4): decoded once, one arena address.
    auto texture_of = [](const IconModel *m) {
        for (const GfxCommand *k = list_at(m->list); (k->w0 >> 24) != 0xB8; k++) {
            if ((k->w0 >> 24) == 0xFD)
                return k->w1;
        }
        return (uint64_t)0;
    };
    const IconModel *b = model_icons_load_model(1);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(texture_of(b), model_icons_arena()) << "a decoded texture";
    EXPECT_EQ(texture_of(b), texture_of(c));
    EXPECT_NE(texture_of(a), texture_of(b)) << "row 0 names texture 0";
    // Row 0's type-0 texture is the stored bytes 0x10..0x1F.
    const uint8_t *t0 = (const uint8_t *)(uintptr_t)texture_of(a);
    EXPECT_EQ(t0[0], 0x10);
    EXPECT_EQ(t0[15], 0x1F);
    // Texture 16 decodes through the nearest earlier 128-byte type-0 entry,
    // texture 9 (entry i: red 7i + 3, green 13i + 1, blue 5i + 2, 5 bits
    // each), passing over texture 15 (128 bytes of type 1) and texture 14
    // (a 256-byte type-0 entry): each literal's first
    // entry (6 bits) and second (7 bits), shifted left by one with its alpha
    // bit.
    auto entry128 = [](int i) {
        return (uint16_t)(((i * 7 + 3) & 31) << 10 | ((i * 13 + 1) & 31) << 5 | ((i * 5 + 2) & 31));
    };
    const struct {
        int first, firstAlpha, second, secondAlpha;
    } literals[] = {{63, 1, 5, 0}, {0, 0, 62, 1}, {32, 1, 40, 1}, {7, 0, 63, 0}};
    const uint8_t *t4 = (const uint8_t *)(uintptr_t)texture_of(b);
    for (int k = 0; k < 4; k++) {
        const uint16_t first = (uint16_t)(entry128(literals[k].first) << 1 | literals[k].firstAlpha);
        const uint16_t second = (uint16_t)(entry128(literals[k].second) << 1 | literals[k].secondAlpha);
        EXPECT_EQ(t4[4 * k] << 8 | t4[4 * k + 1], first) << k;
        EXPECT_EQ(t4[4 * k + 2] << 8 | t4[4 * k + 3], second) << k;
    }
}

TEST_F(ModelIcons, TranslucentListRewritesModes)
{
    const IconModel *a = model_icons_load_model(0);
    ASSERT_NE(a, nullptr);
    std::vector<GfxCommand> opaque, translucent;
    for (const GfxCommand *k = list_at(a->list); (k->w0 >> 24) != 0xB8; k++)
        opaque.push_back(*k);
    for (const GfxCommand *k = list_at(a->translucent_list); (k->w0 >> 24) != 0xB8; k++)
        translucent.push_back(*k);
    ASSERT_EQ(translucent.size(), opaque.size() + 1) << "one render mode added after the cycle type";
    size_t at = 0;
    while (at < translucent.size() && translucent[at].w0 != 0xBA001402)
        at++;
    ASSERT_LT(at + 3, translucent.size());
    EXPECT_EQ(translucent[at].w1, 0x100000u);
    EXPECT_EQ(translucent[at + 1].w0, 0xB900031Du);
    EXPECT_EQ(translucent[at + 1].w1, 0x0C184270u) << "two-cycle render mode";
    EXPECT_EQ(translucent[at + 2].w1, 0x0C184270u) << "the stored render mode replaced";
    EXPECT_EQ(translucent[at + 3].w0, 0xEF000CF0u);
    EXPECT_EQ(translucent[at + 3].w1, 0x00504270u) << "full other mode: one-cycle from w0, low bits kept";
    // Set combine: alpha from the environment, colour kept.
    EXPECT_EQ(translucent[0].w0, 0xFC121824u | 0x7E00u);
    EXPECT_EQ(translucent[0].w1, (0xFF33FFFFu & 0xFF0381C0u) | 0xFC7A3Du);
    EXPECT_EQ(opaque[0].w1, 0xFF33FFFFu);
    // The vertex load is segmented (mark bit set).
    bool load = false;
    for (const GfxCommand &k : opaque)
        load = load || (k.w0 == 0x04700080 && k.w1 == 0x09000001);
    EXPECT_TRUE(load);
}

TEST_F(ModelIcons, NamedModelMatrices)
{
    IconModel *m = model_icons_chopper();
    ASSERT_EQ(model_icons_load_named(m, "chopper"), 1);
    EXPECT_EQ(m->named, 1);
    EXPECT_EQ(m->matrix_area_size, 320u);
    const uint32_t *w = (const uint32_t *)(uintptr_t)(model_icons_arena() + m->matrix_area);
    const uint32_t identity[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1};
    EXPECT_EQ(memcmp(w, identity, 64), 0) << "first stored matrix";
    EXPECT_EQ(w[16 + 6], 8u) << "second stored matrix: translation y 8 (element 13, word 6 lower half)";
    for (int k = 2; k < 5; k++)
        EXPECT_EQ(memcmp(w + 16 * k, identity, 64), 0) << "identity " << k;
    ASSERT_NE(m->first_used, nullptr);
    EXPECT_EQ(m->first_used[0], 1);
}

// Malformed models: each refused, nothing read past its data.
TEST_F(ModelIcons, RefusesMalformedModels)
{
    std::vector<uint8_t> header(80, 0), second(64, 0);
    put32(header, 0x10, 80);
    put32(header, 0x1C, 80);
    put32(second, 0, 0);  // the range table at t = p
    put32(header, 0x38, 80);
    struct Case {
        const char *what;
        uint32_t at;
        uint32_t value;
        bool second_member;
    } cases[] = {
        {"sound", 0, 0, false},
        {"p 0xFFFFFFF0", 0x10, 0xFFFFFFF0, false},
        {"n 0x40000000", 0, 0x40000000, true},
        {"bad member", 0xFFFFFFFF, 0, false},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> h = header, s = second;
        if (c.second_member)
            put32(s, c.at, c.value);
        else if (c.at != 0xFFFFFFFF && c.at)
            put32(h, c.at, c.value);
        std::vector<uint8_t> bytes = gzip(h), more = gzip(s);
        if (c.at == 0xFFFFFFFF)
            more[0] = 0;  // no gzip magic
        bytes.insert(bytes.end(), more.begin(), more.end());
        std::vector<uint8_t> image = synthetic_image();
        memcpy(&image[segment_start("model_002")], bytes.data(), bytes.size());
        install(image);
        model_icons_reset();
        IconModel m = {};
        EXPECT_EQ(model_icons_load_indexed(&m, 100), strcmp(c.what, "sound") == 0 ? 1 : 0) << c.what;
    }
    IconModel m = {};
    EXPECT_EQ(model_icons_load_indexed(&m, 511), 0) << "entry 512 lies past the table";
    EXPECT_EQ(model_icons_load_indexed(&m, 1 << 30), 0);

    // Named pairs: the matrix area and count against the header.
    struct Named {
        const char *what;
        uint32_t area, count;
        int loads;
    } named[] = {{"sound", 64, 64, 1}, {"area 0x4001", 0x4001, 0, 0}, {"count past area", 64, 128, 0},
                 {"count past header", 0x4000, 0x4000, 0}};
    for (const Named &c : named) {
        std::vector<uint8_t> h(0x40 + 16 + 8 + 64, 0), dl = {0xB8, 0, 0, 0, 0, 0, 0, 0};
        uint32_t ve = 0x50, first = (uint32_t)h.size();
        put32(h, 0x14, 0x40);
        put32(h, 0x18, ve);
        put32(h, 0x1C, first);
        put32(h, 0x20, first + 8);
        put32(h, 0x24, first);
        put32(h, 0x2C, first);
        put32(h, ve, c.area);
        put32(h, ve + 4, c.count);
        std::vector<uint8_t> image = synthetic_image();
        std::vector<uint8_t> hz = gzip(h), dz = gzip(dl);
        memcpy(&image[segment_start("icon_model_a")], hz.data(), hz.size());
        memcpy(&image[segment_start("icon_model_a_dl")], dz.data(), dz.size());
        install(image);
        model_icons_reset();
        IconModel m2 = {};
        EXPECT_EQ(model_icons_load_named(&m2, "icon_model_a"), c.loads) << c.what;
        free(m2.header);
    }
}

TEST_F(ModelIcons, MalformedRowLogsOnceAndStaysAPicture)
{
    uint8_t *picture = pool_start() + 0x20000;
    model_icons_note_picture((uint64_t)(uintptr_t)picture, 0x906, 0, 1, 0);  // row 3: the malformed entry
    ASSERT_EQ(model_icons_noted_count(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(model_icons_find_picture((uint64_t)(uintptr_t)picture), -1);
    EXPECT_EQ(model_icons_find_picture((uint64_t)(uintptr_t)picture), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "model-icons: no model for picture 906\n");
}

TEST_F(ModelIcons, NotesAndLookups)
{
    uint8_t *a = pool_start() + 0x20000, *b = a + 0x1000;
    uint64_t pa = (uint64_t)(uintptr_t)a, pb = (uint64_t)(uintptr_t)b;
    memset(a, 7, 0x2000);
    model_icons_note_picture(pa, 0x900, 0, 2, 0);
    model_icons_note_picture(pb, 0x900, 1, 2, 0);
    EXPECT_EQ(model_icons_noted_count(), 2);
    EXPECT_EQ(model_icons_noted(0)->size, 4096u);
    EXPECT_EQ(model_icons_noted(0)->generation, model_icons_noted(1)->generation);
    EXPECT_EQ(model_icons_find_picture(pa), 0);
    uint32_t changes = model_icons_changes();
    model_icons_note_picture(pa, 0x900, 0, 2, 0);  // noted again: replaces
    EXPECT_EQ(model_icons_noted_count(), 2);
    EXPECT_GT(model_icons_changes(), changes);
    b[5] ^= 1;  // the bytes changed: the entry leaves
    EXPECT_EQ(model_icons_find_picture(pb), -1);
    EXPECT_EQ(model_icons_noted_count(), 1);
    model_icons_note_picture(pa, 2353, 0, 1, 0);
    EXPECT_EQ(model_icons_noted_count(), 0) << "2353: no row names it";
    uint8_t outside[16];
    model_icons_note_picture((uint64_t)(uintptr_t)outside, 0x900, 0, 1, 0);
    EXPECT_EQ(model_icons_noted_count(), 0) << "bytes outside game memory";
    model_icons_note_picture(0, -1, 0, 0, 0);
    EXPECT_EQ(model_icons_noted_count(), 0);
}

TEST_F(ModelIcons, RedirectedPictures)
{
    setenv("PORT_MODEL_ICONS_AS", "3", 1);
    model_icons_reset();
    uint8_t *a = pool_start() + 0x20000;
    model_icons_note_picture((uint64_t)(uintptr_t)a, 2353, 0, 1, 0);
    ASSERT_EQ(model_icons_noted_count(), 1);
    EXPECT_EQ(model_icons_noted(0)->row, 3);
    unsetenv("PORT_MODEL_ICONS_AS");
}

// The icon's list for a two-part picture of row 0's model.
struct IconRun {
    std::vector<GfxCommand> list;
    const uint8_t *block;
};

IconRun draw_two_parts(uint8_t alpha, bool silhouette_first, int id = 0x900)
{
    uint8_t *a = pool_start() + 0x20000;
    uint64_t pa = (uint64_t)(uintptr_t)a, pb = pa + 0x1000;
    model_icons_note_picture(pa, id, 0, 2, 0);
    model_icons_note_picture(pb, id, 1, 2, 0);
    const int32_t scissor[4] = {0, 0, 320, 240};
    uint8_t color[4] = {10, 20, 30, alpha};
    uint64_t image = (uint64_t)(uintptr_t)(pool_start() + 0x40000), depth = image + 0x30000;
    if (silhouette_first) {
        EXPECT_EQ(model_icons_draw(0, 100.4f, 60.6f, 120, 99.1f, 1, color, image, 2, 320, depth, scissor), 0u);
        EXPECT_EQ(model_icons_draw(1, 120, 60.6f, 139.2f, 99.1f, 1, color, image, 2, 320, depth, scissor), 0u);
    }
    EXPECT_EQ(model_icons_draw(0, 100.4f, 60.6f, 120, 99.1f, 0, color, image, 2, 320, depth, scissor), 0u)
        << "part 0 of 2: nothing yet";
    uint64_t at = model_icons_draw(1, 120, 60.6f, 139.2f, 99.1f, 0, color, image, 2, 320, depth, scissor);
    IconRun run = {{}, nullptr};
    if (!at)
        return run;
    run.block = (const uint8_t *)(uintptr_t)(at - 400);
    for (const GfxCommand *k = (const GfxCommand *)(uintptr_t)at;; k++) {
        run.list.push_back(*k);
        if ((k->w0 >> 24) == 0xB8)
            break;
    }
    return run;
}

bool has(const std::vector<GfxCommand> &list, uint64_t w0, uint64_t w1)
{
    for (const GfxCommand &k : list) {
        if (k.w0 == w0 && k.w1 == w1)
            return true;
    }
    return false;
}

TEST_F(ModelIcons, IconList)
{
    IconRun run = draw_two_parts(255, false);
    ASSERT_FALSE(run.list.empty());
    EXPECT_TRUE(has(run.list, 0xF622C18C, 0x001900F0)) << "depth clear under (100, 60)-(140, 100)";
    EXPECT_TRUE(has(run.list, 0xB7000000, 0x2205));
    const int16_t *vp = (const int16_t *)run.block;
    const int16_t want_vp[8] = {78, 77, 511, 0, 479, 319, 511, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vp[i], want_vp[i]) << i;
    float proj[16], mv[16];
    mat4_from_fixed(proj, (const uint32_t *)(run.block + 16));
    mat4_from_fixed(mv, (const uint32_t *)(run.block + 80));
    EXPECT_NEAR(proj[0], 0.0515464, 2e-5);
    EXPECT_NEAR(proj[5], 0.0519481, 2e-5);
    EXPECT_EQ(proj[10], 1.0f);
    const float want_mv[16] = {0.30768f, -0.05576f, -0.010366f, 0, 0, 0.36281f, -0.004843f, 0,
                               -0.21544f, -0.079633f, -0.014804f, 0, 0, -7.25619f, 0.096851f, 1};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(mv[i], want_mv[i], 3e-5) << i;
    EXPECT_TRUE(has(run.list, 0xFB000000, 0xFFFFFFFF));
    EXPECT_FALSE(has(run.list, 0xB900031D, 0x504A40)) << "no shadow without a silhouette";

    model_icons_reset();
    IconRun t = draw_two_parts(128, false);
    EXPECT_TRUE(has(t.list, 0xFB000000, 0xFFFFFF80));
    EXPECT_TRUE(has(t.list, 0xB900031D, 0x504270));
    const IconModel *m = model_icons_load_model(0);
    EXPECT_TRUE(has(t.list, 0x06000000, model_icons_arena() + m->translucent_list));

    model_icons_reset();
    IconRun s = draw_two_parts(255, true);
    EXPECT_TRUE(has(s.list, 0xB900031D, 0x504A40)) << "a shadow after the silhouette";
    EXPECT_TRUE(has(s.list, 0xFB000000, 0x0A141EFF)) << "in the silhouette's colour";
}

// The model's box is centred in the screen box and in depth: its corners
// under the icon's model view span x and y ranges symmetric about 0 and
// depths from -1 to 1. Row 2's box (-10, 0, -70)-(90, 20, 10) has its
// centre at y 10.
TEST_F(ModelIcons, IconsCentreTheirModelsBox)
{
    const struct {
        int id, row;
    } rows[] = {{0x900, 0}, {0x904, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.row);
        model_icons_reset();
        IconRun run = draw_two_parts(255, false, row.id);
        ASSERT_FALSE(run.list.empty());
        float mv[16];
        mat4_from_fixed(mv, (const uint32_t *)(run.block + 80));
        const IconModel *m = model_icons_load_model(row.row);
        ASSERT_NE(m, nullptr);
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (int k = 0; k < 8; k++) {
            float d[3];
            for (int j = 0; j < 3; j++)
                d[j] = (k >> j) & 1 ? m->box[3 + j] : m->box[j];
            for (int a = 0; a < 3; a++) {
                const float q = d[0] * mv[a] + d[1] * mv[4 + a] + d[2] * mv[8 + a] + mv[12 + a];
                lo[a] = std::fmin(lo[a], q), hi[a] = std::fmax(hi[a], q);
            }
        }
        EXPECT_GT(hi[1] - lo[1], 1.0f);
        EXPECT_NEAR(lo[0] + hi[0], 0.0f, 0.01f);
        EXPECT_NEAR(lo[1] + hi[1], 0.0f, 0.01f);
        EXPECT_NEAR(lo[2], -1.0f, 0.01f);
        EXPECT_NEAR(hi[2], 1.0f, 0.01f);
    }
}

// The shadow outline is the convex hull of the used vertices seen from
// above: the six extreme points, none of the inner ones, on the ground.
TEST_F(ModelIcons, ShadowHullKeepsOnlyTheOutline)
{
    const float points[][3] = {{0, 0, 0},  {20, 0, 0},  {20, 0, 20}, {0, 0, 20}, {10, 0, 25}, {10, 0, -5},
                               {10, 0, 10}, {5, 0, 15}, {15, 0, 15}, {15, 0, 5}, {5, 0, 5},  {12, 0, 21}};
    const int n = (int)(sizeof points / sizeof points[0]);
    float vertices[3 * n];
    uint8_t used[n];
    for (int i = 0; i < n; i++) {
        memcpy(vertices + 3 * i, points[i], sizeof points[i]);
        used[i] = 1;
    }
    IconModel m = {};
    m.float_vertices = vertices;
    m.vertex_count = n;
    const float view[9] = {1, 0, 0, 0, 0, 0, 0, 1, 0};  // u = x, v = z
    int16_t hull[MODEL_ICONS_HULL][3];
    ASSERT_EQ(model_icons_shadow_hull(&m, used, view, 0, 0, hull), 6);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(hull[i][1], 0);
        got.emplace_back(hull[i][0], hull[i][2]);
    }
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 20}, {10, -5}, {10, 25}, {20, 0}, {20, 20}};
    EXPECT_EQ(got, want);
}

// Vertices become host-order halves: x, y, z, flag, s, t; the colour bytes
// stay as they are, and x, y, z also become floats.
TEST_F(ModelIcons, AddedVerticesAreConvertedWhole)
{
    ASSERT_NE(model_icons_load_model(0), nullptr);  // the arena
    const uint8_t source[16] = {0x00, 0x01, 0xFF, 0xFE, 0x00, 0x03, 0x00, 0x04,
                                0x05, 0x06, 0x07, 0x08, 9,    10,   11,   12};
    IconModel m = {};
    const uint32_t at = model_icons_ring_block(16);
    model_icons_add_vertices(&m, at, source, 1);
    ASSERT_EQ(m.vertex_count, 1);
    const uint8_t *out = (const uint8_t *)(uintptr_t)(model_icons_arena() + at);
    int16_t h[6];
    memcpy(h, out, sizeof h);
    const int16_t want[6] = {1, -2, 3, 4, 0x0506, 0x0708};
    for (int j = 0; j < 6; j++)
        EXPECT_EQ(h[j], want[j]) << j;
    EXPECT_EQ(memcmp(out + 12, source + 12, 4), 0);
    EXPECT_EQ(m.float_vertices[0], 1.0f);
    EXPECT_EQ(m.float_vertices[1], -2.0f);
    EXPECT_EQ(m.float_vertices[2], 3.0f);
}

// Interception: a noted picture drawn as a texture rectangle runs the
// model's list in its place and leaves the task's state as it was, with
// fresh TMEM and tile generations.
TEST_F(ModelIcons, InterceptsAndRestoresState)
{
    setenv("PORT_GFX_STRICT", "1", 1);
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    gfx_record_reset(false);
    uint8_t *picture = pool_start() + 0x20000;
    uint64_t pa = (uint64_t)(uintptr_t)picture;
    model_icons_note_picture(pa, 0x900, 0, 1, 0);
    uint64_t image = (uint64_t)(uintptr_t)(pool_start() + 0x40000), depth = image + 0x30000;
    // The task's own projection, loaded before the picture.
    uint8_t *projection = pool_start() + 0x10000;
    const uint32_t ident[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1};
    memcpy(projection, ident, sizeof ident);
    const uint64_t pm = (uint64_t)(uintptr_t)projection;
    GameVector<GfxCommand> list = {  // game memory
        {0xFF10013F, image},
        {0xFE000000, depth},
        {0xED000000, (320u * 4) << 12 | 240u * 4},
        {0x01030040, pm},
        {0xFC121824, 0xFF33FFFF},  // texel 0 first: the picture itself, not a silhouette
        {0xFD100000, pa},
        {0xF5100000, 0x07000000},
        {0xF3000000, 0x073FF100},
        {0xFD100000, pa},
        {0xE4000000u | (140u * 4) << 12 | 100u * 4, (100u * 4) << 12 | 60u * 4},
        {0xE1000000, 0},
        {0xF1000000, 0x04000400},
        {0xB8000000, 0},
    };
    gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
    const auto &calls = gfx_record_calls();
    int triangles = 0, rects = 0;
    for (const GfxRecord &r : calls) {
        if (r.kind == GFX_REC_SW_TRIANGLE) {
            triangles++;
            for (int i = 0; i < 3; i++) {
                EXPECT_GE(r.v[i][0], 100.0f - 0.5f);
                EXPECT_LE(r.v[i][0], 140.0f + 0.5f);
                EXPECT_GE(r.v[i][1], 60.0f - 0.5f);
                EXPECT_LE(r.v[i][1], 100.0f + 0.5f);
            }
        }
        rects += r.kind == GFX_REC_SW_TEX_RECT;
    }
    EXPECT_GT(triangles, 0) << "the model was drawn";
    EXPECT_EQ(rects, 0) << "the picture was not";
    const GfxState &s = gfx_machine.state;
    EXPECT_EQ(s.texture_image, pa) << "the task's texture image is back";
    EXPECT_EQ(s.color_image, image);
    EXPECT_EQ(s.tiles[7].tmem, 0);
    EXPECT_EQ(s.geometry_mode, 0u);
    EXPECT_EQ(s.tmem_generation, 3) << "the task's load, the model's load, then 1 more after the icon";
    EXPECT_EQ(gfx.projection_source, pm) << "the task's projection source is back";
    unsetenv("PORT_GFX_STRICT");
    gfx_backend_set(nullptr);
}

// In a wide picture a full-width fill leaves the margins holding content;
// a picture drawn as a model between it and the task's end keeps that mark
// (the model's own list sets colour images, which clear it).
TEST_F(ModelIcons, AModelIconKeepsTheMarginsMark)
{
    const struct {
        bool fill, icon;
        int mark;
    } rows[] = {{true, true, 1}, {true, false, 1}, {false, true, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "fill " << row.fill << " icon " << row.icon);
        gfx_test_start();
        gfx_wide_reset();
        gfx_wide_set_margin(53);
        uint8_t *picture = pool_start() + 0x20000;
        uint64_t pa = (uint64_t)(uintptr_t)picture;
        model_icons_note_picture(pa, 0x900, 0, 1, 0);
        uint64_t image = (uint64_t)(uintptr_t)(pool_start() + 0x40000), depth = image + 0x30000;
        GameVector<GfxCommand> list = {
            {0xFF10013F, image},
            {0xFE000000, depth},
            {0xED000000, (320u * 4) << 12 | 240u * 4},
        };
        if (row.fill) {
            list.push_back({0xEF000CF0 | 0x300000u, 0});  // fill mode
            list.push_back({0xF6000000u | 319u << 14 | 10u << 2, 0});
        }
        if (row.icon) {
            const GfxCommand icon[] = {
                {0xEF000CF0, 0},
                {0xFC121824, 0xFF33FFFF},
                {0xFD100000, pa},
                {0xF5100000, 0x07000000},
                {0xF3000000, 0x073FF100},
                {0xE4000000u | (140u * 4) << 12 | 100u * 4, (100u * 4) << 12 | 60u * 4},
                {0xE1000000, 0},
                {0xF1000000, 0x04000400},
            };
            list.insert(list.end(), std::begin(icon), std::end(icon));
        }
        list.push_back({0xB8000000, 0});
        gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
        int models = 0;
        for (const GfxRecord &r : gfx_record_calls())
            models += r.kind == GFX_REC_SW_TRIANGLE;
        EXPECT_EQ(models > 0, row.icon);
        EXPECT_EQ(gfx.margins_hold_content, row.mark);
        gfx_wide_reset();
    }
    gfx_backend_set(nullptr);
}

// A quad scene in game memory at mem: the viewport at 0, a projection of
// x, y and z times 1/100 (655 / 65536) at 16, the identity modelview at 80
// and the quad's four vertices at 144.
void write_quad_scene(uint8_t *mem)
{
    int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    memcpy(mem, viewport, sizeof viewport);
    uint32_t proj[16] = {0, 0, 0, 0, 0, 0, 0, 1}, ident[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1};
    proj[8] = 655u << 16, proj[10] = 655, proj[13] = 655u << 16;
    memcpy(mem + 16, proj, 64);
    memcpy(mem + 80, ident, 64);
    int16_t quad[4][8] = {{-50, -30, 0, 0, 0, 0, -1, -1}, {50, -30, 0, 0, 0, 0, -1, -1},
                          {50, 30, 0, 0, 0, 0, -1, -1}, {-50, 30, 0, 0, 0, 0, -1, -1}};
    memcpy(mem + 144, quad, sizeof quad);
}

// The quad's screen box: 160 -/+ 50 x 655 / 65536 x 160, 120 -/+ 30 x 655 /
// 65536 x 120.
void quad_screen_box(float box[4])
{
    const float dx = 50.0f * 655 / 65536 * 160, dy = 30.0f * 655 / 65536 * 120;
    box[0] = 160 - dx, box[1] = 120 - dy, box[2] = 160 + dx, box[3] = 120 + dy;
}

// The interpreter's software triangles of a task, and whether all lie in
// the box (half a pixel of slack).
int triangles_in(const float box[4], bool *inside)
{
    int n = 0;
    *inside = true;
    for (const GfxRecord &r : gfx_record_calls()) {
        if (r.kind != GFX_REC_SW_TRIANGLE)
            continue;
        n++;
        for (int i = 0; i < 3; i++) {
            *inside = *inside && r.v[i][0] >= box[0] - 0.5f && r.v[i][0] <= box[2] + 0.5f &&
                      r.v[i][1] >= box[1] - 0.5f && r.v[i][1] <= box[3] + 0.5f;
        }
    }
    return n;
}

// A picture drawn as a textured quad of two triangles gives one model, drawn
// at the second triangle into the box of both; with model icons off the two
// triangles are drawn as they are.
TEST_F(ModelIcons, TexturedQuadDrawsOneModel)
{
    setenv("PORT_GFX_STRICT", "1", 1);
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    uint8_t *mem = pool_start() + 0x60000;
    uint64_t base = (uint64_t)(uintptr_t)mem;
    write_quad_scene(mem);
    uint64_t pa = base + 0x1000, image = base + 0x10000, depth = image + 0x30000;
    model_icons_note_picture(pa, 0x900, 0, 1, 0);
    GameVector<GfxCommand> list = {  // game memory
        {0xFF10013F, image},
        {0xED000000, (320u * 4) << 12 | 240u * 4},
        {0x03800010, base},
        {0x01030040, base + 16},
        {0x01020040, base + 80},
        {0xBB000001, 0xFFFFFFFF},
        {0xFC121824, 0xFF33FFFF},
        {0xFD100000, pa},
        {0x04300040, base + 144},
        {0xBF000000, 0x00000A14},
        {0xBF000000, 0x0000141E},
        {0xB8000000, 0},
    };
    (void)depth;
    float box[4];
    quad_screen_box(box);
    bool inside = false;
    gfx_record_reset(false);
    gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
    int model = triangles_in(box, &inside);
    EXPECT_GT(model, 2);
    EXPECT_TRUE(inside);
    gfx_record_reset(false);
    gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
    EXPECT_EQ(triangles_in(box, &inside), model) << "the same model again, once";

    port_settings.model_icons = 0;
    gfx_record_reset(false);
    gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
    EXPECT_EQ(triangles_in(box, &inside), 2) << "the picture's own two triangles";
    EXPECT_TRUE(inside);
    unsetenv("PORT_GFX_STRICT");
    gfx_backend_set(nullptr);
}

// The world map's chopper stands in for the marker's pictures only in the
// world-map game mode (0x4000): there the textured quad is taken (one model
// a vertex load, or none), in any other mode it is drawn as it is.
TEST_F(ModelIcons, MarkerPicturesAreTakenOnlyOnTheWorldMap)
{
    setenv("PORT_GFX_STRICT", "1", 1);
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    const uint64_t saved_mode = game_mode;
    const uint8_t *saved_frames[3];
    std::copy(globeLists.markerFrames, globeLists.markerFrames + 3, saved_frames);
    uint8_t *mem = pool_start() + 0x60000;
    uint64_t base = (uint64_t)(uintptr_t)mem;
    for (int k = 0; k < 3; k++)
        globeLists.markerFrames[k] = mem + 0x1000 + 0x400 * k;
    write_quad_scene(mem);
    float box[4];
    quad_screen_box(box);
    struct Row {
        uint64_t mode;
        int icons;
        bool drawn;  // the quad's own two triangles
    } rows[] = {
        {0x4000, 1, false},
        {0x0001, 1, true},
        {0x8000, 1, true},
        {0x0000, 1, true},
        {0x4000, 0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << std::hex << r.mode << " icons " << r.icons);
        game_mode = r.mode;
        port_settings.model_icons = r.icons;
        GameVector<GfxCommand> list = {
            {0xFF10013F, base + 0x10000},
            {0xED000000, (320u * 4) << 12 | 240u * 4},
            {0x03800010, base},
            {0x01030040, base + 16},
            {0x01020040, base + 80},
            {0xBB000001, 0xFFFFFFFF},
            {0xFC121824, 0xFF33FFFF},
            {0xFD100000, base + 0x1400},  // the marker's second picture
            {0x04300040, base + 144},
            {0xBF000000, 0x00000A14},
            {0xBF000000, 0x0000141E},
            {0xB8000000, 0},
        };
        gfx_record_reset(false);
        gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
        bool inside = false;
        int n = triangles_in(box, &inside);
        if (r.drawn) {
            EXPECT_EQ(n, 2);
            EXPECT_TRUE(inside);
        } else {
            EXPECT_FALSE(n == 2 && inside) << "the quad itself is not drawn";
        }
    }
    game_mode = saved_mode;
    std::copy(saved_frames, saved_frames + 3, globeLists.markerFrames);
    unsetenv("PORT_GFX_STRICT");
    gfx_backend_set(nullptr);
}

// On the world map one vertex load of the marker's picture gives one
// chopper however many of its triangles follow.
TEST_F(ModelIcons, OneMarkerLoadDrawsTheChopperOnce)
{
    setenv("PORT_GFX_STRICT", "1", 1);
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    const uint64_t saved_mode = game_mode;
    const uint8_t *saved_frames[3];
    std::copy(globeLists.markerFrames, globeLists.markerFrames + 3, saved_frames);
    uint8_t *mem = pool_start() + 0x60000;
    uint64_t base = (uint64_t)(uintptr_t)mem;
    for (int k = 0; k < 3; k++)
        globeLists.markerFrames[k] = mem + 0x1000 + 0x400 * k;
    write_quad_scene(mem);
    // The marker stands 250 from the globe's centre (a chopper needs room).
    for (int k = 0; k < 4; k++) {
        const int16_t z = 250;
        memcpy(mem + 144 + 16 * k + 4, &z, 2);
    }
    game_mode = 0x4000;
    port_settings.model_icons = 1;
    int counts[3] = {};
    for (int triangles = 1; triangles <= 3; triangles++) {
        GameVector<GfxCommand> list = {
            {0xFF10013F, base + 0x10000},
            {0xED000000, (320u * 4) << 12 | 240u * 4},
            {0x03800010, base},
            {0x01030040, base + 16},
            {0x01020040, base + 80},
            {0xBB000001, 0xFFFFFFFF},
            {0xFC121824, 0xFF33FFFF},
            {0xFD100000, base + 0x1000},
            {0x04300040, base + 144},
        };
        const GfxCommand tri[3] = {{0xBF000000, 0x00000A14}, {0xBF000000, 0x0000141E}, {0xBF000000, 0x00000A1E}};
        for (int t = 0; t < triangles; t++)
            list.push_back(tri[t]);
        list.push_back({0xB8000000, 0});
        gfx_record_reset(false);
        gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
        for (const GfxRecord &r : gfx_record_calls())
            counts[triangles - 1] += r.kind == GFX_REC_SW_TRIANGLE;
    }
    EXPECT_GT(counts[0], 2) << "a chopper, not the quad";
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], counts[0]);
    game_mode = saved_mode;
    std::copy(saved_frames, saved_frames + 3, globeLists.markerFrames);
    unsetenv("PORT_GFX_STRICT");
    gfx_backend_set(nullptr);
}

// A noted picture's quad with a corner behind the eye (w at or below 0)
// counts only the triangle without it: no model, and neither triangle is
// drawn.
TEST_F(ModelIcons, AQuadWithACornerBehindTheEyeDrawsNoModel)
{
    setenv("PORT_GFX_STRICT", "1", 1);
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    uint8_t *mem = pool_start() + 0x60000;
    uint64_t base = (uint64_t)(uintptr_t)mem;
    uint64_t pa = base + 0x1000, image = base + 0x10000;
    model_icons_note_picture(pa, 0x900, 0, 1, 0);
    const struct {
        int16_t z;  // vertex 3's; w = 1 - z
        bool model;
    } rows[] = {{0, true}, {1, false}, {2, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.z);
        // A quad left half counted would be finished by the next one.
        gfx_reset();
        gfx_backend_set(&gfx_record_backend);
        write_quad_scene(mem);
        // w = 1 - z: the projection's z row gives w a -1.
        uint32_t word5 = 0x0000FFFF;
        memcpy(mem + 16 + 5 * 4, &word5, 4);
        memcpy(mem + 144 + 3 * 16 + 4, &row.z, 2);
        GameVector<GfxCommand> list = {
            {0xFF10013F, image},
            {0xED000000, (320u * 4) << 12 | 240u * 4},
            {0x03800010, base},
            {0x01030040, base + 16},
            {0x01020040, base + 80},
            {0xBB000001, 0xFFFFFFFF},
            {0xFC121824, 0xFF33FFFF},
            {0xFD100000, pa},
            {0x04300040, base + 144},
            {0xBF000000, 0x00000A14},
            {0xBF000000, 0x0000141E},
            {0xB8000000, 0},
        };
        gfx_record_reset(false);
        gfx_run_task((uint64_t)(uintptr_t)list.data(), int(list.size() * sizeof(GfxCommand)), 0, 1);
        int n = 0;
        for (const GfxRecord &r : gfx_record_calls())
            n += r.kind == GFX_REC_SW_TRIANGLE;
        if (row.model) {
            EXPECT_GT(n, 2);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
    unsetenv("PORT_GFX_STRICT");
    gfx_backend_set(nullptr);
}

// The interception as pixels on both renderers, under PORT_GFX_STRICT=1: a
// noted picture drawn as a texture rectangle, then a second rectangle that
// draws from the TMEM the picture left, with the tile shape of the model's
// first texture (the shape the model's own load left in OpenGL's
// recent-load cache).
class ModelIconPixels : public ModelIcons {
protected:
    static constexpr int W = 320, H = 240;
    static constexpr int PICTURE[4] = {100, 60, 132, 92};  // the picture's rectangle, [x0, x1) x [y0, y1)
    static constexpr int AFTER[4] = {200, 60, 232, 92};    // the rectangle drawn after it

    void SetUp() override
    {
        ModelIcons::SetUp();
        setenv("PORT_GFX_STRICT", "1", 1);
        const IconModel *m = model_icons_load_model(0);
        ASSERT_NE(m, nullptr);
        // The model's first render tile: its set-tile and tile-size commands.
        for (const GfxCommand *c = list_at(m->list); (c->w0 >> 24) != 0xB8; c++) {
            if ((c->w0 >> 24) == 0xF5 && ((c->w1 >> 24) & 7) != 7 && !tile_[0].w0)
                tile_[0] = *c;
            if ((c->w0 >> 24) == 0xF2 && tile_[0].w0 && !tile_[1].w0)
                tile_[1] = *c;
        }
        ASSERT_NE(tile_[0].w0, 0u) << "the model loads a texture";
        ASSERT_NE(tile_[1].w0, 0u);
        // The picture: 32 x 32 RGBA 5-5-5-1 texels of a diagonal pattern.
        picture_ = pool_start() + 0x20000;
        for (int i = 0; i < 32 * 32; i++) {
            uint16_t v = (uint16_t)((i * 0x0841 + (i / 32) * 0x1234) | 1);
            picture_[2 * i] = (uint8_t)(v >> 8);
            picture_[2 * i + 1] = (uint8_t)v;
        }
        image_ = pool_start() + 0x40000;
        depth_ = image_ + 0x30000;
    }
    void TearDown() override
    {
        unsetenv("PORT_GFX_STRICT");
        gfx_backend_set(nullptr);
        ModelIcons::TearDown();
    }

    static uint32_t xy(int x, int y) { return (uint32_t)(x * 4) << 12 | (uint32_t)(y * 4); }

    // The task's colour image after it ran on the renderer: gray background,
    // the picture's rectangle, the rectangle after it.
    std::vector<uint16_t> draw(const GfxBackend *backend, bool noted)
    {
        gfx_reset();
        gfx_wide_reset();
        gfx_backend_set(backend);
        if (backend == &gfx_sw_backend)
            gfx_sw_reset();
        else
            gfx_gl_draw_init();
        // Each run's TMEM generations start apart: OpenGL's recent-load cache
        // lives across runs, as it does across a game's tasks.
        gfx_machine.state.tmem_generation = 1000 * ++runs_;
        model_icons_note_picture(0, -1, 0, 0, 0);
        uint64_t pa = (uint64_t)(uintptr_t)picture_;
        if (noted)
            model_icons_note_picture(pa, 0x900, 0, 1, 0);
        uint64_t image = (uint64_t)(uintptr_t)image_, depth = (uint64_t)(uintptr_t)depth_;
        const GfxCommand list[] = {
            {0xFF10013F, image},
            {0xFE000000, depth},
            {0xED000000, xy(W, H)},
            {0xE7000000, 0},
            {0xEF300000, 0},  // fill
            {0xF7000000, 0xFFFEFFFE},
            {0xFF10013F, depth},
            {0xF6000000u | xy(W - 1, H - 1), 0},
            {0xFF10013F, image},
            {0xF7000000, 0x4211 * 0x10001u},
            {0xF6000000u | xy(W - 1, H - 1), 0},
            {0xE7000000, 0},
            {0xEF000000, 0},  // one cycle, point sampled
            {0xFC119623, 0xFF2FFFFF},  // texel 0 x primitive, both cycles
            {0xFA000000, 0xFFFFFFFF},
            {0xFD100000, pa},
            {0xF5100000, 0x07000000},
            {0xE6000000, 0},
            {0xF3000000, 0x073FF100},
            {0xE7000000, 0},
            {0xF5101000, 0},  // RGBA 16-bit, 8 words a row, tile 0
            {0xF2000000, xy(31, 31)},
            {0xE4000000u | xy(PICTURE[2], PICTURE[3]), xy(PICTURE[0], PICTURE[1])},
            {0xE1000000, 0},
            {0xF1000000, 0x04000400},
            // From the TMEM the picture left, through the model's tile shape
            // (a texture image set, nothing loaded).
            {0xE7000000, 0},
            {0xFD100000, pa + 0x1000},
            {(uint64_t)tile_[0].w0, (uint64_t)(tile_[0].w1 & 0xF8FFFFFF)},
            {(uint64_t)tile_[1].w0, (uint64_t)(tile_[1].w1 & 0xF8FFFFFF)},
            {0xE4000000u | xy(AFTER[2], AFTER[3]), xy(AFTER[0], AFTER[1])},
            {0xE1000000, 0},
            {0xF1000000, 0x04000400},
            {0xE9000000, 0},
            {0xB8000000, 0},
        };
        memcpy(list_, list, sizeof list);
        gfx_run_task((uint64_t)(uintptr_t)list_, sizeof list, 0, 1);
        if (backend == &gfx_gl_backend) {
            gfx_gl_flush();
            gfx_gl_backend.texture_image(image);
        }
        std::vector<uint16_t> out(W * H);
        for (int i = 0; i < W * H; i++)
            out[i] = (uint16_t)(image_[2 * i] << 8 | image_[2 * i + 1]);
        return out;
    }

    static bool inside(const int box[4], int x, int y) { return x >= box[0] && x < box[2] && y >= box[1] && y < box[3]; }

    // Each renderer: the noted picture changes pixels only inside its
    // rectangle, some of them; a picture not noted draws as with icons off.
    void check(const GfxBackend *backend)
    {
        port_settings.model_icons = 0;
        std::vector<uint16_t> plain = draw(backend, true);
        port_settings.model_icons = 1;
        std::vector<uint16_t> not_noted = draw(backend, false);
        std::vector<uint16_t> icon = draw(backend, true);
        EXPECT_EQ(not_noted, plain) << "a picture that is not noted draws unchanged";
        int changed = 0, outside = 0, after_drawn = 0;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                int i = y * W + x;
                if (icon[i] != plain[i]) {
                    changed++;
                    outside += !inside(PICTURE, x, y);
                }
                after_drawn += inside(AFTER, x, y) && plain[i] != 0x4211;
            }
        }
        EXPECT_GT(changed, 0) << "the model was drawn";
        EXPECT_EQ(outside, 0) << "pixels changed outside the picture's rectangle";
        EXPECT_GT(after_drawn, 0) << "the rectangle after the picture shows its texture";
    }

    GfxCommand tile_[2] = {};
    uint8_t *picture_ = nullptr;
    uint8_t *image_ = nullptr;
    uint8_t *depth_ = nullptr;
    GfxCommand list_[64];
    int runs_ = 0;
};

TEST_F(ModelIconPixels, Software)
{
    check(&gfx_sw_backend);
}

TEST_F(ModelIconPixels, OpenGl)
{
    std::string log;
    SDL_Window *window = offscreen_gl_window(&log);
    ASSERT_NE(window, nullptr) << log;
    if (offscreen_gl_lost())
        GTEST_SKIP() << "an earlier test shut SDL down: no OpenGL context in this process";
    gfx_gl_set_resolution(1, 4.0f / 3.0f);
    check(&gfx_gl_backend);
}

TEST_F(ModelIcons, NotedPicturesOffDrawUnchanged)
{
    port_settings.model_icons = 0;
    uint8_t *picture = pool_start() + 0x20000;
    model_icons_note_picture((uint64_t)(uintptr_t)picture, 0x900, 0, 1, 0);
    EXPECT_EQ(model_icons_noted_count(), 0);
    EXPECT_EQ(model_icons_find_picture((uint64_t)(uintptr_t)picture), -1);
}

// The chopper: still marker, restart, posing, shadow alpha.
TEST_F(ModelIcons, ChopperCirclesAStillMarker)
{
    const float p[3] = {0, 0, 250};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int32_t scissor[4] = {0, 0, 320, 240};
    scheduler.retraceCount = 1000;
    ASSERT_NE(model_icons_draw_chopper(p, identity, 1, 255, 0, 2, 320, 0, scissor), 0u);
    ChopperFlight *f = model_icons_flight();
    float first[3];
    memcpy(first, f->previous_position, sizeof first);
    double far = 0;
    for (int k = 1; k <= 330; k++) {
        scheduler.retraceCount = 1000 + (uint32_t)k;
        ASSERT_NE(model_icons_draw_chopper(p, identity, 1, 255, 0, 2, 320, 0, scissor), 0u);
        const float *q = f->previous_position;
        double r = std::sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2]);
        EXPECT_NEAR(r, 264.0, 1e-4) << k;
        double dx = q[0] - first[0], dy = q[1] - first[1];
        far = std::fmax(far, std::sqrt(dx * dx + dy * dy));
        EXPECT_EQ(f->hover_radius, 38.0f);
    }
    // One full circle: back where it started; the widest chord is the
    // diameter of the circle of radius 38 lifted to radius 264 (76 x 264 / 250.
    // as the globe's radial lift scales it).
    EXPECT_NEAR(f->previous_position[0], first[0], 1e-2);
    EXPECT_NEAR(f->previous_position[1], first[1], 1e-2);
    EXPECT_NEAR(far, 2 * 264.0 * std::sin(std::atan(38.0 / 250.0)), 0.05);

    // Not the main pass: the last list again.
    uint64_t last = f->last_list;
    EXPECT_EQ(model_icons_draw_chopper(p, identity, 0, 255, 0, 2, 320, 0, scissor), last);

    // A gap of 121 retraces restarts (orbit angle back at 0); 120 does not.
    scheduler.retraceCount += 120;
    model_icons_draw_chopper(p, identity, 1, 255, 0, 2, 320, 0, scissor);
    EXPECT_NE(f->orbit_angle, 0.0f);
    scheduler.retraceCount += 121;
    model_icons_draw_chopper(p, identity, 1, 255, 0, 2, 320, 0, scissor);
    EXPECT_EQ(f->orbit_angle, 0.0f);
    const float near_centre[3] = {0.5f, 0, 0};
    EXPECT_EQ(model_icons_draw_chopper(near_centre, identity, 1, 255, 0, 2, 320, 0, scissor), 0u);
    scheduler.retraceCount = 0;
}

TEST_F(ModelIcons, ChopperPosesAndShadow)
{
    IconModel *m = model_icons_chopper();
    ASSERT_EQ(model_icons_load_named(m, "chopper"), 1);
    uint32_t copy = model_icons_ring_block(m->matrix_area_size);
    uint8_t *at = (uint8_t *)(uintptr_t)(model_icons_arena() + copy);
    struct Case {
        int part;
        float phase;
        float m0, m2, m10, m13;
    } cases[] = {
        // 3 keys: 2.5 lies halfway between keys 0 and 1, 30000 to -30000
        // the short way: 32768, half a turn about y.
        {1, 2.5f, -1.0f, 0.0f, -1.0f, 0.0f},
        {1, 0.5f, -1.0f, 0.0f, -1.0f, 0.0f},
        // Key 0 alone: 30000 units of half a turn.
        {1, 0.0f, (float)std::cos(30000 * M_PI / 32768), (float)-std::sin(30000 * M_PI / 32768),
         (float)std::cos(30000 * M_PI / 32768), 0.0f},
        // One key: its translation (0, 4, 0) whatever the phase.
        {0, 1.7f, 1.0f, 0.0f, 1.0f, 4.0f},
    };
    for (const Case &c : cases) {
        memcpy(at, (const uint8_t *)(uintptr_t)(model_icons_arena() + m->matrix_area), m->matrix_area_size);
        model_icons_pose_part(m, copy, c.part, c.phase);
        float out[16];
        mat4_from_fixed(out, (const uint32_t *)(at + (c.part == 1 ? 64 : 0)));
        EXPECT_NEAR(out[0], c.m0, 1e-4) << c.part << " " << c.phase;
        EXPECT_NEAR(out[2], c.m2, 1e-4) << c.part << " " << c.phase;
        EXPECT_NEAR(out[10], c.m10, 1e-4) << c.part << " " << c.phase;
        EXPECT_NEAR(out[13], c.m13, 1e-4) << c.part << " " << c.phase;
    }

    const float p[3] = {0, 250, 0};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int32_t scissor[4] = {0, 0, 320, 240};
    for (int alpha : {255, 128}) {
        uint64_t list = model_icons_draw_chopper(p, identity, 1, alpha, 0, 2, 320, 0, scissor);
        ASSERT_NE(list, 0u);
        std::vector<GfxCommand> l;
        for (const GfxCommand *k = (const GfxCommand *)(uintptr_t)list; (k->w0 >> 24) != 0xB8; k++)
            l.push_back(*k);
        EXPECT_TRUE(has(l, 0xFB000000, alpha == 255 ? 96u : 48u)) << alpha;
        EXPECT_EQ(has(l, 0xB900031D, 0x504270), alpha != 255);
        EXPECT_TRUE(has(l, 0x06000000, model_icons_arena() + (alpha == 255 ? m->list : m->translucent_list)));
    }
}

// Without a depth clear (a colour image not 320 wide) the list's modes are the
// fixed ones: geometry without depth, then each other mode in order.
TEST(ModelIconModes, ModesWithoutADepthClear)
{
    GfxCommand commands[16] = {};
    IconList list = {commands, commands, commands + 16, 0, 0};
    const int32_t box[4] = {10, 10, 20, 20};
    EXPECT_FALSE(model_icons_put_modes(&list, box, 0x1000, 2, 200, 0x2000));
    const uint32_t want[][2] = {
        {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x2204},   {0xBA001402, 0},      {0xBA001301, 0x80000},
        {0xBA001001, 0},          {0xBA001102, 0},        {0xBA000E02, 0},      {0xBA000C02, 0x2000},
        {0xBA000903, 0xC00},      {0xB9000002, 0},        {0xB9000201, 0},
    };
    ASSERT_EQ(list.write - list.start, static_cast<ptrdiff_t>(std::size(want)));
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].w0, want[i][0]);
        EXPECT_EQ(commands[i].w1, want[i][1]);
    }
}

}  // namespace
