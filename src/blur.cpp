// Camera-trail blur (see blur.h).
#include "src/blur.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/sdk/gu.h"
#include "src/chase_camera.h"
#include "src/digger_modules.h"
#include "src/fixed_math.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/utils2.h"

#include <cmath>
#include <cstring>
#include <iterator>

// Draws a fading trail of the driven vehicle as seen from past camera places. record_camera_trail
// keeps a ring of recent eye and target points, and render_blur_passes sends a side task that
// draws the vehicle's blur copy into blur.image from the current camera. draw_blur then steps the
// fade and hangs that image on a band before interpolated older cameras. All of this shares the
// one blur object: init_blur has to carve the image before either drawing step runs, and
// start_blur fixes the field of view that image and band share.
alignas(8) Vtx blurVertices[24];
Blur blur;

namespace {

constexpr uint32_t G_PIPESYNC = 0xE7000000, G_LOADSYNC = 0xE6000000;
constexpr uint32_t G_ENDDL = 0xB8000000, G_RENDERMODE = 0xB9000000, G_DL = 0x06000000;
constexpr uint32_t G_TRI1 = 0xBF000000;
constexpr int32_t kImageBytes = BLUR_WIDTH * BLUR_HEIGHT * 2;
constexpr int32_t kStrips = 6;
// Six strips of 15 rows make up the 90-row image. Each is 120 * 15 * 2 = 3600 bytes, which fits
// the 4096 bytes of texture memory; the whole 21600-byte image would not.
constexpr uint32_t kStripBytes = BLUR_WIDTH * 15 * 2;
constexpr int32_t kBlurSlot = 2, kBlurTag = 1357;
constexpr float kOneEntryFov = 25.0f;
constexpr float kNear = 100.0f, kFar = 5000.0f;
constexpr float kNudge = 2.0f;
constexpr int32_t kFirstAlpha = 40, kAlphaSpan = 30;
constexpr int32_t kModelLists = 3;
constexpr int32_t kReservedShort = 4; // 32 bytes of 8-byte console commands

// Render words of blur copies: from, to (searched in order).
constexpr uint32_t kRenderWords[][2] = {
    {0x00552078, 0x00552230},
    {0x005049D8, 0x00504A50},
    {0x00553078, 0x00553078},
};

// A 120 x 90 viewport in quarter pixels.
alignas(8) constexpr int16_t kViewport[8] = {240, 180, 511, 0, 240, 180, 511, 0};

constexpr GfxCommand kPassPrefix[] = {
    {G_PIPESYNC, 0},
    {0xBA000602, 0x80},
    {0xBA000402, 0x10},
    {0xB6000000, 0xFFFFFFFF},
    {0xB7000000, 0x204},
    {0xBA001402, 0},
    {0xB900031D, 0x00504240},
    {0xFC119623, 0xFF2FFFFF},
    {0xBA000C02, 0x2000},
    {0xBB000001, 0xFFFFFFFF},
};
constexpr GfxCommand kPassSuffix[] = {{G_PIPESYNC, 0}, {0xBA000602, 0}, {G_PIPESYNC, 0}};

bool is_render_mode(const GfxCommand &c)
{
    // The low byte is ignored, so only the command and its shift field count: 0xB900031D gives
    // 0xB9 and 3 and matches.
    return (c.w0 >> 24) == 0xB9 && ((c.w0 >> 8) & 0xFFFF) == 3;
}

int32_t before(int32_t index)
{
    // The trail is a ring of 11 slots, so the slot before 0 is 10.
    return index == 0 ? BLUR_TRAIL - 1 : index - 1;
}

void advance(int32_t *index)
{
    *index = *index == BLUR_TRAIL - 1 ? 0 : *index + 1;
}

// The +2 nudge of an eye straight above (or on) its target.
void nudge(float eye[3], const float target[3])
{
    // With the eye straight above the target the view direction is parallel to the up vector (0,
    // 1, 0), and the look-at has no sideways axis to build from. Moving x and z gives it one.
    if (std::fabs(eye[0] - target[0]) <= 0.5f && std::fabs(eye[2] - target[2]) <= 0.5f) {
        eye[0] += kNudge;
        eye[2] += kNudge;
    }
}

float field_of_view(int32_t size)
{
    const int32_t c = before(blur.next);
    // With a single recorded entry, next is one past oldest, and the fixed angle is used instead
    // of a measured one.
    if (c == blur.oldest)
        return kOneEntryFov;
    const BlurTrailEntry &e = blur.trail[c];
    int32_t m = distance_3d((int32_t)e.eye[0], (int32_t)e.eye[1], (int32_t)e.eye[2], (int32_t)e.target[0],
                            (int32_t)e.target[1], (int32_t)e.target[2]);
    // Keeps the divisor below at 1 or more when eye and target coincide.
    if (m < 2)
        m = 1;
    // A 16.16 ratio of size to distance: size 100 at distance 400 gives 16384. Cutting size to 16
    // bits keeps the product within 32 bits, as 32767 * 65536 is still below 2^31.
    const uint32_t ratio = (uint32_t)((int32_t)(int16_t)size * 65536 / m);
    // The angle is taken as a fraction of a 65536-unit turn, so 8192 becomes 45 degrees.
    return (float)atan_ratio(ratio) * (1.0f / 65536.0f) * 360.0f;
}

void band_corner(float e, float f, Vtx *v)
{
    // The corner starts 100 units ahead on -z, is pitched by e degrees about x and then turned by
    // f degrees about y. Every corner is therefore about 100 units from the eye, which is what
    // curves the band. The order matters: turning first would give another shape.
    float rx[4][4], ry[4][4];
    float x, y, z;
    guRotateF(rx, e, 1.0f, 0.0f, 0.0f);
    guMtxXFMF(rx, 0.0f, 0.0f, -100.0f, &x, &y, &z);
    guRotateF(ry, f, 0.0f, 1.0f, 0.0f);
    float ox, oy, oz;
    guMtxXFMF(ry, x, y, z, &ox, &oy, &oz);
    v->x = (int16_t)ox;
    v->y = (int16_t)oy;
    v->z = (int16_t)oz;
}

void set_band_vertices(float fov)
{
    // The pitch runs from +fov/2 to -fov/2 in six steps while the half width stays at 4/3 of the
    // half height. For fov 30 the edges lie at 15, 10, 5, 0, -5, -10 and -15 degrees with f = 20.
    // A strip's lower corners use the same angles as the next strip's upper ones, so no gap opens.
    // Only positions are written.
    float e = fov / 2.0f;
    const float f = 4.0f / 3.0f * e;
    for (int k = 0; k < kStrips; k++) {
        Vtx *q = &blurVertices[4 * k];
        band_corner(e, f, &q[0]);
        band_corner(e, -f, &q[3]);
        e -= fov / 6.0f;
        band_corner(e, f, &q[1]);
        band_corner(e, -f, &q[2]);
    }
}

// The inverse of a look-at (a rotation with a translation): the rotation
// transposed, the translation turned back.
void invert_view(const float m[4][4], float out[4][4])
{
    // Transposing inverts the 3 x 3 part only while it is a pure rotation; a scaled matrix would
    // need a real inverse.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            out[r][c] = m[c][r];
        out[r][3] = 0.0f;
    }
    // Row 3 becomes the camera's own position, so the result carries points from camera space out
    // into the world.
    for (int c = 0; c < 3; c++)
        out[3][c] = -(m[3][0] * m[c][0] + m[3][1] * m[c][1] + m[3][2] * m[c][2]);
    out[3][3] = 1.0f;
}

