// SDL, loaded when first used rather than at start-up: its library and the
// fifty it pulls in cost half of the start-up, and a headless run on the
// software renderer never needs them. This module defines the SDL calls the
// program makes; each one forwards to the library, loading it at the first
// call. Code calls SDL as usual.
#pragma once

#include <string>

// The library loaded, by its Debian soname.
inline constexpr const char *sdl_library = "libSDL2-2.0.so.0";

// The OpenGL library SDL opens for an OpenGL window on X11, unless
// SDL_VIDEO_GL_DRIVER names another.
inline constexpr const char *sdl_gl_library = "libGL.so.1";

// Loads the library and every call the program makes, once. False, with the
// reason in *why (naming the library, and the missing call when the library
// lacks one), when it cannot; every later call gives the same answer.
bool sdl_load(std::string *why);

// Starts loading the library (with `gl`, the OpenGL library too) on a second
// thread, so that it overlaps the rest of the start-up; sdl_load waits for
// it. Loading is all it does: nothing of SDL starts. Once a run, before any
// SDL call; a load that fails is reported by sdl_load as without it.
void sdl_preload(bool gl);
