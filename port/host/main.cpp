#include "port/host/port.h"

#include <cstdio>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    port_fatal("no ROM image");
}
