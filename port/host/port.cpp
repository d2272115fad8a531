#include "port/host/port.h"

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

// Seam: replaced by the thread table once the thread layer lands (thread_dump).
static void port_thread_dump_seam() {}

void port_vfatal(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "fatal: %s\n", text);
    port_thread_dump_seam();
    fflush(stderr);
    exit(1);
}

void port_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    port_vfatal(format, args);
}
