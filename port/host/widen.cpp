/*
 * Doubles display lists in place and corrects the header offsets that the growth would leave
 * pointing at the wrong commands. A header and its list arrive in separate calls of
 * widen_display_lists: the first records the header in the shared widen record, and the second
 * must bring a list that starts exactly where that header ended. The inflate and load functions
 * run the native conversion first, because the kind it returns chooses the path taken here. The
 * memory behind a list must have room for its doubled size.
 */
#include "port/host/widen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "src/inflate.h"
#include "src/load.h"

namespace {

constexpr uint32_t kCommand = 8;
constexpr uint32_t kWideCommand = 16;
constexpr uint32_t kStaticHead = 16;

// Opcodes whose data word is an address: matrix, move-memory, vertex, call,
// depth and colour image. Each is marked segmented, segment 0 too (a console
// address is never a host pointer), except a call through segment 0 in a
// level's list: a level's calls hold offsets its set-up relocates.
constexpr uint8_t kAddressOpcodes[] = {0x01, 0x03, 0x04, 0x06, 0xFE, 0xFF};
constexpr uint8_t kCallOpcode = 0x06;
// A move word setting a segment's base: its console address is marked too,
// so the interpreter never takes it for a host base.
constexpr uint32_t kMoveWordOpcode = 0xBC;
constexpr uint32_t kMoveWordSegment = 6;

// Header words checked (not rescaled) when they point past the header.
struct CheckedWords {
    int32_t kind;
    // Both bounds are word indices and inclusive; word 5, for instance, is the header's byte
    // offset 0x14.
    uint32_t first;
    uint32_t last;
    const char *name;
};
constexpr CheckedWords kCheckedWords[] = {
    {ASSET_VEHICLE_MODEL, 0, 4, "VehicleModel.unk0[]"},
    {ASSET_VEHICLE_MODEL, 5, 5, "VehicleModel.unk14"},
    {ASSET_VEHICLE_MODEL, 6, 6, "VehicleModel.unk18"},
    {ASSET_MODEL, 7, 19, "a Model offset"},
    {ASSET_LEVEL_HEADER, 8, 29, "a LevelHeader offset"},
    {ASSET_LEVEL_HEADER, 40, 48, "LevelHeader.unkA0[]"},
};

// Header words that point into the display list.
struct RescaledWords {
    int32_t kind;
    uint32_t first;
    uint32_t last;
};
constexpr RescaledWords kRescaledWords[] = {
    {ASSET_VEHICLE_MODEL, 7, 18},
    {ASSET_MODEL, 4, 6},
    {ASSET_LEVEL_HEADER, 30, 39},
};

// The header loaded last, waiting for its display list; kind 0 when none
// or a plain header (a front-end block's, with no words to rescale: held).
struct Widen {
    // Bare addresses of the loaded asset: the header must still lie there when its list arrives,
    // since it is rewritten then.
    uint8_t *header = nullptr;
    uint8_t *header_end = nullptr;
    int32_t kind = 0;
    bool held = false;
};
Widen widen;

// A header being rescaled: its words and its length H.
struct Header {
    uint8_t *base;
    uint32_t length;

