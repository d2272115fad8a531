// The test program's entry. Death tests re-run the program for their child
// (the thread-safe style): tests leave threads alive (OpenGL's workers, SDL's),
// and a child forked beside them can wait for ever on a lock one of them held.
// A --gtest_death_test_style on the command line still overrides it.
#include "port/host/engine.h"
#include "port/host/rcp.h"
#include "port/sdk/os.h"
#include "src/digger.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/objectives.h"

#include <gtest/gtest.h>

namespace {

// Every test starts with no fade, no vehicle overlay and no text queue: a fade left pending by an
// earlier test holds every pop-up demand and stills the camera paths; a text
// queue left in a pool an earlier test carved makes every text drawn load its
// glyphs' textures; a vehicle overlay left loaded draws its counter over
// every list a later test builds. The level's camera set-up of an earlier
// test's level start (a wide-view level) would cut every later turn rate,
// a refusal sound's handle into an earlier test's sound player would
// silence the next refusal, and a replay an earlier test loaded leaves the
// console's rounding (ties up) on for every later conversion; an audio
// manager an earlier test created before the TV type was set leaves the
// other TV types' VI clock, and a test that runs before any boot would see
// TV type 0 and create one at that clock.
class BootState : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override
    {
        fade_reset();
        overlays_reset();
        drawtext_reset();
        set_level_field_of_view(0);
        clear_vehicle_flags();
        engine_reset();
        osInitialize();
        viClock = VI_CLOCK_NTSC;
    }
};

} // namespace

int main(int argc, char **argv)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new BootState);
    return RUN_ALL_TESTS();
}
