// The OpenGL renderer: render targets for the game's 16-bit colour images,
// the draw-state record and its batches, generated fragment shaders, the
// texture cache, the context, the internal resolution and presentation
// (window, screenshots, video through ffmpeg). Every call runs on the thread
// that runs the graphics task, with the context current.
#pragma once

#include "port/host/gfx_backend.h"

#include <cstdint>

struct SDL_Window;

constexpr int GL_MAX_TARGETS = 8;
constexpr int GL_PASSES = 7;
constexpr int GL_UNITS = 8;
constexpr int GL_MAX_PROGRAMS = 1024;
constexpr int GL_WARM_KEYS = 110;  // the built-in keys (placeholder_data.h)

// The layout of the vertex buffer (56 bytes): position in picture pixels
// (margin included), depth 0..1 and clip w; s, t in texels; colour 0..255;
// the box s and t are clamped to.
struct GlVertex {
    float x, y, z, w;
    float s, t;
    float r, g, b, a;
    float smin, tmin, smax, tmax;
};
static_assert(sizeof(GlVertex) == 56, "the vertex buffer's stride");

// One target per game colour image drawn on the GPU (at most 8, oldest first).
struct GlTarget {
    uint64_t address;
    uint32_t framebuffer, texture;
    int32_t drawn;  // drawn in the game's own pass since the last read-back
    uint32_t pass_framebuffer[GL_PASSES];
    uint32_t pass_texture[GL_PASSES];
    uint32_t pass_mask;  // bit p: in-between pass p drew into it
};

struct GlProgram;

// Everything the RDP state means for one draw. Compared and copied as bytes:
// always value-initialised, with no padding.
struct GlDrawState {
    GlProgram *program;
    GlTarget *target;
    uint32_t depth_flags;  // bit 0 compare, bit 1 update
    float depth_bias;
    int32_t scissor[4];  // left, right in target texels; top, bottom in rows
    uint32_t textures[GL_UNITS];
    int32_t units;
    float prim[4], env[4], blend[4], fog[4];
    float prim_lod;
    int32_t tile_a[GL_UNITS][4];  // shift s, shift t, mask s, mask t
    int32_t tile_b[GL_UNITS][4];  // clamp-mirror s, t, largest s, t index
    float tile_ul[GL_UNITS][2];   // upper-left s, t in texels
    int32_t levels;
    float hd_scale[GL_UNITS];
    int32_t spare;
};
static_assert(sizeof(GlDrawState) == 2 * sizeof(void *) + 4 * (2 + 4 + 8 + 1 + 16 + 1 + 32 + 32 + 16 + 1 + 8 + 1),
              "no padding in the draw state");

// What selects a fragment shader; compared as bytes.
struct ShaderKey {
    uint32_t combine0;  // low 24 bits
    uint32_t combine1;
    uint32_t othermode_l;  // masked to what the shader reads
    uint8_t cycle_type, textured, second_texel, texture_lod, filter, kind, quantise, high_res;
};
static_assert(sizeof(ShaderKey) == 20, "the key's layout");

enum GlUniform {
    GL_U_VP, GL_U_ZBIAS, GL_U_PRIM, GL_U_ENV, GL_U_BLEND, GL_U_FOG, GL_U_PRIMLOD, GL_U_SEED,
    GL_U_TA, GL_U_TB, GL_U_TUL, GL_U_LEVELS, GL_U_LODSCALE, GL_U_HD, GL_U_COUNT,
};

// A built program and the uniform values it last received.
struct GlProgram {
    ShaderKey key;
    uint32_t program;
    int32_t blend_mode;  // 0 none, 1 add destination x source alpha, 2 keep destination
    int32_t location[GL_U_COUNT];
    int32_t set_once;
    float vp[2], zbias, prim[4], env[4], blend[4], fog[4], primlod, seed, lodscale;
    int32_t levels;
    int32_t tile_a[GL_UNITS][4], tile_b[GL_UNITS][4];
    float tile_ul[GL_UNITS][2], hd[GL_UNITS];
};

struct GlCounters {
    uint64_t draws, vertices;
    uint64_t textures_decoded, texture_hits, generation_hits;
    uint64_t targets_created;
    uint64_t cache_flushes;
    int programs;
};

// The internal picture: scale, margin, size in texels, and the flags read at start.
struct GlView {
    int on;
    int scale, margin, width, height;
    int readback, quantise;
    uint32_t presents;
};

// ---- Back end --------------------------------------------------------------

// The interpreter's entries: OpenGL targets for 320-wide 16-bit colour images,
// the software renderer for every other image.
extern const GfxBackend gfx_gl_backend;

// ---- Context and presentation ----------------------------------------------

// Asks SDL for a 3.3 core, double-buffered context without a depth buffer;
// returns the window flag that makes a window an OpenGL one.
uint32_t gfx_gl_set_attributes(void);
// Starts the renderer in the window; false (with a log line) means no
// OpenGL 3.3 context, and the software renderer is used.
bool gfx_gl_init(SDL_Window *window);
// The internal scale for a drawable of w x h: --scale, else the window's,
// lowered by --max-pixels and by the GPU's size limits; at least 1.
int gfx_gl_scale_for(int w, int h);
// Applies a scale (1..16) and the margin of an aspect; re-creates targets
// at the new size keeping their pictures.
void gfx_gl_set_resolution(int scale, float aspect);
// Shows a picture: the target of `address` (its in-between `pass` 0..6 when
// drawn, else the game's own), or the game image uploaded; writes the
// screenshot when `shot_path` is given and, at a retrace present, a video
// frame. Returns 1 when a screenshot was written.
int gfx_gl_present(uint64_t address, int width, const char *shot_path, int pass, int retrace);
// With PORT_ADAPT: at least 4 of the last 32 presents found the GPU late.
int gfx_gl_gpu_behind(void);

