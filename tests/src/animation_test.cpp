// Bone animation: the frame advance's loops, turns and ends, its traps, the
// linear and spline samplers, the deferred copies between the two bone
// buffers, the blend and join animations, and the refusals of bad models.
// Expected matrices and phases come from tests/src/animation_model.py, a
// model written from the rules (single precision step by step).
#include "src/animation.h"

#include "src/fixed_math.h"
#include "src/level_frame.h"
#include "src/texture_anims.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One key: scale, rotation (sixteenths), translation.
struct Key {
    int16_t v[9];
};

// An animation image: K, the rates, N, then N bone records from the first
// multiple of 4, each (matrix offset, base offset, K keys).
struct Blob {
    alignas(8) uint8_t bytes[16384] = {};
    size_t size = 0;
};

void put32(uint8_t *p, int32_t v)
{
    memcpy(p, &v, 4);
}

void build(Blob &blob, const std::vector<uint8_t> &rates, const std::vector<std::vector<Key>> &bones,
           const std::vector<int32_t> &matrix_offsets, const std::vector<int32_t> &base_offsets)
{
    const uint8_t k = (uint8_t)rates.size();
    blob.bytes[0] = k;
    for (size_t i = 0; i < rates.size(); i++)
        blob.bytes[1 + i] = rates[i];
    blob.bytes[1 + k] = (uint8_t)bones.size();
    size_t at = (size_t)(k + 5) & ~(size_t)3;
    for (size_t b = 0; b < bones.size(); b++) {
        put32(blob.bytes + at, matrix_offsets[b]);
        put32(blob.bytes + at + 4, base_offsets[b]);
        at += 8;
        for (const Key &key : bones[b]) {
            memcpy(blob.bytes + at, key.v, 18);
            at += 20;
        }
    }
    blob.size = at;
}

// A bone buffer: the bone's matrix at 0, its base (identity) at 64 and its
// post matrix (identity) at 128; more bones follow in steps of 192.
struct Buffer {
    alignas(8) uint8_t bytes[192 * 4] = {};
    Buffer()
    {
        Mtx16 identity;
        mtx_scale(FIXED_ONE, FIXED_ONE, FIXED_ONE, &identity);
        for (int b = 0; b < 4; b++) {
            memcpy(bytes + 192 * b + 64, &identity, 64);
            memcpy(bytes + 192 * b + 128, &identity, 64);
        }
    }
    uint32_t word(int bone, int i) const
    {
        uint32_t w;
        memcpy(&w, bytes + 192 * bone + 4 * i, 4);
        return w;
    }
};

const Key kRest = {{256, 256, 256, 0, 0, 0, 0, 0, 0}};

AnimationSlot running(const uint8_t *data)
{
    AnimationSlot s = {};
    s.data = data;
    s.state = 1;
    s.loopCount = LOOP_FOREVER;
    s.speed = 100;
    return s;
}

class Animation : public testing::Test {
protected:
    void SetUp() override
    {
        animation_reset();
        frameParity = 0;
        memset(slots, 0, sizeof slots);
    }
    AnimationSlot slots[ANIMATION_SLOTS];
};

