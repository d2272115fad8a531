// Bone animation (see animation.h).
#include "src/animation.h"

#include "port/host/engine.h"
#include "port/host/native.h"
#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/texture_anims.h"

#include <cstring>
#include <initializer_list>

namespace {

// The game's trap addresses.
constexpr uint32_t TRAP_FORWARD_DIVIDE = 0x8029F21C;
constexpr uint32_t TRAP_FORWARD_MODE = 0x8029F27C;
constexpr uint32_t TRAP_BACKWARD_DIVIDE_K0 = 0x8029F328;
constexpr uint32_t TRAP_BACKWARD_MODE = 0x8029F374;
constexpr uint32_t TRAP_BACKWARD_DIVIDE_K1 = 0x8029F394;
constexpr uint32_t TRAP_INTERPOLATION = 0x8029E6C0;
constexpr uint32_t TRAP_BLEND_A = 0x8029FB30;
constexpr uint32_t TRAP_BLEND_B = 0x8029FB7C;
constexpr uint32_t TRAP_JOIN = 0x8029FD74;
constexpr uint32_t DIVIDE_BY_ZERO = 7;

// At speed 100 a key of rate 3 moves a slot 100 x 3 / 300 = 1 whole segment per call of the
// sampler.
constexpr float RATE_DIVISOR = 300.0f;
constexpr uint8_t END_LOOP = 0, END_PING_PONG = 1;
constexpr uint8_t LINEAR = 0, SPLINE = 1;
// Nine 16-bit values (scale, rotation, translation, three components each) take the first 18
// bytes; the sampler does not read the last two.
constexpr uint32_t KEY_BYTES = 20;
// Two 32-bit offsets into the bone buffer: where the finished matrix goes, then where the base
// matrix lies.
constexpr uint32_t BONE_HEAD = 8;
constexpr uint32_t SOURCE_RECORD = 20;
constexpr uint32_t MATRIX_BYTES = 64;
// A scale of 256 shifted left by 8 gives 0x10000, which is 1.0 in 16.16 fixed point.
constexpr int32_t UNIT_SCALE = 256;
constexpr int MODEL_ANIMATIONS_WORD = 4;
constexpr int MODEL_BONES_WORD = 6;

constexpr int COPY_SLOTS = 120;
// Both pointers are borrowed. The source is read when the copy is performed, not when it is
// queued, so its contents must stay in place until then.
struct MatrixCopy {
    const uint8_t *source; // null: empty
    uint8_t *destination;
    uint8_t parity;
};

// The deferred copies, the high-water mark (the last entry in use, -1 for
// none), and the two derived animations' buffers.
struct Animation {
    MatrixCopy copies[COPY_SLOTS];
    int32_t highWater;
    // view() finds the bone records from the low address bits, while DerivedWriter lays them out
    // as if from offset 0. The two agree only while these buffers start on a multiple of 4.
    alignas(8) uint8_t blend[DERIVED_ANIMATION_BYTES];
    alignas(8) uint8_t join[DERIVED_ANIMATION_BYTES];
};
Animation animation = {{}, -1, {}, {}};

void write_s32(uint8_t *p, int32_t v)
{
    game::memcpy(p, &v, sizeof v);
}

void write_s16(uint8_t *p, int16_t v)
{
    game::memcpy(p, &v, sizeof v);
}

// The header words used here are byte offsets from the start of the model image.
uint32_t model_word(const VehicleModel *model, int k)
{
    return native_u32(reinterpret_cast<const uint8_t *>(model) + 4 * k);
}

// An animation's parts: key count K, the K rates, bone count N and the N
// bone records (the first at the next multiple of 4 after them).
struct AnimationView {
    int32_t keyCount;
    const uint8_t *rates;
    int32_t boneCount;
    const uint8_t *bones;
    uint32_t boneBytes;
};

// Nothing is copied: the view points into the data and lasts as long as they do. With K = 2 the
// head takes bytes 0 to 3 and the records start at 4; with K = 3 it takes five bytes and they
// start at 8.
AnimationView view(const uint8_t *data)
{
    AnimationView v;
    v.keyCount = data[0];
    v.rates = data + 1;
    v.boneCount = data[v.keyCount + 1];
    // Records are aligned in the image, whose start is aligned to 8.
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(data) & 3;
    // Only the remainder by 4 matters to the padding, so the low address bits can stand in for the
    // image offset that check_model_bones passes to the same function.
    v.bones = data - misalign + native_first_bone_record((uint32_t)misalign, (uint32_t)v.keyCount);
    v.boneBytes = BONE_HEAD + KEY_BYTES * (uint32_t)v.keyCount;
    return v;
}

// There is no range check here; the callers keep the key below the animation's key count.
const uint8_t *key_of(const uint8_t *bone, int32_t key)
{
    return bone + BONE_HEAD + KEY_BYTES * (uint32_t)key;
}

// A bone's key values at a slot's place: scale (256 = 1.0), rotation in
// sixteenths of a 12-bit angle, translation (model units).
struct Pose {
    int32_t scale[3];
    int32_t rotation[3];
    int32_t translation[3];
};

// The sampler's segment of a slot: linear keys k and k + 1, or the spline.
struct Segment {
    uint8_t interpolation;
    int32_t keyIndex;
    float u;
    SplineState spline;
};

// The spline part is filled in spline mode only, and pose_of reads it only outside linear mode.
// Callers trap on modes above 1 before they get here.
Segment segment_of(const AnimationSlot &slot, int32_t key_count, int32_t key, float u)
{
    Segment s;
    s.interpolation = slot.interpolation;
    s.keyIndex = key;
    s.u = u;
    if (s.interpolation == SPLINE) {
        set_spline_basis(&s.spline, slot.tension, u);
        set_spline_segment(&s.spline, key, key_count);
    }
    return s;
}

Pose pose_of(const uint8_t *bone, const Segment &s)
{
    Pose pose;
    int32_t *fields[3] = {pose.scale, pose.rotation, pose.translation};
    // Linear sampling reads key k + 1, so k may be at most K - 2. The last key is reached as k = K
    // - 2 with u = 1.0, which is how advance_anim_slot leaves a finished forward pass.
    if (s.interpolation == LINEAR) {
        const uint8_t *a = key_of(bone, s.keyIndex), *b = key_of(bone, s.keyIndex + 1);
        for (int f = 0; f < 3; f++) {
            for (int c = 0; c < 3; c++) {
                const int16_t va = native_s16(a + 6 * f + 2 * c), vb = native_s16(b + 6 * f + 2 * c);
                // Angles wrap, so they need the short way round; scale and translation are plain
                // numbers. From 100 to 200 at u = 0.25 gives 125.
                fields[f][c] = f == 1 ? interpolate_angle(va, vb, s.u)
                                      : va + engine_round_f2i((float)(vb - va) * s.u);
            }
        }
        return pose;
    }
    // The four key numbers are already wrapped by set_spline_segment, so they are used as indexes
    // directly.
    for (int f = 0; f < 3; f++) {
        for (int c = 0; c < 3; c++) {
            float values[4];
            for (int j = 0; j < 4; j++)
                values[j] = (float)native_s16(key_of(bone, s.spline.keys[j]) + 6 * f + 2 * c);
            fields[f][c] = engine_round_f2i(evaluate_spline(&s.spline, values));
        }
    }
    return pose;
}

// M := M x factor.
void multiply(Mtx16 *m, const Mtx16 &factor)
{
    mtx_multiply(&factor, m);
}

// Steps 4-6 for one bone: the base matrix, the pose's factors that are not
// the identity, the post matrix, then the split layout in place.
void write_bone(uint8_t *buffer, const uint8_t *bone, const Pose &pose)
{
    // The post matrix lies directly behind the base matrix, which is why check_model_bones asks
    // for base + 128 bytes within the buffer.
    const int32_t matrix = native_s32(bone), base = native_s32(bone + 4);
    Mtx16 m, factor;
    game::memcpy(&m, buffer + base, sizeof m);
    // A factor that would be the identity is left out to spare a matrix product; the result is the
    // same without it.
    if (pose.scale[0] != UNIT_SCALE || pose.scale[1] != UNIT_SCALE || pose.scale[2] != UNIT_SCALE) {
        mtx_scale(pose.scale[0] << 8, pose.scale[1] << 8, pose.scale[2] << 8, &factor);
        multiply(&m, factor);
    }
    // The factors go on in a fixed order: scale, then rotation about z, y and x, then translation.
    // Matrix products do not commute, so changing the order changes the pose. The shift drops the
    // sixteenths: 16384 >> 4 = 1024, a quarter of a 4096-step turn.
    if (pose.rotation[2] != 0) {
        mtx_rotate_z((uint16_t)(pose.rotation[2] >> 4), &factor);
        multiply(&m, factor);
    }
    if (pose.rotation[1] != 0) {
        mtx_rotate_y((uint16_t)(pose.rotation[1] >> 4), &factor);
        multiply(&m, factor);
    }
    if (pose.rotation[0] != 0) {
        mtx_rotate_x((uint16_t)(pose.rotation[0] >> 4), &factor);
        multiply(&m, factor);
    }
    // Translations are whole model units, so the shift by 16 puts them in the integer half of a
    // 16.16 number.
    if (pose.translation[0] != 0 || pose.translation[1] != 0 || pose.translation[2] != 0) {
        mtx_translate(pose.translation[0] << 16, pose.translation[1] << 16, pose.translation[2] << 16, &factor);
        multiply(&m, factor);
    }
    game::memcpy(&factor, buffer + base + MATRIX_BYTES, sizeof factor);
    multiply(&m, factor);
    // The conversion has to come after the last product, because the multiplications work on the
    // unsplit layout.
    to_n64_matrix(&m);
    game::memcpy(buffer + matrix, &m, sizeof m);
}

// The slot advances first and its bones are posed at the new place, so a slot that ends in this
// call still gets its final pose written into this frame's buffer.
void sample_animation(AnimationSlot *slot, uint8_t *buffer, uint8_t *other)
{
    const AnimationView v = view(static_cast<const uint8_t *>(slot->data));
    const int32_t k = slot->keyIndex;
    // The rate itself changes linearly over the segment: rates 1 and 3 at phase 0.5 give 2, a step
    // of 2 / 300 before the speed is applied.
    const float r0 = v.rates[k], r1 = v.rates[k + 1];
    float u;
    const float rate = r0 + (r1 - r0) * slot->phase;
    const int32_t key = advance_anim_slot(slot, k, v.keyCount, rate / RATE_DIVISOR, slot->phase, &u);
    if (slot->interpolation != LINEAR && slot->interpolation != SPLINE)
        engine_trap_syscall(TRAP_INTERPOLATION);
    const Segment s = segment_of(*slot, v.keyCount, key, u);
    // This must be read after the advance, which clears the state when the last loop is done.
    const bool running = slot->state != 0;
    for (int32_t i = 0; i < v.boneCount; i++) {
        const uint8_t *bone = v.bones + v.boneBytes * (uint32_t)i;
        write_bone(buffer, bone, pose_of(bone, s));
        const int32_t matrix = native_s32(bone);
        // A copy still queued from an earlier stop would overwrite the fresh pose in this matrix,
        // so it is dropped. When the slot has just stopped, animate_model will skip it from now
        // on, and the other buffer would keep an older pose; the queued copy brings it level on a
        // frame of the opposite parity.
        if (running)
            cancel_matrix_copies(buffer + matrix);
        else
            queue_matrix_copy(buffer + matrix, other + matrix, (uint8_t)(frameParity ^ 1));
    }
}

// A derived animation's writer: two keys of rate 1, bones appended while
// they fit.
struct DerivedWriter {
    // The animation is built in this private array and copied out by finish. An input slot may
    // therefore itself be playing from the buffer about to be replaced, since its keys are read
    // before that copy.
    uint8_t bytes[DERIVED_ANIMATION_BYTES];
    uint8_t *next;
    int32_t count;

