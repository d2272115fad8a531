#include "port/host/hd_text.h"

#include <cstring>

namespace {

const char *const font_suffixes[] = {".ttf", ".otf", ".TTF", ".OTF", ".ttc", ".TTC"};

} // namespace

int hd_text_is_font_path(const char *text)
{
    size_t length = strlen(text);
    if (length <= 4)
        return 0;
    for (const char *suffix : font_suffixes) {
        if (strcmp(text + length - 4, suffix) == 0)
            return 1;
    }
    return 0;
}
