// The fill of the game's fixed assets at boot. On the console the two code
// modules, hd_code and hd_front_end, carry initialised data the game uses in
// place (HUD, pop-up window, level-effect and player-select vertices,
// display lists and pictures). Here the game's arrays start empty, so once
// per run the modules are rebuilt in a 4 MB module image (indexed by the
// console's RAM address less 0x80000000) and 72 assets are copied from it
// into the game's arrays, vertices and display lists turned native.
#pragma once

#include <cstdint>

// Boot, once, before overlay_save_initial and before any game thread: takes
// the pack's module image, or inflates both modules from the ROM image into a
// temporary one; checks every asset row, fills the rows, applies the patch
// rows, logs the fill with -v. Every failure is fatal.
void port_fill();

// Inflates the module `name` ("hd_code", "hd_front_end") from its two ROM
// segments, "NAME_text.us.v11" and "NAME_data.us.v11", into the module image
// at offset, the data directly behind the text; returns the byte count of
// the data. Fatal when the segments are missing, lie past the ROM image's
// end, or a member does not inflate within the image.
uint32_t port_fill_module(uint8_t *image, uint32_t offset, const char *name);

// Tools and tests: the game array that asset row `row` fills and its native
// length in bytes (twice the console's for a display list), or null past the
// last row.
const void *port_fill_destination(uint32_t row, uint32_t *native_length);
