// Level image access and its checks (see level_image.h).
#include "src/level_image.h"

#include "port/host/port.h"
#include "port/sdk/libc.h"
#include "src/level_frame.h"
#include "src/load.h"

#include <cstring>

namespace {

// Section names by header word 8-29 (30-39 are the display lists, 40-48 the
// draw tables).
const char *const sectionNames[] = {
    "ammoBoxes", "collisionFixes", "commPoint", "animTextures", "terrain", "rdus", "tntCrates",
    "blocks", "bounds40", "bounds44", "unk48", "levelBounds", "vehicles", "carrier", "unk58",
    "buildings", "unk60", "unk64", "trainStops", "collisionXZ", "playerCollisionXZ", "unk74",
};
const char *const tableNames[] = {
    "unkA0_0", "unkA0_1", "unkA0_2", "unkA0_3", "unkA0_4", "unkA0_5", "unkA0_6", "unkA0_7", "unkA0_8",
};

// The word that ends the section of word k.
int section_end_word(int k)
{
    // Most sections end where the next word's begins, so word 27 ends at word 28. Word 29 skips
    // the display-list words 30 to 39 and ends at the first draw table, and word 30 spans the
    // whole area up to word 33.
    switch (k) {
    case 29:
        return 40;
    case 30:
        return 33;
    default:
        return k + 1;
    }
}

// Sections whose records have one length: (word, record bytes).
struct RecordSection {
    int word;
    uint32_t record;
};
constexpr RecordSection recordSections[] = {
    {16, 10}, {17, 10}, {20, 9}, {22, 8},
};

// Start-only sections with a fixed head: (word, bytes needed).
constexpr RecordSection fixedSections[] = {
    {19, 8}, {21, 9},
};

// Sections the checks order: every section start word.
constexpr int sectionWords[] = {
    8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 34, 40, 41, 42, 43, 44, 45, 46, 47,
};

// List words that must lie inside the display-list area (words 30 to 33).
constexpr int listWords[] = {31, 32, 34, 35};

constexpr uint32_t HEADER_SIZE = sizeof(LevelHeader);
constexpr uint32_t COMMAND_SIZE = 16;
constexpr uint32_t CONSOLE_COMMAND_SIZE = 8;

// Reports a fault in a header word itself, by its number and stored value, because no section
// pointer can be formed from a bad word.
[[noreturn]] void header_fatal(const uint8_t *header, int k, const char *what)
{
    port_fatal("level %d: %s: header word %d (0x%X): %s", levelno, level_section_name(k), k,
               level_word(header, k), what);
}

} // namespace

// Word k lies at byte 4 * k, so word 8 is read at byte 32, right after the fixed fields. k is not
// checked here.
uint32_t level_word(const uint8_t *header, int k)
{
    return level_u32(header + 4 * k);
}

// Forms both pointers straight from the stored offsets; they are meaningful only once
// check_level_header has accepted the header.
LevelSection level_section(const uint8_t *header, int k)
{
    return {header + level_word(header, k), header + level_word(header, section_end_word(k)), k};
}

const char *level_section_name(int k)
{
    if (k >= 8 && k <= 29)
        return sectionNames[k - 8];
    if (k >= 30 && k <= 39)
        return "displayLists";
    if (k >= 40 && k <= 48)
        return tableNames[k - 40];
    return "header";
}

// The offset printed counts from the image's first byte, not from the section, so at must point
// into the loaded image.
void level_image_fatal(const LevelSection &section, const uint8_t *at, const char *what)
{
    const uint8_t *header = levelFile.start;
    port_fatal("level %d: %s: +0x%llX: %s", levelno, level_section_name(section.word),
               (unsigned long long)(at - header), what);
}

void level_need(const LevelSection &section, const uint8_t *at, uint64_t length, const char *what)
{
    // The length is compared with the bytes left instead of being added to at, so a huge length
    // cannot wrap round. With 3 bytes left a length of 4 stops the program; a length of 0 at the
    // very end passes.
    if (at < section.start || at > section.end || length > (uint64_t)(section.end - at))
        level_image_fatal(section, at, what);
}

