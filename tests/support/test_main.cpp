// The test program's entry. Death tests re-run the program for their child
// (the thread-safe style): tests leave threads alive (OpenGL's workers, SDL's),
// and a child forked beside them can wait for ever on a lock one of them held.
// A --gtest_death_test_style on the command line still overrides it.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
