/*
 * Loads the models that front-end screens show and writes the display lists that draw them.
 * Vehicle models belong to the caller, who loads one, prepares its matrices, starts its animation
 * and then draws its sections each frame. The fixed ROM blocks and the collectable model are kept
 * in frontModels instead and have their own load and draw calls. A frame starts with
 * begin_front_list, which sets the segments that later commands address through. Frame parity
 * picks between two sets of bones, matrices and lists, so that one frame can be written without
 * disturbing the other's.
 */
#include "src/frontend/front_models.h"

#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/port_regions.h"
#include "port/host/widen.h"
#include "src/digger_modules.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/tazzo.h"
#include "src/textures.h"

#include <cstring>

FrontModels frontModels;

namespace {

// The blocks: ROM offset and input size.
struct BlockRow {
    uint32_t rom;
    uint32_t size;
};
constexpr BlockRow kBlocks[FRONT_MODEL_BLOCKS] = {
    {0x6E8980, 0x1ED0}, // the promotion screen
    {0x6EA850, 0x340},  // title variant 1
    {0x6EAB90, 0x1930}, // title variant 2
};
static_assert(sizeof kBlocks / sizeof kBlocks[0] == FRONT_MODEL_BLOCKS);

// Header words: the data segment 6 points at, the display list, the end of
// the commands whose textures load.
constexpr uint32_t kDataWord = 0x14;
constexpr uint32_t kListWord = 0x1C;
constexpr uint32_t kTextureWord = 0x20;
constexpr uint32_t kHeaderBytes = 0x24;
// The size of a display-list command in the ROM's data. Commands are twice as long in memory here,
// which is why offsets into the list have to be converted.
constexpr uint32_t kConsoleCommand = 8;
constexpr uint32_t kVertexBytes = 16;

// Vehicle-bound animations: kind 4's third follows the spin between these
// angles, a key every 76; kind 5's two a key every 85 of each half turn.
constexpr int32_t kKind4Animations = 3;
constexpr int32_t kKind5Animations = 2;
constexpr int32_t kKind4First = 853, kKind4Last = 2218, kKind4Step = 76;
constexpr int32_t kKind5Half = 2048, kKind5Step = 85;
constexpr int32_t kKind4Speed = 50;

// The collectable model's placement, view and spin.
constexpr float kCollectableAt[3] = {150.0f, -45.0f, 0.0f};
constexpr float kCollectableScale = 1.5f;
constexpr float kCollectableTilt = 20.0f;
constexpr float kCollectableEye[3] = {0.0f, 1.0f, 400.0f};
constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
constexpr int32_t kCollectableSpin = 3;
constexpr float kFieldOfView = 45.0f, kAspect = 4.0f / 3.0f, kNear = 40.0f, kFar = 4000.0f;

// Display-list words.
constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_CALL = 0x06000000;
constexpr uint32_t G_ENDDL = 0xB8;
constexpr uint32_t G_PERSPNORM = 0xB4000000;
constexpr uint32_t G_ENVCOLOR = 0xFB000000;
constexpr uint32_t G_LOOKAT_X = 0x03840010, G_LOOKAT_Y = 0x03820010;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040, G_MTX_MUL_PROJECTION = 0x01010040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040, G_MTX_MUL_MODELVIEW = 0x01000040;
constexpr uint32_t G_CYCLE_FILL[2] = {0xBA001402, 0x300000};
constexpr uint32_t G_CLEARGEOMETRY_Z[2] = {0xB6000000, 0x1};
constexpr uint32_t G_DEPTHIMAGE = 0xFE000000, G_COLORIMAGE_320 = 0xFF10013F, G_FILLCOLOR = 0xF7000000;
constexpr uint32_t kDepthClear = 0xFFFCFFFC;
constexpr uint32_t G_FILLRECT = 0xF6000000;

// Builds the word byte by byte, because the block's header stays in big-endian order whatever the
// host uses.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The owner-bound animation n of a kind's model (null when it has fewer).
const TextureAnimationRecord *bound(int32_t kind, int32_t n)
{
    return digger_texture_anim(kind, n);
}

// Kinds without bound animations give 0, so reset_type_anim_slots does nothing for them.
int32_t bound_count(int32_t kind)
{
    return kind == 4 ? kKind4Animations : kind == 5 ? kKind5Animations : 0;
}

// Where header offset v (of the console's block) lies once the list member
// behind a header of header_bytes is widened.
uint32_t widened_offset(uint32_t v, uint32_t header_bytes)
{
    // With a header of 0x40 bytes, offset 0x20 stays as it is, while 0x60 lies 0x20 into the list
    // and moves to 0x40 + 2 * 0x20 = 0x80.
    return v < header_bytes ? v : header_bytes + 2 * (v - header_bytes);
}

void check_offset(int32_t block, const char *what, uint32_t v, uint32_t lowest, uint32_t limit, uint32_t header_bytes)
{
    // The limit itself is already outside, so a caller that accepts the block's end passes one
    // more than the size.
    if (v < lowest || v >= limit)
        port_fatal("front-end model %d (ROM 0x%06X): %s offset 0x%X outside the block's 0x%X..0x%X", block,
                   kBlocks[block].rom, what, v, lowest, limit);
    // An offset into the list must fall on a whole command, counted from the header's end, or the
    // doubling in widened_offset would point into the middle of one.
    if (v >= header_bytes && (v - header_bytes) % kConsoleCommand != 0)
        port_fatal("front-end model %d (ROM 0x%06X): %s offset 0x%X is not on a command", block, kBlocks[block].rom,
                   what, v);
}

} // namespace

