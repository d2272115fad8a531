// Bytes from the synthetic image builder (tools/make_image.py), for tests
// that check the program on the image's own data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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

// Writes into image (the 8 MB ROM) the segments of a builder expression that
// gives {row name: maker} (e.g. "m.model_segments()"), each at its row. The
// builder runs once per expression and process. False when it cannot run.
inline bool image_builder_place(uint8_t *image, const std::string &segments)
{
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> cache;
    const std::vector<uint8_t> *bytes = nullptr;
    for (const auto &entry : cache)
        if (entry.first == segments)
            bytes = &entry.second;
    if (!bytes) {
        cache.emplace_back(segments, image_builder_bytes("b''.join(__import__('struct').pack('>II', s, e - s) + "
                                                         "mk(e - s) for s, e, _c, n in m.rom_segments.rows() for k, "
                                                         "mk in (" + segments + ").items() if k == n)"));
        bytes = &cache.back().second;
    }
    if (bytes->empty())
        return false;
    for (size_t at = 0; at + 8 <= bytes->size();) {
        const uint8_t *h = bytes->data() + at;
        const uint32_t start = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        const uint32_t length = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
        if (at + 8 + length > bytes->size() || uint64_t(start) + length > 0x800000)
            return false;
        std::copy(h + 8, h + 8 + length, image + start);
        at += 8 + length;
    }
    return true;
}
