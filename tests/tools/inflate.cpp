// Drives the two gzip decoders for the script tests.
//   mq_inflate game|host [--room BYTES] [--out SUFFIX] FILE...
// Decodes the members of each FILE one after another, each from where the
// last one ended, and writes their output to standard output (or, with
// --out, to FILE + SUFFIX). One line a member goes to standard error:
// "FILE: member N: input A to B, output C bytes", or for a refused member
// "FILE: member N refused: REASON", which ends that file; the status is then 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "port/host/inflate.h"
#include "src/inflate.h"

namespace {

bool decode_file(bool game, const char *path, uint8_t *output, size_t room, FILE *sink)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr, "%s: can't open\n", path);
        return false;
    }
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    alignas(16) static uint8_t workspace[INFLATE_WORKSPACE_SIZE];

    size_t at = 0;
    for (unsigned member = 0; at < input.size(); member++) {
        size_t used = 0, written = 0;
        if (game) {
            const uint8_t *in = input.data() + at;
            uint8_t *out = output;
            int n = kiunzip(&in, input.data() + input.size(), &out, output + room, workspace);
            if (n < 0) {
                fprintf(stderr, "%s: member %u refused: %s\n", path, member, inflate_error_text(inflate_error()));
                return false;
            }
            if (out != output + n) {
                fprintf(stderr, "%s: member %u: output cursor moved %td for %d bytes\n", path, member,
                        out - output, n);
                return false;
            }
            used = size_t(in - (input.data() + at));
            written = size_t(n);
        } else {
            int64_t n = inflate_gzip_member(input.data() + at, input.size() - at, output, room, &used);
            if (n < 0) {
                fprintf(stderr, "%s: member %u refused\n", path, member);
                return false;
            }
            written = size_t(n);
        }
        fprintf(stderr, "%s: member %u: input %zu to %zu, output %zu bytes\n", path, member, at, at + used,
                written);
        fwrite(output, 1, written, sink);
        at += used;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "game") && strcmp(argv[1], "host"))) {
        fprintf(stderr, "usage: mq_inflate game|host [--room BYTES] [--out SUFFIX] FILE...\n");
        return 2;
    }
    bool game = !strcmp(argv[1], "game");
    size_t room = size_t(8) << 20;
    const char *suffix = nullptr;
    std::vector<const char *> files;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--room") && i + 1 < argc) room = strtoull(argv[++i], nullptr, 0);
        else if (!strcmp(argv[i], "--out") && i + 1 < argc) suffix = argv[++i];
        else files.push_back(argv[i]);
    }
    // Exactly the room asked for, so that the sanitizers see a write past it.
    std::unique_ptr<uint8_t[]> output(new uint8_t[room ? room : 1]);

    int status = 0;
    for (const char *path : files) {
        FILE *sink = stdout;
        if (suffix) {
            sink = fopen((std::string(path) + suffix).c_str(), "wb");
            if (!sink) {
                fprintf(stderr, "%s: can't write its output\n", path);
                return 2;
            }
        }
        if (!decode_file(game, path, output.get(), room, sink)) status = 1;
        if (sink != stdout) fclose(sink);
    }
    return status;
}
