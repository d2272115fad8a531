/*
 * Accepts a format with any arguments and discards them all unread.
 */
#include "src/debug_print.h"

void debug_print(const char *format, ...)
{
    (void)format;
}
