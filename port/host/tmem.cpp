/*
 * Carries out texture loads into TMEM and decodes texels back out as RGBA. A load command becomes
 * a TmemLoad, a snapshot of the image and tile state, which either runs at once or, in deferred
 * mode, joins a queue with a mask of the TMEM words it may write. Before TMEM is read in deferred
 * mode, the queued loads that touch the bytes must be flushed, since the fetch and decode
 * functions look at TMEM as it stands and do not flush. Rectangle decodes go through a cache
 * checked against the TMEM words they read. The queue, the cache and the table of source addresses
 * are file-wide state that tmem_reset clears.
 */
#include "port/host/tmem.h"

#include "port/host/gfx.h"
#include "port/host/gfx_interp.h"
#include "port/host/gfx_sw.h"
#include "port/host/uninit_vector.h"

#include <cstring>
#include <vector>

namespace {

// TMEM in 8-byte words. Indexes wrap with & (TMEM_WORDS - 1), so this must be a power of two, and
// the 8 x 64-bit masks have room for 512 words.
constexpr int TMEM_WORDS = GFX_TMEM_SIZE / 8;
// Entries reserved when the first load is queued; a starting capacity, not a limit.
constexpr size_t QUEUE_START = 1024;

// Texel size in nibbles by size code (4, 8, 16, 32 bits).
const int texel_nibbles[] = {1, 2, 4, 8};

// needed runs parallel to queue and is scratch for tmem_flush_for_read, so both must grow and
// shrink together. source holds, per TMEM word, the memory address a block load filled it from, or
// 0; it is kept up only while source_on is set.
struct Tmem {
    std::vector<TmemLoad> queue;
    std::vector<uint8_t> needed;
    bool deferred;
    TmemCounters counters;
    bool source_on;
    uint64_t source[TMEM_WORDS];
};
Tmem tmem;

// Decoded tiles kept by what they were decoded from: the descriptor's
// format, size, line, address and palette, the rectangle, the TLUT mode,
// and the very TMEM words the decode reads. The same texture loaded again
// (each frame, mostly) is copied out instead of decoded again.
constexpr int DECODE_SLOTS = 128;
// A rectangle may wrap round TMEM and read a word several times, so this can exceed TMEM's own
// word count.
constexpr uint64_t DECODE_MAX_WORDS = 4096;  // larger rectangles are not kept
constexpr uint64_t DECODE_MAX_TEXELS = 16384;

// Eight int32_t with no padding between them: the lookup compares keys with memcmp and decode_hash
// walks them as an array from fmt. A field of another type would break both.
struct DecodeKey {
    int32_t fmt, siz, line, tmem, palette, width, height, tlut;
};

// The key and the buffers mean something only while used is set. source is the full copy of the
// words decoded, so that a hit rests on a comparison and not on the hash alone.
struct DecodeSlot {
    bool used;
    DecodeKey key;
    UninitVector<uint64_t> source;
    UninitVector<uint32_t> texels;
};

struct DecodeCache {
    DecodeSlot slots[DECODE_SLOTS];
    UninitVector<uint64_t> source;  // the words of the decode at hand
};
DecodeCache decode_cache;

// Takes count bits starting at bit low; count must stay below 32 for the shift to be defined.
uint32_t bits(uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

void mask_all(uint64_t mask[8]) { std::memset(mask, 0xFF, 8 * sizeof mask[0]); }

// Marks words from start on, wrapping at the end of TMEM: start 510 with 4 words marks 510, 511, 0
// and 1. Word 70 is bit 6 of mask[1]. Zero or negative counts mark nothing.
void mask_range(uint64_t mask[8], int start, int64_t words)
{
    if (words >= TMEM_WORDS) {
        mask_all(mask);
        return;
    }
    for (int64_t i = 0; i < words; i++) {
        int w = (int)((start + i) & (TMEM_WORDS - 1));
        mask[w >> 6] |= 1ull << (w & 63);
    }
}

bool masks_meet(const uint64_t a[8], const uint64_t b[8])
{
    for (int i = 0; i < 8; i++) {
        if (a[i] & b[i])
            return true;
    }
    return false;
}

// Works out which TMEM words a load may write, without running it. The mask may be too wide, which
// costs an early run, but must not be too narrow, or tmem_flush_for_read would leave out a load
// that the read depends on.
void load_mask(const TmemLoad *l, uint64_t mask[8])
{
    std::memset(mask, 0, 8 * sizeof mask[0]);
    // 32-bit texels are split between the two halves of TMEM, which one range cannot describe, so
    // the whole of TMEM is claimed.
    if (l->image_size == 3) {
        mask_all(mask);
        return;
    }
    int nib = texel_nibbles[l->image_size & 3];
    switch (l->opcode) {
    case 0xF4: {
        // Tile coordinates are 12-bit fields in quarter texels; taking the upper 10 bits gives
        // whole texels.
        int64_t uls = bits(l->w0, 14, 10), ult = bits(l->w0, 2, 10);
        int64_t lrs = bits(l->w1, 14, 10), lrt = bits(l->w1, 2, 10);
        if (lrt < ult)
            return;
        int64_t rows = lrt - ult + 1;
        int64_t row_bytes = (lrs - uls + 1) * nib / 2;
        if (row_bytes > GFX_TMEM_SIZE)
            row_bytes = GFX_TMEM_SIZE;
        if (row_bytes < 0)
            row_bytes = 0;
        int64_t n = rows * l->tile_line;
        int64_t last = (rows - 1) * l->tile_line + (row_bytes + 7) / 8;
        mask_range(mask, l->tile_tmem, n > last ? n : last);
        return;
    }
    case 0xF3: {
        int64_t texels = (int64_t)bits(l->w1, 12, 12) - (int64_t)bits(l->w0, 12, 12) + 1;
        // In nibbles. 8178 nibbles are 4089 bytes, which round up to 512 words, the whole of TMEM;
        // 8177 still come to 511.
        if (texels * nib > 8177) {
            mask_all(mask);
            return;
        }
        if (texels <= 0)
            return;
        mask_range(mask, l->tile_tmem, (texels * nib / 2 + 7) / 8);
        return;
    }
    default: {
        // Palette entries take 2 bytes, and the 8 rounds up to a whole word: 256 entries give 2 *
        // 255 + 8 = 518, so 64 words. A reversed range of more than a few entries wraps to a huge
        // unsigned value and claims everything.
        uint32_t v = 2 * (bits(l->w1, 14, 10) - bits(l->w0, 14, 10)) + 8;
        if (v > 4095)
            mask_all(mask);
        else
            mask_range(mask, l->tile_tmem, v >> 3);
        return;
    }
    }
}

// Forgets the source addresses of a run of words, wrapping at TMEM's end; once round is enough,
// hence the cap.
void source_clear(int start, int64_t words)
{
    if (words > TMEM_WORDS)
        words = TMEM_WORDS;
    for (int64_t i = 0; i < words; i++)
        tmem.source[(start + i) & (TMEM_WORDS - 1)] = 0;
}

// A 32-bit texel: red and green in the lower half, blue and alpha 2048 higher.
void put_texel32(uint8_t *t, uint32_t address, const uint8_t *src)
{
    t[address] = src[0];
    t[address + 1] = src[1];
    t[address + 2048] = src[2];
    t[address + 2049] = src[3];
}

// Copies `words` 8-byte words, exchanging the 4-byte halves of each where
// `swap` (odd rows).
void copy_words(uint8_t *to, const uint8_t *from, int64_t words, bool swap)
{
    if (!swap) {
        std::memcpy(to, from, (size_t)words * 8);
        return;
    }
    for (int64_t i = 0; i < words; i++) {
        uint64_t w;
        std::memcpy(&w, from + 8 * i, 8);
        // Rotating by 32 bits exchanges the halves whatever the host's byte order, and memcpy lets
        // the source be unaligned.
        w = w >> 32 | w << 32;
        std::memcpy(to + 8 * i, &w, 8);
    }
}

// A load reads its texels only from the memory its image lies in.
bool source_reachable(uint64_t image, uint64_t address, uint64_t bytes)
{
    if (gfx_span_reachable(image, address, bytes))
        return true;
    gfx_fault("a texture load reads 0x%llX bytes at %08lX, past the memory its image lies in",
              (unsigned long long)bytes, (unsigned long)address);
    return false;
}

// Copies a rectangle out of an image, row by row, to rows tile_line words apart in TMEM. Odd rows,
// counted from the first one loaded, are stored with their 4-byte halves exchanged, which
// tmem_fetch_texel and decode_tile undo for odd t.
void run_load_tile(const TmemLoad *l)
{
    uint8_t *t = gfx_machine.tmem;
    int64_t uls = bits(l->w0, 14, 10), ult = bits(l->w0, 2, 10);
    int64_t lrs = bits(l->w1, 14, 10), lrt = bits(l->w1, 2, 10);
    int nib = texel_nibbles[l->image_size & 3];
    int64_t row_bytes = (lrs - uls + 1) * nib / 2;
    if (row_bytes > GFX_TMEM_SIZE)
        row_bytes = GFX_TMEM_SIZE;
    // Tile loads leave no address in the source table. This comes before the early returns, so a
    // load from a null image also forgets what the words held.
    if (tmem.source_on && lrt >= ult)
        source_clear(l->tile_tmem, (lrt - ult + 1) * l->tile_line);
    if (row_bytes <= 0 || l->image == 0)
        return;
    // Byte address of the top left texel. For a 64-wide 16-bit image with ult 2 and uls 8 the
    // offset is (64 * 2 + 8) * 4 / 2 = 272 bytes.
    const uint64_t first = l->image + (uint64_t)(((int64_t)l->image_width * ult + uls) * nib / 2);
    // Bytes from the first texel to the end of the last row, including the image's gaps between
    // rows, so one check covers the whole loop below. With lrt below ult it could be negative, but
    // then the check is skipped and the loop does not run.
    const int64_t span = (int64_t)l->image_width * (lrt - ult) * nib / 2 + row_bytes;
    if (lrt >= ult && !source_reachable(l->image, first, (uint64_t)span))
        return;
    for (int64_t r = ult; r <= lrt; r++) {
        const uint8_t *src = (const uint8_t *)(uintptr_t)(
            l->image + (uint64_t)(((int64_t)l->image_width * r + uls) * nib / 2));
        uint32_t dst = (uint32_t)((l->tile_tmem + (r - ult) * l->tile_line) * 8);
        uint32_t swap = ((r - ult) & 1) ? 4 : 0;
        if (l->image_size == 3) {
            // The 0x7FE mask keeps the address in the lower half, so that the blue and alpha bytes
            // 2048 higher stay inside TMEM.
            for (int64_t k = 0; k < row_bytes / 4; k++)
                put_texel32(t, ((dst + 2 * (uint32_t)k) & 0x7FE) ^ swap, src + 4 * k);
            continue;
        }
        // Whole 8-byte words (rows start on one) up to the row's end or TMEM's.
        uint32_t d = dst & 0xFFF;
        // At d 4080 a 32-byte row has 16 bytes left before TMEM's end, so 2 words are copied here
        // and the other 16 bytes wrap to address 0 in the byte loop, which also takes a tail
        // shorter than a word.
        int64_t words = (row_bytes < GFX_TMEM_SIZE - d ? row_bytes : GFX_TMEM_SIZE - d) / 8;
        copy_words(t + d, src, words, swap != 0);
        int64_t k = words * 8;
        for (; k < row_bytes; k++)
            t[((dst + (uint32_t)k) & 0xFFF) ^ swap] = src[k];
    }
}

// Copies one unbroken run of texels. The command has no row length, so dxt says where rows change:
// it is added up per 8-byte word, and the words whose sum has bit 11 set are stored with their
// halves exchanged.
void run_load_block(const TmemLoad *l)
{
    uint8_t *t = gfx_machine.tmem;
    // Unlike a tile load's, these coordinates are whole texels and use the full 12 bits.
    int64_t uls = bits(l->w0, 12, 12), ult = bits(l->w0, 0, 12);
    int64_t texels = (int64_t)bits(l->w1, 12, 12) - uls + 1;
    uint32_t dxt = bits(l->w1, 0, 12);
    int nib = texel_nibbles[l->image_size & 3];
    int64_t bytes = texels * nib / 2;
    if (bytes > GFX_TMEM_SIZE)
        bytes = GFX_TMEM_SIZE;
    if (bytes <= 0)
        return;
    uint64_t src_address = l->image + (uint64_t)((uls + ult * l->image_width) * nib / 2);
    uint32_t dst = (uint32_t)l->tile_tmem * 8;
    // Notes for each word the address it comes from, or 0 for a null image. The count rounds up,
    // so a partly filled last word is noted too, and this happens before the reachability check.
    if (tmem.source_on) {
        for (int64_t i = 0; i < (bytes + 7) / 8; i++)
            tmem.source[(l->tile_tmem + i) & (TMEM_WORDS - 1)] = l->image ? src_address + 8 * i : 0;
    }
    if (l->image == 0 || !source_reachable(l->image, src_address, (uint64_t)bytes))
        return;
    const uint8_t *src = (const uint8_t *)(uintptr_t)src_address;
    // With dxt 512 a row is 2048 / 512 = 4 words: words 0 to 3 give 0, words 4 to 7 give 4, word 8
    // gives 0 again.
    auto row_swap = [dxt](int64_t word) -> uint32_t { return ((dxt * (uint64_t)word) >> 11) & 1 ? 4 : 0; };
    if (l->image_size == 3) {
        // The swap goes by the source word, and a word holds two 32-bit texels, hence k >> 1.
        for (int64_t k = 0; k < bytes / 4; k++)
            put_texel32(t, ((dst + 2 * (uint32_t)k) & 0x7FE) ^ row_swap(k >> 1), src + 4 * k);
        return;
    }
    // Whole words up to the load's end or TMEM's, in runs of one swap.
    uint32_t d = dst & 0xFFF;
    int64_t words = (bytes < GFX_TMEM_SIZE - d ? bytes : GFX_TMEM_SIZE - d) / 8;
    // Groups neighbouring words with the same swap so that each group is one copy_words call.
    for (int64_t w = 0; w < words;) {
        uint32_t swap = row_swap(w);
        int64_t end = w + 1;
        while (end < words && row_swap(end) == swap)
            end++;
        copy_words(t + d + 8 * w, src + 8 * w, end - w, swap != 0);
        w = end;
    }
    // The rest, byte by byte: a tail shorter than a word, or what runs past TMEM's end and wraps.
    // o >> 3 continues the word count, so the row swap stays in step.
    int64_t o = words * 8;
    for (; o < bytes; o++)
        t[((dst + (uint32_t)o) & 0xFFF) ^ row_swap(o >> 3)] = src[o];
}

// Copies 16-bit entries packed 2 bytes apart, the spacing the palette reads expect, with no row
// swap. uls is the first entry's index in the image. Unlike the other loads it stops at TMEM's end
// instead of wrapping.
void run_load_palette(const TmemLoad *l)
{
    uint8_t *t = gfx_machine.tmem;
    int64_t uls = bits(l->w0, 14, 10);
    int64_t entries = (int64_t)bits(l->w1, 14, 10) - uls + 1;
    uint32_t dst = (uint32_t)l->tile_tmem * 8;
    if (tmem.source_on && entries > 0)
        source_clear(l->tile_tmem, (entries * 2 + (dst & 7) + 7) / 8);
    if (l->image == 0 || entries <= 0 ||
        !source_reachable(l->image, l->image + (uint64_t)(2 * uls), (uint64_t)(2 * entries)))
        return;
    const uint8_t *src = (const uint8_t *)(uintptr_t)(l->image + (uint64_t)(2 * uls));
    for (int64_t e = 0; e < entries && dst + 2 * e < GFX_TMEM_SIZE; e++) {
        t[dst + 2 * e] = src[2 * e];
        t[dst + 2 * e + 1] = src[2 * e + 1];
    }
}

// Reads one palette entry, high byte first. TLUT mode 3 means 8 bits of grey and 8 of alpha; the
// other modes are read as 5-5-5-1 colour.
void palette_entry(uint32_t address, uint8_t rgba[4])
{
    const uint8_t *t = gfx_machine.tmem;
    uint8_t hi = t[address & 0xFFF], lo = t[(address + 1) & 0xFFF];
    if (((gfx_machine.state.othermode_h >> 14) & 3) == 3) {
        rgba[0] = rgba[1] = rgba[2] = hi;
        rgba[3] = lo;
        return;
    }
    uint32_t v = (uint32_t)hi << 8 | lo;
    // Multiply and shift stand in for v * 255 / 31, rounded down: 31 gives 255 and 16 gives 131.
    rgba[0] = (uint8_t)((((v >> 11) & 31) * 2156535u) >> 18);
    rgba[1] = (uint8_t)((((v >> 6) & 31) * 2156535u) >> 18);
    rgba[2] = (uint8_t)((((v >> 1) & 31) * 2156535u) >> 18);
    rgba[3] = (v & 1) ? 255 : 0;
}

}  // namespace

// Drops queued loads without running them and leaves the TMEM bytes alone. Cache slots are just
// marked unused, so their buffers keep their memory for later decodes.
void tmem_reset()
{
    tmem.queue.clear();
    tmem.needed.clear();
    tmem.deferred = false;
    tmem.counters = {};
    tmem.source_on = false;
    std::memset(tmem.source, 0, sizeof tmem.source);
    for (DecodeSlot &slot : decode_cache.slots)
        slot.used = false;
}

// Copies the image and tile state into the load because a queued one may run after later commands
// have changed both. The texels themselves are not copied: they are read from memory when the load
// runs. The tile index is bits 24 to 26 of w1.
void tmem_record_load(uint8_t opcode, uint32_t w0, uint32_t w1)
{
    const GfxState &s = gfx_machine.state;
    const TileDescriptor &tile = s.tiles[bits(w1, 24, 3)];
    TmemLoad l;
    std::memset(&l, 0, sizeof l);
    l.opcode = opcode;
    l.w0 = w0;
    l.w1 = w1;
    l.image = s.texture_image;
    l.image_size = s.texture_size;
    l.image_width = s.texture_width;
    l.tile_tmem = tile.tmem;
    l.tile_line = tile.line;
    if (opcode == 0xF3)
        tmem.counters.blocks++;
    else if (opcode == 0xF4)
        tmem.counters.tiles++;
    else
        tmem.counters.palettes++;
    if (gfx.in_between)
        tmem.counters.in_between++;
    gfx_interp_record_load(&l);
    if (tmem.deferred)
        tmem_queue_load(&l);
    else
        tmem_run_load(&l);
}

// Writes TMEM now, for both immediate and queued loads. The span given to the renderer allows 4
// bytes a texel, the widest size: an image 320 wide gives 320 * 4 * 1024 + 16384 = 1327104 bytes.
void tmem_run_load(const TmemLoad *load)
{
    // A load may read a picture the software renderer still has queued: at
    // most 1024 rows of the image from its start, plus the corner's offset and a row.
    gfx_sw_before_read(load->image, (uint64_t)(load->image_width > 0 ? load->image_width : 0) * 4 * 1024 + 16384);
    switch (load->opcode) {
    case 0xF3: run_load_block(load); break;
    case 0xF4: run_load_tile(load); break;
    case 0xF0: run_load_palette(load); break;
    default: break;
    }
}

// The generation rises here even if the load is merely queued, so it follows the commands and not
// the writes to TMEM.
void gfx_cmd_load_block(uint32_t w0, uint32_t w1)
{
    tmem_record_load(0xF3, w0, w1);
    gfx_machine.state.tmem_generation++;
}

void gfx_cmd_load_palette(uint32_t w0, uint32_t w1)
{
    tmem_record_load(0xF0, w0, w1);
    gfx_machine.state.tmem_generation++;
}

// Besides loading, this sets the tile's rectangle, so the tile generation rises as well.
void gfx_cmd_load_tile(uint32_t w0, uint32_t w1)
{
    tmem_record_load(0xF4, w0, w1);
    GfxState &s = gfx_machine.state;
    TileDescriptor &t = s.tiles[bits(w1, 24, 3)];
    // 0xFFC drops the quarter-texel bits: 0x07F, which is 31.75, becomes 0x07C, which is 31.
    t.uls = bits(w0, 12, 12) & 0xFFC;
    t.ult = bits(w0, 0, 12) & 0xFFC;
    t.lrs = bits(w1, 12, 12) & 0xFFC;
    t.lrt = bits(w1, 0, 12) & 0xFFC;
    s.tmem_generation++;
    s.tile_generation++;
}

// Changes what happens to later loads; those already queued stay there until they are flushed or
// cleared.
void tmem_set_deferred(bool deferred) { tmem.deferred = deferred; }

// Queues a copy and fills in the copy's mask, leaving the caller's load unchanged.
void tmem_queue_load(const TmemLoad *load)
{
    if (tmem.queue.capacity() == 0) {
        tmem.queue.reserve(QUEUE_START);
        tmem.needed.reserve(QUEUE_START);
    }
    TmemLoad &l = tmem.queue.emplace_back(*load);
    load_mask(&l, l.mask);
    tmem.needed.push_back(0);
}

// Runs the queued loads that reading count bytes at address depends on and keeps the others in
// order. The search goes from newest to oldest, the run from oldest to newest.
void tmem_flush_for_read(uint32_t address, uint32_t count)
{
    if (tmem.queue.empty())
        return;
    uint64_t read[8] = {};
    // Counts from the start of the first word: address 12 with count 8 gives 12, so 2 words from
    // word 1, bytes 8 to 23.
    uint64_t span = (uint64_t)count + (address & 7);
    if (span + 7 >= GFX_TMEM_SIZE)
        mask_all(read);
    else
        mask_range(read, (int)((address >> 3) & (TMEM_WORDS - 1)), (int64_t)((span + 7) / 8));
    bool any = false;
    for (size_t i = tmem.queue.size(); i-- > 0;) {
        tmem.needed[i] = masks_meet(tmem.queue[i].mask, read);
        if (tmem.needed[i]) {
            any = true;
            // The words of a needed load join the read, so older loads that overlap it run now as
            // well. Left queued, such a load would run later and overwrite the newer texels.
            for (int k = 0; k < 8; k++)
                read[k] |= tmem.queue[i].mask[k];
        }
    }
    if (!any)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < tmem.queue.size(); i++) {
        if (tmem.needed[i]) {
            tmem_run_load(&tmem.queue[i]);
            tmem.counters.from_queue++;
        } else {
            // Closes the gaps in place; kept does not pass i, so no entry is overwritten before it
            // has been looked at.
            tmem.queue[kept++] = tmem.queue[i];
        }
    }
    tmem.queue.resize(kept);
    tmem.needed.resize(kept);
}

