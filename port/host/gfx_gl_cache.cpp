// Programs generated from shader keys, and GL textures decoded from TMEM.
#include "port/host/gfx_gl.h"

#include "port/host/file.h"
#include "port/host/gfx.h"
#include "port/host/hd_text.h"
#include "port/host/pack_texture.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"
#include "src/placeholder_data.h"

#include <epoxy/gl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The table is probed until an empty slot turns up, so it has to stay larger than GL_MAX_PROGRAMS;
// a completely full table would make gfx_gl_program overwrite a live entry.
constexpr int GL_INDEX_SLOTS = 2048;
constexpr int GL_TEXTURE_SLOTS = 16384;
// The probe loop in gfx_gl_texture has no bound of its own and ends only because empty slots
// remain. The test is "greater than", so at most 8193 of the 16384 slots are filled before a
// flush.
constexpr int GL_TEXTURE_FLUSH_AT = 8192;
constexpr int GL_RECENT_SETS = 2048;
constexpr int GL_RECENT_WAYS = 8;
constexpr int GL_SHADER_FIRST = 16384;
constexpr int GL_LOG_LIMIT = 4096;
constexpr int GL_PERF_SHADERS = 7;
constexpr uint64_t GL_HASH_PRIME = 0x9E3779B97F4A7C15ull;
constexpr int GL_PACK_TEXTURES = 4096;        // one per pack texture id
constexpr uint32_t GL_PACK_TAG = 0x5041434Bu;  // hashed with the pack id of a replaced texture
constexpr uint32_t GL_GLYPH_TAG = 0x474C5948u; // hashed with the code of an HD-text glyph
constexpr int GL_GLYPH_SLOTS = 64;              // HD-text glyph textures, by code
// 32 rows of 32 half-byte texels are 512 bytes, or 64 words of 8 bytes.
constexpr int GL_GLYPH_WORDS = 64;              // TMEM words of a 32 x 32 4-bit glyph

// The order has to match the GL_U_ numbering, because build_program stores the location of name u
// at index u. A name the linked program doesn't use gets location -1, which glUniform calls
// ignore.
const char *const uniform_names[GL_U_COUNT] = {
    "u_vp", "u_zbias", "u_prim", "u_env", "u_blend", "u_fog", "u_primlod",
    "u_seed", "u_tA", "u_tB", "u_tul", "u_levels", "u_lodscale", "u_hd",
};

// Combiner inputs by number as colour and as alpha expressions.
const char *const colour_inputs[] = {
    "comb.rgb", "t0.rgb", "t1.rgb", "u_prim.rgb", "shade.rgb", "u_env.rgb", "vec3(1.0)", "vec3(0.0)",
    "vec3(comb.a)", "vec3(t0.a)", "vec3(t1.a)", "vec3(u_prim.a)", "vec3(shade.a)", "vec3(u_env.a)",
    "vec3(lodf)", "vec3(u_primlod)", "vec3(noise)",
};
// Indexed by the same numbers as colour_inputs; entries 8 to 13 repeat earlier ones because an
// alpha input is already a single channel. The assertion below checks the lengths only, not the
// order.
const char *const alpha_inputs[] = {
    "comb.a", "t0.a", "t1.a", "u_prim.a", "shade.a", "u_env.a", "1.0", "0.0", "comb.a", "t0.a", "t1.a",
    "u_prim.a", "shade.a", "u_env.a", "lodf", "u_primlod", "noise",
};
static_assert(std::size(colour_inputs) == std::size(alpha_inputs), "one name per input");

// Blender selectors: colours (1 is the picture in memory) and first factors.
const char *const blend_colours[4] = {"inp", "", "u_blend.rgb", "u_fog.rgb"};
// Used for the first factor only; append_blender translates the second factor's selector itself.
const char *const blend_factors[4] = {"comb.a", "u_fog.a", "shade.a", "0.0"};

const char *const vertex_shader =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_pos;\n"
    "layout(location = 1) in vec2 a_st;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec4 a_box;\n"
    "uniform vec2 u_vp;\n"
    "uniform float u_zbias;\n"
    "out vec4 v_col;\n"
    "out vec2 v_st;\n"
    "flat out vec4 v_box;\n"
    "void main() {\n"
    "    float w = a_pos.w;\n"
    "    gl_Position = vec4((a_pos.x / u_vp.x * 2.0 - 1.0) * w, (1.0 - a_pos.y / u_vp.y * 2.0) * w,\n"
    "                       ((a_pos.z - u_zbias) * 2.0 - 1.0) * w, w);\n"
    "    v_col = a_col / 255.0;\n"
    "    v_st = a_st;\n"
    "    v_box = a_box;\n"
    "}\n";

// In wrapc, u_tB supplies the mode bits (xy) and clamp limit (zw), and u_tA.zw the masks. Clamping
// comes before masking, and a mask of 0 forces it. With mask 5 and the mirror bit, c = 33 has bit
// 32 set, so it becomes 1 and then 31 - 1 = 30.
const char *const prelude =
    "#version 330 core\n"
    "in vec4 v_col;\n"
    "in vec2 v_st;\n"
    "flat in vec4 v_box;\n"
    "out vec4 o_col;\n"
    "uniform sampler2D u_tex[8];\n"
    "uniform ivec4 u_tA[8];\n"
    "uniform ivec4 u_tB[8];\n"
    "uniform vec2 u_tul[8];\n"
    "uniform vec4 u_prim;\n"
    "uniform vec4 u_env;\n"
    "uniform vec4 u_blend;\n"
    "uniform vec4 u_fog;\n"
    "uniform float u_primlod;\n"
    "uniform float u_lodscale;\n"
    "uniform float u_seed;\n"
    "uniform int u_levels;\n"
    "int wrapc(int c, int cm, int mask, int size) {\n"
    "    if ((cm & 2) != 0 || mask == 0) c = max(min(c, size), 0);\n"
    "    if (mask != 0) {\n"
    "        int m = (1 << mask) - 1;\n"
    "        bool mirrored = (cm & 1) != 0 && (c & (1 << mask)) != 0;\n"
    "        c &= m;\n"
    "        if (mirrored) c = m - c;\n"
    "    }\n"
    "    return c;\n"
    "}\n";