// PORT_ADAPT's count of how the GPU keeps up, over windows of 120 presents.
struct GlAdapt {
    int limit;            // the scale limit, 16 at start
    double last_down_ms;  // the last step down; < 0: never
    int count, late;      // presents of this window that polled a fence, and the late ones
    uint32_t history;     // late presents, one bit each, newest lowest
    int clean_windows;    // windows in a row without a late present
};
// How the fence of the present before last was found.
enum { GL_FENCE_NONE, GL_FENCE_CLEAN, GL_FENCE_LATE };
// A count as at the first present: limit 16, never stepped down.
void gfx_gl_adapt_reset(GlAdapt *a);
// One present: counts `fence`; at the end of a window lowers the limit when
// over a quarter were late, or raises it by one after 30 clean windows in a
// row and more than 60 s since the last step down. Returns `scale` held to
// the limit.
int gfx_gl_adapt_step(GlAdapt *a, int fence, int scale, double now_ms);
// At least 4 of the last 32 polled presents were late.
int gfx_gl_adapt_behind(const GlAdapt *a);
// Waits for the video encoder and logs the frame count (an encoder that
// failed is fatal), then deletes the context when it was made for `window`
// (gfx_gl_init); no draw may follow that.
void gfx_gl_close(SDL_Window *window);
const GlView &gfx_gl_view(void);

// ---- Targets and draws -----------------------------------------------------

// Chooses the target of the colour image when it changed; whether one is current.
bool gfx_gl_select_target(void);
// Brings the draw state up to date for a primitive of `kind` (0 triangles,
// 1 fill rectangle, 2 texture rectangle; `tile` the rectangle's tile).
void gfx_gl_update_state(int kind, int tile);
// Updates the state and, in the game's own pass, records it once; its index.
int gfx_gl_record_state(int kind, int tile);
void gfx_gl_reset_record(void);
// Replays recorded state `index` for the next primitives; -1 builds again.
void gfx_gl_replay_state(int index);
// The texture table was emptied: the states recorded in this task name
// deleted textures, so its replays build their states again.
void gfx_gl_recorded_textures_gone(void);
// A polygon fan of n screen vertices; `flat` replaces every vertex colour.
void gfx_gl_triangles(const GfxScreenVertex *v, int n, const float *flat);
void gfx_gl_fill_rect(int x0, int y0, int x1, int y1);
void gfx_gl_tex_rect(const GfxTexRect *rect);
// Two triangles over a rectangle: corner s, t pairs in the order (x0, y0),
// (x1, y0), (x0, y1), (x1, y1); one colour; the clamp box.
void gfx_gl_quad(float x0, float y0, float x1, float y1, const float st[4][2], const float colour[4],
                 const float box[4]);
void gfx_gl_clear_depth(int x0, int y0, int x1, int y1);
// Clears a rectangle of the current target to opaque black.
void gfx_gl_clear_rect(int x0, int y0, int x1, int y1);
// Draws every collected batch.
void gfx_gl_flush(void);
// A texture image is set at `address`: drawn targets holding it are read back.
void gfx_gl_texture_read_back(uint64_t address);
// Copies a target's picture into its game colour image (5-5-5-1, coverage set).
void gfx_gl_read_back(GlTarget *target);
void gfx_gl_task_begin(void);
// p = -1 returns to the game's own pass.
void gfx_gl_pass_begin(int pass);
void gfx_gl_pass_end(void);
// The in-between passes drawn into the target of `address`, cleared by reading.
uint32_t gfx_gl_take_pass_mask(uint64_t address);

// Targets, oldest first (presentation and resolution changes).
int gfx_gl_target_count(void);
GlTarget *gfx_gl_target_at(int index);
GlTarget *gfx_gl_find_target(uint64_t address);
// Marks every cached GL binding unknown (after other code touched GL state).
void gfx_gl_invalidate_state(void);
// Creates the vertex array and buffer; drops targets and batches; turns the
// texture-memory source table on when a pack replaces textures (start-up).
void gfx_gl_draw_init(void);

// ---- Targets' storage (presentation module) ---------------------------------

// (Re)allocates a target's colour texture at the internal size and attaches
// it, with the shared depth buffer unless `scratch`.
void gfx_gl_target_storage(GlTarget *target, bool scratch);
// Creates or re-creates a target's framebuffer for in-between pass `pass`.
void gfx_gl_pass_target(GlTarget *target, int pass);
// Copies a 320 x 240 16-bit game image of row pitch `width` into a target.
void gfx_gl_upload_picture(GlTarget *target, uint64_t address, int width);
// Deletes a target's GL objects.
void gfx_gl_target_delete(GlTarget *target);

// ---- Programs and textures -------------------------------------------------

// The key of a primitive of `kind` under the current state (`high_res`:
// some unit has a high-resolution texture).
ShaderKey gfx_gl_shader_key(int kind, bool high_res);
// Finds or builds the program of a key.
GlProgram *gfx_gl_program(const ShaderKey &key);
// Compiles the next built-in key; false once all are compiled.
bool gfx_gl_warm_step(void);
// The GL texture of a tile's current contents and its high-resolution scale:
// 0 decoded from TMEM, -k a pack picture of k pixels a texel.
uint32_t gfx_gl_texture(int tile, float *hd_scale);
uint64_t gfx_gl_hash_bytes(uint64_t seed, const void *bytes, size_t length);
// Appends formatted text to the fragment shader being built.
void gfx_gl_shader_append(const char *format, ...) __attribute__((format(printf, 1, 2)));

GlCounters &gfx_gl_counters(void);
