/*
 * Marks targets on the screen: four pulsing brackets around the nearest target, and an arrow at
 * the screen's edge for a point outside it. Both project world points with the frame's camera and
 * projection matrices, then write vertices and append display-list commands, returning the
 * advanced pointer. draw_target_brackets keeps its lock in targetMarkers from frame to frame: it
 * takes a target once part of its outline shows, follows it for a set number of pulses and lets it
 * go. The colour comes from the time the carrier needs to reach that target.
 */
#include "src/target_markers.h"

#include "src/buildings.h"
#include "src/carrier.h"
#include "src/chase_camera.h"
#include "src/hints.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/tazzo.h"
#include "src/utils2.h"
#include "src/vtx.h"

#include <cmath>

// 32 x 32 texels of one byte each, 0x400 in all; texture loads need the eight-byte alignment.
alignas(8) uint8_t targetMarkerPicture[0x400];
TargetMarkers targetMarkers;

namespace {

constexpr int16_t kQuadDepth = -10;
constexpr int16_t kEnd = 992; // 31.0 in 10.5

// Texture coordinates (s, t) of the four corners by orientation.
constexpr int16_t kQuadTexels[4][4][2] = {
    {{0, 0}, {kEnd, 0}, {kEnd, kEnd}, {0, kEnd}},
    {{0, kEnd}, {kEnd, kEnd}, {kEnd, 0}, {0, 0}},
    {{0, 0}, {0, kEnd}, {kEnd, kEnd}, {kEnd, 0}},
    {{0, kEnd}, {0, 0}, {kEnd, 0}, {kEnd, kEnd}},
};

// Geometry modes are all cleared and only smooth shading is set again, so neither culling nor
// depth applies to these quads. A one-cycle, blended, textured state follows.
constexpr GfxCommand kQuadState[] = {
    {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xE7000000, 0},          {0xBA001402, 0},
    {0xB900031D, 0x00504240}, {0xFC121824, 0xFF33FFFF}, {0xBB000001, 0xFFFFFFFF},
};
// Loads the picture as a block of 512 16-bit texels, which is 1024 bytes, then describes the same
// memory as a 32 x 32 tile of 8-bit texels. The syncs keep the load and the tile change apart from
// drawing.
constexpr GfxCommand kMarkerLoad[] = {
    {0xF5700000, 0x07080200}, {0xE6000000, 0},          {0xF3000000, 0x071FF200},
    {0xE7000000, 0},          {0xF5680800, 0x00080200}, {0xF2000000, 0x0007C07C},
};

} // namespace

// Writes four vertices at index first of the frame's screen vertices, going round from the corner
// of least x and y. The orientation turns one picture to four sides: 0 as it is, 1 flipped in t, 2
// with s and t swapped, 3 swapped and flipped. Returns the next free index, so calls can be
// chained.
int32_t set_quad_vertices(GfxFrame *frame, int32_t orientation, int32_t first, int32_t cx, int32_t cy,
                          int32_t half_w, int32_t half_h, const uint8_t colours[16])
{
    Vtx *v = reinterpret_cast<Vtx *>(gfx_frame_at(frame, GFX_FRAME_SCREEN_VERTICES)) + first;
    const int32_t corners[4][2] = {
        {cx - half_w, cy - half_h}, {cx + half_w, cy - half_h}, {cx + half_w, cy + half_h}, {cx - half_w, cy + half_h}};
    for (int k = 0; k < 4; k++) {
        v[k].x = static_cast<int16_t>(corners[k][0]);
        v[k].y = static_cast<int16_t>(corners[k][1]);
        v[k].z = kQuadDepth;
        v[k].flag = 0;
        // Any other orientation leaves s and t as the buffer had them.
        if (orientation >= 0 && orientation < 4) {
            v[k].s = kQuadTexels[orientation][k][0];
            v[k].t = kQuadTexels[orientation][k][1];
        }
        for (int c = 0; c < 4; c++)
            v[k].colour[c] = colours[4 * k + c];
    }
    return first + 4;
}

