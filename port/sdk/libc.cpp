#include "port/sdk/libc.h"

#include "port/host/port.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace game {

int sprintf(char *destination, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int result = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (result >= 0 && result < (int)sizeof text) {
        ::memcpy(destination, text, (size_t)result + 1);
    } else if (result >= (int)sizeof text) {
        char *block = static_cast<char *>(malloc((size_t)result + 1));
        if (block == nullptr)
            port_fatal("sprintf: no memory");
        vsnprintf(block, (size_t)result + 1, format, again);
        ::memcpy(destination, block, (size_t)result + 1);
        free(block);
    }
    va_end(again);
    return result;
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
        if ((unsigned char)*p == wanted)
            return const_cast<char *>(p);
        if (*p == '\0')
            return nullptr;
    }
}

} // namespace game