    DerivedWriter()
    {
        game::bzero(bytes, sizeof bytes);
        // Key count 2 and both rates 1. At speed 100 the slot then needs about three sampled
        // frames to go from the first key to the second (100 x 1 / 300 each).
        bytes[0] = 2;
        bytes[1] = 1;
        bytes[2] = 1;
        next = bytes + native_first_bone_record(0, 2);
        count = 0;
    }
    bool add(int32_t matrix, int32_t base, const Pose &first, const Pose &second)
    {
        // Each record takes 8 + 2 x 20 = 48 bytes. After the 4-byte head 127 of them fit in 6144
        // bytes, so the count also fits its single byte.
        const uint32_t size = BONE_HEAD + 2 * KEY_BYTES;
        if (next + size > bytes + sizeof bytes)
            return false;
        write_s32(next, matrix);
        write_s32(next + 4, base);
        const Pose *keys[2] = {&first, &second};
        for (int k = 0; k < 2; k++) {
            const int32_t *fields[3] = {keys[k]->scale, keys[k]->rotation, keys[k]->translation};
            for (int f = 0; f < 3; f++)
                for (int c = 0; c < 3; c++)
                    write_s16(next + BONE_HEAD + KEY_BYTES * k + 6 * f + 2 * c, (int16_t)fields[f][c]);
        }
        next += size;
        count++;
        return true;
    }
    void finish(uint8_t *buffer, AnimationSlot *slot)
    {
        // With two keys the bone count is at byte K + 1 = 3. It is known only once the last bone
        // has been added.
        bytes[3] = (uint8_t)count;
        game::memcpy(buffer, bytes, sizeof bytes);
        // The slot refers to the shared buffer, so the next derived animation of the same kind
        // replaces what it plays. Speed, loop counts and tension are not touched and keep their
        // earlier values.
        slot->data = buffer;
        slot->phase = 0.0f;
        slot->state = 0;
        slot->direction = ANIM_FORWARDS;
        slot->endMode = END_LOOP;
        slot->keyIndex = 0;
        slot->interpolation = LINEAR;
    }
};

// This looks at the slot's stored key and phase without advancing it; the slot must have data.
Segment current_segment(const AnimationSlot &slot)
{
    return segment_of(slot, view(static_cast<const uint8_t *>(slot.data)).keyCount, slot.keyIndex, slot.phase);
}

} // namespace

