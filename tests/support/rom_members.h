// Small ROM fixtures for tests of the loader's callers: gzip members placed
// in a test's image where the game reads them, named as the segment row
// there is (the name picks the member's conversion), and the PI reads a run
// made as its -v -v log shows them.
#pragma once

#include "port/host/native.h"
#include "port/host/pack_layout.h"

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

// One gzip member of data named after the row holding rom.
inline std::vector<uint8_t> rom_member(uint32_t rom, const std::vector<uint8_t> &data)
{
    const RomSegment *row = native_find_segment(rom);
    std::vector<uint8_t> packed;
    pack_gzip_member(data.data(), data.size(), row ? row->name : "test_member", 0, 9, packed);
    return packed;
}

// Writes the members of each piece of data back to back at rom; returns the
// bytes written.
inline size_t put_rom_members(uint8_t *image, uint32_t rom, const std::vector<std::vector<uint8_t>> &pieces)
{
    size_t at = 0;
    for (const std::vector<uint8_t> &data : pieces) {
        const std::vector<uint8_t> packed = rom_member(rom, data);
        memcpy(image + rom + at, packed.data(), packed.size());
        at += packed.size();
    }
    return at;
}

// The PI reads of a -v -v log: (ROM address, length).
inline std::vector<std::pair<uint32_t, uint32_t>> rom_reads_in(const std::string &log)
{
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    std::regex line("pi: rom ([0-9A-F]+) -> \\S+ \\(([0-9A-F]+)\\)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        reads.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16));
    return reads;
}
