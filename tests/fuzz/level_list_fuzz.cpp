// Fuzz target: a display-list member as a pack would give it, widened after
// its header in the pool and run as a graphics task with segment 8 at the
// header's first byte and segment 2 at the frame area, as the level frame
// sets them. The input's first byte picks the header (a level's or a
// vehicle model's, bit 0) and whether the list gets its end (bit 1); the
// rest is the member. In a level's list, calls are relocated as the level's set-up does
// (one outside the list becomes no command); the tail of the input lies
// after the list as raw words, where a list without its end runs on. Every
// texture image names a picture held in a global of its own, and the task
// starts with that picture set, so a load past it reads past the global.
// Whatever the words, the task reads and writes only the memory its
// addresses may reach, and ends.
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
constexpr size_t kTailBytes = 256;
constexpr GfxCommand kEndCommand = {kEnd, 0};

// A 32 x 32 16-bit picture, as the HUD keeps its pictures.
uint8_t picture[2048];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    data++;
    size--;
    size_t tail = (size < 2 * kTailBytes ? size / 2 : kTailBytes) & ~size_t(15);
    size_t list_bytes = ((size - tail) < kMostBytes ? size - tail : kMostBytes) & ~size_t(7);
    const bool level = (flags & 1) == 0, ended = (flags & 2) == 0;
    pool_reset();
    widen_reset();
    gfx_reset();
    memset(picture, 0x5A, sizeof picture);
    uint8_t *header = pool_start() + PORT_POOL_WORKSPACE;
    memset(header, 0, kHeader);
    uint8_t *list = header + kHeader;
    memcpy(list, data, list_bytes);
    if (level) {
        const uint32_t section = kHeader;
        memcpy(header + 4 * 30, &section, sizeof section);
    }
    widen_display_lists(level ? ASSET_LEVEL_HEADER : ASSET_VEHICLE_MODEL, header, list);
    uint8_t *end = widen_display_lists(ASSET_DISPLAY_LIST, list, list + list_bytes);
    GfxCommand *commands = reinterpret_cast<GfxCommand *>(list);
    const size_t count = size_t(end - list) / sizeof(GfxCommand);
    for (size_t i = 0; i < count; i++) {
        GfxCommand &c = commands[i];
        if ((c.w0 >> 24) == 0xFD)
            c.w1 = uint64_t(uintptr_t(picture));
        if (!level || (c.w0 >> 24) != 0x06 || (c.w1 & 1))
            continue;
        const uint64_t target = uint32_t(c.w1);
        c = target < count * sizeof(GfxCommand) && target % sizeof(GfxCommand) == 0
                ? GfxCommand{c.w0, uint64_t(uintptr_t(list + target))}
                : GfxCommand{0, 0};
    }
    uint8_t *after = end;
    if (ended) {
        commands[count] = {kEnd, 0};
        after += sizeof(GfxCommand);
    }
    memcpy(after, data + (size - tail), tail);
    // Past the tail, the end of the list, or (bit 2) the pool's stale words.
    if (!(flags & 4))
        memcpy(after + tail, &kEndCommand, sizeof kEndCommand);
    static GfxCommand top[6];
    top[0] = {0xBC002006, uint64_t(uintptr_t(header))};
    top[1] = {0xBC000806, uint64_t(uintptr_t(port_regions.segment2))};
    top[2] = {0xFD10001F, uint64_t(uintptr_t(picture))};
    top[3] = {0x06000000, uint64_t(uintptr_t(list))};
    top[4] = {0xE9000000, 0};
    top[5] = {kEnd, 0};
    gfx_run_task(uint64_t(uintptr_t(top)), int(sizeof top), 0, 1);
    return 0;
}
