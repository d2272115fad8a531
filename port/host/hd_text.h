// HD text: the game's text drawn from a font.
#pragma once

// 1 when the text is longer than 4 characters and ends in ".ttf", ".otf",
// ".ttc" (or the same in capitals); else 0.
int hd_text_is_font_path(const char *text);
