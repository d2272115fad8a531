// Drives the two gzip decoders for the script tests.
//   mq_inflate game|host FILE [--room BYTES]
// Decodes the members of FILE one after another, each from where the last
// one ended, writes their output to standard output and one line a member to
// standard error: "member N: input A to B, output C bytes". A refused member
// ends the run with status 1 and "member N refused: REASON".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "port/host/inflate.h"
#include "src/inflate.h"

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "game") && strcmp(argv[1], "host"))) {
        fprintf(stderr, "usage: mq_inflate game|host FILE [--room BYTES]\n");
        return 2;
    }
    bool game = !strcmp(argv[1], "game");
    size_t room = size_t(64) << 20;
    for (int i = 3; i + 1 < argc; i += 2)
        if (!strcmp(argv[i], "--room")) room = strtoull(argv[i + 1], nullptr, 0);

    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        fprintf(stderr, "mq_inflate: can't open %s\n", argv[2]);
        return 2;
    }
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::unique_ptr<uint8_t[]> output(new uint8_t[room]);
    alignas(16) static uint8_t workspace[INFLATE_WORKSPACE_SIZE];

    size_t at = 0;
    for (unsigned member = 0; at < input.size(); member++) {
        size_t used = 0, written = 0;
        if (game) {
            const uint8_t *in = input.data() + at;
            uint8_t *out = output.get();
            int n = kiunzip(&in, input.data() + input.size(), &out, output.get() + room, workspace);
            if (n < 0) {
                fprintf(stderr, "member %u refused: %s\n", member, inflate_error_text(inflate_error()));
                return 1;
            }
            if (out != output.get() + n) {
                fprintf(stderr, "member %u: output cursor moved %td for %d bytes\n", member,
                        out - output.get(), n);
                return 1;
            }
            used = size_t(in - (input.data() + at));
            written = size_t(n);
        } else {
            int64_t n = inflate_gzip_member(input.data() + at, input.size() - at, output.get(), room, &used);
            if (n < 0) {
                fprintf(stderr, "member %u refused\n", member);
                return 1;
            }
            written = size_t(n);
        }
        fprintf(stderr, "member %u: input %zu to %zu, output %zu bytes\n", member, at, at + used, written);
        fwrite(output.get(), 1, written, stdout);
        at += used;
    }
    return 0;
}