int32_t set_quad_colour(GfxFrame *frame, int32_t orientation, int32_t first, int32_t cx, int32_t cy, int32_t half_w,
                        int32_t half_h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const uint8_t colours[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
    return set_quad_vertices(frame, orientation, first, cx, cy, half_w, half_h, colours);
}

GfxCommand *begin_quad_dl(GfxCommand *p, int32_t skip_matrices)
{
    // Both matrices come from frame 0, whichever frame is being drawn. With skip_matrices set, the
    // ones already loaded stay in force.
    if (!skip_matrices) {
        *p++ = GfxCommand{0x01030040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_ORTHO))};
        *p++ = GfxCommand{0x01020040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_IDENTITY))};
    }
    for (const GfxCommand &c : kQuadState)
        *p++ = c;
    *p++ = GfxCommand{0xFD700000, gfx_host_address(targetMarkerPicture)};
    for (const GfxCommand &c : kMarkerLoad)
        *p++ = c;
    return p;
}

namespace {

constexpr float kOffScreen = 16384.0f;

// Multiplies the row vector p by m in place; a null matrix counts as the identity.
void apply(Mtx *m, float p[4])
{
    if (!m)
        return;
    float mf[4][4];
    guMtxL2F(mf, m);
    // The product is gathered apart because every column still needs the old p.
    float r[4];
    for (int c = 0; c < 4; c++)
        r[c] = ((p[0] * mf[0][c] + p[1] * mf[1][c]) + p[2] * mf[2][c]) + p[3] * mf[3][c];
    for (int c = 0; c < 4; c++)
        p[c] = r[c];
}

int16_t screen_clamp(float v)
{
    // Written as a negated "less than" so that NaN, which fails every comparison, is caught too
    // and gives 16384. Casting a float that does not fit in 16 bits would be undefined.
    if (!(fabsf(v) < kOffScreen))
        return static_cast<int16_t>(v < 0.0f ? -kOffScreen : kOffScreen);
    return static_cast<int16_t>(v);
}

} // namespace

void project_to_screen(GfxFrame *frame, float x, float y, float z, int16_t *out_x, int16_t *out_y, Mtx *m1,
                       Mtx *m2, Mtx *m3, float scale)
{
    float p[4] = {x, y, z, 1.0f};
    // The vector stands on the left, so m3 acts first, then m2 and m1, and the camera last.
    apply(m3, p);
    apply(m2, p);
    apply(m1, p);
    apply(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_CAMERA)), p);
    // The camera looks along negative z, so this point is level with the eye or behind it.
    // Dividing by its w would fail or mirror it onto the screen; it gets a far-off position
    // instead.
    if (p[2] >= 0.0f) {
        *out_x = static_cast<int16_t>(kOffScreen);
        *out_y = static_cast<int16_t>(kOffScreen);
        return;
    }
    // The perspective's normalisation multiplies x, y and w alike: it
    // cancels in the division.
    apply(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_PROJECTION)), p);
    float nx = p[0] / p[3], ny = p[1] / p[3];
    // Maps -1..1 to the screen, with y turned to run downward: at scale 1, (0.5, 0.5) lands at x =
    // 80 + 160 = 240 and y = 240 - (60 + 120) = 60.
    float hx = 320.0f * scale * 0.5f, hy = 240.0f * scale * 0.5f;
    *out_x = screen_clamp(nx * hx + hx);
    *out_y = screen_clamp(240.0f * scale - (ny * hy + hy));
}