// Goes after the prelude and the generated fetch, as GLSL needs both declared first. Shifts 1 to
// 10 divide and 11 to 15 multiply: 15 doubles, 11 gives 32 times. Filter 0 takes one texel, 2
// blends four, and other values blend the three corners of the triangle holding the point.
// Fractions (0.75, 0.5) sum to 1.25, so t11 is the base, with t01 weighted 0.25 and t10 0.5.
const char *const prelude_sampling =
    "ivec2 wrap2(int i, ivec2 c) {\n"
    "    return ivec2(wrapc(c.x, u_tB[i].x, u_tA[i].z, u_tB[i].z), wrapc(c.y, u_tB[i].y, u_tA[i].w, u_tB[i].w));\n"
    "}\n"
    "float shiftc(float f, int sh) {\n"
    "    if (sh == 0) return f;\n"
    "    if (sh < 11) return f / float(1 << sh);\n"
    "    return f * float(1 << (16 - sh));\n"
    "}\n"
    "vec4 texel(int i, vec2 st, int filt) {\n"
    "    vec2 f = vec2(shiftc(st.x, u_tA[i].x), shiftc(st.y, u_tA[i].y)) - u_tul[i];\n"
    "    vec2 c = floor(f);\n"
    "    ivec2 ci = ivec2(c);\n"
    "    if (filt == 0) return fetch(i, wrap2(i, ci));\n"
    "    vec2 fr = floor((f - c) * 32.0) / 32.0;\n"
    "    ivec2 a = wrap2(i, ci);\n"
    "    ivec2 b = wrap2(i, ci + 1);\n"
    "    vec4 t00 = fetch(i, a);\n"
    "    vec4 t10 = fetch(i, ivec2(b.x, a.y));\n"
    "    vec4 t01 = fetch(i, ivec2(a.x, b.y));\n"
    "    vec4 t11 = fetch(i, b);\n"
    "    if (filt == 2) return mix(mix(t00, t10, fr.x), mix(t01, t11, fr.x), fr.y);\n"
    "    if (fr.x + fr.y < 1.0) return clamp(t00 + (t10 - t00) * fr.x + (t01 - t00) * fr.y, 0.0, 1.0);\n"
    "    return clamp(t11 + (t01 - t11) * (1.0 - fr.x) + (t10 - t11) * (1.0 - fr.y), 0.0, 1.0);\n"
    "}\n";

// The sign of u_hd picks the path: negative is a pack picture with that many pixels per texel, 0
// an ordinary texture, positive a glyph. wraphd wraps the whole texel and carries the position
// inside it along, flipped when mirrored. With k = 4, mask 5 and mirroring, g = 133 is texel 33,
// part 1, and becomes texel 30, part 2, pixel 122. The division rounds down for negatives too: g =
// -1 is texel -1, part 3.
const char *const prelude_hd =
    "uniform float u_hd[8];\n"
    "int wraphd(int g, int k, int cm, int mask, int size) {\n"
    "    int c = g >= 0 ? g / k : -((-g + k - 1) / k);\n"
    "    int sub = g - c * k;\n"
    "    if ((cm & 2) != 0 || mask == 0) {\n"
    "        if (c < 0) { c = 0; sub = 0; }\n"
    "        if (c > size) { c = size; sub = k - 1; }\n"
    "    }\n"
    "    if (mask != 0) {\n"
    "        int m = (1 << mask) - 1;\n"
    "        bool mirrored = (cm & 1) != 0 && (c & (1 << mask)) != 0;\n"
    "        c &= m;\n"
    "        if (mirrored) { c = m - c; sub = k - 1 - sub; }\n"
    "    }\n"
    "    return c * k + sub;\n"
    "}\n"
    "ivec2 wraphd2(int i, ivec2 g, int k) {\n"
    "    return ivec2(wraphd(g.x, k, u_tB[i].x, u_tA[i].z, u_tB[i].z), wraphd(g.y, k, u_tB[i].y, u_tA[i].w, u_tB[i].w));\n"
    "}\n"
    "vec4 texel_hdc(int i, vec2 st, int filt, int k) {\n"
    "    vec2 f = vec2(shiftc(st.x, u_tA[i].x), shiftc(st.y, u_tA[i].y)) - u_tul[i];\n"
    "    if (filt == 0) return fetch(i, wraphd2(i, ivec2(floor(f * float(k))), k));\n"
    "    vec2 g = (f + 0.5) * float(k) - 0.5;\n"
    "    vec2 c = floor(g);\n"
    "    vec2 fr = g - c;\n"
    "    ivec2 ci = ivec2(c);\n"
    "    vec4 t00 = fetch(i, wraphd2(i, ci, k));\n"
    "    vec4 t10 = fetch(i, wraphd2(i, ci + ivec2(1, 0), k));\n"
    "    vec4 t01 = fetch(i, wraphd2(i, ci + ivec2(0, 1), k));\n"
    "    vec4 t11 = fetch(i, wraphd2(i, ci + ivec2(1, 1), k));\n"
    "    return mix(mix(t00, t10, fr.x), mix(t01, t11, fr.x), fr.y);\n"
    "}\n"
    "vec4 texel_hd(int i, vec2 st, int filt) {\n"
    "    float scale = u_hd[i];\n"
    "    if (scale < 0.0) return texel_hdc(i, st, filt, int(-scale));\n"
    "    if (scale == 0.0) return texel(i, st, filt);\n"
    "    vec2 f = vec2(shiftc(st.x, u_tA[i].x), shiftc(st.y, u_tA[i].y)) - u_tul[i];\n"
    "    return hdfetch(i, (f + 0.5) * scale);\n"
    "}\n";

