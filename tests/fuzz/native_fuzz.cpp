// Conversion and widening of arbitrary assets: the first byte picks the
// asset (a gzip member's name, an LZSS or PI-read address), the next two the
// split between a header and the display list that follows it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/widen.h"

namespace {

const char *const kMembers[] = {"vehicle_00", "model_000", "level_00", "attract", "level_00_dl", "textures"};
const char *const kRows[] = {"music_ctl", "static_data", "texture_table", "model_table", "sequences"};

void convert_member(const char *name, uint8_t *out, uint32_t length)
{
    uint8_t member[64] = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3};
    snprintf(reinterpret_cast<char *>(member + 10), sizeof member - 10, "%s", name);
    int32_t kind = native_convert_gzip(member, member + sizeof member, out, length);
    widen_display_lists(kind, out, out + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint8_t pick = data[0];
    size_t split = (size_t(data[1]) << 8 | data[2]) % (size - 2);
    const uint8_t *body = data + 3;
    size_t length = size - 3;
    // The header and its list back to back, with room for the list to double.
    std::vector<uint8_t> buffer(2 * length + 64);
    memcpy(buffer.data(), body, length);
    uint8_t *out = buffer.data();
    size_t members = sizeof kMembers / sizeof kMembers[0];
    if (pick < 128) {
        const char *name = kMembers[pick % members];
        convert_member(name, out, uint32_t(split));
        convert_member("level_00_dl", out + split, uint32_t(length - split));
    } else {
        const RomSegment *row = native_find_segment_named(kRows[pick % (sizeof kRows / sizeof kRows[0])]);
        uint32_t address = row->start + (pick & 16 ? uint32_t(split % 64) : 0);
        if (pick & 32) {
            native_convert_rom_read(out, address, uint32_t(length));
        } else {
            int32_t kind = native_convert_lzss(address, out, uint32_t(length));
            widen_display_lists(kind, out, out + length);
        }
    }
    widen_reset();
    pool_reset();
    return 0;
}
