// The game's debug print: every diagnostic and assertion text of the game's
// code goes here, and it prints nothing.
#pragma once

void debug_print(const char *format, ...);