GfxCommand *strip(GfxCommand *p, int32_t s, int32_t first_vertex)
{
    // s picks the image rows and first_vertex the loaded vertices; they differ once the vertex
    // slots are reused. Triangle indices are stored times 10, so first_vertex 4 gives 40, 50, 60
    // and 40, 60, 70.
    const uint32_t v = (uint32_t)first_vertex;
    *p++ = GfxCommand{0xFD100000, gfx_host_address(reinterpret_cast<uint8_t *>(blur.image) + kStripBytes * s)};
    *p++ = GfxCommand{0xF5100000, 0x07080200};
    *p++ = GfxCommand{G_LOADSYNC, 0};
    *p++ = GfxCommand{0xF3000000, 0x07707045};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5103C00, 0x00080200};
    *p++ = GfxCommand{0xF2000000, 0x001DC038};
    *p++ = GfxCommand{G_TRI1, (v * 10) << 16 | ((v + 1) * 10) << 8 | (v + 2) * 10};
    *p++ = GfxCommand{G_TRI1, (v * 10) << 16 | ((v + 2) * 10) << 8 | (v + 3) * 10};
    return p;
}

} // namespace

void blur_reset()
{
    blur = Blur{};
}

void init_blur()
{
    uint8_t *top = pool_top();
    // Adds 0 to 63 bytes: an address ending in 0x10 moves up by 48, an aligned one stays put.
    top += (64 - (reinterpret_cast<uintptr_t>(top) & 63)) & 63;
    if (kImageBytes > pool_end() - top)
        port_fatal("blur: no room for its %d-byte image", kImageBytes);
    // The reset also clears the image pointer, so it has to come before the pointer is stored.
    blur_reset();
    blur.image = reinterpret_cast<uint16_t *>(top);
    pool_set_top(top + kImageBytes);
}

