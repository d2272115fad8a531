// The game's inflate on outside data: any input either decodes within its
// buffers or is refused with both cursors left where they were. Where the
// host's decoder also accepts the member, both give the same bytes and the
// same member length, unless flag 0x02 comes with another field: the game
// reads its two bytes first, the host last.
#include "fuzz_check.h"
#include "port/host/inflate.h"
#include "src/inflate.h"

namespace {
constexpr size_t ROOM = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto input = fuzz_buffer(size, data);
    auto output = fuzz_buffer(ROOM);
    auto workspace = fuzz_buffer(INFLATE_WORKSPACE_SIZE);

    const uint8_t *in = input.get();
    uint8_t *out = output.get();
    int n = kiunzip(&in, input.get() + size, &out, output.get() + ROOM, workspace.get());
    if (n < 0) {
        fuzz_require(in == input.get() && out == output.get(), "a refusal moved the cursors");
        fuzz_require(inflate_error() != INFLATE_OK, "a refusal without a reason");
        return 0;
    }
    fuzz_require(out == output.get() + n, "the output cursor does not match the count");
    fuzz_require(in > input.get() && in <= input.get() + size, "the input cursor left the input");

    bool same_header = size >= 4 && !((data[3] & 0x02) && (data[3] & 0x1C));
    if (same_header && data[0] == 0x1F && data[1] == 0x8B) {
        auto other = fuzz_buffer(ROOM);
        size_t member = 0;
        int64_t m = inflate_gzip_member(input.get(), size, other.get(), ROOM, &member);
        if (m >= 0) {
            fuzz_require(m == n, "the decoders disagree on the length");
            fuzz_require(!memcmp(other.get(), output.get(), size_t(n)), "the decoders disagree on the bytes");
            fuzz_require(member == size_t(in - input.get()), "the decoders disagree on the member's end");
        }
    }
    return 0;
}
