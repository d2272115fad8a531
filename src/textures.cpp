/*
 * Turns directory indices into decoded texels in memory, by two paths that share one static state
 * block. The blocking path reads a row's stored bytes to the pool top, decodes them over
 * themselves and moves the top past the result, optionally listing the address so later requests
 * find it. The deferred path starts a DMA per texture and queues its decode, which the caller runs
 * once the data has arrived. Both end in decode_texture, whose result goes to the pack layer. The
 * directory must be loaded first, and the queue cursors must be reset between frames, as their
 * slots are not reused in between.
 */
#include "src/textures.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/pack_texture.h"
#include "port/sdk/libc.h"
#include "port/sdk/os_pi.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kDirectoryBytes = TEXTURE_DIR_ROWS * sizeof(TextureDirEntry);
constexpr uint32_t kOpTextureImage = 0xFD;

// Bytes one token writes, and the back-reference distance's unit, by type.
struct TypeRow {
    uint32_t unit;
    // Multiplies a token's 10-bit distance into bytes, so types of unit 2 reach back at most 1023
    // bytes and types of unit 4 at most 2046.
    uint32_t distance_scale;
};
constexpr TypeRow kTypeRows[] = {
    {0, 0}, // raw
    {2, 1}, {4, 2}, {2, 1}, {4, 2}, {4, 2}, {2, 1},
};

struct LoadedTexture {
    uint32_t index;
    uint8_t *address;
};

struct Textures {
    TextureDirEntry *directory;
    // Filled in load order from the front and searched linearly; load_texture_directory empties it
    // by setting loadedCount to 0.
    LoadedTexture loaded[TEXTURE_LOADED_MAX];
    uint32_t loadedCount;
    // The request the blocking loads reuse: the level-list loader keeps the
    // palette of the decode before it.
    TextureDecode request;
    TextureDecode queue[TEXTURE_QUEUE_MAX];
    uint32_t queueWrite;
    uint32_t queueRead;
    // Indexed by nextdma, so each read started in a frame has a request of its own while it is in
    // flight.
    DmaRequest dmaRequests[TEXTURE_QUEUE_MAX];
    // Blocking reads have their own request and queue, so waiting for one takes no completion
    // message from the frame's deferred reads.
    DmaRequest blockingRequest;
    MessageQueue blockingQueue;
    OSMesg blockingMessage[1];
    bool blockingQueueMade;
    const char *fault; // why the last decoder refused its stream
    // The packed bytes are copied here before decoding, because the output overwrites the place
    // they were read to. It is shared, so only one decode may run at a time.
    alignas(8) uint8_t scratch[TEXTURE_MAX_BYTES];
};

Textures textures;

const TextureDirEntry &directory_row(uint32_t index)
{
    if (!textureDirectoryLoaded)
        port_fatal("texture %u: the texture directory is not loaded", index);
    // The last row is refused because a texture's length is found from the row after it.
    if (index >= TEXTURE_DIR_ROWS - 1)
        port_fatal("texture %u: past the directory's last row", index);
    return textures.directory[index];
}

// The stored bytes of a row: its ROM address and length.
uint32_t stored_length(uint32_t index, uint32_t *rom_address)
{
    const TextureDirEntry &row = directory_row(index);
    const uint32_t next = textures.directory[index + 1].offset;
    // Offsets must not fall from one row to the next, or the unsigned subtraction would wrap to a
    // huge length. Equal offsets are accepted and give a length of 0.
    if (next < row.offset)
        port_fatal("texture %u: stored bytes end at +0x%X, before they start at +0x%X", index, next, row.offset);
    if (next - row.offset > TEXTURE_MAX_STORED)
        port_fatal("texture %u: %u stored bytes (at most %u)", index, next - row.offset, TEXTURE_MAX_STORED);
    *rom_address = TEXTURE_DIR_ROM + row.offset;
    return next - row.offset;
}

void read_blocking(uint32_t rom_address, uint8_t *destination, uint32_t length)
{
    // The queue is made on first use and again after textures_reset, which clears this flag along
    // with the rest.
    if (!textures.blockingQueueMade) {
        osCreateMesgQueue(&textures.blockingQueue, textures.blockingMessage, 1);
        textures.blockingQueueMade = true;
    }
    // Nothing to read: returns before a DMA is started or its message awaited.
    if (length == 0)
        return;
    osPiStartDma(&textures.blockingRequest, 0, OS_READ, rom_address, destination, length, &textures.blockingQueue);
    osRecvMesg(&textures.blockingQueue, nullptr, MESG_BLOCK);
}

