#include "port/host/pool.h"

#include <cstdlib>
#include <iterator>

#include "port/host/overlay.h"
#include "port/host/port.h"
#include "src/level_frame.h"

alignas(16) uint8_t port_pool[PORT_POOL_SIZE];
PortRegions port_regions;

namespace {

struct Region {
    const uint8_t *start;
    uint32_t size;
    uint64_t base;
};
const Region kRegions[] = {
    {port_regions.segment2, PORT_REGION_SEGMENT2_SIZE, PORT_REGION_SEGMENT2_BASE},
    {port_regions.setup10, PORT_REGION_SETUP10_SIZE, PORT_REGION_SETUP10_BASE},
    {port_regions.setup60, PORT_REGION_SETUP60_SIZE, PORT_REGION_SETUP60_BASE},
};

constexpr int kMaxAddedAreas = 16;

struct Area {
    uint64_t start;
    uint64_t end;
};
Area addedAreas[kMaxAddedAreas];
int addedAreaCount;

struct Pool {
    uint8_t *top = port_pool;
    uint32_t surplus = 0;
    int logged_level = -1;
    bool effects = false;
    int log_setting = -1;  // PORT_POOL_LOG: -1 until read
};
Pool pool;

uint8_t *end_of_pool() { return port_pool + PORT_POOL_SIZE; }

uint32_t pool_offset(const uint8_t *p) { return uint32_t(p - port_pool); }

bool area_holds(uint64_t start, uint64_t size, uint64_t address, uint64_t *out_start, uint64_t *out_end)
{
    if (address < start || address - start >= size)
        return false;
    *out_start = start;
    *out_end = start + size;
    return true;
}

bool log_enabled()
{
    if (pool.log_setting < 0) {
        const char *text = getenv("PORT_POOL_LOG");
        pool.log_setting = text && strtol(text, nullptr, 0) != 0 ? 1 : 0;
    }
    return pool.log_setting == 1;
}

void check_end(const char *what)
{
    if (pool.top > end_of_pool())
        port_fatal("pool: %s: the top is 0x%X bytes past the pool's end (its N64 place 0x%X, its display lists "
                   "0x%X bytes more than the N64's: port_regions's PORT_POOL_GFX_N64 is too small)\n",
                   what, uint32_t(pool.top - end_of_pool()), pool_offset(pool_n64_top()), pool.surplus);
}

}  // namespace

// The program's static storage, from the linker.
extern "C" char __data_start[], _end[];

void pool_reset() { pool = Pool{}; }

uint8_t *pool_start() { return port_pool; }
uint8_t *pool_end() { return end_of_pool(); }
uint8_t *pool_top() { return pool.top; }
void pool_set_top(uint8_t *top) { pool.top = top; }

uint8_t *pool_set_gfx_top(uint8_t *top)
{
    uint32_t growth = uint32_t(uintptr_t(top) - uintptr_t(pool.top));
    pool.surplus += (growth >> 1) & ~7u;
    pool.top = top;
    check_end("display lists");
    return pool.top;
}

// The surplus is kept in 32 bits; an empty list can take it below zero.
uint8_t *pool_n64_top() { return pool.top - int32_t(pool.surplus); }

void pool_resize_asset(const void *asset, uint32_t old_size, uint32_t new_size)
{
    const uint8_t *p = static_cast<const uint8_t *>(asset);
    if (p >= pool.top && p < end_of_pool())
        pool.surplus += new_size - old_size;
}

void pool_set_effects_top(uint8_t *top)
{
    pool.top = top;
    check_end("the effects' heap");
    if (frontEndPresent)
        port_fatal("pool: the effects' heap while the front end is loaded\n");
    pool.effects = true;
    pool_log(levelKind & 0x20 ? "effects (the lower limit)" : "effects", pool.logged_level, pool.top,
             pool_n64_top(), end_of_pool());
}

void pool_end_level()
{
    if (pool.logged_level >= 0) {
        pool_log(pool.effects ? "end" : "end (front end)", pool.logged_level, pool.top, pool_n64_top(),
                 end_of_pool());
        const uint8_t *variables = port_pool + PORT_POOL_FRONT_END_OFFSET;
        if (frontEndPresent && !pool.effects && pool.top > variables && pool_n64_top() <= variables)
            port_fatal("pool: the front end's top was 0x%X bytes into its variables (its N64 place 0x%X, its "
                       "display lists 0x%X bytes more than the N64's)\n",
                       uint32_t(pool.top - variables), pool_offset(pool_n64_top()), pool.surplus);
    }
    pool.logged_level = levelno;
    pool.effects = false;
    pool.surplus = 0;
}

void pool_log(const char *label, int level, const uint8_t *top, const uint8_t *n64_top, const uint8_t *end)
{
    if (!log_enabled())
        return;
    port_log("pool: level %d %s: top %p (N64 %p, display lists 0x%X more), end %p, room 0x%X\n", level, label,
             static_cast<const void *>(top), static_cast<const void *>(n64_top), uint32_t(top - n64_top),
             static_cast<const void *>(end), uint32_t(end - top));
}

uint64_t pool_segment_address(uint64_t address)
{
    for (const Region &r : kRegions) {
        uint64_t start = uintptr_t(r.start);
        if (address >= start && address - start < r.size)
            return r.base + (address - start);
    }
    return address;
}

void pool_add_area(const void *start, uint64_t size)
{
    const uint64_t at = uintptr_t(start);
    for (int i = 0; i < addedAreaCount; i++)
        if (addedAreas[i].start == at)
            return;
    if (addedAreaCount == kMaxAddedAreas)
        port_fatal("pool: more than %d added areas\n", kMaxAddedAreas);
    addedAreas[addedAreaCount++] = {at, at + size};
}

bool pool_area_of(uint64_t address, uint64_t *start, uint64_t *end)
{
    for (const Region &r : kRegions)
        if (area_holds(uintptr_t(r.start), r.size, address, start, end))
            return true;
    if (area_holds(uintptr_t(port_pool), PORT_POOL_SIZE, address, start, end))
        return true;
    for (int i = 0; i < addedAreaCount; i++)
        if (area_holds(addedAreas[i].start, addedAreas[i].end - addedAreas[i].start, address, start, end))
            return true;
    const uint64_t data = uintptr_t(__data_start);
    return area_holds(data, uintptr_t(_end) - data, address, start, end);
}
