// Building display lists and game data for the graphics tests.
#pragma once

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TestList {
    std::vector<GfxCommand> cmds;

    TestList &add(uint64_t w0, uint64_t w1 = 0)
    {
        cmds.push_back({w0, w1});
        return *this;
    }
    TestList &end() { return add(0xB8000000); }
    uint64_t address() const { return (uint64_t)(uintptr_t)cmds.data(); }
};

inline uint64_t host(const void *p) { return (uint64_t)(uintptr_t)p; }

// A segmented address operand: segment, byte offset, odd mark.
inline uint64_t segmented(int segment, uint32_t offset) { return ((uint64_t)segment << 24) | offset | 1; }

// Move word setting a segment base.
inline GfxCommand segment_command(int segment, uint64_t base)
{
    return {0xBC000006u | ((uint32_t)segment << 10), base};
}

// The game's split 16.16 layout of a row-major float matrix.
inline void fixed_matrix(const float m[16], uint32_t out[16])
{
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            uint32_t v = (uint32_t)(int32_t)(m[4 * i + j] * 65536.0);
            int word = 2 * i + j / 2, shift = (j & 1) ? 0 : 16;
            out[word] = (out[word] & ~(0xFFFFu << shift)) | ((v >> 16) << shift);
            out[8 + word] = (out[8 + word] & ~(0xFFFFu << shift)) | ((v & 0xFFFF) << shift);
        }
    }
}

// Starts every graphics test from a clean interpreter with the recording
// back end (drawing in software unless `targets`).
inline void gfx_test_start(bool targets = false)
{
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    gfx_record_reset(targets);
}

// Escapes a literal for a death test's regular expression.
inline std::string regex_literal(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}