uint32_t blur_render_word(uint32_t word)
{
    for (const auto &row : kRenderWords) {
        if (row[0] == word)
            return row[1];
    }
    return word;
}

void clone_dl_for_blur(const GfxCommand *first, const GfxCommand *end, GfxCommand **out, int32_t kind)
{
    int64_t ends = 0;
    for (const GfxCommand *c = first; c < end; c++)
        ends += (c->w0 >> 24) == 0xB8;
    // Lists that share their end command (entries placed on another's end)
    // copy as well: the copy is sized by what the range holds.
    if (ends < kModelLists && port_log_level >= 1)
        port_log("blur: model of kind %d: its blur range holds %lld end commands for its %d lists\n", kind,
                 (long long)ends, kModelLists);
    // All end commands are dropped and one is added: 100 commands with 3 ends copy to 98. An empty
    // range still yields a list of one end command.
    const int64_t commands = (end - first) - ends + 1;
    // The top is set before the copy to the source's length less 32 console
    // bytes (four commands); a range with too few end commands to fit that
    // keeps its whole copy below the top, so the next carve cannot overwrite it.
    int64_t reserved = (end - first) - kReservedShort;
    // For 100 commands the reserve is 96. Five ends make the copy exactly 96; with three it is 98,
    // and the reserve grows to match.
    if (reserved < commands) {
        if (port_log_level >= 1)
            port_log("blur: model of kind %d: its %lld-command copy runs past its source less %d commands\n", kind,
                     (long long)commands, kReservedShort);
        reserved = commands;
    }
    GfxCommand *copy = reinterpret_cast<GfxCommand *>(pool_top());
    if ((uint64_t)reserved * sizeof(GfxCommand) > (uint64_t)(pool_end() - pool_top()))
        port_fatal("model of kind %d: no room for its %lld-command blur copy", kind, (long long)commands);
    pool_set_gfx_top(reinterpret_cast<uint8_t *>(copy + reserved));
    GfxCommand *p = copy;
    for (const GfxCommand *c = first; c < end; c++) {
        // Without their end commands the lists run on into each other, so one call draws them all.
        if ((c->w0 >> 24) == 0xB8)
            continue;
        *p = *c;
        if (is_render_mode(*c))
            p->w1 = blur_render_word((uint32_t)c->w1);
        p++;
    }
    *p = GfxCommand{G_ENDDL, 0};
    *out = copy;
}

void start_blur(int32_t passes, float step, int32_t size)
{
    // blur.passes holds ten matrices for each parity, so the limit also keeps draw_blur inside
    // that array.
    blur.passLimit = passes < BLUR_PASSES_MAX ? passes : BLUR_PASSES_MAX;
    blur.step = step < 1.0f ? step : 1.0f;
    blur.passesOn = 0;
    blur.mode = 1;
    blur.fieldOfView = field_of_view(size);
    set_band_vertices(blur.fieldOfView);
}

