// Calls each of the game's routines that share a C library name, so that the
// symbol test can see they are linked under the game's own names and that
// the compiler kept the calls. Prints one result a line.
#include "port/sdk/gu.h"
#include "port/sdk/libc.h"

#include <bit>
#include <cstdio>

int main(int argc, char **argv)
{
    (void)argv;
    char text[64];
    char copy[64];
    int length = game::sprintf(text, "%d:%s", argc, "abc");
    game::bzero(copy, sizeof copy);
    game::bcopy(text, copy, game::strlen(text));
    game::memcpy(copy + 1, copy, 4);
    const char *colon = game::strchr(copy, ':');
    float big = 3e8f + (float)(argc - 1);
    printf("%d %s %ld %08X\n", length, copy, colon ? (long)(colon - copy) : -1L,
           std::bit_cast<unsigned>(game::sinf(big)));
    return 0;
}