    // The sum is made in 64 bits, so a huge offset read from the data can't wrap round and pass
    // the test.
    bool has(uint64_t offset, uint64_t size) const { return offset + size <= length; }
    uint32_t get(uint64_t offset) const
    {
        uint32_t v = 0;
        // A word outside the header reads as 0, so a header too short to hold a section's limit
        // gives an empty section and its loop does not run.
        if (has(offset, 4))
            memcpy(&v, base + offset, 4);
        return v;
    }
    void put(uint64_t offset, uint32_t v) const
    {
        if (has(offset, 4))
            memcpy(base + offset, &v, 4);
    }
    // Offsets count from the header's start, so those below its length stay and those beyond have
    // their distance into the list doubled. With a length of 0x100, 0x118 becomes 0x100 + 2 * 0x18
    // = 0x130; 0x11C is first rounded down to its command and gives 0x130 too.
    uint32_t rescale(uint32_t v) const { return v < length ? v : length + 2 * ((v - length) & ~7u); }
    void rescale_at(uint64_t offset) const
    {
        if (has(offset, 4))
            put(offset, rescale(get(offset)));
    }
};

bool is_address_opcode(uint8_t opcode)
{
    return std::find(std::begin(kAddressOpcodes), std::end(kAddressOpcodes), opcode) != std::end(kAddressOpcodes);
}

// Widens the whole commands at start backwards in place and marks their
// segmented addresses (a call through segment 0 only outside a level's
// list); returns the command count. pool_asset is what the pool's account
// is given as the asset's address.
uint32_t widen_commands(uint8_t *start, uint32_t size, uint8_t *pool_asset, bool level)
{
    if (size % kCommand != 0)
        port_log("widen: a display list of 0x%X bytes, not whole commands\n", size);
    if (uintptr_t(start) % kCommand != 0)
        port_log("widen: a display list at %p, not aligned for its words\n", static_cast<void *>(start));
    // Bytes after the last whole command are dropped: 0x1C bytes make 3 commands, 0x30 bytes when
    // widened.
    uint32_t n = size / kCommand;
    // Wide command i covers the places of narrow commands 2i and 2i + 1, which the backward walk
    // has already read. Going forwards, writing command 0 would destroy command 1.
    for (uint32_t i = n; i-- > 0;) {
        uint32_t word[2];
        memcpy(word, start + uint64_t(i) * kCommand, sizeof word);
        uint64_t wide[2] = {word[0], word[1]};
        uint8_t opcode = uint8_t(word[0] >> 24);
        // The lowest bit of the widened data word is the mark. A level's call through segment 0
        // goes without it, as rescale_level still has to treat that word as an offset.
        if (is_address_opcode(opcode) && (opcode != kCallOpcode || !level || (word[1] >> 24 & 0xF) != 0))
            wide[1] |= 1;
        if (opcode == kMoveWordOpcode && (word[0] & 0xFF) == kMoveWordSegment)
            wide[1] |= 1;
        memcpy(start + uint64_t(i) * kWideCommand, wide, sizeof wide);
    }
    pool_resize_asset(pool_asset, size, n * kWideCommand);
    return n;
}

void check_words(const Header &h, int32_t kind)
{
    for (const CheckedWords &c : kCheckedWords) {
        if (c.kind != kind)
            continue;
        for (uint32_t k = c.first; k <= c.last; ++k) {
            uint32_t v = h.get(4 * k);
            // A value equal to the length passes, since it may name the header's end. This only
            // logs; the word is left as it is.
            if (h.has(4 * k, 4) && v > h.length)
                port_log("widen: %s 0x%X is past the header (0x%X): not rescaled\n", c.name, v, h.length);
        }
    }
}

void rescale_words(const Header &h, int32_t kind)
{
    for (const RescaledWords &r : kRescaledWords)
        if (r.kind == kind)
            for (uint32_t k = r.first; k <= r.last; ++k)
                h.rescale_at(4 * k);
}

void rescale_model(const Header &h)
{
    rescale_words(h, ASSET_MODEL);
    check_words(h, ASSET_MODEL);
    uint64_t limit = std::min(h.get(4 * 15), h.length);
    // A record is a count n, n words and then four list offsets, 20 + 4n bytes in all. At 0x40
    // with n = 3 the next record starts at 0x60 and the offsets lie at 0x50 to 0x5C. The 64-bit
    // sum keeps a huge count from wrapping, so the limit test catches it.
    for (uint64_t r = h.get(4 * 14); r < limit;) {
        uint64_t next = r + 20 + 4 * uint64_t(h.get(r));
        if (next > limit) {
            port_log("widen: a Model's GroupDls past its section\n");
            break;
        }
        for (uint64_t k = 0; k < 4; ++k)
            h.rescale_at(next - 16 + 4 * k);
        r = next;
    }
}

void rescale_level(const Header &h, uint8_t *list, uint32_t commands)
{
    // Read before rescale_words runs, because word 30 is itself among the words that moves.
    uint32_t section = h.get(4 * 30);
    uint32_t section_moved = h.rescale(section);
    for (uint32_t i = 0; i < commands; ++i) {
        uint8_t *command = list + uint64_t(i) * kWideCommand;
        uint64_t w[2];
        memcpy(w, command, sizeof w);
        if (uint8_t(w[0] >> 24) != kCallOpcode)
            continue;
        // A call's offset counts from the section, so it is made a header offset, rescaled, and
        // made relative to the moved section again. With a length of 0x200 and the section at
        // 0x220, offset 0x40 gives 0x2C0 - 0x240 = 0x80.
        w[1] = uint32_t(h.rescale(section + uint32_t(w[1])) - section_moved);
        memcpy(command, w, sizeof w);
    }
    rescale_words(h, ASSET_LEVEL_HEADER);
    check_words(h, ASSET_LEVEL_HEADER);
    // Single-cell draw tables: 20-byte records.
    uint64_t end = std::min(h.get(4 * 44), h.length);
    // Words 40, 44 and 48 bound the two tables and are checked but not rescaled, so they still
    // hold their loaded values here.
    for (uint64_t r = h.get(4 * 40); r + 20 <= end; r += 20)
        for (uint64_t k = 0; k < 3; ++k)
            h.rescale_at(r + 4 * k);
    // Multi-cell draw tables: three words, a word, a count n and n words.
    end = std::min(h.get(4 * 48), h.length);
    // The step reads the count after the body has run, which is sound because only the record's
    // first three words were changed. A count of 2 makes a record of 28 bytes.
    for (uint64_t r = h.get(4 * 44); r + 20 <= end; r += 20 + 4 * uint64_t(h.get(r + 16)))
        for (uint64_t k = 0; k < 3; ++k)
            h.rescale_at(r + 4 * k);
}

uint8_t *widen_list(uint8_t *start, uint8_t *end)
{
    uint32_t size = uint32_t(end - start);
    // Settled before widening, since it decides which calls get marked; a level header that ended
    // elsewhere does not count.
    const bool level = widen.kind == ASSET_LEVEL_HEADER && widen.header_end == start;
    uint32_t n = widen_commands(start, size, start, level);
    uint8_t *new_end = start + uint64_t(n) * kWideCommand;
    const bool held = widen.held;
    // A plain header serves one list only, even if that list turns out to lie elsewhere. A header
    // with words to rescale keeps its kind on such a mismatch and can still meet its own list.
    widen.held = false;
    if ((widen.kind == 0 && !held) || widen.header_end != start) {
        port_log("widen: a display list at %p without its header\n", static_cast<void *>(start));
        return new_end;
    }
    // The list starts where the header ended, so this distance is the header's length and the
    // point from which offsets are doubled.
    Header h{widen.header, uint32_t(start - widen.header)};
    switch (widen.kind) {
    case ASSET_VEHICLE_MODEL:
        check_words(h, ASSET_VEHICLE_MODEL);
        rescale_words(h, ASSET_VEHICLE_MODEL);
        break;
    case ASSET_MODEL: rescale_model(h); break;
    case ASSET_LEVEL_HEADER: rescale_level(h, start, n); break;
    default: break;
    }
    // Ends the pairing, so a later list can't rescale this header a second time.
    widen.kind = 0;
    return new_end;
}

}  // namespace