// Key and phase are kept, so a stopped slot carries on from where it was; rewind or seek it first
// to start elsewhere. A loops value of -1 becomes 0xFFFF, which is LOOP_FOREVER. Both 0 and 1 end
// at the first pass, since the count is compared after it goes up.
void start_anim_slot(int32_t n, int32_t loops, AnimationSlot *slots)
{
    slots[n].state = 1;
    slots[n].loopCount = (uint16_t)loops;
    slots[n].loopsDone = 0;
}

void stop_anim_slot(int32_t n, AnimationSlot *slots)
{
    slots[n].state = 0;
}

// The running state is kept, and the bones change only when the slot is next sampled.
void rewind_anim_slot(int32_t n, AnimationSlot *slots)
{
    slots[n].keyIndex = 0;
    slots[n].phase = 0.0f;
}

void seek_anim_slot(int32_t n, int32_t key, AnimationSlot *slots, float phase)
{
    // Sampling reads keys k and k + 1: a key past K - 2 would read past them.
    if (slots[n].data) {
        // Byte 0 is the key count K. With K = 5 the last segment starts at key 3, so a request for
        // key 4 becomes 3. The phase is not adjusted: to land on the final key, pass K - 2 with
        // phase 1.0.
        const int32_t last = static_cast<const uint8_t *>(slots[n].data)[0] - 2;
        if (key > last)
            key = last < 0 ? 0 : last;
    }
    slots[n].keyIndex = (uint8_t)key;
    slots[n].phase = phase;
}