void end_blur()
{
    // The request is not remembered: the caller must ask again once the hold is cleared.
    if (blur.boostHold)
        return;
    // draw_blur takes a pass off before it draws, so a single pass would never show again and the
    // mode can go straight to 0.
    blur.mode = blur.passesOn >= 2 ? 2 : 0;
}

void stop_blur()
{
    blur.mode = 0;
    blur.passesOn = 0; // a later end_blur must not fade out passes already gone
}

int32_t is_blur_active()
{
    return blur.mode != 0;
}

void set_blur_hold(int32_t on)
{
    blur.boostHold = (uint8_t)(on != 0);
}

int32_t blur_end_armed()
{
    return blur.boostHold;
}

void record_camera_trail()
{
    BlurTrailEntry &e = blur.trail[blur.next];
    for (int a = 0; a < 3; a++)
        e.eye[a] = (float)chaseCamera.smoothedEye[a] / 65536.0f;
    e.target[0] = (float)playerX / 32.0f;
    e.target[1] = (float)playerY / 32.0f;
    e.target[2] = (float)playerZ / 32.0f;
    advance(&blur.next);
    // When next catches up, the oldest entry is given up. The ring thus holds at most 10 entries,
    // and next equal to oldest means empty.
    if (blur.next == blur.oldest)
        advance(&blur.oldest);
}

void render_blur_passes()
{
    if (blur.mode == 0)
        return;
    // The result may be null. The task is sent even so, with zero addresses and no call to a blur
    // copy.
    const MoveableGeometry *g = moveable_geometry_of(currentDigger);
    float eye[3], target[3];
    for (int a = 0; a < 3; a++)
        eye[a] = (float)chaseCamera.smoothedEye[a] / 65536.0f;
    target[0] = (float)playerX / 32.0f;
    target[1] = (float)playerY / 32.0f;
    target[2] = (float)playerZ / 32.0f;
    nudge(eye, target);
    guPerspective(&blur.projection, &blur.perspNorm, blur.fieldOfView, 4.0f / 3.0f, kNear, kFar, 1.0f);
    guLookAt(&blur.view, eye[0], eye[1], eye[2], target[0], target[1], target[2], 0.0f, 1.0f, 0.0f);
    const uint64_t depth = gfx_host_address(depthBuffer);
    const GfxCommand head[] = {
        {0x03800010, gfx_host_address(kViewport)},
        {0xB6000000, 0xFFFFFFFF},
        {0xBC000006, 0},
        {0xBC001806, g ? gfx_host_address(g->vertices) : 0},
        {0xBC001C06, g ? gfx_host_address(g->bones[(frameParity & 1) ^ 1]) : 0},
        {G_PIPESYNC, 0},
        {0xED000000, 0x001E0168},
        {0xBA000602, 0x000000C0},
        {0xBA001402, 0x00300000},
        {0xB6000000, 1},
        {0xFE000000, depth},
        {0xFF100077, depth},
        {0xF7000000, 0xFFFCFFFC},
        {0xF61DC164, 0},
        {G_PIPESYNC, 0},
        {0xFF100077, gfx_host_address(blur.image)},
        {0xF7000000, 0},
        {0xF61DC164, 0},
        {G_PIPESYNC, 0},
        {0x01030040, gfx_host_address(&blur.projection)},
        {0xB4000000, blur.perspNorm},
        {0x01020040, gfx_host_address(&blur.view)},
        {0xFB000000, g ? (uint32_t)(g->light & 0xFF) : 0u},
    };
    // The 23 head commands plus the call and the end fill the 25 slots of blur.task; a longer head
    // needs a larger BLUR_TASK_COMMANDS.
    static_assert(std::size(head) == BLUR_TASK_COMMANDS - 2, "the head, the call and the end");
    GfxCommand *p = blur.task;
    for (const GfxCommand &c : head)
        *p++ = c;
    if (g && g->blurCopy)
        *p++ = GfxCommand{G_DL, gfx_host_address(g->blurCopy)};
    *p++ = GfxCommand{G_ENDDL, 0};
    send_gfx_task(blur.task, (int32_t)(p - blur.task), kBlurSlot, 0, kBlurTag, 0);
}