// A remembered lookup. When both the TMEM generation and the tile descriptor are unchanged, the
// slot gives the texture without reading TMEM again. A hash of 0 marks an unused way.
struct GlRecentWay {
    int32_t generation;
    int32_t descriptor[8];
    int32_t slot;
    uint64_t hash;
};

// The GL name stays the same when the contents change; picture and version only record what was
// last uploaded, to tell whether it is out of date.
struct GlGlyphSlot {
    uint32_t id;
    const uint8_t *picture;
    uint32_t version;
};

// A hash of 0 marks a free slot, so gfx_gl_texture never stores that value.
struct GlTextureEntry {
    uint64_t hash;
    uint32_t id;
    // Handed to the shader side as the high-resolution scale, and also says who owns the GL name:
    // at 0 this entry does and a flush deletes it; a positive value is a glyph slot's texture and
    // a negative one a pack picture's.
    int32_t scale;
};

// Relies on static storage starting as zeros: index 0, hash 0 and id 0 all mean "nothing here
// yet".
struct GlCache {
    GlProgram programs[GL_MAX_PROGRAMS];
    int program_count;
    // Holds the program's position plus one, leaving 0 free to mean an empty slot.
    uint16_t index[GL_INDEX_SLOTS];
    int warm_position;
    FILE *progs_file;
    FileOutput progs;
    bool progs_opened;

    GlTextureEntry textures[GL_TEXTURE_SLOTS];
    int texture_count;
    GlRecentWay recent[GL_RECENT_SETS][GL_RECENT_WAYS];
    uint8_t recent_next[GL_RECENT_SETS];

    // Kept between programs and only ever grown; shader_length counts the text without its
    // terminator.
    std::vector<char> shader;
    size_t shader_length;
    std::vector<uint8_t> decoded;
    // Names by pack id, 0 until first used. Texture table entries only borrow them, so they
    // outlast a flush.
    uint32_t pack_textures[GL_PACK_TEXTURES];
    GlGlyphSlot glyph_slots[GL_GLYPH_SLOTS];
};
GlCache gl_cache;

// Packs the low four bits of the seven bytes starting at cycle_type, so it depends on those fields
// lying next to each other in ShaderKey. A collision only costs extra probes, because
// gfx_gl_program compares whole keys.
uint32_t key_hash(const ShaderKey &k)
{
    const uint8_t *b = &k.cycle_type;
    uint32_t packed = 0;
    for (int i = 0; i < 7; i++)
        packed |= (uint32_t)(b[i] & 15) << (4 * i);
    uint32_t x = packed * 0x9E3779B1u ^ k.combine0 * 0x85EBCA77u ^ k.combine1 * 0xC2B2AE3Du ^
                 k.othermode_l * 0x27D4EB2Fu;
    return x ^ (x >> 15);
}

// Stops with "gl: WHAT: " and the compiler's log when a compile or link
// failed (a failed shader's text is printed first).
void check_built(uint32_t object, GLenum status, PFNGLGETSHADERIVPROC get, PFNGLGETSHADERINFOLOGPROC get_log,
                 const char *what, const char *text)
{
    GLint ok = 0;
    get(object, status, &ok);
    if (ok)
        return;
    char log[GL_LOG_LIMIT];
    // Keeps the message printable if no log text is written.
    log[0] = '\0';
    get_log(object, sizeof log, nullptr, log);
    if (text)
        port_log("%s\n", text);
    port_fatal("gl: %s: %s", what, log);
}

