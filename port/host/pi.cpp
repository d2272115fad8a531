#include "port/host/pi.h"

#include "port/host/native.h"
#include "port/host/port.h"
#include "port/host/rom.h"

#include <cstring>

void pi_copy_from_rom(void *destination, uint32_t address, uint32_t length)
{
    address &= 0x0FFFFFFF;
    if (port_log_level >= 2)
        port_log("pi: rom %06X -> %p (%X)\n", address, destination, length);
    uint8_t *out = static_cast<uint8_t *>(destination);
    uint64_t size = rom_image_size();
    uint64_t available = address < size ? size - address : 0;
    uint64_t copied = length < available ? length : available;
    if (copied > 0)
        memcpy(out, rom_image() + address, copied);
    if (copied < length)
        memset(out + copied, 0, length - copied);
    native_convert_rom_read(out, address, length);
}

uint32_t pi_read_rom_word(uint32_t address)
{
    address &= 0x0FFFFFFC;
    if ((uint64_t)address + 4 > rom_image_size())
        return 0;
    const uint8_t *p = rom_image() + address;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
