// The game's inflate on outside data: any input either decodes within its
// buffers or is refused with both cursors left where they were. Where the
// host's decoder also accepts the member, both give the same bytes and the
// same member length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "port/host/inflate.h"
#include "src/inflate.h"

namespace {

constexpr size_t ROOM = 1 << 16;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "kiunzip_fuzz: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exact-size heap copies, so that any stray access is caught.
    std::unique_ptr<uint8_t[]> input(new uint8_t[size]);
    if (size) memcpy(input.get(), data, size);
    std::unique_ptr<uint8_t[]> output(new uint8_t[ROOM]);
    std::unique_ptr<uint8_t[]> workspace(new uint8_t[INFLATE_WORKSPACE_SIZE]);

    const uint8_t *in = input.get();
    uint8_t *out = output.get();
    int n = kiunzip(&in, input.get() + size, &out, output.get() + ROOM, workspace.get());
    if (n < 0) {
        require(in == input.get() && out == output.get(), "a refusal moved the cursors");
        require(inflate_error() != INFLATE_OK, "a refusal without a reason");
        return 0;
    }
    require(out == output.get() + n, "the output cursor does not match the count");
    require(in > input.get() && in <= input.get() + size, "the input cursor left the input");

    if (size >= 3 && data[0] == 0x1F && data[1] == 0x8B) {
        std::unique_ptr<uint8_t[]> other(new uint8_t[ROOM]);
        size_t member = 0;
        int64_t m = inflate_gzip_member(input.get(), size, other.get(), ROOM, &member);
        if (m >= 0) {
            require(m == n, "the decoders disagree on the length");
            require(!memcmp(other.get(), output.get(), size_t(n)), "the decoders disagree on the bytes");
            require(member == size_t(in - input.get()), "the decoders disagree on the member's end");
        }
    }
    return 0;
}