TEST_F(Animation, AdvanceLoopsTurnsAndEnds)
{
    // K = 5 (rates 3: a step of 0.01), speed 20.
    struct Case {
        int keyCount;
        float rate;
        uint8_t speed, direction, endMode;
        uint16_t loopCount;
        int k;
        float u;
        int wantK;
        float wantU;
        uint8_t wantState, wantDirection;
        uint16_t wantLoops;
    } cases[] = {
        {5, 3, 20, 0, 0, LOOP_FOREVER, 3, 0.9f, 0, 0.1f, 1, 0, 1},
        {5, 3, 20, 0, 1, LOOP_FOREVER, 3, 0.9f, 3, 1.0f, 1, 1, 1},
        {5, 3, 20, 0, 0, 1, 3, 0.9f, 3, 1.0f, 0, 0, 1},
        {5, 3, 20, 1, 0, LOOP_FOREVER, 0, 0.1f, 3, 0.9f, 1, 1, 1},
        {5, 3, 20, 1, 1, LOOP_FOREVER, 0, 0.1f, 0, 0.0f, 1, 0, 1},
        // The end backwards: stopped at key 0, still backwards in loop mode.
        {5, 3, 20, 1, 0, 1, 0, 0.1f, 0, 0.0f, 0, 1, 1},
        // K 3 with rates 1, 7, 1 at u 0.5: the rate 4 (step 0.013333).
        {3, 4, 100, 0, 0, LOOP_FOREVER, 0, 0.5f, 1, 0.8333334f, 1, 0, 0},
        // Two segments at once, backwards: from key 2 by 2.3 keys.
        {5, 3, 230, 1, 0, LOOP_FOREVER, 2, 0.5f, 0, 0.2f, 1, 1, 0},
    };
    for (const Case &c : cases) {
        AnimationSlot s = {};
        s.state = 1;
        s.speed = c.speed;
        s.direction = c.direction;
        s.endMode = c.endMode;
        s.loopCount = c.loopCount;
        float out = -1;
        int k = advance_anim_slot(&s, c.k, c.keyCount, c.rate / 300.0f, c.u, &out);
        EXPECT_EQ(k, c.wantK) << c.k << " " << c.u;
        EXPECT_NEAR(out, c.wantU, 1e-6) << c.k << " " << c.u;
        EXPECT_EQ(s.phase, out);
        EXPECT_EQ(s.keyIndex, c.wantK);
        EXPECT_EQ(s.state, c.wantState);
        EXPECT_EQ(s.direction, c.wantDirection);
        EXPECT_EQ(s.loopsDone, c.wantLoops);
    }
}

TEST_F(Animation, TheRateFollowsThePhaseBetweenKeys)
{
    // K 3, rates 1, 7, 1, slot at key 0 phase 0.5, speed 100: one sample
    // moves it to key 1, phase 0.833333 (the 0.5 + 4/3 of the advance).
    Blob blob;
    build(blob, {1, 7, 1}, {{kRest, kRest, kRest}}, {0}, {64});
    slots[0] = running(blob.bytes);
    slots[0].phase = 0.5f;
    Buffer b, other;
    animate_model(slots, b.bytes, other.bytes);
    EXPECT_EQ(slots[0].keyIndex, 1);
    EXPECT_NEAR(slots[0].phase, 0.8333334f, 1e-6);
}

TEST_F(Animation, Traps)
{
    struct Case {
        int keyCount;
        uint8_t direction, endMode;
        const char *message;
    } cases[] = {
        {1, 0, 0, "the engine trapped: break 7 at 8029F21C"},
        {0, 0, 0, "the engine trapped: break 7 at 8029F21C"},
        {5, 0, 2, "the engine trapped: syscall at 8029F27C"},
        {0, 1, 0, "the engine trapped: break 7 at 8029F328"},
        {1, 1, 0, "the engine trapped: break 7 at 8029F394"},
        {5, 1, 3, "the engine trapped: syscall at 8029F374"},
    };
    for (const Case &c : cases) {
        AnimationSlot s = {};
        s.state = 1;
        s.speed = 100;
        s.direction = c.direction;
        s.endMode = c.endMode;
        s.loopCount = LOOP_FOREVER;
        float out;
        EXPECT_EXIT(advance_anim_slot(&s, c.direction ? 0 : 3, c.keyCount, 1.0f, 0.5f, &out),
                    testing::ExitedWithCode(1), c.message);
    }
    Blob blob;
    build(blob, {3, 3}, {{kRest, kRest}}, {0}, {64});
    slots[0] = running(blob.bytes);
    slots[0].speed = 0;
    slots[0].interpolation = 2;
    Buffer b, other;
    EXPECT_EXIT(animate_model(slots, b.bytes, other.bytes), testing::ExitedWithCode(1),
                "the engine trapped: syscall at 8029E6C0");
}