void load_front_model(int32_t kind, FrontModel *out)
{
    out->model = load_model(kind);
    // The pool top is read only after load_model, which may have moved it. The two bone sets then
    // lie one behind the other, and the top is moved past both so that later users of the pool
    // leave them alone.
    out->bones[0] = pool_top();
    out->bones[1] = out->bones[0] + FRONT_MODEL_BONE_BYTES;
    pool_set_top(out->bones[1] + FRONT_MODEL_BONE_BYTES);
    MoveableGeometry *g = register_model_instance(kind, 0, out->bones[0], out->bones[1], out->model);
    out->vertices = g->vertices;
    // Sections 0 and 1 are the model's own lists, and 2 and 3 the instance's copies.
    // draw_front_model_sections relies on this order when it picks a pair by parity.
    out->sections[0] = g->lists[0];
    out->sections[1] = g->lists[1];
    out->sections[2] = g->listCopies[0];
    out->sections[3] = g->listCopies[1];
}

void animate_front_model(FrontModel *m, uint8_t *bones_now, uint8_t *bones_before)
{
    animate_model(m->slots, bones_now, bones_before);
}

void init_front_model_matrices(FrontModel *m)
{
    init_model_matrices(m->slots, m->model, m->bones[0], m->bones[1], FRONT_MODEL_BONE_BYTES);
}

void setup_anim_slot(AnimationSlot *slots, int32_t index, int32_t end_mode, int32_t interpolation, float tension,
                     int32_t speed, int32_t direction)
{
    // Every setting is made before the slot starts, so it never plays with old ones.
    set_anim_slot_speed(index, speed, slots);
    set_anim_slot_direction(index, direction, slots);
    set_anim_slot_end_mode(index, end_mode, slots);
    set_anim_slot_interpolation(index, interpolation, slots, tension);
    start_anim_slot(index, LOOP_FOREVER, slots);
}

void reset_type_anim_slots(int32_t kind)
{
    for (int32_t n = 0; n < bound_count(kind); n++) {
        const TextureAnimationRecord *r = bound(kind, n);
        // The bound animations are started but at speed 0, so they hold still until
        // set_type_anim_values seeks them or gives them a speed.
        set_owner_anim_speed(r, 0);
        set_owner_anim_direction(r, ANIM_FORWARDS);
        set_owner_anim_end_mode(r, 0);
        start_owner_anim(r, LOOP_FOREVER);
    }
}

