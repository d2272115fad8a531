// PLACEHOLDER DATA. The release's VI mode table is not known here. Its rows
// keep the record's shape, and every row carries the game's framebuffer
// width (320), the only field the program reads; the other registers are 0.
// Rows 2 (TV type 1) and 16 (other TV types) are the ones the game sets.
#include "src/vi_mode_table.h"

#include <iterator>

static_assert(sizeof(VideoMode) == 80, "a VI mode row is 80 bytes");

namespace {

constexpr VideoMode placeholder_row(uint8_t type)
{
    VideoMode row = {};
    row.type = type;
    row.comRegs.width = 320;
    return row;
}

} // namespace

const VideoMode viModeTable[] = {
    placeholder_row(0),  placeholder_row(1),  placeholder_row(2),  placeholder_row(3),  placeholder_row(4),
    placeholder_row(5),  placeholder_row(6),  placeholder_row(7),  placeholder_row(8),  placeholder_row(9),
    placeholder_row(10), placeholder_row(11), placeholder_row(12), placeholder_row(13), placeholder_row(14),
    placeholder_row(15), placeholder_row(16),
};

const uint32_t viModeTableRows = std::size(viModeTable);