TEST_F(Animation, LinearSampling)
{
    // Scale x 256 -> 512, rotation z 4000 x 16 (read as -1536) -> 100 x 16,
    // translation (0, 0, 0) -> (100, -50, 0).
    const Key from = {{256, 256, 256, 0, 0, -1536, 0, 0, 0}};
    const Key to = {{512, 256, 256, 0, 0, 1600, 100, -50, 0}};
    EXPECT_EQ(interpolate_angle(-1536, 1600, 0.0f) >> 4, 3999);
    EXPECT_EQ(interpolate_angle(-1536, 1600, 0.25f) >> 4, 4048);
    EXPECT_EQ(interpolate_angle(-1536, 1600, 0.5f) >> 4, 2);
    EXPECT_EQ(interpolate_angle(0, 0, 0.7f), 0);
    Blob blob;
    build(blob, {3, 3}, {{from, to}}, {0}, {64});
    struct Case {
        float u;
        uint32_t words[16];
    } cases[] = {
        {0.0f, {0xffff, 0, 0, 0, 0, 0x10000, 0, 1, 0xfd2cda0c, 0, 0x25f4fd2c, 0, 0, 0, 0, 0}},
        {0.25f, {0x1ffff, 0, 0, 0, 0, 0x10000, 0x19fff4, 1, 0x3f21e875, 0, 0x12d5ff4e, 0, 0, 0, 0, 0}},
        {0.5f, {0x10000, 0, 0xffff0001, 0, 0, 0x10000, 0x32ffe7, 1, 0x8000012d, 0, 0xff370000, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        slots[0] = running(blob.bytes);
        slots[0].speed = 0;
        slots[0].phase = c.u;
        Buffer b, other;
        animate_model(slots, b.bytes, other.bytes);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(b.word(0, i), c.words[i]) << "u " << c.u << " word " << i;
    }
}

TEST_F(Animation, EachTranslationAxisMovesByWholeUnits)
{
    // The matrix's fourth row holds the translation's whole units (x, y in
    // word 6, z and w = 1 in word 7) and no fraction.
    const struct {
        int16_t x, y, z;
        uint32_t word6, word7;
    } rows[] = {{0, 0, 7, 0, 0x70001}, {3, 0, 0, 0x30000, 1}, {0, -2, 0, 0xfffe, 1}, {1, 2, -3, 0x10002, 0xfffd0001}};
    for (const auto &row : rows) {
        const Key key = {{256, 256, 256, 0, 0, 0, row.x, row.y, row.z}};
        Blob blob;
        build(blob, {3, 3}, {{key, key}}, {0}, {64});
        slots[0] = running(blob.bytes);
        slots[0].speed = 0;
        Buffer b, other;
        animate_model(slots, b.bytes, other.bytes);
        EXPECT_EQ(b.word(0, 6), row.word6) << row.x << " " << row.y << " " << row.z;
        EXPECT_EQ(b.word(0, 7), row.word7) << row.x << " " << row.y << " " << row.z;
        EXPECT_EQ(b.word(0, 14), 0u);
        EXPECT_EQ(b.word(0, 15), 0u);
    }
}

TEST_F(Animation, SplineSegmentsAndValues)
{
    struct Case {
        int k;
        int keys[4];
        float values[4];
        float want;
    } cases[] = {
        {1, {0, 1, 2, 0}, {0, 100, 300, 0}, 225.0f},
        {0, {2, 0, 1, 2}, {300, 0, 100, 300}, 18.75f},
    };
    for (const Case &c : cases) {
        SplineState s;
        set_spline_basis(&s, 0.5f, 0.5f);
        set_spline_segment(&s, c.k, 4);
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(s.keys[j], c.keys[j]) << c.k;
        EXPECT_FLOAT_EQ(evaluate_spline(&s, c.values), c.want);
    }
    // Through the sampler: x translations 0, 100, 300, 400 at key 0 and 1.
    Key k0 = kRest, k1 = kRest, k2 = kRest, k3 = kRest;
    k1.v[6] = 100;
    k2.v[6] = 300;
    k3.v[6] = 400;
    Blob blob;
    build(blob, {3, 3, 3, 3}, {{k0, k1, k2, k3}}, {0}, {64});
    const int32_t want[2] = {19, 225}; // rounded translations
    for (int k = 0; k < 2; k++) {
        slots[0] = running(blob.bytes);
        slots[0].speed = 0;
        slots[0].interpolation = 1;
        slots[0].tension = 0.5f;
        slots[0].keyIndex = (uint8_t)k;
        slots[0].phase = 0.5f;
        Buffer b, other;
        animate_model(slots, b.bytes, other.bytes);
        EXPECT_EQ(b.word(0, 6) >> 16, (uint32_t)want[k]) << k; // integer half of m[3][0]
    }
}

TEST_F(Animation, StoppedSlotReachesTheOtherBufferOneFlushLater)
{
    Key turned = kRest;
    turned.v[5] = 1024 * 16;
    Blob blob;
    build(blob, {3, 3}, {{kRest, turned}}, {0}, {64});
    slots[2] = running(blob.bytes);
    slots[2].loopCount = 1;
    slots[2].speed = 100; // 1.0 a frame: the one segment ends at once
    Buffer a, b;
    frameParity = 0;
    animate_model(slots, a.bytes, b.bytes);
    ASSERT_EQ(slots[2].state, 0);
    EXPECT_NE(memcmp(a.bytes, b.bytes, 64), 0);
    flush_matrix_copies(); // this frame's parity: the copy waits
    EXPECT_NE(memcmp(a.bytes, b.bytes, 64), 0);
    frameParity = 1;
    flush_matrix_copies();
    EXPECT_EQ(memcmp(a.bytes, b.bytes, 64), 0);

    // A slot that runs again over a pending copy cancels it.
    Buffer c, d;
    memcpy(d.bytes, c.bytes, sizeof d.bytes);
    frameParity = 0;
    slots[2] = running(blob.bytes);
    slots[2].loopCount = 1;
    animate_model(slots, c.bytes, d.bytes); // ends: a copy c -> d queued
    slots[2] = running(blob.bytes);
    slots[2].speed = 0;
    slots[2].phase = 0.5f;
    frameParity = 1;
    animate_model(slots, d.bytes, c.bytes); // runs, writing d: the copy goes
    uint8_t before[64];
    memcpy(before, d.bytes, 64);
    flush_matrix_copies();
    EXPECT_EQ(memcmp(before, d.bytes, 64), 0);
}

TEST_F(Animation, TheCopyTableHolds120)
{
    // 121 stopped bones in one frame: the 121st finds no entry and is lost;
    // the 120th is still copied.
    static uint8_t from[64], to[121][64];
    memset(from, 0x5A, sizeof from);
    memset(to, 0, sizeof to);
    for (int i = 0; i < 121; i++)
        queue_matrix_copy(from, to[i], 1);
    frameParity = 1;
    flush_matrix_copies();
    EXPECT_EQ(memcmp(to[0], from, 64), 0);
    EXPECT_EQ(memcmp(to[119], from, 64), 0);
    const uint8_t zero[64] = {};
    EXPECT_EQ(memcmp(to[120], zero, 64), 0);
    // Flushed, the table takes copies again from its first entry.
    queue_matrix_copy(from, to[120], 1);
    flush_matrix_copies();
    EXPECT_EQ(memcmp(to[120], from, 64), 0);
}

TEST_F(Animation, BlendTakesTheCommonBonesAndJoinAllOfThem)
{
    Key moved = kRest;
    moved.v[6] = 40;
    moved.v[5] = -1536;
    Key other = kRest;
    other.v[7] = 8;
    Blob a, b;
    build(a, {3, 3}, {{kRest, moved}, {kRest, moved}}, {0, 192}, {64, 192 + 64});
    build(b, {3, 3}, {{other, other}, {kRest, kRest}}, {192, 384}, {256, 448});
    slots[3] = running(a.bytes);
    slots[3].phase = 0.5f;
    slots[4] = running(b.bytes);
    blend_animations(3, 4, slots);
    const uint8_t *d = static_cast<const uint8_t *>(slots[BLEND_SLOT].data);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(d[3], 1); // only the bone at 192 is in both
    int32_t matrix, base;
    memcpy(&matrix, d + 4, 4);
    memcpy(&base, d + 8, 4);
    EXPECT_EQ(matrix, 192);
    EXPECT_EQ(base, 256);
    int16_t keys[2][10];
    memcpy(keys, d + 12, 40);
    // Key 0: slot 3 halfway (rotation -96 / 2 -> round(4047 x 16)); key 1:
    // slot 4's key 0.
    const int16_t want0[9] = {256, 256, 256, 0, 0, (int16_t)64752, 20, 0, 0};
    const int16_t want1[9] = {256, 256, 256, 0, 0, 0, 0, 8, 0};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(keys[0][i], want0[i]) << i;
        EXPECT_EQ(keys[1][i], want1[i]) << i;
    }
    EXPECT_EQ(slots[BLEND_SLOT].state, 0);
    EXPECT_EQ(slots[BLEND_SLOT].keyIndex, 0);
    // The other way round the common bone is the first one's first bone.
    blend_animations(4, 3, slots);
    EXPECT_EQ(d[3], 1);
    memcpy(&matrix, d + 4, 4);
    EXPECT_EQ(matrix, 192);
    memcpy(keys, d + 12, 40);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(keys[0][i], want1[i]) << i;
        EXPECT_EQ(keys[1][i], want0[i]) << i;
    }

    join_animations(3, 4, slots);
    const uint8_t *j = static_cast<const uint8_t *>(slots[JOIN_SLOT].data);
    EXPECT_EQ(j[3], 4);
    memcpy(&matrix, j + 4, 4);
    memcpy(&base, j + 8, 4);
    EXPECT_EQ(matrix, 0);
    EXPECT_EQ(base, 64);
    int16_t first[2][10];
    memcpy(first, j + 12, 40);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(first[0][i], first[1][i]) << i;
    EXPECT_EQ(first[0][6], 20);

    // Interpolation above 1 traps.
    slots[4].interpolation = 2;
    EXPECT_EXIT(blend_animations(3, 4, slots), testing::ExitedWithCode(1), "syscall at 8029FB7C");
    EXPECT_EXIT(join_animations(3, 4, slots), testing::ExitedWithCode(1), "syscall at 8029FD74");
    slots[4].interpolation = 0;
    slots[3].interpolation = 2;
    EXPECT_EXIT(blend_animations(3, 4, slots), testing::ExitedWithCode(1), "syscall at 8029FB30");
}