void set_type_anim_values(int32_t kind, int32_t angle)
{
    switch (kind) {
    case 4: {
        // The third animation follows the angle only between the two limits: 1000 gives (1000 -
        // 853) / 76 = key 1 and 2218 gives key 17. Any other angle shows key 0.
        int32_t key = angle >= kKind4First && angle <= kKind4Last ? (angle - kKind4First) / kKind4Step : 0;
        seek_owner_anim(bound(4, 2), key, 0.0f);
        // The first two animations are not tied to the angle. They run freely from the first call
        // on, having been left at speed 0 by the reset.
        set_owner_anim_speed(bound(4, 0), kKind4Speed);
        set_owner_anim_speed(bound(4, 1), kKind4Speed);
        break;
    }
    case 5: {
        // The same keys play twice in a full turn: 3000 counts as 952, and so does 952 itself,
        // giving key 11 for both. The highest key is 24.
        int32_t key = (angle >= kKind5Half ? angle - kKind5Half : angle) / kKind5Step;
        seek_owner_anim(bound(5, 0), key, 0.0f);
        seek_owner_anim(bound(5, 1), key, 0.0f);
        break;
    }
    default:
        break;
    }
}

void front_model_load(int32_t block)
{
    FrontBlock &b = frontModels.block;
    // A number out of range means the block loaded last. After a reset there is none, and the call
    // does nothing.
    if (block < 0 || block >= FRONT_MODEL_BLOCKS)
        block = b.block;
    if (block < 0)
        return;
    uint8_t *start = pool_top();
    uint32_t size = kBlocks[block].size;
    // size goes in as the packed size and is used from here on as the size of the unpacked,
    // widened block.
    widen_load(kBlocks[block].rom, start, &size, 12, 10, LOAD_GZIP);
    // The header member ends where the loader's first pass did; a loader
    // that does not tell (a stand-in) has the list begin the list member.
    uint8_t *header_end = load_first_pass_end();
    uint64_t header_bytes = header_end && header_end >= start ? uint64_t(header_end - start) : size;
    if (!header_end && size >= kHeaderBytes)
        header_bytes = be32(start + kListWord);
    // Checked before any header word is used below, since the last word needed ends at 0x24.
    if (header_bytes < kHeaderBytes || header_bytes > size)
        port_fatal("front-end model %d (ROM 0x%06X): a header of 0x%llX bytes, want at least 0x%X", block,
                   kBlocks[block].rom, static_cast<unsigned long long>(header_bytes), kHeaderBytes);
    // With a header of 0x100 bytes and 0x500 bytes in memory, the list takes up 0x400, so the
    // console's block is 0x100 + 0x200 = 0x300 bytes. The header's offsets are measured in that
    // smaller block.
    const uint32_t h = static_cast<uint32_t>(header_bytes);
    // The console's block: the header, then the list at half its widened size.
    const uint32_t console_bytes = h + (size - h) / 2;
    const uint32_t data = be32(start + kDataWord);
    const uint32_t list = be32(start + kListWord);
    const uint32_t textures = be32(start + kTextureWord);
    check_offset(block, "data", data, 0, console_bytes, h);
    // The list has to start behind the header, because only that part has been widened to the
    // host's command size.
    check_offset(block, "display list", list, h, console_bytes, h);
    // The end of the textures' commands may equal the end of the block, hence the limit of one
    // more.
    check_offset(block, "texture list", textures, list, console_bytes + 1, h);
    // The data of the header member (its vertices) in native order.
    if (data < h)
        native_convert_buffer(start + data, (h - data) / kVertexBytes * kVertexBytes, "hhhhhhbbbb");
    GfxCommand *first = reinterpret_cast<GfxCommand *>(start + widened_offset(list, h));
    GfxCommand *end = reinterpret_cast<GfxCommand *>(start + size);
    const GfxCommand *c = first;
    // Drawing calls this list, and without an end command it would run on past the block, so the
    // end is looked for now and its absence is fatal.
    while (c < end && (c->w0 >> 24) != G_ENDDL)
        c++;
    if (c == end)
        port_fatal("front-end model %d (ROM 0x%06X): its display list has no end command", block,
                   kBlocks[block].rom);
    // The record is filled only after all the checks. Its tilt, translation, scale, spin and
    // perspNorm are not set here; draw_front_model uses them as they stand.
    b.block = block;
    b.rom = kBlocks[block].rom;
    b.size = kBlocks[block].size;
    b.start = start;
    b.data = start + widened_offset(data, h);
    b.list = first;
    b.textureEnd = reinterpret_cast<GfxCommand *>(start + widened_offset(textures, h));
    // The pool top moves past the block before the textures load, so nothing taken from the pool
    // afterwards can land on it.
    uint8_t *top = start + size;
    align_pointer(&top, 16);
    pool_set_top(top);
    load_list_textures(reinterpret_cast<uint8_t *>(b.list), reinterpret_cast<uint8_t *>(b.textureEnd));
}

