// The host's gzip member decoder on outside data: any input either decodes
// within the capacity, with a member length inside the input or its trailer
// cut short (at most 8 bytes past the input's end), or fails. A
// member that fills the buffer exactly fails with one byte less of room.
#include "fuzz_check.h"
#include "port/host/inflate.h"

namespace {
constexpr size_t ROOM = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto input = fuzz_buffer(size, data);
    auto output = fuzz_buffer(ROOM);

    size_t member = 0;
    int64_t n = inflate_gzip_member(input.get(), size, output.get(), ROOM, &member);
    if (n < 0) return 0;
    fuzz_require(size_t(n) <= ROOM, "more bytes than the capacity");
    fuzz_require(member >= 18 && member <= size + 8, "a member length past the input and its trailer");
    fuzz_require(inflate_gzip(input.get(), size, output.get(), ROOM) == n, "the two entries disagree");
    if (n > 0) {
        auto tight = fuzz_buffer(size_t(n) - 1);
        fuzz_require(inflate_gzip(input.get(), size, tight.get(), size_t(n) - 1) == -1,
                     "a full buffer did not fail");
    }
    return 0;
}