namespace {

// The brackets' on-screen window and size.
constexpr int32_t kOnLeft = 11, kOnRight = 309, kOnTop = 11, kOnBottom = 229;
constexpr int32_t kBracketHalf = 8;
// The brackets use vertices 16 to 31 of the frame's screen vertices, four for each side.
constexpr int32_t kFirstBracketVertex = 16;
constexpr int8_t kGapMost = 10;
constexpr uint8_t kPulsesPerLock = 5;
// Carrier times (frames): red below, green above; the blend's span.
constexpr uint32_t kRedBelow = 500, kGreenAbove = 1500;
constexpr int32_t kNoTargetHint = 75;
constexpr uint32_t kNoTargetWindow = 0x803D;
// The arrow's on-screen window and its half size.
constexpr int32_t kArrowLeft = 30, kArrowRight = 290, kArrowTop = 25, kArrowBottom = 215;
constexpr int16_t kArrowHalf = 15;

int on_screen(int32_t x, int32_t y)
{
    return x >= kOnLeft && x <= kOnRight && y >= kOnTop && y <= kOnBottom;
}

struct ScreenBox {
    int16_t least[2], most[2], centre[2];
};

// The box's four corners on screen: their least and greatest x and y and
// the middle between them (16-bit, halves toward zero).
ScreenBox project_box(GfxFrame *frame, const int16_t *box)
{
    // Starts with the limits reversed, so the first corner replaces all of them. A corner behind
    // the camera comes back as 16384 and stretches the box that far.
    ScreenBox b{{32767, 32767}, {-32768, -32768}, {0, 0}};
    for (int k = 0; k < 4; k++) {
        int16_t at[2];
        project_to_screen(frame, box[3 * k], box[3 * k + 1], box[3 * k + 2], &at[0], &at[1], nullptr, nullptr,
                          nullptr, 1.0f);
        for (int c = 0; c < 2; c++) {
            if (at[c] < b.least[c])
                b.least[c] = at[c];
            if (at[c] > b.most[c])
                b.most[c] = at[c];
        }
    }
    for (int c = 0; c < 2; c++)
        b.centre[c] = static_cast<int16_t>(b.least[c] + static_cast<int16_t>(b.most[c] - b.least[c]) / 2);
    return b;
}

// True when the middle of at least one side is on screen; these are the places where the brackets
// sit at a gap of 0.
int edge_on_screen(const ScreenBox &b)
{
    return on_screen(b.centre[0], b.least[1]) || on_screen(b.centre[0], b.most[1]) ||
           on_screen(b.least[0], b.centre[1]) || on_screen(b.most[0], b.centre[1]);
}

void no_target_hint()
{
    TargetMarkers &m = targetMarkers;
    // Shown once until reset_target_markers clears the flag, and only in unpaused kind 1 levels.
    if (levelKind != 1 || paused || m.noTargetHint)
        return;
    // The general window and panel are the fallback for when the level's own hint demand returns
    // 0.
    if (demand_level_hint(kNoTargetHint) == 0) {
        set_tazzo_demand(kNoTargetWindow);
        show_hint_panel(3, 1, 2, 130);
    }
    m.noTargetHint = 1;
}

void pulse()
{
    TargetMarkers &m = targetMarkers;
    m.gap = static_cast<int8_t>(m.gap + (m.shrinking ? -1 : 1));
    // The gap moves by one a call between 0 and 10, and each end turns it round and counts as a
    // pulse. From a gap of 0 the fifth turn comes after 50 calls and frees the lock. Gap and
    // direction are not reset, so the next lock goes on from there.
    if (m.gap > 0 && m.gap < kGapMost)
        return;
    m.shrinking ^= 1;
    if (++m.pulses >= kPulsesPerLock)
        m.box = nullptr;
}

} // namespace

void reset_target_markers()
{
    TargetMarkers &m = targetMarkers;
    m.box = nullptr;
    m.record = nullptr;
    m.kind = 0;
    m.pulses = 0;
    m.bracketed = 0;
    m.noTargetHint = 0;
}