// Room for the stored bytes and the decoded texels at the pool top.
void need_pool_room(uint32_t index)
{
    // Decoding is in place, so one reservation of the larger size, 4100 stored against 4096
    // decoded bytes, covers both stages.
    if (pool_top() + TEXTURE_MAX_STORED > pool_end())
        port_fatal("texture %u: no room at the pool top", index);
}

// Reads row index's stored bytes to destination, decodes them with the
// reused request and reports the texels to the pack layer.
uint32_t load_blocking(uint32_t index, uint8_t *destination)
{
    uint32_t rom_address;
    const uint32_t length = stored_length(index, &rom_address);
    read_blocking(rom_address, destination, length);
    const TextureDirEntry &row = textures.directory[index];
    // The palette is not set here: it is whatever the last get_texture miss or load_texture32 call
    // stored.
    textures.request.destination = destination;
    textures.request.packedLength = row.packedLength;
    textures.request.type = row.type;
    textures.request.index = index;
    const uint32_t decoded = decode_texture(&textures.request);
    pack_replace_texture(index, destination, decoded);
    // The top moves by the decoded length, not the stored one, so the next load overwrites stored
    // bytes left beyond the texels.
    if (destination == pool_top())
        pool_set_top(pool_top() + decoded);
    return decoded;
}

uint8_t *lookup(uint32_t index)
{
    for (uint32_t i = 0; i < textures.loadedCount; i++)
        if (textures.loaded[i].index == index)
            return textures.loaded[i].address;
    return nullptr;
}

// Lists texture index at the pool top and loads it there.
uint8_t *load_and_list(uint32_t index)
{
    if (textures.loadedCount == TEXTURE_LOADED_MAX)
        port_fatal("texture %u: more than %u textures loaded in one mode", index, TEXTURE_LOADED_MAX);
    need_pool_room(index);
    uint8_t *address = pool_top();
    // The address is taken before the load, since load_blocking moves the pool top past the
    // texels.
    textures.loaded[textures.loadedCount++] = {index, address};
    load_blocking(index, address);
    return address;
}

void patch_list_textures(uint8_t *start, uint8_t *end)
{
    // Steps over whole 16-byte commands; a shorter tail is left alone.
    for (uint8_t *c = start; c + 16 <= end; c += 16) {
        uint64_t w0;
        uint64_t w1;
        game::memcpy(&w0, c, 8);
        game::memcpy(&w1, c + 8, 8);
        // The opcode is bits 24-31 of the first word: 0xFD100000 shifted right by 24 gives 0xFD.
        if (((w0 >> 24) & 0xFF) != kOpTextureImage)
            continue;
        // The word must still hold an index, so a list is to be patched only once: afterwards it
        // holds an address, whose low 32 bits would be looked up as an index.
        const uint32_t index = static_cast<uint32_t>(w1);
        uint8_t *address = lookup(index);
        if (!address)
            address = load_and_list(index);
        w1 = reinterpret_cast<uintptr_t>(address);
        game::memcpy(c + 8, &w1, 8);
    }
}

// The walk shared by the token decoders: literal tokens through literal(),
// back-references copying n units from distance units back.
template <typename Literal>
uint8_t *decode_tokens(const uint8_t *packed, uint32_t length, uint8_t *destination, uint32_t type, Literal literal)
{
    const TypeRow row = kTypeRows[type];
    uint8_t *out = destination;
    uint8_t *const limit = destination + TEXTURE_MAX_BYTES;
    // Tokens are big-endian 16-bit words; an odd last byte is ignored.
    for (uint32_t i = 0; i + 2 <= length; i += 2) {
        const uint32_t t = static_cast<uint32_t>(packed[i]) << 8 | packed[i + 1];
        if (!(t & 0x8000)) {
            if (limit - out < static_cast<std::ptrdiff_t>(row.unit)) {
                textures.fault = "the texels run past 4096 bytes";
                return nullptr;
            }
            literal(t, out);
            out += row.unit;
            continue;
        }
        // Bits 0-4 count units and bits 5-14 give the distance. For type 2, token 0x8043 has count
        // 3 and distance 2, so it copies 3 x 4 = 12 bytes from 2 x 2 = 4 bytes back, repeating the
        // last literal three times.
        const uint32_t count = (t & 0x1F) * row.unit;
        const uint32_t distance = ((t >> 5) & 0x3FF) * row.distance_scale;
        // Tested before the distance, so an empty copy is skipped even when its distance would be
        // refused.
        if (count == 0)
            continue;
        if (distance == 0 || distance > static_cast<uint32_t>(out - destination)) {
            textures.fault = "a back-reference before the texels written";
            return nullptr;
        }
        if (static_cast<uint32_t>(limit - out) < count) {
            textures.fault = "the texels run past 4096 bytes";
            return nullptr;
        }
        // Must run forward one byte at a time: when the distance is shorter than the count, the
        // copy reads bytes it has just written, which is how runs are made. A block copy would
        // break this.
        for (uint32_t k = 0; k < count; k++, out++)
            *out = out[-static_cast<std::ptrdiff_t>(distance)];
    }
    return out;
}