void tmem_flush_all()
{
    for (const TmemLoad &l : tmem.queue)
        tmem_run_load(&l);
    // Must come before the clear, which sets the size to 0.
    tmem.counters.from_queue += tmem.queue.size();
    tmem_queue_clear();
}

int tmem_queue_count() { return (int)tmem.queue.size(); }

// index must be from 0 to tmem_queue_count() - 1. The pointer may dangle once the queue is
// changed.
const TmemLoad *tmem_queue_entry(int index) { return &tmem.queue[(size_t)index]; }

// Discards the queued loads without running them.
void tmem_queue_clear()
{
    tmem.queue.clear();
    tmem.needed.clear();
}

// Reads one texel, with s and t counted from the tile's start in TMEM. No clamping, wrapping or
// mirroring by the tile's rectangle happens here; addresses just wrap at TMEM's end. Formats other
// than 2 (palette) and 3 (grey with alpha) fall to the last branch of each size.
void tmem_fetch_texel(int tile_index, int s, int t, uint8_t rgba[4])
{
    const TileDescriptor &tile = gfx_machine.state.tiles[tile_index & 7];
    const uint8_t *m = gfx_machine.tmem;
    uint32_t row = (uint32_t)(tile.line * t + tile.tmem) * 8;
    uint32_t swap = (t & 1) ? 4 : 0;
    switch (tile.siz) {
    case 0: {
        uint8_t byte = m[((row + (uint32_t)(s / 2)) & 0xFFF) ^ swap];
        // Two texels share a byte, the even s in the high nibble.
        uint32_t n = (s & 1) ? byte & 15 : byte >> 4;
        if (tile.fmt == 3) {
            // Scales 3 bits to 8: nibble 13 has grey 6, which gives 218, and its low bit set,
            // which gives alpha 255.
            rgba[0] = rgba[1] = rgba[2] = (uint8_t)(((n >> 1) * 2387565u) >> 16);
            rgba[3] = (n & 1) ? 255 : 0;
        } else if (tile.fmt == 2) {
            // Palettes of 16 two-byte entries fill the upper half of TMEM, 32 bytes apart: palette
            // 3, entry 5 is at 2048 + 96 + 10 = 2154.
            palette_entry(2048 + 32 * (tile.palette & 15) + 2 * n, rgba);
        } else {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = (uint8_t)(n * 17);
        }
        return;
    }
    case 1: {
        uint8_t byte = m[((row + (uint32_t)s) & 0xFFF) ^ swap];
        if (tile.fmt == 3) {
            rgba[0] = rgba[1] = rgba[2] = (uint8_t)((byte >> 4) * 17);
            rgba[3] = (uint8_t)((byte & 15) * 17);
        } else if (tile.fmt == 2) {
            palette_entry(2048 + 2 * (uint32_t)byte, rgba);
        } else {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = byte;
        }
        return;
    }
    case 2: {
        uint32_t a = ((row + 2 * (uint32_t)s) & 0xFFE) ^ swap;
        uint8_t hi = m[a], lo = m[a + 1];
        if (tile.fmt == 3) {
            rgba[0] = rgba[1] = rgba[2] = hi;
            rgba[3] = lo;
        } else if (tile.fmt == 2) {
            // For 16-bit texels the high byte is the index and the low byte is ignored.
            palette_entry(2048 + 2 * (uint32_t)hi, rgba);
        } else {
            uint32_t v = (uint32_t)hi << 8 | lo;
            rgba[0] = (uint8_t)((((v >> 11) & 31) * 2156535u) >> 18);
            rgba[1] = (uint8_t)((((v >> 6) & 31) * 2156535u) >> 18);
            rgba[2] = (uint8_t)((((v >> 1) & 31) * 2156535u) >> 18);
            rgba[3] = (v & 1) ? 255 : 0;
        }
        return;
    }
    default: {
        uint32_t a = ((row + 2 * (uint32_t)s) & 0x7FE) ^ swap;
        rgba[0] = m[a];
        rgba[1] = m[a + 1];
        rgba[2] = m[a + 2048];
        rgba[3] = m[a + 2049];
        return;
    }
    }
}

