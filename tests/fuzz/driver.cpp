// Deterministic stand-in for libFuzzer: runs LLVMFuzzerTestOneInput over the
// seed corpus and over a fixed number of mutations of it, so the fuzz targets
// run as ordinary tests (under the sanitizers in that build).
//   NAME --runs N --seed S [CORPUS_DIR]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds the linked target every corpus seed unchanged, then mutated copies of seeds picked at
// random. main fills the corpus and sets the one generator state; driver_next advances it both for
// the choice of seed and for driver_mutate's edits, so an added or removed draw shifts all that
// follow. The target's result is ignored: a fault shows only by ending the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Must not be zero: shifts and XORs of zero give zero, so the generator would stay there.
uint64_t driver_rng_state;

uint64_t driver_next()
{
    driver_rng_state ^= driver_rng_state << 13;
    driver_rng_state ^= driver_rng_state >> 7;
    driver_rng_state ^= driver_rng_state << 17;
    return driver_rng_state;
}

void driver_mutate(std::vector<uint8_t> &data)
{
    static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0A, 0x20, 0x2D, 0x3A, 0x22};
    int edits = 1 + int(driver_next() % 8);
    for (int i = 0; i < edits; i++) {
        // Read afresh for each edit, since the one before may have changed the size; at 0 only the
        // insertion does anything.
        size_t n = data.size();
        switch (driver_next() % 6) {
        case 0:
            if (n) data[driver_next() % n] ^= uint8_t(1u << (driver_next() % 8));
            break;
        case 1:
            if (n) data[driver_next() % n] = interesting[driver_next() % sizeof interesting];
            break;
        case 2:
            data.insert(data.begin() + long(n ? driver_next() % (n + 1) : 0), uint8_t(driver_next()));
            break;
        case 3:
            if (n) data.erase(data.begin() + long(driver_next() % n));
            break;
        case 4:
            if (n) data.resize(driver_next() % (n + 1));
            break;
        default:
            if (n > 1) {
                size_t from = driver_next() % n, len = 1 + driver_next() % (n - from);
                size_t to = driver_next() % n;
                // len is at most n - from: with n = 10 and from = 7 it is 1 to 3. The copy is
                // needed because insert may not take a range of the vector it changes.
                std::vector<uint8_t> chunk(data.begin() + long(from), data.begin() + long(from + len));
                data.insert(data.begin() + long(to), chunk.begin(), chunk.end());
            }
            break;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    long runs = 10000;
    driver_rng_state = 1;
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = atol(argv[++i]);
        } else if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
            // Seed 0 gives state 1, the same as no --seed.
            driver_rng_state = strtoull(argv[++i], nullptr, 10) * 0x9E3779B97F4A7C15ull + 1;
        } else if (std::filesystem::is_directory(argv[i])) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i])) {
                std::ifstream in(entry.path(), std::ios::binary);
                corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    // One empty input keeps the modulo below from dividing by zero.
    if (corpus.empty()) corpus.emplace_back();
    for (auto &seed : corpus) LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (long r = 0; r < runs; r++) {
        // A copy, so edits do not build up across runs.
        std::vector<uint8_t> data = corpus[driver_next() % corpus.size()];
        driver_mutate(data);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("fuzz: %ld runs over %zu seeds, no faults\n", runs, corpus.size());
    return 0;
}
