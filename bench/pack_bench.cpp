// The ROM image built from the synthetic pack (tools/make_pack.py), and the
// parts of that build: decoding its PNGs, encoding its textures (as when a
// pack has no compressed bytes for them) and deflating its gzip members. The
// build's counter ratio_to_make_pack is the time make_pack.py --image takes
// to place the same image over the build's time.
#include "port/host/pack_build.h"
#include "port/host/pack_layout.h"
#include "port/host/pack_texture.h"
#include "port/host/rom.h"
#include "port/host/sha1.h"
#include "port/host/yaml.h"

#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Times a whole ROM build from a pack folder, then three kinds of work on that pack's files taken
// alone. The benchmarks share one folder, which bench_pack makes at the first call and removes at
// exit. The three partial benchmarks load their inputs into memory before the timed loop, through
// bench_read, which gives an empty buffer for a file it cannot open. One iteration goes through
// the whole set of inputs, so its time can be set beside that of a full build.
Bytes bench_read(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BenchPack {
    std::string folder;
    // Stays negative when the script's image run was not timed, and BM_PackBuildSynthetic then
    // leaves out its ratio.
    double make_pack_image_seconds = -1;
};

// The static is filled once, so the script's two runs are paid for by the first caller, before its
// timed loop. The process number in the path keeps simultaneous benchmark processes apart. If the
// first run fails, the path is still returned, with no time measured.
const BenchPack &bench_pack()
{
    static BenchPack pack = [] {
        BenchPack p;
        p.folder = "/tmp/mq_bench_pack_" + std::to_string(getpid());
        std::string image = p.folder + ".z64";
        std::string command = std::string("MQ_BINARY_DIR='") + MQ_BINARY_DIR + "' /usr/bin/python3 '" +
                              MQ_SOURCE_DIR + "/tools/make_pack.py' --unpacked '" + p.folder + "'";
        if (std::system(command.c_str()) != 0) return p;
        auto start = std::chrono::steady_clock::now();
        // The command ends in a quoted folder name, and the shell joins the 2 straight onto it:
        // '/tmp/mq_bench_pack_71'2 means /tmp/mq_bench_pack_712. The timed run thus unpacks into a
        // second folder and leaves the shared one alone. The time is that of the whole command,
        // including Python's start.
        if (std::system((command + "2 --image '" + image + "' > /dev/null").c_str()) == 0)
            p.make_pack_image_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::filesystem::remove_all(p.folder + "2");
        std::filesystem::remove(image);
        // atexit takes a plain function, so the lambda can capture nothing and works the path out
        // again; it must match p.folder.
        std::atexit([] { std::filesystem::remove_all("/tmp/mq_bench_pack_" + std::to_string(getpid())); });
        return p;
    }();
    return pack;
}

void BM_PackBuildSynthetic(benchmark::State &state)
{
    const BenchPack &pack = bench_pack();
    uint32_t size = 0;
    int edited = 0;
    // Quiet: the image's own digest as the release's.
    uint8_t *first = pack_build_rom(pack.folder.c_str(), &size, &edited);
    char digest[41];
    sha1_hex(first, size, digest);
    std::free(first);
    rom_set_release_sha1(digest);
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        uint8_t *image = pack_build_rom(pack.folder.c_str(), &size, &edited);
        // The clock is kept by hand because the ratio below needs the seconds inside this
        // function; freeing the image is left out of them.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image);
        std::free(image);
    }
    rom_reset();
    // The total is first divided into seconds a build: if the script took 2 s and 10 builds took 5
    // s, the ratio is 2 / 0.5 = 4.
    if (pack.make_pack_image_seconds > 0 && seconds > 0)
        state.counters["ratio_to_make_pack"] = pack.make_pack_image_seconds / (seconds / double(state.iterations()));
}
BENCHMARK(BM_PackBuildSynthetic)->Unit(benchmark::kMillisecond);

void BM_PackBuildPngShare(benchmark::State &state)
{
    std::vector<Bytes> pngs;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(bench_pack().folder)) {
        if (entry.path().extension() == ".png") pngs.push_back(bench_read(entry.path()));
    }
    for (auto _ : state) {
        for (const Bytes &png : pngs) {
            int w, h, n;
            // The last argument asks for four channels whatever the file holds, so each picture is
            // expanded to RGBA; n receives the file's own channel count.
            uint8_t *rgba = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
            benchmark::DoNotOptimize(rgba);
            stbi_image_free(rgba);
        }
    }
    state.counters["pictures"] = double(pngs.size());
}
BENCHMARK(BM_PackBuildPngShare)->Unit(benchmark::kMillisecond);

void BM_PackBuildEncoderShare(benchmark::State &state)
{
    // Every compressed texture of the pack, decoded, then encoded again.
    struct Texture {
        int type;
        Bytes texels;
        Bytes palette;
    };
    std::vector<Texture> textures;
    const std::string dir = bench_pack().folder + "/textures/";
    Bytes list = bench_read(dir + "textures.yaml");
    YamlNode *doc = yaml_parse(reinterpret_cast<const char *>(list.data()), list.size(), nullptr, 0);
    for (int k = 0; doc && k < doc->count; k++) {
        int64_t type = 0, lut = -1;
        // Entries without a readable type, or with one below 1, are passed over, but k still
        // counts them, because the file names follow the position in the list.
        if (!yaml_get_int(yaml_get(doc->items[k], "type"), &type) || type < 1) continue;
        yaml_get_int(yaml_get(doc->items[k], "lut"), &lut);
        char name[32];
        // Names are three-digit upper-case hexadecimal, so entry 26 is read from 01A.tolv; a lut
        // of 10 likewise means 00A.bin.
        std::snprintf(name, sizeof name, "%03X.tolv", k);
        Bytes stored = bench_read(dir + name);
        Bytes palette;
        if (lut >= 0) {
            std::snprintf(name, sizeof name, "%03X.bin", int(lut));
            palette = bench_read(dir + name);
        }
        size_t length = 0;
        uint8_t *texels = pack_unpack_image(int(type), stored.data(), stored.size(), palette.data(), palette.size(), &length);
        if (!texels) continue;
        // The decoded texels are copied into the vector, so the buffer can be freed at once. The
        // palette is kept too, as the encoder is given it again.
        textures.push_back({int(type), Bytes(texels, texels + length), palette});
        std::free(texels);
    }
    yaml_free(doc);
    for (auto _ : state) {
        for (const Texture &t : textures) {
            size_t length = 0;
            uint8_t *out = pack_pack_image(t.type, t.texels.data(), t.texels.size(), t.palette.data(), t.palette.size(), &length);
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.counters["textures"] = double(textures.size());
}
BENCHMARK(BM_PackBuildEncoderShare)->Unit(benchmark::kMillisecond);

void BM_PackBuildDeflateShare(benchmark::State &state)
{
    std::vector<Bytes> members;
    for (const auto &entry : std::filesystem::directory_iterator(bench_pack().folder + "/gz")) members.push_back(bench_read(entry.path()));
    size_t level_length = 0;
    uint8_t *level = pack_level_blob(bench_pack().folder.c_str(), "levels/level_00.yaml", &level_length);
    members.emplace_back(level, level + level_length);
    std::free(level);
    Bytes out;
    for (auto _ : state) {
        for (const Bytes &m : members) {
            // Clearing keeps the vector's capacity, so room grown for one member is there for the
            // next.
            out.clear();
            pack_gzip_member(m.data(), m.size(), "m", 0, 6, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["members"] = double(members.size());
}
BENCHMARK(BM_PackBuildDeflateShare)->Unit(benchmark::kMillisecond);

}  // namespace
