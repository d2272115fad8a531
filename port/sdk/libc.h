// The string and memory routines the game's code calls under the console's
// names. They live in namespace game so that they neither clash with nor
// capture the C library's (for SDL and the other shared libraries), and so
// that the compiler does not replace them with its own builtins. Game code
// inside namespace game calls them unqualified.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace game {

// Formats with the standard rules; a result of any length is copied whole
// with its terminator; a negative result copies nothing. Returns the
// formatting result.
int sprintf(char *destination, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The bounded form the game's code formats with: formats exactly as sprintf,
// then copies at most size - 1 characters of the result and a terminator
// (nothing when size is 0 or the result is negative). Returns the formatting
// result, the length of the whole text.
int snprintf(char *destination, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The same with the caller's argument list.
int vsnprintf(char *destination, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Copies length bytes; the areas may overlap (note the console's argument
// order: source first).
void bcopy(const void *source, void *destination, uint32_t length);

// Sets length bytes to 0.
void bzero(void *pointer, uint32_t length);

// Copies length bytes; the areas may overlap.
void *memcpy(void *destination, const void *source, uint32_t length);

// The text's length.
uint32_t strlen(const char *text);

// The first position holding character (compared as a byte), the
// terminator's when character is 0, else null.
char *strchr(const char *text, int character);

} // namespace game