GfxCommand *draw_blur(GfxCommand *p, GfxFrame *frame, int32_t parity)
{
    (void)frame;
    switch (blur.mode) {
    case 0:
        return p;
    case 2:
        // Fading out from 3 passes draws 2, then 1, and on the third call turns the blur off
        // without drawing.
        if (--blur.passesOn <= 0) {
            blur.passesOn = 0;
            blur.mode = 0;
            return p;
        }
        break;
    case 1:
        // One pass is added per call until the limit is reached; mode 3 then holds the count
        // steady.
        if (++blur.passesOn >= blur.passLimit)
            blur.mode = 3;
        break;
    default:
        break;
    }
    const int32_t n = blur.passLimit, b = blur.passesOn;
    for (const GfxCommand &c : kPassPrefix)
        *p++ = c;
    if (b > 0) {
        // For n = 10 the step is 30 / 9 = 3. With b = 1 the only pass gets 40 - 27 = 13; with b =
        // 10 they run from 40 down to 13. The last pass thus has the same alpha throughout the
        // fade. A limit of 1 would divide by zero, hence the test.
        const int32_t step = n >= 2 ? kAlphaSpan / (n - 1) : 0;
        int32_t alpha = kFirstAlpha - step * (n - b);
        int32_t d = 1;
        float f = 0.0f;
        for (int32_t i = 0; i < b; i++) {
            int32_t index = blur.next;
            for (int32_t k = 0; k < d; k++)
                index = before(index);
            // The oldest entry has no valid older neighbour to blend toward, so a short trail
            // gives fewer passes than b.
            if (index == blur.oldest)
                break;
            const BlurTrailEntry &e = blur.trail[index], &older = blur.trail[before(index)];
            float eye[3], target[3];
            for (int a = 0; a < 3; a++) {
                eye[a] = e.eye[a] + (older.eye[a] - e.eye[a]) * f;
                target[a] = e.target[a] + (older.target[a] - e.target[a]) * f;
            }
            // With step 0.5 the passes fall at 0 and 0.5 of one entry, then at 0 and 0.5 of the
            // next older one. Any excess over 1 is dropped: step 0.4 gives 0, 0.4, 0.8 and then 0
            // again.
            f += blur.step;
            if (f >= 1.0f) {
                f = 0.0f;
                d++;
            }
            nudge(eye, target);
            float view[4][4], place[4][4];
            guLookAtF(view, eye[0], eye[1], eye[2], target[0], target[1], target[2], 0.0f, 1.0f, 0.0f);
            invert_view(view, place);
            // Each parity has its own matrices, so building this list leaves those of the previous
            // frame's list untouched.
            Mtx *m = &blur.passes[parity & 1][i];
            guMtxF2L(place, m);
            *p++ = GfxCommand{0xFA000000, 0xFFFFFF00u | (uint32_t)(alpha & 0xFF)};
            *p++ = GfxCommand{0x01040040, gfx_host_address(m)};
            *p++ = GfxCommand{0x04F00100, gfx_host_address(&blurVertices[0])};
            // The 24 vertices are loaded in two lots, 16 and then 8, into the same slots. Strips 4
            // and 5 therefore count their vertices from 0 again.
            for (int32_t s = 0; s < 4; s++)
                p = strip(p, s, 4 * s);
            *p++ = GfxCommand{0x04700080, gfx_host_address(&blurVertices[16])};
            for (int32_t s = 4; s < kStrips; s++)
                p = strip(p, s, 4 * (s - 4));
            *p++ = GfxCommand{0xBD000000, 0};
            alpha -= step;
        }
    }
    for (const GfxCommand &c : kPassSuffix)
        *p++ = c;
    return p;
}