void set_anim_slot_speed(int32_t n, int32_t percent, AnimationSlot *slots)
{
    // The speed is kept in eight bits, so 255 is the largest value that survives; 300 would become
    // 44.
    slots[n].speed = (uint8_t)percent;
}

void set_anim_slot_direction(int32_t n, int32_t direction, AnimationSlot *slots)
{
    slots[n].direction = (uint8_t)direction;
}

void set_anim_slot_end_mode(int32_t n, int32_t mode, AnimationSlot *slots)
{
    // The mode is not checked here; a value other than 0 or 1 traps in advance_anim_slot when a
    // pass ends with loops left.
    slots[n].endMode = (uint8_t)mode;
}

void set_anim_slot_loops(int32_t n, int32_t loops, AnimationSlot *slots)
{
    slots[n].loopCount = (uint16_t)loops;
    // Clearing the finished count makes the new limit apply from now on, rather than to passes
    // already played.
    slots[n].loopsDone = 0;
}

void set_anim_slot_interpolation(int32_t n, int32_t mode, AnimationSlot *slots, float tension)
{
    slots[n].interpolation = (uint8_t)mode;
    slots[n].tension = tension;
}

// Every output is written without a check, so none of the pointers may be null.
int32_t get_anim_slot(int32_t n, const AnimationSlot *slots, uint8_t *direction, uint8_t *end_mode, uint8_t *speed,
                      uint16_t *loops_done, uint16_t *loop_count, uint8_t *key, float *phase)
{
    const AnimationSlot &s = slots[n];
    *direction = s.direction;
    *end_mode = s.endMode;
    *speed = s.speed;
    *loops_done = s.loopsDone;
    *loop_count = s.loopCount;
    *key = s.keyIndex;
    *phase = s.phase;
    return s.state;
}

int32_t no_slot_at_listed_key(const uint8_t *pairs, int32_t count, const AnimationSlot *slots)
{
    for (int32_t i = 0; i < count; i++) {
        // The list is byte pairs, slot then key. A slot number of 32 or more is passed over, and
        // an empty list gives 1.
        const uint8_t slot = pairs[2 * i], key = pairs[2 * i + 1];
        if (slot < ANIMATION_SLOTS && slots[slot].keyIndex == key)
            return 0;
    }
    return 1;
}