TEST_F(Animation, DerivedAnimationsStopAtTheBonesThatFit)
{
    // 200 bones of two keys: 127 records of 48 bytes fit after the 4-byte head.
    std::vector<std::vector<Key>> bones(200, {kRest, kRest});
    std::vector<int32_t> offsets(200, 0), bases(200, 64);
    Blob blob;
    build(blob, {3, 3}, bones, offsets, bases);
    slots[0] = running(blob.bytes);
    slots[1] = running(blob.bytes);
    join_animations(0, 1, slots);
    EXPECT_EQ(static_cast<const uint8_t *>(slots[JOIN_SLOT].data)[3], 127);
}

TEST_F(Animation, SlotSetters)
{
    Blob blob;
    build(blob, {3, 3, 3, 3}, {{kRest, kRest, kRest, kRest}}, {0}, {64});
    slots[5].data = blob.bytes;
    seek_anim_slot(5, 9, slots, 0.25f);
    EXPECT_EQ(slots[5].keyIndex, 2); // K - 2
    seek_anim_slot(5, 1, slots, 0.5f);
    EXPECT_EQ(slots[5].keyIndex, 1);
    start_anim_slot(5, 3, slots);
    set_anim_slot_speed(5, 40, slots);
    set_anim_slot_direction(5, 1, slots);
    set_anim_slot_end_mode(5, 1, slots);
    uint8_t direction, mode, speed, key;
    uint16_t done, count;
    float phase;
    EXPECT_EQ(get_anim_slot(5, slots, &direction, &mode, &speed, &done, &count, &key, &phase), 1);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(speed, 40);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(phase, 0.5f);
    rewind_anim_slot(5, slots);
    EXPECT_EQ(slots[5].keyIndex, 0);
    stop_anim_slot(5, slots);
    EXPECT_EQ(slots[5].state, 0);
    const uint8_t pairs[] = {5, 1, 6, 0};
    slots[0].keyIndex = 3; // a slot the pairs do not name
    EXPECT_EQ(no_slot_at_listed_key(pairs, 1, slots), 1);
    EXPECT_EQ(no_slot_at_listed_key(pairs, 2, slots), 0); // slot 6 stands at key 0
}

