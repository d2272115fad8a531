// Level 4's bridge as a level header holding only its floor-group section,
// in native layout, for the bending floors and the spans.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Level 4's bridge in native layout: S = 512; one group; cross lines
// z = 1100 + 25k at y 300 (k 0-8), line k keyed 64k (the end lines 0).
inline std::vector<uint8_t> bridge_header()
{
    std::vector<uint8_t> section;
    auto put = [&section](const void *p, size_t n) {
        const uint8_t *q = static_cast<const uint8_t *>(p);
        section.insert(section.end(), q, q + n);
    };
    const uint32_t s = 512;
    put(&s, 4);
    const uint16_t link = 0xFFFF;
    put(&link, 2);
    const int16_t corners[8] = {1500, 1100, 1500, 1300, 2300, 1300, 2300, 1100};
    put(corners, sizeof corners);
    section.insert(section.end(), 2, 0);
    const uint16_t offsets[10] = {64, 128, 192, 256, 320, 384, 448, 0, 0, 0};
    put(offsets, sizeof offsets);
    const int32_t count = 16;
    put(&count, 4);
    auto key = [](int k) { return (uint32_t)(k == 0 || k == 8 ? 0 : 64 * k); };
    for (int k = 0; k < 8; k++) {
        const int16_t z0 = (int16_t)(1100 + 25 * k), z1 = (int16_t)(z0 + 25);
        const int16_t tris[2][9] = {{1500, 300, z0, 2300, 300, z0, 1500, 300, z1},
                                    {2300, 300, z0, 2300, 300, z1, 1500, 300, z1}};
        const uint32_t keys[2][3] = {{key(k), key(k), key(k + 1)}, {key(k), key(k + 1), key(k + 1)}};
        for (int t = 0; t < 2; t++) {
            put(tris[t], sizeof tris[t]);
            section.insert(section.end(), 2, 0);
            for (int v = 0; v < 3; v++) {
                put(&keys[t][v], 4);
                section.insert(section.end(), 12, 0);
            }
        }
    }
    std::vector<uint8_t> header(200 + section.size(), 0);
    const uint32_t start = 200, end = 200 + (uint32_t)section.size();
    memcpy(header.data() + 4 * 29, &start, 4);
    memcpy(header.data() + 4 * 40, &end, 4);
    std::copy(section.begin(), section.end(), header.begin() + 200);
    return header;
}
