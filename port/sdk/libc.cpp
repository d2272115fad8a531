/*
 * Gives game code its own print, copy and text routines, apart from the C library's. The three
 * print functions all end in format_copy, which formats into a stack buffer and formats a second
 * time only when the text did not fit. The rest forward to the C library or scan bytes directly,
 * and no state is kept between calls.
 */
#include "port/sdk/libc.h"

#include "port/host/port.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace game {

namespace {

// Formats into a 1024-byte buffer, or, for a longer result, into a heap
// block of the exact size, and copies at most room - 1 characters and a
// terminator. A negative result copies nothing.
int format_copy(char *destination, size_t room, const char *format, va_list args)
{
    char text[1024];
    va_list again;
    // The first pass uses up args, so the second pass for long text needs its own copy.
    va_copy(again, args);
    const int result = ::vsnprintf(text, sizeof text, format, args);
    if (result >= 0 && room > 0) {
        // With room 8 and a 12-character result, length is 7 and the terminator lands at index 7.
        const size_t length = (size_t)result < room - 1 ? (size_t)result : room - 1;
        // A result of 1023 still fits with its terminator; from 1024 on the stack text is cut
        // short. The destination is written only once formatting is complete.
        if (result < (int)sizeof text) {
            ::memcpy(destination, text, length);
        } else {
            char *block = static_cast<char *>(malloc((size_t)result + 1));
            if (block == nullptr)
                port_fatal("sprintf: no memory");
            ::vsnprintf(block, (size_t)result + 1, format, again);
            ::memcpy(destination, block, length);
            free(block);
        }
        destination[length] = '\0';
    }
    va_end(again);
    return result;
}

} // namespace

int sprintf(char *destination, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // SIZE_MAX as the room means nothing is cut, so the destination must hold the whole text and
    // its terminator.
    const int result = format_copy(destination, SIZE_MAX, format, args);
    va_end(args);
    return result;
}

int snprintf(char *destination, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = format_copy(destination, size, format, args);
    va_end(args);
    return result;
}

int vsnprintf(char *destination, size_t size, const char *format, va_list args)
{
    return format_copy(destination, size, format, args);
}

void bcopy(const void *source, void *destination, uint32_t length)
{
    memmove(destination, source, length);
}

void bzero(void *pointer, uint32_t length)
{
    memset(pointer, 0, length);
}

void *memcpy(void *destination, const void *source, uint32_t length)
{
    return memmove(destination, source, length);
}

uint32_t strlen(const char *text)
{
    return (uint32_t)::strlen(text);
}

char *strchr(const char *text, int character)
{
    unsigned char wanted = (unsigned char)character;
    for (const char *p = text;; p++) {
        // Testing for a match before the end lets a search for 0 return the terminator's position.
        if ((unsigned char)*p == wanted)
            return const_cast<char *>(p);
        if (*p == '\0')
            return nullptr;
    }
}

} // namespace game