// Divides the flat distance to the carrier, heights left out, by the carrier's step, and also
// stores the result in reachTime. kind tells how record is read: 1 as a BuildingState, 2 and 3 as
// 32-bit words with x first and z third; other kinds measure from the origin.
uint32_t carrier_time_to_reach(const void *record, int32_t kind)
{
    int32_t x = 0, z = 0;
    if (kind == 1) {
        const BuildingState *b = static_cast<const BuildingState *>(record);
        x = b->x;
        z = b->z;
    } else if (kind == 2 || kind == 3) {
        const int32_t *words = static_cast<const int32_t *>(record);
        x = words[0];
        z = words[2];
    }
    uint32_t t = static_cast<uint32_t>(distance_3d(x, 0, z, carrier_x(), 0, carrier_z()));
    const uint32_t step = static_cast<uint32_t>(carrier_step());
    // A carrier that does not move leaves the distance itself as the result and avoids a division
    // by zero.
    if (step != 0)
        t /= step;
    targetMarkers.reachTime = t;
    return t;
}

void bracket_colour(uint32_t t, int32_t has_carrier, uint8_t *r, uint8_t *g)
{
    *r = 0;
    *g = 255;
    if (t > kGreenAbove || !has_carrier)
        return;
    if (t < kRedBelow) {
        *r = 255;
        *g = 0;
        return;
    }
    // Runs from red through yellow to green: 500 gives v = 0 and pure red, 1000 gives 255 and
    // yellow, 1250 gives 383 and red 127 with full green. At 1500 v is 511, which is why red is
    // held at 0 below.
    const int32_t v = static_cast<int32_t>(static_cast<float>(t - kRedBelow) / 1000.0f * 511.0f);
    if (v < 256) {
        *r = 255;
        *g = static_cast<uint8_t>(v);
    } else {
        *r = static_cast<uint8_t>(510 - v > 0 ? 510 - v : 0);
    }
}

GfxCommand *draw_target_brackets(GfxCommand *p, GfxFrame *frame, int32_t flag)
{
    (void)flag;
    TargetMarkers &m = targetMarkers;
    m.bracketed = 0;
    const void *nearest = find_nearest_target();
    if (!nearest)
        no_target_hint();
    // A held lock is not replaced when another target becomes the nearest; a new one starts only
    // after pulse has released the old.
    if (!m.box && nearest && buildingCounters.nearestTargetCorners) {
        if (edge_on_screen(project_box(frame, buildingCounters.nearestTargetCorners))) {
            // The lock keeps pointers to the corners and the record, not copies, so both must stay
            // valid until it is released.
            m.box = buildingCounters.nearestTargetCorners;
            m.record = nearest;
            m.kind = buildingCounters.nearestTargetKind;
            m.pulses = 0;
        }
    }
    if (!m.box)
        return p;

    uint8_t r, g;
    bracket_colour(carrier_time_to_reach(m.record, m.kind), level_has_carrier(), &r, &g);
    const ScreenBox b = project_box(frame, m.box);
    // Above, below, left and right, in the order of the orientations: the index both places a
    // bracket and turns its picture.
    const int32_t places[4][2] = {{b.centre[0], b.least[1] - m.gap},
                                  {b.centre[0], b.most[1] + m.gap},
                                  {b.least[0] - m.gap, b.centre[1]},
                                  {b.most[0] + m.gap, b.centre[1]}};
    for (int i = 0; i < 4; i++) {
        set_quad_colour(frame, i, kFirstBracketVertex + 4 * i, places[i][0], places[i][1], kBracketHalf, kBracketHalf,
                        r, g, 0, 255);
        if (on_screen(places[i][0], places[i][1]))
            m.bracketed++;
    }
    // Comes after the box has been projected because it may release the lock; the frame that ends
    // a lock still draws its brackets.
    pulse();

    p = begin_quad_dl(p, 0);
    *p++ = GfxCommand{0x04F00100, seg2_address(GFX_FRAME_SCREEN_VERTICES + kFirstBracketVertex * sizeof(Vtx))};
    // The microcode counts vertices in tens, so 0x000A14 is the triangle 0, 1, 2 and 0x00141E is
    // 0, 2, 3. Adding 0x282828 moves all three on by four vertices to the next quad.
    for (uint32_t i = 0; i < 4; i++) {
        *p++ = GfxCommand{0xBF000000, 0x000A14 + i * 0x282828};
        *p++ = GfxCommand{0xBF000000, 0x00141E + i * 0x282828};
    }
    return p;
}

