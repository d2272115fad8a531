// The synthetic image (tools/make_image.py, built with the tests) as a ROM
// fixture: a fresh 8 MB copy for each call, for the ROM to take.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline uint8_t *synthetic_rom_copy()
{
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        const std::string path = std::string(MQ_BINARY_DIR) + "/synthetic_image.rom";
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            ADD_FAILURE() << "can't open " << path;
            return static_cast<uint8_t *>(calloc(0x800000, 1));
        }
        bytes.resize(0x800000);
        const size_t got = fread(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        if (got != bytes.size()) {
            ADD_FAILURE() << path << ": " << got << " bytes, not 8 MB";
            bytes.clear();
            return static_cast<uint8_t *>(calloc(0x800000, 1));
        }
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc(bytes.size()));
    memcpy(copy, bytes.data(), bytes.size());
    return copy;
}
