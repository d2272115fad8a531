// The one definition of stb_image's code (the zip reader's raw inflate and
// the PNG decoders share it).
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
