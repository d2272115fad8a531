// Fixed command runs that the level's draw code shares: the plain textured
// one-cycle state, and a list that loads one texture block and draws a
// textured quad from four vertices.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// Pipe sync, one-cycle, geometry cleared then 0x00100204, texture on.
GfxCommand *begin_textured_dl(GfxCommand *p);

// Loads image (type: texel size in the low byte, 0 4-bit .. 3 32-bit, the
// RDP format in bits 8-10; width x height texels) through tile 7 into tile
// 0 and draws the four vertices as two triangles. Depth-tested when depth
// is set or the free camera is on.
GfxCommand *load_texture_dl(GfxCommand *p, const void *vertices, const void *image, uint32_t type, int32_t width,
                            int32_t height, int32_t depth);
