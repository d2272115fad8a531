// Main pool accounting: the game's bump top, the surplus of host display
// lists (16-byte commands against the console's 8) and the end-of-level log,
// and the segmented addresses of the fixed host regions.
#pragma once

#include <cstdint>

#include "port/host/port_regions.h"

// Forgets every account (top at the pool's start, no surplus, no level logged).
void pool_reset();

// The pool's bounds and its bump top as the game moves it.
uint8_t *pool_start();
uint8_t *pool_end();
uint8_t *pool_top();
void pool_set_top(uint8_t *top);

// Moves the top past a display-list allocation; half the growth (a multiple
// of 8) is counted as surplus. Fatal past the pool's end. Returns the top.
uint8_t *pool_set_gfx_top(uint8_t *top);

// Where the console's top would be: the top minus the surplus.
uint8_t *pool_n64_top();

// An asset in the free part of the pool (from the top to the end) changed
// size from old_size to new_size (a widened display list): counted as surplus.
void pool_resize_asset(const void *asset, uint32_t old_size, uint32_t new_size);

// Places the effects' heap top; fatal past the pool's end or while the front
// end is loaded; logs it.
void pool_set_effects_top(uint8_t *top);

// At every mode change: logs the level that ends, checks that the front end's
// variables were not overrun only because of the surplus, and starts the
// next level's account.
void pool_end_level();

// With PORT_POOL_LOG set to a non-zero integer, one line on standard error.
void pool_log(const char *label, int level, const uint8_t *top, const uint8_t *n64_top, const uint8_t *end);

// A host address inside one of the fixed regions becomes its segmented form;
// any other address comes back unchanged.
uint64_t pool_segment_address(uint64_t address);

// Adds a fixed area of the game's memory (a loader's area) to the areas
// pool_area_of knows; an area already known is not added twice. At most 16.
void pool_add_area(const void *start, uint64_t size);

// The memory a display-list address may reach: the area holding address
// (the fixed regions, the pool, the added areas, else the program's data
// object holding it, by the program's symbol table, else the loaded segment
// of the program holding it) as [*start, *end). False when address lies in
// none of them.
bool pool_area_of(uint64_t address, uint64_t *start, uint64_t *end);

