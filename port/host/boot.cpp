#include "port/host/boot.h"

#include "port/sdk/os.h"
#include "src/boot.h"

#include <cstdint>

namespace {

constexpr int32_t kBootThreadId = 0;
constexpr int32_t kBootPriority = 127;
constexpr uint32_t kFrontEndRomStart = 0x7E3AD0;
constexpr uint32_t kFrontEndRomEnd = 0x7F9BE0;

GameThread bootThread;

void boot_thread_entry(void *argument)
{
    (void)argument;
    boot_game();
}

// Seam: replaced by port_fill (the game's fixed assets from the image).
void port_fill_seam() {}

// Seam: replaced by overlay_save_initial (the front end's initial values).
void overlay_save_initial_seam() {}

// Seam: replaced by the front-end overlay loader's ROM range.
void overlay_set_rom_range_seam(uint32_t start, uint32_t end)
{
    (void)start;
    (void)end;
}

} // namespace

void n64_boot(void)
{
    port_fill_seam();
    overlay_save_initial_seam();
    overlay_set_rom_range_seam(kFrontEndRomStart, kFrontEndRomEnd);
    osCreateThread(&bootThread, kBootThreadId, boot_thread_entry, nullptr, nullptr, kBootPriority);
    osStartThread(&bootThread);
}