namespace {

// Red goes in the lowest byte and alpha in the highest; arguments must be at most 255, or they
// spill into the next channel.
inline uint32_t pack_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

inline uint32_t pack_grey(uint32_t v, uint32_t a) { return v * 0x010101u | a << 24; }

inline uint32_t pack_5551(uint32_t v)
{
    return pack_rgba((((v >> 11) & 31) * 2156535u) >> 18, (((v >> 6) & 31) * 2156535u) >> 18,
                     (((v >> 1) & 31) * 2156535u) >> 18, (v & 1) ? 255 : 0);
}

// Every 16-bit RGBA texel packed, made at the first decode that needs it.
const uint32_t *rgba16_table()
{
    static uint32_t table[65536];
    static bool made;
    if (!made) {
        for (uint32_t v = 0; v < 65536; v++)
            table[v] = pack_5551(v);
        made = true;
    }
    return table;
}

// Runs texel(address base, row swap, s) over every texel of the rectangle;
// the row's base and word swap are worked out once a row.
template <typename Texel>
inline void decode_rows(const TileDescriptor &tile, int width, int height, uint32_t *out, Texel texel)
{
    // out is packed with no gap between rows and needs room for width * height texels.
    for (int t = 0; t < height; t++) {
        uint32_t row = (uint32_t)(tile.line * t + tile.tmem) * 8;
        uint32_t swap = (t & 1) ? 4 : 0;
        uint32_t *line = out + (size_t)t * (size_t)width;
        for (int s = 0; s < width; s++)
            line[s] = texel(row, swap, (uint32_t)s);
    }
}

}  // namespace

