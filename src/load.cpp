/*
 * Reads ROM data by DMA and lays out level memory from the pool. load_rom_data reads straight to
 * the destination or, when passes are asked for, into the staging buffer, and unpacks from there
 * into a room whose end it knows. Level loading builds on this: load_level_at_pool_top places an
 * image at the pool top, and carve_level_pool takes the layer buffers from the pool. The loader
 * state and the staging buffer are shared, so one load has to finish before another starts.
 */
#include "src/load.h"

#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/widen.h"
#include "port/sdk/libc.h"
#include "port/sdk/os_pi.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/lzss.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kPiece = 0x4000;
// Holds the largest packed range the game loads with passes (the front end's
// two members take 0x16110 bytes; level files are the next largest).
constexpr uint32_t kStagingSize = 0x40000;
constexpr uint32_t kMaxAreas = 8;

// Layer buffer lengths in commands (layers 0-3).
struct LayerRow {
    int32_t levelno; // -1: any level not listed
    int32_t layer_mode; // -1: any layer mode
    uint32_t lengths[LEVEL_LAYERS];
};

// The first matching row wins, so the rows for single levels must stay above the -1 rows: level 11
// in mode 0 gets 3000 commands for layer 0, not 6000.
constexpr LayerRow kLayerRows[] = {
    {10, -1, {50, 50, 50, 2000}},
    {11, -1, {3000, 50, 50, 200}},
    {16, -1, {50, 50, 50, 200}},
    {17, -1, {50, 50, 50, 50}},
    {29, -1, {50, 50, 50, 200}},
    {-1, 0, {6000, 5000, 100, 2000}},
    {-1, 1, {1000, 1000, 100, 2000}},
};
constexpr uint32_t kNoLayers[LEVEL_LAYERS] = {0, 0, 0, 0};

struct Area {
    uint8_t *start;
    uint8_t *end;
};

struct Loader {
    DmaRequest request;
    MessageQueue queue;
    OSMesg message[1];
    bool queue_made;
    Area areas[kMaxAreas];
    uint32_t area_count;
    LoadRomDataFn stand_in;
    uint8_t *first_pass_end; // the last load's output end after its first pass
};

Loader loader;
alignas(16) uint8_t loadStaging[kStagingSize];

// The end of the room that starts at destination, or null when unknown.
uint8_t *room_end(uint8_t *destination)
{
    // For a pool destination the limit is the pool's end, not its current top, so unpacking may
    // fill the space above the top.
    if (destination >= pool_start() && destination < pool_end())
        return pool_end();
    for (uint32_t i = 0; i < loader.area_count; i++)
        if (destination >= loader.areas[i].start && destination < loader.areas[i].end)
            return loader.areas[i].end;
    return nullptr;
}

void read_piece(uint32_t rom_address, uint8_t *target, uint32_t length)
{
    // Waiting for the message before returning lets the next piece reuse the same request and
    // queue.
    osPiStartDma(&loader.request, 0, OS_READ, rom_address, target, length, &loader.queue);
    osRecvMesg(&loader.queue, nullptr, MESG_BLOCK);
}

const uint32_t *layer_lengths(int32_t levelno, int32_t layer_mode)
{
    for (const LayerRow &row : kLayerRows) {
        if (row.levelno >= 0 ? row.levelno == levelno : row.layer_mode == layer_mode)
            return row.lengths;
    }
    return kNoLayers;
}

} // namespace

GfxCommand *levelLayerLists[2][LEVEL_LAYERS];
LevelFile levelFile;
uint32_t levelLayerLengths[LEVEL_LAYERS];

void load_rom_data(uint32_t rom_address, uint8_t *destination, uint32_t *size, int32_t first_pass,
                   int32_t second_pass, int32_t packing_kind)
{
    loader.first_pass_end = nullptr;
    if (loader.stand_in) {
        loader.stand_in(rom_address, destination, size, first_pass, second_pass, packing_kind);
        return;
    }
    if (!loader.queue_made) {
        osCreateMesgQueue(&loader.queue, loader.message, 1);
        loader.queue_made = true;
    }
    bool passes = first_pass != 0 || second_pass != 0;
    uint32_t length = *size;
    if (passes && length > kStagingSize)
        port_fatal("load of %X bytes at ROM %06X: more than the staging buffer's %X bytes", length, rom_address,
                   kStagingSize);
    uint8_t *limit = passes ? room_end(destination) : nullptr;
    if (passes && !limit)
        port_fatal("load at ROM %06X: no known room at %p for the unpacked data", rom_address,
                   static_cast<void *>(destination));
    uint8_t *target = passes ? loadStaging : destination;

    uint32_t done = 0;
    // Full pieces go first, then the rest: 0x9000 bytes are read as 0x4000, 0x4000 and 0x1000.
    for (; length - done >= kPiece; done += kPiece)
        read_piece(rom_address + done, target + done, kPiece);
    if (length > done)
        read_piece(rom_address + done, target + done, length - done);
    if (!passes)
        return;

    // Input and output are carried from pass to pass, so the second stream is read where the first
    // ended and its data lands right behind the first's.
    uint8_t *input = target;
    uint8_t *output = destination;
    const int32_t pass_values[] = {first_pass, second_pass};
    for (int32_t pass : pass_values) {
        if (pass == 0)
            continue;
        switch (packing_kind) {
        case LOAD_LZSS: {
            // The pool's first 2^pass bytes serve as the LZSS ring and are overwritten (4096 bytes
            // for pass 12), so nothing still needed may lie there during the load.
            int32_t status = lzss_decode_into(&input, target + length, &output, limit, pool_start(), pass);
            if (status != LZSS_OK)
                port_fatal("can't unpack the LZSS stream at ROM %06X: %s", rom_address, lzss_status_text(status));
            break;
        }
        case LOAD_GZIP: {
            const uint8_t *cursor = input;
            widen_inflate(&cursor, target + length, &output, limit, pool_start(),
                          rom_address + static_cast<uint32_t>(input - target));
            input = const_cast<uint8_t *>(cursor);
            break;
        }
        default:
            break;
        }
        if (!loader.first_pass_end)
            loader.first_pass_end = output;
    }
    *size = static_cast<uint32_t>(output - destination);
}

