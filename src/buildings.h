// The level's buildings. Built so far: the two per-pass sets of contact
// numbers (the hit-kind sets) that the diggers' collision passes fill and
// read.
#pragma once

#include <cstdint>

// A set of contact numbers (the collision spheres' numbers, from 1) with its
// end cursor. Each holds 8; numbers past the eighth are dropped.
constexpr int HIT_KIND_SLOTS = 8;
struct HitKindSet {
    uint8_t kinds[HIT_KIND_SLOTS];
    uint8_t count;
};
// The running pass's set and the last pass's.
extern HitKindSet hitKinds, hitKinds2;

// Empty the current, the previous set.
void reset_hit_kinds();
void reset_hit_kinds2();
// Appends n to the current set unless it is there (or the set is full).
void add_hit_kind(uint8_t n);
// Whether n is in the current set; whether the current set holds a number
// other than n; whether n is in the previous set.
int32_t has_hit_kind(uint8_t n);
int32_t has_other_hit_kind(uint8_t n);
int32_t had_hit_kind(uint8_t n);
// The previous set becomes the current set, or empty when the mode's frame
// counter is 0 or the current set is empty.
void copy_hit_kinds();