void check_model_bones(const VehicleModel *model, uint32_t size, int32_t id)
{
    const uint8_t *m = reinterpret_cast<const uint8_t *>(model);
    // Offsets are widened to 64 bits so that sums with large values from the image cannot wrap
    // round and pass the size tests below.
    const uint64_t table = model_word(model, MODEL_ANIMATIONS_WORD), bones = model_word(model, MODEL_BONES_WORD);
    if (table + 2 * ANIMATION_SLOTS > size)
        port_fatal("model %d: the animation table leaves the model image", id);
    if (bones + 8 > size)
        port_fatal("model %d: the bone data leave the model image", id);
    // The bone data start with the buffer size and the number of bytes stored in the image; the
    // stored matrices follow at + 8.
    const uint64_t total = native_u32(m + bones);
    const int32_t stored = native_s32(m + bones + 4);
    if (stored < 0 || (uint64_t)stored > total || bones + 8 + (uint64_t)stored > size)
        port_fatal("model %d: 0x%X bytes of stored matrices leave the model image or its 0x%llX-byte bone buffer",
                   id, (uint32_t)stored, (unsigned long long)total);
    // The caller must already have shown that the four bytes at this place lie inside the image.
    auto check_offset = [&](const char *what, int32_t i, uint64_t at) {
        const int32_t offset = native_s32(m + at);
        if (offset < 0 || (uint64_t)offset + MATRIX_BYTES > total)
            port_fatal("model %d: %s %d: bone offset 0x%X leaves the 0x%llX-byte bone buffer", id, what, i,
                       (uint32_t)offset, (unsigned long long)total);
    };
    for (int i = 0; i < ANIMATION_SLOTS; i++) {
        const uint64_t a = table + native_u16(m + table + 2 * i);
        // The first test makes the key count readable, and the second then covers it, the K rates
        // and the bone count: K + 2 bytes.
        if (a + 1 > size || a + m[a] + 2 > size)
            port_fatal("model %d: animation %d: its head leaves the model image", id, i);
        const uint32_t keys = m[a], count = m[a + keys + 1];
        const uint64_t record = BONE_HEAD + (uint64_t)KEY_BYTES * keys;
        const uint64_t first = native_first_bone_record((uint32_t)a, keys);
        // The whole record array is bounded here, before the loop below reads any record's
        // offsets.
        if (first + record * count > size)
            port_fatal("model %d: animation %d: its %u bone records leave the model image", id, i, count);
        for (uint32_t b = 0; b < count; b++) {
            // The offsets are read as signed, so negative ones are refused before the casts to
            // unsigned.
            const int64_t matrix = native_s32(m + first + record * b), base = native_s32(m + first + record * b + 4);
            if (matrix < 0 || (uint64_t)matrix + MATRIX_BYTES > total || base < 0 ||
                (uint64_t)base + 2 * MATRIX_BYTES > total)
                port_fatal("model %d: animation %d: bone %u's matrices (0x%llX, base 0x%llX) leave the 0x%llX-byte "
                           "bone buffer",
                           id, i, b, (long long)matrix, (long long)base, (unsigned long long)total);
        }
    }
    // Model points (8-byte heads) and sphere records (12-byte heads, after
    // the bounding radius): each head's last u16 counts its bone offsets.
    const struct {
        const char *what;
        uint64_t start, end, skip, head;
    } chains[] = {
        {"model point", model_word(model, 0), model_word(model, 1), 0, 8},
        {"sphere", model_word(model, 1), model_word(model, 2), 4, 12},
    };
    for (const auto &chain : chains) {
        int32_t i = 0;
        for (uint64_t p = chain.start + chain.skip; p < chain.end && chain.end <= size; i++) {
            // The head must fit before its count can be read from its last two bytes; the second
            // test then adds four bytes per offset. A model point with three offsets takes 8 + 12
            // = 20 bytes.
            if (p + chain.head > chain.end || p + chain.head + 4ull * native_u16(m + p + chain.head - 2) > chain.end)
                port_fatal("model %d: %s %d runs past its section", id, chain.what, i);
            const uint32_t n = native_u16(m + p + chain.head - 2);
            for (uint32_t k = 0; k < n; k++)
                check_offset(chain.what, i, p + chain.head + 4 * k);
            p += chain.head + 4ull * n;
        }
    }
    // The collision-triangle source: count, bone-offset count, offsets,
    // records. Only its start is stored, so it may lie anywhere in the
    // image, before or after the animation table.
    const uint64_t source = model_word(model, 3);
    if (source + 4 > size)
        port_fatal("model %d: its collision-triangle source at 0x%llX leaves the model image", id,
                   (unsigned long long)source);
    const uint32_t count = native_u16(m + source), n = native_u16(m + source + 2);
    // This covers the offsets as well as the triangle records, so the loop at the end can read
    // each offset.
    if (source + 4 + 4ull * n + (uint64_t)SOURCE_RECORD * count > size)
        port_fatal("model %d: its %u collision triangles leave the model image", id, count);
    // This layout is accepted and only reported in the log.
    if (source > table && port_log_level >= 1)
        port_log("animation: model %d: its collision-triangle source follows its animation table\n", id);
    for (uint32_t k = 0; k < n; k++)
        check_offset("collision triangles", 0, source + 4 + 4 * k);
}