namespace {

// Gives the same colours as tmem_fetch_texel, but picks the format once per rectangle instead of
// once per texel. A change to either must be made in both.
void decode_tile(const TileDescriptor &tile, int width, int height, uint32_t *out)
{
    const uint8_t *m = gfx_machine.tmem;
    // Palette formats read through the palette once made packed.
    uint32_t palette[256];
    uint32_t entries = tile.siz == 0 ? 16 : 256;
    uint32_t palette_base = tile.siz == 0 ? 2048 + 32 * (tile.palette & 15) : 2048;
    if (tile.fmt == 2 && tile.siz <= 2) {
        for (uint32_t n = 0; n < entries; n++) {
            uint8_t rgba[4];
            palette_entry(palette_base + 2 * n, rgba);
            palette[n] = pack_rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
        }
    }
    switch (tile.siz) {
    case 0: {
        auto nibble = [m](uint32_t row, uint32_t swap, uint32_t s) {
            uint8_t byte = m[((row + s / 2) & 0xFFF) ^ swap];
            return (s & 1) ? byte & 15u : (uint32_t)byte >> 4;
        };
        if (tile.fmt == 3) {
            decode_rows(tile, width, height, out, [&](uint32_t row, uint32_t swap, uint32_t s) {
                uint32_t n = nibble(row, swap, s);
                return pack_grey(((n >> 1) * 2387565u) >> 16 & 0xFF, (n & 1) ? 255 : 0);
            });
        } else if (tile.fmt == 2) {
            decode_rows(tile, width, height, out,
                        [&](uint32_t row, uint32_t swap, uint32_t s) { return palette[nibble(row, swap, s)]; });
        } else {
            decode_rows(tile, width, height, out, [&](uint32_t row, uint32_t swap, uint32_t s) {
                // Spreads one value over the four channels: nibble 10 becomes 170, or 0xAA, and
                // the texel 0xAAAAAAAA.
                return nibble(row, swap, s) * 17 * 0x01010101u;
            });
        }
        return;
    }
    case 1: {
        auto byte = [m](uint32_t row, uint32_t swap, uint32_t s) { return (uint32_t)m[((row + s) & 0xFFF) ^ swap]; };
        if (tile.fmt == 3) {
            decode_rows(tile, width, height, out, [&](uint32_t row, uint32_t swap, uint32_t s) {
                uint32_t b = byte(row, swap, s);
                return pack_grey((b >> 4) * 17, (b & 15) * 17);
            });
        } else if (tile.fmt == 2) {
            decode_rows(tile, width, height, out,
                        [&](uint32_t row, uint32_t swap, uint32_t s) { return palette[byte(row, swap, s)]; });
        } else {
            decode_rows(tile, width, height, out,
                        [&](uint32_t row, uint32_t swap, uint32_t s) { return byte(row, swap, s) * 0x01010101u; });
        }
        return;
    }
    case 2: {
        auto address = [](uint32_t row, uint32_t swap, uint32_t s) { return ((row + 2 * s) & 0xFFE) ^ swap; };
        if (tile.fmt == 3) {
            decode_rows(tile, width, height, out, [&](uint32_t row, uint32_t swap, uint32_t s) {
                uint32_t a = address(row, swap, s);
                return pack_grey(m[a], m[a + 1]);
            });
        } else if (tile.fmt == 2) {
            decode_rows(tile, width, height, out, [&](uint32_t row, uint32_t swap, uint32_t s) {
                return palette[m[address(row, swap, s)]];
            });
        } else {
            const uint32_t *table = rgba16_table();
            decode_rows(tile, width, height, out, [&](uint32_t row, uint32_t swap, uint32_t s) {
                uint32_t a = address(row, swap, s);
                return table[(uint32_t)m[a] << 8 | m[a + 1]];
            });
        }
        return;
    }
    default:
        decode_rows(tile, width, height, out, [m](uint32_t row, uint32_t swap, uint32_t s) {
            uint32_t a = ((row + 2 * s) & 0x7FE) ^ swap;
            return pack_rgba(m[a], m[a + 1], m[a + 2048], m[a + 2049]);
        });
        return;
    }
}

// The TMEM words (8 bytes each, in TMEM's order) that decoding the
// rectangle reads: each row's words from its start, then the palette's for
// colour-indexed formats. False when there are more than are kept.
bool gather_source(const TileDescriptor &tile, int width, int height, UninitVector<uint64_t> &out)
{
    // A 32-bit texel counts as 4 nibbles here because each half of TMEM holds 2 of its bytes.
    int nibbles = tile.siz >= 0 && tile.siz <= 2 ? texel_nibbles[tile.siz] : 4;
    // A word is 16 nibbles, and a part word counts whole: 20 texels of 8 bits give (40 + 15) / 16
    // = 3 words. The row swap can be ignored, since it moves bytes within a word.
    uint64_t row_words = ((uint64_t)width * (uint64_t)nibbles + 15) / 16;
    bool split = tile.siz < 0 || tile.siz > 2;  // 32-bit texels: low and high halves
    bool palette = tile.fmt == 2 && tile.siz >= 0 && tile.siz <= 2;
    // A 32 x 32 rectangle of 16-bit texels needs 8 * 32 = 256 words; a palette adds 64 words, its
    // full 256 entries whatever the texel size.
    uint64_t total = row_words * (uint64_t)height * (split ? 2 : 1) + (palette ? 64 : 0);
    if (total > DECODE_MAX_WORDS || (uint64_t)width * (uint64_t)height > DECODE_MAX_TEXELS)
        return false;
    out.resize(total);
    uint64_t *to = out.data();
    const uint8_t *m = gfx_machine.tmem;
    uint32_t mask = split ? TMEM_WORDS / 2 - 1 : TMEM_WORDS - 1;
    for (int t = 0; t < height; t++) {
        uint32_t first = (uint32_t)(tile.line * t + tile.tmem);
        if (!split && (first & mask) + row_words <= TMEM_WORDS) {
            // A row that does not wrap, copied whole.
            std::memcpy(to, m + 8 * (first & mask), 8 * row_words);
            to += row_words;
            continue;
        }
        for (uint64_t k = 0; k < row_words; k++) {
            uint32_t w = (first + (uint32_t)k) & mask;
            std::memcpy(to++, m + 8 * w, 8);
            if (split)
                std::memcpy(to++, m + 8 * (w + TMEM_WORDS / 2), 8);
        }
    }
    if (palette)
        std::memcpy(to, m + GFX_TMEM_SIZE / 2, 64 * 8);
    return true;
}

// Eight independent sums of 32-bit halves multiplied, so that the
// multiplies overlap and vectorise. Words that trade places eight apart
// collide, which costs only a decode: a slot is used after a full compare.
uint64_t decode_hash(const DecodeKey &key, const UninitVector<uint64_t> &source)
{
    constexpr uint64_t PRIME = 0x100000001B3ull;
    uint64_t h = 0x9E3779B97F4A7C15ull;
    const int32_t *k = &key.fmt;
    for (size_t i = 0; i < sizeof key / sizeof *k; i++)
        h = (h ^ (uint32_t)k[i]) * PRIME;
    constexpr int WAYS = 8;
    uint64_t sum[WAYS];
    for (int l = 0; l < WAYS; l++)
        sum[l] = h + 0x165667B19E3779F9ull * (uint64_t)(l + 1);
    size_t n = source.size(), i = 0;
    const uint64_t *w = source.data();
    for (; i + WAYS <= n; i += WAYS) {
        for (int l = 0; l < WAYS; l++) {
            // The word is also added on its own, so it still counts when one half of x is zero and
            // the product vanishes.
            uint64_t x = w[i + (size_t)l] ^ (0xC2B2AE3D27D4EB4Full + (uint64_t)l * 0x9E3779B1ull);
            sum[l] += (x & 0xFFFFFFFFull) * (x >> 32) + w[i + (size_t)l];
        }
    }
    // Words left over after the groups of eight: of 20 words, the last 4 are mixed in here.
    for (; i < n; i++)
        h = (h ^ w[i] ^ (w[i] >> 29)) * PRIME;
    for (int l = 0; l < WAYS; l++)
        h = (h ^ sum[l] ^ (sum[l] >> 31)) * PRIME;
    return h ^ (h >> 32);
}

}  // namespace

