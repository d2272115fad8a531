#include "port/host/port.h"

#include "port/host/thread.h"

#include <cstdio>
#include <cstdlib>

int port_log_level = 0;

void port_log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void port_vfatal(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "fatal: %s\n", text);
    thread_dump();
    fflush(stderr);
    exit(1);
}

void port_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    port_vfatal(format, args);
}
