// The game's VI mode table: rows of VideoMode, 80 bytes each. The scheduler
// sets one row as the video mode; only its width is read. The rows are
// placeholder data (placeholder_data.cpp).
#pragma once

#include "port/sdk/os_io.h"

#include <cstdint>

extern const VideoMode viModeTable[];
extern const uint32_t viModeTableRows;
