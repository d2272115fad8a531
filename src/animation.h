// Bone animation: each model instance's 32 animation slots (slot i plays the
// model's animation i), the keyframe sampler that writes the bone matrices
// of this frame's bone buffer, the deferred copies that bring a stopped
// slot's final pose into the other buffer one frame later, and the derived
// blend (slot 31) and join (slot 30) animations. The texture animations
// step their own slots with the same advance.
#pragma once

#include "src/animation_slot.h"

#include <cstdint>

struct TextureAnimationRecord;
struct VehicleModel;

constexpr int ANIMATION_SLOTS = 32;
constexpr int JOIN_SLOT = 30;
constexpr int BLEND_SLOT = 31;
constexpr uint16_t LOOP_FOREVER = 0xFFFF;
constexpr uint8_t ANIM_BACKWARDS = 1;
constexpr uint8_t ANIM_FORWARDS = 0;
// The blend and join animations' buffers.
constexpr uint32_t DERIVED_ANIMATION_BYTES = 6144;

// ---- Slot setters ----

void start_anim_slot(int32_t n, int32_t loops, AnimationSlot *slots);
void stop_anim_slot(int32_t n, AnimationSlot *slots);
void rewind_anim_slot(int32_t n, AnimationSlot *slots);
// A key past the animation's last segment (K - 2) is taken as K - 2.
void seek_anim_slot(int32_t n, int32_t key, AnimationSlot *slots, float phase);
void set_anim_slot_speed(int32_t n, int32_t percent, AnimationSlot *slots);
void set_anim_slot_direction(int32_t n, int32_t direction, AnimationSlot *slots);
void set_anim_slot_end_mode(int32_t n, int32_t mode, AnimationSlot *slots);
void set_anim_slot_loops(int32_t n, int32_t loops, AnimationSlot *slots);
void set_anim_slot_interpolation(int32_t n, int32_t mode, AnimationSlot *slots, float tension);
// The slot's state, and its other fields through the outputs.
int32_t get_anim_slot(int32_t n, const AnimationSlot *slots, uint8_t *direction, uint8_t *end_mode, uint8_t *speed,
                      uint16_t *loops_done, uint16_t *loop_count, uint8_t *key, float *phase);
// 0 when some (slot, key) pair of the list has that slot at that key index.
int32_t no_slot_at_listed_key(const uint8_t *pairs, int32_t count, const AnimationSlot *slots);

// The same on the texture-animation slot of a record (none: nothing).
AnimationSlot *find_owner_anim_slot(const TextureAnimationRecord *record);
void start_owner_anim(const TextureAnimationRecord *record, int32_t loops);
void stop_owner_anim(const TextureAnimationRecord *record);
void rewind_owner_anim(const TextureAnimationRecord *record);
void seek_owner_anim(const TextureAnimationRecord *record, int32_t key, float phase);
void set_owner_anim_speed(const TextureAnimationRecord *record, int32_t percent);
void set_owner_anim_direction(const TextureAnimationRecord *record, int32_t direction);
void set_owner_anim_end_mode(const TextureAnimationRecord *record, int32_t mode);
void set_owner_anim_loops(const TextureAnimationRecord *record, int32_t loops);

// ---- Instances ----

// Refuses (fatal, naming the model) a model whose bone data or bone offsets
// would take a reader outside its image of size bytes or its bone buffer: an
// animation whose bone records leave the image or whose matrix offsets (+64;
// base and post matrices +128) leave the buffer, stored matrices past either,
// model points or sphere records that run past their sections, a
// collision-triangle source (anywhere in the image) that leaves it, and any
// of these naming a matrix outside the buffer.
void check_model_bones(const VehicleModel *model, uint32_t size, int32_t id);
// Slot i gets the model's animation i, all else 0 (the tension kept); both
// bone buffers get the stored matrices, then split-layout identities up to
// the model's bone-buffer size. Fatal when that size passes buffer_bytes.
void init_model_matrices(AnimationSlot *slots, const VehicleModel *model, uint8_t *b0, uint8_t *b1,
                         uint32_t buffer_bytes);
// Once a frame: samples every running slot into this frame's buffer; a slot
// that stops queues its matrices for the other buffer.
void animate_model(AnimationSlot *slots, uint8_t *this_buffer, uint8_t *other_buffer);

// ---- The frame advance ----

// Advances a slot's key k and phase u by speed x step (forwards or
// backwards, looping, turning or ending by its modes; a key's rate r gives
// the step r / 300); stores direction, key and phase in the slot, writes the
// phase to out and returns the key. Traps on a key count that divides by
// zero and on an end mode outside 0 and 1.
int32_t advance_anim_slot(AnimationSlot *slot, int32_t k, int32_t key_count, float step, float u, float *out);

// ---- Sampling steps ----

// The cardinal spline of one segment: its basis (tension t), u squared and
// cubed, and the four keys (k0 = k - 1, or K - 2 at k = 0; k + 1 and k + 2
// less K - 1 once they reach it).
struct SplineState {
    float basis[4][4]; // [power: u^3, u^2, u, 1][key]
    float u, u2, u3;
    int32_t keys[4];
};
void set_spline_basis(SplineState *spline, float tension, float u);
void set_spline_segment(SplineState *spline, int32_t k, int32_t key_count);
// A linear rotation in sixteenths: a/16 + u x the short way to b/16, wrapped
// by 4095, returned as round(r x 16).
int32_t interpolate_angle(int16_t a, int16_t b, float u);
// The spline's value at its u over the four key values.
float evaluate_spline(const SplineState *spline, const float values[4]);

// ---- Deferred copies ----

// Queues a copy of 16 words from source to destination for the frame of the
// given parity (nothing when all 120 entries are taken).
void queue_matrix_copy(const uint8_t *source, uint8_t *destination, uint8_t parity);
// Drops every queued copy into destination.
void cancel_matrix_copies(const uint8_t *destination);
// Once a level frame: performs the copies of this frame's parity.
void flush_matrix_copies();
// Level set-up: no copies.
void reset_matrix_copies();
void copy_matrix16(uint8_t *destination, const uint8_t *source);

// ---- Derived animations ----

// Slot 31 gets a two-key animation from slot a's current pose of each bone
// that slot b also moves to b's pose of it; slot 30 one that holds slot a's
// and then slot b's current poses. Both stop at the bones that fit 6144
// bytes; the slot is left stopped at key 0 (the caller starts it).
void blend_animations(int32_t a, int32_t b, AnimationSlot *slots);
void join_animations(int32_t a, int32_t b, AnimationSlot *slots);

// Tests: no copies, the derived buffers cleared.
void animation_reset();
