// Level files, level memory and the ROM loader: every load from the ROM goes
// through load_rom_data, a PI DMA in 0x4000-byte pieces, straight into the
// destination or through a staging buffer and one or two unpacking passes.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

// Packing kinds of load_rom_data.
enum {
    LOAD_PLAIN = 0,
    LOAD_GZIP = 1, // each non-zero pass takes one gzip member
    LOAD_LZSS = 2, // each non-zero pass is an LZSS stream with a 2^pass-byte ring
};

constexpr int32_t LEVEL_COUNT = 60;
constexpr int32_t LEVEL_LAYERS = 4;

// The level's four layer display-list buffers per frame parity (set by
// carve_level_pool, drawn into by the level drawing).
extern GfxCommand *levelLayerLists[2][LEVEL_LAYERS];
// Their lengths in commands.
extern uint32_t levelLayerLengths[LEVEL_LAYERS];

// Reads *size bytes of the ROM at rom_address. Without passes they land in
// destination. With one, they go to the staging buffer and are unpacked into
// destination, and *size becomes the unpacked length. Unpacking writes only
// inside the main pool or an area added with load_add_area; a range larger
// than the staging buffer, an unpacking failure or a destination outside
// every known area is fatal. Blocks the calling thread on each piece.
void load_rom_data(uint32_t rom_address, uint8_t *destination, uint32_t *size, int32_t first_pass,
                   int32_t second_pass, int32_t packing_kind);

// A fixed area of the game's (outside the main pool) that loads may unpack
// into. At most 8.
void load_add_area(uint8_t *start, uint32_t size);

// Loads level 0-59's header and display list (converted and widened) to
// destination; *size receives their length together. Other levels are fatal.
// Keeps the loaded image's extent in levelFile.
void load_level_file(int32_t level, uint8_t *destination, uint32_t *size);

// Loads the level's file at the pool top and moves the top past it, raised
// to a multiple of 16; returns the image's first byte (its header).
uint8_t *load_level_at_pool_top(int32_t level);

// The last level image loaded: its first byte, the end of its header member
// (where the display-list member starts) and its end. Under a stand-in
// loader the whole image counts as the header member.
struct LevelFile {
    uint8_t *start;
    uint8_t *headerEnd;
    uint8_t *end;
};
extern LevelFile levelFile;

// The last load's output end after its first pass, null when it had none:
// where a two-member load's second member starts.
uint8_t *load_first_pass_end();

// The running level's number when the list at `address` lies in its image
// or its layer buffers, else -1.
int32_t load_level_of_list(uint64_t address);

// The layer mode of a converted LevelHeader: the console's byte 28, the top
// byte of the native word at offset 28.
int32_t level_layer_mode(const uint8_t *header);

// Carves the eight layer buffers from the pool top by the current level and
// its layer mode (fatal past the pool's end).
void carve_level_pool();

// Raises *pointer to the next multiple of n; returns the old pointer / n.
uintptr_t align_pointer(uint8_t **pointer, uint32_t n);

// Appends a full-screen clear of the current parity's framebuffer (six
// commands) at *cursor and adds 6 to *count.
void append_clear_screen(GfxCommand **cursor, int32_t *count);

// Tests: forgets the added areas and the stand-in.
void load_reset();

// Tests of the loader's callers: a stand-in that does load_rom_data's work
// without DMA or threads (null: the loader's own).
using LoadRomDataFn = void (*)(uint32_t rom_address, uint8_t *destination, uint32_t *size, int32_t first_pass,
                               int32_t second_pass, int32_t packing_kind);
void load_set_stand_in(LoadRomDataFn stand_in);
