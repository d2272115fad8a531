// The ROM loader's gzip step on outside data: the first byte picks the ROM
// address the member is said to come from, the rest is the member. Any input
// is inflated, converted and widened within its room, or refused with a
// message that names the member by a printable name or by its ROM address,
// never by a host address; no read leaves the member's bytes.
#include "fuzz_check.h"
#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/widen.h"
#include "src/inflate.h"

#include <cstring>
#include <vector>

namespace {

// A host address as %p prints it: "0x" and nine or more hex digits (a
// member's own name may hold "0x" followed by a few).
bool holds_host_address(const char *text)
{
    for (const char *at = strstr(text, "0x"); at; at = strstr(at + 1, "0x")) {
        size_t digits = strspn(at + 2, "0123456789abcdefABCDEF");
        if (digits >= 9)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t rom_address = 0;
    if (data[0] != 0) {
        const RomSegment &row = native_segments()[data[0] % native_segment_count()];
        rom_address = row.start + (data[0] & 0x0F);
    }
    auto member = fuzz_buffer(size - 1, data + 1);
    static std::vector<uint8_t> window(INFLATE_WORKSPACE_SIZE);
    pool_reset();
    const uint8_t *in = member.get();
    const uint8_t *end = member.get() + (size - 1);
    uint8_t *out = pool_top();
    uint8_t *limit = out + 4096;
    char message[160];
    message[0] = 0;
    uint8_t *done = widen_try_inflate(&in, end, &out, limit, window.data(), rom_address, message, sizeof message);
    if (done) {
        fuzz_require(in > member.get() && in <= end, "the member's end outside the input");
        fuzz_require(out == done && out >= pool_top(), "the output end moved back");
    } else {
        fuzz_require(strncmp(message, "can't inflate ", 14) == 0, "a refusal without its message");
        for (const char *c = message; *c; ++c)
            fuzz_require(*c >= 0x20 && *c <= 0x7E, "a refusal message with a byte that is not printable");
        fuzz_require(!holds_host_address(message), "a refusal message with a host address");
    }
    widen_reset();
    pool_reset();
    return 0;
}
