// Draws a small scene through the whole program: the real start-up and main
// loop, a game thread that hands a graphics task to osSpTaskStartGo (which
// runs the display-list interpreter and the software renderer), and the VI
// showing the finished picture, so --screenshot writes it.
//
//   mq_gfx_sw_scene SCENE [options]
//
// Screen coordinates are exact: the viewport scales clip x by 1 and y by -1,
// so a vertex at (X, Y) lands on screen point (X, Y); depth is Z / 2048 + 0.5.
#include "port/host/port.h"
#include "port/sdk/os.h"
#include "port/sdk/os_io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "src/drawtext.h"
#include "src/master_switch.h"

namespace {

constexpr int W = 320, H = 240;

struct Vertex {
    int16_t x, y, z, flag, s, t;
    uint8_t c[4];
};

struct Command {
    uint64_t w0, w1;
};

alignas(16) uint8_t framebuffer[W * H * 2];
alignas(16) uint8_t framebuffer2[W * H * 2];
uint8_t *drawn = framebuffer;  // the colour image the scene draws into
int game_frame;                 // moving scenes: the frame being drawn
alignas(16) uint8_t depthbuffer[W * H * 2];
alignas(16) uint16_t texture_a[8 * 8], texture_b[8 * 8], texture_c[8 * 8];
alignas(16) uint32_t identity[16], projection[16];
alignas(16) int16_t viewport[8] = {4, -4, 4, 0, 0, 0, 0, 0};
alignas(16) Vertex vertices[64][4];
// The scene's list: a static of the program's, memory the game's lists may
// read (as the game's own frame area is).
struct SceneList {
    Command items[1 << 16];
    size_t count;
    void clear() { count = 0; }
    Command *data() { return items; }
    size_t size() const { return count; }
    void push_back(const Command &c)
    {
        if (count == sizeof items / sizeof items[0]) {
            fprintf(stderr, "mq_gfx_sw_scene: the scene's list is full\n");
            exit(1);
        }
        items[count++] = c;
    }
};
SceneList list;
int vertex_groups;

uint64_t address(const void *p) { return (uint64_t)(uintptr_t)p; }

void add(uint32_t w0, uint64_t w1 = 0) { list.push_back({w0, w1}); }

// The game's split 16.16 layout of a diagonal matrix.
void diagonal(uint32_t out[16], const int32_t d[4])
{
    std::memset(out, 0, 16 * sizeof out[0]);
    for (int i = 0; i < 4; i++) {
        uint32_t v = (uint32_t)d[i];
        int word = (4 * i + i) / 2, shift = (i & 1) ? 0 : 16;
        out[word] |= (v >> 16) << shift;
        out[8 + word] |= (v & 0xFFFF) << shift;
    }
}

uint32_t rgba5551(unsigned r, unsigned g, unsigned b, unsigned a) { return r << 11 | g << 6 | b << 1 | a; }

// Raw combiner fields of the two cycles: colour a, b, c, d, alpha a, b, c, d.
void combine(const uint32_t a[8], const uint32_t b[8])
{
    uint32_t high = a[0] << 20 | a[2] << 15 | a[4] << 12 | a[6] << 9 | b[0] << 5 | b[2];
    uint32_t low = a[1] << 28 | b[1] << 24 | b[4] << 21 | b[6] << 18 | a[3] << 15 | a[5] << 12 | a[7] << 9 |
                   b[3] << 6 | b[5] << 3 | b[7];
    add(0xFC000000u | high, low);
}

// (0 - 0) x 0 + d: colour and alpha straight from one input.
void combine_pass(uint32_t color, uint32_t alpha)
{
    const uint32_t c[8] = {15, 15, 31, color, 7, 7, 7, alpha};
    combine(c, c);
}

void other_modes(uint32_t h, uint32_t l) { add(0xEF000000u | h, l); }
void color(uint32_t opcode, uint32_t rgba) { add(opcode << 24, rgba); }
void color_image(const void *image) { add(0xFF000000u | 2u << 19 | (W - 1), address(image)); }

int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v ? atoi(v) : fallback;
}

// A rectangle in fill mode over [x0, x1] x [y0, y1] (inclusive corners).
void fill(int x0, int y0, int x1, int y1, uint32_t word)
{
    other_modes(3u << 20, 0);
    add(0xF7000000u, word);
    add(0xF6000000u | (uint32_t)(x1 * 4) << 12 | (uint32_t)(y1 * 4), (uint32_t)(x0 * 4) << 12 | (uint32_t)(y0 * 4));
}