// Returns only when the compile succeeded; the caller has to delete the shader.
uint32_t compile_shader(GLenum type, const char *text)
{
    uint32_t shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    check_built(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader", text);
    return shader;
}

// The fetch of unit i at whole coordinates, clamped into its texture; one
// case per unit the key can use (sampler arrays take constant indices only).
void append_fetch(int units)
{
    // The clamp is needed because texelFetch outside a texture is undefined, and a mask can wrap
    // to a wider range than the texture has.
    gfx_gl_shader_append("vec4 fetch(int i, ivec2 c) {\n    switch (i) {\n");
    for (int i = 0; i < units; i++)
        gfx_gl_shader_append("    case %d: return texelFetch(u_tex[%d], clamp(c, ivec2(0), textureSize(u_tex[%d], 0) - 1), 0);\n",
                             i, i, i);
    gfx_gl_shader_append("    default: return vec4(0.0);\n    }\n}\n");
}

// The bilinearly filtered red channel of unit i at texel position px, in
// every channel (high-resolution glyphs).
void append_hdfetch(int units)
{
    gfx_gl_shader_append("vec4 hdfetch(int i, vec2 px) {\n    switch (i) {\n");
    for (int i = 0; i < units; i++)
        gfx_gl_shader_append("    case %d: return vec4(texture(u_tex[%d], px / vec2(textureSize(u_tex[%d], 0))).r);\n", i,
                             i, i);
    gfx_gl_shader_append("    default: return vec4(0.0);\n    }\n}\n");
}

// The blender lines; returns the blend mode.
int append_blender(const ShaderKey &k)
{
    // Cycles that mix two known colours are computed in the shader and passed on through inp. The
    // first one that reads memory ends the work, since only GL's blending can supply that colour.
    // Returns 0 when o_col is the finished colour, 1 when it must still be combined with memory,
    // and 2 when memory itself is the result.
    uint32_t l = k.othermode_l;
    bool force = l & 0x4000;
    int cycles = k.cycle_type == 1 ? 2 : 1;
    // Without the force bit the last cycle doesn't blend but just passes its first colour on,
    // which is handled after the loop.
    int blended = force ? cycles : cycles - 1;
    for (int c = 0; c < blended; c++) {
        // The first cycle's selectors sit two bits above the second's: the first colour is in bits
        // 30-31 for cycle 0 and bits 28-29 for cycle 1.
        int shift = c == 0 ? 2 : 0;
        int p = (l >> (28 + shift)) & 3, a = (l >> (24 + shift)) & 3;
        int m = (l >> (20 + shift)) & 3, b = (l >> (16 + shift)) & 3;
        // Selector 0 is one minus the first factor and 3 is zero; 1 and 2 both count as one.
        const char *fb = b == 0 ? "1.0 - a" : b == 3 ? "0.0" : "1.0";
        gfx_gl_shader_append("    {\n        float a = %s;\n        float b = %s;\n        float sum = a + b;\n",
                             blend_factors[a], fb);
        // Dividing by the sum keeps the weights normalised; when both are zero the first colour is
        // taken, which also avoids dividing by zero. The two branches for memory keep the same
        // rule.
        if (p != 1 && m != 1) {
            gfx_gl_shader_append("        inp = sum > 0.0 ? (%s * a + %s * b) / sum : %s;\n"
                                 "        o_col = vec4(inp, 1.0);\n    }\n",
                                 blend_colours[p], blend_colours[m], blend_colours[p]);
            continue;
        }
        if (c != blended - 1)
            port_log("gl: blender cycle %d reads memory before the last (om_l %08X)\n", c, l);
        if (p == 1 && m == 1) {
            gfx_gl_shader_append("    }\n");
            return 2;
        }
        // The colour goes out already weighted, and alpha carries the share left to memory. With a
        // = 0.25 and b = 0.75 the output is a quarter of the colour and an alpha of 0.75.
        if (m == 1)
            gfx_gl_shader_append("        o_col = sum > 0.0 ? vec4(%s * a / sum, b / sum) : vec4(%s, 0.0);\n    }\n",
                                 blend_colours[p], blend_colours[p]);
        else
            gfx_gl_shader_append("        o_col = sum > 0.0 ? vec4(%s * b / sum, a / sum) : vec4(0.0, 0.0, 0.0, 1.0);\n"
                                 "    }\n",
                                 blend_colours[m]);
        return 1;
    }
    // Selector 0 needs no line here, because o_col already holds inp from main's start or from the
    // blended cycle before.
    if (!force) {
        int last = cycles - 1;
        int p = (l >> (28 + (last == 0 ? 2 : 0))) & 3;
        if (p == 1)
            return 2;
        if (p == 2)
            gfx_gl_shader_append("    o_col = vec4(u_blend.rgb, 1.0);\n");
        if (p == 3)
            gfx_gl_shader_append("    o_col = vec4(u_fog.rgb, 1.0);\n");
    }
    return 0;
}

// The fragment shader of a key; returns its blend mode.
int generate(const ShaderKey &k)
{
    // Only the length is reset; the buffer keeps its size. It must not be empty before the first
    // append, which grows it by doubling.
    gl_cache.shader_length = 0;
    if (gl_cache.shader.empty())
        gl_cache.shader.resize(GL_SHADER_FIRST);
    gl_cache.shader[0] = '\0';
    // With level of detail any unit may be picked at run time, so each needs a fetch case;
    // otherwise only s0 = 0 and s1 = 1 occur.
    int units = k.texture_lod ? GL_UNITS : k.second_texel ? 2 : 1;
    gfx_gl_shader_append("%s", prelude);
    append_fetch(units);
    gfx_gl_shader_append("%s", prelude_sampling);
    if (k.high_res) {
        append_hdfetch(units);
        gfx_gl_shader_append("%s", prelude_hd);
    }
    gfx_gl_shader_append("void main() {\n"
                         "    vec4 shade = v_col;\n"
                         "    vec4 t0 = vec4(0.0);\n"
                         "    vec4 t1 = vec4(0.0);\n"
                         "    vec4 comb = vec4(0.0);\n"
                         "    float lodf = 1.0;\n"
                         "    float noise = fract(sin(dot(floor(gl_FragCoord.xy) + u_seed, vec2(12.9898, 78.233))) * "
                         "43758.5453);\n"
                         "    int s0 = 0;\n"
                         "    int s1 = 1;\n");
    // Picks two neighbouring levels and the blend fraction between them, in steps of 1/256. A lod
    // of 3 with four levels gives l = 1, units 1 and 2 and a fraction of 3 / 2 - 1 = 0.5. From
    // u_levels up, both units are the last level.
    if (k.texture_lod)
        gfx_gl_shader_append(
            "    vec2 ddx = dFdx(v_st);\n"
            "    vec2 ddy = dFdy(v_st);\n"
            "    float lod = max(max(abs(ddx.x), abs(ddx.y)), max(abs(ddy.x), abs(ddy.y))) * u_lodscale;\n"
            "    if (lod < 1.0) {\n"
            "        s1 = u_levels == 0 ? 0 : 1;\n"
            "        lodf = u_levels == 0 ? 1.0 : 0.0;\n"
            "    } else {\n"
            "        int l = int(floor(log2(lod)));\n"
            "        if (l >= u_levels) {\n"
            "            s0 = u_levels;\n"
            "            s1 = u_levels;\n"
            "            lodf = 1.0;\n"
            "        } else {\n"
            "            s0 = l;\n"
            "            s1 = l + 1;\n"
            "            lodf = floor((lod / exp2(float(l)) - 1.0) * 256.0) / 256.0;\n"
            "        }\n"
            "    }\n");
    // Kind 1 writes the shade colour directly and skips texture, combiner and blender.
    if (k.kind == 1) {
        gfx_gl_shader_append("    o_col = vec4(shade.rgb, 1.0);\n}\n");
        return 0;
    }
    const char *sample = k.high_res ? "texel_hd" : "texel";
    if (k.textured) {
        // Interpolated coordinates can stray past the edges at partly covered pixels; v_box holds
        // the least s and t in xy and the greatest in zw.
        gfx_gl_shader_append("    vec2 st = clamp(v_st, v_box.xy, v_box.zw);\n");
        gfx_gl_shader_append("    t0 = %s(s0, st, %d);\n", sample, k.filter);
        if (k.second_texel)
            gfx_gl_shader_append("    t1 = %s(s1, st, %d);\n", sample, k.filter);
    }
    // Cycle type 2 copies the texel straight out, so its alpha test uses the texel's alpha and a
    // fixed half instead of u_blend.a.
    if (k.cycle_type == 2) {
        if ((k.othermode_l & 3) == 1)
            gfx_gl_shader_append("    if (t0.a * 255.0 < 128.0) discard;\n");
        gfx_gl_shader_append("    o_col = t0;\n}\n");
        return 0;
    }
    CombinerDecoded d;
    combiner_decode_words(k.combine0, k.combine1, k.cycle_type, &d);
    int cycles = k.cycle_type == 1 ? 2 : 1;
    // Each cycle is (a - b) * c + d, with inputs 0 to 3 for colour and 4 to 7 for alpha. Both
    // halves go into one assignment, so the alpha half still reads the comb of the cycle before,
    // not the colour just computed.
    for (int c = 0; c < cycles; c++) {
        const uint8_t *in = d.cycle[c];
        gfx_gl_shader_append("    comb = vec4(clamp((%s - %s) * %s + %s, 0.0, 1.0),\n",
                             colour_inputs[in[0]], colour_inputs[in[1]], colour_inputs[in[2]], colour_inputs[in[3]]);
        gfx_gl_shader_append("                clamp((%s - %s) * %s + %s, 0.0, 1.0));\n",
                             alpha_inputs[in[4]], alpha_inputs[in[5]], alpha_inputs[in[6]], alpha_inputs[in[7]]);
    }
    uint32_t l = k.othermode_l;
    // An alpha equal to the threshold passes.
    if ((l & 3) == 1)
        gfx_gl_shader_append("    if (comb.a * 255.0 < u_blend.a * 255.0) discard;\n");
    // With bit 0x4000 clear the cut is at 128. With it set the cut is at 32, and only if bit 0x8
    // is set too; gfx_gl_shader_key keeps 0x8 for just that case.
    if (l & 0x1000) {
        if (!(l & 0x4000))
            gfx_gl_shader_append("    if (comb.a * 255.0 < 128.0) discard;\n");
        else if (l & 0x8)
            gfx_gl_shader_append("    if (comb.a * 255.0 < 32.0) discard;\n");
    }
    gfx_gl_shader_append("    vec3 inp = comb.rgb;\n    o_col = vec4(inp, 1.0);\n");
    int mode = append_blender(k);
    // Reduces each channel to 5 bits and widens it again: 200 becomes 25, then 25 * 8 + 6 = 206,
    // while 255 stays 255. Limited to mode 0, because in the others o_col isn't yet the final
    // colour.
    if (k.quantise && mode == 0)
        gfx_gl_shader_append("    vec3 q = floor(o_col.rgb * 255.0 / 8.0);\n"
                             "    o_col.rgb = (q * 8.0 + floor(q / 4.0)) / 255.0;\n");
    gfx_gl_shader_append("}\n");
    return mode;
}

// Fills the next free entry of the fixed programs array, so pointers handed out earlier stay
// valid. The count goes up only once the program is complete, and the caller then uses it as the
// index value.
GlProgram *build_program(const ShaderKey &k)
{
    if (gl_cache.program_count >= GL_MAX_PROGRAMS)
        port_fatal("gl: too many shader programs");
    perf_enter(GL_PERF_SHADERS);
    GlProgram *p = &gl_cache.programs[gl_cache.program_count];
    std::memset(p, 0, sizeof *p);
    p->key = k;
    p->blend_mode = generate(k);
    uint32_t vs = compile_shader(GL_VERTEX_SHADER, vertex_shader);
    uint32_t fs = compile_shader(GL_FRAGMENT_SHADER, gl_cache.shader.data());
    uint32_t program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // The linked program keeps the attached shaders alive; they go when it does.
    glDeleteShader(vs);
    glDeleteShader(fs);
    check_built(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "link", nullptr);
    p->program = program;
    // glUniform1i acts on the current program. Sampler units are part of the program's state, so
    // setting them once here is enough.
    glUseProgram(program);
    for (int i = 0; i < GL_UNITS; i++) {
        char name[16];
        snprintf(name, sizeof name, "u_tex[%d]", i);
        GLint at = glGetUniformLocation(program, name);
        if (at >= 0)
            glUniform1i(at, i);
    }
    for (int u = 0; u < GL_U_COUNT; u++)
        p->location[u] = glGetUniformLocation(program, uniform_names[u]);
    // The glUseProgram above changed GL state directly, so remembered state no longer holds.
    gfx_gl_invalidate_state();
    gl_cache.program_count++;
    gfx_gl_counters().programs = gl_cache.program_count;
    if (port_log_level >= 2)
        port_log("gl: program %d: cc %06X %08X om_l %08X cyc %d\n", gl_cache.program_count, k.combine0, k.combine1,
                 k.othermode_l, k.cycle_type);
    // Set whether or not the variable exists, so the environment is looked at once per run.
    if (!gl_cache.progs_opened) {
        gl_cache.progs_opened = true;
        const char *path = getenv("PORT_GL_PROGS");
        if (path && *path) {
            file_open_output(&gl_cache.progs, path, "a", "PORT_GL_PROGS");
            gl_cache.progs_file = gl_cache.progs.file;
        }
    }
    if (gl_cache.progs_file) {
        fprintf(gl_cache.progs_file, "0x%06X, 0x%08X, 0x%08X, %d, %d, %d, %d, %d, %d\n", k.combine0, k.combine1,
                k.othermode_l, k.cycle_type, k.textured, k.second_texel, k.texture_lod, k.filter, k.kind);
        // Written out after each program, so the list survives a run that ends abruptly.
        fflush(gl_cache.progs_file);
        file_check_output(&gl_cache.progs, "PORT_GL_PROGS");
    }
    perf_leave();
    return p;
}

// The tile descriptor the recent-load cache and the hash start from.
void tile_descriptor(int tile, int32_t out[8])
{
    // Collects what decides how the texels decode, beyond TMEM itself. gfx_gl_texture reads the
    // size back from entries 5 and 6, so the order matters.
    const GfxState &s = gfx_machine.state;
    const TileDescriptor &d = s.tiles[tile];
    int w, h;
    tile_texture_size(tile, &w, &h);
    out[0] = d.fmt;
    out[1] = d.siz;
    out[2] = d.line;
    out[3] = d.tmem;
    out[4] = d.palette;
    out[5] = w;
    out[6] = h;
    // Only format 2 depends on these two mode bits; writing 0 for the rest stops a change of mode
    // from splitting their cache entries.
    out[7] = d.fmt == 2 ? (int32_t)((s.othermode_h >> 14) & 3) : 0;
}

// A range running past the end of TMEM goes on from its start: 40 bytes beginning 16 before the
// end are hashed as 16 and then 24. The mask needs a power-of-two size, and count must not exceed
// it.
uint64_t hash_tmem(uint64_t h, uint32_t start, uint32_t count)
{
    start &= GFX_TMEM_SIZE - 1;
    uint32_t first = count < GFX_TMEM_SIZE - start ? count : GFX_TMEM_SIZE - start;
    h = gfx_gl_hash_bytes(h, gfx_machine.tmem + start, first);
    if (count > first)
        h = gfx_gl_hash_bytes(h, gfx_machine.tmem, count - first);
    return h;
}

// Empties the texture table (decoded textures deleted) and the recent-load cache.
void flush_textures()
{
    // Comes before the deletions so that nothing still pending refers to a deleted name.
    gfx_gl_flush();
    int deleted = 0;
    for (GlTextureEntry &e : gl_cache.textures) {
        // Glyph and pack names belong to glyph_slots and pack_textures, which will hand them out
        // again; deleting them here would leave dead names there.
        if (e.hash && e.scale == 0) {
            glDeleteTextures(1, &e.id);
            deleted++;
        }
        e = GlTextureEntry{};
    }
    gl_cache.texture_count = 0;
    // The ways point at slots of the table just emptied, so they have to go with it.
    std::memset(gl_cache.recent, 0, sizeof gl_cache.recent);
    std::memset(gl_cache.recent_next, 0, sizeof gl_cache.recent_next);
    gfx_gl_counters().cache_flushes++;
    gfx_gl_invalidate_state();
    gfx_gl_recorded_textures_gone();
    if (port_log_level >= 1)
        port_log("gl: texture cache flushed (%d)\n", deleted);
}

// The tile's texels as RGBA8 in gl_cache.decoded.
void decode_texels(int tile, int w, int h)
{
    // Four bytes per texel, row by row: with a width of 32, texel (3, 2) starts at (2 * 32 + 3) *
    // 4 = 268.
    gl_cache.decoded.resize((size_t)w * h * 4);
    for (int t = 0; t < h; t++) {
        for (int s = 0; s < w; s++)
            tmem_fetch_texel(tile, s, t, &gl_cache.decoded[((size_t)t * w + s) * 4]);
    }
}

// A GL texture of the decoded texels.
uint32_t upload_decoded(int w, int h)
{
    uint32_t id = 0;
    glGenTextures(1, &id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, gl_cache.decoded.data());
    // The shader reads these with texelFetch and filters by itself. A filter without mipmaps is
    // still required, since GL's default one would leave a single-level texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gfx_gl_invalidate_state();
    gfx_gl_counters().textures_decoded++;
    return id;
}

// The glyph code a 32 x 32 4-bit intensity tile shows, or -1: its 64 TMEM
// words must all come from one contiguous load.
int glyph_code(int tmem_word)
{
    uint64_t source = tmem_source(tmem_word);
    if (source == 0)
        return -1;
    // Word i has to come from 8 * i bytes past the first, so word 5 from source + 40. Tiles put
    // together from several places are turned down here.
    for (int i = 1; i < GL_GLYPH_WORDS; i++) {
        if (tmem_source(tmem_word + i) != source + 8 * (uint64_t)i)
            return -1;
    }
    return hd_text_glyph_code(source);
}

// The GL texture of an HD-text picture, in its glyph's slot; uploaded again
// when the slot holds another picture or version. Glyph textures live for
// the whole run.
uint32_t glyph_texture(int code, const uint8_t *picture)
{
    GlGlyphSlot &slot = gl_cache.glyph_slots[code % GL_GLYPH_SLOTS];
    uint32_t version = hd_text_glyph_version(code);
    if (slot.id && slot.picture == picture && slot.version == version)
        return slot.id;
    // An existing name is reused on re-upload, so texture table entries that already hold it show
    // the new picture.
    if (!slot.id)
        glGenTextures(1, &slot.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, slot.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, HD_PICTURE_SIZE, HD_PICTURE_SIZE, 0, GL_RED, GL_UNSIGNED_BYTE, picture);
    // The minifying filter reads the smaller levels, so they have to be rebuilt after each upload.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gfx_gl_invalidate_state();
    slot.picture = picture;
    slot.version = version;
    return slot.id;
}

// The GL texture of a pack's high-resolution picture (RGBA 8888, width x
// height), made on its first use; pack pictures live for the whole run.
uint32_t pack_picture_texture(uint32_t pack_id, const uint8_t *picture, int width, int height)
{
    // A reference, so the new name lands in the cache directly. Once it is set, picture, width and
    // height are no longer looked at for this id.
    uint32_t &id = gl_cache.pack_textures[pack_id % GL_PACK_TEXTURES];
    if (id)
        return id;
    glGenTextures(1, &id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gfx_gl_invalidate_state();
    return id;
}

}  // namespace

void gfx_gl_shader_append(const char *format, ...)
{
    // Formats into the space left and, if the text didn't fit, doubles the buffer and formats
    // again, starting the arguments anew each time because vsnprintf uses them up.
    for (;;) {
        size_t room = gl_cache.shader.size() - gl_cache.shader_length;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(gl_cache.shader.data() + gl_cache.shader_length, room, format, args);
        va_end(args);
        if (n < 0)
            return;
        // Strictly less, because the terminator needs a byte as well: 100 characters don't fit in
        // a room of 100.
        if ((size_t)n < room) {
            gl_cache.shader_length += (size_t)n;
            return;
        }
        gl_cache.shader.resize(gl_cache.shader.size() * 2);
    }
}

ShaderKey gfx_gl_shader_key(int kind, bool high_res)
{
    const GfxState &s = gfx_machine.state;
    ShaderKey k;
    // Keys are compared with memcmp, so padding bytes have to be zero too.
    std::memset(&k, 0, sizeof k);
    int cycle = rdp_cycle_type();
    k.quantise = (uint8_t)gfx_gl_view().quantise;
    // generate uses nothing more for this case, so leaving the other fields at zero lets such
    // draws share one program whatever the combiner and blender state.
    if (kind == 1 && cycle == 3) {
        k.cycle_type = 3;
        k.kind = 1;
        return k;
    }
    if (cycle == 3)
        cycle = 0;
    uint32_t l = s.othermode_l;
    k.combine0 = s.combine_high & 0xFFFFFF;
    k.combine1 = s.combine_low;
    // Keeps only the bits that generate reads: the blender selectors in the upper half, 0x4000,
    // 0x1000 and the two alpha-compare bits. States that differ elsewhere then share a program.
    k.othermode_l = l & 0xFFFF5003u;
    if ((l & 0x5000) == 0x5000)
        k.othermode_l |= l & 0x8;
    k.cycle_type = (uint8_t)cycle;
    k.textured = kind == 2 || (kind == 0 && s.texture_on);
    k.second_texel = cycle <= 1 && combiner_reads_texel1();
    k.texture_lod = cycle <= 1 && rdp_texture_lod_on();
    // An untextured key gets filter 0, so the current filter doesn't multiply programs.
    k.filter = k.textured ? (uint8_t)rdp_texture_filter() : 0;
    k.kind = kind == 2 ? 2 : 0;
    k.high_res = high_res;
    return k;
}

// Probes linearly from the hashed slot. Programs are never removed, so the first empty slot proves
// the key is new and is also where it goes.
GlProgram *gfx_gl_program(const ShaderKey &key)
{
    uint32_t slot = key_hash(key) % GL_INDEX_SLOTS;
    for (int probe = 0; probe < GL_INDEX_SLOTS; probe++) {
        uint16_t n = gl_cache.index[slot];
        if (n == 0)
            break;
        GlProgram *p = &gl_cache.programs[n - 1];
        if (std::memcmp(&p->key, &key, sizeof key) == 0)
            return p;
        slot = (slot + 1) % GL_INDEX_SLOTS;
    }
    GlProgram *p = build_program(key);
    // build_program has already raised the count, so this is the position plus one: the first
    // program stores 1 for programs[0].
    gl_cache.index[slot] = (uint16_t)gl_cache.program_count;
    return p;
}

// Builds at most one program per call, so a caller can spread the cost. The call that handles the
// last key already returns false.
bool gfx_gl_warm_step(void)
{
    if (gl_cache.warm_position >= GL_WARM_KEYS)
        return false;
    const GlWarmKey &w = glWarmKeys[gl_cache.warm_position++];
    ShaderKey k;
    std::memset(&k, 0, sizeof k);
    k.combine0 = w.combine0;
    k.combine1 = w.combine1;
    k.othermode_l = w.othermode_l;
    k.cycle_type = w.cycle_type;
    k.textured = w.textured;
    k.second_texel = w.second_texel;
    k.texture_lod = w.texture_lod;
    k.filter = w.filter;
    k.kind = w.kind;
    // Taken from the current view, as gfx_gl_shader_key does, because a key with another value
    // wouldn't match when drawing.
    k.quantise = (uint8_t)gfx_gl_view().quantise;
    k.high_res = w.high_res;
    gfx_gl_program(k);
    return gl_cache.warm_position < GL_WARM_KEYS;
}

// Takes 32-byte blocks in four lanes, then whole 8-byte words, then single bytes: a length of 45
// is one block, one word and five bytes. Words are read in the host's byte order, so the result is
// only meant for use within a run.
uint64_t gfx_gl_hash_bytes(uint64_t seed, const void *bytes, size_t length)
{
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    uint64_t lane[4] = {seed ^ 0x243F6A8885A308D3ull, seed ^ 0x13198A2E03707344ull, seed ^ 0xA4093822299F31D0ull,
                        seed ^ 0x082EFA98EC4E6C89ull};
    auto mix = [](uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        return x ^ (x >> 33);
    };
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        for (int k = 0; k < 4; k++) {
            uint64_t w;
            // memcpy because the bytes may not be aligned for a 64-bit read.
            std::memcpy(&w, b + i + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * GL_HASH_PRIME;
            lane[k] ^= lane[k] >> 29;
        }
    }
    // The differing offsets and multipliers keep equal lanes from cancelling out under the
    // exclusive or.
    uint64_t h = mix(lane[0]) ^ mix(lane[1] + 1) * 3 ^ mix(lane[2] + 2) * 5 ^ mix(lane[3] + 3) * 7;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        h = mix(h ^ w) * GL_HASH_PRIME;
    }
    for (; i < length; i++)
        h = (h ^ b[i]) * GL_HASH_PRIME;
    return mix(h ^ length);
}

