// Textures: the 4096-row texture directory, the loaded-texture table, the
// seven texel decoders, blocking and deferred loads, and the deferred-decode
// queue the level frame drains after submitting its list. Every decode is
// reported to the host's pack-texture layer, which may replace it.
#pragma once

#include <cstdint>

// One directory row, in native order after the PI conversion. A row's stored
// bytes end where the next row's begin.
struct TextureDirEntry {
    uint32_t offset; // from the directory's ROM address
    uint16_t packedLength;
    uint16_t type;
};
static_assert(sizeof(TextureDirEntry) == 8);

constexpr uint32_t TEXTURE_DIR_ROM = 0x4CE0;
constexpr uint32_t TEXTURE_DIR_ROWS = 4096;
// The largest decoded texture (the RDP's texture memory) and the largest
// stored one a buffer must take.
constexpr uint32_t TEXTURE_MAX_BYTES = 4096;
constexpr uint32_t TEXTURE_MAX_STORED = 4100;
constexpr uint32_t TEXTURE_LOADED_MAX = 250;
constexpr uint32_t TEXTURE_QUEUE_MAX = 144;

// A palette area holds 128 entries (256 bytes, the largest palette); a
// type-5 index past it reads as entry 0x0000, not as the memory after it.
constexpr uint32_t PALETTE_ENTRIES = 128;

// A decode: the stored bytes at destination become its texels in place.
// index names the texture in fatal messages.
struct TextureDecode {
    uint8_t *destination;
    uint32_t packedLength;
    uint32_t type;
    const uint8_t *palette; // types 4 and 5: an area of PALETTE_ENTRIES 16-bit big-endian entries
    uint32_t index;
};

// Whether the directory is in the pool (the game-mode reset clears it, as
// the pool is reset under it).
extern uint8_t textureDirectoryLoaded;

// Reads the directory from the pool top when it is not loaded; empties the
// loaded-texture table either way.
void load_texture_directory();

// Loads every texture named by a texture-image command (0xFD) of the 16-byte
// commands in [start, end) once, into the pool top, and writes its address
// over the command's index. The level's and the front end's entries.
void load_level_list_textures(uint8_t *start, uint8_t *end);
void load_list_textures(uint8_t *start, uint8_t *end);

// The texture's decoded address, loading it into the pool top and listing it
// on first use.
void *get_texture(uint32_t index, const uint8_t *palette);

// The listed address of the texture; fatal when it was never loaded.
void *find_loaded_texture(uint32_t index);

// The first directory index listed at address, or -1 (tools and tests
// name patched texture images by it).
int32_t loaded_texture_index(const void *address);

// Loads and decodes into the pool top without listing it; the top advances
// by the decoded length, which is returned.
uint32_t load_texture(uint16_t index, const uint8_t *palette);
uint32_t load_texture32(uint32_t index, const uint8_t *palette);

// Blocking read of the stored bytes to destination; no decode.
void load_texture_raw(uint16_t index, uint8_t *destination);
void load_texture_raw32(uint32_t index, uint8_t *destination);

// Starts the read of the stored bytes into destination on the frame's
// texture DMA queue and queues its decode (a full queue loads at once).
void queue_texture_load(uint32_t index, uint8_t *destination, const uint8_t *palette);
void queue_texture_load_u16(uint16_t index, uint8_t *destination, const uint8_t *palette);

// Starts the read on the frame's texture DMA queue with no decode (palettes):
// at most room bytes of the stored ones.
void start_texture_dma(uint32_t index, uint8_t *destination, uint32_t room);

// Decodes in place; returns the decoded length. Fatal on a stream that
// writes past TEXTURE_MAX_BYTES or refers back before its start, a packed
// length past the scratch area, or type 4 or 5 without a palette.
uint32_t decode_texture(const TextureDecode *request);

// The decoders over (packed bytes, packed length, destination[, palette]):
// each returns the output end, or null on a stream decode_texture refuses.
uint8_t *copy_raw_texels(const uint8_t *packed, uint32_t length, uint8_t *destination);
uint8_t *decode_type1_texels(const uint8_t *packed, uint32_t length, uint8_t *destination);
uint8_t *decode_type2_texels(const uint8_t *packed, uint32_t length, uint8_t *destination);
uint8_t *decode_type3_texels(const uint8_t *packed, uint32_t length, uint8_t *destination);
uint8_t *decode_type4_texels(const uint8_t *packed, uint32_t length, uint8_t *destination, const uint8_t *palette);
uint8_t *decode_type5_texels(const uint8_t *packed, uint32_t length, uint8_t *destination, const uint8_t *palette);
uint8_t *decode_type6_texels(const uint8_t *packed, uint32_t length, uint8_t *destination);

// Both queue cursors back to the start (each frame, after the frame's list
// is submitted; the level frame resets its DMA counters, nextdma and
// no_palette_dmas, itself).
void reset_texture_decode_queue();

// Appends a decode request (fatal past TEXTURE_QUEUE_MAX).
void add_texture_decode(uint8_t *destination, uint32_t packed_length, uint32_t type, const uint8_t *palette);

// Decodes the request at the read cursor, reports it to the pack layer and
// advances; nothing when the queue is drained.
void decode_queued_texture();

// DMAs started on the frame's texture queue this frame (nextdma: one
// message each), and decodes waiting in the queue.
uint32_t texture_dma_count();
uint32_t texture_decodes_waiting();

// Tests: forgets the directory, the table and the queue.
void textures_reset();