// A model image: the 19 header words, the animation table at 76, one
// animation, the bone data.
struct ModelImage {
    alignas(8) uint8_t bytes[1024] = {};
    uint32_t size = 0;
    ModelImage(int32_t matrix, int32_t base, uint32_t total, uint32_t stored)
    {
        auto word = [&](int k, uint32_t v) { memcpy(bytes + 4 * k, &v, 4); };
        word(4, 76);
        // Every entry names the animation at 76 + 64 = 140.
        for (int i = 0; i < 32; i++) {
            uint16_t off = 64;
            memcpy(bytes + 76 + 2 * i, &off, 2);
        }
        Blob blob;
        build(blob, {3, 3}, {{kRest, kRest}}, {matrix}, {base});
        memcpy(bytes + 140, blob.bytes, blob.size);
        const uint32_t bones = (uint32_t)(140 + blob.size + 3) & ~3u;
        word(6, bones);
        memcpy(bytes + bones, &total, 4);
        memcpy(bytes + bones + 4, &stored, 4);
        for (uint32_t i = 0; i < stored; i++)
            bytes[bones + 8 + i] = (uint8_t)(i + 1);
        size = bones + 8 + stored;
    }
    const VehicleModel *model() const { return reinterpret_cast<const VehicleModel *>(bytes); }
};