uint32_t palette_entry(const uint8_t *palette, uint32_t index)
{
    if (index >= PALETTE_ENTRIES)
        return 0;
    return static_cast<uint32_t>(palette[2 * index]) << 8 | palette[2 * index + 1];
}

void put16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

} // namespace

uint8_t textureDirectoryLoaded;

void load_texture_directory()
{
    if (!textureDirectoryLoaded) {
        uint8_t *top = pool_top();
        // Aligned for the directory rows; the room check and the new top both start from the
        // aligned address, so the padding is counted.
        align_pointer(&top, 8);
        if (top + kDirectoryBytes > pool_end())
            port_fatal("texture directory: no room at the pool top");
        uint32_t size = kDirectoryBytes;
        load_rom_data(TEXTURE_DIR_ROM, top, &size, 0, 0, LOAD_PLAIN);
        textures.directory = reinterpret_cast<TextureDirEntry *>(top);
        pool_set_top(top + kDirectoryBytes);
        textureDirectoryLoaded = 1;
    }
    textures.loadedCount = 0;
}

// No palette is passed, so textures of types 4 and 5 use the one left in the shared request, and a
// null one there is fatal.
void load_level_list_textures(uint8_t *start, uint8_t *end)
{
    patch_list_textures(start, end);
}

void load_list_textures(uint8_t *start, uint8_t *end)
{
    patch_list_textures(start, end);
}

void *get_texture(uint32_t index, const uint8_t *palette)
{
    // A listed texture is returned as first decoded; the palette passed now is then ignored and
    // not stored.
    if (uint8_t *address = lookup(index))
        return address;
    textures.request.palette = palette;
    return load_and_list(index);
}

void *find_loaded_texture(uint32_t index)
{
    uint8_t *address = lookup(index);
    if (!address)
        port_fatal("texture %u is not loaded", index);
    return address;
}

int32_t loaded_texture_index(const void *address)
{
    for (uint32_t i = 0; i < textures.loadedCount; i++)
        if (textures.loaded[i].address == address)
            return static_cast<int32_t>(textures.loaded[i].index);
    return -1;
}

uint32_t load_texture(uint16_t index, const uint8_t *palette)
{
    return load_texture32(index, palette);
}

// Since nothing is listed, each call loads another copy, and find_loaded_texture will not find it.
uint32_t load_texture32(uint32_t index, const uint8_t *palette)
{
    need_pool_room(index);
    textures.request.palette = palette;
    return load_blocking(index, pool_top());
}

void load_texture_raw(uint16_t index, uint8_t *destination)
{
    load_texture_raw32(index, destination);
}

// The destination must hold the full stored length, up to 4100 bytes, because no room is passed to
// limit it.
void load_texture_raw32(uint32_t index, uint8_t *destination)
{
    uint32_t rom_address;
    const uint32_t length = stored_length(index, &rom_address);
    read_blocking(rom_address, destination, length);
}

void start_texture_dma(uint32_t index, uint8_t *destination, uint32_t room)
{
    uint32_t rom_address;
    const uint32_t stored = stored_length(index, &rom_address);
    const uint32_t length = stored < room ? stored : room;
    if (nextdma >= static_cast<int32_t>(TEXTURE_QUEUE_MAX)) {
        if (port_log_level > 0)
            port_log("textures: texture %u: more than %u reads in one frame, read at once\n", index,
                     TEXTURE_QUEUE_MAX);
        read_blocking(rom_address, destination, length);
        return;
    }
    DmaRequest *request = &textures.dmaRequests[nextdma++];
    // Counts the reads with no decode behind them; queue_texture_load raises only nextdma, so the
    // two counters tell the kinds apart.
    no_palette_dmas++;
    osPiStartDma(request, 0, OS_READ, rom_address, destination, length, &textureDmaMessageQ);
}

