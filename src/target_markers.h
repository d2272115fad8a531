// Target markers: the 32 x 32 IA 8-bit marker picture (brackets, the
// off-screen arrow, the pop-up frames' quads). Filled once at boot from
// hd_code's data.
#pragma once

#include <cstdint>

extern uint8_t targetMarkerPicture[0x400];
