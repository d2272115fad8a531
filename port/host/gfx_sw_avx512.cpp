// The software renderer's pixel loops built for AVX512; the renderer picks
// them at run time when the processor has it. Their own file, so that each
// instruction set's loops compile beside the others.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "port/host/gfx_sw_pipe.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

using namespace gfx_sw_pipe;

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq")
namespace gfx_sw_avx512 {
namespace {
#define GFX_SW_LANES 16
#include "port/host/gfx_sw_lanes.inc"
#undef GFX_SW_LANES
}  // namespace
}  // namespace gfx_sw_avx512
#pragma GCC pop_options

const Kernels gfx_sw_pipe::KERNELS_AVX512 = {gfx_sw_avx512::triangle, gfx_sw_avx512::tex_rect, gfx_sw_avx512::combine_rect,
                                         gfx_sw_avx512::count_triangle, gfx_sw_avx512::divide_255_values};