void queue_texture_load(uint32_t index, uint8_t *destination, const uint8_t *palette)
{
    uint32_t rom_address;
    const uint32_t length = stored_length(index, &rom_address);
    const TextureDirEntry &row = textures.directory[index];
    // Needs both a free DMA request and a free decode slot. The counts can differ, since
    // start_texture_dma uses requests without adding decodes.
    if (nextdma >= static_cast<int32_t>(TEXTURE_QUEUE_MAX) || textures.queueWrite == TEXTURE_QUEUE_MAX) {
        if (port_log_level > 0)
            port_log("textures: texture %u: more than %u deferred loads in one frame, loaded at once\n", index,
                     TEXTURE_QUEUE_MAX);
        read_blocking(rom_address, destination, length);
        // A local request leaves the shared one, and the palette kept in it, unchanged.
        TextureDecode request = {destination, row.packedLength, row.type, palette, index};
        pack_replace_texture(index, destination, decode_texture(&request));
        return;
    }
    DmaRequest *request = &textures.dmaRequests[nextdma++];
    osPiStartDma(request, 0, OS_READ, rom_address, destination, length, &textureDmaMessageQ);
    // Must come before add_texture_decode, which advances queueWrite: the pack layer has to get
    // the same slot number that decode_queued_texture later reports.
    pack_set_texture_slot(textures.queueWrite, index);
    // Only the palette pointer is queued, so the palette must stay in place until the decode runs.
    add_texture_decode(destination, row.packedLength, row.type, palette);
    textures.queue[textures.queueWrite - 1].index = index;
}

void queue_texture_load_u16(uint16_t index, uint8_t *destination, const uint8_t *palette)
{
    queue_texture_load(index, destination, palette);
}

uint32_t decode_texture(const TextureDecode *request)
{
    const uint32_t length = request->packedLength;
    if (length > TEXTURE_MAX_BYTES)
        port_fatal("texture %u: a packed length of %u bytes (at most %u)", request->index, length, TEXTURE_MAX_BYTES);
    // Dropping an odd last byte is harmless, as token decoders read pairs and the raw copy whole
    // groups of 8.
    const uint32_t copied = length & ~1u;
    game::memcpy(textures.scratch, request->destination, copied);
    const uint8_t *packed = textures.scratch;
    uint8_t *out = request->destination;
    uint8_t *end = out;
    textures.fault = nullptr;
    switch (request->type) {
    case 0: end = copy_raw_texels(packed, length, out); break;
    case 1: end = decode_type1_texels(packed, length, out); break;
    case 2: end = decode_type2_texels(packed, length, out); break;
    case 3: end = decode_type3_texels(packed, length, out); break;
    case 4:
    case 5:
        if (!request->palette)
            port_fatal("texture %u: type %u without a palette", request->index, request->type);
        end = request->type == 4 ? decode_type4_texels(packed, length, out, request->palette)
                                 : decode_type5_texels(packed, length, out, request->palette);
        break;
    case 6: end = decode_type6_texels(packed, length, out); break;
    // An unknown type leaves the destination as it was read and reports no texels, so a pool load
    // does not move the top.
    default: return 0;
    }
    if (!end)
        port_fatal("texture %u: %s", request->index, textures.fault);
    return static_cast<uint32_t>(end - out);
}

uint8_t *copy_raw_texels(const uint8_t *packed, uint32_t length, uint8_t *destination)
{
    // Only whole groups of 8 bytes count: a length of 37 copies and reports 32.
    const uint32_t whole = length & ~7u;
    game::bcopy(packed, destination, whole);
    return destination + whole;
}

uint8_t *decode_type1_texels(const uint8_t *packed, uint32_t length, uint8_t *destination)
{
    // Spreads 15 bits over 16, leaving bit 6 of the second byte zero. Token 0x1274 gives 0x24,
    // then 0x34 with bit 7 set, 0xB4.
    return decode_tokens(packed, length, destination, 1, [](uint32_t t, uint8_t *out) {
        out[0] = static_cast<uint8_t>(t >> 7);
        out[1] = static_cast<uint8_t>((t & 0x3F) | ((t >> 6) & 1) << 7);
    });
}

uint8_t *decode_type2_texels(const uint8_t *packed, uint32_t length, uint8_t *destination)
{
    // Widens one token to four bytes, three of 4 bits and a last of 3 bits, each moved to the top
    // of its byte; 0x7FFF gives F0 F0 F0 E0.
    return decode_tokens(packed, length, destination, 2, [](uint32_t t, uint8_t *out) {
        out[0] = static_cast<uint8_t>(((t >> 11) & 0xF) << 4);
        out[1] = static_cast<uint8_t>(((t >> 7) & 0xF) << 4);
        out[2] = static_cast<uint8_t>(((t >> 3) & 0xF) << 4);
        out[3] = static_cast<uint8_t>((t & 7) << 5);
    });
}

