/*
 * Turns a refusal into one message and stops the build: pack_fail formats the text with the path
 * that pack_fail_begin left in the shared failure state, then calls the hook, the abandon function
 * and port_fatal in that order.
 */
#include "port/host/pack_fail.h"

#include "port/host/port_fatal.h"

#include <cstdarg>
#include <cstdio>

namespace {

struct PackFail {
    const char *path;  // the pack being built, or null
    void (*abandon)();
    void (*hook)(const char *message);
};
PackFail failure;

}  // namespace

void pack_fail(const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char full[1100];
    std::snprintf(full, sizeof full, "pack%s%s: %s", failure.path ? " " : "", failure.path ? failure.path : "",
                  message);
    if (failure.hook) failure.hook(full);
    // The message is already formatted, so its arguments may point into memory freed here.
    if (failure.abandon) failure.abandon();
    port_fatal("%s", full);
}

void pack_fail_begin(const char *path, void (*abandon)())
{
    failure.path = path;
    failure.abandon = abandon;
}

void pack_set_fail_hook(void (*hook)(const char *message))
{
    failure.hook = hook;
}
