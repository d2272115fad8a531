// PLACEHOLDER GAME DATA. The game's own values for these tables are not
// known here: each keeps the shape the game's code reads, with stand-in
// contents. Replace the contents, never the shapes; nothing may depend on
// what the stand-ins hold.
#pragma once

#include <array>
#include <cstdint>

// The pop-up windows' definitions (108 windows).
struct TazzoWindow {
    uint16_t width, height;
    int16_t x, y;
    uint32_t flags;
    uint16_t autoClose;
    uint16_t firstEntry, entryCount;
    uint16_t openSound, closeSound, moveSound;
    uint16_t currentEntry;
    uint8_t atEnd;
    uint8_t spare;
};
constexpr int TAZZO_WINDOW_COUNT = 108;
extern TazzoWindow tazzoWindows[TAZZO_WINDOW_COUNT];

// A line of a window (40 bytes on the console).
struct TazzoEntry {
    uint16_t flags;
    int16_t x, y;
    uint16_t width, height;
    const char *text;
    const uint16_t *glyphText;
    uint8_t icon;
    uint16_t sound;
    uint8_t colour, cursorColour;
    uint8_t iconSlot;
};
constexpr int TAZZO_BANK_ENTRIES = 256;
extern TazzoEntry tazzoEntryBank0[TAZZO_BANK_ENTRIES];
extern TazzoEntry tazzoEntryBank1[TAZZO_BANK_ENTRIES];

// The window that shows a level's results, by the bit number of the level's
// kind (0..7).
extern const uint8_t levelKindWindow[8];

// The three entries of bank 0 the action replay changes: the first two
// become selectable, the third gets bit 11.
extern const uint16_t actionReplayEntries[3];

// The entry of bank 1 that EEPROM mode makes unselectable at a level end.
extern const uint16_t eepromModeEntry;

// The name-entry wheel's character table.
extern const uint8_t nameEntryCharacters[33];

// The credit lines.
constexpr int CREDIT_LINE_COUNT = 8;
extern const char *const creditLines[CREDIT_LINE_COUNT];

// The VI mode table is declared in vi_mode_table.h; its rows are here.

// The 60 levels' names.
constexpr int LEVEL_NAME_COUNT = 60;
extern const char *const levelNames[LEVEL_NAME_COUNT];

// The OpenGL renderer's built-in shader keys, compiled ahead of use. Rows 0,
// 1, 2 and 7 are the game's; the other rows are stand-ins taken from keys
// the project's test scenes draw.
struct GlWarmKey {
    uint32_t combine0, combine1, othermode_l;
    uint8_t cycle_type, textured, second_texel, texture_lod, filter, kind, quantise, high_res;
};
constexpr int GL_WARM_KEY_COUNT = 110;
extern const GlWarmKey glWarmKeys[GL_WARM_KEY_COUNT];

// The audio microcode's data image (2048 bytes, big-endian). Of its contents
// only the resampling table at byte 208 is read: 64 rows of four s16 taps,
// row 63 - r the reverse of row r.
constexpr int AUDIO_UCODE_DATA_SIZE = 2048;
extern const std::array<uint8_t, AUDIO_UCODE_DATA_SIZE> audioUcodeData;
// The arctangent table: entry i is atan(i / 256) in 16-bit turn units,
// 0 to 6 units below the exact value. Only some rows are known (0, 1, 2,
// 16, 128, 256, 512, 768, 1023, 1024); the rest are floor(exact - deficit),
// the deficit interpolated between the known rows (kept within 6).
constexpr int ATAN_TABLE_SIZE = 1025;
extern const uint16_t atanTable[ATAN_TABLE_SIZE];
