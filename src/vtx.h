// The game's vertex record in native form: 16 bytes, as the display lists'
// vertex commands load them.
#pragma once

#include <cstdint>

struct Vtx {
    int16_t x, y, z;
    uint16_t flag;
    int16_t s, t;        // texture coordinates, 10.5 fixed point
    uint8_t colour[4];   // colour or normal, then alpha
};
static_assert(sizeof(Vtx) == 16, "a vertex is 16 bytes");
