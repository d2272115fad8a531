// Native conversion: every asset read from the ROM image is turned from the
// console's big-endian layout into native order, in place, as it arrives.
// The asset's class comes from the ROM segment table (data/rom_segments.csv).
#pragma once

#include <cstddef>
#include <cstdint>

// Asset classes of the segment table; the same numbers are the widen kinds.
enum AssetClass : int32_t {
    ASSET_PLAIN = 0,
    ASSET_DISPLAY_LIST = 1,
    ASSET_VEHICLE_MODEL = 2,
    ASSET_MODEL = 3,
    ASSET_LEVEL_HEADER = 4,
    ASSET_TEXTURE_TABLE = 5,
    ASSET_MODEL_TABLE = 6,
    ASSET_BANK_FILE = 7,
    ASSET_SEQUENCE_FILE = 8,
    ASSET_STATIC_DISPLAY_LIST = 9,
    ASSET_DEMO_FILE = 10,
};

// One named stretch of the 8 MB ROM image: [start, end), its name (at most
// 39 characters) and its AssetClass.
struct RomSegment {
    uint32_t start;
    uint32_t end;
    const char *name;
    int32_t asset_class;
};

// The whole table: 756 rows sorted by start, contiguous from 0 to 0x800000.
const RomSegment *native_segments();
size_t native_segment_count();

// The row holding a ROM address (bisection), or null when none does.
const RomSegment *native_find_segment(uint32_t rom_address);

// The row whose name equals name exactly (first in table order), or null.
const RomSegment *native_find_segment_named(const char *name);

// Level files, by level number 0-59: the ROM start of the level's header
// member and the combined length of it and its display-list member. Both
// return 0 for other numbers.
uint32_t native_level_rom_start(int level);
uint32_t native_level_rom_length(int level);

// The asset name a gzip member's header carries (its FNAME up to the first
// '.', cut to size - 1 characters); empty when it has none or it cannot be
// read: a header or name that runs past end, or a name with a byte outside
// printable ASCII. A stray first byte before the member is skipped, as the
// game's reader does.
void native_gzip_member_name(const uint8_t *member, const uint8_t *end, char *name, size_t size);

// Converts one gzip member just inflated to out (length bytes); member is the
// member's first byte (its header names the asset), member_end the end of
// its input. Returns the class.
int32_t native_convert_gzip(const uint8_t *member, const uint8_t *member_end, uint8_t *out, uint32_t length);

// Converts what the LZSS decoder unpacked from rom_address (masked with
// 0x0FFFFFFF here) to out. Returns the class, 0 when no row holds the address.
int32_t native_convert_lzss(uint32_t rom_address, uint8_t *out, uint32_t length);

// Converts what a PI read of length bytes from rom_address (already masked)
// brought to buffer.
void native_convert_rom_read(uint8_t *buffer, uint32_t rom_address, uint32_t length);

// Converts count save bytes holding EEPROM addresses eeprom_address on, by
// the save image's field widths; the same call converts either way.
void native_swap_eeprom(uint8_t *bytes, uint32_t eeprom_address, uint32_t count);

// The conversion engine, on the current asset (the one the last entry point
// or native_convert_buffer / native_convert_array set up). Fields that run
// past the asset are reported and left as they are.
void native_swap_field(uint32_t offset, uint32_t size, uint32_t width);
void native_convert_records(uint32_t start, uint32_t end, const char *layout);

// Converts a caller's buffer as consecutive records of layout, or count
// records at a stride, bounded by length.
void native_convert_buffer(uint8_t *buffer, uint32_t length, const char *layout);
void native_convert_array(uint8_t *base, uint32_t stride, uint32_t count, uint32_t length,
                          const char *layout);

// Conversion messages of the run so far (only the first 50 are printed).
uint32_t native_message_count();

// Offset of an animation's first bone record: after the key count K at anim,
// K key rates and the bone count, padded to the next multiple of 4.
constexpr uint32_t native_first_bone_record(uint32_t anim, uint32_t key_count)
{
    return (anim + key_count + 5) & ~3u;
}

// Reads of a field the conversion left in native order, at any alignment.
inline uint16_t native_u16(const uint8_t *p)
{
    uint16_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline int16_t native_s16(const uint8_t *p)
{
    return (int16_t)native_u16(p);
}
inline uint32_t native_u32(const uint8_t *p)
{
    uint32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline int32_t native_s32(const uint8_t *p)
{
    return (int32_t)native_u32(p);
}

// Forgets the message count and the current asset (tests start clean).
void native_reset();
