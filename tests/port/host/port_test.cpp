#include "port/host/port.h"

#include <gtest/gtest.h>

#include <string>

TEST(PortFatal, PrintsPrefixedMessageAndExitsWithStatusOne)
{
    EXPECT_EXIT(port_fatal("bad %s %d", "thing", 7), testing::ExitedWithCode(1), "fatal: bad thing 7\n");
}

TEST(PortFatal, CutsLongMessagesAt1023Characters)
{
    std::string long_text(3000, 'x');
    std::string expected = "fatal: " + std::string(1023, 'x') + "\n";
    EXPECT_EXIT(port_fatal("%s", long_text.c_str()), testing::ExitedWithCode(1), expected);
}
