// The one definition of stb_truetype's code (HD text's font reader).
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