void init_model_matrices(AnimationSlot *slots, const VehicleModel *model, uint8_t *b0, uint8_t *b1,
                         uint32_t buffer_bytes)
{
    const uint8_t *m = reinterpret_cast<const uint8_t *>(model);
    const uint8_t *table = m + model_word(model, MODEL_ANIMATIONS_WORD);
    for (int i = 0; i < ANIMATION_SLOTS; i++) {
        // The slot is cleared as a whole on the next line, so the tension has to be saved around
        // it.
        const float tension = slots[i].tension;
        slots[i] = {};
        slots[i].data = table + native_u16(table + 2 * i);
        slots[i].tension = tension;
    }
    const uint8_t *bones = m + model_word(model, MODEL_BONES_WORD);
    const uint32_t total = native_u32(bones), stored = native_u32(bones + 4);
    // The size is tested before either buffer is written.
    if (total > buffer_bytes)
        port_fatal("animation: a model's bone data of 0x%X bytes is larger than its instance's 0x%X-byte buffer",
                   total, buffer_bytes);
    Mtx16 identity;
    mtx_scale(FIXED_ONE, FIXED_ONE, FIXED_ONE, &identity);
    // The fill is converted once, so that matrices no animation writes already have the layout
    // write_bone produces.
    to_n64_matrix(&identity);
    // Both buffers start out equal, because animate_model writes only the bones of running slots
    // and leaves the rest as set here.
    for (uint8_t *b : {b0, b1}) {
        // The stored size is not tested against the total here; check_model_bones has to have
        // accepted the model.
        game::memcpy(b, bones + 8, stored);
        // With 0x40 bytes stored of 0x100, identities go to 0x40, 0x80 and 0xC0. The last one is
        // cut short if the total is not a multiple of 64.
        for (uint32_t at = stored; at < total; at += MATRIX_BYTES)
            game::memcpy(b + at, &identity, total - at < MATRIX_BYTES ? total - at : MATRIX_BYTES);
    }
}

void animate_model(AnimationSlot *slots, uint8_t *this_buffer, uint8_t *other_buffer)
{
    // Slots run in rising order, so when two running slots move the same bone the higher one's
    // matrix remains. The join and blend slots, 30 and 31, thus win over slots 0 to 29.
    for (int i = 0; i < ANIMATION_SLOTS; i++)
        if (slots[i].state != 0)
            sample_animation(&slots[i], this_buffer, other_buffer);
}

int32_t advance_anim_slot(AnimationSlot *slot, int32_t k, int32_t key_count, float step, float u, float *out)
{
    // K keys bound K - 1 segments, and k counts segments: valid values run from 0 to K - 2.
    const int32_t segments = key_count - 1;
    const float delta = (float)slot->speed * step;
    const bool forever = slot->loopCount == LOOP_FOREVER;
    if (slot->direction != ANIM_BACKWARDS) {
        u += delta;
        // A large step can cross several keys: u = 0.75 plus 1.5 is 2.25, so k goes up by 2 and u
        // becomes 0.25.
        const int32_t whole = engine_trunc_f2i(u);
        k += whole;
        u -= (float)whole;
        if (k >= segments) {
            // A single key (or none) has no segment to divide by.
            if (segments <= 0)
                engine_trap_break(TRAP_FORWARD_DIVIDE, DIVIDE_BY_ZERO);
            // One step may finish more than one pass. With 5 keys (4 segments) k = 9 counts 2
            // passes, and looping goes on at k = 1.
            slot->loopsDone = (uint16_t)(slot->loopsDone + k / segments);
            if (forever || slot->loopsDone < slot->loopCount) {
                switch (slot->endMode) {
                case END_LOOP:
                    k %= segments;
                    break;
                case END_PING_PONG:
                    // The turn happens exactly at the last key, and whatever the step overshot is
                    // dropped.
                    k = key_count - 2;
                    slot->direction = ANIM_BACKWARDS;
                    u = 1.0f;
                    break;
                default:
                    engine_trap_syscall(TRAP_FORWARD_MODE);
                }
            } else {
                // The slot rests at the end of the last segment, so this frame's sample shows the
                // final key. A ping-pong slot is also turned round, so its next start plays back
                // from there.
                slot->state = 0;
                k = key_count - 2;
                u = 1.0f;
                if (slot->endMode == END_PING_PONG)
                    slot->direction = ANIM_BACKWARDS;
            }
        }
    } else {
        u -= delta;
        // Going backwards the phase stays above 0 and up to 1. From u = 0.25 a step of 0.5 gives
        // -0.25: k drops by 1 and u becomes 0.75. At exactly 0 it moves to u = 1.0 of the segment
        // before, which is the same place.
        if (u <= 0.0f) {
            const int32_t back = 1 - engine_trunc_f2i(u);
            k -= back;
            u += (float)back;
        }
        if (k < 0) {
            slot->loopsDone++;
            if (forever || slot->loopsDone < slot->loopCount) {
                switch (slot->endMode) {
                case END_PING_PONG:
                    k = 0;
                    slot->direction = ANIM_FORWARDS;
                    u = 0.0f;
                    break;
                case END_LOOP:
                    if (key_count == 0)
                        engine_trap_break(TRAP_BACKWARD_DIVIDE_K0, DIVIDE_BY_ZERO);
                    if (segments == 0)
                        engine_trap_break(TRAP_BACKWARD_DIVIDE_K1, DIVIDE_BY_ZERO);
                    // This brings a negative key back into range: with 4 segments -1 becomes 3.
                    // The outer remainder is for exact multiples, where -4 would otherwise give 4
                    // instead of 0.
                    k = (segments - (-k % segments)) % segments;
                    break;
                default:
                    engine_trap_syscall(TRAP_BACKWARD_MODE);
                }
            } else {
                // The slot rests on the first key, with the overshoot dropped.
                slot->state = 0;
                k = 0;
                u = 0.0f;
                if (slot->endMode == END_PING_PONG)
                    slot->direction = ANIM_FORWARDS;
                else if (slot->endMode == END_LOOP)
                    slot->direction = ANIM_BACKWARDS;
            }
        }
    }
    slot->keyIndex = (uint8_t)k;
    slot->phase = u;
    *out = u;
    return k;
}

