// The synthetic image (tools/make_image.py) made once a run and installed as
// the ROM: each call installs a fresh copy that the ROM layer owns. False
// when the builder cannot run or its file cannot be read.
#pragma once

#include "port/host/rom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline bool install_synthetic_image()
{
    static std::vector<uint8_t> image;
    if (image.empty()) {
        std::string path = std::string(MQ_BINARY_DIR) + "/bench_image.z64";
        std::string command = "/usr/bin/python3 " + std::string(MQ_SOURCE_DIR) + "/tools/make_image.py " + path;
        if (system(command.c_str()) != 0)
            return false;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        image.resize(8 << 20);
        image.resize(fread(image.data(), 1, image.size(), f));
        fclose(f);
        remove(path.c_str());
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc(image.size()));
    memcpy(copy, image.data(), image.size());
    rom_install_image(copy, static_cast<uint32_t>(image.size()));
    return true;
}
