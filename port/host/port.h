// Program-wide services: the log on standard error and the one fatal path.
#pragma once

#include <cstdarg>

// Number of -v options given; tracing lines check it before printing.
extern int port_log_level;

// Writes the formatted text to standard error as it stands (no prefix, no
// newline added). Each module starts its lines with its own prefix.
void port_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats into 1024 bytes (longer texts are cut), prints "fatal: %s\n" to
// standard error, shows the error box while it is allowed, prints the thread
// table and exits with status 1. Never returns.
[[noreturn]] void port_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void port_vfatal(const char *format, va_list args);
