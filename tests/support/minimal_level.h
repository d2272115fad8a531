// A minimal valid level image in the loaded (native) layout, for tests whose
// loads go through a stand-in: 1 x 1 grids, one empty terrain cell and wall
// block per layer, no floor groups, a carrier record with flag 0, and an
// empty display-list area at the image's end (the stand-in has no list
// member); beacons (a multiple of 4, so the list area stays whole 8-byte
// commands; at most 32) in the one cell; buildings, when given, in their
// section in order. Returns the image's length.
#pragma once

#include <cstdint>
#include <cstring>

// A building record: place, model, target flag and bonus items (no motion).
struct MinimalBuilding {
    uint16_t x, y, z, model;
    uint8_t target, bonus;
};

inline uint32_t write_minimal_level(uint8_t *out, uint32_t beacons = 0, const MinimalBuilding *buildings = nullptr,
                                    uint32_t building_count = 0)
{
    uint8_t image[1024] = {};
    auto u16 = [&](uint32_t at, uint16_t v) { memcpy(image + at, &v, 2); };
    auto u32 = [&](uint32_t at, uint32_t v) { memcpy(image + at, &v, 4); };
    for (uint32_t grid = 0; grid < 3; grid++) {
        u16(8 * grid, 1);
        u16(8 * grid + 2, 1);
        u16(8 * grid + 4, 1024);
        u16(8 * grid + 6, 1024);
    }
    // Sections from byte 200: word -> its start.
    uint32_t at = 200;
    for (int k = 8; k <= 29; k++) {
        u32(4 * k, at);
        switch (k) {
        case 12: // one terrain record with no triangles
        case 27: // one wall block per layer, no triangles
        case 28:
            u32(at, 4);
            at += 4;
            break;
        case 18: // the one cell's heights
        case 29: // no floor groups
            at += 4;
            break;
        case 13: // the beacons: x, y, z each
            for (uint32_t i = 0; i < beacons && i < 32; i++, at += 6) {
                u16(at, static_cast<uint16_t>(100 + 20 * i));
                u16(at + 4, 300);
            }
            break;
        case 19: // level bounds
            at += 8;
            break;
        case 21: // the carrier record, flag 0
            at += 12;
            break;
        case 23: // the buildings, 14 bytes each, padded to whole 8 bytes
            for (uint32_t i = 0; i < building_count && i < 32; i++) {
                const MinimalBuilding &b = buildings[i];
                const uint32_t r = at + 14 * i;
                u16(r, b.x);
                u16(r + 2, b.y);
                u16(r + 4, b.z);
                u16(r + 6, b.model);
                image[r + 8] = b.target;
                image[r + 9] = b.bonus;
            }
            at += (14 * (building_count < 32 ? building_count : 32) + 7) & ~7u;
            break;
        default:
            break;
        }
    }
    for (int k = 40; k <= 48; k++)
        u32(4 * k, at);
    for (int k = 30; k <= 39; k++)
        u32(4 * k, at);
    memcpy(out, image, at);
    return at;
}
