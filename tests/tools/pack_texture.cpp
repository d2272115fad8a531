// The pack's texture codec on files, for the script tests:
//   mq_pack_texture unpack TYPE STREAM PALETTE OUT   (no OUT written: refused)
//   mq_pack_texture pack TYPE TEXELS PALETTE OUT
//   mq_pack_texture game TYPE STREAM PALETTE OUT     (the game's decode_texture)
#include "port/host/pack_texture.h"
#include "src/textures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The game's decoder in place, as its loader runs it: the palette padded
// with zeros to every index a texel can name (2048 entries).
uint8_t *game_decode(int type, const std::vector<uint8_t> &in, std::vector<uint8_t> palette, size_t *length)
{
    if (in.size() > TEXTURE_MAX_BYTES) return nullptr;
    uint8_t *buffer = static_cast<uint8_t *>(std::calloc(TEXTURE_MAX_STORED, 1));
    if (!in.empty()) std::memcpy(buffer, in.data(), in.size());
    palette.resize(std::max<size_t>(palette.size(), 4096));
    TextureDecode request = {buffer, static_cast<uint32_t>(in.size()), static_cast<uint32_t>(type), palette.data(), 0};
    *length = decode_texture(&request);
    return buffer;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool game = argc == 6 && std::strcmp(argv[1], "game") == 0;
    if (argc != 6 || (std::strcmp(argv[1], "unpack") != 0 && std::strcmp(argv[1], "pack") != 0 && !game)) {
        std::fprintf(stderr, "usage: mq_pack_texture unpack|pack|game TYPE IN PALETTE OUT\n");
        return 2;
    }
    int type = std::atoi(argv[2]);
    std::vector<uint8_t> in = read_file(argv[3]);
    std::vector<uint8_t> palette = read_file(argv[4]);
    size_t length = 0;
    uint8_t *out = nullptr;
    if (game)
        out = game_decode(type, in, palette, &length);
    else if (std::strcmp(argv[1], "unpack") == 0)
        out = pack_unpack_image(type, in.data(), in.size(), palette.data(), palette.size(), &length);
    else
        out = pack_pack_image(type, in.data(), in.size(), palette.data(), palette.size(), &length);
    if (!out) return 1;
    std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char *>(out), std::streamsize(length));
    std::free(out);
    return 0;
}
