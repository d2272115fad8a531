// The host's gzip member decoder on outside data: any input either decodes
// within the capacity, with a member length inside the input, or fails. A
// member that fills the buffer exactly fails with one byte less of room.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "port/host/inflate.h"

namespace {

constexpr size_t ROOM = 1 << 16;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "inflate_gzip_fuzz: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> input(new uint8_t[size]);
    if (size) memcpy(input.get(), data, size);
    std::unique_ptr<uint8_t[]> output(new uint8_t[ROOM]);

    size_t member = 0;
    int64_t n = inflate_gzip_member(input.get(), size, output.get(), ROOM, &member);
    if (n < 0) return 0;
    require(size_t(n) <= ROOM, "more bytes than the capacity");
    require(member >= 18 && member <= size, "a member length outside the input");
    require(inflate_gzip(input.get(), size, output.get(), ROOM) == n, "the two entries disagree");
    if (n > 0) {
        std::unique_ptr<uint8_t[]> tight(new uint8_t[size_t(n) - 1]);
        require(inflate_gzip(input.get(), size, tight.get(), size_t(n) - 1) == -1,
                "a full buffer did not fail");
    }
    return 0;
}
