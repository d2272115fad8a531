// Fixed host memory laid out as on the console: the game's main pool and the
// host areas that stand for segmented display-list addresses.
#pragma once

#include <cstdint>

// The main pool: its size, where the front end's variables begin in it, and
// the decompression workspace at its start (allocations begin after it).
constexpr uint32_t PORT_POOL_SIZE = 0x261900;
constexpr uint32_t PORT_POOL_FRONT_END_OFFSET = 0x1BCC40;
constexpr uint32_t PORT_POOL_WORKSPACE = 0xA000;

// Host areas mapped back to segmented addresses (bit 0 marks a segmented
// GfxCommand address, the segment is in bits 24-27).
constexpr uint32_t PORT_REGION_SEGMENT2_SIZE = 0x3ED10;  // one GfxFrame
constexpr uint64_t PORT_REGION_SEGMENT2_BASE = 0x2000001;
constexpr uint32_t PORT_REGION_SETUP10_SIZE = 0x50;
constexpr uint64_t PORT_REGION_SETUP10_BASE = 0x1000011;
constexpr uint32_t PORT_REGION_SETUP60_SIZE = 0x10;
constexpr uint64_t PORT_REGION_SETUP60_BASE = 0x1000061;

// The three areas, one after the other: the segment-2 frame area and the
// level data's set-up lists at segment 1 + 0x10 and segment 1 + 0x60.
struct PortRegions {
    alignas(16) uint8_t segment2[PORT_REGION_SEGMENT2_SIZE];
    uint8_t setup10[PORT_REGION_SETUP10_SIZE];
    uint8_t setup60[PORT_REGION_SETUP60_SIZE];
};
extern PortRegions port_regions;

// The main pool's storage (16-byte aligned, fixed for the whole run).
extern uint8_t port_pool[PORT_POOL_SIZE];
