// The level status: what the player did to a main level (parts of buildings
// destroyed, beacons collected) packed into a LevelSave's first 60 bytes as
// a bit string, and put back on the level built from its file. Main game
// thread, inside the level's start and end.
#pragma once

#include "src/level_features.h"

#include <cstdint>

// The bonus items already released by the buildings apply_status restored.
extern int32_t restoredBonusItems;

// Writes the level's status into buffer: one bit per part of each building
// in list order (1 destroyed), then from the next byte one bit per beacon
// (1 collected); partly filled bytes padded with zeros below. Returns the
// status's length in bytes; past LEVEL_SAVE_SIZE - 4 the bytes are cut off
// (the length returned stays whole, so the caller's check reports it).
int32_t record_status(uint8_t *buffer);

// Applies a status to the level just built: parts, their triangles and the
// buildings' destroyed flags, then the beacons. Reads no byte past
// LEVEL_SAVE_SIZE - 4. Returns the level's beacon count.
uint16_t apply_status(const uint8_t *buffer);

// Writes a status made up for a level finished with medal coin (1-3 the
// medals, 4 the top medal, 5 none): the targets and a share of the other
// candidate buildings destroyed, a share of the beacons collected. Returns
// its length in bytes, cut as record_status's.
int32_t create_status(uint8_t *buffer, int32_t coin);
