// ROM images are outside input: normalising any bytes and reading them
// through the PI at any address must stay inside the image.
#include "port/host/pi.h"
#include "port/host/rom.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t address, length;
    memcpy(&address, data, 4);
    memcpy(&length, data + 4, 4);
    length &= 0x3FF;
    data += 8;
    size -= 8;

    uint8_t *image = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size > 0)
        memcpy(image, data, size);
    rom_normalise_order(image, size);
    rom_install_image(image, (uint32_t)size);

    uint8_t out[0x400];
    pi_copy_from_rom(out, address, length);
    pi_copy_from_rom(out, address % (uint32_t)(size + 1), length);
    volatile uint32_t word = pi_read_rom_word(address) ^ pi_read_rom_word(address % (uint32_t)(size + 1));
    (void)word;
    rom_reset();
    return 0;
}
