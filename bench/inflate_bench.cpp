// The game's inflate and the host's gzip member decoder against zlib's
// inflate, on the same members (made here with zlib's deflate, gzip wrapper).
// BM_inflate_ratio times all three on each member in one run and reports
// each decoder's speed as a fraction of zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "port/host/inflate.h"
#include "src/inflate.h"

namespace {

struct Member {
    const char *name;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> gz;
};

uint32_t bench_rng = 12345;
uint32_t bench_next()
{
    bench_rng = bench_rng * 1103515245u + 12345u;
    return bench_rng >> 8;
}

// Words with repeats, as in text and tables.
std::vector<uint8_t> make_text(size_t size)
{
    static const char *const words[] = {"the ", "digger ", "crane ", "wall ", "tower ", "smash ",
                                        "level ", "bonus ", "time ", "truck ", "rubble ", "brick\n"};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char *w = words[bench_next() % std::size(words)];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(size);
    return out;
}

// Big-endian records with small variations, as in vertex arrays and
// display lists.
std::vector<uint8_t> make_records(size_t size)
{
    std::vector<uint8_t> out;
    int x = 0, y = 0, z = 0;
    while (out.size() < size) {
        x += int(bench_next() % 64) - 32;
        y += int(bench_next() % 16) - 8;
        z += int(bench_next() % 64) - 32;
        const int16_t f[8] = {int16_t(x), int16_t(y), int16_t(z), 0, int16_t((bench_next() % 32) << 5),
                              int16_t((bench_next() % 32) << 5), int16_t(0xFFFF), int16_t(0xFF00 | (bench_next() % 4))};
        for (int16_t v : f) {
            out.push_back(uint8_t(uint16_t(v) >> 8));
            out.push_back(uint8_t(v));
        }
        if (bench_next() % 4 == 0) {
            const uint8_t cmd[8] = {0x04, 0x30, 0x00, 0x40, 0x01, 0x00, uint8_t(bench_next()), 0x00};
            out.insert(out.end(), cmd, cmd + 8);
        }
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> gzip_with_zlib(const std::vector<uint8_t> &plain, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    std::vector<uint8_t> out(deflateBound(&z, uLong(plain.size())));
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = uInt(plain.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const std::vector<Member> &members()
{
    static const std::vector<Member> list = [] {
        std::vector<Member> m;
        m.push_back({"text-9", make_text(1 << 20), {}});
        m.push_back({"records-9", make_records(1 << 20), {}});
        m.push_back({"records-1", make_records(1 << 20), {}});
        m[0].gz = gzip_with_zlib(m[0].plain, 9);
        m[1].gz = gzip_with_zlib(m[1].plain, 9);
        m[2].gz = gzip_with_zlib(m[2].plain, 1);
        return m;
    }();
    return list;
}

std::vector<uint8_t> workspace(INFLATE_WORKSPACE_SIZE);

size_t run_game(const Member &m, std::vector<uint8_t> &out)
{
    const uint8_t *in = m.gz.data();
    uint8_t *o = out.data();
    int n = kiunzip(&in, m.gz.data() + m.gz.size(), &o, out.data() + out.size(), workspace.data());
    if (n != int(m.plain.size())) abort();
    return size_t(n);
}

size_t run_host(const Member &m, std::vector<uint8_t> &out)
{
    int64_t n = inflate_gzip(m.gz.data(), m.gz.size(), out.data(), out.size());
    if (n != int64_t(m.plain.size())) abort();
    return size_t(n);
}

size_t run_zlib(const Member &m, std::vector<uint8_t> &out)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) abort();
    z.next_in = const_cast<Bytef *>(m.gz.data());
    z.avail_in = uInt(m.gz.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    size_t n = z.total_out;
    inflateEnd(&z);
    if (n != m.plain.size()) abort();
    return n;
}

template <size_t (*Decode)(const Member &, std::vector<uint8_t> &)>
void BM_inflate(benchmark::State &state)
{
    const Member &m = members()[size_t(state.range(0))];
    std::vector<uint8_t> out(m.plain.size());
    for (auto _ : state) benchmark::DoNotOptimize(Decode(m, out));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.plain.size()));
    state.SetLabel(m.name);
}

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The processor time of one decode: on a machine shared with other work,
// wall time mostly measures the others.
double seconds(size_t (*decode)(const Member &, std::vector<uint8_t> &), const Member &m,
               std::vector<uint8_t> &out)
{
    double start = thread_seconds();
    benchmark::DoNotOptimize(decode(m, out));
    return thread_seconds() - start;
}

// Alternates the three decoders on one member and reports the game's and
// the host's speed as fractions of zlib's (1.0 = as fast as zlib), by the
// processor time each took.
void BM_inflate_ratio(benchmark::State &state)
{
    const Member &m = members()[size_t(state.range(0))];
    std::vector<uint8_t> out(m.plain.size());
    double game = 0, host = 0, zlib = 0;
    for (auto _ : state) {
        game += seconds(run_game, m, out);
        host += seconds(run_host, m, out);
        zlib += seconds(run_zlib, m, out);
    }
    state.counters["game_of_zlib"] = zlib / game;
    state.counters["host_of_zlib"] = zlib / host;
    state.SetLabel(m.name);
}

}  // namespace

BENCHMARK(BM_inflate<run_game>)->Name("BM_inflate_game")->DenseRange(0, 2);
BENCHMARK(BM_inflate<run_host>)->Name("BM_inflate_host")->DenseRange(0, 2);
BENCHMARK(BM_inflate<run_zlib>)->Name("BM_inflate_zlib")->DenseRange(0, 2);
BENCHMARK(BM_inflate_ratio)->DenseRange(0, 2);