void clear_depth()
{
    color_image(depthbuffer);
    fill(0, 0, W - 1, H - 1, 0xFFFCFFFCu);
    color_image(drawn);
}

// Loads up to four vertices and draws triangles of them (index triples).
void triangles(const Vertex *v, int count, const int (*tris)[3], int ntris)
{
    Vertex *slot = vertices[vertex_groups++];
    std::memcpy(slot, v, sizeof(Vertex) * count);
    add(0x04000000u | (uint32_t)(count - 1) << 20, address(slot));
    for (int i = 0; i < ntris; i++)
        add(0xBF000000u, (uint32_t)(tris[i][0] * 10) << 16 | (uint32_t)(tris[i][1] * 10) << 8 | (uint32_t)(tris[i][2] * 10));
}

void quad(int x0, int y0, int x1, int y1, int z, int s0 = 0, int t0 = 0, int s1 = 0, int t1 = 0)
{
    const Vertex v[4] = {
        {(int16_t)x0, (int16_t)y0, (int16_t)z, 0, (int16_t)s0, (int16_t)t0, {255, 255, 255, 255}},
        {(int16_t)x1, (int16_t)y0, (int16_t)z, 0, (int16_t)s1, (int16_t)t0, {255, 255, 255, 255}},
        {(int16_t)x0, (int16_t)y1, (int16_t)z, 0, (int16_t)s0, (int16_t)t1, {255, 255, 255, 255}},
        {(int16_t)x1, (int16_t)y1, (int16_t)z, 0, (int16_t)s1, (int16_t)t1, {255, 255, 255, 255}},
    };
    const int tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
    triangles(v, 4, tris, 2);
}

// A 16-bit texture into TMEM at `tmem` (words) through tile 7, then render
// tile `tile` over it: width x height texels, clamped or wrapped by mask.
void load_texture(const uint16_t *texels, int width, int height, int tmem, int tile, uint32_t masks_and_clamp)
{
    add(0xFD000000u | 2u << 19 | (uint32_t)(width - 1), address(texels));
    add(0xF5000000u | 2u << 19 | (uint32_t)tmem, 7u << 24);
    int words_per_row = width * 2 / 8;
    add(0xF3000000u, 7u << 24 | (uint32_t)(width * height - 1) << 12 | (uint32_t)((2048 + words_per_row - 1) / words_per_row));
    add(0xF5000000u | 2u << 19 | (uint32_t)words_per_row << 9 | (uint32_t)tmem, (uint32_t)tile << 24 | masks_and_clamp);
    add(0xF2000000u, (uint32_t)tile << 24 | (uint32_t)((width - 1) * 4) << 12 | (uint32_t)((height - 1) * 4));
}

// Texture on, tile 0, `levels` extra levels, scale 1/2 (vertex s, t in 64ths of a texel).
void texture_on(int levels) { add(0xBB000001u | (uint32_t)levels << 11, 0x80008000u); }

void begin()
{
    add(0x03800000u, address(viewport));
    add(0x01030000u, address(projection));
    add(0x01020000u, address(identity));
    add(0xB6000000u, 0xFFFFFFFFu);
    add(0xED000000u, (uint32_t)(W * 4) << 12 | (uint32_t)(H * 4));
    add(0xFE000000u, address(depthbuffer));
    color_image(drawn);
    fill(0, 0, W - 1, H - 1, 0x00010001u);
}

// ---- Scenes --------------------------------------------------------------

// A marker of its own colour in each corner (10 x 10 quads) on black.
void scene_corners()
{
    const uint32_t colors[4] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFF00FFu};
    const int at[4][2] = {{0, 0}, {W - 10, 0}, {0, H - 10}, {W - 10, H - 10}};
    other_modes(0, 0);
    combine_pass(3, 3);
    for (int i = 0; i < 4; i++) {
        color(0xFA, colors[i]);
        quad(at[i][0], at[i][1], at[i][0] + 10, at[i][1] + 10, 0);
    }
}

// One flat white triangle.
void scene_triangle()
{
    other_modes(0, 0);
    combine_pass(3, 3);
    color(0xFA, 0xFFFFFFFFu);
    const Vertex v[3] = {{40, 30, 0, 0, 0, 0, {}}, {280, 60, 0, 0, 0, 0, {}}, {120, 220, 0, 0, 0, 0, {}}};
    const int tri[1][3] = {{0, 1, 2}};
    triangles(v, 3, tri, 1);
}

