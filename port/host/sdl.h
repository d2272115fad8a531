// SDL, loaded when first used rather than at start-up: its library and the
// fifty it pulls in cost half of the start-up, and a headless run on the
// software renderer never needs them. This module defines the SDL calls the
// program makes; each one forwards to the library, loading it at the first
// call. Code calls SDL as usual.
#pragma once

#include <string>

// The library loaded, by its Debian soname.
inline constexpr const char *sdl_library = "libSDL2-2.0.so.0";

// Loads the library and every call the program makes, once. False, with the
// reason in *why (naming the library, and the missing call when the library
// lacks one), when it cannot; every later call gives the same answer.
bool sdl_load(std::string *why);
