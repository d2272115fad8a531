// The PI: the game's cartridge reads from the ROM image.
#pragma once

#include <cstdint>

// Copies length bytes of the ROM image at address & 0x0FFFFFFF to
// destination (bytes past the image's end read 0), then converts what the
// copy covers to native layout.
void pi_copy_from_rom(void *destination, uint32_t address, uint32_t length);

// The big-endian word of the ROM image at address & 0x0FFFFFFC, or 0 when it
// does not lie wholly inside the image.
uint32_t pi_read_rom_word(uint32_t address);
