// The software renderer's pixel loops built for AVX2; the renderer picks
// them at run time when the processor has it. Their own file, so that each
// instruction set's loops compile beside the others.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "port/host/gfx_sw_pipe.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

using namespace gfx_sw_pipe;

#pragma GCC push_options
#pragma GCC target("avx2")
namespace gfx_sw_avx2 {
namespace {
#define GFX_SW_LANES 8
#include "port/host/gfx_sw_lanes.inc"
#undef GFX_SW_LANES
}  // namespace
}  // namespace gfx_sw_avx2
#pragma GCC pop_options

const Kernels gfx_sw_pipe::KERNELS_AVX2 = {gfx_sw_avx2::triangle, gfx_sw_avx2::tex_rect, gfx_sw_avx2::combine_rect,
                                         gfx_sw_avx2::count_triangle, gfx_sw_avx2::divide_255_values};