void load_add_area(uint8_t *start, uint32_t size)
{
    if (loader.area_count == kMaxAreas)
        port_fatal("load_add_area: more than %u areas", kMaxAreas);
    loader.areas[loader.area_count++] = {start, start + size};
    pool_add_area(start, size);
}

void load_level_file(int32_t level, uint8_t *destination, uint32_t *size)
{
    if (level < 0 || level >= LEVEL_COUNT)
        port_fatal("load_level_file: no level %d (levels 0 to %d)", level, LEVEL_COUNT - 1);
    *size = native_level_rom_length(level);
    // *size goes in as the packed ROM length and comes back as the length in memory, which is why
    // it is read again below. For gzip, 12 and 10 count only as non-zero: two members.
    widen_load(native_level_rom_start(level), destination, size, 12, 10, LOAD_GZIP);
    uint8_t *end = destination + *size;
    levelFile = {destination, loader.first_pass_end ? loader.first_pass_end : end, end};
}

uint8_t *load_first_pass_end()
{
    return loader.first_pass_end;
}

int32_t load_level_of_list(uint64_t address)
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
    // levelno describes the image only if the level that was set up is also the last one loaded;
    // otherwise no address is matched.
    if (!levelState.header || levelState.header != levelFile.start)
        return -1;
    if (at >= levelFile.start && at < levelFile.end)
        return levelno;
    for (int32_t parity = 0; parity < 2; parity++)
        for (int32_t layer = 0; layer < LEVEL_LAYERS; layer++) {
            const GfxCommand *list = levelLayerLists[parity][layer];
            if (list && at >= reinterpret_cast<const uint8_t *>(list) &&
                at < reinterpret_cast<const uint8_t *>(list + levelLayerLengths[layer]))
                return levelno;
        }
    return -1;
}

uint8_t *load_level_at_pool_top(int32_t level)
{
    uint8_t *header = pool_top();
    uint32_t size = 0;
    load_level_file(level, header, &size);
    uint8_t *top = header + size;
    align_pointer(&top, 16);
    pool_set_top(top);
    return header;
}

int32_t level_layer_mode(const uint8_t *header)
{
    uint32_t word;
    game::memcpy(&word, header + 28, sizeof word);
    return static_cast<int32_t>(word >> 24);
}

void carve_level_pool()
{
    // levelLayerMode comes from read_level_header, so that must have run for this level. An
    // unlisted level in a mode other than 0 or 1 gets lengths of 0.
    const uint32_t *lengths = layer_lengths(levelno, levelLayerMode);
    for (int32_t layer = 0; layer < LEVEL_LAYERS; layer++)
        levelLayerLengths[layer] = lengths[layer];
    for (int32_t parity = 0; parity < 2; parity++) {
        for (int32_t layer = 0; layer < LEVEL_LAYERS; layer++) {
            uint8_t *top = pool_top();
            levelLayerLists[parity][layer] = reinterpret_cast<GfxCommand *>(top);
            // Moves the top past this buffer before the next one is taken, parity 0's four and
            // then parity 1's. Level 17 takes 4 * 50 = 200 commands per parity.
            pool_set_gfx_top(top + uint64_t(lengths[layer]) * sizeof(GfxCommand));
        }
    }
}

uintptr_t align_pointer(uint8_t **pointer, uint32_t n)
{
    auto old = reinterpret_cast<uintptr_t>(*pointer);
    // A plain remainder, so n needn't be a power of two but must not be 0. With pointer 0x1235 and
    // n 16 the rest is 5, the pointer becomes 0x1240 and 0x123 is returned.
    uintptr_t rest = old % n;
    if (rest)
        *pointer += n - rest;
    return old / n;
}

void append_clear_screen(GfxCommand **cursor, int32_t *count)
{
    const uint64_t framebuffer = reinterpret_cast<uintptr_t>(frameBuffers[frameParity & 1]);
    const GfxCommand commands[] = {
        {0xE7000000, 0},          // pipe sync
        {0xBA001402, 0x300000},   // cycle type fill
        {0xFF10013F, framebuffer}, // colour image: 16-bit RGBA, 320 wide
        {0xF7000000, 0x00010001}, // fill colour
        {0xE7000000, 0},          // pipe sync
        {0xF64FC3BC, 0},          // fill rectangle 0,0 to 319,239
    };
    // The caller's cursor ends up six commands further on, so the list needs room for them.
    for (const GfxCommand &command : commands)
        *(*cursor)++ = command;
    *count += static_cast<int32_t>(std::size(commands));
}

void load_reset()
{
    loader.area_count = 0;
    loader.stand_in = nullptr;
}

void load_set_stand_in(LoadRomDataFn stand_in)
{
    loader.stand_in = stand_in;
}
