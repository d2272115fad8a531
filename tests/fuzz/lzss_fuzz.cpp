// The game's LZSS decoder on arbitrary streams: only clean refusals or
// results inside the bounds. Byte 0 picks the ring's bits, byte 1 the
// output room; the rest is the stream. The encoder's output of the same
// bytes must decode back to them.
#include "port/host/pack_layout.h"
#include "src/lzss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    static const int32_t bit_choices[] = {10, 13, 10, 13, 9, 12, 15, 1, 0, 16};
    int32_t n = bit_choices[data[0] % (sizeof bit_choices / sizeof bit_choices[0])];
    size_t room = size_t(data[1]) * 64;
    std::vector<uint8_t> input(data + 2, data + size);
    std::vector<uint8_t> ring(size_t(1) << 15, 0xCD);
    std::vector<uint8_t> out(room);
    uint8_t *end = nullptr;
    int32_t status;
    uint8_t *after = lzss_decode(input.data(), input.data() + input.size(), out.data(), out.data() + room,
                                 ring.data(), n, &end, &status);
    if (status == LZSS_OK) {
        if (after < input.data() || after > input.data() + input.size() || end < out.data() ||
            end > out.data() + room) {
            std::abort();
        }
    } else if (after != nullptr) {
        std::abort();
    }

    if (n >= 10 && n <= 13) {
        size_t length;
        uint8_t *stream = pack_lzss(input.data(), input.size(), n, &length);
        std::vector<uint8_t> back(input.size());
        after = lzss_decode(stream, stream + length, back.data(), back.data() + back.size(), ring.data(), n, &end,
                            &status);
        if (status != LZSS_OK || end != back.data() + back.size() || back != input || after != stream + length) {
            std::fprintf(stderr, "lzss_fuzz: %zu bytes do not round-trip with %d bits\n", input.size(), int(n));
            std::abort();
        }
        std::free(stream);
    }
    return 0;
}