// A near red quad, then a farther green one over part of it, then a blue one
// at exactly the red one's depth (equal depths pass).
void scene_depth()
{
    clear_depth();
    add(0xB7000000u, 0x1);
    other_modes(0, 0x30);
    combine_pass(3, 3);
    color(0xFA, 0xFF0000FFu);
    quad(40, 40, 160, 160, -512);
    color(0xFA, 0x00FF00FFu);
    quad(100, 100, 220, 220, 256);
    color(0xFA, 0x0000FFFFu);
    quad(140, 20, 200, 80, -512);
}

// A 4 x 4 texture magnified 16 times (s = (x - 20) / 16 + 1/64) by the
// filter the scene's mode asks for.
void textured_quad(uint32_t filter_bits)
{
    load_texture(texture_a, 4, 4, 0, 0, 2u << 18 | 2u << 8);
    texture_on(0);
    other_modes(filter_bits, 0);
    combine_pass(1, 1);
    quad(20, 20, 84, 84, 0, 1, 1, 1 + 4 * 64, 1 + 4 * 64);
}

void scene_filter_point() { textured_quad(0); }
void scene_filter_smooth() { textured_quad(2u << 12); }

// Two cycles with LOD: levels 0 and 1 are flat colours A and B; s steps
// 1.501953125 texels a pixel (LOD fraction 0.5); cycle 1 mixes the levels by
// the LOD fraction, cycle 2 multiplies by the primitive colour.
void scene_lod()
{
    load_texture(texture_b, 8, 8, 0, 0, 3u << 14 | 3u << 4);
    load_texture(texture_c, 8, 8, 64, 1, 3u << 14 | 3u << 4);
    texture_on(1);
    other_modes(1u << 20 | 1u << 16, 0);
    color(0xFA, 0xFF80FFFFu);
    const uint32_t c1[8] = {2, 1, 13, 1, 2, 1, 0, 1};
    const uint32_t c2[8] = {0, 15, 3, 7, 0, 7, 3, 7};
    combine(c1, c2);
    quad(0, 0, 64, 64, 0, 0, 0, 6152, 0);
}

// A translucent red quad (alpha 128) blended over the blue background and a
// green fill, one cycle with force blend: P current, A alpha, M memory, B 1 - A.
void scene_blend()
{
    fill(0, 0, W - 1, H - 1, (rgba5551(0, 0, 31, 1) << 16) | rgba5551(0, 0, 31, 1));
    fill(60, 0, 119, H - 1, (rgba5551(0, 31, 0, 1) << 16) | rgba5551(0, 31, 0, 1));
    other_modes(0, 0x4000u | 1u << 22);
    combine_pass(3, 3);
    color(0xFA, 0xFF000080u);
    quad(20, 20, 100, 100, 0);
}

// An 8 x 8 texture copied 1:1 to (100, 100) by a texture rectangle in copy
// mode; texels with the alpha bit clear are skipped under the alpha compare.
void scene_copy()
{
    load_texture(texture_a, 8, 8, 0, 0, 2u << 18 | 2u << 8);
    other_modes(2u << 20, 1);
    add(0xE4000000u | (uint32_t)(107 * 4) << 12 | (uint32_t)(107 * 4), (uint32_t)(100 * 4) << 12 | (uint32_t)(100 * 4));
    add(0xB4000000u, 0);
    add(0xB3000000u, 4096u << 16 | 1024u);
}

// Noise as the colour of the first three pixels the program combines: a
// triangle covering (10, 10), (11, 10) and (12, 10).
void scene_noise()
{
    other_modes(0, 0);
    const uint32_t c[8] = {7, 15, 13, 7, 7, 7, 7, 6};
    combine(c, c);
    const Vertex v[3] = {{10, 10, 0, 0, 0, 0, {}}, {16, 10, 0, 0, 0, 0, {}}, {10, 11, 0, 0, 0, 0, {}}};
    const int tri[1][3] = {{0, 1, 2}};
    triangles(v, 3, tri, 1);
}

// Quads past the 4:3 frustum: green over x -50..30 and blue over 290..370,
// rows 100..180, and a red marker at the game's column 0, rows 0..10.
void scene_wide()
{
    other_modes(0, 0);
    combine_pass(3, 3);
    color(0xFA, 0xFF0000FFu);
    quad(0, 0, 10, 10, 0);
    color(0xFA, 0x00FF00FFu);
    quad(-50, 100, 30, 180, 0);
    color(0xFA, 0x0000FFFFu);
    quad(290, 100, 370, 180, 0);
}

