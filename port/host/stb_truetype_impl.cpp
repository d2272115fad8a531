// The one definition of stb_truetype's code (HD text's font reader). Font
// files are outside input: a table stb_truetype cannot handle (a cmap format
// it lacks) must not abort the program, so its assertions are off and such a
// glyph counts as missing.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_assert(x) ((void)0)
#include <stb_truetype.h>
