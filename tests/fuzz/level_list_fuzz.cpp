// Fuzz target: a level's display-list member as a pack would give it,
// widened after its header in the pool and run as a graphics task with
// segment 8 at the level's first byte and segment 2 at the frame area, as
// the level frame sets them. Calls are relocated as the level's set-up does
// (one outside the list becomes no command) and every texture image names
// a texture loaded after the list, as the set-up loads them. Whatever the words, the task
// reads and writes only the memory its addresses may reach.
#include <cstdint>
#include <cstring>

#include "port/host/gfx.h"
#include "port/host/gfx_command.h"
#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/widen.h"

namespace {

constexpr uint32_t kHeader = 200;
constexpr size_t kMostBytes = 1 << 16;
constexpr uint64_t kEnd = 0xB8000000;
constexpr size_t kTextureBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size = (size < kMostBytes ? size : kMostBytes) & ~size_t(7);
    pool_reset();
    widen_reset();
    gfx_reset();
    uint8_t *header = pool_start() + PORT_POOL_WORKSPACE;
    memset(header, 0, kHeader);
    uint8_t *list = header + kHeader;
    memcpy(list, data, size);
    widen_display_lists(ASSET_LEVEL_HEADER, header, list);
    uint8_t *end = widen_display_lists(ASSET_DISPLAY_LIST, list, list + size);
    GfxCommand *commands = reinterpret_cast<GfxCommand *>(list);
    const size_t count = size_t(end - list) / sizeof(GfxCommand);
    uint8_t *texture = end + 2 * sizeof(GfxCommand);
    memset(texture, 0x5A, kTextureBytes);
    for (size_t i = 0; i < count; i++) {
        GfxCommand &c = commands[i];
        if ((c.w0 >> 24) == 0xFD)
            c.w1 = uint64_t(uintptr_t(texture));
        if ((c.w0 >> 24) != 0x06 || (c.w1 & 1))
            continue;
        const uint64_t target = uint32_t(c.w1);
        c = target < count * sizeof(GfxCommand) && target % sizeof(GfxCommand) == 0
                ? GfxCommand{c.w0, uint64_t(uintptr_t(list + target))}
                : GfxCommand{0, 0};
    }
    commands[count] = {kEnd, 0};
    static GfxCommand top[4];
    top[0] = {0xBC002006, uint64_t(uintptr_t(header))};
    top[1] = {0xBC000806, uint64_t(uintptr_t(port_regions.segment2))};
    top[2] = {0x06000000, uint64_t(uintptr_t(list))};
    top[3] = {kEnd, 0};
    gfx_run_task(uint64_t(uintptr_t(top)), int(sizeof top), 0, 1);
    return 0;
}