uint8_t *decode_type3_texels(const uint8_t *packed, uint32_t length, uint8_t *destination)
{
    // Two 7-bit values are doubled to fill 8 bits, and bit 7 of the token is unused; 0x4020 gives
    // 80 40.
    return decode_tokens(packed, length, destination, 3, [](uint32_t t, uint8_t *out) {
        out[0] = static_cast<uint8_t>((t >> 8) * 2);
        out[1] = static_cast<uint8_t>((t & 0x7F) * 2);
    });
}

uint8_t *decode_type4_texels(const uint8_t *packed, uint32_t length, uint8_t *destination, const uint8_t *palette)
{
    // One token makes two 16-bit texels, but the first has a 6-bit index and reaches only entries
    // 0-63, the second all 128. Each entry is shifted up to take its low bit from the token: entry
    // 0x1234 with bit 1 becomes 0x2469. Token 0x0305 picks entries 1 and 2, both with low bit 1.
    return decode_tokens(packed, length, destination, 4, [palette](uint32_t t, uint8_t *out) {
        put16(out, palette_entry(palette, (t >> 9) & 0x3F) << 1 | ((t >> 8) & 1));
        put16(out + 2, palette_entry(palette, (t >> 1) & 0x7F) << 1 | (t & 1));
    });
}

uint8_t *decode_type5_texels(const uint8_t *packed, uint32_t length, uint8_t *destination, const uint8_t *palette)
{
    // An 11-bit index picks a 5-5-5 colour, and the low 4 bits fill the top of the fourth byte.
    // Token 0x0025 uses entry 2 and ends in 0x50; an entry of 0x7FFF gives F8 F8 F8.
    return decode_tokens(packed, length, destination, 5, [palette](uint32_t t, uint8_t *out) {
        const uint32_t v = palette_entry(palette, (t >> 4) & 0x7FF);
        out[0] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
        out[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
        out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
        out[3] = static_cast<uint8_t>((t & 0xF) << 4);
    });
}

uint8_t *decode_type6_texels(const uint8_t *packed, uint32_t length, uint8_t *destination)
{
    // Each output byte takes two 3-bit fields, at bits 5-7 and 1-3, leaving bits 4 and 0 zero.
    // Token 0x2B1D holds 5, 3, 3, 5 and gives A6 6A.
    return decode_tokens(packed, length, destination, 6, [](uint32_t t, uint8_t *out) {
        out[0] = static_cast<uint8_t>(((t >> 11) & 7) << 5 | ((t >> 8) & 7) << 1);
        out[1] = static_cast<uint8_t>(((t >> 3) & 7) << 5 | (t & 7) << 1);
    });
}

// Decodes still waiting are dropped, so the queue should be drained first.
void reset_texture_decode_queue()
{
    textures.queueWrite = 0;
    textures.queueRead = 0;
}

void add_texture_decode(uint8_t *destination, uint32_t packed_length, uint32_t type, const uint8_t *palette)
{
    if (textures.queueWrite == TEXTURE_QUEUE_MAX)
        port_fatal("texture decode queue: more than %u decodes in one frame", TEXTURE_QUEUE_MAX);
    // TEXTURE_DIR_ROWS is one past the last row and stands for no texture until queue_texture_load
    // writes the real index.
    textures.queue[textures.queueWrite++] = {destination, packed_length, type, palette, TEXTURE_DIR_ROWS};
}

// Runs decodes in the order they were queued. It does not wait for the read, so the caller must
// know that this request's bytes have arrived.
void decode_queued_texture()
{
    if (textures.queueRead == textures.queueWrite)
        return;
    const uint32_t slot = textures.queueRead++;
    const TextureDecode &request = textures.queue[slot];
    pack_replace_slot(slot, request.destination, decode_texture(&request));
}

uint32_t texture_dma_count()
{
    return static_cast<uint32_t>(nextdma);
}

uint32_t texture_decodes_waiting()
{
    // Cannot wrap, because the read cursor stops at the write cursor.
    return textures.queueWrite - textures.queueRead;
}

// The pool top and nextdma are not touched here.
void textures_reset()
{
    textures = Textures{};
    textureDirectoryLoaded = 0;
}