// Tries the recent ways first, then hashes the descriptor and the TMEM bytes used and looks in the
// texture table, creating the texture on a miss. The id returned is only good until a flush, which
// a later call may cause.
uint32_t gfx_gl_texture(int tile, float *hd_scale)
{
    const GfxState &s = gfx_machine.state;
    const TileDescriptor &d = s.tiles[tile];
    int32_t desc[8];
    tile_descriptor(tile, desc);
    GlCounters &counters = gfx_gl_counters();
    // The unsigned cast keeps the set number from going negative.
    int set = (int)((uint32_t)s.tmem_generation % GL_RECENT_SETS);
    for (const GlRecentWay &way : gl_cache.recent[set]) {
        if (way.hash && way.generation == s.tmem_generation && std::memcmp(way.descriptor, desc, sizeof desc) == 0 &&
            gl_cache.textures[way.slot].hash == way.hash) {
            counters.texture_hits++;
            counters.generation_hits++;
            *hd_scale = (float)gl_cache.textures[way.slot].scale;
            return gl_cache.textures[way.slot].id;
        }
    }

    int w = desc[5], h = desc[6];
    // Half-bytes per texel: 1, 2, 4 or 8 for sizes 0 to 3.
    int nibbles = d.siz == 3 ? 8 : 1 << d.siz;
    // Full lines for all rows but the last, the last row's own texels rounded up, and 8 bytes of
    // margin. A 32 x 32 4-bit tile with 2-word lines gives 31 * 16 + 16 + 8 = 520.
    int64_t bytes = (int64_t)(h - 1) * d.line * 8 + ((int64_t)w * nibbles + 1) / 2 + 8;
    // A negative or oversized result falls back to the whole of TMEM, which also keeps hash_tmem
    // within its limit.
    if (bytes < 0 || bytes > GFX_TMEM_SIZE)
        bytes = GFX_TMEM_SIZE;
    // Has to come before the hashing and decoding below, which read this range. Format 2 also
    // looks up colours in the 512 bytes at 2048.
    tmem_flush_for_read((uint32_t)d.tmem * 8, (uint32_t)bytes);
    if (d.fmt == 2)
        tmem_flush_for_read(2048, 512);

    // HD-text glyphs and pack pictures take a decoded texture's place.
    uint64_t source = tmem_source(d.tmem);
    // A line of 2 words is exactly 32 half-byte texels, so the rows lie without gaps and the 64
    // words in a row tested by glyph_code are the whole tile.
    bool glyph_tile = d.fmt == 4 && d.siz == 0 && w == 32 && h == 32 && d.line == 2;
    int glyph = glyph_tile ? glyph_code(d.tmem) : -1;
    uint32_t pack_scale = 0, pack_id = 0;
    // A glyph takes precedence, so the pack is asked only when none was recognised.
    const uint8_t *picture =
        glyph >= 0 ? nullptr
                   : pack_hd_texture((const uint8_t *)(uintptr_t)source, (uint32_t)w, (uint32_t)h, &pack_scale,
                                     &pack_id);

    uint64_t hash = gfx_gl_hash_bytes(0, desc, sizeof desc);
    // 32-bit texels are split between the two halves of TMEM, so a range starting at the tile's
    // address wouldn't cover them.
    if (d.siz == 3)
        hash = hash_tmem(hash, 0, GFX_TMEM_SIZE);
    else
        hash = hash_tmem(hash, (uint32_t)d.tmem * 8, (uint32_t)bytes);
    if (d.fmt == 2)
        hash = hash_tmem(hash, 2048, 512);
    // Keeps a replaced texture apart from the decoded one with the same bytes. The separate tags
    // also keep a pack id from matching an equal glyph code.
    if (picture) {
        const uint32_t tagged[2] = {GL_PACK_TAG, pack_id};
        hash = gfx_gl_hash_bytes(hash, tagged, sizeof tagged);
    }
    if (glyph >= 0) {
        const uint32_t tagged[2] = {GL_GLYPH_TAG, (uint32_t)glyph};
        hash = gfx_gl_hash_bytes(hash, tagged, sizeof tagged);
    }
    if (hash == 0)
        hash = 1;

    // Goes round a second time only after a flush; the table is then empty and the count 0, so
    // that pass always finishes.
    for (;;) {
        uint32_t slot = (uint32_t)((hash >> 32 ^ hash) % GL_TEXTURE_SLOTS);
        while (gl_cache.textures[slot].hash && gl_cache.textures[slot].hash != hash)
            slot = (slot + 1) % GL_TEXTURE_SLOTS;
        GlTextureEntry &e = gl_cache.textures[slot];
        if (e.hash == hash) {
            counters.texture_hits++;
        } else {
            // Checked only on a miss, so finding an existing texture never empties the table. The
            // slot found before a flush is no longer meaningful, hence the new search.
            if (gl_cache.texture_count > GL_TEXTURE_FLUSH_AT) {
                flush_textures();
                continue;
            }
            e.hash = hash;
            const uint8_t *glyph_picture = nullptr;
            if (glyph >= 0) {
                // The glyph picture is chosen from the decoded texels, so they are needed even if
                // it then replaces them.
                decode_texels(tile, w, h);
                glyph_picture = hd_text_glyph_picture(glyph, gl_cache.decoded.data());
            }
            if (glyph_picture) {
                counters.textures_decoded++;
                e.id = glyph_texture(glyph, glyph_picture);
                e.scale = HD_PICTURE_SCALE;
            } else if (picture) {
                counters.textures_decoded++;
                e.id = pack_picture_texture(pack_id, picture, w * (int)pack_scale, h * (int)pack_scale);
                // Negative to send the shader down the pack path; a scale of 4 is stored as -4.
                e.scale = -(int32_t)pack_scale;
            } else {
                // A glyph without a picture has already been decoded above, so its texels are
                // uploaded as they are.
                if (glyph < 0)
                    decode_texels(tile, w, h);
                e.id = upload_decoded(w, h);
                e.scale = 0;
            }
            gl_cache.texture_count++;
        }
        // Filled after a table hit as well as a miss, so the same tile in the same generation is
        // found early next time. The ways of a set are overwritten in turn, oldest first.
        GlRecentWay &way = gl_cache.recent[set][gl_cache.recent_next[set]];
        gl_cache.recent_next[set] = (uint8_t)((gl_cache.recent_next[set] + 1) % GL_RECENT_WAYS);
        way.generation = s.tmem_generation;
        std::memcpy(way.descriptor, desc, sizeof desc);
        way.slot = (int32_t)slot;
        way.hash = hash;
        *hd_scale = (float)e.scale;
        return e.id;
    }
}