void set_spline_basis(SplineState *spline, float t, float u)
{
    // At u = 0 only the last row counts and gives key k; at u = 1 the columns sum to 0, 0, 1, 0
    // and give key k + 1. The curve therefore passes through the keys whatever the tension, which
    // only shapes the path between them.
    const float basis[4][4] = {
        {-t, 2.0f - t, t - 2.0f, t},
        {2.0f * t, t - 3.0f, 3.0f - 2.0f * t, -t},
        {-t, 0.0f, t, 0.0f},
        {0.0f, 1.0f, 0.0f, 0.0f},
    };
    game::memcpy(spline->basis, basis, sizeof basis);
    spline->u = u;
    spline->u2 = u * u;
    spline->u3 = spline->u2 * u;
}

void set_spline_segment(SplineState *spline, int32_t k, int32_t key_count)
{
    // The wrap treats the last key as the same place as key 0, as in a closed loop. With 5 keys, k
    // = 0 uses keys 3, 0, 1, 2 and k = 3 uses 2, 3, 0, 1.
    const int32_t last = key_count - 1;
    spline->keys[0] = k == 0 ? key_count - 2 : k - 1;
    spline->keys[1] = k;
    spline->keys[2] = k + 1 >= last ? k + 1 - last : k + 1;
    spline->keys[3] = k + 2 >= last ? k + 2 - last : k + 2;
}

int32_t interpolate_angle(int16_t a, int16_t b, float u)
{
    // From 32000 to -32000 the difference is -4000 steps, which becomes +95. Halfway that gives
    // 2000 + 47.5 = 2047.5, returned as 32760.
    float d = (float)(b - a) / 16.0f;
    if (d < -2048.0f)
        d += 4095.0f;
    else if (d > 2048.0f)
        d -= 4095.0f;
    float r = (float)a / 16.0f + u * d;
    // The wrapped result can pass the 16-bit range: -50 becomes 4045, returned as 64720. That is
    // why the return type is wider than the keys.
    if (r < 0.0f)
        r += 4095.0f;
    else if (r > 4095.0f)
        r -= 4095.0f;
    return engine_round_f2i(r * 16.0f);
}

float evaluate_spline(const SplineState *spline, const float values[4])
{
    const float powers[4] = {spline->u3, spline->u2, spline->u, 1.0f};
    float v = 0.0f;
    // Each key's weight is its basis column times the powers of u. At tension 0.5 and u = 0.5 the
    // weights are -1/16, 9/16, 9/16, -1/16, so the values 0, 0, 16, 16 give 8.
    for (int j = 0; j < 4; j++)
        for (int p = 0; p < 4; p++)
            v += spline->basis[p][j] * values[j] * powers[p];
    return v;
}

void queue_matrix_copy(const uint8_t *source, uint8_t *destination, uint8_t parity)
{
    for (int i = 0; i < COPY_SLOTS; i++) {
        MatrixCopy &c = animation.copies[i];
        // Flushing and cancelling leave gaps, and the first one is reused; the mark rises only
        // when an entry beyond it is taken.
        if (c.source)
            continue;
        c = {source, destination, parity};
        if (i > animation.highWater)
            animation.highWater = i;
        return;
    }
}

void cancel_matrix_copies(const uint8_t *destination)
{
    // The mark is not lowered here; cancelled entries are passed over by their null source until
    // the next flush recomputes it.
    for (int i = 0; i <= animation.highWater; i++)
        if (animation.copies[i].source && animation.copies[i].destination == destination)
            animation.copies[i].source = nullptr;
}

void flush_matrix_copies()
{
    int32_t last = -1;
    for (int i = 0; i <= animation.highWater; i++) {
        MatrixCopy &c = animation.copies[i];
        if (c.source && c.parity == frameParity) {
            copy_matrix16(c.destination, c.source);
            c.source = nullptr;
        }
        // Entries for the other parity stay queued, and the last of them becomes the new mark, or
        // -1 when none is left.
        if (c.source)
            last = i;
    }
    animation.highWater = last;
}

// The entries hold bare pointers into bone buffers, so they must be dropped before those buffers
// are released or reused.
void reset_matrix_copies()
{
    for (MatrixCopy &c : animation.copies)
        c = {};
    animation.highWater = -1;
}