// ---- HUD ----------------------------------------------------------------

// Segment 2 stands for the game's frame area (257296 bytes, which the HUD
// placement tells apart from other vertices); its 2D projection lives at
// offset 192.
alignas(16) uint8_t frame_area[257296];
alignas(16) Vertex text_area[8][4];

void segment2()
{
    std::memcpy(frame_area + 192, projection, sizeof projection);
    add(0xBC000806u, address(frame_area));
    add(0x01030000u, 0x02000000u | 192u | 1u);
}

// A one-cycle texture rectangle over columns [x0, x1) and rows [y0, y1).
void tex_rect(int x0, int y0, int x1, int y1)
{
    add(0xE4000000u | (uint32_t)(x1 * 4) << 12 | (uint32_t)(y1 * 4), (uint32_t)(x0 * 4) << 12 | (uint32_t)(y0 * 4));
    add(0xB4000000u, 0);
    add(0xB3000000u, 1024u << 16 | 1024u);
}

// Glyph g of the text area: an 8 x 8 quad at (x, y) drawn as two triangles.
void glyph(int g, int x, int y)
{
    Vertex *v = text_area[g];
    const int16_t xs[4] = {(int16_t)x, (int16_t)(x + 8), (int16_t)x, (int16_t)(x + 8)};
    const int16_t ys[4] = {(int16_t)y, (int16_t)y, (int16_t)(y + 8), (int16_t)(y + 8)};
    for (int i = 0; i < 4; i++)
        v[i] = {xs[i], ys[i], 0, 0, 0, 0, {255, 255, 255, 255}};
    add(0x04300000u, address(v));
    add(0xBF000000u, 0u << 16 | 10u << 8 | 20u);
    add(0xBF000000u, 10u << 16 | 30u << 8 | 20u);
}

// Under the 2D projection: a panel of two touching rectangles centred at
// x 40 (red, rows 20..30), one centred at 160 (green, rows 50..60), one at
// 184 (blue, rows 80..90), 252 fillers centred at 100 (rows 200..210) and a
// 257th centred at 40 (white, rows 110..120); a full-width triangle pair
// (yellow, rows 220..240); a text line of four glyphs 8 apart from x 150 and
// one 20 further at 194 (cyan, rows 130..138).
void scene_hud()
{
    const char *mode = getenv("MQ_SCENE_MODE");
    game_mode = mode ? strtoull(mode, nullptr, 16) : 0x4;
    textQueue.vertices[0] = reinterpret_cast<Vtx *>(text_area);
    textQueue.maxCharacters = 8;
    segment2();
    other_modes(0, 0);
    combine_pass(3, 3);
    color(0xFA, 0xFF0000FFu);
    tex_rect(20, 20, 40, 30);
    tex_rect(40, 20, 60, 30);
    color(0xFA, 0x00FF00FFu);
    tex_rect(150, 50, 169, 60);
    color(0xFA, 0x0000FFFFu);
    tex_rect(174, 80, 193, 90);
    color(0xFA, 0x808080FFu);
    for (int i = 0; i < 252; i++)
        tex_rect(96, 200, 104, 210);
    color(0xFA, 0xFFFFFFFFu);
    tex_rect(30, 110, 50, 120);
    color(0xFA, 0xFFFF00FFu);
    quad(0, 220, 320, 240, 0);
    color(0xFA, 0x00FFFFFFu);
    for (int g = 0; g < 4; g++)
        glyph(g, 150 + 8 * g, 130);
    glyph(4, 194, 130);
}

// ---- Moving ---------------------------------------------------------------

// Game frame f (MQ_SCENE_STEP px a frame, 10 by default): a white flat quad
// over columns [20 + step f, 60 + step f), rows 40..80, and a red texture
// rectangle over the same columns, rows 120..140, in game mode 0x4. With
// MQ_SCENE_TEXTURED=1 the rectangle shows a texture loaded each frame,
// texture_b in even frames and texture_c in odd ones.
void scene_moving()
{
    game_mode = 0x4;
    int x = 20 + env_int("MQ_SCENE_STEP", 10) * game_frame;
    other_modes(0, 0);
    combine_pass(3, 3);
    color(0xFA, 0xFFFFFFFFu);
    quad(x, 40, x + 40, 80, 0);
    color(0xFA, 0xFF0000FFu);
    if (env_int("MQ_SCENE_TEXTURED", 0)) {
        load_texture(game_frame % 2 ? texture_c : texture_b, 8, 8, 0, 0, 2u << 18 | 2u << 8);  // clamped
        combine_pass(1, 1);
    }
    tex_rect(x, 120, x + 40, 140);
}

