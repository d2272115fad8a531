// The world map's chopper: the marker's picture drawn as the chopper model,
// hovering over the globe, circling the marker while it stands still and
// following it when it moves.
#include "port/host/model_icons.h"

#include "port/host/gfx.h"
#include "port/host/gfx_geometry.h"
#include "port/host/port.h"
#include "src/sched.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float TWO_PI = 6.28318530717958647692f;
constexpr float HOVER = 38.0f;       // radius of the circle about a still marker
constexpr float ABOVE = 14.0f;       // height above the globe
constexpr float GLOBE = 250.0f;      // the world map globe's radius
constexpr uint32_t RESTART = 120;    // retraces without a call that restart the flight
// Block bytes apart from the matrix copy: the 368 before LIST_AT and 1536 for 96 commands of 16
// bytes, together 1904. A change to LIST_COMMANDS or MODEL_ICONS_HULL must be carried into these
// sums.
constexpr uint32_t BLOCK_FIXED = 1904;
constexpr int LIST_COMMANDS = 96;
// Two matrices of 64 bytes and 15 hull vertices of 16 bytes end at 128 + 240 = 368. The posed
// matrices start here and the commands follow them.
constexpr uint32_t LIST_AT = 368;
// Part k and its phase source, in posing order.
enum PhaseSource { PHASE_ZERO, PHASE_PITCH, PHASE_BANK, PHASE_ROTOR };
constexpr struct {
    int part;
    PhaseSource source;
} POSES[] = {{0, PHASE_ZERO}, {4, PHASE_ZERO}, {2, PHASE_PITCH}, {3, PHASE_BANK}, {1, PHASE_ROTOR}};

struct Chopper {
    IconModel model;
    int32_t tried;
    ChopperFlight flight;
    int32_t hull_count;  // -1 until computed
    int16_t hull[MODEL_ICONS_HULL][3];
};
Chopper chopper = {{}, 0, {}, -1, {}};

struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 load(const float p[3]) { return {p[0], p[1], p[2]}; }
void store(V3 a, float p[3]) { p[0] = a.x, p[1] = a.y, p[2] = a.z; }

uint32_t be32(const uint8_t *p) { return model_icons_be32(p); }
int16_t be16s(const uint8_t *p) { return (int16_t)(p[0] << 8 | p[1]); }

// The axes fill the first three rows and the translation the fourth, so points are row vectors and
// a product applies its left matrix first.
void rows_matrix(float m[16], V3 r0, V3 r1, V3 r2, V3 t)
{
    const V3 rows[4] = {r0, r1, r2, t};
    for (int i = 0; i < 4; i++) {
        m[4 * i] = rows[i].x, m[4 * i + 1] = rows[i].y, m[4 * i + 2] = rows[i].z;
        m[4 * i + 3] = i == 3 ? 1.0f : 0.0f;
    }
}

void multiply(float out[16], const float a[16], const float b[16]) { mat4_multiply(out, a, b); }

void put(IconList *list, uint64_t w0, uint64_t w1) { model_icons_put(list, w0, w1); }

