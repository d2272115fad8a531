// SDL's virtual game controller on the offscreen window: the first game
// controller the host reads, every button and axis set by hand. Opens the
// window it needs; the caller closes it with window_close.
#pragma once

#include "port/host/window.h"

#include <SDL.h>
#include <string>

struct VirtualController {
    SDL_Joystick *joystick = nullptr;

    // Opens the window and attaches the controller; false (with the reason)
    // when SDL cannot start here. The caller has cleared
    // port_settings.headless (a headless run starts no SDL) and
    // port_settings.deterministic, and set SDL_VIDEODRIVER to "offscreen"
    // and SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS (the offscreen window never
    // has the focus).
    bool open(std::string *reason)
    {
        window_open();
        if (!window_sdl_running()) {
            *reason = "SDL cannot start here";
            return false;
        }
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "virtual pad";
        if (SDL_JoystickAttachVirtualEx(&desc) < 0) {
            *reason = SDL_GetError();
            return false;
        }
        window_present();  // the pump opens the controller that was added
        if (!window_game_controller()) {
            *reason = "the virtual controller was not opened";
            return false;
        }
        joystick = SDL_GameControllerGetJoystick(window_game_controller());
        return true;
    }

    // Holds one button (-1 none) and one axis at a value (-1 none, the
    // others at rest: sticks centred, triggers released), then pumps the
    // events so the host sees it.
    void hold(int button, int axis = -1, int16_t value = 0)
    {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
            SDL_JoystickSetVirtualButton(joystick, b, b == button);
        // A released trigger rests at the bottom of the raw axis.
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
            bool trigger = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
            SDL_JoystickSetVirtualAxis(joystick, a, a == axis ? value : trigger ? -32768 : 0);
        }
        window_present();
    }
};