void copy_matrix16(uint8_t *destination, const uint8_t *source)
{
    // bcopy takes the source first, the reverse of this function's own order.
    game::bcopy(source, destination, MATRIX_BYTES);
}

// The work follows slot a's bone order, and both slots must have data. Neither input slot is
// advanced.
void blend_animations(int32_t a, int32_t b, AnimationSlot *slots)
{
    if (slots[a].interpolation > SPLINE)
        engine_trap_syscall(TRAP_BLEND_A);
    if (slots[b].interpolation > SPLINE)
        engine_trap_syscall(TRAP_BLEND_B);
    const AnimationView va = view(static_cast<const uint8_t *>(slots[a].data));
    const AnimationView vb = view(static_cast<const uint8_t *>(slots[b].data));
    const Segment sa = current_segment(slots[a]), sb = current_segment(slots[b]);
    DerivedWriter out;
    for (int32_t i = 0; i < va.boneCount; i++) {
        const uint8_t *bone = va.bones + va.boneBytes * (uint32_t)i;
        for (int32_t j = 0; j < vb.boneCount; j++) {
            const uint8_t *other = vb.bones + vb.boneBytes * (uint32_t)j;
            // Bones of the two animations are paired by the buffer offset of their matrix, not by
            // their index. Bones without a partner are left out.
            if (native_s32(other) != native_s32(bone))
                continue;
            // The base matrix comes from slot a's record. When the writer is full, raising i to
            // the count ends the outer loop as well.
            if (!out.add(native_s32(bone), native_s32(bone + 4), pose_of(bone, sa), pose_of(other, sb)))
                i = va.boneCount;
            break;
        }
    }
    out.finish(animation.blend, &slots[BLEND_SLOT]);
}

void join_animations(int32_t a, int32_t b, AnimationSlot *slots)
{
    if (slots[a].interpolation > SPLINE || slots[b].interpolation > SPLINE)
        engine_trap_syscall(TRAP_JOIN);
    DerivedWriter out;
    // A bone moved by both slots gets two records. They are sampled in order, so slot b's pose is
    // the one that remains in the buffer.
    for (int32_t n : {a, b}) {
        const AnimationView v = view(static_cast<const uint8_t *>(slots[n].data));
        const Segment s = current_segment(slots[n]);
        for (int32_t i = 0; i < v.boneCount; i++) {
            const uint8_t *bone = v.bones + v.boneBytes * (uint32_t)i;
            const Pose pose = pose_of(bone, s);
            // The same pose in both keys holds the bone still at any phase. The break leaves only
            // the inner loop, but records are all one size, so a full writer refuses slot b's
            // bones too.
            if (!out.add(native_s32(bone), native_s32(bone + 4), pose, pose))
                break;
        }
    }
    out.finish(animation.join, &slots[JOIN_SLOT]);
}

void animation_reset()
{
    reset_matrix_copies();
    game::bzero(animation.blend, sizeof animation.blend);
    game::bzero(animation.join, sizeof animation.join);
}

AnimationSlot *find_owner_anim_slot(const TextureAnimationRecord *record)
{
    // The list has no count: it ends at the end marker or at the first slot without data. The
    // first slot whose data is this record is returned.
    for (AnimationSlot *slot = textureAnims.slots; slot->data != ANIMATION_SLOT_END && slot->data; slot++)
        if (slot->data == record)
            return slot;
    return nullptr;
}

void start_owner_anim(const TextureAnimationRecord *record, int32_t loops)
{
    // The pointer found is already the slot itself, so the shared setters are called with index 0.
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        start_anim_slot(0, loops, slot);
}

void stop_owner_anim(const TextureAnimationRecord *record)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        stop_anim_slot(0, slot);
}

void rewind_owner_anim(const TextureAnimationRecord *record)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        rewind_anim_slot(0, slot);
}

void seek_owner_anim(const TextureAnimationRecord *record, int32_t key, float phase)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record)) {
        // Unlike seek_anim_slot this does not limit the key, so the caller must pass one that
        // suits the record.
        slot->keyIndex = (uint8_t)key;
        slot->phase = phase;
    }
}

void set_owner_anim_speed(const TextureAnimationRecord *record, int32_t percent)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        set_anim_slot_speed(0, percent, slot);
}

void set_owner_anim_direction(const TextureAnimationRecord *record, int32_t direction)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        set_anim_slot_direction(0, direction, slot);
}

void set_owner_anim_end_mode(const TextureAnimationRecord *record, int32_t mode)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        set_anim_slot_end_mode(0, mode, slot);
}

void set_owner_anim_loops(const TextureAnimationRecord *record, int32_t loops)
{
    if (AnimationSlot *slot = find_owner_anim_slot(record))
        set_anim_slot_loops(0, loops, slot);
}