// Advances the flight to `now` over the marker at p (|p| = r); returns the
// chopper's position and sets its heading.
V3 fly(ChopperFlight &f, V3 p, float r, uint32_t now, V3 *heading)
{
    // Unsigned subtraction survives a wrap of the retrace count: from 0xFFFFFFFE to 1 gives 3.
    uint32_t dt_count = now - f.time;
    if (f.active && dt_count > RESTART)
        f.active = 0;
    float target = HOVER;
    bool moved = false;
    // A second call within the same retrace takes neither branch: dt stays 0, so each easing
    // factor is 0, the angles stand still and nothing is divided by dt.
    if (!f.active) {
        f = ChopperFlight{};
        f.active = 1;
        f.hover_radius = HOVER;
        store(p, f.last_position);
        dt_count = 0;
    } else if (now != f.time) {
        float speed = length(p - load(f.last_position)) / (float)dt_count;
        // Speed is in units per retrace. A marker slower than 0.15 is circled; a faster one
        // shrinks the circle towards 0, so that the chopper closes in on it.
        target = speed < 0.15f ? HOVER : 0.0f;
        moved = true;
    }
    float dt = (float)dt_count;
    // Exponential easing makes the result independent of the call rate: with a steady target, one
    // step of 24 retraces closes the same 63% of the gap as two steps of 12.
    f.hover_radius += (target - f.hover_radius) * (1.0f - std::exp(-dt / 24.0f));
    f.orbit_angle = std::fmod(f.orbit_angle + TWO_PI * dt / 330.0f, TWO_PI);
    f.rotor_phase = std::fmod(f.rotor_phase + 0.09f * dt, 3.0f);
    V3 u0 = p * (1.0f / r);
    // The y axis crossed with u0 gives a tangent to the globe. It vanishes at the poles, where the
    // x axis takes its place.
    V3 e = {u0.z, 0.0f, -u0.x};
    if (length(e) < 0.001f)
        e = {0.0f, -u0.z, u0.y};
    e = e * (1.0f / length(e));
    V3 n = cross(u0, e);
    float h = f.hover_radius;
    V3 q = p + e * (h * std::cos(f.orbit_angle)) + n * (h * std::sin(f.orbit_angle));
    V3 u = q * (1.0f / length(q));
    // The circle lies in the tangent plane, so its points are pulled back to one constant height
    // above the marker's radius.
    V3 at = u * (r + ABOVE);
    V3 d = at - load(f.previous_position);
    V3 t = d - u * dot(d, u);
    float v = moved ? length(t) / dt : 0.0f;
    // The old heading is flattened into the tangent plane of the new position. After a restart it
    // is zero, and the heading comes from n, or from the movement when there is some.
    V3 h1 = load(f.heading) - u * dot(load(f.heading), u);
    if (length(h1) >= 0.001f)
        h1 = h1 * (1.0f / length(h1));
    else
        h1 = v <= 0.0001f ? n : t * (1.0f / length(t));
    V3 h2 = h1;
    float bank_target = 0.0f;
    // A speed above zero implies that moved is set, so dt is at least 1 in the divisions below.
    if (v > 0.001f) {
        V3 towards = h1 + (t * (1.0f / length(t)) - h1) * (1.0f - std::exp(-dt / 6.0f));
        // A heading exactly opposite to the movement can blend to nearly zero length; the old
        // heading is then kept.
        if (length(towards) > 0.0001f) {
            h2 = towards * (1.0f / length(towards));
            // The sine of the turn, signed about the up axis. Rounding could push it just past 1,
            // where asin returns NaN, hence the clamp.
            float turn = std::clamp(dot(u, cross(h1, h2)), -1.0f, 1.0f);
            // Full bank is reached at 1/60 radian per retrace: a turn of 0.02 radian in 2 retraces
            // gives 0.6.
            bank_target = std::clamp(std::asin(turn) / dt * 60.0f, -1.0f, 1.0f);
        }
    }
    float k = 1.0f - std::exp(-0.125f * dt);
    f.bank += (bank_target - f.bank) * k;
    f.pitch += (std::min(v / 1.2f, 1.0f) - f.pitch) * k;
    store(h2, f.heading);
    store(p, f.last_position);
    f.time = now;
    store(at, f.previous_position);
    *heading = h2;
    return at;
}

}  // namespace

IconModel *model_icons_chopper() { return &chopper.model; }
ChopperFlight *model_icons_flight() { return &chopper.flight; }

void model_icons_chopper_reset()
{
    // The assignment below drops the header pointer, so the memory is freed first. The hull count
    // returns to -1 to have the outline computed again.
    free(chopper.model.header);
    chopper = Chopper{{}, 0, {}, -1, {}};
}

