// Bending spans: on five levels some floor groups are bridges that sag
// under the vehicles on them. Each frame the heaviest weighted load on a
// span (by the vehicle's kind and how near the middle it stands) lowers the
// span's inner segments along a half sine wave.
#pragma once

#include <cstdint>

// Once a level frame: every span of the level in turn (other levels have
// none).
void update_level_spans(int32_t level);

// One span: floor group (from 1) with segments inner segments and scale
// (16.16 whole units at full load). A missing group does nothing.
void apply_span_sag(int32_t group, int32_t segments, int32_t scale);

// scale x the heaviest weighted load on the span whose corners (position
// units) are x[4], z[4]: each placed instance on it that moves by itself,
// weighted by its kind and by 2t (t up to 0.5) or 2(1 - t) along the span.
float span_load(const int32_t x[4], const int32_t z[4], int32_t scale);

// The load weight of a placed instance's kind byte (0 for a kind without
// one).
float span_weight(int32_t kind);
