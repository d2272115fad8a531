/*
 * Hands the process arguments to port_main and returns its result.
 */
#include "port/host/port.h"

int main(int argc, char **argv)
{
    return port_main(argc, argv);
}
