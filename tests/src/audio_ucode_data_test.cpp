// The audio microcode data's resampling table: the rows the game gives.
#include "src/placeholder_data.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioUcodeData, GivenResampleRows)
{
    struct Row {
        int row;
        int16_t taps[4];
    };
    const Row rows[] = {
        {0, {3129, 26285, 3398, -33}},
        {1, {2873, 26262, 3679, -40}},
        {32, {-337, 16480, 16970, -330}},
    };
    for (const Row &row : rows) {
        for (int k = 0; k < 4; ++k) {
            // Rows are 8 bytes, four 2-byte taps, from byte 208 on: row 32, tap 1 is at 208 + 256
            // + 2 = 466.
            int at = 208 + 8 * row.row + 2 * k;
            // High byte first on any host; the int16_t cast restores the sign, so FF DF reads as
            // -33.
            int16_t v = int16_t(uint16_t(audioUcodeData[size_t(at)] << 8 | audioUcodeData[size_t(at) + 1]));
            EXPECT_EQ(v, row.taps[k]) << row.row << " " << k;
        }
    }
}

} // namespace
