// Texture memory: the three load commands, the record of each load, the queue
// of deferred loads and the texel fetch. TMEM is gfx_machine.tmem.
#pragma once

#include "port/host/gfx_state.h"

#include <cstdint>

// One load as recorded: enough to run it again later without GfxState.
struct TmemLoad {
    uint8_t opcode;  // 0xF0, 0xF3 or 0xF4
    uint8_t pad[3];
    uint32_t w0, w1;
    uint32_t zero;
    uint64_t image;  // texture image address
    int32_t image_size, image_width;
    int32_t tile_tmem, tile_line;
    uint64_t mask[8];  // one bit per TMEM word the load may write
};

struct TmemCounters {
    uint64_t blocks, tiles, palettes;
    uint64_t in_between;  // loads made during in-between passes
    uint64_t from_queue;  // loads run from the queue
};

// Clears TMEM's queue, counters and source table (tests and start-up).
void tmem_reset();

// The three load commands: record and perform the load, then add 1 to the
// TMEM generation (load tile also sets the tile's corners and adds 1 to the
// tile generation).
void gfx_cmd_load_block(uint32_t w0, uint32_t w1);
void gfx_cmd_load_tile(uint32_t w0, uint32_t w1);
void gfx_cmd_load_palette(uint32_t w0, uint32_t w1);

// Builds the record of a load from the command and the current texture image
// and tile, counts it, and performs it, or queues it while loads are deferred.
void tmem_record_load(uint8_t opcode, uint32_t w0, uint32_t w1);
// Performs one recorded load into TMEM.
void tmem_run_load(const TmemLoad *load);

// While on, loads are queued instead of performed (OpenGL in-between passes).
void tmem_set_deferred(bool deferred);
void tmem_queue_load(const TmemLoad *load);
// Runs, oldest first, the queued loads that a read of [address, address +
// count) depends on, and keeps the others queued.
void tmem_flush_for_read(uint32_t address, uint32_t count);
// Runs every queued load in order and empties the queue.
void tmem_flush_all();
// Queued loads (tests).
int tmem_queue_count();
const TmemLoad *tmem_queue_entry(int index);
// Drops the queue without running it.
void tmem_queue_clear();

// Texel (s, t) of a tile as red, green, blue, alpha; s and t are already
// wrapped, mirrored or clamped.
void tmem_fetch_texel(int tile, int s, int t, uint8_t rgba[4]);
// The texels (s, t) for 0 <= s < width, 0 <= t < height of a tile, each as
// tmem_fetch_texel gives it packed red in the low byte, row after row into
// out (width x height words).
void tmem_decode_tile(int tile, int width, int height, uint32_t *out);

const TmemCounters &tmem_counters();

// The source address of each TMEM word (kept only while on; HD text).
void tmem_set_source_table(bool on);
uint64_t tmem_source(int word);
// The whole source table (512 words) copied out and back in.
void tmem_save_sources(uint64_t out[GFX_TMEM_SIZE / 8]);
void tmem_restore_sources(const uint64_t in[GFX_TMEM_SIZE / 8]);