// Gathers the TMEM words the rectangle reads, then copies out an earlier decode of the same key
// and words or makes a new one. out must hold width * height texels.
void tmem_decode_tile(int tile_index, int width, int height, uint32_t *out)
{
    const TileDescriptor &tile = gfx_machine.state.tiles[tile_index & 7];
    DecodeCache &c = decode_cache;
    // Empty rectangles and those too large to keep are decoded directly and leave the cache as it
    // was.
    if (width <= 0 || height <= 0 || !gather_source(tile, width, height, c.source)) {
        decode_tile(tile, width, height, out);
        return;
    }
    // The TLUT mode is part of the key because it changes the colours while the TMEM words stay
    // the same.
    DecodeKey key = {tile.fmt, tile.siz, tile.line, tile.tmem, tile.palette, width, height,
                     (int32_t)((gfx_machine.state.othermode_h >> 14) & 3)};
    // The hash picks a single slot, so a decode that lands on a used one replaces it.
    DecodeSlot &slot = c.slots[decode_hash(key, c.source) % DECODE_SLOTS];
    size_t count = (size_t)width * (size_t)height;
    if (slot.used && std::memcmp(&slot.key, &key, sizeof key) == 0 && slot.source == c.source) {
        std::memcpy(out, slot.texels.data(), count * sizeof *out);
        return;
    }
    decode_tile(tile, width, height, out);
    slot.used = true;
    slot.key = key;
    // Hands the gathered words to the slot without copying and takes back its old buffer for the
    // next gather to reuse.
    slot.source.swap(c.source);
    slot.texels.assign(out, out + count);
}

const TmemCounters &tmem_counters() { return tmem.counters; }

// Turning the table on or off does not touch its contents, so entries from before may still be
// there.
void tmem_set_source_table(bool on) { tmem.source_on = on; }

// The address the word was loaded from, or 0 when none is recorded; word wraps at TMEM's size.
uint64_t tmem_source(int word) { return tmem.source[word & (TMEM_WORDS - 1)]; }

void tmem_save_sources(uint64_t out[TMEM_WORDS]) { std::memcpy(out, tmem.source, sizeof tmem.source); }

// Replaces the whole table, whether or not recording is on; in must hold TMEM_WORDS entries, as
// tmem_save_sources writes them.
void tmem_restore_sources(const uint64_t in[TMEM_WORDS]) { std::memcpy(tmem.source, in, sizeof tmem.source); }
