/*
 * Keeps two accounts of the game's main pool: the host's real top and, by subtracting a running
 * surplus, the top the console would have. Display lists and widened assets add to the surplus
 * held in pool; pool_end_level logs, checks and restarts the account at a mode change. The
 * remaining functions deal with addresses: they turn those in fixed regions into segmented form
 * and find the area that holds one. For addresses in the program's own data its ELF symbols are
 * read once, on demand.
 */
#include "port/host/pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <iterator>
#include <link.h>
#include <unistd.h>
#include <vector>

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
// Read in both directions: pool_segment_address takes the base from it, pool_area_of the host
// bounds.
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

// The program's own data: each object its symbol table names, and the
// segments it is loaded in (for data no symbol names, or a program without
// its symbol table). Read once, at the first address that needs it.
struct Program {
    bool read = false;
    std::vector<Area> objects;   // sorted by start
    std::vector<Area> segments;
    Area last = {0, 0};          // the object found last
};
Program program;

int note_main_program(dl_phdr_info *info, size_t, void *bias)
{
    *static_cast<uint64_t *>(bias) = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        // The size in memory counts, not the size in the file, so zero-filled data at a segment's
        // end belongs to it.
        if (h.p_type == PT_LOAD && h.p_memsz)
            program.segments.push_back({info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz});
    }
    return 1;  // the first entry is the main program
}

bool read_whole(int fd, void *out, uint64_t bytes, uint64_t at)
{
    return pread(fd, out, bytes, off_t(at)) == ssize_t(bytes);
}

// Symbol values are link-time addresses, so the load bias is added to each. When the executable
// can't be opened or its header doesn't fit, objects stays empty and program_area_of answers from
// the segments alone.
void read_objects(uint64_t bias)
{
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ElfW(Ehdr) e;
    std::vector<ElfW(Shdr)> sections;
    if (read_whole(fd, &e, sizeof e, 0) && memcmp(e.e_ident, ELFMAG, SELFMAG) == 0 &&
        e.e_shentsize == sizeof(ElfW(Shdr))) {
        sections.resize(e.e_shnum);
        if (!read_whole(fd, sections.data(), uint64_t(e.e_shnum) * sizeof(ElfW(Shdr)), e.e_shoff))
            sections.clear();
    }
    for (const ElfW(Shdr) &s : sections) {
        if (s.sh_type != SHT_SYMTAB || s.sh_entsize != sizeof(ElfW(Sym)))
            continue;
        std::vector<ElfW(Sym)> symbols(s.sh_size / sizeof(ElfW(Sym)));
        if (!read_whole(fd, symbols.data(), symbols.size() * sizeof(ElfW(Sym)), s.sh_offset))
            break;
        // Undefined symbols and the reserved section indices, such as absolute ones, name no data
        // placed in a section and are left out.
        for (const ElfW(Sym) &y : symbols)
            if (ELF64_ST_TYPE(y.st_info) == STT_OBJECT && y.st_size && y.st_shndx != SHN_UNDEF &&
                y.st_shndx < SHN_LORESERVE)
                program.objects.push_back({bias + y.st_value, bias + y.st_value + y.st_size});
    }
    close(fd);
    // Among objects with the same start the longest comes first, so the entry just before
    // upper_bound's result is the shortest of them.
    std::sort(program.objects.begin(), program.objects.end(),
              [](const Area &a, const Area &b) { return a.start < b.start || (a.start == b.start && a.end > b.end); });
}

