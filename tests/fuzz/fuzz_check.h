// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Stops the run (a fault for the fuzzer) when a property does not hold.
inline void fuzz_require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "fuzz: %s\n", what);
        abort();
    }
}

// An exact-size heap buffer, a copy of data when given, so that the
// sanitizers see any access past it.
inline std::unique_ptr<uint8_t[]> fuzz_buffer(size_t size, const uint8_t *data = nullptr)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]);
    if (data && size) memcpy(buffer.get(), data, size);
    return buffer;
}
