// A front-end block as a stand-in loader delivers it: a 0x30-byte header
// whose list (one end command, widened) follows it.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>
#include <cstring>

constexpr uint32_t FRONT_BLOCK_ROMS[3] = {0x6E8980, 0x6EA850, 0x6EAB90};

inline bool is_front_block_rom(uint32_t rom)
{
    return rom == FRONT_BLOCK_ROMS[0] || rom == FRONT_BLOCK_ROMS[1] || rom == FRONT_BLOCK_ROMS[2];
}

// Writes the block; *size becomes its length.
inline void write_front_block(uint8_t *destination, uint32_t *size)
{
    static const uint8_t words[] = {0x14, 0x1C, 0x20};
    memset(destination, 0, 0x40);
    for (int i = 0; i < 3; i++)
        destination[words[i] + 3] = static_cast<uint8_t>(i == 2 ? 0x38 : 0x30);
    const GfxCommand end{0xB8000000, 0};
    memcpy(destination + 0x30, &end, sizeof end);
    *size = 0x40;
}
