// Bytes from the synthetic image builder (tools/make_image.py), for tests
// that check the program on the image's own data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The bytes of a Python expression over the builder (imported as m), e.g.
// "m.sequences_blob()"; empty when the builder cannot be run.
inline std::vector<uint8_t> image_builder_bytes(const std::string &expression)
{
    std::string command = std::string("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '") + MQ_SOURCE_DIR +
                          "/tools'); import make_image as m; sys.stdout.write((" + expression + ").hex())\"";
    FILE *f = popen(command.c_str(), "r");
    std::vector<uint8_t> bytes;
    char hex[3] = {};
    while (f && fread(hex, 1, 2, f) == 2)
        bytes.push_back(static_cast<uint8_t>(strtoul(hex, nullptr, 16)));
    if (f)
        pclose(f);
    return bytes;
}
