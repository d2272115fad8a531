// The pack's texture codec on files, for the script tests:
//   mq_pack_texture unpack TYPE STREAM PALETTE OUT   (no OUT written: refused)
//   mq_pack_texture pack TYPE TEXELS PALETTE OUT
//   mq_pack_texture decode TYPE STREAM PALETTE OUT   (the game's decode_texture)
#include "port/host/pack_texture.h"
#include "src/textures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A path that can't be opened gives an empty vector, just as an empty file does, so a missing
// PALETTE reaches the codec as zero bytes with no message here.
std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || (std::strcmp(argv[1], "unpack") != 0 && std::strcmp(argv[1], "pack") != 0 &&
                      std::strcmp(argv[1], "decode") != 0)) {
        std::fprintf(stderr, "usage: mq_pack_texture unpack|pack|decode TYPE IN PALETTE OUT\n");
        return 2;
    }
    int type = std::atoi(argv[2]);
    std::vector<uint8_t> in = read_file(argv[3]);
    std::vector<uint8_t> palette = read_file(argv[4]);
    if (std::strcmp(argv[1], "decode") == 0) {
        // The decoder works in place: the buffer holds the stored stream going in and the decoded
        // bytes coming out, so it is sized by TEXTURE_MAX_STORED and not by the input.
        std::vector<uint8_t> buffer(TEXTURE_MAX_STORED);
        std::copy(in.begin(), in.end(), buffer.begin());
        const TextureDecode request{buffer.data(), static_cast<uint32_t>(in.size()), static_cast<uint32_t>(type),
                                    palette.data(), 0};
        const uint32_t decoded = decode_texture(&request);
        std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char *>(buffer.data()), decoded);
        return 0;
    }
    size_t length = 0;
    uint8_t *out = std::strcmp(argv[1], "unpack") == 0
                       ? pack_unpack_image(type, in.data(), in.size(), palette.data(), palette.size(), &length)
                       : pack_pack_image(type, in.data(), in.size(), palette.data(), palette.size(), &length);
    // Null means the codec refused the input. Leaving before OUT is opened creates no file, and
    // status 1 stays distinct from the usage error's 2.
    if (!out) return 1;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the malloc-style block is freed.
    std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char *>(out), std::streamsize(length));
    std::free(out);
    return 0;
}
