// The set piece's loop volume by the camera's distance: full to 12800, then
// a quarter step down a unit, silent (0, still playing) beyond
// 12800 + 4 x 32767.
#include "src/setpiece.h"

#include <gtest/gtest.h>

namespace {

TEST(SetPiece, LoopVolumeByDistance)
{
    struct Case {
        int32_t d, volume;
    } cases[] = {{0, 32767},         {12800, 32767},         {12804, 32766}, {52800, 22767},
                 {12800 + 4 * 32767, 0}, {12800 + 4 * 32767 + 4, 0}, {2000000000, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(setpiece_loop_volume(c.d), c.volume) << c.d;
}

} // namespace