void check_level_header(const uint8_t *header)
{
    // size spans both members and member the header member alone, so member is also the offset at
    // which the display lists begin.
    const uint64_t size = (uint64_t)(levelFile.end - levelFile.start);
    const uint64_t member = (uint64_t)(levelFile.headerEnd - levelFile.start);
    if (header != levelFile.start || member < HEADER_SIZE)
        port_fatal("level %d: header: the header member holds 0x%llX bytes, less than its 0x%X", levelno,
                   (unsigned long long)member, HEADER_SIZE);
    // The display-list member follows it: its commands must stay aligned.
    if (member % CONSOLE_COMMAND_SIZE != 0)
        port_fatal("level %d: header: the header member holds 0x%llX bytes, not whole %u-byte commands", levelno,
                   (unsigned long long)member, CONSOLE_COMMAND_SIZE);
    for (int k = 8; k <= 48; k++) {
        uint64_t v = level_word(header, k);
        bool list = k >= 30 && k <= 39;
        // Both limits are inclusive, since an offset equal to the upper one is an empty section at
        // the end of its member.
        uint64_t low = list ? member : HEADER_SIZE, high = list ? size : member;
        if (v < low || v > high)
            header_fatal(header, k, list ? "outside the display-list member" : "outside the header member");
        // Alignment counts from the list member's start, which need not be a multiple of 16
        // itself. With member 0x128, offset 0x138 passes and 0x140 does not.
        if (list && (v - member) % COMMAND_SIZE != 0)
            header_fatal(header, k, "not on a display-list command");
    }
    // Equal words are an empty section. This order has to be settled before the loops below, whose
    // unsigned subtractions would wrap if a section ended before it started.
    for (int k : sectionWords) {
        uint64_t a = level_word(header, k), b = level_word(header, section_end_word(k));
        if (a > b)
            header_fatal(header, k, "the section ends before it starts");
    }
    // These four words become the layer lists, and word 36 is also where the relocation of calls
    // begins.
    for (int k = 36; k <= 39; k++) {
        uint64_t v = level_word(header, k);
        if (v < level_word(header, 30) || v > level_word(header, 33))
            header_fatal(header, k, "the layer list lies outside the display-list area");
    }
    // Bytes after a section's last whole record (padding) are never read.
    for (const RecordSection &s : recordSections) {
        // A 34-byte section of 10-byte records leaves 4 bytes over, which is logged and tolerated.
        uint64_t length = level_word(header, s.word + 1) - level_word(header, s.word);
        if (length % s.record != 0 && port_log_level >= 1)
            port_log("level: %d: %s: %llu bytes after the last whole %u-byte record left alone\n", levelno,
                     level_section_name(s.word), (unsigned long long)(length % s.record), s.record);
    }
    for (const RecordSection &s : fixedSections) {
        uint64_t length = level_word(header, s.word + 1) - level_word(header, s.word);
        if (length < s.record)
            header_fatal(header, s.word, "the section is shorter than its record");
    }
    for (int k : listWords) {
        uint64_t v = level_word(header, k);
        if (v < level_word(header, 30) || v > level_word(header, 33))
            header_fatal(header, k, "the list lies outside the display-list area");
    }
    LevelHeader h;
    game::memcpy(&h, header, sizeof h);
    // The set-up widens these signed counts to 64-bit unsigned before multiplying them, so -1
    // would become an enormous cell count. Zero is accepted and gives a table with just its
    // closing entry.
    if (h.terrainCols < 0 || h.terrainRows < 0 || h.wallCols < 0 || h.wallRows < 0)
        port_fatal("level %d: header: a negative grid size (terrain %d x %d, walls %d x %d)", levelno,
                   h.terrainCols, h.terrainRows, h.wallCols, h.wallRows);
    if (h.wallCellWidth == 0 || h.wallCellDepth == 0)
        port_fatal("level %d: header: a wall cell of size 0 (wallCellWidth %u, wallCellDepth %u)", levelno,
                   h.wallCellWidth, h.wallCellDepth);
}

int32_t level_be_s16(const uint8_t *p)
{
    // The cast through int16_t restores the sign: bytes FF FE give -2 here and 65534 from
    // level_be_u16.
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

uint32_t level_be_u16(const uint8_t *p)
{
    return (uint32_t)((p[0] << 8) | p[1]);
}

uint32_t level_u32(const uint8_t *p)
{
    uint32_t v;
    // The copy lets p have any alignment and keeps the host's byte order, unlike the big-endian
    // readers above.
    game::memcpy(&v, p, sizeof v);
    return v;
}

int32_t level_s16(const uint8_t *p)
{
    int16_t v;
    game::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t level_u16(const uint8_t *p)
{
    uint16_t v;
    game::memcpy(&v, p, sizeof v);
    return v;
}