TEST_F(Animation, InitialisationFillsBothBuffers)
{
    ModelImage image(0, 64, 320, 128);
    alignas(8) uint8_t b0[320], b1[320];
    memset(b0, 0xEE, sizeof b0);
    memset(b1, 0xEE, sizeof b1);
    slots[7].tension = 0.75f;
    slots[7].state = 1;
    init_model_matrices(slots, image.model(), b0, b1, sizeof b0);
    EXPECT_EQ(slots[7].data, image.bytes + 140);
    EXPECT_EQ(slots[7].state, 0);
    EXPECT_EQ(slots[7].tension, 0.75f);
    EXPECT_EQ(b0[0], 1);
    EXPECT_EQ(b1[127], 128);
    // Identities in the split layout after the stored matrices.
    const uint32_t identity[16] = {0x10000, 0, 1, 0, 0, 0x10000, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int m = 2; m < 5; m++) {
        EXPECT_EQ(memcmp(b0 + 64 * m, identity, 64), 0) << m;
        EXPECT_EQ(memcmp(b1 + 64 * m, identity, 64), 0) << m;
    }
    EXPECT_EXIT(init_model_matrices(slots, image.model(), b0, b1, 256), testing::ExitedWithCode(1),
                "bone data of 0x140 bytes is larger than its instance's 0x100-byte buffer");
}

TEST_F(Animation, BadModelsAreRefusedAtLoad)
{
    check_model_bones(ModelImage(0, 64, 192, 0).model(), ModelImage(0, 64, 192, 0).size, 0);
    struct Case {
        int32_t matrix, base;
        uint32_t total;
        int cut; // bytes cut from the image's end
        const char *message;
    } cases[] = {
        {129, 0, 192, 0, "model 0: animation 0: bone 0's matrices \\(0x81, base 0x0\\) leave the 0xC0-byte"},
        {0, 65, 192, 0, "model 0: animation 0: bone 0's matrices \\(0x0, base 0x41\\)"},
        {-4, 64, 192, 0, "model 0: animation 0: bone 0's matrices"},
        {0, 64, 192, 20, "model 0: animation 0: its 1 bone records leave the model image"},
    };
    for (const Case &c : cases) {
        ModelImage image(c.matrix, c.base, c.total, 0);
        if (c.cut) {
            // Move the bone data into the header's room so that only the
            // animation runs past the shortened image.
            uint32_t bones = 32;
            memcpy(image.bytes + 24, &bones, 4);
            memcpy(image.bytes + bones, &c.total, 4);
            memset(image.bytes + bones + 4, 0, 4);
        }
        EXPECT_EXIT(check_model_bones(image.model(), image.size - c.cut, 0), testing::ExitedWithCode(1),
                    c.message);
    }

    // Sections in the header's spare words: the sphere section at 32 (its
    // bounding radius, then one record on one bone at 36), 4 spare bytes,
    // then an empty collision-triangle source at 56. A bone offset must
    // leave room for a whole matrix in the 0xC0-byte bone buffer.
    struct Sphere {
        int32_t offset;
        const char *message; // null: accepted
    } spheres[] = {
        {0, nullptr},
        {128, nullptr},
        {129, "model 0: sphere 0: bone offset 0x81 leaves the 0xC0-byte bone buffer"},
        {-4, "model 0: sphere 0: bone offset 0xFFFFFFFC leaves"},
    };
    for (const Sphere &c : spheres) {
        ModelImage image(0, 64, 192, 0);
        const uint32_t words[4] = {32, 32, 52, 56};
        memcpy(image.bytes, words, sizeof words);
        const uint16_t head[6] = {0, 0, 0, 10, 1, 1};
        memcpy(image.bytes + 36, head, sizeof head);
        memcpy(image.bytes + 48, &c.offset, 4);
        if (!c.message)
            check_model_bones(image.model(), image.size, 0);
        else
            EXPECT_EXIT(check_model_bones(image.model(), image.size, 0), testing::ExitedWithCode(1), c.message);
    }
}

