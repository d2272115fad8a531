// The front end's overlay: on the console the front end's code and data are
// unpacked from the ROM into the main pool at every front-end entry, which
// also resets its variables. The front end runs natively here, but each entry
// still unpacks the overlay's console image into its place in the pool (the
// pool keeps the console's layout and limits), lays the initialised data over
// its window, clears its zero-initialised part and gives every front-end
// variable back its boot-time value.
#pragma once

#include <cstdint>

// One front-end variable. The front end's modules list theirs in arrays
// ended by a record of size 0.
struct FrontEndVariable {
    void *variable;            // the native variable
    uint32_t size;             // its native size in bytes; 0 ends a list
    uint32_t console_address;  // its address on the console, 0 for none
    uint32_t console_size;     // its bytes in the console's initialised data (4 for a pointer)
    void *saved;               // size bytes keeping its boot-time value, or null: never restored
};

// The front end's ROM range: its text and data members and the gap after them.
constexpr uint32_t OVERLAY_ROM_START = 0x7E3AD0;
constexpr uint32_t OVERLAY_ROM_END = 0x7F9BE0;

// Set while the front end is loaded; the level's set-up clears it.
extern uint8_t frontEndPresent;

// Boot, once, after port_fill and before any game code: keeps every
// front-end variable's value and builds the image of the console's
// initialised-data window from them.
void overlay_save_initial();

// Boot: the ROM range the overlay loads from.
void overlay_set_rom_range(uint32_t start, uint32_t end);

// On every transition into a front-end mode: blanks the video and, unless the
// front end is loaded, unpacks the overlay into the pool, lays the data window
// over it, clears the zero area, restores the variables, starts the save
// thread and marks the front end loaded.
void overlay_load_front_end();

// Tests: forgets the window image, the ROM range and frontEndPresent.
void overlay_reset();
