// Drives the compressor and the LZSS codecs for the script tests.
//   mq_deflate -LEVEL [--later] IN OUT            deflate_buffer's output
//   mq_deflate --batch LEVELS [--later] OUT FILE...
//                                                 for each file, for each level digit in
//                                                 LEVELS: u32 length (LE) and the output
//   mq_deflate --member NAME MTIME -LEVEL IN OUT  one gzip member
//   mq_deflate --lzss BITS IN OUT                 LZSS stream
//   mq_deflate --unlzss BITS LIMIT IN OUT         decode into LIMIT bytes of room
//   mq_deflate --lzss-roundtrip FILE...           encode and decode each file with
//                                                 10 and 13 bits; one line per file
//   mq_deflate --list LISTFILE                    runs each line's arguments as one of the
//                                                 commands above, then prints "== STATUS"
// The decoder's ring is filled with garbage first, so a read of a position
// the stream has not written shows up as a refusal or a wrong result.
#include "port/host/deflate.h"
#include "port/host/pack_layout.h"
#include "src/lzss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool read_file(const char *path, std::vector<uint8_t> &data)
{
    // The size from the file's end, then one read of exactly that many bytes.
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    data.resize(size_t(size));
    bool ok = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    return ok;
}

// A regular file read piece by piece into the compressor's window, as the
// gzip tools read: the input is neither mapped nor held whole.
struct InputFile {
    int fd = -1;
    int error = 0;  // errno of a failed read: the member is incomplete

