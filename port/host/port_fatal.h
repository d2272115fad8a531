// The one fatal path: a message on standard error, then exit status 1. The
// program's own tidying (set once by the module that owns it) runs between;
// a small tool that links only its codecs gets the message and the status.
#pragma once

#include <cstdarg>

// Formats into 1024 bytes (longer texts are cut), prints "fatal: %s\n" to
// standard error, runs the tidying with the text when one is set, and exits
// with status 1. Never returns.
[[noreturn]] void port_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void port_vfatal(const char *format, va_list args);

// What the fatal path runs after printing the message, before the exit; null
// runs nothing. Must not return to the failing code (it may not itself fail).
void port_fatal_set_tidy(void (*tidy)(const char *text));