// The program object holding address, else the loaded segment holding it.
bool program_area_of(uint64_t address, uint64_t *start, uint64_t *end)
{
    // Answers repeated lookups in one object without a search. It starts as the empty range 0 to
    // 0, which holds no address.
    if (address >= program.last.start && address < program.last.end) {
        *start = program.last.start;
        *end = program.last.end;
        return true;
    }
    if (!program.read) {
        // Set before the reading, so that a failed read isn't tried again at every lookup.
        program.read = true;
        uint64_t bias = 0;
        dl_iterate_phdr(note_main_program, &bias);
        read_objects(bias);
    }
    // Finds the first object starting above address; the one before it is the candidate. With
    // objects at 0x100 and 0x200, address 0x180 gives the one at 0x100, which holds it only if its
    // end is above 0x180.
    auto after = std::upper_bound(program.objects.begin(), program.objects.end(), address,
                                  [](uint64_t a, const Area &o) { return a < o.start; });
    if (after != program.objects.begin() && address < (after - 1)->end) {
        program.last = *(after - 1);
        *start = program.last.start;
        *end = program.last.end;
        return true;
    }
    for (const Area &s : program.segments)
        if (address >= s.start && address < s.end) {
            *start = s.start;
            *end = s.end;
            return true;
        }
    return false;
}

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
    // Compares the distance from start with size rather than forming start + size, so the test
    // itself can't overflow.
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
        // Base 0 takes decimal, octal and 0x forms; a text without a leading number reads as 0 and
        // leaves the log off.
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

void pool_reset() { pool = Pool{}; }

uint8_t *pool_start() { return port_pool; }
uint8_t *pool_end() { return end_of_pool(); }
uint8_t *pool_top() { return pool.top; }
void pool_set_top(uint8_t *top) { pool.top = top; }

uint8_t *pool_set_gfx_top(uint8_t *top)
{
    uint32_t growth = uint32_t(uintptr_t(top) - uintptr_t(pool.top));
    // Four host commands grow the top by 0x40 bytes where the console needs 0x20, so 0x20 is added
    // to the surplus.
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
    // The arithmetic wraps in 32 bits, so an asset that shrank lowers the surplus.
    if (p >= pool.top && p < end_of_pool())
        pool.surplus += new_size - old_size;
}

void pool_set_effects_top(uint8_t *top)
{
    pool.top = top;
    check_end("the effects' heap");
    if (frontEndPresent)
        port_fatal("pool: the effects' heap while the front end is loaded\n");
    // pool_end_level reads this to choose its label and to leave out the front end's check.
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
        // Fatal only when the console's top would have stayed clear. With the top 0x40 past the
        // variables, a surplus of 0x60 puts the N64 place 0x20 before them and stops the run; a
        // surplus of 0x20 puts it 0x20 past them and passes.
        if (frontEndPresent && !pool.effects && pool.top > variables && pool_n64_top() <= variables)
            port_fatal("pool: the front end's top was 0x%X bytes into its variables (its N64 place 0x%X, its "
                       "display lists 0x%X bytes more than the N64's)\n",
                       uint32_t(pool.top - variables), pool_offset(pool_n64_top()), pool.surplus);
    }
    // Comes after the log and the check, which still need the old level's account. The top itself
    // is left for the game to move.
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
    // Known areas are matched by start alone, and before the limit is tested, so adding one again
    // is harmless even with a full table.
    for (int i = 0; i < addedAreaCount; i++)
        if (addedAreas[i].start == at)
            return;
    if (addedAreaCount == kMaxAddedAreas)
        port_fatal("pool: more than %d added areas\n", kMaxAddedAreas);
    addedAreas[addedAreaCount++] = {at, at + size};
}

bool pool_area_of(uint64_t address, uint64_t *start, uint64_t *end)
{
    // The regions come first because they are members of port_regions, itself a data object of the
    // program: a later match could give the bounds of the whole object instead of the one region.
    for (const Region &r : kRegions)
        if (area_holds(uintptr_t(r.start), r.size, address, start, end))
            return true;
    if (area_holds(uintptr_t(port_pool), PORT_POOL_SIZE, address, start, end))
        return true;
    for (int i = 0; i < addedAreaCount; i++)
        if (area_holds(addedAreas[i].start, addedAreas[i].end - addedAreas[i].start, address, start, end))
            return true;
    return program_area_of(address, start, end);
}