struct Scene {
    const char *name;
    void (*build)();
    bool moving;  // a new game frame every 2 retraces on two framebuffers
};

const Scene scenes[] = {
    {"corners", scene_corners, false},
    {"triangle", scene_triangle, false},
    {"depth", scene_depth, false},
    {"filter-point", scene_filter_point, false},
    {"filter-smooth", scene_filter_smooth, false},
    {"lod", scene_lod, false},
    {"blend", scene_blend, false},
    {"copy", scene_copy, false},
    {"noise", scene_noise, false},
    {"wide", scene_wide, false},
    {"hud", scene_hud, false},
    {"moving", scene_moving, true},
};

const Scene *chosen;

// Texture contents: texture_a[i] = ((i * 7) & 31, (i * 13) & 31, (i * 3) & 31,
// alpha bit set unless i % 5 == 4), texture_b all (25, 5, 0), texture_c all
// (0, 25, 10).
void make_textures()
{
    for (int i = 0; i < 64; i++) {
        unsigned v = rgba5551((unsigned)(i * 7) & 31, (unsigned)(i * 13) & 31, (unsigned)(i * 3) & 31, i % 5 != 4);
        texture_a[i] = (uint16_t)(v >> 8 | (v & 0xFF) << 8);  // big-endian in memory
        unsigned b = rgba5551(25, 5, 0, 1), c = rgba5551(0, 25, 10, 1);
        texture_b[i] = (uint16_t)(b >> 8 | (b & 0xFF) << 8);
        texture_c[i] = (uint16_t)(c >> 8 | (c & 0xFF) << 8);
    }
}

OSMesg sp_slot[1];
MessageQueue sp_queue;
OSMesg idle_slot[1];
MessageQueue idle_queue;

OSMesg retrace_slot[4];
MessageQueue retrace_queue;

// Builds the scene's list into `drawn`, runs it as a graphics task and
// hands the picture to the VI.
void draw_frame()
{
    list.clear();
    vertex_groups = 0;
    begin();
    chosen->build();
    add(0xE9000000u);
    add(0xB8000000u);
    RspTask task = {};
    task.type = RSP_TASK_GRAPHICS;
    task.data_ptr = list.data();
    task.data_size = (uint32_t)(list.size() * sizeof(Command));
    osSpTaskStartGo(&task);
    OSMesg message;
    osRecvMesg(&sp_queue, &message, MESG_BLOCK);
    osViSwapBuffer(drawn);
}

void scene_thread(void *)
{
    const int32_t one[4] = {65536, 65536, 65536, 65536};
    const int32_t proj[4] = {65536, 65536, 64, 65536};
    diagonal(identity, one);
    diagonal(projection, proj);
    make_textures();
    osCreateMesgQueue(&sp_queue, sp_slot, 1);
    osSetEventMesg(EVENT_SP, &sp_queue, 1);
    OSMesg message;
    if (chosen->moving) {
        osCreateMesgQueue(&retrace_queue, retrace_slot, 4);
        osViSetEvent(&retrace_queue, 0, 1);
        for (game_frame = 0;; game_frame++) {
            drawn = game_frame % 2 ? framebuffer2 : framebuffer;
            draw_frame();
            osRecvMesg(&retrace_queue, &message, MESG_BLOCK);
            osRecvMesg(&retrace_queue, &message, MESG_BLOCK);
        }
    }
    draw_frame();
    osCreateMesgQueue(&idle_queue, idle_slot, 1);
    osRecvMesg(&idle_queue, &message, MESG_BLOCK);
}

GameThread thread;

void boot()
{
    osCreateThread(&thread, 5, scene_thread, nullptr, nullptr, 13);
    osStartThread(&thread);
}

}  // namespace

int main(int argc, char **argv)
{
    for (const Scene &s : scenes) {
        if (argc >= 2 && strcmp(argv[1], s.name) == 0)
            chosen = &s;
    }
    if (!chosen) {
        fprintf(stderr, "usage: %s SCENE [options]\nscenes:", argv[0]);
        for (const Scene &s : scenes)
            fprintf(stderr, " %s", s.name);
        fprintf(stderr, "\n");
        return 2;
    }
    std::vector<char *> args = {argv[0]};
    for (int i = 2; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    port_set_boot(boot);
    return port_main((int)args.size() - 1, args.data());
}