int32_t targets_bracketed()
{
    return targetMarkers.bracketed;
}

void marker_box_middle(int32_t out[3])
{
    // Takes the middle of the first and fourth corners, in units 32 times finer, which
    // draw_offscreen_arrow shifts back by 5. Halves are dropped first: 101 and 204 give 152 * 32 =
    // 4864. Without a lock the result is the origin.
    const int16_t *box = targetMarkers.box;
    for (int c = 0; c < 3; c++)
        out[c] = box ? (box[c] + box[9 + c]) / 2 * 32 : 0;
}

GfxCommand *draw_offscreen_arrow(GfxCommand *p, GfxFrame *frame, int32_t slot, int32_t x, int32_t y, int32_t z)
{
    int16_t sx, sy;
    project_to_screen(frame, static_cast<float>(x >> 5), static_cast<float>(y >> 5), static_cast<float>(z >> 5),
                      &sx, &sy, nullptr, nullptr, nullptr, 1.0f);
    if (sx >= kArrowLeft && sx <= kArrowRight && sy >= kArrowTop && sy <= kArrowBottom)
        return p;
    TargetMarkers &m = targetMarkers;
    // Each of the two slots has its own vertices and matrix, held in targetMarkers and not in the
    // frame. Drawing a slot again before its list has run would overwrite them.
    Vtx *v = m.arrow[slot & 1];
    const int16_t corners[4][2] = {
        {-kArrowHalf, -kArrowHalf}, {kArrowHalf, -kArrowHalf}, {kArrowHalf, kArrowHalf}, {-kArrowHalf, kArrowHalf}};
    for (int k = 0; k < 4; k++) {
        // The vertex colours stay 0 because the arrow takes its yellow from the primitive colour
        // set below.
        v[k] = Vtx{corners[k][0], corners[k][1], kQuadDepth, 0, kQuadTexels[0][k][0], kQuadTexels[0][k][1], {0, 0, 0, 0}};
    }
    // The arrow is held at the nearest place inside its window. A point behind the camera projects
    // to 16384 both ways and so puts it at the lower right, (290, 215).
    const int32_t px = sx < kArrowLeft ? kArrowLeft : (sx > kArrowRight ? kArrowRight : sx);
    const int32_t py = sy < kArrowTop ? kArrowTop : (sy > kArrowBottom ? kArrowBottom : sy);
    float turn[4][4], move[4][4], both[4][4];
    // The angle follows the camera's yaw alone, not the point: a yaw of 0 gives 135 degrees, and
    // 4095 is a full turn back to the same heading.
    guRotateF(turn, static_cast<float>(chaseCamera.skyYaw) / -4095.0f * 360.0f + 135.0f, 0.0f, 0.0f, 1.0f);
    guTranslateF(move, static_cast<float>(px), static_cast<float>(py), 0.0f);
    // Turn first, then move, so the arrow spins about its own middle; the other order would swing
    // it round the screen's origin.
    guMtxCatF(turn, move, both);
    guMtxF2L(both, &m.arrowMatrix[slot & 1]);

    *p++ = GfxCommand{0x01030040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_ORTHO))};
    *p++ = GfxCommand{0x01020040, gfx_host_address(&m.arrowMatrix[slot & 1])};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504240};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xB7000000, 0x00000204};
    *p++ = GfxCommand{0xBB000001, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFC119623, 0xFF2FFFFF};
    *p++ = GfxCommand{0xFA000000, 0xFFFF00FF};
    *p++ = GfxCommand{0xFD700000, gfx_host_address(targetMarkerPicture)};
    for (const GfxCommand &c : kMarkerLoad)
        *p++ = c;
    *p++ = GfxCommand{0x04300040, gfx_host_address(v)};
    *p++ = GfxCommand{0xBF000000, 0x000A14};
    *p++ = GfxCommand{0xBF000000, 0x00141E};
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}
