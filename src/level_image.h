// The level image as it lies in the pool after its load: a 200-byte
// LevelHeader, its sections (header member), then the widened display-list
// area (list member). The image is outside input: every section the set-up
// reads is checked against the image's extent first, and a fault stops the
// program naming the level, the section and the offset.
#pragma once

#include <cstddef>
#include <cstdint>

struct LevelHeader {
    uint16_t objectCols, objectRows, objectCellWidth, objectCellDepth;
    int16_t terrainCols, terrainRows;
    uint16_t terrainCellWidth, terrainCellDepth;
    int16_t wallCols, wallRows;
    uint16_t wallCellWidth, wallCellDepth;
    int32_t gravity;
    uint32_t word7; // byte 28 (the top byte here) is the buffer-size class
    uint32_t word[42]; // words 8-49: offsets from the header's first byte
};
static_assert(sizeof(LevelHeader) == 200, "a LevelHeader is 200 bytes");
static_assert(offsetof(LevelHeader, gravity) == 24, "the physics base value is word 6");
static_assert(offsetof(LevelHeader, word) == 32, "the offsets start at word 8");

// Header word k (8-49).
uint32_t level_word(const uint8_t *header, int k);

// A section of the image: [start, end), and the header word it starts at.
struct LevelSection {
    const uint8_t *start;
    const uint8_t *end;
    int word;
};

// The section that starts at word k, ending at the word that bounds it
// (the next word, or for start-only sections as the image's walks take
// them: 29 ends at 40, 30 at 33). The header must have been checked.
LevelSection level_section(const uint8_t *header, int k);

// The name a level file gives the section of word k.
const char *level_section_name(int k);

// Stops the program: "level N: NAME: +0xOFFSET: what" (the offset from the
// header's first byte).
[[noreturn]] void level_image_fatal(const LevelSection &section, const uint8_t *at, const char *what);

// Checks the header against the image's extent (levelFile): its size,
// every offset word in its member, every section's order, the fixed heads'
// room, the grid sizes. Fatal on the first fault; bytes after a record
// section's last whole record are left alone (logged at -v).
void check_level_header(const uint8_t *header);

// Byte readers of the stored fields (big-endian) and of the native ones.
int32_t level_be_s16(const uint8_t *p);
uint32_t level_be_u16(const uint8_t *p);
uint32_t level_u32(const uint8_t *p);
int32_t level_s16(const uint8_t *p);
uint32_t level_u16(const uint8_t *p);

// Fatal unless [at, at + length) lies inside the section.
void level_need(const LevelSection &section, const uint8_t *at, uint64_t length, const char *what);