uint8_t *widen_display_lists(int32_t kind, uint8_t *start, uint8_t *end)
{
    switch (kind) {
    case ASSET_VEHICLE_MODEL:
    case ASSET_MODEL:
    case ASSET_LEVEL_HEADER:
        widen.header = start;
        widen.header_end = end;
        widen.kind = kind;
        widen.held = true;
        return end;
    case ASSET_DISPLAY_LIST:
        return widen_list(start, end);
    case ASSET_STATIC_DISPLAY_LIST: {
        // Needs at least one byte behind the head; the head itself is neither widened nor changed.
        if (end - start < kStaticHead + 1)
            return end;
        uint8_t *list = start + kStaticHead;
        // The pool is given the address of the head, where the asset begins, rather than that of
        // the list.
        uint32_t n = widen_commands(list, uint32_t(end - list), start, false);
        return list + uint64_t(n) * kWideCommand;
    }
    case ASSET_PLAIN:
        widen.header = start;
        widen.header_end = end;
        // Kind 0 with held set lets the following list pass without the missing-header log, though
        // nothing is rescaled.
        widen.kind = 0;
        widen.held = true;
        return end;
    default:
        // Another asset between a header and its list drops the header.
        widen.kind = 0;
        widen.held = false;
        return end;
    }
}

uint8_t *widen_try_inflate(const uint8_t **input, const uint8_t *input_end, uint8_t **output,
                           uint8_t *output_limit, void *window, uint32_t rom_address, char *message,
                           size_t capacity)
{
    // Kept because the inflate advances *input, while the error text and the conversion both need
    // the member's start.
    const uint8_t *member = *input;
    uint8_t *start = *output;
    if (kiunzip(input, input_end, output, output_limit, window) < 0) {
        const char *reason = inflate_error_text(inflate_error());
        char name[40];
        native_gzip_member_name(member, input_end, name, sizeof name);
        const RomSegment *row = rom_address ? native_find_segment(rom_address & 0x0FFFFFFF) : nullptr;
        if (name[0])
            snprintf(message, capacity, "can't inflate %s: %s", name, reason);
        else if (rom_address)
            snprintf(message, capacity, "can't inflate the gzip member at ROM %06X (%s): %s", rom_address,
                     row ? row->name : "in no segment row", reason);
        else
            snprintf(message, capacity, "can't inflate a gzip member without a readable name: %s", reason);
        return nullptr;
    }
    uint32_t length = uint32_t(*output - start);
    int32_t kind = native_convert_gzip(member, *input, start, length);
    *output = widen_display_lists(kind, start, start + length);
    return *output;
}

uint8_t *widen_inflate(const uint8_t **input, const uint8_t *input_end, uint8_t **output, uint8_t *output_limit,
                       void *window, uint32_t rom_address)
{
    char message[160];
    uint8_t *end = widen_try_inflate(input, input_end, output, output_limit, window, rom_address, message,
                                     sizeof message);
    // The text goes through "%s", so a percent sign in a member's name is not taken for a format.
    if (!end)
        port_fatal("%s", message);
    return end;
}

void widen_load(uint32_t rom_address, uint8_t *destination, uint32_t *size, int32_t first_pass,
                int32_t second_pass, int32_t packing_kind)
{
    load_rom_data(rom_address, destination, size, first_pass, second_pass, packing_kind);
    // Loads that end here leave a registered header waiting.
    if (packing_kind != 2 || (first_pass == 0 && second_pass == 0))
        return;
    int32_t kind = native_convert_lzss(rom_address, destination, *size);
    uint8_t *end = widen_display_lists(kind, destination, destination + *size);
    *size = uint32_t(end - destination);
}

// Headers are matched by address alone, so one left registered could pair with an unrelated list
// loaded later at the same place.
void widen_reset()
{
    widen.header = nullptr;
    widen.header_end = nullptr;
    widen.kind = 0;
    widen.held = false;
}