// The camera is multiplied onto the projection, not the modelview, so each model can load its own
// modelview afterwards without losing the view. The addresses are offsets in segment 2, which must
// already point at the frame being built.
GfxCommand *front_view(GfxCommand *p, uint16_t persp_norm)
{
    *p++ = GfxCommand{G_PERSPNORM, persp_norm};
    *p++ = GfxCommand{G_LOOKAT_X, seg2_address(GFX_FRAME_LOOKAT)};
    *p++ = GfxCommand{G_LOOKAT_Y, seg2_address(GFX_FRAME_LOOKAT + 0x10)};
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = GfxCommand{G_MTX_MUL_PROJECTION, seg2_address(GFX_FRAME_CAMERA)};
    return p;
}

// Fills the camera matrix and the reflection vectors that front_view refers to, so it must be
// given the same frame that segment 2 points at.
void front_look_at(GfxFrame *frame, const float eye[3], const float at[3])
{
    guLookAtReflect(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_CAMERA)),
                    reinterpret_cast<LookAt *>(gfx_frame_at(frame, GFX_FRAME_LOOKAT)), eye[0], eye[1], eye[2],
                    at[0], at[1], at[2], 0.0f, 1.0f, 0.0f);
}

GfxCommand *draw_front_model(GfxFrame *frame, GfxCommand *list)
{
    (void)frame;
    const FrontBlock &b = frontModels.block;
    // Until a block has been loaded, the list comes back unchanged.
    if (!b.list)
        return list;
    GfxCommand *p = list;
    p = segment_word(p, 6, gfx_host_address(b.data));
    p = segment_word(p, 7, gfx_host_address(&b.spin[frameParity & 1]));
    p = front_view(p, b.perspNorm);
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(&b.tilt)};
    *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(&b.translation)};
    *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(&b.scale)};
    *p++ = GfxCommand{G_CALL, gfx_host_address(b.list)};
    return p;
}

// The last matrix multiplied acts on a vertex first. A model is therefore scaled, turned about its
// own axis, moved to its place and only then tilted. Putting the spin before the translation would
// swing it round the origin instead.
GfxCommand *draw_front_model_sections(GfxCommand *p, const FrontModel *m, const Mtx *tilt, const Mtx *spin,
                                      int32_t parity, int32_t bones)
{
    // Parity 1 draws the model's own sections, parity 0 the instance's copies.
    const int32_t first = (parity & 1) ? 0 : 2;
    p = segment_word(p, 6, gfx_host_address(m->vertices));
    // The bone set is chosen apart from the parity, since a model that is not being animated can
    // keep drawing from one set.
    p = segment_word(p, 7, gfx_host_address(m->bones[bones & 1]));
    for (int32_t s = first; s < first + 2; s++) {
        // A model need not have both sections; an empty one is skipped.
        if (!m->sections[s])
            continue;
        *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(tilt)};
        *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(&m->translation)};
        if (spin)
            *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(spin)};
        *p++ = GfxCommand{G_MTX_MUL_MODELVIEW, gfx_host_address(&m->scale)};
        *p++ = GfxCommand{G_CALL, gfx_host_address(m->sections[s])};
    }
    return p;
}