// The collision-triangle source has only a start: another tool may place
// it after the animation table. It is accepted wherever its count, offsets
// and 20-byte records stay inside the image, and refused once they leave it.
TEST_F(Animation, ACollisionTriangleSourceMayLieAnywhereInTheImage)
{
    struct Row {
        const char *name;
        int32_t at;         // from the image's end (negative) or its start
        uint16_t count, n;  // triangles, bone offsets (offset 0 each)
        const char *message; // null: accepted
    } const rows[] = {
        {"before the table, empty", 56, 0, 0, nullptr},
        {"after the table, one triangle on a bone", -28, 1, 1, nullptr},
        {"at the image's last 4 bytes, empty", -4, 0, 0, nullptr},
        {"its last triangle one byte past the end", -27, 1, 1, "model 0: its 1 collision triangles leave"},
        {"its head past the end", -3, 0, 0, "model 0: its collision-triangle source at 0x.* leaves"},
    };
    for (const Row &row : rows) {
        ModelImage image(0, 64, 192, 0);
        const uint32_t extra = 32;
        const uint32_t size = image.size + extra;
        const uint32_t at = row.at < 0 ? size + row.at : (uint32_t)row.at;
        memcpy(image.bytes + 12, &at, 4);
        const uint16_t head[2] = {row.count, row.n};
        memcpy(image.bytes + at, head, sizeof head);
        if (!row.message)
            check_model_bones(image.model(), size, 0);
        else
            EXPECT_EXIT(check_model_bones(image.model(), size, 0), testing::ExitedWithCode(1), row.message)
                << row.name;
    }
}

} // namespace

namespace {

TEST(OwnerAnimations, FoundByTheirRecord)
{
    reset_animation_lists();
    const TextureAnimationRecord *record = &textureAnimationRecords[3];
    AnimationSlot *slot = find_owner_anim_slot(record);
    ASSERT_EQ(slot, &textureAnims.slots[3]);
    start_owner_anim(record, 2);
    set_owner_anim_speed(record, 50);
    set_owner_anim_direction(record, 1);
    set_owner_anim_end_mode(record, 1);
    seek_owner_anim(record, 1, 0.5f);
    EXPECT_EQ(slot->state, 1);
    EXPECT_EQ(slot->loopCount, 2);
    EXPECT_EQ(slot->speed, 50);
    EXPECT_EQ(slot->direction, 1);
    EXPECT_EQ(slot->endMode, 1);
    EXPECT_EQ(slot->keyIndex, 1);
    set_owner_anim_loops(record, 5);
    EXPECT_EQ(slot->loopCount, 5);
    rewind_owner_anim(record);
    EXPECT_EQ(slot->keyIndex, 0);
    stop_owner_anim(record);
    EXPECT_EQ(slot->state, 0);
    // A record without a slot: nothing happens.
    const TextureAnimationRecord stranger = {};
    EXPECT_EQ(find_owner_anim_slot(&stranger), nullptr);
    start_owner_anim(&stranger, 1);
    for (int i = 0; i < TEXTURE_ANIMATION_RECORDS; i++)
        EXPECT_EQ(textureAnims.slots[i].state, 0) << i;
    reset_animation_lists();
}

} // namespace
