/*
 * Prints the formatted text to standard error, hands the same text to an optional callback and
 * exits; port_fatal only wraps port_vfatal, which keeps that order.
 */
#include "port/host/port_fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct PortFatal {
    void (*tidy)(const char *text);
};
PortFatal fatal;

}  // namespace

void port_vfatal(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "fatal: %s\n", text);
    fflush(stderr);
    if (fatal.tidy)
        fatal.tidy(text);
    fflush(stderr);
    exit(1);
}

void port_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // port_vfatal never returns, so no va_end follows.
    port_vfatal(format, args);
}

void port_fatal_set_tidy(void (*tidy)(const char *text))
{
    fatal.tidy = tidy;
}