void collectable_model_init()
{
    CollectableModel &c = frontModels.collectable;
    c = CollectableModel{};
    FrontModel &m = c.model;
    load_front_model(COLLECTABLE_MODEL_ID, &m);
    guTranslate(&m.translation, kCollectableAt[0], kCollectableAt[1], kCollectableAt[2]);
    guScale(&m.scale, kCollectableScale, kCollectableScale, kCollectableScale);
    init_front_model_matrices(&m);
    setup_anim_slot(m.slots, 1, 0, 0, 0.0f, 2, 0);
    setup_anim_slot(m.slots, 2, 0, 0, 0.0f, 1, 1);
    guRotate(&m.tilt, kCollectableTilt, 1.0f, 0.0f, 0.0f);
    // The projection and camera are kept with the model rather than in the frame record, so
    // drawing it does not depend on what the screen's own view is.
    guPerspective(&c.projection, &c.perspNorm, kFieldOfView, kAspect, kNear, kFar, 1.0f);
    guLookAtReflect(&c.camera, &c.lookAt, kCollectableEye[0], kCollectableEye[1], kCollectableEye[2], kOrigin[0],
                    kOrigin[1], kOrigin[2], 0.0f, 1.0f, 0.0f);
}

GfxCommand *draw_collectable_model(GfxFrame *frame, GfxCommand *list)
{
    (void)frame;
    CollectableModel &c = frontModels.collectable;
    FrontModel &m = c.model;
    // Nothing is drawn until collectable_model_init has loaded the model.
    if (!m.model)
        return list;
    const int32_t parity = frameParity & 1;
    GfxCommand *p = list;
    *p++ = GfxCommand{G_PERSPNORM, c.perspNorm};
    *p++ = GfxCommand{G_LOOKAT_X, gfx_host_address(&c.lookAt)};
    *p++ = GfxCommand{G_LOOKAT_Y, gfx_host_address(reinterpret_cast<uint8_t *>(&c.lookAt) + 0x10)};
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, gfx_host_address(&c.projection)};
    *p++ = GfxCommand{G_MTX_MUL_PROJECTION, gfx_host_address(&c.camera)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_ENVCOLOR, static_cast<uint32_t>(tazzo_window_alpha() & 0xFF)};
    animate_front_model(&m, m.bones[parity], m.bones[parity ^ 1]);
    // Three degrees a frame, back to 0 after 357, so a full turn takes 120 frames.
    c.spin = (c.spin + kCollectableSpin) % 360;
    // The spin replaces the first matrix of the bone set. This has to follow the animation call,
    // which works on the same set and could write over it.
    guRotate(reinterpret_cast<Mtx *>(m.bones[parity]), static_cast<float>(c.spin), 0.0f, 1.0f, 0.0f);
    // No spin matrix is passed, because the turn is already in the bones.
    return draw_front_model_sections(p, &m, &m.tilt, nullptr, parity, parity);
}

// The segments come first because later commands address the frame through segment 2. The set-up
// lists are called next, and the list is returned with the depth buffer cleared.
GfxCommand *begin_front_list(GfxCommand *p, GfxFrame *frame, int32_t parity)
{
    p = segment_word(p, 0, 0);
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    p = segment_word(p, 2, gfx_host_address(frame));
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup60)};
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup10)};
    *p++ = GfxCommand{G_CLEARGEOMETRY_Z[0], G_CLEARGEOMETRY_Z[1]};
    return front_depth_clear(p, FRONT_DEPTH_WHOLE, parity);
}

// The depth buffer is cleared by making it the colour image and filling a rectangle, given as
// left, top, right and bottom in quarter pixels, so 40 pixels is 160. The colour image then goes
// back to this parity's frame buffer, or later drawing would land in the depth buffer. The fill
// cycle stays set, so the caller must choose the cycle it needs next.
GfxCommand *front_depth_clear(GfxCommand *p, const uint32_t quarters[4], int32_t parity)
{
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_FILL[0], G_CYCLE_FILL[1]};
    *p++ = GfxCommand{G_DEPTHIMAGE, gfx_host_address(depthBuffer)};
    *p++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(depthBuffer)};
    *p++ = GfxCommand{G_FILLCOLOR, kDepthClear};
    *p++ = GfxCommand{G_FILLRECT | quarters[2] << 12 | quarters[3], quarters[0] << 12 | quarters[1]};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(frameBuffers[parity & 1])};
    return p;
}

void front_models_reset()
{
    frontModels = FrontModels{};
    // 0 is a valid block number, so -1 has to mark that none is loaded.
    frontModels.block.block = -1;
}