// Looks up part k's record in the header, blends the two keys around time t for each of its nodes,
// and writes one fixed-point matrix per node. Offsets are checked against the header's length in
// 64 bits, so that large values cannot wrap.
void model_icons_pose_part(const IconModel *model, uint32_t copy, int k, float t)
{
    const uint8_t *h = model->header;
    uint64_t len = model->header_length;
    if (!h || len < 20)
        return;
    uint64_t a = be32(h + 0x10);
    // The table holds 32 big-endian 16-bit offsets, 64 bytes in all, counted from its own start.
    if (a + 64 > len || k < 0 || k >= 32)
        return;
    uint64_t rec = a + (uint64_t)(h[a + 2 * k] << 8 | h[a + 2 * k + 1]);
    if (rec + 2 > len)
        return;
    // c is the number of keys; c bytes follow it, then n, the number of nodes.
    int c = h[rec];
    if (rec + c + 2 > len)
        return;
    int n = h[rec + 1 + c];
    if (c == 0 || n == 0)
        return;
    int i = 0;
    float f = 0.0f;
    if (c > 1) {
        // Time loops over the c - 1 gaps between keys, and i stops at c - 2 so that key i + 1
        // exists. With c = 4, t = -0.5 becomes 2.5: keys 2 and 3, blended half and half.
        float t1 = std::fmod(t, (float)(c - 1));
        if (t1 < 0.0f)
            t1 += (float)(c - 1);
        i = std::min((int)t1, c - 2);
        f = t1 - (float)i;
    }
    // Node blocks start at the next multiple of 4 and hold two offsets and 20 bytes per key: with
    // rec = 0x100 and c = 3, at 0x108 with a step of 68.
    uint64_t block = (rec + 2 + c + 3) & ~3ull, step = 8 + 20ull * c;
    uint8_t *arena = (uint8_t *)(uintptr_t)model_icons_arena();
    for (int node = 0; node < n; node++, block += step) {
        if (block + step > len)
            return;
        uint64_t dest = be32(h + block), pivot = be32(h + block + 4);
        // The 136 covers 8 bytes and the two 64-byte pivot matrices. A node that fails here keeps
        // the matrix already in the copy.
        if (dest + 64 > model->matrix_area_size || model->matrix_data_offset + 136 + pivot > len)
            continue;
        const uint8_t *k0 = h + block + 8 + 20 * i, *k1 = c > 1 ? k0 + 20 : k0;
        float value[10];
        for (int j = 0; j < 10; j++) {
            float a0 = be16s(k0 + 2 * j), diff = (float)be16s(k1 + 2 * j) - a0;
            // Angles turn the short way round: from 32000 to -32000 the difference of -64000
            // becomes 1536.
            if (j >= 3 && j < 6)
                diff = diff < -32768.0f ? diff + 65536.0f : diff > 32768.0f ? diff - 65536.0f : diff;
            value[j] = a0 + diff * f;
        }
        const uint8_t *pv = h + model->matrix_data_offset + 8 + pivot;
        float inner[16], outer[16];
        for (int e = 0; e < 16; e++) {
            inner[e] = (float)((double)(int32_t)be32(pv + 4 * e) / 65536.0);
            outer[e] = (float)((double)(int32_t)be32(pv + 64 + 4 * e) / 65536.0);
        }
        float m[16];
        std::memcpy(m, inner, sizeof m);
        // A scale of 256 stands for 1.
        if (value[0] != 256.0f || value[1] != 256.0f || value[2] != 256.0f) {
            float sc[16] = {value[0] / 256, 0, 0, 0, 0, value[1] / 256, 0, 0, 0, 0, value[2] / 256, 0, 0, 0, 0, 1};
            multiply(m, m, sc);
        }
        // The order matters: inner matrix, scale, turns about z, y and x, translation, outer
        // matrix. In the angles 32768 is half a turn.
        for (int axis : {2, 1, 0}) {
            float angle = value[3 + axis];
            if (angle == 0.0f)
                continue;
            double r = angle * 3.14159265358979323846 / 32768.0;
            float co = (float)std::cos(r), si = (float)std::sin(r);
            float rot[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            int p = (axis + 1) % 3, q = (axis + 2) % 3;  // the plane the rotation turns
            rot[4 * p + p] = co, rot[4 * p + q] = si;
            rot[4 * q + p] = -si, rot[4 * q + q] = co;
            multiply(m, m, rot);
        }
        if (value[6] != 0.0f || value[7] != 0.0f || value[8] != 0.0f) {
            float tr[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, value[6], value[7], value[8], 1};
            multiply(m, m, tr);
        }
        multiply(m, m, outer);
        model_icons_fixed_matrix(m, (uint32_t *)(arena + copy + dest));
    }
}

uint64_t model_icons_draw_chopper(const float position[3], const float modelview[16], int main_pass, int alpha,
                                  uint64_t image, int size, int width, uint64_t depth, const int32_t scissor[4])
{
    ChopperFlight &f = chopper.flight;
    // Passes other than the main one reuse its list, so the flight advances only in the main pass.
    if (!main_pass)
        return f.last_list;
    // Cleared first, so that an early return below leaves 0 for the other passes as well.
    f.last_list = 0;
    IconModel &model = chopper.model;
    if (!chopper.tried) {
        // Set before loading, so that a failed load is neither repeated nor logged again.
        chopper.tried = 1;
        gfx_strict_init();
        if (!model.loaded && !model_icons_load_named(&model, "chopper"))
            port_log("model-icons: no model for the world map's chopper\n");
    }
    if (!model.loaded)
        return 0;
    V3 p = load(position);
    float r = length(p);
    // A marker at the globe's centre has no up direction, and fly divides by r.
    if (r * r < 1.0f)
        return 0;
    V3 h2;
    V3 at = fly(f, p, r, sched_retrace_count(), &h2);
    const float *box = model.box;
    V3 c = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
    // Scales the model to 70 units along z: a box 140 deep gives 0.5. The lower bound of 1 keeps a
    // flat box from dividing by zero.
    float s = 70.0f / std::max(box[5] - box[2], 1.0f);
    V3 u1 = at * (1.0f / length(at));
    V3 side = cross(u1, h2);
    float body[16], shadow[16];
    // The model's x, y and z become side, up and heading, and the translation brings the centre of
    // its box to the flight position.
    rows_matrix(body, side * s, u1 * s, h2 * s, at - (side * c.x + u1 * c.y + h2 * c.z) * s);
    multiply(body, body, modelview);
    // The outline does not depend on the flight, so it is computed once; a result of 0 is kept too
    // and means no shadow.
    if (chopper.hull_count < 0) {
        static const float view[9] = {1, 0, 0, 0, 0, 0, 0, 1, 0};
        chopper.hull_count = model_icons_shadow_hull(&model, model.first_used ? model.first_used : model.used,
                                                     view, 0.0f, 0.0f, chopper.hull);
    }
    int hull = chopper.hull_count;
    if (hull > 0) {
        // The columns of the modelview are the view's x and y axes in world space, so the shadow's
        // offset stays fixed relative to the screen.
        V3 a = {modelview[0], modelview[4], modelview[8]}, b = {modelview[1], modelview[5], modelview[9]};
        a = a * (1.0f / length(a));
        b = b * (1.0f / length(b));
        float d = length(at) - GLOBE;
        // The offset grows with the height d: at 14 it is 7 along the view's x axis and 9.8
        // against its y axis.
        V3 sh = at + (a * 0.5f - b * 0.7f) * d;
        V3 s1 = sh * (1.0f / length(sh));
        // The zero middle row flattens the model's height, and the extra 0.5 lifts the shadow just
        // clear of the globe.
        rows_matrix(shadow, side * s, {0, 0, 0}, h2 * s, s1 * (GLOBE + 0.5f) - (side * c.x + h2 * c.z) * s);
        shadow[15] = 1.0f;
        multiply(shadow, shadow, modelview);
    }
    uint32_t m = (model.matrix_area_size + 15u) & ~15u;
    uint32_t block = model_icons_ring_block(BLOCK_FIXED + m);
    uint8_t *arena = (uint8_t *)(uintptr_t)model_icons_arena();
    uint8_t *out = arena + block;
    uint64_t at_block = (uint64_t)(uintptr_t)out;
    model_icons_fixed_matrix(body, (uint32_t *)out);
    if (hull > 0) {
        model_icons_fixed_matrix(shadow, (uint32_t *)(out + 64));
        for (int i = 0; i < hull; i++) {
            int16_t hv[6] = {chopper.hull[i][0], chopper.hull[i][1], chopper.hull[i][2], 0, 0, 0};
            uint8_t colour[4] = {0, 0, 0, 255};
            std::memcpy(out + 128 + 16 * i, hv, 12);
            std::memcpy(out + 128 + 16 * i + 12, colour, 4);
        }
    }
    // Posing works on a copy in this block, so the model's own matrices stay as loaded and nodes
    // that are not posed still have one.
    std::memcpy(out + LIST_AT, arena + model.matrix_area, model.matrix_area_size);
    for (const auto &pose : POSES) {
        // Half is the level pose: a bank from -1 to 1 maps to 0.65 to 0.35, and full pitch to
        // 0.34.
        float phase = pose.source == PHASE_PITCH ? 0.5f - 0.16f * f.pitch
                      : pose.source == PHASE_BANK ? 0.5f - 0.15f * f.bank
                      : pose.source == PHASE_ROTOR ? f.rotor_phase
                                                   : 0.0f;
        model_icons_pose_part(&model, block + LIST_AT, pose.part, phase);
    }
    GfxCommand *start = (GfxCommand *)(out + LIST_AT + m);
    IconList l = {start, start, start + LIST_COMMANDS, 0, 0};
    IconList *w = &l;
    auto addr = [&](uint32_t offset) { return (uint64_t)(uintptr_t)(arena + offset); };
    put(w, 0xE7000000, 0);
    put(w, 0xBC000006, 0);
    // Segment 6 is the model's shared vertex data, segment 7 this block's posed matrices; the
    // model's lists reach both through them.
    put(w, 0xBC001806, addr(model.vertex_area));
    put(w, 0xBC001C06, at_block + LIST_AT);
    // The lowest bit enables depth, which is usable only when the depth under the box was cleared.
    uint32_t geometry = model_icons_put_modes(w, scissor, image, size, width, depth) ? 0x2205 : 0x2204;
    if (hull > 0) {
        put(w, 0xB6000000, 0xFFFFFFFF);
        put(w, 0xB7000000, 0x204);
        put(w, 0xBB000000, 0);
        put(w, 0xB900031D, 0x504A40);
        put(w, 0xFCFFFFFF, 0xFFFEFB7D);
        // The shadow fades with the chopper: alpha 255 gives 96, alpha 128 gives 48.
        put(w, 0xFB000000, (uint32_t)(alpha * 96 / 255));
        put(w, 0x01020040, at_block + 64);
        put(w, 0x04000000u + (uint32_t)(hull - 1) * 0x100000 + 16u * (uint32_t)hull, at_block + 128);
        // A fan around point 0 fills the convex outline: 5 points give 3 triangles. The command
        // takes vertex indices times 10.
        for (int i = 1; i + 1 < hull; i++)
            put(w, 0xBF000000, (uint32_t)(i * 10) << 8 | (uint32_t)((i + 1) * 10));
        put(w, 0xE7000000, 0);
        put(w, 0xB6000000, 0xFFFFFFFF);
        put(w, 0xB7000000, geometry);
    }
    bool opaque = alpha == 255;
    put(w, 0x01020040, at_block);
    put(w, 0xFB000000, 0xFFFFFF00u | (uint32_t)(alpha & 0xFF));
    if (!opaque)
        put(w, 0xB900031D, 0x504270);
    put(w, 0x06000000, addr(opaque ? model.list : model.translucent_list));
    // Loaded again so that the second part starts from the body matrix, whatever the first list
    // left current.
    put(w, 0x01020040, at_block);
    put(w, 0x06000000, addr(opaque ? model.second_list : model.second_translucent_list));
    put(w, 0xE7000000, 0);
    model_icons_end_list(w);
    f.last_list = (uint64_t)(uintptr_t)start;
    return f.last_list;
}