    explicit InputFile(const char *path)
    {
        fd = open(path, O_RDONLY);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
    }
    ~InputFile()
    {
        if (fd >= 0) close(fd);
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    static size_t read_piece(void *context, uint8_t *data, size_t length)
    {
        auto *file = static_cast<InputFile *>(context);
        for (;;) {
            ssize_t got = read(file->fd, data, length);
            if (got >= 0) return size_t(got);
            if (errno == EINTR) continue;
            file->error = errno;
            return 0;
        }
    }
};

bool write_file(const char *path, const uint8_t *data, size_t length)
{
    FILE *f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
    if (!f) return false;
    bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
    if (f != stdout) ok = std::fclose(f) == 0 && ok;
    return ok;
}

int usage()
{
    std::fprintf(stderr, "usage: mq_deflate -LEVEL [--later] IN OUT | --member NAME MTIME -LEVEL IN OUT |"
                         " --batch LEVELS [--later] OUT FILE... | --lzss BITS IN OUT | --unlzss BITS LIMIT IN OUT | --lzss-roundtrip FILE...\n");
    return 2;
}

void fill_garbage(std::vector<uint8_t> &ring, uint32_t seed)
{
    for (uint8_t &b : ring) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
}

// Decodes stream into exactly limit bytes of room; returns the status.
int32_t decode(std::vector<uint8_t> &stream, int bits, size_t limit, std::vector<uint8_t> &out, size_t *used)
{
    std::vector<uint8_t> ring(size_t(1) << bits);
    fill_garbage(ring, uint32_t(bits) * 7919u + uint32_t(stream.size()));
    out.assign(limit, 0);
    uint8_t *end = nullptr;
    int32_t status;
    uint8_t *after = lzss_decode(stream.data(), stream.data() + stream.size(), out.data(), out.data() + limit,
                                 ring.data(), bits, &end, &status);
    if (status == LZSS_OK) {
        out.resize(size_t(end - out.data()));
        *used = size_t(after - stream.data());
    }
    return status;
}

int roundtrip(int argc, char **argv)
{
    int failures = 0;
    for (int i = 0; i < argc; i++) {
        std::vector<uint8_t> data;
        if (!read_file(argv[i], data)) {
            std::printf("FAIL %s: cannot read\n", argv[i]);
            failures++;
            continue;
        }
        std::string problem;
        for (int bits : {10, 13}) {
            size_t stream_length;
            uint8_t *packed = pack_lzss(data.data(), data.size(), bits, &stream_length);
            std::vector<uint8_t> stream(packed, packed + stream_length);
            std::free(packed);
            std::vector<uint8_t> out;
            size_t used = 0;
            int32_t status = decode(stream, bits, data.size(), out, &used);
            char text[160];
            if (status != LZSS_OK) {
                std::snprintf(text, sizeof text, " bits %d: %s;", bits, lzss_status_text(status));
                problem += text;
            } else if (out != data) {
                std::snprintf(text, sizeof text, " bits %d: output differs;", bits);
                problem += text;
            } else if (stream_length % 2 != 0 || used != stream_length) {
                std::snprintf(text, sizeof text, " bits %d: stream of %zu bytes ends at %zu;", bits,
                              stream_length, used);
                problem += text;
            }
        }
        if (problem.empty()) {
            std::printf("ok %s\n", argv[i]);
        } else {
            std::printf("FAIL %s:%s\n", argv[i], problem.c_str());
            failures++;
        }
    }
    return failures ? 1 : 0;
}

// Many files at several levels in one run, for the corpus tests.
int batch(int argc, char **argv)
{
    if (argc < 2) return usage();
    std::string levels = argv[0];
    int arg = 1;
    if (std::strcmp(argv[arg], "--later") == 0) {
        deflate_set_later_gzip(true);
        arg++;
    }
    if (arg >= argc) return usage();
    FILE *out = std::fopen(argv[arg++], "wb");
    if (!out) return 1;
    std::vector<uint8_t> data;
    for (; arg < argc; arg++) {
        if (!read_file(argv[arg], data)) return usage();
        for (char digit : levels) {
            size_t length;
            uint8_t *packed = deflate_buffer(data.data(), data.size(), digit - '0', &length);
            if (!packed) return usage();
            const uint8_t size[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                     uint8_t(length >> 24)};
            std::fwrite(size, 1, 4, out);
            std::fwrite(packed, 1, length, out);
            std::free(packed);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

int parse_level(const char *arg)
{
    if (arg[0] != '-' || arg[1] < '0' || arg[1] > '9' || (arg[2] && (arg[2] < '0' || arg[2] > '9'))) return -1;
    return std::atoi(arg + 1);
}

int run(int argc, char **argv)
{
    if (argc < 2) return usage();
    std::string mode = argv[1];
    std::vector<uint8_t> data;
    if (mode == "--lzss-roundtrip") return roundtrip(argc - 2, argv + 2);
    if (mode == "--batch") return batch(argc - 2, argv + 2);
    if (mode == "--member") {
        if (argc != 7) return usage();
        int level = parse_level(argv[4]);
        InputFile input(argv[5]);
        if (input.fd < 0) return usage();
        // Written as it is made, like the gzip tools: no whole copy in memory.
        FILE *f = std::strcmp(argv[6], "-") == 0 ? stdout : std::fopen(argv[6], "wb");
        if (!f) return 1;
        auto put = [](void *file, const uint8_t *bytes, size_t length) {
            std::fwrite(bytes, 1, length, static_cast<FILE *>(file));
        };
        pack_gzip_write(InputFile::read_piece, &input, argv[2], uint32_t(std::strtoul(argv[3], nullptr, 0)), level,
                        put, f);
        if (input.error) std::fprintf(stderr, "mq_deflate: cannot read %s: %s\n", argv[5], std::strerror(input.error));
        bool ok = !input.error && std::fflush(f) == 0 && !std::ferror(f);
        if (f != stdout) ok = std::fclose(f) == 0 && ok;
        return ok ? 0 : 1;
    }
    if (mode == "--lzss") {
        if (argc != 5 || !read_file(argv[3], data)) return usage();
        size_t length;
        uint8_t *packed = pack_lzss(data.data(), data.size(), std::atoi(argv[2]), &length);
        if (!packed) {
            std::fprintf(stderr, "mq_deflate: bits %s refused\n", argv[2]);
            return 1;
        }
        bool ok = write_file(argv[4], packed, length);
        std::free(packed);
        return ok ? 0 : 1;
    }
    if (mode == "--unlzss") {
        if (argc != 6 || !read_file(argv[4], data)) return usage();
        std::vector<uint8_t> out;
        size_t used = 0;
        int32_t status = decode(data, std::atoi(argv[2]), size_t(std::strtoull(argv[3], nullptr, 0)), out, &used);
        if (status != LZSS_OK) {
            std::printf("refused: %s\n", lzss_status_text(status));
            return 3;
        }
        std::printf("%zu\n", used);
        std::fflush(stdout);
        return write_file(argv[5], out.data(), out.size()) ? 0 : 1;
    }
    int level = parse_level(argv[1]);
    if (level < 0) return usage();
    int arg = 2;
    if (arg < argc && std::strcmp(argv[arg], "--later") == 0) {
        deflate_set_later_gzip(true);
        arg++;
    }
    if (argc - arg != 2 || !read_file(argv[arg], data)) return usage();
    size_t length;
    uint8_t *packed = deflate_buffer(data.data(), data.size(), level, &length);
    if (!packed) {
        std::fprintf(stderr, "mq_deflate: level %d refused\n", level);
        return 1;
    }
    bool ok = write_file(argv[arg + 1], packed, length);
    std::free(packed);
    return ok ? 0 : 1;
}

// One process for many commands: a sanitizer build starts slowly.
int run_list(const char *path)
{
    FILE *f = std::fopen(path, "r");
    if (!f) return usage();
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::vector<char *> args = {const_cast<char *>("mq_deflate")};
        for (char *word = std::strtok(line, " \t\r\n"); word; word = std::strtok(nullptr, " \t\r\n")) {
            args.push_back(word);
        }
        if (args.size() == 1) continue;
        deflate_set_later_gzip(false);
        int status = run(int(args.size()), args.data());
        std::printf("== %d\n", status);
        std::fflush(stdout);
    }
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return run_list(argv[2]);
    return run(argc, argv);
}
