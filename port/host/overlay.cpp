// The front end's overlay load: the console image into the pool, the data
// window, the zero area and the variables' boot values.
#include "port/host/overlay.h"

#include <algorithm>
#include <cstring>

#include "port/host/port.h"
#include "port/host/port_regions.h"
#include "port/host/widen.h"
#include "port/sdk/os_io.h"
#include "src/frontend/frontend.h"
#include "src/frontend/name_entry.h"
#include "src/frontend/player_select.h"
#include "src/frontend/world_map.h"

namespace {

// Every front-end module's variable records; null ends the array.
const FrontEndVariable *const overlay_lists[] = {
    playerSelectVariables,
    backLoopVariables,
    worldMapVariables,
    nameEntryVariables,
    nullptr,
};

// The console's initialised data of the front end, and the places in the
// main pool of its unpacked image, its data window and its zero area.
constexpr uint32_t kWindowAddress = 0x80208040;
constexpr uint32_t kWindowEnd = 0x80210E90;
constexpr uint32_t kWindowSize = kWindowEnd - kWindowAddress;
constexpr uint32_t kImageOffset = 0x19BC00;
constexpr uint32_t kWindowOffset = PORT_POOL_FRONT_END_OFFSET;
constexpr uint32_t kZeroOffset = 0x1C5A90;
constexpr uint32_t kZeroSize = 0xDE70;
static_assert(kWindowOffset + kWindowSize == kZeroOffset, "the zero area follows the data window");
static_assert(kZeroOffset + kZeroSize <= PORT_POOL_SIZE, "the front end lies inside the pool");

// The load's passes: the text member, then the data member (gzip packing).
constexpr int32_t kFirstPass = 13;
constexpr int32_t kSecondPass = 10;
constexpr int32_t kPackingGzip = 1;

struct Overlay {
    uint8_t window[kWindowSize];
    uint32_t rom_start;
    uint32_t rom_end;
};
Overlay overlay;

} // namespace

uint8_t frontEndPresent;

void overlay_save_initial()
{
    for (const FrontEndVariable *const *list = overlay_lists; *list; list++) {
        for (const FrontEndVariable *v = *list; v->size != 0; v++) {
            if (v->saved)
                memcpy(v->saved, v->variable, v->size);
            uint32_t a = v->console_address;
            if (a != 0 && a >= kWindowAddress && a < kWindowEnd) {
                uint32_t n = std::min({v->console_size, v->size, kWindowEnd - a});
                memcpy(overlay.window + (a - kWindowAddress), v->variable, n);
            }
        }
    }
}

void overlay_set_rom_range(uint32_t start, uint32_t end)
{
    overlay.rom_start = start;
    overlay.rom_end = end;
}

void overlay_load_front_end()
{
    osViBlack(1);
    if (frontEndPresent)
        return;

    uint32_t length = overlay.rom_end > overlay.rom_start ? overlay.rom_end - overlay.rom_start : 0;
    widen_load(overlay.rom_start, port_pool + kImageOffset, &length, kFirstPass, kSecondPass, kPackingGzip);
    memcpy(port_pool + kWindowOffset, overlay.window, kWindowSize);
    memset(port_pool + kZeroOffset, 0, kZeroSize);
    for (const FrontEndVariable *const *list = overlay_lists; *list; list++)
        for (const FrontEndVariable *v = *list; v->size != 0; v++)
            if (v->saved)
                memcpy(v->variable, v->saved, v->size);
    frontEndPresent = 1;
    pfs_handler_init();
    if (port_log_level >= 1)
        port_log("front end loaded\n");
}

void overlay_reset()
{
    memset(overlay.window, 0, sizeof overlay.window);
    overlay.rom_start = 0;
    overlay.rom_end = 0;
    frontEndPresent = 0;
}
